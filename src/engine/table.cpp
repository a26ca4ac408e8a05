#include "engine/table.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/internal/database_access.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"
#include "engine/internal/table_statement.h"
#include "engine/maintenance.h"
#include "engine/sql_dialect.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

using internal::TableStatement;

constexpr std::int64_t kWindowBefore = 16;
constexpr std::int64_t kWindowAfter = 48;

}  // namespace

Table::Table(Database& db, std::string table_name) : db_(db), table_name_(std::move(table_name)) {}

Table::~Table() {
  try {
    Close();
  } catch (...) {
  }
}

const TableDef& Table::Definition() const {
  if (!def_) throw EngineError(kErrTableClosed, fmt::format("Table '{}' is not open", table_name_));
  return *def_;
}

void Table::RequireActive() const {
  if (!Active())
    throw EngineError(kErrTableClosed, fmt::format("Table '{}' is not open", table_name_));
}

void Table::RequireBrowse(const char* what) const {
  RequireActive();
  if (state_ != TableState::Browse)
    throw EngineError(kErrNotEditing,
                      fmt::format("Cannot {} while the record is being edited", what));
}

// ---- Opening ----------------------------------------------------------------------------------

void Table::Open(OpenMode mode) {
  if (Active()) return;
  ViewChangeNotice reset(notifier_, ViewChange::Kind::Reset);
  std::string schema = db_.ResolveTable(table_name_);
  TableLock lock =
      (mode == OpenMode::Exclusive) ? db_.LockExclusive(schema) : db_.LockShared(schema);
  AttachLease lease(db_, schema);  // attached once for the whole opening
  if (schema == kTempSchema) {
    const TableDef* t = db_.TempDefinition(table_name_);
    temp_def_copy_ = *t;
    def_ = &temp_def_copy_;
  } else {
    // Copy: the database's cache may be refreshed by a restructure while we are open.
    temp_def_copy_ = db_.Definition(schema);
    def_ = &temp_def_copy_;
  }
  schema_ = schema;
  mode_ = mode;
  lock_ = std::move(lock);
  if (index_fields_.empty()) SetIndexName(index_name_);  // not yet active: no refresh
  state_ = TableState::Browse;
  try {
    // The filter may name other tables, which may have to be attached: before the transaction.
    if (filter_from_text_) filter_sql_ = FilterSqlFromText();
    // The order and the first rows in one read transaction (one lock and one check of the file).
    ReadTransaction read(db_);
    LoadOrder();
    Reposition(std::nullopt, 0);
  } catch (...) {
    state_ = TableState::Inactive;
    lock_ = TableLock();
    def_ = nullptr;
    throw;
  }
}

void Table::Close() {
  if (!Active()) return;
  ViewChangeNotice reset(notifier_, ViewChange::Kind::Reset);
  if (state_ != TableState::Browse) Cancel();
  state_ = TableState::Inactive;
  rowids_.clear();
  order_stamp_.reset();
  positions_.clear();
  positions_valid_ = false;
  window_.clear();
  pos_ = -1;
  bof_ = eof_ = true;
  def_ = nullptr;
  lock_ = TableLock();
}

// ---- Order and filter -------------------------------------------------------------------------

void Table::SetIndexName(const std::string& index) {
  index_name_ = index;
  if (!def_) {
    index_fields_.clear();
    return;
  }
  const IndexDef* ix = def_->FindIndex(index);
  if (!ix) {
    if (index.empty()) {  // no primary index: natural order
      index_fields_.clear();
      index_case_insensitive_ = index_descending_ = false;
    } else {
      throw EngineError(kErrIndexNotFound,
                        fmt::format("Index '{}' not found in table '{}'", index, table_name_));
    }
  } else {
    index_fields_ = ix->fields;
    index_case_insensitive_ = ix->case_insensitive;
    index_descending_ = ix->descending;
  }
  order_stamp_.reset();  // another order: the view must be read again
  if (Active()) Refresh();
}

void Table::SetIndexFieldNames(const std::string& fields, bool fold_case) {
  RequireActive();
  std::vector<std::string> names = SplitFieldList(fields);
  index_name_.clear();
  index_fields_.clear();
  for (const auto& n : names) index_fields_.push_back(def_->fields[FieldIndex(n)].name);
  // An index on exactly these fields gives its options; otherwise the order is case-sensitive.
  index_case_insensitive_ = index_descending_ = false;
  for (const auto& ix : def_->indexes) {
    if (ix.fields.size() == index_fields_.size() &&
        std::equal(ix.fields.begin(), ix.fields.end(), index_fields_.begin(),
                   [](const auto& a, const auto& b) { return EqualsAsciiNoCase(a, b); })) {
      index_case_insensitive_ = ix.case_insensitive;
      index_descending_ = ix.descending;
      break;
    }
  }
  if (fold_case) index_case_insensitive_ = true;
  order_stamp_.reset();
  Refresh();
}

void Table::SetFilterSql(const std::string& where_sql) {
  filter_from_text_ = false;
  UseFilterSql(where_sql);
}

