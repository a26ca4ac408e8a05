// Work that can take long shows its progress, stops on Cancel where the work can be undone, and
// says what it did: the backup, Delete All Records and the preparation of a report.
#include <QApplication>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "admin/data_access.h"
#include "admin/record_operations.h"
#include "admin/report_runs.h"
#include "admin/services.h"
#include "gui/models/grid_model.h"
#include "gui/windows/data_manager.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"

namespace tikora::gui::test {
namespace {

// Demo data and a started data module, which the data manager and the reports window both need.
class LongWorkTest : public GuiTest {
 protected:
  bool WithDemoData() const override { return true; }
  void SetUp() override {
    GuiTest::SetUp();
    StartDataModule();
  }
  // `count` finished time records of ann on account WEB, in one transaction.
  void AddRecords(int count) {
    engine::Table& hist = dm_->tblHist();
    // All appended records are committed together by the single Commit after the loop.
    dm_->Db().StartTransaction({hist.Schema()});
    for (int i = 0; i < count; ++i) {
      hist.Append();
      hist.SetFieldValue("User ID", engine::Value::Text("ann"));
      hist.SetFieldValue("Account", engine::Value::Text("WEB"));
      // Dates count in days: Today().days - 1 + 0.375 is yesterday at 09:00 (0.375 × 24 = 9), and
      // + 0.5 is 12:00. Each record is therefore a finished 3-hour stretch.
      hist.SetFieldValue("Start Time", engine::Value::Date(DateTime(Today().days - 1 + 0.375)));
      hist.SetFieldValue("End Time", engine::Value::Date(DateTime(Today().days - 1 + 0.5)));
      hist.Post();
    }
    dm_->Db().Commit();
  }
  std::vector<std::string> BackupArchives() {
    std::vector<std::string> zips;
    // A backup folder that does not exist yet yields an empty list, so "no archive" holds before
    // the first backup too.
    const std::string folder = admin::DataAccessOf(*config_)->BackupFolder();
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".zip") zips.push_back(entry.path().string());
    return zips;
  }
  std::unique_ptr<TfrmTables> OpenDataManager(int entry) {
    // LastTable picks the entry the data manager opens on.
    config_->LastTable = static_cast<std::int16_t>(entry);
    auto window = std::make_unique<TfrmTables>(*config_, *dm_, prompter_);
    // With no delay the progress window appears at once, so the watcher meets it even when the
    // work is short.
    window->SetProgressDelay(0);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), kWindowActiveLimitMs));
    return window;
  }
};

TEST_F(LongWorkTest, TheBackupShowsItsProgressAndCancelWritesNoArchive) {
  auto window = OpenDataManager(kEntryHistory);
  {
    // This watcher presses Cancel; its scope ends before the messages are checked.
    ProgressWatcher watcher(/*cancel=*/true);
    window->Action("Backup1")->trigger();
    EXPECT_EQ(watcher.Title(), "Backup Data");
  }
  EXPECT_EQ(prompter_.Messages().back().text, admin::kBackupCancelled);
  EXPECT_TRUE(BackupArchives().empty());

  ProgressWatcher watcher(/*cancel=*/false, "data-manager-backup-progress");
  window->Action("Backup1")->trigger();
  EXPECT_EQ(watcher.Title(), "Backup Data");
  EXPECT_EQ(BackupArchives().size(), 1u);
  // rfind(prefix, 0) == 0 checks that the message starts with "Data backup up to ".
  EXPECT_EQ(prompter_.Messages().back().text.rfind("Data backup up to ", 0), 0u);
}

TEST_F(LongWorkTest, DeleteAllOnALargeTimeTableShowsItsProgressAndEndsWithItsCount) {
  // 3000 extra records give the deletion enough sets for Cancel to fall between two of them.
  AddRecords(3000);
  auto window = OpenDataManager(kEntryHistory);
  const std::int64_t records = dm_->tblHist().RecordCount();
  {
    ProgressWatcher watcher(/*cancel=*/true);
    // Ok answers the confirmation question that Delete All Records asks first.
    prompter_.QueueAnswer(Answer::Ok);
    window->Action("DeleteAllRecords1")->trigger();
    EXPECT_EQ(watcher.Title(), "Delete All Records");
  }
  // Cancel stops between two sets: the records deleted so far are named and stay deleted.
  const std::int64_t left = dm_->tblHist().RecordCount();
  EXPECT_LT(left, records);
  EXPECT_GT(left, 0);
  // The message names the number deleted before the stop: the starting count minus what is left.
  EXPECT_EQ(prompter_.Messages().back().text, admin::StoppedMessage(records - left));
  // The grid follows the table after the stop, without a manual refresh.
  EXPECT_EQ(window->Model()->DataRowCount(), left);

  prompter_.QueueAnswer(Answer::Ok);
  window->Action("DeleteAllRecords1")->trigger();
  EXPECT_EQ(dm_->tblHist().RecordCount(), 0);
  EXPECT_EQ(window->Model()->DataRowCount(), 0);
}

TEST_F(LongWorkTest, ALongReportShowsItsProgressAndCancelMakesNoReport) {
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKReports", program_ + "TIKReports",
           fs::copy_options::recursive);
  config_->ReportsPath = program_ + "TIKReports/";
  AddRecords(3000);
  TfrmRep window(*config_, *dm_, prompter_);
  window.SetProgressDelay(0);
  window.show();
  window.DateFrom()->setDate(QDate::currentDate().addDays(-7));
  window.DateTo()->setDate(QDate::currentDate());
  int detail = -1;
  for (std::size_t i = 0; i < window.Entries().size(); ++i)
    if (window.Entries()[i].report_id == 4) detail = static_cast<int>(i);
  ASSERT_GE(detail, 0);
  window.SelectIndex(detail);
  // A preview that opens after all is noted and closed (it would otherwise wait for a person).
  bool previewed = false;
  QTimer preview_closer;
  // Polls every 10 ms for a modal preview.
  preview_closer.setInterval(10);
  QObject::connect(&preview_closer, &QTimer::timeout, [&previewed] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->inherits("tikora::gui::ReportPreview")) return;
    previewed = true;
    modal->close();
  });
  preview_closer.start();
  {
    ProgressWatcher watcher(/*cancel=*/true, "reports-window-progress");
    window.RunReport(/*preview=*/true);
    EXPECT_EQ(watcher.Title(), "Reports");
  }
  // Cancel ended the run before any preview opened.
  EXPECT_FALSE(previewed);
  ASSERT_FALSE(prompter_.Messages().empty());
  EXPECT_EQ(prompter_.Messages().back().text, admin::kReportCancelled);
}

}  // namespace
}  // namespace tikora::gui::test
