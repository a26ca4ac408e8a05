// A report printed for real: through the reports window's Print button and print dialog onto a
// CUPS queue that writes PDF files. cups_print_test.sh starts a CUPS server of its own with such
// a queue and runs this test with TIKORA_CUPS_PRINTER (the queue) and TIKORA_CUPS_OUTPUT (where
// its PDF files appear); without them the test is skipped.
//
// The queue's driver takes PostScript: CUPS converts the program's PDF with Ghostscript and the
// driver converts it back, which keeps the drawing but not the character codes of the texts (a
// text extractor reads symbols). So the printed page is checked as a picture against the page
// the program built: ink in every text's box and nowhere else; the job's title is read from the
// file name the driver gives it.
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "admin/report_runs.h"
#include "engine/database.h"
#include "engine/table.h"
#include "gui/platform/report_printing.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"
#include "report/renderers.h"
#include "report/report.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

using engine::Value;

constexpr int kDpi = 50;

bool Inked(const QImage& gray, int x, int y) {
  return x >= 0 && y >= 0 && x < gray.width() && y < gray.height() &&
         gray.pixelColor(x, y).value() < 128;
}

// The boxes of a page's items in pixels at kDpi, grown by `margin` pixels.
std::vector<QRect> Boxes(const report::Page& page, int margin) {
  const double dots = kDpi / 25.4;
  std::vector<QRect> boxes;
  for (const report::PageItem& item : page.items) {
    if (item.kind == report::ObjectKind::Text &&
        item.text.find_first_not_of(' ') == std::string::npos)
      continue;
    const QRectF box =
        QRectF(item.x * dots, item.y * dots, item.width * dots, item.height * dots).normalized();
    boxes.push_back(box.toAlignedRect().adjusted(-margin, -margin, margin, margin));
  }
  return boxes;
}

// How well a printed page matches the page drawn: the texts without any ink where they should
// be, and the share of the ink that lies outside every item of the page.
struct Match {
  int texts_missing = 0;
  double ink_outside = 0;
};
Match Compare(const QImage& printed, const report::Page& page) {
  const QImage gray = printed.convertToFormat(QImage::Format_Grayscale8);
  Match match;
  const double dots = kDpi / 25.4;
  for (const report::PageItem& item : page.items) {
    if (item.kind != report::ObjectKind::Text ||
        item.text.find_first_not_of(' ') == std::string::npos)
      continue;
    const QRect box =
        QRectF(item.x * dots, item.y * dots, item.width * dots, item.height * dots).toAlignedRect();
    bool inked = false;
    for (int y = box.top(); y <= box.bottom() && !inked; ++y)
      for (int x = box.left(); x <= box.right() && !inked; ++x) inked = Inked(gray, x, y);
    if (!inked) ++match.texts_missing;
  }
  const std::vector<QRect> boxes = Boxes(page, 3);
  int ink = 0, outside = 0;
  for (int y = 0; y < gray.height(); ++y) {
    for (int x = 0; x < gray.width(); ++x) {
      if (!Inked(gray, x, y)) continue;
      ++ink;
      const bool covered = std::any_of(boxes.begin(), boxes.end(),
                                       [&](const QRect& box) { return box.contains(x, y); });
      if (!covered) ++outside;
    }
  }
  match.ink_outside = ink > 0 ? static_cast<double>(outside) / ink : 1.0;
  return match;
}

// The first page of a PDF file as a picture at kDpi.
QImage FirstPage(const std::string& pdf, const std::string& folder) {
  const std::string stem = folder + "/printed-page";
  const std::string command =
      "pdftoppm -r " + std::to_string(kDpi) + " -png -singlefile '" + pdf + "' '" + stem + "'";
  if (std::system(command.c_str()) != 0) return {};
  return QImage(QString::fromStdString(stem + ".png"));
}

class CupsPrintTest : public GuiTest {};

TEST_F(CupsPrintTest, ATimeSheetPrintedOnACupsQueueHoldsItsTexts) {
  const char* queue = std::getenv("TIKORA_CUPS_PRINTER");
  const char* output = std::getenv("TIKORA_CUPS_OUTPUT");
  if (!queue || !output) GTEST_SKIP() << "no CUPS test queue: run tests/gui/cups_print_test.sh";
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install/TIKReports", program_ + "TIKReports",
           fs::copy_options::recursive);
  config_->ReportsPath = program_ + "TIKReports/";
  EmptyReportCatalogue();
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
  for (int tries = 0; tries < 300 && pdf.empty(); ++tries) {
    for (const auto& entry : fs::recursive_directory_iterator(output))
      if (entry.path().extension() == ".pdf" && fs::file_size(entry.path()) > 0) pdf = entry.path();
    if (pdf.empty()) QTest::qWait(100);
  }
  ASSERT_FALSE(pdf.empty()) << "the queue wrote no PDF into " << output;
  QTest::qWait(500);  // the file may still be being written
  // The job carried the report's title.
  EXPECT_EQ(fs::path(pdf).filename().string().rfind("Hours_for_period", 0), 0u) << pdf;
  // The printed page is the page the program drew: the same dark rows and columns.
  const QImage printed = FirstPage(pdf, root_);
  ASSERT_FALSE(printed.isNull()) << "pdftoppm could not read " << pdf;
  admin::ReportRunner runner(dm, *admin::DataAccessOf(*config_), *config_, prompter_);
  const auto pages = runner.RunReport(1, "", window.Choices(), Today());
  ASSERT_TRUE(pages && !pages->pages.empty());
  const report::Page& page = pages->pages[0];
  EXPECT_NEAR(printed.width(), std::ceil(page.width * kDpi / 25.4), 2);
  EXPECT_NEAR(printed.height(), std::ceil(page.height * kDpi / 25.4), 2);
  const Match match = Compare(printed, page);
  EXPECT_EQ(match.texts_missing, 0);
  EXPECT_LT(match.ink_outside, 0.01);
  // The comparison sees a text: a page without the account's row leaves its ink unexplained.
  report::Page without = page;
  std::erase_if(without.items, [](const report::PageItem& item) {
    return item.text.find("Printed web shop") != std::string::npos;
  });
  ASSERT_EQ(without.items.size() + 1, page.items.size());
  EXPECT_GT(Compare(printed, without).ink_outside, match.ink_outside + 0.005);
}

}  // namespace
}  // namespace tikora::gui::test
