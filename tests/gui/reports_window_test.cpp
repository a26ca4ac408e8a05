// The reports window "Time Reporting" and its preview, driven through their real widgets: the
// catalogue list, the filters, runs into the preview, the exports, the invoice question, the
// print dialog and Print Setup.
#include <QAbstractButton>
#include <QAction>
#include <QDateEdit>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "admin/invoicing.h"
#include "admin/report_runs.h"
#include "core/text_helpers.h"
#include "engine/database.h"
#include "engine/table.h"
#include "gui/dialogs/print_setup_dialog.h"
#include "gui/models/pick_list.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"
#include "gui/platform/qt_prompter.h"
#include "gui/platform/report_printing.h"
#include "gui/windows/report_preview.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"
#include "report/prepared_report.h"
#include "report/report.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

using engine::Value;

// Printer catalogue whose answers the test assigns directly. Until a test fills them in, the
// default name is empty and the list holds no printers, which is how the missing-printer message
// is reached.
class FakePrinters : public PrinterCatalogue {
 public:
  std::string default_name;
  std::vector<std::string> names;
  std::string DefaultPrinterName() const override { return default_name; }
  std::vector<std::string> PrinterNames() const override { return names; }
};

// Drives the reports window against a catalogue and data laid out per test. The fixture installs
// the file chooser hook, and tests may install the printer catalogue and session printer hooks;
// TearDown removes all three again, so no test leaves its choices behind for the next one.
class ReportsWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    // The base setup comes first, because everything below works in its program and data folders
    // and on its configuration.
    GuiTest::SetUp();
    // The installed report definitions and help pages are copied into the test's own program
    // folder. ReportsPath then points at that copy, so runs and file dialogs use it.
    fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKReports", program_ + "TIKReports",
             fs::copy_options::recursive);
    fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKHelp", program_ + "TIKHelp",
             fs::copy_options::recursive);
    config_->ReportsPath = program_ + "TIKReports/";
    config_->DayOfWeek = 1;
    EmptyReportCatalogue();  // each test lays out the catalogue it needs
    // WEB owns two job codes (DEV, GEN) and OPS owns one (RUN). The pick-list tests depend on this
    // split.
    AddRow("Accounts", {{"Charge Account", T("WEB")}, {"Description", T("Web shop")}});
    AddRow("Accounts", {{"Charge Account", T("OPS")}, {"Description", T("Operations")}});
    AddRow(
        "JobCodes",
        {{"Job Code", T("DEV")}, {"Description", T("Development")}, {"ChargeAccount", T("WEB")}});
    AddRow("JobCodes",
           {{"Job Code", T("GEN")}, {"Description", T("General")}, {"ChargeAccount", T("WEB")}});
    AddRow("JobCodes",
           {{"Job Code", T("RUN")}, {"Description", T("Running")}, {"ChargeAccount", T("OPS")}});
    AddRow("Clients", {{"ClientID", T("ACME")}, {"Name", T("Acme Ltd")}});
    // Global report variables are cleared both here and in TearDown, so values set by one run
    // never reach the next test.
    report::Report::ClearGlobalVariables();
    // The queued chooser answers file dialogs from its queue. With nothing queued, the dialog
    // counts as cancelled, and the chooser still records the filter and start folder it was given.
    SetFileChooser(&chooser_);
  }
  void TearDown() override {
    // The hooks are undone before the base teardown. An empty session printer name drops any
    // choice made through Print Setup.
    SetFileChooser(nullptr);
    SetPrinterCatalogue(nullptr);
    ChooseSessionPrinter("");
    report::Report::ClearGlobalVariables();
    GuiTest::TearDown();
  }

  static Value T(const char* text) { return Value::Text(text); }

  // Opens its own database connection on the data folder for each row, appends one record, sets
  // the named fields and posts it. Rows added this way before StartDataModule are in place when
  // the data module opens its tables.
  void AddRow(const std::string& table, const std::vector<std::pair<std::string, Value>>& fields) {
    engine::Database db(data_);
    engine::Table t(db, table);
    t.Open();
    t.Append();
    for (const auto& [name, value] : fields) t.SetFieldValue(name, value);
    t.Post();
  }
  // Adds one row to Reports. Position sets the order in the window, and an entry with Visible
  // false is left out of the list.
  void AddCatalogueEntry(std::int64_t id, const char* title, const char* file,
                         std::int64_t position, bool visible = true) {
    AddRow("Reports", {{"ReportID", Value::Integer(id)},
                       {"ReportTitle", T(title)},
                       {"FileName", T(file)},
                       {"Position", Value::Integer(position)},
                       {"Visible", Value::Boolean(visible)}});
  }
  // Entries 1 (time sheet), 4 (detail) and 7 (invoice), and the custom entry 11.
  void AddCatalogue() {
    // The window lists the visible entries by Position, so these four take indices 0 to 3. The
    // SelectIndex calls in the tests rely on that order.
    AddCatalogueEntry(1, "Time Sheet by Charge Account", "rTimeSheet.frf", 1);
    AddCatalogueEntry(4, "Detail Time Report", "rDetailProjDate.frf", 2);
    AddCatalogueEntry(7, "Invoice", "rInvoice.frf", 3);
    // Mine.frf is a copy of the detail definition. The custom entry therefore runs a real
    // definition under its own file name, and its preview is titled "Mine".
    fs::copy_file(program_ + "TIKReports/rDetailProjDate.frf", program_ + "TIKReports/Mine.frf");
    AddCatalogueEntry(11, "My detail", "Mine.frf", 4);
  }
  // One finished time record per account in the week the window proposes.
  void AddWeekOfWork(admin::TDM& dm) {
    // Monday is the start of the period the window proposes for today. The records fall in the
    // same week the window filters on.
    const DateTime monday = admin::DefaultReportPeriod(*config_, Today()).from;
    auto add = [&](const char* user, const char* account, const char* job, int day, int hours) {
      auto& t = dm.tblHist();
      t.Append();
      t.SetFieldValue("User ID", T(user));
      t.SetFieldValue("Account", T(account));
      t.SetFieldValue("Job_Code", T(job));
      // Days count as whole numbers, so 0.375 of a day is 09:00. End time adds hours / 24: for
      // ann, 2 hours makes 09:00 to 11:00 on Monday; for bob, 3 hours makes 09:00 to 12:00 on
      // Tuesday.
      t.SetFieldValue("Start Time", Value::Date(DateTime(monday.days + day + 0.375)));
      t.SetFieldValue("End Time", Value::Date(DateTime(monday.days + day + 0.375 + hours / 24.0)));
      t.Post();
    };
    // Two records in two accounts, WEB and OPS. The invoice test expects exactly these two to be
    // stamped.
    add("ann", "WEB", "DEV", 0, 2);
    add("bob", "OPS", "RUN", 1, 3);
  }
  // Without an explicit prompter, the window reports to the fixture's recording prompter, whose
  // Messages() the tests inspect. processEvents lets the window finish showing before it is
  // driven.
  std::unique_ptr<TfrmRep> OpenWindow(Prompter* prompter = nullptr) {
    // The window keeps a reference to the data module, so a test that restarts the data module has
    // to destroy the window first.
    auto window = std::make_unique<TfrmRep>(*config_, *dm_, prompter ? *prompter : prompter_);
    window->show();
    QApplication::processEvents();
    return window;
  }
  // Returns one title per radio button, in the order findChildren returns them. The catalogue
  // entries appear as these buttons.
  std::vector<std::string> Titles(const TfrmRep& window) {
    std::vector<std::string> titles;
    for (const auto* button : window.findChildren<QRadioButton*>())
      titles.push_back(button->text().toStdString());
    return titles;
  }

  QueuedChooser chooser_;
};

