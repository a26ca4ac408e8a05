#include "engine/internal/pg_connection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "engine/internal/pg_library.h"
#include "engine/sql_dialect.h"

namespace tikora::engine {

int PgErrorCode(std::string_view sqlstate) {
  struct Entry {
    std::string_view state;  // a full SQLSTATE, or a two-character class
    int code;
  };
  // Exact codes first, then classes; the first match wins.
  static constexpr std::array kMap{
      Entry{"23505", kErrKeyViolation},     // unique_violation
      Entry{"23502", kErrRequiredField},    // not_null_violation
      Entry{"40001", kErrRecordLocked},     // serialization_failure
      Entry{"40P01", kErrRecordLocked},     // deadlock_detected
      Entry{"55P03", kErrRecordLocked},     // lock_not_available
      Entry{"23514", kErrValueOutOfRange},  // check_violation
      Entry{"42P01", kErrFileNotFound},     // undefined_table
      Entry{"42703", kErrFieldNotFound},    // undefined_column
      Entry{"XX001", kErrCorruptData},      // data_corrupted: OpenTable repairs
      Entry{"XX002", kErrCorruptIndex},     // index_corrupted: OpenTable rebuilds the indexes
      Entry{"57P01", kErrConnectionLost},   // admin_shutdown (the session was ended)
      Entry{"57P02", kErrConnectionLost},   // crash_shutdown
      Entry{"57P03", kErrConnectionLost},   // cannot_connect_now
      Entry{"08", kErrConnectionLost},      // connection exceptions
      Entry{"22", kErrValueOutOfRange},     // data exceptions (too long, out of range, bad date)
      Entry{"25", kErrTransaction},         // invalid transaction state
      Entry{"42", kErrSqlExecution},        // syntax error or access rule violation
  };
  if (sqlstate.empty()) return kErrSqlExecution;
  for (const auto& e : kMap)
    if (sqlstate.substr(0, e.state.size()) == e.state) return e.code;
  return kErrSqlExecution;
}

// ---------------------------------------------------------------------------------------------

void PgResult::Free::operator()(pg_result* r) const {
  Pq().PQclear(r);
}

PgResult::PgResult(pg_result* result) : result_(result) {}
int PgResult::rows() const {
  return Pq().PQntuples(result_.get());
}
int PgResult::columns() const {
  return Pq().PQnfields(result_.get());
}
FieldType PgResult::ColumnFieldType(int column) const {
  // Type OIDs of the built-in types (pg_type.dat); fixed since the server's first versions.
  switch (Pq().PQftype(result_.get(), column)) {
    case 16:  // boolean
      return FieldType::Boolean;
    case 20:  // bigint
    case 21:  // smallint
    case 23:  // integer
    case 26:  // oid
      return FieldType::Integer;
    case 700:   // real
    case 701:   // double precision
    case 1700:  // numeric
      return FieldType::Float;
    case 1082:
      return FieldType::Date;
    case 1083:
      return FieldType::Time;
    case 1114:  // timestamp without time zone
      return FieldType::Timestamp;
    case 17:
      return FieldType::Blob;
    default:
      return FieldType::String;
  }
}

std::string PgResult::ColumnName(int column) const {
  return Pq().PQfname(result_.get(), column);
}
bool PgResult::IsNull(int row, int column) const {
  return Pq().PQgetisnull(result_.get(), row, column) != 0;
}
std::string_view PgResult::Text(int row, int column) const {
  return {Pq().PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(Pq().PQgetlength(result_.get(), row, column))};
}
std::int64_t PgResult::AffectedRows() const {
  const char* n = Pq().PQcmdTuples(result_.get());
  return n && *n ? std::atoll(n) : 0;
}
std::string PgResult::CommandTag() const {
  return Pq().PQcmdStatus(result_.get());
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kRolledBackAfterError =
    "The transaction was rolled back after an earlier error: nothing was saved";

bool Succeeded(const pg_result* r) {
  const ExecStatusType status = r ? Pq().PQresultStatus(r) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Holds a begun transaction's BEGIN aside while the session runs a statement of its own (outside
// that transaction), and puts it back however the statement ends.
class BeginSetAside {
 public:
  explicit BeginSetAside(std::optional<std::string>& pending)
      : pending_(pending), begin_(std::exchange(pending, std::nullopt)) {}
  ~BeginSetAside() { pending_ = std::move(begin_); }
  BeginSetAside(const BeginSetAside&) = delete;
  BeginSetAside& operator=(const BeginSetAside&) = delete;

 private:
  std::optional<std::string>& pending_;
  std::optional<std::string> begin_;
};

// True when the connection string carries a password (which belongs in ~/.pgpass).
bool HasPassword(const std::string& uri) {
  char* error = nullptr;
  PQconninfoOption* options = Pq().PQconninfoParse(uri.c_str(), &error);
  if (!options) {
    std::string message = error ? error : "malformed connection string";
    Pq().PQfreemem(error);
    throw EngineError(kErrConnectionLost,
                      fmt::format("The database address is not valid: {}", message));
  }
  bool found = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) found = true;
  Pq().PQconninfoFree(options);
  return found;
}

std::string TrimmedMessage(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The zone name in a path into a zone folder ("../usr/share/zoneinfo/posix/Asia/Tokyo" gives
// "Asia/Tokyo"), or "" when the path does not lead into one.
std::string ZoneNameInPath(const std::string& path) {
  static constexpr std::string_view kMarker = "zoneinfo/";
  const std::size_t at = path.rfind(kMarker);
  if (at == std::string::npos) return {};
  std::string name = path.substr(at + kMarker.size());
  if (name.starts_with("posix/")) name.erase(0, 6);
  return name;
}

// The POSIX rule on the last line of a zone file (format version 2 on), or "" without one.
std::string PosixRuleOfZoneFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string bytes = read.str();
  if (!bytes.starts_with("TZif") || bytes.size() < 2 || bytes.back() != '\n') return {};
  const std::size_t start = bytes.rfind('\n', bytes.size() - 2);
  return start == std::string::npos ? std::string()
                                    : bytes.substr(start + 1, bytes.size() - start - 2);
}

// The zone a zone file stands for: the name it links to, else the rule it ends with.
std::string ZoneOfFile(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    std::string name = ZoneNameInPath(fs::read_symlink(file, ec).string());
    if (name.empty()) name = ZoneNameInPath(fs::canonical(file, ec).string());
    if (!name.empty()) return name;
  }
  return PosixRuleOfZoneFile(file);
}

}  // namespace

std::string LocalTimeZoneName(const char* tz, const std::string& localtime_file) {
  if (!tz) {
    const std::string zone =
        std::filesystem::exists(localtime_file) ? ZoneOfFile(localtime_file) : std::string();
    return zone.empty() ? "UTC" : zone;
  }
  std::string_view name = tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  if (name.empty()) return "UTC";
  if (name.starts_with('/')) {
    const std::string zone = ZoneOfFile(std::string(name));
    const std::string in_folder = ZoneNameInPath(std::string(name));
    return !in_folder.empty() ? in_folder : zone.empty() ? "UTC" : zone;
  }
  return std::string(name);  // a zone name or a POSIX rule: the server reads both
}

PgConnection::PgConnection(const std::string& uri, const std::string& schema) : schema_(schema) {
  if (HasPassword(uri))
    throw EngineError(kErrConnectionLost,
                      "The database address must not contain a password: keep it in ~/.pgpass");
  // A server that accepts the connection and never answers costs seconds, not a process left
  // waiting: a default connect timeout, which the address's own connect_timeout overrides (the
  // address is expanded after the default).
  const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {kDefaultConnectTimeoutSeconds, uri.c_str(), nullptr};
  conn_ = Pq().PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  if (!conn_ || Pq().PQstatus(conn_) != CONNECTION_OK) {
    const std::string message =
        conn_ ? TrimmedMessage(Pq().PQerrorMessage(conn_)) : "out of memory";
    Pq().PQfinish(conn_);
    conn_ = nullptr;
    throw EngineError(kErrConnectionLost,
                      fmt::format("Cannot connect to the database server: {}", message));
  }
  try {
    Configure();
  } catch (...) {
    Pq().PQfinish(conn_);
    throw;
  }
}

PgConnection::~PgConnection() {
  Pq().PQfinish(conn_);
}

// Session settings every text form relies on, whatever the server's or the role's defaults: ISO
// dates read and written year first, hex blobs, UTF-8, floats that read back exactly (the shortest
// such text from version 12 on, 17 digits before), backslashes in string literals taken
// literally; the program's time zone (read anew for each session) and the installation's schema.
void PgConnection::Configure() {
  // The fixed settings in one text, one round trip; the zone apart, so that a zone the server
  // does not know is reported as such.
  std::string settings =
      "SET client_encoding = 'UTF8'; SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres';"
      " SET bytea_output = 'hex'; SET extra_float_digits = 3;"
      " SET standard_conforming_strings = on; SET client_min_messages = 'warning'";
  if (!schema_.empty())
    settings += fmt::format("; SET search_path = {}, pg_catalog", QuoteIdent(schema_));
  ExecOnce(settings, {});
  const std::string zone = LocalTimeZoneName(std::getenv("TZ"));
  try {
    ExecOnce("SELECT set_config('TimeZone', $1, false)", {zone});
  } catch (const EngineError& e) {
    if (e.code() == kErrConnectionLost) throw;
    throw EngineError(kErrValueOutOfRange,
                      fmt::format("The database server does not know the time zone '{}' of this "
                                  "computer: {}",
                                  zone, e.what()));
  }
}

bool PgConnection::Broken() const {
  return Pq().PQstatus(conn_) != CONNECTION_OK;
}

bool PgConnection::InTransaction() const {
  return pending_begin_ || failed_before_begin_ || ServerTransaction();
}

bool PgConnection::ServerTransaction() const {
  if (transaction_lost_) return true;
  if (rollback_in_flight_) return false;  // ended; only its answer is still to be read
  const PGTransactionStatusType s = Pq().PQtransactionStatus(conn_);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

int PgConnection::BackendPid() const {
  return Pq().PQbackendPID(conn_);
}

void PgConnection::ThrowFailure(pg_result* result, std::string_view sql) {
  const char* state = result ? Pq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string detail = TrimmedMessage(primary ? primary : Pq().PQerrorMessage(conn_));
  int code = PgErrorCode(state ? state : "");
  if (Broken()) code = kErrConnectionLost;
  Pq().PQclear(result);
  if (code == kErrConnectionLost)
    throw EngineError(code,
                      fmt::format("The connection to the database server was lost: {}", detail));
  if (code == kErrSqlExecution) detail = fmt::format("{} (in: {})", detail, sql);
  throw EngineError(code, DatabaseErrorText(code, detail));
}

PgResult PgConnection::ExecOnce(std::string_view sql, const std::vector<PgParam>& params) {
  const bool in_transaction = ServerTransaction();
  pg_result* r = Run(std::string(sql), params, nullptr);
  if (!Succeeded(r)) {
    if (in_transaction && Broken()) transaction_lost_ = true;
    ThrowFailure(r, sql);
  }
  return PgResult(r);
}

namespace {

// The first result of the statement whose results come next; its further results are read and
// dropped up to the null that ends them.
pg_result* TakeResult(pg_conn* conn) {
  pg_result* first = Pq().PQgetResult(conn);
  if (first)
    while (pg_result* extra = Pq().PQgetResult(conn)) Pq().PQclear(extra);
  return first;
}

}  // namespace

// Runs one statement (prepared as `prepared` when given), after the transaction's BEGIN when one
// is pending, in one round trip: a statement without parameters follows the BEGIN in one text, one
// with parameters is sent with it in one pipeline. A transaction thus costs no round trip of its
// own. When the session is lost on the way, nothing of the transaction happened, and the BEGIN is
// pending again.
pg_result* PgConnection::Run(const std::string& sql, const std::vector<PgParam>& params,
                             const std::string* prepared) {
  ++round_trips_;
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const int count = static_cast<int>(params.size());
  const auto send = [&] {
    return prepared ? Pq().PQsendQueryPrepared(conn_, prepared->c_str(), count, values.data(),
                                               nullptr, nullptr, 0)
                    : Pq().PQsendQueryParams(conn_, sql.c_str(), count, nullptr, values.data(),
                                             nullptr, nullptr, 0);
  };
  const bool simple = !prepared && params.empty();
  if (!pending_begin_) {
    if (prepared)
      return Pq().PQexecPrepared(conn_, prepared->c_str(), count, values.data(), nullptr, nullptr,
                                 0);
    return simple ? Pq().PQexec(conn_, sql.c_str())
                  : Pq().PQexecParams(conn_, sql.c_str(), count, nullptr, values.data(), nullptr,
                                      nullptr, 0);
  }
  const std::string begin = *std::exchange(pending_begin_, std::nullopt);
  pg_result* r = nullptr;
  if (simple) {
    // The answer to a text of several statements is the last one's: an error of the BEGIN stops
    // the rest and is the answer.
    r = Pq().PQexec(conn_, (begin + "; " + sql).c_str());
  } else if (Pq().PQenterPipelineMode(conn_)) {
    Pq().PQsendQueryParams(conn_, begin.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    send();
    Pq().PQpipelineSync(conn_);
    pg_result* began = TakeResult(conn_);
    r = TakeResult(conn_);
    if (!began || Pq().PQresultStatus(began) != PGRES_COMMAND_OK) std::swap(began, r);
    Pq().PQclear(began);
    if (!Broken()) Pq().PQclear(Pq().PQgetResult(conn_));  // the pipeline's end
    if (!Pq().PQexitPipelineMode(conn_)) {
      while (pg_result* extra = Pq().PQgetResult(conn_)) Pq().PQclear(extra);
      Pq().PQexitPipelineMode(conn_);
    }
  }
  if (Broken()) {
    // A statement answered before the session broke belonged to a transaction that ended with
    // it: it is reported lost, not done, and runs again with the BEGIN.
    if (Succeeded(r)) {
      Pq().PQclear(r);
      r = nullptr;
    }
    pending_begin_ = begin;
  } else if (!Succeeded(r) && !ServerTransaction()) {
    // The server refused the whole text (a syntax error, say) before its BEGIN ran.
    failed_before_begin_ = true;
  }
  return r;
}

void AppendCopyRow(std::string& out, const std::vector<PgParam>& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += '\t';
    if (!row[i]) {
      out += "\\N";
      continue;
    }
    for (const char c : *row[i]) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += c;
      }
    }
  }
  out += '\n';
}

