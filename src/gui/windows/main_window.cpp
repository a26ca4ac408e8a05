/*
 * Implements the main window: a menu of named actions leads to the reports window, the data
 * manager, the options dialog, help and two web pages, and a day-state panel fills the client
 * area. The reports and data manager entries stay disabled until a factory is set; each opens its
 * window through RunChild, which runs it modally and always asks the panel to refresh afterwards.
 * Once SetDataModule supplies a data module, the panel computes its figures from the database and
 * refreshes after changes to the history and archive tables. Closing the window quits the
 * application.
 */
#include "gui/windows/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QMenuBar>
#include <QWidget>

#include "admin/data_access.h"
#include "admin/data_module.h"
#include "admin/day_state.h"
#include "core/datetime.h"
#include "core/system_helpers.h"
#include "gui/dialogs/options_dialog.h"
#include "gui/platform/application.h"
#include "gui/platform/help_window.h"
#include "gui/platform/menu_command.h"

namespace tikora::gui {

TForm1::TForm1(TConfig& config, Prompter& prompter, QWidget* parent)
    : QMainWindow(parent), config_(config), prompter_(prompter) {
  setObjectName("Form1");
  setWindowTitle("Tikora Web Administrator");
  setFont(QFont("Arial", 9));
  panel_ = new DayStatePanel;
  panel_->setMinimumSize(360, 240);
  // A target that is not a data manager start is taken as a reports start; std::get throws if it
  // is neither.
  panel_->SetActivationHandler([this](const DayStateTarget& target) {
    if (const auto* tables = std::get_if<DataManagerStart>(&target))
      OpenDataManagerOn(*tables);
    else
      OpenReportsOn(std::get<ReportsStart>(target));
  });
  setCentralWidget(panel_);
  resize(520, 440);
  BuildMenus();
  // Runs last, once the panel and the menus exist.
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  // Menus and items keep these names so that tests and the help can address them.

  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  AddMenuCommand(file, this, "Exit1", "E&xit", {}, &TForm1::Exit1Click);

  QMenu* view = bar->addMenu("&View");
  view->setObjectName("View1");
  AddMenuCommand(view, this, "Reports1", "Reports", QKeySequence("Ctrl+R"), &TForm1::Reports1Click)
      ->setEnabled(false);
  AddMenuCommand(view, this, "DataManager1", "Data &Manager", {}, &TForm1::DataManager1Click)
      ->setEnabled(false);
  AddMenuCommand(view, this, "Options1", "&Options", {}, &TForm1::Options1Click);

  bar->addSeparator();

  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  AddMenuCommand(help, this, "Index1", "&Contents", QKeySequence(Qt::Key_F1), &TForm1::Index1Click);
  AddMenuCommand(help, this, "Search1", "&Keyword Search", {}, &TForm1::Search1Click);
  help->addSeparator();
  AddMenuCommand(help, this, "TikoraUrl1", "Tikora &Web Page", {}, &TForm1::TikoraUrl1Click);
  AddMenuCommand(help, this, "OrvaneHome1", "Orvane &Home Page", {}, &TForm1::OrvaneHome1Click);
}

QAction* TForm1::Action(const char* name) const {
  return findChild<QAction*>(name);
}

void TForm1::SetReportsWindowFactory(ChildWindowFactory factory) {
  reports_factory_ = std::move(factory);
  // An empty factory disables the entry again; Action finds the action by the object name
  // BuildMenus gave it.
  Action("Reports1")->setEnabled(static_cast<bool>(reports_factory_));
}

void TForm1::SetDataManagerFactory(ChildWindowFactory factory) {
  data_manager_factory_ = std::move(factory);
  Action("DataManager1")->setEnabled(static_cast<bool>(data_manager_factory_));
}

void TForm1::SetDataModule(admin::TDM* dm) {
  dm_ = dm;
  // The subscriptions to the previous data module's tables are dropped first, so none outlives
  // that module.
  table_changes_.clear();
  if (dm_ == nullptr) {
    // An empty source leaves the panel with nothing to compute.
    panel_->SetSource({});
    return;
  }
  // The lambda reads dm_ and config_ each time the panel computes, which is why
  // SetDataModule(nullptr) replaces it before the module goes.
  panel_->SetSource([this] {
    return admin::ComputeDayState(dm_->Db(),
                                  admin::DayStateSettingsOf(config_, dm_->DamageReports()), Now());
  });
  // A change announces itself twice (before and after); the panel's wait makes one refresh of
  // any number of changes.
  for (engine::Table* table : {&dm_->tblHist(), &dm_->tblArchive()})
    table_changes_.push_back(table->Subscribe([this](const engine::ViewChange& change) {
      if (change.phase == engine::ViewChange::Phase::After) panel_->ScheduleRefresh();
    }));
}

void TForm1::FormCreate() {
  admin::PruneOldBackups(config_, Today());
}

void TForm1::Exit1Click() {
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // A close that was ignored leaves every window open.
  if (!event->isAccepted()) return;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible()) window->close();
  QCoreApplication::quit();
}