// Positions 10, 20 and 30 give the order First, Second, Third. The hidden entry at 15 is skipped,
// so entry 4 comes first even though it was added second.
TEST_F(ReportsWindowTest, ListsVisibleEntriesInPositionOrderAndSelectsLastReport) {
  AddCatalogueEntry(5, "Second", "b.frf", 20);
  AddCatalogueEntry(4, "First", "a.frf", 10);
  AddCatalogueEntry(6, "Hidden", "c.frf", 15, false);
  AddCatalogueEntry(12, "Third", "d.frf", 30);
  StartDataModule();
  const struct {
    std::int16_t last_report;
    int selected;
  } cases[] = {{1, 1}, {0, 0}, {3, 2}, {-1 /* 65535 */, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_report);
    config_->LastReport = c.last_report;
    auto window = OpenWindow();
    EXPECT_EQ(Titles(*window), (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_EQ(window->Entries()[0].report_id, 4);
    EXPECT_EQ(window->SelectedIndex(), c.selected);
  }
  // The index is kept on closing; with nothing selected the next opening selects the last entry.
  {
    auto window = OpenWindow();
    window->SelectIndex(1);
  }
  EXPECT_EQ(config_->LastReport, 1);
  {
    auto window = OpenWindow();
    // Clearing the selection is remembered as kNoReportSelected. The value is compared as an
    // unsigned 16-bit number, because the stored -1 reads as 65535 that way.
    window->SelectIndex(-1);
    EXPECT_EQ(window->SelectedIndex(), -1);
  }
  EXPECT_EQ(static_cast<std::uint16_t>(config_->LastReport), kNoReportSelected);
  // Reloading the configuration from its file proves the marker was saved on closing. On the next
  // opening it selects the last of the three entries.
  LoadConfig();  // from the file written on closing
  StartDataModule();
  EXPECT_EQ(OpenWindow()->SelectedIndex(), 2);
}

// With an empty catalogue and no selection, neither button nor shortcut may open a dialog or show
// a message.
TEST_F(ReportsWindowTest, WithoutASelectionPrintAndPreviewDoNothing) {
  StartDataModule();  // the catalogue is empty
  auto window = OpenWindow();
  EXPECT_TRUE(window->Entries().empty());
  EXPECT_EQ(window->SelectedIndex(), -1);
  bool dialog_opened = false;
  // Polls every 5 ms for a modal widget other than the window. If one appears, it is flagged and
  // closed, so a wrongly opened dialog cannot block the test.
  auto* watch = new QTimer(window.get());
  QObject::connect(watch, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != window.get()) {
      dialog_opened = true;
      modal->close();
    }
  });
  watch->start(5);
  window->findChild<QPushButton*>("btnOK")->click();
  // btnOK prints and btnCancel previews; the later tests open the print dialog and the preview
  // through them. The window therefore has to stay visible afterwards.
  window->findChild<QPushButton*>("btnCancel")->click();
  QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
  QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
  // The wait gives the timer several chances to fire after the clicks.
  QTest::qWait(30);
  EXPECT_FALSE(dialog_opened);
  EXPECT_TRUE(prompter_.Messages().empty());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(ReportsWindowTest, AnotherChargeAccountKeepsTheJobCodeOnlyWhenItBelongsToIt) {
  // With IDs shown in the pull-downs, FindItemByID and GetSelectedID are called with true so that
  // they match on the ID column.
  config_->IDInPullDowns = true;
  StartDataModule();
  auto window = OpenWindow();
  PickList& accounts = *window->AccountList();
  PickList& jobs = *window->JobCodeList();
  auto choose = [](PickList& list, const std::string& id) {
    list.setCurrentIndex(FindItemByID(id, list, true));
  };
  choose(accounts, "WEB");
  // Choosing an account narrows the job codes to that account's own, and the empty row always
  // stays first.
  EXPECT_EQ(jobs.RowCount(), 3);  // the empty row, DEV, GEN
  choose(jobs, "GEN");
  // Going back to the empty account row restores all three job codes plus the empty row, four rows
  // in all. GEN stays chosen because it is still in the list.
  choose(accounts, "");  // the empty row: every job code again, GEN still chosen
  EXPECT_EQ(GetSelectedID(jobs, true), "GEN");
  EXPECT_EQ(jobs.RowCount(), 4);
  // OPS owns only RUN, so GEN cannot stay. The choice is cleared, leaving the empty row and RUN.
  choose(accounts, "OPS");  // GEN is not one of OPS's
  EXPECT_EQ(GetSelectedID(jobs, true), "");
  EXPECT_EQ(jobs.RowCount(), 2);
  choose(jobs, "RUN");
  choose(accounts, "WEB");
  // RUN is not one of WEB's, so no row is current at all.
  EXPECT_EQ(jobs.currentIndex(), -1);
  EXPECT_EQ(window->Choices().account, "WEB");
}

TEST_F(ReportsWindowTest, PickListsShowTheIdOrTheDescriptionFirst) {
  // Both display modes run in one test, so each pass restarts the data module.
  for (bool id_first : {true, false}) {
    SCOPED_TRACE(id_first);
    config_->IDInPullDowns = id_first;
    StartDataModule();
    auto window = OpenWindow();
    PickList& accounts = *window->AccountList();
    const int web = FindItemByID("WEB", accounts, id_first);
    ASSERT_GT(web, 0);
    // The ID and the description swap between columns 0 and 2.
    EXPECT_EQ(accounts.Text(web, 0), id_first ? "WEB" : "Web shop");
    EXPECT_EQ(accounts.Text(web, 2), id_first ? "Web shop" : "WEB");
    EXPECT_EQ(accounts.Text(0, 0), "");  // the empty row comes first
    // The first column is the wide one when it holds the descriptions.
    if (!id_first) {
      EXPECT_GT(accounts.Column(0).width, accounts.Column(2).width);
    }
    accounts.setCurrentIndex(web);
    window->ClientList()->setCurrentIndex(FindItemByID("ACME", *window->ClientList(), id_first));
    EXPECT_EQ(window->Choices().account, "WEB");
    EXPECT_EQ(window->Choices().client, "ACME");
    // The window goes first because it holds a reference to the data module that is about to be
    // destroyed.
    window.reset();
    dm_.reset();
  }
}

TEST_F(ReportsWindowTest, OpensOnTheProposedWeekWithTheTermsAndAFixedSize) {
  // With DefaultPrevWeek, the proposed period is the previous week. It runs seven days, from the
  // start day to six days later.
  config_->DefaultPrevWeek = true;
  config_->ChargeAccountTerm = "Project";
  config_->AutoFill = true;
  StartDataModule();
  auto window = OpenWindow();
  const admin::ReportChoices week = admin::DefaultReportPeriod(*config_, Today());
  EXPECT_EQ(window->Choices().from, week.from);
  EXPECT_EQ(window->Choices().to, DateTime(week.from.days + 6));
  EXPECT_LT(week.from.days, Today().days - 6);  // the week before this one
  EXPECT_EQ(window->findChild<QLabel*>("lblChargeAccount")->text(), "Project");
  EXPECT_FALSE(window->findChild<QWidget*>("cboUser")->isEnabled());
  // With AutoFill, the pick-lists are editable.
  EXPECT_TRUE(window->AccountList()->isEditable());  // completes typed text
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->windowTitle(), "Time Reporting");
}