void Table::UseFilterSql(const std::string& where_sql) {
  filter_sql_ = where_sql;
  if (Active()) {
    if (state_ != TableState::Browse) Cancel();
    std::optional<Bookmark> keep;
    if (pos_ >= 0) keep = rowids_[static_cast<std::size_t>(pos_)];
    order_stamp_.reset();  // another view
    ReloadView(keep, 0);
  }
}

void Table::SetFilter(const std::string& filter_text) {
  std::string before = filter_text_;
  filter_text_ = filter_text;
  try {
    ApplyFilterText();
  } catch (...) {
    filter_text_ = before;
    throw;
  }
}

void Table::SetFiltered(bool on) {
  filtered_ = on;
  ApplyFilterText();
}

void Table::SetFilterOptions(FilterOptions options) {
  filter_options_ = options;
  ApplyFilterText();
}

// The filter text, the switch and the options decide the filter from now on, also when they
// change while the table is closed (an emptied filter or a cleared switch must not leave the
// previous condition in force at the next Open).
void Table::ApplyFilterText() {
  filter_from_text_ = true;
  if (!Active()) return;  // Open applies it
  std::string sql = FilterSqlFromText();
  if (sql != filter_sql_) UseFilterSql(sql);
}

std::string Table::FilterSqlFromText() const {
  if (!filtered_ || filter_text_.empty()) return {};
  return TranslateFilter(filter_text_, def_->name, db_, filter_options_,
                         db_.OnPostgres() ? SqlTarget::PostgreSql : SqlTarget::Sqlite)
      .sql;
}

std::string Table::Target() const {
  return internal::QualifiedTable(db_, schema_, def_->name);
}

std::string Table::RowId() const {
  return std::string(internal::RowIdColumn(db_));
}

// A case-insensitive index folds only texts (other keys order as they are).
std::string Table::OrderBySql() const {
  std::string order;
  for (const auto& name : index_fields_) {
    const FieldDef* f = def_->FindField(name);
    const bool text = f && (f->type == FieldType::String || f->type == FieldType::Memo);
    order += index_case_insensitive_ && text ? internal::FoldedText(db_, QuoteIdent(name))
                                             : QuoteIdent(name);
    order += internal::OrderDirection(db_, index_descending_) + ", ";
  }
  return order + RowId();
}

Table::Order Table::ReadOrder(bool with_rows) const {
  AttachLease lease(db_, schema_);
  // The stamp and the order come from one read transaction, so the stamp describes this order.
  ReadTransaction read(db_);
  Order order{{}, db_.CurrentDataStamp(schema_), {}};
  const std::string where = filter_sql_.empty() ? "" : " WHERE " + filter_sql_;
  const std::string order_by = " ORDER BY " + OrderBySql();
  // Kept prepared on a server: a long-running program reads the same views' order again and again.
  TableStatement s(db_, /*cached=*/db_.OnPostgres());
  if (!with_rows || !db_.OnPostgres()) {
    order.rowids = s.Ids(fmt::format("SELECT {} FROM {}{}{}", RowId(), Target(), where, order_by));
    return order;
  }
  // The order and the rows in one statement (one round trip instead of two).
  const std::size_t window = static_cast<std::size_t>(kWindowBefore + kWindowAfter);
  s.Rows(fmt::format("SELECT {} FROM {}{}{}", SelectColumns(), Target(), where, order_by),
         def_->fields, [&](std::int64_t id, std::vector<Value> values) {
           order.rowids.push_back(id);
           if (order.first_rows.size() < window)
             order.first_rows.push_back(Row{true, std::move(values)});
         });
  return order;
}

void Table::AdoptOrder(Order order) {
  rowids_ = std::move(order.rowids);
  order_stamp_ = order.stamp;
  positions_valid_ = false;
  order_stale_ = false;
  window_.clear();
  for (std::size_t p = 0; p < order.first_rows.size(); ++p)
    window_[static_cast<std::int64_t>(p)] = std::move(order.first_rows[p]);
}

void Table::ReloadView(std::optional<Bookmark> keep, std::int64_t fallback_pos,
                       ResetNotice notice) {
  // A view that was small when last read (the list of a form, read again at every request) is
  // read whole with its order. Not a view read for the first time or under a new filter or
  // order: it may be a million rows.
  const bool small =
      order_stamp_ && rowids_.size() <= static_cast<std::size_t>(kWindowBefore + kWindowAfter);
  Order order = ReadOrder(small);
  if (notice == ResetNotice::WhenOrderDiffers && order.rowids == rowids_) {
    // Same rows in the same places: the position and the position index stand, and no view
    // has anything to redo (rows are still read afresh).
    const bool positions_valid = positions_valid_;
    AdoptOrder(std::move(order));
    positions_valid_ = positions_valid;
    if (pos_ >= 0) SetPos(pos_);
    return;
  }
  ViewChangeNotice reset(notifier_, ViewChange::Kind::Reset);
  AdoptOrder(std::move(order));
  Reposition(keep, fallback_pos);
}

