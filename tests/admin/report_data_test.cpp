// Report data: filter conditions, the weekly time sheet fills, the day columns and the report
// functions.
#include "admin/report_data.h"

#include <charconv>
#include <cmath>

#include "admin_fixture.h"
#include "core/text_helpers.h"
#include "locale_guard.h"
#include "report/report.h"

namespace tikora::admin::test {
namespace {

// Turns a test's literal timestamp, optionally with milliseconds, into a DateTime; every caller
// passes well-formed text.
DateTime At(const std::string& text) {
  return *ParseIsoTimestampText(text);
}

// Fixture for the time sheet fills: each test adds accounts and time records through the data
// module, fills the in-memory time sheet, then reads it back with Rows.
class TimeSheetTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // The data module must be started after the base setup, because Account, Time and the fills
    // all reach their tables through dm_.
    StartDataModule();
  }
  // Appends one account row and leaves Description unset when it is empty, which gives the label
  // tests an account that has no description.
  void Account(const std::string& id, const std::string& description) {
    dm_->tblAccts().Append();
    dm_->tblAccts().SetFieldValue("Charge Account", Value::Text(id));
    if (!description.empty())
      dm_->tblAccts().SetFieldValue("Description", Value::Text(description));
    dm_->tblAccts().Post();
  }
  // Every record belongs to user "ann"; an empty end text leaves the record running, and such
  // records never appear in a fill.
  std::int64_t Time(const std::string& account, const std::string& start, const std::string& end,
                    const std::string& job = "") {
    return AddTime(dm_->tblHist(), "ann", account, start, end, job);
  }
  // Only the period is set; account, client and security keep the defaults of ReportChoices.
  ReportChoices Period(const std::string& from, const std::string& to) {
    ReportChoices c;
    c.from = ParseIsoDate(from);
    c.to = ParseIsoDate(to);
    return c;
  }
  // Rows of the time sheet table as "label|code|weekstart|Su..Sa hours rounded to 0.001".
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    engine::Table& t = dm_->tblmemTS();
    // With the index name cleared, the walk follows the table's stored order, and the expected
    // vectors below rely on that order.
    t.SetIndexName("");
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row = t.FieldValue("Account").AsText() + "|" + t.FieldValue("Code").AsText() +
                        "|" + IsoDate(t.FieldValue("WeekStart").AsDateTime());
      for (const char* d : {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"}) {
        const Value v = t.FieldValue(d);
        char buf[32];
        // Hours are rounded to thousandths and written in the shortest form. For example, 2.0
        // gives "2", 1.5 gives "1.5" and 0.001/3600 gives "0". A null cell gives an empty field,
        // so "|2||" reads as 2 hours followed by no hours.
        const auto end =
            std::to_chars(buf, buf + sizeof buf, std::round(v.AsFloat() * 1000) / 1000).ptr;
        row += "|" + (v.IsNull() ? std::string() : std::string(buf, end));
      }
      out.push_back(row);
    }
    return out;
  }
};

// Weekdays are numbered 1 for Sunday through 7 for Saturday. In the cases, Tuesday 5 March is 3
// and Sunday 10 March is 1. The Monday-to-Wednesday case splits into 15 h (09:00 to midnight), 24
// h and 10 h.
TEST(SplitAtMidnightTest, EntriesSplitAtEveryMidnightTheyRunPast) {
  struct Case {
    const char* start;
    const char* end;
    std::vector<std::pair<int, double>> parts;  // weekday, hours
  };
  const Case cases[] = {
      // Tuesday 22:00 to Wednesday 01:30.
      {"2024-03-05 22:00:00", "2024-03-06 01:30:00", {{3, 2.0}, {4, 1.5}}},
      // Monday 09:00 to the Wednesday after: each day its own hours.
      {"2024-03-04 09:00:00", "2024-03-06 10:00:00", {{2, 15.0}, {3, 24.0}, {4, 10.0}}},
      {"2024-03-04 09:00:00", "2024-03-04 17:15:00", {{2, 8.25}}},
      // Ending exactly at midnight: nothing on the next day.
      {"2024-03-09 23:00:00", "2024-03-10 00:00:00", {{7, 1.0}}},
      // Milliseconds are neither lost nor doubled at the midnight.
      {"2024-03-09 23:59:59.999",
       "2024-03-10 00:00:00.001",
       {{7, 0.001 / 3600}, {1, 0.001 / 3600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // The count and the order of the parts must match, and each part's day must agree with its
    // weekday number.
    const auto parts = SplitAtMidnight(At(c.start), At(c.end));
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].weekday, c.parts[i].first);
      EXPECT_EQ(DayOfWeek(parts[i].day), c.parts[i].first);
      EXPECT_DOUBLE_EQ(parts[i].hours, c.parts[i].second);
    }
  }
}

