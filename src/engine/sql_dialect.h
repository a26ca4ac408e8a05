// Translation of the engine's SQL dialect to SQLite SQL or PostgreSQL SQL.
//
// Statements and table filters are written in the system's own dialect: [Bracketed Names],
// "double-quoted" string values, TRUE/FALSE, x = NULL for IS NULL, timestamp - timestamp in
// milliseconds, date and time texts that take the type of the field they are compared with,
// CAST(x AS TIME|DATE|TIMESTAMP), CURRENT_DATE/TIME/TIMESTAMP in local time, ORDER BY x DESC
// NOCASE, named parameters :Name. The translator resolves every table and field name against the
// schema, infers types, and writes SQLite SQL over the storage layout of field_types.h:
//   - each table is one SQLite table of the same name, reachable unqualified (attached files, or
//     the temp schema for in-memory tables); columns are named exactly as the fields;
//   - dates, times and timestamps are TEXT in 'YYYY-MM-DD', 'HH:MM:SS.mmm' and
//     'YYYY-MM-DD HH:MM:SS.mmm'; booleans are INTEGER 0/1; an empty value is NULL.
// A date or time literal compared with such a field is rewritten to the field's storage form, so
// the comparison stays a plain text comparison an index can serve.
//
// Every value an INSERT or UPDATE assigns to a field (other than a blob) is written as
// tikora_stored(value, 'type', size, 'field'), which stores it by the table objects' rules (texts
// cut to the field size, currency rounded, ranges checked); the connection that runs the SQL
// provides that function (RegisterSqlFunctions in table_file_io.h).
//
// LIKE compares letter case exactly (a filter's case-insensitive option aside) on both targets. On
// SQLite a literal pattern becomes a GLOB; any other pattern (a parameter, a field) is compared by
// kExactLikeFunction, which the connection provides as well.
//
// The PostgreSQL target (SqlTarget::PostgreSql) parses, resolves and types the same way and writes
// the same statement over the PostgreSQL layout of the tables (pg_storage.h: native date, time(3),
// timestamp(3), boolean and numeric columns; tables found through the session's search path):
// date and time literals become typed casts, timestamp - timestamp is EXTRACT(EPOCH ...) in whole
// milliseconds, NOCASE folds with lower(), NULLs sort first as on SQLite, groups come back in
// order, x / 0 is NULL, parameters are $1, $2, ... (cast to their type when it is known). Assigned
// values go through casts that apply the rules of tikora_stored (texts cut to the field size,
// currency rounded to 4 places, a word outside 0..65535 refused as out of range), so the server
// needs no function of ours. CURRENT_* read the session's time zone, and texts compare in the
// database's collation (code point order, as on SQLite, only in a "C" collation).
//
// Anything that cannot be translated throws EngineError(kErrSqlSyntax) with a message naming the
// 1-based character position, e.g. `Syntax error at position 10 near "FORM"`,
// `Unknown field "Strat Time" at position 8`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field_types.h"

namespace tikora::engine {

// The SQL function through which statements store assigned values (see above).
inline constexpr const char* kStoredValueFunction = "tikora_stored";

// The SQL function tikora_like(text, pattern, escape) through which SQLite compares a text with a
// LIKE pattern that is not a literal, letter case exactly; `escape` is '' for none. NULL when the
// text or the pattern is NULL, as LIKE.
inline constexpr const char* kExactLikeFunction = "tikora_like";

// The GLOB pattern that matches what the LIKE pattern `like` matches, letter case exactly: % and _
// become * and ?, GLOB's own * ? [ stay literal, and `escape` (empty for none) makes the character
// after it literal.
std::string LikeToGlob(std::string_view like, std::string_view escape);

// The one quoting of SQL texts, for SQLite and the dialect alike. QuoteText encloses a text in
// `quote` and doubles each `quote` inside: single quotes make a string value for both, double
// quotes one for the dialect only. QuoteIdent makes a name for SQLite ("User ID" -> "\"User ID\"").
// Values a program chooses are bound as parameters instead; quoting is for the names of our own
// tables and fields, and for condition texts that are stored and shown as text.
std::string QuoteText(std::string_view text, char quote = '\'');
std::string QuoteIdent(std::string_view name);

enum class SqlTarget { Sqlite, PostgreSql };

enum class SqlStatementKind { Select, Insert, Update, Delete };

struct SqlParameter {
  std::string name;               // as first written, without the colon
  std::optional<FieldType> type;  // the type of the field it is compared with or assigned to
};

struct SqlColumn {
  std::string name;                  // the result column's name as the user sees it
  std::optional<FieldType> type;     // inferred type; nullopt when unknown (e.g. a bare parameter)
  std::optional<std::string> table;  // set when the column is a plain field: its canonical table
  std::optional<std::string> field;  // ... and canonical field name
};

struct TranslatedSql {
  std::string sql;                       // parameters as ?1, ?2, ... (SQLite) or $1, $2, ...
  std::vector<SqlParameter> parameters;  // parameters[i] is ?(i + 1); a name used twice is one
  std::vector<std::string> tables;       // canonical names of every table referenced
  SqlStatementKind kind = SqlStatementKind::Select;
  // Set only for a SELECT from one table whose result rows are that table's rows one to one (no
  // join, aggregate, GROUP BY, DISTINCT or UNION): the result may be edited through the table.
  std::optional<std::string> live_table;
  // With live_table: the byte offset in `sql` just after the last result column, where a caller
  // may add columns of its own without moving the result columns (ORDER BY 1 stays the first).
  std::size_t live_columns_end = 0;
  std::vector<SqlColumn> columns;  // SELECT only, in result order
};

// Translates one statement (SELECT, INSERT, UPDATE or DELETE; a trailing ";" is allowed).
TranslatedSql TranslateSql(std::string_view text, const SchemaLookup& schema,
                           SqlTarget target = SqlTarget::Sqlite);

struct FilterOptions {
  bool case_insensitive = false;    // text comparisons ignore letter case
  bool no_partial_compare = false;  // a text ending in "*" is compared as it stands
};

struct TranslatedFilter {
  std::string sql;  // a boolean expression over the table's unqualified columns; empty
                    // when the filter text is empty
};

// Translates a table filter: one expression over the fields of `table` (no parameters, no
// sub-selects). Unless options.no_partial_compare is set, `Field = 'ab*'` matches every value that
// begins with "ab" (and `<>` every other one).
TranslatedFilter TranslateFilter(std::string_view filter, std::string_view table,
                                 const SchemaLookup& schema, FilterOptions options = {},
                                 SqlTarget target = SqlTarget::Sqlite);

}  // namespace tikora::engine
