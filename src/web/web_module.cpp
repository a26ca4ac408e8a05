/*
 * Keeps one lazily connected database per process, with the open list tables, a filtered time
 * history cursor and a cache of query objects keyed by their SQL text. FirstExecRequest connects
 * through SetDBActive, or reconnects through Disconnect when the configured URL or schema has
 * changed. The accessors Database, TimeHist and Prepared are only usable once a connection exists.
 * The list readers and the Security.DAT look-ups all go through that connection.
 */
#include "web/web_module.h"

#include <stdexcept>

#include "core/language.h"
#include "core/user_error.h"
#include "engine/errors.h"

namespace tikora::web {
namespace {

// Builds a table over `file` and opens it with engine::OpenTable before handing ownership to the
// caller.
std::unique_ptr<engine::Table> MakeTable(engine::Database& db, const char* file) {
  auto table = std::make_unique<engine::Table>(db, file);
  engine::OpenTable(*table);
  return table;
}

}  // namespace

std::string TemplateFileName(PageKind page) {
  switch (page) {
    case PageKind::Login:
      return "TIKFiles/login.html";
    case PageKind::Main:
      return "TIKFiles/main.html";
    case PageKind::TimeSheet:
      return "TIKFiles/timesheet.html";
  }
  // Reached only for a value outside the three enumerators, since every listed case returns.
  throw std::logic_error("unknown page");
}

TDM::TDM(TConfig& config) : config_(config) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable DataPath from throwing; it simply
  // selects the program folder's data folder instead.
  data_directory_ = std::filesystem::is_directory(config_.DataPath, ec)
                        ? config_.DataPath
                        : config_.ProgramFolder() + kDataFolderName;
}

TDM::~TDM() = default;

std::filesystem::path TDM::TemplatePath(PageKind page) const {
  return std::filesystem::path(config_.ProgramFolder()) / TemplateFileName(page);
}

void TDM::FirstExecRequest() {
  // Cleared on every call so that later requests refresh the list tables; only a call that
  // connects sets it back to true.
  lists_current_ = false;
  if (DBActive() && connected_url_ == config_.DatabaseUrl &&
      connected_schema_ == config_.DatabaseSchema) {
    // Same place but a changed timeout setting: the session is updated without reconnecting.
    if (statement_timeout_ != config_.DatabaseStatementTimeout) ApplyStatementTimeout(*database_);
    return;
  }
  // Drops any connection to the old URL or schema before the new one is made.
  Disconnect();
  SetDBActive();
  lists_current_ = true;
  secure_.SetSecuritySwitch(true);
  SetTranslationLanguage(config_.Language,
                         LanguageFilePath(config_.ProgramFolder(), config_.Language));
}

void TDM::Disconnect() {
  // Query objects and tables are released before database_, which they were built on.
  prepared_.clear();
  items_.reset();
  clients_.reset();
  job_codes_.reset();
  accounts_.reset();
  time_hist_.reset();
  database_.reset();
}

void TDM::SetDBActive() {
  // A move of the tables under way or interrupted: they may be on neither side yet, and the
  // administrator finishes or undoes it. One look for a file that is normally absent.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(data_directory_) / kMoveJournalName, ec))
    throw UserError("A move of the tables of " + data_directory_ +
                    " is under way or was interrupted: nothing is read or stored until it is "
                    "finished or undone (tikoradmin check does it).");
  // Everything is built in locals and moved into the members only at the end, so an exception part
  // way leaves the module disconnected and DBActive false.
  auto db = engine::OpenDatabase(data_directory_, config_.DatabaseUrl, config_.DatabaseSchema);
  ApplyStatementTimeout(*db);
  auto time_hist = std::make_unique<engine::Table>(*db, "TimeHist.DAT");
  // Only open entries are visible through the cursor.
  time_hist->SetFilter("[End Time] = NULL");
  time_hist->SetFiltered(true);
  engine::OpenTable(*time_hist);
  accounts_ = MakeTable(*db, "Accounts.DAT");
  job_codes_ = MakeTable(*db, "JobCodes.DAT");
  clients_ = MakeTable(*db, "Clients.DAT");
  items_ = MakeTable(*db, "Items.Dat");
  time_hist_ = std::move(time_hist);
  database_ = std::move(db);
  connected_url_ = config_.DatabaseUrl;
  connected_schema_ = config_.DatabaseSchema;
}

