/*
 * Copies whole tables between a data folder of table files and a PostgreSQL schema. Each table is
 * loaded into a TableData (definition, rows in stored order, last auto-increment number), written
 * to the other side, then read back and passed to Verify, which compares row count, RowsChecksum
 * and last number. File reads and writes go through SQLite statements on the Database; server
 * reads and writes go through a PgConnection, with rows sent by COPY in batches. The public entry
 * points run inside server transactions that roll back on any exception. The copy note and the
 * moved-away mark both live in the comment on the schema's tikora_tables table.
 */
#include "engine/pg_copy.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "engine/errors.h"
#include "engine/internal/database_access.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_session.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/pg_values.h"
#include "engine/internal/table_file_io.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

using Rows = std::vector<std::vector<Value>>;

// A table's definition and rows, and the last auto-increment number it gave (0: none).
struct TableData {
  TableDef def;
  Rows rows;
  std::int64_t last_number = 0;
};

// Comma-separated quoted field names in definition order; every read and write uses it, so row
// values line up with def.fields by position.
std::string ColumnList(const TableDef& def) {
  std::string out;
  for (const auto& f : def.fields) out += (out.empty() ? "" : ", ") + QuoteIdent(f.name);
  return out;
}

// Column types in definition order, so RowValues turns each server column into a Value of its
// field's type.
std::vector<FieldType> FieldTypes(const TableDef& def) {
  std::vector<FieldType> types;
  for (const auto& f : def.fields) types.push_back(f.type);
  return types;
}

// The largest auto-increment number among the rows, or 0.
std::int64_t MaxNumber(const TableDef& def, const Rows& rows) {
  // -1 when the table has no auto-increment field, and then the result stays 0. Example: rows
  // numbered 3, 7 and 5 give 7.
  const int col = AutoIncField(def) ? def.FieldIndex(AutoIncField(def)->name) : -1;
  std::int64_t max = 0;
  if (col < 0) return max;
  for (const auto& row : rows) max = std::max(max, row[static_cast<std::size_t>(col)].AsInteger());
  return max;
}

// ---- table files ----------------------------------------------------------------------------

TableData ReadFileTable(Database& db, const std::string& schema) {
  TableData t{db.Definition(schema), {}, 0};
  AttachLease lease(db, schema);
  ReadTransaction read(db);  // the rows and the sequence as of one moment
  // Ordering by rowid keeps record order, so the checksums on both sides see the rows in the same
  // sequence.
  Stmt& s = internal::DatabaseAccess::Prepare(
      db, fmt::format("SELECT {} FROM {}.{} ORDER BY rowid", ColumnList(t.def), QuoteIdent(schema),
                      QuoteIdent(t.def.name)));
  while (s.Step()) {
    std::vector<Value> row;
    row.reserve(t.def.fields.size());
    for (std::size_t i = 0; i < t.def.fields.size(); ++i)
      row.push_back(FromStorage(t.def.fields[i], s, static_cast<int>(i)));
    t.rows.push_back(std::move(row));
  }
  s.Reset();
  if (AutoIncField(t.def)) {
    // SQLite keeps the last number given, which deleted rows at the end no longer show.
    Stmt& seq = internal::DatabaseAccess::Prepare(
        db, fmt::format("SELECT seq FROM {}.sqlite_sequence WHERE name = ?", QuoteIdent(schema)));
    seq.BindText(1, t.def.name);
    // With no sqlite_sequence row for the table, last_number stays 0 here.
    if (seq.Step()) t.last_number = seq.Int(0);
    seq.Reset();
  }
  // Takes whichever is larger, the sequence or the rows: a sequence of 5 with a row numbered 8
  // gives 8.
  t.last_number = std::max(t.last_number, MaxNumber(t.def, t.rows));
  return t;
}

void WriteFileTable(Database& db, const TableData& t) {
  // The file is created first; ResolveTable then names the schema it is reached under.
  CreateTableFile(db.directory() + "/" + t.def.file_name, t.def);
  const std::string schema = db.ResolveTable(t.def.name);
  WriteTransaction tx(db, {schema});
  const std::string target = QuoteIdent(schema) + "." + QuoteIdent(t.def.name);
  std::string marks;
  // One placeholder per field: three fields give "?, ?, ?".
  for (std::size_t i = 0; i < t.def.fields.size(); ++i) marks += i ? ", ?" : "?";
  Stmt& insert = internal::DatabaseAccess::Prepare(
      db, fmt::format("INSERT INTO {} ({}) VALUES ({})", target, ColumnList(t.def), marks));
  for (const auto& row : t.rows) {
    for (std::size_t i = 0; i < row.size(); ++i)
      insert.Bind(static_cast<int>(i) + 1, ToStorage(t.def.fields[i], row[i]));
    insert.Step();
    insert.Reset();
  }
  if (t.last_number > 0) {
    // Inserting numbered rows left the file's last number at the largest row; the source may
    // have given larger ones.
    Stmt& seq = internal::DatabaseAccess::Prepare(
        db, fmt::format("INSERT OR REPLACE INTO {0}.sqlite_sequence (rowid, name, seq) SELECT "
                        "(SELECT rowid FROM {0}.sqlite_sequence WHERE name = ?1), ?1, ?2",
                        QuoteIdent(schema)));
    seq.BindText(1, t.def.name).BindInt(2, t.last_number);
    seq.Step();
    seq.Reset();
  }
  tx.Commit();
}

