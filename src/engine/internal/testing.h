// The test hook: raw SQLite access (and the statement cache's figures) for tests and benchmarks
// that look at what the engine stored or compare it with hand-written SQL. Programs never include
// this header; the engine's public headers name no SQLite type.
#pragma once

#include "engine/database.h"
#include "engine/internal/database_access.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"

namespace tikora::engine::test_hook {

// The database's own SQLite connection. Statements run on it bypass the engine's rules.
inline sqlite3* RawHandle(Database& db) {
  return internal::DatabaseAccess::Handle(db);
}

inline Database::StatementCacheStats StatementCache(const Database& db) {
  return internal::DatabaseAccess::StatementCache(db);
}

}  // namespace tikora::engine::test_hook
