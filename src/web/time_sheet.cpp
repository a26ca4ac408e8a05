#include "web/time_sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/html_escape.h"
#include "core/language.h"
#include "core/security.h"
#include "core/text_helpers.h"
#include "core/user_error.h"
#include "web/fragments.h"
#include "web/input.h"
#include "web/web_queries.h"

namespace tikora::web {
namespace {

using engine::Value;

// The charge account, job code and client that a sheet row stands for; compared exactly, as the
// sheet groups the week's entries. An empty code stands for none (stored as NULL).
struct Group {
  std::string account, job_code, client;
  bool operator==(const Group&) const = default;
};

struct SheetRow {
  Group group;                  // as posted (a hidden list keeps the loaded value)
  std::optional<Group> loaded;  // the group the grid showed in this row, when it carried one
  std::string comment;
  bool comment_edited = false;                           // differs from the comment the grid showed
  std::array<std::optional<std::int64_t>, 7> length_ms;  // per day, in milliseconds
  int number = 0;                                        // the row's number in the form
};

Value TextOrNull(const std::string& text) {
  return text.empty() ? Value::Null() : Value::Text(text);
}

// A row the locks refuse; the other rows are stored.
class RowLocked : public UserError {
 public:
  using UserError::UserError;
};

// A stored whole-day entry of the week.
struct StoredEntry {
  std::int64_t id = 0;
  Group group;
  int day = 0;  // 0 to 6 within the week
  std::int64_t length_ms = 0;
  bool synchronised = false, printed = false;
  std::string invoice;
};

// Reads the codes of the posted rows. A code must fit its field and be listed in its table; a
// code the table no longer holds is also taken when the user's entries of the week carry it, so
// that a row showing such a code can still be saved.
class CodeReader {
 public:
  CodeReader(WebRequest& web, const std::vector<StoredEntry>& week) : request_(web.request) {
    TDM& dm = web.dm;
    accounts_ = dm.ChargeAccounts();
    job_codes_ = dm.JobCodes();
    clients_ = dm.Clients();
    for (const StoredEntry& entry : week) {
      accounts_.push_back(entry.group.account);
      job_codes_.push_back(entry.group.job_code);
      clients_.push_back(entry.group.client);
    }
    account_size_ = dm.TimeHistFieldSize("Account");
    job_code_size_ = dm.TimeHistFieldSize("Job_Code");
    client_size_ = dm.TimeHistFieldSize("ClientID");
  }

  Group Posted(const std::string& suffix) const {
    return {ListedCode(request_, "Account" + suffix, account_size_, accounts_),
            ListedCode(request_, "JobCode" + suffix, job_code_size_, job_codes_),
            ListedCode(request_, "Client" + suffix, client_size_, clients_)};
  }
  // The group the grid showed: it only names entries to replace, so it needs to fit only.
  Group Loaded(const std::string& suffix) const {
    return {BoundedText(request_, "OrigAccount" + suffix, account_size_),
            BoundedText(request_, "OrigJobCode" + suffix, job_code_size_),
            BoundedText(request_, "OrigClient" + suffix, client_size_)};
  }

