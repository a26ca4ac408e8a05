/*
 * Runs translated SQL against either SQLite or a PostgreSQL server and keeps the whole result in
 * memory as rows_, with a cursor in pos_ and the bof_/eof_ flags. SetSql stores text; translation
 * happens lazily on first need (ParamNames, SetParam, Open, ExecSQL) and sizes params_ to the
 * translated parameters. Open reads every row at once, and ExecSQL runs statements for their
 * affected-row count. When the translation names a live table, a rowid column is appended, rowids_
 * runs parallel to rows_, and edits and deletes go through a Table opened on demand and positioned
 * by that rowid.
 */
#include "engine/query.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/internal/database_access.h"
#include "engine/internal/pg_session.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/sqlite_util.h"
#include "engine/internal/table_file_io.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

// Reads a result column as the type the translator inferred for it; `typed` is set for the
// columns whose storage form needs converting (dates, times, booleans).
Value ReadColumn(const Stmt& s, int col, const std::optional<FieldDef>& typed) {
  // NULL is checked first, so the typed conversion never sees a null column.
  if (s.IsNull(col)) return Value::Null();
  if (typed) return FromStorage(*typed, s, col);
  // Untyped columns take the dynamic type SQLite gives this value: integer, float, or else text.
  switch (s.Type(col)) {
    case SQLITE_INTEGER:
      return Value::Integer(s.Int(col));
    case SQLITE_FLOAT:
      return Value::Float(s.Double(col));
    default:
      return Value::Text(s.Text(col));
  }
}

// The text of a parameter for the server: typed as the field it meets (the field's rules apply, as
// ToStorage applies them on SQLite), else the value's own text.
PgParam PgParamText(const std::optional<FieldType>& type, const Value& v) {
  // A null value is sent as an empty parameter before any type is chosen.
  if (v.IsNull()) return std::nullopt;
  FieldDef f;
  if (type) {
    f.type = *type;
  } else if (v.kind() == Value::Kind::Integer) {
    f.type = FieldType::Integer;
  } else if (v.kind() == Value::Kind::Float) {
    f.type = FieldType::Float;
  } else if (v.kind() == Value::Kind::Boolean) {
    f.type = FieldType::Boolean;
  } else if (v.kind() == Value::Kind::DateTime) {
    f.type = FieldType::Timestamp;
  } else {
    f.type = FieldType::Memo;
  }
  return PgText(f, v);
}

}  // namespace

Query::Query(Database& db) : db_(db) {}
Query::~Query() {
  Close();
}

void Query::SetSql(std::string text) {
  // Closing first drops any open result and pending edit.
  Close();
  text_ = std::move(text);
  // Dropping the translation and the parameter values forces the new text to be translated before
  // use.
  translated_.reset();
  params_.clear();
}

void Query::Translate() {
  // The translation is cached until SetSql, or a retry in OpenOnPostgres, resets it.
  if (translated_) return;
  const SqlTarget target = db_.OnPostgres() ? SqlTarget::PostgreSql : SqlTarget::Sqlite;
  try {
    translated_ = TranslateSql(text_, db_, target);
  } catch (const EngineError& e) {
    // On the server the definitions are kept until a table is opened again; a name they do not
    // know may be one another program has just added: read them again, once.
    if (!db_.OnPostgres() || e.code() != kErrSqlSyntax) throw;
    db_.InvalidateDefinitions();
    // A failure on this second attempt propagates to the caller.
    translated_ = TranslateSql(text_, db_, target);
  }
  // Every parameter starts unset, which Bind and PgParams treat as NULL; this also wipes values on
  // any re-translation.
  params_.assign(translated_->parameters.size(), std::nullopt);
}

std::vector<std::string> Query::ParamNames() {
  Translate();
  std::vector<std::string> names;
  for (const auto& p : translated_->parameters) names.push_back(p.name);
  return names;
}

