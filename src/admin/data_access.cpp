/*
 * Carries out the administrator's data work on one engine database: backups snapshot the tables
 * into a scratch folder and zip them, and restores extract an archive, check every table file and
 * only then replace server tables and files. Db() is the path for all of it, returning the
 * attached data module's database or a database of its own that is opened on first use. Restore
 * closes both before touching files and reopens the data module at the end, whatever happened. The
 * look-ups, pick lists, printed marking and log-in stamps read and write through engine tables and
 * queries. Presence checks and backup pruning look at the folder directly.
 */
#include "admin/data_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "admin/data_module.h"
#include "admin/migration.h"
#include "admin/table_files.h"
#include "core/language.h"
#include "core/system_helpers.h"
#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/maintenance.h"
#include "engine/query.h"
#include "engine/schema.h"
#include "engine/sql_dialect.h"
#include "engine/table.h"

namespace tikora::admin {
namespace fs = std::filesystem;
using engine::Value;

namespace {

// Adds a '/' unless the path is empty or already ends in one, so "data" becomes "data/" while ""
// stays "".
std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// The local wall-clock time of a file's last write.
DateTime LastWriteTime(const struct stat& st) {
  // localtime_r gives years counted from 1900 and months from 0, hence the +1900 and +1;
  // nanoseconds are cut to milliseconds, so 123456789 ns becomes 123 ms.
  std::tm local{};
  time_t seconds = st.st_mtim.tv_sec;
  localtime_r(&seconds, &local);
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                        {local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(st.st_mtim.tv_nsec / 1'000'000)});
}

}  // namespace

// The lambdas call CurrentUserName and Now on each use, so every call sees the current user and
// time, not values captured at construction.
AdminEnvironment AdminEnvironment::System() {
  return {[] { return CurrentUserName(); }, [] { return Now(); }};
}