std::int64_t Table::PositionOf(Bookmark rowid) {
  if (!positions_valid_) {
    positions_.clear();
    positions_.reserve(rowids_.size());
    for (std::size_t i = 0; i < rowids_.size(); ++i)
      positions_[rowids_[i]] = static_cast<std::int64_t>(i);
    positions_valid_ = true;
  }
  auto it = positions_.find(rowid);
  return it == positions_.end() ? -1 : it->second;
}

void Table::Reposition(std::optional<Bookmark> keep, std::int64_t fallback_pos) {
  std::int64_t p = keep ? PositionOf(*keep) : -1;
  if (p < 0)
    p = std::clamp<std::int64_t>(fallback_pos, 0, static_cast<std::int64_t>(rowids_.size()) - 1);
  SetPos(rowids_.empty() ? -1 : p);
  bof_ = eof_ = rowids_.empty();
}

void Table::SetPos(std::int64_t pos) {
  pos_ = pos;
  if (pos_ >= 0 && window_.find(pos_) == window_.end()) FetchWindow(pos_);
}

void Table::EnsureOrderFresh() {
  if (!order_stale_) return;
  std::optional<Bookmark> keep;
  if (pos_ >= 0) keep = rowids_[static_cast<std::size_t>(pos_)];
  // Our own appends and edits were announced as they were posted: views hear of a reset only
  // when the order read now really differs.
  ReloadView(keep, pos_, ResetNotice::WhenOrderDiffers);
}

// ---- Rows ---------------------------------------------------------------------------------------

std::string Table::SelectColumns() const {
  std::string cols = RowId();
  for (const auto& f : def_->fields) cols += ", " + QuoteIdent(f.name);
  return cols;
}

Table::Row Table::FetchRow(Bookmark rowid) const {
  AttachLease lease(db_, schema_);
  TableStatement s(db_, /*cached=*/true);
  const std::string sql = fmt::format("SELECT {} FROM {} WHERE {} = {}", SelectColumns(), Target(),
                                      RowId(), s.MarkId(rowid));
  Row row;
  s.Rows(sql, def_->fields, [&](std::int64_t, std::vector<Value> values) {
    row.exists = true;
    row.values = std::move(values);
  });
  if (!row.exists) row.values.resize(def_->fields.size());
  return row;
}

void Table::FetchWindow(std::int64_t pos) const {
  if (window_.size() > 4096) window_.clear();
  std::int64_t from = std::max<std::int64_t>(0, pos - kWindowBefore);
  std::int64_t to =
      std::min<std::int64_t>(static_cast<std::int64_t>(rowids_.size()), pos + kWindowAfter);
  std::vector<Bookmark> ids;
  std::map<Bookmark, std::int64_t> want;
  for (std::int64_t p = from; p < to; ++p) {
    if (window_.count(p)) continue;
    Bookmark id = rowids_[static_cast<std::size_t>(p)];
    want[id] = p;
    ids.push_back(id);
  }
  if (want.empty()) return;
  AttachLease lease(db_, schema_);
  // Kept prepared on a server, where every window runs the same text; a table file's window
  // names its rows in the text, which is not worth keeping.
  TableStatement s(db_, /*cached=*/db_.OnPostgres());
  s.Rows(fmt::format("SELECT {} FROM {} WHERE {}", SelectColumns(), Target(), s.IdIn(ids)),
         def_->fields, [&](std::int64_t id, std::vector<Value> values) {
           auto it = want.find(id);
           if (it == want.end()) return;
           window_[it->second] = Row{true, std::move(values)};
           want.erase(it);
         });
  for (const auto& [id, p] : want) {  // deleted by someone else since the order was read
    Row gone;
    gone.values.resize(def_->fields.size());
    window_[p] = std::move(gone);
  }
}

const Table::Row& Table::CurrentRow() const {
  static const Row kEmpty;
  if (pos_ < 0) return kEmpty;
  return RowAt(pos_);
}

const Table::Row& Table::RowAt(std::int64_t pos) const {
  auto it = window_.find(pos);
  if (it == window_.end()) {
    FetchWindow(pos);
    it = window_.find(pos);
  }
  return it->second;
}

void Table::RequireRow(std::int64_t row) const {
  RequireActive();
  if (row < 0 || row >= RowCount())
    throw EngineError(kErrValueOutOfRange,
                      fmt::format("Row {} is outside the view of table '{}'", row, table_name_));
}

Value Table::ValueAt(std::int64_t row, int field) const {
  RequireRow(row);
  if (field < 0 || field >= FieldCount())
    throw EngineError(kErrFieldNotFound, fmt::format("Field number {} not found", field));
  return RowAt(row).values[static_cast<std::size_t>(field)];
}

Bookmark Table::BookmarkAt(std::int64_t row) const {
  RequireRow(row);
  return rowids_[static_cast<std::size_t>(row)];
}

// ---- Navigation -----------------------------------------------------------------------------

void Table::First() {
  RequireBrowse("move");
  EnsureOrderFresh();
  SetPos(rowids_.empty() ? -1 : 0);
  bof_ = true;
  eof_ = rowids_.empty();
}

