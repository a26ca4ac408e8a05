// Whole-file operations on tables: restructuring, verification, repair, format conversion and
// creating the tables of a new data folder.
//
// Every operation that rewrites a file holds the table's exclusive lock for its whole duration
// and fails with kErrAccessDenied (11013) when any table object, query or other process has the
// table open. Rows, their record numbers and the auto-increment counter are kept.
//
// On PostgreSQL (db.OnPostgres()) the same calls keep these promises on the server's tables
// (internal/pg_maintenance.h): a restructure alters the table in place, the checks ask the
// server's catalogue, a repair rebuilds the indexes and loses no row. There is no file there:
// ConvertTableFile fails with kErrInternal, and the calls that take paths or folders below work on
// table files only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database.h"
#include "engine/schema.h"

namespace tikora::engine {

// Rewrites `table` with the fields and indexes of `new_def` (its name is ignored), its title and
// user version, in one transaction. Fields are matched by field number: a field whose number the
// old definition has keeps its values; a new field is filled with its default (or left empty).
void Restructure(Database& db, std::string_view table, const TableDef& new_def);

// Sets the title and the user version without touching rows or structure.
void SetTableInfo(Database& db, std::string_view table, const std::string& title,
                  UserVersion version);

struct VerifyResult {
  bool ok = true;
  std::vector<std::string> problems;  // empty when ok
};
// Checks the file's structure, indexes and definition. Never throws for damage: reports it.
VerifyResult Verify(Database& db, std::string_view table);
// The page-level part of Verify (SQLite's quick check: every page of every b-tree is read and its
// structure checked, without comparing indexes with rows), at the cost of one pass over the
// file. Finds pages overwritten with other bytes. Never throws for damage: reports it.
VerifyResult QuickVerify(Database& db, std::string_view table);

struct RepairResult {
  std::int64_t salvaged = 0;  // rows copied into the fresh file
  // Rows the damaged file held (>= salvaged). Exact when `held_exact`; otherwise no b-tree of the
  // file could be counted whole, and this is the table's highest record number ever given (an
  // upper bound: deleted records count too), or `salvaged` when the table numbers no records.
  std::int64_t held = 0;
  bool held_exact = true;
  std::string kept_copy;  // the path the damaged file is kept under
  // True only when every row the file held is known to be in the fresh file.
  bool Complete() const { return held_exact && salvaged >= held; }
};
// Salvages every readable row of `table` into a fresh file with the same definition and rebuilt
// indexes, then puts the fresh file in place of the damaged one, kept as "<file>.damaged" (or
// ".damaged.2", ".3", ... when an earlier copy is there: kept copies are never overwritten). A
// file shorter than its header says is read as far as it goes; a file whose header was
// overwritten is read through a copy with the header rebuilt. `held` is the largest row count
// that the table's own b-tree or one of its indexes still gives; a repair that salvaged fewer
// rows than that, or that found no b-tree it could count whole (so that nothing shows that every
// row was read), is incomplete, and the caller must say so. `force_index_rebuild` also rebuilds
// the indexes of a file that is otherwise sound (the rows are copied in either case).
RepairResult Repair(Database& db, std::string_view table, bool force_index_rebuild);

// Converts a table file of an older engine format to the current one, keeping every row. Never
// needed on PostgreSQL (a table there has no older format); called there it throws kErrInternal.
void ConvertTableFile(Database& db, std::string_view table);

// Copies the table files `names` (file names in the data folder `directory`, each a table file)
// into the existing folder `dest_dir`, all of them from one moment: every copy is taken through
// SQLite's online backup API inside a read transaction that began while no writer of the data
// folder was in the middle of a transaction, so the copies agree with each other while other
// programs keep writing. A shared hold on each known table keeps other programs from replacing
// it meanwhile. Throws EngineError.
void SnapshotTableFiles(const std::string& directory, const std::vector<std::string>& names,
                        const std::string& dest_dir);

// True when the file starts with SQLite's header, i.e. it is (or claims to be) a table file.
bool HasTableFileHeader(const std::string& path);

// Checks a table file that came from elsewhere before it may replace a live one: a sound SQLite
// file (quick check), marked as a table file, with a readable definition of the table its file
// name says, and nothing in it but tables and indexes (no triggers or views that would run in the
// programs). Returns an empty text when the file is fine, else the reason, naming the file.
std::string CheckTableFile(const std::string& path);

enum class Layout { Base, Current };
// Writes the thirteen table files of a data folder, empty, at the chosen layout. Existing files
// are left alone (returns the names of the files written).
std::vector<std::string> CreateDataTables(const std::string& directory, Layout layout);
// The same for the database's back end: table files in its data folder, or the tables of its
// PostgreSQL schema (each created in one transaction; existing tables are left alone). Returns
// the names of the tables created.
std::vector<std::string> CreateDataTables(Database& db, Layout layout);

// A commit over several table files leaves a list of their journals beside the connection's main
// file (".tikora-engine.db-mj<hex>") until it is complete. A process killed in the middle leaves
// it behind. Removes each such list of `directory` that is older than `min_age` (no commit runs
// that long) and that no journal still names: a journal that names its list is rolled back by the
// next connection to its table, which needs the list for that and removes both itself. Returns
// how many were removed.
inline constexpr std::chrono::seconds kStaleCommitFileAge{600};
std::size_t RemoveStaleCommitLists(const std::string& directory,
                                   std::chrono::seconds min_age = kStaleCommitFileAge);

}  // namespace tikora::engine
