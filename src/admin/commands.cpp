/*
 * Turns the administrator's command-line arguments into Options, runs the one handler the command
 * names, and returns its exit status (0 on success, 1 on failure). Handlers load the settings
 * through LoadConfig or LoadConfigReporting, open the data and write their results to `out` and
 * everything else to `err`. StreamPrompter stands in for the dialogs: every question gets the
 * fixed --yes/--no answer and is echoed to `err`. RunAdminCommand sets the program folder before
 * any handler runs, because the settings and the data folder are found from it, and it turns any
 * escaping exception into one message and exit 1.
 */
#include "admin/commands.h"

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <system_error>

#include "admin/backup_timer.h"
#include "admin/damage_check.h"
#include "admin/data_access.h"
#include "admin/data_commands.h"
#include "admin/data_module.h"
#include "admin/demo_data.h"
#include "admin/migration.h"
#include "admin/services.h"
#include "admin/time_order.h"
#include "admin/upgrade.h"
#include "core/config.h"
#include "core/language.h"
#include "core/leftovers.h"
#include "core/system_helpers.h"
#include "engine/errors.h"
#include "engine/maintenance.h"

namespace tikora::admin {
namespace fs = std::filesystem;
namespace {

// The words IsHeadlessCommand treats as commands; RunAdminCommand dispatches through its own
// if-chain, so a new command needs an entry in both. Data commands are matched through
// DataCommandNames instead.
const char* const kCommands[] = {"create-data", "check", "upgrade", "backup",
                                 "restore",     "sync",  "migrate", "prune-backups"};

// Messages to a stream; questions answered with the fixed choice of --yes / --no.
class StreamPrompter : public Prompter {
 public:
  // Keeps a reference to `err`, so the stream must outlive the prompter.
  StreamPrompter(std::ostream& err, bool answer_yes) : err_(err), yes_(answer_yes) {}
  // Each button set maps to one fixed answer: with --no, OkCancel gives Cancel and YesNo gives No;
  // with --yes, AbortRetryIgnore gives Retry. A value the switch does not list keeps Cancel. Every
  // question is echoed as "caption: text (answered yes|no)".
  Answer Ask(const std::string& text, const std::string& caption, Buttons buttons) override {
    Answer a = Answer::Cancel;
    switch (buttons) {
      case Buttons::Ok:
        a = Answer::Ok;
        break;
      case Buttons::OkCancel:
        a = yes_ ? Answer::Ok : Answer::Cancel;
        break;
      case Buttons::YesNo:
      case Buttons::YesNoCancel:
        a = yes_ ? Answer::Yes : Answer::No;
        break;
      case Buttons::AbortRetryIgnore:
        a = yes_ ? Answer::Retry : Answer::Abort;
        break;
      case Buttons::RetryCancel:
        a = yes_ ? Answer::Retry : Answer::Cancel;
        break;
    }
    err_ << Prefix(caption) << text << " (answered " << (yes_ ? "yes" : "no") << ")\n";
    return a;
  }
  // Only errors and warnings get a word in front; information goes out bare, so Show("x", "Error",
  // Error) prints "error: Error: x".
  void Show(const std::string& text, const std::string& caption, MessageKind kind) override {
    const char* word = kind == MessageKind::Error     ? "error: "
                       : kind == MessageKind::Warning ? "warning: "
                                                      : "";
    err_ << word << Prefix(caption) << text << "\n";
  }
  // Prints the proposal in brackets and leaves `value` untouched; returning yes_ means that with
  // --yes the proposal is accepted as it stands.
  bool Input(const std::string& text, const std::string& caption, std::string& value) override {
    err_ << Prefix(caption) << text << " [" << value << "] (answered "
         << (yes_ ? "with the proposal" : "cancel") << ")\n";
    return yes_;
  }

