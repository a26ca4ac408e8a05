#include "engine/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/internal/database_access.h"
#include "engine/internal/pg_maintenance.h"
#include "engine/internal/pg_session.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"
#include "engine/page_salvage.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

void SyncDirectory(const std::string& dir) {
  SyncFile(dir);
}

// The first of `base`, `base.2`, `base.3`, ... that does not exist: a copy kept from an earlier
// incident is never overwritten.
std::string FreeCopyName(const std::string& base) {
  if (!FileExists(base)) return base;
  for (int n = 2;; ++n) {
    std::string name = base + "." + std::to_string(n);
    if (!FileExists(name)) return name;
  }
}

// Puts the finished file `fresh` in place of `path`, keeping the old file under the first free
// name of `path + keep_suffix` (or dropping it when keep_suffix is empty), and returns that name.
// The caller holds the exclusive lock.
std::string ReplaceFile(const std::string& fresh, const std::string& path,
                        const std::string& keep_suffix, const std::string& directory) {
  SyncFile(fresh);
  if (FileExists(path + "-journal"))
    throw EngineError(kErrReadWrite, fmt::format("'{}' has an unfinished transaction", path));
  std::string kept;
  if (!keep_suffix.empty()) {
    kept = FreeCopyName(path + keep_suffix);
    if (link(path.c_str(), kept.c_str()) != 0)
      throw EngineError(kErrReadWrite, fmt::format("Cannot keep '{}' as '{}'", path, kept));
  }
  if (std::rename(fresh.c_str(), path.c_str()) != 0)
    throw EngineError(kErrReadWrite, fmt::format("Cannot replace '{}'", path));
  SyncDirectory(directory);
  return kept;
}

// Inserts the rows that ReadRowsFromPages finds in `path` through `insert` ("INSERT OR IGNORE
// ... (rowid, fields...)"), so rows already there stay; returns the rows added.
std::int64_t InsertRowsFromPages(sqlite3* db, Stmt& insert, const std::string& path,
                                 const TableDef& def) {
  std::int64_t added = 0;
  for (const SalvagedRow& row : ReadRowsFromPages(path, def)) {
    insert.Reset();
    insert.BindInt(1, row.rowid);
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      const int c = static_cast<int>(i) + 2;
      const SalvagedValue& v = row.values[i];
      if (def.fields[i].type == FieldType::AutoInc) {
        insert.BindInt(c, row.rowid);  // the record holds NULL for the rowid's alias
        continue;
      }
      switch (v.kind) {
        case SalvagedValue::Kind::Null:
          insert.BindNull(c);
          break;
        case SalvagedValue::Kind::Integer:
          insert.BindInt(c, v.integer);
          break;
        case SalvagedValue::Kind::Real:
          insert.BindDouble(c, v.real);
          break;
        case SalvagedValue::Kind::Text:
        case SalvagedValue::Kind::Blob:
          insert.BindText(c, v.bytes);
          break;
      }
    }
    insert.Step();
    added += sqlite3_changes(db);
  }
  return added;
}

struct RowCount {
  std::int64_t rows = 0;
  bool exact = false;  // some b-tree was counted whole
};

// The number of rows the damaged table held, as far as the file still tells: the largest count
// of its own b-tree or of any of its indexes (each index holds one entry per row) that can be
// read, and never less than `salvaged`. Not exact when no b-tree can be counted whole.
RowCount RowsHeld(sqlite3* db, const std::string& table, std::int64_t salvaged) {
  std::vector<std::string> counts = {
      fmt::format("SELECT count(*) FROM main.{} NOT INDEXED", QuoteIdent(table))};
  try {
    Stmt indexes(db, "SELECT name FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ?");
    indexes.BindText(1, table);
    while (indexes.Step())
      counts.push_back(fmt::format("SELECT count(*) FROM main.{} INDEXED BY {}", QuoteIdent(table),
                                   QuoteIdent(indexes.Text(0))));
  } catch (const EngineError&) {
    // an unreadable schema names no index
  }
  RowCount held{salvaged, false};
  for (const std::string& sql : counts) {
    try {
      Stmt count(db, sql);
      if (count.Step()) {
        held.rows = std::max(held.rows, count.Int(0));
        held.exact = true;
      }
    } catch (const EngineError&) {
      // this b-tree is damaged too
    }
  }
  return held;
}