void Query::SetParam(const std::string& name, const Value& value) {
  Translate();
  for (std::size_t i = 0; i < translated_->parameters.size(); ++i) {
    // Names match ignoring ASCII case, and only the first parameter with that name receives the
    // value.
    if (EqualsAsciiNoCase(translated_->parameters[i].name, name)) {
      params_[i] = value;
      return;
    }
  }
  throw EngineError(kErrFieldNotFound, fmt::format("Parameter '{}' not found", name));
}

void Query::Bind(Stmt& stmt) {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const Value v = params_[i].value_or(Value::Null());
    const auto& type = translated_->parameters[i].type;
    // SQLite placeholders are numbered from 1, so parameter i binds to i + 1; typed non-null
    // values go through ToStorage as a field of that type would.
    if (type && !v.IsNull()) {
      FieldDef f;
      f.type = *type;
      stmt.Bind(static_cast<int>(i) + 1, ToStorage(f, v));
    } else {
      stmt.Bind(static_cast<int>(i) + 1, v);
    }
  }
}

std::vector<PgParam> Query::PgParams() const {
  std::vector<PgParam> params;
  for (std::size_t i = 0; i < params_.size(); ++i)
    params.push_back(
        PgParamText(translated_->parameters[i].type, params_[i].value_or(Value::Null())));
  return params;
}

void Query::Open() {
  ViewChangeNotice reset(notifier_, ViewChange::Kind::Reset);
  Clear();
  Translate();
  // The check follows translation, because the statement kind comes from the translator.
  if (translated_->kind != SqlStatementKind::Select)
    throw EngineError(kErrSqlExecution,
                      "Only a SELECT statement returns a result set; use ExecSQL");
  if (db_.OnPostgres()) {
    OpenOnPostgres();
    return;
  }
  std::vector<std::string> schemas;
  // Each referenced table is resolved to its schema, and that schema stays attached through a
  // lease while the rows are read.
  for (const auto& t : translated_->tables) schemas.push_back(db_.ResolveTable(t));
  std::vector<std::unique_ptr<AttachLease>> leases;
  for (const auto& s : schemas) leases.push_back(std::make_unique<AttachLease>(db_, s));

  const bool live = translated_->live_table.has_value();
  std::string sql = translated_->sql;
  if (live) {
    // One table, one row per table row: its rowid, added after the result columns so that column
    // numbers in ORDER BY keep their meaning, identifies the row to edit.
    sql.insert(translated_->live_columns_end, ", rowid AS tikora_rowid");
  }
  // The database's cached statement: a query object opened again (the same few statements at
  // every request of a long-running process) is not prepared again while its tables stay
  // attached. Reset on the way out, so that no statement left half-read keeps its files locked.
  Stmt& s = db_.Prepare(sql);
  struct ResetOnExit {
    Stmt& stmt;
    ~ResetOnExit() { stmt.Reset(); }
  } reset_on_exit{s};
  Bind(s);
  columns_ = translated_->columns;
  // The appended rowid column is not a result column: three result columns plus rowid give a count
  // of 3.
  const int result_columns = s.ColumnCount() - (live ? 1 : 0);
  // If the translator's column list does not match what the statement returns, the columns fall
  // back to SQLite's names with no type or field, so none is converted or editable.
  if (columns_.size() != static_cast<std::size_t>(result_columns)) {
    columns_.clear();
    for (int c = 0; c < result_columns; ++c)
      columns_.push_back(
          {sqlite3_column_name(s.raw(), c), std::nullopt, std::nullopt, std::nullopt});
  }
  // Only date, time and boolean columns get a FieldDef; all others are read by their dynamic type.
  std::vector<std::optional<FieldDef>> typed(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const auto& type = columns_[c].type;
    if (type && (IsDateTimeType(*type) || *type == FieldType::Boolean)) {
      typed[c].emplace();
      typed[c]->type = *type;
    }
  }
  while (s.Step()) {
    std::vector<Value> row;
    row.reserve(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c)
      row.push_back(ReadColumn(s, static_cast<int>(c), typed[c]));
    rows_.push_back(std::move(row));
    // The rowid sits just after the result columns: with three result columns it is column 3.
    if (live) rowids_.push_back(s.Int(result_columns));
  }
  active_ = true;
  // The cursor starts on the first row with bof_ set; an empty result gives position -1 with both
  // flags set.
  pos_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
}

