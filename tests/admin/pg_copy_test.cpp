// The demo installation copied from table files to PostgreSQL and back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/damage_check.h"
#include "admin/demo_data.h"
#include "admin/table_files.h"
#include "engine/database.h"
#include "engine/error_code.h"
#include "engine/errors.h"
#include "engine/maintenance.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "engine/table_file.h"
#include "test_folder.h"

namespace tikora::admin {
namespace {

namespace fs = std::filesystem;
using engine::Value;
using Row = std::vector<Value>;

// Every table's rows, each table's sorted by their readable form (tables are read in index
// order, which a copy need not keep for rows with equal keys).
std::map<std::string, std::vector<Row>> AllRows(engine::Database& db) {
  // Each table is opened afresh and walked from First to Eof, so every row is read in the table's
  // index order; the sort below then removes that order so that two databases compare equal
  // whenever they hold the same rows.
  std::map<std::string, std::vector<Row>> out;
  for (const auto& name : db.TableNames()) {
    engine::Table t(db, name);
    t.Open();
    auto& rows = out[name];
    for (t.First(); !t.Eof(); t.Next()) {
      Row row;
      for (int i = 0; i < t.FieldCount(); ++i) row.push_back(t.FieldValue(i));
      rows.push_back(row);
    }
    // The sort key joins each value's DebugString with "|", so whole rows compare as strings, and
    // a null or empty field still takes a place in the key.
    const auto key = [](const Row& r) {
      std::string s;
      for (const auto& v : r) s += engine::DebugString(v) + "|";
      return s;
    };
    std::sort(rows.begin(), rows.end(),
              [&](const Row& a, const Row& b) { return key(a) < key(b); });
  }
  return out;
}

// Each test gets a source folder holding every data table with the report catalogue and demo data
// filled in, an empty target folder, and a fresh database on the shared PostgreSQL test server, so
// no test sees another's tables.
class PgCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_dir_ = MakeFolder();
    target_dir_ = MakeFolder();
    engine::CreateDataTables(source_dir_, engine::Layout::Current);
    source_ = std::make_unique<engine::Database>(source_dir_);
    FillReportCatalogue(*source_);
    FillDemoData(*source_);
    uri_ = engine::test::PgTestServer::Get().CreateDatabase();
  }
  void TearDown() override {
    // The source database is released before its folder is removed, so its tables are closed
    // before their files go.
    source_.reset();
    fs::remove_all(source_dir_);
    fs::remove_all(target_dir_);
  }
  static std::string MakeFolder() { return ::tikora::test::MakeTestFolder("tikora-pgcopy"); }
  std::string source_dir_, target_dir_, uri_;
  std::unique_ptr<engine::Database> source_;
};

TEST_F(PgCopyTest, DemoInstallationComesBackWithTheSameRowsDefinitionsAndNumbers) {
  // A record number given and then deleted must not be given again after the journey.
  std::int64_t deleted_id = 0;
  {
    // A record is posted and deleted at once, so its ID has been handed out but no row carries it.
    engine::Table t(*source_, "TimeHist");
    t.Open();
    t.Append();
    t.SetFieldValue("User ID", Value::Text("gone"));
    t.Post();
    // The ID is read after Post, when the table has assigned it, and before Delete moves the
    // cursor off the record.
    deleted_id = t.FieldValue("ID").AsInteger();
    t.Delete();
  }

  // One entry comes back per data table, with its name, row count and checksum; the assert needs
  // every data table to be copied.
  const auto there = engine::CopyTablesToPostgres(*source_, uri_, "demo firm");
  ASSERT_EQ(there.size(), engine::DataTableNames().size());
  engine::Database target(target_dir_);
  const auto back = engine::CopyTablesFromPostgres(uri_, "demo firm", target);
  ASSERT_EQ(back.size(), there.size());
  std::int64_t total = 0;
  // Entries are paired by position, so both directions must list the tables in the same order.
  for (std::size_t i = 0; i < there.size(); ++i) {
    EXPECT_EQ(back[i].table, there[i].table);
    EXPECT_EQ(back[i].rows, there[i].rows) << there[i].table;
    EXPECT_EQ(back[i].checksum, there[i].checksum) << there[i].table;
    total += there[i].rows;
  }
  // A floor on the row count keeps the equality checks above from passing on two empty databases.
  EXPECT_GT(total, 20);  // the demo data is there at all

  EXPECT_EQ(target.TableNames(), source_->TableNames());
  for (const auto& name : source_->TableNames())
    EXPECT_EQ(target.Definition(name), source_->Definition(name)) << name;
  EXPECT_EQ(AllRows(target), AllRows(*source_));

  engine::Table t(target, "TimeHist");
  t.Open();
  t.Append();
  t.SetFieldValue("User ID", Value::Text("new"));
  t.Post();
  // The first ID handed out after the round trip must be above the deleted one, so the numbering
  // carried over with the data and was not rebuilt from the surviving rows.
  EXPECT_GT(t.FieldValue("ID").AsInteger(), deleted_id);

  const std::string report = engine::FormatTableCopies(there);
  EXPECT_NE(report.find("TimeHist"), std::string::npos);
  // The report must name the tables and print the checksums the copy returned.
  EXPECT_NE(report.find(there[0].checksum), std::string::npos);
}

