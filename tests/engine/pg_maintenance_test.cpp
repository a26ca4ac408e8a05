// Restructuring, checks and repair on table files and on PostgreSQL; replacing the server's tables.
//
// Damage on the server is made with plain SQL past the engine, by a session of its own.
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
#include "engine/schema.h"
#include "engine/table.h"
#include "engine/table_file.h"
#include "engine_fixture.h"
#include "test_folder.h"

namespace tikora::engine::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

std::string MakeFolder() {
  return ::tikora::test::MakeTestFolder("tikora-maint");
}

// Every row of `sql` on the table file at `path`, values as text ("" for NULL).
Rows FileRows(const std::string& path, const std::string& sql) {
  // Opens the table file itself and steps through `sql` past the engine; the replace test also
  // runs an INSERT through it and ignores the empty result.
  FileConnection c(path);
  Stmt s(c.db, sql);
  Rows rows;
  while (s.Step()) {
    rows.emplace_back();
    for (int i = 0; i < s.ColumnCount(); ++i) rows.back().push_back(s.Text(i));
  }
  return rows;
}

// Each cell of the server's result as text, row by row, through the connection given.
Rows ServerRows(PgConnection& pg, const std::string& sql) {
  const PgResult r = pg.Exec(sql);
  Rows rows;
  for (int i = 0; i < r.rows(); ++i) {
    rows.emplace_back();
    for (int k = 0; k < r.columns(); ++k) rows.back().emplace_back(r.Text(i, k));
  }
  return rows;
}

// The named fields of every row of `table` in the order of its primary index, as text.
Rows TableRows(Database& db, const std::string& table, const std::vector<std::string>& fields) {
  Table t(db, table);
  t.Open();
  Rows rows;
  for (t.First(); !t.Eof(); t.Next()) {
    rows.emplace_back();
    // Values come through the engine, so NULLs and booleans read as the engine's text, such as ""
    // or "True".
    for (const auto& f : fields) rows.back().push_back(t.FieldValue(f).AsText());
  }
  return rows;
}

// Fields not named keep what Append gave them, which is how J1 gets Active "True" in the
// restructure test.
void AppendRow(Table& t, const std::vector<std::pair<std::string, Value>>& values) {
  t.Append();
  for (const auto& [field, value] : values) t.SetFieldValue(field, value);
  t.Post();
}

using MaintenanceOnBothTest = BackEndTest;
INSTANTIATE_ON_BOTH_BACK_ENDS(MaintenanceOnBothTest);

TEST_P(MaintenanceOnBothTest, RestructureKeepsRowsByFieldNumberAndTheCounter) {
  const std::unique_ptr<Database> db = OpenDb();
  {
    Table jobs(*db, "JobCodes");
    jobs.Open();
    AppendRow(jobs, {{"Job Code", Value::Text("J1")}, {"Description", Value::Text("Design")}});
    AppendRow(jobs, {{"Job Code", Value::Text("J2")}, {"Active", Value::Boolean(false)}});
  }
  // Field 1 takes a new name and field 2 the name field 1 gave up; field 5 goes, field 6 comes.
  TableDef def = db->Definition("JobCodes");
  // Field 1 ends up named "Code" and field 2 "Job Code". The expected J1 under Code and Design
  // under Job Code show that rows follow field numbers, where matching by name would put J1 under
  // the new Job Code.
  def.fields[0].name = "Code";
  def.fields[1].name = "Job Code";
  def.fields.erase(def.fields.begin() + def.FieldIndex("ChargeAccount"));
  // The new field's default "none" fills it in the rows already there.
  def.fields.push_back(FieldDef{6, "Note", FieldType::String, 20, false, "none"});
  // The index named "" moves to the renamed field, and Active gets a second index with its own
  // compression.
  def.indexes = {{"", {"Code"}, true, true, false, false, IndexCompression::None},
                 {"Active", {"Active"}, false, false, false, false, IndexCompression::DupByte}};
  def.version = {1, 9};
  Restructure(*db, "JobCodes", def);

  EXPECT_EQ(TableRows(*db, "JobCodes", {"Code", "Job Code", "Active", "Note"}),
            (Rows{{"J1", "Design", "True", "none"}, {"J2", "", "False", "none"}}));
  // A second Database asking with the name in lower case must get the same definition.
  EXPECT_EQ(OpenDb()->Definition("jobcodes"), def);  // what another program reads
  const VerifyResult check = Verify(*db, "JobCodes");
  EXPECT_TRUE(check.ok) << ::testing::PrintToString(check.problems);

  // The auto-increment counter survives: a number given once is not given again.
  Table hist(*db, "TimeHist");
  hist.Open();
  // With the last row deleted before restructuring, the next row must take 3; a counter rebuilt
  // from the remaining rows would hand out the deleted row's number again.
  AddTime(hist, "a", "P", "2023-01-01 08:00");
  AddTime(hist, "a", "P", "2023-01-01 09:00");
  hist.Last();
  hist.Delete();
  hist.Close();
  TableDef hist_def = db->Definition("TimeHist");
  hist_def.fields.push_back(FieldDef{15, "Extra", FieldType::String, 10, false, ""});
  Restructure(*db, "TimeHist", hist_def);
  hist.Open();
  EXPECT_EQ(AddTime(hist, "a", "P", "2023-01-01 10:00"), 3);
}