// Zero-padded fields, so 31 March 2024 18:00:00 gives "2024-03-31_18-00-00"; 32 bytes hold these
// 19 characters and the terminator for four-digit years.
std::string BackupStamp(DateTime moment) {
  CalendarDate d = DecodeDate(moment);
  TimeOfDay t = DecodeTime(moment);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Built once on first call; names keep their mixed letter case, and DataFilesPresent falls back to
// a case-blind search when the exact name is absent.
const std::vector<std::string>& InstallationTableFiles() {
  static const std::vector<std::string> names = {
      "Accounts.DAT", "TimeHist.DAT", "Archive.DAT",  "JobCodes.DAT", "Clients.DAT",
      "WorkGrp.Dat",  "Estimate.Dat", "Expenses.Dat", "Security.Dat", "Invoices.Dat",
      "Items.Dat",    "Reports.Dat",  "Users.Dat"};
  return names;
}

// Counts character starts and cuts just before the one that would exceed the limit, so a
// multi-byte character is never split: "Zoë" cut to 2 reaches the first byte of 'ë' with count 2
// and returns "Zo". Shorter text comes back whole.
std::string CutToCharacters(const std::string& text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A UTF-8 character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == characters) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

TDataAccess::TDataAccess(TConfig& config, Prompter& prompter, AdminEnvironment env)
    : config_(config), prompter_(prompter), env_(std::move(env)) {}

TDataAccess::~TDataAccess() = default;

std::string TDataAccess::DataDirectory() const {
  return dm_ != nullptr ? WithSlash(dm_->DatabaseDirectory()) : WithSlash(config_.DataPath);
}

// With a data module attached, own_db_ is never opened; otherwise it stays open until RestoreData
// resets it or this object is destroyed.
engine::Database& TDataAccess::Db() {
  if (dm_ != nullptr) return dm_->Db();
  if (!own_db_)
    own_db_ = engine::OpenDatabase(DataDirectory(), config_.DatabaseUrl, config_.DatabaseSchema);
  return *own_db_;
}

// ---- Backup and restore -----------------------------------------------------------------------

std::string TDataAccess::BackupFolder() const {
  return BackupFolderOf(config_);
}

std::string BackupFolderOf(const TSettings& settings) {
  std::string folder = WithTrailingDelimiter(settings.DataBackupPath);
  // An empty configured backup path falls back to the data folder's "Backup/" subfolder.
  return folder.empty() ? WithSlash(settings.DataPath) + "Backup/" : folder;
}

BackupOutcome TDataAccess::BackupData(bool silent, Progress& progress) {
  BackupOutcome outcome;
  const std::string folder = BackupFolder();
  // The archive name is fixed before anything can fail, so the outcome names it even when the
  // backup fails.
  outcome.archive = folder + BackupStamp(env_.now()) + ".zip";
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw TableFileError("Cannot create " + folder + ": " + ec.message());
    // Our own attachments would only delay writers; the snapshot opens the files itself.
    if (dm_ != nullptr) dm_->Db().DetachIdle();
    ScratchFolder scratch(folder, ".backup-");
    progress.Report(0, 0);  // the snapshot's length is not known beforehand
    // The snapshot writes its files into a scratch folder inside the backup folder; each returned
    // name becomes an archive entry read from that folder.
    std::vector<std::string> copied = SnapshotDatabase(Db(), scratch.path());
    std::vector<ArchiveEntry> entries;
    for (const auto& name : copied)
      entries.push_back({name, (fs::path(scratch.path()) / name).string()});
    WriteZipArchive(outcome.archive, entries, progress);
    outcome.ok = true;
  } catch (const OperationCancelled&) {
    // A cancel returns here with its own message, so the failure message below is never shown for
    // it.
    outcome.error = kBackupCancelled;
    prompter_.Show(TranslateMessage(kBackupCancelled), "", MessageKind::Information);
    return outcome;
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  // `silent` only suppresses the success message; a failure is shown either way.
  if (!outcome.ok) {
    prompter_.Show(TranslateMessage("Data backup failed:") + " " + outcome.error, "Error",
                   MessageKind::Error);
  } else if (!silent) {
    prompter_.Show(TranslateMessage("Data backup up to ") + outcome.archive + ".", "Information",
                   MessageKind::Information);
  }
  return outcome;
}

namespace {

// The files a restore puts back: the table files of the installation's own tables and the
// settings file. Anything else in an archive (other tables, index files of older programs) would
// be carried on by every later backup.
bool IsInstallationFile(const std::string& name) {
  // The settings file matches regardless of letter case; a table file counts only when its stem
  // names a current table definition, e.g. "Clients.DAT" through "Clients".
  if (EqualsAsciiNoCase(name, kSettingsFileName)) return true;
  return IsTableFileName(name) &&
         engine::CurrentTableDef(fs::path(name).stem().string()).has_value();
}

}  // namespace

RestoreOutcome TDataAccess::RestoreData(const std::string& archive_path) {
  RestoreOutcome outcome;
  std::error_code ec;
  // A missing archive returns NoSuchFile, the outcome's default, without asking the user anything.
  if (!fs::is_regular_file(archive_path, ec)) return outcome;
  const std::string data_dir = DataDirectory();
  // Where the tables are: the data folder, or the server's schema the settings name.
  const std::string place = config_.DatabaseUrl.empty()
                                ? data_dir
                                : PostgresPlace(config_.DatabaseUrl, config_.DatabaseSchema);
  const std::string question =
      TranslateMessage("Are you sure you want to overwrite your existing data in ") + place + " " +
      TranslateMessage("with this archived data?");
  if (prompter_.AskBeforeLoss(question, "Confirm", Buttons::OkCancel) != Answer::Ok) {
    outcome.result = RestoreOutcome::Result::Cancelled;
    return outcome;
  }

  // Both connections are dropped before any file is touched; the Db() calls below go through the
  // data module when attached, else open a fresh database of this object's own.
  if (dm_ != nullptr) dm_->Disconnect();
  if (own_db_) own_db_.reset();
  try {
    const bool on_server = Db().OnPostgres();
    ScratchFolder scratch(data_dir, ".restore-");
    std::vector<std::string> names;
    try {
      names = ExtractZipArchive(archive_path, scratch.path());
    } catch (const TableFileError& e) {
      throw TableFileError(TranslateMessage("Error in Extract.") + " " + e.what());
    }
    // One file per name, ignoring letter case (the later entry wins, as on extraction).
    std::map<std::string, std::string> by_key;
    for (const auto& n : names) {
      if (!IsInstallationFile(n)) {
        // Left-out entries keep their archive names for the message shown after a successful
        // restore.
        outcome.skipped.push_back(n);
        continue;
      }
      by_key[AsciiLowered(n)] = n;
    }
    // On files every kept entry goes into replacements; on PostgreSQL the table files are split
    // off into `tables` for the server and only the settings file stays a file replacement.
    std::vector<Replacement> replacements, tables;
    for (const auto& [key, name] : by_key) {
      const std::string path = (fs::path(scratch.path()) / name).string();
      const bool table = IsTableFileName(name);  // IsInstallationFile: one of the tables
      if (table) {
        // Every table file is checked before anything is replaced, so one bad file aborts the
        // restore with its problem and leaves the data untouched.
        std::string problem = engine::CheckTableFile(path);
        if (!problem.empty())
          throw TableFileError(TranslateMessage("Not all tables could be restored.") + " " +
                               problem);
      }
      (table && on_server ? tables : replacements).push_back({name, path});
    }
    try {
      // The server's tables first: when they cannot be replaced, no file is either.
      if (!tables.empty()) ReplaceServerTables(Db(), tables, scratch.path());
      ReplaceFiles(data_dir, replacements);
    } catch (const std::exception& e) {
      // A failure of either replacement step is rethrown with this prefix and ends up in the outer
      // handler as Failed.
      throw TableFileError(TranslateMessage("Could not close database, data files may be open.") +
                           " " + e.what());
    }
    // Server tables are listed first, then files, each in the lowercase-name order of by_key.
    for (const auto& list : {tables, replacements})
      for (const auto& r : list) outcome.restored.push_back(r.target_name);
    outcome.result = RestoreOutcome::Result::Restored;
  } catch (const std::exception& e) {
    outcome.result = RestoreOutcome::Result::Failed;
    outcome.error = e.what();
  }
  // The data module is reopened after success and failure alike; a reopen failure marks the
  // outcome Failed but keeps an earlier error message.
  if (dm_ != nullptr) {
    try {
      dm_->SetDBActive();
    } catch (const std::exception& e) {
      if (outcome.error.empty()) outcome.error = e.what();
      outcome.result = RestoreOutcome::Result::Failed;
    }
  }
  if (outcome.result == RestoreOutcome::Result::Restored) {
    if (!outcome.skipped.empty()) {
      std::string names;
      for (const auto& n : outcome.skipped) names += (names.empty() ? "" : ", ") + n;
      prompter_.Show(
          TranslateMessage("Not restored (not a file of this installation):") + " " + names,
          "Information", MessageKind::Information);
    }
    prompter_.Show(TranslateMessage("Data restored."), "Information", MessageKind::Information);
  } else {
    prompter_.Show(outcome.error, "Error", MessageKind::Error);
  }
  return outcome;
}

// ---- Look-ups ---------------------------------------------------------------------------------

std::string TDataAccess::GetAccountDescription(const std::string& code) {
  engine::Table accounts(Db(), "Accounts");
  accounts.Open();
  // The empty index name selects the primary index, so FindKey searches by code; a missing account
  // gives "", the same as an empty description.
  accounts.SetIndexName("");
  if (!accounts.FindKey({Value::Text(code)})) return {};
  return accounts.FieldValue("Description").AsText();
}

std::string TDataAccess::GetReportFileName(const std::string& title) {
  engine::Table reports(Db(), "Reports");
  reports.Open();
  reports.SetIndexName("");
  if (!reports.FindKey({Value::Text(title)})) return {};
  return reports.FieldValue("FileName").AsText();
}

void TDataAccess::FillReportList(std::vector<ReportListEntry>& list) {
  engine::Query q(Db());
  q.SetSql("SELECT * FROM Reports WHERE (Visible = True) ORDER BY Position");
  q.Open();
  for (q.First(); !q.Eof(); q.Next())
    list.push_back({q.FieldValue("ReportTitle").AsText(), q.FieldValue("ReportID").AsInteger()});
  q.Close();
}

void TDataAccess::FillPickList(
    std::vector<PickItem>& items, const std::string& table, const std::string& code_field,
    const std::string& text_field, const std::string& text_index, const std::string& filter,
    const std::function<bool(const std::string&, const std::string&, const std::string&)>& keep) {
  // The list is cleared here; an exception in the loop leaves the items added so far and shows its
  // message.
  items.clear();
  try {
    engine::Table t(Db(), table);
    t.Open();
    t.Refresh();
    // With IDInPullDowns the primary index orders rows by code, otherwise the description index
    // orders them by text.
    t.SetIndexName(config_.IDInPullDowns ? "" : text_index);
    t.SetFilter(filter);
    t.SetFiltered(true);
    items.push_back({});
    // Tables without a Client field pass an empty client to `keep`.
    const bool has_client = t.Definition().FindField("Client") != nullptr;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string code = t.FieldValue(code_field).AsText();
      std::string text = t.FieldValue(text_field).AsText();
      std::string client = has_client ? t.FieldValue("Client").AsText() : std::string();
      if (!keep(code, text, client)) continue;
      if (config_.IDInPullDowns) {
        // The two layouts only swap columns 0 and 2; column 1 stays empty.
        items.push_back({code, "", text});
      } else {
        items.push_back({text, "", code});
      }
    }
  } catch (const std::exception& e) {
    prompter_.Show(e.what(), "Error", MessageKind::Error);
  }
}

