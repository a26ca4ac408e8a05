#include "admin/migration.h"

#include <fcntl.h>  // AT_FDCWD
#include <stdio.h>  // renameat2, RENAME_NOREPLACE

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <ostream>
#include <system_error>

#include "admin/data_access.h"
#include "admin/table_files.h"
#include "core/text_case.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/pg_copy.h"

namespace tikora::admin {
namespace fs = std::filesystem;
namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Holds every table of `db` exclusively, so that no other program reads or writes them until the
// holds go. A table open elsewhere refuses the move before anything is written.
std::vector<engine::TableLock> HoldExclusively(engine::Database& db,
                                               const std::vector<std::string>& tables) {
  std::vector<engine::TableLock> holds;
  for (const auto& t : tables) {
    try {
      holds.push_back(db.LockExclusive(t));
    } catch (const engine::EngineError& e) {
      throw MigrationError("Table " + t + " is in use by another program (" + e.what() +
                           "): close the administrator and stop the web server, then try "
                           "again. Nothing was moved.");
    }
  }
  return holds;
}

// Prints both sides table by table; true when they hold the same tables with the same row counts
// and checksums.
bool CompareSides(const std::vector<engine::TableCopy>& source,
                  const std::vector<engine::TableCopy>& copy, const std::string& source_name,
                  const std::string& copy_name, std::ostream& report) {
  report << std::left << std::setw(12) << "" << std::setw(28) << source_name << copy_name << "\n"
         << std::setw(12) << "table" << std::right << std::setw(10) << "rows"
         << "  " << std::left << std::setw(16) << "checksum" << std::right << std::setw(10)
         << "rows"
         << "  checksum\n";
  bool same = source.size() == copy.size();
  for (std::size_t i = 0; i < std::max(source.size(), copy.size()); ++i) {
    const engine::TableCopy none{"-", 0, "-"};
    const engine::TableCopy& a = i < source.size() ? source[i] : none;
    const engine::TableCopy& b = i < copy.size() ? copy[i] : none;
    const bool equal =
        EqualsAsciiNoCase(a.table, b.table) && a.rows == b.rows && a.checksum == b.checksum;
    same = same && equal;
    report << std::left << std::setw(12) << (i < source.size() ? a.table : b.table) << std::right
           << std::setw(10) << a.rows << "  " << a.checksum << std::setw(10) << b.rows << "  "
           << b.checksum << (equal ? "" : "  DIFFERENT") << "\n";
  }
  return same;
}

// One file to move within one file system.
struct Move {
  std::string from;
  std::string to;
};

// Moves files back where they came from, newest first; returns those that could not be moved.
std::vector<std::string> MoveBack(const std::vector<Move>& moved) {
  std::vector<std::string> stuck;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it)
    if (::renameat2(AT_FDCWD, it->to.c_str(), AT_FDCWD, it->from.c_str(), RENAME_NOREPLACE) != 0)
      stuck.push_back(it->to);
  return stuck;
}

std::string StuckText(const std::vector<std::string>& stuck) {
  return stuck.empty() ? std::string() : " These files could not be moved back: " + Joined(stuck);
}

// Moves every file, all or nothing; a file never replaces another. Throws MigrationError saying
// what `failed` means for the installation.
void MoveAll(const std::vector<Move>& moves, const std::string& failed) {
  std::vector<Move> moved;
  for (const auto& m : moves) {
    if (::renameat2(AT_FDCWD, m.from.c_str(), AT_FDCWD, m.to.c_str(), RENAME_NOREPLACE) != 0) {
      const std::string reason = std::strerror(errno);
      throw MigrationError("Cannot move " + m.from + " to " + m.to + " (" + reason +
                           "): " + failed + StuckText(MoveBack(moved)));
    }
    moved.push_back(m);
  }
}

// Points the settings at the tables' new place; when the file cannot be written the moves are
// undone and the settings keep the old place.
void SwitchSetting(TConfig& config, const std::string& url, const std::string& schema,
                   const std::vector<Move>& moved, const std::string& failed) {
  const std::string old_url = config.DatabaseUrl, old_schema = config.DatabaseSchema;
  config.DatabaseUrl = url;
  config.DatabaseSchema = schema;
  if (config.SaveDatabaseLocation()) return;
  config.DatabaseUrl = old_url;
  config.DatabaseSchema = old_schema;
  throw MigrationError("Cannot write the program settings file " + config.StationIniFile() + ": " +
                       failed + StuckText(MoveBack(moved)));
}

}  // namespace

std::string SchemaOrDefault(const std::string& schema) {
  return schema.empty() ? engine::kDefaultPgSchema : schema;
}

std::string PostgresPlace(const std::string& url, const std::string& schema) {
  return "PostgreSQL " + engine::MaskedDatabaseUrl(url) + ", schema " + SchemaOrDefault(schema);
}

