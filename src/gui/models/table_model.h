// A grid's item model over a table object or a query result.
//
// The model reads rows by position (Table::ValueAt, Query::ValueAt) and never moves the cursor
// to paint; it follows the cursor's change notifications, so rows posted, deleted or reset by
// any part of the program (the data module's rules, a form, a command) show at once. A
// million-row table opens as fast as its cursor: the cursor holds only the rowids and reads rows
// in windows around the positions painted.
//
// Columns are the fields in field order, titled with the field names. Texts are the program's
// field texts in the process locale (short date, long time, shortest decimals with the regional
// separator), the same a CSV export writes; numbers are right-aligned; Booleans are check boxes
// without text. Editing goes through the cursor's Edit / SetFieldValue / Post, so every rule on
// the table applies: an edit refused there (any error) is shown through the prompter (an abort,
// kErrAborted, silently), cancelled, and the row shows its stored values again. Typed text is
// read as those field texts; the auto-numbered field, computed columns and read-only query
// results cannot be edited.
//
// The cursor must outlive the model.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "admin/csv_transfer.h"
#include "core/prompter.h"
#include "engine/field_types.h"
#include "engine/query.h"
#include "engine/table.h"
#include "engine/view_notifier.h"

namespace tikora::gui {

class TableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TableModel(engine::Table& table, Prompter& prompter, QObject* parent = nullptr);
  TableModel(engine::Query& query, Prompter& prompter, QObject* parent = nullptr);
  ~TableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Picks up changes made elsewhere: a table reads its order again when another connection
  // wrote to it (its pending edit is cancelled), an open query runs again. Errors reach the
  // caller.
  void Refresh();

  // What the model reads and edits; one implementation for tables, one for query results.
  class Source;

 private:
  struct Column {
    QString title;
    std::optional<engine::FieldType> type;  // none: a computed query column, typed by its values
    bool editable = false;
  };

  TableModel(std::unique_ptr<Source> source, Prompter& prompter, QObject* parent);
  void OnViewChange(const engine::ViewChange& change);
  void ReadColumns();
  engine::FieldType CellType(int column, const engine::Value& value) const;
  QString CellText(engine::FieldType type, const engine::Value& value) const;
  void ShowError(const std::string& text);
  void ReportReadFailure(const std::string& text) const;

  std::unique_ptr<Source> source_;
  Prompter& prompter_;
  std::vector<Column> columns_;
  admin::FieldTextWriter texts_;  // the locale's formats, read again at each reset
  mutable bool read_failure_reported_ = false;
  engine::ViewSubscription subscription_;  // last: it goes first, before what it calls on
};

}  // namespace tikora::gui
