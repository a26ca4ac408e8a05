// The main window and the desktop program's start, driven as a person would: menus, shortcuts,
// the options dialog over it, the web page questions, errors in a child window, pruning.
#include <utime.h>

#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/text_helpers.h"
#include "gui/models/grid_model.h"
#include "gui/platform/application.h"
#include "gui/platform/help_window.h"
#include "gui/windows/desktop_program.h"
#include "gui/windows/main_window.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

class MainWindowTest : public GuiTest {};

// Clicks `button` of the modal dialog that opens next, once the event loop runs it.
void AnswerNextDialog(const char* button) {
  QTimer::singleShot(0, [button] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    auto* target = modal->findChild<QAbstractButton*>(button);
    ASSERT_NE(target, nullptr) << button;
    target->click();
  });
}

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndShortcuts) {
  TForm1 form(*config_, prompter_);
  EXPECT_EQ(form.windowTitle(), "Tikora Web Administrator");
  struct Item {
    const char* name;
    const char* caption;
    const char* shortcut;
  };
  const Item items[] = {
      {"Exit1", "E&xit", ""},
      {"Reports1", "Reports", "Ctrl+R"},
      {"DataManager1", "Data &Manager", ""},
      {"Options1", "&Options", ""},
      {"Index1", "&Contents", "F1"},
      {"Search1", "&Keyword Search", ""},
      {"TikoraUrl1", "Tikora &Web Page", ""},
      {"OrvaneHome1", "Orvane &Home Page", ""},
  };
  for (const Item& item : items) {
    QAction* action = form.Action(item.name);
    ASSERT_NE(action, nullptr) << item.name;
    EXPECT_EQ(action->text().toStdString(), item.caption);
    EXPECT_EQ(action->shortcut().toString().toStdString(), item.shortcut) << item.name;
  }
  QStringList top;
  for (QAction* action : form.menuBar()->actions())
    top << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(top, QStringList({"&File", "&View", "-", "&Help"}));
}

// Exit ends the program while the help window is open too: every window closes and the event
// loop returns at once. The guard ends a loop that would otherwise wait for the help window; its
// limit is far above any machine's time.
TEST_F(MainWindowTest, ExitClosesEveryWindowAndEndsTheProgram) {
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKHelp", program_ + "TIKHelp",
           fs::copy_options::recursive);
  TForm1 form(*config_, prompter_);
  form.show();
  form.Action("Index1")->trigger();
  HelpWindow* help = HelpWindow::Existing();
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(help->isVisible());
  bool ended_by_guard = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    ended_by_guard = true;
    QCoreApplication::quit();
  });
  guard.start(60'000);
  QTimer::singleShot(0, &form, [&] { form.Action("Exit1")->trigger(); });
  QApplication::exec();
  EXPECT_FALSE(ended_by_guard);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(help->isVisible());
  help->close();
}

// Closing the options dialog, also with Cancel, applies the configured on-top state.
TEST_F(MainWindowTest, OptionsThenOnTopIsApplied) {
  TForm1 form(*config_, prompter_);
  form.show();
  const QRect before = form.geometry();
  config_->OnTop = true;
  AnswerNextDialog("btnCancel");
  form.Action("Options1")->trigger();
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.geometry().size(), before.size());
  config_->OnTop = false;
  AnswerNextDialog("btnCancel");
  form.Action("Options1")->trigger();
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainWindowTest, WebPagesOpenOnlyAfterYes) {
  const std::string log = root_ + "/opened.txt";
  const std::string opener = root_ + "/opener.sh";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\necho \"$1\" >> " << log << "\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  SetOpenerProgram(opener);
  TForm1 form(*config_, prompter_);
  prompter_.QueueAnswer(Answer::No);
  form.Action("TikoraUrl1")->trigger();
  EXPECT_FALSE(fs::exists(log));
  prompter_.QueueAnswer(Answer::Yes);
  form.Action("OrvaneHome1")->trigger();
  SetOpenerProgram("");
  ASSERT_EQ(prompter_.Questions().size(), 2u);
  EXPECT_EQ(prompter_.Questions()[0].text, "Connect to the Internet now?");
  EXPECT_EQ(ReadFile(log), std::string(kMakerHomePageUrl) + "\n");
}

// A child window whose button's handler raises an error.
class FailingWindow : public QDialog {
 public:
  explicit FailingWindow(QWidget* parent) : QDialog(parent) {
    auto* button = new QPushButton("Fail", this);
    button->setObjectName("btnFail");
    connect(button, &QPushButton::clicked, this,
            Guarded([] { throw std::runtime_error("The table is locked."); }));
    new QVBoxLayout(this);
    layout()->addWidget(button);
  }
};