void TDataAccess::FillAccountCombo(std::vector<PickItem>& items, const std::string& client,
                                   bool restrict_to_client) {
  FillPickList(items, "Accounts", "Charge Account", "Description", "Description", "Active=TRUE",
               [&](const std::string& code, const std::string& text, const std::string& owner) {
                 // Without IDInPullDowns each account lacking a description produces its own
                 // message and is dropped.
                 if (!config_.IDInPullDowns && text.empty()) {
                   prompter_.Show(config_.ChargeAccountTerm + ":" + code + " " +
                                      TranslateMessage("has no associated description"),
                                  "Information", MessageKind::Information);
                   return false;
                 }
                 // An account is dropped only when restricting, a client is given and the owner
                 // differs; otherwise every active account is kept.
                 return !(restrict_to_client && !client.empty() && owner != client);
               });
}

void TDataAccess::FillJobCodeCombo(std::vector<PickItem>& items,
                                   const std::string& charge_account) {
  std::string filter = "Active=TRUE";
  if (!charge_account.empty()) {
    try {
      engine::Table jobs(Db(), "JobCodes");
      jobs.Open();
      // The filter narrows only when at least one job code names the account; otherwise every
      // active job code is listed.
      if (jobs.Locate("ChargeAccount", {Value::Text(charge_account)}))
        filter += " AND ChargeAccount=" + engine::QuoteText(charge_account);
    } catch (const std::exception& e) {
      // A failure here clears the list and skips FillPickList, so not even the empty item is
      // added.
      items.clear();
      prompter_.Show(e.what(), "Error", MessageKind::Error);
      return;
    }
  }
  FillPickList(items, "JobCodes", "Job Code", "Description", "Description", filter,
               [](const std::string&, const std::string&, const std::string&) { return true; });
}

