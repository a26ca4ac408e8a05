/*
 * Builds and runs the program's data module. Construction attaches the module to the data access,
 * opens and upgrades the database, creates the table and query objects, and wires their event
 * handlers. It then repairs damaged tables, records the login and creates the in-memory time sheet
 * table. Destruction stops the backup timer, records the logout and detaches. Time record edits
 * are checked against the security settings and logged to TimeHist.log. Deleting a charge account,
 * job code or client, or changing its key, can cascade into the time records through qryRefInteg.
 * Timed backups are put off while a BackupHold exists or a transaction is open; the last hold's
 * release runs a backup that fell due.
 */
#include "admin/data_module.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "admin/damage_check.h"
#include "admin/time_order.h"
#include "admin/upgrade.h"
#include "core/language.h"
#include "core/system_helpers.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "engine/errors.h"
#include "engine/schema.h"

namespace tikora::admin {
namespace fs = std::filesystem;
using engine::EditErrorAction;
using engine::EditOperation;
using engine::EngineError;
using engine::FieldType;
using engine::Table;
using engine::Value;

namespace {

// Formats a field for the change log. Null gives "", a Boolean gives "True" or "False", and dates,
// times and numbers use the locale formats. Any other type is taken as text with CR and LF turned
// into spaces, so "a\r\nb" becomes "a  b" and a record stays on one log line.
std::string DisplayText(FieldType type, const Value& v) {
  if (v.IsNull()) return {};
  switch (type) {
    case FieldType::Boolean:
      return v.AsBoolean() ? "True" : "False";
    case FieldType::Date:
      return FormatShortDate(v.AsDateTime());
    case FieldType::Time:
      return FormatLocaleTime(v.AsDateTime());
    case FieldType::Timestamp:
      return FormatLocaleDateTime(v.AsDateTime());
    case FieldType::Float:
    case FieldType::Currency:
      return FormatLocaleFloat(v.AsFloat());
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
      return std::to_string(v.AsInteger());
    default:
      break;
  }
  std::string text = v.AsText();
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Messages of the cascades (translated when asked).
constexpr const char* kDeleteAccountQuestion =
    "Do you wish to delete all time records of this project as well?";
constexpr const char* kDeleteJobCodeQuestion =
    "Do you wish to delete all time records of this Job Code as well?";
constexpr const char* kDeleteClientQuestion =
    "Do you wish to delete all time records of this Client as well?";
constexpr const char* kUpdateAccountQuestion =
    "Do you wish to update all time records of this project as well?";
constexpr const char* kUpdateJobCodeQuestion =
    "Do you wish to update all time records of this Job Code as well?";
constexpr const char* kUpdateClientQuestion =
    "Do you wish to update all time records of this Client as well?";

}  // namespace

// The kind is joined with no separators of its own, so it must bring its commas. For example, date
// + " " + time + ",added," + USER + "," is followed by each field in definition order, quoted and
// comma-separated.
std::string ChangeLogLine(DateTime moment, const std::string& kind, const std::string& user,
                          const Table& record) {
  std::string line = FormatShortDate(moment) + " " + FormatLocaleTime(moment) + kind + user + ",";
  const auto& fields = record.Definition().fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ",";
    line += "\"" + DisplayText(fields[i].type, record.FieldValue(static_cast<int>(i))) + "\"";
  }
  return line;
}

// Attaches before creating, so RecordLogin and other data access calls work during creation. If
// creation throws, the destructor will not run, so the timer RefreshControls may have started is
// stopped and the module is detached here before rethrowing.
TDM::TDM(TConfig& config, TDataAccess& access, TSecure& secure, Prompter& prompter,
         BackupTimer& timer, TDMOptions options)
    : config_(config), access_(access), secure_(secure), prompter_(prompter), timer_(timer) {
  access_.AttachDataModule(this);
  try {
    DataModuleCreate(options);
  } catch (...) {
    timer_.Stop();
    access_.AttachDataModule(nullptr);
    throw;
  }
}

// The timer is stopped first so that no backup fires while the module is torn down. A failed
// logout is only warned about, because nothing may be thrown from here.
TDM::~TDM() {
  timer_.Stop();
  try {
    access_.RecordLogout();
  } catch (const std::exception& e) {
    // Bookkeeping after the work: what was done before stands, and the message must not read
    // as its failure.
    prompter_.Show(std::string("The sign-out time was not recorded in the Users table (") +
                       e.what() + "); the work done before is not affected by it.",
                   "Warning", MessageKind::Warning);
  }
  access_.AttachDataModule(nullptr);
}

// Built from the configured DataPath, not from the folder actually opened. An empty DataPath gives
// the relative "TimeHist.log".
std::string TDM::ChangeLogPath() const {
  std::string dir = config_.DataPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "TimeHist.log";
}

// Order matters here. The database is upgraded before the table objects exist, and the handlers
// are wired before SetDBActive opens the tables. A failed login record is shown but does not stop
// the module. Synchronisation runs only when asked, with security on and Synchronize equal to 1.
void TDM::DataModuleCreate(const TDMOptions& options) {
  RefreshControls();
  std::error_code ec;
  directory_ = config_.DataPath;
  // The error_code overload keeps a missing or unreadable path from throwing; such a path simply
  // falls back to the program folder's Data.
  if (directory_.empty() || !fs::is_directory(directory_, ec))
    directory_ = config_.ProgramFolder() + "Data";
  db_ = engine::OpenDatabase(directory_, config_.DatabaseUrl, config_.DatabaseSchema);
  // A busy timeout of zero or less leaves the engine's own setting alone.
  if (options.busy_timeout_ms > 0) db_->SetBusyTimeout(options.busy_timeout_ms);
  // Tables are not encrypted here, so no engine password is given; the engine keeps its
  // temporary files in SQLite's own place.
  // Damaged tables are left as they are here: the damage check below repairs them and says what
  // it recovered; they are brought to their current layout at the next start.
  UpdateDatabase(*db_, prompter_);
  CreateComponents();
  SetDBActive();
  try {
    access_.RecordLogin();
  } catch (const std::exception& e) {
    prompter_.Show(e.what(), "Error", MessageKind::Error);
  }
  db_->CreateTempTable(engine::MemTimeSheetDef());
  tblmemTS_ = std::make_unique<Table>(*db_, "memTimeSheet");
  tblmemTS_->Open(engine::OpenMode::Exclusive);
  if (options.synchronise_at_start && secure_.SecuritySwitch() && config_.Synchronize == 1)
    SynchData();
  edit_kind_ = EditKind::None;
}

// Table objects are named by their files. Each master table is wired with its own key field and
// the matching TimeHist field; for clients both are "ClientID".
void TDM::CreateComponents() {
  auto table = [&](const char* file) { return std::make_unique<Table>(*db_, file); };
  tblHist_ = table("TimeHist.DAT");
  tblAccts_ = table("Accounts.DAT");
  tblJobs_ = table("JobCodes.DAT");
  tblClient_ = table("Clients.DAT");
  tblArchive_ = table("Archive.DAT");
  tblEst_ = table("Estimate.DAT");
  tblExp_ = table("Expenses.DAT");
  tblInvoices_ = table("Invoices.DAT");
  tblItems_ = table("Items.DAT");
  tblReports_ = table("Reports.DAT");
  tblUsers_ = table("Users.DAT");
  tblWGrp_ = table("WorkGrp.Dat");
  tblSecure_ = table("Security.DAT");
  auto query = [&] { return std::make_unique<engine::Query>(*db_); };
  Qry1_ = query();
  Qry2_ = query();
  qryReport_ = query();
  qrySubReport_ = query();
  qryRefInteg_ = query();
  tblHist_->SetFilterOptions({/*case_insensitive=*/true, /*no_partial_compare=*/true});
  WireTimeHistory();
  WireMasterTable(*tblAccts_, "Charge Account", "Account", kDeleteAccountQuestion,
                  kUpdateAccountQuestion);
  WireMasterTable(*tblJobs_, "Job Code", "Job_Code", kDeleteJobCodeQuestion,
                  kUpdateJobCodeQuestion);
  WireMasterTable(*tblClient_, "ClientID", "ClientID", kDeleteClientQuestion,
                  kUpdateClientQuestion);
}

// Includes Security, which SetDBActive skips. Disconnect closes it with the rest.
std::vector<Table*> TDM::DataTables() {
  return {tblHist_.get(), tblAccts_.get(), tblJobs_.get(),     tblClient_.get(), tblArchive_.get(),
          tblEst_.get(),  tblExp_.get(),   tblInvoices_.get(), tblItems_.get(),  tblReports_.get(),
          tblWGrp_.get(), tblUsers_.get(), tblSecure_.get()};
}

namespace {

// What a repair recovered, with both counts, and where the damaged file is kept.
std::string RepairText(const engine::RepairResult& r) {
  // Picks one of four wordings. "All N" when the repair was complete; "40 of its 50" when the held
  // count is exact; "at most N" when only an upper bound above the salvaged count is known;
  // otherwise the held count is left out.
  std::string counts;
  if (r.Complete())
    counts = TranslateMessage("all") + " " + std::to_string(r.salvaged) + " " +
             TranslateMessage("of its records were recovered.");
  else if (r.held_exact)
    counts = std::to_string(r.salvaged) + " " + TranslateMessage("of its") + " " +
             std::to_string(r.held) + " " + TranslateMessage("records could be recovered.");
  else if (r.held > r.salvaged)
    counts = std::to_string(r.salvaged) + " " +
             TranslateMessage(
                 "records could be recovered; the damage hides how many it held, "
                 "at most") +
             " " + std::to_string(r.held) + ".";
  else
    counts = std::to_string(r.salvaged) + " " +
             TranslateMessage("records could be recovered; the damage hides how many it held.");
  return TranslateMessage("the table file was damaged;") + " " + counts + " " +
         TranslateMessage("The damaged file is kept as") + " " + r.kept_copy;
}

}  // namespace

// The Security table is neither checked nor opened here. Every other table is checked in one pass,
// and the damaged ones are repaired before they are opened.
void TDM::SetDBActive() {
  std::vector<std::string> names;
  for (Table* t : DataTables())
    if (t != tblSecure_.get()) names.push_back(t->TableName());
  const std::vector<std::string> damaged = FindDamagedTables(*db_, names);
  for (Table* t : DataTables()) {
    if (t == tblSecure_.get()) continue;
    std::optional<engine::RepairResult> repaired;
    if (std::find(damaged.begin(), damaged.end(), t->TableName()) != damaged.end()) {
      try {
        repaired = engine::Repair(*db_, t->TableName(), /*force_index_rebuild=*/true);
      } catch (const EngineError& e) {
        // Damaged data is never used: the table stays closed until it can be repaired.
        ReportDamage(t->TableName() + ": " +
                         TranslateMessage("the table file is damaged and could not be repaired:") +
                         " " + e.what(),
                     MessageKind::Error);
        continue;
      }
    }
    // A repair reported by the open itself replaces the one from the check above.
    const std::optional<engine::RepairResult> on_open = engine::OpenTable(*t);
    if (on_open) repaired = on_open;
    // Damage is never silent, and lost records never pass for a successful repair.
    if (repaired)
      ReportDamage(t->TableName() + ": " + RepairText(*repaired),
                   repaired->Complete() ? MessageKind::Warning : MessageKind::Error);
  }
}

// Every report is kept, and RunDataCommand fails on any of them. Only reports with kind Error also
// count as lossy repairs.
void TDM::ReportDamage(std::string message, MessageKind kind) {
  prompter_.Show(message, kind == MessageKind::Error ? "Error" : "Warning", kind);
  if (kind == MessageKind::Error) lossy_repairs_.push_back(message);
  damage_reports_.push_back(std::move(message));
}

// Queries are closed before the tables. Cached table definitions are dropped as well, so files
// replaced before the next SetDBActive are read afresh.
void TDM::Disconnect() {
  for (auto* q :
       {Qry1_.get(), Qry2_.get(), qryReport_.get(), qrySubReport_.get(), qryRefInteg_.get()})
    if (q != nullptr) q->Close();
  for (Table* t : DataTables())
    if (t != nullptr) t->Close();
  db_->DetachIdle();
  // The files may be replaced before the next SetDBActive: forget what was read from them.
  for (const auto& name : engine::DataTableNames()) {
    try {
      db_->InvalidateDefinition(db_->ResolveTable(name));
    } catch (const EngineError&) {
      // a missing table has nothing cached
    }
  }
}

// ---- Backup timer -------------------------------------------------------------------------------

void TDM::RefreshControls() {
  // Minutes become milliseconds in 64 bits: 60 gives 3,600,000. An int product would overflow from
  // about 35,800 minutes on.
  const std::int64_t interval_ms = std::int64_t{config_.BackupTimerInterval} * 60000;
  // With automatic backup off, or an interval of zero or less, the timer is stopped.
  if (config_.AutoBackup && interval_ms > 0) {
    timer_.Start(interval_ms, [this] { Timer1Timer(); });
  } else {
    timer_.Stop();
  }
}

// A backup due during a hold or an open transaction is only marked with backup_due_, and it runs
// when the last hold is released.
void TDM::Timer1Timer() {
  if (!config_.AutoBackup) return;
  if (backup_holds_ > 0 || (db_ && db_->InTransaction())) {
    backup_due_ = true;
    return;
  }
  backup_due_ = false;
  access_.BackupData(/*silent=*/true);
}

TDM::BackupHold::~BackupHold() {
  // Only the release of the last hold runs a backup, and only when one fell due in the meantime.
  if (--dm_.backup_holds_ > 0 || !dm_.backup_due_) return;
  try {
    dm_.Timer1Timer();
  } catch (const std::exception&) {
    // BackupData shows its own failures; nothing may leave a destructor
  }
}

// ---- Rules on time records ----------------------------------------------------------------------

void TDM::LogRecord(const std::string& kind, const Table& table) {
  // Does nothing unless change logging is switched on.
  if (!config_.LogTimeHistoryChanges) return;
  const AdminEnvironment& env = access_.Environment();
  AppendLine(ChangeLogPath(), ChangeLogLine(env.now(), kind, env.user_name(), table), prompter_);
}

void TDM::WireTimeHistory() {
  Table& h = *tblHist_;
  // With security on and outside synchronisation, editing a synchronised or printed record is
  // refused with kErrAborted unless the configuration allows it. The record is logged as "edited
  // from" before any change, and BeforePost logs "edited to", so one edit gives two log lines.
  h.BeforeEdit = [this](Table& t) {
    if (secure_.SecuritySwitch() && !synchronising_) {
      if ((!config_.AllowSynchEdits && t.FieldValue("Synch").AsBoolean()) ||
          (!config_.AllowPrintedEdits && t.FieldValue("Printed").AsBoolean()))
        throw EngineError(engine::kErrAborted, "Operation aborted");
    }
    LogRecord(",edited from,", t);
  };
  h.BeforeInsert = [this](Table&) { edit_kind_ = EditKind::Inserting; };
  h.AfterEdit = [this](Table&) { edit_kind_ = EditKind::Editing; };
  h.BeforePost = [this](Table& t) {
    // A record out of time order is checked here, before the post is logged.
    CheckTimeOrder(t);
    // If neither BeforeInsert nor AfterEdit set the kind, the post is logged as ",unknown,". The
    // kind is reset after each post.
    const char* kind = edit_kind_ == EditKind::Inserting ? ",added,"
                       : edit_kind_ == EditKind::Editing ? ",edited to,"
                                                         : ",unknown,";
    LogRecord(kind, t);
    edit_kind_ = EditKind::None;
  };
  h.BeforeDelete = [this](Table& t) { LogRecord(",deleted,", t); };
  h.OnEditError = [this](Table& t, const EngineError& e, EditOperation op) {
    return HandleEditError(t, e, op);
  };
}

// A locked record or table lets the user retry or abort. A record changed or deleted by someone
// else is handled by operation: an edit re-reads the view and retries unless it is empty, a delete
// aborts, and any other operation refreshes and retries. Other errors fail non-edit operations for
// the window to show; an edit shows them here and aborts.
EditErrorAction TDM::HandleEditError(Table& table, const EngineError& error, EditOperation op) {
  switch (error.code()) {
    case engine::kErrRecordLocked:
      return prompter_.Ask(kRecordLockedMessage, "Warning", Buttons::YesNo) == Answer::Yes
                 ? EditErrorAction::Retry
                 : EditErrorAction::Abort;
    case engine::kErrAccessDenied:
      return prompter_.Ask(kTableLockedMessage, "Warning", Buttons::YesNo) == Answer::Yes
                 ? EditErrorAction::Retry
                 : EditErrorAction::Abort;
    case engine::kErrRecordChanged:
    case engine::kErrRecordDeleted:
      prompter_.Show(kRecordChangedMessage, "Warning", MessageKind::Warning);
      if (op == EditOperation::Edit) {
        // Re-read the view; editing is tried again on the record now current.
        table.Refresh();
        return table.IsEmpty() ? EditErrorAction::Abort : EditErrorAction::Retry;
      }
      if (op == EditOperation::Delete) return EditErrorAction::Abort;  // already gone
      return EditErrorAction::RefreshRetry;
    default:
      break;
  }
  if (op != EditOperation::Edit) return EditErrorAction::Fail;  // the window shows it
  prompter_.Show(error.what(), "Error", MessageKind::Error);
  return EditErrorAction::Abort;
}

// ---- Cascades from charge accounts, job codes and clients ---------------------------------------

bool TDM::TimeRecordsUse(const std::string& hist_field, const std::string& value) {
  engine::Query q(*db_);
  q.SetSql("SELECT ID FROM TimeHist WHERE [" + hist_field + "] = :Key");
  q.SetParam("Key", Value::Text(value));
  q.Open();
  bool used = q.RecordCount() > 0;
  q.Close();
  return used;
}

void TDM::WireMasterTable(Table& table, const std::string& key_field, const std::string& hist_field,
                          const std::string& delete_question, const std::string& update_question) {
  // The captures copy the key and question strings, because the parameters are references that do
  // not outlive this call. When the time records are unused, or the user does not answer Yes, the
  // handler returns without throwing. The master record is then deleted and its time records are
  // kept.
  table.BeforeDelete = [=, this](Table& t) {
    const std::string key = t.FieldValue(key_field).AsText();
    if (!TimeRecordsUse(hist_field, key)) return;
    if (prompter_.AskBeforeLoss(TranslateMessage(delete_question), "Confirm", Buttons::YesNo) !=
        Answer::Yes)
      return;
    qryRefInteg_->SetSql("DELETE FROM TimeHist WHERE [" + hist_field + "] = :Key");
    qryRefInteg_->SetParam("Key", Value::Text(key));
    qryRefInteg_->ExecSQL();
    // A browsing TimeHist view is refreshed so that it stops showing the deleted records.
    if (tblHist_->Active() && tblHist_->state() == engine::TableState::Browse) tblHist_->Refresh();
  };
  table.OnFieldChange = [=, this](Table& t, const engine::FieldDef& field, const Value& old_value,
                                  const Value& new_value) {
    // Only a change to the key field in Edit state cascades. A key typed while inserting does not.
    if (!EqualsAsciiNoCase(field.name, key_field) || t.state() != engine::TableState::Edit)
      return true;
    const std::string old_key = old_value.AsText();
    const std::string new_key = new_value.AsText();
    // An unchanged key, or an old key no time record uses, needs no question.
    if (old_key == new_key || !TimeRecordsUse(hist_field, old_key)) return true;
    if (prompter_.Ask(TranslateMessage(update_question), "Confirm", Buttons::YesNo) ==
        Answer::Yes) {
      qryRefInteg_->SetSql("UPDATE TimeHist SET [" + hist_field + "] = :NewKey WHERE [" +
                           hist_field + "] = :OldKey");
      qryRefInteg_->SetParam("NewKey", Value::Text(new_key));
      qryRefInteg_->SetParam("OldKey", Value::Text(old_key));
      qryRefInteg_->ExecSQL();
      if (tblHist_->Active() && tblHist_->state() == engine::TableState::Browse)
        tblHist_->Refresh();
    }
    // The key change is accepted whether or not the time records were updated.
    return true;
  };
}

}  // namespace tikora::admin
