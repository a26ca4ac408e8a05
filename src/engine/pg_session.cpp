#include "engine/internal/pg_session.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/internal/pg_storage.h"

namespace tikora::engine::internal {
namespace {

// A stable 32-bit FNV-1a hash of a name (lower case, so that every spelling of a table locks the
// same key): the advisory lock keys of one schema's tables.
std::int32_t NameHash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(AsciiLower(c));
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h);
}

// The key the writers of a schema queue on: no table hashes to it by accident that matters (a
// table whose name hashes alike would only make its exclusive opens wait for writers).
constexpr std::string_view kWriteTurnName = "\x01write turn";

}  // namespace

PgSession::PgSession(std::string url_in, std::string schema_in, MissingSchema missing)
    : conn(url_in, schema_in), url(std::move(url_in)), schema(std::move(schema_in)) {
  if (missing == MissingSchema::Create)
    EnsurePgSchema(conn, schema);
  else
    OpenPgSchema(conn, url, schema);
}

std::string PgSession::Qualified(std::string_view table) const {
  return PgQualified(schema, table);
}

const std::vector<std::string>& PgSession::TableNames(bool fresh) {
  if (fresh || !names_read_) {
    names_ = PgTableNames(conn, schema);
    names_read_ = true;
  }
  return names_;
}

std::optional<std::string> PgSession::FindTable(std::string_view table) {
  for (int round = 0; round < 2; ++round) {
    for (const auto& name : TableNames(/*fresh=*/round > 0))
      if (EqualsAsciiNoCase(name, table)) return name;
  }
  return std::nullopt;
}

const TableDef& PgSession::Definition(const std::string& table, bool fresh_info) {
  const std::string key = AsciiLowered(table);  // names are matched ignoring case
  auto it = definitions_.find(key);
  if (it != definitions_.end() && !fresh_info) return it->second.def;
  if (it == definitions_.end()) return Keep(key, ReadPgStoredDef(conn, schema, table), table);
  // A definition kept from before: its catalogue row's version says whether it still holds; title
  // and user version come with that look.
  const PgResult r =
      conn.ExecPrepared(fmt::format("SELECT title, version_major, version_minor, xmin::text FROM "
                                    "{} WHERE lower(table_name) = lower($1)",
                                    Qualified("tikora_tables")),
                        {table}, PgAccess::Read);
  if (r.rows() == 1 && it->second.catalogue_row != r.Text(0, 3))
    return Keep(key, ReadPgStoredDef(conn, schema, table), table);
  if (r.rows() != 1) return Keep(key, std::nullopt, table);
  TableDef& def = it->second.def;
  def.title = std::string(r.Text(0, 0));
  def.version.major = std::atoi(std::string(r.Text(0, 1)).c_str());
  def.version.minor = std::atoi(std::string(r.Text(0, 2)).c_str());
  return def;
}

const TableDef& PgSession::Keep(const std::string& key, std::optional<PgStoredDef> stored,
                                const std::string& table) {
  if (!stored) {
    Forget(table);
    throw EngineError(kErrFileNotFound,
                      fmt::format("Table '{}' does not exist in schema '{}'", table, schema));
  }
  auto& kept = definitions_[key];
  kept = KeptDefinition{std::move(stored->def), std::move(stored->row_version)};
  return kept.def;
}

void PgSession::Forget(const std::string& table) {
  definitions_.erase(AsciiLowered(table));
  names_read_ = false;
}

void PgSession::ForgetAll() {
  definitions_.clear();
  names_read_ = false;
}

std::pair<std::int32_t, std::int32_t> PgSession::LockKey(const std::string& table) const {
  return {NameHash(schema), NameHash(table)};
}

bool PgSession::TryLock(const std::string& table, bool exclusive) {
  const auto [a, b] = LockKey(table);
  const PgResult r =
      conn.Exec(fmt::format("SELECT {}($1::integer, $2::integer)",
                            exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared"),
                {std::to_string(a), std::to_string(b)});
  return r.rows() == 1 && r.Text(0, 0) == "t";
}

void PgSession::Unlock(const std::string& table, bool exclusive) {
  const auto [a, b] = LockKey(table);
  conn.Exec(fmt::format("SELECT {}($1::integer, $2::integer)",
                        exclusive ? "pg_advisory_unlock" : "pg_advisory_unlock_shared"),
            {std::to_string(a), std::to_string(b)});
}

void PgSession::TakeWriteTurn(int wait_ms) {
  const auto [a, b] = LockKey(std::string(kWriteTurnName));
  // The server's lock timeout makes the wait end as the busy timeout says; reset at once, so that
  // the transaction's own statements wait for row locks as usual.
  conn.Exec(fmt::format("SET LOCAL lock_timeout = {}", std::max(wait_ms, 1)));
  conn.Exec("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
            {std::to_string(a), std::to_string(b)});
  conn.Exec("SET LOCAL lock_timeout = 0");
}

}  // namespace tikora::engine::internal
