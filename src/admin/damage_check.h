// Finding damaged table files before their data is used. The administrator checks every table
// file that changed since it was last found sound, with SQLite's integrity check (each page read
// once and its structure checked, and every index compared with the rows); a page overwritten
// with other bytes, or a record changed so that its indexes no longer agree with it, is found
// there even when plain reads would pass over it and deliver wrong rows. The stamps of sound files
// (size, modification time, inode) are kept in "<data folder>/.tikora-verified", so an unchanged
// file is not read again. On PostgreSQL there is no file: every table is checked each time, and
// that quick check only asks the server's catalogue (columns as defined, indexes present and
// valid). The web program never checks: the cost stays out of its requests.
#pragma once

#include <string>
#include <vector>

#include "engine/database.h"

namespace tikora::admin {

inline constexpr const char* kVerifiedStampsFileName = ".tikora-verified";

struct DamagedTable {
  std::string table;
  std::string problem;  // the first problem found
};
// Checks every table of `db` whole (every page, and every index against the rows) and returns
// the damaged ones, in the order of the data folder's tables. Nothing is repaired.
std::vector<DamagedTable> CheckEveryTable(engine::Database& db);

// Checks those of `tables` (table names of `db`) whose files changed since they were last
// found sound (on PostgreSQL: every one) and returns the names of the damaged ones. Missing tables
// are left out. The stamps of the sound files are written back (a failure to write them only
// costs a check next time).
std::vector<std::string> FindDamagedTables(engine::Database& db,
                                           const std::vector<std::string>& tables);

}  // namespace tikora::admin
