/*
 * Builds the SQL conditions and statements for the time sheet reports, fills the in-memory time
 * sheet table from them, and supplies the number, date and time functions the report calls while
 * printing. FillTimeSheet runs the statement from TimeSheetSql on Qry1, splits each entry at
 * midnight, sums rounded hours per week, key and weekday in SheetRows, and writes one row per
 * group to tblmemTS. SetDayColumns turns the configured week start into day captions and field
 * expressions, and ApplyTimeSheetColumns puts them on the report. ConnectTimeSheetReport wires the
 * user functions, the title and the marking of printed entries to the report's events. It is meant
 * to run after the fill.
 */
#include "admin/report_data.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "admin/data_access.h"
#include "admin/data_module.h"
#include "core/regional.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "core/user_error.h"
#include "engine/errors.h"
#include "engine/query.h"
#include "engine/schema.h"
#include "engine/sql_dialect.h"
#include "engine/table.h"
#include "report/report.h"

namespace tikora::admin {
namespace {

using engine::Value;

// Empty when security is off, so no user condition is added. Otherwise the current user ID is cut
// to kUserIdLength characters before quoting, matching the stored field's length.
std::string UserCondition(const TConfig& config, const ReportChoices& c) {
  if (!c.security_on) return {};
  return "[User ID] = " + SqlQuoted(CutToCharacters(config.CurrentUserId, engine::kUserIdLength));
}

// An empty ID gives an empty condition, and every caller skips empty parts instead of joining
// them.
std::string Choice(const std::string& field, const std::string& id) {
  return id.empty() ? std::string() : field + " = " + SqlQuoted(id);
}

// The period on the start time, half-open: from the first day's midnight up to, not including,
// the midnight after the last day. An entry starting exactly at that midnight belongs to the next
// period only, so no entry is counted (or billed) in two periods.
std::string StartsWithin(const std::string& first_midnight, const std::string& next_midnight) {
  return "[Start Time] >= " + first_midnight + " And [Start Time] < " + next_midnight;
}

// The period as date literals: the From date and the day after the To date.
std::string StartsWithinPeriod(const ReportChoices& c) {
  // Example: From on day 100 and To on day 102 gives the bounds day 100 and day 103. All of day
  // 102 is included. The time of day in either choice is dropped by DatePart.
  return StartsWithin("'" + IsoDate(DatePart(c.from)) + "'",
                      "'" + IsoDate(DateTime(DatePart(c.to).days + 1)) + "'");
}

// The same bounds as the parameters Date1 and Date2 (bound by the fill and by MarkPrinted).
const char* const kStartsWithinDateParams = "[Start Time] >= :Date1 And [Start Time] < :Date2";

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The decimal and grouping characters of the process locale.
struct NumberPunctuation {
  std::string decimal;
  std::string thousands;
};
// The decimal mark falls back to "." when the locale gives none. An empty grouping character (as
// in the C locale) becomes whichever of "," and "." is not the decimal mark, so "#,##0.00" is
// always written with two different marks.
NumberPunctuation CurrentPunctuation() {
  const std::lconv* lc = std::localeconv();
  NumberPunctuation p;
  p.decimal = lc->decimal_point != nullptr && *lc->decimal_point ? lc->decimal_point : ".";
  p.thousands = lc->thousands_sep != nullptr ? lc->thousands_sep : "";
  if (p.thousands.empty()) p.thousands = p.decimal == "," ? "." : ",";
  return p;
}

// "#,##0.00" of a number already rounded to whole cents.
std::string GroupedCents(long long cents) {
  const NumberPunctuation p = CurrentPunctuation();
  const bool negative = cents < 0;
  const unsigned long long abs_cents = negative ? 0ULL - static_cast<unsigned long long>(cents)
                                                : static_cast<unsigned long long>(cents);
  std::string whole = std::to_string(abs_cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += p.thousands;
    grouped += whole[i];
  }
  char frac[4];
  std::snprintf(frac, sizeof frac, "%02llu", abs_cents % 100);
  return (negative ? "-" : "") + grouped + p.decimal + frac;
}

// std::llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long long RoundHalfAway(double x) {
  return std::llround(x);
}

// Turns a report argument into a number. Null and blank or all-space text count as 0. Other text
// is read with the locale's decimal mark. A date becomes its day number, and any other kind goes
// through AsFloat.
double ArgumentNumber(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return 0.0;
    case Value::Kind::Text: {
      const std::string t = v.AsText();
      if (t.find_first_not_of(" \t") == std::string::npos) return 0.0;
      return ParseLocaleFloat(t);
    }
    case Value::Kind::DateTime:
      return v.AsDateTime().days;
    default:
      return v.AsFloat();
  }
}

}  // namespace

