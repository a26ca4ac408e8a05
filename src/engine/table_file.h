// The layout of one table file: an SQLite database holding one table, its indexes and its
// definition.
//
// Inside a file attached under schema S (the table's name):
//   S.<name>            the rows; a sole auto-increment primary field is the INTEGER PRIMARY KEY
//                       (so the rowid is the record number and SQLite never reuses it)
//   S."<name>$<index>"  one SQLite index per defined index ("$pk" for the primary index);
//                       case-insensitive indexes use COLLATE NOCASE
//   S.tikora_meta       key/value: title, version_major, version_minor, table_name
//   S.tikora_fields     the field definitions in field order
//   S.tikora_indexes    the index definitions in index order
// PRAGMA application_id marks the file as a table file; PRAGMA user_version is the engine format.
// Files of format 1 kept the user version as one text "major.minor" and are converted on open.
// Reading and writing a file's definition is internal to the engine
// (engine/internal/table_file_io.h).
#pragma once

#include <string>
#include <string_view>

#include "engine/schema.h"
#include "engine/value.h"

namespace tikora::engine {

inline constexpr int kTableFileApplicationId = 0x54494B44;  // "TIKD"
inline constexpr int kEngineFormat = 2;
inline constexpr int kOldestReadableFormat = 1;

// The SQLite name of a table's index ("TimeHist$Account", "TimeHist$pk").
std::string SqliteIndexName(const TableDef& def, const IndexDef& index);
// The table's auto-increment field, if any. It is the SQLite rowid of the rows (INTEGER PRIMARY
// KEY AUTOINCREMENT): values are assigned by the table and never reused.
const FieldDef* AutoIncField(const TableDef& def);
bool HasRowidKey(const TableDef& def);

// DDL of the rows table and its indexes, inside schema `schema`.
std::string CreateTableSql(const std::string& schema, const TableDef& def);
std::string CreateIndexSql(const std::string& schema, const TableDef& def, const IndexDef& index);
// ORDER BY terms of an index ("\"Account\" COLLATE NOCASE, ...") without the rowid tie-break.
std::string IndexOrderSql(const IndexDef& index, bool descending = false);

// Creates a new table file at `path` (which must not exist) with `def` and no rows.
void CreateTableFile(const std::string& path, const TableDef& def);

// Converts a field value to its stored form (cut strings, round currency, ISO texts, NULL for
// empty); throws kErrValueOutOfRange for values the field cannot hold.
Value ToStorage(const FieldDef& field, const Value& v);
// The value a new record gets for a field with a default ("True", "0", "CURRENT_DATE").
Value DefaultValue(const FieldDef& field);

}  // namespace tikora::engine