// ---- PostgreSQL -----------------------------------------------------------------------------

std::vector<PgParam> SequenceParams(const std::string& schema, const TableDef& def) {
  // The table's qualified name and its auto-increment field, as $1 and $2 of
  // pg_get_serial_sequence. Call only when AutoIncField(def) is set.
  return {PgQualified(schema, def.name), AutoIncField(def)->name};
}

TableData ReadPgTable(PgConnection& pg, const std::string& schema, const TableDef& def) {
  TableData t{def, {}, 0};
  // Ordering by the row identity column keeps insertion order, matching rowid order on the file
  // side.
  t.rows = pg.RowValues(fmt::format("SELECT {} FROM {} ORDER BY {}", ColumnList(def),
                                    PgQualified(schema, def.name), QuoteIdent(kPgRowIdColumn)),
                        {}, FieldTypes(def));
  if (AutoIncField(def)) {
    // pg_sequence_last_value is NULL until the sequence has given a number; last_number then rests
    // on the rows alone.
    const PgResult r =
        pg.Exec("SELECT pg_sequence_last_value(pg_get_serial_sequence($1, $2)::regclass)",
                SequenceParams(schema, def), PgAccess::Read);
    if (!r.IsNull(0, 0)) t.last_number = PgValue(FieldType::Integer, r.Text(0, 0)).AsInteger();
  }
  t.last_number = std::max(t.last_number, MaxNumber(def, t.rows));
  return t;
}

// The rows go in by COPY, a few megabytes at a time; the server must take every one.
void WritePgTable(PgConnection& pg, const std::string& schema, const TableData& t) {
  CreatePgTable(pg, schema, t.def);
  const std::string copy =
      fmt::format("COPY {} ({}) FROM STDIN", PgQualified(schema, t.def.name), ColumnList(t.def));
  // 4 << 20 bytes is 4 MiB. A batch goes out once its text reaches that size, so it may exceed it
  // by up to one row.
  constexpr std::size_t kBatchBytes = 4 << 20;
  std::string data;
  std::int64_t batch_rows = 0;
  const auto send = [&] {
    // The row count the server reports must equal the rows sent; any shortfall aborts the copy
    // with an error.
    if (pg.CopyIn(copy, data) != batch_rows)
      throw EngineError(kErrInternal,
                        fmt::format("The server did not take every row of table '{}'", t.def.name));
    data.clear();
    batch_rows = 0;
  };
  // Reused for every row; each slot is overwritten before AppendCopyRow reads it.
  std::vector<PgParam> values(t.def.fields.size());
  for (const auto& row : t.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) values[i] = PgText(t.def.fields[i], row[i]);
    AppendCopyRow(data, values);
    ++batch_rows;
    if (data.size() >= kBatchBytes) send();
  }
  // Sends the last partial batch; an empty table sends nothing.
  if (batch_rows > 0) send();
  if (t.last_number > 0) {
    std::vector<PgParam> params = SequenceParams(schema, t.def);
    params.push_back(std::to_string(t.last_number));
    // setval marks the value as given, so last_number 42 makes the next identity value 43.
    pg.Exec("SELECT setval(pg_get_serial_sequence($1, $2)::regclass, $3::bigint)", params);
  }
}

// Compares what was written with what reads back; a difference fails the copy.
TableCopy Verify(const TableData& written, const TableData& read_back) {
  TableCopy copy{written.def.name, static_cast<std::int64_t>(read_back.rows.size()),
                 RowsChecksum(read_back.def, read_back.rows)};
  const std::string expected = RowsChecksum(written.def, written.rows);
  // A read-back last number below the written one would let the destination give a number again; a
  // larger one is accepted.
  if (read_back.rows.size() != written.rows.size() || copy.checksum != expected ||
      read_back.last_number < written.last_number)
    throw EngineError(
        kErrInternal,
        fmt::format("The copy of table '{}' does not match its source: {} rows (checksum {}, last "
                    "number {}) written, {} rows (checksum {}, last number {}) read back",
                    written.def.name, written.rows.size(), expected, written.last_number,
                    read_back.rows.size(), copy.checksum, read_back.last_number));
  return copy;
}