TEST_F(MainWindowTest, ErrorInAChildWindowIsShownAndTheWindowStaysOpen) {
  static_cast<TikoraApplication*>(QApplication::instance())->SetErrorPrompter(&prompter_);
  TForm1 form(*config_, prompter_);
  bool still_open_after_error = false;
  form.SetDataManagerFactory(
      [](QWidget* parent) { return std::make_unique<FailingWindow>(parent); });
  QTimer::singleShot(0, [&] {
    QWidget* window = QApplication::activeModalWidget();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window->findChild<QPushButton*>("btnFail"), Qt::LeftButton);
    still_open_after_error = window->isVisible();
    QTest::keyClick(window, Qt::Key_Escape);
  });
  form.Action("DataManager1")->trigger();
  static_cast<TikoraApplication*>(QApplication::instance())->SetErrorPrompter(nullptr);
  EXPECT_TRUE(still_open_after_error);
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text, "The table is locked.");
  EXPECT_TRUE(form.Action("DataManager1")->isEnabled());
}

TEST_F(MainWindowTest, HelpOpensAtTheWindowsPage) {
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKHelp", program_ + "TIKHelp",
           fs::copy_options::recursive);
  TForm1 form(*config_, prompter_);
  form.show();
  form.Action("Index1")->trigger();
  HelpWindow* help = HelpWindow::Existing();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->CurrentPage(), "index.html");
  form.Action("Search1")->trigger();
  EXPECT_EQ(help->Tabs()->currentIndex(), 1);
  help->close();
}

// ---- Where things stand

