// A report printed for real: through the reports window's Print button and print dialog onto a
// CUPS queue that writes PDF files. cups_print_test.sh starts a CUPS server of its own with such
// a queue and runs this test with TIKORA_CUPS_PRINTER (the queue) and TIKORA_CUPS_OUTPUT (where
// its PDF files appear); without them the test is skipped.
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "admin/report_runs.h"
#include "engine/database.h"
#include "engine/table.h"
#include "gui/platform/report_printing.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"
#include "report/report.h"

namespace tikora::gui::test {
namespace {

using engine::Value;

std::string PdfText(const std::string& path) {
  std::string text;
  FILE* pipe = popen(("pdftotext -layout '" + path + "' -").c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

class CupsPrintTest : public GuiTest {};

TEST_F(CupsPrintTest, ATimeSheetPrintedOnACupsQueueHoldsItsTexts) {
  const char* queue = std::getenv("TIKORA_CUPS_PRINTER");
  const char* output = std::getenv("TIKORA_CUPS_OUTPUT");
  if (!queue || !output) GTEST_SKIP() << "no CUPS test queue: run tests/gui/cups_print_test.sh";
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKReports", program_ + "TIKReports",
           fs::copy_options::recursive);
  config_->ReportsPath = program_ + "TIKReports/";
  {
    engine::Database db(data_);
    engine::Table reports(db, "Reports");
    reports.Open();
    reports.Append();
    reports.SetFieldValue("ReportID", Value::Integer(1));
    reports.SetFieldValue("ReportTitle", Value::Text("Time Sheet by Charge Account"));
    reports.SetFieldValue("Position", Value::Integer(1));
    reports.SetFieldValue("Visible", Value::Boolean(true));
    reports.Post();
    engine::Table accounts(db, "Accounts");
    accounts.Open();
    accounts.Append();
    accounts.SetFieldValue("Charge Account", Value::Text("WEB"));
    accounts.SetFieldValue("Description", Value::Text("Printed web shop"));
    accounts.Post();
  }
  admin::TDM& dm = StartDataModule();
  const DateTime monday = admin::DefaultReportPeriod(*config_, Today()).from;
  auto& hist = dm.tblHist();
  hist.Append();
  hist.SetFieldValue("User ID", Value::Text("ann"));
  hist.SetFieldValue("Account", Value::Text("WEB"));
  hist.SetFieldValue("Start Time", Value::Date(DateTime(monday.days + 0.375)));
  hist.SetFieldValue("End Time", Value::Date(DateTime(monday.days + 0.5)));
  hist.Post();
  report::Report::ClearGlobalVariables();

  ASSERT_EQ(SessionPrinterName(), queue);  // the test server's default printer
  TfrmRep window(*config_, dm, prompter_);
  window.show();
  window.SelectIndex(0);
  std::string dialog_printer;
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog_printer = dialog->printer()->printerName().toStdString();
    dialog->accept();
  });
  window.findChild<QPushButton*>("btnOK")->click();
  EXPECT_EQ(dialog_printer, queue);
  EXPECT_TRUE(prompter_.Messages().empty());

  // The queue converts and writes the job in the background: wait for its file.
  std::string pdf;
  for (int tries = 0; tries < 600 && pdf.empty(); ++tries) {
    for (const auto& entry : fs::directory_iterator(output))
      if (entry.path().extension() == ".pdf" && fs::file_size(entry.path()) > 0) pdf = entry.path();
    if (pdf.empty()) QTest::qWait(100);
  }
  ASSERT_FALSE(pdf.empty()) << "the queue wrote no PDF into " << output;
  QTest::qWait(500);  // the file may still be being written
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Printed web shop"), std::string::npos) << text;
  EXPECT_NE(text.find("Hours for period"), std::string::npos) << text;
}

}  // namespace
}  // namespace tikora::gui::test