// One FNV-1a step per byte: xor the byte in, then multiply by the 64-bit prime.
void AppendBytes(std::uint64_t& hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
}

}  // namespace

std::string RowsChecksum(const TableDef& def, const Rows& rows) {
  // The 64-bit FNV-1a offset basis.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto& row : rows) {
    // Bounded by both sizes, so values beyond the definition's fields are left out of the hash.
    for (std::size_t i = 0; i < row.size() && i < def.fields.size(); ++i) {
      const std::optional<std::string> text = PgText(def.fields[i], row[i]);
      // A marker and the length keep NULL, empty and adjacent values apart.
      AppendBytes(hash, text ? fmt::format("T{}:", text->size()) : std::string("N"));
      if (text) AppendBytes(hash, *text);
    }
    // The row separator keeps one row [a, b] apart from two rows [a] and [b].
    AppendBytes(hash, "\n");
  }
  // Zero-padded lowercase hex, always 16 digits.
  return fmt::format("{:016x}", hash);
}

namespace {

// Writes every table of `source` into `schema` through `pg` (in the caller's transaction), each
// checked against its source; with `replace`, a table of that name already there is dropped first.
std::vector<TableCopy> WriteTablesToPostgres(Database& source, PgConnection& pg,
                                             const std::string& schema, bool replace) {
  std::vector<TableCopy> copies;
  // Every name is checked in the first loop before any table is written, so a refusal without
  // replace writes nothing.
  const std::vector<std::string> tables = source.TableNames();
  for (const auto& name : tables) {
    const std::optional<TableDef> existing = ReadPgTableDef(pg, schema, name);
    if (existing && !replace)
      throw EngineError(kErrKeyViolation,
                        fmt::format("Table '{}' exists already in schema '{}'", name, schema));
    // Drops by the server's spelling of the name, which may differ in case from the source's.
    if (existing) DropPgTable(pg, schema, existing->name);
  }
  for (const auto& name : tables) {
    const TableData data = ReadFileTable(source, name);
    WritePgTable(pg, schema, data);
    // Reads back within the same transaction, so the check sees the rows just copied.
    copies.push_back(Verify(data, ReadPgTable(pg, schema, data.def)));
  }
  return copies;
}

}  // namespace

namespace {

// Runs `work` in one serialisable transaction of a connection of its own.
template <typename Work>
void InOwnTransaction(const std::string& uri, Work&& work) {
  // Rolls back and rethrows on any exception, so work either commits whole or leaves nothing.
  PgConnection pg(uri);
  pg.Begin(PgIsolation::Serializable);
  try {
    work(pg);
    pg.Commit();
  } catch (...) {
    pg.Rollback();
    throw;
  }
}

std::string CatalogueComment(PgConnection& pg, const std::string& schema) {
  const PgResult r = pg.Exec("SELECT obj_description(to_regclass($1), 'pg_class')",
                             {PgQualified(schema, "tikora_tables")}, PgAccess::Read);
  // Any row count other than one gives an empty string.
  return r.rows() == 1 ? std::string(r.Text(0, 0)) : std::string();
}

}  // namespace

bool DropNotedCopy(const std::string& uri, const std::string& schema,
                   const std::vector<std::string>& tables, const std::string& note) {
  bool noted = false;
  InOwnTransaction(uri, [&](PgConnection& pg) {
    // An empty note never matches, so it drops nothing.
    noted = !note.empty() && CatalogueComment(pg, schema) == note;
    if (!noted) return;
    for (const auto& name : tables)
      if (const std::optional<TableDef> def = ReadPgTableDef(pg, schema, name))
        DropPgTable(pg, schema, def->name);
    // Clearing the comment keeps a second call with the same note from dropping tables again.
    pg.Exec(fmt::format("COMMENT ON TABLE {} IS NULL", PgQualified(schema, "tikora_tables")));
  });
  return noted;
}

void MarkSchemaMovedAway(const std::string& uri, const std::string& schema,
                         const std::string& where) {
  InOwnTransaction(uri, [&](PgConnection& pg) { MarkPgSchemaMovedAway(pg, schema, where); });
}

void ClearSchemaMovedAway(const std::string& uri, const std::string& schema) {
  InOwnTransaction(uri, [&](PgConnection& pg) { ClearPgSchemaMovedAway(pg, schema); });
}

bool SchemaMovedAwayTo(const std::string& uri, const std::string& schema,
                       const std::string& where) {
  PgConnection pg(uri);
  // A single read on a fresh connection, outside any explicit transaction.
  return CatalogueComment(pg, schema) == PgMovedAwayMark(where);
}

