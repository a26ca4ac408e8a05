// Statements in the system's dialect run through the engine, each against hand-written SQLite SQL
// doing the same work on the same table file in the same run.
//
//   bench_dialect [ROWS]        (default 1,000,000 time records)
//
// Prints, for each measurement, the access path SQLite takes for the translated and for the
// hand-written SQL (they must name the same index), then the times and their ratio. The engine
// side runs as the programs run it: the time history table is held open by a table object (so
// its file stays attached), and every statement is translated, prepared and read anew.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/database.h"
#include "engine/internal/testing.h"
#include "engine/maintenance.h"
#include "engine/query.h"
#include "engine/sql_dialect.h"
#include "engine/table.h"
#include "time_records.h"

using namespace tikora;
using namespace tikora::engine;
using namespace tikora::engine::bench;

namespace {

std::string IsoDay(DateTime day) {
  return FormatIsoDate(day);
}
std::string StoredMidnight(DateTime day) {
  return FormatIsoDate(day) + " 00:00:00.000";
}

// As RunRaw, but the columns after the first are timestamps, read as date-time values.
std::int64_t RunRawTyped(sqlite3* db, const std::string& sql,
                         const std::vector<std::string>& texts) {
  sqlite3_stmt* s = nullptr;
  CheckSqlite(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db, "prepare");
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(s, static_cast<int>(i) + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
  std::int64_t rows = 0;
  std::string first;
  std::vector<DateTime> times;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(s, 0);
    first = text ? reinterpret_cast<const char*>(text) : "";
    times.clear();
    for (int c = 1; c < sqlite3_column_count(s); ++c) {
      const auto* stamp = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      if (stamp)
        times.push_back(
            ParseIsoTimestampText({stamp, static_cast<std::size_t>(sqlite3_column_bytes(s, c))})
                .value_or(DateTime()));
    }
    ++rows;
  }
  sqlite3_finalize(s);
  return rows;
}

void Report(const char* what, const Timing& t, const std::string& engine_plan,
            const std::string& raw_plan) {
  std::printf("| %-58s | %10.6f | %10.6f | %5.2fx | %s |\n", what, t.engine, t.raw,
              t.engine / t.raw, engine_plan == raw_plan ? "same index" : "DIFFERENT INDEX");
  std::printf("|   translated: %s; hand-written: %s\n", engine_plan.c_str(), raw_plan.c_str());
  std::fflush(stdout);
}

constexpr const char* kRawUnsent =
    "SELECT * FROM TimeHist WHERE (Synch = 0 OR Synch IS NULL) AND \"End Time\" IS NOT NULL ORDER "
    "BY ID";

// Reads every column of every row of an open query (as typed values: the engine's own form, as
// texts are SQLite's); returns the number of rows.
std::int64_t ReadQuery(Query& q, std::size_t& cells) {
  std::int64_t n = 0;
  for (q.First(); q.RecordCount() > 0; q.Next()) {
    for (int c = 0; c < q.FieldCount(); ++c) cells += !q.FieldValue(c).IsNull();
    ++n;
    if (q.RecNo() == q.RecordCount()) break;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const std::string dir =
      (std::filesystem::temp_directory_path() / "tikora-bench-dialect").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  CreateDataTables(dir, Layout::Current);
  auto t0 = Clock::now();
  FillTimeHist(dir + "/TimeHist.DAT", rows);
  std::printf("SQL dialect benchmarks over %lld time records (loaded in %.1f s)\n\n",
              static_cast<long long>(rows), Seconds(t0));
  std::printf(
      "| measurement (seconds per run) | engine | hand-written | ratio | access path "
      "|\n|---|---|---|---|---|\n");

  Database db(dir);
  Table hist(db, "TimeHist");  // held open, as the programs hold it
  hist.Open();
  sqlite3* raw = nullptr;
  CheckSqlite(sqlite3_open_v2((dir + "/TimeHist.DAT").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
              raw, "open raw");

  const std::int64_t days = rows * kMinutesApart / (24 * 60) - 1;
  const DateTime first_day = EncodeDate(2020, 1, 1);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> any_day(0, days - 1);
  std::uniform_int_distribution<int> any_user(0, kUsers - 1);
  std::size_t cells = 0;
  int mismatches = 0;

  // ---- Day total of one user
  {
    constexpr int kReps = 200;
    std::vector<std::string> day(kReps + 1), next(kReps + 1), user(kReps + 1);
    for (int i = 0; i <= kReps; ++i) {
      const DateTime d(first_day.days + static_cast<double>(any_day(rng)));
      day[static_cast<std::size_t>(i)] = IsoDay(d);
      next[static_cast<std::size_t>(i)] = IsoDay(DateTime(d.days + 1));
      user[static_cast<std::size_t>(i)] = "user" + std::to_string(any_user(rng));
    }
    std::vector<double> engine_ms(kReps + 1), raw_ms(kReps + 1);
    const Timing t = Measure(
        kReps,
        [&](int i) {
          const auto k = static_cast<std::size_t>(i);
          Query q(db);
          q.SetSql(DayTotalSql(day[k], next[k], user[k]));
          q.Open();
          engine_ms[k] = q.FieldValue(0).AsFloat();
        },
        [&](int i) {
          const auto k = static_cast<std::size_t>(i);
          raw_ms[k] = RunRaw(raw, kSqliteDayTotal,
                             {day[k] + " 00:00:00.000", next[k] + " 00:00:00.000", user[k]})
                          .first;
        });
    for (int i = 0; i <= kReps; ++i)
      mismatches += std::llround(engine_ms[static_cast<std::size_t>(i)]) !=
                    std::llround(raw_ms[static_cast<std::size_t>(i)]);
    AttachLease lease(db, "TimeHist");
    Report("day total, one user (Sum([End Time]-[Start Time]))", t,
           AccessPaths(engine::test_hook::RawHandle(db),
                       TranslateSql(DayTotalSql(day[0], next[0], user[0]), db).sql),
           AccessPaths(raw, kSqliteDayTotal));
  }

  // ---- Weekly time sheet of one user over a year (report by charge account)
  {
    constexpr int kReps = 20;
    const std::string from = "2021-01-01", after = "2022-01-01";
    std::int64_t engine_rows = 0, raw_rows = 0;
    const Timing t = Measure(
        kReps,
        [&](int i) {
          Query q(db);
          q.SetSql(WeekSheetSql(from, after, "user" + std::to_string(i % kUsers)));
          q.Open();
          engine_rows += ReadQuery(q, cells);
        },
        [&](int i) {
          raw_rows += RunRaw(raw, kSqliteWeekSheet,
                             {"user" + std::to_string(i % kUsers), from + " 00:00:00.000",
                              after + " 00:00:00.000"})
                          .rows;
        });
    mismatches += engine_rows != raw_rows;
    AttachLease lease(db, "TimeHist");
    Report("weekly time sheet, one user, one year", t,
           AccessPaths(engine::test_hook::RawHandle(db),
                       TranslateSql(WeekSheetSql(from, after, "user0"), db).sql),
           AccessPaths(raw, kSqliteWeekSheet));
  }

  // ---- Weekly time sheet of everyone over a year (report by job code, :Date1/:Date2)
  {
    constexpr int kReps = 5;
    const DateTime from = EncodeDate(2021, 1, 1), after = EncodeDate(2022, 1, 1);
    std::int64_t engine_rows = 0, raw_rows = 0;
    const Timing t = Measure(
        kReps,
        [&](int) {
          Query q(db);
          q.SetSql(kReport2);
          q.SetParam("Date1", Value::Date(from));
          q.SetParam("Date2", Value::Date(after));
          q.Open();
          engine_rows += ReadQuery(q, cells);
        },
        [&](int) {
          raw_rows +=
              RunRaw(raw, kSqliteReport2, {StoredMidnight(from), StoredMidnight(after)}).rows;
        });
    mismatches += engine_rows != raw_rows;
    // The same hand-written SQL, its timestamps read as date-time values as the engine delivers
    // them (what a program summing hours by weekday has to do with the texts in any case).
    std::int64_t typed_rows = 0;
    const Timing typed = Measure(
        kReps,
        [&](int) {
          Query q(db);
          q.SetSql(kReport2);
          q.SetParam("Date1", Value::Date(from));
          q.SetParam("Date2", Value::Date(after));
          q.Open();
          ReadQuery(q, cells);
        },
        [&](int) {
          typed_rows +=
              RunRawTyped(raw, kSqliteReport2, {StoredMidnight(from), StoredMidnight(after)});
        });
    mismatches += typed_rows != raw_rows;
    AttachLease lease(db, "TimeHist");
    const std::string engine_plan =
        AccessPaths(engine::test_hook::RawHandle(db), TranslateSql(kReport2, db).sql);
    const std::string raw_plan = AccessPaths(raw, kSqliteReport2);
    Report("weekly time sheet, all users, one year (:Date1/:Date2)", t, engine_plan, raw_plan);
    Report("... against SQLite reading timestamps as date-time values", typed, engine_plan,
           raw_plan);
  }

  // ---- Filtered cursor: the records still to send
  {
    constexpr int kReps = 5;
    const std::string filter_sql = TranslateFilter(kUnsent, "TimeHist", db).sql;
    std::int64_t engine_rows = 0, raw_rows = 0;
    const Timing open = Measure(
        kReps,
        [&](int) {
          Table t(db, "TimeHist");
          t.SetFilter(kUnsent);
          t.SetFiltered(true);
          t.Open();
          engine_rows += t.RecordCount();
        },
        [&](int) {
          raw_rows += RunRaw(raw,
                             "SELECT rowid FROM TimeHist WHERE (Synch = 0 OR Synch IS NULL) AND "
                             "\"End Time\" IS NOT NULL ORDER BY rowid",
                             {})
                          .rows;
        });
    const Timing walk = Measure(
        kReps,
        [&](int) {
          Table t(db, "TimeHist");
          t.SetFilter(kUnsent);
          t.SetFiltered(true);
          t.Open();
          for (t.First(); !t.Eof(); t.Next())
            for (int c = 0; c < t.FieldCount(); ++c) cells += !t.FieldValue(c).IsNull();
        },
        [&](int) { RunRaw(raw, kRawUnsent, {}); });
    mismatches += engine_rows != raw_rows;
    AttachLease lease(db, "TimeHist");
    const std::string engine_plan =
        AccessPaths(engine::test_hook::RawHandle(db),
                    "SELECT rowid FROM TimeHist WHERE " + filter_sql + " ORDER BY rowid");
    const std::string raw_plan = AccessPaths(raw, kRawUnsent);
    std::printf("(filtered cursor: %lld of %lld records not yet sent)\n",
                static_cast<long long>(engine_rows / (kReps + 1)), static_cast<long long>(rows));
    Report("filtered cursor on Synch: open", open, engine_plan, raw_plan);
    Report("filtered cursor on Synch: open and read every row", walk, engine_plan, raw_plan);
  }

  std::printf("\n(%d result mismatches; %zu cells read)\n", mismatches, cells);
  sqlite3_close(raw);
  hist.Close();
  std::filesystem::remove_all(dir);
  return mismatches == 0 ? 0 : 1;
}
