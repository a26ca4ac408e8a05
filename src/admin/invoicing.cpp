#include "admin/invoicing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

#include "admin/damage_check.h"
#include "admin/data_access.h"
#include "admin/data_module.h"
#include "core/language.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/query.h"
#include "engine/schema.h"
#include "engine/sql_dialect.h"

namespace tikora::admin {

std::string ProposeInvoiceNumber(const std::string& last_stored, DateTime today) {
  const std::string last = last_stored.empty() ? std::string("0000000000") : last_stored;
  const std::string tail = last.size() > 4 ? last.substr(4) : std::string();
  unsigned long long sequence = 0;
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), sequence);
  if (tail.empty() || ec != std::errc() || end != tail.data() + tail.size())
    throw ConversionError("'" + tail + "' is not a valid integer value");
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%06llu", DecodeDate(today).year, sequence + 1);
  return buf;
}

int InvoiceNumberLimit(engine::Database& db) {
  int limit = 0;
  for (const char* table : {"Invoices", "TimeHist", "Expenses"}) {
    const std::optional<std::string> canonical = db.CanonicalTable(table);
    if (!canonical) continue;
    const auto field = db.FindField(*canonical, "Invoice");
    if (field && field->size > 0 && (limit == 0 || field->size < limit)) limit = field->size;
  }
  return limit;
}

void CheckInvoiceNumberFits(const std::string& number, int limit) {
  if (limit <= 0 || CutToCharacters(number, limit) == number) return;
  throw InvoiceNumberTooLong("The invoice number \"" + number + "\" is longer than the " +
                             std::to_string(limit) +
                             " characters an invoice number can hold; nothing was stamped.");
}

std::string InvoiceExpenseCondition(const TConfig& config, const ReportChoices& c) {
  std::string cond = "[ExpenseDate] Between '" + IsoDate(DatePart(c.from)) + "' And '" +
                     IsoDate(DatePart(c.to)) + "'";
  if (c.security_on)
    cond = AndJoin(cond, "[UserID] = " + SqlQuoted(CutToCharacters(config.CurrentUserId,
                                                                   engine::kUserIdLength)));
  if (!c.account.empty()) cond = AndJoin(cond, "[Account] = " + SqlQuoted(c.account));
  if (!c.job_code.empty()) cond = AndJoin(cond, "[JobCode] = " + SqlQuoted(c.job_code));
  if (!c.client.empty()) cond = AndJoin(cond, "[ClientID] = " + SqlQuoted(c.client));
  return cond;
}

namespace {

// Named parameters of a statement and their values.
using Params = std::vector<std::pair<std::string, engine::Value>>;

// The tables an invoice number lives in; a number written into any of them is used.
const std::vector<std::string> kInvoiceTables = {"Invoices", "TimeHist", "Expenses"};

void SetStatement(engine::Query& q, const std::string& sql, const Params& params) {
  q.Close();
  q.SetSql(sql);
  for (const auto& [name, value] : params) q.SetParam(name, value);
}

bool HasRows(engine::Query& q, const std::string& sql, const Params& params) {
  SetStatement(q, sql, params);
  q.Open();
  const bool any = q.RecordCount() > 0;
  q.Close();
  return any;
}

std::int64_t Execute(engine::Query& q, const std::string& sql, const Params& params = {}) {
  SetStatement(q, sql, params);
  return q.ExecSQL();
}

// The number of rows of `table` that meet `condition`.
std::int64_t CountWhere(engine::Query& q, const std::string& table, const std::string& condition,
                        const Params& params) {
  SetStatement(q, "SELECT COUNT(*) AS N FROM " + table + " WHERE " + condition, params);
  q.Open();
  q.First();
  const std::int64_t n = q.FieldValue(0).AsInteger();
  q.Close();
  return n;
}

// The distinct non-empty values of the first column of `sql`'s rows, added to `values`.
void CollectValues(engine::Query& q, const std::string& sql, std::set<std::string>& values,
                   const Params& params = {}) {
  SetStatement(q, sql, params);
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    const std::string v = q.FieldValue(0).AsText();
    if (!v.empty()) values.insert(v);
  }
  q.Close();
}

bool NumberUsedIn(engine::Query& q, const std::string& table, const std::string& number) {
  return HasRows(q, "SELECT Invoice FROM " + table + " WHERE Invoice = :Invoice",
                 {{"Invoice", engine::Value::Text(number)}});
}

// Whether time records or expenses carry `number`: it has billed something.
bool NumberBilled(engine::Query& q, const std::string& number) {
  return NumberUsedIn(q, "TimeHist", number) || NumberUsedIn(q, "Expenses", number);
}

// The greatest recorded number the sequence continues from: the first, in descending text order,
// whose characters after the year are a whole number. Typed numbers of other forms are recorded
// too and must not stop every later proposal. Empty when there is none.
std::string LastSequenceNumber(engine::Query& q, DateTime today) {
  q.Close();
  q.SetSql("SELECT Invoice from Invoices ORDER BY Invoice DESC NOCASE");
  q.Open();
  std::string last;
  for (q.First(); !q.Eof() && last.empty(); q.Next()) {
    const std::string number = q.FieldValue("Invoice").AsText();
    try {
      ProposeInvoiceNumber(number, today);
      last = number;
    } catch (const ConversionError&) {
    }
  }
  q.Close();
  return last;
}

