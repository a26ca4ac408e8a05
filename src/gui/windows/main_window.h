// The administrator's main window: its menu is the way into the reports window, the data manager
// and the options dialog, the help and the two web pages; its client area says where things
// stand (day_state_panel.h), once the data module is there, and follows the time records.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMainWindow>

#include "core/config.h"
#include "core/prompter.h"
#include "engine/view_notifier.h"
#include "gui/windows/day_state_panel.h"

class QAction;
class QDialog;

namespace tikora::admin {
class TDM;
}

namespace tikora::gui {

// Addresses of the product's web page and of the maker's home page.
inline constexpr const char* kProductPageUrl = "https://www.orvane.com/tikora/";
inline constexpr const char* kMakerHomePageUrl = "https://www.orvane.com/";

// Makes a child window to run modally over `parent` (the reports window, the data manager).
using ChildWindowFactory = std::function<std::unique_ptr<QDialog>(QWidget* parent)>;

// Coming back to the main window reads the figures again when they are older than this.
inline constexpr qint64 kRefreshOnReturnAfterMs = 60'000;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Runs FormCreate (the pruning of old backups).
  TForm1(TConfig& config, Prompter& prompter, QWidget* parent = nullptr);
  ~TForm1() override;

  // The data module, once it exists (it is created after the main window); null before it goes.
  // The client area then shows where things stand, computed once the event loop runs, and
  // follows every change of the time records and the archive.
  void SetDataModule(admin::TDM* dm);
  // Child windows that View > Reports and View > Data Manager open; a menu entry without a
  // window stays disabled.
  void SetReportsWindowFactory(ChildWindowFactory factory);
  void SetDataManagerFactory(ChildWindowFactory factory);

  // Menu handlers.
  void Exit1Click();
  void Reports1Click();
  void DataManager1Click();
  void Options1Click();
  void Index1Click();
  void Search1Click();
  void TikoraUrl1Click();
  void OrvaneHome1Click();

  // Opens the data manager (when there is one) on `start`, the reports window on `start`.
  void OpenDataManagerOn(const DataManagerStart& start);
  void OpenReportsOn(const ReportsStart& start);

  DayStatePanel* Panel() const { return panel_; }

  // Places the window in the topmost band when "OnTop" is set, else in the normal band, without
  // moving or resizing it.
  void ApplyOnTop();

  QAction* Action(const char* name) const;

 protected:
  // Closing the main window ends the program: every other window of it (the help window too)
  // closes and the event loop ends at once, so the end of work is recorded right away.
  void closeEvent(QCloseEvent* event) override;
  // Coming back to the window reads the figures again when they are older than
  // kRefreshOnReturnAfterMs: the web program changes the tables too.
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void BuildMenus();
  // Runs a child window modally and releases it when the run ends, also on an error (which then
  // goes to the default error handler).
  // `prepare` readies the window before it runs. The figures follow what the window changed.
  void RunChild(const ChildWindowFactory& factory,
                const std::function<void(QDialog&)>& prepare = {});

  TConfig& config_;
  Prompter& prompter_;
  admin::TDM* dm_ = nullptr;
  ChildWindowFactory reports_factory_;
  ChildWindowFactory data_manager_factory_;
  DayStatePanel* panel_ = nullptr;
  std::vector<engine::ViewSubscription> table_changes_;
};

}  // namespace tikora::gui