std::int64_t PgConnection::CopyIn(std::string_view copy_sql, std::string_view data) {
  MakeReady();
  if (pending_begin_) {  // a COPY goes alone: the transaction's BEGIN first
    const std::string begin = *std::exchange(pending_begin_, std::nullopt);
    try {
      Exec(begin, {}, PgAccess::Read);  // nothing happened yet: retried like a read
    } catch (...) {
      if (!ServerTransaction()) pending_begin_ = begin;
      throw;
    }
  }
  const bool in_transaction = ServerTransaction();
  const std::string text(copy_sql);
  pg_result* start = Pq().PQexec(conn_, text.c_str());
  if (!start || Pq().PQresultStatus(start) != PGRES_COPY_IN) {
    if (in_transaction && Broken()) transaction_lost_ = true;
    ThrowFailure(start, copy_sql);
  }
  Pq().PQclear(start);
  // Sent in pieces so that libpq never holds a second copy of a large table.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, data.size() - at);
    if (Pq().PQputCopyData(conn_, data.data() + at, static_cast<int>(n)) != 1) break;
  }
  // A refused piece (a lost connection) also ends here: the server then reports the failure.
  Pq().PQputCopyEnd(conn_, nullptr);
  pg_result* end = Pq().PQgetResult(conn_);
  // Every further result is read, so that the session is ready for the next statement.
  while (pg_result* extra = Pq().PQgetResult(conn_)) Pq().PQclear(extra);
  if (!end || Pq().PQresultStatus(end) != PGRES_COMMAND_OK) {
    if (in_transaction && Broken()) transaction_lost_ = true;
    ThrowFailure(end, copy_sql);
  }
  return PgResult(end).AffectedRows();
}

