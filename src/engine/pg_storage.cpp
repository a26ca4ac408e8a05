#include "engine/internal/pg_storage.h"

#include <map>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/internal/pg_values.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

// Runs `work` inside the active transaction, or inside one of its own that commits at the end
// and is rolled back when `work` throws.
template <typename Work>
void InTransaction(PgConnection& db, Work&& work) {
  if (db.InTransaction()) return work();
  db.Begin(PgIsolation::Serializable);
  try {
    work();
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
}

std::string PgCreateTableSql(const std::string& schema, const TableDef& def) {
  std::string cols =
      QuoteIdent(kPgRowIdColumn) + " bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  for (const auto& f : def.fields) cols += ", " + PgColumnSql(f);
  return fmt::format("CREATE TABLE {} ({})", PgQualified(schema, def.name), cols);
}

// "$first, $first+1, ..." for `count` parameters.
std::string Placeholders(int first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += fmt::format("{}${}", i ? ", " : "", first + static_cast<int>(i));
  return out;
}

std::string Bool(bool b) {
  return b ? "true" : "false";
}

// The field and index rows of `def` (its tikora_tables row must be there).
void WriteFieldCatalogue(PgConnection& db, const std::string& schema, const TableDef& def) {
  const std::string fields = fmt::format(
      "INSERT INTO {} (table_name, position, number, name, type, size, required, default_value) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      PgQualified(schema, "tikora_fields"));
  int pos = 0;
  for (const auto& f : def.fields) {
    db.Exec(fields, {def.name, std::to_string(pos++), std::to_string(f.number), f.name,
                     std::string(FieldTypeName(f.type)), std::to_string(f.size), Bool(f.required),
                     f.default_value});
  }
  pos = 0;
  for (const auto& ix : def.indexes) {
    std::vector<PgParam> params{def.name,
                                std::to_string(pos++),
                                ix.name,
                                Bool(ix.primary),
                                Bool(ix.unique),
                                Bool(ix.case_insensitive),
                                Bool(ix.descending),
                                std::string(CompressionName(ix.compression))};
    const std::size_t first_field = params.size() + 1;
    for (const auto& f : ix.fields) params.push_back(f);
    db.Exec(fmt::format("INSERT INTO {} (table_name, position, name, is_primary, is_unique, "
                        "case_insensitive, descending, compression, fields) VALUES ($1, $2, $3, "
                        "$4, $5, $6, $7, $8, ARRAY[{}]::text[])",
                        PgQualified(schema, "tikora_indexes"),
                        Placeholders(static_cast<int>(first_field), ix.fields.size())),
            params);
  }
}

void WriteCatalogue(PgConnection& db, const std::string& schema, const TableDef& def) {
  db.Exec(fmt::format("INSERT INTO {} (table_name, file_name, title, version_major, "
                      "version_minor) VALUES ($1, $2, $3, $4, $5)",
                      PgQualified(schema, "tikora_tables")),
          {def.name, def.file_name, def.title, std::to_string(def.version.major),
           std::to_string(def.version.minor)});
  WriteFieldCatalogue(db, schema, def);
}

int Int(std::string_view text) {
  return std::stoi(std::string(text));
}

[[noreturn]] void Damaged(const std::string& table, std::string_view what) {
  throw EngineError(kErrCorruptHeader,
                    fmt::format("The stored definition of table '{}' is damaged: {}", table, what));
}

TableDef ReadCatalogue(PgConnection& db, const std::string& schema, const PgResult& head) {
  TableDef def;
  def.name = std::string(head.Text(0, 0));
  def.file_name = std::string(head.Text(0, 1));
  def.title = std::string(head.Text(0, 2));
  def.version = {Int(head.Text(0, 3)), Int(head.Text(0, 4))};

  const PgResult f =
      db.Exec(fmt::format("SELECT number, name, type, size, required, default_value FROM {} WHERE "
                          "table_name = $1 ORDER BY position",
                          PgQualified(schema, "tikora_fields")),
              {def.name}, PgAccess::Read);
  for (int i = 0; i < f.rows(); ++i) {
    const auto type = FieldTypeFromName(f.Text(i, 2));
    if (!type) Damaged(def.name, fmt::format("unknown field type '{}'", f.Text(i, 2)));
    def.fields.push_back({Int(f.Text(i, 0)), std::string(f.Text(i, 1)), *type, Int(f.Text(i, 3)),
                          f.Text(i, 4) == "t", std::string(f.Text(i, 5))});
  }

  const PgResult x = db.Exec(
      fmt::format("SELECT position, name, is_primary, is_unique, case_insensitive, descending, "
                  "compression FROM {} WHERE table_name = $1 ORDER BY position",
                  PgQualified(schema, "tikora_indexes")),
      {def.name}, PgAccess::Read);
  const PgResult keys =
      db.Exec(fmt::format("SELECT i.position, k.field FROM {} i, unnest(i.fields) WITH ORDINALITY "
                          "AS k(field, n) WHERE i.table_name = $1 ORDER BY i.position, k.n",
                          PgQualified(schema, "tikora_indexes")),
              {def.name}, PgAccess::Read);
  std::map<int, std::vector<std::string>> fields_of;  // by index position
  for (int i = 0; i < keys.rows(); ++i)
    fields_of[Int(keys.Text(i, 0))].emplace_back(keys.Text(i, 1));
  for (int i = 0; i < x.rows(); ++i) {
    const auto compression = CompressionFromName(x.Text(i, 6));
    if (!compression) Damaged(def.name, fmt::format("unknown compression '{}'", x.Text(i, 6)));
    def.indexes.push_back({std::string(x.Text(i, 1)), fields_of[Int(x.Text(i, 0))],
                           x.Text(i, 2) == "t", x.Text(i, 3) == "t", x.Text(i, 4) == "t",
                           x.Text(i, 5) == "t", *compression});
  }
  return def;
}

constexpr std::string_view kMovedAwayPrefix = "moved to: ";

// The comment (the moved-away mark, or NULL) of the catalogue table named by parameter $`param`.
std::string MovedAwayMarkSql(int param) {
  return fmt::format("obj_description(to_regclass(${}), 'pg_class')", param);
}

void RefuseMovedAway(const std::string& schema, std::string_view comment) {
  if (comment.substr(0, kMovedAwayPrefix.size()) != kMovedAwayPrefix) return;
  throw EngineError(
      kErrMovedAway,
      fmt::format("The tables of schema '{}' were moved to {}: nothing is read or stored here "
                  "any more. Point the program settings (Database: Url, Schema) at the new place.",
                  schema, comment.substr(kMovedAwayPrefix.size())));
}

// Whether the schema's catalogue is there (its last-created table stands for all); fails with
// kErrMovedAway when the schema is marked. Every program start (every CGI request) comes here:
// one read.
bool PgSchemaReady(PgConnection& db, const std::string& schema) {
  const PgResult there =
      db.Exec(fmt::format("SELECT to_regclass($1) IS NOT NULL, {}", MovedAwayMarkSql(2)),
              {PgQualified(schema, "tikora_indexes"), PgQualified(schema, "tikora_tables")},
              PgAccess::Read);
  if (there.rows() != 1) return false;
  RefuseMovedAway(schema, there.Text(0, 1));
  return there.Text(0, 0) == "t";
}

}  // namespace

std::string_view PgValueType(FieldType t) {
  switch (t) {
    case FieldType::Boolean:
      return "boolean";
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
      return "bigint";  // table files hold 64-bit integers; no value they take is refused here
    case FieldType::Float:
      return "double precision";
    case FieldType::Currency:
      return "numeric";  // exact decimals; values arrive rounded to four places
    case FieldType::Date:
      return "date";
    case FieldType::Time:
      return "time(3)";
    case FieldType::Timestamp:
      return "timestamp(3)";
    case FieldType::Blob:
      return "bytea";
    case FieldType::String:
    case FieldType::Memo:
      break;
  }
  return "text";
}

std::string PgColumnType(const FieldDef& f) {
  if (f.type == FieldType::String && f.size > 0) return fmt::format("varchar({})", f.size);
  if (f.type == FieldType::Word) return "integer";  // 0..65535, checked on the way in
  return std::string(PgValueType(f.type));
}

std::string PgFormattedColumnType(const FieldDef& f) {
  if (f.type == FieldType::String && f.size > 0)
    return fmt::format("character varying({})", f.size);
  if (f.type == FieldType::Time || f.type == FieldType::Timestamp)
    return PgColumnType(f) + " without time zone";
  return PgColumnType(f);
}

std::string PgTypeSql(const FieldDef& f) {
  // Texts compare and sort by their bytes, as in table files, whatever the database's own
  // collation: the translator's results and the case-insensitive indexes (lower() folds ASCII
  // alike then) must not depend on the server's locale.
  const bool text = f.type == FieldType::String || f.type == FieldType::Memo;
  return PgColumnType(f) + (text ? " COLLATE \"C\"" : "");
}

std::string PgDefaultSql(const FieldDef& f) {
  if (f.default_value.empty() || f.type == FieldType::AutoInc) return {};
  if (EqualsAsciiNoCase(f.default_value, "CURRENT_DATE")) return " DEFAULT CURRENT_DATE";
  const std::optional<std::string> text = PgText(f, DefaultValue(f));
  return text ? " DEFAULT " + QuoteText(*text) : std::string();
}

std::string PgColumnSql(const FieldDef& f) {
  const std::string sql = QuoteIdent(f.name) + " " + PgTypeSql(f);
  if (f.type == FieldType::AutoInc) return sql + " GENERATED BY DEFAULT AS IDENTITY";
  return sql + PgDefaultSql(f);
}

std::string PgCreateIndexSql(const std::string& schema, const TableDef& def, const IndexDef& ix) {
  std::string keys;
  for (const auto& name : ix.fields) {
    const FieldDef* f = def.FindField(name);
    if (!f)
      throw EngineError(kErrFieldNotFound,
                        fmt::format("Index '{}' of table '{}' names the unknown field '{}'",
                                    ix.name, def.name, name));
    if (!keys.empty()) keys += ", ";
    const bool text = f->type == FieldType::String || f->type == FieldType::Memo;
    keys +=
        ix.case_insensitive && text ? "lower(" + QuoteIdent(f->name) + ")" : QuoteIdent(f->name);
    // Empty values first ascending and last descending, as table objects order their rows, so
    // that the index hands a cursor its order instead of a sort of the whole table.
    keys += ix.descending ? " DESC NULLS LAST" : " NULLS FIRST";
  }
  return fmt::format("CREATE {}INDEX {} ON {} ({})", ix.primary || ix.unique ? "UNIQUE " : "",
                     QuoteIdent(SqliteIndexName(def, ix)), PgQualified(schema, def.name), keys);
}

std::string PgQualified(const std::string& schema, std::string_view name) {
  return QuoteIdent(schema) + "." + QuoteIdent(name);
}

void OpenPgSchema(PgConnection& db, const std::string& url, const std::string& schema) {
  if (PgSchemaReady(db, schema)) return;
  throw EngineError(
      kErrSchemaMissing,
      fmt::format("The database server {} has no schema '{}' with the installation's tables: "
                  "check the program settings (Database: Url, Schema). Only tikoradmin "
                  "create-data --database and migrate create a schema.",
                  MaskedDatabaseUrl(url), schema));
}

void EnsurePgSchema(PgConnection& db, const std::string& schema) {
  if (PgSchemaReady(db, schema)) return;
  InTransaction(db, [&] {
    db.Exec("CREATE SCHEMA IF NOT EXISTS " + QuoteIdent(schema));
    // position keeps the order of creation; names are unique ignoring case, as the engine
    // matches them.
    db.Exec(fmt::format(
        "CREATE TABLE IF NOT EXISTS {0} (position bigint GENERATED ALWAYS AS IDENTITY, "
        "table_name text PRIMARY KEY, file_name text NOT NULL, title text NOT NULL, "
        "version_major integer NOT NULL, version_minor integer NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS tikora_tables_name ON {0} (lower(table_name));"
        "CREATE TABLE IF NOT EXISTS {1} (table_name text NOT NULL REFERENCES {0} ON DELETE "
        "CASCADE ON UPDATE CASCADE, position integer NOT NULL, number integer NOT NULL, name text "
        "NOT NULL, type text NOT NULL, size integer NOT NULL, required boolean NOT NULL, "
        "default_value text NOT NULL, PRIMARY KEY (table_name, position));"
        "CREATE TABLE IF NOT EXISTS {2} (table_name text NOT NULL REFERENCES {0} ON DELETE "
        "CASCADE ON UPDATE CASCADE, position integer NOT NULL, name text NOT NULL, is_primary "
        "boolean NOT NULL, is_unique boolean NOT NULL, case_insensitive boolean NOT NULL, "
        "descending boolean NOT NULL, compression text NOT NULL, fields text[] NOT NULL, "
        "PRIMARY KEY (table_name, position))",
        PgQualified(schema, "tikora_tables"), PgQualified(schema, "tikora_fields"),
        PgQualified(schema, "tikora_indexes")));
  });
}

std::string PgMovedAwayMark(const std::string& where) {
  return std::string(kMovedAwayPrefix) + where;
}

void MarkPgSchemaMovedAway(PgConnection& db, const std::string& schema, const std::string& where) {
  db.Exec(fmt::format("COMMENT ON TABLE {} IS {}", PgQualified(schema, "tikora_tables"),
                      QuoteText(PgMovedAwayMark(where))));
}

void ClearPgSchemaMovedAway(PgConnection& db, const std::string& schema) {
  const PgResult mark = db.Exec("SELECT " + MovedAwayMarkSql(1),
                                {PgQualified(schema, "tikora_tables")}, PgAccess::Read);
  if (mark.rows() == 1 && mark.Text(0, 0).substr(0, kMovedAwayPrefix.size()) == kMovedAwayPrefix)
    db.Exec(fmt::format("COMMENT ON TABLE {} IS NULL", PgQualified(schema, "tikora_tables")));
}

void CreatePgTable(PgConnection& db, const std::string& schema, const TableDef& def) {
  InTransaction(db, [&] {
    // The catalogue row first: a name taken in any case fails as a key violation.
    WriteCatalogue(db, schema, def);
    db.Exec(PgCreateTableSql(schema, def));
    for (const auto& ix : def.indexes) db.Exec(PgCreateIndexSql(schema, def, ix));
  });
}

void WritePgTableInfo(PgConnection& db, const std::string& schema, const std::string& table,
                      const std::string& title, UserVersion version) {
  db.Exec(fmt::format("UPDATE {} SET title = $2, version_major = $3, version_minor = $4 WHERE "
                      "table_name = $1",
                      PgQualified(schema, "tikora_tables")),
          {table, title, std::to_string(version.major), std::to_string(version.minor)});
}

void RewritePgCatalogue(PgConnection& db, const std::string& schema, const TableDef& def) {
  WritePgTableInfo(db, schema, def.name, def.title, def.version);
  for (const char* rows : {"tikora_fields", "tikora_indexes"})
    db.Exec(fmt::format("DELETE FROM {} WHERE table_name = $1", PgQualified(schema, rows)),
            {def.name});
  WriteFieldCatalogue(db, schema, def);
}

void DropPgTable(PgConnection& db, const std::string& schema, const std::string& table) {
  db.Exec("DROP TABLE " + PgQualified(schema, table));
  // The field and index rows go with it (ON DELETE CASCADE).
  db.Exec(fmt::format("DELETE FROM {} WHERE table_name = $1", PgQualified(schema, "tikora_tables")),
          {table});
}

void CreatePgTempTable(PgConnection& db, const TableDef& def) {
  db.Exec("DROP TABLE IF EXISTS " + PgQualified("pg_temp", def.name));
  db.Exec(PgCreateTableSql("pg_temp", def));
  for (const auto& ix : def.indexes) db.Exec(PgCreateIndexSql("pg_temp", def, ix));
}

std::optional<TableDef> ReadPgTableDef(PgConnection& db, const std::string& schema,
                                       std::string_view table) {
  std::optional<TableDef> def;
  // One snapshot for the four reads, so that a definition changed meanwhile is never mixed.
  const bool own = !db.InTransaction();
  if (own) db.Begin(PgIsolation::RepeatableRead);
  try {
    const PgResult head = db.Exec(
        fmt::format("SELECT table_name, file_name, title, version_major, version_minor FROM {} "
                    "WHERE lower(table_name) = lower($1)",
                    PgQualified(schema, "tikora_tables")),
        {std::string(table)}, PgAccess::Read);
    if (head.rows() == 1) def = ReadCatalogue(db, schema, head);
    if (own) db.Commit();
  } catch (...) {
    if (own) db.Rollback();
    throw;
  }
  return def;
}

std::vector<std::string> PgTableNames(PgConnection& db, const std::string& schema) {
  const PgResult r = db.Exec(fmt::format("SELECT table_name FROM {} ORDER BY position",
                                         PgQualified(schema, "tikora_tables")),
                             {}, PgAccess::Read);
  std::vector<std::string> names;
  for (int i = 0; i < r.rows(); ++i) names.emplace_back(r.Text(i, 0));
  return names;
}

}  // namespace tikora::engine
