// Restructuring, checks and repair on table files and on PostgreSQL; replacing the server's tables.
//
// Rows are written and read with plain SQL past the engine (its own connection to the table file,
// or a session of its own on the schema), as another client of the storage would see them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/error_code.h"
#include "engine/errors.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/testing.h"
#include "engine/maintenance.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "engine/schema.h"
#include "engine/table_file.h"

namespace tikora::engine::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

enum class Backend { Files, Server };
constexpr const char* kSchema = "Firm One";

std::string MakeFolder() {
  char tmpl[] = "/tmp/tikora-maint-XXXXXX";
  return mkdtemp(tmpl);
}

// Every row of `sql` on the table file at `path`, values as text ("" for NULL).
Rows FileRows(const std::string& path, const std::string& sql) {
  FileConnection c(path);
  Stmt s(c.db, sql);
  Rows rows;
  while (s.Step()) {
    rows.emplace_back();
    for (int i = 0; i < s.ColumnCount(); ++i) rows.back().push_back(s.Text(i));
  }
  return rows;
}

Rows ServerRows(PgConnection& pg, const std::string& sql) {
  const PgResult r = pg.Exec(sql);
  Rows rows;
  for (int i = 0; i < r.rows(); ++i) {
    rows.emplace_back();
    for (int k = 0; k < r.columns(); ++k) rows.back().emplace_back(r.Text(i, k));
  }
  return rows;
}

class BothBackendsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir_ = MakeFolder();
    if (GetParam() == Backend::Server) uri_ = PgTestServer::Get().CreateDatabase();
    db_ = Open();
    CreateDataTables(*db_, Layout::Base);
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }

  // The installation's tables as another program opens them.
  std::unique_ptr<Database> Open() {
    if (uri_.empty()) return std::make_unique<Database>(dir_);
    return std::make_unique<Database>(dir_, uri_, kSchema);
  }

  // Plain SQL on one table; unqualified names find it on either back end.
  Rows Sql(const std::string& table, const std::string& sql) {
    if (uri_.empty()) return FileRows(db_->TableFilePath(table), sql);
    PgConnection pg(uri_, kSchema);
    return ServerRows(pg, sql);
  }

  std::string dir_, uri_;
  std::unique_ptr<Database> db_;
};

INSTANTIATE_TEST_SUITE_P(BackEnds, BothBackendsTest,
                         ::testing::Values(Backend::Files, Backend::Server),
                         [](const auto& backend) {
                           return backend.param == Backend::Files ? "Files" : "Server";
                         });

TEST_P(BothBackendsTest, RestructureKeepsRowsByFieldNumberAndTheCounter) {
  Sql("JobCodes", R"(INSERT INTO "JobCodes" ("Job Code", "Description") VALUES ('J1', 'Design'))");
  Sql("JobCodes", R"(INSERT INTO "JobCodes" ("Job Code") VALUES ('J2'))");

  // Field 1 takes a new name and field 2 the name field 1 gave up; field 3 is new.
  TableDef def = db_->Definition("JobCodes");
  def.fields[0].name = "Code";
  def.fields[1].name = "Job Code";
  def.fields.push_back(FieldDef{3, "Active", FieldType::Boolean, 0, false, "True"});
  def.indexes = {{"", {"Code"}, true, true, false, false, IndexCompression::None},
                 {"Active", {"Active"}, false, false, false, false, IndexCompression::DupByte}};
  def.version = {1, 2};
  Restructure(*db_, "JobCodes", def);

  EXPECT_EQ(Sql("JobCodes", R"(SELECT "Code", "Job Code", CAST("Active" AS INTEGER) )"
                            R"(FROM "JobCodes" ORDER BY "Code")"),
            (Rows{{"J1", "Design", "1"}, {"J2", "", "1"}}));
  EXPECT_EQ(db_->Definition("JobCodes"), def);
  EXPECT_EQ(Open()->Definition("jobcodes"), def);  // what another program reads
  const VerifyResult check = Verify(*db_, "JobCodes");
  EXPECT_TRUE(check.ok) << ::testing::PrintToString(check.problems);

  // The auto-increment counter survives: a number given once is not given again.
  Sql("TimeHist", R"(INSERT INTO "TimeHist" ("User ID") VALUES ('a'))");
  Sql("TimeHist", R"(INSERT INTO "TimeHist" ("User ID") VALUES ('b'))");
  Sql("TimeHist", R"(DELETE FROM "TimeHist" WHERE "User ID" = 'b')");
  TableDef hist = db_->Definition("TimeHist");
  hist.fields.push_back(FieldDef{8, "ClientID", FieldType::String, 10, false, ""});
  Restructure(*db_, "TimeHist", hist);
  Sql("TimeHist", R"(INSERT INTO "TimeHist" ("User ID") VALUES ('c'))");
  EXPECT_EQ(Sql("TimeHist", R"(SELECT "ID", "User ID" FROM "TimeHist" ORDER BY "ID")"),
            (Rows{{"1", "a"}, {"3", "c"}}));
}