void PgConnection::Reconnect() {
  prepared_.clear();  // a new session knows none of them
  run_once_.clear();
  rollback_in_flight_ = false;
  Pq().PQreset(conn_);
  if (Broken())
    throw EngineError(kErrConnectionLost, fmt::format("Cannot connect to the database server: {}",
                                                      TrimmedMessage(Pq().PQerrorMessage(conn_))));
  // The session's own settings and locks are made outside the transaction about to begin.
  const BeginSetAside aside(pending_begin_);
  Configure();
  if (after_reconnect) after_reconnect();
}

// A transaction the connection lost stays an error until Rollback: statements after it must not
// run on a new session as if they belonged to it. Outside a transaction, a connection known to be
// broken is opened again first; the statement was not sent yet, so nothing is lost.
void PgConnection::MakeReady() {
  if (rollback_in_flight_) {  // its answer (never a failure that matters) is read and dropped
    while (pg_result* r = Pq().PQgetResult(conn_)) Pq().PQclear(r);
    rollback_in_flight_ = false;
  }
  if (transaction_lost_)
    throw EngineError(kErrConnectionLost,
                      "The connection to the database server was lost during a transaction: "
                      "roll it back and start again");
  if (failed_before_begin_)  // as the server answers in a transaction after a failed statement
    throw EngineError(kErrTransaction,
                      "The transaction failed at an earlier statement: roll it back and start "
                      "again");
  if (Broken()) Reconnect();
}