// Quotes with the double-quote character, the form every condition built here uses.
std::string SqlQuoted(const std::string& text) {
  return engine::QuoteText(text, '"');
}

// The filter is cleared in config first, so a throwing step leaves it empty rather than stale.
// User, account, job code and client are joined with And when present. The period and
// finished-entry test are added only when the statement names TimeHist or Archive (a
// case-sensitive substring test). The result is both stored in config.ReportFilter and returned.
std::string BuildReportFilter(TConfig& config, const std::string& sql, const ReportChoices& c) {
  config.ReportFilter.clear();
  std::string filter;
  for (const std::string& part :
       {UserCondition(config, c), Choice("[Account]", c.account), Choice("[Job_Code]", c.job_code),
        Choice("[ClientID]", c.client)}) {
    if (!part.empty()) filter = AndJoin(filter, part);
  }
  if (Contains(sql, "TimeHist") || Contains(sql, "Archive"))
    filter = AndJoin(filter, StartsWithinPeriod(c) + " And [End Time] <> Null");
  config.ReportFilter = filter;
  return filter;
}

// Reports 2 and 3 write the period as :Date1 and :Date2 and set uses_date_params so the caller
// binds them, while report 1 embeds date literals. The condition is never empty because the period
// is always added. It is returned on its own in condition so the fill can store it as the report
// filter. Any other report ID throws UserError.
TimeSheetStatement TimeSheetSql(const TConfig& config, int report_id, const ReportChoices& c) {
  TimeSheetStatement s;
  std::string select, cond, order;
  auto add = [&cond](const std::string& part) {
    if (!part.empty()) cond = AndJoin(cond, part);
  };
  switch (report_id) {
    case kTimeSheetByAccount:
      select =
          "Select [Account], [Start Time] , [End Time], [Start Time] AS WeekStart From TimeHist";
      add(UserCondition(config, c));
      add(Choice("[Account]", c.account));
      add(Choice("[Job_Code]", c.job_code));
      add(Choice("[ClientID]", c.client));
      add(StartsWithinPeriod(c) + " And [End Time] <> Null");
      order = " Order By WeekStart, 1, ID";
      break;
    case kTimeSheetByJobCode:
      select =
          "Select [Job_Code] As Job_Code,[Start Time],[End Time],[Start Time] AS WeekStart From "
          "TimeHist";
      add(kStartsWithinDateParams);
      add(UserCondition(config, c));
      add(Choice("[Account]", c.account));
      add(Choice("[Job_Code]", c.job_code));
      add(Choice("[ClientID]", c.client));
      add("[End Time] <> Null");
      order = " Order By WeekStart, 1, ID";
      s.uses_date_params = true;
      break;
    case kTimeSheetByAccountAndCode:
      select =
          "Select [Account],[Job_Code] As Job_Code,[Start Time],[End Time],[Start Time] AS "
          "WeekStart From TimeHist";
      add(UserCondition(config, c));
      if (!c.account.empty()) add(" [Account] = " + SqlQuoted(c.account));
      add(Choice("[Job_Code]", c.job_code));
      add(Choice("[ClientID]", c.client));
      add(std::string(kStartsWithinDateParams) + " And [End Time] <> Null");
      order = " Order By WeekStart, 1, 2, ID";
      s.uses_date_params = true;
      break;
    default:
      throw UserError("time sheet report " + std::to_string(report_id) +
                      " does not exist (1, 2 or 3)");
  }
  s.condition = cond;
  s.sql = select + "\n WHERE " + cond + order;
  return s;
}

