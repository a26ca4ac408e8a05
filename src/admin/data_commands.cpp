/*
 * Runs one headless command against the program's data. RunDataCommand opens a Session, which
 * loads the administrator configuration, sets the translation language and builds a data module
 * over the data folder. RunOnSession then passes the arguments to the handler whose command name
 * matches. Handlers throw UserError for bad arguments and leave it to the caller, write their data
 * to `out` and their counts and hints to `err`, and return the exit status. After the command, any
 * damage found when the data was opened turns the result into 1. NumberPrompter wraps the caller's
 * prompter so that --number answers the invoice number's input box.
 */
#include "admin/data_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "admin/archive_moves.h"
#include "admin/backup_timer.h"
#include "admin/csv_transfer.h"
#include "admin/data_access.h"
#include "admin/data_module.h"
#include "admin/invoicing.h"
#include "admin/record_cursor.h"
#include "admin/record_operations.h"
#include "admin/report_data.h"
#include "admin/report_runs.h"
#include "admin/services.h"
#include "admin/table_xlsx.h"
#include "core/config.h"
#include "core/language.h"
#include "core/system_helpers.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "core/user_error.h"
#include "engine/schema.h"
#include "report/definition.h"
#include "report/headless.h"
#include "report/renderers.h"

namespace tikora::admin {
namespace {

// The loaded configuration and a data module over its data folder.
struct Session {
  // Members are destroyed in reverse order, so `dm` goes before `timer` and `config`. The data
  // module's destructor still stops the timer and records the logout through `access`, which comes
  // from this configuration.
  std::unique_ptr<TConfig> config;
  // Passed to the data module by reference. Declared before `dm` so that it outlives it.
  ManualBackupTimer timer;
  std::unique_ptr<TDM> dm;
  // Not owned: it is taken from `config` by DataAccessOf and stays valid only as long as `config`
  // does.
  TDataAccess* access = nullptr;
  bool security_on = false;
};

// Returns null when the configuration does not load. The language is set before the data module is
// built so that the repair and login messages shown while the data opens are already translated.
std::unique_ptr<Session> OpenSession(Prompter& prompter) {
  auto s = std::make_unique<Session>();
  s->config = std::make_unique<TConfig>(ConfigVariant::Administrator, AdminConfigServices(prompter),
                                        prompter);
  if (!s->config->Load()) return nullptr;
  SetTranslationLanguage(s->config->Language,
                         LanguageFilePath(s->config->ProgramFolder(), s->config->Language));
  s->access = DataAccessOf(*s->config);
  AdminSecurity* security = SecurityOf(*s->config);
  s->security_on = security->Secure().SecuritySwitch();
  // A busy timeout of 0 makes the data module skip SetBusyTimeout. Synchronisation is off whatever
  // the configuration says.
  s->dm = std::make_unique<TDM>(*s->config, *s->access, security->Secure(), prompter, s->timer,
                                TDMOptions{0, /*synchronise_at_start=*/false});
  return s;
}

// Matches the name case-insensitively, either whole or without its extension, and takes the first
// match in this order: "timehist" and "TimeHist.DAT" both find the time history table. Opens the
// table on first use. An unknown name throws UserError.
engine::Table& TableByName(TDM& dm, const std::string& name) {
  for (engine::Table* t :
       {&dm.tblAccts(), &dm.tblClient(), &dm.tblJobs(), &dm.tblHist(), &dm.tblArchive(),
        &dm.tblInvoices(), &dm.tblEst(), &dm.tblExp(), &dm.tblItems(), &dm.tblReports(),
        &dm.tblWGrp(), &dm.tblUsers(), &dm.tblSecure()}) {
    // Table objects are named by file ("TimeHist.DAT"); the table name alone is enough here.
    if (EqualsAsciiNoCase(t->TableName(), name) ||
        EqualsAsciiNoCase(StripExtension(t->TableName()), name)) {
      // A table left closed because it could not be repaired is opened again here.
      if (!t->Active()) t->Open();
      return *t;
    }
  }
  throw UserError("no table named '" + name + "'");
}

// An option that is missing and an option given an empty value both come back as "", so callers
// cannot tell them apart.
std::string Option(const DataCommandArgs& a, const std::string& name) {
  auto it = a.options.find(name);
  return it == a.options.end() ? std::string() : it->second;
}

// Throws UserError naming the command and the option when the option is missing or empty.
// Otherwise the text is parsed as yyyy-MM-dd.
DateTime RequiredDate(const DataCommandArgs& a, const std::string& name) {
  const std::string text = Option(a, name);
  if (text.empty()) throw UserError(a.command + " needs " + name + " yyyy-MM-dd");
  return ParseIsoDate(text);
}

// The period (--from and --to, both needed unless `default_period` stands in for a missing one)
// and the list choices of a command.
ReportChoices Choices(const DataCommandArgs& a, bool security_on,
                      const ReportChoices* default_period = nullptr) {
  ReportChoices c;
  // The fallback is used only when a default period was passed and the option is empty. Without a
  // default period, a missing date reaches RequiredDate and throws, so the DateTime() below is
  // never used.
  auto date = [&](const char* name, DateTime fallback) {
    return default_period != nullptr && Option(a, name).empty() ? fallback : RequiredDate(a, name);
  };
  c.from = date("--from", default_period ? default_period->from : DateTime());
  c.to = date("--to", default_period ? default_period->to : DateTime());
  // List choices that are not given stay empty strings.
  c.account = Option(a, "--account");
  c.job_code = Option(a, "--job");
  c.client = Option(a, "--client");
  c.security_on = security_on;
  return c;
}

// Demands exactly `n` positional arguments: both too few and too many fail.
void NeedPositional(const DataCommandArgs& a, std::size_t n, const char* what) {
  if (a.positional.size() != n) throw UserError(a.command + " needs " + what);
}

// Only tables that have a default CSV file name can be exported. Any other table is refused with
// exit status 1 before the file is touched.
int ExportCsv(const DataCommandArgs& a, Session& s, std::ostream& err) {
  NeedPositional(a, 2, "TABLE FILE");
  engine::Table& t = TableByName(*s.dm, a.positional[0]);
  if (!CsvDefaultFileNameOfTable(t.Definition().name)) {
    err << "error: the " << t.Definition().name << " table is not exported\n";
    return 1;
  }
  TableCursor cursor(t);
  // Writes every record the cursor walks, using the configured separator, and reports how many
  // were written.
  const auto n = ExportCsvFile(cursor, s.config->CSVFieldSeparator, a.positional[1]);
  err << n << " records written to " << a.positional[1] << "\n";
  return 0;
}

// Unlike export-csv, this has no list of exportable tables: any table TableByName finds is
// written.
int ExportXlsx(const DataCommandArgs& a, Session& s, std::ostream& err) {
  NeedPositional(a, 2, "TABLE FILE");
  engine::Table& t = TableByName(*s.dm, a.positional[0]);
  TableCursor cursor(t);
  const auto n = ExportXlsxFile(cursor, t.Definition().name, a.positional[1]);
  err << n << " records written to " << a.positional[1] << "\n";
  return 0;
}

// On failure the outcome's message goes through the prompter rather than to `err`, and no count is
// printed.
int ImportCsv(const DataCommandArgs& a, Session& s, Prompter& prompter, std::ostream& err) {
  NeedPositional(a, 2, "TABLE FILE");
  engine::Table& t = TableByName(*s.dm, a.positional[0]);
  TableCursor cursor(t);
  CsvImportOutcome r =
      ImportCsvFile(s.dm->Db(), {t.Schema()}, cursor, a.positional[1], s.config->CSVFieldSeparator);
  if (!r.ok) {
    prompter.Show(r.message, "Error", MessageKind::Error);
    return 1;
  }
  err << r.records << " records imported into " << t.Definition().name << "\n";
  return 0;
}

// The command name picks the direction: the switch is set only for "unarchive", and Source and
// Destination both follow from it. Both dates are required. A failed move returns 1 without a
// message here; MoveByDateRange has the prompter for that.
int Move(const DataCommandArgs& a, Session& s, Prompter& prompter, std::ostream& err) {
  ArchiveSwitch direction;
  direction.Set(a.command == "unarchive");
  const DateTime from = RequiredDate(a, "--from");
  const DateTime to = RequiredDate(a, "--to");
  MoveOutcome r =
      MoveByDateRange(direction.Source(*s.dm), direction.Destination(*s.dm), from, to, prompter);
  if (!r.ok) return 1;
  err << r.moved << " records moved to " << direction.Destination(*s.dm).Definition().name << "\n";
  return 0;
}

int RunSql(const DataCommandArgs& a, Session& s, std::ostream& out) {
  NeedPositional(a, 1, "FILE");
  // Uses the data module's shared Qry1, so the result is read while that query stays open.
  engine::Query& q = s.dm->Qry1();
  if (!OpenSqlFile(q, a.positional[0]))
    throw UserError(a.positional[0] + " " + TranslateMessage("does not exist"));
  QueryCursor cursor(q);
  out << ExportCsvText(cursor, s.config->CSVFieldSeparator);
  return 0;
}

// The option must be exactly "1", "2" or "3", which keeps std::stoi from throwing on it. Both
// dates are required because no default period is passed. FillTimeSheet fills the in-memory time
// sheet table, and that table is then written as CSV.
int TimeSheetData(const DataCommandArgs& a, Session& s, std::ostream& out) {
  const std::string report = Option(a, "--report");
  if (report != "1" && report != "2" && report != "3")
    throw UserError("timesheet-data needs --report 1, 2 or 3");
  FillTimeSheet(*s.dm, *s.access, *s.config, std::stoi(report), Choices(a, s.security_on));
  TableCursor cursor(s.dm->tblmemTS());
  out << ExportCsvText(cursor, s.config->CSVFieldSeparator);
  return 0;
}

// Answers the invoice number's input box with --number when given.
class NumberPrompter : public Prompter {
 public:
  NumberPrompter(Prompter& inner, std::string number) : inner_(inner), number_(std::move(number)) {}
  Answer Ask(const std::string& t, const std::string& c, Buttons b) override {
    return inner_.Ask(t, c, b);
  }
  Answer AskBeforeLoss(const std::string& t, const std::string& c, Buttons b) override {
    return inner_.AskBeforeLoss(t, c, b);
  }
  void Show(const std::string& t, const std::string& c, MessageKind k) override {
    inner_.Show(t, c, k);
  }
  // With a number given, every input box is answered with it, whatever it asks. With an empty
  // number, the wrapped prompter is asked as usual.
  bool Input(const std::string& t, const std::string& c, std::string& value) override {
    if (number_.empty()) return inner_.Input(t, c, value);
    value = number_;
    return true;
  }

