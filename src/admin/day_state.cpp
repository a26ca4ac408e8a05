/*
 * ComputeDayState gathers the figures and warnings of DayState, in a fixed order. It reads the
 * running records, the week's finished hours per user, the uninvoiced hours per client and the
 * newest backup, then adds warnings: first damaged tables, then records running more than a day,
 * then negative entries. Each TimeHist read goes through ForEachRow, which opens its own query on
 * the database, binds named parameters and visits every row. WorkingDayHours turns the configured
 * times of day into hours and subtracts the part of lunch that falls inside the day.
 * DayStateSettingsOf collects the inputs that come from configuration, so ComputeDayState needs
 * only the database and the clock.
 */
#include "admin/day_state.h"

#include <algorithm>
#include <utility>

#include "admin/invoicing.h"
#include "core/text_helpers.h"
#include "engine/query.h"
#include "engine/value.h"

namespace tikora::admin {
namespace {

using engine::Value;

// This is a floating-point divisor, so a partial hour keeps its fraction. For example, a
// millisecond sum of 5,400,000 gives 1.5 hours, not 1.
constexpr double kMsPerHourF = static_cast<double>(kMsPerHour);

// A time of day typed in the options dialog, or none when empty or unreadable.
std::optional<double> HoursOfDay(const std::string& text) {
  // Text that is empty or holds only blanks and tabs counts as unset and is never handed to the
  // parser.
  if (text.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  try {
    // The parsed time is a fraction of a day, so multiplying by 24 gives hours. For example, 0.375
    // becomes 9.0 for 09:00.
    return ParseLocaleTime(text).days * 24.0;
  } catch (const ConversionError&) {
    // An unreadable time becomes "none", so WorkingDayHours answers 0 instead of passing the
    // conversion error on.
    return std::nullopt;
  }
}

// Runs `sql` with `params` and calls `row(query)` for each result row.
template <typename Row>
void ForEachRow(engine::Database& db, const std::string& sql,
                const std::vector<std::pair<std::string, Value>>& params, Row&& row) {
  engine::Query query(db);
  query.SetSql(sql);
  for (const auto& [name, value] : params) query.SetParam(name, value);
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) row(query);
  query.Close();
}

// Rows come in start order, with ID breaking ties, which gives the oldest-first order DayState
// promises and that AddOpenTooLong keeps.
std::vector<PunchedIn> ReadPunchedIn(engine::Database& db) {
  std::vector<PunchedIn> running;
  // "End Time" = Null is answered by the "End Time" index.
  ForEachRow(db,
             "SELECT ID, [User ID], Account, [Start Time] FROM TimeHist"
             " WHERE [End Time] = Null ORDER BY [Start Time], ID",
             {}, [&](const engine::Query& q) {
               running.push_back({q.FieldValue(0).AsInteger(), q.FieldValue(1).AsText(),
                                  q.FieldValue(2).AsText(), q.FieldValue(3).AsDateTime()});
             });
  return running;
}

// The range is half-open, ending seven days after week_start. A record that starts exactly at the
// next week's midnight counts in the next week.
std::vector<WeekHours> ReadWeekHours(engine::Database& db, DateTime week_start) {
  std::vector<WeekHours> week;
  // The week's "Start Time" range chooses the index. Running records and negative ones (reported
  // apart) add nothing.
  ForEachRow(db,
             "SELECT [User ID], Sum([End Time] - [Start Time]) FROM TimeHist"
             " WHERE [Start Time] >= :WeekStart And [Start Time] < :WeekEnd"
             " And [End Time] >= [Start Time] GROUP BY [User ID] ORDER BY [User ID]",
             {{"WeekStart", Value::Date(week_start)},
              {"WeekEnd", Value::Date(DateTime(week_start.days + 7))}},
             [&](const engine::Query& q) {
               // The summed difference of the two times is turned into hours by the same divisor
               // the other reads use.
               week.push_back({q.FieldValue(0).AsText(), q.FieldValue(1).AsFloat() / kMsPerHourF});
             });
  return week;
}

std::vector<UninvoicedHours> ReadUninvoiced(engine::Database& db) {
  std::vector<UninvoicedHours> clients;
  // Only records with a client can be billed to one. The "Invoice" index answers the records no
  // invoice bills (the unary plus keeps the "ClientID" index, which nearly every record passes,
  // from being taken in its place). Running records and negative ones (reported apart) add
  // nothing.
  ForEachRow(db,
             std::string("SELECT ClientID, Sum([End Time] - [Start Time]), Count(*) FROM TimeHist"
                         " WHERE (Invoice = Null Or Invoice = '') And +ClientID > ''"
                         " And [End Time] >= [Start Time] And ") +
                 kBillableCondition + " GROUP BY ClientID ORDER BY ClientID",
             {}, [&](const engine::Query& q) {
               clients.push_back({q.FieldValue(0).AsText(), q.FieldValue(1).AsFloat() / kMsPerHourF,
                                  q.FieldValue(2).AsInteger()});
             });
  return clients;
}

void AddNegativeEntries(engine::Database& db, std::vector<DayWarning>& warnings) {
  ForEachRow(db,
             "SELECT ID, [User ID], [Start Time], [End Time] - [Start Time] FROM TimeHist"
             " WHERE [End Time] < [Start Time] ORDER BY [Start Time], ID",
             {}, [&](const engine::Query& q) {
               DayWarning w;
               w.kind = DayWarning::Kind::Negative;
               w.id = q.FieldValue(0).AsInteger();
               w.user = q.FieldValue(1).AsText();
               w.start = q.FieldValue(2).AsDateTime();
               w.hours = q.FieldValue(3).AsFloat() / kMsPerHourF;
               warnings.push_back(std::move(w));
             });
}

// Text before the first ": " names the table, so "TimeHist: ..." gives "TimeHist". A report
// without that separator still becomes a warning, with an empty table name and the whole text as
// its message.
void AddDamagedTables(const std::vector<std::string>& reports, std::vector<DayWarning>& warnings) {
  for (const std::string& report : reports) {
    DayWarning w;
    w.kind = DayWarning::Kind::DamagedTable;
    const std::size_t colon = report.find(": ");
    w.table = colon == std::string::npos ? std::string() : report.substr(0, colon);
    w.message = report;
    warnings.push_back(std::move(w));
  }
}

void AddOpenTooLong(const std::vector<PunchedIn>& running, DateTime now,
                    std::vector<DayWarning>& warnings) {
  const std::int64_t now_ms = ToMilliseconds(now);
  for (const PunchedIn& r : running) {
    const std::int64_t open_ms = now_ms - ToMilliseconds(r.since);
    // Only a record open strictly longer than a day is reported, and one open exactly 24 hours is
    // skipped. For example, a start at 08:00 yesterday with now at 09:00 gives 25 hours and a
    // warning.
    if (open_ms <= kMsPerDay) continue;
    DayWarning w;
    w.kind = DayWarning::Kind::OpenTooLong;
    w.id = r.id;
    w.user = r.user;
    w.start = r.since;
    w.hours = static_cast<double>(open_ms) / kMsPerHourF;
    warnings.push_back(std::move(w));
  }
}

}  // namespace

double WorkingDayHours(const TSettings& settings) {
  const std::optional<double> start = HoursOfDay(settings.DayStart);
  const std::optional<double> end = HoursOfDay(settings.DayEnd);
  // Both ends must be readable and the end must come later. For example, DayStart 17:00 with
  // DayEnd 09:00 gives 0.
  if (!start || !end || *end <= *start) return 0;
  double hours = *end - *start;
  const std::optional<double> lunch_start = HoursOfDay(settings.LunchStart);
  const std::optional<double> lunch_end = HoursOfDay(settings.LunchEnd);
  if (lunch_start && lunch_end && *lunch_start < *lunch_end)
    hours -= std::max(0.0, std::min(*lunch_end, *end) - std::max(*lunch_start, *start));
  return hours;
}

DayStateSettings DayStateSettingsOf(const TSettings& settings,
                                    std::vector<std::string> damage_reports) {
  return {settings.DayOfWeek, WorkingDayHours(settings), BackupFolderOf(settings),
          std::move(damage_reports)};
}

DayState ComputeDayState(engine::Database& db, const DayStateSettings& settings, DateTime now) {
  DayState state;
  state.now = now;
  // DatePart moves the week start to midnight, so the week's range covers whole days.
  state.week_start = DatePart(StartOfWeek(settings.first_weekday, now));
  state.working_day_hours = settings.working_day_hours;
  state.punched_in = ReadPunchedIn(db);
  state.week = ReadWeekHours(db, state.week_start);
  state.uninvoiced = ReadUninvoiced(db);
  state.last_backup = NewestBackup(settings.backup_folder);
  // The order of these three calls is the order of the warnings that DayState documents.
  AddDamagedTables(settings.damage_reports, state.warnings);
  AddOpenTooLong(state.punched_in, now, state.warnings);
  AddNegativeEntries(db, state.warnings);
  return state;
}

}  // namespace tikora::admin
