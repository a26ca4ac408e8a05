/*
 * Wraps SQLite's C API for the engine: it maps SQLite result codes to engine error codes and
 * throws them as EngineError, runs plain SQL, and holds a prepared statement (Stmt) and an open
 * database handle (FileConnection), each released in its destructor. Every failure goes through
 * EngineCodeFor and then ThrowSqlite, which takes the message and the extended code from the
 * connection when one is given. A Stmt is prepared in its constructor, bound with the Bind calls,
 * stepped until Step returns false, and Reset before it is used again.
 */
#include "engine/internal/sqlite_util.h"

#include <fmt/format.h>

namespace tikora::engine {

int EngineCodeFor(int sqlite_code) {
  // The low byte of an extended code is its primary code, so SQLITE_CONSTRAINT_NOTNULL still
  // reaches the SQLITE_CONSTRAINT case, where the full code picks required-field over key
  // violation.
  switch (sqlite_code & 0xff) {
    case SQLITE_CORRUPT:
      return kErrCorruptData;
    case SQLITE_NOTADB:
      return kErrCorruptHeader;
    case SQLITE_IOERR:
      return kErrReadWrite;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrRecordLocked;
    case SQLITE_CANTOPEN:
      return kErrFileNotFound;
    case SQLITE_CONSTRAINT:
      return sqlite_code == SQLITE_CONSTRAINT_NOTNULL ? kErrRequiredField : kErrKeyViolation;
    case SQLITE_READONLY:
      return kErrReadOnly;
    case SQLITE_MISMATCH:
      return kErrValueOutOfRange;  // also a value refused by tikora_stored
    default:
      return kErrSqlExecution;
  }
}

void ThrowSqlite(sqlite3* db, int rc, std::string_view what) {
  // With a connection, its last error message and extended code are used; without one, only rc
  // describes the error.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = EngineCodeFor(db ? sqlite3_extended_errcode(db) : rc);
  const std::string text = DatabaseErrorText(code, msg);
  throw EngineError(code, what.empty() ? text : fmt::format("{}: {}", what, text));
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message filled in by sqlite3_exec is freed unread, because ThrowSqlite reads the
    // connection's own message instead.
    sqlite3_free(err);
    ThrowSqlite(db, rc, "");
  }
}

Stmt::Stmt(sqlite3* db, const std::string& sql) : db_(db), sql_(sql) {
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc, "");
}

Stmt::~Stmt() {
  sqlite3_finalize(stmt_);
}

bool Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  ThrowSqlite(db_, rc, "");
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  // Reset alone keeps the bound values; clearing the bindings sets every parameter back to NULL
  // for the next use.
  sqlite3_clear_bindings(stmt_);
}

Stmt& Stmt::Bind(int index, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return BindNull(index);
    case Value::Kind::Text:
      return BindText(index, v.AsText());
    case Value::Kind::Integer:
    case Value::Kind::Boolean:
      // Booleans are bound through AsInteger as 64-bit integers.
      return BindInt(index, v.AsInteger());
    case Value::Kind::Float:
      return BindDouble(index, v.AsFloat());
    case Value::Kind::DateTime:
      return BindText(index, v.AsText());
  }
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
Stmt& Stmt::BindText(int index, std::string_view s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive the call.
  sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::BindInt(int index, std::int64_t v) {
  sqlite3_bind_int64(stmt_, index, v);
  return *this;
}
Stmt& Stmt::BindDouble(int index, double v) {
  sqlite3_bind_double(stmt_, index, v);
  return *this;
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  // A NULL column gives a null pointer and becomes an empty string; exactly n bytes are copied, so
  // embedded NUL bytes are kept.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

FileConnection::FileConnection(const std::string& path, FileAccess access) {
  const int flags = access == FileAccess::ReadOnly ? SQLITE_OPEN_READONLY
                    : access == FileAccess::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                   : SQLITE_OPEN_READWRITE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even when it fails, so its message is read before the
    // handle is closed and cleared.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    db = nullptr;
    throw EngineError(EngineCodeFor(rc), fmt::format("Cannot open '{}': {}", path, msg));
  }
  // Extended codes let EngineCodeFor tell NOT NULL failures from other constraint failures; the
  // 5000 ms busy timeout keeps retrying a locked file before SQLITE_BUSY turns into
  // kErrRecordLocked.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
}

FileConnection::~FileConnection() {
  sqlite3_close(db);
}

}  // namespace tikora::engine