TEST_P(MaintenanceOnBothTest, ExclusiveOperationsAreRefusedWhileAnotherProgramHasTheTableOpen) {
  const std::unique_ptr<Database> db = OpenDb();
  TableDef def = db->Definition("JobCodes");
  def.fields.push_back(FieldDef{6, "Note", FieldType::String, 20, false, ""});
  // A second Database stands for another program; its open table must block both exclusive
  // operations.
  const std::unique_ptr<Database> other = OpenDb();
  Table open_there(*other, "JobCodes");
  open_there.Open();
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"restructure", [&] { Restructure(*db, "JobCodes", def); }},
      {"repair", [&] { Repair(*db, "JobCodes", true); }},
  };
  for (const auto& [name, run] : operations) EXPECT_EQ(CodeOf(run), kErrAccessDenied) << name;
  // The refused restructure left the definition without the Note field.
  EXPECT_EQ(db->Definition("JobCodes").fields.size(), def.fields.size() - 1);
  open_there.Close();
  Restructure(*db, "JobCodes", def);  // once the other program let go
  EXPECT_EQ(db->Definition("JobCodes"), def);
}

TEST_P(MaintenanceOnBothTest, ASoundTableVerifiesAndARepairKeepsEveryRow) {
  const std::unique_ptr<Database> db = OpenDb();
  {
    Table jobs(*db, "JobCodes");
    jobs.Open();
    for (const char* code : {"J1", "J2", "J3"}) AppendRow(jobs, {{"Job Code", Value::Text(code)}});
  }
  // Both the full and the quick check must pass on an undamaged table.
  for (const auto& check : {Verify(*db, "JobCodes"), QuickVerify(*db, "JobCodes")})
    EXPECT_TRUE(check.ok) << ::testing::PrintToString(check.problems);
  const RepairResult r = Repair(*db, "JobCodes", /*force_index_rebuild=*/true);
  // All three rows are salvaged, and the primary index order gives them back as J1, J2, J3.
  EXPECT_EQ(r.salvaged, 3);
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(TableRows(*db, "JobCodes", {"Job Code"}), (Rows{{"J1"}, {"J2"}, {"J3"}}));
  EXPECT_TRUE(Verify(*db, "JobCodes").ok);
  // Title and version are stored, so a newly opened Database reads them.
  SetTableInfo(*db, "JobCodes", "Jobs", {1, 9});
  EXPECT_EQ(OpenDb()->Definition("JobCodes").title, "Jobs");
  EXPECT_EQ(OpenDb()->Definition("JobCodes").version, (UserVersion{1, 9}));
}

// ---- the server only ------------------------------------------------------------------------

class ServerMaintenanceTest : public DataFolderTest {
 protected:
  // url_ and schema_ come from the base class; the engine opens first, then a plain server
  // connection on the same schema.
  void SetUp() override {
    DataFolderTest::SetUp();
    db_ = OpenDb();
    pg_ = std::make_unique<PgConnection>(url_, schema_);
  }
  void TearDown() override {
    // Connections close in reverse order before the base class tears down.
    pg_.reset();
    db_.reset();
    DataFolderTest::TearDown();
  }
  BackEnd backend() const override { return BackEnd::Postgres; }

  // The server index name comes from SqliteIndexName on the engine's definition, wrapped in double
  // quotes for SQL; the index named "" is the unique one on Job Code.
  std::string IndexName(const std::string& table, const std::string& index) {
    const TableDef& def = db_->Definition(table);
    return "\"" + SqliteIndexName(def, *def.FindIndex(index)) + "\"";
  }

  std::unique_ptr<Database> db_;
  std::unique_ptr<PgConnection> pg_;  // another client of the server, past the engine
};