void Table::Last() {
  RequireBrowse("move");
  EnsureOrderFresh();
  SetPos(static_cast<std::int64_t>(rowids_.size()) - 1);
  eof_ = true;
  bof_ = rowids_.empty();
}

void Table::Next() {
  MoveBy(1);
}
void Table::Prior() {
  MoveBy(-1);
}

int Table::MoveBy(int distance) {
  RequireBrowse("move");
  EnsureOrderFresh();
  if (rowids_.empty()) {
    bof_ = eof_ = true;
    return 0;
  }
  std::int64_t last = static_cast<std::int64_t>(rowids_.size()) - 1;
  std::int64_t target = pos_ + distance;
  bof_ = eof_ = false;
  if (target < 0) {
    target = 0;
    bof_ = true;
  } else if (target > last) {
    target = last;
    eof_ = true;
  }
  int moved = static_cast<int>(target - pos_);
  SetPos(target);
  return moved;
}

std::int64_t Table::RecordCount() {
  RequireActive();
  return static_cast<std::int64_t>(rowids_.size());
}

Bookmark Table::GetBookmark() const {
  RequireActive();
  if (pos_ < 0) throw EngineError(kErrNoCurrentRecord, "No current record");
  return rowids_[static_cast<std::size_t>(pos_)];
}

bool Table::BookmarkValid(Bookmark b) {
  RequireActive();
  return PositionOf(b) >= 0;
}

void Table::GotoBookmark(Bookmark b) {
  RequireBrowse("move");
  // Our own posts since the order was read leave every record of the view in it (an edited one
  // perhaps out of place until a move reads the order): a record found there is gone to without
  // reading the whole order again, so a walk over bookmarks that posts as it goes (replace all,
  // a grid's cell edits) costs one read per record, not one of the table.
  std::int64_t p = PositionOf(b);
  if (p < 0) {
    EnsureOrderFresh();
    p = PositionOf(b);
  }
  if (p < 0) throw EngineError(kErrNoCurrentRecord, "The bookmarked record is no longer available");
  SetPos(p);
  bof_ = eof_ = false;
}

bool Table::OrderStillCurrent() {
  if (!order_stamp_ || order_stale_) return false;
  AttachLease lease(db_, schema_);
  return db_.CurrentDataStamp(schema_) == *order_stamp_;
}

void Table::Refresh() {
  RequireActive();
  if (state_ != TableState::Browse) Cancel();
  if (OrderStillCurrent()) return;
  std::optional<Bookmark> keep;
  if (pos_ >= 0) keep = rowids_[static_cast<std::size_t>(pos_)];
  ReloadView(keep, pos_);
}

// ---- Fields --------------------------------------------------------------------------------

int Table::FieldIndex(const std::string& field) const {
  int i = Definition().FieldIndex(field);
  if (i < 0)
    throw EngineError(kErrFieldNotFound,
                      fmt::format("Field '{}' not found in table '{}'", field, table_name_));
  return i;
}

Value Table::FieldValue(const std::string& field) const {
  return FieldValue(FieldIndex(field));
}

Value Table::FieldValue(int index) const {
  RequireActive();
  if (index < 0 || index >= FieldCount())
    throw EngineError(kErrFieldNotFound, fmt::format("Field number {} not found", index));
  if (state_ == TableState::Edit || state_ == TableState::Insert)
    return buffer_[static_cast<std::size_t>(index)];
  const Row& row = CurrentRow();
  return row.values.empty() ? Value() : row.values[static_cast<std::size_t>(index)];
}

void Table::SetFieldValue(const std::string& field, const Value& v) {
  SetFieldValue(FieldIndex(field), v);
}

void Table::SetFieldValue(int index, const Value& v) {
  RequireActive();
  if (state_ != TableState::Edit && state_ != TableState::Insert)
    throw EngineError(kErrNotEditing,
                      fmt::format("Table '{}' is not in edit or insert mode", table_name_));
  const FieldDef& f = def_->fields[static_cast<std::size_t>(index)];
  if (f.type == FieldType::AutoInc && state_ == TableState::Edit)
    throw EngineError(kErrReadOnly, fmt::format("Field '{}' cannot be modified", f.name));
  // Store the value as the field will hold it, so readers see what Post writes.
  Value stored = ToStorage(f, v);
  Value typed = stored;
  if (!stored.IsNull()) {
    if (IsDateTimeType(f.type))
      typed = Value::Date(stored.AsDateTime());
    else if (f.type == FieldType::Boolean)
      typed = Value::Boolean(stored.AsInteger() != 0);
  }
  Value& slot = buffer_[static_cast<std::size_t>(index)];
  if (OnFieldChange && !OnFieldChange(*this, f, slot, typed))
    throw EngineError(kErrVetoed, fmt::format("The change of field '{}' was refused", f.name));
  slot = typed;
  modified_ = true;
}

// ---- Editing -------------------------------------------------------------------------------

