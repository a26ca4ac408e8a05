// Spreadsheet export: cells read back by a real reader with their types, sheet names, and a
// report's pages as one worksheet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "locale_guard.h"
#include "report/prepared_report.h"
#include "report/report_sheet.h"
#include "report/xlsx_writer.h"
#include "report_fixture.h"
#include "test_folder.h"
#include "test_locations.h"
#include "xlsx_reader.h"

namespace tikora::report::test {
namespace {

namespace fs = std::filesystem;
using tikora::test::XlsxCell;
using tikora::test::XlsxContent;
using tikora::test::XlsxSheet;

const std::string kDumpScript = std::string(TIKORA_SOURCE_DIR) + "/tests/xlsx_dump.py";

class XlsxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::tikora::test::MakeTestFolder("tikora-xlsx");
    Report::ClearGlobalVariables();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The file read back; skips the test when no reader is installed.
  XlsxSheet ReadBack(const std::string& path) {
    XlsxContent content = tikora::test::ReadXlsx(kDumpScript, path);
    if (!content.reader_found) {
      skipped_ = true;
      return {};
    }
    EXPECT_TRUE(content.read) << content.error;
    EXPECT_EQ(content.sheets.size(), 1u);
    return content.sheets.empty() ? XlsxSheet{} : content.sheets.front();
  }

  std::string dir_;
  bool skipped_ = false;
};

#define SKIP_WITHOUT_READER() \
  if (skipped_) GTEST_SKIP() << "python3 with openpyxl (python3-openpyxl) is not installed"

TEST_F(XlsxTest, CellsReadBackWithTheirTypes) {
  tikora::test::ScopedLocale locale("de_DE.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  struct Case {
    CellValue value;
    const char* type;    // as the reader sees it; "" for no cell at all
    const char* format;  // the cell's number format
    std::string json;    // the value the reader gives
  } cases[] = {
      {CellValue::Text("=1+1"), "str", "General", "\"=1+1\""},
      {CellValue::Text("@SUM(A1:A2)"), "str", "General", "\"@SUM(A1:A2)\""},
      {CellValue::Text("Grüße ✓ 日本"), "str", "General", "\"Grüße ✓ 日本\""},
      {CellValue::Text("two\nlines"), "str", "General", "\"two\\nlines\""},
      {CellValue::Text("esc\x1b[31m"), "str", "General", "\"esc\xEF\xBF\xBD[31m\""},
      {CellValue::Text("bad\xFF"
                       "byte"),
       "str", "General",
       "\"bad\xEF\xBF\xBD"
       "byte\""},
      {CellValue::Text(""), "", "", ""},
      {CellValue::Number(1234.5, "#,##0.00"), "float", "#,##0.00", "1234.5"},
      {CellValue::Number(-7), "int", "General", "-7"},
      {CellValue::Number(12.5, "\"$\"#,##0.00"), "float", "\"$\"#,##0.00", "12.5"},
      {CellValue::Number(std::nan("")), "str", "General", "\"NaN\""},
      {CellValue::Boolean(true), "bool", "General", "true"},
      {CellValue::Date(45352), "datetime", "dd\\.mm\\.yyyy", "\"2024-03-01T00:00:00\""},
      {CellValue::Time(0.75), "time", "hh:mm:ss", "\"18:00:00\""},
      {CellValue::DateTime(45352.5), "datetime", "dd\\.mm\\.yyyy hh:mm:ss",
       "\"2024-03-01T12:00:00\""},
      // before 1900-03-01 a spreadsheet's day numbers differ from ours: the date as text
      {CellValue::Date(2), "str", "General", "\"01.01.1900\""},
  };
  const std::string path = dir_ + "/cells.xlsx";
  {
    XlsxWriter writer(path);
    writer.AddSheet("Cells");
    writer.Write(0, 0, CellValue::Text("Value"), /*bold=*/true);
    writer.FreezeRows(1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      writer.Write(static_cast<std::int64_t>(i) + 1, 0, cases[i].value);
      if (i == 0) writer.Write(1, 1, CellValue::Text(std::string(kXlsxMaxTextLength + 10, 'x')));
    }
    writer.Close();
  }
  const XlsxSheet sheet = ReadBack(path);
  SKIP_WITHOUT_READER();
  EXPECT_EQ(sheet.name, "Cells");
  EXPECT_EQ(sheet.frozen, "A2");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.json);
    const XlsxCell* cell = sheet.At(static_cast<int>(i) + 2, 1);
    if (*c.type == '\0') {
      EXPECT_EQ(cell, nullptr);
      continue;
    }
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->type, c.type);
    EXPECT_EQ(cell->format, c.format);
    EXPECT_EQ(cell->value, c.json);
  }
  // A text longer than a cell holds is cut to what it holds.
  ASSERT_NE(sheet.At(2, 2), nullptr);
  EXPECT_EQ(sheet.At(2, 2)->value.size(), kXlsxMaxTextLength + 2);
}

