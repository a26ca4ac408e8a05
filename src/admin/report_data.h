// The data behind the reports: the filter condition of custom runs, the weekly time sheet table
// filled from the time records, the weekday columns of the time sheet definition (as data), the
// printed marking after a build and the report functions the engine calls back.
//
// Values placed in conditions are SQL string literals in double quotes with inner double quotes
// doubled, so a code holding a quote can neither break nor change the statement.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/datetime.h"
#include "engine/value.h"
#include "report/expression.h"

namespace tikora::report {
class Report;
}

namespace tikora::admin {

class TDM;
class TDataAccess;

// What the reports window chose: the period (From and To days, both included) and the IDs picked
// in the charge account, job code and client lists (empty: no choice).
struct ReportChoices {
  DateTime from;
  DateTime to;
  std::string account;
  std::string job_code;
  std::string client;
  // The user condition applies when the security switch is on.
  bool security_on = false;
};

// A value in a condition text that is stored (ReportFilter) and shown as text: a dialect string in
// double quotes (engine::QuoteText). Statements the administrator runs bind values instead.
std::string SqlQuoted(const std::string& text);

// The condition a custom run adds to its statement, also stored in config.ReportFilter: the user
// (security on: "[User ID] = " + the first 15 characters of CurrentUserId), the account, job
// code and client choices, and — when `sql` names "TimeHist" or "Archive" (case as written) —
// "[Start Time] >= 'From' And [Start Time] < 'To+1' And [End Time] <> Null" (the period is
// half-open, so an entry starting at the midnight after To belongs to the next period only).
// Empty when nothing applies.
std::string BuildReportFilter(TConfig& config, const std::string& sql,
                              const ReportChoices& choices);

// Time sheet reports: 1 by charge account, 2 by job code, 3 by charge account and job code.
inline constexpr int kTimeSheetByAccount = 1;
inline constexpr int kTimeSheetByJobCode = 2;
inline constexpr int kTimeSheetByAccountAndCode = 3;

// The statement a fill runs (its SELECT line, a line break, " WHERE " + condition + ORDER BY) and
// its condition, which is also what config.ReportFilter receives.
struct TimeSheetStatement {
  std::string sql;
  std::string condition;
  bool uses_date_params = false;  // reports 2 and 3 bind :Date1 and :Date2
};
TimeSheetStatement TimeSheetSql(const TConfig& config, int report_id, const ReportChoices& choices);

// The hours of one time record per calendar day, split exactly at every midnight it runs past
// (whole milliseconds, so the parts add up to the entry's length), in day order. An entry ending
// exactly at a midnight has no part on the day that midnight begins.
struct DayHours {
  int weekday;   // 1 Sunday ... 7 Saturday
  DateTime day;  // the calendar day (midnight)
  double hours;
};
std::vector<DayHours> SplitAtMidnight(DateTime start, DateTime end);

// The two-letter column of a weekday (1 Sunday ... 7 Saturday): "Su" ... "Sa".
std::string DayColumnName(int weekday);

// Empties the in-memory time sheet table of `dm` and fills it for `report_id` from the finished
// time records of the period; sets config.ReportFilter. Rows are labelled with the charge
// account's description (else its ID, else "Unknown"; report 2: the job code or "N/A") and keyed
// by the account's ID (and job code; report 2: the job code) and the start of the week
// (configured DayOfWeek). Each day's part of an entry counts in the column of that day, in the
// row of that day's week. Returns the time records summed.
std::int64_t FillTimeSheet(TDM& dm, TDataAccess& access, TConfig& config, int report_id,
                           const ReportChoices& choices);
std::int64_t FillTimeSheetByAccount(TDM& dm, TDataAccess& access, TConfig& config,
                                    const ReportChoices& choices);
std::int64_t FillTimeSheetByJobCode(TDM& dm, TDataAccess& access, TConfig& config,
                                    const ReportChoices& choices);
std::int64_t FillTimeSheetByAccountAndCode(TDM& dm, TDataAccess& access, TConfig& config,
                                           const ReportChoices& choices);

// Variables and object texts of the time sheet definition, to apply to a loaded definition.
struct TimeSheetColumns {
  std::vector<std::pair<std::string, std::string>> variables;     // name, value
  std::vector<std::pair<std::string, std::string>> object_texts;  // object name, text
  std::vector<std::string> shown_bands;                           // report 3's charge groups
};
// The weekday variables "varWDay1".."varWDay7" in week order from DayOfWeek, the day objects
// "FldDay"n / "FldSumDay"n (and "FldGrpDay"n for report 3) with FormatDec of the day column
// (inside FracRound when Rounding is on), the group-by term variables and, for report 3,
// "FldAccountOrCode" and the charge group bands.
TimeSheetColumns SetDayColumns(const TConfig& config, int report_id);
// Sets the variables (as the report's global variables) and the texts of the objects the
// definition has; objects it lacks are skipped; shows the named bands.
void ApplyTimeSheetColumns(report::Report& report, const TimeSheetColumns& columns);

// The report functions FracRound, FormatTime, FormatDate, FormatCurr and FormatDec (names
// compared without regard to case; the first argument is evaluated by the engine, the others
// are ignored), ReportHours(start, end) and ReportAmount(start, end, rate), the ReportedHours
// and ReportedAmount of an entry (0 while it has no end), and ReportCents(amount), the
// PrintedCents of an amount (0 when it is empty); other names leave the result as it is.
void ReportUserFunction(const TSettings& config, const std::string& name, const std::string& arg1,
                        const std::string& arg2, const std::string& arg3, engine::Value& result,
                        const report::EvaluateText& evaluate);
report::UserFunction MakeReportUserFunction(const TSettings& config);
// How the report functions that print a number or date-time read in a spreadsheet: FormatDec and
// FormatCurr as the number with two decimals (FormatCurr after the locale's currency symbol),
// FormatDate as a date, FormatTime as a time of day.
std::map<std::string, report::UserFunctionCell> ReportFunctionCells();

// Formatting behind the report functions, in the process locale. Grouping uses the locale's
// thousands separator, or "," ("." with a comma decimal separator) when the locale has none.
double FracRound(const TSettings& config, double hours);

// Hours as every shipped report, the time sheet and the invoice show them. An entry is split at
// each midnight (SplitAtMidnight); each day's part is rounded to the unit (FracRound) and then
// to hundredths, the figure as printed; an entry's hours are the sum of its parts. A figure of
// several entries (a time sheet's day) adds their rounded parts, and every total adds the
// figures above it, so printed figures always add up and every report of a period agrees.
double ReportedDayHours(const TSettings& config, double hours);
double ReportedHours(const TSettings& config, DateTime start, DateTime end);
// An entry's amount: its reported hours times the rate, rounded to cents.
double ReportedAmount(const TSettings& config, DateTime start, DateTime end, double rate);
// The value rounded to hundredths (halves away from zero).
double Hundredths(double value);
// A stored amount (up to four decimals) as a two-decimal pattern prints it: to cents, halves
// away from zero once binary noise is removed (10.005 is 10.01). A total of amounts adds these,
// so that it equals the sum of the printed lines.
double PrintedCents(double amount);
std::string FormatDec(double value);                                       // "#,##0.00"
std::string FormatCurr(double value, const std::string& currency_symbol);  // symbol + "#,##0.00"
std::string LocaleCurrencySymbol();
std::string FormatShortTime(DateTime value);  // hours and minutes, regional separator

// Wires a loaded time sheet report: title from "varStrTitle" before each object, the report
// functions, and the printed marking of the period when the pages have been built.
void ConnectTimeSheetReport(report::Report& report, TDataAccess& access, const TConfig& config,
                            const ReportChoices& choices);

}  // namespace tikora::admin