template <typename F>
void Table::WithEditErrors(EditOperation op, F&& body) {
  for (;;) {
    try {
      body();
      return;
    } catch (const EngineError& e) {
      if (!OnEditError || e.code() == kErrVetoed) throw;
      switch (OnEditError(*this, e, op)) {
        case EditErrorAction::Fail:
          throw;
        case EditErrorAction::Abort:
          throw EngineError(kErrAborted, "Operation aborted");
        case EditErrorAction::Retry:
          break;
        case EditErrorAction::RefreshRetry:
          if (op != EditOperation::Delete && state_ == TableState::Edit && pos_ >= 0) {
            Row fresh = FetchRow(rowids_[static_cast<std::size_t>(pos_)]);
            if (!fresh.exists) throw;
            // Keep the user's pending changes over the fresh values.
            std::vector<Value> merged = fresh.values;
            for (std::size_t i = 0; i < merged.size(); ++i)
              if (!(buffer_[i] == original_[i])) merged[i] = buffer_[i];
            original_ = fresh.values;
            buffer_ = merged;
          }
          break;
      }
    }
  }
}

template <typename F>
void Table::Write(F&& body) {
  if (db_.InTransaction()) {
    if (schema_ != kTempSchema && !db_.TransactionCovers(schema_))
      throw EngineError(
          kErrTransaction,
          fmt::format("Table '{}' is not part of the current transaction", table_name_));
    AttachLease lease(db_, schema_);
    body();
    return;
  }
  if (schema_ == kTempSchema) {
    body();
    return;
  }
  WriteTransaction transaction(db_, {schema_});
  {
    AttachLease lease(db_, schema_);
    body();
  }
  transaction.Commit();
}

void Table::Append() {
  Insert();
}

void Table::Insert() {
  RequireBrowse("insert");
  if (ReadOnly())
    throw EngineError(kErrReadOnly, fmt::format("Table '{}' is read-only", table_name_));
  if (BeforeInsert) BeforeInsert(*this);
  buffer_.assign(def_->fields.size(), Value());
  for (std::size_t i = 0; i < def_->fields.size(); ++i) {
    Value d = DefaultValue(def_->fields[i]);
    if (!d.IsNull()) {
      Value stored = ToStorage(def_->fields[i], d);
      buffer_[i] = IsDateTimeType(def_->fields[i].type) ? Value::Date(stored.AsDateTime())
                   : def_->fields[i].type == FieldType::Boolean
                       ? Value::Boolean(stored.AsInteger() != 0)
                       : stored;
    }
  }
  original_.clear();
  modified_ = false;
  state_ = TableState::Insert;
  if (AfterInsert) AfterInsert(*this);
}

void Table::Edit() {
  RequireActive();
  if (state_ == TableState::Edit || state_ == TableState::Insert) return;
  if (ReadOnly())
    throw EngineError(kErrReadOnly, fmt::format("Table '{}' is read-only", table_name_));
  if (pos_ < 0) throw EngineError(kErrNoCurrentRecord, "No current record to edit");
  if (BeforeEdit) BeforeEdit(*this);
  WithEditErrors(EditOperation::Edit, [&] {
    Row fresh = FetchRow(rowids_[static_cast<std::size_t>(pos_)]);
    if (!fresh.exists)
      throw EngineError(kErrRecordDeleted, "Record has been deleted by another user");
    window_[pos_] = fresh;
    original_ = fresh.values;
    buffer_ = fresh.values;
  });
  modified_ = false;
  state_ = TableState::Edit;
  if (AfterEdit) AfterEdit(*this);
}

void Table::Post() {
  RequireActive();
  if (state_ != TableState::Edit && state_ != TableState::Insert)
    throw EngineError(kErrNotEditing,
                      fmt::format("Table '{}' is not in edit or insert mode", table_name_));
  if (BeforePost) BeforePost(*this);
  for (std::size_t i = 0; i < def_->fields.size(); ++i) {
    const FieldDef& f = def_->fields[i];
    if (f.required && f.type != FieldType::AutoInc && buffer_[i].IsNull())
      throw EngineError(kErrRequiredField, fmt::format("Field '{}' must have a value", f.name));
  }
  WithEditErrors(EditOperation::Post, [&] { DoPost(); });
  state_ = TableState::Browse;
  modified_ = false;
  if (AfterPost) AfterPost(*this);
}

