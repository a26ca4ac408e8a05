// A database: the table files of one data folder, seen through one SQLite connection.
//
// The connection's main database is a small file in the data folder (".tikora-engine.db") that
// holds no table: with a real main file SQLite commits a transaction over several attached files
// atomically (a super-journal), which an in-memory main database does not. Each table file is
// ATTACHed under its base name ("TimeHist" for "TimeHist.DAT") when an operation needs it; at most
// kMaxAttached files are attached at once and idle ones are detached to make room. The in-memory
// table space is SQLite's temp schema.
//
// Sharing between processes: while a table is in use here (a table object has it open, or it is
// attached) this database holds a shared flock on the table's companion lock file
// (".<file>.lck" in the data folder). An exclusive open takes that lock exclusively without
// waiting, and fails with kErrAccessDenied while anyone else holds it.
//
// Write transactions name their tables; they begin with BEGIN IMMEDIATE while exactly those
// files are attached, so every table they write is locked for them from the start. Every
// BEGIN IMMEDIATE also locks the shared main file, so writers of one data folder take turns in
// any case; a gate lock file (".tikora-write.lck") makes them queue without SQLite's back-off.
//
// On PostgreSQL (the second constructor) the same calls reach the tables of one schema of a
// database server (pg_storage.h gives the layout); the data folder still holds everything that is
// not a table (settings, comments, backups). Attaching is then nothing to do, the table locks are
// the server's advisory locks (held by the session as long as a table file would be held open),
// write transactions queue on one advisory lock per schema taken first thing in the transaction
// (so writers take turns as with table files and each statement sees every earlier commit), and
// read transactions see one snapshot (repeatable read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_stamp.h"
#include "engine/errors.h"
#include "engine/field_types.h"
#include "engine/schema.h"
#include "engine/value.h"

struct sqlite3;

namespace tikora::engine {

class Stmt;  // engine/internal/sqlite_util.h
namespace internal {
struct DatabaseAccess;  // engine/internal/database_access.h
struct PgSession;       // engine/internal/pg_session.h
}  // namespace internal

// The connection's main file in the data folder.
inline constexpr const char* kMainFileName = ".tikora-engine.db";

inline constexpr int kMaxAttached = 10;

// The most prepared statements a connection keeps for reuse; the least recently used one is
// finalized when another is needed. A web page runs 16 distinct statements at every request and
// an administrator's window a handful per table it shows (reading, searching, writing, version
// checks); 128 holds all of those for the ten attached tables with room to spare, while a
// prepared statement holds a few kilobytes of SQLite's memory, so the cache stays well under a
// megabyte however many different statements an administrator runs.
inline constexpr std::size_t kStatementCacheSize = 128;
inline constexpr const char* kTempSchema = "temp";

class Database;

// What opening a PostgreSQL schema that is not there does: refuse (every program that uses an
// installation), or create it empty (setting an installation up).
enum class MissingSchema { Refuse, Create };

// A shared (or exclusive) hold on a table's lock file; released on destruction.
class TableLock {
 public:
  TableLock() = default;
  TableLock(Database* db, std::string schema, bool exclusive);
  TableLock(TableLock&& other) noexcept;
  TableLock& operator=(TableLock&& other) noexcept;
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool held() const { return db_ != nullptr; }

 private:
  void Release();
  Database* db_ = nullptr;
  std::string schema_;
  bool exclusive_ = false;
};

// Keeps a table attached for the duration of one operation.
class AttachLease {
 public:
  AttachLease(Database& db, const std::string& schema);
  ~AttachLease();
  AttachLease(const AttachLease&) = delete;
  AttachLease& operator=(const AttachLease&) = delete;
  const std::string& schema() const { return schema_; }

 private:
  Database& db_;
  std::string schema_;
};

// Runs the reads made during its lifetime in one read transaction, so that they see one state of
// the files and SQLite locks and checks each file once instead of once per statement (a file
// lock, a hot-journal check and a header read each time). Does nothing when a transaction is
// already open. Every file it reads must be attached before it begins, and nothing may write or
// attach while it lasts.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Database* began_ = nullptr;  // the database, when this object began the transaction
};

class Database : public SchemaLookup {
 public:
  // Opens the data folder `directory` (which must exist).
  explicit Database(std::string directory);
  // The installation's tables in `schema` of the PostgreSQL database at `url` (a libpq connection
  // URI without a password); `directory` stays the data folder for what is not a table. A schema
  // that does not exist yet is refused with kErrSchemaMissing, or created with no tables when
  // `missing` says so (only the programs that set up an installation do). Throws
  // kErrConnectionLost when the server cannot be reached or refuses the URI, kErrMovedAway when
  // the schema's tables were moved elsewhere.
  Database(std::string directory, const std::string& url, std::string schema,
           MissingSchema missing = MissingSchema::Refuse);
  ~Database() override;

