// Copying a data folder's time records to PostgreSQL: the copier (rows sent by COPY) against the
// same work with one INSERT per row, in the same run on the same rows.
//
//   bench_pgcopy [ROWS]        (default 100,000 time records)
//
// Both sides read the table file, write the rows in one transaction and read them back to compare
// checksums, as the copier does; they differ only in how the rows travel. The server is a private
// one started for the run (the test server; its binaries must be installed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/database.h"
#include "engine/internal/database_access.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/pg_values.h"
#include "engine/internal/table_file_io.h"
#include "engine/maintenance.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "engine/sql_dialect.h"

using namespace tikora;
using namespace tikora::engine;
using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<Value>>;

namespace {

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string ColumnList(const TableDef& def) {
  std::string out;
  for (const auto& f : def.fields) out += (out.empty() ? "" : ", ") + QuoteIdent(f.name);
  return out;
}

// Fills the data folder's TimeHist with `rows` closed records of 50 users and 40 accounts.
void FillTimeHist(Database& db, std::int64_t rows) {
  const std::string schema = db.ResolveTable("TimeHist");
  WriteTransaction tx(db, {schema});
  Stmt& insert = internal::DatabaseAccess::Prepare(
      db, fmt::format("INSERT INTO {}.\"TimeHist\" (\"User ID\", Account, Job_Code, \"Start "
                      "Time\", \"End Time\", Comments, Synch) VALUES (?, ?, ?, ?, ?, ?, 1)",
                      QuoteIdent(schema)));
  const std::int64_t base_ms = ToMilliseconds(EncodeDate(2020, 1, 1));
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t start_ms = base_ms + i * 600'000;
    insert.BindText(1, "user" + std::to_string(i % 50))
        .BindText(2, "ACCT" + std::to_string(i % 40))
        .BindText(3, "JOB" + std::to_string(i % 7))
        .BindText(4, FormatIsoTimestamp(FromMilliseconds(start_ms)))
        .BindText(5, FormatIsoTimestamp(FromMilliseconds(start_ms + 540'000)))
        .BindText(6, i % 10 == 0 ? "tab\there, \\ and\nnew line" : "work");
    insert.Step();
    insert.Reset();
  }
  tx.Commit();
}

Rows ReadFileRows(Database& db, const TableDef& def) {
  AttachLease lease(db, def.name);
  ReadTransaction read(db);
  Stmt& s = internal::DatabaseAccess::Prepare(
      db, fmt::format("SELECT {} FROM {}.{} ORDER BY rowid", ColumnList(def), QuoteIdent(def.name),
                      QuoteIdent(def.name)));
  Rows rows;
  while (s.Step()) {
    std::vector<Value> row;
    for (std::size_t i = 0; i < def.fields.size(); ++i)
      row.push_back(FromStorage(def.fields[i], s, static_cast<int>(i)));
    rows.push_back(std::move(row));
  }
  s.Reset();
  return rows;
}

// The copier's work for TimeHist with one INSERT per row; returns the checksum read back.
std::string CopyRowByRow(Database& db, const std::string& uri, const std::string& schema) {
  const TableDef def = db.Definition("TimeHist");
  const Rows rows = ReadFileRows(db, def);
  PgConnection pg(uri);
  pg.Begin(PgIsolation::Serializable);
  EnsurePgSchema(pg, schema);
  CreatePgTable(pg, schema, def);
  std::string marks;
  for (std::size_t i = 0; i < def.fields.size(); ++i)
    marks += fmt::format("{}${}", i ? ", " : "", i + 1);
  const std::string insert = fmt::format("INSERT INTO {} ({}) VALUES ({})",
                                         PgQualified(schema, def.name), ColumnList(def), marks);
  for (const auto& row : rows) {
    std::vector<PgParam> params;
    for (std::size_t i = 0; i < row.size(); ++i) params.push_back(PgText(def.fields[i], row[i]));
    pg.Exec(insert, params);
  }
  std::vector<FieldType> types;
  for (const auto& f : def.fields) types.push_back(f.type);
  const Rows back =
      pg.RowValues(fmt::format("SELECT {} FROM {} ORDER BY {}", ColumnList(def),
                               PgQualified(schema, def.name), QuoteIdent(kPgRowIdColumn)),
                   {}, types);
  pg.Commit();
  const std::string sum = RowsChecksum(def, back);
  if (back.size() != rows.size() || sum != RowsChecksum(def, rows)) {
    std::fprintf(stderr, "row-by-row copy does not match its source\n");
    std::exit(1);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100'000;
  const std::string dir = (std::filesystem::temp_directory_path() / "tikora-bench-pgcopy").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  CreateDataTables(dir, Layout::Current);
  Database db(dir);
  FillTimeHist(db, rows);
  const std::string uri = test::PgTestServer::Get().CreateDatabase();

  auto t0 = Clock::now();
  const std::string row_sum = CopyRowByRow(db, uri, "row_by_row");
  const double row_by_row = Seconds(t0);

  // The copier copies every table of the folder; all but TimeHist are empty.
  t0 = Clock::now();
  std::string copy_sum;
  for (const TableCopy& c : CopyTablesToPostgres(db, uri, "copier"))
    if (c.table == "TimeHist") copy_sum = c.checksum;
  const double copier = Seconds(t0);
  if (copy_sum != row_sum) {
    std::fprintf(stderr, "the two copies differ: %s, %s\n", copy_sum.c_str(), row_sum.c_str());
    return 1;
  }
  std::printf("Copying %lld time records to PostgreSQL (written, read back, compared)\n\n",
              static_cast<long long>(rows));
  std::printf("| path | seconds | ratio |\n|---|---|---|\n");
  std::printf("| one INSERT per row | %.2f | 1.00 |\n", row_by_row);
  std::printf("| copier (COPY) | %.2f | %.2f |\n", copier, copier / row_by_row);
  std::filesystem::remove_all(dir);
  return 0;
}