void Table::DoPost() {
  const std::string target = Target();
  if (state_ == TableState::Insert) {
    TableStatement s(db_, /*cached=*/true);
    std::string cols, marks;
    const FieldDef* auto_field = nullptr;
    for (std::size_t i = 0; i < def_->fields.size(); ++i) {
      const FieldDef& f = def_->fields[i];
      if (f.type == FieldType::AutoInc && buffer_[i].IsNull()) auto_field = &f;
      if (buffer_[i].IsNull()) continue;
      cols += (cols.empty() ? "" : ", ") + QuoteIdent(f.name);
      marks += (marks.empty() ? "" : ", ") + s.Mark(f, buffer_[i]);
    }
    std::string sql = cols.empty()
                          ? fmt::format("INSERT INTO {} DEFAULT VALUES", target)
                          : fmt::format("INSERT INTO {} ({}) VALUES ({})", target, cols, marks);
    Bookmark id = 0;
    Value auto_value;
    Write([&] { id = s.Insert(sql, auto_field, &auto_value); });
    // The new row keeps the end position until the next navigation re-reads the order.
    Row row{true, {}};
    for (std::size_t i = 0; i < def_->fields.size(); ++i) {
      if (auto_field == &def_->fields[i]) buffer_[i] = auto_value;
      row.values.push_back(buffer_[i]);
    }
    ViewChangeNotice inserted(notifier_, ViewChange::Kind::RowInserted, RowCount());
    rowids_.push_back(id);
    positions_valid_ = false;
    order_stale_ = true;
    pos_ = static_cast<std::int64_t>(rowids_.size()) - 1;
    window_[pos_] = std::move(row);
    bof_ = eof_ = false;
    return;
  }
  // Edit: write the changed fields where the row still holds what was read at Edit.
  const Bookmark id = rowids_[static_cast<std::size_t>(pos_)];
  TableStatement update(db_, /*cached=*/true);
  std::string sets, where;
  for (std::size_t i = 0; i < def_->fields.size(); ++i) {
    if (buffer_[i] == original_[i]) continue;
    const FieldDef& f = def_->fields[i];
    sets += (sets.empty() ? "" : ", ") + QuoteIdent(f.name) + " = " + update.Mark(f, buffer_[i]);
  }
  if (sets.empty()) return;
  where = RowId() + " = " + update.MarkId(id);
  const char* same = db_.OnPostgres() ? " IS NOT DISTINCT FROM " : " IS ";
  for (std::size_t i = 0; i < def_->fields.size(); ++i) {
    const FieldDef& f = def_->fields[i];
    where += " AND " + QuoteIdent(f.name) + same + update.Mark(f, original_[i]);
  }
  bool still_in_view = true;
  Write([&] {
    if (update.Execute(fmt::format("UPDATE {} SET {} WHERE {}", target, sets, where)) == 0) {
      TableStatement exists(db_, /*cached=*/true);
      const std::string sql =
          fmt::format("SELECT {0} FROM {1} WHERE {0} = {2}", RowId(), target, exists.MarkId(id));
      if (exists.Ids(sql, 1).empty())
        throw EngineError(kErrRecordDeleted, "Record has been deleted by another user");
      throw EngineError(kErrRecordChanged, "Record has been changed by another user");
    }
    if (!filter_sql_.empty()) {
      TableStatement in_view(db_, /*cached=*/true);
      const std::string sql = fmt::format("SELECT {0} FROM {1} WHERE {0} = {2} AND ({3})", RowId(),
                                          target, in_view.MarkId(id), filter_sql_);
      still_in_view = !in_view.Ids(sql, 1).empty();
    }
  });
  if (!still_in_view) {
    // The record no longer satisfies the filter: it leaves the view at once and the next record
    // becomes the current one, as after a delete.
    DropCurrentFromView();
    return;
  }
  ViewChangeNotice changed(notifier_, ViewChange::Kind::RowChanged, pos_);
  window_[pos_] = Row{true, buffer_};
  order_stale_ = true;  // the edited key may move the row
}

void Table::DropCurrentFromView() {
  ViewChangeNotice removed(notifier_, ViewChange::Kind::RowRemoved, pos_);
  rowids_.erase(rowids_.begin() + pos_);
  positions_valid_ = false;
  window_.clear();
  if (rowids_.empty()) {
    pos_ = -1;
    bof_ = eof_ = true;
  } else {
    SetPos(std::min<std::int64_t>(pos_, static_cast<std::int64_t>(rowids_.size()) - 1));
    bof_ = eof_ = false;
  }
}

void Table::Cancel() {
  RequireActive();
  if (state_ != TableState::Edit && state_ != TableState::Insert) return;
  if (BeforeCancel) BeforeCancel(*this);
  buffer_.clear();
  original_.clear();
  modified_ = false;
  state_ = TableState::Browse;
}

void Table::Delete() {
  RequireActive();
  if (ReadOnly())
    throw EngineError(kErrReadOnly, fmt::format("Table '{}' is read-only", table_name_));
  if (state_ == TableState::Insert) {
    Cancel();
    return;
  }
  if (state_ == TableState::Edit) Cancel();
  if (pos_ < 0) throw EngineError(kErrNoCurrentRecord, "No current record to delete");
  if (BeforeDelete) BeforeDelete(*this);
  WithEditErrors(EditOperation::Delete, [&] { DoDelete(); });
  if (AfterDelete) AfterDelete(*this);
}

void Table::DoDelete() {
  const Bookmark id = rowids_[static_cast<std::size_t>(pos_)];
  Write([&] {
    TableStatement s(db_, /*cached=*/true);
    const std::string sql =
        fmt::format("DELETE FROM {} WHERE {} = {}", Target(), RowId(), s.MarkId(id));
    if (s.Execute(sql) == 0)
      throw EngineError(kErrRecordDeleted, "Record has been deleted by another user");
  });
  DropCurrentFromView();
}