// True when any problem text contains `text`, so cases match a substring of a message, not the
// whole of it.
bool Mentions(const VerifyResult& r, const std::string& text) {
  for (const auto& p : r.problems)
    if (p.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(ServerMaintenanceTest, ChecksReportWhatTheServerShowsAndRepairRebuildsIndexes) {
  // Each case damages JobCodes with raw SQL, then both checks must fail naming the damage; only
  // the index cases are expected to be put right by Repair.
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
    // QuickVerify must see every one of these damages too, not only Verify.
    for (const auto& check : {Verify(*db_, "JobCodes"), QuickVerify(*db_, "JobCodes")}) {
      EXPECT_FALSE(check.ok);
      EXPECT_TRUE(Mentions(check, c.reported)) << ::testing::PrintToString(check.problems);
    }
    if (c.repaired) {
      // A repair without a forced rebuild must still rebuild a missing, invalid or non-unique
      // index.
      Repair(*db_, "JobCodes", false);
      const VerifyResult after = Verify(*db_, "JobCodes");
      EXPECT_TRUE(after.ok) << ::testing::PrintToString(after.problems);
    }
    // The next case starts from a sound table.
    pg_->Exec(
        R"(DROP TABLE IF EXISTS "JobCodes"; DELETE FROM tikora_tables WHERE table_name = 'JobCodes')");
    // The catalog row in tikora_tables goes with the table because CreatePgTable refuses a name
    // already taken; the engine's cached definition is then dropped so it reads the new one.
    CreatePgTable(*pg_, schema_, *CurrentTableDef("JobCodes"));
    db_->InvalidateDefinition("JobCodes");
  }
}

TEST_F(ServerMaintenanceTest, RetypingCutsTextsAndAValueThatDoesNotConvertChangesNothing) {
  // The row is put in with plain SQL, so only the server holds it.
  pg_->Exec(R"(INSERT INTO "JobCodes" ("Job Code", "Description") VALUES ('J1', 'Design'))");
  TableDef def = db_->Definition("JobCodes");
  // Size 4 cuts "Design" to "Desi" on the server.
  def.fields[def.FieldIndex("Description")].size = 4;
  Restructure(*db_, "JobCodes", def);
  EXPECT_EQ(ServerRows(*pg_, R"(SELECT "Description" FROM "JobCodes")"), (Rows{{"Desi"}}));
  EXPECT_EQ(db_->Definition("JobCodes"), def);

  TableDef numeric = def;
  // Job Code as an integer cannot hold "J1", so restructuring must fail and leave definition and
  // rows as they were.
  numeric.fields[numeric.FieldIndex("Job Code")].type = FieldType::Integer;
  numeric.fields[numeric.FieldIndex("Job Code")].size = 0;
  EXPECT_EQ(CodeOf([&] { Restructure(*db_, "JobCodes", numeric); }), kErrValueOutOfRange);
  EXPECT_EQ(db_->Definition("JobCodes"), def);
  EXPECT_TRUE(Verify(*db_, "JobCodes").ok);
  EXPECT_EQ(CodeOf([&] { ConvertTableFile(*db_, "JobCodes"); }), kErrInternal);
}

TEST_F(ServerMaintenanceTest, ReplacingTablesIsAllOrNothingAndWaitsForNobody) {
  // OLD is on the server and NEW only in the table file, so the codes show which side won.
  pg_->Exec(R"(INSERT INTO "JobCodes" ("Job Code") VALUES ('OLD'))");
  const std::string files = MakeFolder();
  CreateTableFile(files + "/JobCodes.DAT", *CurrentTableDef("JobCodes"));
  CreateTableFile(files + "/Clients.DAT", *CurrentTableDef("Clients"));
  FileRows(files + "/JobCodes.DAT", R"(INSERT INTO "JobCodes" ("Job Code") VALUES ('NEW'))");
  Database source(files);
  const auto codes = [&] { return ServerRows(*pg_, R"(SELECT "Job Code" FROM "JobCodes")"); };
  {
    // With Clients open elsewhere the whole replace is refused, and JobCodes keeps OLD even though
    // nobody had it open.
    const std::unique_ptr<Database> other = OpenDb();
    Table open_there(*other, "Clients");
    open_there.Open();
    EXPECT_EQ(CodeOf([&] { ReplaceTablesInPostgres(source, *db_); }), kErrAccessDenied);
    EXPECT_EQ(codes(), (Rows{{"OLD"}}));
  }
  const auto copies = ReplaceTablesInPostgres(source, *db_);
  // One copy result for each table file in the folder.
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(codes(), (Rows{{"NEW"}}));
  // Tables with no file in the folder are left in place on the server.
  EXPECT_EQ(db_->TableNames().size(), DataTableNames().size());  // the others stay
  for (const char* table : {"JobCodes", "Clients", "TimeHist"})
    EXPECT_TRUE(Verify(*db_, table).ok) << table;
  fs::remove_all(files);
}

}  // namespace
}  // namespace tikora::engine::test
