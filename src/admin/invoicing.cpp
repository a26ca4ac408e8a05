#include "admin/invoicing.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

#include "admin/data_access.h"
#include "admin/data_module.h"
#include "core/language.h"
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

// The distinct non-empty values of the first column of `sql`'s rows, added to `values`.
void CollectValues(engine::Query& q, const std::string& sql, std::set<std::string>& values) {
  q.Close();
  q.SetSql(sql);
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    const std::string v = q.FieldValue(0).AsText();
    if (!v.empty()) values.insert(v);
  }
  q.Close();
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

InvoicePreparation PrepareInvoice(TDM& dm, TConfig& config, const ReportChoices& choices,
                                  Prompter& prompter, DateTime today) {
  InvoicePreparation prep;
  engine::Query& q = dm.Qry1();
  try {
    q.Close();
    q.SetSql("SELECT Invoice from Invoices ORDER BY Invoice DESC NOCASE");
    q.Open();
    std::string last;
    if (q.RecordCount() > 0) {
      q.First();
      last = q.FieldValue("Invoice").AsText();
    }
    q.Close();
    prep.proposal = ProposeInvoiceNumber(last, today);
    const Params proposal = {{"Invoice", engine::Value::Text(prep.proposal)}};
    // A number longer than the fields would be stored cut on every row: refused before any write.
    const int limit = InvoiceNumberLimit(dm.Db());
    CheckInvoiceNumberFits(prep.proposal, limit);

    bool record_proposal = false;
    if (HasRows(q, "SELECT Invoice From TimeHist WHERE Invoice = :Invoice", proposal)) {
      if (prompter.Ask(TranslateMessage("This invoice has been printed before.  Continue?"),
                       "Confirm", Buttons::YesNo) != Answer::Yes)
        return prep;
    } else {
      record_proposal =
          !HasRows(q, "SELECT Invoice From Invoices WHERE Invoice = :Invoice", proposal);
    }
    // The proposal is recorded even when the administrator cancels; it is written after the
    // question only so that a refused typed number leaves everything as it was.
    auto record = [&] {
      if (record_proposal) Execute(q, "INSERT INTO Invoices (Invoice) Values(:Invoice)", proposal);
    };

    std::string number = prep.proposal;
    if (!prompter.Input(TranslateMessage("Accept Invoice or enter new one"),
                        TranslateMessage("Accept Invoice"), number)) {
      record();
      return prep;
    }
    CheckInvoiceNumberFits(number, limit);
    record();
    prep.number = number;
    const Params invoice = {{"Invoice", engine::Value::Text(number)}};

    const std::string update_hist = "UPDATE TimeHist SET Invoice = :Invoice";
    const std::string filter = BuildReportFilter(config, update_hist, choices);
    prep.time_records = Execute(q, update_hist + "\n WHERE " + filter, invoice);

    const std::string expenses = InvoiceExpenseCondition(config, choices);
    prep.expenses =
        Execute(q, "UPDATE Expenses SET Invoice = :Invoice\n WHERE " + expenses, invoice);

    // The report statements are texts the reports show and run as they stand.
    const std::string enclosed = SqlQuoted(number);

    prep.report_where = " WHERE Invoice = " + enclosed + "\n";
    prep.subreport_where =
        " WHERE Invoice = " + enclosed + " AND " + expenses + " ORDER BY Account, JobCode";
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
