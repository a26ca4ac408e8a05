#include "admin/report_runs.h"

#include <exception>

#include "admin/data_access.h"
#include "admin/data_module.h"
#include "admin/invoicing.h"
#include "core/language.h"
#include "core/system_helpers.h"
#include "core/text_helpers.h"
#include "engine/query.h"
#include "report/row_source.h"

namespace tikora::admin {
namespace {

// Closes the report queries when a custom run ends, however it ends.
class QueriesClosed {
 public:
  explicit QueriesClosed(TDM& dm) : dm_(dm) {}
  ~QueriesClosed() {
    dm_.qryReport().Close();
    dm_.qrySubReport().Close();
  }
  QueriesClosed(const QueriesClosed&) = delete;
  QueriesClosed& operator=(const QueriesClosed&) = delete;

 private:
  TDM& dm_;
};

// Binds a data source to a report for the length of one build.
class BoundSource {
 public:
  BoundSource(report::Report& r, const char* name, report::RowSource& source) : r_(r), name_(name) {
    r_.BindDataSource(name_, &source);
  }
  ~BoundSource() { r_.BindDataSource(name_, nullptr); }
  BoundSource(const BoundSource&) = delete;
  BoundSource& operator=(const BoundSource&) = delete;

 private:
  report::Report& r_;
  const char* name_;
};

// The rows of a report whose definition sets the variable "SplitAtWeekStart" to 1: each entry
// ([Start Time] to [End Time]) that runs over the start of a week, as the options set it, is
// split there into one row per week, so that weekly groups and totals count each part in the
// week it falls in, as the time sheets do. A field "Hours" is set to the part's hours; the other
// fields are copied. Rows without both times are kept as they are.
class WeekSplitRows : public report::MemoryRowSource {
 public:
  WeekSplitRows(report::RowSource& entries, int first_day)
      : entries_(entries), first_day_(first_day) {}

  void Open() override {
    entries_.Open();
    std::vector<Column> columns;
    for (int f = 0; f < entries_.FieldCount(); ++f)
      columns.push_back({entries_.FieldName(f), entries_.KindOf(f)});
    SetColumns(std::move(columns));
    ClearRows();
    const int start = entries_.FindField("Start Time"), end = entries_.FindField("End Time");
    const int hours = entries_.FindField("Hours");
    for (std::int64_t r = 0; r < entries_.RowCount(); ++r) {
      std::vector<engine::Value> row;
      for (int f = 0; f < entries_.FieldCount(); ++f) row.push_back(entries_.FieldValue(r, f));
      if (start < 0 || end < 0 || row[start].IsNull() || row[end].IsNull()) {
        AddRow(std::move(row));
        continue;
      }
      const DateTime to = row[end].AsDateTime();
      DateTime from = row[start].AsDateTime();
      for (;;) {
        const DateTime next_week(DatePart(StartOfWeek(first_day_, from)).days + 7);
        const DateTime part_end = to > next_week ? next_week : to;
        std::vector<engine::Value> part = row;
        part[start] = engine::Value::Date(from);
        part[end] = engine::Value::Date(part_end);
        if (hours >= 0)
          part[hours] = engine::Value::Float(
              static_cast<double>(ToMilliseconds(part_end) - ToMilliseconds(from)) / 3600000.0);
        AddRow(std::move(part));
        if (part_end >= to) break;
        from = part_end;
      }
    }
  }

 private:
  report::RowSource& entries_;
  int first_day_;
};

// The rows of another source, reporting the build's progress by the highest row read (groups
// may read ahead; the report is approximate by design) and stopping it on a cancel.
class ProgressRows : public report::RowSource {
 public:
  ProgressRows(report::RowSource& rows, Progress& progress) : rows_(rows), progress_(progress) {}
  void Open() override {
    rows_.Open();
    meter_.emplace(progress_, rows_.RowCount());
    read_ = 0;
  }
  int FieldCount() const override { return rows_.FieldCount(); }
  const std::string& FieldName(int field) const override { return rows_.FieldName(field); }
  report::FieldKind KindOf(int field) const override { return rows_.KindOf(field); }
  std::int64_t RowCount() const override { return rows_.RowCount(); }
  engine::Value FieldValue(std::int64_t row, int field) const override {
    if (row >= read_ && meter_) {
      meter_->Advance(row + 1 - read_);
      read_ = row + 1;
    }
    return rows_.FieldValue(row, field);
  }