std::vector<DayHours> SplitAtMidnight(DateTime start, DateTime end) {
  std::vector<DayHours> parts;
  std::int64_t from_ms = ToMilliseconds(start);
  const std::int64_t end_ms = ToMilliseconds(end);
  DateTime day = DatePart(start);
  // Whole milliseconds per day, so that no time is lost or counted twice at a midnight.
  for (;;) {
    const DateTime next_day(day.days + 1);
    const std::int64_t next_midnight = ToMilliseconds(next_day);
    const bool last = end_ms <= next_midnight;
    const std::int64_t to_ms = last ? end_ms : next_midnight;
    parts.push_back({DayOfWeek(day), day,
                     static_cast<double>(to_ms - from_ms) / static_cast<double>(kMsPerHour)});
    if (last) break;
    from_ms = next_midnight;
    day = next_day;
  }
  return parts;
}

// The first two characters of the short day name. These are both the day field names written into
// tblmemTS and the names used in the report expressions built by SetDayColumns, so the two always
// agree.
std::string DayColumnName(int weekday) {
  return ShortDayName(weekday).substr(0, 2);
}

namespace {

// One row of the time sheet while it is being summed.
struct SheetRow {
  std::string label;
  std::string code;
  double week = 0;  // day number of the week's first day
  // Hours per weekday, indexed by weekday minus one.
  std::array<double, 7> hours{};
  // Marks the days that received any part, so days without entries are left unset in the table
  // instead of written as zero.
  std::array<bool, 7> used{};
};

// The rows of the time sheet, one per week and key: the charge account's ID (reports 1 and 3,
// with the job code for report 3) or the job code (report 2). Rows are matched on the key, never
// on the label, so accounts whose descriptions are alike keep their own rows.
class SheetRows {
 public:
  // try_emplace stores the next vector index only for a new (week, key, code), so the row is
  // appended exactly when the key is new. The label and shown code of the first call for a key are
  // the ones kept. The reference returned is valid only until the next call adds a row.
  SheetRow& Find(const std::string& key, const std::string& code, double week,
                 const std::string& label, const std::string& shown_code) {
    const auto [it, added] = index_.try_emplace({week, key, code}, rows_.size());
    if (added) rows_.push_back({label, shown_code, week, {}, {}});
    return rows_[it->second];
  }
  const std::vector<SheetRow>& rows() const { return rows_; }

 private:
  std::vector<SheetRow> rows_;  // in the order they were added
  // Ordered lookup from (week, key, code) to the row's position in rows_; write order still
  // follows rows_.
  std::map<std::tuple<double, std::string, std::string>, std::size_t> index_;
};

}  // namespace

