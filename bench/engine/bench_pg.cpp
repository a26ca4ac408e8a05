// The engine on PostgreSQL against hand-written SQL on the same server, beside the same
// measurement on table files against hand-written SQLite SQL.
//
//   bench_pg [ROWS [APPEND_ROWS]]   (default 1,000,000 time records; appends ROWS / 10)
//
// Both back ends hold the same rows (the table file is filled, then copied to the server by the
// copier and analysed). Each measurement runs the engine and the hand-written side interleaved, so
// that both meet the same cache, and prints seconds per run and their ratio for each back end.
// After the table, the access paths: for the server, every plan the engine's statements took
// (recorded by the server's auto_explain during one extra run) and the plan of the hand-written
// statement; for table files, SQLite's plans of the translated and the hand-written statement.
//
// The hand-written side reads its results as the engine's values on the server (PgConnection's
// RowValues: the same text-to-value work the engine does) and as texts from SQLite (as
// bench_dialect does). The server is a private one started for the run (the engine tests' server,
// fsync off).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/database.h"
#include "engine/internal/database_access.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_session.h"
#include "engine/internal/testing.h"
#include "engine/maintenance.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "engine/query.h"
#include "engine/sql_dialect.h"
#include "engine/table.h"
#include "time_records.h"

using namespace tikora;
using namespace tikora::engine;
using namespace tikora::engine::bench;