void Query::OpenOnPostgres() {
  // Tables are resolved only for that call's effect; the schema names are not needed on the
  // server.
  for (const auto& t : translated_->tables) db_.ResolveTable(t);
  const bool live = translated_->live_table.has_value();
  // The statement text is built by a lambda, so the retry below uses the new translation's text
  // and insertion point.
  const auto statement = [&] {
    std::string sql = translated_->sql;
    if (live)
      sql.insert(translated_->live_columns_end,
                 fmt::format(", {} AS tikora_rowid", QuoteIdent(kPgRowIdColumn)));
    return sql;
  };
  PgConnection& conn = internal::DatabaseAccess::Pg(db_).conn;
  std::optional<PgResult> result;
  try {
    result.emplace(conn.ExecPrepared(statement(), PgParams(), PgAccess::Read));
  } catch (const EngineError& e) {
    // The server has no such column or table: the definitions the statement was translated with
    // may be older than another program's restructure. Outside a transaction it is translated again
    // from fresh definitions (the parameter values stay) and run once more.
    const bool unknown_name = e.code() == kErrFieldNotFound || e.code() == kErrFileNotFound;
    if (!unknown_name || conn.InTransaction()) throw;
    // The values are saved because Translate resets params_ to all unset.
    const std::vector<std::optional<Value>> params = params_;
    db_.InvalidateDefinitions();
    translated_.reset();
    Translate();
    // If the new translation differs in liveness or parameter count, the saved values cannot be
    // matched up, and the original error is rethrown.
    if (translated_->live_table.has_value() != live || params_.size() != params.size()) throw;
    params_ = params;
    result.emplace(conn.ExecPrepared(statement(), PgParams(), PgAccess::Read));
  }
  const PgResult& r = *result;
  columns_ = translated_->columns;
  const int result_columns = r.columns() - (live ? 1 : 0);
  if (columns_.size() != static_cast<std::size_t>(result_columns)) {
    columns_.clear();
    for (int c = 0; c < result_columns; ++c)
      columns_.push_back({r.ColumnName(c), std::nullopt, std::nullopt, std::nullopt});
  }
  std::vector<FieldType> types;
  for (std::size_t c = 0; c < columns_.size(); ++c)
    types.push_back(columns_[c].type.value_or(r.ColumnFieldType(static_cast<int>(c))));
  rows_.reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    std::vector<Value> row;
    row.reserve(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const int column = static_cast<int>(c);
      std::optional<std::string_view> text;
      if (!r.IsNull(i, column)) text = r.Text(i, column);
      row.push_back(PgValue(types[c], text));
    }
    rows_.push_back(std::move(row));
    // The rowid column is read as text and parsed with stoll.
    if (live) rowids_.push_back(std::stoll(std::string(r.Text(i, result_columns))));
  }
  active_ = true;
  pos_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
}

Table* Query::LiveTable() {
  if (!Live()) return nullptr;
  // The Table is kept until Clear, so later edits reuse the same table object.
  if (!live_) {
    // Opening reads the order of the whole table: done once, when an edit or a rule needs it.
    auto table = std::make_unique<Table>(db_, *translated_->live_table);
    table->Open();
    live_ = std::move(table);
  }
  return live_.get();
}

