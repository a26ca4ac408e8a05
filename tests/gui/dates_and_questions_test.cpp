// Typed dates in the archive dialog and the reports window, and the real message boxes of the
// questions that delete or overwrite data.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "admin/data_access.h"
#include "admin/services.h"
#include "core/text_helpers.h"
#include "gui/dialogs/archive_dialog.h"
#include "gui/platform/date_field.h"
#include "gui/platform/qt_prompter.h"
#include "gui/windows/data_manager.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"

namespace tikora::gui::test {
namespace {

class DatesAndQuestionsTest : public GuiTest {
 protected:
  bool WithDemoData() const override { return true; }
  void SetUp() override {
    GuiTest::SetUp();
    StartDataModule();
  }
};

// The text of a date in the locale's short date format, as a person types it.
QString Typed(const QDate& date) {
  return QString::fromStdString(FormatShortDate(EncodeDate(date.year(), date.month(), date.day())));
}

// Selects the whole text of the date field `name` of the active `window` and types `text` over
// it, as a person would, then leaves the field.
void TypeOver(QWidget* window, const char* name, const QString& text) {
  auto* field = window->findChild<QWidget*>(name);
  ASSERT_NE(field, nullptr) << name;
  field->setFocus();
  QApplication::processEvents();
  QWidget* keys = QApplication::focusWidget();
  ASSERT_NE(keys, nullptr);
  QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(keys, text);
  QTest::keyClick(keys, Qt::Key_Tab);
}

QDate DateOf(QWidget* window, const char* name) {
  return window->findChild<QWidget*>(name)->property("date").toDate();
}

// A typed date is taken whole: typing 01/01/2021 over 12/01/2021 gives 1 January, not December.
// Text that is no date is marked, refused on OK with a message, and runs nothing.
TEST_F(DatesAndQuestionsTest, TheArchiveDialogTakesATypedDateWholeOrRefusesIt) {
  int moves = 0;
  DateTime moved_from{}, moved_to{};
  TfrmArchive dialog(
      [&](DateTime from, DateTime to) {
        ++moves;
        moved_from = from;
        moved_to = to;
        return true;
      },
      TfrmArchive::Direction::Archive, EncodeDate(2023, 12, 1), prompter_);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, kWindowActiveLimitMs));
  ASSERT_EQ(DateOf(&dialog, "dedtFrom"), QDate(2021, 12, 1));

  TypeOver(&dialog, "dedtFrom", Typed(QDate(2021, 1, 1)));
  TypeOver(&dialog, "dedtTo", Typed(QDate(2021, 1, 31)));
  EXPECT_EQ(DateOf(&dialog, "dedtFrom"), QDate(2021, 1, 1));
  EXPECT_EQ(DateOf(&dialog, "dedtTo"), QDate(2021, 1, 31));

  TypeOver(&dialog, "dedtTo", "31/31/2021");
  EXPECT_TRUE(dialog.dedtTo()->property("refused").toBool());
  EXPECT_FALSE(dialog.dedtTo()->Editor()->toolTip().isEmpty());
  SaveScreenshot(&dialog, "archive-dialog-refused-date");
  dialog.findChild<QPushButton*>("btnOK")->click();
  EXPECT_EQ(moves, 0);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_FALSE(prompter_.Messages().empty());
  EXPECT_EQ(prompter_.Messages().back().text.rfind("\"31/31/2021\" is not a valid date.", 0), 0u)
      << prompter_.Messages().back().text;

  TypeOver(&dialog, "dedtTo", Typed(QDate(2021, 1, 31)));
  EXPECT_FALSE(dialog.dedtTo()->property("refused").toBool());
  dialog.findChild<QPushButton*>("btnOK")->click();
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(IsoDate(moved_from), "2021-01-01");
  EXPECT_EQ(IsoDate(moved_to), "2021-01-31");
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(DatesAndQuestionsTest, TheReportsWindowTakesATypedDateWholeOrRefusesIt) {
  TfrmRep window(*config_, *dm_, prompter_);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kWindowActiveLimitMs));
  const QDate proposed = DateOf(&window, "dedtFrom");
  const QDate typed = proposed.addMonths(-11).addDays(3);
  TypeOver(&window, "dedtFrom", Typed(typed));
  EXPECT_EQ(DateOf(&window, "dedtFrom"), typed);
  EXPECT_EQ(window.Choices().from, EncodeDate(typed.year(), typed.month(), typed.day()));

  TypeOver(&window, "dedtTo", "tomorrow");
  EXPECT_FALSE(window.DatesTaken());
  ASSERT_FALSE(prompter_.Messages().empty());
  EXPECT_EQ(prompter_.Messages().back().text.rfind("\"tomorrow\" is not a valid date.", 0), 0u);
  SaveScreenshot(&window, "reports-window-refused-date");
}

// The boxes of Delete All and of restore propose Cancel: Enter keeps the data.
TEST_F(DatesAndQuestionsTest, EnterOnAQuestionThatDeletesOrOverwritesChangesNothing) {
  QtPrompter boxes;
  TfrmTables window(*config_, *dm_, boxes);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kWindowActiveLimitMs));
  window.SelectEntry(kEntryHistory);
  const std::int64_t records = dm_->tblHist().RecordCount();
  ASSERT_GT(records, 0);

  // Every box that opens is answered with Enter, as by a slip of the key.
  std::vector<QMessageBox::StandardButton> defaults;
  QTimer enter;
  enter.setInterval(10);
  QObject::connect(&enter, &QTimer::timeout, [&defaults] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    defaults.push_back(box->standardButton(box->defaultButton()));
    QTest::keyClick(box, Qt::Key_Return);
  });
  enter.start();
  window.Action("DeleteAllRecords1")->trigger();
  EXPECT_EQ(dm_->tblHist().RecordCount(), records);

  admin::TDataAccess access(*config_, boxes);
  ASSERT_TRUE(access.BackupData(true).ok);
  std::string archive;
  for (const auto& entry : fs::directory_iterator(access.BackupFolder()))
    if (entry.path().extension() == ".zip") archive = entry.path().string();
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(access.RestoreData(archive).result, admin::RestoreOutcome::Result::Cancelled);
  EXPECT_EQ(defaults,
            (std::vector<QMessageBox::StandardButton>{QMessageBox::Cancel, QMessageBox::Cancel}));
}

}  // namespace
}  // namespace tikora::gui::test