TEST_F(TimeSheetTest, ConditionsQuoteValuesAndNameTheDatesOnlyForTimeTables) {
  ReportChoices c = Period("2024-03-01", "2024-03-31");
  // With only a period chosen, Expenses gets no condition. Archive is a time table, so it gets the
  // date range. The upper date 31 March becomes "< 2024-04-01", which keeps the whole last day.
  EXPECT_EQ(BuildReportFilter(*config_, "SELECT * FROM Expenses", c), "");
  EXPECT_EQ(BuildReportFilter(*config_, "SELECT * FROM Archive", c),
            "[Start Time] >= '2024-03-01' And [Start Time] < '2024-04-01' And [End Time] <> Null");
  // The embedded quote is doubled inside the quoted literal. The user ID is cut to its first 15
  // characters. The Invoices statement gets user, account and client conditions but no dates.
  c.account = "A\"1";
  c.client = "C1";
  c.security_on = true;
  config_->CurrentUserId = "a-very-long-user-name";
  EXPECT_EQ(BuildReportFilter(*config_, "SELECT * FROM Invoices", c),
            "[User ID] = \"a-very-long-use\" AND [Account] = \"A\"\"1\" AND [ClientID] = \"C1\"");
  // The Invoices call above stored its filter in config_->ReportFilter. "x" names no time table,
  // so it builds that same text.
  EXPECT_EQ(config_->ReportFilter, BuildReportFilter(*config_, "x", c));

  // Time sheet conditions take :Date1 and :Date2 parameters instead of literal dates. The mixed
  // "AND"/"And" and the double space are part of the exact expected text.
  EXPECT_EQ(
      TimeSheetSql(*config_, kTimeSheetByJobCode, Period("2024-03-01", "2024-03-31")).condition,
      "[Start Time] >= :Date1 And [Start Time] < :Date2 AND [End Time] <> Null");
  const TimeSheetStatement s3 = TimeSheetSql(*config_, kTimeSheetByAccountAndCode, c);
  EXPECT_EQ(
      s3.condition,
      "[User ID] = \"a-very-long-use\" AND  [Account] = \"A\"\"1\" AND [ClientID] = \"C1\" AND "
      "[Start Time] >= :Date1 And [Start Time] < :Date2 And [End Time] <> Null");
  // The last 29 characters are the whole ordering clause: week start, then the first two selected
  // columns, then ID.
  EXPECT_EQ(s3.sql.substr(s3.sql.size() - 29), " Order By WeekStart, 1, 2, ID");
}

TEST_F(TimeSheetTest, HoursAfterMidnightCountOnTheirOwnDayAndWeek) {
  Account("DEV", "Development");
  config_->DayOfWeek = 1;                                     // weeks start on Monday
  Time("DEV", "2024-03-05 22:00:00", "2024-03-06 01:30:00");  // Tue -> Wed
  Time("DEV", "2024-03-10 22:00:00", "2024-03-11 02:00:00");  // Sun -> Mon of the next week
  Time("DEV", "2024-03-08 09:00:00", "");                     // still running: never reported
  Time("DEV", "2024-03-12 09:00:00", "2024-03-12 10:00:00");  // after the period
  ReportChoices c = Period("2024-03-04", "2024-03-10");
  // Only two records are summed. The Sunday-to-Monday entry starts on 10 March, the period's last
  // day, so it counts. The running entry and the 12 March entry are excluded.
  EXPECT_EQ(FillTimeSheetByAccount(*dm_, *access_, *config_, c), 2);
  // The entry belongs to the period it starts in; its Monday hours are shown on that Monday.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Development||2024-03-04|2||2|1.5|||",
                                              "Development||2024-03-11||2|||||"}));
  // The records summed are exactly the ones marked printed.
  EXPECT_EQ(access_->MarkPrinted(c.from, DateTime(c.to.days + 1)), 2);
}