std::int64_t Query::ExecSQL() {
  Close();
  Translate();
  std::vector<std::string> schemas;
  for (const auto& t : translated_->tables) schemas.push_back(db_.ResolveTable(t));
  const bool writes = translated_->kind != SqlStatementKind::Select;
  // A writing statement gets its own transaction only when none is already open, and that
  // transaction is committed once the statement has run.
  const bool own_transaction = writes && !db_.InTransaction();
  std::optional<WriteTransaction> transaction;
  if (own_transaction) transaction.emplace(db_, schemas);
  if (db_.OnPostgres()) {
    const std::int64_t changed =
        internal::DatabaseAccess::Pg(db_)
            .conn
            .ExecPrepared(translated_->sql, PgParams(), writes ? PgAccess::Write : PgAccess::Read)
            .AffectedRows();
    if (transaction) transaction->Commit();
    return changed;
  }
  std::vector<std::unique_ptr<AttachLease>> leases;
  for (const auto& s : schemas) leases.push_back(std::make_unique<AttachLease>(db_, s));
  // A fresh statement is prepared each time, unlike the cached one Open uses.
  Stmt s(db_.handle(), translated_->sql);
  Bind(s);
  // The statement is stepped to completion and any rows it returns are discarded.
  while (s.Step()) {
  }
  // SQLite's change count for the connection is reported only for writing statements; a SELECT
  // reports 0.
  std::int64_t changed = writes ? sqlite3_changes(db_.handle()) : 0;
  // The attachments are released before the commit.
  leases.clear();
  if (transaction) transaction->Commit();
  return changed;
}

void Query::Close() {
  // An inactive query is cleared without sending a reset notice.
  if (!active_) {
    Clear();
    return;
  }
  ViewChangeNotice reset(notifier_, ViewChange::Kind::Reset);
  Clear();
}

void Query::Clear() {
  // A pending edit on the live table is cancelled before that table is dropped.
  if (editing_ && live_) live_->Cancel();
  editing_ = false;
  live_.reset();
  active_ = false;
  columns_.clear();
  rows_.clear();
  rowids_.clear();
  pos_ = -1;
  bof_ = eof_ = true;
}

void Query::RequireOpen() const {
  if (!active_) throw EngineError(kErrTableClosed, "The query is not open");
}

int Query::FieldIndex(const std::string& name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (EqualsAsciiNoCase(columns_[i].name, name)) return static_cast<int>(i);
  throw EngineError(kErrFieldNotFound, fmt::format("Field '{}' not found", name));
}

void Query::First() {
  RequireOpen();
  pos_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
}

void Query::Last() {
  RequireOpen();
  // On an empty result this gives position -1 with both flags set.
  pos_ = static_cast<std::int64_t>(rows_.size()) - 1;
  eof_ = true;
  bof_ = rows_.empty();
}

void Query::Next() {
  MoveBy(1);
}
void Query::Prior() {
  MoveBy(-1);
}

int Query::MoveBy(int distance) {
  RequireOpen();
  // An empty result moves nowhere and leaves the flags as they were.
  if (rows_.empty()) return 0;
  std::int64_t last = static_cast<std::int64_t>(rows_.size()) - 1;
  std::int64_t target = pos_ + distance;
  bof_ = eof_ = false;
  // Moves are clamped to the result: with 5 rows at position 3, MoveBy(4) targets 7, stops at 4,
  // sets eof_ and returns 1.
  if (target < 0) {
    target = 0;
    bof_ = true;
  } else if (target > last) {
    target = last;
    eof_ = true;
  }
  int moved = static_cast<int>(target - pos_);
  pos_ = target;
  return moved;
}

Value Query::FieldValue(int index) const {
  RequireOpen();
  if (index < 0 || index >= FieldCount())
    throw EngineError(kErrFieldNotFound, fmt::format("Field number {} not found", index));
  // While editing, columns mapped to a table field show the live table's pending values instead of
  // the cached row.
  if (editing_ && columns_[static_cast<std::size_t>(index)].field)
    return live_->FieldValue(*columns_[static_cast<std::size_t>(index)].field);
  // With no current row every field reads as NULL.
  if (pos_ < 0) return Value::Null();
  return rows_[static_cast<std::size_t>(pos_)][static_cast<std::size_t>(index)];
}

