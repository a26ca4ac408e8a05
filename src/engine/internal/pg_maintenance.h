// The whole-table operations of engine/maintenance.h for a database on PostgreSQL. Internal to the
// engine: maintenance.cpp calls them when db.OnPostgres(), with the promises its header gives.
//
// The server keeps its own pages, so there is no file to salvage or convert: a restructure is a
// series of ALTER TABLE statements, a check asks the server's catalogue, and a repair rebuilds the
// indexes (REINDEX).
#pragma once

#include <string>
#include <string_view>

#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/schema.h"

namespace tikora::engine::internal {

// Fields matched by number: dropped, renamed, retyped (a value the new type cannot take fails the
// whole restructure, which then changes nothing) and added (existing rows take the default); the
// indexes dropped and made again; the catalogue rows rewritten. One transaction under the
// table's exclusive lock.
void PgRestructure(Database& db, std::string_view table, const TableDef& new_def);

void PgSetTableInfo(Database& db, std::string_view table, const std::string& title,
                    UserVersion version);

// Checks that the stored definition reads, that the rows table has exactly the columns it names
// with their types, and that every defined index is there, on that table, valid and as unique as
// defined. With `read_rows`, every row is also read in full. Never throws: reports.
VerifyResult PgVerify(Database& db, std::string_view table, bool read_rows);

// Makes missing or mismatched indexes again and rebuilds every index of the table (REINDEX
// TABLE), in one transaction under the exclusive lock. No row is lost: salvaged and held are
// both the table's row count, and no copy is kept.
RepairResult PgRepair(Database& db, std::string_view table);

}  // namespace tikora::engine::internal