// Returns the number of entries read, not the number of sheet rows written. Qry1 is closed and its
// statement replaced, so any earlier use of that query is lost. The parameters must be set before
// Open.
std::int64_t FillTimeSheet(TDM& dm, TDataAccess& access, TConfig& config, int report_id,
                           const ReportChoices& c) {
  const TimeSheetStatement st = TimeSheetSql(config, report_id, c);
  const bool by_code = report_id == kTimeSheetByJobCode;
  const bool with_code = report_id == kTimeSheetByAccountAndCode;

  engine::Query& q = dm.Qry1();
  q.Close();
  q.SetSql(st.sql);
  if (st.uses_date_params) {
    q.SetParam("Date1", Value::Date(DatePart(c.from)));
    q.SetParam("Date2", Value::Date(DateTime(DatePart(c.to).days + 1)));
  }
  config.ReportFilter = st.condition;
  q.Open();

  std::map<std::string, std::string> labels;  // account ID -> label
  // Caches labels per account ID so each description is looked up once. An ID without a
  // description shows as itself, and an empty ID shows as "Unknown".
  auto account_label = [&](const std::string& id) {
    auto it = labels.find(id);
    if (it != labels.end()) return it->second;
    std::string label = id.empty() ? std::string() : access.GetAccountDescription(id);
    if (label.empty()) label = id.empty() ? "Unknown" : id;
    labels.emplace(id, label);
    return label;
  };
  auto code_or_na = [](const std::string& code) {
    return code.empty() ? std::string("N/A") : code;
  };

  const int start_col = q.FieldIndex("Start Time");
  const int end_col = q.FieldIndex("End Time");
  const int account_col = by_code ? -1 : q.FieldIndex("Account");
  const int code_col = by_code || with_code ? q.FieldIndex("Job_Code") : -1;
  // A configured value of 7 becomes 0 here before StartOfWeek receives it.
  const int first_day = config.DayOfWeek % 7;

  // Summed in memory, then written. Each part of an entry counts on its own day, in the row of
  // that day's week: hours after midnight belong to the day (and week) they were worked on.
  SheetRows sheet_rows;
  std::int64_t records = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    const DateTime start = q.FieldValue(start_col).AsDateTime();
    const DateTime end = q.FieldValue(end_col).AsDateTime();
    const std::string key = q.FieldValue(by_code ? code_col : account_col).AsText();
    const std::string label = by_code ? code_or_na(key) : account_label(key);
    const std::string code = with_code ? q.FieldValue(code_col).AsText() : "";
    const std::string shown_code = with_code ? code_or_na(code) : "";
    for (const DayHours& part : SplitAtMidnight(start, end)) {
      // The week is taken per part, so an entry that crosses the week's first midnight adds to two
      // rows.
      const double week = DatePart(StartOfWeek(first_day, part.day)).days;
      SheetRow& row = sheet_rows.Find(key, code, week, label, shown_code);
      const auto day = static_cast<std::size_t>(part.weekday - 1);
      // Each day part is rounded before it is added, the same way ReportedHours rounds, so sheet
      // totals match per-entry hours.
      row.hours[day] += ReportedDayHours(config, part.hours);
      row.used[day] = true;
    }
    ++records;
  }
  q.Close();

  engine::Table& sheet = dm.tblmemTS();
  sheet.Close();
  // The temporary table is recreated on every fill, so rows from an earlier report never remain.
  // It is opened exclusive and indexed by Code for report 2, by Account otherwise.
  dm.Db().CreateTempTable(engine::MemTimeSheetDef());
  sheet.Open(engine::OpenMode::Exclusive);
  sheet.SetIndexName(by_code ? "Code" : "Account");
  // Rows are posted in the order first met, which follows the query's order by week, key and ID.
  // The cursor ends on the first row.
  for (const SheetRow& row : sheet_rows.rows()) {
    sheet.Append();
    sheet.SetFieldValue("Account", Value::Text(row.label));
    if (with_code) sheet.SetFieldValue("Code", Value::Text(row.code));
    sheet.SetFieldValue("WeekStart", Value::Date(DateTime(row.week)));
    for (int d = 0; d < 7; ++d) {
      if (row.used[static_cast<std::size_t>(d)])
        sheet.SetFieldValue(DayColumnName(d + 1),
                            Value::Float(Hundredths(row.hours[static_cast<std::size_t>(d)])));
    }
    sheet.Post();
  }
  sheet.First();
  return records;
}