TEST_F(ReportsWindowTest, MenusCarryTheirCaptionsAndShortcuts) {
  StartDataModule();
  auto window = OpenWindow();
  // Captions keep their & mnemonics. Shortcuts are compared as QKeySequence prints them, and an
  // empty string means the action has none.
  const struct {
    const char* name;
    const char* caption;
    const char* shortcut;
  } items[] = {
      {"PrintSetup1", "Print &Setup", ""},
      {"Print1", "&Print", "Ctrl+P"},
      {"PrintPreview1", "Print Pre&view", "Ctrl+V"},
      {"Close1", "&Close", ""},
      {"NewReport1", "&New Report", ""},
      {"EditwithPreview1", "&Edit with Preview", "Alt+E"},
      {"EditReport1", "E&dit Report", ""},
      {"PrintReport1", "&Print Report", "Alt+P"},
      {"PreviewReport1", "Pre&view Report", "Alt+V"},
      {"Rep1", "&Reporting", ""},
      {"ReportDesigner1", "Report &Designer", ""},
  };
  for (const auto& item : items) {
    QAction* action = window->Action(item.name);
    ASSERT_NE(action, nullptr) << item.name;
    EXPECT_EQ(action->text().toStdString(), item.caption);
    EXPECT_EQ(action->shortcut().toString().toStdString(), item.shortcut) << item.name;
  }
  QStringList top;
  for (QAction* action : window->findChild<QMenuBar*>()->actions()) top << action->text();
  EXPECT_EQ(top, QStringList({"&File", "Custom &Reports", "&Help"}));
  // Alt+P belongs to Print Report, also where the Print button's mnemonic would take it.
  window->findChild<QPushButton*>("btnOK")->setFocus();
  QTest::keyClick(window.get(), Qt::Key_P, Qt::AltModifier);  // the file dialog is cancelled
  // The one recorded filter and start folder show that Print Report asked for a .frf file in the
  // reports folder.
  ASSERT_EQ(chooser_.filters.size(), 1u);
  EXPECT_EQ(chooser_.filters[0], "Custom Report (*.frf);;Any File (*)");
  EXPECT_EQ(chooser_.starts[0], config_->ReportsPath);
}

