// Errors of the database engine.
//
// Every engine failure is an EngineError with a code from the list below and a message meant for
// the user. Codes are stable: callers and stored logs compare them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tikora::engine {

enum ErrorCode : int {
  // Damage: OpenTable repairs the table and opens it again.
  kErrCorruptHeader = 8961,
  kErrCorruptData = 8962,
  kErrCorruptIndex = 8965,
  kErrCorruptBlob = 8966,
  kErrReadWrite = 8967,
  // The file was written by an older engine format: OpenTable converts it and opens it again.
  kErrOldFormat = 9730,
  // Other failures.
  kErrFileNotFound = 11010,
  kErrAccessDenied = 11013,  // the table is open elsewhere and an exclusive open was asked
  kErrNotATableFile = 11014,
  kErrRecordLocked = 10258,  // the file stayed busy past the timeout
  kErrRecordChanged = 8708,  // the row changed since it was read ("record changed by another user")
  kErrRecordDeleted = 8709,  // the row was deleted since it was read
  kErrKeyViolation = 9729,   // a unique index or the primary key would hold a duplicate
  kErrRequiredField = 9732,  // a required field is empty
  kErrValueOutOfRange = 9733,  // a value does not fit its field (word out of 0..65535, bad date)
  kErrFieldNotFound = 9734,
  kErrIndexNotFound = 9735,
  kErrNotEditing = 9736,  // post or cancel without edit or insert
  kErrReadOnly = 9737,    // a read-only table or a read-only query result was edited
  kErrTableClosed = 9738,
  kErrNoCurrentRecord = 9739,
  kErrSqlSyntax = 11949,       // a statement or filter text the engine cannot translate
  kErrSqlExecution = 11950,    // the database refused a translated statement
  kErrTransaction = 11951,     // transaction misuse (nested start, commit without start, ...)
  kErrVetoed = 11952,          // an event handler refused the change
  kErrAborted = 11953,         // an edit-error handler chose abort
  kErrConnectionLost = 11954,  // the database server cannot be reached or the connection broke
  kErrMovedAway = 11955,       // the schema's installation moved its tables elsewhere
  kErrSchemaMissing = 11956,   // the named schema (or its catalogue) is not on the server
  // The connection broke while a commit was under way: the server may have stored the
  // transaction or not, and only reading the data again tells.
  kErrCommitUnknown = 11957,
  kErrInternal = 11999,
};

class EngineError : public std::runtime_error {
 public:
  EngineError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// True for the codes after which OpenTable repairs the table.
inline bool IsDamageError(int code) {
  return code == kErrCorruptHeader || code == kErrCorruptData || code == kErrCorruptIndex ||
         code == kErrCorruptBlob || code == kErrReadWrite;
}

// The text users see for a failure the database reported as `code`: the engine's own wording
// for the codes callers act on, the database's message (`detail`) otherwise.
inline std::string DatabaseErrorText(int code, std::string_view detail) {
  switch (code) {
    case kErrRecordLocked:
      return "Table locked: the data is in use by another user";
    case kErrKeyViolation:
      return "Key violation";
    case kErrRequiredField:
      return "A required field has no value";
    default:
      return std::string(detail);
  }
}

}  // namespace tikora::engine