// Whether a statement that meets a lost session may run again in a new one: a read outside a
// transaction, and any statement that carries its transaction's BEGIN (nothing of it happened).
bool PgConnection::MayRetry(PgAccess access) const {
  return !ServerTransaction() && (access == PgAccess::Read || pending_begin_);
}

PgResult PgConnection::Exec(std::string_view sql, const std::vector<PgParam>& params,
                            PgAccess access) {
  MakeReady();
  const bool may_retry = MayRetry(access);
  try {
    return ExecOnce(sql, params);
  } catch (const EngineError& e) {
    if (e.code() != kErrConnectionLost || !may_retry || transaction_lost_) throw;
  }
  // A read outside a transaction lost nothing: connect again and read once more.
  Reconnect();
  return ExecOnce(sql, params);
}

PgResult PgConnection::ExecPrepared(const std::string& sql, const std::vector<PgParam>& params,
                                    PgAccess access) {
  MakeReady();
  const bool may_retry = MayRetry(access);
  try {
    return ExecPreparedOnce(sql, params);
  } catch (const EngineError& e) {
    if (e.code() != kErrConnectionLost || !may_retry || transaction_lost_) throw;
  }
  Reconnect();
  return ExecPreparedOnce(sql, params);
}

// The name of the session's prepared statement for `sql`, prepared now when there is none; the
// least recently used one is released first when the session holds kPgPreparedLimit.
const std::string& PgConnection::PreparedName(const std::string& sql, std::size_t param_count) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    if (prepared_.size() >= kPgPreparedLimit) ReleaseOldestPrepared();
    const std::string name = fmt::format("tikora_{}", ++prepared_serial_);
    const bool in_transaction = ServerTransaction();
    pg_result* r =
        Pq().PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(param_count), nullptr);
    if (!r || Pq().PQresultStatus(r) != PGRES_COMMAND_OK) {
      if (in_transaction && Broken()) transaction_lost_ = true;
      // A failed statement fails its transaction, also before the server heard of it.
      if (pending_begin_ && !Broken()) {
        pending_begin_.reset();
        failed_before_begin_ = true;
      }
      ThrowFailure(r, sql);
    }
    Pq().PQclear(r);
    it = prepared_.emplace(sql, Prepared{name, 0}).first;
  }
  it->second.last_used = ++prepared_clock_;
  return it->second.name;
}