TEST_F(ReportsWindowTest, EscClosesTheWindowFromAnyControl) {
  config_->AutoFill = true;  // editable pick-lists
  AddCatalogue();
  StartDataModule();
  // Each control gets a fresh window, because Escape closes the one it is sent to.
  for (const char* control : {"rgReport0", "dedtFrom", "cboAccount", "cboClient", "btnCancel"}) {
    SCOPED_TRACE(control);
    auto window = OpenWindow();
    QWidget* target = window->findChild<QWidget*>(control);
    ASSERT_NE(target, nullptr);
    target->setFocus();
    // The key goes to whatever actually holds focus, which for an editable combo or a date edit
    // may be an inner widget. It falls back to the target when no widget has focus.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : target;
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
  }
}

TEST_F(ReportsWindowTest, TheMissingPrinterMessageAndPrintSetup) {
  StartDataModule();
  FakePrinters printers;
  SetPrinterCatalogue(&printers);
  auto window = OpenWindow();
  // The catalogue still has an empty default name. Print Setup therefore shows the error below and
  // never opens its dialog.
  window->Action("PrintSetup1")->trigger();  // no default printer: no dialog
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(
      prompter_.Messages()[0].text,
      "You do not have a default printer defined.\n\nPlease select a printer before running a "
      "report.");
  EXPECT_EQ(prompter_.Messages()[0].kind, MessageKind::Error);

  printers.default_name = "Office";
  printers.names = {"Lab", "Office"};
  // The handler runs once a modal widget of that class appears. It checks that the default printer
  // is preselected, then picks Lab and confirms.
  WhenModal("tikora::gui::PrintSetupDialog", [](QWidget* dialog) {
    auto* setup = static_cast<PrintSetupDialog*>(dialog);
    EXPECT_EQ(setup->Printers()->currentText(), "Office");
    SaveScreenshot(setup, "print-setup");
    setup->Printers()->setCurrentText("Lab");
    setup->findChild<QPushButton*>("btnOK")->click();
  });
  window->Action("PrintSetup1")->trigger();
  EXPECT_EQ(SessionPrinterName(), "Lab");  // for the rest of the session
  // The second attempt adds no message, because a default printer now exists.
  EXPECT_EQ(prompter_.Messages().size(), 1u);
}

