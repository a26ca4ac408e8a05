// What the engine's statement benchmarks share: the time records they fill TimeHist with, the
// statements in the system's dialect and their hand-written SQLite equivalents, and the
// interleaved measurement of an engine side against a hand-written side.
//
// The rows: 50 users, 40 accounts, 7 job codes, one record every ten minutes from 2020-01-01 on,
// 9 minutes long; the newest 1% still open; 2% not yet sent (Synch false or empty).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/value.h"

namespace tikora::engine::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::int64_t kMinutesApart = 10;
inline constexpr int kUsers = 50;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One time record as texts (NULL end and synch as nullopt).
struct TimeRecord {
  std::string user, account, job, start;
  std::optional<std::string> end, synch;
};

inline TimeRecord MakeTimeRecord(std::int64_t i, std::int64_t rows) {
  const std::int64_t open_from = rows - rows / 100;
  const std::int64_t start_ms = ToMilliseconds(EncodeDate(2020, 1, 1)) + i * kMinutesApart * 60'000;
  TimeRecord r;
  r.user = "user" + std::to_string(i % kUsers);
  r.account = "ACCT" + std::to_string(i % 40);
  r.job = "JOB" + std::to_string(i % 7);
  r.start = FormatIsoTimestamp(FromMilliseconds(start_ms));
  if (i < open_from) r.end = FormatIsoTimestamp(FromMilliseconds(start_ms + 540'000));
  if (i % 100 != 0) r.synch = i % 100 == 1 ? "0" : "1";
  return r;
}

inline void CheckSqlite(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// Fills the table file's TimeHist with `rows` records. The indexes are dropped for the load and
// rebuilt from their own definitions.
inline void FillTimeHist(const std::string& file, std::int64_t rows) {
  sqlite3* db = nullptr;
  CheckSqlite(sqlite3_open(file.c_str(), &db), db, "open");
  std::vector<std::string> index_sql;
  {
    sqlite3_stmt* s = nullptr;
    CheckSqlite(sqlite3_prepare_v2(
                    db,
                    "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'TimeHist' "
                    "AND sql IS NOT NULL",
                    -1, &s, nullptr),
                db, "indexes");
    while (sqlite3_step(s) == SQLITE_ROW)
      index_sql.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  CheckSqlite(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr), db,
              "begin");
  for (const std::string& sql : index_sql) {
    const std::size_t name_from = sql.find('"');
    const std::string name = sql.substr(name_from, sql.find('"', name_from + 1) - name_from + 1);
    CheckSqlite(sqlite3_exec(db, ("DROP INDEX " + name).c_str(), nullptr, nullptr, nullptr), db,
                "drop index");
  }
  sqlite3_stmt* ins = nullptr;
  CheckSqlite(
      sqlite3_prepare_v2(
          db,
          "INSERT INTO TimeHist (\"User ID\", Account, Job_Code, \"Start Time\", \"End Time\", "
          "Comments, Synch) VALUES (?, ?, ?, ?, ?, 'work', ?)",
          -1, &ins, nullptr),
      db, "insert");
  auto bind = [&](int n, const std::optional<std::string>& text) {
    if (text)
      sqlite3_bind_text(ins, n, text->c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(ins, n);
  };
  for (std::int64_t i = 0; i < rows; ++i) {
    const TimeRecord r = MakeTimeRecord(i, rows);
    bind(1, r.user);
    bind(2, r.account);
    bind(3, r.job);
    bind(4, r.start);
    bind(5, r.end);
    if (r.synch)
      sqlite3_bind_int(ins, 6, std::atoi(r.synch->c_str()));
    else
      sqlite3_bind_null(ins, 6);
    CheckSqlite(sqlite3_step(ins), db, "step");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  for (const std::string& sql : index_sql)
    CheckSqlite(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "index");
  CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// ---- Statements in the system's dialect, and the same work in hand-written SQLite SQL

inline std::string DayTotalSql(const std::string& day, const std::string& next_day,
                               const std::string& user) {
  return fmt::format(
      "Select Sum([End Time]-[Start Time]) As ElapsedTime From TimeHist where [Start Time] Between "
      "'{}' And '{}' "
      "And [End Time] <> Null\n And [User ID] = \"{}\"",
      day, next_day, user);
}

inline constexpr const char* kSqliteDayTotal =
    "SELECT sum((julianday(\"End Time\") - julianday(\"Start Time\")) * 86400000) FROM TimeHist "
    "WHERE \"Start Time\" BETWEEN ?1 AND ?2 AND \"End Time\" IS NOT NULL AND \"User ID\" = ?3";

inline std::string WeekSheetSql(const std::string& from, const std::string& after,
                                const std::string& user) {
  return fmt::format(
      "Select [Account], [Start Time] , [End Time], [Start Time] AS WeekStart From TimeHist\n "
      "WHERE [User ID] = \"{}\" "
      "AND [Start Time] Between '{}' And '{}' And [End Time] <> Null Order By WeekStart, 1",
      user, from, after);
}

inline constexpr const char* kSqliteWeekSheet =
    "SELECT Account, \"Start Time\", \"End Time\", \"Start Time\" AS WeekStart FROM TimeHist WHERE "
    "\"User ID\" = ?1 "
    "AND \"Start Time\" BETWEEN ?2 AND ?3 AND \"End Time\" IS NOT NULL ORDER BY WeekStart, 1";

inline constexpr const char* kReport2 =
    "Select [Job_Code] As Job_Code,[Start Time],[End Time],[Start Time] AS WeekStart From "
    "TimeHist\n WHERE "
    "[Start Time] Between :Date1 And :Date2 AND [End Time] <> Null Order By WeekStart, 1";

inline constexpr const char* kSqliteReport2 =
    "SELECT Job_Code, \"Start Time\", \"End Time\", \"Start Time\" AS WeekStart FROM TimeHist "
    "WHERE "
    "\"Start Time\" BETWEEN ?1 AND ?2 AND \"End Time\" IS NOT NULL ORDER BY WeekStart, 1";

inline constexpr const char* kUnsent =
    "((Synch = FALSE) OR (Synch = NULL)) AND ([End Time] <> NULL)";

// SQLite's access paths for a statement ("SEARCH TimeHist USING INDEX TimeHist$User ID ...").
inline std::string AccessPaths(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  CheckSqlite(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr), db,
              "plan");
  std::string paths;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    const std::size_t at = detail.find("USING ");
    if (at != std::string::npos)
      paths += (paths.empty() ? "" : "; ") + detail.substr(at, detail.find(" (", at) - at);
  }
  sqlite3_finalize(s);
  return paths.empty() ? "full scan" : paths;
}

// Hand-written SQL: prepared, bound with texts, every column of every row read as text.
struct RawResult {
  std::int64_t rows = 0;
  double first = 0;       // the first column of the first row as a number
  std::size_t bytes = 0;  // total length of the texts read
};

inline RawResult RunRaw(sqlite3* db, const std::string& sql,
                        const std::vector<std::string>& texts) {
  sqlite3_stmt* s = nullptr;
  CheckSqlite(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db, "prepare");
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(s, static_cast<int>(i) + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
  RawResult r;
  std::vector<std::string> row;
  while (sqlite3_step(s) == SQLITE_ROW) {
    if (r.rows == 0) r.first = sqlite3_column_double(s, 0);
    row.clear();
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      const unsigned char* text = sqlite3_column_text(s, c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      r.bytes += row.back().size();
    }
    ++r.rows;
  }
  sqlite3_finalize(s);
  return r;
}

// ---- Measuring

struct Timing {
  double engine = 0, raw = 0;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs both sides `reps` times, interleaved so that both meet the same cache, each side first in
// every other repetition (the first to touch a page pays for reading it); returns the median
// seconds of a repetition of each side (the median, not the mean: on a shared machine another
// process's burst would otherwise land on whichever side it happened to meet). The first
// repetition of each side warms the cache and is not counted.
inline Timing Measure(int reps, const std::function<void(int)>& engine,
                      const std::function<void(int)>& raw) {
  engine(0);
  raw(0);
  std::vector<double> engine_s, raw_s;
  auto timed = [](const std::function<void(int)>& side, int i, std::vector<double>& into) {
    const auto t0 = Clock::now();
    side(i);
    into.push_back(Seconds(t0));
  };
  for (int i = 1; i <= reps; ++i) {
    if (i % 2) {
      timed(engine, i, engine_s);
      timed(raw, i, raw_s);
    } else {
      timed(raw, i, raw_s);
      timed(engine, i, engine_s);
    }
  }
  return {Median(engine_s), Median(raw_s)};
}

}  // namespace tikora::engine::bench
