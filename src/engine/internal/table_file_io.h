// Reading and writing the definition and the stored values of a table file through a raw
// SQLite connection (the layout is in engine/table_file.h). Internal to the engine: only
// src/engine/*.cpp include this header (tests reach it through engine/internal/testing.h).
#pragma once

#include <string>

#include "engine/internal/sqlite_util.h"
#include "engine/schema.h"
#include "engine/table_file.h"
#include "engine/value.h"

namespace tikora::engine {

// Writes the definition tables and pragmas of schema `schema` (format kEngineFormat).
void WriteDefinition(sqlite3* db, const std::string& schema, const TableDef& def);
// Reads the definition of schema `schema`. Throws kErrNotATableFile when the file is no table
// file, kErrOldFormat when it is an older engine format, damage errors when it is damaged.
TableDef ReadDefinition(sqlite3* db, const std::string& schema);
// Reads the definition of a format-1 file (only used for conversion).
TableDef ReadOldDefinition(sqlite3* db, const std::string& schema);
int ReadEngineFormat(sqlite3* db, const std::string& schema);

// Provides on `db` the functions that translated SQL calls (sql_dialect.h):
//   - kStoredValueFunction(value, 'type name', size, 'field name') is ToStorage: the translator
//     wraps every value an INSERT or UPDATE assigns to a field in it, so that statements store
//     values by the same rules as the table objects. A value the field cannot hold fails the
//     statement with SQLITE_MISMATCH (kErrValueOutOfRange) and ToStorage's message; SQLite then
//     undoes whatever the statement had written.
//   - kExactLikeFunction(text, pattern, escape) is LIKE with letter case compared exactly.
void RegisterSqlFunctions(sqlite3* db);

// The declared SQLite type of a field's column: INTEGER (booleans, words, integers), REAL
// (floats, currency), BLOB, or TEXT (texts, dates and times).
std::string SqliteColumnType(FieldType type);

// Reads column `col` of `stmt` as a value of the field's type.
Value FromStorage(const FieldDef& field, const Stmt& stmt, int col);

}  // namespace tikora::engine