// The entry starts exactly at midnight on the 18th. The day after before.to is used as the
// exclusive bound, so the entry must fall outside the first period and inside the second.
TEST_F(TimeSheetTest, AnEntryStartingAtTheMidnightAfterToBelongsToTheNextPeriodOnly) {
  Account("DEV", "Development");
  config_->DayOfWeek = 1;
  Time("DEV", "2026-11-18 00:00:00", "2026-11-18 02:00:00", "JOB");
  const ReportChoices before = Period("2026-11-16", "2026-11-17");
  const ReportChoices after = Period("2026-11-18", "2026-11-24");
  // The same boundary must hold for all three kinds of time sheet, whether grouped by account, by
  // job code or by both.
  for (int report : {kTimeSheetByAccount, kTimeSheetByJobCode, kTimeSheetByAccountAndCode}) {
    SCOPED_TRACE(report);
    EXPECT_EQ(FillTimeSheet(*dm_, *access_, *config_, report, before), 0);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(access_->MarkPrinted(before.from, DateTime(before.to.days + 1)), 0);
    EXPECT_EQ(FillTimeSheet(*dm_, *access_, *config_, report, after), 1);
    EXPECT_EQ(access_->MarkPrinted(after.from, DateTime(after.to.days + 1)), 1);
  }
  // A custom run's filter draws the same line.
  for (const auto& [period, rows] : {std::pair{before, 0}, std::pair{after, 1}}) {
    const std::string filter = BuildReportFilter(*config_, "SELECT * FROM TimeHist", period);
    EXPECT_EQ(CountRows(data_, "TimeHist", filter), rows) << filter;
  }
}

// With Sunday as the first day, Saturday 9 March is the Sa column of the week of 3 March. The
// Sunday-to-Monday entry falls in one week, the one starting on 10 March, with 2 h on Su and 2 h
// on Mo.
TEST_F(TimeSheetTest, SundayStartsTheWeekWithDayOfWeekZero) {
  Account("DEV", "Development");
  config_->DayOfWeek = 0;
  Time("DEV", "2024-03-10 22:00:00", "2024-03-11 02:00:00");  // Sun -> Mon
  Time("DEV", "2024-03-09 10:00:00", "2024-03-09 12:00:00");  // Saturday before
  FillTimeSheetByAccount(*dm_, *access_, *config_, Period("2024-03-01", "2024-03-31"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Development||2024-03-03|||||||2",
                                              "Development||2024-03-10|2|2|||||"}));
}

// An account without a description shows its ID, as does GHOST, which has no account row at all.
// An empty account shows "Unknown". The job code sheet merges all three codeless hours into one
// "N/A" row of 3 h.
TEST_F(TimeSheetTest, LabelsFallBackToTheIdThenUnknownAndNA) {
  Account("NODESC", "");
  config_->DayOfWeek = 1;
  Time("NODESC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  Time("GHOST", "2024-03-04 11:00:00", "2024-03-04 12:00:00");
  Time("", "2024-03-04 13:00:00", "2024-03-04 14:00:00");
  FillTimeSheetByAccount(*dm_, *access_, *config_, Period("2024-03-04", "2024-03-10"));
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"NODESC||2024-03-04||1|||||", "GHOST||2024-03-04||1|||||",
                                      "Unknown||2024-03-04||1|||||"}));
  FillTimeSheetByJobCode(*dm_, *access_, *config_, Period("2024-03-04", "2024-03-10"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"N/A||2024-03-04||3|||||"}));
  Time("NODESC", "2024-03-05 09:00:00", "2024-03-05 09:30:00", "CODE");
  // The Tuesday record with code CODE gets a row of its own. The three codeless records keep the
  // N/A code.
  FillTimeSheetByAccountAndCode(*dm_, *access_, *config_, Period("2024-03-04", "2024-03-10"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "NODESC|N/A|2024-03-04||1|||||", "GHOST|N/A|2024-03-04||1|||||",
                        "Unknown|N/A|2024-03-04||1|||||", "NODESC|CODE|2024-03-04|||0.5||||"}));
}