 private:
  const Request& request_;
  std::vector<std::string> accounts_, job_codes_, clients_;
  std::size_t account_size_ = 0, job_code_size_ = 0, client_size_ = 0;
};

// The length of one cell in milliseconds, the precision entries are stored at; a cell that is
// zero at that precision is no entry.
std::optional<std::int64_t> CellLength(const Request& request, const std::string& field) {
  const std::optional<double> hours = Hours(request, field);
  if (!hours) return std::nullopt;
  const std::int64_t length_ms = std::llround(*hours * static_cast<double>(kMsPerHour));
  return length_ms == 0 ? std::nullopt : std::optional<std::int64_t>(length_ms);
}

std::vector<SheetRow> ReadRows(WebRequest& web, const std::vector<StoredEntry>& week) {
  const Request& request = web.request;
  const TConfig& config = web.Config();
  const CodeReader codes(web, week);
  std::vector<SheetRow> rows;
  // Rows beyond the first ten are read while the form carries them: every row the page shows.
  for (int r = 0;; ++r) {
    const std::string suffix = std::to_string(r);
    const std::string account = request.RequestValue("Account" + suffix);
    if (account.empty()) {
      if (r >= kSheetRows && request.RequestValue("D1" + suffix).empty()) break;
      continue;
    }
    SheetRow row{codes.Posted(suffix),
                 std::nullopt,
                 BoundedText(request, "Comments" + suffix, kMaxCommentLength),
                 false,
                 {},
                 r};
    if (!request.RequestValue("OrigAccount" + suffix).empty()) {
      row.loaded = codes.Loaded(suffix);
      // A list the page does not show posts nothing; the user cannot have changed it.
      if (!config.JobCodeVis) row.group.job_code = row.loaded->job_code;
      if (!config.ClientVis) row.group.client = row.loaded->client;
      row.comment_edited =
          row.comment != BoundedText(request, "OrigComments" + suffix, kMaxCommentLength);
    }
    for (int d = 1; d <= 7; ++d)
      row.length_ms[d - 1] = CellLength(request, "D" + std::to_string(d) + suffix);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Rows whose groups are stored together: a row that moves its hours from the loaded group to
// another links both, so that the hours leave one and reach the other in one transaction.
struct SaveUnit {
  std::vector<Group> groups;
  std::vector<const SheetRow*> rows;
};

bool Holds(const SaveUnit& unit, const Group& group) {
  return std::find(unit.groups.begin(), unit.groups.end(), group) != unit.groups.end();
}

std::vector<SaveUnit> SaveUnits(const std::vector<SheetRow>& rows) {
  std::vector<SaveUnit> units;
  for (const SheetRow& row : rows) {
    std::vector<Group> keys{row.group};
    if (row.loaded && *row.loaded != row.group) keys.push_back(*row.loaded);
    SaveUnit joined{keys, {&row}};
    for (auto unit = units.begin(); unit != units.end();) {
      const bool linked = std::any_of(keys.begin(), keys.end(),
                                      [&](const Group& key) { return Holds(*unit, key); });
      if (!linked) {
        ++unit;
        continue;
      }
      for (const Group& group : unit->groups)
        if (!Holds(joined, group)) joined.groups.push_back(group);
      joined.rows.insert(joined.rows.begin(), unit->rows.begin(), unit->rows.end());
      unit = units.erase(unit);
    }
    units.push_back(std::move(joined));
  }
  return units;
}

// The user's closed entries of the week that start at midnight (the sheet's entries), by ID.
std::vector<StoredEntry> ReadWeek(TDM& dm, DateTime first_day) {
  // The week's "Start Time" range chooses the index; the unary plus keeps the user's from it.
  // DISTINCT keeps the result read-only (each row carries its ID).
  engine::Query& query = dm.Prepared(
      "SELECT DISTINCT ID,Account,Job_Code,ClientID,[Start Time],[End Time],Synch,Printed,Invoice"
      " FROM TimeHist WHERE +[User ID] = :UserId AND CAST([Start Time] AS TIME) = '00:00'"
      " AND [Start Time] >= :FirstDate AND [Start Time] < :EndDate AND [End Time] <> NULL"
      " ORDER BY ID");
  query.SetParam("UserId", Value::Text(UserKey(dm.Config().CurrentUserId)));
  query.SetParam("FirstDate", Value::Date(first_day));
  query.SetParam("EndDate", Value::Date(DateTime(first_day.days + 7)));
  query.Open();
  std::vector<StoredEntry> entries;
  for (query.First(); !query.Eof(); query.Next()) {
    const std::int64_t start = ToMilliseconds(query.FieldValue("Start Time").AsDateTime());
    entries.push_back({query.FieldValue("ID").AsInteger(),
                       {query.FieldValue("Account").AsText(), query.FieldValue("Job_Code").AsText(),
                        query.FieldValue("ClientID").AsText()},
                       static_cast<int>((start - ToMilliseconds(first_day)) / kMsPerDay),
                       ToMilliseconds(query.FieldValue("End Time").AsDateTime()) - start,
                       query.FieldValue("Synch").AsBoolean(),
                       query.FieldValue("Printed").AsBoolean(),
                       query.FieldValue("Invoice").AsText()});
  }
  query.Close();
  return entries;
}

// The hours posted for one day of a group: one cell per row showing the group.
struct PostedCell {
  std::int64_t length_ms = 0;
  const std::string* comment = nullptr;
  bool comment_edited = false;
};

std::string GroupText(const Group& group) {
  std::string text = group.account;
  for (const std::string* code : {&group.job_code, &group.client})
    if (!code->empty()) text += " / " + *code;
  return text;
}

// Writes the group's hours of one day; every write is a parameterised statement.
class DayWriter {
 public:
  DayWriter(WebRequest& web, DateTime first_day) : web_(web), first_day_(first_day) {}

  // Brings the stored entries of `day` in line with the posted cells. Posted back unchanged (the
  // same total, the comment not edited), nothing is touched, so invoice numbers, marks, items and
  // per-day comments stay. Else the n-th entry takes the n-th cell's hours and comment, surplus
  // entries are deleted and surplus cells appended. Throws, naming the entry, when a change would
  // hit a locked entry.
  void Reconcile(const Group& group, int day, const std::vector<PostedCell>& cells,
                 const std::vector<const StoredEntry*>& stored) {
    const bool comment_edited = std::any_of(cells.begin(), cells.end(),
                                            [](const PostedCell& c) { return c.comment_edited; });
    if (!comment_edited && cells.empty() == stored.empty() && Total(cells) == Total(stored)) return;
    for (std::size_t i = 0; i < std::max(cells.size(), stored.size()); ++i) {
      if (i < cells.size() && i < stored.size()) {
        if (cells[i].length_ms == stored[i]->length_ms && !cells[i].comment_edited) continue;
        RequireChangeable(*stored[i]);
        Update(*stored[i], cells[i]);
      } else if (i < stored.size()) {
        RequireChangeable(*stored[i]);
        Delete(*stored[i]);
      } else {
        Insert(group, day, cells[i]);
      }
    }
  }

 private:
  static std::int64_t Total(const std::vector<PostedCell>& cells) {
    std::int64_t total = 0;
    for (const PostedCell& cell : cells) total += cell.length_ms;
    return total;
  }
  static std::int64_t Total(const std::vector<const StoredEntry*>& entries) {
    std::int64_t total = 0;
    for (const StoredEntry* entry : entries) total += entry->length_ms;
    return total;
  }

  // An invoiced entry is billed as it stands; synchronised and printed ones follow the rules of
  // the security settings.
  void RequireChangeable(const StoredEntry& entry) const {
    const TConfig& config = web_.Config();
    RuleOptions options;
    options.allow_synch_edits = config.AllowSynchEdits;
    options.allow_printed_edits = config.AllowPrintedEdits;
    const bool security = web_.dm.Secure().SecuritySwitch();
    std::string reason;
    if (!entry.invoice.empty()) {
      reason = TranslateMessage("invoice") + " " + entry.invoice;
    } else if (entry.synchronised &&
               RuleApplies(Rule::SynchronisedRecordsLocked, security, config.Rights, options)) {
      reason = TranslateMessage("synchronised");
    } else if (entry.printed &&
               RuleApplies(Rule::PrintedRecordsLocked, security, config.Rights, options)) {
      reason = TranslateMessage("printed");
    } else {
      return;
    }
    // "This row was not saved: the entry of ADMIN / DESIGN on 2020-03-02 is locked (printed)."
    throw RowLocked(TranslateMessage("This row was not saved: the entry of") + " " +
                    GroupText(entry.group) + " " + TranslateMessage("on") + " " +
                    IsoDate(DateTime(first_day_.days + entry.day)) + " " +
                    TranslateMessage("is locked") + " (" + reason + ").");
  }

  void Update(const StoredEntry& entry, const PostedCell& cell) {
    engine::Query& update = web_.dm.Prepared(
        "UPDATE TimeHist SET [End Time] = :EndTime, Comments = :Comments WHERE ID = :ID");
    update.SetParam("EndTime", Value::Date(FromMilliseconds(DayStart(entry.day) + cell.length_ms)));
    update.SetParam("Comments", TextOrNull(*cell.comment));
    update.SetParam("ID", Value::Integer(entry.id));
    update.ExecSQL();
  }

  void Delete(const StoredEntry& entry) {
    engine::Query& remove = web_.dm.Prepared("DELETE FROM TimeHist WHERE ID = :ID");
    remove.SetParam("ID", Value::Integer(entry.id));
    remove.ExecSQL();
  }

  void Insert(const Group& group, int day, const PostedCell& cell) {
    engine::Query& insert = web_.dm.Prepared(
        "INSERT INTO TimeHist ([User ID], Account, Job_Code, [Start Time], [End Time], Comments,"
        " ClientID) VALUES (:UserId, :Account, :JobCode, :StartTime, :EndTime, :Comments,"
        " :ClientID)");
    const std::int64_t start = DayStart(day);
    insert.SetParam("UserId", Value::Text(UserKey(web_.Config().CurrentUserId)));
    insert.SetParam("Account", Value::Text(group.account));
    insert.SetParam("JobCode", TextOrNull(group.job_code));
    insert.SetParam("StartTime", Value::Date(FromMilliseconds(start)));
    insert.SetParam("EndTime", Value::Date(FromMilliseconds(start + cell.length_ms)));
    insert.SetParam("Comments", TextOrNull(*cell.comment));
    insert.SetParam("ClientID", TextOrNull(group.client));
    insert.ExecSQL();
  }

  std::int64_t DayStart(int day) const { return ToMilliseconds(first_day_) + day * kMsPerDay; }

  WebRequest& web_;
  DateTime first_day_;
};

// Stores the unit's groups: each group's hours of the week become those its rows post (none for a
// group that only a row's loaded group names: its hours moved to the row's new group).
void StoreUnit(WebRequest& web, const SaveUnit& unit, DateTime first_day) {
  const std::vector<StoredEntry> week = ReadWeek(web.dm, first_day);
  DayWriter writer(web, first_day);
  for (const Group& group : unit.groups) {
    for (int day = 0; day < 7; ++day) {
      std::vector<PostedCell> cells;
      for (const SheetRow* row : unit.rows) {
        const std::optional<std::int64_t>& length = row->length_ms[static_cast<std::size_t>(day)];
        if (row->group == group && length)
          cells.push_back({*length, &row->comment, row->comment_edited});
      }
      std::vector<const StoredEntry*> stored;
      for (const StoredEntry& entry : week)
        if (entry.group == group && entry.day == day) stored.push_back(&entry);
      writer.Reconcile(group, day, cells, stored);
    }
  }
}

// The first day of the posted week. All seven days must lie within the calendar range of posted
// dates (input.h): a day of the year 10000 would be written as a text that no reader takes back,
// and a day before 1900 as another instant.
DateTime PostedWeekStart(WebRequest& web) {
  const DateTime first_day = SheetWeekStart(web.Config(), RequiredDate(web.request, "TSDate"));
  if (first_day < EncodeDate(kFirstPostedYear, 1, 1) ||
      DateTime(first_day.days + 6) > EncodeDate(kLastPostedYear, 12, 31)) {
    throw BadInput("TSDate", "The field TSDate holds '" + web.request.RequestValue("TSDate") +
                                 "', which is not a date of a week from 1900-01-01 to 9999-12-31.");
  }
  return first_day;
}

// A day of the sheet holds at most 24 hours: the posted cells of the day, with the stored entries
// of groups that no row posts (they stay as they are). A day over that is bad input, naming the
// cell that takes it over.
void RequireDaysWithin24Hours(const std::vector<SheetRow>& rows,
                              const std::vector<StoredEntry>& week, DateTime first_day) {
  std::vector<Group> posted;
  for (const SheetRow& row : rows) {
    posted.push_back(row.group);
    if (row.loaded) posted.push_back(*row.loaded);
  }
  for (int day = 0; day < 7; ++day) {
    std::int64_t total_ms = 0;
    for (const StoredEntry& entry : week)
      if (entry.day == day && std::find(posted.begin(), posted.end(), entry.group) == posted.end())
        total_ms += entry.length_ms;
    for (const SheetRow& row : rows) {
      total_ms += row.length_ms[static_cast<std::size_t>(day)].value_or(0);
      if (total_ms <= kMsPerDay) continue;
      const std::string field = "D" + std::to_string(day + 1) + std::to_string(row.number);
      throw BadInput(field, "The field " + field + " takes the hours of " +
                                IsoDate(DateTime(first_day.days + day)) +
                                " past 24; a day holds at most 24 hours.");
    }
  }
}

}  // namespace

void SaveTimeSheet(WebRequest& web) {
  const DateTime first_day = PostedWeekStart(web);
  const std::vector<StoredEntry> week = ReadWeek(web.dm, first_day);
  const std::vector<SheetRow> rows = ReadRows(web, week);
  RequireDaysWithin24Hours(rows, week, first_day);

  engine::Database& db = web.dm.Database();
  // A unit the database refuses is rolled back; the other units are still stored, and the request
  // then fails with the first refusal, so that the user is told the save was not complete.
  std::exception_ptr refused;
  for (const SaveUnit& unit : SaveUnits(rows)) {
    try {
      engine::WriteTransaction transaction(db, {"TimeHist"});
      StoreUnit(web, unit, first_day);
      CommitWrite(web, transaction);
    } catch (const RowLocked& error) {
      ReportProblem(web, HtmlEscape(error.what()));
    } catch (...) {
      if (!refused) refused = std::current_exception();
    }
  }
  if (refused) std::rethrow_exception(refused);
  web.writes_done = true;
  ShowPage(web, PageKind::Main);
}

}  // namespace tikora::web