TEST_F(PgCopyTest, NeitherSideIsOverwritten) {
  const auto first = engine::CopyTablesToPostgres(*source_, uri_, "firm");
  // The second copy finds the tables there and leaves them as they were.
  {
    // An extra item is added so that a second copy would differ from the first; it is refused with
    // a key violation, not merged.
    engine::Table t(*source_, "Items");
    t.Open();
    t.Append();
    t.SetFieldValue("ItemID", Value::Text("EXTRA"));
    t.Post();
  }
  EXPECT_EQ(engine::test::CodeOf([&] { engine::CopyTablesToPostgres(*source_, uri_, "firm"); }),
            engine::kErrKeyViolation);
  // Copying back into the source folder is refused before any file is touched.
  const auto before = AllRows(*source_);
  EXPECT_EQ(engine::test::CodeOf([&] { engine::CopyTablesFromPostgres(uri_, "firm", *source_); }),
            engine::kErrKeyViolation);
  EXPECT_EQ(AllRows(*source_), before);

  engine::Database target(target_dir_);
  // A fresh target still gets the first copy's checksums, so the refused second copy left the
  // server's tables as they were.
  const auto back = engine::CopyTablesFromPostgres(uri_, "firm", target);
  ASSERT_EQ(back.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(back[i].checksum, first[i].checksum) << first[i].table;
}

// A backup of `db` as BackupData writes it, into `folder`.
std::string BackupArchive(engine::Database& db, const std::string& folder) {
  // SnapshotDatabase writes the table files into a scratch folder under `folder` and returns their
  // names; each archive entry takes its file name as written.
  ScratchFolder stage(folder);
  std::vector<ArchiveEntry> entries;
  for (const auto& name : SnapshotDatabase(db, stage.path()))
    entries.push_back({name, stage.path() + "/" + name});
  // The archive is the stage path plus ".zip", so it lies beside the stage folder and not inside
  // it.
  const std::string archive = stage.path() + ".zip";
  WriteZipArchive(archive, entries);
  return archive;
}

// Taken by value and sorted, so that entry lists can be compared without regard to the order an
// extraction returns.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PgCopyTest, ABackupOfEitherBackEndRestoresIntoTheOther) {
  for (const auto& dir : {source_dir_, target_dir_})
    std::ofstream(dir + "/Tikora.ini") << "[Data]\n";
  // A table file left in the server installation's data folder from before is not its data.
  {
    // Items.DAT is written into the server's data folder with a STALE row before the server
    // database opens; the row checks at the end would catch it if it leaked into the restored
    // data.
    engine::CreateTableFile(target_dir_ + "/Items.DAT", *engine::CurrentTableDef("Items"));
    engine::Database stale(target_dir_);
    engine::Table items(stale, "Items");
    items.Open();
    items.Append();
    items.SetFieldValue("ItemID", Value::Text("STALE"));
    items.Post();
  }
  // The server database keeps its tables under schema "firm" at the test URI, and
  // MissingSchema::Create lets it start on an empty database.
  engine::Database server(target_dir_, uri_, "firm", engine::MissingSchema::Create);
  engine::CreateDataTables(server, engine::Layout::Current);

  const std::string files_archive = BackupArchive(*source_, source_dir_);
  std::vector<std::string> files_entries;
  {
    ScratchFolder scratch(target_dir_);
    files_entries = ExtractZipArchive(files_archive, scratch.path());
    std::vector<Replacement> tables;
    // Only table files from the extracted backup become replacements; any other entry is left in
    // the scratch folder.
    for (const auto& name : files_entries)
      if (IsTableFileName(name)) tables.push_back({name, scratch.path() + "/" + name});
    ASSERT_EQ(tables.size(), engine::DataTableNames().size());
    ReplaceServerTables(server, tables, scratch.path());
  }
  EXPECT_EQ(FindDamagedTables(server, server.TableNames()), std::vector<std::string>{});
  // After the replacement no table is reported damaged, and no verified-stamps file is left in the
  // data folder.
  EXPECT_FALSE(fs::exists(fs::path(target_dir_) / kVerifiedStampsFileName));

  // The server's backup holds the same entries and restores as table files.
  const std::string server_archive = BackupArchive(server, target_dir_);
  ScratchFolder restored(target_dir_);
  // The server's backup must hold exactly the entries the file backup held, whatever order they
  // come in.
  EXPECT_EQ(Sorted(ExtractZipArchive(server_archive, restored.path())), Sorted(files_entries));
  // The server's backup is opened as a plain table-file database; matching the source's
  // definitions and rows shows that the STALE row never reached it.
  engine::Database back(restored.path());
  for (const auto& name : source_->TableNames())
    EXPECT_EQ(back.Definition(name), source_->Definition(name)) << name;
  EXPECT_EQ(AllRows(back), AllRows(*source_));
}

}  // namespace
}  // namespace tikora::admin
