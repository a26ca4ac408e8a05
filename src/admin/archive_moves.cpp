#include "admin/archive_moves.h"

#include <algorithm>

#include "admin/data_module.h"
#include "core/language.h"
#include "core/text_helpers.h"
#include "engine/errors.h"

namespace tikora::admin {
namespace {

using engine::Table;

// Runs `body` in a transaction over both tables; on error or cancel rolls back and shows why.
template <typename F>
MoveOutcome InTransaction(Table& source, Table& destination, Prompter& prompter, F&& body) {
  MoveOutcome outcome;
  engine::Database& db = source.database();
  try {
    engine::WriteTransaction transaction(db, {source.Schema(), destination.Schema()});
    outcome.moved = body();
    transaction.Commit();
  } catch (const std::exception& e) {
    if (source.state() == engine::TableState::Edit || source.state() == engine::TableState::Insert)
      source.Cancel();
    if (destination.state() == engine::TableState::Insert ||
        destination.state() == engine::TableState::Edit)
      destination.Cancel();
    outcome = {false, 0, e.what()};
    if (dynamic_cast<const OperationCancelled*>(&e) != nullptr) {
      outcome.cancelled = true;
      prompter.Show(TranslateMessage(kMoveCancelled), "", MessageKind::Information);
    } else {
      prompter.Show(e.what(), "Error", MessageKind::Error);
    }
  }
  return outcome;
}

// Whether a move can run as two statements over the whole set without anything observable
// changing: per record, only the source's BeforeDelete would run (the move calls it for every
// record itself, in view order, with the record current), and every field of the destination
// takes the stored value of the source field of the same name and kind (no field is left to a
// default, none would be converted, truncated or refused as missing). A read-only table takes the
// record-by-record path, which refuses the move.
bool CanMoveAsSet(const Table& source, const Table& destination) {
  if (source.ReadOnly() || destination.ReadOnly() || source.AfterDelete ||
      destination.BeforeInsert || destination.AfterInsert || destination.BeforePost ||
      destination.AfterPost || destination.OnFieldChange)
    return false;
  for (const engine::FieldDef& to : destination.Definition().fields) {
    if (to.type == engine::FieldType::AutoInc) continue;
    const engine::FieldDef* from = source.Definition().FindField(to.name);
    if (from == nullptr || from->type != to.type || from->size != to.size || to.required ||
        !to.default_value.empty())
      return false;
  }
  return true;
}

// The columns a move copies: every destination field but the auto-numbered one.
std::vector<std::string> CopiedColumns(const Table& destination) {
  std::vector<std::string> columns;
  for (const engine::FieldDef& f : destination.Definition().fields)
    if (f.type != engine::FieldType::AutoInc) columns.push_back(f.name);
  return columns;
}

// Records moved by one call of the set move: small enough that progress is reported (and a cancel
// noticed) often, large enough that the statements' own cost stays negligible.
constexpr std::size_t kSetChunk = 1000;

// Moves every record in the view of the open `source` with set statements over chunks of the
// view, in view order (so the destination numbers them as a record-by-record move would). Runs
// the source's BeforeDelete for each record first; a refusal there moves nothing. Reports each
// record read and each record moved. Returns the number moved. The caller holds the transaction
// and re-reads both views afterwards.
std::int64_t MoveViewAsSet(Table& source, Table& destination, Progress& progress) {
  ProgressMeter meter(progress, 2 * source.RowCount());
  std::vector<std::int64_t> rowids;  // in view order
  rowids.reserve(static_cast<std::size_t>(source.RowCount()));
  for (source.First(); !source.Eof(); source.Next()) {
    if (source.BeforeDelete) source.BeforeDelete(source);
    rowids.push_back(source.GetBookmark());
    meter.Advance();
  }
  const std::vector<std::string> columns = CopiedColumns(destination);
  for (std::size_t start = 0; start < rowids.size(); start += kSetChunk) {
    const std::size_t end = std::min(rowids.size(), start + kSetChunk);
    const std::vector<std::int64_t> chunk(rowids.begin() + static_cast<std::ptrdiff_t>(start),
                                          rowids.begin() + static_cast<std::ptrdiff_t>(end));
    meter.Advance(engine::MoveRowsAsSet(source, destination, columns, chunk));
  }
  return static_cast<std::int64_t>(rowids.size());
}

// The record-by-record move of every record in the view, through the table objects.
std::int64_t MoveViewByRecord(Table& source, Table& destination, Progress& progress) {
  ProgressMeter meter(progress, source.RowCount());
  source.First();
  std::int64_t moved = 0;
  while (!source.IsEmpty()) {
    CopyTimeRecord(source, destination);
    source.Delete();
    ++moved;
    meter.Advance();
    if (source.Eof()) source.First();
  }
  return moved;
}

}  // namespace

Table& ArchiveSwitch::Source(TDM& dm) const {
  return unarchive_ ? dm.tblArchive() : dm.tblHist();
}
Table& ArchiveSwitch::Destination(TDM& dm) const {
  return unarchive_ ? dm.tblHist() : dm.tblArchive();
}

ArchiveDates ProposedArchiveDates(DateTime today) {
  const DateTime day = DatePart(today);
  return {DateTime(day.days - 730), DateTime(day.days - 365)};
}

std::string ArchiveFilter(DateTime from, DateTime to, const std::string& previous) {
  std::string text = "([Start Time] >= '" + IsoDate(DatePart(from)) + "') AND ([Start Time] <= '" +
                     IsoDate(DatePart(to)) + "'";
  if (previous.empty()) return text + ")";
  return text + ") AND " + previous;
}

void CopyTimeRecord(const Table& source, Table& destination) {
  destination.Append();
  const auto& fields = source.Definition().fields;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const engine::FieldDef& f = fields[static_cast<std::size_t>(i)];
    if (f.type == engine::FieldType::AutoInc) continue;
    const engine::FieldDef* target = destination.Definition().FindField(f.name);
    if (target == nullptr || target->type == engine::FieldType::AutoInc) continue;
    destination.SetFieldValue(f.name, source.FieldValue(i));
  }
  destination.Post();
}