// F1 opens the window's page, the designer's after Help > Report Designer, and the window's
// again once the Help button was pressed (which itself shows the page on reporting).
TEST_F(ReportsWindowTest, HelpFollowsTheLastHelpChosen) {
  StartDataModule();
  auto window = OpenWindow();
  // Help page names are read from the single help window shared by the session.
  auto page = [] { return HelpWindow::Existing()->CurrentPage().toStdString(); };
  QTest::keyClick(window.get(), Qt::Key_F1);
  EXPECT_EQ(page(), "reports.html");
  window->Action("ReportDesigner1")->trigger();
  EXPECT_EQ(page(), "designer.html");
  QTest::keyClick(window.get(), Qt::Key_F1);
  EXPECT_EQ(page(), "designer.html");
  window->findChild<QPushButton*>("btnHelp")->click();
  // The Help button opens the reports page at the "reporting" anchor. The next F1 shows the page
  // without an anchor.
  EXPECT_EQ(HelpWindow::Existing()->Browser()->source().fragment().toStdString(), "reporting");
  QTest::keyClick(window.get(), Qt::Key_F1);
  EXPECT_EQ(page(), "reports.html");
  EXPECT_TRUE(HelpWindow::Existing()->Browser()->source().fragment().isEmpty());
  HelpWindow::Existing()->close();
}

TEST_F(ReportsWindowTest, TheDesignerEntriesOpenItWithTheDataEachBinds) {
  StartDataModule();
  auto window = OpenWindow();
  window->Action("NewReport1")->trigger();
  // No answer is queued, so the file dialog is cancelled and nothing further happens.
  window->Action("EditReport1")->trigger();  // file dialog cancelled: nothing
  chooser_.answers.push_back({program_ + "TIKReports/rPerWeek.frf", ""});
  QTest::keyClick(window.get(), Qt::Key_E, Qt::AltModifier);  // Edit with Preview
  // Without a designer installed, two messages have been shown by this point, and the second is
  // the designer notice.
  ASSERT_EQ(prompter_.Messages().size(), 2u);
  EXPECT_EQ(prompter_.Messages()[1].text, "The report designer is not available in this version.");

  struct Call {
    std::string path;
    bool has_rows = false;
    std::vector<std::string> fields;
  };
  std::vector<Call> calls;
  // The installed designer records each call: the path it was given, whether a master row source
  // came along, and that source's field names after it is opened.
  window->SetDesigner([&](QWidget*, const std::string& path, report::RowSource* master) {
    Call call{path, master != nullptr, {}};
    if (master) {
      master->Open();
      for (int f = 0; f < master->FieldCount(); ++f) call.fields.push_back(master->FieldName(f));
    }
    calls.push_back(call);
  });
  // A definition with only a summary band and no SQL variable.
  std::ofstream(program_ + "TIKReports/NoSql.frf")
      << "<tikora-report format=\"1\"><band type=\"summary\"/></tikora-report>";
  window->Action("NewReport1")->trigger();
  for (const char* file : {"rPerWeek.frf", "rTimeSheet.frf", "NoSql.frf"}) {
    chooser_.answers.push_back({program_ + "TIKReports/" + file, ""});
    window->Action("EditReport1")->trigger();
  }
  auto has = [](const Call& c, const char* field) {
    return std::find(c.fields.begin(), c.fields.end(), field) != c.fields.end();
  };
  // New Report binds every TimeHist field and an empty path. rPerWeek binds the columns of its own
  // SQL. The time sheet opens with no rows. NoSql is refused with a message and never reaches the
  // designer.
  ASSERT_EQ(calls.size(), 3u);  // the definition without SQL is refused
  EXPECT_EQ(calls[0].path, "");
  EXPECT_TRUE(has(calls[0], "Start Time") && has(calls[0], "Job_Code"));  // all of TimeHist
  EXPECT_EQ(calls[1].path, program_ + "TIKReports/rPerWeek.frf");
  EXPECT_TRUE(has(calls[1], "Hours"));  // its own SQL's columns
  EXPECT_FALSE(calls[2].has_rows);      // the time sheet: no data
  EXPECT_NE(prompter_.Messages().back().text.find("defines no variable SQL"), std::string::npos);
  // The report query is left closed after the designer calls.
  EXPECT_FALSE(dm_->qryReport().Active());
}