 private:
  Prompter& inner_;
  std::string number_;
};

// The invoice number alone goes to `out`, so a script can capture it, and the summary goes to
// `err`. When the invoice was not accepted, the hint is printed only if `p.error` is empty.
int Invoice(const DataCommandArgs& a, Session& s, Prompter& prompter, std::ostream& out,
            std::ostream& err) {
  NumberPrompter answers(prompter, Option(a, "--number"));
  InvoicePreparation p =
      PrepareInvoice(*s.dm, *s.config, Choices(a, s.security_on), answers, Today());
  if (!p.accepted) {
    if (p.error.empty()) err << "no invoice (answer --yes or give --number to accept one)\n";
    return 1;
  }
  out << p.number << "\n";
  err << "invoice " << p.number << ": " << p.time_records << " time records, " << p.expenses
      << " expenses\n";
  if (!p.billed_elsewhere.empty()) err << p.billed_elsewhere << "\n";
  return 0;
}

// Checked against the lowercased --format, so "PDF" is accepted as "pdf".
const char* const kReportFormats[] = {"pdf", "html", "csv", "txt", "rtf", "xlsx"};

// The period and choices of a report run: --from and --to when given, else the week the reports
// window starts with.
ReportChoices ReportRunChoices(const DataCommandArgs& a, const Session& s) {
  // The default week is worked out from today's date even when both dates are given. A missing
  // --from or --to then takes that week's bound.
  const ReportChoices week = DefaultReportPeriod(*s.config, Today());
  ReportChoices c = Choices(a, s.security_on, &week);
  // Only whole days are compared, so a period with --from equal to --to is allowed.
  if (c.to.days < c.from.days) throw UserError("report: --to is before --from");
  return c;
}

// The visible catalogue entry with `id`, as the reports window lists it.
ReportListEntry CatalogueEntry(Session& s, std::int64_t id) {
  std::vector<ReportListEntry> list;
  s.access->FillReportList(list);
  auto it = std::find_if(list.begin(), list.end(),
                         [id](const ReportListEntry& e) { return e.report_id == id; });
  if (it == list.end())
    throw UserError("the report catalogue lists no report with ID " + std::to_string(id));
  return *it;
}

// The whole text must be digits that fit in int64. Empty text, "12a", "+5", "-3", a leading space
// and overflowing values all throw. "007" is read as 7.
std::int64_t ReportId(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || id < 0)
    throw UserError("report: --id needs a report ID number");
  return id;
}

// Runs a catalogue entry (--id) or a definition file (--file) and writes its pages.
int RunReportCommand(const DataCommandArgs& a, Session& s, Prompter& prompter, std::ostream& err) {
  const std::string id = Option(a, "--id");
  const std::string file = Option(a, "--file");
  const std::string format = AsciiLowered(Option(a, "--format"));
  const std::string out = Option(a, "--out");
  // Exactly one source is allowed: both given or both missing fails.
  if (id.empty() == file.empty()) throw UserError("report needs --id N or --file F");
  if (std::find(std::begin(kReportFormats), std::end(kReportFormats), format) ==
      std::end(kReportFormats))
    throw UserError("report needs --format pdf, html, csv, txt, rtf or xlsx");
  if (out.empty()) throw UserError("report needs --out FILE");
  // Checked before anything runs: an invoice is numbered and stamped by the run itself.
  const ReportChoices choices = ReportRunChoices(a, s);

  // Kept alive for the whole run, so the renderer and writer below can use it.
  const report::HeadlessGui gui;  // exact font metrics, and the PDF writer
  NumberPrompter answers(prompter, Option(a, "--number"));
  ReportRunner runner(*s.dm, *s.access, *s.config, answers);
  // Stays empty when the run fails.
  std::optional<report::PageModel> pages;
  if (!id.empty()) {
    const ReportListEntry entry = CatalogueEntry(s, ReportId(id));
    // Runs with the catalogue's own ID and title for the entry.
    pages = runner.RunReport(entry.report_id, entry.title, choices, Today());
  } else {
    pages = runner.RunCustomReport(file, /*with_subreport=*/false, choices);
  }
  if (!pages) return 1;  // the reason has been shown
  report::WriteReport(*pages, format, out);
  // Uses "page" for exactly one page and "pages" otherwise, including zero.
  err << pages->pages.size() << (pages->pages.size() == 1 ? " page" : " pages") << " of \""
      << pages->title << "\" written to " << out << "\n";
  return 0;
}

}  // namespace