MoveOutcome MoveByDateRange(Table& source, Table& destination, DateTime from, DateTime to,
                            Prompter& prompter, Progress& progress) {
  const std::string previous = source.Filtered() ? source.Filter() : std::string();
  MoveOutcome outcome = InTransaction(source, destination, prompter, [&]() -> std::int64_t {
    source.Close();
    source.SetFilter(ArchiveFilter(from, to, previous));
    source.SetFiltered(true);
    source.Open();
    return CanMoveAsSet(source, destination) ? MoveViewAsSet(source, destination, progress)
                                             : MoveViewByRecord(source, destination, progress);
  });
  // The filter is put back on the open table: a closed table keeps its translated filter when
  // the text is cleared before Open.
  source.Close();
  source.Open();
  source.SetFilter(destination.Filter());
  source.SetFiltered(destination.Filtered());
  destination.Refresh();
  return outcome;
}

MoveOutcome MoveSelected(Table& source, Table& destination,
                         const std::vector<engine::Bookmark>& rows, Prompter& prompter,
                         Progress& progress) {
  if (rows.empty()) return {};
  MoveOutcome outcome = InTransaction(source, destination, prompter, [&]() -> std::int64_t {
    ProgressMeter meter(progress, static_cast<std::int64_t>(rows.size()));
    std::int64_t moved = 0;
    for (engine::Bookmark b : rows) {
      source.GotoBookmark(b);
      CopyTimeRecord(source, destination);
      source.Delete();
      ++moved;
      meter.Advance();
    }
    return moved;
  });
  source.Refresh();
  destination.Refresh();
  return outcome;
}

std::int64_t CountForDateRange(Table& source, DateTime from, DateTime to) {
  const std::string own_filter = source.Filter();
  const bool own_filtered = source.Filtered();
  source.SetFilter(ArchiveFilter(from, to, own_filtered ? own_filter : std::string()));
  source.SetFiltered(true);
  const std::int64_t count = source.RowCount();
  source.SetFilter(own_filter);
  source.SetFiltered(own_filtered);
  source.First();
  return count;
}

namespace {
std::string Direction(bool unarchive) {
  return TranslateMessage(unarchive ? "from the archive back to the time history"
                                    : "to the archive");
}
}  // namespace

bool ConfirmMoveByDateRange(bool unarchive, DateTime from, DateTime to, std::int64_t count,
                            Prompter& prompter) {
  const std::string period = FormatShortDate(DatePart(from)) + " " + TranslateMessage("and") + " " +
                             FormatShortDate(DatePart(to));
  if (count == 0) {
    prompter.Show(TranslateMessage("No time record starts between") + " " + period + ".", "",
                  MessageKind::Information);
    return false;
  }
  const std::string text = TranslateMessage("Move") + " " + std::to_string(count) + " " +
                           TranslateMessage(count == 1 ? "time record that starts between"
                                                       : "time records that start between") +
                           " " + period + " " + Direction(unarchive) + "?";
  return prompter.AskBeforeLoss(text, "Confirm", Buttons::OkCancel) == Answer::Ok;
}

void ReportMoved(bool unarchive, const MoveOutcome& outcome, Prompter& prompter) {
  if (!outcome.ok) return;
  const std::string moved =
      outcome.moved == 1 ? TranslateMessage("record moved") : TranslateMessage("records moved");
  prompter.Show(std::to_string(outcome.moved) + " " + moved + " " +
                    TranslateMessage(unarchive ? "back to the time history" : "to the archive") +
                    ".",
                "", MessageKind::Information);
}

bool ConfirmMoveSelected(bool unarchive, Prompter& prompter) {
  const std::string text = TranslateMessage(unarchive ? "Unarchive" : "Archive") + " " +
                           TranslateMessage("selected records?");
  return prompter.Ask(text, "Confirm", Buttons::OkCancel) == Answer::Ok;
}

}  // namespace tikora::admin
