// Row sources over engine objects, the PDF writer and the exporters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/database.h"
#include "engine/query.h"
#include "engine/schema.h"
#include "engine/table.h"
#include "locale_guard.h"
#include "pipe_reader.h"
#include "report/renderers.h"
#include "report_fixture.h"
#include "test_folder.h"

namespace tikora::report::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Owns a fresh folder from MakeTestFolder for one test and deletes it with all its contents on
// destruction. Copying is deleted so two owners never remove the same folder.
class TempDir {
 public:
  TempDir() { path_ = ::tikora::test::MakeTestFolder("tikora-report"); }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command and returns all it wrote to standard output, read in 4096-byte chunks until
// fread returns 0. If popen fails the result is empty. The exit status from pclose is dropped, so
// callers judge only by the text.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

// ---- Row sources

class RowSourceTest : public ::testing::Test {
 protected:
  // Appends three rows in non-alphabetical order so the index test can tell index order from
  // insertion order. The second row leaves Mo unset, to show that an empty number prints and sums
  // as 0.
  void SetUp() override {
    db_ = std::make_unique<engine::Database>(dir_.path());
    db_->CreateTempTable(engine::MemTimeSheetDef());
    table_ = std::make_unique<engine::Table>(*db_, "memTimeSheet");
    table_->Open(engine::OpenMode::Exclusive);
    const struct {
      const char* account;
      double mo;
      bool has_mo;
    } rows[] = {{"Beta", 2.5, true}, {"Alpha", 0, false}, {"Alpha", 1.25, true}};
    for (const auto& r : rows) {
      table_->Append();
      table_->SetFieldValue("Account", Value::Text(r.account));
      if (r.has_mo) table_->SetFieldValue("Mo", Value::Float(r.mo));
      table_->SetFieldValue("WeekStart", Value::Date(DateTime(45446)));  // 2024-06-03
      table_->Post();
    }
  }
  // The table is reset before the database it was opened on.
  void TearDown() override {
    table_.reset();
    db_.reset();
  }

  // Account, Mo and Sum(Mo) of whatever the source delivers.
  std::vector<std::string> Print(RowSource& source) {
    // Prints each master row as "Account Mo" and ends with one summary line "Sum Count", then
    // returns the texts of page 0; with the fixture's rows in account order that gives three data
    // lines and "3.75 3".
    Report report;
    report.definition().bands.push_back(
        MakeBand(BandType::MasterData, 5, {Text("", 0, 60, "[Account] [Mo]")}));
    report.definition().bands.push_back(
        MakeBand(BandType::Summary, 5, {Text("", 0, 60, "[Sum(Mo)] [Count()]")}));
    report.BindDataSource(kMasterDataSet, &source);
    return PageTexts(report.BuildPages().pages.at(0));
  }