void TDataAccess::FillClientCombo(std::vector<PickItem>& items) {
  FillPickList(items, "Clients", "ClientID", "Name", "Name", "Active=TRUE",
               [](const std::string&, const std::string&, const std::string&) { return true; });
}

void TDataAccess::FillUserList(std::vector<std::string>& list) {
  list.clear();
  engine::Query q(Db());
  // Grouping yields each user once; with no ORDER BY the order is whatever the engine returns.
  q.SetSql("SELECT [User ID] FROM TimeHist GROUP BY [User ID]");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) list.push_back(q.FieldValue(0).AsText());
  q.Close();
}

std::int64_t TDataAccess::MarkPrinted(DateTime first_day, DateTime day_after) {
  const std::string& filter = config_.ReportFilter;
  // An empty ReportFilter marks nothing and returns 0 without touching the database.
  if (filter.empty()) return 0;
  engine::Query q(Db());
  q.SetSql("UPDATE TimeHist SET Printed = True WHERE " + filter);
  // Parameters are bound only when the filter names both :Date1 and :Date2; DatePart drops the
  // time of day.
  if (filter.find(":Date1") != std::string::npos && filter.find(":Date2") != std::string::npos) {
    q.SetParam("Date1", Value::Date(DatePart(first_day)));
    q.SetParam("Date2", Value::Date(DatePart(day_after)));
  }
  return q.ExecSQL();
}

// ---- Log-in tracking ----------------------------------------------------------------------------

std::string TDataAccess::LoginName() const {
  return CutToCharacters(env_.user_name(), 30);
}

