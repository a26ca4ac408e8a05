/*
 * Adapts a table cursor or a query result to Qt's table model through one Source interface. The
 * public constructors wrap the cursor in a TableSource or QuerySource and delegate to the private
 * one, which reads the columns and subscribes to the cursor's change notifications. OnViewChange
 * turns the Before and After halves of each notification into Qt's begin and end calls. data()
 * reads one cell by position and formats it through the member text writer; setData() turns an
 * edited variant into an engine Value and stores it through the source, reporting errors through
 * the prompter. Read failures met while painting are reported once per reset, queued until after
 * the paint.
 */
#include "gui/models/table_model.h"

#include <QDate>
#include <QDateTime>
#include <QMetaObject>
#include <QTime>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>

#include "core/datetime.h"
#include "engine/errors.h"

namespace tikora::gui {

using engine::FieldType;
using engine::Value;

// ---- Sources ------------------------------------------------------------------------------------

class TableModel::Source {
 public:
  // One column as a source describes it: type is empty when the source gives none (the model then
  // types each cell by its value), and editable already folds in the source's read-only rules.
  struct ColumnInfo {
    std::string name;
    std::optional<FieldType> type;
    bool editable;
  };
  virtual ~Source() = default;
  virtual std::int64_t RowCount() const = 0;
  virtual std::vector<ColumnInfo> Columns() const = 0;  // none while closed
  virtual Value ValueAt(std::int64_t row, int column) const = 0;
  // Edits the record at `row` through the cursor and posts it; on any failure the edit is
  // cancelled and the error rethrown.
  virtual void Store(std::int64_t row, int column, const Value& value) = 0;
  virtual void Refresh() = 0;
  virtual engine::ViewSubscription Subscribe(engine::ViewListener listener) = 0;
};

namespace {

class TableSource : public TableModel::Source {
 public:
  explicit TableSource(engine::Table& table) : table_(table) {}
  std::int64_t RowCount() const override { return table_.RowCount(); }
  std::vector<ColumnInfo> Columns() const override {
    std::vector<ColumnInfo> columns;
    if (!table_.Active()) return columns;
    for (const auto& f : table_.Definition().fields) {
      // A read-only table makes every column read-only; AutoInc and Blob columns are not editable
      // whatever the table allows.
      const bool editable =
          !table_.ReadOnly() && f.type != FieldType::AutoInc && f.type != FieldType::Blob;
      columns.push_back({f.name, f.type, editable});
    }
    return columns;
  }
  Value ValueAt(std::int64_t row, int column) const override { return table_.ValueAt(row, column); }
  void Store(std::int64_t row, int column, const Value& value) override {
    // By bookmark: moving may read the order again, after which `row` may hold another record.
    // Moving is refused while another edit of this table is pending, which stays untouched.
    table_.GotoBookmark(table_.BookmarkAt(row));
    // If SetFieldValue or Post throws, Cancel drops the half-made edit before the error goes on,
    // so a failed store does not leave the edit pending on the cursor.
    table_.Edit();
    try {
      table_.SetFieldValue(column, value);
      table_.Post();
    } catch (...) {
      table_.Cancel();
      throw;
    }
  }
  void Refresh() override {
    if (table_.Active()) table_.Refresh();
  }
  engine::ViewSubscription Subscribe(engine::ViewListener listener) override {
    return table_.Subscribe(std::move(listener));
  }

 private:
  engine::Table& table_;
};

// Reads a query result; a closed query reports no rows and no columns, and each column's type and
// editability come from the query itself.
class QuerySource : public TableModel::Source {
 public:
  explicit QuerySource(engine::Query& query) : query_(query) {}
  std::int64_t RowCount() const override { return query_.Active() ? query_.RecordCount() : 0; }
  std::vector<ColumnInfo> Columns() const override {
    std::vector<ColumnInfo> columns;
    if (!query_.Active()) return columns;
    for (int i = 0; i < query_.FieldCount(); ++i)
      columns.push_back({query_.FieldName(i), query_.FieldTypeOf(i), query_.FieldEditable(i)});
    return columns;
  }
  Value ValueAt(std::int64_t row, int column) const override { return query_.ValueAt(row, column); }
  void Store(std::int64_t row, int column, const Value& value) override {
    // An edit pending elsewhere (a form) would be posted with ours: refuse instead.
    if (query_.Editing())
      throw engine::EngineError(engine::kErrNotEditing,
                                "Cannot edit another row while the record is being edited");
    // The query moves relatively, and RecNo() is one-based while `row` is zero-based: at RecNo() 3
    // (row 2), storing into row 5 moves by 5 - (3 - 1) = 3.
    query_.MoveBy(static_cast<int>(row - (query_.RecNo() - 1)));
    query_.Edit();
    try {
      query_.SetFieldValue(column, value);
      query_.Post();
    } catch (...) {
      query_.Cancel();
      throw;
    }
  }
  void Refresh() override {
    // Refreshing an open query runs it again by reopening it; a closed query stays closed.
    if (query_.Active()) query_.Open();
  }
  engine::ViewSubscription Subscribe(engine::ViewListener listener) override {
    return query_.Subscribe(std::move(listener));
  }

