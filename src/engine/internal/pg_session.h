// What a Database on PostgreSQL keeps: its connection and what it knows of the schema's tables.
// Internal to the engine (database.h describes the back end's promises).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_storage.h"
#include "engine/schema.h"

namespace tikora::engine::internal {

struct PgSession {
  // Connects and opens `schema` as OpenPgSchema does, or creates it first when it is missing and
  // `missing` says so (EnsurePgSchema).
  PgSession(std::string url, std::string schema, MissingSchema missing);

  // The name of `table` as the schema's catalogue spells it (case-insensitive match), or nullopt.
  // The names are read once and again when a name is missing, so a table another program created
  // is found.
  std::optional<std::string> FindTable(std::string_view table);
  const std::vector<std::string>& TableNames(bool fresh);

  // The definition of a table named as FindTable gives. A kept one is checked against the
  // catalogue with `fresh_info` (one statement, which also reads the title and user version) and
  // read again when another program changed it; without, it is used as kept.
  const TableDef& Definition(const std::string& table, bool fresh_info);
  void Forget(const std::string& table);
  void ForgetAll();

  // Takes an advisory lock of a table (session-level, held until Unlock) without waiting; false
  // when another session holds it in a conflicting mode.
  bool TryLock(const std::string& table, bool exclusive);
  void Unlock(const std::string& table, bool exclusive);
  // Queues this transaction behind every other writer of the schema (released at its end); fails
  // with kErrRecordLocked after `wait_ms`.
  void TakeWriteTurn(int wait_ms);

  std::string Qualified(std::string_view table) const;

  PgConnection conn;
  std::string url;
  std::string schema;
  // Counts the stamps given: a table on the server is always read again (see CurrentDataStamp).
  std::int64_t stamps = 0;

 private:
  std::pair<std::int32_t, std::int32_t> LockKey(const std::string& table) const;
  std::vector<std::string> names_;
  bool names_read_ = false;
  // Keeps `stored` as the definition of `key`'s table and returns it; nothing stored: forgets
  // the table and throws kErrFileNotFound naming `table`.
  const TableDef& Keep(const std::string& key, std::optional<PgStoredDef> stored,
                       const std::string& table);

  struct KeptDefinition {
    TableDef def;
    // The row version (xmin) of the table's catalogue row when it was read: every change of the
    // definition (restructure, restore) and of title or version writes that row anew.
    std::string catalogue_row;
  };
  std::map<std::string, KeptDefinition> definitions_;
};

}  // namespace tikora::engine::internal
