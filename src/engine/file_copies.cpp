// Consistent copies of live table files and checks of table files that come from elsewhere
// (maintenance.h).
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"
#include "engine/maintenance.h"
#include "engine/schema.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace fs = std::filesystem;

bool HasTableFileHeader(const std::string& path) {
  static constexpr char kHeader[] = "SQLite format 3";
  char buf[sizeof kHeader] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return n == sizeof buf && std::memcmp(buf, kHeader, sizeof kHeader) == 0;
}

void SnapshotTableFiles(const std::string& directory, const std::vector<std::string>& names,
                        const std::string& dest_dir) {
  Database gate(directory);
  // A shared hold on every table keeps restores and synchronisations of other programs from
  // replacing a file while it is copied.
  std::vector<TableLock> holds;
  for (const auto& name : names) {
    if (!CurrentTableDef(fs::path(name).stem().string())) continue;
    holds.push_back(gate.LockShared(gate.ResolveTable(name)));
  }
  // Every writer of the data folder holds the write gate for its whole transaction; while we
  // hold it no transaction is half done, so read transactions begun now see one moment.
  std::vector<std::unique_ptr<FileConnection>> sources;
  {
    WriteTransaction write_gate(gate, {});  // never committed: it writes nothing
    for (const auto& name : names) {
      auto& c = sources.emplace_back(
          std::make_unique<FileConnection>((fs::path(directory) / name).string()));
      sqlite3_busy_timeout(c->db, gate.busy_timeout());
      Exec(c->db, "BEGIN");
      Exec(c->db, "SELECT count(*) FROM sqlite_schema");
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string dest = (fs::path(dest_dir) / names[i]).string();
    std::error_code ec;
    fs::remove(dest, ec);
    {
      FileConnection out(dest, FileAccess::Create);
      // A scratch copy: it needs no journal and no flush to disk of its own.
      Exec(out.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
      sqlite3_backup* b = sqlite3_backup_init(out.db, "main", sources[i]->db, "main");
      if (b == nullptr) ThrowSqlite(out.db, sqlite3_errcode(out.db), "Cannot copy " + names[i]);
      const int rc = sqlite3_backup_step(b, -1);
      sqlite3_backup_finish(b);
      if (rc != SQLITE_DONE)
        throw EngineError(EngineCodeFor(rc),
                          fmt::format("Cannot copy {}: {}", names[i], sqlite3_errstr(rc)));
    }
    // End the read transaction at once: writers of this table wait only as long as its copy.
    sources[i].reset();
  }
}

std::string CheckTableFile(const std::string& path) {
  const std::string file = fs::path(path).filename().string();
  const std::string table = fs::path(path).stem().string();
  try {
    if (!HasTableFileHeader(path)) return file + " is not a table file";
    FileConnection c(path, FileAccess::ReadOnly);
    {
      Stmt check(c.db, "PRAGMA quick_check");
      if (!check.Step() || check.Text(0) != "ok") return file + " is damaged";
    }
    {
      Stmt app(c.db, "PRAGMA application_id");
      if (!app.Step() || app.Int(0) != kTableFileApplicationId)
        return file + " is not a table file";
    }
    {
      Stmt other(c.db, "SELECT count(*) FROM sqlite_schema WHERE type NOT IN ('table', 'index')");
      if (!other.Step() || other.Int(0) != 0) return file + " holds objects other than tables";
    }
    const int format = ReadEngineFormat(c.db, "main");
    if (format < kOldestReadableFormat || format > kEngineFormat)
      return file + " has an unknown engine format";
    const TableDef def =
        format == kEngineFormat ? ReadDefinition(c.db, "main") : ReadOldDefinition(c.db, "main");
    if (!EqualsAsciiNoCase(def.name, table)) return file + " holds the table " + def.name;
    Stmt rows(c.db, "SELECT count(*) FROM main." + QuoteIdent(def.name));
    rows.Step();
  } catch (const std::exception& e) {
    return file + ": " + e.what();
  }
  return {};
}

}  // namespace tikora::engine