std::int64_t FillTimeSheetByAccount(TDM& dm, TDataAccess& access, TConfig& config,
                                    const ReportChoices& c) {
  return FillTimeSheet(dm, access, config, kTimeSheetByAccount, c);
}
std::int64_t FillTimeSheetByJobCode(TDM& dm, TDataAccess& access, TConfig& config,
                                    const ReportChoices& c) {
  return FillTimeSheet(dm, access, config, kTimeSheetByJobCode, c);
}
std::int64_t FillTimeSheetByAccountAndCode(TDM& dm, TDataAccess& access, TConfig& config,
                                           const ReportChoices& c) {
  return FillTimeSheet(dm, access, config, kTimeSheetByAccountAndCode, c);
}

// The returned lists are applied later by ApplyTimeSheetColumns; nothing here touches a report.
TimeSheetColumns SetDayColumns(const TConfig& config, int report_id) {
  TimeSheetColumns out;
  // Both group captions are set on every run: global variables outlive a run, and a caption left
  // by the previous report would otherwise head this one.
  const bool both = report_id == kTimeSheetByAccountAndCode;
  const std::string& first_group =
      report_id == kTimeSheetByAccount ? config.ChargeAccountTerm : config.AccountCodeTerm;
  out.variables.emplace_back("varGroupBy1", first_group);
  out.variables.emplace_back("varGroupBy2", both ? config.AccountCodeTerm : std::string());
  if (both) {
    out.object_texts.emplace_back("FldAccountOrCode", "[Code]");
    out.shown_bands = {"GroupHeaderCharge", "GroupFooterCharge"};
  }
  int d = config.DayOfWeek;
  std::string week_expr;  // the row's hours: the sum of the day expressions
  for (int n = 1; n <= 7; ++n) {
    ++d;
    // Wraps d from 8 to 14 back onto 1 to 7. Example: DayOfWeek 2 gives weekdays 3, 4, 5, 6, 7, 1,
    // 2. This holds for DayOfWeek from 0 to 7.
    const int weekday = d / 8 + d % 8;
    const std::string name = DayColumnName(weekday);
    // With rounding on, each day value is passed through FracRound inside the report expression as
    // well.
    const std::string expr = config.Rounding ? "FracRound(" + name + ")" : name;
    const std::string sum = "[FormatDec(Sum([" + expr + "]))]";
    out.variables.emplace_back("varWDay" + std::to_string(n), name);
    out.object_texts.emplace_back("FldDay" + std::to_string(n), "[FormatDec(" + expr + ")]");
    out.object_texts.emplace_back("FldSumDay" + std::to_string(n), sum);
    if (both) out.object_texts.emplace_back("FldGrpDay" + std::to_string(n), sum);
    week_expr += (n == 1 ? "" : " + ") + expr;
  }
  // The totals add the days as printed, so a row or week total always equals the sum of the
  // (rounded) figures beside it.
  const std::string week_sum = "[FormatDec(Sum([" + week_expr + "]))]";
  out.object_texts.emplace_back("FldRowTotal", "[FormatDec(" + week_expr + ")]");
  out.object_texts.emplace_back("FldSumTotal", week_sum);
  out.object_texts.emplace_back("FldGrandTotal", week_sum);
  if (both) out.object_texts.emplace_back("FldGrpTotal", week_sum);
  return out;
}

// Variables are set as global report variables, object texts on this report. The listed bands are
// only ever made visible, never hidden.
void ApplyTimeSheetColumns(report::Report& report, const TimeSheetColumns& columns) {
  for (const auto& [name, value] : columns.variables)
    report::Report::SetGlobalVariable(name, value);
  for (const auto& [object, text] : columns.object_texts) report.SetObjectText(object, text);
  for (const auto& band : columns.shown_bands) report.SetVisible(band, true);
}

// Rounds to a multiple of config.Round, upward when RoundUp is set; with rounding off the hours
// come back unchanged.
double FracRound(const TSettings& config, double hours) {
  if (!config.Rounding) return hours;
  return RoundToMultiple(config.RoundUp, hours, config.Round);
}

// Example: 1.125 gives 112.5, which rounds to 113 and returns 1.13. -1.125 gives -1.13.
double Hundredths(double value) {
  return static_cast<double>(RoundHalfAway(value * 100.0)) / 100.0;
}

