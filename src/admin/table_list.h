// The data manager's table list: what each entry shows and which commands apply to it. CSV
// export, the record commands and the window all read this one table.
#pragma once

#include <array>

namespace tikora::admin {

struct TableListEntry {
  const char* caption;      // shown in the list (translated when shown)
  const char* table;        // the table's name; "" for the result of an SQL file
  const char* csv_file;     // the export's default file name; null: no export
  bool title_click_orders;  // a column title click orders the table (else it only sets the mark)
  bool reindexable;         // Reindex Table applies
};

// In list order: the entry numbers the window and the station options use.
inline constexpr std::array<TableListEntry, 14> kTableList = {{
    {"Charge Accounts", "Accounts", "Accounts.Csv", true, true},
    {"Clients", "Clients", "Clients.Csv", true, true},
    {"Job Codes", "JobCodes", "JobCodes.Csv", true, true},
    {"Time History", "TimeHist", "TimeHist.Csv", true, true},
    {"Time History Archive", "Archive", "Archive.Csv", true, true},
    {"Invoices", "Invoices", "Invoices.Csv", true, true},
    {"Estimates", "Estimate", "Estimates.Csv", true, true},
    {"Expenses", "Expenses", "Expenses.Csv", true, true},
    {"Items", "Items", nullptr, false, true},
    {"Reports", "Reports", nullptr, false, true},
    {"Work Groups", "WorkGrp", "WorkGroups.Csv", true, true},
    {"Users", "Users", "Users.Csv", true, true},
    {"Security", "Security", "Secure.Csv", false, true},
    {"SQL File", "", "Query.Csv", false, false},
}};

// The entry numbered `entry`; null outside the list.
inline const TableListEntry* TableListEntryAt(int entry) {
  return entry >= 0 && entry < static_cast<int>(kTableList.size())
             ? &kTableList[static_cast<std::size_t>(entry)]
             : nullptr;
}

}  // namespace tikora::admin