void TDM::ApplyStatementTimeout(engine::Database& db) {
  // A statement stuck on the server ends the request with an error page instead of holding the
  // process (and the user) until the web server gives up on it.
  if (db.OnPostgres()) db.SetStatementTimeout(config_.DatabaseStatementTimeout * 1000);
  statement_timeout_ = config_.DatabaseStatementTimeout;
}

engine::Database& TDM::Database() {
  if (!database_) throw std::logic_error("the database is not connected");
  return *database_;
}

engine::Table& TDM::TimeHist() {
  if (!time_hist_) throw std::logic_error("the database is not connected");
  return *time_hist_;
}

engine::Query& TDM::Prepared(const std::string& sql) {
  // operator[] inserts an empty pointer for a new statement, which is then filled once; later
  // calls with the same text reuse it.
  std::unique_ptr<engine::Query>& query = prepared_[sql];
  if (!query) {
    query = std::make_unique<engine::Query>(Database());
    query->SetSql(sql);
  }
  return *query;
}

std::size_t TDM::TimeHistFieldSize(const std::string& field) {
  const engine::Table& table = TimeHist();
  return static_cast<std::size_t>(
      table.Definition().fields[static_cast<std::size_t>(table.FieldIndex(field))].size);
}

std::vector<std::string> TDM::ColumnValues(engine::Table* table, const std::string& field) {
  if (table == nullptr) throw std::logic_error("the database is not connected");
  std::vector<std::string> values;
  if (!table->Active()) {
    throw engine::EngineError(engine::kErrTableClosed,
                              "Table '" + table->TableName() + "' is not open");
  }
  // Skipped only during the request that opened the tables, whose rows were already read by the
  // opening.
  if (!lists_current_) table->Refresh();
  for (table->First(); !table->Eof(); table->Next())
    values.push_back(table->FieldValue(field).AsText());
  return values;
}

std::vector<std::string> TDM::ChargeAccounts() {
  return ColumnValues(accounts_.get(), "Charge Account");
}
std::vector<std::string> TDM::JobCodes() {
  return ColumnValues(job_codes_.get(), "Job Code");
}
std::vector<std::string> TDM::Clients() {
  return ColumnValues(clients_.get(), "ClientID");
}
std::vector<std::string> TDM::Items() {
  return ColumnValues(items_.get(), "ItemID");
}

std::optional<StoredLogin> TDM::FindLogin(std::string_view login) {
  // A local table, so Security.DAT is closed again when the function returns.
  engine::Table security(Database(), "Security.DAT");
  engine::OpenTable(security);
  if (!security.Active())
    throw engine::EngineError(engine::kErrTableClosed, "Table 'Security.DAT' is not open");
  if (!security.FindKey({engine::Value::Text(std::string(login))})) return std::nullopt;
  return StoredLogin{security.FieldValue("LoginID").AsText(),
                     security.FieldValue("Password").AsText()};
}

void TDM::StorePassword(std::string_view login_id, const std::string& password_hash) {
  engine::Table security(Database(), "Security.DAT");
  engine::OpenTable(security);
  if (!security.Active())
    throw engine::EngineError(engine::kErrTableClosed, "Table 'Security.DAT' is not open");
  // An unknown login stores nothing and reports nothing.
  if (!security.FindKey({engine::Value::Text(std::string(login_id))})) return;
  security.Edit();
  security.SetFieldValue("Password", engine::Value::Text(password_hash));
  security.Post();
}

}  // namespace tikora::web