// Removes a scratch file when the repair ends, however it ends.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(std::string p) : path(std::move(p)) { std::remove(path.c_str()); }
  ~ScratchFile() { std::remove(path.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
};

std::string ColumnList(const TableDef& def) {
  std::string cols;
  for (const auto& f : def.fields) cols += (cols.empty() ? "" : ", ") + QuoteIdent(f.name);
  return cols;
}

std::int64_t ReadSequence(sqlite3* db, const std::string& schema, const std::string& table) {
  try {
    Stmt s(db,
           fmt::format("SELECT seq FROM {}.sqlite_sequence WHERE name = ?", QuoteIdent(schema)));
    s.BindText(1, table);
    return s.Step() ? s.Int(0) : 0;
  } catch (const EngineError&) {
    return 0;  // no auto-increment table in this file
  }
}

void WriteSequence(sqlite3* db, const std::string& schema, const std::string& table,
                   std::int64_t seq) {
  if (seq <= 0) return;
  try {
    Stmt up(db, fmt::format("UPDATE {}.sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
                            QuoteIdent(schema)));
    up.BindInt(1, seq).BindText(2, table);
    up.Step();
    if (sqlite3_changes(db) == 0) {
      Stmt ins(db, fmt::format("INSERT INTO {}.sqlite_sequence (name, seq) VALUES (?, ?)",
                               QuoteIdent(schema)));
      ins.BindText(1, table).BindInt(2, seq);
      ins.Step();
    }
  } catch (const EngineError&) {
    // The table has no auto-increment field: nothing to keep.
  }
}

// The value expression that fills a new field in existing rows.
std::string FillExpression(const FieldDef& f) {
  if (f.default_value.empty()) return "NULL";
  if (EqualsAsciiNoCase(f.default_value, "CURRENT_DATE")) return "date('now','localtime')";
  if (f.type == FieldType::Boolean) return EqualsAsciiNoCase(f.default_value, "True") ? "1" : "0";
  if (IsNumericType(f.type)) return f.default_value;
  return QuoteText(f.default_value);
}

}  // namespace

void Restructure(Database& db, std::string_view table, const TableDef& new_def) {
  if (db.OnPostgres()) return internal::PgRestructure(db, table, new_def);
  const std::string schema = db.ResolveTable(table);
  TableLock exclusive = db.LockExclusive(schema);
  TableDef old = db.Definition(schema);
  TableDef def = new_def;
  def.name = old.name;
  def.file_name = old.file_name;
  TableDef scratch = def;
  scratch.name = old.name + "$new";

  std::string insert_cols, select_cols;
  for (const auto& f : def.fields) {
    insert_cols += (insert_cols.empty() ? "" : ", ") + QuoteIdent(f.name);
    std::string source = FillExpression(f);
    for (const auto& o : old.fields)
      if (o.number == f.number) source = QuoteIdent(o.name);
    select_cols += (select_cols.empty() ? "" : ", ") + source;
  }
  const std::string s = QuoteIdent(schema);
  try {
    WriteTransaction transaction(db, {schema});
    sqlite3* h = internal::DatabaseAccess::Handle(db);
    std::int64_t seq = ReadSequence(h, schema, old.name);
    Exec(h, CreateTableSql(schema, scratch));
    Exec(h, fmt::format("INSERT INTO {0}.{1} (rowid, {2}) SELECT rowid, {3} FROM {0}.{4}", s,
                        QuoteIdent(scratch.name), insert_cols, select_cols, QuoteIdent(old.name)));
    Exec(h, fmt::format("DROP TABLE {}.{}", s, QuoteIdent(old.name)));
    Exec(h, fmt::format("ALTER TABLE {}.{} RENAME TO {}", s, QuoteIdent(scratch.name),
                        QuoteIdent(def.name)));
    for (const auto& ix : def.indexes) {
      std::string sql = CreateIndexSql(schema, def, ix);
      if (!sql.empty()) Exec(h, sql);
    }
    WriteDefinition(h, schema, def);
    WriteSequence(h, schema, def.name, seq);
    transaction.Commit();
  } catch (...) {
    db.InvalidateDefinition(schema);
    throw;
  }
  db.InvalidateDefinition(schema);
}

void SetTableInfo(Database& db, std::string_view table, const std::string& title,
                  UserVersion version) {
  if (db.OnPostgres()) return internal::PgSetTableInfo(db, table, title, version);
  const std::string schema = db.ResolveTable(table);
  WriteTransaction transaction(db, {schema});
  {
    Stmt m(internal::DatabaseAccess::Handle(db),
           fmt::format("INSERT OR REPLACE INTO {}.tikora_meta (key, value) VALUES (?, ?)",
                       QuoteIdent(schema)));
    const std::pair<const char*, std::string> rows[] = {
        {"title", title},
        {"version_major", std::to_string(version.major)},
        {"version_minor", std::to_string(version.minor)}};
    for (const auto& [k, v] : rows) {
      m.Reset();
      m.BindText(1, k).BindText(2, v);
      m.Step();
    }
  }
  transaction.Commit();
}