TEST_F(ReportsWindowTest, PreviewsATimeSheetAndACustomEntryAndFindsText) {
  AddCatalogue();
  admin::TDM& dm = StartDataModule();
  AddWeekOfWork(dm);
  auto window = OpenWindow();
  SaveScreenshot(window.get(), "reports-window");

  struct Seen {
    std::string title;
    int pages = 0;
    bool found = false;
    int found_page = -1;
  } seen;
  // Registers a preview handler. It records the title and page count, searches for the needle
  // through the find box, and notes whether and on which page the text was hit. Escape then closes
  // the preview and hands control back to the test.
  auto inspect = [&](const char* needle, const char* screenshot) {
    WhenModal("tikora::gui::ReportPreview", [&seen, needle, screenshot](QWidget* widget) {
      auto* preview = static_cast<ReportPreview*>(widget);
      seen.title = preview->windowTitle().toStdString();
      seen.pages = preview->PageCount();
      QTest::keyClicks(preview->findChild<QLineEdit*>("edtFind"), needle);
      QTest::keyClick(preview->findChild<QLineEdit*>("edtFind"), Qt::Key_Return);
      seen.found = preview->LastHit().has_value();
      seen.found_page = preview->CurrentPage();
      if (screenshot) SaveScreenshot(preview, screenshot);
      QTest::keyClick(preview, Qt::Key_Escape);
    });
  };
  window->SelectIndex(0);
  inspect("Web shop", "preview-time-sheet");
  // btnCancel runs the selected entry into the preview, so the handler registered just above runs
  // during this click.
  window->findChild<QPushButton*>("btnCancel")->click();
  // rfind at position 0 checks that the title starts with the text.
  EXPECT_EQ(seen.title.rfind("Hours for period", 0), 0u) << seen.title;  // + the period
  EXPECT_EQ(seen.pages, 1);
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.found_page, 0);

  window->SelectIndex(3);
  inspect("bob", nullptr);
  // Ctrl+V works from a focused pick-list too, not only from the window itself.
  QTest::keyClick(window->AccountList(), Qt::Key_V, Qt::ControlModifier);  // Print Preview
  EXPECT_EQ(seen.title, "Mine");
  EXPECT_GE(seen.pages, 1);
  EXPECT_TRUE(seen.found);
  EXPECT_TRUE(prompter_.Messages().empty()) << prompter_.Messages()[0].text;
}

TEST_F(ReportsWindowTest, ThePreviewSavesEveryFormatAndLoadsAPreparedReport) {
  AddCatalogue();
  admin::TDM& dm = StartDataModule();
  AddWeekOfWork(dm);
  auto window = OpenWindow();
  window->SelectIndex(1);
  const std::string out = root_ + "/out/";
  fs::create_directories(out);
  int pages = 0;
  // Saves the preview once per format, each time giving the base name "report" with that format's
  // filter. The filter decides the extension, as the files read back below show.
  WhenModal("tikora::gui::ReportPreview", [&](QWidget* widget) {
    auto* preview = static_cast<ReportPreview*>(widget);
    pages = preview->PageCount();
    for (const SaveFormat& format : SaveFormats()) {
      chooser_.answers.push_back({out + "report", format.filter});
      preview->Action("actSave")->trigger();
    }
    // A prepared report opens with its pages and title, without data.
    chooser_.answers.push_back({out + "report.tkp", ""});
    preview->SetZoom(ZoomMode::WholePage);
    preview->Action("actLoad")->trigger();
    EXPECT_EQ(preview->PageCount(), pages);
    EXPECT_EQ(preview->windowTitle(), "Detail Time Report for period");
    preview->reject();
  });
  // RunReport(true) leads to the preview here, so the handler above runs inside this call.
  window->RunReport(true);
  ASSERT_GE(pages, 1);
  EXPECT_TRUE(prompter_.Messages().empty());
  const struct {
    const char* file;
    const char* starts_with;
    const char* holds;
  } files[] = {
      {"report.tkp", "<?xml", "<tikora-prepared-report"},
      {"report.pdf", "%PDF", ""},
      {"report.txt", "", "bob"},
      {"report.rtf", "{\\rtf", "bob"},
      {"report.csv", "", ";"},
      {"report.html", "", "bob"},
      {"report.xlsx", "PK", ""},  // a workbook is a ZIP archive
  };
  // An empty starts_with or holds always matches, because rfind and find of an empty string return
  // 0. Those rows check only that the file is not empty.
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string text = ReadFile(out + f.file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind(f.starts_with, 0), 0u);
    EXPECT_NE(text.find(f.holds), std::string::npos);
  }
  // The CSV row above checks only for the separator, so its content is checked separately here.
  EXPECT_NE(ReadFile(out + "report.csv").find("bob"), std::string::npos);
  // The first filter recorded is the one offered by the first save. It lists every save format in
  // order.
  EXPECT_EQ(chooser_.filters[0],
            "Prepared report (*.tkp);;PDF file (*.pdf);;Plain text (*.txt);;RTF file (*.rtf);;"
            "CSV file, separated by ; (*.csv);;HTML file (*.html *.htm);;"
            "Spreadsheet, typed cells (*.xlsx)");
}