void TDataAccess::StampUser(bool login) {
  // Up to three attempts, each of which reads the row again; other engine errors are rethrown at
  // once, and a third clash is rethrown as well.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    try {
      WriteUserStamp(login);
      return;
    } catch (const engine::EngineError& e) {
      // Changed, deleted or added by another program meanwhile: read it again.
      const bool raced = e.code() == engine::kErrRecordChanged ||
                         e.code() == engine::kErrRecordDeleted ||
                         e.code() == engine::kErrKeyViolation;
      if (!raced || attempt == kAttempts) throw;
    }
  }
}

void TDataAccess::WriteUserStamp(bool login) {
  const std::string user = LoginName();
  engine::Table users(Db(), "Users");
  users.Open();
  users.SetIndexName("");
  // An existing row is edited, otherwise a new one is appended; LoginID is set in both cases so
  // the appended row gets its key.
  if (users.FindKey({Value::Text(user)})) {
    users.Edit();
  } else {
    users.Append();
  }
  users.SetFieldValue("LoginID", Value::Text(user));
  if (login) {
    users.SetFieldValue("LastIn", Value::Date(env_.now()));
    // A login clears LastOut so an open session shows no end; a logout leaves LastIn as it was.
    users.SetFieldValue("LastOut", Value::Null());
  } else {
    users.SetFieldValue("LastOut", Value::Date(env_.now()));
  }
  users.Post();
  users.FlushBuffers();
}

void TDataAccess::RecordLogin() {
  StampUser(true);
}

void TDataAccess::RecordLogout() {
  if (dm_ == nullptr) return;  // only while the data module exists
  StampUser(false);
}

std::string TDataAccess::FinishInterruptedMove() {
  return FinishOrUndoMove(config_);
}

bool TDataAccess::DataFilesPresent() {
  // On the server each name is checked as a table, spelled exactly as listed.
  if (!config_.DatabaseUrl.empty()) {
    engine::Database& db = Db();
    for (const auto& name : InstallationTableFiles())
      if (!db.TableExists(name)) return false;
    return true;
  }
  const std::string dir = WithSlash(config_.DataPath);
  std::error_code ec;
  for (const auto& name : InstallationTableFiles()) {
    // The exact name is tried first; only on a miss is the folder scanned without regard to case,
    // and an unreadable folder leaves the file not found.
    if (fs::is_regular_file(dir + name, ec)) continue;
    bool found = false;  // the engine finds table files in any letter case
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (EqualsAsciiNoCase(e.path().filename().string(), name) && e.is_regular_file(ec)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// ---- Pruning ------------------------------------------------------------------------------------

std::vector<std::string> PruneOldBackups(const TConfig& config, DateTime today) {
  std::vector<std::string> removed;
  // Nothing is removed when AutoBackup is off, the folder is missing or BackupDays is negative.
  if (!config.AutoBackup) return removed;
  const std::string folder = WithSlash(config.DataPath) + "Backup/";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return removed;
  // A negative number of days keeps every backup: the limit would otherwise lie in the future and
  // take today's backups too.
  if (config.BackupDays < 0) return removed;
  // Midnight of today minus BackupDays: with 7 days and today the 10th the limit is midnight of
  // the 3rd, so a file written at 23:59 on the 2nd goes and one written at 00:00 on the 3rd stays;
  // 0 days removes everything before today.
  const DateTime limit(DatePart(today).days - config.BackupDays);
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    // The ".zip" suffix is matched regardless of letter case; stat follows links, and entries that
    // fail it or are folders are skipped.
    if (name.size() < 4 || !EqualsAsciiNoCase(name.substr(name.size() - 4), ".zip")) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (limit > LastWriteTime(st) && fs::remove(e.path(), ec)) removed.push_back(name);
  }
  // Directory order is unspecified, so the removed names are sorted.
  std::sort(removed.begin(), removed.end());
  return removed;
}

std::optional<BackupFile> NewestBackup(const std::string& folder) {
  std::optional<BackupFile> newest;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() < 4 || !EqualsAsciiNoCase(name.substr(name.size() - 4), ".zip")) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const DateTime written = LastWriteTime(st);
    // Only a strictly later write replaces the current pick, so of two archives written at the
    // same moment the first one met in directory order is kept.
    if (!newest || written > newest->written) newest = BackupFile{name, written};
  }
  return newest;
}

}  // namespace tikora::admin