TEST_F(XlsxTest, AFailedWorkbookLeavesAnExistingFileAsItWas) {
  const std::string path = dir_ + "/kept.xlsx";
  std::ofstream(path) << "old";
  {
    XlsxWriter writer(path);
    writer.AddSheet("Rows");
    writer.Write(0, 0, CellValue::Number(1));
    EXPECT_THROW(writer.Write(kXlsxMaxRows, 0, CellValue::Number(2)), ReportError);
  }  // not closed
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "old");
  {
    XlsxWriter writer(dir_ + "/unused.xlsx");
    EXPECT_THROW(writer.Write(0, 0, CellValue::Number(1)), ReportError);  // no sheet yet
  }
  EXPECT_FALSE(fs::exists(dir_ + "/unused.xlsx"));
  EXPECT_THROW(
      {
        XlsxWriter writer(dir_ + "/no/such/folder/x.xlsx");
        writer.AddSheet("Rows");
        writer.Close();
      },
      ReportError);
}

TEST(XlsxSheetNameTest, AnyTitleGivesAValidSheetName) {
  struct Case {
    const char* wanted;
    const char* name;
  } cases[] = {
      {"Per Week Report", "Per Week Report"},
      {"Hours [2024]: a/b", "Hours  2024   a b"},
      {"'quoted'", "quoted"},
      {"  ", "Sheet"},
      {"", "Sheet"},
      {"Detail Time Report for period of work", "Detail Time Report for period o"},
      {"ÄÖÜäöüÄÖÜäöüÄÖÜäöüÄÖÜäöüÄÖÜäöüÄÖÜ", "ÄÖÜäöüÄÖÜäöüÄÖÜäöüÄÖÜäöüÄÖÜäöüÄ"},
      {"tab\there", "tab here"},
  };
  for (const Case& c : cases) EXPECT_EQ(XlsxSheetName(c.wanted, "Sheet"), c.name) << c.wanted;
}

// Rows 1..n: Account "=A<k>" (a text that looks like a formula) in groups, Hours = the row number,
// Start on consecutive days from 2024-03-01.
MemoryRowSource DatedRows(int n, int group_size) {
  MemoryRowSource rows(
      {{"Account", FieldKind::Text}, {"Hours", FieldKind::Number}, {"Start", FieldKind::DateTime}});
  for (int i = 1; i <= n; ++i) {
    rows.AddRow({Value::Text("=A" + std::to_string((i - 1) / group_size + 1)),
                 Value::Float(i + 0.25), Value::Date(DateTime(45352 + i - 1 + 0.375))});
  }
  return rows;
}

// A page 100 mm high with 10 mm margins: a title and the headings on top, page numbers below,
// a repeating group header per account, one row per record and a total.
Report SmallReport(MemoryRowSource& rows) {
  Report report;
  Definition& def = report.definition();
  def.title = "Hours: by day";
  def.page = PageSetup{100, 100, 10, 10, 10, 10};
  ReportObject title = Text("", 0, 80, "[Title]");
  ReportObject day = Text("", 0, 30, "Day"), account = Text("", 30, 30, "Account"),
               hours = Text("", 60, 20, "Hours", Align::Right);
  for (ReportObject* o : {&day, &account, &hours}) o->y = 5;
  def.bands.push_back(MakeBand(BandType::PageHeader, 10, {title, day, account, hours}));
  def.bands.push_back(MakeBand(BandType::PageFooter, 10, {Text("", 0, 80, "Page [Page]")}));
  Band group = MakeBand(BandType::GroupHeader, 6, {Text("", 0, 60, "[Account]")});
  group.condition = "Account";
  group.repeat = true;
  def.bands.push_back(group);
  def.bands.push_back(
      MakeBand(BandType::MasterData, 6,
               {Text("", 0, 30, "[DateToStr(Start)]"), Text("", 30, 30, "[Account]"),
                Text("", 60, 20, "[FormatFloat('#,##0.00', Hours)]", Align::Right)}));
  // The total's box is wider than the Hours heading but ends where it ends.
  def.bands.push_back(
      MakeBand(BandType::Summary, 6,
               {Text("", 0, 30, "Total"),
                Text("", 40, 40, "[FormatFloat('#,##0.00', Sum(Hours))]", Align::Right)}));
  report.BindDataSource(kMasterDataSet, &rows);
  return report;
}