namespace {

// The definition and SQLite's `pragma` check ("integrity_check" or "quick_check") of one file.
VerifyResult CheckFile(Database& db, std::string_view table, const char* pragma) {
  VerifyResult result;
  auto problem = [&](std::string text) {
    result.ok = false;
    result.problems.push_back(std::move(text));
  };
  try {
    FileConnection conn(db.TableFilePath(table));
    try {
      ReadDefinition(conn.db, "main");
    } catch (const EngineError& e) {
      problem(e.what());
    }
    Stmt check(conn.db, fmt::format("PRAGMA {}", pragma));
    while (check.Step()) {
      std::string line = check.Text(0);
      if (line != "ok") problem(line);
    }
  } catch (const EngineError& e) {
    problem(e.what());
  }
  return result;
}

}  // namespace

VerifyResult Verify(Database& db, std::string_view table) {
  if (db.OnPostgres()) return internal::PgVerify(db, table, /*read_rows=*/true);
  return CheckFile(db, table, "integrity_check");
}

VerifyResult QuickVerify(Database& db, std::string_view table) {
  if (db.OnPostgres()) return internal::PgVerify(db, table, /*read_rows=*/false);
  return CheckFile(db, table, "quick_check");
}

RepairResult Repair(Database& db, std::string_view table, bool force_index_rebuild) {
  if (db.OnPostgres()) return internal::PgRepair(db, table);  // always rebuilds the indexes
  const std::string schema = db.ResolveTable(table);
  TableLock exclusive = db.LockExclusive(schema);
  db.Detach(schema);
  db.InvalidateDefinition(schema);
  const std::string path = db.TableFilePath(table);

  TableDef def;
  std::int64_t seq = 0;
  const std::string fresh = path + ".repair";
  std::remove(fresh.c_str());
  std::int64_t salvaged = 0;
  RowCount held;
  // An overwritten header hides every page: read a copy with the header rebuilt instead.
  const ScratchFile restored(path + ".header");
  const std::string source = WriteHeaderRestoredCopy(path, restored.path) ? restored.path : path;
  {
    FileConnection src(source);
    // Reads a file that is shorter than its header says (a half-written file) and a damaged
    // schema row instead of refusing the whole file; nothing is written through this connection.
    Exec(src.db, "PRAGMA writable_schema = ON");
    try {
      def = ReadDefinition(src.db, "main");
    } catch (const EngineError& e) {
      // The stored definition is unreadable: fall back to the layout the installation knows.
      auto known = CurrentTableDef(schema);
      if (!known || e.code() == kErrOldFormat) throw;
      def = *known;
    }
    seq = ReadSequence(src.db, "main", def.name);
    CreateTableFile(fresh, def);
    FileConnection dst(fresh);
    Exec(dst.db, "BEGIN IMMEDIATE");
    const std::string cols = ColumnList(def);
    std::string marks;
    for (std::size_t i = 0; i < def.fields.size(); ++i) marks += ", ?";
    Stmt insert(dst.db, fmt::format("INSERT OR IGNORE INTO main.{} (rowid, {}) VALUES (?{})",
                                    QuoteIdent(def.name), cols, marks));
    // Walk the rows by rowid. A damaged page makes a read fail: step past it one rowid at a time,
    // then in growing strides, so every readable row after it is still found.
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    std::int64_t probe_step = 0;
    bool walk_failed = false;
    for (;;) {
      try {
        Stmt read(
            src.db,
            fmt::format("SELECT rowid, {} FROM main.{} WHERE rowid > ? ORDER BY rowid LIMIT 512",
                        cols, QuoteIdent(def.name)));
        read.BindInt(1, after);
        int rows = 0;
        while (read.Step()) {
          insert.Reset();
          insert.BindInt(1, read.Int(0));
          for (std::size_t i = 0; i < def.fields.size(); ++i) {
            int c = static_cast<int>(i) + 1;
            switch (read.Type(c)) {
              case SQLITE_NULL:
                insert.BindNull(c + 1);
                break;
              case SQLITE_INTEGER:
                insert.BindInt(c + 1, read.Int(c));
                break;
              case SQLITE_FLOAT:
                insert.BindDouble(c + 1, read.Double(c));
                break;
              default:
                insert.BindText(c + 1, read.Text(c));
                break;
            }
          }
          insert.Step();
          ++salvaged;
          after = read.Int(0);
          ++rows;
          probe_step = 0;
        }
        if (rows == 0) break;
      } catch (const EngineError&) {
        walk_failed = true;
        if (after == std::numeric_limits<std::int64_t>::min()) after = 0;
        probe_step = probe_step < 2048 ? probe_step + 1 : probe_step * 2;
        if (probe_step > (std::int64_t{1} << 40)) break;
        after += probe_step < 2048 ? 1 : probe_step;
      }
    }
    // Rows below a lost interior page (or root) cannot be reached through the b-tree: read the
    // leaf pages themselves, as SQLite's recovery does. Rows the walk found are kept as they are.
    if (walk_failed) salvaged += InsertRowsFromPages(dst.db, insert, source, def);
    std::int64_t max_rowid = 0;
    {
      Stmt m(dst.db, fmt::format("SELECT max(rowid) FROM main.{}", QuoteIdent(def.name)));
      if (m.Step()) max_rowid = m.Int(0);
    }
    WriteSequence(dst.db, "main", def.name, std::max(seq, max_rowid));
    if (force_index_rebuild) Exec(dst.db, "REINDEX");
    Exec(dst.db, "COMMIT");
    held = RowsHeld(src.db, def.name, salvaged);
    if (!held.exact) held.rows = std::max(salvaged, seq);
  }
  RepairResult result;
  result.salvaged = salvaged;
  result.held = held.rows;
  result.held_exact = held.exact;
  result.kept_copy = ReplaceFile(fresh, path, ".damaged", db.directory());
  return result;
}