void PgConnection::ReleaseOldestPrepared() {
  std::string oldest;
  std::uint64_t oldest_use = UINT64_MAX;
  for (const auto& [sql, statement] : prepared_)
    if (statement.last_used < oldest_use) {
      oldest = sql;
      oldest_use = statement.last_used;
    }
  const auto it = prepared_.find(oldest);
  if (it == prepared_.end()) return;
  const std::string name = it->second.name;
  prepared_.erase(it);
  const BeginSetAside aside(pending_begin_);  // the transaction begins with its own statement
  ExecOnce("DEALLOCATE " + name, {});
}

void PgConnection::ForgetPrepared(const std::string& sql) {
  // Not released on the server: in a failed transaction it could not be. Its name is not used
  // again, and the session's end releases it.
  prepared_.erase(sql);
}

// A text's first run goes unprepared (one round trip, as Exec); from its second run it is
// prepared: a statement a program runs once never costs the server a prepared statement.
bool PgConnection::RunBefore(const std::string& sql) {
  if (prepared_.count(sql)) return true;
  if (run_once_.erase(sql)) return true;
  if (run_once_.size() >= 4 * kPgPreparedLimit) run_once_.clear();
  run_once_.insert(sql);
  return false;
}

PgResult PgConnection::ExecPreparedOnce(const std::string& sql,
                                        const std::vector<PgParam>& params) {
  if (!RunBefore(sql)) return ExecOnce(sql, params);
  for (int attempt = 0;; ++attempt) {
    const bool in_transaction = InTransaction();
    const bool server_transaction = ServerTransaction();
    const std::string name = PreparedName(sql, params.size());
    pg_result* r = Run(sql, params, &name);
    if (Succeeded(r)) return PgResult(r);
    if (server_transaction && Broken()) transaction_lost_ = true;
    // "cached plan must not change result type": a table of the statement was made anew with
    // other column types (by another program, say). Outside a transaction nothing was lost and
    // the statement is prepared again at once; inside one the failure stands.
    const char* state = r ? Pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state && std::string_view(state) == "0A000") {
      ForgetPrepared(sql);
      if (attempt == 0 && !in_transaction) {
        Pq().PQclear(r);
        continue;
      }
    }
    ThrowFailure(r, sql);
  }
}

