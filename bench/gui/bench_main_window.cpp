// The main window's start over a million time records, with the panel that says where things
// stand against the same window whose panel computes nothing, in the same run.
//
//   bench_main_window [ROWS] [ROUNDS]   (default 1,000,000 time records, 5 rounds)
//
// An installation is made with `create-data` in the temporary folder and its time history
// replaced by ROWS records (raw SQLite, indexes built after the rows); then 20 clients are given
// to the records, the oldest 90% invoiced, the newest 50 left running and a few made negative.
// On the offscreen platform, each round: the window made, given the data module, shown and
// painted ("start"); then, for the panel, the time until its figures are in. The two kinds of
// window take turns; the medians are reported, the start as a ratio.
#include <sqlite3.h>

#include <QApplication>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../admin/bench_support.h"
#include "admin/commands.h"
#include "admin/data_module.h"
#include "admin/day_state.h"
#include "admin/services.h"
#include "bench_gui_support.h"
#include "core/config.h"
#include "core/system_helpers.h"
#include "gui/windows/main_window.h"

using namespace tikora;
using bench::Clock;
using bench::Seconds;

namespace {

// An installation whose time history holds `rows` records as described above.
std::string PrepareInstallation(std::int64_t rows) {
  const std::string program =
      (std::filesystem::temp_directory_path() / "tikora-bench-main-window/").string();
  std::filesystem::remove_all(program);
  std::filesystem::create_directories(program);
  std::ostringstream out, err;
  if (admin::RunAdminCommand({"create-data", "--program-folder", program}, out, err) != 0) {
    std::fprintf(stderr, "create-data: %s\n", err.str().c_str());
    std::exit(1);
  }
  const std::string file = program + "TIKData/TimeHist.DAT";
  bench::FillTimeHistory(file, rows);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
  const std::string invoiced = std::to_string(rows - rows / 10);
  const std::string running = std::to_string(rows - 50);
  bench::ExecOrDie(db, "BEGIN");
  bench::ExecOrDie(db, "UPDATE TimeHist SET ClientID = 'CL' || (ID % 20)");
  bench::ExecOrDie(db,
                   "UPDATE TimeHist SET Invoice = 'INV' || (ID / 1000) WHERE ID <= " + invoiced);
  bench::ExecOrDie(db, "UPDATE TimeHist SET \"End Time\" = NULL WHERE ID > " + running);
  bench::ExecOrDie(db,
                   "UPDATE TimeHist SET \"End Time\" = '2019-12-31 00:00:00.000' WHERE ID % "
                   "100000 = 7");
  bench::ExecOrDie(db, "COMMIT");
  sqlite3_close(db);
  return program;
}

struct Start {
  double shown = 0;    // made, shown and painted
  double figures = 0;  // from the start until the panel's figures are in (0: not computed)
};

Start StartWindow(TConfig& config, admin::TDM& dm, Prompter& prompter, bool panel_computes) {
  Start s;
  const auto t0 = Clock::now();
  gui::TForm1 form(config, prompter);
  form.SetDataModule(&dm);
  if (!panel_computes) form.Panel()->SetSource({});
  form.show();
  QApplication::processEvents();
  form.repaint();
  s.shown = Seconds(t0);
  if (panel_computes) {
    // The panel computes once the event loop runs; waiting on the count, never on a time.
    while (form.Panel()->Refreshes() == 0)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    form.repaint();
    s.figures = Seconds(t0);
  }
  form.SetDataModule(nullptr);
  return s;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
    std::vector<double> with_panel, without_panel, figures, compute;
    for (int round = 0; round < rounds; ++round) {
      const Start a = StartWindow(config, dm, prompter, true);
      const Start b = StartWindow(config, dm, prompter, false);
      with_panel.push_back(a.shown);
      figures.push_back(a.figures);
      without_panel.push_back(b.shown);
      const auto t0 = Clock::now();
      const admin::DayState state = admin::ComputeDayState(
          dm.Db(), admin::DayStateSettingsOf(config, dm.DamageReports()), Now());
      compute.push_back(Seconds(t0));
      if (round == 0)
        std::printf("(%zu running, %zu clients not invoiced, %zu warnings)\n",
                    state.punched_in.size(), state.uninvoiced.size(), state.warnings.size());
    }
    const double ours = Median(with_panel), baseline = Median(without_panel);
    std::printf("Main window over %lld time records, median of %d rounds (milliseconds)\n\n",
                static_cast<long long>(rows), rounds);
    std::printf("| measurement | with the panel | panel computing nothing | ratio |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| start: made, shown, painted | %9.1f | %9.1f | %5.2fx |\n", ours * 1e3,
                baseline * 1e3, baseline > 0 ? ours / baseline : 0.0);
    std::printf("| start until the figures are in | %9.1f | | |\n", Median(figures) * 1e3);
    std::printf("| the figures alone (ComputeDayState) | %9.1f | | |\n", Median(compute) * 1e3);
  }
  SetDefaultPrompter(nullptr);
  return 0;
}