// The next number of the sequence that none of the three tables holds yet.
std::string NextFreeNumber(engine::Query& q, DateTime today) {
  std::string proposal = ProposeInvoiceNumber(LastSequenceNumber(q, today), today);
  auto used = [&](const std::string& n) {
    return std::any_of(kInvoiceTables.begin(), kInvoiceTables.end(),
                       [&](const std::string& t) { return NumberUsedIn(q, t, n); });
  };
  while (used(proposal)) proposal = ProposeInvoiceNumber(proposal, today);
  return proposal;
}

// The conditions that pick an invoice's rows, apart from the number they carry.
struct InvoiceSelection {
  std::string time;     // time records of the period and choices, billable ones only
  std::string expense;  // expenses of the period and choices
};

// Rows of the selection that carry no number or `number` (the invoice being printed): the only
// rows an invoice may stamp, so no row is ever billed by two invoices.
std::string FreeOrOwn(const std::string& condition) {
  return condition + " And (Invoice = Null Or Invoice = :Invoice)";
}

std::string OwnedByOthers(const std::string& condition) {
  return condition + " And Invoice <> Null And Invoice <> :Invoice";
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Names the rows of the selection that other invoices already billed: how many, which numbers.
// Empty when there are none.
std::string DescribeBilledElsewhere(engine::Query& q, const InvoiceSelection& s,
                                    const std::string& number) {
  const Params params = {{"Invoice", engine::Value::Text(number)}};
  const std::int64_t times = CountWhere(q, "TimeHist", OwnedByOthers(s.time), params);
  const std::int64_t expenses = CountWhere(q, "Expenses", OwnedByOthers(s.expense), params);
  if (times == 0 && expenses == 0) return {};
  std::set<std::string> numbers;
  CollectValues(q, "SELECT DISTINCT Invoice FROM TimeHist WHERE " + OwnedByOthers(s.time), numbers,
                params);
  CollectValues(q, "SELECT DISTINCT Invoice FROM Expenses WHERE " + OwnedByOthers(s.expense),
                numbers, params);
  std::string list;
  for (const std::string& n : numbers) list += (list.empty() ? "" : ", ") + n;
  return Plural(times, "time record", "time records") + " and " +
         Plural(expenses, "expense", "expenses") + " of this period already belong to " +
         (numbers.size() == 1 ? "invoice " : "invoices ") + list + " and are not billed again.";
}

// Refuses a number that has billed rows outside the period: it is another period's invoice, and
// stamping it here would change what that invoice shows.
void CheckNumberBelongsToPeriod(engine::Query& q, const std::string& number,
                                const ReportChoices& c) {
  const Params params = {{"Invoice", engine::Value::Text(number)}};
  const std::string from = "'" + IsoDate(DatePart(c.from)) + "'";
  const std::string to = "'" + IsoDate(DatePart(c.to)) + "'";
  const std::string next = "'" + IsoDate(DateTime(DatePart(c.to).days + 1)) + "'";
  const std::int64_t outside = CountWhere(q, "TimeHist",
                                          "Invoice = :Invoice And ([Start Time] < " + from +
                                              " Or [Start Time] >= " + next + ")",
                                          params) +
                               CountWhere(q, "Expenses",
                                          "Invoice = :Invoice And ([ExpenseDate] < " + from +
                                              " Or [ExpenseDate] > " + to + ")",
                                          params);
  if (outside > 0)
    throw InvoiceNumberTaken("The invoice number \"" + number + "\" already bills " +
                             Plural(outside, "record", "records") +
                             " outside this period; choose another number. Nothing was stamped.");
}

// The client an invoice is addressed to, from the rows it stamped and prints: the one client
// they name, "(several)" or "N/A".
std::string InvoicedClient(engine::Query& q, const InvoicePreparation& p,
                           const std::string& time_filter) {
  std::set<std::string> clients;
  CollectValues(q, "SELECT ClientID FROM TimeHist" + AddSqlCondition(p.report_where, time_filter),
                clients);
  CollectValues(q, "SELECT ClientID FROM Expenses" + p.subreport_where, clients);
  if (clients.empty()) return "N/A";
  return clients.size() == 1 ? *clients.begin() : "(several)";
}

}  // namespace

namespace {

// Whether a repair message ("<table file>: ...") is about `table`, named with or without the
// file's extension ("TimeHist" and "TimeHist.DAT" are one table).
bool IsAboutTable(const std::string& message, const std::string& table) {
  const std::size_t colon = message.find(':');
  if (colon == std::string::npos) return false;
  std::string_view file(message.data(), colon);
  if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos)
    file = file.substr(0, dot);
  return EqualsAsciiNoCase(file, table);
}

}  // namespace