double PrintedCents(double amount) {
  // The same nudge as the report's number patterns: 10.005 is stored as 10.00499999...
  const double cents = std::round(std::fabs(amount) * 100.0 * (1 + 1e-15));
  // copysign keeps the amount's sign, so -10.005 prints as -10.01, like its positive counterpart.
  return std::copysign(cents / 100.0, amount);
}

double ReportedDayHours(const TSettings& config, double hours) {
  return Hundredths(FracRound(config, hours));
}

// Example with rounding off: parts of 2.0 h and 2.5 h give 4.5. The sum is rounded to hundredths
// once more because adding rounded doubles can leave a tail.
double ReportedHours(const TSettings& config, DateTime start, DateTime end) {
  if (end.days < start.days) return 0.0;  // not a finished entry (refused when written)
  double sum = 0.0;
  for (const DayHours& part : SplitAtMidnight(start, end))
    sum += ReportedDayHours(config, part.hours);
  return Hundredths(sum);
}

// The amount is built from the already rounded hours, so it equals the printed hours times the
// rate, rounded to cents.
double ReportedAmount(const TSettings& config, DateTime start, DateTime end, double rate) {
  return Hundredths(ReportedHours(config, start, end) * rate);
}

// Example with "." decimal and "," grouping: 1234.5 gives "1,234.50".
std::string FormatDec(double value) {
  return GroupedCents(RoundHalfAway(value * 100.0));
}

std::string FormatCurr(double value, const std::string& currency_symbol) {
  // A currency amount holds four decimals (halves to even); the pattern shows two.
  const double fixed = std::nearbyint(value * 10000.0);
  // The symbol is prepended with no space, and a negative amount puts it before the minus sign.
  return currency_symbol + GroupedCents(RoundHalfAway(fixed / 100.0));
}

std::string LocaleCurrencySymbol() {
  const std::lconv* lc = std::localeconv();
  return lc->currency_symbol != nullptr ? lc->currency_symbol : "";
}

// The 24-hour form pads both parts to two digits. The 12-hour form shows hours 0 and 12 as 12,
// without a leading zero, then a space and the AM or PM designator. Example: 13:05 with ":" gives
// "1:05 " plus the PM designator.
std::string FormatShortTime(DateTime value) {
  const RegionalSettings rs = CurrentRegionalSettings();
  const TimeOfDay t = DecodeTime(value);
  char buf[32];
  if (rs.uses_24_hour_clock) {
    std::snprintf(buf, sizeof buf, "%02d%s%02d", t.hour, rs.time_separator.c_str(), t.minute);
    return buf;
  }
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  std::snprintf(buf, sizeof buf, "%d%s%02d ", hour12, rs.time_separator.c_str(), t.minute);
  return buf + (t.hour < 12 ? rs.am_designator : rs.pm_designator);
}