namespace {

// The server schema that the copier fills and that both PgHand and the engine's server Database
// `pg` read.
constexpr const char* kSchema = "bench";

// Clears out leftovers from an earlier run, so each run starts on an empty folder.
std::string TempFolder(const std::string& name) {
  const std::string dir = (std::filesystem::temp_directory_path() / name).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Strips leading spaces and tabs, and trailing spaces, tabs and carriage returns; "  -> Limit\r"
// becomes "-> Limit", and an all-blank line becomes empty.
std::string Trim(std::string s) {
  const std::size_t from = s.find_first_not_of(" \t");
  if (from == std::string::npos) return {};
  s.erase(0, from);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// The plan nodes of one plan in text form ("Limit > Index Scan using "TimeHist$UserID""): the
// first line and every line opening a node ("->"), without costs or the table scanned.
std::string PlanNodes(const std::vector<std::string>& lines) {
  std::string out;
  bool first = true;
  for (std::string line : lines) {
    line = Trim(line);
    // A "->" line opens a child node. Any other line after the first is detail of a node, such as
    // a filter or an index condition, and is skipped.
    if (line.starts_with("->"))
      line = Trim(line.substr(2));
    else if (!first)
      continue;
    first = false;
    // Costs are cut first, then the table name: "Index Scan using X on TimeHist  (cost=...)"
    // becomes "Index Scan using X".
    for (const char* cut : {"  (", " on "})
      if (const std::size_t at = line.find(cut); at != std::string::npos) line.erase(at);
    out += (out.empty() ? "" : " > ") + line;
  }
  return out;
}

// The year the time sheets cover: the second year of records when there are two.
int sheet_year = 2021;
// The first day of the sheet year as an ISO date, for example "2021-01-01". SheetTo gives the
// first day of the following year.
std::string SheetFrom() {
  return fmt::format("{}-01-01", sheet_year);
}
std::string SheetTo() {
  return fmt::format("{}-01-01", sheet_year + 1);
}

// ---- The hand-written side of each measurement, on either back end

class HandWritten {
 public:
  // Every measurement calls the same method on either SqliteHand or PgHand, so one measurement
  // function serves both back ends.
  virtual ~HandWritten() = default;
  // `from` and `to` are stored timestamps; returns the total in milliseconds.
  virtual double DayTotal(const std::string& from, const std::string& to,
                          const std::string& user) = 0;
  // Returns the number of sheet rows for one user between `from` and `to`.
  virtual std::int64_t WeekSheet(const std::string& user, const std::string& from,
                                 const std::string& to) = 0;
  // Returns the number of sheet rows for all users in the range.
  virtual std::int64_t Report2(const std::string& from, const std::string& to) = 0;
  // The row identities in "Start Time" order; returns how many.
  virtual std::int64_t OrderedIds() = 0;
  // The first running record of `user` on `account` in AccountEndTimeUserId order, every column.
  virtual bool FindRunning(const std::string& account, const std::string& user) = 0;
  // Every column of the row with identity `id`; returns the number of rows read (0 or 1).
  virtual int RowById(std::int64_t id) = 0;
  // The access path of a statement of this side (by its name above).
  virtual std::string Plan(const std::string& statement) = 0;
};

// Runs fixed hand-written statements on the table file through RunRaw, passing every parameter as
// text.
class SqliteHand : public HandWritten {
 public:
  explicit SqliteHand(const std::string& file) {
    // Opened read-only: this side only reads the file that the engine side also holds open.
    CheckSqlite(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), db_, "open");
  }
  ~SqliteHand() override { sqlite3_close(db_); }
  double DayTotal(const std::string& from, const std::string& to,
                  const std::string& user) override {
    return RunRaw(db_, kSqliteDayTotal, {from, to, user}).first;
  }
  std::int64_t WeekSheet(const std::string& user, const std::string& from,
                         const std::string& to) override {
    return RunRaw(db_, kSqliteWeekSheet, {user, from, to}).rows;
  }
  std::int64_t Report2(const std::string& from, const std::string& to) override {
    return RunRaw(db_, kSqliteReport2, {from, to}).rows;
  }
  std::int64_t OrderedIds() override { return RunRaw(db_, kOrder, {}).rows; }
  bool FindRunning(const std::string& account, const std::string& user) override {
    // The statement ends in LIMIT 1, so exactly one row means the running record was found.
    return RunRaw(db_, kRunning, {account, user}).rows == 1;
  }
  int RowById(std::int64_t id) override {
    // The identity is passed as text, like every RunRaw parameter.
    return static_cast<int>(RunRaw(db_, kById, {std::to_string(id)}).rows);
  }
  std::string Plan(const std::string& statement) override {
    return AccessPaths(db_, Statement(statement));
  }

 private:
  // Ties on Start Time are broken by rowid, which fixes the order completely.
  static constexpr const char* kOrder = "SELECT rowid FROM TimeHist ORDER BY \"Start Time\", rowid";
  // The trailing rowid makes the first row well defined when several records share the key.
  static constexpr const char* kRunning =
      "SELECT * FROM TimeHist WHERE Account = ?1 AND \"End Time\" IS NULL AND \"User ID\" = ?2 "
      "ORDER BY Account, \"End Time\", \"User ID\", rowid LIMIT 1";
  static constexpr const char* kById = "SELECT * FROM TimeHist WHERE rowid = ?1";
  // Maps a statement name to its text. Any unknown name, such as the "by id" passed in main, falls
  // through to kById.
  static std::string Statement(const std::string& name) {
    if (name == "day") return kSqliteDayTotal;
    if (name == "week") return kSqliteWeekSheet;
    if (name == "report2") return kSqliteReport2;
    if (name == "order") return kOrder;
    if (name == "running") return kRunning;
    return kById;
  }
  sqlite3* db_ = nullptr;
};

// Written for the layout as it stands: its indexes put NULL first, so an ORDER BY that the index
// is to deliver says NULLS FIRST.
class PgHand : public HandWritten {
 public:
  // `def`: TimeHist's definition, whose fields every row read gives after the row identity.
  PgHand(const std::string& uri, const TableDef& def) : pg_(uri, kSchema) {
    // The row identity comes first as an Integer, then each field's type, giving one type per
    // column of SELECT * on the server table.
    row_types_.push_back(FieldType::Integer);
    for (const FieldDef& f : def.fields) row_types_.push_back(f.type);
  }
  double DayTotal(const std::string& from, const std::string& to,
                  const std::string& user) override {
    // A sum always yields one row with one Float column; `at` throws if that row is absent.
    const auto rows = pg_.RowValues(kDayTotal, {from, to, user}, {FieldType::Float});
    return rows.at(0).at(0).AsFloat();
  }
  std::int64_t WeekSheet(const std::string& user, const std::string& from,
                         const std::string& to) override {
    // Four types for the four selected columns; only the number of rows converted is returned.
    return static_cast<std::int64_t>(pg_.RowValues(kWeekSheet, {user, from, to},
                                                   {FieldType::String, FieldType::Timestamp,
                                                    FieldType::Timestamp, FieldType::Timestamp})
                                         .size());
  }
  std::int64_t Report2(const std::string& from, const std::string& to) override {
    return static_cast<std::int64_t>(pg_.RowValues(kReport2Sql, {from, to},
                                                   {FieldType::String, FieldType::Timestamp,
                                                    FieldType::Timestamp, FieldType::Timestamp})
                                         .size());
  }
  std::int64_t OrderedIds() override {
    // Reads raw texts and parses each identity itself, counting positive ones, which mirrors the
    // SQLite side's count.
    const PgResult r = pg_.Exec(kOrder, {}, PgAccess::Read);
    std::int64_t sum = 0;
    for (int i = 0; i < r.rows(); ++i) sum += std::stoll(std::string(r.Text(i, 0))) > 0;
    return sum;
  }
  bool FindRunning(const std::string& account, const std::string& user) override {
    return pg_.RowValues(kRunning, {account, user}, row_types_).size() == 1;
  }
  int RowById(std::int64_t id) override {
    return static_cast<int>(pg_.RowValues(kById, {std::to_string(id)}, row_types_).size());
  }
  // Fills in fixed sample parameters so that EXPLAIN plans each statement with concrete values.
  // Unknown names fall through to kById, as on the SQLite side.
  std::string Plan(const std::string& statement) override {
    std::vector<PgParam> params;
    std::string sql;
    if (statement == "day") {
      sql = kDayTotal;
      params = {"2021-03-01 00:00:00", "2021-03-02 00:00:00", "user7"};
    } else if (statement == "week") {
      sql = kWeekSheet;
      params = {"user0", SheetFrom(), SheetTo()};
    } else if (statement == "report2") {
      sql = kReport2Sql;
      params = {SheetFrom(), SheetTo()};
    } else if (statement == "order") {
      sql = kOrder;
    } else if (statement == "running") {
      sql = kRunning;
      params = {"ACCT3", "user3"};
    } else {
      sql = kById;
      params = {"12345"};
    }
    return Explain(pg_, sql, params);
  }

  // EXPLAIN's plan nodes of `sql` run with `params`.
  static std::string Explain(PgConnection& pg, const std::string& sql,
                             const std::vector<PgParam>& params) {
    // Plain EXPLAIN only plans the statement and does not run it.
    const PgResult r = pg.Exec("EXPLAIN " + sql, params, PgAccess::Read);
    std::vector<std::string> lines;
    for (int i = 0; i < r.rows(); ++i) lines.emplace_back(r.Text(i, 0));
    return PlanNodes(lines);
  }

  // Used by main for VACUUM ANALYZE and for counting appended rows.
  PgConnection& connection() { return pg_; }

 private:
  // EXTRACT(EPOCH …) gives an interval in seconds; times 1000 gives the milliseconds DayTotal
  // returns. Open records are left out by End Time IS NOT NULL.
  static constexpr const char* kDayTotal =
      "SELECT sum(EXTRACT(EPOCH FROM \"End Time\" - \"Start Time\") * 1000) FROM \"TimeHist\" "
      "WHERE \"Start Time\" BETWEEN $1 AND $2 AND \"End Time\" IS NOT NULL AND \"User ID\" = $3";
  // WeekStart repeats Start Time, and ORDER BY 1 refers to the first selected column, Account.
  static constexpr const char* kWeekSheet =
      "SELECT \"Account\", \"Start Time\", \"End Time\", \"Start Time\" AS \"WeekStart\" FROM "
      "\"TimeHist\" WHERE \"User ID\" = $1 AND \"Start Time\" BETWEEN $2 AND $3 AND \"End Time\" "
      "IS NOT NULL ORDER BY \"WeekStart\" NULLS FIRST, 1 NULLS FIRST";
  static constexpr const char* kReport2Sql =
      "SELECT \"Job_Code\", \"Start Time\", \"End Time\", \"Start Time\" AS \"WeekStart\" FROM "
      "\"TimeHist\" WHERE \"Start Time\" BETWEEN $1 AND $2 AND \"End Time\" IS NOT NULL ORDER BY "
      "\"WeekStart\" NULLS FIRST, 1 NULLS FIRST";
  // tikora_row is the server table's row identity; it breaks ties as rowid does in SQLite.
  static constexpr const char* kOrder =
      "SELECT tikora_row FROM \"TimeHist\" ORDER BY \"Start Time\" NULLS FIRST, tikora_row";
  static constexpr const char* kRunning =
      "SELECT * FROM \"TimeHist\" WHERE \"Account\" = $1 AND \"End Time\" IS NULL AND \"User ID\" "
      "= $2 ORDER BY \"Account\" NULLS FIRST, \"End Time\" NULLS FIRST, \"User ID\" NULLS FIRST, "
      "tikora_row LIMIT 1";
  static constexpr const char* kById = "SELECT * FROM \"TimeHist\" WHERE tikora_row = $1";
  PgConnection pg_;
  std::vector<FieldType> row_types_;
};

// ---- The plans the engine's own statements take on the server: the server's auto_explain logs
// the plan of every statement the engine's session runs while recording.

class PlanRecorder {
 public:
  // Loads auto_explain in the engine's own session and keeps logging off (-1) until Record turns
  // it on.
  PlanRecorder(Database& db, std::string server_log) : db_(db), log_(std::move(server_log)) {
    Session().Exec("LOAD 'auto_explain'");
    Session().Exec("SET auto_explain.log_min_duration = -1");
  }

  // Runs `body` once with every plan logged; returns the plan nodes of each statement it ran.
  // The texts of the statements the last Record saw, in order.
  const std::vector<std::string>& statements() const { return statements_; }

  // Notes the log size, logs every statement (duration 0) while `body` runs, turns logging off
  // again, and then parses only the part of the log written after that offset.
  std::string Record(const std::function<void()>& body) {
    const auto from = std::filesystem::file_size(log_);
    Session().Exec("SET auto_explain.log_min_duration = 0");
    body();
    Session().Exec("SET auto_explain.log_min_duration = -1");
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::string> plans, texts;
    std::vector<std::string> lines;
    std::string text;
    bool in_plan = false;
    // Closes the plan being collected and keeps it if it is a real one; each kept plan keeps the
    // latest Query Text seen.
    auto end_plan = [&] {
      // A SET or another statement without a table leaves a bare "Result".
      if (in_plan && !lines.empty() && !PlanNodes(lines).starts_with("Result")) {
        plans.push_back(PlanNodes(lines));
        texts.push_back(text);
      }
      lines.clear();
      in_plan = false;
    };
    for (std::string line; std::getline(in, line);) {
      // A line containing "plan:" starts a log entry. The tab-indented lines after it are the
      // query text or plan lines, and any other line ends the entry.
      if (line.find("plan:") != std::string::npos) {
        end_plan();
        in_plan = true;
      } else if (in_plan && line.starts_with("\t")) {
        if (const std::size_t at = line.find("Query Text: "); at != std::string::npos)
          text = line.substr(at + 12);
        else
          lines.push_back(line);
      } else {
        end_plan();
      }
    }
    // The last plan in the log is closed here, since no later line ends it.
    end_plan();
    // Plans and texts are filled together, so statements() lines up with the returned plans.
    statements_ = texts;
    std::string out;
    // Plans are joined with " | ": two statements give "A | B".
    for (const std::string& plan : plans) out += (out.empty() ? "" : " | ") + plan;
    return out.empty() ? "(no statement)" : out;
  }

 private:
  // The server connection the Database itself uses, so the settings apply to exactly the engine's
  // statements.
  PgConnection& Session() { return internal::DatabaseAccess::Pg(db_).conn; }
  Database& db_;
  std::string log_;
  std::vector<std::string> statements_;
};

// ---- Reporting

struct Line {
  explicit Line(std::string measurement) : what(std::move(measurement)) {}
  std::string what;
  // Engine and hand-written seconds per run, one pair for each back end.
  Timing pg, files;
  // An empty table-file plan is left out of the printout.
  std::string pg_engine_plan, pg_hand_plan, files_engine_plan, files_hand_plan;
  // Filled from the recorder's statements() when the line is added.
  std::vector<std::string> pg_engine_sql;  // the statements behind pg_engine_plan
};

// One row per measurement with the engine-over-hand ratio for each back end, then every line's
// access paths.
void PrintTable(const std::vector<Line>& lines) {
  std::printf(
      "\n| measurement (seconds per run) | PostgreSQL: engine | hand-written | ratio | table "
      "files: engine | hand-written | ratio |\n|---|---|---|---|---|---|---|\n");
  for (const Line& l : lines)
    std::printf("| %s | %.6f | %.6f | %.2fx | %.6f | %.6f | %.2fx |\n", l.what.c_str(), l.pg.engine,
                l.pg.raw, l.pg.engine / l.pg.raw, l.files.engine, l.files.raw,
                l.files.engine / l.files.raw);
  std::printf("\nAccess paths\n");
  for (const Line& l : lines) {
    std::printf("- %s\n", l.what.c_str());
    std::printf("  PostgreSQL engine:       %s\n", l.pg_engine_plan.c_str());
    std::printf("  PostgreSQL hand-written: %s\n", l.pg_hand_plan.c_str());
    for (const std::string& sql : l.pg_engine_sql)
      std::printf("    engine statement: %s\n",
                  sql.size() > 300 ? (sql.substr(0, 300) + " ...").c_str() : sql.c_str());
    if (!l.files_engine_plan.empty())
      std::printf("  SQLite engine:           %s\n", l.files_engine_plan.c_str());
    if (!l.files_hand_plan.empty())
      std::printf("  SQLite hand-written:     %s\n", l.files_hand_plan.c_str());
  }
  std::fflush(stdout);
}

// Prints the two ratios as soon as each measurement is done, ahead of the full table.
void PrintProgress(const Line& l) {
  std::printf("  %-60s PostgreSQL %.2fx, table files %.2fx\n", l.what.c_str(),
              l.pg.engine / l.pg.raw, l.files.engine / l.files.raw);
  std::fflush(stdout);
}

// The number of failed checks; main's exit status is 1 whenever it is not zero.
int mismatches = 0;

void Expect(bool same, const char* what) {
  if (same) return;
  ++mismatches;
  std::fprintf(stderr, "result mismatch: %s\n", what);
}

// ---- The measurements, each on one back end (the engine side is the same code on both)

std::string Stored(DateTime t) {
  // The stored timestamp form, which the hand-written side compares against the database's values.
  return FormatIsoTimestamp(t);
}

std::size_t cells_read = 0;  // printed at the end, so that no read can be left out

// Reads every field of every row of an open query; returns the number of rows.
std::int64_t ReadQuery(Query& q) {
  std::int64_t n = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    // Counting the non-null cells makes every value read count toward the printed total.
    for (int c = 0; c < q.FieldCount(); ++c) cells_read += !q.FieldValue(c).IsNull();
    ++n;
  }
  return n;
}

Timing DayTotal(Database& db, HandWritten& hand, std::int64_t rows) {
  constexpr int kReps = 200;
  // The count of whole days the records cover, minus one, so that a chosen day plus one still
  // falls within the data.
  const std::int64_t days = rows * kMinutesApart / (24 * 60) - 1;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> any_day(0, days - 1);
  std::uniform_int_distribution<int> any_user(0, kUsers - 1);
  std::vector<DateTime> day;
  std::vector<std::string> user;
  // kReps + 1 inputs, one per run index, sized for the run indices Measure is given.
  for (int i = 0; i <= kReps; ++i) {
    // A random day counted from 2020-01-01, with the same draws for both sides.
    day.push_back(DateTime(EncodeDate(2020, 1, 1).days + static_cast<double>(any_day(rng))));
    user.push_back("user" + std::to_string(any_user(rng)));
  }
  std::vector<double> engine_ms(kReps + 1), hand_ms(kReps + 1);
  const Timing t = Measure(
      kReps,
      [&](int i) {
        const auto k = static_cast<std::size_t>(i);
        Query q(db);
        // The engine gets ISO date texts and the hand side stored midnight timestamps: the same
        // day bounds in two forms.
        q.SetSql(
            DayTotalSql(FormatIsoDate(day[k]), FormatIsoDate(DateTime(day[k].days + 1)), user[k]));
        q.Open();
        engine_ms[k] = q.FieldValue(0).AsFloat();
      },
      [&](int i) {
        const auto k = static_cast<std::size_t>(i);
        hand_ms[k] = hand.DayTotal(Stored(day[k]), Stored(DateTime(day[k].days + 1)), user[k]);
      });
  for (std::size_t k = 0; k < engine_ms.size(); ++k)
    Expect(std::llround(engine_ms[k]) == std::llround(hand_ms[k]), "day total");
  return t;
}

Timing WeekSheet(Database& db, HandWritten& hand) {
  constexpr int kReps = 20;
  std::int64_t engine_rows = 0, hand_rows = 0;
  const Timing t = Measure(
      kReps,
      [&](int i) {
        Query q(db);
        // Cycles through the users by run index, so both sides ask for the same user in the same
        // run.
        q.SetSql(WeekSheetSql(SheetFrom(), SheetTo(), "user" + std::to_string(i % kUsers)));
        q.Open();
        engine_rows += ReadQuery(q);
      },
      [&](int i) {
        // Jan 1 of the sheet year and of the next year as stored timestamps, the same bounds as
        // SheetFrom and SheetTo.
        hand_rows += hand.WeekSheet("user" + std::to_string(i % kUsers),
                                    Stored(EncodeDate(sheet_year, 1, 1)),
                                    Stored(EncodeDate(sheet_year + 1, 1, 1)));
      });
  Expect(engine_rows == hand_rows, "weekly time sheet of one user");
  return t;
}

void OpenReport2(Query& q) {
  q.SetSql(kReport2);
  // Bound as Date values under their names in kReport2.
  q.SetParam("Date1", Value::Date(EncodeDate(sheet_year, 1, 1)));
  q.SetParam("Date2", Value::Date(EncodeDate(sheet_year + 1, 1, 1)));
  q.Open();
}

Timing Report2(Database& db, HandWritten& hand) {
  constexpr int kReps = 5;
  std::int64_t engine_rows = 0, hand_rows = 0;
  const Timing t = Measure(
      kReps,
      [&](int) {
        Query q(db);
        OpenReport2(q);
        engine_rows += ReadQuery(q);
      },
      [&](int) {
        hand_rows += hand.Report2(Stored(EncodeDate(sheet_year, 1, 1)),
                                  Stored(EncodeDate(sheet_year + 1, 1, 1)));
      });
  Expect(engine_rows == hand_rows, "weekly time sheet of all users");
  return t;
}

void OpenOnStartTime(Table& t) {
  t.SetIndexName("Start Time");
  t.Open();
}

Timing CursorOpen(Database& db, HandWritten& hand, std::int64_t rows) {
  constexpr int kReps = 5;
  std::int64_t engine_rows = 0, hand_rows = 0;
  const Timing t = Measure(
      kReps,
      [&](int) {
        // A new Table for every run, so each timed run includes opening the cursor.
        Table table(db, "TimeHist");
        OpenOnStartTime(table);
        engine_rows += table.RecordCount();
      },
      [&](int) { hand_rows += hand.OrderedIds(); });
  // Each side is expected to run kReps + 1 times, each counting every row.
  Expect(engine_rows == hand_rows && hand_rows == rows * (kReps + 1), "cursor open");
  return t;
}

Timing RandomJump(Table& table, HandWritten& hand, std::int64_t rows) {
  constexpr int kJumps = 500;
  // One generator serves both sides, so they jump to different rows; only the hit count is
  // compared.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int64_t> any(0, rows - 1);
  std::int64_t found = 0;
  const Timing t = Measure(
      kJumps,
      [&](int) {
        table.First();
        table.MoveBy(static_cast<int>(any(rng)));
        found += !table.FieldValue("ID").IsNull();
      },
      [&](int) { found += hand.RowById(any(rng) + 1); });
  // Expects every jump on both sides to find a row, over kJumps + 1 runs each.
  Expect(found == 2 * (kJumps + 1), "random jump");
  return t;
}

TimeRecord RunningRecord(int j, std::int64_t rows) {
  // Draws from the last 1% of record indices. With 1,000,000 rows, j = 1234 gives record 991,234.
  const std::int64_t open_from = rows - rows / 100;
  return MakeTimeRecord(open_from + (j % (rows - open_from)), rows);
}

void FindRunning(Table& table, int j, std::int64_t rows, int& found) {
  const TimeRecord r = RunningRecord(j, rows);
  // A NULL End Time in the key asks for the running record; each hit adds one to `found`.
  found += table.FindKey({Value::Text(r.account), Value::Null(), Value::Text(r.user)});
}

Timing FindKey(Table& table, HandWritten& hand, std::int64_t rows) {
  constexpr int kFinds = 1000;
  // Switches the index on the table that RandomJump already used and left open.
  table.SetIndexName("AccountEndTimeUserId");
  int found = 0;
  const Timing t = Measure(
      kFinds, [&](int j) { FindRunning(table, j, rows, found); },
      [&](int j) {
        const TimeRecord r = RunningRecord(j, rows);
        found += hand.FindRunning(r.account, r.user);
      });
  Expect(found == 2 * (kFinds + 1), "FindKey of the running record");
  return t;
}

// Appends `count` records through a table object in one transaction.
void AppendThroughTable(Database& db, std::int64_t count) {
  Table t(db, "TimeHist");
  t.Open();
  db.StartTransaction({"TimeHist"});
  for (std::int64_t i = 0; i < count; ++i) {
    const TimeRecord r = MakeTimeRecord(i, count);
    t.Append();
    t.SetFieldValue(1, Value::Text(r.user));
    t.SetFieldValue(2, Value::Text(r.account));
    // Job_Code is written here, so the appended rows carry every column the hand-written appends
    // fill.
    t.SetFieldValue(3, Value::Text(r.job));
    t.SetFieldValue(4, Value::Text(r.start));
    // Records without an end leave End Time null.
    if (r.end) t.SetFieldValue(5, Value::Text(*r.end));
    t.SetFieldValue(6, Value::Text("work"));
    t.Post();
  }
  db.Commit();
}

// Shared by the prepared INSERT and the COPY, in the same order as AppendParams.
constexpr const char* kAppendColumns =
    "\"User ID\", \"Account\", \"Job_Code\", \"Start Time\", \"End Time\", \"Comments\"";

std::vector<PgParam> AppendParams(const TimeRecord& r) {
  // A record without an end yields an empty PgParam, which becomes SQL NULL.
  return {r.user, r.account, r.job, r.start, r.end, "work"};
}

// A prepared INSERT run once per record, in one transaction, straight through libpq (PgConnection
// prepares nothing) on a session of its own.
void AppendPrepared(const std::string& uri, const std::string& schema, std::int64_t count) {
  PGconn* conn = PQconnectdb(uri.c_str());
  // Any statement that does not report COMMAND_OK prints the server's message and ends the
  // program.
  auto run = [&](PGresult* r) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "prepared append: %s\n", PQerrorMessage(conn));
      std::exit(1);
    }
    PQclear(r);
  };
  // Points the search path at the target schema, so the unqualified "TimeHist" resolves there.
  run(PQexec(conn, fmt::format("SET search_path = {}", QuoteIdent(schema)).c_str()));
  run(PQexec(conn, "BEGIN"));
  // Six text parameters with their types left to the server; $4 and $5 are cast to timestamp.
  run(PQprepare(conn, "append_record",
                fmt::format("INSERT INTO \"TimeHist\" ({}) VALUES ($1, $2, $3, $4::timestamp, "
                            "$5::timestamp, $6)",
                            kAppendColumns)
                    .c_str(),
                6, nullptr));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::vector<PgParam> params = AppendParams(MakeTimeRecord(i, count));
    const char* values[6];
    for (std::size_t p = 0; p < params.size(); ++p)
      values[p] = params[p] ? params[p]->c_str() : nullptr;
    run(PQexecPrepared(conn, "append_record", 6, values, nullptr, nullptr, 0));
  }
  run(PQexec(conn, "COMMIT"));
  PQfinish(conn);
}