std::vector<std::vector<Value>> PgConnection::RowValues(std::string_view sql,
                                                        const std::vector<PgParam>& params,
                                                        const std::vector<FieldType>& types,
                                                        PgAccess access) {
  const PgResult r = Exec(sql, params, access);
  if (r.columns() != static_cast<int>(types.size()))
    throw EngineError(kErrInternal, fmt::format("Expected {} columns, the statement gave {}",
                                                types.size(), r.columns()));
  std::vector<std::vector<Value>> rows(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    row.reserve(types.size());
    for (int c = 0; c < r.columns(); ++c)
      row.push_back(
          PgValue(types[static_cast<std::size_t>(c)],
                  r.IsNull(i, c) ? std::nullopt : std::optional<std::string_view>(r.Text(i, c))));
  }
  return rows;
}

void PgConnection::Begin(PgIsolation isolation) {
  MakeReady();
  if (InTransaction()) throw EngineError(kErrTransaction, "A transaction is already active");
  static constexpr const char* kBegin[] = {
      "BEGIN ISOLATION LEVEL READ COMMITTED",
      "BEGIN ISOLATION LEVEL REPEATABLE READ",
      "BEGIN ISOLATION LEVEL SERIALIZABLE",
  };
  // Sent with the transaction's first statement (Run). Nothing has happened in a transaction
  // before that: when the first statement meets a lost session, both run again in a new one.
  pending_begin_ = kBegin[static_cast<int>(isolation)];
}

void PgConnection::Commit() {
  if (!InTransaction()) throw EngineError(kErrTransaction, "No transaction is active");
  if (std::exchange(failed_before_begin_, false))
    throw EngineError(kErrTransaction, kRolledBackAfterError);
  if (pending_begin_) {  // no statement ran: nothing to commit
    pending_begin_.reset();
    return;
  }
  MakeReady();  // a transaction lost before now fails here: nothing of it was stored
  // The server answers COMMIT in a failed transaction with a rollback, not an error.
  const PgResult r = [&] {
    try {
      return ExecOnce("COMMIT", {});
    } catch (const EngineError& e) {
      // The COMMIT was sent: the server may have stored the transaction before the session
      // broke, and its answer is lost with it.
      if (e.code() != kErrConnectionLost) throw;
      throw EngineError(kErrCommitUnknown,
                        fmt::format("{} while the transaction was being committed: whether it was "
                                    "stored is not known",
                                    e.what()));
    }
  }();
  if (r.CommandTag() != "COMMIT") throw EngineError(kErrTransaction, kRolledBackAfterError);
}

// The ROLLBACK is sent without waiting for its answer, which the next statement reads first: the
// server ends the transaction (and frees its locks) as it reads it, and a lost session has ended
// the transaction anyway.
void PgConnection::Rollback() {
  pending_begin_.reset();
  failed_before_begin_ = false;
  if (transaction_lost_) {  // the server ended the transaction with the session
    transaction_lost_ = false;
    return;
  }
  if (Broken() || !ServerTransaction()) return;
  if (Pq().PQsendQuery(conn_, "ROLLBACK")) rollback_in_flight_ = true;
}

}  // namespace tikora::engine
