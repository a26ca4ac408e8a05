// The options dialog driven through its real widgets: what OK checks and writes, in which order,
// and that Cancel writes nothing.
#include <functional>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "core/ini_file.h"
#include "core/regional.h"
#include "core/system_helpers.h"
#include "core/text_helpers.h"
#include "gui/dialogs/options_dialog.h"
#include "gui/models/pick_list.h"
#include "gui_fixture.h"

namespace tikora::gui::test {
namespace {

// `text` with its "." written as the locale's decimal separator, as a user would type it.
std::string Typed(std::string text) {
  // Only the first '.' is replaced. Under a locale whose separator is ',', "23.99" becomes
  // "23,99"; under "." it stays as it is.
  const std::string decimal = CurrentRegionalSettings().decimal_separator;
  if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, decimal);
  return text;
}

class OptionsDialogTest : public GuiTest {
 public:
  template <typename W>
  W* Find(TfrmOptions& dialog, const char* name) {
    // EXPECT rather than ASSERT, so a missing widget is reported by name and null is returned to
    // the caller.
    W* widget = dialog.findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Type(TfrmOptions& dialog, const char* edit, const std::string& text) {
    auto* line = Find<QLineEdit>(dialog, edit);
    // The field is cleared first so the typed text replaces the old value instead of joining it.
    line->selectAll();
    line->del();
    QTest::keyClicks(line, QString::fromStdString(text));
    // keyClicks does not move the focus away, so the signal the dialog reacts to on leaving a
    // field is sent by hand.
    emit line->editingFinished();  // as when the user leaves the field
  }
  void Press(TfrmOptions& dialog, const char* button) {
    Find<QAbstractButton>(dialog, button)->click();  // also on a page not shown now
  }
};

// One row of the OK table: what is filled in, what OK should answer, and what the configuration
// holds afterwards.
struct OkCase {
  const char* name;
  std::function<void(OptionsDialogTest&, TfrmOptions&)> fill;
  // Tested through *c.message, so only the empty string means "passes".
  const char* message;  // (part of) the message OK shows, or "" when it passes
  // Used only in the passing branch; a case with an empty message must therefore give a non-null
  // check.
  std::function<void(const TConfig&)> check;  // the configuration after OK, when it passed
};

TEST_F(OptionsDialogTest, OkChecksAndTakesOverTheSettings) {
  // Builds a fill that types the four working-day times in order; an empty argument leaves that
  // field empty.
  auto working_day = [](const char* start, const char* lunch, const char* lunch_end,
                        const char* end) {
    return [=](OptionsDialogTest& t, TfrmOptions& d) {
      t.Type(d, "edtDayStart", start);
      t.Type(d, "edtLunchStart", lunch);
      t.Type(d, "edtLunchEnd", lunch_end);
      t.Type(d, "edtDayEnd", end);
    };
  };
  // Each case starts from the loaded configuration. A case shows either one message while nothing
  // is written, or a clean OK whose result survives a reload.
  const OkCase cases[] = {
      {"times straddling noon pass", working_day("13:00", "09:00", "10:00", "17:00"), "",
       [](const TConfig& c) { EXPECT_EQ(c.LunchStart, NormalizeTimeText("09:00", false)); }},
      {"lunch before the day starts", working_day("09:00", "08:00", "", ""),
       "Your lunch start time is earlier than your day start time.", nullptr},
      {"an empty time counts as midnight", working_day("08:00", "12:00", "", ""),
       "Your lunch end time is earlier than your lunch start time.", nullptr},
      {"noon belongs to the morning", working_day("12:00", "11:00", "", ""),
       "Your lunch start time is earlier than your day start time.", nullptr},
      {"day end before lunch end", working_day("08:00", "11:00", "11:30", "11:15"),
       "Your day end time is earlier than your lunch end time.", nullptr},
      {"no working day: no check", working_day("", "", "", ""), "",
       [](const TConfig& c) { EXPECT_EQ(c.DayStart, ""); }},
      {"minimum bill of 24 hours",
       [](OptionsDialogTest& t, TfrmOptions& d) { t.Type(d, "edtMinBill", "24"); },
       "You can't have a minimum bill time of 24 hours or more", nullptr},
      {"minimum bill of 23.99 hours",
       [](OptionsDialogTest& t, TfrmOptions& d) { t.Type(d, "edtMinBill", Typed("23.99")); }, "",
       [](const TConfig& c) { EXPECT_DOUBLE_EQ(c.MinBill, 23.99); }},
      {"minimum bill that is not a number",
       [](OptionsDialogTest& t, TfrmOptions& d) { t.Type(d, "edtMinBill", "two"); },
       "is not a valid number", nullptr},
      {"rounding none", [](OptionsDialogTest& t, TfrmOptions& d) { t.Press(d, "rgRoundNone"); }, "",
       [](const TConfig& c) { EXPECT_FALSE(c.Rounding); }},
      {"rounding up",
       [](OptionsDialogTest& t, TfrmOptions& d) {
         // The rounding choice is pressed before the amount is typed, since the amount field is
         // enabled only by a rounding choice (see PagesAndControlStates).
         t.Press(d, "rgRoundUp");
         t.Type(d, "edtRound", Typed("0.25"));
       },
       "",
       [](const TConfig& c) {
         EXPECT_TRUE(c.Rounding);
         EXPECT_TRUE(c.RoundUp);
         EXPECT_DOUBLE_EQ(c.Round, 0.25);
       }},
      {"rounding down", [](OptionsDialogTest& t, TfrmOptions& d) { t.Press(d, "rgRoundDown"); }, "",
       [](const TConfig& c) {
         EXPECT_TRUE(c.Rounding);
         EXPECT_FALSE(c.RoundUp);
       }},
      {"an empty reports folder is the default one",
       [](OptionsDialogTest& t, TfrmOptions& d) { t.Type(d, "edtReportsPath", "  "); }, "",
       [](const TConfig& c) { EXPECT_EQ(c.ReportsPath, c.ProgramFolder() + "TIKReports/"); }},
      {"another reports folder gets its separator",
       [](OptionsDialogTest& t, TfrmOptions& d) { t.Type(d, "edtReportsPath", "/srv/reports"); },
       "", [](const TConfig& c) { EXPECT_EQ(c.ReportsPath, "/srv/reports/"); }},
      {"term defaults",
       [](OptionsDialogTest& t, TfrmOptions& d) {
         // The typed "Project" has to be overwritten by the defaults, so the check sees "Charge
         // Account".
         t.Type(d, "edtChargeAccount", "Project");
         t.Press(d, "bnTermDefaults");
       },
       "",
       [](const TConfig& c) {
         EXPECT_EQ(c.ChargeAccountTerm, "Charge Account");
         EXPECT_EQ(c.AccountCodeTerm, "Job Code");
         EXPECT_EQ(c.ClientTerm, "Client");
         EXPECT_EQ(c.ProjRank, 1);
         EXPECT_EQ(c.ClientRank, 3);
       }},
      {"days to keep that are not a number",
       [](OptionsDialogTest& t, TfrmOptions& d) { t.Type(d, "edtBackupLimit", ""); },
       "'' is not a valid integer value", nullptr},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadConfig();
    // A snapshot of the station file, to prove a refused OK wrote nothing.
    const std::string station_before = ReadFile(config_->StationIniFile());
    // A fresh prompter drops the messages of the case before.
    prompter_ = {};
    TfrmOptions dialog(*config_, prompter_, nullptr);
    dialog.show();
    c.fill(*this, dialog);
    Press(dialog, "btnOK");
    if (*c.message) {
      ASSERT_EQ(prompter_.Messages().size(), 1u);
      // A substring match, because the message can carry more than the expected part, such as the
      // rejected text itself.
      EXPECT_NE(prompter_.Messages()[0].text.find(c.message), std::string::npos)
          << prompter_.Messages()[0].text;
      EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
      EXPECT_EQ(ReadFile(config_->StationIniFile()), station_before) << "nothing written";
    } else {
      EXPECT_TRUE(prompter_.Messages().empty())
          << (prompter_.Messages().empty() ? "" : prompter_.Messages()[0].text);
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      // What was written is what the next start reads.
      LoadConfig();
      c.check(*config_);
    }
  }
}

TEST_F(OptionsDialogTest, RefusedMinimumBillResetsTheField) {
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  Type(dialog, "edtMinBill", "30");
  Press(dialog, "btnOK");
  // 30 is refused (24 hours or more); the field goes back to "0" and the configuration keeps 0.
  EXPECT_EQ(Find<QLineEdit>(dialog, "edtMinBill")->text(), "0");
  EXPECT_DOUBLE_EQ(config_->MinBill, 0.0);
}

TEST_F(OptionsDialogTest, ReportsFolderShowsEmptyWhenItIsTheDefault) {
  // The default folder shows as an empty field, the other side of the case where an empty field
  // saves the default.
  config_->ReportsPath = config_->DefaultReportsPath();
  TfrmOptions dialog(*config_, prompter_, nullptr);
  EXPECT_TRUE(Find<QLineEdit>(dialog, "edtReportsPath")->text().isEmpty());
}

TEST_F(OptionsDialogTest, CancelWritesNothing) {
  const std::string station = ReadFile(config_->StationIniFile());
  const std::string data = ReadFile(config_->DataIniFile());
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  Find<QCheckBox>(dialog, "ckForceJobCode")->click();
  Type(dialog, "edtMinBill", "2");
  Type(dialog, "edtHeading", "Changed");
  Press(dialog, "btnCancel");
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(ReadFile(config_->StationIniFile()), station);
  EXPECT_EQ(ReadFile(config_->DataIniFile()), data);
  // Cancel must not create the default time sheet file either.
  EXPECT_FALSE(fs::exists(DefaultTimeSheetFile(*config_)));
  EXPECT_FALSE(config_->ForceJobCode);
  EXPECT_EQ(config_->Heading, "");
}

// The settings the web time clock reads come from the data settings file: what OK writes there
// is what the next request of the web program follows.
TEST_F(OptionsDialogTest, WebProgramFollowsTheSharedSettings) {
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  Find<QCheckBox>(dialog, "ckForceJobCode")->click();
  Find<QCheckBox>(dialog, "ckForceClient")->click();
  Type(dialog, "edtMinBill", Typed("0.5"));
  Press(dialog, "btnOK");
  ASSERT_EQ(dialog.result(), QDialog::Accepted);

  // A separate configuration of the web kind, loaded from the same files, stands for the web
  // program's next request.
  TConfig web(ConfigVariant::Web, {}, prompter_);
  ASSERT_TRUE(web.Load());
  EXPECT_TRUE(web.ForceJobCode);
  EXPECT_TRUE(web.ForceClient);
  EXPECT_DOUBLE_EQ(web.MinBill, 0.5);
}

TEST_F(OptionsDialogTest, LaunchOnBootWritesOrRemovesTheAutostartEntry) {
  const std::string entry = StartupShortcutPath("Tikora");
  for (const bool launch : {true, false}) {
    SCOPED_TRACE(launch);
    config_->StartUp = launch;
    TfrmOptions dialog(*config_, prompter_, nullptr);
    dialog.show();
    // The box is disabled, yet OK still writes or removes the entry according to the StartUp value
    // set above.
    EXPECT_FALSE(Find<QCheckBox>(dialog, "chkLaunch")->isEnabled());
    Press(dialog, "btnOK");
    EXPECT_EQ(fs::exists(entry), launch);
  }
}

TEST_F(OptionsDialogTest, PagesAndControlStates) {
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  QTabWidget* pages = dialog.Pages();
  EXPECT_EQ(pages->currentIndex(), 0);
  const std::pair<const char*, bool> expected[] = {
      {"General", true},   {"Working Day", false},     {"Backup", true}, {"Data", false},
      {"Reporting", true}, {"Synchronization", false}, {"Terms", true},  {"Time Sheet", false},
      {"Billing", true},   {"Network", false}};
  // Asserting the count first keeps expected[i] within its 10 rows.
  ASSERT_EQ(pages->count(), 10);
  for (int i = 0; i < pages->count(); ++i) {
    EXPECT_EQ(pages->tabText(i).toStdString(), expected[i].first);
    EXPECT_EQ(pages->isTabVisible(i), expected[i].second) << expected[i].first;
  }
  // The backup interval follows "Auto Backup", "Round Time By:" the rounding choice.
  auto* interval = Find<QLineEdit>(dialog, "edtTimerInterval");
  Find<QCheckBox>(dialog, "chkBackup")->setChecked(true);
  EXPECT_TRUE(interval->isEnabled());
  Find<QCheckBox>(dialog, "chkBackup")->setChecked(false);
  EXPECT_FALSE(interval->isEnabled());
  Press(dialog, "rgRoundNone");
  EXPECT_FALSE(Find<QLineEdit>(dialog, "edtRound")->isEnabled());
  Press(dialog, "rgRoundUp");
  EXPECT_TRUE(Find<QLineEdit>(dialog, "edtRound")->isEnabled());
  for (const char* disabled : {"chkOnTop", "chkSecure", "chkForceLogin", "ckAllowMultPunchIn"})
    EXPECT_FALSE(Find<QWidget>(dialog, disabled)->isEnabled()) << disabled;
  for (const char* enabled : {"chkAllowDateChange", "ckForceJobCode", "chkBackup"})
    EXPECT_TRUE(Find<QWidget>(dialog, enabled)->isEnabled()) << enabled;
}

TEST_F(OptionsDialogTest, OkSetsTheBackupTimer) {
  // The data module is passed so that OK can rearm the backup timer. The interval is in minutes,
  // so 15 becomes 15 × 60000 = 900000 ms.
  admin::TDM& dm = StartDataModule();
  TfrmOptions dialog(*config_, prompter_, &dm);
  dialog.show();
  Find<QCheckBox>(dialog, "chkBackup")->setChecked(true);
  Type(dialog, "edtTimerInterval", "15");
  Press(dialog, "btnOK");
  EXPECT_TRUE(timer_.Running());
  EXPECT_EQ(timer_.Interval(), 15 * 60000);
}

// The default time sheet rows are the file the web program reads, cells kept in their columns.
TEST_F(OptionsDialogTest, TimeSheetRowsRoundTrip) {
  {
    std::ofstream file(DefaultTimeSheetFile(*config_));
    // Three rows: a full one, an empty one and one with only the second cell.
    file << "ADMIN;DEV;ACME;Weekly\r\n\r\n;QA\r\n";
  }
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  Press(dialog, "btnOK");
  std::string expected = "ADMIN;DEV;ACME;Weekly\r\n\r\n;QA\r\n";
  // The rows are written back as they were, plus empty rows 3 to 8 as bare CRLF, nine lines in
  // all.
  for (int row = 3; row < 9; ++row) expected += "\r\n";
  EXPECT_EQ(ReadFile(DefaultTimeSheetFile(*config_)), expected);
}

class OptionsDialogWithDataTest : public OptionsDialogTest {
  bool WithDemoData() const override { return true; }
};

// The hidden time sheet page: a cell of the first three columns is edited with the pick-list of
// its table, and the ID of the entry chosen is written into the cell.
TEST_F(OptionsDialogWithDataTest, TimeSheetCellsPickFromTheirLists) {
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  auto* grid = Find<QTableWidget>(dialog, "sgSSheet");
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Charge Account");
  EXPECT_EQ(grid->horizontalHeaderItem(3)->text(), "Comment");
  grid->setCurrentCell(0, 0);
  grid->editItem(grid->item(0, 0));
  // The pick-list exists as a child of the grid only once editItem has opened the cell's editor.
  auto* list = grid->findChild<PickList*>("cboCellList");
  ASSERT_NE(list, nullptr);
  // The list shows the entry's name, while the cell receives its ID ("WEB01").
  const int row = list->findText("Web shop redesign");
  ASSERT_GE(row, 0);
  list->setCurrentIndex(row);
  grid->setCurrentCell(1, 3);  // leaving the cell commits the list's choice
  EXPECT_EQ(grid->item(0, 0)->text(), "WEB01");
  Press(dialog, "btnOK");
  // A row whose only filled cell is the first one is written without trailing separators, hence
  // "WEB01\r\n".
  EXPECT_EQ(ReadFile(DefaultTimeSheetFile(*config_)).substr(0, 7), "WEB01\r\n");
}

TEST_F(OptionsDialogTest, Screenshots) {
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  QTabWidget* pages = dialog.Pages();
  for (int i = 0; i < pages->count(); ++i) {
    // Hidden pages are skipped. processEvents lets the page lay itself out before the capture. The
    // file name is the lowercased tab text with spaces turned into dashes, so "General" gives
    // "options-general".
    if (!pages->isTabVisible(i)) continue;
    pages->setCurrentIndex(i);
    QApplication::processEvents();
    SaveScreenshot(&dialog,
                   "options-" + pages->tabText(i).toLower().replace(' ', '-').toStdString());
  }
}

}  // namespace
}  // namespace tikora::gui::test
