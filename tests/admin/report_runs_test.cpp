// Running catalogue entries over the shipped definitions: which definition and title each entry
// gets, the filters, the time sheet's totals, the invoice and the failures a user sees.
#include "admin/report_runs.h"

#include <algorithm>

#include "admin_fixture.h"
#include "core/text_helpers.h"
#include "report/report.h"
#include "test_locations.h"

namespace tikora::admin::test {
namespace {

// Every printed text of a build, one per line, pages in order.
std::string AllText(const report::PageModel& model) {
  std::string out;
  for (const auto& page : model.pages)
    for (const auto& item : page.items)
      if (item.kind == report::ObjectKind::Text) out += item.text + "\n";
  return out;
}

// The texts of the objects named `name`, in print order.
std::vector<std::string> Texts(const report::PageModel& model, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& page : model.pages)
    for (const auto& item : page.items)
      if (item.name == name) out.push_back(item.text);
  return out;
}

class ReportRunTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install" / "TIKReports", program_ + "TIKReports",
             fs::copy_options::recursive);
    config_->ReportsPath = program_ + "TIKReports/";
    config_->DayOfWeek = 1;  // weeks start on Monday
    StartDataModule();
    report::Report::ClearGlobalVariables();
    AddRow(data_, "Accounts",
           {{"Charge Account", Value::Text("WEB")},
            {"Description", Value::Text("Web shop")},
            {"Rate", Value::Float(80)}});
    AddRow(data_, "Accounts",
           {{"Charge Account", Value::Text("OPS")},
            {"Description", Value::Text("Operations")},
            {"Rate", Value::Float(50)}});
    // Monday 4 March 2024: 1 h 10 min on WEB; Tuesday: 2 h on OPS; the week after: 1 h on WEB.
    AddTime(dm_->tblHist(), "ann", "WEB", "2024-03-04 09:00:00", "2024-03-04 10:10:00", "DEV");
    AddTime(dm_->tblHist(), "bob", "OPS", "2024-03-05 13:00:00", "2024-03-05 15:00:00", "RUN");
    AddTime(dm_->tblHist(), "ann", "WEB", "2024-03-11 09:00:00", "2024-03-11 10:00:00", "DEV");
    runner_ = std::make_unique<ReportRunner>(*dm_, *access_, *config_, prompter_);
  }
  void TearDown() override {
    runner_.reset();
    report::Report::ClearGlobalVariables();
    AdminTest::TearDown();
  }
  static ReportChoices Period(const char* from, const char* to) {
    ReportChoices c;
    c.from = ParseIsoDate(from);
    c.to = ParseIsoDate(to);
    return c;
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& m : prompter_.Messages()) out.push_back(m.text);
    return out;
  }

  std::unique_ptr<ReportRunner> runner_;
  const DateTime today_ = EncodeDate(2024, 4, 2);
};

