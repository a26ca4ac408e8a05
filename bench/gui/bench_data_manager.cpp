// The data manager window over a million time records, against the table object doing the same
// work alone, in the same run.
//
//   bench_data_manager [ROWS]        (default 1,000,000 time records)
//
// An installation is made with `create-data` in the temporary folder and its time history
// replaced by ROWS records (raw SQLite, indexes built after the rows). Then, on the offscreen
// platform: the window opened on the Time History entry and painted; the last row shown; the
// grid sorted by "Start Time" (indexed) and by "Comments" (no index); a page scrolled. The
// baseline opens the table object, goes to its last record, sets the same orders and reads a
// page of records. Memory is the process's resident size after the window's steps. Last, a CSV
// export of the time history under the progress dialog (shown at once, events handled at every
// report) against the same export reporting nowhere.
#include <sqlite3.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../admin/bench_support.h"
#include "admin/commands.h"
#include "admin/csv_transfer.h"
#include "admin/data_module.h"
#include "admin/services.h"
#include "bench_gui_support.h"
#include "core/config.h"
#include "core/system_helpers.h"
#include "gui/models/grid_model.h"
#include "gui/platform/progress_dialog.h"
#include "gui/windows/data_manager.h"

using namespace tikora;
using bench::Clock;
using bench::Exec;
using bench::Seconds;

namespace {

void Report(const char* what, double ours_s, double baseline_s) {
  std::printf("| %-34s | %9.1f | %9.1f | %5.2fx |\n", what, ours_s * 1e3, baseline_s * 1e3,
              baseline_s > 0 ? ours_s / baseline_s : 0.0);
  std::fflush(stdout);
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// An installation whose time history holds `rows` records of 50 users and 40 accounts.
std::string PrepareInstallation(std::int64_t rows) {
  const std::string program =
      (std::filesystem::temp_directory_path() / "tikora-bench-data-manager/").string();
  std::filesystem::remove_all(program);
  std::filesystem::create_directories(program);
  std::ostringstream out, err;
  if (admin::RunAdminCommand({"create-data", "--program-folder", program}, out, err) != 0) {
    std::fprintf(stderr, "create-data: %s\n", err.str().c_str());
    std::exit(1);
  }
  bench::FillTimeHistory(program + "TIKData/TimeHist.DAT", rows);
  return program;
}

// Lets the window paint what changed.
void Paint(QWidget& window) {
  QApplication::processEvents();
  window.repaint();
}

int ColumnOf(gui::GridModel& model, const char* field) {
  for (int c = 1; c < model.columnCount(); ++c)
    if (model.headerData(c, Qt::Horizontal).toString() == field) return c;
  return -1;
}

struct Figures {
  double open = 0, last = 0, sort_indexed = 0, sort_plain = 0, page = 0;
};

Figures MeasureTable(admin::TDM& dm) {
  Figures f;
  engine::Table& t = dm.tblHist();
  t.Close();
  auto t0 = Clock::now();
  t.Open();
  t.First();
  f.open = Seconds(t0);
  t0 = Clock::now();
  t.Last();
  f.last = Seconds(t0);
  t0 = Clock::now();
  t.SetIndexFieldNames("Start Time");
  t.Last();
  f.sort_indexed = Seconds(t0);
  t0 = Clock::now();
  t.SetIndexFieldNames("Comments");
  t.Last();
  f.sort_plain = Seconds(t0);
  t0 = Clock::now();
  t.First();
  for (int i = 0; i < 30; ++i, t.Next()) (void)t.FieldValue(0);
  f.page = Seconds(t0);
  t.SetIndexName("");
  return f;
}

Figures MeasureWindow(TConfig& config, admin::TDM& dm, Prompter& prompter, long& resident_kb) {
  Figures f;
  config.LastTable = gui::kEntryHistory;
  auto t0 = Clock::now();
  gui::TfrmTables window(config, dm, prompter);
  window.resize(1000, 700);
  window.show();
  Paint(window);
  f.open = Seconds(t0);
  gui::GridModel& model = *window.Model();
  t0 = Clock::now();
  window.NavigatorClick("nbLast");
  Paint(window);
  f.last = Seconds(t0);
  t0 = Clock::now();
  window.RxDBGrid1TitleClick(ColumnOf(model, "Start Time"));
  window.NavigatorClick("nbLast");
  Paint(window);
  f.sort_indexed = Seconds(t0);
  t0 = Clock::now();
  window.RxDBGrid1TitleClick(ColumnOf(model, "Comments"));
  window.NavigatorClick("nbLast");
  Paint(window);
  f.sort_plain = Seconds(t0);
  window.NavigatorClick("nbFirst");
  Paint(window);
  t0 = Clock::now();
  window.Grid()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  Paint(window);
  f.page = Seconds(t0);
  resident_kb = ResidentKb();
  window.done(QDialog::Accepted);
  return f;
}

// Exports the time history to a file in the temporary folder; returns the seconds taken.
double TimeExport(admin::TDM& dm, admin::Progress& progress) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "tikora-bench-data-manager-export.csv").string();
  admin::TableCursor cursor(dm.tblHist());
  const auto t0 = Clock::now();
  admin::ExportCsvFile(cursor, ',', path, progress);
  const double seconds = Seconds(t0);
  std::filesystem::remove(path);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const std::string program = PrepareInstallation(rows);
  setenv("XDG_CONFIG_HOME", (program + "config").c_str(), 1);
  SetProgramFolder(program);
  StderrPrompter prompter(true);
  SetDefaultPrompter(&prompter);
  {
    TConfig config(ConfigVariant::Administrator, admin::AdminConfigServices(prompter), prompter);
    if (!config.Load()) return 1;
    admin::ManualBackupTimer timer;
    admin::TDM dm(config, *admin::DataAccessOf(config), admin::SecurityOf(config)->Secure(),
                  prompter, timer, admin::TDMOptions{0, false});
    std::printf("Data manager over %lld time records (milliseconds)\n\n",
                static_cast<long long>(rows));
    std::printf("| measurement | window | table object | ratio |\n|---|---|---|---|\n");
    long resident_kb = 0;
    const Figures table = MeasureTable(dm);
    const Figures window = MeasureWindow(config, dm, prompter, resident_kb);
    Report("open Time History (shown)", window.open, table.open);
    Report("go to the last row", window.last, table.last);
    Report("sort by Start Time, go last", window.sort_indexed, table.sort_indexed);
    Report("sort by Comments (no index), go last", window.sort_plain, table.sort_plain);
    Report("scroll a page", window.page, table.page);
    {
      QWidget parent;
      gui::ProgressDialog shown(&parent, "Export to CSV", /*delay_ms=*/0);
      const double with_dialog = TimeExport(dm, shown);
      Report("CSV export, progress dialog shown", with_dialog, TimeExport(dm, admin::NoProgress()));
    }
    std::printf("\nresident memory after the window's steps: %ld MB\n", resident_kb / 1024);
  }
  SetDefaultPrompter(nullptr);
  std::filesystem::remove_all(program);
  return 0;
}