 private:
  // An empty caption adds nothing, so no lone ": " comes before the text.
  static std::string Prefix(const std::string& caption) {
    return caption.empty() ? "" : caption + ": ";
  }
  std::ostream& err_;
  bool yes_;
};

// Filled by Parse. `yes` starts false, so without --yes every question gets the answer that
// changes nothing.
struct Options {
  std::string command;
  std::string program_folder;
  std::string layout = "current";
  std::string database;  // create-data --database URL
  std::string schema;    // --schema NAME (with --database, or migrate --to URL)
  bool demo = false;
  bool yes = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // options of the data commands
};

// Returns an error text, or empty text when the arguments are fine.
std::string Parse(const std::vector<std::string>& args, Options& o) {
  // Repeating the same answer ("--yes --yes") is accepted; mixing --yes and --no in either order
  // is refused.
  bool answered = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and advances `i` so the loop skips it; at the
    // end of the arguments it returns false and leaves the target alone. Whatever follows is taken
    // as the value, even a word that begins with "--".
    auto value = [&](std::string& target) {
      if (i + 1 >= args.size()) return false;
      target = args[++i];
      return true;
    };
    if (a == "--program-folder") {
      if (!value(o.program_folder)) return "--program-folder needs a folder";
    } else if (a == "--layout") {
      if (!value(o.layout)) return "--layout needs 1.0 or current";
    } else if (a == "--database") {
      // An empty value is refused as well as a missing one.
      if (!value(o.database) || o.database.empty()) return "--database needs a PostgreSQL URL";
    } else if (a == "--schema") {
      if (!value(o.schema) || o.schema.empty()) return "--schema needs a name";
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--yes" || a == "--no") {
      if (answered && o.yes != (a == "--yes")) return "--yes and --no exclude each other";
      o.yes = a == "--yes";
      answered = true;
    } else if (IsDataCommandOption(a)) {
      // The map entry for the option is created before the value is read, but a missing value ends
      // Parse with an error anyway.
      if (!value(o.values[a])) return a + " needs a value";
    } else if (a == "--help" || a == "help") {
      // Help wins wherever it stands: it replaces a command read earlier, and a word after it only
      // becomes positional.
      o.command = "--help";
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option '" + a + "'";
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.positional.push_back(a);
    }
  }
  // An empty text means the arguments were accepted.
  return {};
}

// The administrator's start: the settings, then the leftovers of killed writes are removed (their
// number in `leftovers` when given). Null when the data files are missing (Load has said so).
std::unique_ptr<TConfig> LoadConfig(Prompter& prompter, std::size_t* leftovers = nullptr) {
  // Load returning false means it has already told the user about the missing data files.
  // Leftovers are removed and the language is set only after a successful load.
  auto config = std::make_unique<TConfig>(ConfigVariant::Administrator,
                                          AdminConfigServices(prompter), prompter);
  if (!config->Load()) return nullptr;
  const std::size_t removed = RemoveLeftovers(*config);
  if (leftovers != nullptr) *leftovers = removed;
  // From here on TranslateMessage uses the language in the settings.
  SetTranslationLanguage(config->Language,
                         LanguageFilePath(config->ProgramFolder(), config->Language));
  return config;
}

// The program settings file as it is, without the checks of the data folder: create-data runs
// before there is an installation to check.
std::unique_ptr<TConfig> StationSettings(Prompter& prompter) {
  // Empty services and only the station options are read, so nothing here requires the data folder
  // to exist yet.
  auto config = std::make_unique<TConfig>(ConfigVariant::Administrator, ConfigServices{}, prompter);
  config->LoadStationOptions();
  return config;
}

// Used by the messages to name where the settings put the tables.
std::string PlaceOf(const TConfig& config) {
  return PostgresPlace(config.DatabaseUrl, config.DatabaseSchema);
}

// The tables of create-data --database: refused when the data folder holds table files (they
// would be left behind unseen: migrate moves them) and when the settings name another database.
// Returns the database, or null after saying why not.
std::unique_ptr<engine::Database> CreatePostgresTables(const Options& o, const TConfig& config,
                                                       const fs::path& data, engine::Layout layout,
                                                       std::ostream& err) {
  // Any table file blocks the run; the first one is named as an example.
  if (const auto files = TableFilesIn(data.string()); !files.empty()) {
    err << "tikoradmin: " << data.string() << " holds table files (" << files.front()
        << ", ...): move them with migrate --to URL instead\n";
    return nullptr;
  }
  // The schemas are compared through SchemaOrDefault, so a settings schema left empty matches a
  // run without --schema. A run is refused only when the settings already name a database and it
  // differs in URL or schema.
  const std::string schema = SchemaOrDefault(o.schema);
  if (!config.DatabaseUrl.empty() &&
      (config.DatabaseUrl != o.database || SchemaOrDefault(config.DatabaseSchema) != schema)) {
    err << "tikoradmin: the settings put the installation's tables in " << PlaceOf(config)
        << ", not in " << PostgresPlace(o.database, schema) << "\n";
    return nullptr;
  }
  // The schema is created if it does not exist yet.
  auto db = engine::OpenDatabase(data.string(), o.database, schema, engine::MissingSchema::Create);
  const auto created = engine::CreateDataTables(*db, layout);
  for (const auto& t : created) err << "created table " << t << "\n";
  // An empty result means every table was already there; existing tables are kept as they are.
  if (created.empty()) err << "every table of " << db->Describe() << " is already there\n";
  return db;
}

// Every argument check comes before anything is written, so a refused run changes nothing on disk.
int CreateData(const Options& o, Prompter& prompter, std::ostream& out, std::ostream& err) {
  using engine::Layout;
  if (o.layout != "1.0" && o.layout != "current") {
    err << "tikoradmin: --layout must be 1.0 or current\n";
    return 1;
  }
  if (o.demo && o.layout != "current") {
    err << "tikoradmin: --demo needs the current layout\n";
    return 1;
  }
  if (!o.schema.empty() && o.database.empty()) {
    err << "tikoradmin: --schema goes with --database\n";
    return 1;
  }
  const Layout layout = o.layout == "1.0" ? Layout::Base : Layout::Current;
  // Relies on SetProgramFolder, which RunAdminCommand calls before dispatching.
  const fs::path data = fs::path(ProgramFolder()) / "TIKData";
  std::error_code ec;
  // The error_code form reports failure instead of throwing; a folder that already exists is not
  // an error.
  fs::create_directories(data, ec);
  if (ec) {
    err << "tikoradmin: cannot create " << data.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::unique_ptr<TConfig> config = StationSettings(prompter);
  // No table is written while a move may have put them on either side.
  if (const std::string done = FinishOrUndoMove(*config); !done.empty()) err << done << "\n";
  // Refers either to the table files just written or to the PostgreSQL tables, and the report
  // catalogue and demo data below are filled through it in both cases.
  std::unique_ptr<engine::Database> db;
  if (o.database.empty()) {
    // Only a warning: the table files are still written into the data folder.
    if (!config->DatabaseUrl.empty())
      err << "warning: the settings put the installation's tables in " << PlaceOf(*config)
          << ": the table files written here are not used\n";
    auto written = engine::CreateDataTables(data.string(), layout);
    for (const auto& f : written) err << "created " << (data / f).string() << "\n";
    if (written.empty()) err << "every table of " << data.string() << " is already there\n";
    db = std::make_unique<engine::Database>(data.string());
  } else {
    db = CreatePostgresTables(o, *config, data, layout, err);
    // CreatePostgresTables has already written why.
    if (!db) return 1;
  }

  // An old layout is only a starting point for upgrades: no rows.
  if (layout == Layout::Current && FillReportCatalogue(*db))
    err << "the report catalogue holds the built-in reports\n";
  // FillDemoData returns no log-ins when the log-in table already held rows.
  if (o.demo) {
    std::vector<DemoLogin> logins = FillDemoData(*db);
    err << "demonstration data written to the tables that were empty\n";
    if (logins.empty()) {
      err << "the log-in table already held rows: no log-ins or passwords were made\n";
    } else {
      err << "log-ins and their passwords (shown only now):\n";
      // The passwords go to `out` while every other message goes to `err`, so redirecting `out`
      // captures only the log-ins and passwords.
      for (const auto& l : logins) out << l.login_id << "\t" << l.password << "\n";
    }
  }
  // Only a PostgreSQL run changes the settings file.
  if (db->OnPostgres()) {
    // Last, so that a failure above leaves the settings as they were.
    config->DatabaseUrl = db->PostgresUrl();
    config->DatabaseSchema = db->PostgresSchema();
    // A failure here returns 1 even though the tables have already been created.
    if (!config->SaveDatabaseLocation()) {
      err << "tikoradmin: cannot write " << config->StationIniFile() << "\n";
      return 1;
    }
    err << "the program settings put the installation's tables in " << db->Describe() << "\n";
  }
  return 0;
}

// The settings with the data folder checked. A database server that cannot be reached is said
// so, with where the settings put the tables.
std::unique_ptr<TConfig> LoadConfigReporting(Prompter& prompter, std::ostream& err,
                                             std::size_t* leftovers = nullptr) {
  // Only a lost connection becomes a message and a null result; any other engine error is rethrown
  // and reaches the catch in RunAdminCommand.
  try {
    return LoadConfig(prompter, leftovers);
  } catch (const engine::EngineError& e) {
    if (e.code() != engine::kErrConnectionLost) throw;
    err << "tikoradmin: the settings put the installation's tables in "
        << PlaceOf(*StationSettings(prompter)) << ", which cannot be reached: " << e.what() << "\n";
    return nullptr;
  }
}

// Records stored before such records were refused stay until someone corrects them: named as a
// warning, the check still passes.
void WarnOfRecordsEndingBeforeStart(engine::Database& db, std::ostream& err) {
  // Both history tables are searched; a table with no such records prints nothing.
  for (const char* table : {"TimeHist", "Archive"}) {
    const std::vector<std::int64_t> ids = RecordsEndingBeforeStart(db, table);
    if (ids.empty()) continue;
    err << "warning: " << table << " holds " << ids.size()
        << (ids.size() == 1 ? " record" : " records") << " ending before its start, ID";
    // With 25 such records the line names the first 20 IDs and ends "and 5 more".
    constexpr std::size_t kNamed = 20;  // enough to find them; the rest are counted
    for (std::size_t i = 0; i < ids.size() && i < kNamed; ++i)
      err << (i == 0 ? " " : ", ") << ids[i];
    if (ids.size() > kNamed) err << " and " << ids.size() - kNamed << " more";
    err << "\n";
  }
}

// Exits 1 only when the settings cannot be loaded or a table is damaged; records that end before
// their start are only warned about.
int Check(Prompter& prompter, std::ostream& err) {
  std::size_t leftovers = 0;
  auto config = LoadConfigReporting(prompter, err, &leftovers);
  if (!config) return 1;
  if (leftovers > 0) err << "removed " << leftovers << " files left by interrupted writes\n";
  // A null security object is reported as the switch being off.
  AdminSecurity* security = SecurityOf(*config);
  engine::Database& db = DataAccessOf(*config)->Db();
  err << "every table is present: " << db.Describe() << "\n";
  err << "security file checked; the security switch is "
      << (security != nullptr && security->Secure().SecuritySwitch() ? "on" : "off") << "\n";
  const std::vector<DamagedTable> damaged = CheckEveryTable(db);
  for (const DamagedTable& d : damaged)
    err << "error: " << d.table << " is damaged: " << d.problem << "\n";
  if (!damaged.empty()) return 1;
  err << "every table is sound (data and indexes)\n";
  WarnOfRecordsEndingBeforeStart(db, err);
  return 0;
}

// "--to files" means table files; any other value is taken as the PostgreSQL URL.
int Migrate(const Options& o, Prompter& prompter, std::ostream& out, std::ostream& err) {
  const auto to = o.values.find("--to");
  if (to == o.values.end() || to->second.empty()) {
    err << "tikoradmin: migrate needs --to URL or --to files\n";
    return 1;
  }
  const bool to_files = to->second == "files";
  if (to_files && !o.schema.empty()) {
    err << "tikoradmin: --schema goes with --to URL\n";
    return 1;
  }
  auto config = LoadConfigReporting(prompter, err);
  if (!config) return 1;
  if (to_files)
    MigrateToFiles(*config, out);
  else
    MigrateToPostgres(*config, to->second, o.schema, out);
  return 0;
}

// Prints each upgraded and each damaged table, and says "every table is at its current version"
// only when there is nothing at all to report.
int Upgrade(Prompter& prompter, std::ostream& err) {
  auto config = LoadConfigReporting(prompter, err);
  if (!config) return 1;
  auto db = engine::OpenDatabase(config->DataPath, config->DatabaseUrl, config->DatabaseSchema);
  UpgradeReport report = UpdateDatabase(*db, prompter);
  for (const auto& t : report.upgraded) err << "upgraded " << t << "\n";
  for (const auto& [table, problem] : report.damaged)
    err << "error: " << table << " is damaged and was not upgraded: " << problem
        << " (the administrator program repairs it when it opens the data)\n";
  if (report.upgraded.empty() && !report.update_failed && report.errors.empty() &&
      report.damaged.empty())
    err << "every table is at its current version\n";
  // Upgraded tables alone count as success; a failed update, any error or any damaged table exits
  // 1.
  return report.update_failed || !report.errors.empty() || !report.damaged.empty() ? 1 : 0;
}

// Uses LoadConfig directly, so a lost connection reaches RunAdminCommand's catch as a plain error
// message.
int Backup(Prompter& prompter) {
  auto config = LoadConfig(prompter);
  if (!config) return 1;
  // BackupData is called with silent=false; its `ok` alone decides the exit status.
  return DataAccessOf(*config)->BackupData(/*silent=*/false).ok ? 0 : 1;
}

// Exactly one positional argument is accepted: the archive to restore.
int Restore(const Options& o, Prompter& prompter, std::ostream& err) {
  if (o.positional.size() != 1) {
    err << "tikoradmin: restore needs the archive to restore\n";
    return 1;
  }
  auto config = LoadConfig(prompter);
  if (!config) return 1;
  RestoreOutcome r = DataAccessOf(*config)->RestoreData(o.positional[0]);
  switch (r.result) {
    case RestoreOutcome::Result::Restored:
      return 0;
    case RestoreOutcome::Result::NoSuchFile:
      err << "error: no archive " << o.positional[0] << "\n";
      return 1;
    // Without --yes the prompter refuses the restore question, which ends up here.
    case RestoreOutcome::Result::Cancelled:
      err << "nothing restored (answer --yes to restore)\n";
      return 1;
    case RestoreOutcome::Result::Failed:
      return 1;
  }
  // Reached only by a result value the switch does not list.
  return 1;
}

int Sync(Prompter& prompter, std::ostream& err) {
  auto config = LoadConfig(prompter);
  if (!config) return 1;
  // TDMOptions turns synchronisation at start off, so the one SynchData call below is the only
  // sync this run makes.
  ManualBackupTimer timer;  // a headless run makes no automatic backups
  TDM dm(*config, *DataAccessOf(*config), SecurityOf(*config)->Secure(), prompter, timer,
         TDMOptions{0, /*synchronise_at_start=*/false});
  TDM::SyncOutcome s = dm.SynchData();
  err << "time records sent: " << s.records_sent << "\n";
  for (const auto& m : s.masters_replaced) err << "taken from the network: " << m << "\n";
  // Both the sending of time records and the taking of master data must succeed for exit 0.
  return s.sent_ok && s.masters_ok ? 0 : 1;
}

// Prints a note when automatic backups are off, then prints each name PruneOldBackups returns,
// counting backup age from Today().
int PruneBackups(Prompter& prompter, std::ostream& err) {
  auto config = LoadConfig(prompter);
  if (!config) return 1;
  if (!config->AutoBackup) err << "automatic backups are off: no backup is removed\n";
  for (const auto& name : PruneOldBackups(*config, Today())) err << "removed " << name << "\n";
  return 0;
}

}  // namespace

// The literal pieces are joined by the compiler; DataCommandUsage's text is spliced in with +
// before the --help line.
std::string CommandUsage() {
  return "Usage: tikoradmin COMMAND [--program-folder DIR] [--yes|--no] [options]\n"
         "       tikoradmin [--program-folder DIR]     the desktop windows (needs a display)\n"
         "\n"
         "Commands (no display needed):\n"
         "  create-data [--layout 1.0|current] [--demo] [--database URL [--schema NAME]]\n"
         "                     write the table files of the data folder (DIR/TIKData/); existing\n"
         "                     files are kept; --demo fills empty tables with demonstration data\n"
         "                     and prints the generated log-in passwords once; --database puts\n"
         "                     the tables in a PostgreSQL database instead (schema tikora unless\n"
         "                     named) and records it in the program settings file\n"
         "  check              check that every table is there (and where) and sound (every page,\n"
         "                     every index against the rows), and the security file; exits 1\n"
         "                     naming each damaged table (nothing is repaired)\n"
         "  migrate --to URL [--schema NAME] | --to files\n"
         "                     move the tables from the table files or a schema to a PostgreSQL\n"
         "                     database, or back to table files; both sides are compared first,\n"
         "                     nothing is deleted, and the schema left is marked so that no\n"
         "                     program uses it; an interrupted move is finished or undone by\n"
         "                     the next start, check, migrate or create-data\n"
         "  upgrade            bring the tables of an older installation to the current layouts\n"
         "  backup             write a ZIP archive of the data folder into the backup folder\n"
         "  restore FILE       put the tables of an archive back (asks first: --yes)\n"
         "  sync               send finished time records to the network copy and take its\n"
         "                     charge accounts, job codes, clients and work groups\n"
         "  prune-backups      remove backup archives older than the days to keep\n" +
         DataCommandUsage() +
         "  --help             show this text\n"
         "\n"
         "--program-folder DIR   the installation folder (default: the folder of this program)\n"
         "--yes, --no            the answer to every question (default: the one that changes\n"
         "                       nothing)\n"
         "Messages go to standard error. Exit status: 0 on success, 1 on failure.\n";
}

// Returns the total of both removals. "Temp/" is appended directly to ProgramFolder(), so that
// text is used as a folder prefix.
std::size_t RemoveLeftovers(const TConfig& config) {
  return engine::RemoveStaleCommitLists(config.DataPath) +
         RemoveStaleSessionTemporaryFiles(config.ProgramFolder() + "Temp/");
}

// Every argument is compared, including one that follows an option as its value; a single match is
// enough.
bool IsHeadlessCommand(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "help") return true;
    for (const char* c : kCommands)
      if (a == c) return true;
    for (const auto& c : DataCommandNames())
      if (a == c) return true;
  }
  return false;
}