TEST_F(ReportRunTest, EveryBuiltInEntryRunsItsDefinitionUnderItsTitle) {
  config_->ChargeAccountTerm = "Project";
  config_->AccountCodeTerm = "Task";
  struct Case {
    std::int64_t id;
    const char* title;  // empty: the definition's own
    std::string
        shows;  // a text the report must print for the fixture (numbers as the locale writes them)
  };
  const Case cases[] = {
      {1, "Hours for period", "Web shop"},
      {2, "Hours for period", "RUN"},
      {3, "Hours for period", "Operations"},
      {4, "Detail Time Report for period", "bob"},
      {5, "Detail Time Report by Project and Date", "Operations"},
      {6, "Summary by Project and Task", "RUN"},
      {8, "Per Week Report", FormatDec(25.0 / 6)},  // both weeks: 3 h 10 min, then 1 h
      {9, "Report By Project and Task", "DEV"},
      {10, "Summary Time Report by Project and User", "ann"},
  };
  const ReportChoices march = Period("2024-03-01", "2024-03-31");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<report::PageModel> pages = runner_->RunReport(c.id, "ignored", march, today_);
    ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
    EXPECT_GE(pages->pages.size(), 1u);
    if (c.id > 3) {  // time sheets take their title from varStrTitle at print time
      EXPECT_EQ(pages->title, c.title);
    }
    EXPECT_NE(AllText(*pages).find(c.shows), std::string::npos) << AllText(*pages);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST(ShownReportTitle, NamesTheConfiguredTerms) {
  TConfig config(ConfigVariant::Administrator);
  EXPECT_EQ(ShownReportTitle(config, "Summary by Charge Account and Job Code"),
            "Summary by Charge Account and Job Code");
  config.ChargeAccountTerm = "Project";
  config.AccountCodeTerm = "Task";
  const std::pair<const char*, const char*> cases[] = {
      {"Summary by Charge Account and Job Code", "Summary by Project and Task"},
      {"Time Sheet by Charge Account", "Time Sheet by Project"},
      {"Detail Time Report for period", "Detail Time Report for period"},
      {"Charge Account / Charge Account", "Project / Project"}};
  for (const auto& [stored, shown] : cases) EXPECT_EQ(ShownReportTitle(config, stored), shown);
  // A term that holds the word it replaces is not replaced again.
  config.ChargeAccountTerm = "Charge Account Group";
  EXPECT_EQ(ShownReportTitle(config, "By Charge Account"), "By Charge Account Group");
}

TEST_F(ReportRunTest, ACustomEntryRunsItsFileUnderItsBaseNameAndFiltersApply) {
  // Entry 4 runs its fixed definition whatever FileName says; entry 11 runs its FileName.
  fs::copy_file(config_->ReportsPath + "rDetailProjDate.frf", config_->ReportsPath + "Mine.frf");
  AddRow(data_, "Reports",
         {{"ReportID", Value::Integer(11)},
          {"ReportTitle", Value::Text("My detail")},
          {"FileName", Value::Text("Mine.frf")},
          {"Visible", Value::Boolean(true)}});
  ReportChoices web = Period("2024-03-01", "2024-03-31");
  web.account = "WEB";
  auto pages = runner_->RunReport(11, "My detail", web, today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  EXPECT_EQ(pages->title, "Mine");
  const std::string text = AllText(*pages);
  EXPECT_NE(text.find("ann"), std::string::npos);
  EXPECT_EQ(text.find("bob"), std::string::npos);  // OPS is filtered out
  EXPECT_EQ(config_->ReportFilter,
            "[Account] = \"WEB\" AND [Start Time] >= '2024-03-01' And [Start Time] < "
            "'2024-04-01' And [End Time] <> Null");
  EXPECT_FALSE(dm_->qryReport().Active());

  // The period's upper day is inclusive: the second week's record is outside 1-10 March.
  auto first_week = runner_->RunReport(4, "", Period("2024-03-01", "2024-03-10"), today_);
  ASSERT_TRUE(first_week);
  const std::string week_text = AllText(*first_week);
  EXPECT_NE(week_text.find(FormatShortDate(EncodeDate(2024, 3, 5))), std::string::npos);
  EXPECT_EQ(week_text.find(FormatShortDate(EncodeDate(2024, 3, 11))), std::string::npos);
}

// A file picked outside the catalogue prints under its definition's own title, not the title an
// earlier catalogue run gave the engine, and still takes the window's filters.
TEST_F(ReportRunTest, AFilePickedOutsideTheCatalogueKeepsItsOwnTitle) {
  ReportChoices ops = Period("2024-03-01", "2024-03-31");
  ASSERT_TRUE(runner_->RunReport(4, "", ops, today_));
  ops.account = "OPS";
  report::Report own;
  ASSERT_TRUE(own.LoadFromFile(config_->ReportsPath + "rDetailProjDate.frf"));
  own.definition().title = "Hours of my own";
  own.SaveToFile(root_ + "/Mine.frf");
  auto pages = runner_->RunReportFile(root_ + "/Mine.frf", ops);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  EXPECT_EQ(pages->title, "Hours of my own");
  EXPECT_EQ(AllText(*pages).find("ann"), std::string::npos);  // WEB is filtered out
  EXPECT_NE(AllText(*pages).find("bob"), std::string::npos);
}

TEST_F(ReportRunTest, FailuresAreShownWithTheirOwnTextAndRunNothing) {
  const ReportChoices march = Period("2024-03-01", "2024-03-31");
  // A custom title without a catalogue row points at the reports folder itself.
  EXPECT_FALSE(runner_->RunReport(12, "No such entry", march, today_));
  // A definition without its SQL variable.
  report::Report empty;
  empty.SaveToFile(config_->ReportsPath + "NoSql.frf");
  EXPECT_FALSE(runner_->RunCustomReport(config_->ReportsPath + "NoSql.frf", false, march));
  // A statement the database rejects.
  report::Report bad;
  bad.definition().variables.push_back({"SQL", "Select Nonsense From NoSuchTable"});
  bad.SaveToFile(config_->ReportsPath + "Bad.frf");
  EXPECT_FALSE(runner_->RunCustomReport(config_->ReportsPath + "Bad.frf", false, march));
  // The time sheet's definition missing.
  fs::remove(config_->ReportsPath + "rTimeSheet.frf");
  EXPECT_FALSE(runner_->RunReport(1, "", march, today_));

  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "Could not find report file: " + config_->ReportsPath);
  EXPECT_NE(errors[1].find("SQL"), std::string::npos);
  EXPECT_NE(errors[2].find("NoSuchTable"), std::string::npos);
  EXPECT_EQ(errors[3], "Could not find report file: " + config_->ReportsPath + "rTimeSheet.frf");
  EXPECT_FALSE(dm_->qryReport().Active());
  // Nothing was marked printed by the time sheet that could not be printed.
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Printed] = True"), 0);
}

