// Preparing an invoice run: the next invoice number is proposed and recorded, the administrator
// accepts or changes it, and it is stamped on the finished time records and the expenses of the
// period that match the report choices. The WHERE texts for the invoice definition's main and
// sub-report statements are left in the data module's report queries.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "admin/report_data.h"
#include "core/config.h"
#include "core/datetime.h"
#include "core/prompter.h"
#include "core/user_error.h"

namespace tikora::engine {
class Database;
}

namespace tikora::admin {

class TDM;

// The number that follows `last` (the greatest stored invoice number; empty counts as
// "0000000000"): the year of `today` followed by the whole number after the first four
// characters of `last`, plus one, written with at least six digits. So "2023000041" is followed
// by "2024000042" in 2024, and "2024009999" by "2024010000". Throws ConversionError when the
// characters after the year are not a whole number.
std::string ProposeInvoiceNumber(const std::string& last, DateTime today);

// The characters an invoice number can hold: the smallest size of the `Invoice` fields of
// Invoices, TimeHist and Expenses (10 as installed); 0 when none is limited.
int InvoiceNumberLimit(engine::Database& db);

// The time records an invoice may bill: those not marked "Billable" = False. An unset mark counts
// as billable, as the web program writes entries without it.
inline constexpr const char* kBillableCondition = "([Billable] <> False Or [Billable] = Null)";

// Refusal of a typed number that already bills records of another period.
class InvoiceNumberTaken : public UserError {
 public:
  using UserError::UserError;
};

// Refusal of a new number for a selection in which every billable row is billed already.
class NothingToBill : public UserError {
 public:
  using UserError::UserError;
};

// Refusal of a number that would be stored cut; its message names the number and the limit.
class InvoiceNumberTooLong : public UserError {
 public:
  using UserError::UserError;
};
// Throws InvoiceNumberTooLong when `number` has more than `limit` characters (limit > 0).
void CheckInvoiceNumberFits(const std::string& number, int limit);

// The expense condition of an invoice: "[ExpenseDate] Between 'From' And 'To'" (an expense dated
// on the To date belongs to the period, one dated the day after does not), then the user (security
// on), "[Account] = ", "[JobCode] = " and "[ClientID] = " choices.
std::string InvoiceExpenseCondition(const TConfig& config, const ReportChoices& choices);

struct InvoicePreparation {
  bool accepted = false;
  std::string proposal;           // the number proposed (and recorded in Invoices)
  std::string number;             // the number stamped, when accepted
  std::string report_where;       // " WHERE Invoice = ..." + line break
  std::string subreport_where;    // " WHERE Invoice = ... AND <expenses> ORDER BY Account, JobCode"
  std::int64_t time_records = 0;  // time records stamped
  std::int64_t expenses = 0;      // expenses stamped
  std::string client;             // the client of the stamped rows, "(several)" or "N/A"
  std::string billed_elsewhere;   // the period's rows left to other invoices (count, numbers)
  std::string error;              // why not, when a step failed (also shown)
};

// Refuses, before anything is written, a period whose To lies before its From and damaged
// Invoices, TimeHist or Expenses files. Proposes the next number of the sequence that none of
// the three tables holds and asks for the number in the input box "Accept Invoice" (its prompt
// also names the period's rows that other invoices billed). Cancel there records the proposal
// when the period has something to bill, and stamps nothing.
// An accepted number that already billed rows is a reprint: refused when any of its rows lies
// outside the period, otherwise asked about ("This invoice has been printed before.  Continue?",
// Yes/No); a reprint records nothing. A new number is refused when nothing is left to bill;
// otherwise it is recorded in Invoices. Accepted: in one transaction, records the number and
// stamps the period's billable time records and its expenses that carry no number or this one
// (rows of other invoices are left alone and named in `billed_elsewhere`); sets
// config.ReportFilter (BuildReportFilter of the stamping statement) and the texts of
// dm.qryReport() and dm.qrySubReport(). A number longer than the invoice fields is refused
// before anything is written. Every refusal is shown and kept in `error`.
InvoicePreparation PrepareInvoice(TDM& dm, TConfig& config, const ReportChoices& choices,
                                  Prompter& prompter, DateTime today);

}  // namespace tikora::admin
