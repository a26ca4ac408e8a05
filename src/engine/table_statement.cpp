/*
 * Builds one SQL statement for a table and runs it on SQLite or PostgreSQL from the same SQL text.
 * Callers assemble the SQL with Mark, MarkId and IdIn, which append to args_ in call order and
 * return the placeholder for that position. They then pass the finished text to Ids, Rows, Execute
 * or Insert. On PostgreSQL the arguments go as text parameters numbered by position; on SQLite
 * they are bound in the same order to "?" placeholders. The free functions at the end give each
 * backend's spelling of table names, row identity, case folding and null ordering.
 */
#include "engine/internal/table_statement.h"

#include <fmt/format.h>

#include "engine/internal/database_access.h"
#include "engine/internal/pg_session.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/pg_values.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine::internal {

// The number is args_.size() after the push, so the third marked argument yields "$3::<type>",
// matching its 1-based position in PgParams.
std::string TableStatement::Mark(const FieldDef& field, const Value& value) {
  args_.push_back({&field, value, 0, std::nullopt});
  if (!db_.OnPostgres()) return "?";
  return fmt::format("${}::{}", args_.size(), PgValueType(field.type));
}

// An id argument has no field: PgParams sends its decimal text and Bind binds it as an integer.
std::string TableStatement::MarkId(std::int64_t id) {
  args_.push_back({nullptr, Value(), id, std::nullopt});
  if (!db_.OnPostgres()) return "?";
  return fmt::format("${}::bigint", args_.size());
}

// On SQLite the ids are written into the SQL and no argument is added: {4,9} gives "rowid IN
// (4,9)". On PostgreSQL they become one array text "{4,9}" bound as bigint[]. Text arguments
// therefore exist only on PostgreSQL, and Bind never meets one.
std::string TableStatement::IdIn(const std::vector<std::int64_t>& ids) {
  std::string list;
  for (const std::int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  if (!db_.OnPostgres()) return fmt::format("rowid IN ({})", list);
  args_.push_back({nullptr, Value(), 0, "{" + list + "}"});
  return fmt::format("{} = ANY(${}::bigint[])", QuoteIdent(kPgRowIdColumn), args_.size());
}

std::vector<std::optional<std::string>> TableStatement::PgParams() const {
  std::vector<std::optional<std::string>> params;
  params.reserve(args_.size());
  // The order of precedence is the array text if set, then the field's PostgreSQL text form, then
  // the id's decimal text.
  for (const Arg& a : args_)
    params.push_back(a.text ? *a.text : a.field ? PgText(*a.field, a.value) : std::to_string(a.id));
  return params;
}

PgResult TableStatement::PgRun(const std::string& sql, PgAccess access) const {
  PgConnection& conn = DatabaseAccess::Pg(db_).conn;
  // cached_ chooses between executing a prepared statement and executing the text directly; both
  // get the same parameters.
  return cached_ ? conn.ExecPrepared(sql, PgParams(), access) : conn.Exec(sql, PgParams(), access);
}

// Positions start at 1 and follow args_. Field values pass through ToStorage, so binding can throw
// kErrValueOutOfRange for a value the field cannot hold.
void TableStatement::Bind(Stmt& stmt) const {
  int n = 1;
  for (const Arg& a : args_) {
    if (a.field)
      stmt.Bind(n++, ToStorage(*a.field, a.value));
    else
      stmt.BindInt(n++, a.id);
  }
}

namespace {

// Runs `body` over a SQLite statement for `sql`: the database's cached one (reset afterwards, so
// that no half-read statement keeps a file locked) or one of its own.
template <typename F>
void WithSqliteStatement(Database& db, const std::string& sql, bool cached, F&& body) {
  if (!cached) {
    Stmt s(DatabaseAccess::Handle(db), sql);
    body(s);
    return;
  }
  Stmt& s = DatabaseAccess::Prepare(db, sql);
  // The reset runs in a destructor, so the cached statement is also reset when body throws.
  struct ResetOnExit {
    Stmt& stmt;
    ~ResetOnExit() { stmt.Reset(); }
  } reset{s};
  body(s);
}

}  // namespace

// Column 0 of each result row is read as the id. With a limit, SQLite stops stepping once it has
// enough, while PostgreSQL fetches every row and keeps only the first limit ids.
std::vector<std::int64_t> TableStatement::Ids(const std::string& sql,
                                              std::optional<std::size_t> limit) {
  std::vector<std::int64_t> ids;
  if (db_.OnPostgres()) {
    const PgResult r = PgRun(sql, PgAccess::Read);
    const int rows = r.rows();
    ids.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows && (!limit || ids.size() < *limit); ++i)
      ids.push_back(std::stoll(std::string(r.Text(i, 0))));
    return ids;
  }
  WithSqliteStatement(db_, sql, cached_, [&](Stmt& s) {
    Bind(s);
    while ((!limit || ids.size() < *limit) && s.Step()) ids.push_back(s.Int(0));
  });
  return ids;
}