  // Which back end holds the tables, and where (empty url and schema for table files).
  bool OnPostgres() const { return pg_ != nullptr; }
  const std::string& PostgresUrl() const;
  const std::string& PostgresSchema() const;
  // "table files in /data/" or "PostgreSQL postgresql://host/db, schema tikora".
  std::string Describe() const;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& directory() const { return directory_; }
  // How long a write waits for another process's lock before failing with kErrRecordLocked.
  void SetBusyTimeout(int milliseconds);
  int busy_timeout() const { return busy_timeout_ms_; }
  // On PostgreSQL, how long one statement may run on the server before the server cancels it
  // (it then fails, and its transaction is rolled back); 0 is no limit, the default. Kept for a
  // session opened again after a lost one. Table files have no server: nothing to bound there.
  void SetStatementTimeout(int milliseconds);

  // The prepared statements kept for reuse (at most kStatementCacheSize), and how many
  // statements the cache has prepared since the connection opened (a reuse prepares none).
  struct StatementCacheStats {
    std::size_t held = 0;
    std::uint64_t prepared = 0;
  };

  // The schema name of a table: the base name of its file in the data folder, found
  // case-insensitively ("timehist" and "TimeHist.dat" give "TimeHist"), or "temp" for a table of
  // the in-memory space. Throws kErrFileNotFound when there is no such table.
  std::string ResolveTable(std::string_view table) const;
  // Full path of a table's file (case as on disk). Throws kErrFileNotFound. The folder's
  // listing is read again only when the folder has changed since (see TableFileNames).
  std::string TableFilePath(std::string_view table) const;
  bool TableExists(std::string_view table) const;
  // The schema names of every table file in the data folder, sorted (two files differing only in
  // letter case give one name, as ResolveTable finds one of them).
  std::vector<std::string> TableNames() const;

  // Definition of a table (cached; re-read after restructuring; title and user version always
  // read afresh). `schema` as from ResolveTable.
  const TableDef& Definition(const std::string& schema);
  // Definition of a temp table by its name.
  const TableDef* TempDefinition(std::string_view name) const;
  // Forgets cached definitions of a schema (after restructuring or replacing its file).
  void InvalidateDefinition(const std::string& schema);
  // Forgets every cached definition: after a statement met a table or field its definitions do
  // not know (another program may have restructured the table meanwhile).
  void InvalidateDefinitions();

  // Attach manager. Attach() attaches `schema` unless attached and marks it recently used;
  // inside a transaction only the transaction's files may be used.
  void Attach(const std::string& schema);
  // Detaches every file not in use (no lease, not in the transaction).
  void DetachIdle();
  // Detaches one file (it must not be in use).
  void Detach(const std::string& schema);
  bool IsAttached(const std::string& schema) const;
  int AttachedCount() const { return static_cast<int>(attached_.size()); }

  // What a table's rows looked like to this connection: equal stamps taken at two moments mean
  // that no connection changed the file in between (SQLite's data version counts the commits of
  // other connections, the change count those of this one, and the attach serial tells a file
  // attached anew, whose data version starts over). `schema` must be attached or "temp".
  struct DataStamp {
    std::uint64_t attach_serial = 0;
    std::int64_t data_version = 0;
    std::int64_t own_changes = 0;
    bool operator==(const DataStamp&) const = default;
  };
  DataStamp CurrentDataStamp(const std::string& schema);

  // Locks (see TableLock).
  TableLock LockShared(const std::string& schema) { return TableLock(this, schema, false); }
  TableLock LockExclusive(const std::string& schema) { return TableLock(this, schema, true); }

