/*
 * Wraps a TableModel so a grid view gets a leading check-box column and, for a table, an extra
 * last row for the record being appended. Every signal of the inner model is re-emitted with its
 * columns shifted by one. Cell reads and writes are passed down through FieldOfColumn, while the
 * extra row is served from the table's current field values. Chosen rows are cursor marks kept in
 * a set for lookups and in a vector for the order of choosing, and the code changes the two
 * together. A new record goes through BeginInsert, typed cell edits, then PostPending,
 * CancelPending or LeavePending.
 */
#include "gui/models/grid_model.h"

#include <algorithm>
#include <exception>

#include "admin/csv_transfer.h"
#include "core/language.h"
#include "engine/errors.h"

namespace tikora::gui {

using engine::FieldType;
using engine::TableState;
using engine::Value;

// A table supplies a TableCursor and a non-null table_, which enables the new-record row and
// bookmark-based marks.
GridModel::GridModel(engine::Table& table, Prompter& prompter, QObject* parent)
    : GridModel(std::make_unique<TableModel>(table, prompter),
                std::make_unique<admin::TableCursor>(table), &table, prompter, parent) {}

// A query passes a null table, so its marks are row numbers, inserting throws, and each model
// reset clears the choice.
GridModel::GridModel(engine::Query& query, Prompter& prompter, QObject* parent)
    : GridModel(std::make_unique<TableModel>(query, prompter),
                std::make_unique<admin::QueryCursor>(query), nullptr, prompter, parent) {}

GridModel::GridModel(std::unique_ptr<TableModel> inner, std::unique_ptr<admin::RecordCursor> cursor,
                     engine::Table* table, Prompter& prompter, QObject* parent)
    : QAbstractTableModel(parent),
      cursor_(std::move(cursor)),
      inner_(std::move(inner)),
      table_(table),
      prompter_(&prompter) {
  // Must run after inner_ is set, because it connects to the inner model's signals.
  Forward();
}

GridModel::~GridModel() {
  // A new record nobody posted is not kept behind the user's back.
  if (pending_ && table_ && table_->state() == TableState::Insert) table_->Cancel();
}

// The inner model's changes, with columns shifted by the choice column. Rows keep their numbers;
// the new record's row stays last.
void GridModel::Forward() {
  TableModel* in = inner_.get();
  // Row numbers need no shift: data rows map one to one and the pending row always follows them,
  // so it simply moves down.
  connect(in, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
  connect(in, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
  connect(in, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            // Marks are read before the rows go, because MarkOfRow asks the table for the bookmark
            // at each row number; dropping them keeps deleted records out of Choice.
            for (int row = first; row <= last; ++row) ForgetRow(row);
            beginRemoveRows({}, first, last);
          });
  connect(in, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
  connect(in, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(in, &QAbstractItemModel::modelReset, this, [this] {
    if (!table_) ClearChoice();  // a query run again numbers other rows
    // If the table is no longer inserting, the pending row is dropped here, before endResetModel,
    // so views count rows without it.
    if (pending_ && (!table_ || table_->state() != TableState::Insert)) pending_ = false;
    endResetModel();
  });
  connect(in, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to) {
            // Only columns shift: inner columns 0..2 become grid columns 1..3. The roles list is
            // not passed on, so views treat every role as changed.
            emit dataChanged(index(from.row(), ColumnOfField(from.column())),
                             index(to.row(), ColumnOfField(to.column())));
          });
  connect(in, &QAbstractItemModel::headerDataChanged, this,
          [this](Qt::Orientation orientation, int first, int last) {
            // Vertical header changes are dropped, since the row header here is computed from row
            // numbers alone.
            if (orientation == Qt::Horizontal)
              emit headerDataChanged(orientation, ColumnOfField(first), ColumnOfField(last));
          });
  connect(in, &QAbstractItemModel::layoutAboutToBeChanged, this,
          [this] { emit layoutAboutToBeChanged(); });
  connect(in, &QAbstractItemModel::layoutChanged, this, [this] { emit layoutChanged(); });
}

int GridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // With 5 data rows and a new record, rows 0..4 are data and row 5 is the new record.
  return DataRowCount() + (pending_ ? 1 : 0);
}

int GridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return inner_->columnCount() + 1;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  if (index.column() == 0) {
    // The choice column answers only the check state, and the pending row gets no check box.
    if (role != Qt::CheckStateRole || index.row() >= DataRowCount()) return {};
    return IsChosen(index.row()) ? Qt::Checked : Qt::Unchecked;
  }
  // Any row at or past DataRowCount can only be the pending row.
  if (index.row() >= DataRowCount()) return PendingData(index.column(), role);
  return inner_->data(inner_->index(index.row(), FieldOfColumn(index.column())), role);
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (section == 0) return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    // A title set with SetColumnTitle overrides only the display text; other roles still come from
    // the inner model.
    if (const auto it = column_titles_.find(FieldOfColumn(section));
        role == Qt::DisplayRole && it != column_titles_.end())
      return it->second;
    return inner_->headerData(FieldOfColumn(section), orientation, role);
  }
  if (role == Qt::DisplayRole) {
    // The row indicator: the new record is marked "*", the others numbered.
    if (section >= DataRowCount()) return QStringLiteral("*");
    // Numbers start at 1, so row 0 shows "1".
    return section + 1;
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return Qt::NoItemFlags;
  const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == 0)
    return index.row() < DataRowCount() ? base | Qt::ItemIsUserCheckable : base;
  // Existing rows take the inner model's flags for the shifted column.
  if (index.row() < DataRowCount())
    return inner_->flags(inner_->index(index.row(), FieldOfColumn(index.column())));
  // The new record: every field the table stores may be typed.
  const auto& field =
      table_->Definition().fields.at(static_cast<std::size_t>(FieldOfColumn(index.column())));
  // Auto-increment and blob fields of the new record can only be selected; booleans get a check
  // box, every other type an editor.
  if (field.type == FieldType::AutoInc || field.type == FieldType::Blob) return base;
  return base | (field.type == FieldType::Boolean ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return false;
  if (index.column() == 0) {
    if (role != Qt::CheckStateRole || index.row() >= DataRowCount()) return false;
    // Any value other than Qt::Checked unchecks the row.
    SetChosen(index.row(), value.toInt() == Qt::Checked);
    return true;
  }
  // A code the cell already holds stays, also one its table no longer has.
  if (role == Qt::EditRole && value.toString() != data(index, Qt::EditRole).toString() &&
      !AcceptCode(FieldOfColumn(index.column()), value))
    return false;
  // The code check above runs for data rows and the new record alike, so a refused code reaches
  // neither.
  if (index.row() >= DataRowCount()) return SetPendingData(index.column(), value, role);
  return inner_->setData(inner_->index(index.row(), FieldOfColumn(index.column())), value, role);
}

// ---- Chosen rows ------------------------------------------------------------------------------

admin::CursorMark GridModel::MarkOfRow(int row) const {
  // A table's mark is the bookmark of the record at that row, so it stays with the record when
  // rows are re-ordered.
  if (table_) return table_->BookmarkAt(row);
  return row + 1;  // a query's mark is its row number
}

bool GridModel::IsChosen(int row) const {
  if (chosen_.empty() || row < 0 || row >= DataRowCount()) return false;
  try {
    // MarkOfRow may throw for a row the table cannot read.
    return chosen_.count(MarkOfRow(row)) > 0;
  } catch (const std::exception&) {
    return false;  // a row that cannot be read is shown unchosen
  }
}

void GridModel::SetChosen(int row, bool on) {
  // Setting a state the row already has does nothing and emits nothing, so chosen_order_ never
  // holds a mark twice.
  const admin::CursorMark mark = MarkOfRow(row);
  if (on == (chosen_.count(mark) > 0)) return;
  if (on) {
    chosen_.insert(mark);
    chosen_order_.push_back(mark);
  } else {
    chosen_.erase(mark);
    // Both containers always hold the same marks, so the mark is present in chosen_order_ here.
    chosen_order_.erase(std::find(chosen_order_.begin(), chosen_order_.end(), mark));
  }
  emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

void GridModel::ClearChoice() {
  if (chosen_.empty()) return;
  chosen_.clear();
  chosen_order_.clear();
  // Repaints the whole check column at once; with no rows there is nothing to repaint.
  if (DataRowCount() > 0)
    emit dataChanged(index(0, 0), index(DataRowCount() - 1, 0), {Qt::CheckStateRole});
}

// Not const: for a table it first prunes marks whose bookmarks are no longer valid from both
// containers, then returns a copy of the order. A query's row-number marks are returned unchecked.
std::vector<admin::CursorMark> GridModel::Choice() {
  if (table_) {
    // A row another program deleted is no longer there to work on.
    std::erase_if(chosen_order_, [this](admin::CursorMark mark) {
      if (table_->BookmarkValid(mark)) return false;
      chosen_.erase(mark);
      return true;
    });
  }
  return chosen_order_;
}

void GridModel::ForgetRow(int row) {
  // Only a table forgets single rows; a query's choice is cleared on reset instead.
  if (chosen_.empty() || !table_) return;
  const admin::CursorMark mark = MarkOfRow(row);
  if (chosen_.erase(mark) > 0)
    chosen_order_.erase(std::find(chosen_order_.begin(), chosen_order_.end(), mark));
}

int GridModel::CursorRow() const {
  if (cursor_->IsEmpty() || cursor_->Eof()) return -1;
  // Both record numbers and query marks count from 1, so RecNo 3 is row 2.
  if (table_) return static_cast<int>(table_->RecNo() - 1);
  return static_cast<int>(cursor_->Mark() - 1);
}

void GridModel::MoveCursorToRow(int row) {
  if (row < 0 || row >= DataRowCount()) return;
  // Moving is refused while the table edits or inserts, so the cursor never leaves an unposted
  // record.
  if (table_ && table_->state() != TableState::Browse) return;
  cursor_->GoToMark(MarkOfRow(row));
}

// ---- Code fields ------------------------------------------------------------------------------

void GridModel::SetCodeLookup(int field, engine::Table& lookup, const std::string& key_field,
                              const std::string& list_field) {
  // Replaces any earlier lookup for the field and keeps only a pointer to the table.
  code_lookups_[field] = {&lookup, key_field, list_field};
}

std::optional<std::vector<admin::PickItem>> GridModel::CodeChoices(int column) const {
  const auto it = code_lookups_.find(FieldOfColumn(column));
  if (it == code_lookups_.end()) return std::nullopt;
  engine::Table& lookup = *it->second.table;
  // Opened on demand, so a lookup table may be registered before it is active.
  if (!lookup.Active()) lookup.Open();
  const int key = lookup.FieldIndex(it->second.key_field);
  const int shown = it->second.list_field.empty() ? -1 : lookup.FieldIndex(it->second.list_field);
  // Starts with one empty item for no code; each lookup row gives its key in column 0, nothing in
  // the separator column and the list field's text, if any, in column 2.
  std::vector<admin::PickItem> items = {{}};
  for (std::int64_t row = 0; row < lookup.RowCount(); ++row)
    items.push_back({lookup.ValueAt(row, key).AsText(), "",
                     shown < 0 ? "" : lookup.ValueAt(row, shown).AsText()});
  return items;
}

void GridModel::SetColumnTitle(int field, const QString& title) {
  column_titles_[field] = title;
  // Only the one shifted column is signalled: field 2 repaints column 3.
  emit headerDataChanged(Qt::Horizontal, ColumnOfField(field), ColumnOfField(field));
}

bool GridModel::AcceptCode(int field, const QVariant& value) {
  const auto it = code_lookups_.find(field);
  if (it == code_lookups_.end()) return true;
  // Whitespace is trimmed for the check only; setData stores the value as typed.
  const std::string code = value.toString().trimmed().toStdString();
  // An empty code is always accepted.
  if (code.empty()) return true;
  engine::Table& lookup = *it->second.table;
  if (!lookup.Active()) lookup.Open();
  const int key = lookup.FieldIndex(it->second.key_field);
  // Read by position: the lookup table's cursor may be the record a form page shows.
  for (std::int64_t row = 0; row < lookup.RowCount(); ++row)
    if (lookup.ValueAt(row, key).AsText() == code) return true;  // codes compare exactly
  prompter_->Show("'" + code + "' " + TranslateMessage("is not in the") + " " +
                      lookup.Definition().name + " " + TranslateMessage("table"),
                  "Error", MessageKind::Error);
  return false;
}

// ---- The new record -----------------------------------------------------------------------------

void GridModel::ShowPendingRow(bool on) {
  if (pending_ == on) return;
  // The pending row always sits right after the data rows.
  const int row = DataRowCount();
  if (on) {
    beginInsertRows({}, row, row);
    // pending_ changes between begin and end so rowCount matches what views expect at each signal.
    pending_ = true;
    endInsertRows();
  } else {
    beginRemoveRows({}, row, row);
    pending_ = false;
    endRemoveRows();
  }
}

void GridModel::BeginInsert() {
  if (!table_) throw engine::EngineError(engine::kErrReadOnly, "Cannot insert into a Query");
  // A second call while a record is pending does nothing, so only one record is appended.
  if (pending_) return;
  table_->Append();
  // The fresh record counts as untouched until a value differing from the stored one is typed.
  pending_touched_ = false;
  ShowPendingRow(true);
}

void GridModel::PostPending() {
  if (!pending_) return;
  ShowPendingRow(false);  // the posted record comes back as a row of the table
  try {
    table_->Post();
  } catch (...) {
    // If Post throws and the table is still inserting, the row is shown again for correction; the
    // exception is passed on either way.
    if (table_->state() == TableState::Insert) ShowPendingRow(true);
    throw;
  }
}

void GridModel::CancelPending() {
  if (!pending_) return;
  ShowPendingRow(false);
  // Cancels only while the table is still inserting, so a record no longer in insert state is left
  // alone.
  if (table_->state() == TableState::Insert) table_->Cancel();
}

void GridModel::LeavePending() {
  if (!pending_) return;
  if (pending_touched_)
    PostPending();
  else
    CancelPending();
}

QVariant GridModel::PendingData(int column, int role) const {
  // Nothing is shown unless the table is inserting.
  if (!table_ || table_->state() != TableState::Insert) return {};
  const int field = FieldOfColumn(column);
  const FieldType type = table_->Definition().fields.at(static_cast<std::size_t>(field)).type;
  const Value value = table_->FieldValue(field);
  // Booleans show only a check box, no text.
  if (type == FieldType::Boolean) {
    if (role == Qt::CheckStateRole) return value.AsBoolean() ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  return QString::fromStdString(admin::FieldText(type, value));
}

bool GridModel::SetPendingData(int column, const QVariant& value, int role) {
  // Goes through flags, so auto-increment and blob fields of the new record refuse writes.
  if (!(flags(index(PendingRow(), column)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
    return false;
  const int field = FieldOfColumn(column);
  const FieldType type = table_->Definition().fields.at(static_cast<std::size_t>(field)).type;
  try {
    Value typed;
    // Only a check state on a boolean or edited text is accepted; a check state on a text field,
    // or any other role, is refused.
    if (role == Qt::CheckStateRole && type == FieldType::Boolean)
      typed = Value::Boolean(value.toInt() == Qt::Checked);
    else if (role == Qt::EditRole)
      typed = admin::ParseFieldText(type, value.toString().toStdString());
    else
      return false;
    // An editor closed without a change (leaving the row) does not count as typing.
    if (admin::FieldText(type, typed) == admin::FieldText(type, table_->FieldValue(field)))
      return true;
    table_->SetFieldValue(field, typed);
  } catch (const std::exception& e) {
    // Parse or store errors are shown to the user and leave the cell unchanged.
    prompter_->Show(e.what(), "Error", MessageKind::Error);
    return false;
  }
  // Only a real change marks the record touched, which decides whether LeavePending posts or
  // cancels.
  pending_touched_ = true;
  emit dataChanged(index(PendingRow(), column), index(PendingRow(), column));
  return true;
}

}  // namespace tikora::gui
