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

// The statement that reads one table's catalogue rows in one snapshot, as rows of one shape
// (part, position, ordinal, then the part's columns as texts, booleans as 't' or 'f'):
//   part 0  the table:      name, file name, title, version major, version minor, row version
//   part 1  each field:     number, name, type, size, required, default value
//   part 2  each index:     name, primary, unique, case-insensitive, descending, compression
//   part 3  each index key: field (position = the index's, ordinal = the key's place in it)
// Parts follow one another, each in order of position and ordinal; no part 0 row: no such table.
std::string CatalogueReadSql(const std::string& schema) {
  const auto flag = [](const char* column) {
    return "CASE WHEN " + std::string(column) + " THEN 't' ELSE 'f' END";
  };
  return fmt::format(
      "WITH t AS (SELECT table_name, file_name, title, version_major, version_minor, xmin::text "
      "AS row_version FROM {0} WHERE lower(table_name) = lower($1)) "
      "SELECT 0 AS part, 0 AS position, 0 AS ordinal, table_name AS a, file_name AS b, title AS "
      "c, version_major::text AS d, version_minor::text AS e, row_version AS f FROM t "
      "UNION ALL SELECT 1, f.position, 0, f.number::text, f.name, f.type, f.size::text, {3}, "
      "f.default_value FROM {1} f JOIN t USING (table_name) "
      "UNION ALL SELECT 2, i.position, 0, i.name, {4}, {5}, {6}, {7}, i.compression FROM {2} i "
      "JOIN t USING (table_name) "
      "UNION ALL SELECT 3, i.position, k.n::integer, k.field, NULL, NULL, NULL, NULL, NULL FROM "
      "{2} i JOIN t USING (table_name), unnest(i.fields) WITH ORDINALITY AS k(field, n) "
      "ORDER BY part, position, ordinal",
      PgQualified(schema, "tikora_tables"), PgQualified(schema, "tikora_fields"),
      PgQualified(schema, "tikora_indexes"), flag("f.required"), flag("i.is_primary"),
      flag("i.is_unique"), flag("i.case_insensitive"), flag("i.descending"));
}

// The definition in the rows of CatalogueReadSql, which has a part 0 row.
PgStoredDef DefinitionFromCatalogueRows(const PgResult& r) {
  PgStoredDef stored;
  TableDef& def = stored.def;
  def.name = std::string(r.Text(0, 3));
  def.file_name = std::string(r.Text(0, 4));
  def.title = std::string(r.Text(0, 5));
  def.version = {Int(r.Text(0, 6)), Int(r.Text(0, 7))};
  stored.row_version = std::string(r.Text(0, 8));
  std::map<int, std::vector<std::string>> keys_of;   // by index position
  std::vector<std::pair<int, std::size_t>> indexes;  // index position, place in def.indexes
  for (int i = 1; i < r.rows(); ++i) {
    const int part = Int(r.Text(i, 0));
    if (part == 1) {
      const auto type = FieldTypeFromName(r.Text(i, 5));
      if (!type) Damaged(def.name, fmt::format("unknown field type '{}'", r.Text(i, 5)));
      def.fields.push_back({Int(r.Text(i, 3)), std::string(r.Text(i, 4)), *type, Int(r.Text(i, 6)),
                            r.Text(i, 7) == "t", std::string(r.Text(i, 8))});
    } else if (part == 2) {
      const auto compression = CompressionFromName(r.Text(i, 8));
      if (!compression) Damaged(def.name, fmt::format("unknown compression '{}'", r.Text(i, 8)));
      indexes.emplace_back(Int(r.Text(i, 1)), def.indexes.size());
      def.indexes.push_back({std::string(r.Text(i, 3)),
                             {},
                             r.Text(i, 4) == "t",
                             r.Text(i, 5) == "t",
                             r.Text(i, 6) == "t",
                             r.Text(i, 7) == "t",
                             *compression});
    } else if (part == 3) {
      keys_of[Int(r.Text(i, 1))].emplace_back(r.Text(i, 3));
    }
  }
  for (const auto& [position, place] : indexes) def.indexes[place].fields = keys_of[position];
  return stored;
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

std::optional<PgStoredDef> ReadPgStoredDef(PgConnection& db, const std::string& schema,
                                           std::string_view table) {
  const PgResult r =
      db.ExecPrepared(CatalogueReadSql(schema), {std::string(table)}, PgAccess::Read);
  if (r.rows() == 0 || r.Text(0, 0) != "0") return std::nullopt;
  return DefinitionFromCatalogueRows(r);
}

std::optional<TableDef> ReadPgTableDef(PgConnection& db, const std::string& schema,
                                       std::string_view table) {
  std::optional<PgStoredDef> stored = ReadPgStoredDef(db, schema, table);
  if (!stored) return std::nullopt;
  return std::move(stored->def);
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