Value Query::ValueAt(std::int64_t row, int field) const {
  RequireOpen();
  if (row < 0 || row >= RecordCount())
    throw EngineError(kErrValueOutOfRange, fmt::format("Row {} is outside the query result", row));
  if (field < 0 || field >= FieldCount())
    throw EngineError(kErrFieldNotFound, fmt::format("Field number {} not found", field));
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(field)];
}

bool Query::FieldEditable(int index) const {
  // A column is editable only when the query is live and the column maps to a table field.
  return Live() && index >= 0 && index < FieldCount() &&
         columns_[static_cast<std::size_t>(index)].field.has_value();
}

void Query::RequireLive(const char* what) {
  RequireOpen();
  // LiveTable returns null for a result that does not come from a single live table.
  if (!LiveTable())
    throw EngineError(kErrReadOnly, fmt::format("Cannot {}: the query result is read-only", what));
  if (pos_ < 0) throw EngineError(kErrNoCurrentRecord, "No current record");
}

// Moves the live table to the current result row; re-reads the table's order only when the row
// is not in it (added after the table object was opened).
void Query::PositionLive() {
  const Bookmark row = rowids_[static_cast<std::size_t>(pos_)];
  if (!live_->BookmarkValid(row)) live_->Refresh();
  live_->GotoBookmark(row);
}

void Query::Edit() {
  RequireLive("modify");
  // A second Edit is a no-op and keeps the row where the first one began.
  if (editing_) return;
  PositionLive();
  live_->Edit();
  editing_ = true;
  edit_row_ = pos_;
}

void Query::SetFieldValue(const std::string& name, const Value& v) {
  SetFieldValue(FieldIndex(name), v);
}

void Query::SetFieldValue(int index, const Value& v) {
  RequireLive("modify");
  if (!editing_) throw EngineError(kErrNotEditing, "The query is not in edit mode");
  if (index < 0 || index >= FieldCount())
    throw EngineError(kErrFieldNotFound, fmt::format("Field number {} not found", index));
  const SqlColumn& c = columns_[static_cast<std::size_t>(index)];
  if (!c.field)
    throw EngineError(kErrReadOnly, fmt::format("Field '{}' cannot be modified", c.name));
  live_->SetFieldValue(*c.field, v);
}

// The posted values go to the row where the edit began, even when the cursor moved meanwhile.
void Query::RereadEditedRow() {
  // The values are re-read from the live table, so the cached row shows what the table holds after
  // posting.
  ViewChangeNotice changed(notifier_, ViewChange::Kind::RowChanged, edit_row_);
  std::vector<Value>& row = rows_[static_cast<std::size_t>(edit_row_)];
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].field) row[i] = live_->FieldValue(*columns_[i].field);
}

void Query::Post() {
  RequireLive("modify");
  // Posting without a pending edit does nothing.
  if (!editing_) return;
  live_->Post();
  editing_ = false;
  RereadEditedRow();
}

void Query::Cancel() {
  if (editing_ && live_) live_->Cancel();
  editing_ = false;
}

void Query::Delete() {
  RequireLive("delete");
  // Any pending edit is dropped first, and the table is then moved to the current row before
  // deleting.
  Cancel();
  PositionLive();
  live_->Delete();
  ViewChangeNotice removed(notifier_, ViewChange::Kind::RowRemoved, pos_);
  // rowids_ is erased in step with rows_, so both vectors stay aligned by index.
  rows_.erase(rows_.begin() + pos_);
  rowids_.erase(rowids_.begin() + pos_);
  if (rows_.empty()) {
    pos_ = -1;
    bof_ = eof_ = true;
  } else {
    // The cursor stays at the same index, which now holds the next row, or falls back to the new
    // last row: deleting row 2 of 3 leaves position 1.
    pos_ = std::min<std::int64_t>(pos_, static_cast<std::int64_t>(rows_.size()) - 1);
  }
}

}  // namespace tikora::engine
