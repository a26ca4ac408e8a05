// The main window's client area: where things stand (admin/day_state.h), one line per figure,
// grouped under headings. Every line leads somewhere: activating it (a click, Enter or Return)
// opens the data manager on the table and record it shows, or the reports window on its period
// or client. Tab and the arrow keys walk the lines.
//
// The figures are computed when the event loop runs, never in the constructor, so the window
// shows at once; a refresh asked for while another is pending is one refresh, and none runs
// while a modal window of the program is open (the one that closes asks for one).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include "admin/day_state.h"
#include "gui/windows/data_manager.h"
#include "gui/windows/reports_window.h"

namespace tikora::gui {

// Where a line leads.
using DayStateTarget = std::variant<DataManagerStart, ReportsStart>;

class DayStatePanel : public QTreeWidget {
  Q_OBJECT

 public:
  // The milliseconds a refresh waits for further changes before it runs.
  static constexpr int kCoalesceMs = 150;

  explicit DayStatePanel(QWidget* parent = nullptr);

  // What computes the figures; none: the panel stays empty.
  using Source = std::function<admin::DayState()>;
  void SetSource(Source source);
  // What an activated line calls.
  void SetActivationHandler(std::function<void(const DayStateTarget&)> handler) {
    activate_ = std::move(handler);
  }

  // Asks for a refresh; it runs once the changes stop for kCoalesceMs.
  void ScheduleRefresh();
  // Asks for one only when the figures are older than `age_ms` (or were never computed): a
  // refresh reads every row once (the search for negative entries), so a window that merely
  // comes back to the front does not pay for it every time.
  void ScheduleRefreshIfOlderThan(qint64 age_ms);
  // Computes and shows the figures now (a failure to read them is shown as a line).
  void Refresh();
  // How often the figures were computed (tests wait on it).
  int Refreshes() const { return refreshes_; }

  // Shows `state` (used by Refresh; tests may call it directly).
  void ShowState(const admin::DayState& state);

  // Activates the line `item` (a click, Enter or Return on it).
  void Activate(QTreeWidgetItem* item);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTreeWidgetItem* AddSection(const QString& title, const DayStateTarget& target);
  void AddLine(QTreeWidgetItem* section, const QString& text, const DayStateTarget& target);
  void RunPendingRefresh();

  Source source_;
  std::function<void(const DayStateTarget&)> activate_;
  std::vector<DayStateTarget> targets_;  // by the number each item holds in its data
  QTimer refresh_timer_;
  int refreshes_ = 0;
  QElapsedTimer since_refresh_;  // started by every refresh
  bool activating_ = false;      // a line's handler runs
};

}  // namespace tikora::gui