// "Web" and "web" differ only in case, and "Web shop redesign" begins with "Web". Each account
// must still get separate rows in every week.
TEST_F(TimeSheetTest, AccountsWithSimilarDescriptionsKeepTheirOwnRows) {
  Account("A1", "Web");
  Account("A2", "Web shop redesign");
  Account("A3", "web");
  config_->DayOfWeek = 1;
  // Either order: the longer description first, then the shorter, then the other way round.
  Time("A2", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  Time("A1", "2024-03-05 09:00:00", "2024-03-05 11:00:00");
  Time("A3", "2024-03-06 09:00:00", "2024-03-06 12:00:00");
  Time("A1", "2024-03-11 09:00:00", "2024-03-11 10:00:00");
  Time("A2", "2024-03-12 09:00:00", "2024-03-12 11:00:00");
  FillTimeSheetByAccount(*dm_, *access_, *config_, Period("2024-03-04", "2024-03-17"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Web shop redesign||2024-03-04||1|||||",
                                              "Web||2024-03-04|||2||||", "web||2024-03-04||||3|||",
                                              "Web||2024-03-11||1|||||",
                                              "Web shop redesign||2024-03-11|||2||||"}));
  // Job codes alike in the same way stay apart too.
  Time("A1", "2024-03-18 09:00:00", "2024-03-18 10:00:00", "DESIGN2");
  Time("A1", "2024-03-19 09:00:00", "2024-03-19 11:00:00", "DESIGN");
  FillTimeSheetByJobCode(*dm_, *access_, *config_, Period("2024-03-18", "2024-03-24"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"DESIGN2||2024-03-18||1|||||",
                                              "DESIGN||2024-03-18|||2||||"}));
}