void AppendCopy(PgConnection& pg, std::int64_t count) {
  // The whole COPY text is built first, and inside the timing TimeOnce wraps around this call.
  std::string data;
  for (std::int64_t i = 0; i < count; ++i)
    AppendCopyRow(data, AppendParams(MakeTimeRecord(i, count)));
  // One transaction around the single COPY.
  pg.Begin(PgIsolation::ReadCommitted);
  pg.CopyIn(fmt::format("COPY \"TimeHist\" ({}) FROM STDIN", kAppendColumns), data);
  pg.Commit();
}

void AppendSqlite(const std::string& file, std::int64_t count) {
  sqlite3* db = nullptr;
  CheckSqlite(sqlite3_open(file.c_str(), &db), db, "open");
  // IMMEDIATE takes the write lock at BEGIN, matching the engine side's one transaction.
  CheckSqlite(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* ins = nullptr;
  CheckSqlite(sqlite3_prepare_v2(db,
                                 "INSERT INTO TimeHist (\"User ID\", Account, Job_Code, \"Start "
                                 "Time\", \"End Time\", Comments) VALUES (?, ?, ?, ?, ?, 'work')",
                                 -1, &ins, nullptr),
              db, "prepare");
  for (std::int64_t i = 0; i < count; ++i) {
    const TimeRecord r = MakeTimeRecord(i, count);
    sqlite3_bind_text(ins, 1, r.user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, r.account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, r.job.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, r.start.c_str(), -1, SQLITE_TRANSIENT);
    if (r.end)
      sqlite3_bind_text(ins, 5, r.end->c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(ins, 5);
    CheckSqlite(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

template <typename F>
double TimeOnce(F&& body) {
  const auto t0 = Clock::now();
  body();
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  // Unset arguments fall back to 1,000,000 rows and to a tenth of that for appends.
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const std::int64_t append_rows = argc > 2 ? std::atoll(argv[2]) : rows / 10;
  // If the records span less than two 366-day years, the sheets use 2020 instead.
  if (rows * kMinutesApart < 2 * 366 * 24 * 60) sheet_year = 2020;
  const std::string files_dir = TempFolder("tikora-bench-pg-files");
  CreateDataTables(files_dir, Layout::Current);
  auto t0 = Clock::now();
  // The table file is filled first; the server copy is made from it, so both hold the same rows.
  FillTimeHist(files_dir + "/TimeHist.DAT", rows);
  const double fill_s = Seconds(t0);

  test::PgTestServer& server = test::PgTestServer::Get();
  // A fresh database on the shared test server, used for every schema in this run.
  const std::string uri = server.CreateDatabase();
  Database files(files_dir);
  t0 = Clock::now();
  CopyTablesToPostgres(files, uri, kSchema);
  // Row types come from the table file's TimeHist definition, the same definition that was copied
  // to the server.
  PgHand pg_hand(uri, files.Definition("TimeHist"));
  // Vacuumed as well as analysed: the first reader of a freshly written page would otherwise pay
  // for marking its rows as committed, whichever side of a measurement that happened to be.
  pg_hand.connection().Exec("VACUUM ANALYZE");
  std::printf(
      "Engine on PostgreSQL and on table files over %lld time records (table file filled in "
      "%.1f s, copied to the server and vacuumed in %.1f s); appends %lld records\n",
      static_cast<long long>(rows), fill_s, Seconds(t0), static_cast<long long>(append_rows));

  const std::string pg_dir = TempFolder("tikora-bench-pg-server");
  // The engine's Database on the server: a local folder plus the URI and schema.
  Database pg(pg_dir, uri, kSchema);
  SqliteHand sqlite_hand(files_dir + "/TimeHist.DAT");
  PlanRecorder plans(pg, server.folder() + "/server.log");
  // Held open, as the programs hold it (the file stays attached).
  Table held(files, "TimeHist");
  held.Open();
  // Translates the engine's SQL for table files and asks SQLite for its plan on the engine's raw
  // handle, holding TimeHist attached for the call.
  auto files_plan = [&](const std::string& dialect_sql) {
    AttachLease lease(files, "TimeHist");
    return AccessPaths(engine::test_hook::RawHandle(files), TranslateSql(dialect_sql, files).sql);
  };

  std::vector<Line> lines;
  // Each line is added right after its plans were recorded.
  auto add = [&](Line line) {
    // Takes the statement texts of the recorder's last Record.
    line.pg_engine_sql = plans.statements();
    PrintProgress(line);
    lines.push_back(std::move(line));
  };

  {
    Line l("day total of one user (Sum([End Time]-[Start Time]), one day)");
    // Each back end is timed on its own, with its own hand-written side.
    l.pg = DayTotal(pg, pg_hand, rows);
    l.files = DayTotal(files, sqlite_hand, rows);
    // One extra run with logging on, outside the timed runs.
    l.pg_engine_plan = plans.Record([&] {
      Query q(pg);
      q.SetSql(DayTotalSql("2021-03-01", "2021-03-02", "user7"));
      q.Open();
    });
    l.pg_hand_plan = pg_hand.Plan("day");
    l.files_engine_plan = files_plan(DayTotalSql("2021-03-01", "2021-03-02", "user7"));
    l.files_hand_plan = sqlite_hand.Plan("day");
    add(std::move(l));
  }
  {
    Line l("weekly time sheet, one user, one year");
    l.pg = WeekSheet(pg, pg_hand);
    l.files = WeekSheet(files, sqlite_hand);
    l.pg_engine_plan = plans.Record([&] {
      Query q(pg);
      q.SetSql(WeekSheetSql(SheetFrom(), SheetTo(), "user0"));
      q.Open();
    });
    l.pg_hand_plan = pg_hand.Plan("week");
    l.files_engine_plan = files_plan(WeekSheetSql(SheetFrom(), SheetTo(), "user0"));
    l.files_hand_plan = sqlite_hand.Plan("week");
    add(std::move(l));
  }
  {
    Line l("weekly time sheet, all users, one year (:Date1/:Date2)");
    l.pg = Report2(pg, pg_hand);
    l.files = Report2(files, sqlite_hand);
    l.pg_engine_plan = plans.Record([&] {
      Query q(pg);
      OpenReport2(q);
    });
    l.pg_hand_plan = pg_hand.Plan("report2");
    l.files_engine_plan = files_plan(kReport2);
    l.files_hand_plan = sqlite_hand.Plan("report2");
    add(std::move(l));
  }
  {
    Line l("open a cursor on the \"Start Time\" index");
    l.pg = CursorOpen(pg, pg_hand, rows);
    l.files = CursorOpen(files, sqlite_hand, rows);
    l.pg_engine_plan = plans.Record([&] {
      Table t(pg, "TimeHist");
      OpenOnStartTime(t);
    });
    l.pg_hand_plan = pg_hand.Plan("order");
    // No engine plan on table files for the cursor and jump lines; PrintTable skips the empty
    // fields.
    l.files_hand_plan = sqlite_hand.Plan("order");
    add(std::move(l));
  }
  {
    // Opened once and shared by the jump and find measurements.
    Table pg_table(pg, "TimeHist"), files_table(files, "TimeHist");
    OpenOnStartTime(pg_table);
    OpenOnStartTime(files_table);
    Line jump("jump to a random row (First + MoveBy), per jump");
    jump.pg = RandomJump(pg_table, pg_hand, rows);
    jump.files = RandomJump(files_table, sqlite_hand, rows);
    jump.pg_engine_plan = plans.Record([&] {
      pg_table.First();
      // Only the plans are of interest here, so a single jump to the middle row is recorded.
      pg_table.MoveBy(static_cast<int>(rows / 2));
    });
    // "by id" matches no other name and so falls through to the identity lookup.
    jump.pg_hand_plan = pg_hand.Plan("by id");
    jump.files_hand_plan = sqlite_hand.Plan("by id");
    add(std::move(jump));

    Line find("FindKey of the running record on AccountEndTimeUserId, per search");
    find.pg = FindKey(pg_table, pg_hand, rows);
    find.files = FindKey(files_table, sqlite_hand, rows);
    int found = 0;
    // This counter exists only because FindRunning needs one; it is not checked.
    find.pg_engine_plan = plans.Record([&] { FindRunning(pg_table, 3, rows, found); });
    find.pg_hand_plan = pg_hand.Plan("running");
    find.files_hand_plan = sqlite_hand.Plan("running");
    add(std::move(find));
  }

  // ---- Appending into empty tables of their own, the same records on every side.
  {
    // Each append side gets a schema of its own, created if missing, with empty tables.
    Database pg_engine_side(TempFolder("tikora-bench-pg-append"), uri, "append_engine",
                            MissingSchema::Create);
    CreateDataTables(pg_engine_side, Layout::Current);
    Database pg_hand_side(TempFolder("tikora-bench-pg-append-hand"), uri, "append_hand",
                          MissingSchema::Create);
    CreateDataTables(pg_hand_side, Layout::Current);
    Database pg_copy_side(TempFolder("tikora-bench-pg-append-copy"), uri, "append_copy",
                          MissingSchema::Create);
    CreateDataTables(pg_copy_side, Layout::Current);
    // A separate connection in the COPY schema.
    PgConnection copy(uri, "append_copy");
    const std::string files_engine_dir = TempFolder("tikora-bench-pg-append-files");
    CreateDataTables(files_engine_dir, Layout::Current);
    const std::string files_hand_dir = TempFolder("tikora-bench-pg-append-sqlite");
    CreateDataTables(files_hand_dir, Layout::Current);
    Database files_engine_side(files_engine_dir);

    Line l(fmt::format("append {} records in one transaction (Table vs prepared INSERT)",
                       append_rows));
    // Each append is timed once, not interleaved, so every side starts from empty tables.
    l.pg.engine = TimeOnce([&] { AppendThroughTable(pg_engine_side, append_rows); });
    l.pg.raw = TimeOnce([&] { AppendPrepared(uri, "append_hand", append_rows); });
    const double copy_s = TimeOnce([&] { AppendCopy(copy, append_rows); });
    l.files.engine = TimeOnce([&] { AppendThroughTable(files_engine_side, append_rows); });
    l.files.raw = TimeOnce([&] { AppendSqlite(files_hand_dir + "/TimeHist.DAT", append_rows); });
    // Appends one record to the main server schema. This runs after every read measurement, so it
    // changes no measured result.
    l.pg_engine_plan = plans.Record([&] { AppendThroughTable(pg, 1); });
    l.pg_hand_plan = "(prepared INSERT)";
    add(std::move(l));
    // COPY is shown as a reference: each append's time as a multiple of the COPY's time.
    std::printf("  COPY of the same records: %.3f s (engine %.1fx, prepared INSERT %.1fx of it)\n",
                copy_s, lines.back().pg.engine / copy_s, lines.back().pg.raw / copy_s);
    // Every append schema must end up holding exactly append_rows rows.
    for (const char* schema : {"append_engine", "append_hand", "append_copy"}) {
      const PgResult r = pg_hand.connection().Exec(
          fmt::format("SELECT count(*) FROM {}.\"TimeHist\"", QuoteIdent(schema)));
      Expect(std::stoll(std::string(r.Text(0, 0))) == append_rows, "appended rows");
    }
  }

  PrintTable(lines);
  std::printf("\n(%d result mismatches; %zu cells read)\n", mismatches, cells_read);
  held.Close();
  std::filesystem::remove_all(files_dir);
  std::filesystem::remove_all(pg_dir);
  // Exits with 1 if any result check failed.
  return mismatches == 0 ? 0 : 1;
}
