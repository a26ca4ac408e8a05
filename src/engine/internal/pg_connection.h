// One connection to a PostgreSQL database, over libpq. Internal to the engine: only
// src/engine/*.cpp and the engine's tests include this header, and it does not include libpq's.
//
// Statements take their parameters as texts (the server infers the types; nullopt is NULL) and
// give their results as texts; RowValues reads them as engine values by field type. Every failure
// is an EngineError with the engine's codes (PgErrorCode); a broken connection is
// kErrConnectionLost and never reads as success.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/errors.h"
#include "engine/field_types.h"
#include "engine/internal/pg_values.h"
#include "engine/value.h"

struct pg_conn;
struct pg_result;

namespace tikora::engine {

// The engine's error code for a server error's SQLSTATE ("23505" -> kErrKeyViolation). Codes
// without an entry of their own map by their class ("08..." connection, "22..." data), the rest
// to kErrSqlExecution.
int PgErrorCode(std::string_view sqlstate);

using PgParam = std::optional<std::string>;  // a parameter's text; nullopt = NULL

// How long a connection may take to be made (seconds, as the connection option's text) unless
// the address names its own connect_timeout.
inline constexpr const char* kDefaultConnectTimeoutSeconds = "5";

// The rows of one statement, as texts.
class PgResult {
 public:
  explicit PgResult(pg_result* result);
  int rows() const;
  int columns() const;
  std::string ColumnName(int column) const;
  // The engine type of a column by the server's type of it (bigint -> Integer, numeric -> Float,
  // date -> Date, ...); String for any type without a closer one.
  FieldType ColumnFieldType(int column) const;
  bool IsNull(int row, int column) const;
  std::string_view Text(int row, int column) const;  // "" for NULL
  // The number of rows the statement changed (INSERT/UPDATE/DELETE), 0 otherwise.
  std::int64_t AffectedRows() const;
  std::string CommandTag() const;  // "INSERT 0 1", "COMMIT", "ROLLBACK", ...

 private:
  struct Free {
    void operator()(pg_result* r) const;
  };
  std::unique_ptr<pg_result, Free> result_;
};

// The time zone the C library uses for local time, as a name the server accepts: TZ when set (a
// zone name, a file under the zone folder, or a POSIX rule such as "EST5EDT,M3.2.0,M11.1.0"), else
// the zone `localtime_file` links to. A zone file that is no link (a copy) gives the POSIX rule
// stored at its end, which keeps the zone's current daylight-saving changes (a fixed offset would
// be an hour off for half the year). No TZ and no file: "UTC", as the C library assumes.
// `tz` is the value of TZ, or nullptr when it is not set.
std::string LocalTimeZoneName(const char* tz, const std::string& localtime_file = "/etc/localtime");

// Appends one row to `out` in the text form of COPY: values apart by tabs, the row ended by a
// newline, NULL as \N, and backslash, tab, newline and carriage return inside a value escaped,
// so that every value (a "\x..." blob text too) arrives as it stands.
void AppendCopyRow(std::string& out, const std::vector<PgParam>& row);

enum class PgIsolation { ReadCommitted, RepeatableRead, Serializable };

// The most prepared statements a session keeps (PgConnection::ExecPrepared): the table objects'
// statements that a loop runs again (a record by its identity, a window of records, an insert, an
// update of the same fields, a key search, a view's order) and the queries a long-running program
// runs at every request; each holds some kilobytes of the server's memory.
inline constexpr std::size_t kPgPreparedLimit = 128;

// Whether a statement only reads: a read that meets a broken connection outside a transaction
// connects again and runs once more; anything else reports kErrConnectionLost. A connection known
// to be broken is opened again before the next statement outside a transaction; a transaction
// the connection lost fails every statement and Commit with kErrConnectionLost until Rollback.
enum class PgAccess { Write, Read };

class PgConnection {
 public:
  // Connects to `uri` (a libpq connection URI or key=value string). A password comes from
  // ~/.pgpass or PGPASSFILE: a URI that carries one is refused, so that no setting ever holds it.
  // Throws kErrConnectionLost when the URI is refused or malformed or the server cannot be
  // reached.
  //
  // Every session (also one opened again after a lost connection) runs in the program's local
  // time zone (LocalTimeZoneName), so that CURRENT_DATE and LOCALTIMESTAMP give the wall clock
  // the program sees; a zone the server does not know fails with kErrValueOutOfRange. With a
  // `schema`, unqualified table names find that schema's tables (then pg_catalog's).
  explicit PgConnection(const std::string& uri, const std::string& schema = {});
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgResult Exec(std::string_view sql, const std::vector<PgParam>& params = {},
                PgAccess access = PgAccess::Write);
  // As Exec, for a statement that may run again and again with other values: the session
  // prepares it at its second run (the server parses and plans it once more, then no more) and
  // keeps it for the next runs of the same text, the kPgPreparedLimit most recently used ones at
  // most. A text run once only is not prepared. A statement whose tables
  // changed their columns since it was prepared is prepared anew.
  PgResult ExecPrepared(const std::string& sql, const std::vector<PgParam>& params,
                        PgAccess access = PgAccess::Write);
  // Runs a query and reads column i of every row as a value of types[i] (PgValue).
  std::vector<std::vector<Value>> RowValues(std::string_view sql,
                                            const std::vector<PgParam>& params,
                                            const std::vector<FieldType>& types,
                                            PgAccess access = PgAccess::Read);

