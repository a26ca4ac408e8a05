// The report preview, against building the same pages headless in the same run (offscreen
// platform):
//
//   bench_preview
//
// The shipped detail report over 3,100 records (about 100 pages). Measured: the build alone (the
// baseline), the build plus opening the preview until its first page is drawn, a jump to the
// last page, and paging through every page one after another.
#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/datetime.h"
#include "core/prompter.h"
#include "detail_rows.h"
#include "gui/windows/report_preview.h"
#include "report/report.h"

using namespace tikora;
using namespace tikora::report;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Print(const char* what, double ours, double baseline) {
  std::printf("| %-56s | %9.4f | %9.4f | %7.3fx |\n", what, ours, baseline,
              baseline > 0 ? ours / baseline : 0.0);
  std::fflush(stdout);
}

class SilentPrompter : public Prompter {
 public:
  Answer Ask(const std::string&, const std::string&, Buttons) override { return Answer::Cancel; }
  void Show(const std::string& text, const std::string&, MessageKind) override {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  bool Input(const std::string&, const std::string&, std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::pair<const char*, const char*> globals[] = {
      {"varDateFrom", "01/01/2024"},       {"varDateTo", "12/31/2024"},
      {"varHeading", "Orvane Consulting"}, {"varLogin", ""},
      {"varTermCharge", "Charge Account"}, {"varTermProject", "Job Code"},
      {"varTermClient", "Client"},         {"varCurrencyStr", "$"}};
  for (const auto& [name, value] : globals) Report::SetGlobalVariable(name, value);
  MemoryRowSource rows = DetailRows();
  Report report;
  if (!report.LoadFromFile(std::string(TIKORA_SOURCE_DIR) +
                           "/install/TIKReports/rDetailProjDate.frf")) {
    std::fprintf(stderr, "rDetailProjDate.frf is missing\n");
    return 1;
  }
  report.SetTitle("Detail Time Report for period");
  report.BindDataSource(kMasterDataSet, &rows);
  SilentPrompter prompter;

  // Each figure is the best of three, since other work on the machine only ever adds time.
  constexpr int kRounds = 3;
  double build = 1e9, first_page = 1e9, jump = 1e9, paging = 1e9;
  std::size_t pages = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    pages = report.BuildPages().pages.size();
    build = std::min(build, Seconds(start));

    start = Clock::now();
    gui::ReportPreview preview(report.BuildPages(), prompter);
    preview.show();
    QApplication::processEvents();
    first_page = std::min(first_page, Seconds(start));

    start = Clock::now();
    preview.GoToPage(preview.PageCount() - 1);
    QApplication::processEvents();
    jump = std::min(jump, Seconds(start));

    preview.GoToPage(0);
    QApplication::processEvents();
    start = Clock::now();
    for (int page = 1; page < preview.PageCount(); ++page) {
      preview.NextPage();
      QApplication::processEvents();
    }
    paging = std::min(paging, Seconds(start));
  }
  const double per_page = paging / std::max<double>(1, static_cast<double>(pages) - 1);

  std::printf("detail report: %zu pages\n", pages);
  std::printf("| %-56s | %9s | %9s | %8s |\n", "measurement", "ours (s)", "base (s)", "ratio");
  Print("build + preview open, first page shown", first_page, build);
  Print("jump from page 1 to the last page, drawn", jump, build);
  Print("one page turn (mean of paging through all)", per_page, build);
  Print("paging through every page", paging, build);
  return 0;
}