InvoicePreparation PrepareInvoice(TDM& dm, TConfig& config, const ReportChoices& choices,
                                  Prompter& prompter, DateTime today) {
  InvoicePreparation prep;
  engine::Query& q = dm.Qry1();
  try {
    if (DatePart(choices.to).days < DatePart(choices.from).days)
      throw UserError("The period ends (" + IsoDate(DatePart(choices.to)) + ") before it starts (" +
                      IsoDate(DatePart(choices.from)) + "); no invoice number was issued.");
    // A damaged table would hide used numbers and billed rows: checked before anything is read.
    std::vector<std::string> damaged = FindDamagedTables(dm.Db(), kInvoiceTables);
    // A table whose repair at start lost rows may have lost used numbers and stamps too.
    for (const std::string& table : kInvoiceTables)
      for (const std::string& message : dm.LossyRepairs())
        if (IsAboutTable(message, table) &&
            std::find(damaged.begin(), damaged.end(), table) == damaged.end())
          damaged.push_back(table);
    if (!damaged.empty()) {
      std::string names;
      for (const std::string& t : damaged) names += (names.empty() ? "" : ", ") + t;
      throw UserError("The table file of " + names +
                      " is damaged; repair it before invoicing. No invoice number was issued.");
    }

    prep.proposal = NextFreeNumber(q, today);
    // A number longer than the fields would be stored cut on every row: refused before any write.
    const int limit = InvoiceNumberLimit(dm.Db());
    CheckInvoiceNumberFits(prep.proposal, limit);

    const std::string update_hist = "UPDATE TimeHist SET Invoice = :Invoice";
    const std::string filter = BuildReportFilter(config, update_hist, choices);
    const InvoiceSelection selection{AndJoin(filter, kBillableCondition),
                                     InvoiceExpenseCondition(config, choices)};
    const Params unbilled = {{"Invoice", engine::Value::Text(prep.proposal)}};
    const bool anything_to_bill =
        CountWhere(q, "TimeHist", FreeOrOwn(selection.time), unbilled) > 0 ||
        CountWhere(q, "Expenses", FreeOrOwn(selection.expense), unbilled) > 0;

    std::string prompt = TranslateMessage("Accept Invoice or enter new one");
    if (const std::string elsewhere = DescribeBilledElsewhere(q, selection, prep.proposal);
        !elsewhere.empty())
      prompt += "\n\n" + elsewhere;
    std::string number = prep.proposal;
    if (!prompter.Input(prompt, TranslateMessage("Accept Invoice"), number)) {
      // A cancelled proposal stays recorded (it was offered), unless it could bill nothing.
      if (anything_to_bill) Execute(q, "INSERT INTO Invoices (Invoice) Values(:Invoice)", unbilled);
      return prep;
    }
    CheckInvoiceNumberFits(number, limit);
    const Params invoice = {{"Invoice", engine::Value::Text(number)}};

    // A number that has billed rows is a reprint: asked about, and only within its own period.
    const bool reprint = NumberBilled(q, number);
    if (reprint) {
      CheckNumberBelongsToPeriod(q, number, choices);
      if (prompter.Ask(TranslateMessage("This invoice has been printed before.  Continue?"),
                       "Confirm", Buttons::YesNo) != Answer::Yes)
        return prep;
    } else if (!anything_to_bill) {
      std::string message =
          "There is nothing to bill in this period; no invoice number was issued.";
      if (const std::string elsewhere = DescribeBilledElsewhere(q, selection, number);
          !elsewhere.empty())
        message += " " + elsewhere;
      throw NothingToBill(message);
    }
    prep.number = number;

    // Recording the number and stamping both tables happen together or not at all.
    {
      engine::WriteTransaction transaction(dm.Db(), kInvoiceTables);
      if (!reprint && !NumberUsedIn(q, "Invoices", number))
        Execute(q, "INSERT INTO Invoices (Invoice) Values(:Invoice)", invoice);
      prep.time_records =
          Execute(q, update_hist + "\n WHERE " + FreeOrOwn(selection.time), invoice);
      prep.expenses = Execute(
          q, "UPDATE Expenses SET Invoice = :Invoice\n WHERE " + FreeOrOwn(selection.expense),
          invoice);
      transaction.Commit();
    }
    prep.billed_elsewhere = DescribeBilledElsewhere(q, selection, number);

    // The report statements are texts the reports show and run as they stand.
    const std::string enclosed = SqlQuoted(number);
    prep.report_where = " WHERE Invoice = " + enclosed + " AND " + kBillableCondition + "\n";
    prep.subreport_where = " WHERE Invoice = " + enclosed + " AND " + selection.expense +
                           " ORDER BY Account, JobCode, ExpenseDate, ExpenseID";
    prep.client = InvoicedClient(q, prep, filter);
    dm.qryReport().SetSql(prep.report_where);
    dm.qrySubReport().SetSql(prep.subreport_where);
    prep.accepted = true;
  } catch (const std::exception& e) {
    q.Close();
    prep.accepted = false;
    prep.error = e.what();
    prompter.Show(e.what(), "Error", MessageKind::Error);
  }
  return prep;
}

}  // namespace tikora::admin