 private:
  engine::Query& query_;
};

bool IsNumber(FieldType type) {
  // The engine counts Booleans as numeric, but they show as check boxes, so they get no right
  // alignment.
  return engine::IsNumericType(type) && type != FieldType::Boolean;
}

// The type that shows a value of a computed column.
FieldType TypeOfValue(const Value& value) {
  // The type is chosen per cell, so cells of one computed column can differ in alignment; Null and
  // Text fall through to String.
  switch (value.kind()) {
    case Value::Kind::Integer:
      return FieldType::Integer;
    case Value::Kind::Float:
      return FieldType::Float;
    case Value::Kind::Boolean:
      return FieldType::Boolean;
    case Value::Kind::DateTime:
      return FieldType::Timestamp;
    case Value::Kind::Null:
    case Value::Kind::Text:
      break;
  }
  return FieldType::String;
}

// An edited value: text is read as the field's text in the process locale (what the grid
// shows); dates, times, numbers and Booleans from editors are taken as they are.
Value ValueFromVariant(FieldType type, const QVariant& value) {
  // A null variant stores Null whatever the field type; otherwise the variant's own type, not the
  // field's, picks the branch.
  if (value.isNull()) return Value::Null();
  switch (value.typeId()) {
    case QMetaType::QDate: {
      const QDate d = value.toDate();
      return Value::Date(EncodeDate(d.year(), d.month(), d.day()));
    }
    case QMetaType::QTime: {
      const QTime t = value.toTime();
      // A time alone is encoded by EncodeTime and stored as a date-time Value.
      return Value::Date(EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
    }
    case QMetaType::QDateTime: {
      const QDate d = value.toDateTime().date();
      const QTime t = value.toDateTime().time();
      return Value::Date(EncodeDateTime({d.year(), d.month(), d.day()},
                                        {t.hour(), t.minute(), t.second(), t.msec()}));
    }
    case QMetaType::Bool:
      return Value::Boolean(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
      return Value::Integer(value.toLongLong());
    case QMetaType::Double:
      return Value::Float(value.toDouble());
    default:
      // Anything else, typed text included, is parsed as the field's text for `type`; any
      // exception it throws reaches setData's handlers.
      return admin::ParseFieldText(type, value.toString().toStdString());
  }
}

}  // namespace

// ---- Model --------------------------------------------------------------------------------------

TableModel::TableModel(engine::Table& table, Prompter& prompter, QObject* parent)
    : TableModel(std::make_unique<TableSource>(table), prompter, parent) {}

TableModel::TableModel(engine::Query& query, Prompter& prompter, QObject* parent)
    : TableModel(std::make_unique<QuerySource>(query), prompter, parent) {}

TableModel::TableModel(std::unique_ptr<Source> source, Prompter& prompter, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)), prompter_(prompter) {
  ReadColumns();
  // The subscription is taken last, once source_ and columns_ are ready, because a notification
  // calls back into both.
  subscription_ =
      source_->Subscribe([this](const engine::ViewChange& change) { OnViewChange(change); });
}

// Defined here, where Source is a complete type, so the unique_ptr member can delete it.
TableModel::~TableModel() = default;

void TableModel::ReadColumns() {
  columns_.clear();
  for (const auto& c : source_->Columns())
    columns_.push_back({QString::fromStdString(c.name), c.type, c.editable});
}

void TableModel::OnViewChange(const engine::ViewChange& change) {
  using Kind = engine::ViewChange::Kind;
  const bool before = change.phase == engine::ViewChange::Phase::Before;
  const int row = static_cast<int>(change.row);
  // Qt needs its begin call before the cursor changes and its end call after, so the phase picks
  // which of the pair runs.
  switch (change.kind) {
    case Kind::Reset:
      if (before) {
        beginResetModel();
      } else {
        // The columns are read again (the cursor may have opened or closed), the text writer is
        // rebuilt to pick up the current locale, and read failures may be reported anew, all
        // before endResetModel so views query the new state.
        ReadColumns();
        texts_ = admin::FieldTextWriter();
        read_failure_reported_ = false;
        endResetModel();
      }
      break;
    case Kind::RowInserted:
      if (before) {
        beginInsertRows(QModelIndex(), row, row);
      } else {
        endInsertRows();
      }
      break;
    case Kind::RowRemoved:
      if (before) {
        beginRemoveRows(QModelIndex(), row, row);
      } else {
        endRemoveRows();
      }
      break;
    case Kind::RowChanged:
      // A changed row needs no Before step; without columns there is no valid index to name.
      if (!before && !columns_.empty())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
      break;
  }
}

int TableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // Qt counts rows in int; a view of more rows shows the first INT_MAX.
  return static_cast<int>(std::min<std::int64_t>(source_->RowCount(), INT_MAX));
}

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

FieldType TableModel::CellType(int column, const Value& value) const {
  const auto& type = columns_[static_cast<std::size_t>(column)].type;
  // A declared column type wins; only a column without one is typed by the cell's value, e.g. an
  // Integer value in a computed column aligns right.
  return type ? *type : TypeOfValue(value);
}

QString TableModel::CellText(FieldType type, const Value& value) const {
  std::string text;
  // Formats into a fresh string through the member writer, so every cell uses the formats captured
  // at the last reset.
  texts_.Append(text, type, value);
  return QString::fromStdString(text);
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  // Only these four roles are answered; the cell is read and typed once per call whatever the
  // role.
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::CheckStateRole &&
      role != Qt::TextAlignmentRole)
    return {};
  try {
    // ValueAt reads by position without moving the cursor; a std::exception from it or from
    // formatting is caught below rather than unwinding into the view's paint.
    const Value value = source_->ValueAt(index.row(), index.column());
    const FieldType type = CellType(index.column(), value);
    // Boolean cells answer only CheckStateRole and EditRole, so DisplayRole gives nothing and the
    // view shows a bare check box.
    if (type == FieldType::Boolean) {
      if (role == Qt::CheckStateRole) return value.AsBoolean() ? Qt::Checked : Qt::Unchecked;
      if (role == Qt::EditRole) return value.AsBoolean();
      return {};
    }
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return CellText(type, value);
      case Qt::TextAlignmentRole:
        if (IsNumber(type)) return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        return {};
      default:
        return {};
    }
  } catch (const std::exception& e) {
    ReportReadFailure(e.what());
    return {};
  }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display titles come from the columns; row headers and other roles use the base
  // class.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < columnCount())
    return columns_[static_cast<std::size_t>(section)].title;
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  const Column& column = columns_[static_cast<std::size_t>(index.column())];
  if (!column.editable) return flags;
  // An editable Boolean column is made checkable instead of editable, so the view toggles it with
  // a click rather than opening an editor.
  return flags | (column.type == FieldType::Boolean ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // flags() already refuses invalid indexes and non-editable columns, so no separate check is
  // needed.
  if (!(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) return false;
  const int row = index.row();
  // An empty Value is passed, so a column without a declared type is treated as String.
  const FieldType type = CellType(index.column(), Value());
  // A check-box toggle arrives as CheckStateRole carrying Qt::Checked or Qt::Unchecked as an int;
  // any role other than that or EditRole is refused.
  const bool check = role == Qt::CheckStateRole && type == FieldType::Boolean;
  if (role != Qt::EditRole && !check) return false;
  try {
    const Value stored =
        check ? Value::Boolean(value.toInt() == Qt::Checked) : ValueFromVariant(type, value);
    source_->Store(row, index.column(), stored);
    return true;
  } catch (const engine::EngineError& e) {
    // An abort shows no message, but the row is still repainted below like any other refused edit.
    if (e.code() != engine::kErrAborted) ShowError(e.what());
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  // The edit was cancelled: the row shows its stored values again.
  if (row < rowCount() && columnCount() > 0)
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return false;
}

void TableModel::Refresh() {
  source_->Refresh();
}

void TableModel::ShowError(const std::string& text) {
  prompter_.Show(text, "Error", MessageKind::Error);
}

// A row that cannot be read (a file gone, an I/O error) shows empty, and the reason is shown once
// until the next reset, after the paint that met it: a message box inside a paint would paint
// again beneath it.
void TableModel::ReportReadFailure(const std::string& text) const {
  if (read_failure_reported_) return;
  read_failure_reported_ = true;
  // data() is const, so the queued call needs a non-const pointer; the flag itself is mutable for
  // the same reason.
  auto* self = const_cast<TableModel*>(this);
  // The queued call runs once control returns to the event loop after the paint; the lambda copies
  // `text` because the exception holding it is gone by then.
  QMetaObject::invokeMethod(
      self, [self, text] { self->ShowError(text); }, Qt::QueuedConnection);
}

}  // namespace tikora::gui
