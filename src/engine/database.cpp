#include "engine/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/internal/definition_copy.h"
#include "engine/internal/pg_session.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

bool HasTableExtension(std::string_view name) {
  return name.size() > 4 && EqualsAsciiNoCase(name.substr(name.size() - 4), ".dat");
}

std::string_view BaseName(std::string_view file) {
  return file.substr(0, file.size() - 4);
}

// The table name without a ".DAT" extension, as the caller wrote it.
std::string_view StripDat(std::string_view table) {
  return HasTableExtension(table) ? BaseName(table) : table;
}

// Once per process, before SQLite starts: no page-cache memory set aside in bulk for each file.
// SQLite's default reserves twenty pages at the first read of every attached file, which a table
// of a few rows never uses and a CGI request pays for in page faults; pages now come one at a time.
// No memory statistics either (nothing here reads them): keeping them takes a global mutex at
// every allocation, and reading a file's schema or preparing a statement allocates thousands of
// times.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    // SQLITE_MISUSE when SQLite was started already; its defaults then stay, which is harmless.
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// Inside a write transaction this connection's own changes may not be in the file yet, so the
// file's stamp would not describe what it reads: the definition is read from the table then, and
// no copy is stored. Otherwise the read transaction around the caller holds SQLite's shared lock
// (the schema version was just read), so the stamp and the definition describe one state.
TableDef ReadDefinitionOrCopy(sqlite3* db, bool in_write_transaction, const std::string& schema,
                              const std::string& path) {
  std::optional<FileStamp> stamp;
  if (!in_write_transaction && !sqlite3_get_autocommit(db))
    stamp = CurrentFileStamp(db, schema, path);
  const std::string copy_path = DefinitionCopyPath(path);
  if (stamp) {
    if (std::optional<TableDef> copy = LoadDefinitionCopy(copy_path, *stamp)) return *copy;
  }
  TableDef def = ReadDefinition(db, schema);
  if (stamp) StoreDefinitionCopy(copy_path, *stamp, def);
  return def;
}

}  // namespace

// ---- TableLock ------------------------------------------------------------------------------

TableLock::TableLock(Database* db, std::string schema, bool exclusive)
    : schema_(std::move(schema)), exclusive_(exclusive) {
  db->AcquireLock(schema_, exclusive_);
  db_ = db;
}

TableLock::TableLock(TableLock&& other) noexcept
    : db_(other.db_), schema_(std::move(other.schema_)), exclusive_(other.exclusive_) {
  other.db_ = nullptr;
}

TableLock& TableLock::operator=(TableLock&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = other.db_;
    schema_ = std::move(other.schema_);
    exclusive_ = other.exclusive_;
    other.db_ = nullptr;
  }
  return *this;
}

TableLock::~TableLock() {
  Release();
}

void TableLock::Release() {
  if (db_) db_->ReleaseLock(schema_, exclusive_);
  db_ = nullptr;
}

// ---- AttachLease ----------------------------------------------------------------------------

AttachLease::AttachLease(Database& db, const std::string& schema) : db_(db), schema_(schema) {
  if (schema_ == kTempSchema || db_.OnPostgres()) return;
  db_.Attach(schema_);
  ++db_.attached_[schema_].leases;
}

AttachLease::~AttachLease() {
  if (schema_ == kTempSchema || db_.OnPostgres()) return;
  auto it = db_.attached_.find(schema_);
  if (it == db_.attached_.end()) return;
  --it->second.leases;
  // A file stays attached only while someone here has the table open: an idle attachment would
  // keep its shared lock and block other programs' exclusive opens indefinitely.
  auto lock = db_.locks_.find(schema_);
  bool only_the_attachment = lock != db_.locks_.end() && lock->second.shared_refs <= 1;
  if (it->second.leases == 0 && only_the_attachment && !db_.TransactionCovers(schema_)) {
    try {
      db_.Detach(schema_);
    } catch (const EngineError&) {
      // Stays attached; the next operation or DetachIdle retries.
    }
  }
}

// ---- ReadTransaction ------------------------------------------------------------------------