std::int64_t Table::DeleteLeadingRows(std::int64_t count) {
  RequireActive();
  if (ReadOnly())
    throw EngineError(kErrReadOnly, fmt::format("Table '{}' is read-only", table_name_));
  if (AfterDelete)
    throw EngineError(kErrAborted, "Rows of a table with an AfterDelete event are deleted singly");
  if (state_ != TableState::Browse) Cancel();
  const auto wanted = static_cast<std::size_t>(
      std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(rowids_.size())));
  std::vector<Bookmark> ids;
  ids.reserve(wanted);
  std::exception_ptr refusal;
  for (std::size_t i = 0; i < wanted; ++i) {
    SetPos(static_cast<std::int64_t>(i));
    if (BeforeDelete) {
      try {
        BeforeDelete(*this);
      } catch (...) {
        refusal = std::current_exception();
        break;
      }
    }
    ids.push_back(rowids_[i]);
  }
  if (!ids.empty()) {
    std::string list;
    for (Bookmark id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    const std::string sql =
        db_.OnPostgres()
            ? fmt::format("DELETE FROM {} WHERE {} = ANY('{{{}}}'::bigint[])", Target(), RowId(),
                          list)
            : fmt::format("DELETE FROM {} WHERE rowid IN (SELECT value FROM json_each({}))",
                          Target(), QuoteText("[" + list + "]"));
    WithEditErrors(EditOperation::Delete, [&] {
      Write([&] {
        if (TableStatement(db_).Execute(sql) != static_cast<std::int64_t>(ids.size()))
          throw EngineError(kErrRecordDeleted, "Record has been deleted by another user");
      });
    });
    ViewChangeNotice reset(notifier_, ViewChange::Kind::Reset);
    rowids_.erase(rowids_.begin(), rowids_.begin() + static_cast<std::ptrdiff_t>(ids.size()));
    positions_valid_ = false;
    window_.clear();
    if (rowids_.empty()) {
      pos_ = -1;
      bof_ = eof_ = true;
    } else {
      SetPos(0);
      bof_ = eof_ = false;
    }
  } else if (!rowids_.empty()) {
    SetPos(0);
  }
  if (refusal) std::rethrow_exception(refusal);
  return static_cast<std::int64_t>(ids.size());
}

void Table::FlushBuffers() {
  RequireActive();
}

// ---- Search --------------------------------------------------------------------------------

std::vector<std::string> Table::SplitFieldList(const std::string& fields) const {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= fields.size()) {
    std::size_t p = fields.find(';', start);
    if (p == std::string::npos) p = fields.size();
    std::string name = fields.substr(start, p - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) out.push_back(name);
    start = p + 1;
  }
  return out;
}

// The first row in index order (filter applied) whose leading index fields hold `key`, asked of
// the database so that the index answers for the rows as they are now.
std::optional<Table::Match> Table::FirstKeyMatch(const std::vector<Value>& key, bool partial) {
  // Cached: a loop of searches runs the same statement with other values.
  TableStatement s(db_, /*cached=*/true);
  std::string where;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const FieldDef& f = def_->fields[static_cast<std::size_t>(FieldIndex(index_fields_[i]))];
    if (!where.empty()) where += " AND ";
    where += TextCondition(s, f, key[i], index_case_insensitive_,
                           partial && i + 1 == key.size() && f.type == FieldType::String);
  }
  return FirstMatch(s, where);
}

// `field` holds `value`: NULL as IS NULL, texts optionally folded or as a prefix.
std::string Table::TextCondition(internal::TableStatement& s, const FieldDef& f, const Value& v,
                                 bool fold, bool prefix) const {
  const std::string col = QuoteIdent(f.name);
  if (ToStorage(f, v).IsNull()) return col + " IS NULL";
  const bool text = f.type == FieldType::String || f.type == FieldType::Memo;
  auto folded = [&](const std::string& e) {
    return fold && text ? internal::FoldedText(db_, e) : e;
  };
  if (prefix) {
    const std::string length = s.Mark(f, v);
    return fmt::format("{} = {}", folded(fmt::format("substr({}, 1, length({}))", col, length)),
                       folded(s.Mark(f, v)));
  }
  return folded(col) + " = " + folded(s.Mark(f, v));
}

// The first row in view order (filter applied) that meets `where`, asked of the database so that
// the rows answer as they are now; its identity and fields come in one statement (one round trip
// to a server).
std::optional<Table::Match> Table::FirstMatch(internal::TableStatement& s, std::string where) {
  if (!filter_sql_.empty()) where = "(" + filter_sql_ + ") AND " + where;
  AttachLease lease(db_, schema_);
  std::optional<Match> match;
  s.Rows(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} LIMIT 1", SelectColumns(), Target(),
                     where, OrderBySql()),
         def_->fields, [&](std::int64_t id, std::vector<Value> values) {
           if (!match) match = Match{id, Row{true, std::move(values)}};
         });
  return match;
}