 private:
  report::RowSource& rows_;
  Progress& progress_;
  mutable std::optional<ProgressMeter> meter_;
  mutable std::int64_t read_ = 0;
};

}  // namespace

std::string BuiltInReportFile(std::int64_t report_id) {
  switch (report_id) {
    case 1:
    case 2:
    case 3:
      return "rTimeSheet.frf";
    case 4:
      return "rDetailProjDate.frf";
    case 5:
      return "rProjectSummary.frf";
    case 6:
      return "rProjCodeSummary.frf";
    case 7:
      return "rInvoice.frf";
    case 8:
      return "rPerWeek.frf";
    case 9:
      return "rProject.frf";
    case 10:
      return "rProjSummUser.frf";
    default:
      return {};
  }
}

std::string ShownReportTitle(const TConfig& config, const std::string& stored_title) {
  std::string shown = stored_title;
  const std::pair<const char*, const std::string*> terms[] = {
      {"Charge Account", &config.ChargeAccountTerm}, {"Job Code", &config.AccountCodeTerm}};
  for (const auto& [word, term] : terms) {
    const std::string_view from = word;
    for (std::size_t at = shown.find(from); at != std::string::npos;
         at = shown.find(from, at + term->size()))
      shown.replace(at, from.size(), *term);
  }
  return shown;
}

std::string CatalogueReportTitle(const TConfig& config, std::int64_t report_id,
                                 const std::string& file_name) {
  const std::string& charge = config.ChargeAccountTerm;
  const std::string& job = config.AccountCodeTerm;
  switch (report_id) {
    case 1:
    case 2:
    case 3:
      return kTimeSheetTitle;
    case 4:
      return "Detail Time Report for period";
    case 5:
      return "Detail Time Report by " + charge + " and Date";
    case 6:
      return "Summary by " + charge + " and " + job;
    case kInvoiceReport:
      return {};
    case 8:
      return "Per Week Report";
    case 9:
      return "Report By " + charge + " and " + job;
    case 10:
      return "Summary Time Report by " + charge + " and User";
    default:
      return FileBaseName(file_name);
  }
}

std::string ReportUserName(const TConfig& config, bool security_on) {
  return security_on ? config.CurrentUserId : std::string();
}

std::span<const ProgramVariable> ProgramVariables() {
  using C = const TConfig&;
  using R = const ReportChoices&;
  static constexpr ProgramVariable kVariables[] = {
      {"varDateFrom", "Date From of the report's period, in the short date format",
       [](C, R r) { return FormatShortDate(DatePart(r.from)); }},
      {"varDateTo", "Date To of the report's period, in the short date format",
       [](C, R r) { return FormatShortDate(DatePart(r.to)); }},
      {"varHeading", "The report heading of the options", [](C c, R) { return c.Heading; }},
      {"varLogin", "\"User: \" and the user name while security is enabled; empty otherwise",
       [](C c, R r) {
         const std::string user = ReportUserName(c, r.security_on);
         return user.empty() ? std::string() : "User: " + user;
       }},
      {"varTermCharge", "The word for charge account", [](C c, R) { return c.ChargeAccountTerm; }},
      {"varTermProject", "The word for job code", [](C c, R) { return c.AccountCodeTerm; }},
      {"varTermClient", "The word for client", [](C c, R) { return c.ClientTerm; }},
      {"varCurrencyStr", "The desktop's currency symbol",
       [](C, R) { return LocaleCurrencySymbol(); }},
      // Weekly groups of custom reports match the time sheets through it.
      {"varFirstDay", "The first day of the week: 0 or 7 Sunday, 1 Monday ... 6 Saturday",
       [](C c, R) { return std::to_string(c.DayOfWeek); }},
  };
  return kVariables;
}

ReportChoices DefaultReportPeriod(const TConfig& config, DateTime today) {
  const DateTime day =
      config.DefaultPrevWeek ? DateTime(DatePart(today).days - 7) : DatePart(today);
  ReportChoices c;
  c.from = DatePart(StartOfWeek(config.DayOfWeek, day));
  c.to = DateTime(c.from.days + 6);
  return c;
}

ReportRunner::ReportRunner(TDM& dm, TDataAccess& access, TConfig& config, Prompter& prompter)
    : dm_(dm), access_(access), config_(config), prompter_(prompter) {}

std::optional<report::PageModel> ReportRunner::Failed(const std::string& message) {
  prompter_.Show(message, "Error", MessageKind::Error);
  return std::nullopt;
}

std::optional<report::PageModel> ReportRunner::FailedOrCancelled(const std::string& message) {
  // The build may have wrapped the cancel into an error of its own: the progress tells.
  if (progress_->Cancelled()) {
    prompter_.Show(TranslateMessage(kReportCancelled), "", MessageKind::Information);
    return std::nullopt;
  }
  return Failed(message);
}

bool ReportRunner::Load(report::Report& report, const std::string& path) {
  if (report.LoadFromFile(path)) return true;
  prompter_.Show(TranslateMessage("Could not find report file:") + " " + path, "",
                 MessageKind::Error);
  return false;
}

void ReportRunner::SetReportVariables(const ReportChoices& choices) {
  for (const ProgramVariable& variable : ProgramVariables())
    report::Report::SetGlobalVariable(variable.name, variable.value(config_, choices));
}

namespace {

// The invoice's number and client are global variables like the others but belong to one
// invoice run: every other run forgets them, so that no later report prints the last invoice's
// number or client.
void ForgetInvoiceVariables() {
  report::Report::SetGlobalVariable("varInvoiceNo", "");
  report::Report::SetGlobalVariable("varInvoiceClient", "");
}

}  // namespace

std::optional<report::PageModel> ReportRunner::RunReport(std::int64_t report_id,
                                                         const std::string& entry_title,
                                                         const ReportChoices& choices,
                                                         DateTime today) {
  dm_.qryReport().SetSql("");
  dm_.qrySubReport().SetSql("");
  ForgetInvoiceVariables();
  if (report_id >= kTimeSheetByAccount && report_id <= kTimeSheetByAccountAndCode)
    return RunTimeSheet(static_cast<int>(report_id), choices);
  if (report_id == kInvoiceReport) return RunInvoice(choices, today);
  std::string file = BuiltInReportFile(report_id);
  if (file.empty()) {
    try {
      file = access_.GetReportFileName(entry_title);
    } catch (const std::exception& e) {
      return Failed(e.what());
    }
  }
  return RunCustomReport(config_.ReportsPath + file, /*with_subreport=*/false, choices,
                         CatalogueReportTitle(config_, report_id, file));
}

std::optional<report::PageModel> ReportRunner::RunInvoice(const ReportChoices& choices,
                                                          DateTime today) {
  InvoicePreparation p = PrepareInvoice(dm_, config_, choices, prompter_, today);
  if (!p.accepted) return std::nullopt;  // cancelled, or the failure has been shown
  // The invoice prints under its definition's own title, never one left by an earlier run.
  custom_report_.SetTitle("");
  // Number and client come from what was stamped, so an invoice of expenses alone has both.
  report::Report::SetGlobalVariable("varInvoiceNo", p.number);
  report::Report::SetGlobalVariable("varInvoiceClient", p.client);
  return RunCustomReport(config_.ReportsPath + BuiltInReportFile(kInvoiceReport),
                         /*with_subreport=*/true, choices);
}

std::optional<report::PageModel> ReportRunner::RunReportFile(const std::string& path,
                                                             const ReportChoices& choices) {
  dm_.qryReport().SetSql("");
  dm_.qrySubReport().SetSql("");
  ForgetInvoiceVariables();
  custom_report_.SetTitle("");
  return RunCustomReport(path, /*with_subreport=*/false, choices);
}

std::optional<report::PageModel> ReportRunner::RunCustomReport(const std::string& path,
                                                               bool with_subreport,
                                                               const ReportChoices& choices,
                                                               const std::string& title) {
  engine::Query& main_query = dm_.qryReport();
  engine::Query& sub_query = dm_.qrySubReport();
  QueriesClosed closed(dm_);
  try {
    report::Report& r = custom_report_;
    report::QueryRowSource main_rows(main_query);
    report::QueryRowSource sub_rows(sub_query);
    WeekSplitRows main_parts(main_rows, config_.DayOfWeek);
    BoundSource bound_sub(r, report::kDetailDataSet, sub_rows);
    if (!Load(r, path)) return std::nullopt;
    const std::optional<std::string> split = r.Variable("SplitAtWeekStart");
    report::RowSource& entries = split && *split == "1"
                                     ? static_cast<report::RowSource&>(main_parts)
                                     : static_cast<report::RowSource&>(main_rows);
    ProgressRows main_with_progress(entries, with_subreport ? NoProgress() : *progress_);
    BoundSource bound_main(r, report::kMasterDataSet, main_with_progress);
    if (!title.empty()) r.SetTitle(title);
    r.on_user_function = MakeReportUserFunction(config_);
    r.user_function_cells = ReportFunctionCells();
    r.on_before_print = nullptr;
    r.on_end_of_document = nullptr;

    const std::optional<std::string> sql = r.Variable("SQL");
    if (!sql) throw report::ReportError("The report " + path + " defines no variable SQL");
    std::string text = *sql;
    if (with_subreport) text += main_query.Sql();
    std::string statement = AddSqlCondition(text, BuildReportFilter(config_, text, choices));
    // A statement that must end where a WHERE clause can follow (the invoice's) names the order
    // of its rows in the variable OrderBy, which comes after every inserted condition.
    if (const auto order = r.Variable("OrderBy"); order && !order->empty())
      statement += "\n ORDER BY " + *order;
    main_query.SetSql(statement);
    if (with_subreport) {
      const std::optional<std::string> sub_sql = r.Variable("SubSQL");
      if (!sub_sql) throw report::ReportError("The report " + path + " defines no variable SubSQL");
      sub_query.SetSql(*sub_sql + sub_query.Sql());
    }
    SetReportVariables(choices);
    main_query.Open();
    if (with_subreport) sub_query.Open();
    return r.BuildPages();
  } catch (const std::exception& e) {
    return FailedOrCancelled(e.what());
  }
}

std::optional<report::PageModel> ReportRunner::RunTimeSheet(int report_id,
                                                            const ReportChoices& choices) {
  try {
    const TimeSheetColumns columns = SetDayColumns(config_, report_id);
    FillTimeSheet(dm_, access_, config_, report_id, choices);
    report::Report& r = time_sheet_report_;
    r.SetTitle(kTimeSheetTitle);
    const std::string path = config_.ReportsPath + BuiltInReportFile(report_id);
    if (!Load(r, path)) return std::nullopt;
    ApplyTimeSheetColumns(r, columns);
    SetReportVariables(choices);
    report::TableRowSource rows(dm_.tblmemTS());
    ProgressRows rows_with_progress(rows, *progress_);
    BoundSource bound(r, report::kMasterDataSet, rows_with_progress);
    ConnectTimeSheetReport(r, access_, config_, choices);
    return r.BuildPages();
  } catch (const std::exception& e) {
    return FailedOrCancelled(e.what());
  }
}

}  // namespace tikora::admin