void ConvertTableFile(Database& db, std::string_view table) {
  if (db.OnPostgres())
    throw EngineError(kErrInternal,
                      fmt::format("Table '{}' is kept by the database server: it has no table file "
                                  "of an older format to convert",
                                  std::string(table)));
  const std::string schema = db.ResolveTable(table);
  TableLock exclusive = db.LockExclusive(schema);
  db.Detach(schema);
  db.InvalidateDefinition(schema);
  const std::string path = db.TableFilePath(table);
  const std::string fresh = path + ".convert";
  std::remove(fresh.c_str());
  {
    FileConnection src(path);
    int format = ReadEngineFormat(src.db, "main");
    if (format == kEngineFormat) return;
    if (format < kOldestReadableFormat || format > kEngineFormat)
      throw EngineError(kErrNotATableFile,
                        fmt::format("'{}' has an unknown engine format {}", path, format));
    TableDef def = ReadOldDefinition(src.db, "main");
    std::int64_t seq = ReadSequence(src.db, "main", def.name);
    CreateTableFile(fresh, def);
    FileConnection dst(fresh);
    Stmt attach(dst.db, "ATTACH DATABASE ? AS old");
    attach.BindText(1, path);
    attach.Step();
    Exec(dst.db, "BEGIN IMMEDIATE");
    const std::string cols = ColumnList(def);
    Exec(dst.db, fmt::format("INSERT INTO main.{0} (rowid, {1}) SELECT rowid, {1} FROM old.{0}",
                             QuoteIdent(def.name), cols));
    WriteSequence(dst.db, "main", def.name, seq);
    Exec(dst.db, "COMMIT");
    Exec(dst.db, "DETACH DATABASE old");
  }
  ReplaceFile(fresh, path, "", db.directory());
}

std::vector<std::string> CreateDataTables(const std::string& directory, Layout layout) {
  std::vector<std::string> written;
  for (const auto& name : DataTableNames()) {
    TableDef def = *(layout == Layout::Base ? BaseTableDef(name) : CurrentTableDef(name));
    // An existing file of any case counts: names are case-insensitive.
    bool exists = false;
    std::string base = directory + "/";
    for (const char* ext : {".DAT", ".Dat", ".dat"})
      if (FileExists(base + def.name + ext)) exists = true;
    if (exists) continue;
    CreateTableFile(base + def.file_name, def);
    written.push_back(def.file_name);
  }
  return written;
}

std::vector<std::string> CreateDataTables(Database& db, Layout layout) {
  if (!db.OnPostgres()) return CreateDataTables(db.directory(), layout);
  std::vector<std::string> written;
  for (const auto& name : DataTableNames()) {
    if (db.TableExists(name)) continue;
    const TableDef def = *(layout == Layout::Base ? BaseTableDef(name) : CurrentTableDef(name));
    CreatePgTable(internal::DatabaseAccess::Pg(db).conn, db.PostgresSchema(), def);
    db.InvalidateDefinition(def.name);
    written.push_back(def.name);
  }
  return written;
}

namespace {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a journal listed in `list` (names separated by NUL characters) still names the list
// (by its file name, which is random, so that no spelling of the folder matters).
bool NamedByAJournal(const std::string& list, const std::string& list_name) {
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = std::min(list.find('\0', start), list.size());
    const std::string journal = list.substr(start, end - start);
    start = end + 1;
    if (!journal.empty() && FileText(journal).find(list_name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::size_t RemoveStaleCommitLists(const std::string& directory, std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  const std::string prefix = std::string(kMainFileName) + "-mj";
  const auto stale_before = fs::file_time_type::clock::now() - min_age;
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    std::error_code time_error;
    const auto written = fs::last_write_time(entry.path(), time_error);
    if (time_error || written >= stale_before) continue;
    if (NamedByAJournal(FileText(entry.path()), entry.path().filename().string())) continue;
    removed += fs::remove(entry.path(), ec) ? 1 : 0;
  }
  return removed;
}

}  // namespace tikora::engine