TEST_F(XlsxTest, AReportIsOneSheetOfTypedRowsUnderItsFrozenHeadings) {
  tikora::test::ScopedLocale locale("C.UTF-8");
  MemoryRowSource rows = DatedRows(24, 5);
  Report report = SmallReport(rows);
  const PageModel model = report.BuildPages();
  ASSERT_GE(model.pages.size(), 3u);  // headers, footers and group headers repeat
  const std::string path = dir_ + "/report.xlsx";
  WriteXlsx(model, path);
  const XlsxSheet sheet = ReadBack(path);
  SKIP_WITHOUT_READER();

  EXPECT_EQ(sheet.name, "Hours  by day");
  EXPECT_EQ(sheet.frozen, "A3");  // the title, then the headings
  const auto text = [&](int row, int column) {
    const XlsxCell* c = sheet.At(row, column);
    return c == nullptr ? std::string("(none)") : c->type + " " + c->value;
  };
  EXPECT_EQ(text(1, 1), "str \"Hours: by day\"");
  EXPECT_EQ(text(2, 1), "str \"Day\"");
  EXPECT_EQ(text(2, 2), "str \"Account\"");
  EXPECT_EQ(text(2, 3), "str \"Hours\"");
  // Every group header and record once, in order, whatever the pages repeated or added.
  int row = 3;
  double total = 0;
  for (int i = 1; i <= 24; ++i) {
    const std::string account = "=A" + std::to_string((i - 1) / 5 + 1);
    if ((i - 1) % 5 == 0) {
      EXPECT_EQ(text(row++, 1), "str \"" + account + "\"");
    }
    SCOPED_TRACE(i);
    const XlsxCell* day = sheet.At(row, 1);
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->type, "datetime");
    EXPECT_EQ(day->value,
              "\"2024-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "T00:00:00\"");
    EXPECT_EQ(text(row, 2), "str \"" + account + "\"");
    const XlsxCell* hours = sheet.At(row, 3);
    ASSERT_NE(hours, nullptr);
    EXPECT_EQ(hours->type + " " + hours->format, "float #,##0.00");
    EXPECT_DOUBLE_EQ(std::stod(hours->value), i + 0.25);
    total += i + 0.25;
    ++row;
  }
  EXPECT_EQ(text(row, 1), "str \"Total\"");
  ASSERT_NE(sheet.At(row, 3), nullptr);
  EXPECT_DOUBLE_EQ(std::stod(sheet.At(row, 3)->value), total);
  EXPECT_EQ(sheet.Rows(), row);  // no page numbers, nothing repeated
}

// The preview saves built pages and loads them again: the sheet made of them is the same.
TEST_F(XlsxTest, APreparedReportKeepsWhatItsSheetNeeds) {
  tikora::test::ScopedLocale locale("C.UTF-8");
  MemoryRowSource rows = DatedRows(24, 5);
  Report report = SmallReport(rows);
  // A text wrapped into lines keeps its whole text for its cell.
  ReportObject remark = Text("", 0, 12, "a long closing remark across lines");
  remark.y = 6;
  remark.stretch = true;
  report.definition().bands.back().height = 12;
  report.definition().bands.back().objects.push_back(remark);
  const PageModel model = report.BuildPages();
  const ReportSheet built = SheetOfReport(model);
  const ReportSheet loaded = SheetOfReport(ParsePreparedReport(PreparedReportText(model)));
  EXPECT_EQ(loaded.frozen_rows, built.frozen_rows);
  EXPECT_EQ(loaded.rows, built.rows);
  ASSERT_FALSE(built.rows.empty());
  EXPECT_EQ(built.rows.back().cells.front().value.text, "a long closing remark across lines");
}

TEST_F(XlsxTest, AReportWithoutHeadingsTakesItsColumnsFromTheTexts) {
  MemoryRowSource rows = DatedRows(3, 5);
  Report report;
  report.definition().bands.push_back(MakeBand(
      BandType::MasterData, 6, {Text("", 0, 30, "[Account]"), Text("", 50, 30, "Hours: [Hours]")}));
  report.BindDataSource(kMasterDataSet, &rows);
  const ReportSheet sheet = SheetOfReport(report.BuildPages());
  EXPECT_EQ(sheet.frozen_rows, 0);
  EXPECT_EQ(sheet.name, "Report");
  ASSERT_EQ(sheet.rows.size(), 3u);
  ASSERT_EQ(sheet.rows[2].cells.size(), 2u);
  EXPECT_EQ(sheet.rows[2].cells[1].column, 1);
  EXPECT_EQ(sheet.rows[2].cells[1].value.kind, CellValue::Kind::Text);
}

}  // namespace
}  // namespace tikora::report::test