// Built once on the first call, and the same vector is returned to every caller.
const std::vector<std::string>& DataCommandNames() {
  static const std::vector<std::string> names = {"export-csv",     "export-xlsx", "import-csv",
                                                 "archive",        "unarchive",   "sql",
                                                 "timesheet-data", "invoice",     "report"};
  return names;
}

// Only these options take a value. --yes and --no are not among them.
bool IsDataCommandOption(const std::string& option) {
  for (const char* o : {"--from", "--to", "--account", "--job", "--client", "--report", "--number",
                        "--id", "--file", "--format", "--out"})
    if (option == o) return true;
  return false;
}

namespace {

// Compares the name against each command in turn. An unknown name is reported on `err` with status
// 1. A UserError thrown by a handler is not caught here.
int RunOnSession(const DataCommandArgs& a, Session& s, Prompter& prompter, std::ostream& out,
                 std::ostream& err) {
  const std::string& c = a.command;
  if (c == "export-csv") return ExportCsv(a, s, err);
  if (c == "export-xlsx") return ExportXlsx(a, s, err);
  if (c == "import-csv") return ImportCsv(a, s, prompter, err);
  if (c == "archive" || c == "unarchive") return Move(a, s, prompter, err);
  if (c == "sql") return RunSql(a, s, out);
  if (c == "timesheet-data") return TimeSheetData(a, s, out);
  if (c == "invoice") return Invoice(a, s, prompter, out, err);
  if (c == "report") return RunReportCommand(a, s, prompter, err);
  err << "tikoradmin: unknown command '" << c << "'\n";
  return 1;
}

}  // namespace

