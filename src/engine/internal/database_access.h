// The engine's own access to a Database's connection, which the public header keeps private.
// Internal to the engine: only src/engine/*.cpp include this header.
#pragma once

#include <string>

#include "engine/database.h"
#include "engine/internal/sqlite_util.h"

namespace tikora::engine::internal {

struct DatabaseAccess {
  static sqlite3* Handle(const Database& db) { return db.handle(); }
  // The PostgreSQL session of a database on PostgreSQL (OnPostgres()).
  static PgSession& Pg(const Database& db) { return db.pg(); }
  // A cached prepared statement (reset, bindings cleared); see Database::Prepare.
  static Stmt& Prepare(Database& db, const std::string& sql) { return db.Prepare(sql); }
  static Database::StatementCacheStats StatementCache(const Database& db) {
    return db.StatementCache();
  }
};

}  // namespace tikora::engine::internal