// Column 0 is the row id and columns 1 to n hold the values of `fields` in order; each row is
// handed to the callback as soon as it is read.
void TableStatement::Rows(
    const std::string& sql, const std::vector<FieldDef>& fields,
    const std::function<void(std::int64_t id, std::vector<Value> values)>& row) {
  if (db_.OnPostgres()) {
    const PgResult r = PgRun(sql, PgAccess::Read);
    for (int i = 0; i < r.rows(); ++i) {
      std::vector<Value> values;
      values.reserve(fields.size());
      for (std::size_t c = 0; c < fields.size(); ++c) {
        const int column = static_cast<int>(c) + 1;
        std::optional<std::string_view> text;
        // A NULL column reaches PgValue as an empty optional, not as empty text.
        if (!r.IsNull(i, column)) text = r.Text(i, column);
        values.push_back(PgValue(fields[c].type, text));
      }
      row(std::stoll(std::string(r.Text(i, 0))), std::move(values));
    }
    return;
  }
  WithSqliteStatement(db_, sql, cached_, [&](Stmt& s) {
    Bind(s);
    while (s.Step()) {
      std::vector<Value> values;
      values.reserve(fields.size());
      for (std::size_t c = 0; c < fields.size(); ++c)
        values.push_back(FromStorage(fields[c], s, static_cast<int>(c) + 1));
      row(s.Int(0), std::move(values));
    }
  });
}

// Returns the number of rows the statement changed; a single step runs the statement.
std::int64_t TableStatement::Execute(const std::string& sql) {
  if (db_.OnPostgres()) return PgRun(sql, PgAccess::Write).AffectedRows();
  std::int64_t changed = 0;
  WithSqliteStatement(db_, sql, cached_, [&](Stmt& s) {
    Bind(s);
    s.Step();
    // Read right after the step, while it still reports this statement's changes on the
    // connection.
    changed = sqlite3_changes64(DatabaseAccess::Handle(db_));
  });
  return changed;
}

std::int64_t TableStatement::Insert(const std::string& sql, const FieldDef* auto_field,
                                    Value* auto_value) {
  if (db_.OnPostgres()) {
    // RETURNING brings the new row's id back in column 0 and, with an auto-increment field, the
    // field's assigned value in column 1.
    std::string returning = sql + " RETURNING " + QuoteIdent(kPgRowIdColumn);
    if (auto_field) returning += ", " + QuoteIdent(auto_field->name);
    const PgResult r = PgRun(returning, PgAccess::Write);
    const std::int64_t id = std::stoll(std::string(r.Text(0, 0)));
    if (auto_field && auto_value) *auto_value = PgValue(auto_field->type, r.Text(0, 1));
    return id;
  }
  std::int64_t id = 0;
  WithSqliteStatement(db_, sql, cached_, [&](Stmt& s) {
    Bind(s);
    s.Step();
    id = sqlite3_last_insert_rowid(DatabaseAccess::Handle(db_));
  });
  // In a table file the auto-increment field is the row identity.
  if (auto_field && auto_value) *auto_value = Value::Integer(id);
  return id;
}

// On PostgreSQL the schema argument is only tested for the temporary schema, which maps to
// pg_temp; every other table is placed in the database's own PostgreSQL schema.
std::string QualifiedTable(const Database& db, const std::string& schema, std::string_view name) {
  if (!db.OnPostgres()) return QuoteIdent(schema) + "." + QuoteIdent(name);
  return PgQualified(schema == kTempSchema ? "pg_temp" : db.PostgresSchema(), name);
}

std::string_view RowIdColumn(const Database& db) {
  return db.OnPostgres() ? kPgRowIdColumn : std::string_view("rowid");
}

// Both forms compare text without regard to case: lower() on PostgreSQL, the NOCASE collation on
// SQLite.
std::string FoldedText(const Database& db, const std::string& expression) {
  return db.OnPostgres() ? "lower(" + expression + ")" : expression + " COLLATE NOCASE";
}

std::string OrderDirection(const Database& db, bool descending) {
  if (!db.OnPostgres()) return descending ? " DESC" : "";
  // The explicit NULLS clauses make PostgreSQL sort NULLs as SQLite does, first when ascending and
  // last when descending.
  return descending ? " DESC NULLS LAST" : " NULLS FIRST";
}

}  // namespace tikora::engine::internal