// Names are matched without regard to ASCII case. An unknown name returns with result untouched,
// so the report can treat it as not handled here. Only the arguments a function uses are
// evaluated.
void ReportUserFunction(const TSettings& config, const std::string& name, const std::string& arg1,
                        const std::string& arg2, const std::string& arg3, Value& result,
                        const report::EvaluateText& evaluate) {
  if (EqualsAsciiNoCase(name, "ReportHours") || EqualsAsciiNoCase(name, "ReportAmount")) {
    const Value start = evaluate(arg1);
    const Value end = evaluate(arg2);
    // A null start or end gives 0 before the third argument is evaluated, so a running entry never
    // reaches the rate.
    if (start.IsNull() || end.IsNull()) {  // a running entry has no hours yet
      result = Value::Float(0.0);
      return;
    }
    const DateTime from = start.AsDateTime(), to = end.AsDateTime();
    result = Value::Float(EqualsAsciiNoCase(name, "ReportHours")
                              ? ReportedHours(config, from, to)
                              : ReportedAmount(config, from, to, ArgumentNumber(evaluate(arg3))));
    return;
  }
  if (EqualsAsciiNoCase(name, "ReportCents")) {
    result = Value::Float(PrintedCents(ArgumentNumber(evaluate(arg1))));
    return;
  }
  // The name is resolved before arg1 is evaluated, so an unknown name evaluates nothing.
  enum class Fn { FracRound, FormatTime, FormatDate, FormatCurr, FormatDec };
  Fn fn;
  if (EqualsAsciiNoCase(name, "FracRound"))
    fn = Fn::FracRound;
  else if (EqualsAsciiNoCase(name, "FormatTime"))
    fn = Fn::FormatTime;
  else if (EqualsAsciiNoCase(name, "FormatDate"))
    fn = Fn::FormatDate;
  else if (EqualsAsciiNoCase(name, "FormatCurr"))
    fn = Fn::FormatCurr;
  else if (EqualsAsciiNoCase(name, "FormatDec"))
    fn = Fn::FormatDec;
  else
    return;
  const double x = ArgumentNumber(evaluate(arg1));
  switch (fn) {
    case Fn::FracRound:
      result = Value::Float(FracRound(config, x));
      break;
    case Fn::FormatTime:
      // The number is taken as a day number with the time as its fraction.
      result = Value::Text(FormatShortTime(DateTime(x)));
      break;
    case Fn::FormatDate:
      result = Value::Text(FormatShortDate(DateTime(x)));
      break;
    case Fn::FormatCurr:
      result = Value::Text(FormatCurr(x, LocaleCurrencySymbol()));
      break;
    case Fn::FormatDec:
      result = Value::Text(FormatDec(x));
      break;
  }
}

// The function refers to config, which must outlive every report that holds it.
report::UserFunction MakeReportUserFunction(const TSettings& config) {
  return [&config](const std::string& name, const std::string& a1, const std::string& a2,
                   const std::string& a3, Value& result, const report::EvaluateText& evaluate) {
    ReportUserFunction(config, name, a1, a2, a3, result, evaluate);
  };
}

// Keys are the lowercase function names. They give cell exports a value kind and, for numbers, a
// format matching GroupedCents's output. FracRound and the Report functions are not listed.
std::map<std::string, report::UserFunctionCell> ReportFunctionCells() {
  using report::CellValue;
  constexpr const char* kCents = "#,##0.00";  // as GroupedCents writes them
  const std::string symbol = LocaleCurrencySymbol();
  // A symbol that cannot stand in a cell format leaves the amount without it.
  const std::string currency =
      symbol.empty() || symbol.find('"') != std::string::npos ? "" : "\"" + symbol + "\"";
  return {{"formatdec", {CellValue::Kind::Number, kCents}},
          {"formatcurr", {CellValue::Kind::Number, currency + kCents}},
          {"formatdate", {CellValue::Kind::Date, {}}},
          {"formattime", {CellValue::Kind::Time, {}}}};
}

void ConnectTimeSheetReport(report::Report& report, TDataAccess& access, const TConfig& config,
                            const ReportChoices& choices) {
  report.on_user_function = MakeReportUserFunction(config);
  report.user_function_cells = ReportFunctionCells();
  // The title is taken from varStrTitle whether the report defines it itself or as a global
  // variable.
  report.on_before_print = [](report::Report& r, report::PrintingObject&) {
    if (r.Variable("varStrTitle") || report::Report::GlobalVariable("varStrTitle"))
      r.SetTitle(r.VariableValue("varStrTitle").AsText());
  };
  const DateTime first = DatePart(choices.from);
  const DateTime day_after(DatePart(choices.to).days + 1);
  // The period is fixed when connecting, with the same half-open bounds as the fill. Access is
  // held by reference and must outlive the report's printing.
  report.on_end_of_document = [&access, first, day_after](report::Report&) {
    access.MarkPrinted(first, day_after);
  };
}

}  // namespace tikora::admin