TEST_F(ReportRunTest, TimeSheetTotalsAddTheFiguresAsPrintedAndCaptionsFollowEachRun) {
  config_->Rounding = true;
  config_->RoundUp = false;
  config_->Round = 0.5;  // 1 h 10 min prints as 1.00
  const ReportChoices first_week = Period("2024-03-04", "2024-03-10");
  // Report 3 first, so that its captions would be left behind for report 1.
  ASSERT_TRUE(runner_->RunReport(3, "", first_week, today_));
  auto pages = runner_->RunReport(1, "", first_week, today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Texts(*pages, "FldRowTotal"), (std::vector<std::string>{FormatDec(2), FormatDec(1)}));
  EXPECT_EQ(Texts(*pages, "FldSumTotal"), std::vector<std::string>{FormatDec(3)});
  EXPECT_EQ(Texts(*pages, "FldGrandTotal"), std::vector<std::string>{FormatDec(3)});
  const std::string text = AllText(*pages);
  EXPECT_EQ(text.find("Charge Account / "), std::string::npos) << text;
  EXPECT_EQ(pages->title, "Hours for period " + FormatShortDate(first_week.from) + " - " +
                              FormatShortDate(first_week.to));
  // Building the pages marked the two summed records printed, not the next week's.
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Printed] = True"), 2);
}

TEST_F(ReportRunTest, ThePerWeekReportStartsWeeksOnTheConfiguredDay) {
  // Records on Monday 4, Tuesday 5 and Monday 11 March 2024; a Sunday record joins them.
  AddTime(dm_->tblHist(), "bob", "OPS", "2024-03-10 08:00:00", "2024-03-10 09:00:00", "RUN");
  struct Case {
    int day_of_week;
    std::vector<int> week_starts;  // days of March 2024
  };
  for (const Case& c : {Case{1, {4, 11}}, Case{0, {3, 10}}, Case{7, {3, 10}}}) {
    SCOPED_TRACE(c.day_of_week);
    config_->DayOfWeek = static_cast<std::uint16_t>(c.day_of_week);
    auto pages = runner_->RunReport(8, "", Period("2024-03-01", "2024-03-31"), today_);
    ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
    const std::string text = AllText(*pages);
    for (int day : c.week_starts)
      EXPECT_NE(text.find("Week of " + FormatShortDate(EncodeDate(2024, 3, day))),
                std::string::npos)
          << text;
    // Sunday's hour is in the week of the Monday before when weeks start on Monday, and in the
    // week it starts when they start on Sunday.
    EXPECT_EQ(
        text.find("Week of " + FormatShortDate(EncodeDate(2024, 3, c.week_starts[0] == 4 ? 3 : 4))),
        std::string::npos);
  }
}