TEST_F(ReportsWindowTest, ThePreviewPagesAndZooms) {
  // A model with five empty pages is enough to test paging without running a report.
  report::PageModel model;
  model.title = "Paging";
  model.pages.resize(5);
  QtPrompter prompter;
  ReportPreview preview(model, prompter);
  preview.show();
  QApplication::setActiveWindow(&preview);  // window shortcuts need an active window
  ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
  EXPECT_EQ(preview.windowTitle(), "Paging");
  EXPECT_EQ(preview.findChild<QLabel*>("lblPageCount")->text(), " of 5 ");
  // Pages count from 0, so two PageDowns from the first page land on page 2, and Ctrl+End lands on
  // page 4, the last of five.
  QTest::keyClick(&preview, Qt::Key_PageDown);
  QTest::keyClick(&preview, Qt::Key_PageDown);
  EXPECT_EQ(preview.CurrentPage(), 2);
  QTest::keyClick(&preview, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(preview.CurrentPage(), 4);
  QTest::keyClick(&preview, Qt::Key_PageDown);  // stays on the last page
  EXPECT_EQ(preview.CurrentPage(), 4);
  QTest::keyClick(&preview, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(preview.CurrentPage(), 0);
  preview.SetZoom(ZoomMode::Percent, 100);
  const int width_at_100 = preview.PageView()->pixmap().width();
  preview.SetZoom(ZoomMode::Percent, 200);
  // Doubling the zoom doubles the page image width, with 2 pixels allowed for rounding.
  EXPECT_NEAR(preview.PageView()->pixmap().width(), 2 * width_at_100, 2);
  preview.SetZoom(ZoomMode::WholePage);
  // Whole-page zoom fits the page image inside the height of the scroll area.
  EXPECT_LE(preview.PageView()->height(), preview.findChild<QWidget*>("PageScroll")->height());
}

// The invoice number is asked for in the program's own input box, with the proposal filled in.
TEST_F(ReportsWindowTest, AnInvoiceAcceptedIsStampedAndOneCancelledStampsNothing) {
  AddCatalogue();
  admin::TDM& dm = StartDataModule();
  AddWeekOfWork(dm);
  // A real prompter is used so that the invoice number is asked for in a QInputDialog the handler
  // can catch.
  QtPrompter prompter;
  auto window = OpenWindow(&prompter);
  window->SelectIndex(2);
  const std::string proposal = admin::ProposeInvoiceNumber("", Today());
  std::string shown_proposal, caption;
  bool previewed = false;
  // The preview handler is registered inside the input handler, before accepting. The preview that
  // follows the accepted number is then caught as well.
  WhenModal("QInputDialog", [&](QWidget* widget) {
    auto* input = static_cast<QInputDialog*>(widget);
    shown_proposal = input->textValue().toStdString();
    caption = input->windowTitle().toStdString();
    SaveScreenshot(input, "invoice-number");
    WhenModal("tikora::gui::ReportPreview", [&](QWidget* preview) {
      previewed = true;
      SaveScreenshot(preview, "preview-invoice");
      static_cast<QDialog*>(preview)->reject();
    });
    input->accept();
  });
  window->RunReport(true);
  EXPECT_EQ(shown_proposal, proposal);
  EXPECT_EQ(caption, "Accept Invoice");
  EXPECT_TRUE(previewed);
  // Counts TimeHist rows whose Invoice equals the number. It uses its own connection and a filter
  // built with the SQL quoting helper.
  auto stamped = [&](const std::string& number) {
    engine::Database db(data_);
    engine::Table t(db, "TimeHist");
    t.Open();
    t.SetFilter("Invoice = " + admin::SqlQuoted(number));
    t.SetFiltered(true);
    return t.RecordCount();
  };
  // Both records from AddWeekOfWork carry the accepted number.
  EXPECT_EQ(stamped(proposal), 2);

  // The next proposal is derived from the number just used.
  const std::string next = admin::ProposeInvoiceNumber(proposal, Today());
  previewed = false;
  // Cancelling the input box stops the run: no preview opens, nothing gets the new number, and the
  // earlier stamps remain.
  WhenModal("QInputDialog", [](QWidget* widget) { static_cast<QDialog*>(widget)->reject(); });
  window->RunReport(true);
  EXPECT_FALSE(previewed);
  EXPECT_EQ(stamped(next), 0);
  EXPECT_EQ(stamped(proposal), 2);
}

// Print goes through the print dialog; here the printer writes a PDF file.
TEST_F(ReportsWindowTest, PrintShowsThePrintDialogAndPrintsThePages) {
  AddCatalogue();
  admin::TDM& dm = StartDataModule();
  AddWeekOfWork(dm);
  auto window = OpenWindow();
  window->SelectIndex(0);
  const std::string pdf = root_ + "/printed.pdf";
  // The shared session printer writes to a PDF file, so printing can be checked by reading text
  // back from that file.
  QPrinter& printer = SessionPrinter();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  bool asked = false;
  WhenModal("QPrintDialog", [&](QWidget* dialog) {
    asked = true;
    // Clicking the Options button before the screenshot shows the copies and page range settings
    // as well.
    for (auto* button : dialog->findChildren<QPushButton*>())  // show copies and page range too
      if (button->text().contains("Options")) button->click();
    QApplication::processEvents();
    SaveScreenshot(dialog, "print-dialog");
    static_cast<QDialog*>(dialog)->accept();
  });
  window->findChild<QPushButton*>("btnOK")->click();
  // Resetting the session printer afterwards keeps the PDF output from reaching later tests.
  printer.setOutputFileName({});
  printer.setOutputFormat(QPrinter::NativeFormat);
  EXPECT_TRUE(asked);
  ASSERT_TRUE(fs::exists(pdf));
  // pdftotext -layout writes the PDF's text to standard output. It is read in 4096-byte chunks
  // until fread returns 0.
  FILE* pipe = popen(("pdftotext -layout '" + pdf + "' -").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(text.find("Web shop"), std::string::npos) << text;
  EXPECT_NE(text.find("Operations"), std::string::npos);
}

// PrintSequence returns the 1-based page numbers to print, in order, for a report of three pages.
// One printer is reused across cases, and every case sets ranges, copies and collation anew.
TEST(PrintSequenceTest, RangeCopiesAndCollation) {
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);  // makes no copies itself
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> ranges;
    int copies;
    bool collate;
    std::vector<int> sequence;
  } cases[] = {
      {"all pages", {}, 1, true, {1, 2, 3}},
      {"a range", {{2, 3}}, 1, true, {2, 3}},
      {"collated copies", {{1, 2}}, 2, true, {1, 2, 1, 2}},
      {"uncollated copies", {{1, 2}}, 2, false, {1, 1, 2, 2}},
      {"a range past the end", {{3, 9}}, 1, true, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPageRanges ranges;
    for (const auto& [from, to] : c.ranges) ranges.addRange(from, to);
    printer.setPageRanges(ranges);
    printer.setCopyCount(c.copies);
    printer.setCollateCopies(c.collate);
    EXPECT_EQ(PrintSequence(3, printer), c.sequence);
  }
}

// Each strftime field maps to its Qt pattern, and spaces and punctuation pass through. Other
// literal letters, like the r in the last case, are quoted with single quotes so Qt does not read
// them as pattern letters.
TEST(QtDateFormatTest, StrftimePatternsBecomeQtPatterns) {
  EXPECT_EQ(QtDateFormat("%d.%m.%Y"), "dd.MM.yyyy");
  EXPECT_EQ(QtDateFormat("%m/%d/%Y"), "MM/dd/yyyy");
  EXPECT_EQ(QtDateFormat("%Y-%m-%d"), "yyyy-MM-dd");
  EXPECT_EQ(QtDateFormat("%d. %m %Yr"), "dd. MM yyyy'r'");
}

}  // namespace
}  // namespace tikora::gui::test