std::vector<std::string> TableFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (IsTableFileName(name) && e.is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MigrateToPostgres(TConfig& config, const std::string& url, const std::string& schema_name,
                       std::ostream& report) {
  const std::string schema = SchemaOrDefault(schema_name);
  if (!config.DatabaseUrl.empty()) {
    const std::string here = PostgresPlace(config.DatabaseUrl, config.DatabaseSchema);
    if (config.DatabaseUrl == url && SchemaOrDefault(config.DatabaseSchema) == schema)
      throw MigrationError("The installation's tables are in " + here + " already.");
    throw MigrationError("The installation's tables are in " + here +
                         ": move them back to table files first (migrate --to files).");
  }
  const std::string data = WithSlash(config.DataPath);
  engine::Database source(data);
  const std::vector<std::string> tables = source.TableNames();
  if (tables.empty()) throw MigrationError("There are no table files in " + data + " to move.");
  const std::vector<engine::TableLock> holds = HoldExclusively(source, tables);

  const std::vector<engine::TableCopy> before = engine::TableChecksums(source);
  engine::CopyTablesToPostgres(source, url, schema);
  std::vector<engine::TableCopy> after;
  {
    engine::Database copy(data, url, schema);
    after = engine::TableChecksums(copy);
  }
  // From here on a failure leaves the copy on the server, where it would refuse another try.
  const std::string stays = "the installation stays on its table files; " +
                            PostgresPlace(url, schema) +
                            " keeps the copy (drop its tables before another try).";
  if (!CompareSides(before, after, "table files", "PostgreSQL", report))
    throw MigrationError("The copy differs from the table files: " + stays);

  // The files leave the data folder, so nothing reads them by mistake; nothing is deleted.
  const std::string folder = data + "Tables-" + BackupStamp(Now());
  std::error_code ec;
  if (!fs::create_directory(folder, ec))
    throw MigrationError("Cannot create " + folder + " (" +
                         (ec ? ec.message() : std::string("it exists")) + "): " + stays);
  source.DetachIdle();
  std::vector<Move> moves;
  for (const auto& t : tables) {
    const std::string path = source.TableFilePath(t);
    moves.push_back({path, folder + "/" + fs::path(path).filename().string()});
  }
  try {
    MoveAll(moves, stays);
    SwitchSetting(config, url, schema, moves, stays);
  } catch (const MigrationError&) {
    fs::remove(folder, ec);  // only when the files are back: it is empty then
    throw;
  }
  report << "The installation's tables are now in " << PostgresPlace(url, schema)
         << "; its table files were moved to " << folder << "/\n";
}

void MigrateToFiles(TConfig& config, std::ostream& report) {
  if (config.DatabaseUrl.empty())
    throw MigrationError("The installation's tables are table files in " + config.DataPath +
                         " already.");
  const std::string data = WithSlash(config.DataPath);
  const std::string url = config.DatabaseUrl, schema = SchemaOrDefault(config.DatabaseSchema);
  const std::string there = PostgresPlace(url, schema);
  if (const auto files = TableFilesIn(data); !files.empty())
    throw MigrationError("The data folder " + data + " holds table files already (" +
                         Joined(files) + "): move them elsewhere first. Nothing was copied.");
  std::unique_ptr<engine::Database> source = engine::OpenDatabase(data, url, schema);
  const std::vector<std::string> tables = source->TableNames();
  if (tables.empty()) throw MigrationError(there + " holds no tables to move.");
  const std::vector<engine::TableLock> holds = HoldExclusively(*source, tables);

  const std::vector<engine::TableCopy> before = engine::TableChecksums(*source);
  ScratchFolder staging(data, ".migrate-");  // the same file system: the files move by renaming
  std::vector<engine::TableCopy> after;
  std::vector<Move> moves;
  {
    engine::Database staged(staging.path());
    engine::CopyTablesFromPostgres(url, schema, staged);
    after = engine::TableChecksums(staged);
    for (const auto& t : staged.TableNames()) {
      const std::string path = staged.TableFilePath(t);
      moves.push_back({path, data + fs::path(path).filename().string()});
    }
  }
  const std::string stays = "the installation stays on " + there + ".";
  if (!CompareSides(before, after, "PostgreSQL", "table files", report))
    throw MigrationError("The table files copied differ from the tables: " + stays);
  if (const auto files = TableFilesIn(data); !files.empty())
    throw MigrationError("Table files appeared in " + data + " meanwhile (" + Joined(files) +
                         "): " + stays);
  MoveAll(moves, stays);
  SwitchSetting(config, "", "", moves, stays);
  report << "The installation's tables are now table files in " << data << "; the tables in "
         << there << " were left as they are.\n";
}

}  // namespace tikora::admin
