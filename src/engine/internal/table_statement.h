// One statement of a table object, on either back end of its database. Internal to the engine.
//
// The caller writes the statement once, asking Mark()/MarkId() for each value's place: SQLite gets
// "?" and the value in its storage form (ToStorage), PostgreSQL "$n" cast to the value's type and
// the value's text (PgText). Names come from the helpers below: the qualified table, the row
// identity column ("rowid" in a table file, tikora_row on the server) and a text folded for a
// case-insensitive comparison or order. Results read rows as the fields hold them (FromStorage or
// PgValue), so a table object sees the same values on both.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database.h"
#include "engine/internal/pg_connection.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace tikora::engine::internal {

class TableStatement {
 public:
  // `cached`: the prepared statement is kept for reuse (statements a loop runs again with other
  // values): in the SQLite connection's statement cache, or as a prepared statement of the
  // server session (PgConnection::ExecPrepared).
  explicit TableStatement(Database& db, bool cached = false) : db_(db), cached_(cached) {}

  // The place of a value of `field` (kept as given; converted when the statement runs).
  std::string Mark(const FieldDef& field, const Value& value);
  // The place of a row identity.
  std::string MarkId(std::int64_t id);
  // The condition that the row identity is one of `ids`: a list of literals in SQLite, one array
  // parameter on PostgreSQL (so that one prepared statement serves every list).
  std::string IdIn(const std::vector<std::int64_t>& ids);

  // Runs a statement whose first column is a row identity; returns the identities in order (at
  // most `limit` of them when given).
  std::vector<std::int64_t> Ids(const std::string& sql,
                                std::optional<std::size_t> limit = std::nullopt);
  // Runs a statement whose columns are a row identity and then `fields`; calls `row` per row.
  void Rows(const std::string& sql, const std::vector<FieldDef>& fields,
            const std::function<void(std::int64_t id, std::vector<Value> values)>& row);
  // Runs a write; returns the number of rows it changed.
  std::int64_t Execute(const std::string& sql);
  // Runs an INSERT of one row; returns its identity, and the value of `auto_field` (an
  // auto-increment field) in *auto_value when given. On PostgreSQL the statement must end where
  // a RETURNING clause may follow.
  std::int64_t Insert(const std::string& sql, const FieldDef* auto_field, Value* auto_value);

 private:
  struct Arg {
    const FieldDef* field = nullptr;  // null for a row identity or a ready text
    Value value;
    std::int64_t id = 0;
    std::optional<std::string> text;  // a parameter's text as it stands (PostgreSQL only)
  };
  std::vector<std::optional<std::string>> PgParams() const;
  PgResult PgRun(const std::string& sql, PgAccess access) const;
  void Bind(Stmt& stmt) const;

  Database& db_;
  bool cached_;
  std::vector<Arg> args_;
};

// The table `name` of schema `schema` (as Database::ResolveTable gives it), qualified.
std::string QualifiedTable(const Database& db, const std::string& schema, std::string_view name);
// The row identity column of the database's tables.
std::string_view RowIdColumn(const Database& db);
// `expression` (a text) folded for a case-insensitive comparison or order.
std::string FoldedText(const Database& db, const std::string& expression);
// The ORDER BY suffix of one key: empty values first ascending, last descending, as in a file.
std::string OrderDirection(const Database& db, bool descending);

}  // namespace tikora::engine::internal