ReadTransaction::ReadTransaction(Database& db) {
  if (db.OnPostgres()) {
    PgConnection& conn = db.pg().conn;
    if (conn.InTransaction()) return;
    conn.Begin(PgIsolation::RepeatableRead);
    began_ = &db;
    return;
  }
  if (!sqlite3_get_autocommit(db.handle())) return;
  if (sqlite3_exec(db.handle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) began_ = &db;
}

ReadTransaction::~ReadTransaction() {
  if (!began_) return;
  if (began_->OnPostgres()) {
    // Only reads ran: ending it either way is the same, and a failed one can only be rolled back.
    try {
      began_->pg().conn.Rollback();
    } catch (...) {
    }
    return;
  }
  sqlite3* handle = began_->handle();
  if (sqlite3_get_autocommit(handle)) return;
  // Ending a read transaction releases its locks; a statement left unfinished by an error would
  // make COMMIT fail, and ROLLBACK ends the transaction in any case.
  if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- Database -------------------------------------------------------------------------------

Database::Database(std::string directory) : directory_(std::move(directory)) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
  struct stat st {};
  if (stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EngineError(kErrFileNotFound,
                      fmt::format("The data folder '{}' does not exist", directory_));
  ConfigureSqliteOnce();
  std::string main_path = directory_ + "/" + kMainFileName;
  int rc =
      sqlite3_open_v2(main_path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw EngineError(kErrReadWrite,
                      fmt::format("Cannot open the data folder '{}': {}", directory_, msg));
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms_);
  RegisterSqlFunctions(db_);
  Exec(db_, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY");
}

Database::Database(std::string directory, const std::string& url, std::string schema,
                   MissingSchema missing)
    : directory_(std::move(directory)) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
  struct stat st {};
  if (stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EngineError(kErrFileNotFound,
                      fmt::format("The data folder '{}' does not exist", directory_));
  if (schema.empty()) throw EngineError(kErrValueOutOfRange, "The database schema has no name");
  pg_ = std::make_unique<internal::PgSession>(url, std::move(schema), missing);
  pg_->conn.after_reconnect = [this] { RestoreServerSession(); };
  SetBusyTimeout(busy_timeout_ms_);
}

// A new session after a lost one: the busy timeout and every table lock this database held are
// taken again, so that exclusive opens elsewhere stay refused. A lock another program took in the
// meantime cannot be had back: that is reported as the lost connection it comes from.
void Database::RestoreServerSession() {
  pg_->conn.Exec(fmt::format("SET lock_timeout = {}; SET statement_timeout = {}",
                             std::max(busy_timeout_ms_, 1), statement_timeout_ms_));
  for (const auto& [schema, state] : locks_) {
    const bool exclusive = state.exclusive;
    if ((exclusive || state.shared_refs > 0) && !pg_->TryLock(schema, exclusive))
      throw EngineError(kErrConnectionLost,
                        fmt::format("The connection to the database server was lost, and table "
                                    "'{}' was taken by another program meanwhile",
                                    schema));
  }
}

const std::string& Database::PostgresUrl() const {
  static const std::string kNone;
  return pg_ ? pg_->url : kNone;
}

const std::string& Database::PostgresSchema() const {
  static const std::string kNone;
  return pg_ ? pg_->schema : kNone;
}

std::string Database::Describe() const {
  if (pg_) return fmt::format("PostgreSQL {}, schema {}", MaskedDatabaseUrl(pg_->url), pg_->schema);
  return fmt::format("table files in {}/", directory_);
}

Database::~Database() {
  if (pg_) {
    // Ending the session ends its transaction (rolled back) and releases its advisory locks.
    pg_.reset();
    return;
  }
  if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  statements_.clear();
  for (auto& [schema, a] : attached_)
    sqlite3_exec(db_, fmt::format("DETACH {}", QuoteIdent(schema)).c_str(), nullptr, nullptr,
                 nullptr);
  // Detached above; destroying the attachments releases their locks, which must not look back
  // into the map while it is being destroyed.
  auto attached = std::move(attached_);
  attached_.clear();
  attached.clear();
  sqlite3_close(db_);
  for (auto& [schema, l] : locks_)
    if (l.fd >= 0) close(l.fd);
  if (gate_fd_ >= 0) close(gate_fd_);
}

void Database::SetBusyTimeout(int milliseconds) {
  busy_timeout_ms_ = milliseconds;
  if (pg_) {
    // A row another session holds locked fails as busy after the same time as a table file.
    pg_->conn.Exec(fmt::format("SET lock_timeout = {}", std::max(milliseconds, 1)));
    return;
  }
  sqlite3_busy_timeout(db_, milliseconds);
}

void Database::SetStatementTimeout(int milliseconds) {
  statement_timeout_ms_ = std::max(milliseconds, 0);
  if (pg_) pg_->conn.Exec(fmt::format("SET statement_timeout = {}", statement_timeout_ms_));
}

std::string Database::ResolveTable(std::string_view table) const {
  std::string_view wanted = StripDat(table);
  if (EqualsAsciiNoCase(wanted, kTempSchema))
    throw EngineError(kErrFileNotFound, "Table 'temp' not found");
  for (const auto& [name, def] : temp_tables_)
    if (EqualsAsciiNoCase(name, wanted)) return kTempSchema;
  if (pg_) {
    if (std::optional<std::string> name = pg_->FindTable(wanted)) return *name;
    throw EngineError(kErrFileNotFound, fmt::format("Table '{}' does not exist in schema '{}'",
                                                    std::string(table), pg_->schema));
  }
  // The schema name is the file's base name as it lies on disk.
  std::string path = TableFilePath(wanted);
  std::string_view file = std::string_view(path).substr(path.rfind('/') + 1);
  return std::string(BaseName(file));
}

// Resolving a name costs one stat of the folder while the folder stays as it was; any file
// created, removed or renamed in it (by any process) changes its modification time, and the
// listing is read again. A folder replaced as a whole shows as another device or inode. A listing
// read soon after the folder's last change is not reused (core/file_stamp.h).
const std::vector<std::string>& Database::TableFileNames() const {
  struct stat folder {};
  if (stat(directory_.c_str(), &folder) != 0)
    throw EngineError(kErrFileNotFound,
                      fmt::format("Cannot read the data folder '{}'", directory_));
  const StatStamp stamp = StatStamp::FromStat(folder);
  if (stamp.Unchanged(listing_.stamp)) return listing_.table_files;

  listing_.stamp = StatStamp{};  // not settled: no listing to reuse until this one is complete
  listing_.table_files.clear();
  DIR* dir = opendir(directory_.c_str());
  if (!dir)
    throw EngineError(kErrFileNotFound,
                      fmt::format("Cannot read the data folder '{}'", directory_));
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (HasTableExtension(name)) listing_.table_files.emplace_back(name);
  }
  closedir(dir);
  // Names in the order the folder gives them would make the choice between two files differing
  // only in letter case depend on the file system; sorted, it is always the same one.
  std::sort(listing_.table_files.begin(), listing_.table_files.end());
  listing_.stamp = stamp;
  listing_.stamp.settled = IsSettled(stamp.modified, WallClockNow());
  return listing_.table_files;
}

std::string Database::TableFilePath(std::string_view table) const {
  std::string_view wanted = StripDat(table);
  if (pg_)
    throw EngineError(kErrFileNotFound,
                      fmt::format("Table '{}' is kept by the database server, not in a file",
                                  std::string(table)));
  for (const std::string& name : TableFileNames()) {
    if (EqualsAsciiNoCase(BaseName(name), wanted)) return directory_ + "/" + name;
  }
  throw EngineError(kErrFileNotFound, fmt::format("Table '{}' does not exist in '{}'",
                                                  std::string(table), directory_));
}

bool Database::TableExists(std::string_view table) const {
  try {
    ResolveTable(table);
    return true;
  } catch (const EngineError&) {
    return false;
  }
}

std::vector<std::string> Database::TableNames() const {
  if (pg_) {
    std::vector<std::string> names = pg_->TableNames(/*fresh=*/true);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> names;
  for (const std::string& file : TableFileNames()) {
    const std::string schema = ResolveTable(BaseName(file));
    if (std::find(names.begin(), names.end(), schema) == names.end()) names.push_back(schema);
  }
  return names;
}

const TableDef& Database::Definition(const std::string& schema) {
  return CheckedDefinition(schema, /*fresh_info=*/true);
}

// While this connection keeps a file attached it holds the file's shared lock, and every change
// of a table's fields or indexes (restructuring, repair, conversion, replacing the file) needs
// the exclusive lock: so a definition checked during the current attachment of its file still
// holds, and is trusted without a statement. Title and user version are rows that change without
// the exclusive lock, so they are read again when asked for.
const TableDef& Database::CheckedDefinition(const std::string& schema, bool fresh_info) {
  if (schema == kTempSchema) throw EngineError(kErrInternal, "temp tables are looked up by name");
  if (pg_) return pg_->Definition(schema, fresh_info);
  AttachLease lease(*this, schema);
  const std::uint64_t attachment = attached_.at(schema).serial;
  auto it = definitions_.find(schema);
  const bool checked = it != definitions_.end() && it->second.checked_attachment == attachment;
  if (checked && !fresh_info) return it->second.def;

  ReadTransaction read(*this);
  bool read_now = false;
  if (!checked) {
    // Cached statements: a process asks for the definitions of the same few tables again and again.
    Stmt& v = Prepare(fmt::format("PRAGMA {}.schema_version", QuoteIdent(schema)));
    v.Step();
    const std::int64_t version = v.Int(0);
    v.Reset();
    if (it == definitions_.end() || it->second.schema_version != version) {
      const std::string path = TableFilePath(schema);
      TableDef def = ReadDefinitionOrCopy(db_, in_transaction_, schema, path);
      def.file_name = path.substr(path.rfind('/') + 1);
      it =
          definitions_.insert_or_assign(schema, CachedDefinition{version, 0, std::move(def)}).first;
      read_now = true;
    }
    it->second.checked_attachment = attachment;
  }
  if (fresh_info && !read_now) {
    Stmt& m =
        Prepare(fmt::format("SELECT key, value FROM {}.tikora_meta WHERE key IN "
                            "('title','version_major','version_minor')",
                            QuoteIdent(schema)));
    while (m.Step()) {
      std::string k = m.Text(0);
      if (k == "title") it->second.def.title = m.Text(1);
      if (k == "version_major") it->second.def.version.major = std::atoi(m.Text(1).c_str());
      if (k == "version_minor") it->second.def.version.minor = std::atoi(m.Text(1).c_str());
    }
    m.Reset();
  }
  return it->second.def;
}

const TableDef* Database::TempDefinition(std::string_view name) const {
  for (const auto& [n, def] : temp_tables_)
    if (EqualsAsciiNoCase(n, name)) return &def;
  return nullptr;
}

void Database::InvalidateDefinitions() {
  if (pg_) pg_->ForgetAll();
  definitions_.clear();
}

void Database::InvalidateDefinition(const std::string& schema) {
  if (pg_) pg_->Forget(schema);
  definitions_.erase(schema);
}

bool Database::IsAttached(const std::string& schema) const {
  return attached_.count(schema) > 0;
}

void Database::Attach(const std::string& schema) {
  if (pg_) return;  // every table of the schema is always reachable
  auto it = attached_.find(schema);
  if (it != attached_.end()) {
    it->second.last_used = ++use_counter_;
    return;
  }
  if (in_transaction_)
    throw EngineError(kErrTransaction,
                      fmt::format("Table '{}' is not part of the current transaction", schema));
  MakeRoom();
  TableLock lock(this, schema, false);
  std::string path = TableFilePath(schema);
  // Attaching changes the schema: cached statements must not outlive it.
  ClearStatementCache();
  Stmt attach(db_, fmt::format("ATTACH DATABASE ? AS {}", QuoteIdent(schema)));
  attach.BindText(1, path);
  attach.Step();
  Attachment a;
  a.last_used = ++use_counter_;
  a.serial = ++attach_counter_;
  a.lock = std::move(lock);
  attached_.emplace(schema, std::move(a));
}

Database::DataStamp Database::CurrentDataStamp(const std::string& schema) {
  DataStamp stamp;
  if (pg_) {
    // The server tells no change count of a table that would be cheaper than reading it: every
    // stamp differs from every other, so a view on the server is always read again.
    stamp.data_version = ++pg_->stamps;
    return stamp;
  }
  if (schema != kTempSchema) {
    auto it = attached_.find(schema);
    if (it == attached_.end())
      throw EngineError(kErrInternal, fmt::format("Table '{}' is not attached", schema));
    stamp.attach_serial = it->second.serial;
  }
  Stmt& version = Prepare(fmt::format("PRAGMA {}.data_version", QuoteIdent(schema)));
  version.Step();
  stamp.data_version = version.Int(0);
  version.Reset();
  stamp.own_changes = sqlite3_total_changes64(db_);
  return stamp;
}

void Database::MakeRoom() {
  while (static_cast<int>(attached_.size()) >= kMaxAttached) {
    auto victim = attached_.end();
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
      if (it->second.leases > 0 || TransactionCovers(it->first)) continue;
      if (victim == attached_.end() || it->second.last_used < victim->second.last_used) victim = it;
    }
    if (victim == attached_.end())
      throw EngineError(kErrInternal,
                        fmt::format("More than {} tables in use at once", kMaxAttached));
    Detach(victim->first);
  }
}

void Database::Detach(const std::string& schema) {
  if (pg_) return;
  auto it = attached_.find(schema);
  if (it == attached_.end()) return;
  if (it->second.leases > 0 || TransactionCovers(schema))
    throw EngineError(kErrInternal, fmt::format("Table '{}' is in use", schema));
  ClearStatementCache();
  Exec(db_, fmt::format("DETACH DATABASE {}", QuoteIdent(schema)));
  attached_.erase(it);
}

void Database::DetachIdle() {
  std::vector<std::string> idle;
  for (const auto& [schema, a] : attached_)
    if (a.leases == 0 && !TransactionCovers(schema)) idle.push_back(schema);
  for (const auto& s : idle) Detach(s);
}

std::string Database::LockFilePath(const std::string& schema) const {
  return directory_ + "/." + schema + ".lck";
}

void Database::AcquireLock(const std::string& schema, bool exclusive) {
  if (schema == kTempSchema) return;
  LockState& st = locks_[schema];
  if (exclusive && (st.shared_refs > 0 || st.exclusive))
    throw EngineError(kErrAccessDenied, fmt::format("Access denied: table '{}' is open", schema));
  if (!exclusive && st.exclusive) {  // our own exclusive hold covers shared use
    ++st.shared_refs;
    return;
  }
  if (!exclusive && st.shared_refs > 0) {
    ++st.shared_refs;
    return;
  }
  if (pg_) {
    AcquireServerLock(schema, exclusive);
    if (exclusive)
      st.exclusive = true;
    else
      st.shared_refs = 1;
    return;
  }
  if (st.fd < 0) {
    st.fd = open(LockFilePath(schema).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (st.fd < 0)
      throw EngineError(kErrReadWrite, fmt::format("Cannot open the lock file of table '{}': {}",
                                                   schema, std::strerror(errno)));
  }
  if (exclusive) {
    if (flock(st.fd, LOCK_EX | LOCK_NB) != 0)
      throw EngineError(
          kErrAccessDenied,
          fmt::format("Access denied: table '{}' is open in another program", schema));
    st.exclusive = true;
    return;
  }
  // A shared hold waits out a short exclusive use (restructuring) up to the busy timeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
  while (flock(st.fd, LOCK_SH | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw EngineError(kErrAccessDenied,
                        fmt::format("Access denied: table '{}' is in exclusive use", schema));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  st.shared_refs = 1;
}

// The server's advisory lock of a table, taken as AcquireLock takes a lock file's: an exclusive one
// without waiting, a shared one waiting out a short exclusive use up to the busy timeout.
void Database::AcquireServerLock(const std::string& schema, bool exclusive) {
  if (exclusive) {
    if (!pg_->TryLock(schema, true))
      throw EngineError(
          kErrAccessDenied,
          fmt::format("Access denied: table '{}' is open in another program", schema));
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
  while (!pg_->TryLock(schema, false)) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw EngineError(kErrAccessDenied,
                        fmt::format("Access denied: table '{}' is in exclusive use", schema));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A session that is gone has lost its advisory locks with it: nothing to release then.
void Database::ReleaseServerLock(const std::string& schema, bool exclusive) noexcept {
  try {
    pg_->Unlock(schema, exclusive);
  } catch (const EngineError&) {
  }
}

void Database::ReleaseLock(const std::string& schema, bool exclusive) {
  if (schema == kTempSchema) return;
  auto it = locks_.find(schema);
  if (it == locks_.end()) return;
  LockState& st = it->second;
  if (pg_) {
    if (exclusive) {
      st.exclusive = false;
      if (st.shared_refs > 0) {
        // Downgrade for our remaining shared users: the shared hold first, so no other program
        // can take the table in between.
        try {
          pg_->TryLock(schema, false);
        } catch (const EngineError&) {
        }
      }
      ReleaseServerLock(schema, true);
      if (st.shared_refs == 0) locks_.erase(it);
    } else if (--st.shared_refs == 0 && !st.exclusive) {
      ReleaseServerLock(schema, false);
      locks_.erase(it);
    }
    return;
  }
  if (exclusive) {
    st.exclusive = false;
    if (st.shared_refs > 0) flock(st.fd, LOCK_SH);  // downgrade for our remaining shared users
  } else if (--st.shared_refs > 0 || st.exclusive) {
    // When only an idle attachment is left holding the lock, let the file go (see ~AttachLease).
    auto a = attached_.find(schema);
    if (st.shared_refs == 1 && !st.exclusive && a != attached_.end() && a->second.leases == 0 &&
        !TransactionCovers(schema)) {
      try {
        Detach(schema);  // releases the attachment's hold, re-entering this function
      } catch (const EngineError&) {
      }
    }
    return;
  }
  if (st.shared_refs == 0 && !st.exclusive) {
    flock(st.fd, LOCK_UN);
    close(st.fd);
    locks_.erase(it);
  }
}

bool Database::TransactionCovers(const std::string& schema) const {
  if (!in_transaction_) return false;
  for (const auto& t : transaction_tables_)
    if (t == schema) return true;
  return false;
}

void Database::StartTransaction(const std::vector<std::string>& tables) {
  if (in_transaction_) throw EngineError(kErrTransaction, "A transaction is already active");
  std::vector<std::string> schemas;
  for (const auto& t : tables) {
    std::string s = ResolveTable(t);
    if (s != kTempSchema) schemas.push_back(s);
  }
  if (pg_) {
    pg_->conn.Begin(PgIsolation::ReadCommitted);
    try {
      pg_->TakeWriteTurn(busy_timeout_ms_);
    } catch (...) {
      pg_->conn.Rollback();
      throw;
    }
    transaction_tables_ = schemas;
    in_transaction_ = true;
    return;
  }
  if (schemas.size() > static_cast<std::size_t>(kMaxAttached))
    throw EngineError(kErrTransaction, "Too many tables in one transaction");
  // Exactly the transaction's files must be attached when BEGIN IMMEDIATE write-locks them.
  for (auto it = attached_.begin(); it != attached_.end();) {
    bool wanted = std::find(schemas.begin(), schemas.end(), it->first) != schemas.end();
    auto next = std::next(it);
    if (!wanted) {
      if (it->second.leases > 0)
        throw EngineError(
            kErrTransaction,
            fmt::format("Table '{}' is busy and not part of the transaction", it->first));
      Detach(it->first);
    }
    it = next;
  }
  for (const auto& s : schemas) Attach(s);
  transaction_tables_ = schemas;
  AcquireWriteGate();
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    transaction_tables_.clear();
    ReleaseWriteGate();
    ThrowSqlite(db_, rc, "Cannot start the transaction");
  }
  in_transaction_ = true;
}

void Database::AcquireWriteGate() {
  if (gate_fd_ < 0) {
    gate_fd_ =
        open((directory_ + "/.tikora-write.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (gate_fd_ < 0)
      throw EngineError(kErrReadWrite, fmt::format("Cannot open the write lock of '{}': {}",
                                                   directory_, std::strerror(errno)));
  }
  // Poll briefly rather than leave the waiting to SQLite's busy handler, whose back-off of up to
  // 100 ms lets newcomers overtake a waiter again and again under many writers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
  while (flock(gate_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw EngineError(kErrRecordLocked, "Table locked: the data is in use by another user");
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void Database::ReleaseWriteGate() {
  if (gate_fd_ >= 0) flock(gate_fd_, LOCK_UN);
}

void Database::Commit() {
  if (!in_transaction_) throw EngineError(kErrTransaction, "No transaction is active");
  if (pg_) {
    // Over either way: a commit the server refused has rolled the transaction back, one the
    // session lost before the COMMIT is ended here (nothing of it was stored), and one whose
    // COMMIT was under way when the session broke is kErrCommitUnknown.
    in_transaction_ = false;
    transaction_tables_.clear();
    try {
      pg_->conn.Commit();
    } catch (const EngineError&) {
      pg_->conn.Rollback();
      throw;
    }
    return;
  }
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // A busy COMMIT can be retried; anything else leaves the transaction rolled back.
    int code = EngineCodeFor(sqlite3_extended_errcode(db_));
    if (code != kErrRecordLocked) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      in_transaction_ = false;
      transaction_tables_.clear();
    }
    if (!in_transaction_) ReleaseWriteGate();
    ThrowSqlite(db_, rc, "Cannot commit");
  }
  in_transaction_ = false;
  transaction_tables_.clear();
  ReleaseWriteGate();
}

void Database::Rollback() {
  if (!in_transaction_) return;
  if (pg_) {
    in_transaction_ = false;
    transaction_tables_.clear();
    pg_->conn.Rollback();
    return;
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction_ = false;
  transaction_tables_.clear();
  ReleaseWriteGate();
}

namespace {

constexpr std::string_view kMask = "****";

// Masks the values of "password" parameters in a URI's query ("a=1&password=x&b=2").
std::string MaskQueryPasswords(std::string_view query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view param = query.substr(at, end - at);
    if (param.starts_with("password="))
      out += std::string("password=") + std::string(kMask);
    else
      out += param;
    if (end == query.size()) break;
    out += '&';
    at = end + 1;
  }
  return out;
}

// Masks "password = value" pairs of a key=value connection string; a value is a word or a quoted
// text with backslash escapes.
std::string MaskKeywordPasswords(std::string_view text) {
  static const std::regex pattern(R"((^|\s)(password\s*=\s*)('(?:[^'\\]|\\.)*'|[^\s']+))");
  return std::regex_replace(std::string(text), pattern, "$1$2" + std::string(kMask));
}

}  // namespace

std::string MaskedDatabaseUrl(std::string_view url) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (!url.starts_with(scheme)) continue;
    std::string out(scheme);
    std::string_view rest = url.substr(scheme.size());
    const std::size_t query_at = rest.find('?');
    std::string_view query = query_at == std::string_view::npos ? "" : rest.substr(query_at + 1);
    std::string_view before_query = rest.substr(0, query_at);
    const std::size_t path_at = before_query.find('/');
    const std::string_view authority = before_query.substr(0, path_at);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view user_info = authority.substr(0, at);
      const std::size_t colon = user_info.find(':');
      out += colon == std::string_view::npos
                 ? std::string(user_info)
                 : std::string(user_info.substr(0, colon + 1)) + std::string(kMask);
      out += authority.substr(at);
    } else {
      out += authority;
    }
    if (path_at != std::string_view::npos) out += before_query.substr(path_at);
    if (query_at != std::string_view::npos) out += "?" + MaskQueryPasswords(query);
    return out;
  }
  return MaskKeywordPasswords(url);
}

std::unique_ptr<Database> OpenDatabase(const std::string& directory, const std::string& url,
                                       const std::string& schema, MissingSchema missing) {
  if (url.empty()) return std::make_unique<Database>(directory);
  return std::make_unique<Database>(directory, url, schema.empty() ? kDefaultPgSchema : schema,
                                    missing);
}

WriteTransaction::WriteTransaction(Database& db, const std::vector<std::string>& tables) : db_(db) {
  db_.StartTransaction(tables);
  open_ = true;
}

WriteTransaction::~WriteTransaction() {
  if (open_) db_.Rollback();
}

void WriteTransaction::Commit() {
  db_.Commit();
  open_ = false;
}

void WriteTransaction::Rollback() {
  if (open_) db_.Rollback();
  open_ = false;
}

void Database::CreateTempTable(const TableDef& def) {
  if (pg_) {
    CreatePgTempTable(pg_->conn, def);
    for (auto it = temp_tables_.begin(); it != temp_tables_.end(); ++it) {
      if (EqualsAsciiNoCase(it->first, def.name)) {
        temp_tables_.erase(it);
        break;
      }
    }
    temp_tables_.emplace(def.name, def);
    return;
  }
  for (auto it = temp_tables_.begin(); it != temp_tables_.end(); ++it) {
    if (EqualsAsciiNoCase(it->first, def.name)) {
      ClearStatementCache();
      Exec(db_, fmt::format("DROP TABLE IF EXISTS temp.{}", QuoteIdent(it->first)));
      temp_tables_.erase(it);
      break;
    }
  }
  ClearStatementCache();
  Exec(db_, CreateTableSql(kTempSchema, def));
  for (const auto& ix : def.indexes) {
    std::string sql = CreateIndexSql(kTempSchema, def, ix);
    if (!sql.empty()) Exec(db_, sql);
  }
  temp_tables_.emplace(def.name, def);
}

Stmt& Database::Prepare(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    auto stmt = std::make_unique<Stmt>(db_, sql);
    ++statements_prepared_;
    if (statements_.size() >= kStatementCacheSize) DropLeastRecentStatement();
    it = statements_.emplace(sql, CachedStatement{std::move(stmt), 0}).first;
  }
  it->second.last_used = ++statement_clock_;
  it->second.stmt->Reset();
  return *it->second.stmt;
}

// A linear search: it runs only when a new statement is prepared, which costs far more.
void Database::DropLeastRecentStatement() {
  auto oldest = std::min_element(
      statements_.begin(), statements_.end(),
      [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
  if (oldest != statements_.end()) statements_.erase(oldest);
}

void Database::ClearStatementCache() {
  statements_.clear();
}

Database::StatementCacheStats Database::StatementCache() const {
  return {statements_.size(), statements_prepared_};
}

std::optional<std::string> Database::CanonicalTable(std::string_view table) const {
  if (const TableDef* t = TempDefinition(StripDat(table))) return t->name;
  try {
    std::string schema = ResolveTable(table);
    return const_cast<Database*>(this)->CheckedDefinition(schema, /*fresh_info=*/false).name;
  } catch (const EngineError&) {
    return std::nullopt;
  }
}

std::optional<SchemaLookup::Field> Database::FindField(std::string_view canonical_table,
                                                       std::string_view field) const {
  auto fields = Fields(canonical_table);
  if (!fields) return std::nullopt;
  for (const auto& f : *fields)
    if (EqualsAsciiNoCase(f.name, field)) return f;
  return std::nullopt;
}

std::optional<std::vector<SchemaLookup::Field>> Database::Fields(
    std::string_view canonical_table) const {
  const TableDef* def = TempDefinition(canonical_table);
  if (!def) {
    try {
      // Lookups are logically const: they only fill the definition cache.
      def = &const_cast<Database*>(this)->CheckedDefinition(ResolveTable(canonical_table),
                                                            /*fresh_info=*/false);
    } catch (const EngineError&) {
      return std::nullopt;
    }
  }
  std::vector<Field> out;
  for (const auto& f : def->fields) out.push_back({f.name, f.type, f.size});
  return out;
}

}  // namespace tikora::engine
