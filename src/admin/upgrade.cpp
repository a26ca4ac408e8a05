/*
 * Holds the per-table list of layout steps that bring old table definitions forward, and the run
 * that applies them. MakeSteps builds the list once and UpgradeSteps caches it. ApplyUpgradeSteps
 * walks the list against one definition in memory, and each applied step sets the version that the
 * next step's condition is tested against. UpdateDatabase moves the comments file, opens every
 * table of kFormatCheckOrder so old engine files are converted, then applies each table's steps
 * and rewrites the table with one restructure. Failures go into the report's lists instead of
 * stopping the run.
 */
#include "admin/upgrade.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/language.h"
#include "core/text_case.h"
#include "core/user_error.h"
#include "engine/errors.h"
#include "engine/maintenance.h"
#include "engine/table.h"

namespace tikora::admin {
namespace {

using engine::FieldDef;
using engine::FieldType;
using engine::IndexDef;
using engine::TableDef;
using engine::UserVersion;
using C = engine::IndexCompression;

// ---- Definition edits used by the steps ----------------------------------------------------

FieldDef Field(int number, std::string name, FieldType type, int size = 0,
               std::string default_value = {}) {
  return FieldDef{number, std::move(name), type, size, false, std::move(default_value)};
}

IndexDef Index(std::string name, std::vector<std::string> fields, C compression,
               bool case_insensitive = false) {
  // Builds a named index that is not primary. Index1 is the one-field case, where the index takes
  // the field's name: Index1("Rate", C::Full) indexes Rate and is called Rate.
  return IndexDef{std::move(name), std::move(fields), false, false, case_insensitive,
                  false,           compression};
}

IndexDef Index1(const std::string& name, C compression, bool case_insensitive = false) {
  return Index(name, {name}, compression, case_insensitive);
}

IndexDef PrimaryIndex(std::vector<std::string> fields, C compression, bool case_insensitive) {
  // The primary index has an empty name and sets both leading flags, and AddIndex reads its
  // primary flag to place it at position 0.
  return IndexDef{"", std::move(fields), true, true, case_insensitive, false, compression};
}

// Index `position` of the list, the primary index counting as position 0.
IndexDef& IndexAt(TableDef& def, std::size_t position) {
  // A position past the end throws UserError. ApplyUpgradeSteps turns that into the step's error
  // instead of indexing out of range.
  if (position >= def.indexes.size())
    throw UserError("Table " + def.name + " has no index at position " + std::to_string(position));
  return def.indexes[position];
}

void DropIndexAt(TableDef& def, std::size_t position) {
  // Called only for its range check, so a missing position fails before erase runs.
  IndexAt(def, position);
  def.indexes.erase(def.indexes.begin() + static_cast<std::ptrdiff_t>(position));
}

void AddField(TableDef& def, FieldDef field) {
  // Refuses a duplicate name, so a step run against a definition that already has the field stops
  // with an error instead of adding the field twice.
  if (def.FindField(field.name) != nullptr)
    throw UserError("Table " + def.name + " already has a field " + field.name);
  def.fields.push_back(std::move(field));
}

void InsertField(TableDef& def, std::size_t position, FieldDef field) {
  if (def.FindField(field.name) != nullptr)
    throw UserError("Table " + def.name + " already has a field " + field.name);
  // A position past the end appends, so position 5 in a three-field table becomes position 3.
  if (position > def.fields.size()) position = def.fields.size();
  def.fields.insert(def.fields.begin() + static_cast<std::ptrdiff_t>(position), std::move(field));
}

void AddIndex(TableDef& def, IndexDef index) {
  // A primary index always goes to the front, which keeps position 0 as the primary index. Every
  // other index is appended.
  if (index.primary) {
    def.indexes.insert(def.indexes.begin(), std::move(index));
  } else {
    def.indexes.push_back(std::move(index));
  }
}

// ---- Version conditions ---------------------------------------------------------------------

auto Exactly(int major, int minor) {
  // Conditions are tested against the version left by the previous applied step. A TimeHist at 1.0
  // matches Exactly(1, 0), becomes 1.1 and then matches Major1MinorBelow(2).
  return [=](UserVersion v) { return v.major == major && v.minor == minor; };
}
auto MajorBelow2MinorZero() {
  // Matches 0.0 and 1.0, and any lower major with minor 0.
  return [](UserVersion v) { return v.major < 2 && v.minor == 0; };
}
auto Major1MinorBelow(int minor) {
  // Major1MinorBelow(6) matches 1.0 through 1.5, so one step also catches a table that skipped
  // intermediate versions.
  return [=](UserVersion v) { return v.major == 1 && v.minor < minor; };
}

std::vector<UpgradeStep> MakeSteps() {
  std::vector<UpgradeStep> s;
  // Steps must be added in ascending version order, with all steps of one table together.
  // ApplyUpgradeSteps tries them in list order in a single pass, and TablesWithSteps collapses
  // only adjacent repeats.
  auto add = [&](std::string table, std::string condition, std::function<bool(UserVersion)> when,
                 std::function<void(TableDef&)> change, UserVersion to) {
    s.push_back({std::move(table), std::move(condition), std::move(when), std::move(change), to});
  };

  add("Accounts", "major < 2 and minor = 0", MajorBelow2MinorZero(),
      [](TableDef& d) { AddIndex(d, Index1("Description", C::None, true)); }, {1, 1});
  add("Accounts", "1.1", Exactly(1, 1),
      [](TableDef& d) {
        // Position 1 is the first index after the primary one. A definition without it makes this
        // step fail with UserError.
        IndexAt(d, 1).compression = C::Full;
        AddIndex(d, Index1("Rate", C::Full));
        AddIndex(d, Index1("Client", C::Full, true));
      },
      {1, 2});
  add("Accounts", "1.2", Exactly(1, 2),
      [](TableDef& d) {
        AddField(d, Field(5, "Active", FieldType::Boolean, 0, "True"));
        AddIndex(d, Index1("Active", C::DupByte));
      },
      {1, 3});

  add("Archive", "major = 1 and minor <= 5", Major1MinorBelow(6),
      [](TableDef& d) {
        AddField(d, Field(10, "Invoice", FieldType::String, 10));
        // The index list is rebuilt from nothing with the primary first, so later positions do not
        // depend on what the stored definition held.
        d.indexes.clear();
        AddIndex(d, PrimaryIndex({"ID"}, C::None, false));
        for (const char* f : {"Account", "User ID", "Job_Code", "ClientID"})
          AddIndex(d, Index1(f, C::Full, true));
        for (const char* f : {"Synch", "End Time", "Start Time"})
          AddIndex(d, Index1(f, C::DupByte));
        AddIndex(d, Index1("Invoice", C::Full, true));
      },
      {1, 6});
  add("Archive", "1.6", Exactly(1, 6),
      [](TableDef& d) {
        // When the table came through the previous step, position 2 (counting the primary as 0) is
        // the User ID index.
        IndexDef& ix = IndexAt(d, 2);
        ix.unique = false;
        ix.case_insensitive = false;
        ix.descending = false;
      },
      {1, 7});
  add("Archive", "1.7", Exactly(1, 7),
      [](TableDef& d) {
        AddField(d, Field(11, "Printed", FieldType::Boolean));
        AddField(d, Field(12, "Billable", FieldType::Boolean));
        AddField(d, Field(13, "Item", FieldType::String, 10));
        AddField(d, Field(14, "NumItems", FieldType::Word));
      },
      {1, 8});

  add("Clients", "major < 2 and minor = 0", MajorBelow2MinorZero(),
      [](TableDef& d) {
        AddIndex(d, Index1("Name", C::Full, true));
        AddIndex(d, Index1("Contact", C::Full, true));
      },
      {1, 1});
  add("Clients", "1.1", Exactly(1, 1),
      [](TableDef& d) {
        AddField(d, Field(14, "Rate", FieldType::Currency, 0, "0"));
        AddField(d, Field(15, "Active", FieldType::Boolean, 0, "True"));
        AddIndex(d, Index1("Active", C::DupByte));
      },
      {1, 2});

  add("Estimate", "major < 2 and minor = 0", MajorBelow2MinorZero(),
      [](TableDef& d) {
        for (const char* f : {"Account", "JobCode", "ClientID", "UserID"})
          AddIndex(d, Index1(f, C::Full, true));
      },
      {1, 1});
  add("Estimate", "1.1", Exactly(1, 1),
      [](TableDef& d) {
        // Inserted as the second field. The four dates after it take numbers 11 to 14 from the
        // counter, ahead of Priority at 15.
        InsertField(d, 1, Field(10, "Description", FieldType::String, 15));
        int n = 11;
        for (const char* f : {"EstStart", "EstFinish", "ActStart", "ActFinish"})
          AddField(d, Field(n++, f, FieldType::Date, 0, "CURRENT_DATE"));
        AddField(d, Field(15, "Priority", FieldType::Word, 0, "0"));
        AddField(d, Field(16, "Status", FieldType::Word, 0, "0"));
        AddIndex(d, Index1("Status", C::DupByte));
      },
      {1, 2});

  add("Expenses", "1.0", Exactly(1, 0),
      [](TableDef& d) {
        AddField(d, Field(7, "Invoice", FieldType::String, 10));
        AddIndex(d, Index1("Invoice", C::None, true));
      },
      {1, 1});
  add("Expenses", "major = 1 and minor < 2", Major1MinorBelow(2),
      [](TableDef& d) { AddField(d, Field(8, "Amount", FieldType::Currency, 0, "0")); }, {1, 2});
  add("Expenses", "1.2", Exactly(1, 2),
      [](TableDef& d) { AddIndex(d, Index1("Description", C::Full, true)); }, {1, 3});
  add("Expenses", "1.3", Exactly(1, 3),
      [](TableDef& d) { AddField(d, Field(9, "ExpenseDate", FieldType::Date, 0, "CURRENT_DATE")); },
      {1, 4});

  add("TimeHist", "1.0", Exactly(1, 0),
      [](TableDef& d) { AddField(d, Field(8, "ClientID", FieldType::String, 10)); }, {1, 1});
  add("TimeHist", "major = 1 and minor < 2", Major1MinorBelow(2),
      [](TableDef& d) { AddField(d, Field(9, "Synch", FieldType::Boolean)); }, {1, 2});
  // Removes whatever index sits at position 1 of the definition. A definition with only the
  // primary index stops here with an error.
  add("TimeHist", "major = 1 and minor < 3", Major1MinorBelow(3),
      [](TableDef& d) { DropIndexAt(d, 1); }, {1, 3});
  add("TimeHist", "major = 1 and minor < 4", Major1MinorBelow(4),
      [](TableDef& d) {
        for (const char* f : {"Account", "User ID", "Job_Code", "ClientID"})
          AddIndex(d, Index1(f, C::None));
      },
      {1, 4});
  add("TimeHist", "major = 1 and minor < 5", Major1MinorBelow(5),
      [](TableDef& d) {
        AddField(d, Field(10, "Invoice", FieldType::String, 10));
        for (const char* f : {"Synch", "End Time", "Start Time"})
          AddIndex(d, Index1(f, C::DupByte));
        AddIndex(d, Index1("Invoice", C::Full));
        // These positions count the list as it stands after the new indexes are appended, with the
        // primary at 0.
        IndexAt(d, 1).compression = C::DupByte;
        IndexAt(d, 2).compression = C::DupByte;
        IndexAt(d, 3).compression = C::Full;
        IndexAt(d, 4).compression = C::Full;
      },
      {1, 5});
  add("TimeHist", "1.5", Exactly(1, 5),
      [](TableDef& d) {
        AddField(d, Field(11, "Printed", FieldType::Boolean));
        AddIndex(d, Index1("Printed", C::DupByte));
      },
      {1, 6});
  add("TimeHist", "1.6", Exactly(1, 6),
      [](TableDef& d) {
        AddField(d, Field(12, "Billable", FieldType::Boolean));
        AddField(d, Field(13, "Item", FieldType::String, 10));
        AddField(d, Field(14, "NumItems", FieldType::Word));
        AddIndex(d, Index("AccountEndTimeUserId", {"Account", "End Time", "User ID"}, C::DupByte));
      },
      {1, 7});

  add("Invoices", "1.0", Exactly(1, 0),
      [](TableDef& d) {
        // AddIndex inserts a primary without removing the old one, so the list is cleared first to
        // avoid two primary indexes.
        d.indexes.clear();
        AddIndex(d, PrimaryIndex({"Invoice"}, C::TrailByte, true));
        AddIndex(d, Index1("Client", C::Full, true));
        AddIndex(d, Index1("Paid", C::DupByte));
      },
      {1, 1});

  add("JobCodes", "major < 2 and minor = 0", MajorBelow2MinorZero(),
      [](TableDef& d) {
        d.indexes.clear();
        AddIndex(d, PrimaryIndex({"Job Code"}, C::TrailByte, true));
        AddIndex(d, Index1("Description", C::Full, true));
      },
      {1, 1});
  add("JobCodes", "1.1", Exactly(1, 1),
      [](TableDef& d) {
        AddField(d, Field(3, "Active", FieldType::Boolean, 0, "True"));
        AddIndex(d, Index1("Active", C::DupByte));
      },
      {1, 2});
  add("JobCodes", "1.2", Exactly(1, 2),
      [](TableDef& d) {
        InsertField(d, 2, Field(4, "Rate", FieldType::Currency));
        InsertField(d, 3, Field(5, "ChargeAccount", FieldType::String, 10));
        AddIndex(d, Index1("Rate", C::DupByte));
        AddIndex(d, Index1("ChargeAccount", C::Full));
      },
      {1, 3});

  add("Security", "1.0", Exactly(1, 0),
      [](TableDef& d) { AddField(d, Field(3, "Rate", FieldType::Currency, 0, "0")); }, {1, 1});

  add("WorkGrp", "1.0", Exactly(1, 0),
      [](TableDef& d) {
        // The old primary is removed before the two-field one takes position 0. The next step then
        // rebuilds the whole list with case-insensitive matching.
        DropIndexAt(d, 0);
        AddIndex(d, PrimaryIndex({"WorkGroup", "User ID"}, C::None, false));
      },
      {1, 1});
  add("WorkGrp", "1.1", Exactly(1, 1),
      [](TableDef& d) {
        d.indexes.clear();
        AddIndex(d, PrimaryIndex({"WorkGroup", "User ID"}, C::None, true));
        AddIndex(d, Index1("User ID", C::Full, true));
      },
      {1, 2});
  return s;
}

// The tables whose format is checked, in the installation's order.
const char* const kFormatCheckOrder[] = {"TimeHist", "Archive",  "Accounts", "Clients",  "Estimate",
                                         "Expenses", "Invoices", "Items",    "JobCodes", "Reports",
                                         "Security", "Users",    "WorkGrp"};

// Tables that have steps, in the order the upgrade visits them.
std::vector<std::string> TablesWithSteps() {
  std::vector<std::string> order;
  // Collapses adjacent repeats only, giving each table once in list order: Accounts, Archive,
  // Clients, Estimate, Expenses, TimeHist, Invoices, JobCodes, Security, WorkGrp.
  for (const auto& step : UpgradeSteps())
    if (order.empty() || order.back() != step.table) order.push_back(step.table);
  return order;
}

void MoveCommentsFile(const std::filesystem::path& dir, Prompter& prompter, UpgradeReport& report) {
  std::error_code ec;
  const auto from = dir / "Comments.txt";
  // A failed existence test counts as absent and reports nothing. Only a failed rename is recorded
  // and shown.
  if (!std::filesystem::exists(from, ec)) return;
  std::filesystem::rename(from, dir / "Comments.Dat", ec);
  if (ec) {
    std::string message = "Cannot move " + from.string() + ": " + ec.message();
    report.errors.push_back(message);
    prompter.Show(message, "Error", MessageKind::Error);
  }
}

// Brings one table to its current version. Returns false when the table was in use elsewhere.
bool UpgradeTable(engine::Database& db, const std::string& table, Prompter& prompter,
                  UpgradeReport& report) {
  auto show_error = [&](const std::string& message) {
    report.errors.push_back(message);
    prompter.Show(message, "Error", MessageKind::Error);
  };
  try {
    if (!db.TableExists(table)) return true;  // the presence check reports missing tables
    const std::string schema = db.ResolveTable(table);
    TableDef def = db.Definition(schema);
    // A step that fails leaves the steps before it in def. Those are still written below, and the
    // error is shown afterwards.
    StepsApplied applied = ApplyUpgradeSteps(def);
    if (applied.count > 0) {
      // The title comes from the table's current definition when one is known, not from the stored
      // one.
      if (auto current = engine::CurrentTableDef(table)) def.title = current->title;
      db.DetachIdle();  // our own shared hold would refuse the exclusive open
      // One rewrite covers every applied step, and only tables actually changed are listed as
      // upgraded.
      engine::Restructure(db, table, def);
      report.upgraded.push_back(table);
    }
    if (!applied.error.empty()) show_error(applied.error);
  } catch (const engine::EngineError& e) {
    // Access denied means another program holds the table. The caller sets update_failed, and the
    // table keeps its version without a message of its own.
    if (e.code() == engine::kErrAccessDenied) return false;
    if (engine::IsDamageError(e.code()))
      report.damaged.emplace_back(table, e.what());
    else
      show_error(e.what());
  } catch (const std::exception& e) {
    show_error(e.what());
  }
  return true;
}

}  // namespace

const std::vector<UpgradeStep>& UpgradeSteps() {
  // Built once on first use. Initialising a function-local static is thread-safe in standard C++.
  static const std::vector<UpgradeStep> steps = MakeSteps();
  return steps;
}

StepsApplied ApplyUpgradeSteps(TableDef& def) {
  StepsApplied result;
  for (const auto& step : UpgradeSteps()) {
    // Table names match without regard to ASCII case. The condition sees the version left by the
    // previous applied step.
    if (!EqualsAsciiNoCase(step.table, def.name) || !step.applies(def.version)) continue;
    // Each step works on a copy, so a throwing step leaves def exactly as it was after the last
    // successful one, and the remaining steps are not tried.
    TableDef next = def;
    try {
      step.change(next);
    } catch (const std::exception& e) {
      result.error = e.what();
      return result;
    }
    // The new version is set only after the change has succeeded.
    next.version = step.to;
    def = std::move(next);
    ++result.count;
  }
  return result;
}

void CheckTableFormat(engine::Database& db, std::string_view table) {
  try {
    engine::Table t(db, std::string(table));
    t.Open();
    t.Close();
  } catch (const engine::EngineError& e) {
    // Any other engine failure is left for later use of the table to report. Exceptions of other
    // types, and failures of the conversion itself, reach the caller.
    if (e.code() != engine::kErrOldFormat) return;
    // As before restructuring, the database's own idle hold is released first so the conversion
    // can open the file.
    db.DetachIdle();
    engine::ConvertTableFile(db, table);
  }
}

UpgradeReport UpdateDatabase(engine::Database& db, Prompter& prompter) {
  UpgradeReport report;
  MoveCommentsFile(db.directory(), prompter, report);
  // Every table is format-checked before any step runs, so the restructuring below works on files
  // already in the current engine format.
  for (const char* table : kFormatCheckOrder) {
    try {
      CheckTableFormat(db, table);
    } catch (const engine::EngineError& e) {
      if (engine::IsDamageError(e.code())) {
        report.damaged.emplace_back(table, e.what());
      } else {
        report.errors.push_back(e.what());
        prompter.Show(e.what(), "Error", MessageKind::Error);
      }
    } catch (const std::exception& e) {
      report.errors.push_back(e.what());
      prompter.Show(e.what(), "Error", MessageKind::Error);
    }
  }
  // A table in use does not stop the loop, and the other tables are still brought forward.
  for (const auto& table : TablesWithSteps())
    if (!UpgradeTable(db, table, prompter, report)) report.update_failed = true;
  // Releases idle holds left by the run before the program opens tables for use.
  db.DetachIdle();
  if (report.update_failed)
    prompter.Show(TranslateMessage(kUpdateFailedMessage), "Warning", MessageKind::Warning);
  return report;
}

}  // namespace tikora::admin
