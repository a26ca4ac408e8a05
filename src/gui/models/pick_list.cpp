/*
 * Builds a combo box whose drop-down is a borderless table view over a three-column standard item
 * model filled from PickItem rows. Column definitions (width, alignment, font) in columns_ are
 * applied to the view and to every item by ApplyColumns, and SetItems refills the rows and then
 * recomputes widths through FitColumns. The free functions read or find IDs in column 0 or column
 * 2 and swap two columns together with their definitions.
 */
#include "gui/models/pick_list.h"

#include <QCompleter>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>

namespace tikora::gui {
namespace {

// Any column index past 1 reads column2.
std::string ItemColumn(const admin::PickItem& item, int column) {
  switch (column) {
    case 0:
      return item.column0;
    case 1:
      return item.column1;
    default:
      return item.column2;
  }
}

}  // namespace

// The view is created without a parent; setView below hands it to the combo box.
PickList::PickList(QWidget* parent)
    : QComboBox(parent), model_(new QStandardItemModel(0, kColumns, this)), view_(new QTableView) {
  view_->horizontalHeader()->hide();
  view_->verticalHeader()->hide();
  view_->setShowGrid(false);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setModel(model_);
  setView(view_);  // the combo box owns the view from here on
  setModelColumn(0);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(12);
  // Every column starts with the box's own font, and the separator column is one pixel wide.
  for (auto& column : columns_) column.font = font();
  columns_[kSeparatorColumn].width = 1;
  ApplyColumns();
}

void PickList::SetItems(const std::vector<admin::PickItem>& items) {
  // Old rows are removed before resizing so no stale items survive; SetText then creates each cell
  // afresh.
  model_->removeRows(0, model_->rowCount());
  model_->setRowCount(static_cast<int>(items.size()));
  for (int row = 0; row < static_cast<int>(items.size()); ++row) {
    for (int column = 0; column < kColumns; ++column)
      SetText(row, column, ItemColumn(items[static_cast<std::size_t>(row)], column));
  }
  // Nothing is selected after filling, so the closed box stays blank until a row is picked.
  setCurrentIndex(-1);
  FitColumns();
}

std::vector<admin::PickItem> PickList::Items() const {
  std::vector<admin::PickItem> items;
  for (int row = 0; row < count(); ++row)
    items.push_back({Text(row, 0), Text(row, 1), Text(row, 2)});
  return items;
}

std::string PickList::Text(int row, int column) const {
  const QStandardItem* item = model_->item(row, column);
  return item ? item->text().toStdString() : std::string();
}

void PickList::SetText(int row, int column, const std::string& text) {
  // Each call makes a new item that replaces the cell's old one, styled from the column's current
  // definition; the separator column gets the palette's mid colour.
  auto* item = new QStandardItem(QString::fromStdString(text));
  const PickColumn& definition = columns_.at(static_cast<std::size_t>(column));
  item->setTextAlignment(definition.alignment);
  item->setFont(definition.font);
  if (column == kSeparatorColumn) item->setBackground(palette().mid());
  model_->setItem(row, column, item);
}

void PickList::SetColumn(int column, const PickColumn& definition) {
  columns_.at(static_cast<std::size_t>(column)) = definition;
  ApplyColumns();
}

void PickList::ApplyColumns() {
  for (int column = 0; column < kColumns; ++column) {
    const PickColumn& definition = columns_[static_cast<std::size_t>(column)];
    view_->setColumnWidth(column, definition.width);
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (QStandardItem* item = model_->item(row, column)) {
        item->setTextAlignment(definition.alignment);
        item->setFont(definition.font);
      }
    }
  }
  int total = 0;
  for (const auto& column : columns_) total += column.width;
  // The view is at least as wide as all columns together plus 4 pixels.
  view_->setMinimumWidth(total + 4);
}

void PickList::FitColumns() {
  for (int column = 0; column < kColumns; ++column) {
    if (column == kSeparatorColumn) continue;
    PickColumn& definition = columns_[static_cast<std::size_t>(column)];
    const QFontMetrics metrics(definition.font);
    // Each column is at least six 'M's wide, widened to its longest text, plus 12 pixels; the
    // separator column keeps its width.
    int widest = metrics.horizontalAdvance(QString(6, QChar('M')));
    for (int row = 0; row < model_->rowCount(); ++row)
      widest =
          std::max(widest, metrics.horizontalAdvance(QString::fromStdString(Text(row, column))));
    definition.width = widest + 12;
  }
  ApplyColumns();
}

void PickList::SetAutoFill(bool on) {
  setEditable(on);
  if (!on) return;
  setInsertPolicy(QComboBox::NoInsert);
  auto* completer = new QCompleter(model_, this);
  // Completion reads column 0 of the same model the box shows.
  completer->setCompletionColumn(0);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setCompletionMode(QCompleter::InlineCompletion);
  setCompleter(completer);
  connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // Selects the row whose column 0 matches the typed text without regard to case; no match gives
    // -1 and clears the selection.
    const int row = findText(currentText(), Qt::MatchFixedString);
    setCurrentIndex(row);
  });
}

std::string GetSelectedID(const PickList& list, bool id_first) {
  const int row = list.currentIndex();
  if (row < 0) return {};
  return list.Text(row, id_first ? 0 : 2);
}

int FindItemByID(const std::string& id, const PickList& list, bool id_first) {
  if (id.empty()) return -1;
  // Searched from the last row, so with duplicate IDs the last one is found.
  for (int row = list.RowCount() - 1; row >= 0; --row) {
    if (list.Text(row, id_first ? 0 : 2) == id) return row;
  }
  return -1;
}

void SwapColumns(PickList& list, int a, int b) {
  if (a == b) return;
  // Repaints are held until the swap is done, and the current index is saved and set again after
  // the texts change.
  list.setUpdatesEnabled(false);
  const int selected = list.currentIndex();
  const PickColumn column_a = list.Column(a);
  const PickColumn column_b = list.Column(b);
  list.SetColumn(a, column_b);
  list.SetColumn(b, column_a);
  for (int row = 0; row < list.RowCount(); ++row) {
    const std::string text_a = list.Text(row, a);
    list.SetText(row, a, list.Text(row, b));
    list.SetText(row, b, text_a);
  }
  list.setCurrentIndex(selected);
  list.setUpdatesEnabled(true);
}

}  // namespace tikora::gui
