// The three-column pick-list of the administrator's windows: a drop-down whose rows show an ID, a
// one-pixel separator column and a description (admin::PickItem's column0, column1, column2),
// filled from the data services' pick lists. The closed box shows column 0 of the chosen row.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <QComboBox>
#include <QFont>

#include "admin/data_access.h"

class QStandardItemModel;
class QTableView;

namespace tikora::gui {

// How one column of the list is drawn; SwapColumns exchanges these with the texts.
struct PickColumn {
  int width = 80;  // pixels in the drop-down
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
  QFont font;
};

class PickList : public QComboBox {
  Q_OBJECT

 public:
  static constexpr int kColumns = 3;
  static constexpr int kSeparatorColumn = 1;

  explicit PickList(QWidget* parent = nullptr);

  // Replaces the rows; no row is selected afterwards. Column widths follow the widest text.
  void SetItems(const std::vector<admin::PickItem>& items);
  std::vector<admin::PickItem> Items() const;
  int RowCount() const { return count(); }
  std::string Text(int row, int column) const;
  void SetText(int row, int column, const std::string& text);

  const PickColumn& Column(int column) const {
    return columns_.at(static_cast<std::size_t>(column));
  }
  void SetColumn(int column, const PickColumn& definition);

  // With auto fill on, the box takes typed text and completes it from column 0 of the rows
  // (case-insensitive, inline); a text that names no row selects nothing.
  void SetAutoFill(bool on);

  QTableView* ListView() const { return view_; }

 private:
  void ApplyColumns();
  void FitColumns();

  QStandardItemModel* model_;
  QTableView* view_;
  std::array<PickColumn, kColumns> columns_;
};

// The ID of the selected row: column 0 when `id_first` (callers pass "IDInPullDowns"), else
// column 2; empty when no row is selected.
std::string GetSelectedID(const PickList& list, bool id_first);
// The index of the last row whose ID (as GetSelectedID reads it) equals `id` exactly; -1 when
// `id` is empty or no row matches.
int FindItemByID(const std::string& id, const PickList& list, bool id_first);
// Exchanges columns `a` and `b`: their definitions and, row by row, their texts, in one update.
void SwapColumns(PickList& list, int a, int b);

}  // namespace tikora::gui
