#include "admin/migration.h"

#include <fcntl.h>     // AT_FDCWD, open
#include <stdio.h>     // renameat2, RENAME_NOREPLACE
#include <sys/file.h>  // flock
#include <unistd.h>    // close

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "admin/data_access.h"
#include "admin/table_files.h"
#include "core/config.h"
#include "core/ini_file.h"
#include "core/system_helpers.h"
#include "core/text_case.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/pg_copy.h"

namespace tikora::admin {
namespace fs = std::filesystem;
namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Holds every table of `db` exclusively, so that no other program reads or writes them until the
// holds go. A table open elsewhere refuses the move before anything is written.
std::vector<engine::TableLock> HoldExclusively(engine::Database& db,
                                               const std::vector<std::string>& tables) {
  std::vector<engine::TableLock> holds;
  for (const auto& t : tables) {
    try {
      holds.push_back(db.LockExclusive(t));
    } catch (const engine::EngineError& e) {
      throw MigrationError("Table " + t + " is in use by another program (" + e.what() +
                           "): close the administrator and stop the web server, then try "
                           "again. Nothing was moved.");
    }
  }
  return holds;
}

// Prints both sides table by table; true when they hold the same tables with the same row counts
// and checksums.
bool CompareSides(const std::vector<engine::TableCopy>& source,
                  const std::vector<engine::TableCopy>& copy, const std::string& source_name,
                  const std::string& copy_name, std::ostream& report) {
  report << std::left << std::setw(12) << "" << std::setw(28) << source_name << copy_name << "\n"
         << std::setw(12) << "table" << std::right << std::setw(10) << "rows"
         << "  " << std::left << std::setw(16) << "checksum" << std::right << std::setw(10)
         << "rows"
         << "  checksum\n";
  bool same = source.size() == copy.size();
  for (std::size_t i = 0; i < std::max(source.size(), copy.size()); ++i) {
    const engine::TableCopy none{"-", 0, "-"};
    const engine::TableCopy& a = i < source.size() ? source[i] : none;
    const engine::TableCopy& b = i < copy.size() ? copy[i] : none;
    const bool equal =
        EqualsAsciiNoCase(a.table, b.table) && a.rows == b.rows && a.checksum == b.checksum;
    same = same && equal;
    report << std::left << std::setw(12) << (i < source.size() ? a.table : b.table) << std::right
           << std::setw(10) << a.rows << "  " << a.checksum << std::setw(10) << b.rows << "  "
           << b.checksum << (equal ? "" : "  DIFFERENT") << "\n";
  }
  return same;
}

// The hook of SetMoveStepHook.
std::function<void(std::string_view)>& StepHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void Step(std::string_view name) {
  if (StepHook()) StepHook()(name);
}

const char* const kToServer = "to-server";
const char* const kToFiles = "to-files";
const char* const kBetweenSchemas = "between-schemas";
const char* const kPhaseCopy = "copy";
const char* const kPhaseFinish = "finish";
const char* const kJournalSection = "Move";

// What a move writes down before each phase: enough for another process to finish or undo it.
struct Journal {
  std::string direction;    // kToServer, kToFiles or kBetweenSchemas
  std::string phase;        // kPhaseCopy or kPhaseFinish
  std::string url, schema;  // the server's side: the destination, or the source (to files)
  std::string from_url, from_schema;  // the schema left (between schemas)
  std::string folder;  // where the table files go (to the server) or are staged (to files)
  std::string note;    // the copy's catalogue comment (to the server)
  // The place the destination schema was marked as moved away to, before this move replaced
  // its tables with the copy (to the server); an undo marks it so again.
  std::string remark;
  std::vector<std::string> tables;  // the tables copied (to the server)
  std::vector<std::string> files;   // the names of the table files that move, without folder
};

// File and table names hold no "/": lists are kept as one value.
std::string JoinedBySlash(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "/") + n;
  return out;
}

std::vector<std::string> SplitBySlash(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find('/', from), text.size());
    out.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

std::string JournalPath(const std::string& data) {
  return data + kMoveJournalName;
}