TEST_P(BothBackendsTest, ExclusiveOperationsAreRefusedWhileAnotherProgramHasTheTableOpen) {
  Sql("JobCodes", R"(INSERT INTO "JobCodes" ("Job Code") VALUES ('J1'))");
  TableDef def = db_->Definition("JobCodes");
  def.fields.push_back(FieldDef{3, "Rate", FieldType::Currency, 0, false, "0"});
  const std::unique_ptr<Database> other = Open();
  {
    TableLock open_there = other->LockShared(other->ResolveTable("JobCodes"));
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"restructure", [&] { Restructure(*db_, "JobCodes", def); }},
        {"repair", [&] { Repair(*db_, "JobCodes", true); }},
    };
    for (const auto& [name, run] : operations) EXPECT_EQ(CodeOf(run), kErrAccessDenied) << name;
    EXPECT_EQ(db_->Definition("JobCodes").fields.size(), 2u);
  }
  Restructure(*db_, "JobCodes", def);  // once the other program let go
  EXPECT_EQ(Sql("JobCodes", R"(SELECT "Job Code", CAST("Rate" AS INTEGER) FROM "JobCodes")"),
            (Rows{{"J1", "0"}}));
}

TEST_P(BothBackendsTest, ASoundTableVerifiesAndARepairKeepsEveryRow) {
  for (const char* code : {"J1", "J2", "J3"})
    Sql("JobCodes", std::string(R"(INSERT INTO "JobCodes" ("Job Code") VALUES (')") + code + "')");
  for (const auto& check : {Verify(*db_, "JobCodes"), QuickVerify(*db_, "JobCodes")})
    EXPECT_TRUE(check.ok) << ::testing::PrintToString(check.problems);
  const RepairResult r = Repair(*db_, "JobCodes", /*force_index_rebuild=*/true);
  EXPECT_EQ(r.salvaged, 3);
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(Sql("JobCodes", R"(SELECT count(*) FROM "JobCodes")"), (Rows{{"3"}}));
  EXPECT_TRUE(Verify(*db_, "JobCodes").ok);
  SetTableInfo(*db_, "JobCodes", "Jobs", {1, 9});
  EXPECT_EQ(Open()->Definition("JobCodes").title, "Jobs");
  EXPECT_EQ(Open()->Definition("JobCodes").version, (UserVersion{1, 9}));
}

// ---- the server only ------------------------------------------------------------------------

class ServerMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeFolder();
    uri_ = PgTestServer::Get().CreateDatabase();
    db_ = std::make_unique<Database>(dir_, uri_, kSchema);
    CreateDataTables(*db_, Layout::Current);
    pg_ = std::make_unique<PgConnection>(uri_, kSchema);
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }
  std::string IndexName(const std::string& table, const std::string& index) {
    const TableDef& def = db_->Definition(table);
    return "\"" + SqliteIndexName(def, *def.FindIndex(index)) + "\"";
  }

  std::string dir_, uri_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<PgConnection> pg_;  // another client of the server, past the engine
};

