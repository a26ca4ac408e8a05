// Where things stand: the figures an administrator opens the program to learn — who is punched
// in and since when, this week's hours per employee, hours not yet invoiced per client, the last
// backup and entries that need a look.
//
// Every figure comes from a set-based read that an index of TimeHist answers (running records by
// "End Time", the week by "Start Time", the uninvoiced records by "Invoice"), so the cost follows
// the rows that answer, not the size of the history. The one exception is the search for negative
// entries (an end before the start), a comparison of two fields of each row that no index holds;
// it reads only the "Start Time" and "End Time" of each row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/data_access.h"
#include "core/config.h"
#include "core/datetime.h"

namespace tikora::engine {
class Database;
}

namespace tikora::admin {

// A running time record (no "End Time").
struct PunchedIn {
  std::int64_t id = 0;
  std::string user, account;
  DateTime since;
};

// Finished hours of one employee in the current week (records that start in it).
struct WeekHours {
  std::string user;
  double hours = 0;
};

// Finished, billable time records of one client that no invoice bills yet.
struct UninvoicedHours {
  std::string client;
  double hours = 0;
  std::int64_t records = 0;
};

// An entry, or a table, that needs the administrator's attention.
struct DayWarning {
  enum class Kind {
    OpenTooLong,   // running for more than a day
    Negative,      // ends before it starts
    DamagedTable,  // repaired (or left closed) when the program started
  };
  Kind kind = Kind::OpenTooLong;
  std::int64_t id = 0;  // the time record (0 for a damaged table)
  std::string user;     // the record's employee
  DateTime start;       // the record's start
  double hours = 0;     // OpenTooLong: running so far; Negative: the (negative) length
  std::string table;    // DamagedTable: the table's name
  std::string message;  // DamagedTable: what the repair reported
};

struct DayState {
  DateTime now;
  DateTime week_start;                      // midnight of the week's first day ("DayOfWeek")
  double working_day_hours = 0;             // 0: the working day is not set
  std::vector<PunchedIn> punched_in;        // oldest first
  std::vector<WeekHours> week;              // by employee
  std::vector<UninvoicedHours> uninvoiced;  // by client
  std::optional<BackupFile> last_backup;
  std::vector<DayWarning> warnings;  // damaged tables, then running too long, then negative
};

// What the figures depend on besides the tables.
struct DayStateSettings {
  int first_weekday = 1;                    // 0 Sunday ... 6 Saturday, as "DayOfWeek"
  double working_day_hours = 0;             // see WorkingDayHours
  std::string backup_folder;                // where backups are written
  std::vector<std::string> damage_reports;  // "Table: what happened", as the data module keeps them
};

// The settings part of the day state, from the configuration and the data module's damage reports.
DayStateSettings DayStateSettingsOf(const TSettings& settings,
                                    std::vector<std::string> damage_reports);

// The length of the working day in hours: from "DayStart" to "DayEnd" less the lunch from
// "LunchStart" to "LunchEnd" (a lunch that is not set, or not inside the day, takes nothing).
// 0 when the day's start or end is not set, unreadable, or the end is not after the start.
double WorkingDayHours(const TSettings& settings);

// The figures at `now` (local wall clock) from the TimeHist table of `db`.
DayState ComputeDayState(engine::Database& db, const DayStateSettings& settings, DateTime now);

}  // namespace tikora::admin