  // Transactions over named tables. Code that writes uses WriteTransaction, which cannot leave
  // one open; these calls are its parts.
  void StartTransaction(const std::vector<std::string>& tables);
  void Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }
  bool TransactionCovers(const std::string& schema) const;

  // The in-memory table space: creates (replacing any earlier one) a table in the temp schema.
  void CreateTempTable(const TableDef& def);

  // SchemaLookup for the SQL translator.
  std::optional<std::string> CanonicalTable(std::string_view table) const override;
  std::optional<Field> FindField(std::string_view canonical_table,
                                 std::string_view field) const override;
  std::optional<std::vector<Field>> Fields(std::string_view canonical_table) const override;

 private:
  friend class TableLock;
  friend class AttachLease;
  // The SQLite connection stays inside the engine: its own classes and
  // engine/internal/database_access.h reach it.
  friend class Table;
  friend class Query;
  friend class ReadTransaction;
  friend struct internal::DatabaseAccess;
  sqlite3* handle() const { return db_; }
  internal::PgSession& pg() const { return *pg_; }
  // A cached prepared statement (reset, bindings cleared). Valid until the next Detach, and
  // until kStatementCacheSize other statements have been prepared: use it before preparing
  // many others.
  Stmt& Prepare(const std::string& sql);
  StatementCacheStats StatementCache() const;

  struct LockState {
    int fd = -1;
    int shared_refs = 0;
    bool exclusive = false;
  };
  struct Attachment {
    int leases = 0;
    std::uint64_t last_used = 0;
    std::uint64_t serial = 0;  // distinct for every ATTACH of this connection
    TableLock lock;
  };
  // The names of the data folder's table files as last read, and the folder's stamp taken before
  // that reading (settled when the listing may be reused).
  struct FolderListing {
    StatStamp stamp;
    std::vector<std::string> table_files;
  };

  const TableDef& CheckedDefinition(const std::string& schema, bool fresh_info);
  const std::vector<std::string>& TableFileNames() const;
  std::string LockFilePath(const std::string& schema) const;
  void AcquireLock(const std::string& schema, bool exclusive);
  void ReleaseLock(const std::string& schema, bool exclusive);
  void AcquireServerLock(const std::string& schema, bool exclusive);
  void RestoreServerSession();
  void ReleaseServerLock(const std::string& schema, bool exclusive) noexcept;
  void MakeRoom();
  void AcquireWriteGate();
  void ReleaseWriteGate();
  void ClearStatementCache();
  void DropLeastRecentStatement();

  std::string directory_;
  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = 10000;
  int statement_timeout_ms_ = 0;
  int gate_fd_ = -1;  // ".tikora-write.lck": one writer of the data folder at a time
  bool in_transaction_ = false;
  std::vector<std::string> transaction_tables_;
  std::map<std::string, Attachment> attached_;
  std::map<std::string, LockState> locks_;
  struct CachedDefinition {
    std::int64_t schema_version = 0;
    std::uint64_t checked_attachment = 0;  // serial of the attachment during which it was checked
    TableDef def;
  };
  std::map<std::string, CachedDefinition> definitions_;
  std::map<std::string, TableDef> temp_tables_;
  struct CachedStatement {
    std::unique_ptr<Stmt> stmt;
    std::uint64_t last_used = 0;  // statement_clock_ at its latest Prepare
  };
  std::map<std::string, CachedStatement> statements_;
  std::uint64_t statement_clock_ = 0;
  std::uint64_t statements_prepared_ = 0;
  std::uint64_t use_counter_ = 0;
  std::uint64_t attach_counter_ = 0;
  mutable FolderListing listing_;
  // Set on PostgreSQL: the connection and what this database knows of the server's tables.
  std::unique_ptr<internal::PgSession> pg_;
};

// A database address as messages show it: any password replaced by "****", in the URI form
// ("postgresql://user:secret@host/db", "...?password=secret") and in the key=value form
// ("password=secret", quoted or not). Everything else is kept as written.
std::string MaskedDatabaseUrl(std::string_view url);

// The database of an installation: table files in `directory` when `url` is empty, else the
// tables of `schema` in the PostgreSQL database at `url` (see the constructors).
std::unique_ptr<Database> OpenDatabase(const std::string& directory, const std::string& url,
                                       const std::string& schema,
                                       MissingSchema missing = MissingSchema::Refuse);

// The schema an installation's tables go to when its settings name none.
inline constexpr const char* kDefaultPgSchema = "tikora";

// A write transaction for one scope: begins over `tables` on construction (as
// Database::StartTransaction); Commit() commits it. A scope left without Commit() (by an
// exception or an early return) rolls it back, so a transaction never outlives its scope and
// never commits work that an exception interrupted. A commit that fails as busy leaves the
// transaction open for another Commit(), and the scope rolls it back if none succeeds.
class WriteTransaction {
 public:
  WriteTransaction(Database& db, const std::vector<std::string>& tables);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void Commit();
  // Rolls back now, before the scope ends (nothing when already ended).
  void Rollback();

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace tikora::engine
