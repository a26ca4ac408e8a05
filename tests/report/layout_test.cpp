// Definitions, variables, callbacks and the banded layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "locale_guard.h"
#include "report_fixture.h"
#include "test_folder.h"

namespace tikora::report::test {
namespace {

using ::testing::ElementsAre;

// Rows 1..n with Hours = the row number and Account "G<k>" in groups of `group_size`.
MemoryRowSource NumberedRows(int n, int group_size) {
  // Builds a two-column source, Account as text and Hours as a number. Each row's account number
  // is (i - 1) / group_size + 1 in integer division, so with group_size 4 rows 1-4 get G1 and row
  // 5 gets G2. With group_size larger than n, every row lands in G1.
  MemoryRowSource rows({{"Account", FieldKind::Text}, {"Hours", FieldKind::Number}});
  for (int i = 1; i <= n; ++i) {
    rows.AddRow({Value::Text("G" + std::to_string((i - 1) / group_size + 1)), Value::Integer(i)});
  }
  return rows;
}

// A page 100 mm high with 10 mm margins, a 10 mm page header and footer: six 10 mm bands fit.
Definition SmallPages() {
  Definition def;
  // With these margins the page footer is drawn at y = 80, that is 100 minus the 10 mm margin
  // minus the 10 mm footer. The body runs from 20 to 80, which is where the six 10 mm bands fit.
  // The footer object is named "Foot" so the tests can tell it from the other items.
  def.page = PageSetup{100, 100, 10, 10, 10, 10};
  def.bands.push_back(MakeBand(BandType::PageHeader, 10, {Text("", 0, 40, "Hours")}));
  // The footer's Sum(Hours) covers only the rows printed on its own page, and [TotalPages]
  // requires the page count to be known while the footer is filled in.
  def.bands.push_back(MakeBand(BandType::PageFooter, 10,
                               {Text("Foot", 0, 80, "Page [Page] of [TotalPages]: [Sum(Hours)]")}));
  return def;
}

class LayoutTest : public ::testing::Test {
 protected:
  // Global variables are shared by every Report instance, so each test starts by clearing them;
  // otherwise values set by one test would leak into the next.
  void SetUp() override { Report::ClearGlobalVariables(); }
  // Keeps the locale fixed to C.UTF-8 for the fixture's lifetime, so number texts such as "1.5"
  // are not formatted by the machine's locale.
  tikora::test::ScopedLocale locale_{"C.UTF-8"};
};

TEST_F(LayoutTest, NestedGroupsPrintTheirTotals) {
  MemoryRowSource rows = HoursByAccount();
  Report report;
  Definition& def = report.definition();
  def.bands.push_back(MakeBand(BandType::PageHeader, 6, {Text("", 0, 40, "Hours by account")}));
  // The outer group's condition evaluates to 'early' for Alpha and Beta and to 'late' for Gamma,
  // so it nests the three account groups into two.
  Band outer = MakeBand(BandType::GroupHeader, 6,
                        {Text("", 0, 60, "== [IIF(Account = 'Gamma', 'late', 'early')]")});
  outer.condition = "IIF(Account = 'Gamma', 'late', 'early')";
  Band inner = MakeBand(BandType::GroupHeader, 6, {Text("", 0, 60, "[Account]")});
  inner.condition = "[Account]";
  def.bands.push_back(outer);
  def.bands.push_back(inner);
  // [Line] counts across all master rows rather than restarting in each group: the expected texts
  // run 1 to 5 through all three accounts.
  def.bands.push_back(MakeBand(BandType::MasterData, 5, {Text("", 10, 30, "[Line]. [Hours]")}));
  // The first footer closes the innermost group.
  def.bands.push_back(
      MakeBand(BandType::GroupFooter, 6, {Text("", 0, 60, "Total [Account]: [Sum(Hours)]")}));
  // The second footer closes the outer group. Its sums cover the whole 'early' group, for example
  // 1.5 + 2.25 + 4 = 7.75 over 3 rows.
  def.bands.push_back(
      MakeBand(BandType::GroupFooter, 6, {Text("", 0, 60, "== [Sum(Hours)] in [Count()]")}));
  def.bands.push_back(
      MakeBand(BandType::Summary, 6, {Text("", 0, 60, "All: [Sum(Hours)] in [Count()] rows")}));
  // This title band is pushed last but printed first, and its Count() already sees all 5 rows
  // before any data band is laid out.
  def.bands.push_back(MakeBand(BandType::ReportTitle, 6,
                               {Text("", 0, 60, "[Count()] rows")}));  // first, whatever its place
  report.BindDataSource(kMasterDataSet, &rows);

  // The summary prints 8.25, the total of all five rows (3.75 + 4 + 0.5).
  const PageModel model = report.BuildPages();
  ASSERT_EQ(model.pages.size(), 1u);
  EXPECT_THAT(PageTexts(model.pages[0]),
              ElementsAre("5 rows", "Hours by account", "== early", "Alpha", "1. 1.5", "2. 2.25",
                          "Total Alpha: 3.75", "Beta", "3. 4", "Total Beta: 4", "== 7.75 in 3",
                          "== late", "Gamma", "4. 0", "5. 0.5", "Total Gamma: 0.5", "== 0.5 in 2",
                          "All: 8.25 in 5 rows"));
}

TEST_F(LayoutTest, PagesBreakBetweenBandsAndFootersSumTheirPage) {
  // Twenty rows all fall in G1, so only page breaks split them, six rows per page.
  MemoryRowSource rows = NumberedRows(20, 100);
  Report report;
  report.definition() = SmallPages();
  report.definition().bands.push_back(
      MakeBand(BandType::MasterData, 10, {Text("", 0, 30, "[Hours]")}));
  int ends = 0;
  // Counts how many times the end-of-document callback fires. The count must stay at 1 even if the
  // engine lays the pages out twice to learn [TotalPages].
  report.on_end_of_document = [&](Report&) { ++ends; };
  report.BindDataSource(kMasterDataSet, &rows);

  const PageModel model = report.BuildPages();
  EXPECT_EQ(ends, 1);  // also when a first pass counted the pages
  ASSERT_EQ(model.pages.size(), 4u);
  // Each footer sums its own page's six rows: 1..6 = 21, 7..12 = 57, 13..18 = 93, and the last
  // page holds 19 + 20 = 39.
  const char* footers[] = {"Page 1 of 4: 21", "Page 2 of 4: 57", "Page 3 of 4: 93",
                           "Page 4 of 4: 39"};
  for (std::size_t p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    const Page& page = model.pages[p];
    EXPECT_EQ(PageTexts(page).front(), "Hours");
    EXPECT_EQ(PageTexts(page).back(), footers[p]);
    for (const PageItem& item : page.items) {
      if (item.name == "Foot") {
        // The footer sits at 80 mm on every page, including the short last page.
        EXPECT_DOUBLE_EQ(item.y, 80);  // at the foot of the page
      } else {
        // Each band is 10 mm high, so its top must be at most 70 mm. The 1e-9 tolerates
        // floating-point drift in the accumulated y positions.
        EXPECT_LE(item.y + 10, 80 + 1e-9) << item.text;  // no band runs into the footer
      }
    }
  }
  EXPECT_EQ(PageTexts(model.pages[3]).size(), 4u);  // header, rows 19 and 20, footer
}

TEST_F(LayoutTest, GroupHeaderKeptWithItsFirstRow) {
  // Groups of four: the second header would be the sixth band of page 1.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    MemoryRowSource rows = NumberedRows(12, 4);
    Report report;
    report.definition() = SmallPages();
    Band header = MakeBand(BandType::GroupHeader, 10, {Text("", 0, 40, "== [Account]")});
    header.condition = "Account";
    // With keep_with_next set, a header that would end a page is moved to the next page, so it
    // prints together with its first row.
    header.keep_with_next = keep;
    report.definition().bands.push_back(header);
    report.definition().bands.push_back(
        MakeBand(BandType::MasterData, 10, {Text("", 0, 30, "[Hours]")}));
    report.BindDataSource(kMasterDataSet, &rows);
    const PageModel model = report.BuildPages();
    const std::vector<std::string> first = PageTexts(model.pages.at(0));
    // The last text on a page is the footer, so the band just above it is at size() - 2.
    const std::string last_band = first[first.size() - 2];  // before the page footer
    EXPECT_EQ(last_band, keep ? "4" : "== G2");
    // Index 0 of page 2 is the page header "Hours", so index 1 is the first body band there.
    EXPECT_EQ(PageTexts(model.pages.at(1))[1], keep ? "== G2" : "5");
  }
}

// With groups of five and 10 mm footers, the run is: page 1 holds header G1 and rows 1-4, since
// row 5 moves down to stay with its footer. Page 2 holds the repeated header, 5, Total, G2's
// header, 6 and 7. Page 3 holds the repeated header, 8-10, Total and G3's header. Page 4 holds the
// repeated header, 11, 12 and Total.
TEST_F(LayoutTest, ContinuationPagesRepeatOpenGroupHeadersAndFootersStayWithTheirLastRow) {
  // Page 1 has room for six 10 mm bands: header G1, rows 1-4, and then row 5 would leave its
  // footer alone on page 2.
  MemoryRowSource rows = NumberedRows(12, 5);
  Report report;
  report.definition() = SmallPages();
  Band header = MakeBand(BandType::GroupHeader, 10, {Text("", 0, 40, "== [Account]")});
  header.condition = "Account";
  // The repeat flag reprints an open group's header at the top of each continuation page. The
  // repeated header is not a data row, so the footer sums stay row-only, for example 5 + 6 + 7 =
  // 18 on page 2.
  header.repeat = true;
  report.definition().bands.push_back(header);
  report.definition().bands.push_back(
      MakeBand(BandType::MasterData, 10, {Text("", 0, 30, "[Hours]")}));
  report.definition().bands.push_back(
      MakeBand(BandType::GroupFooter, 10, {Text("", 0, 40, "Total [Account]: [Sum(Hours)]")}));
  report.BindDataSource(kMasterDataSet, &rows);
  const PageModel model = report.BuildPages();
  ASSERT_EQ(model.pages.size(), 4u);
  // Page 1 ends after row 4, with one slot left empty. Its footer therefore sums 1 + 2 + 3 + 4 =
  // 10.
  EXPECT_THAT(PageTexts(model.pages[0]),
              ElementsAre("Hours", "== G1", "1", "2", "3", "4", "Page 1 of 4: 10"));
  // The group continues under its repeated header, with its last row beside its total.
  EXPECT_THAT(PageTexts(model.pages[1]), ElementsAre("Hours", "== G1", "5", "Total G1: 15", "== G2",
                                                     "6", "7", "Page 2 of 4: 18"));
  // G3's header ends page 3 because no keep_with_next is set, and its repeat then opens page 4.
  // Page 3's footer sums 8 + 9 + 10 = 27, while the group total is 6 + ... + 10 = 40.
  EXPECT_THAT(PageTexts(model.pages[2]), ElementsAre("Hours", "== G2", "8", "9", "10",
                                                     "Total G2: 40", "== G3", "Page 3 of 4: 27"));
  EXPECT_THAT(PageTexts(model.pages[3]),
              ElementsAre("Hours", "== G3", "11", "12", "Total G3: 23", "Page 4 of 4: 23"));

  // Without the flag a continuation page starts with the bare rows, as before.
  report.definition().bands[2].repeat = false;
  // BuildPages can run again on the same report. It picks up the changed definition, which here is
  // the header at bands[2], after the page header and page footer from SmallPages.
  const PageModel plain = report.BuildPages();
  EXPECT_EQ(PageTexts(plain.pages[1])[1], "5");
}

TEST_F(LayoutTest, GroupsOnNewPagesAndHiddenBands) {
  MemoryRowSource rows = NumberedRows(6, 2);
  Report report;
  report.definition() = SmallPages();
  Band header =
      MakeBand(BandType::GroupHeader, 10, {Text("", 0, 40, "== [Account]")}, "GroupHeaderAccount");
  header.condition = "Account";
  // Six rows in groups of two give G1 to G3. A page break before each header yields 3 pages, so
  // the first group does not push out a blank page.
  header.new_page_before = true;
  report.definition().bands.push_back(header);
  report.definition().bands.push_back(
      MakeBand(BandType::MasterData, 10, {Text("FldHours", 0, 30, "[Hours]")}));
  report.BindDataSource(kMasterDataSet, &rows);
  // With the header hidden, all six rows fit in the six body slots of a single page.
  EXPECT_EQ(report.BuildPages().pages.size(), 3u);

  // Hiding the group header removes its group; objects change their text by name.
  ASSERT_TRUE(report.SetVisible("GroupHeaderAccount", false));
  ASSERT_TRUE(report.SetObjectText("FldHours", "h=[Hours * 10]"));
  // Both SetVisible and SetObjectText return whether an object with that name was found, so an
  // unknown name gives false.
  EXPECT_FALSE(report.SetObjectText("NoSuchObject", "x"));
  const PageModel model = report.BuildPages();
  ASSERT_EQ(model.pages.size(), 1u);
  // The first row has Hours 1, so the new text evaluates to 1 * 10 = 10.
  EXPECT_EQ(PageTexts(model.pages[0])[1], "h=10");
}

TEST_F(LayoutTest, StretchingTextGrowsItsBand) {
  MemoryRowSource rows({{"Comments", FieldKind::Text}});
  rows.AddRow(
      {Value::Text("one two three four five six seven eight nine ten eleven twelve thirteen")});
  rows.AddRow({Value::Text("short")});
  Report report;
  Band data = MakeBand(BandType::MasterData, 5, {Text("", 0, 25, "[Comments]")});
  // A stretching object breaks its text into lines that fit its 25 mm width and grows its band
  // beyond the nominal 5 mm. The next row's band must then start below it.
  data.objects[0].stretch = true;
  report.definition().bands.push_back(data);
  report.BindDataSource(kMasterDataSet, &rows);
  const PageModel model = report.BuildPages();
  const auto& items = model.pages.at(0).items;
  ASSERT_EQ(items.size(), 2u);
  // The report has no page header or footer, so the page holds only the two data items. A '\n' in
  // the text shows that the long comment was wrapped.
  EXPECT_NE(items[0].text.find('\n'), std::string::npos);
  EXPECT_GT(items[0].height, 10);
  EXPECT_GE(items[1].y, items[0].y + items[0].height - 1e-9);
  EXPECT_EQ(items[1].text, "short");
}

// A comment longer than a page starts under its day heading and continues over the next pages:
// nothing is printed over a page footer and every word arrives, in order, exactly once.
TEST_F(LayoutTest, ATextLongerThanAPageContinuesOverThePages) {
  std::string comment;
  // The comment is 400 numbered words long, far more than the 60 mm body of one page can hold, so
  // it has to continue across pages.
  for (int i = 1; i <= 400; ++i) comment += "word" + std::to_string(i) + " ";
  MemoryRowSource rows(
      {{"Day", FieldKind::Text}, {"Comments", FieldKind::Text}, {"Hours", FieldKind::Number}});
  rows.AddRow({Value::Text("Monday"), Value::Text(comment), Value::Integer(2)});
  rows.AddRow({Value::Text("Monday"), Value::Text("short"), Value::Integer(3)});
  Report report;
  Definition& def = report.definition();
  def = SmallPages();
  Band day = MakeBand(BandType::GroupHeader, 6, {Text("Day", 0, 40, "[Day]")});
  day.condition = "[Day]";
  // The heading keeps with its first row, so it must not end up alone at the bottom of a page.
  day.keep_with_next = true;
  def.bands.push_back(day);
  Band data = MakeBand(BandType::MasterData, 5,
                       {Text("Note", 0, 60, "[Comments]"), Text("Mark", 62, 10, "x")});
  data.objects[0].stretch = true;
  def.bands.push_back(data);
  report.BindDataSource(kMasterDataSet, &rows);
  const PageModel model = report.BuildPages();
  ASSERT_GE(model.pages.size(), 3u);

  // Each piece is joined with a newline so that the word split below never runs two pieces
  // together.
  std::string printed;  // the comment's pieces, in page order
  for (std::size_t p = 0; p < model.pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    bool has_note = false;
    for (const PageItem& item : model.pages[p].items) {
      if (item.name == "Foot") continue;
      // The 1e-6 tolerance allows for floating-point drift in the stacked line heights.
      EXPECT_LE(item.y + item.height, 80 + 1e-6) << item.name;  // the footer starts at 80 mm
      if (item.name != "Note") continue;
      has_note = true;
      printed += item.text + "\n";
    }
    // The last page may hold just the short row, so only the pages before it must carry a piece of
    // the long note.
    if (p + 1 < model.pages.size()) {
      EXPECT_TRUE(has_note);  // no page holds only the heading
    }
  }
  std::istringstream words(printed);
  std::string word, expected;
  // Words must run word1, word2, ... in order. The first "short" ends the loop, and that word
  // stays in `word` for the check below.
  for (int i = 1; words >> word; ++i) {
    if (word == "short") break;
    EXPECT_EQ(word, "word" + std::to_string(i));
    expected = "word" + std::to_string(i);
  }
  // `expected` holds the last word that was checked. "word400" here means no word was dropped at
  // the end.
  EXPECT_EQ(expected, "word400");
  EXPECT_EQ(word, "short");  // the next row follows the long one
}

TEST_F(LayoutTest, DetailRowsFollowTheMasterRows) {
  MemoryRowSource master = HoursByAccount();
  MemoryRowSource expenses({{"Description", FieldKind::Text}, {"Amount", FieldKind::Number}});
  expenses.AddRow({Value::Text("Train"), Value::Float(12.5)});
  expenses.AddRow({Value::Text("Hotel"), Value::Integer(80)});
  Report report;
  Definition& def = report.definition();
  def.bands.push_back(
      MakeBand(BandType::Summary, 5,
               {Text("", 0, 60, "Hours [Sum(Hours)] + [Sum(Amount, 'frDBDataSet2')]")}));
  // A master band is followed by a detail header, detail data and a detail footer. The detail rows
  // print once, after all master rows, and the summary comes last even though it was pushed first.
  def.bands.push_back(MakeBand(BandType::MasterData, 5, {Text("", 0, 30, "[Account]")}));
  def.bands.push_back(MakeBand(BandType::DetailHeader, 5, {Text("", 0, 30, "Expenses")}));
  def.bands.push_back(
      MakeBand(BandType::DetailData, 5, {Text("", 0, 60, "[Description] [Amount]")}));
  def.bands.push_back(
      MakeBand(BandType::DetailFooter, 5, {Text("", 0, 60, "[Count()] for [Sum(Amount)]")}));
  report.BindDataSource(kMasterDataSet, &master);
  report.BindDataSource(kDetailDataSet, &expenses);
  // The detail footer's Sum(Amount) is 12.5 + 80 = 92.5. The summary reaches the detail set by
  // naming it in Sum's second argument.
  EXPECT_THAT(PageTexts(report.BuildPages().pages.at(0)),
              ElementsAre("Alpha", "Alpha", "Beta", "Gamma", "Gamma", "Expenses", "Train 12.5",
                          "Hotel 80", "2 for 92.5", "Hours 8.25 + 92.5"));

  // Without detail rows the detail bands are left out; without master rows the summary stays.
  expenses.ClearRows();
  master.ClearRows();
  // With both sources empty, only the summary prints. Sums over no rows give 0 on both sides.
  EXPECT_THAT(PageTexts(report.BuildPages().pages.at(0)), ElementsAre("Hours 0 + 0"));
}

// A user-function handler in the way the reports window serves its functions: names compared
// without regard to case, arguments evaluated through the service, unknown names left alone.
struct Call {
  // Records one user-function call as the name and the first two argument texts.
  std::string name, arg1, arg2;
  bool operator==(const Call&) const = default;
};

void ServeFunctions(Report& report, std::vector<Call>& calls) {
  // The handler captures `calls` by reference, so the vector must outlive every BuildPages call on
  // the report. Every call is recorded before any evaluation, and names the handler does not serve
  // are recorded too.
  report.on_user_function = [&calls](const std::string& name, const std::string& arg1,
                                     const std::string& arg2, const std::string&, Value& result,
                                     const EvaluateText& evaluate) {
    calls.push_back({name, arg1, arg2});
    const QString n = QString::fromStdString(name);
    if (n.compare("HalfRound", Qt::CaseInsensitive) == 0) {
      // HalfRound rounds to the nearest half: 2.25 * 2 = 4.5 rounds to 5 (std::round goes away
      // from zero), which gives 2.5. 1.5 stays 1.5.
      result = Value::Float(std::round(ValueToNumber(evaluate(arg1)) * 2) / 2);
    } else if (n.compare("FormatDec", Qt::CaseInsensitive) == 0) {
      // FormatDec evaluates its argument text and formats it with a thousands separator and two
      // decimals, for example 2250 becomes "2,250.00".
      result = Value::Text(FormatNumberPattern("#,##0.00", ValueToNumber(evaluate(arg1))));
    }
  };
}

TEST_F(LayoutTest, UserFunctionsGetArgumentTextsAndEvaluateInTheirContext) {
  struct Case {
    const char* text;
    std::vector<std::string> printed;  // per master row
    std::vector<Call> first_row_calls;
  };
  // Each case gives the text of one master-data object, the text expected for each of the five
  // rows, and the calls expected for the first row in order.
  const Case cases[] = {
      // nested: the outer call gets the inner call's text; evaluating it calls back again
      {"[FormatDec(HalfRound(Hours))]",
       {"1.50", "2.50", "4.00", "0.00", "0.50"},
       {{"FormatDec", "HalfRound(Hours)", ""}, {"HalfRound", "Hours", ""}}},
      // names as written; the second argument arrives unevaluated
      {"[formatdec([Hours] * 1000, 1 / 0)]",
       {"1,500.00", "2,250.00", "4,000.00", "0.00", "500.00"},
       {{"formatdec", "[Hours] * 1000", "1 / 0"}}},
      // nobody serves the name: the engine's empty result stays
      {"<[Nope(Account)]>", {"<>", "<>", "<>", "<>", "<>"}, {{"Nope", "Account", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryRowSource rows = HoursByAccount();
    Report report;
    std::vector<Call> calls;
    ServeFunctions(report, calls);
    report.definition().bands.push_back(
        MakeBand(BandType::MasterData, 5, {Text("", 0, 60, c.text)}));
    report.BindDataSource(kMasterDataSet, &rows);
    // Each case starts from a fresh report and call list, so calls from one case cannot leak into
    // the next.
    EXPECT_EQ(PageTexts(report.BuildPages().pages.at(0)), c.printed);
    ASSERT_GE(calls.size(), c.first_row_calls.size());
    // Only the leading calls, those of the first row, are compared; later rows add more calls
    // after them.
    EXPECT_EQ(std::vector<Call>(calls.begin(),
                                calls.begin() + static_cast<long>(c.first_row_calls.size())),
              c.first_row_calls);
  }
}

TEST_F(LayoutTest, UserFunctionsSeeTheAggregateScopeOfTheirBand) {
  MemoryRowSource rows = HoursByAccount();
  Report report;
  std::vector<Call> calls;
  ServeFunctions(report, calls);
  // A group header's Sum covers its whole group before the rows are printed. Alpha gives
  // HalfRound(1.5) + HalfRound(2.25) = 1.5 + 2.5 = 4, and Gamma gives 0 + 0.5 = 0.5.
  Band header = MakeBand(BandType::GroupHeader, 5,
                         {Text("", 0, 60, "[Account]: [FormatDec(Sum([HalfRound(Hours)]))]")});
  header.condition = "Account";
  report.definition().bands.push_back(header);
  // The master band has no objects, so it prints nothing, yet it still drives the rows that the
  // group sums read.
  report.definition().bands.push_back(MakeBand(BandType::MasterData, 5, {}));
  report.definition().bands.push_back(
      MakeBand(BandType::Summary, 5, {Text("", 0, 60, "[FormatDec(Sum(Hours) * 1000)]")}));
  report.BindDataSource(kMasterDataSet, &rows);
  // The summary's user function sees the whole report's scope: 8.25 * 1000 = 8250, printed as
  // "8,250.00".
  EXPECT_THAT(PageTexts(report.BuildPages().pages.at(0)),
              ElementsAre("Alpha: 4.00", "Beta: 4.00", "Gamma: 0.50", "8,250.00"));
}

TEST_F(LayoutTest, BeforePrintCallbackMayChangeOrHideObjects) {
  MemoryRowSource rows = HoursByAccount();
  Report report;
  // The title variable refers to a global that is set afterwards. Its text is evaluated only when
  // the callback asks for its value.
  report.definition().SetVariable("varStrTitle", "Hours of [varWho]");
  Report::SetGlobalVariable("varWho", "Ann");
  report.definition().bands.push_back(
      MakeBand(BandType::MasterData, 5,
               {Text("FldAccount", 0, 30, "[Account]"), Text("FldHours", 30, 30, "[Hours]")}));
  std::vector<std::string> seen;
  // The callback runs for each object before it prints, with the text already evaluated. Changes
  // it makes to the text or to visibility alter what is printed.
  report.on_before_print = [&](Report& r, PrintingObject& o) {
    seen.push_back(o.name + "=" + o.text);
    r.SetTitle(FormatValue(r.VariableValue("varStrTitle")));
    // Only Gamma's first row has Hours 0, so its hours item is dropped and "Gamma:" appears twice
    // in a row.
    if (o.name == "FldHours") o.visible = o.text != "0";
    if (o.name == "FldAccount") o.text += ":";
  };
  report.BindDataSource(kMasterDataSet, &rows);
  const PageModel model = report.BuildPages();
  EXPECT_EQ(model.title, "Hours of Ann");
  EXPECT_EQ(seen.at(0), "FldAccount=Alpha");
  EXPECT_EQ(seen.at(1), "FldHours=1.5");
  EXPECT_THAT(PageTexts(model.pages.at(0)), ElementsAre("Alpha:", "1.5", "Alpha:", "2.25",
                                                        "Beta:", "4", "Gamma:", "Gamma:", "0.5"));
}

TEST_F(LayoutTest, VariablesGlobalBeforeDefinition) {
  Report report;
  report.definition().SetVariable("SQL", "Select * From TimeHist");
  report.definition().SetVariable("varDateFrom", "placeholder");
  report.definition().SetVariable("varPeriod", "[varDateFrom] to [varDateTo]");
  // Variable returns the definition's raw text, unevaluated, as an optional.
  EXPECT_EQ(report.Variable("SQL"), "Select * From TimeHist");
  EXPECT_EQ(report.Variable("varPeriod"), "[varDateFrom] to [varDateTo]");  // the text as defined
  EXPECT_FALSE(report.Variable("varDateTo").has_value());  // globals are not the definition's

  Report::SetGlobalVariable("varDateFrom", "06/03/2024");
  Report::SetGlobalVariable("varDateTo", "06/09/2024");
  Report other;  // globals are shared by every instance
  other.definition().SetVariable("varPeriod", "[varDateFrom] to [varDateTo]");
  // VariableValue evaluates the text, and the bracketed names inside it resolve to the globals.
  EXPECT_EQ(FormatValue(other.VariableValue("varPeriod")), "06/03/2024 to 06/09/2024");
  EXPECT_EQ(FormatValue(report.Evaluate("varPeriod + '!'")), "06/03/2024 to 06/09/2024!");
  report.SetTitle("Per Week Report");
  EXPECT_EQ(FormatValue(report.Evaluate("Title")), "Per Week Report");
  // Evaluating a name that is neither defined nor global throws, rather than returning an empty
  // value.
  EXPECT_THROW(report.VariableValue("varMissing"), ReportError);

  // A variable that refers to itself fails instead of recursing without end.
  report.definition().SetVariable("varLoop", "[varLoop]");
  EXPECT_THROW(report.Evaluate("varLoop"), ReportError);
}

// This fixture adds a scratch folder that is created before each test and deleted afterwards, so
// written files never outlive the test.
class DefinitionFileTest : public LayoutTest {
 protected:
  void SetUp() override { dir_ = ::tikora::test::MakeTestFolder("tikora-report"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the path is handed back.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(DefinitionFileTest, SavedDefinitionLoadsAsItWasSaved) {
  Report report;
  Definition& def = report.definition();
  def.title = "Per Week Report";
  def.page = PageSetup{297, 210, 10, 11, 12, 13};
  // The SQL text holds brackets, both quote kinds, '<', '>', '&' and a newline. All of them must
  // survive escaping in the saved XML.
  def.SetVariable("SQL", "Select [Account], \"x\" <> 'y' & z From TimeHist\nOrder By 1");
  Band group =
      MakeBand(BandType::GroupHeader, 7.5, {Text("Grp", 1, 50, "[Account] & <b>", Align::Center)},
               "GroupHeaderCharge");
  group.condition = "Account";
  group.visible = false;
  group.new_page_before = true;
  group.keep_with_next = true;
  group.objects[0].bold = true;
  group.objects[0].stretch = true;
  group.objects[0].font_size = 8.5;
  def.bands.push_back(group);
  ReportObject line;
  line.kind = ObjectKind::Line;
  line.x = 0, line.y = 5, line.width = 180;
  ReportObject box;
  box.kind = ObjectKind::Rect;
  // A pen of 0 and a fill colour must also survive the round trip.
  box.width = 180, box.height = 5, box.fill = "#eeeeee", box.pen = 0;
  def.bands.push_back(
      MakeBand(BandType::MasterData, 5, {box, line, Text("Fld", 0, 30, "[Hours]", Align::Right)}));

  const std::string path = dir_ + "/r.frf";
  report.SaveToFile(path);
  Report loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  // Comparing the two serialised forms checks every saved field at once, including the hidden
  // band's flags.
  EXPECT_EQ(DefinitionToXml(loaded.definition()), DefinitionToXml(def));
  EXPECT_EQ(loaded.definition().variables, def.variables);
  EXPECT_EQ(loaded.definition().bands[1].objects[1].width, 180);
  EXPECT_EQ(loaded.definition().bands[0].objects[0].text, "[Account] & <b>");

  // Clear empties the definition's bands. A missing file then makes LoadFromFile return false,
  // whereas a damaged file makes it throw, as the next test shows.
  loaded.Clear();
  EXPECT_TRUE(loaded.definition().bands.empty());
  EXPECT_FALSE(loaded.LoadFromFile(dir_ + "/missing.frf"));
}

// Saving keeps every number as it was read, however many digits it has.
TEST(DefinitionXml, NumbersReadBackExactly) {
  const Definition def = DefinitionFromXml(
      "<tikora-report format=\"1\"><band type=\"summary\" height=\"12.3456789012345\">"
      "<text x=\"0.1234567890123\" width=\"33.333333333333336\">t</text>"
      "<line x1=\"1.1111111111111111e65\" y1=\"1\" x2=\"0\" y2=\"1\"/></band></tikora-report>");
  // Writing the definition and reading it back must give bit-identical doubles. That includes a
  // 17-significant-digit width and a value near 1e65.
  const Definition back = DefinitionFromXml(DefinitionToXml(def));
  ASSERT_EQ(back.bands.size(), 1u);
  EXPECT_EQ(back.bands[0].height, 12.3456789012345);
  const auto& objects = back.bands[0].objects;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].x, 0.1234567890123);
  EXPECT_EQ(objects[0].width, 33.333333333333336);
  EXPECT_EQ(objects[1].x, 1.1111111111111111e65);
  // A second write of the read-back definition must give the same XML, so saving is stable from
  // one round to the next.
  EXPECT_EQ(DefinitionToXml(back), DefinitionToXml(def));
}

TEST_F(DefinitionFileTest, DamagedDefinitionsAreRefused) {
  struct Case {
    const char* xml;
    const char* message;
  };
  const Case cases[] = {
      {"not xml", "Not a report definition"},
      {"<other/>", "Not a report definition"},
      {"<tikora-report/>", "format version is missing"},
      {"<tikora-report format=\"2\"/>", "written by a newer program"},
      {"<tikora-report format=\"1\">\n<band type=\"sideways\"/></tikora-report>",
       "line 2: unknown band type"},
      {"<tikora-report format=\"1\"><band type=\"summary\" height=\"x\"/></tikora-report>",
       "is not a number"},
      {"<tikora-report format=\"1\"><band type=\"summary\" height=\"nan\"/></tikora-report>",
       "is not a number"},
      {"<tikora-report format=\"1\"><page width=\"inf\"/></tikora-report>", "is not a number"},
      {"<tikora-report format=\"1\"><page width=\"20\" left=\"10\" right=\"10\"/></tikora-report>",
       "no room"},
      {"<tikora-report format=\"1\"><band type=\"summary\"><text>unclosed</band></tikora-report>",
       "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Report report;
    try {
      // Every case writes to the same file name, overwriting the previous case's contents.
      report.LoadFromFile(Write("bad.frf", c.xml));
      // Reached only if LoadFromFile returned, whether true or false, instead of throwing
      // ReportError.
      ADD_FAILURE() << "loaded";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tikora::report::test
