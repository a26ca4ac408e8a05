// The data manager's grid model: the table model of a table object or query result, with a
// check-box column in front for choosing rows and, for a table, the new record being inserted
// shown as an extra last row until it is posted or cancelled.
//
// Column 0 is the choice column; column c > 0 is the field c - 1. Chosen rows are kept as
// cursor marks (a table's bookmarks, a query's row numbers from 1) in the order they were
// chosen, so they survive scrolling and re-ordering; a deleted row leaves the choice, and a
// query run again clears it.
#pragma once

#include <QAbstractTableModel>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "admin/data_access.h"
#include "admin/record_cursor.h"
#include "core/prompter.h"
#include "engine/query.h"
#include "engine/table.h"
#include "gui/models/table_model.h"

namespace tikora::gui {

class GridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  GridModel(engine::Table& table, Prompter& prompter, QObject* parent = nullptr);
  GridModel(engine::Query& query, Prompter& prompter, QObject* parent = nullptr);
  ~GridModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  TableModel& Inner() { return *inner_; }
  admin::RecordCursor& Cursor() { return *cursor_; }
  engine::Table* TableObject() const { return table_; }  // null for a query result
  // The field shown in a grid column (-1 for the choice column).
  static int FieldOfColumn(int column) { return column - 1; }
  static int ColumnOfField(int field) { return field + 1; }
  int DataRowCount() const { return inner_->rowCount(); }

  // ---- Chosen rows
  bool IsChosen(int row) const;
  void SetChosen(int row, bool on);
  void ClearChoice();
  // The chosen rows still present, in the order they were chosen.
  std::vector<admin::CursorMark> Choice();
  admin::CursorMark MarkOfRow(int row) const;
  // The row the cursor stands on (-1 when none).
  int CursorRow() const;
  // Moves the cursor to the record shown in `row` (a table in browse state only).
  void MoveCursorToRow(int row);

  // ---- Code fields
  // Values typed into `field` must be keys (`key_field`) of a record of `lookup`, as the form
  // pages' pick-lists allow: another text is refused with a message and the cell keeps its
  // value (an empty one is allowed). `list_field` ("" for none) describes a key in the pick-list
  // the cell edits with. `lookup` must outlive the model.
  void SetCodeLookup(int field, engine::Table& lookup, const std::string& key_field,
                     const std::string& list_field);
  // The pick-list rows of a code column (an empty row first, for no code); none for another
  // column.
  std::optional<std::vector<admin::PickItem>> CodeChoices(int column) const;

  // The title of a field's column instead of the field's name (a configured term).
  void SetColumnTitle(int field, const QString& title);

  // ---- The new record (tables only)
  bool HasPendingRow() const { return pending_; }
  int PendingRow() const { return pending_ ? DataRowCount() : -1; }
  // A new record with typed values that is not posted yet.
  bool HasUnpostedRow() const { return pending_ && pending_touched_; }
  // Appends a record to the table and shows it as the last row.
  void BeginInsert();
  // Posts the new record; on a refusal the row stays pending and the error reaches the caller.
  void PostPending();
  void CancelPending();
  // What leaving the new row does: a record with typed values is posted, an untouched one (only
  // the table's defaults) cancelled.
  void LeavePending();

 private:
  GridModel(std::unique_ptr<TableModel> inner, std::unique_ptr<admin::RecordCursor> cursor,
            engine::Table* table, Prompter& prompter, QObject* parent);
  void Forward();
  void ForgetRow(int row);
  QVariant PendingData(int column, int role) const;
  bool SetPendingData(int column, const QVariant& value, int role);
  void ShowPendingRow(bool on);
  // False (after saying so) when `value` typed into `field` is not a code of its lookup table.
  bool AcceptCode(int field, const QVariant& value);

  struct CodeLookup {
    engine::Table* table;
    std::string key_field;
    std::string list_field;
  };
  std::map<int, CodeLookup> code_lookups_;  // by field
  std::map<int, QString> column_titles_;    // by field

  std::unique_ptr<admin::RecordCursor> cursor_;
  std::unique_ptr<TableModel> inner_;
  engine::Table* table_ = nullptr;
  Prompter* prompter_ = nullptr;
  std::vector<admin::CursorMark> chosen_order_;
  std::unordered_set<admin::CursorMark> chosen_;
  bool pending_ = false;
  bool pending_touched_ = false;  // a value was typed into the new record
};

}  // namespace tikora::gui