  // Fixed for the whole fixture so the printed numbers do not depend on the environment's locale.
  tikora::test::ScopedLocale locale_{"C.UTF-8"};
  TempDir dir_;
  std::unique_ptr<engine::Database> db_;
  std::unique_ptr<engine::Table> table_;
};

TEST_F(RowSourceTest, TableRowsInIndexOrderWithEmptyNumbersAsZero) {
  // Index order puts Alpha before Beta; the two Alpha rows keep insertion order, so the empty Mo
  // prints first as 0.
  table_->SetIndexName("Account");
  // Moving the cursor to the last row first lets the bookmark check show that reading the rows
  // leaves the cursor where it was.
  table_->Last();
  const engine::Bookmark before = table_->GetBookmark();
  TableRowSource source(*table_);
  EXPECT_THAT(Print(source), ElementsAre("Alpha 0", "Alpha 1.25", "Beta 2.5", "3.75 3"));
  EXPECT_EQ(table_->GetBookmark(), before);  // the cursor stays where it was
  // The lower-case name shows that FindField matches "WeekStart" regardless of case.
  EXPECT_EQ(source.KindOf(source.FindField("weekstart")), FieldKind::DateTime);
  EXPECT_EQ(source.KindOf(source.FindField("Account")), FieldKind::Text);

  table_->Close();
  // With no data rows the summary band still prints: the sum of nothing is 0 and the count is 0.
  EXPECT_THAT(Print(source), ElementsAre("0 0"));  // a closed table delivers nothing
}

TEST_F(RowSourceTest, QueryRowsAreReadWhenTheBuildStarts) {
  engine::Query query(*db_);
  QueryRowSource source(query);
  Report report;
  report.definition().bands.push_back(
      MakeBand(BandType::MasterData, 5, {Text("", 0, 60, "[Account] [Mo]")}));
  report.BindDataSource(kMasterDataSet, &source);  // bound before the query runs
  // SQL and Open come after binding, so the expected rows prove the source reads at BuildPages
  // time, not at bind time.
  query.SetSql("SELECT Account, Mo FROM memTimeSheet WHERE Account = 'Alpha' ORDER BY ID");
  query.Open();
  EXPECT_THAT(PageTexts(report.BuildPages().pages.at(0)), ElementsAre("Alpha 0", "Alpha 1.25"));
  query.Close();
  // After Close the same build gives a page with no items at all, since this definition has only a
  // data band.
  EXPECT_TRUE(report.BuildPages().pages.at(0).items.empty());
}

// ---- PDF

TEST(PdfOutput, TotalsAndPageCountInThePdf) {
  tikora::test::ScopedLocale locale("C.UTF-8");
  // The PDF is checked through pdftotext and pdfinfo output; when `command -v` prints nothing the
  // test is skipped.
  if (Shell("command -v pdftotext").empty()) GTEST_SKIP() << "pdftotext is not installed";
  MemoryRowSource rows({{"Hours", FieldKind::Number}});
  // Hours 1 to 18 add up to 18 × 19 / 2 = 171, the grand total.
  for (int i = 1; i <= 18; ++i) rows.AddRow({Value::Integer(i)});
  Report report;
  Definition& def = report.definition();
  // Every band is 10 high and 80 remain inside the margins. Page 1 holds the title, rows 1 to 6
  // (sum 21) and the footer. Page 2 holds rows 7 to 13 (sum 70). Page 3 holds rows 14 to 18 (sum
  // 80) and the summary, so the footer sum covers one page only.
  def.page = PageSetup{100, 100, 10, 10, 10, 10};
  def.bands.push_back(MakeBand(BandType::ReportTitle, 10, {Text("", 0, 80, "Hours for period")}));
  def.bands.push_back(MakeBand(BandType::MasterData, 10, {Text("", 0, 30, "Row [Hours]")}));
  def.bands.push_back(MakeBand(BandType::PageFooter, 10,
                               {Text("", 0, 80, "Page [Page] of [TotalPages] sum [Sum(Hours)]")}));
  def.bands.push_back(
      MakeBand(BandType::Summary, 10, {Text("", 0, 80, "Grand total [Sum(Hours)]")}));
  report.BindDataSource(kMasterDataSet, &rows);
  // The title set here is what pdfinfo must report as the document title.
  report.SetTitle("Hours for period");
  const PageModel model = report.BuildPages();

  TempDir dir;
  const std::string pdf = dir.path() + "/hours.pdf";
  WritePdf(model, pdf);
  // -layout keeps each footer phrase on one line so it can be matched whole; "-" sends the text to
  // standard output.
  const std::string text = Shell("pdftotext -layout '" + pdf + "' -");
  EXPECT_THAT(text, HasSubstr("Hours for period"));
  EXPECT_THAT(text, HasSubstr("Grand total 171"));
  EXPECT_THAT(text, HasSubstr("Page 1 of 3 sum 21"));  // rows 1 to 6 below the title
  EXPECT_THAT(text, HasSubstr("Page 3 of 3 sum 80"));  // rows 14 to 18
  // pdfinfo pads its labels with spaces, hence the exact spacing here and the regex for the title.
  EXPECT_THAT(Shell("pdfinfo '" + pdf + "'"), HasSubstr("Pages:           3"));
  EXPECT_THAT(Shell("pdfinfo '" + pdf + "'"), ::testing::ContainsRegex("Title: +Hours for period"));

  // The same routine paints pictures: the title leaves dark pixels near the top left corner.
  const QImage image = RenderPageImage(model.pages[0], 72);
  // At 72 dots per inch one millimetre is about 2.83 pixels, so x 28 to 149 and y 28 to 56 cover
  // roughly 10 to 53 mm across and 10 to 20 mm down: the title band inside the top and left
  // margins. Both loops are also capped by the image size.
  int dark = 0;
  for (int y = 28; y < 57 && y < image.height(); ++y) {
    // A gray value below 128 counts as dark; the comparison adds 0 or 1.
    for (int x = 28; x < 150 && x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
  }
  EXPECT_GT(dark, 20);
}

TEST(PdfOutput, UnwritablePathIsAnError) {
  // One empty page is enough: the error must come from the missing folder, not from the content.
  PageModel model;
  model.pages.resize(1);
  EXPECT_THROW(WritePdf(model, "/nonexistent-folder/x.pdf"), ReportError);
}

// ---- Exporters

PageItem Item(double x, double y, double width, const std::string& text, Align align = Align::Left,
              bool bold = false) {
  // Every text item gets height 5 and one font family, so the exports depend only on position,
  // width, alignment and weight.
  PageItem i;
  i.x = x, i.y = y, i.width = width, i.height = 5;
  i.text = text;
  i.align = align;
  i.bold = bold;
  i.font_family = "Sans Serif";
  return i;
}

// Two pages: a heading, a header row with a right-aligned column, two rows (one with
// characters that need quoting or escaping), a rule; then a total.
PageModel Fixture() {
  PageModel m;
  m.title = "Hours & more";
  m.pages.resize(2);
  auto& p1 = m.pages[0].items;
  p1.push_back(Item(15, 12, 100, "Time report", Align::Left, true));
  p1.push_back(Item(15, 20, 40, "Account"));
  p1.push_back(Item(55, 20, 20, "Hours", Align::Right));
  p1.push_back(Item(15, 26, 40, "Alpha; \"A\""));
  // A y of 26.4 next to its neighbour's 26: the text and CSV exports still put both on one row,
  // while the HTML keeps 26.4.
  p1.push_back(Item(55, 26.4, 20, "3.75", Align::Right));
  p1.push_back(Item(15, 32, 40, "Bäta {b}"));
  p1.push_back(Item(55, 32, 20, "4", Align::Right));
  // The rule has no text; it shows up only as an HTML line and leaves no trace in text or CSV.
  PageItem rule;
  rule.kind = ObjectKind::Line;
  rule.x = 15, rule.y = 38, rule.width = 60;
  p1.push_back(rule);
  auto& p2 = m.pages[1].items;
  p2.push_back(Item(15, 12, 40, "Total <all>"));
  p2.push_back(Item(55, 12, 20, "7.75", Align::Right));
  // Far below the total and holding a line break, this item tests blank lines and splitting.
  p2.push_back(Item(15, 30, 40, "two\nlines"));
  return m;
}

// With the items at 15 starting the line, each character takes 2 mm. "Hours" ends at 75, column
// 30, so "Account" (7 characters) gets 18 spaces. "Bäta {b}" counts as 8 characters, not 9 bytes,
// and gets 21 spaces. A form feed separates the pages, the gap above "two" becomes one empty line,
// and the embedded break splits that item.
TEST(Exporters, PlainTextColumns) {
  EXPECT_EQ(ExportText(Fixture()),
            "Time report\n"
            "Account                  Hours\n"
            "Alpha; \"A\"                3.75\n"
            "Bäta {b}                     4\n"
            "\f"
            "Total <all>               7.75\n"
            "\n"
            "two\n"
            "lines\n");
}

// Cells of a row are joined by semicolons and rows end in CRLF. Only the cell holding a semicolon
// and quotes is quoted, with its quotes doubled. Page breaks, gaps and the rule leave no trace,
// and the break inside an item gives two rows.
TEST(Exporters, CsvWithSemicolons) {
  EXPECT_EQ(ExportCsv(Fixture()),
            "Time report\r\n"
            "Account;Hours\r\n"
            "\"Alpha; \"\"A\"\"\";3.75\r\n"
            "Bäta {b};4\r\n"
            "Total <all>;7.75\r\n"
            "two\r\n"
            "lines\r\n");
}

// Positions are written in millimetres with fractions kept. The line runs from x 15 to 15 + 60 =
// 75 at a constant y of 38.
TEST(Exporters, HtmlPagesWithEscapedTexts) {
  const std::string html = ExportHtml(Fixture());
  EXPECT_THAT(html, HasSubstr("<title>Hours &amp; more</title>"));
  EXPECT_THAT(html, HasSubstr(">Total &lt;all&gt;</div>"));
  EXPECT_THAT(html, HasSubstr(">Alpha; &quot;A&quot;</div>"));
  EXPECT_THAT(html, HasSubstr("left:55mm;top:26.4mm;width:20mm;font-size:10pt"));
  EXPECT_THAT(html, HasSubstr("text-align:right"));
  EXPECT_THAT(html, HasSubstr("<line x1=\"15\" y1=\"38\" x2=\"75\" y2=\"38\""));
  // Each search resumes one character after the last match, so every page div is counted once.
  std::size_t pages = 0;
  for (std::size_t at = 0; (at = html.find("class=\"page\"", at)) != std::string::npos; ++at)
    ++pages;
  EXPECT_EQ(pages, 2u);
}

TEST(Exporters, RtfRowsWithTabStopsAndPageBreaks) {
  const std::string rtf = ExportRtf(Fixture());
  // rfind from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_EQ(rtf.back(), '\n');
  EXPECT_THAT(rtf, HasSubstr("\\b Time report\\par"));
  // 59.5 mm is 59.5 / 25.4 × 1440 ≈ 3373.2 twips, written as 3373.
  EXPECT_THAT(rtf, HasSubstr("\\tqr\\tx3373"));  // right edge of "Hours": 59.5 mm
  EXPECT_THAT(rtf, HasSubstr("B\\u228?ta \\{b\\}"));
  EXPECT_THAT(rtf, HasSubstr("\\page\n"));
  // Counts group depth; a backslash skips the next character, so escaped braces such as \{ are not
  // counted. Depth must never drop below zero and must end at zero.
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\')
      ++i;  // escaped character
    else if (rtf[i] == '{')
      ++depth;
    else if (rtf[i] == '}')
      --depth;
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
}

TEST(Exporters, FilesAreWrittenWhole) {
  TempDir dir;
  WriteTextFile(dir.path() + "/out.csv", "a;b\r\n");
  // Reading the file back through cat shows the CRLF survived byte for byte.
  EXPECT_EQ(Shell("cat '" + dir.path() + "/out.csv'"), "a;b\r\n");
  EXPECT_THROW(WriteTextFile("/nonexistent-folder/out.csv", "x"), ReportError);
  // The format is accepted as "CSV" here and as "csv" in the pipe test; "doc" is no known format
  // and throws.
  WriteReport(Fixture(), "CSV", dir.path() + "/fixture.csv");
  EXPECT_EQ(Shell("cat '" + dir.path() + "/fixture.csv'"), ExportCsv(Fixture()));
  EXPECT_THROW(WriteReport(Fixture(), "doc", dir.path() + "/fixture.doc"), ReportError);
}

// Stored texts reach spreadsheets, terminals, browsers and word processors through the exports:
// a formula-like cell is written as text, a control character never raw.
TEST(Exporters, FormulasAreWrittenAsTextAndControlCharactersNeverRaw) {
  // The title carries an escape byte too, checked in the HTML title below.
  PageModel m;
  m.title = "Esc\x1b[2J title";
  m.pages.resize(1);
  auto& items = m.pages[0].items;
  const char* const formulas[] = {"=HYPERLINK(\"//e.vil\",\"OK\")",
                                  "=2*21",
                                  "+cmd|' /C calc'!A0",
                                  "-2+3",
                                  "@SUM(A1:A9)",
                                  "\tTab"};
  // y grows by 8 before each item, so every text lands on its own row.
  double y = 10;
  for (const char* f : formulas) items.push_back(Item(15, y += 8, 80, f));
  items.push_back(Item(15, y += 8, 80, "a,b;c\x1b[31mred\x7f\xc2\x9b"));
  // Two number-like texts share one row: a sign followed by a plain number is left alone, unlike
  // "-2+3".
  items.push_back(Item(15, y += 8, 30, "-2.50"));
  items.push_back(Item(50, y, 30, "+1,234.5"));
  items.push_back(Item(15, y += 8, 80, "wrapped first line\n=2*21 on the next"));

  // Texts starting with =, +, -, @ or a tab get a leading apostrophe. The first text is also
  // quoted because it holds quotes, with the apostrophe inside the quotes. Each control character
  // becomes the three-byte UTF-8 replacement character (U+FFFD). The second line of a wrapped item
  // gets its own apostrophe.
  EXPECT_EQ(ExportCsv(m),
            "\"'=HYPERLINK(\"\"//e.vil\"\",\"\"OK\"\")\"\r\n"
            "'=2*21\r\n"
            "'+cmd|' /C calc'!A0\r\n"
            "'-2+3\r\n"
            "'@SUM(A1:A9)\r\n"
            "'\tTab\r\n"
            "\"a,b;c\xEF\xBF\xBD[31mred\xEF\xBF\xBD\xEF\xBF\xBD\"\r\n"
            "-2.50;+1,234.5\r\n"
            "wrapped first line\r\n"
            "'=2*21 on the next\r\n");
  // None of the checked raw bytes may appear in any format; each format is checked under its own
  // trace name.
  for (const auto& [name, text] : {std::pair{"txt", ExportText(m)},
                                   {"html", ExportHtml(m)},
                                   {"rtf", ExportRtf(m)},
                                   {"csv", ExportCsv(m)}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x7f'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  }
  EXPECT_THAT(ExportHtml(m), HasSubstr("<title>Esc\xEF\xBF\xBD[2J title</title>"));
}

// A report written into a named pipe (as into /dev/null or /dev/stdout) goes into it; the pipe is
// not replaced by a regular file.
TEST(Exporters, OutputsIntoAPipeAreWrittenDirectly) {
  TempDir dir;
  for (const char* format : {"csv", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string path = dir.path() + "/pipe." + format;
    // The pipe must exist before WriteReport; writing to a missing path would create a regular
    // file there.
    tikora::test::PipeReader pipe(path);
    ASSERT_TRUE(pipe.made());
    WriteReport(Fixture(), format, path);
    const std::string text = pipe.Text();
    // Still being a pipe after the write shows the output went through the path rather than
    // replacing it.
    EXPECT_TRUE(pipe.StillAPipe());
    if (std::string(format) == "csv") {
      EXPECT_EQ(text, ExportCsv(Fixture()));
    } else {
      // For PDF only the %PDF header is checked.
      EXPECT_EQ(text.rfind("%PDF", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace tikora::report::test