// Held while this program moves the tables of data folder `data` or finishes or undoes an
// interrupted move of them: a second program would act on the same journal, tables and files
// (undoing a move still under way, say).
class MoveLock {
 public:
  explicit MoveLock(const std::string& data) {
    const std::string path = data + kMoveLockName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd_ < 0)
      throw MigrationError("Cannot open " + path + " (" + std::strerror(errno) +
                           "): the tables were not moved.");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      if (error == EWOULDBLOCK)
        throw MigrationError("Another program is moving the tables of " + data +
                             " or finishing an interrupted move of them: try again when it is "
                             "done. Nothing was changed.");
      throw MigrationError("Cannot lock " + path + " (" + std::strerror(error) +
                           "): the tables were not moved.");
    }
  }
  ~MoveLock() { ::close(fd_); }  // releases the lock; the file stays for the next move
  MoveLock(const MoveLock&) = delete;
  MoveLock& operator=(const MoveLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes the journal with `phase`, replacing the previous one at once, then runs the step hook.
void WriteJournal(const std::string& data, Journal& j, const char* phase) {
  j.phase = phase;
  IniDocument d;
  const std::pair<const char*, std::string> values[] = {{"Direction", j.direction},
                                                        {"Phase", j.phase},
                                                        {"Url", j.url},
                                                        {"Schema", j.schema},
                                                        {"FromUrl", j.from_url},
                                                        {"FromSchema", j.from_schema},
                                                        {"Folder", j.folder},
                                                        {"Note", j.note},
                                                        {"Remark", j.remark},
                                                        {"Tables", JoinedBySlash(j.tables)},
                                                        {"Files", JoinedBySlash(j.files)}};
  for (const auto& [key, value] : values) d.WriteString(kJournalSection, key, value);
  if (!WriteFileAtomically(JournalPath(data), d.ToText()))
    throw MigrationError("Cannot write " + JournalPath(data) + " (" + std::strerror(errno) +
                         "). Nothing was moved.");
  Step(phase);
}

std::optional<Journal> ReadJournal(const std::string& data) {
  std::error_code ec;
  if (!fs::exists(JournalPath(data), ec)) return std::nullopt;
  const IniDocument d = IniFile(JournalPath(data)).Read();
  const auto value = [&](const char* key) { return d.ReadString(kJournalSection, key, ""); };
  Journal j;
  for (auto [field, key] : {std::pair{&j.direction, "Direction"},
                            {&j.phase, "Phase"},
                            {&j.url, "Url"},
                            {&j.schema, "Schema"},
                            {&j.from_url, "FromUrl"},
                            {&j.from_schema, "FromSchema"},
                            {&j.folder, "Folder"},
                            {&j.note, "Note"},
                            {&j.remark, "Remark"}})
    *field = value(key);
  j.tables = SplitBySlash(value("Tables"));
  j.files = SplitBySlash(value("Files"));
  return j;
}

void RemoveJournal(const std::string& data) {
  std::error_code ec;
  fs::remove(JournalPath(data), ec);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moves one file within one file system; never replaces another file.
bool MoveFile(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves each of `files` from folder `from` to folder `to` (both with a slash) that is not there
// yet, so that a move interrupted after some files is completed by doing it again. Throws
// MigrationError naming the file that can be neither moved nor found moved.
void MoveFiles(const std::vector<std::string>& files, const std::string& from,
               const std::string& to) {
  for (const auto& f : files) {
    if (!Exists(from + f) && Exists(to + f)) continue;  // moved before
    if (!MoveFile(from + f, to + f))
      throw MigrationError("Cannot move " + from + f + " to " + to + f + " (" +
                           std::strerror(errno) + ")");
    Step("moved " + f);
  }
}

// Points the settings at the tables' new place. Throws MigrationError when the file cannot be
// written; the settings keep the old place then.
void SwitchSetting(TConfig& config, const std::string& url, const std::string& schema) {
  const std::string old_url = config.DatabaseUrl, old_schema = config.DatabaseSchema;
  config.DatabaseUrl = url;
  config.DatabaseSchema = schema;
  if (config.SaveDatabaseLocation()) return Step("switched");
  config.DatabaseUrl = old_url;
  config.DatabaseSchema = old_schema;
  throw MigrationError("Cannot write the program settings file " + config.StationIniFile());
}

// ---- To the server: copy, then the table files go aside and the setting switches.

// Completes the move from where it stands: every table file in the journal's folder, the setting
// on the server. Doing it again changes nothing.
void FinishToServer(TConfig& config, const std::string& data, const Journal& j) {
  std::error_code ec;
  fs::create_directory(j.folder, ec);
  MoveFiles(j.files, data, WithSlash(j.folder));
  SwitchSetting(config, j.url, j.schema);
  RemoveJournal(data);
}

// Drops the copy a move made in its destination schema; a schema whose tables the copy replaced
// is marked as moved away again, as it was.
void DropCopy(const Journal& j) {
  if (engine::DropNotedCopy(j.url, j.schema, j.tables, j.note) && !j.remark.empty())
    engine::MarkSchemaMovedAway(j.url, j.schema, j.remark);
}

// Takes the move back from where it stands: the table files back in the data folder, the copy
// dropped from the server (only the copy this move made: its note must be the schema's).
void UndoToServer(const std::string& data, const Journal& j) {
  std::error_code ec;
  if (fs::is_directory(j.folder, ec)) MoveFiles(j.files, WithSlash(j.folder), data);
  DropCopy(j);
  fs::remove(j.folder, ec);  // empty now; a folder with other files stays
  RemoveJournal(data);
}

// ---- To table files: copy into a staging folder, mark the schema, files in, setting switched.

std::string FilesPlace(const std::string& data) {
  return "table files in " + data;
}

// Completes the move from where it stands: the schema marked as moved away, every staged file in
// the data folder, the setting on files, the staging folder gone. Doing it again changes nothing.
void FinishToFiles(TConfig& config, const std::string& data, const Journal& j) {
  engine::MarkSchemaMovedAway(j.url, j.schema, FilesPlace(data));
  Step("marked");
  MoveFiles(j.files, WithSlash(j.folder), data);
  SwitchSetting(config, "", "");
  std::error_code ec;
  fs::remove_all(j.folder, ec);
  RemoveJournal(data);
}

// Takes the move back: the schema's mark cleared, the staged copies removed.
void UndoToFiles(const std::string& data, const Journal& j) {
  std::error_code ec;
  if (fs::is_directory(j.folder, ec)) MoveFiles(j.files, data, WithSlash(j.folder));
  if (j.phase == kPhaseFinish) engine::ClearSchemaMovedAway(j.url, j.schema);
  fs::remove_all(j.folder, ec);
  RemoveJournal(data);
}

// Runs `undo` after a failure (`failed`) of a running move and throws, saying that the
// installation `stays` as it was, or what could not be undone.
[[noreturn]] void UndoAndThrow(const std::function<void()>& undo, const std::string& failed,
                               const std::string& stays) {
  try {
    undo();
  } catch (const std::exception& e) {
    throw MigrationError(failed + ". The move could not be undone completely (" + e.what() +
                         "): the next start of the administrator tries again.");
  }
  throw MigrationError(failed + ": " + stays);
}

// Whether the tables of `schema` at `url` still have the sums `copied`: nothing was written to
// the schema between a killed move's copy and now (a schema already marked takes no writes).
bool SchemaUnchanged(const std::string& data, const std::string& url, const std::string& schema,
                     const std::function<std::vector<engine::TableCopy>()>& copied) {
  std::unique_ptr<engine::Database> source;
  try {
    source = engine::OpenDatabase(data, url, schema);
  } catch (const engine::EngineError& e) {
    if (e.code() == engine::kErrMovedAway) return true;
    throw;
  }
  const std::vector<engine::TableLock> holds = HoldExclusively(*source, source->TableNames());
  return engine::TableChecksums(*source) == copied();
}

// ---- Between schemas: through table files in a staging folder; the schema left is marked.

std::string SchemaLeft(const Journal& j) {
  return PostgresPlace(j.from_url, j.from_schema);
}

// Completes the move: the schema left marked as moved to the new one, the setting switched, the
// staging folder gone. Doing it again changes nothing.
void FinishBetweenSchemas(TConfig& config, const std::string& data, const Journal& j) {
  engine::MarkSchemaMovedAway(j.from_url, j.from_schema, PostgresPlace(j.url, j.schema));
  Step("marked");
  SwitchSetting(config, j.url, j.schema);
  std::error_code ec;
  fs::remove_all(j.folder, ec);
  RemoveJournal(data);
}

void UndoBetweenSchemas(const std::string& data, const Journal& j) {
  if (j.phase == kPhaseFinish) engine::ClearSchemaMovedAway(j.from_url, j.from_schema);
  DropCopy(j);
  std::error_code ec;
  fs::remove_all(j.folder, ec);
  RemoveJournal(data);
}

// How FinishOrUndoMove treats one kind of move.
struct MoveKind {
  std::string from, to;  // the places, as messages name them
  // Whether a move in its finish phase may be finished: the source is as the copy has it.
  std::function<bool()> may_finish;
  std::function<void()> finish, undo;
};

MoveKind KindOf(TConfig& config, const std::string& data, const Journal& j) {
  const std::string place = PostgresPlace(j.url, j.schema);
  if (j.direction == kToServer)
    return {FilesPlace(data), place, [] { return true; },
            [&config, &data, &j] { FinishToServer(config, data, j); },
            [&data, &j] { UndoToServer(data, j); }};
  if (j.direction == kToFiles)
    return {place, FilesPlace(data),
            [&data, &j] {
              return SchemaUnchanged(data, j.url, j.schema, [&] {
                engine::Database staged(j.folder);
                return engine::TableChecksums(staged);
              });
            },
            [&config, &data, &j] { FinishToFiles(config, data, j); },
            [&data, &j] { UndoToFiles(data, j); }};
  if (j.direction == kBetweenSchemas)
    return {SchemaLeft(j), place,
            [&data, &j] {
              return SchemaUnchanged(data, j.from_url, j.from_schema, [&] {
                engine::Database copy(data, j.url, j.schema);
                return engine::TableChecksums(copy);
              });
            },
            [&config, &data, &j] { FinishBetweenSchemas(config, data, j); },
            [&data, &j] { UndoBetweenSchemas(data, j); }};
  throw MigrationError(JournalPath(data) + " names no known move (\"" + j.direction +
                       "\"): it was not written by this program. Nothing was changed.");
}

}  // namespace

std::string SchemaOrDefault(const std::string& schema) {
  return schema.empty() ? engine::kDefaultPgSchema : schema;
}

std::string PostgresPlace(const std::string& url, const std::string& schema) {
  return "PostgreSQL " + engine::MaskedDatabaseUrl(url) + ", schema " + SchemaOrDefault(schema);
}

std::vector<std::string> TableFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (IsTableFileName(name) && e.is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// MigrateToPostgres from a schema: the tables pass through table files in a staging folder.
void MigrateBetweenSchemas(TConfig& config, const std::string& url, const std::string& schema,
                           std::ostream& report) {
  const std::string data = WithSlash(config.DataPath);
  Journal j;
  j.direction = kBetweenSchemas;
  j.url = url;
  j.schema = schema;
  j.from_url = config.DatabaseUrl;
  j.from_schema = SchemaOrDefault(config.DatabaseSchema);
  const std::string from = SchemaLeft(j), place = PostgresPlace(url, schema);
  std::unique_ptr<engine::Database> source = engine::OpenDatabase(data, j.from_url, j.from_schema);
  j.tables = source->TableNames();
  if (j.tables.empty()) throw MigrationError(from + " holds no tables to move.");
  const std::vector<engine::TableLock> holds = HoldExclusively(*source, j.tables);

  const std::vector<engine::TableCopy> before = engine::TableChecksums(*source);
  ScratchFolder staging(data, ".migrate-");
  j.folder = staging.path();
  j.note = "copied from " + from + " by a move begun " + BackupStamp(Now());
  // The schema this installation left for the one it is on takes the tables back.
  if (engine::SchemaMovedAwayTo(url, schema, from)) j.remark = from;
  const auto undo = [&] { UndoBetweenSchemas(data, j); };
  const std::string stays =
      "the installation stays on " + from + "; nothing of the copy stays in " + place + ".";
  std::vector<engine::TableCopy> after;
  try {
    {
      engine::Database staged(staging.path());
      engine::CopyTablesFromPostgres(j.from_url, j.from_schema, staged);
      engine::CopyTablesToPostgres(staged, url, schema,
                                   {j.note, from, [&] { WriteJournal(data, j, kPhaseCopy); }});
    }
    Step("copied");
    engine::Database copy(data, url, schema);
    after = engine::TableChecksums(copy);
  } catch (const std::exception& e) {
    if (Exists(JournalPath(data))) UndoAndThrow(undo, e.what(), stays);
    throw;
  }
  if (!CompareSides(before, after, "PostgreSQL", "PostgreSQL", report))
    UndoAndThrow(undo, "The copy differs from the tables", stays);
  try {
    WriteJournal(data, j, kPhaseFinish);
    FinishBetweenSchemas(config, data, j);
  } catch (const std::exception& e) {
    UndoAndThrow(undo, e.what(), stays);
  }
  report << "The installation's tables are now in " << place << "; the tables in " << from
         << " were left as they are, marked as moved there.\n";
}

}  // namespace

void MigrateToPostgres(TConfig& config, const std::string& url, const std::string& schema_name,
                       std::ostream& report) {
  const MoveLock lock(WithSlash(config.DataPath));
  const std::string schema = SchemaOrDefault(schema_name);
  if (!config.DatabaseUrl.empty()) {
    const std::string here = PostgresPlace(config.DatabaseUrl, config.DatabaseSchema);
    if (config.DatabaseUrl == url && SchemaOrDefault(config.DatabaseSchema) == schema)
      throw MigrationError("The installation's tables are in " + here + " already.");
    return MigrateBetweenSchemas(config, url, schema, report);
  }
  const std::string data = WithSlash(config.DataPath);
  engine::Database source(data);
  const std::vector<std::string> tables = source.TableNames();
  if (tables.empty()) throw MigrationError("There are no table files in " + data + " to move.");
  const std::vector<engine::TableLock> holds = HoldExclusively(source, tables);

  const std::vector<engine::TableCopy> before = engine::TableChecksums(source);
  const std::string stamp = BackupStamp(Now());
  Journal j;
  j.direction = kToServer;
  j.url = url;
  j.schema = schema;
  j.folder = data + "Tables-" + stamp;
  j.note = "copied from " + FilesPlace(data) + " by a move begun " + stamp;
  j.tables = tables;
  // The schema this installation left for its table files takes the tables back.
  if (engine::SchemaMovedAwayTo(url, schema, FilesPlace(data))) j.remark = FilesPlace(data);
  for (const auto& t : tables)
    j.files.push_back(fs::path(source.TableFilePath(t)).filename().string());
  for (int n = 2; Exists(j.folder); ++n)  // moves within one second
    j.folder = data + "Tables-" + stamp + "-" + std::to_string(n);
  const std::string place = PostgresPlace(url, schema);
  const auto undo = [&] { UndoToServer(data, j); };
  const std::string stays =
      "the installation stays on its table files; nothing of the copy stays in " + place + ".";
  std::vector<engine::TableCopy> after;
  try {
    // The journal is written once the server is reached: a server never reached leaves none.
    engine::CopyTablesToPostgres(source, url, schema, {j.note, FilesPlace(data), [&] {
                                                         WriteJournal(data, j, kPhaseCopy);
                                                       }});
    Step("copied");
    engine::Database copy(data, url, schema);
    after = engine::TableChecksums(copy);
  } catch (const std::exception& e) {
    // Whether the copy's transaction was committed is not known when the connection broke.
    if (Exists(JournalPath(data))) UndoAndThrow(undo, e.what(), stays);
    throw;
  }
  if (!CompareSides(before, after, "table files", "PostgreSQL", report))
    UndoAndThrow(undo, "The copy differs from the table files", stays);

  // The files leave the data folder, so nothing reads them by mistake; nothing is deleted.
  source.DetachIdle();
  try {
    WriteJournal(data, j, kPhaseFinish);
    FinishToServer(config, data, j);
  } catch (const MigrationError& e) {
    UndoAndThrow(undo, e.what(), stays);
  }
  report << "The installation's tables are now in " << place << "; its table files were moved to "
         << j.folder << "/\n";
}

void MigrateToFiles(TConfig& config, std::ostream& report) {
  const MoveLock lock(WithSlash(config.DataPath));
  if (config.DatabaseUrl.empty())
    throw MigrationError("The installation's tables are table files in " + config.DataPath +
                         " already.");
  const std::string data = WithSlash(config.DataPath);
  const std::string url = config.DatabaseUrl, schema = SchemaOrDefault(config.DatabaseSchema);
  const std::string there = PostgresPlace(url, schema);
  if (const auto files = TableFilesIn(data); !files.empty())
    throw MigrationError("The data folder " + data + " holds table files already (" +
                         Joined(files) + "): move them elsewhere first. Nothing was copied.");
  std::unique_ptr<engine::Database> source = engine::OpenDatabase(data, url, schema);
  const std::vector<std::string> tables = source->TableNames();
  if (tables.empty()) throw MigrationError(there + " holds no tables to move.");
  const std::vector<engine::TableLock> holds = HoldExclusively(*source, tables);

  const std::vector<engine::TableCopy> before = engine::TableChecksums(*source);
  ScratchFolder staging(data, ".migrate-");  // the same file system: the files move by renaming
  Journal j;
  j.direction = kToFiles;
  j.url = url;
  j.schema = schema;
  j.folder = staging.path();
  WriteJournal(data, j, kPhaseCopy);
  const auto undo = [&] { UndoToFiles(data, j); };
  const std::string stays = "the installation stays on " + there + ".";
  std::vector<engine::TableCopy> after;
  try {
    engine::Database staged(staging.path());
    engine::CopyTablesFromPostgres(url, schema, staged);
    after = engine::TableChecksums(staged);
    for (const auto& t : staged.TableNames())
      j.files.push_back(fs::path(staged.TableFilePath(t)).filename().string());
  } catch (const std::exception&) {
    RemoveJournal(data);  // the staging folder goes with `staging`
    throw;
  }
  Step("copied");
  if (!CompareSides(before, after, "PostgreSQL", "table files", report))
    UndoAndThrow(undo, "The table files copied differ from the tables", stays);
  if (const auto files = TableFilesIn(data); !files.empty())
    UndoAndThrow(undo, "Table files appeared in " + data + " meanwhile (" + Joined(files) + ")",
                 stays);
  try {
    WriteJournal(data, j, kPhaseFinish);
    FinishToFiles(config, data, j);
  } catch (const std::exception& e) {
    UndoAndThrow(undo, e.what(), stays);
  }
  report << "The installation's tables are now table files in " << data << "; the tables in "
         << there << " were left as they are, marked as moved here.\n";
}

std::string FinishOrUndoMove(TConfig& config) {
  const std::string data = WithSlash(config.DataPath);
  if (!Exists(JournalPath(data))) return {};  // every start comes here: no lock without a move
  const MoveLock lock(data);
  const std::optional<Journal> j = ReadJournal(data);  // read again: another may have ended it
  if (!j) return {};
  const MoveKind kind = KindOf(config, data, *j);
  const std::string move = "from " + kind.from + " to " + kind.to;
  bool finish = j->phase == kPhaseFinish;
  try {
    finish = finish && kind.may_finish();
    (finish ? kind.finish : kind.undo)();
  } catch (const std::exception& e) {
    throw MigrationError("An interrupted move of the tables " + move + " can be neither " +
                         "finished nor undone now (" + e.what() + "); " + JournalPath(data) +
                         " keeps its state for the next try.");
  }
  return "An interrupted move of the tables " + move + " was " + (finish ? "finished" : "undone") +
         ": the installation's tables are in " + (finish ? kind.to : kind.from) + ".";
}

void SetMoveStepHook(std::function<void(std::string_view step)> hook) {
  StepHook() = std::move(hook);
}

}  // namespace tikora::admin
