/*
 * FillIfEmpty seeds a new database one table at a time. It opens the table and, if any row is
 * already there, writes nothing. Otherwise it appends every given row under a write transaction on
 * that table and commits once. FillDemoData calls it for clients, accounts, job codes, items, work
 * groups, time records and expenses, then for the Security table with three generated log-ins.
 * FillReportCatalogue calls it only for Reports. Time records and expenses are dated back from
 * Today(), so the demonstration history always lies in the recent past. Each table is judged on
 * its own, so a partly populated database gets only its empty tables filled.
 */
#include "admin/demo_data.h"

#include <functional>

#include "core/datetime.h"
#include "core/password.h"
#include "engine/table.h"

namespace tikora::admin {
namespace {

using engine::Value;
using Row = std::vector<std::pair<const char*, Value>>;

Value T(const char* text) {
  return Value::Text(text);
}
Value B(bool b) {
  return Value::Boolean(b);
}
Value N(double d) {
  return Value::Float(d);
}
Value I(std::int64_t i) {
  return Value::Integer(i);
}

// Appends `rows` to `table` when it is empty; returns whether it did.
bool FillIfEmpty(engine::Database& db, const char* table, const std::vector<Row>& rows) {
  engine::Table t(db, table);
  t.Open();
  // A single existing row is enough to leave the whole table alone; a partly filled table is never
  // completed.
  if (t.RecordCount() > 0) return false;
  // Every row is posted inside one transaction on this one table and committed together after the
  // last Post.
  engine::WriteTransaction transaction(db, {table});
  for (const auto& row : rows) {
    t.Append();
    for (const auto& [field, value] : row) t.SetFieldValue(field, value);
    t.Post();
  }
  transaction.Commit();
  return true;
}

std::vector<Row> BuiltInReportCatalogue() {
  const std::pair<const char*, const char*> entries[] = {
      {"Time Sheet by Charge Account", "rTimeSheet.frf"},
      {"Time Sheet by Job Code", "rTimeSheet.frf"},
      {"Time Sheet by Charge Account and Job Code", "rTimeSheet.frf"},
      {"Detail Time Report", "rDetailProjDate.frf"},
      {"Detail by Charge Account and Date", "rProjectSummary.frf"},
      {"Summary by Charge Account and Job Code", "rProjCodeSummary.frf"},
      {"Invoice", "rInvoice.frf"},
      {"Per Week Report", "rPerWeek.frf"},
      {"Report by Charge Account and Job Code", "rProject.frf"},
      {"Summary by Charge Account and User", "rProjSummUser.frf"},
  };
  std::vector<Row> rows;
  // Each id serves as both ReportID and Position, numbering the entries 1 to 10 in list order.
  std::int64_t id = 1;
  for (const auto& [title, file] : entries) {
    rows.push_back({{"ReportID", I(id)},
                    {"ReportTitle", T(title)},
                    {"FileName", T(file)},
                    {"Position", I(id)},
                    {"Visible", B(true)}});
    ++id;
  }
  return rows;
}

// Finished records of the ordinary user and the superuser over the two weeks before `today`
// (never on `today` itself, so a new installation starts the day with no hours booked), enough
// for every catalogue report to show groups, totals and an invoice.
std::vector<Row> TimeRecords(DateTime today) {
  struct Entry {
    const char* user;
    const char* account;
    const char* job;
    const char* client;
    int days_back;
    int start_hour, start_minute, end_hour, end_minute;
    const char* comment;
    bool billable;
  };
  // Days back run from 1 to 11, so no record falls on today. The rows with an empty client and
  // Billable false are the unbilled internal work.
  const Entry entries[] = {
      {"jsmith", "WEB01", "DEV", "ACME", 3, 8, 30, 12, 0, "Product pages", true},
      {"jsmith", "WEB01", "MEET", "ACME", 3, 13, 0, 14, 15, "Review with the client", true},
      {"jsmith", "MAINT", "SUPP", "BOLT", 2, 9, 0, 11, 30, "Backup check", true},
      {"jsmith", "WEB01", "DEV", "ACME", 1, 9, 15, 12, 45, "Checkout flow", true},
      {"jsmith", "INTERN", "DOC", "", 1, 13, 30, 15, 0, "Team handbook", false},
      {"Superuser", "WEB01", "DOC", "ACME", 2, 10, 0, 12, 30, "Editor guide", true},
      {"Superuser", "ADMIN", "MEET", "", 4, 9, 0, 10, 0, "Weekly planning", false},
      {"jsmith", "WEB01", "DEV", "ACME", 8, 8, 45, 12, 15, "Product search", true},
      {"jsmith", "WEB01", "MEET", "ACME", 9, 14, 0, 15, 30, "Kick-off", true},
      {"jsmith", "MAINT", "SUPP", "BOLT", 10, 10, 0, 11, 0, "Server updates", true},
      {"Superuser", "MAINT", "SUPP", "BOLT", 11, 8, 0, 9, 45, "Mail outage", true},
      {"Superuser", "ADMIN", "MEET", "", 11, 13, 0, 14, 0, "Weekly planning", false},
  };
  auto at = [&](int days_back, int hour, int minute) {
    // The time of day is added as a fraction of the day, minutes over 1440. For example, 3 days
    // back at 08:30 gives today.days − 3 + 510/1440, about 0.354 past that midnight.
    return Value::Date(DateTime(today.days - days_back + (hour * 60 + minute) / 1440.0));
  };
  std::vector<Row> rows;
  for (const Entry& e : entries) {
    rows.push_back({{"User ID", T(e.user)},
                    {"Account", T(e.account)},
                    {"Job_Code", T(e.job)},
                    {"ClientID", T(e.client)},
                    {"Start Time", at(e.days_back, e.start_hour, e.start_minute)},
                    {"End Time", at(e.days_back, e.end_hour, e.end_minute)},
                    {"Comments", T(e.comment)},
                    {"Billable", B(e.billable)}});
  }
  return rows;
}

std::vector<Row> Expenses(DateTime today) {
  // Expense dates are whole days with no time part, so they fall at midnight.
  auto day = [&](int days_back) { return Value::Date(DateTime(today.days - days_back)); };
  return {
      {{"UserID", T("jsmith")},
       {"Account", T("WEB01")},
       {"JobCode", T("MEET")},
       {"ClientID", T("ACME")},
       {"Description", T("Travel to the client (120 km)")},
       {"Amount", N(36)},
       {"ExpenseDate", day(3)}},
      {{"UserID", T("jsmith")},
       {"Account", T("WEB01")},
       {"JobCode", T("DEV")},
       {"ClientID", T("ACME")},
       {"Description", T("Hosting, test shop")},
       {"Amount", N(25)},
       {"ExpenseDate", day(8)}},
  };
}

}  // namespace

// The results of these FillIfEmpty calls are ignored. Only the Security fill decides what is
// returned.
std::vector<DemoLogin> FillDemoData(engine::Database& db) {
  FillIfEmpty(db, "Clients",
              {
                  {{"ClientID", T("ACME")},
                   {"Name", T("Acme Trading Ltd")},
                   {"Contact", T("Ann Miller")},
                   {"City", T("Springfield")},
                   {"Rate", N(85)},
                   {"Active", B(true)}},
                  {{"ClientID", T("BOLT")},
                   {"Name", T("Bolt & Nut Works")},
                   {"Contact", T("Ben Ortiz")},
                   {"City", T("Riverton")},
                   {"Rate", N(65)},
                   {"Active", B(true)}},
              });
  FillIfEmpty(
      db, "Accounts",
      {
          {{"Charge Account", T("ADMIN")}, {"Description", T("Administration")}, {"Rate", N(0)}},
          {{"Charge Account", T("WEB01")},
           {"Description", T("Web shop redesign")},
           {"Rate", N(85)},
           {"Client", T("ACME")}},
          {{"Charge Account", T("MAINT")},
           {"Description", T("Maintenance contract")},
           {"Rate", N(65)},
           {"Client", T("BOLT")}},
          {{"Charge Account", T("INTERN")},
           {"Description", T("Internal projects")},
           {"Rate", N(0)}},
      });
  FillIfEmpty(db, "JobCodes",
              {
                  {{"Job Code", T("DEV")}, {"Description", T("Development")}, {"Rate", N(90)}},
                  {{"Job Code", T("MEET")}, {"Description", T("Meetings")}, {"Rate", N(70)}},
                  {{"Job Code", T("SUPP")},
                   {"Description", T("Support")},
                   {"Rate", N(65)},
                   {"ChargeAccount", T("MAINT")}},
                  {{"Job Code", T("DOC")}, {"Description", T("Documentation")}, {"Rate", N(60)}},
              });
  FillIfEmpty(
      db, "Items",
      {
          {{"ItemID", T("TRAVEL")}, {"Description", T("Travel (per km)")}, {"Cost", N(0.3)}},
          {{"ItemID", T("HOSTING")}, {"Description", T("Hosting (per month)")}, {"Cost", N(25)}},
      });
  FillIfEmpty(db, "WorkGrp",
              {
                  {{"WorkGroup", T("Office")}, {"User ID", T("Administrator")}},
                  {{"WorkGroup", T("Office")}, {"User ID", T("jsmith")}},
              });
  FillIfEmpty(db, "TimeHist", TimeRecords(Today()));
  FillIfEmpty(db, "Expenses", Expenses(Today()));

  // Each password comes from RandomHex(6). Only HashPassword's result goes into the table, so this
  // list is the only copy of the plain text.
  std::vector<DemoLogin> logins = {
      {"Administrator", RandomHex(6)}, {"Superuser", RandomHex(6)}, {"jsmith", RandomHex(6)}};
  std::vector<Row> rows;
  for (const auto& l : logins)
    rows.push_back({{"LoginID", T(l.login_id.c_str())},
                    {"Password", Value::Text(HashPassword(l.password))},
                    {"Rate", N(0)}});
  // If Security already held rows, none of these log-ins were written, so the list is emptied and
  // the caller has nothing to show. The other tables may still have been filled above.
  if (!FillIfEmpty(db, "Security", rows)) logins.clear();
  return logins;
}

bool FillReportCatalogue(engine::Database& db) {
  // This does not depend on the demonstration data. It fills the catalogue only when Reports is
  // empty and reports whether it did.
  return FillIfEmpty(db, "Reports", BuiltInReportCatalogue());
}

}  // namespace tikora::admin
