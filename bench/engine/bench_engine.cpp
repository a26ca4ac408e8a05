// Engine benchmarks, each against raw SQLite doing the same work in the same run.
//
//   bench_engine [ROWS]        (default 1,000,000 time records)
//
// Prints one line per measurement: the engine's time, the baseline's time and their ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/table.h"
#include "engine/table_file.h"

using namespace tikora;
using namespace tikora::engine;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time on the steady clock since `since`, in seconds as a double, so a wall-clock change
// during a run cannot skew it.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Prints one Markdown table row. The ratio is engine over baseline, so 2.0 s against 0.5 s prints
// 4.00x; a zero baseline prints 0.00 instead of dividing by zero.
void Report(const char* what, double engine_s, double baseline_s, const char* unit_note = "") {
  std::printf("| %-52s | %12.6f | %12.6f | %6.2fx |%s\n", what, engine_s, baseline_s,
              baseline_s > 0 ? engine_s / baseline_s : 0.0, unit_note);
  std::fflush(stdout);
}

// The stored text of one time record's fields; an open record's `end` is computed anyway and
// simply not written.
struct Record {
  std::string user, account, start, end;
};

// Depends only on `i`, so the engine side and the SQLite side build identical rows. For example, i
// = 53 gives user3, ACCT13, a start 530 minutes after the first midnight, and an end 9 minutes
// (540,000 ms) after that.
Record MakeRecord(std::int64_t i) {
  // 50 users, 40 accounts, one record every 10 minutes from 2020 on; the newest 1% still open.
  std::int64_t start_ms = ToMilliseconds(EncodeDate(2020, 1, 1)) + i * 600'000;
  Record r;
  r.user = "user" + std::to_string(i % 50);
  r.account = "ACCT" + std::to_string(i % 40);
  r.start = FormatIsoTimestamp(FromMilliseconds(start_ms));
  r.end = FormatIsoTimestamp(FromMilliseconds(start_ms + 540'000));
  return r;
}

// Deletes whatever a previous run left, so every run starts on an empty folder.
std::string TempFolder(const char* name) {
  std::string dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  // The optional argument is read with atoll.
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  // Index of the first open record. With 1,000,000 rows this is 990,000, so the last 10,000
  // records get no End Time.
  const std::int64_t open_from = rows - rows / 100;
  std::printf("Engine benchmarks over %lld time records\n\n", static_cast<long long>(rows));
  std::printf("| measurement | engine (s) | raw SQLite (s) | ratio |\n|---|---|---|---|\n");

  // ---- Append in one transaction
  const std::string engine_dir = TempFolder("tikora-bench-engine");
  // Both folders get the same layout. The raw side then opens its own TimeHist.DAT directly with
  // SQLite, so the baseline writes into the same schema without sharing rows.
  CreateDataTables(engine_dir, Layout::Current);
  Database db(engine_dir);
  double engine_append;
  {
    Table t(db, "TimeHist");
    t.Open();
    auto t0 = Clock::now();
    // The single transaction is inside the timed span, and so is the Commit, which matches
    // BEGIN…COMMIT on the raw side.
    db.StartTransaction({"TimeHist"});
    for (std::int64_t i = 0; i < rows; ++i) {
      Record r = MakeRecord(i);
      t.Append();
      // Field numbers match the raw INSERT's columns: 1 User ID, 2 Account, 4 Start Time, 5 End
      // Time, 6 Comments. Field 3 is left unset, just as the raw side names no Job_Code.
      t.SetFieldValue(1, Value::Text(r.user));
      t.SetFieldValue(2, Value::Text(r.account));
      t.SetFieldValue(4, Value::Text(r.start));
      // Open records leave End Time unset, where the raw side binds NULL.
      if (i < open_from) t.SetFieldValue(5, Value::Text(r.end));
      t.SetFieldValue(6, Value::Text("work"));
      t.Post();
    }
    db.Commit();
    engine_append = Seconds(t0);
  }
  const std::string raw_dir = TempFolder("tikora-bench-raw");
  CreateDataTables(raw_dir, Layout::Current);
  sqlite3* raw = nullptr;
  sqlite3_open((raw_dir + "/TimeHist.DAT").c_str(), &raw);
  double raw_append;
  {
    auto t0 = Clock::now();
    // IMMEDIATE takes the write lock at BEGIN rather than at the first INSERT.
    sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO TimeHist (\"User ID\", Account, \"Start Time\", \"End Time\", "
                       "Comments) VALUES (?, ?, ?, ?, ?)",
                       -1, &ins, nullptr);
    for (std::int64_t i = 0; i < rows; ++i) {
      Record r = MakeRecord(i);
      // SQLITE_TRANSIENT makes SQLite copy the text, because `r` is destroyed at the end of each
      // iteration. The literal "work" lives for the whole program, hence SQLITE_STATIC.
      sqlite3_bind_text(ins, 1, r.user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, r.account.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, r.start.c_str(), -1, SQLITE_TRANSIENT);
      if (i < open_from)
        sqlite3_bind_text(ins, 4, r.end.c_str(), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(ins, 4);
      sqlite3_bind_text(ins, 5, "work", -1, SQLITE_STATIC);
      sqlite3_step(ins);
      // Reset lets the one prepared statement be reused. Every parameter, including 4, is bound
      // again on each pass, so no value carries over from the previous row.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    raw_append = Seconds(t0);
  }
  Report("append all records in one transaction", engine_append, raw_append);

  // ---- Open a cursor on the Start Time index
  Table t(db, "TimeHist");
  // The index is chosen before the timed Open, so the time includes opening in Start Time order.
  t.SetIndexName("Start Time");
  auto t0 = Clock::now();
  t.Open();
  double engine_open = Seconds(t0);
  t0 = Clock::now();
  {
    sqlite3_stmt* s = nullptr;
    // The baseline reads every rowid in the same order. The rowid breaks ties between equal start
    // times.
    sqlite3_prepare_v2(raw, "SELECT rowid FROM TimeHist ORDER BY \"Start Time\", rowid", -1, &s,
                       nullptr);
    std::int64_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_int64(s, 0) > 0;
    sqlite3_finalize(s);
    if (n != rows) std::printf("row count mismatch\n");
  }
  Report("open a cursor on the \"Start Time\" index (target < 1 s)", engine_open, Seconds(t0));

  // ---- Random jumps
  constexpr int kJumps = 2000;
  // The fixed seed makes the jump sequence repeatable. The same generator goes on into the raw
  // loop, so the two sides visit different rows.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int64_t> any(0, rows - 1);
  t0 = Clock::now();
  std::int64_t checksum = 0;
  for (int j = 0; j < kJumps; ++j) {
    t.First();
    // Moves from the first row, so a draw of k lands on the k-th row in Start Time order.
    t.MoveBy(static_cast<int>(any(rng)));
    // Summing the values gives the reads a visible use; the checksum is printed at the end.
    checksum += t.FieldValue("ID").AsInteger();
  }
  double engine_jump = Seconds(t0) / kJumps;
  t0 = Clock::now();
  {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, "SELECT * FROM TimeHist WHERE rowid = ?", -1, &s, nullptr);
    for (int j = 0; j < kJumps; ++j) {
      // Draws run from 0, while rowids start at 1, so a draw of 0 looks up rowid 1.
      sqlite3_bind_int64(s, 1, any(rng) + 1);
      if (sqlite3_step(s) == SQLITE_ROW) checksum += sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  Report("jump to a random row, per jump (target < 5 ms)", engine_jump, Seconds(t0) / kJumps);

  // ---- FindKey on AccountEndTimeUserId: the running record of a user on an account
  constexpr int kFinds = 2000;
  // Switching the index on the already open cursor; FindKey then searches in this index's key
  // order.
  t.SetIndexName("AccountEndTimeUserId");
  t0 = Clock::now();
  int found = 0;
  for (int j = 0; j < kFinds; ++j) {
    // Cycles through the open records only. With 1,000,000 rows, j = 2500 gives record 990,000 +
    // 2500 % 10,000 = 992,500.
    Record r = MakeRecord(open_from + (j % (rows - open_from)));
    // A NULL End Time in the key selects the running record of that user on that account; `found`
    // counts the hits.
    found += t.FindKey({Value::Text(r.account), Value::Null(), Value::Text(r.user)});
  }
  double engine_find = Seconds(t0) / kFinds;
  t0 = Clock::now();
  {
    sqlite3_stmt* s = nullptr;
    // ORDER BY the index's columns with LIMIT 1 takes the first match in index order, which is
    // what FindKey positions on.
    sqlite3_prepare_v2(raw,
                       "SELECT * FROM TimeHist WHERE Account = ? AND \"End Time\" IS NULL AND "
                       "\"User ID\" = ? ORDER BY Account, \"End Time\", \"User ID\" LIMIT 1",
                       -1, &s, nullptr);
    for (int j = 0; j < kFinds; ++j) {
      Record r = MakeRecord(open_from + (j % (rows - open_from)));
      sqlite3_bind_text(s, 1, r.account.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, r.user.c_str(), -1, SQLITE_TRANSIENT);
      found += sqlite3_step(s) == SQLITE_ROW;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  Report("FindKey on AccountEndTimeUserId, per search (target < 0.1 ms)", engine_find,
         Seconds(t0) / kFinds);

  // ---- The damage check the administrator makes on a changed table file, against reading every
  // row of the same file once (the least any use of all the data costs).
  t.Close();
  t0 = Clock::now();
  // Only the overall verdict is used, for the note on the report line.
  const bool sound = Verify(db, "TimeHist").ok;
  double engine_check = Seconds(t0);
  t0 = Clock::now();
  {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, "SELECT * FROM TimeHist", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) checksum += sqlite3_column_bytes(s, 4);
    sqlite3_finalize(s);
  }
  Report("integrity check of the table file vs reading every row", engine_check, Seconds(t0),
         sound ? "" : " (the check found damage)");
  // Printing these totals keeps every measured read in use.
  std::printf("\n(checksum %lld, found %d)\n", static_cast<long long>(checksum), found);
  sqlite3_close(raw);
  // Both temporary folders are removed; the raw connection was closed just before.
  std::filesystem::remove_all(engine_dir);
  std::filesystem::remove_all(raw_dir);
  return 0;
}