// Parse errors and a missing command print the usage to `err`; only help goes to `out` with exit
// 0.
int RunAdminCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  std::string problem = Parse(args, o);
  if (!problem.empty() || o.command.empty()) {
    if (!problem.empty()) err << "tikoradmin: " << problem << "\n";
    err << CommandUsage();
    return 1;
  }
  if (o.command == "--help") {
    out << CommandUsage();
    return 0;
  }
  // Must come before any handler, since the settings, the data folder and Temp/ are all found from
  // it.
  SetProgramFolder(o.program_folder);
  StreamPrompter prompter(err, o.yes);
  // Any exception from a handler becomes one "tikoradmin:" line and exit 1.
  try {
    if (o.command == "create-data") return CreateData(o, prompter, out, err);
    if (o.command == "check") return Check(prompter, err);
    if (o.command == "migrate") return Migrate(o, prompter, out, err);
    if (o.command == "upgrade") return Upgrade(prompter, err);
    if (o.command == "backup") return Backup(prompter);
    if (o.command == "restore") return Restore(o, prompter, err);
    if (o.command == "sync") return Sync(prompter, err);
    if (o.command == "prune-backups") return PruneBackups(prompter, err);
    // Data commands are tried after the built-in ones and get the command, the positional
    // arguments and the option values.
    for (const auto& c : DataCommandNames())
      if (o.command == c)
        return RunDataCommand({o.command, o.positional, o.values}, prompter, out, err);
  } catch (const std::exception& e) {
    err << "tikoradmin: " << e.what() << "\n";
    return 1;
  }
  // A command word that nothing matched is reported together with the usage.
  err << "tikoradmin: unknown command '" << o.command << "'\n" << CommandUsage();
  return 1;
}

}  // namespace tikora::admin