bool Mentions(const VerifyResult& r, const std::string& text) {
  for (const auto& p : r.problems)
    if (p.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(ServerMaintenanceTest, ChecksReportWhatTheServerShowsAndRepairRebuildsIndexes) {
  const struct {
    const char* damage;
    std::string sql;
    const char* reported;
    bool repaired;
  } cases[] = {
      {"index dropped", "DROP INDEX " + IndexName("JobCodes", "Description"), "is missing", true},
      {"index invalid",
       "UPDATE pg_index SET indisvalid = false WHERE indexrelid = to_regclass('" +
           IndexName("JobCodes", "Description") + "')",
       "is not valid", true},
      {"index not unique",
       "DROP INDEX " + IndexName("JobCodes", "") + "; CREATE INDEX " + IndexName("JobCodes", "") +
           R"( ON "JobCodes" ("Job Code"))",
       "does not match", true},
      {"column retyped", R"(ALTER TABLE "JobCodes" ALTER COLUMN "Description" TYPE text)",
       "is of type text", false},
      {"column added", R"(ALTER TABLE "JobCodes" ADD COLUMN "Extra" integer)",
       "column 'Extra' that its definition does not name", false},
      {"column dropped", R"(ALTER TABLE "JobCodes" DROP COLUMN "Active")", "has no column 'Active'",
       false},
      {"rows table dropped", R"(DROP TABLE "JobCodes")", "has no rows table", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    pg_->Exec(c.sql);
    for (const auto& check : {Verify(*db_, "JobCodes"), QuickVerify(*db_, "JobCodes")}) {
      EXPECT_FALSE(check.ok);
      EXPECT_TRUE(Mentions(check, c.reported)) << ::testing::PrintToString(check.problems);
    }
    if (c.repaired) {
      Repair(*db_, "JobCodes", false);
      const VerifyResult after = Verify(*db_, "JobCodes");
      EXPECT_TRUE(after.ok) << ::testing::PrintToString(after.problems);
    }
    // The next case starts from a sound table.
    pg_->Exec(
        R"(DROP TABLE IF EXISTS "JobCodes"; DELETE FROM tikora_tables WHERE table_name = 'JobCodes')");
    CreatePgTable(*pg_, kSchema, *CurrentTableDef("JobCodes"));
    db_->InvalidateDefinition("JobCodes");
  }
}

TEST_F(ServerMaintenanceTest, RetypingCutsTextsAndAValueThatDoesNotConvertChangesNothing) {
  pg_->Exec(R"(INSERT INTO "JobCodes" ("Job Code", "Description") VALUES ('J1', 'Design'))");
  TableDef def = db_->Definition("JobCodes");
  def.fields[def.FieldIndex("Description")].size = 4;
  Restructure(*db_, "JobCodes", def);
  EXPECT_EQ(ServerRows(*pg_, R"(SELECT "Description" FROM "JobCodes")"), (Rows{{"Desi"}}));
  EXPECT_EQ(db_->Definition("JobCodes"), def);

  TableDef numeric = def;
  numeric.fields[numeric.FieldIndex("Job Code")].type = FieldType::Integer;
  numeric.fields[numeric.FieldIndex("Job Code")].size = 0;
  EXPECT_EQ(CodeOf([&] { Restructure(*db_, "JobCodes", numeric); }), kErrValueOutOfRange);
  EXPECT_EQ(db_->Definition("JobCodes"), def);
  EXPECT_TRUE(Verify(*db_, "JobCodes").ok);
  EXPECT_EQ(CodeOf([&] { ConvertTableFile(*db_, "JobCodes"); }), kErrInternal);
}

TEST_F(ServerMaintenanceTest, ReplacingTablesIsAllOrNothingAndWaitsForNobody) {
  pg_->Exec(R"(INSERT INTO "JobCodes" ("Job Code") VALUES ('OLD'))");
  const std::string files = MakeFolder();
  CreateTableFile(files + "/JobCodes.DAT", *CurrentTableDef("JobCodes"));
  CreateTableFile(files + "/Clients.DAT", *CurrentTableDef("Clients"));
  FileRows(files + "/JobCodes.DAT", R"(INSERT INTO "JobCodes" ("Job Code") VALUES ('NEW'))");
  Database source(files);
  const auto codes = [&] { return ServerRows(*pg_, R"(SELECT "Job Code" FROM "JobCodes")"); };
  {
    Database other(dir_, uri_, kSchema);
    TableLock open_there = other.LockShared("Clients");
    EXPECT_EQ(CodeOf([&] { ReplaceTablesInPostgres(source, *db_); }), kErrAccessDenied);
    EXPECT_EQ(codes(), (Rows{{"OLD"}}));
  }
  const auto copies = ReplaceTablesInPostgres(source, *db_);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(codes(), (Rows{{"NEW"}}));
  EXPECT_EQ(db_->TableNames().size(), DataTableNames().size());  // the others stay
  for (const char* table : {"JobCodes", "Clients", "TimeHist"})
    EXPECT_TRUE(Verify(*db_, table).ok) << table;
  fs::remove_all(files);
}

}  // namespace
}  // namespace tikora::engine::test