std::vector<TableCopy> CopyTablesToPostgres(Database& source, const std::string& uri,
                                            const std::string& schema, const CopyOptions& options) {
  PgConnection pg(uri);
  // Runs after the connection succeeds and before the transaction begins.
  if (options.connected) options.connected();
  pg.Begin(PgIsolation::Serializable);
  std::vector<TableCopy> copies;
  try {
    // Decided before the mark is cleared below; after clearing, the comparison could never match.
    const bool replace = !options.replaces_moved_to.empty() &&
                         CatalogueComment(pg, schema) == PgMovedAwayMark(options.replaces_moved_to);
    ClearPgSchemaMovedAway(pg, schema);  // before EnsurePgSchema, which refuses a marked schema
    EnsurePgSchema(pg, schema);
    // Set inside the transaction, so a rollback removes the note along with the tables.
    if (!options.note.empty())
      pg.Exec(fmt::format("COMMENT ON TABLE {} IS {}", PgQualified(schema, "tikora_tables"),
                          QuoteText(options.note)));
    copies = WriteTablesToPostgres(source, pg, schema, replace);
    pg.Commit();
  } catch (...) {
    pg.Rollback();
    throw;
  }
  return copies;
}

std::vector<TableCopy> ReplaceTablesInPostgres(Database& source, Database& target) {
  if (!target.OnPostgres())
    throw EngineError(kErrInternal, "Tables are replaced here only on a database server");
  std::vector<TableLock> holds;  // nobody else has a replaced table open until the end
  for (const auto& name : source.TableNames())
    if (target.TableExists(name)) holds.push_back(target.LockExclusive(target.ResolveTable(name)));
  std::vector<TableCopy> copies;
  {
    WriteTransaction transaction(target, {});
    // Runs on the target's own session connection, inside the WriteTransaction above.
    copies = WriteTablesToPostgres(source, internal::DatabaseAccess::Pg(target).conn,
                                   target.PostgresSchema(), /*replace=*/true);
    transaction.Commit();
  }
  for (const auto& c : copies)
    if (target.TableExists(c.table)) target.InvalidateDefinition(target.ResolveTable(c.table));
  return copies;
}

std::vector<TableCopy> CopyTablesFromPostgres(const std::string& uri, const std::string& schema,
                                              Database& target) {
  PgConnection pg(uri);
  pg.Begin(PgIsolation::RepeatableRead);  // every table as of one moment
  std::vector<TableCopy> copies;
  try {
    const std::vector<std::string> tables = PgTableNames(pg, schema);
    std::vector<TableDef> defs;
    for (const auto& name : tables) {
      // Every name is checked before any file is written, so an existing table leaves the folder
      // untouched.
      if (target.TableExists(name))
        throw EngineError(kErrKeyViolation, fmt::format("Table '{}' exists already in '{}'", name,
                                                        target.directory()));
      defs.push_back(*ReadPgTableDef(pg, schema, name));
    }
    for (const auto& def : defs) {
      const TableData data = ReadPgTable(pg, schema, def);
      WriteFileTable(target, data);
      // ResolveTable gives the schema name the new file is reached under, for the read-back.
      copies.push_back(Verify(data, ReadFileTable(target, target.ResolveTable(def.name))));
    }
    // Ends the read-only snapshot; every write went to the files, in their own transactions.
    pg.Commit();
  } catch (...) {
    pg.Rollback();
    throw;
  }
  return copies;
}

std::vector<TableCopy> TableChecksums(Database& db) {
  const auto sum = [](const TableData& t) {
    return TableCopy{t.def.name, static_cast<std::int64_t>(t.rows.size()),
                     RowsChecksum(t.def, t.rows)};
  };
  std::vector<TableCopy> sums;
  if (!db.OnPostgres()) {
    for (const auto& name : db.TableNames()) sums.push_back(sum(ReadFileTable(db, name)));
  } else {
    PgConnection pg(db.PostgresUrl());
    pg.Begin(PgIsolation::RepeatableRead);  // every table as of one moment
    try {
      for (const auto& name : PgTableNames(pg, db.PostgresSchema()))
        sums.push_back(sum(
            ReadPgTable(pg, db.PostgresSchema(), *ReadPgTableDef(pg, db.PostgresSchema(), name))));
      pg.Commit();
    } catch (...) {
      pg.Rollback();
      throw;
    }
  }
  // Sorted by byte-wise string comparison of the names, so the order is case-sensitive.
  std::sort(sums.begin(), sums.end(),
            [](const TableCopy& a, const TableCopy& b) { return a.table < b.table; });
  return sums;
}

std::string FormatTableCopies(const std::vector<TableCopy>& copies) {
  std::string out;
  for (const auto& c : copies)
    out += fmt::format("{:<12} {:>9} rows  checksum {}\n", c.table, c.rows, c.checksum);
  return out;
}

}  // namespace tikora::engine