bool Table::FindKey(const std::vector<Value>& key, bool partial) {
  RequireBrowse("search");
  EnsureOrderFresh();
  if (index_fields_.empty())
    throw EngineError(kErrIndexNotFound,
                      fmt::format("Table '{}' has no current index", table_name_));
  if (key.empty() || key.size() > index_fields_.size())
    throw EngineError(kErrValueOutOfRange, "The key has the wrong number of values");
  // A row found now may be missing from the view read earlier (added, or moved into the filter,
  // by another connection): the view is then read again and the search repeated, as the row may
  // have changed once more in between. Each round reads a newer view, so two rounds settle it
  // unless another connection keeps changing that very row.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<Match> match = FirstKeyMatch(key, partial);
    if (!match) return false;
    const std::int64_t p = PositionOf(match->id);
    if (p >= 0) {
      if (window_.size() > 4096) window_.clear();  // as FetchWindow bounds it
      window_[p] = std::move(match->row);  // the row as it is now, not as the window last read it
      SetPos(p);
      bof_ = eof_ = false;
      return true;
    }
    std::optional<Bookmark> keep;
    if (pos_ >= 0) keep = rowids_[static_cast<std::size_t>(pos_)];
    ReloadView(keep, pos_);
  }
  return false;
}

bool Table::Locate(const std::string& fields, const std::vector<Value>& values,
                   LocateOptions options) {
  RequireBrowse("search");
  EnsureOrderFresh();
  std::vector<std::string> names = SplitFieldList(fields);
  if (names.size() != values.size() || names.empty())
    throw EngineError(kErrValueOutOfRange, "Locate needs one value per field");
  TableStatement s(db_);
  std::string where;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const FieldDef& f = def_->fields[static_cast<std::size_t>(FieldIndex(names[i]))];
    const bool text = f.type == FieldType::String || f.type == FieldType::Memo;
    if (!where.empty()) where += " AND ";
    where += TextCondition(s, f, values[i], options.case_insensitive, options.partial && text);
  }
  const std::optional<Match> match = FirstMatch(s, where);
  if (!match) return false;
  std::int64_t p = PositionOf(match->id);
  if (p < 0) return false;
  SetPos(p);
  bof_ = eof_ = false;
  return true;
}

// ---- OpenTable -----------------------------------------------------------------------------

std::optional<RepairResult> OpenTable(Table& table, OpenMode mode) {
  std::optional<RepairResult> repaired;
  try {
    table.Open(mode);
    return repaired;
  } catch (const EngineError& e) {
    if (IsDamageError(e.code())) {
      repaired = Repair(table.database(), table.TableName(), /*force_index_rebuild=*/false);
    } else if (e.code() == kErrOldFormat) {
      ConvertTableFile(table.database(), table.TableName());
    } else {
      return repaired;  // the table stays closed
    }
  }
  table.Open(mode);
  return repaired;
}

std::int64_t MoveRowsAsSet(Table& source, Table& destination,
                           const std::vector<std::string>& columns,
                           const std::vector<std::int64_t>& rowids) {
  if (rowids.empty()) return 0;
  std::string into, from;
  for (const std::string& column : columns) {
    into += (into.empty() ? "" : ", ") + QuoteIdent(column);
    from += (from.empty() ? "s." : ", s.") + QuoteIdent(column);
  }
  Database& db = source.database();
  const std::string source_table = source.Target();
  const std::string destination_table = destination.Target();
  const std::string row_id = source.RowId();
  AttachLease source_lease(db, source.Schema());
  AttachLease destination_lease(db, destination.Schema());
  // The identities as one array, in order: a JSON array walked by json_each on SQLite (its `key`
  // keeps the order), a bigint array unnested WITH ORDINALITY on PostgreSQL.
  std::string ids;
  for (std::int64_t id : rowids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  std::string insert_sql, delete_sql;
  if (db.OnPostgres()) {
    const std::string array = "'{" + ids + "}'::bigint[]";
    insert_sql = fmt::format(
        "INSERT INTO {} ({}) SELECT {} FROM unnest({}) WITH ORDINALITY AS j(id, k) JOIN {} AS s "
        "ON s.{} = j.id ORDER BY j.k",
        destination_table, into, from, array, source_table, row_id);
    delete_sql = fmt::format("DELETE FROM {} WHERE {} = ANY({})", source_table, row_id, array);
  } else {
    const std::string array = QuoteText("[" + ids + "]");
    insert_sql = fmt::format(
        "INSERT INTO {} ({}) SELECT {} FROM json_each({}) AS j CROSS JOIN {} AS s ON s.rowid = "
        "j.value ORDER BY j.key",
        destination_table, into, from, array, source_table);
    delete_sql = fmt::format("DELETE FROM {} WHERE rowid IN (SELECT value FROM json_each({}))",
                             source_table, array);
  }
  const std::int64_t inserted = internal::TableStatement(db).Execute(insert_sql);
  const std::int64_t deleted = internal::TableStatement(db).Execute(delete_sql);
  const auto count = static_cast<std::int64_t>(rowids.size());
  if (inserted != count || deleted != count)
    throw EngineError(kErrRecordDeleted, "Record has been deleted by another user");
  return count;
}

}  // namespace tikora::engine