TEST_F(TimeSheetTest, QuotesInChoicesCannotBreakTheStatement) {
  Account("DEV", "Development");
  Time("DEV", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  ReportChoices c = Period("2024-03-04", "2024-03-10");
  // The doubled quotes turn the whole text into one literal account name that matches no record.
  // So reports 1, 2 and 3 each fill nothing, and the DEV hour stays out.
  c.account = "X\" OR \"1\"=\"1";
  for (int report : {1, 2, 3}) {
    SCOPED_TRACE(report);
    EXPECT_EQ(FillTimeSheet(*dm_, *access_, *config_, report, c), 0);
  }
}

// 0 and 7 both start the week on Sunday, and 6 starts it on Saturday, ending on Friday.
TEST(DayColumnsTest, WeekOrderAndRounding) {
  TConfig config(ConfigVariant::Administrator);
  struct Case {
    int day_of_week;
    std::string first;
    std::string last;
  };
  for (const Case& c :
       {Case{1, "Mo", "Su"}, Case{0, "Su", "Sa"}, Case{7, "Su", "Sa"}, Case{6, "Sa", "Fr"}}) {
    SCOPED_TRACE(c.day_of_week);
    config.DayOfWeek = static_cast<std::uint16_t>(c.day_of_week);
    const TimeSheetColumns cols = SetDayColumns(config, 1);
    std::map<std::string, std::string> vars(cols.variables.begin(), cols.variables.end());
    EXPECT_EQ(vars["varWDay1"], c.first);
    EXPECT_EQ(vars["varWDay7"], c.last);
  }
  config.DayOfWeek = 1;
  config.Rounding = true;
  // Passing 3 selects the account-and-code layout: the row label becomes [Code] and group sums
  // FldGrpDay appear. Layout 1 has no group sum, as the plain check below shows.
  TimeSheetColumns r = SetDayColumns(config, 3);
  std::map<std::string, std::string> texts(r.object_texts.begin(), r.object_texts.end());
  // With Rounding on, every day figure and every sum is taken over FracRound of the day column,
  // not over the raw hours.
  EXPECT_EQ(texts["FldDay1"], "[FormatDec(FracRound(Mo))]");
  EXPECT_EQ(texts["FldSumDay1"], "[FormatDec(Sum([FracRound(Mo)]))]");
  EXPECT_EQ(texts["FldGrpDay7"], "[FormatDec(Sum([FracRound(Su)]))]");
  EXPECT_EQ(texts["FldAccountOrCode"], "[Code]");
  config.Rounding = false;
  TimeSheetColumns plain = SetDayColumns(config, 1);
  std::map<std::string, std::string> ptexts(plain.object_texts.begin(), plain.object_texts.end());
  EXPECT_EQ(ptexts["FldSumDay1"], "[FormatDec(Sum([Mo]))]");
  EXPECT_EQ(ptexts.count("FldGrpDay1"), 0u);
}

TEST(ReportFunctionsTest, FracRoundFollowsTheSettings) {
  TConfig config(ConfigVariant::Administrator);
  struct Case {
    bool rounding, up;
    double unit, hours, expected;
  };
  // In units of 0.25, 1.375 is 5.5 units and rounds to 6 (1.5), while 1.125 is 4.5 units and
  // rounds to 4 (1.0): halves go to the even unit. With RoundUp set, 1.3 (5.2 units) becomes 1.5.
  // A zero unit gives 0.
  const Case cases[] = {
      {true, false, 0.25, 1.3, 1.25},  {true, false, 0.25, 1.375, 1.5},
      {true, false, 0.25, 1.125, 1.0}, {true, true, 0.25, 1.3, 1.5},
      {true, false, 0.0, 7.7, 0.0},    {false, false, 0.25, 1.3, 1.3},
  };
  for (const auto& c : cases) {
    config.Rounding = c.rounding;
    config.RoundUp = c.up;
    config.Round = c.unit;
    EXPECT_DOUBLE_EQ(FracRound(config, c.hours), c.expected) << c.hours << " unit " << c.unit;
  }
}

TEST(ReportFunctionsTest, CallbackServesItsFiveNamesInAnyCase) {
  // The C locale fixes the separators that the expected texts use.
  tikora::test::ScopedLocale c_locale("C.UTF-8");
  ASSERT_TRUE(c_locale.ok());
  TConfig config(ConfigVariant::Administrator);
  config.Rounding = true;
  config.Round = 0.25;
  config.RoundUp = false;
  auto evaluate = [](const std::string& text) {
    if (text == "Empty") return Value::Null();
    if (text == "Word") return Value::Text("abc");
    return Value::Float(std::stod(text));
  };
  struct Case {
    const char* name;
    const char* arg;
    Value expected;
  };
  // Names match whatever their case. FormatDec writes thousands separators and two decimals, and a
  // null argument gives "0.00". FormatTime takes a fraction of a day, so 0.75 × 24 = 18:00. An
  // unknown name leaves result untouched.
  const Case cases[] = {
      {"formatdec", "1234.5", Value::Text("1,234.50")},
      {"FormatDec", "Empty", Value::Text("0.00")},
      {"FormatDec", "-0.005", Value::Text("-0.01")},
      {"FRACROUND", "1.3", Value::Float(1.25)},
      {"FormatDate", "45351", Value::Text("02/29/2024")},
      {"FormatTime", "0.75", Value::Text("18:00")},
      {"NotOurs", "1", Value::Text("engine's")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value result = Value::Text("engine's");
    ReportUserFunction(config, c.name, c.arg, "ignored", "", result, evaluate);
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(FormatCurr(1234.5, "$"), "$1,234.50");
  // 0.125 rounds up to 0.13, and FormatCurr puts the given symbol before the number.
  EXPECT_EQ(FormatCurr(0.125, "$"), "$0.13");
  Value result;
  // A text that is not a number cannot be formatted, so the callback raises ConversionError.
  EXPECT_THROW(ReportUserFunction(config, "FormatDec", "Word", "", "", result, evaluate),
               ConversionError);

  tikora::test::ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  // Under a German locale the separators swap. The check is skipped where that locale is missing.
  EXPECT_EQ(FormatDec(1234567.891), "1.234.567,89");
}

TEST_F(TimeSheetTest, BuildingTheConnectedReportMarksTheSummedRecordsPrinted) {
  Account("DEV", "Development");
  Time("DEV", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  Time("DEV", "2024-03-20 09:00:00", "2024-03-20 10:00:00");
  const ReportChoices c = Period("2024-03-01", "2024-03-10");
  FillTimeSheetByJobCode(*dm_, *access_, *config_, c);
  report::Report rep;
  ConnectTimeSheetReport(rep, *access_, *config_, c);
  // Filling and connecting mark nothing printed. Only building the pages marks the 4 March record;
  // the 20 March record is outside the period and stays unmarked.
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Printed] = True"), 0);
  rep.BuildPages();
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Printed] = True"), 1);
}

TEST_F(TimeSheetTest, AppliedColumnsReachALoadedDefinition) {
  report::Report rep;
  config_->DayOfWeek = 1;
  config_->Rounding = false;
  // Report objects named by the columns but missing from the empty definition are skipped, while
  // the variables still become global ones, readable through the static GlobalVariable.
  ApplyTimeSheetColumns(rep,
                        SetDayColumns(*config_, 1));  // objects the definition lacks are skipped
  EXPECT_EQ(report::Report::GlobalVariable("varWDay1"), Value::Text("Mo"));
  EXPECT_EQ(report::Report::GlobalVariable("varGroupBy1"), Value::Text("Charge Account"));
}

}  // namespace
}  // namespace tikora::admin::test