// The panel's line that contains `text`; null when there is none.
QTreeWidgetItem* LineWith(DayStatePanel* panel, const QString& text) {
  const QList<QTreeWidgetItem*> found =
      panel->findItems(text, Qt::MatchContains | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// Appends a time record through the data module's table object; returns its ID.
std::int64_t AddTimeRecord(engine::Table& hist, const std::string& user, DateTime start,
                           std::optional<DateTime> end = std::nullopt) {
  hist.Append();
  hist.SetFieldValue("User ID", engine::Value::Text(user));
  hist.SetFieldValue("Account", engine::Value::Text("ACCT"));
  hist.SetFieldValue("Start Time", engine::Value::Date(start));
  if (end) hist.SetFieldValue("End Time", engine::Value::Date(*end));
  hist.Post();
  return hist.FieldValue("ID").AsInteger();
}

// The figures come after the window shows, follow a change of the time records, and a line
// opens what it shows: Enter on a running record opens the data manager on that record, a click
// on the week opens the reports window on the week.
TEST_F(MainWindowTest, DayStateFollowsChangesAndLinesOpenWhatTheyShow) {
  admin::TDM& dm = StartDataModule();
  TForm1 form(*config_, prompter_);
  form.SetDataManagerFactory([&](QWidget* parent) -> std::unique_ptr<QDialog> {
    return std::make_unique<TfrmTables>(*config_, dm, prompter_, parent);
  });
  form.SetReportsWindowFactory([&](QWidget* parent) -> std::unique_ptr<QDialog> {
    return std::make_unique<TfrmRep>(*config_, dm, prompter_, parent);
  });
  form.SetDataModule(&dm);
  form.show();
  DayStatePanel* panel = form.Panel();
  EXPECT_EQ(panel->Refreshes(), 0);  // nothing is read before the window shows
  QTRY_VERIFY_WITH_TIMEOUT(LineWith(panel, "Nobody is punched in.") != nullptr,
                           kWindowActiveLimitMs);

  // Bert's finished record lies in this week whatever the hour the test runs (early on the
  // week's first day too, when an hour ago is last week), anna is punched in since an hour ago.
  const DateTime week_start = DatePart(StartOfWeek(config_->DayOfWeek, Now()));
  AddTimeRecord(dm.tblHist(), "bert", DateTime(week_start.days + 2.0 / 24),
                DateTime(week_start.days + 2.25 / 24));
  const DateTime hour_ago(Now().days - 1.0 / 24);
  const std::int64_t running = AddTimeRecord(dm.tblHist(), "anna", hour_ago);
  QTRY_VERIFY_WITH_TIMEOUT(LineWith(panel, "anna") != nullptr, kWindowActiveLimitMs);
  EXPECT_EQ(LineWith(panel, "Nobody is punched in."), nullptr);
  SaveScreenshot(&form, "main-window-day-state");

  int entry_opened = -1;
  std::int64_t record_opened = 0;
  WhenModal("tikora::gui::TfrmTables", [&](QWidget* window) {
    auto* tables = static_cast<TfrmTables*>(window);
    tables->reject();
    entry_opened = tables->SelectedEntry();
    if (entry_opened == kEntryHistory)
      record_opened = tables->Model()->TableObject()->FieldValue("ID").AsInteger();
  });
  panel->setFocus();
  panel->setCurrentItem(LineWith(panel, "anna"));
  QTest::keyClick(panel, Qt::Key_Return);
  EXPECT_EQ(entry_opened, kEntryHistory);
  EXPECT_EQ(record_opened, running);

  QDate from_opened;
  WhenModal("tikora::gui::TfrmRep", [&](QWidget* window) {
    auto* reports = static_cast<TfrmRep*>(window);
    reports->reject();
    from_opened = reports->DateFrom()->date();
  });
  QTreeWidgetItem* week = LineWith(panel, "bert");
  ASSERT_NE(week, nullptr);
  QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, panel->visualItemRect(week).center());
  EXPECT_EQ(from_opened,
            QDate::fromString(QString::fromStdString(IsoDate(week_start)), Qt::ISODate));
}

// Figures that cannot be read (a locked or damaged table) show as a line, without a message box
// at every refresh; the next refresh tries again.
TEST_F(MainWindowTest, DayStateThatCannotBeReadSaysSoInALine) {
  DayStatePanel panel;
  bool fails = true;
  panel.SetSource([&fails] {
    if (fails) throw std::runtime_error("The table is locked.");
    admin::DayState state;
    state.now = Now();
    return state;
  });
  panel.Refresh();
  EXPECT_NE(LineWith(&panel, "The table is locked."), nullptr);
  EXPECT_TRUE(prompter_.Messages().empty());
  fails = false;
  panel.Refresh();
  EXPECT_EQ(LineWith(&panel, "The table is locked."), nullptr);
  EXPECT_NE(LineWith(&panel, "Nobody is punched in."), nullptr);
}

class MainWindowDemoTest : public MainWindowTest {
  bool WithDemoData() const override { return true; }
};

TEST_F(MainWindowDemoTest, Screenshot) {
  admin::TDM& dm = StartDataModule();
  TForm1 form(*config_, prompter_);
  form.SetDataModule(&dm);
  form.show();
  QTRY_VERIFY_WITH_TIMEOUT(form.Panel()->Refreshes() > 0, kWindowActiveLimitMs);
  SaveScreenshot(&form, "main-window");
}

// ---- Start of the desktop program

TEST_F(MainWindowTest, StartWithMissingDataFilesShowsTheMessageAndNoWindow) {
  fs::remove(data_ + "TimeHist.DAT");
  DesktopSession session(prompter_, timer_);
  EXPECT_FALSE(session.Started());
  EXPECT_EQ(session.MainWindow(), nullptr);
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text,
            "At least some data files are missing from " + data_ +
                ". Attempt re-installation. Application Terminating.");
}

TEST_F(MainWindowTest, StartPrunesOldBackupsRemovesLeftoversAndArmsTheTimer) {
  config_->AutoBackup = true;
  config_->BackupDays = 10;
  config_->BackupTimerInterval = 5;
  ASSERT_TRUE(config_->SaveStationOptions());
  ASSERT_TRUE(config_->SaveDataOptions());
  const fs::path backups = fs::path(data_) / "Backup";
  fs::create_directories(backups / "folder.zip");
  for (const char* name : {"old.zip", "new.zip"}) std::ofstream(backups / name) << "x";
  const auto old_time = std::time(nullptr) - 40 * 86400;
  const utimbuf stamp{old_time, old_time};
  ASSERT_EQ(utime((backups / "old.zip").c_str(), &stamp), 0);
  ASSERT_EQ(utime((backups / "folder.zip").c_str(), &stamp), 0);

  DesktopSession session(prompter_, timer_);
  ASSERT_TRUE(session.Started());
  EXPECT_TRUE(session.MainWindow()->Action("Reports1")->isEnabled());  // the reports window
  EXPECT_FALSE(fs::exists(backups / "old.zip"));
  EXPECT_TRUE(fs::exists(backups / "new.zip"));
  EXPECT_TRUE(fs::exists(backups / "folder.zip"));
  EXPECT_TRUE(timer_.Running());
  EXPECT_EQ(timer_.Interval(), 5 * 60000);
}

}  // namespace
}  // namespace tikora::gui::test