TEST_F(ReportRunTest, AnEntryOverTheWeekStartCountsInEachWeekAsOnTheTimeSheet) {
  // Sunday 10 March 22:00 to Monday 02:00: two hours in each week (weeks start on Monday).
  AddTime(dm_->tblHist(), "bob", "OPS", "2024-03-10 22:00:00", "2024-03-11 02:00:00", "RUN");
  const ReportChoices period = Period("2024-03-04", "2024-03-17");
  auto pages = runner_->RunReport(8, "", period, today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  const std::string text = AllText(*pages);
  // Each week's total is printed right after its caption: 1.17 + 2 + 2, then 2 + 1.
  for (const auto& [monday, total] : {std::pair{4, 5.17}, std::pair{11, 3.0}}) {
    const std::string caption = "Total week of " + FormatShortDate(EncodeDate(2024, 3, monday));
    EXPECT_NE(text.find(caption + "\n" + FormatDec(total) + "\n"), std::string::npos) << text;
  }
  EXPECT_NE(text.find(FormatDec(8.17)), std::string::npos) << text;

  FillTimeSheet(*dm_, *access_, *config_, kTimeSheetByAccount, period);
  double first_week = 0, second_week = 0;
  engine::Table& sheet = dm_->tblmemTS();
  for (sheet.First(); !sheet.Eof(); sheet.Next())
    for (int day = 1; day <= 7; ++day) {
      const Value v = sheet.FieldValue(DayColumnName(day));
      const bool first = sheet.FieldValue("WeekStart").AsDateTime() == EncodeDate(2024, 3, 4);
      (first ? first_week : second_week) += v.IsNull() ? 0.0 : v.AsFloat();
    }
  EXPECT_DOUBLE_EQ(first_week, 5.17);
  EXPECT_DOUBLE_EQ(second_week, 3.0);
}

TEST_F(ReportRunTest, TheInvoicePrintsTheStampedTimeAndExpenses) {
  AddRow(data_, "Expenses",
         {{"Account", Value::Text("WEB")},
          {"ExpenseDate", Value::Text("2024-03-31")},
          {"Description", Value::Text("Train fare")},
          {"Amount", Value::Float(42.5)}});
  ReportChoices web = Period("2024-03-01", "2024-03-31");
  web.account = "WEB";

  prompter_.QueueInput(std::nullopt);  // cancelled: nothing stamped, nothing run
  EXPECT_FALSE(runner_->RunReport(kInvoiceReport, "", web, today_));
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] <> Null"), 0);

  prompter_.QueueInput("2024000777");
  auto pages = runner_->RunReport(kInvoiceReport, "", web, today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  const std::string text = AllText(*pages);
  EXPECT_NE(text.find("2024000777"), std::string::npos) << text;
  EXPECT_NE(text.find("Train fare"), std::string::npos);
  EXPECT_EQ(text.find("Operations"), std::string::npos);
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] = '2024000777'"), 2);
  // Two WEB records of 70 and 60 minutes at 80 an hour (1.17 h and 1.00 h as printed, billed
  // 93.60 and 80.00), and the fare.
  EXPECT_NE(text.find(FormatDec(173.60)), std::string::npos) << text;
  EXPECT_NE(text.find(FormatDec(42.5)), std::string::npos);

  // The next report, of any kind, no longer sees this invoice's number and client.
  for (std::int64_t id : {std::int64_t{4}, std::int64_t{1}}) {
    ASSERT_TRUE(runner_->RunReport(id, "", web, today_)) << id;
    EXPECT_EQ(report::Report::GlobalVariable("varInvoiceNo")->AsText(), "") << id;
    EXPECT_EQ(report::Report::GlobalVariable("varInvoiceClient")->AsText(), "") << id;
  }
}

TEST_F(ReportRunTest, ExpenseTotalsAddTheAmountsAsPrinted) {
  // Each fare prints as 10.01; their stored sum, 20.01, would print a total one cent short.
  for (const char* date : {"2024-03-06", "2024-03-07"})
    AddRow(data_, "Expenses",
           {{"Account", Value::Text("WEB")},
            {"ExpenseDate", Value::Text(date)},
            {"Description", Value::Text("Fare")},
            {"Amount", Value::Float(10.005)}});
  ReportChoices web = Period("2024-03-01", "2024-03-31");
  web.account = "WEB";
  prompter_.QueueInput("2024000778");
  auto pages = runner_->RunReport(kInvoiceReport, "", web, today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  const std::string text = AllText(*pages);
  EXPECT_EQ(text.find(FormatDec(20.01)), std::string::npos) << text;
  EXPECT_NE(text.find(FormatDec(10.01)), std::string::npos) << text;
  EXPECT_NE(text.find(FormatDec(20.02)), std::string::npos) << text;
  EXPECT_NE(text.find(FormatDec(173.60 + 20.02)), std::string::npos) << text;  // total due
}

TEST_F(ReportRunTest, TheTimeSheetAndTheInvoiceAgreeAtEveryRoundingSetting) {
  AddRow(data_, "Accounts",
         {{"Charge Account", Value::Text("RND")},
          {"Description", Value::Text("Rounding")},
          {"Rate", Value::Float(100)}});
  struct Case {
    int minutes;  // of each of three entries on one day
    bool rounding;
    double unit;
    bool up;
    double line_hours, line_amount;  // as printed on each invoice line
  };
  const Case cases[] = {
      {78, true, 0.25, false, 1.25, 125.0},
      {78, true, 0.25, true, 1.5, 150.0},
      {20, true, 0.001, false, 0.33, 33.0},
      {20, false, 0.001, false, 0.33, 33.0},
  };
  int day = 18;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes) + " min, unit " + std::to_string(c.unit));
    config_->Rounding = c.rounding;
    config_->Round = c.unit;
    config_->RoundUp = c.up;
    const DateTime date = EncodeDate(2024, 3, day++);
    for (int i = 0; i < 3; ++i) {
      const int from = (9 + 2 * i) * 60, to = from + c.minutes;
      char start[32], end[32];
      std::snprintf(start, sizeof start, "%02d:%02d", from / 60, from % 60);
      std::snprintf(end, sizeof end, "%02d:%02d", to / 60, to % 60);
      AddTime(dm_->tblHist(), "ann", "RND", IsoDate(date) + " " + start, IsoDate(date) + " " + end);
    }
    ReportChoices period;
    period.from = period.to = date;
    period.account = "RND";
    const double total_hours = 3 * c.line_hours, total_amount = 3 * c.line_amount;

    FillTimeSheet(*dm_, *access_, *config_, kTimeSheetByAccount, period);
    engine::Table& sheet = dm_->tblmemTS();
    sheet.First();
    EXPECT_DOUBLE_EQ(sheet.FieldValue(DayColumnName(DayOfWeek(date))).AsFloat(), total_hours);

    prompter_.QueueInput("2024-" + std::to_string(day));
    auto pages = runner_->RunReport(kInvoiceReport, "", period, today_);
    ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
    const std::string text = AllText(*pages);
    for (double figure : {c.line_hours, total_hours, c.line_amount, total_amount})
      EXPECT_NE(text.find(FormatDec(figure)), std::string::npos) << figure << "\n" << text;

    // The detail report prints each entry and the total; the two summaries (by job code, by
    // user) print only the total, which must be the sum of the rounded entries.
    for (std::int64_t report_id : {4, 6, 10}) {
      auto other = runner_->RunReport(report_id, "", period, today_);
      ASSERT_TRUE(other) << ::testing::PrintToString(Errors());
      const std::string other_text = AllText(*other);
      EXPECT_NE(other_text.find(FormatDec(total_hours)), std::string::npos)
          << "report " << report_id << "\n"
          << other_text;
      if (report_id == 4) {
        EXPECT_NE(other_text.find(FormatDec(c.line_hours)), std::string::npos) << other_text;
      }
    }
  }
}

