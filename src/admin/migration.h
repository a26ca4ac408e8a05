// Moving an installation's tables between the table files of its data folder and a schema of a
// PostgreSQL database, and the program setting that says where they are ("Database"/"Url" and
// "Schema", TConfig::DatabaseUrl and DatabaseSchema).
//
// A move copies every table, reads both sides again and compares their row counts and checksums
// (engine::TableChecksums), and only then puts the copy in place and switches the setting.
// Nothing is deleted: table files left behind go to a dated subfolder of the data folder, a schema
// left behind keeps its tables but is marked as moved away (engine::MarkSchemaMovedAway), so that
// no program of another installation that still names it stores anything there. Every table of the
// source is held exclusively from before the copy until the setting is switched, so no program
// writes to it meanwhile (a program that has the tables open makes the move fail before anything is
// written). A failure at any step leaves the installation as it was: its tables where they were,
// the setting unchanged, a copy the move made on the server dropped.
//
// A move is journalled: before each phase its state is written to the file kMoveJournalName of
// the data folder (replaced atomically), and removed at the end. A process killed in the middle
// leaves the journal; the next start of the administrator (TConfig::Load), `check`, `migrate`
// and `create-data` finish or undo the move from it before anything reads the tables
// (FinishOrUndoMove), and the web program refuses to open the tables while it is there.
//   copy    the copy is being made: undone (a copy on the server is dropped, table files
//           copied from the server are removed).
//   finish  the copy is complete and checked: finished (a schema left is marked as moved away,
//           the table files take their new place, the setting is switched).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/user_error.h"

namespace tikora::admin {

// A move refused or undone; the message says why and that the installation is as it was.
class MigrationError : public UserError {
 public:
  using UserError::UserError;
};

// The lock file beside the journal: one program at a time moves the tables of a data folder or
// finishes or undoes an interrupted move; another is refused with a MigrationError saying so.
// The lock is the system's (flock), so a program that dies leaves none behind.
inline constexpr const char* kMoveLockName = ".tikora-move.lck";

// A schema as named in the settings or on the command line, or the engine's default when none is.
std::string SchemaOrDefault(const std::string& schema);
// "PostgreSQL URL, schema NAME", as engine::Database::Describe says it.
std::string PostgresPlace(const std::string& url, const std::string& schema);

// The names of the table files ("*.DAT" in any letter case) directly in `dir`, sorted.
std::vector<std::string> TableFilesIn(const std::string& dir);

// Copies every table of the installation (its table files, or the schema the settings name)
// into `schema` of the PostgreSQL database at `url` (one transaction), compares both sides, moves
// the table files into a subfolder "Tables-yyyy-MM-dd_hh-nn-ss" of the data folder (or marks the
// schema left as moved there) and writes `url` and `schema` into the program settings file.
// Refused when the installation is there already, when it has no tables and when the schema
// holds any of the tables (unless it is marked as moved away to the installation's current place:
// then the copy replaces them). `report` receives the per-table comparison and what was done.
// Throws MigrationError (or the engine's error of the copy).
void MigrateToPostgres(TConfig& config, const std::string& url, const std::string& schema,
                       std::ostream& report);

// Copies every table of the configured PostgreSQL schema into table files in a staging folder
// inside the data folder, compares both sides, moves the files into the data folder and removes
// the setting. Refused, before anything is written, when the installation is on table files
// already and when the data folder holds table files. The schema keeps its tables, marked as
// moved away to the data folder.
void MigrateToFiles(TConfig& config, std::ostream& report);

// Finishes or undoes the move whose journal is in config.DataPath and points the settings of
// `config` at where the tables are then. Returns what was done ("...: finished" or "...: undone",
// with the tables' place), empty when no move was half done. Throws MigrationError, keeping the
// journal, when it can do neither (a server that cannot be reached, a file in the way).
std::string FinishOrUndoMove(TConfig& config);

// For tests: called at every step of a move (before each phase, between two files moved), with
// the step's name; a test ends the process there to stand for a crash. Empty: no calls.
void SetMoveStepHook(std::function<void(std::string_view step)> hook);

}  // namespace tikora::admin