// The session is owned by a unique_ptr, so a UserError thrown by a handler still destroys the data
// module and records the logout before the exception leaves this function.
int RunDataCommand(const DataCommandArgs& a, Prompter& prompter, std::ostream& out,
                   std::ostream& err) {
  auto session = OpenSession(prompter);
  // Loading the configuration failed; nothing was opened.
  if (!session) return 1;
  Session& s = *session;
  const int status = RunOnSession(a, s, prompter, out, err);
  // A table found damaged when the data was opened fails the command, whatever the command itself
  // did (the messages have been shown).
  return s.dm->DamageReports().empty() ? status : 1;
}

// Text for the usage output; it is not checked against the handlers above.
std::string DataCommandUsage() {
  return "  export-csv TABLE FILE\n"
         "                     write a table as CSV (configured separator, no header)\n"
         "  export-xlsx TABLE FILE\n"
         "                     write a table as a spreadsheet (.xlsx): a frozen row of field\n"
         "                     names, then typed cells (numbers, dates, texts never formulas)\n"
         "  import-csv TABLE FILE\n"
         "                     append the lines of a CSV file to a table, all or nothing\n"
         "  archive --from D --to D\n"
         "                     move time records starting in the period to the archive\n"
         "  unarchive --from D --to D\n"
         "                     move archived records starting in the period back\n"
         "  sql FILE           run the statement of an SQL file; the result as CSV\n"
         "  timesheet-data --report 1|2|3 --from D --to D [--account A] [--job J] [--client C]\n"
         "                     the weekly time sheet rows (1 by charge account, 2 by job code,\n"
         "                     3 by both) as CSV\n"
         "  invoice --from D --to D [--account A] [--job J] [--client C] [--number N]\n"
         "                     stamp the next invoice number (--yes accepts the proposal, or\n"
         "                     --number gives one) on the period's time records and expenses\n"
         "  report (--id N | --file F) [--from D] [--to D] [--account A] [--job J] [--client C]\n"
         "         --format pdf|html|csv|txt|rtf|xlsx --out FILE [--number N]\n"
         "                     run the report catalogue entry N (or the definition file F) over\n"
         "                     the period (default: the current week) and write its pages;\n"
         "                     the time sheets mark their records printed, the invoice (entry 7)\n"
         "                     is numbered as with invoice\n"
         "                     Dates D are yyyy-MM-dd.\n";
}

}  // namespace tikora::admin
