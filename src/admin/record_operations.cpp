/*
 * Carries out the data manager's record commands on a RecordCursor: copying, cutting and pasting
 * through clipboard text, deleting selected or all records, finding and replacing in one column,
 * reindexing a table, and opening or editing SQL files. Long loops run under StoppableRun with a
 * ProgressMeter, so a cancel noticed at a report ends them and the user is told how many records
 * were done. Find and replace share a FindState. Each command records where it started, so a
 * search without a match returns there. The continue flag says whether an earlier step already
 * matched.
 */
#include "admin/record_operations.h"

#include "admin/time_order.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "admin/csv_transfer.h"
#include "admin/table_list.h"
#include "core/language.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "core/user_error.h"
#include "engine/errors.h"
#include "engine/maintenance.h"

// Passed to posix_spawnp so the editor inherits this process's environment.
extern char** environ;

namespace tikora::admin {
namespace {

// One record as a clipboard line: every field in view order, each wrapped in double quotes, with
// commas between them. PasteRecords reads such lines back by field position with CsvField.
std::string ClipboardLine(const RecordCursor& cursor) {
  std::string line;
  for (int i = 0; i < cursor.FieldCount(); ++i) {
    if (i > 0) line += ',';
    line += '"' + FieldText(cursor.FieldType(i), cursor.FieldValue(i)) + '"';
  }
  return line;
}

std::string ColumnText(const RecordCursor& cursor, int column) {
  return FieldText(cursor.FieldType(column), cursor.FieldValue(column));
}

bool Matches(const RecordCursor& cursor, int column, const std::string& text, bool match_case) {
  const std::string value = ColumnText(cursor, column);
  return match_case ? value.find(text) != std::string::npos : ContainsTextNoCase(value, text);
}

// Replacing ignores letter case whatever the find request said. The changed text is parsed back
// into the column's type before it is posted.
void ReplaceInCurrent(RecordCursor& cursor, int column, const std::string& search,
                      const std::string& replacement) {
  cursor.Edit();
  const std::string changed =
      ReplaceFirstNoCase(ColumnText(cursor, column), search, replacement, 1);
  cursor.SetFieldValue(column, ParseFieldText(cursor.FieldType(column), changed));
  cursor.Post();
}

// The cursor goes back to where the command started, so a failed search leaves the user where they
// were.
void NoMatches(RecordCursor& cursor, const FindState& state, Prompter& prompter) {
  prompter.Show(TranslateMessage("No matches found"), "", MessageKind::Information);
  cursor.GoToMark(state.StartedAt());
}

}  // namespace

// Visits the marks in the order given, so the text lists records in that order, each line ending
// in CR LF. With cut, each record is deleted right after its line is taken.
std::string CopyRecords(RecordCursor& cursor, const std::vector<CursorMark>& selection, bool cut) {
  std::string text;
  for (CursorMark mark : selection) {
    cursor.GoToMark(mark);
    text += ClipboardLine(cursor) + "\r\n";
    if (cut) cursor.Delete();
  }
  return text;
}

// Each clipboard line becomes one appended record, its fields taken by position. A line of only
// spaces or tabs still appends a record, with no field set. A record the engine refuses stops the
// paste: the records before it stay posted and the error goes on to the caller.
std::int64_t PasteRecords(RecordCursor& cursor, const std::string& clipboard) {
  std::int64_t posted = 0;
  for (const std::string& line : SplitLines(clipboard)) {
    cursor.Append();
    try {
      if (line.find_first_not_of(" \t") != std::string::npos) {
        for (int f = 0; f < cursor.FieldCount(); ++f)
          SetFieldFromText(cursor, f, CsvField(line, ',', f));
      }
      cursor.Post();
    } catch (...) {
      // The refused record is not left half-inserted: the cursor is free for the next command.
      cursor.Cancel();
      throw;
    }
    ++posted;
  }
  return posted;
}

std::string StoppedMessage(std::int64_t records_done) {
  return TranslateMessage("Cancelled. Records done before the cancel:") + " " +
         std::to_string(records_done);
}

namespace {

// Runs `body` (which counts the records it has done in `done`); a cancel ends it with the
// StoppedMessage.
// Rows Delete All deletes with one statement: enough that the statement and its commit cost
// nothing per row, and one progress report each, so that a cancel is noticed at every report as
// on the record-by-record path.
constexpr std::int64_t kDeleteChunk = ProgressMeter::kGrain;

// The count survives a cancel because the body writes it through the reference as it goes. Any
// exception other than OperationCancelled passes through.
template <typename Body>
std::int64_t StoppableRun(Prompter& prompter, Body body) {
  std::int64_t done = 0;
  try {
    body(done);
  } catch (const OperationCancelled&) {
    prompter.Show(StoppedMessage(done), "", MessageKind::Information);
  }
  return done;
}

}  // namespace

// Walks the whole view from the first row instead of jumping to each mark. Next is called only for
// a kept row, because a deleted row is not stepped past. The set gives a fast membership test and
// folds duplicate marks into one.
std::int64_t DeleteSelectedRecords(RecordCursor& cursor, const std::vector<CursorMark>& selection,
                                   Prompter& prompter, Progress& progress) {
  if (prompter.AskBeforeLoss(TranslateMessage("Delete selected records?"), "Confirm",
                             Buttons::OkCancel) != Answer::Ok)
    return 0;
  const std::set<CursorMark> selected(selection.begin(), selection.end());
  const std::int64_t deleted = StoppableRun(prompter, [&](std::int64_t& done) {
    ProgressMeter meter(progress, cursor.RowCount());  // rows looked at
    cursor.First();
    // IsEmpty also ends the walk once the last remaining row has been deleted.
    while (!cursor.Eof() && !cursor.IsEmpty()) {
      if (selected.count(cursor.Mark()) != 0) {
        cursor.Delete();
        ++done;
      } else {
        cursor.Next();
      }
      meter.Advance();
    }
  });
  // The cursor returns to the first row whether the walk ended or a cancel stopped it.
  cursor.First();
  return deleted;
}

// A table without an AfterDelete handler is emptied by the engine kDeleteChunk rows at a time. A
// table with a handler, or a query result, is deleted row by row through the cursor.
std::int64_t DeleteAllRecords(RecordCursor& cursor, const std::string& table_name,
                              Prompter& prompter, Progress& progress) {
  const std::string question = TranslateMessage("Delete all records in the") + " " + table_name +
                               " " + TranslateMessage("table?");
  if (prompter.AskBeforeLoss(question, "Confirm", Buttons::OkCancel) != Answer::Ok) return 0;
  auto* table_cursor = dynamic_cast<TableCursor*>(&cursor);
  if (table_cursor != nullptr && !table_cursor->table().AfterDelete) {
    engine::Table& table = table_cursor->table();
    return StoppableRun(prompter, [&](std::int64_t& done) {
      ProgressMeter meter(progress, table.RowCount());
      while (!table.IsEmpty()) {
        // The meter advances by the rows actually deleted. With 2500 rows the chunks are 1000,
        // 1000 and 500, and reports come after the first two.
        const std::int64_t deleted = table.DeleteLeadingRows(kDeleteChunk);
        done += deleted;
        meter.Advance(deleted);
      }
    });
  }
  return StoppableRun(prompter, [&](std::int64_t& done) {
    ProgressMeter meter(progress, cursor.RowCount());
    cursor.First();
    while (!cursor.IsEmpty()) {
      cursor.Delete();
      ++done;
      meter.Advance();
      // Deleting the last row can leave the cursor at Eof while rows remain before it, so it goes
      // back to the first row until the view is empty.
      if (cursor.Eof()) cursor.First();
    }
  });
}

// Closes the table so this program holds no handle and detaches its schema if attached. It then
// takes an exclusive lock and releases it at once, which works as a test that no one else has the
// table open. Verify decides whether a repair with a forced index rebuild is needed. An
// access-denied engine error from any step is reported as the table being in use. After an engine
// error too, the table is reopened shared and the message is shown and returned.
std::string ReindexTable(engine::Table& table, Prompter& prompter) {
  engine::Database& db = table.database();
  const std::string name = table.TableName();
  std::string message;
  try {
    table.Close();
    const std::string schema = db.ResolveTable(name);
    if (db.IsAttached(schema)) db.Detach(schema);
    { engine::TableLock hold = db.LockExclusive(schema); }  // nobody else may have it open
    if (engine::Verify(db, name).ok) {
      message = TranslateMessage(kReindexNotNeeded);
    } else {
      engine::Repair(db, name, /*force_index_rebuild=*/true);
      message = TranslateMessage(kReindexDone);
    }
  } catch (const engine::EngineError& e) {
    message = e.code() == engine::kErrAccessDenied
                  ? TranslateMessage(kReindexInUse)
                  : "Error: \"" + std::to_string(e.code()) + "\" \"" + e.what() + "\"";
  }
  table.Open(engine::OpenMode::Shared);
  prompter.Show(message, "", MessageKind::Information);
  return message;
}

// False for a list entry that does not exist (TableListEntryAt gives null) and for one whose
// column titles do not order.
bool OrderingAppliesTo(int list_entry) {
  const TableListEntry* entry = TableListEntryAt(list_entry);
  return entry != nullptr && entry->title_click_orders;
}

void OrderByColumn(engine::Table& table, const std::string& field_name) {
  // No field names would be the order of insertion; the primary index is the table's own order.
  if (field_name.empty())
    table.SetIndexName("");
  else
    table.SetIndexFieldNames(field_name, /*fold_case=*/true);
}

// Searches from the current row in the chosen direction. On a repeated search (continue already
// set), it first steps off the current row so the match it stands on is not found again; a first
// search tests the current row itself. An empty view counts as no match. Continue is set
// afterwards either way.
bool FindNext(RecordCursor& cursor, int column, const FindRequest& request, FindState& state,
              Prompter& prompter) {
  state.SetStartedAt(cursor.Mark());
  auto step = [&] { request.down ? cursor.Next() : cursor.Prior(); };
  bool found = false;
  if (!cursor.IsEmpty()) {
    if (state.Continue()) step();
    while (!(request.down ? cursor.Eof() : cursor.Bof())) {
      if (Matches(cursor, column, request.text, request.match_case)) {
        found = true;
        break;
      }
      step();
    }
  }
  if (!found) NoMatches(cursor, state, prompter);
  state.SetContinue(true);
  return found;
}

// Replaces only in the current row, and only when it holds the search text in any letter case. "No
// matches" is shown only when nothing in this find and replace session has matched yet. After an
// earlier match, a row without the text just returns false.
bool ReplaceCurrent(RecordCursor& cursor, int column, const std::string& search,
                    const std::string& replacement, FindState& state, Prompter& prompter) {
  state.SetStartedAt(cursor.Mark());
  bool changed = false;
  if (!cursor.IsEmpty() && !cursor.Eof() && Matches(cursor, column, search, false)) {
    state.SetContinue(true);
    ReplaceInCurrent(cursor, column, search, replacement);
    changed = true;
  }
  if (!state.Continue()) NoMatches(cursor, state, prompter);
  return changed;
}

std::string ReplacedMessage(std::int64_t records) {
  return TranslateMessage("Records replaced:") + " " + std::to_string(records);
}

std::int64_t ReplaceAll(RecordCursor& cursor, int column, const std::string& search,
                        const std::string& replacement, FindState& state, Prompter& prompter,
                        Progress& progress) {
  state.SetStartedAt(cursor.Mark());
  // Becomes false only when the body runs to its end, so a cancel returns the count after
  // StoppableRun's message, without the summary.
  bool stopped = true;
  const std::int64_t changed = StoppableRun(prompter, [&](std::int64_t& done) {
    // The records to change are found before the first one changes: a changed record may move
    // in the cursor's order (a grid sorted by this column), and a walk that followed it would
    // pass over the records it jumped and could meet it again.
    std::vector<CursorMark> matches;
    {
      ProgressMeter looked_at(progress, cursor.RowCount());
      while (!cursor.IsEmpty() && !cursor.Eof()) {
        if (Matches(cursor, column, search, false)) matches.push_back(cursor.Mark());
        cursor.Next();
        looked_at.Advance();
      }
    }
    // A second meter starts again from zero over the matches found, so progress runs through
    // twice: once looking, once replacing.
    ProgressMeter replaced(progress, static_cast<std::int64_t>(matches.size()));
    for (CursorMark mark : matches) {
      replaced.Advance();
      // A record gone from the view since (deleted elsewhere) or changed so that it no longer
      // holds the text is passed over.
      cursor.GoToMark(mark);
      if (cursor.Mark() != mark || !Matches(cursor, column, search, false)) continue;
      state.SetContinue(true);
      ReplaceInCurrent(cursor, column, search, replacement);
      ++done;
    }
    // The walk ends past the last record, as a walk to the end does.
    if (!matches.empty()) {
      cursor.Last();
      cursor.Next();
    }
    stopped = false;
  });
  if (stopped) return changed;
  // Continue is set when this call replaced something or an earlier find matched. The count is
  // shown then, even when it is 0.
  if (state.Continue())
    prompter.Show(ReplacedMessage(changed), "", MessageKind::Information);
  else
    NoMatches(cursor, state, prompter);
  return changed;
}

// Returns false, changing nothing, when the path is empty or not a regular file; a file that
// exists but cannot be opened throws. The whole file becomes the query's SQL. If closing, setting
// or opening fails, the previous SQL is put back, the query is reopened only if it was open
// before, and the error goes on.
bool OpenSqlFile(engine::Query& query, const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError("Cannot open file \"" + path + "\".");
  std::stringstream text;
  text << in.rdbuf();
  const std::string previous = query.Sql();
  const bool was_active = query.Active();
  try {
    query.Close();
    query.SetSql(text.str());
    query.Open();
    // Rows edited in the live result are time records too when the table has their fields.
    if (engine::Table* live = query.Live() ? query.LiveTable() : nullptr)
      live->BeforePost = [](engine::Table& t) { CheckTimeOrder(t); };
  } catch (...) {
    query.SetSql(previous);
    if (was_active) query.Open();
    throw;
  }
  return true;
}

// VISUAL is tried before EDITOR, and an unset or empty variable is skipped. With neither set,
// xdg-open opens the file with the desktop's default program.
std::string TextEditorProgram() {
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "xdg-open";
}

// The variable's whole value is used as one program name, looked up on PATH by posix_spawnp,
// without splitting at spaces. A spawn failure shows a Launch Error and returns false. Success
// returns at once without waiting for the editor.
bool LaunchTextEditor(const std::string& file, Prompter& prompter) {
  const std::string program = TextEditorProgram();
  std::vector<std::string> args = {program};
  if (!file.empty()) args.push_back(file);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    prompter.Show(TranslateMessage("Could not launch") + " " + program,
                  TranslateMessage("Launch Error"), MessageKind::Error);
    return false;
  }
  // The editor outlives nothing of ours; its exit status is collected so it leaves no zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool NewSqlFile(Prompter& prompter) {
  return LaunchTextEditor("", prompter);
}

// Returns false without launching when the path is empty or nothing exists there. Otherwise the
// file is passed as an absolute path formed from the current directory.
bool EditSqlFile(const std::string& path, Prompter& prompter) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return false;
  return LaunchTextEditor(std::filesystem::absolute(path, ec).string(), prompter);
}

}  // namespace tikora::admin