TEST_F(ReportRunTest, InvoiceLinesComeInDateOrder) {
  // Appended last, but the earliest of the invoice.
  AddTime(dm_->tblHist(), "ann", "WEB", "2024-03-01 09:00:00", "2024-03-01 10:00:00", "DEV");
  ReportChoices web = Period("2024-03-01", "2024-03-31");
  web.account = "WEB";
  prompter_.QueueInput("2024000779");
  auto pages = runner_->RunReport(kInvoiceReport, "", web, today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  const std::string text = AllText(*pages);
  const std::size_t first = text.find(FormatShortDate(EncodeDate(2024, 3, 1)));
  const std::size_t second = text.find(FormatShortDate(EncodeDate(2024, 3, 4)));
  const std::size_t third = text.find(FormatShortDate(EncodeDate(2024, 3, 11)));
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(ReportRunTest, AnEmptyChargeAccountHasOneLabelInEveryReport) {
  AddTime(dm_->tblHist(), "ann", "", "2024-03-06 09:00:00", "2024-03-06 10:00:00", "DEV");
  const ReportChoices week = Period("2024-03-04", "2024-03-10");
  for (std::int64_t id : {1, 3, 4, 5, 6, 8, 9, 10}) {
    SCOPED_TRACE(id);
    auto pages = runner_->RunReport(id, "", week, today_);
    ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
    EXPECT_NE(AllText(*pages).find("Unknown"), std::string::npos) << AllText(*pages);
  }
}

TEST_F(ReportRunTest, AnInvoiceOfExpensesAloneShowsItsNumberAndClient) {
  AddRow(data_, "Expenses",
         {{"Account", Value::Text("WEB")},
          {"ClientID", Value::Text("ACME")},
          {"ExpenseDate", Value::Text("2024-04-02")},
          {"Description", Value::Text("Hosting")},
          {"Amount", Value::Float(25)}});
  prompter_.QueueInput("2024000778");
  auto pages = runner_->RunReport(kInvoiceReport, "", Period("2024-04-01", "2024-04-07"), today_);
  ASSERT_TRUE(pages) << ::testing::PrintToString(Errors());
  const std::string text = AllText(*pages);
  EXPECT_NE(text.find("Invoice no. 2024000778"), std::string::npos) << text;
  EXPECT_NE(text.find(config_->ClientTerm + ": ACME"), std::string::npos) << text;
  EXPECT_NE(text.find("Hosting"), std::string::npos) << text;
}

}  // namespace
}  // namespace tikora::admin::test
