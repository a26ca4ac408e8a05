// Shared by the window benchmarks: a time history of many records written straight into its
// table file, with the file's indexes dropped during the fill and built again after it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tikora::bench {

inline void ExecOrDie(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
    std::exit(1);
  }
}

// Appends `rows` records of 50 users and 40 accounts to the TimeHist table file `file`, one every
// 10 minutes from 2020-01-01 on, each lasting 9 minutes, with comments of many different texts
// (so that ordering by them is real work), every second one printed.
inline void FillTimeHistory(const std::string& file, std::int64_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::exit(1);
  }
  std::vector<std::string> indexes;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql NOT NULL", -1,
                     &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    indexes.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  ExecOrDie(db, "BEGIN");
  for (const auto& sql : indexes) {
    const std::size_t name_start = sql.find('"');
    const std::size_t name_end = sql.find('"', name_start + 1);
    ExecOrDie(db, "DROP INDEX " + sql.substr(name_start, name_end - name_start + 1));
  }
  ExecOrDie(db,
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                std::to_string(rows) +
                ") INSERT INTO TimeHist (\"User ID\", Account, \"Start Time\", \"End Time\", "
                "Comments, Synch, Printed, Billable, NumItems) SELECT 'user' || (i % 50), "
                "'ACCT' || (i % 40), "
                "strftime('%Y-%m-%d %H:%M:%f', '2020-01-01', printf('+%d minutes', i * 10)), "
                "strftime('%Y-%m-%d %H:%M:%f', '2020-01-01', printf('+%d minutes', i * 10 + 9)), "
                "'work ' || ((i * 7919) % 100003), 0, i % 2, 1, 0 FROM n");
  for (const auto& sql : indexes) ExecOrDie(db, sql);
  ExecOrDie(db, "COMMIT");
  sqlite3_close(db);
}

}  // namespace tikora::bench