  // Runs `copy_sql` (a "COPY ... FROM STDIN" in text format) and sends it `data`, rows in
  // CopyText form. Returns the rows the server took; any failure throws as Exec does, and a
  // failed copy keeps none of its rows. A write: never retried.
  std::int64_t CopyIn(std::string_view copy_sql, std::string_view data);

  // Begins a transaction; the server hears of it with the transaction's first statement.
  void Begin(PgIsolation isolation);
  // Commits; throws (and the transaction is over) when the server rolled it back instead: after
  // an earlier failed statement (kErrTransaction), or a serialisation failure (kErrRecordLocked);
  // kErrConnectionLost when the session was lost before the COMMIT went out (nothing stored),
  // kErrCommitUnknown when it broke while the COMMIT was under way (stored or not).
  void Commit();
  // No-op outside a transaction; ends a lost one. Does not wait for the server's answer.
  void Rollback();
  bool InTransaction() const;  // also while a lost transaction awaits its Rollback

  // The server's process id of this session (tests end it to simulate a lost connection).
  int BackendPid() const;
  // How many times this connection has sent statements and waited for their answer (a pipeline
  // of a BEGIN and a statement counts once): what a request costs in round trips to the server.
  std::uint64_t RoundTrips() const { return round_trips_; }

  // Runs after a new session replaced a lost one (and was configured), before the statement that
  // found the loss runs again: what the old session held (locks, settings) is gone with it.
  std::function<void()> after_reconnect;

 private:
  void Configure();
  void Reconnect();
  void MakeReady();
  bool Broken() const;
  bool ServerTransaction() const;  // the session is in a transaction the server knows of (or lost)
  bool MayRetry(PgAccess access) const;
  pg_result* Run(const std::string& sql, const std::vector<PgParam>& params,
                 const std::string* prepared);
  [[noreturn]] void ThrowFailure(pg_result* result, std::string_view sql);
  PgResult ExecOnce(std::string_view sql, const std::vector<PgParam>& params);
  PgResult ExecPreparedOnce(const std::string& sql, const std::vector<PgParam>& params);
  bool RunBefore(const std::string& sql);
  const std::string& PreparedName(const std::string& sql, std::size_t param_count);
  void ReleaseOldestPrepared();
  void ForgetPrepared(const std::string& sql);

  struct Prepared {
    std::string name;
    std::uint64_t last_used = 0;
  };

  pg_conn* conn_ = nullptr;
  // The session's prepared statements by their text (emptied when the session is opened again).
  std::unordered_map<std::string, Prepared> prepared_;
  // Texts run once, unprepared, in this session (forgotten all at once when many gather).
  std::unordered_set<std::string> run_once_;
  std::uint64_t round_trips_ = 0;
  std::uint64_t prepared_clock_ = 0;   // counts runs, for last_used
  std::uint64_t prepared_serial_ = 0;  // numbers the names, never reused within a session
  std::string schema_;
  bool transaction_lost_ = false;
  // The transaction's first statement failed before its BEGIN reached the server: the transaction
  // is failed as the server's would be (statements refused, Commit an error) until Rollback.
  bool failed_before_begin_ = false;
  std::optional<std::string> pending_begin_;  // a begun transaction's BEGIN, not yet sent
  bool rollback_in_flight_ = false;           // a ROLLBACK sent, its answer not yet read
};

}  // namespace tikora::engine