void TForm1::RunChild(const ChildWindowFactory& factory,
                      const std::function<void(QDialog&)>& prepare) {
  if (!factory) return;
  std::unique_ptr<QDialog> window = factory(this);
  // A factory may return null; then nothing runs and no refresh is scheduled.
  if (!window) return;
  if (prepare) prepare(*window);
  // The reports window writes invoices and printed marks through queries, which announce no
  // change: the figures are read again whatever the window did, also when it failed.
  struct RefreshAfter {
    DayStatePanel* panel;
    // The destructor runs when exec returns or throws, so the refresh is scheduled on both paths.
    ~RefreshAfter() { panel->ScheduleRefresh(); }
  } refresh{panel_};
  window->exec();  // errors of its own handlers are shown by the application and keep it open
}

void TForm1::Reports1Click() {
  RunChild(reports_factory_);
}

void TForm1::DataManager1Click() {
  RunChild(data_manager_factory_);
}

void TForm1::OpenDataManagerOn(const DataManagerStart& start) {
  RunChild(data_manager_factory_, [&start](QDialog& window) {
    // The cast fails for a window of another class, which then opens without a start.
    if (auto* tables = qobject_cast<TfrmTables*>(&window)) tables->StartOn(start);
  });
}

void TForm1::OpenReportsOn(const ReportsStart& start) {
  RunChild(reports_factory_, [&start](QDialog& window) {
    if (auto* reports = qobject_cast<TfrmRep*>(&window)) reports->StartOn(start);
  });
}

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only gaining activation counts; losing it and other change events do nothing.
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    panel_->ScheduleRefreshIfOlderThan(kRefreshOnReturnAfterMs);
}

void TForm1::Options1Click() {
  {
    // The dialog sits in its own block so it is destroyed before ApplyOnTop reads the option it
    // may have changed.
    TfrmOptions options(config_, prompter_, dm_, this);
    options.exec();
  }
  ApplyOnTop();
  panel_->ScheduleRefresh();  // the working day, the first weekday, the backup folder
}

void TForm1::ApplyOnTop() {
  const bool on_top = config_.OnTop;
  // Nothing happens when the flag already matches, which avoids hiding and showing the window for
  // no change.
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on_top) return;
  // Setting the flag hides the window, so its geometry and visibility are kept here and restored
  // afterwards.
  const QRect geometry = this->geometry();
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on_top);  // hides the window
  setGeometry(geometry);
  if (visible) show();
}

void TForm1::Index1Click() {
  HelpWindow::ShowContents(HelpFolder());
}

void TForm1::Search1Click() {
  HelpWindow::ShowKeywordSearch(HelpFolder());
}

void TForm1::TikoraUrl1Click() {
  OpenUrl(kProductPageUrl, true, prompter_);
}

void TForm1::OrvaneHome1Click() {
  OpenUrl(kMakerHomePageUrl, true, prompter_);
}

}  // namespace tikora::gui
