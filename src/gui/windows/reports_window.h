// The reports window "Time Reporting": the report catalogue, the filters (period, charge
// account, job code, client), Print and Preview of the chosen entry, the Custom Reports menu
// and the printer chosen for the session. Every run goes through admin::ReportRunner; the window
// adds no rule of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "admin/data_access.h"
#include "admin/report_data.h"
#include "core/config.h"
#include "core/prompter.h"
#include "gui/platform/date_field.h"
#include "report/page_model.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tikora::admin {
class ReportRunner;
class TDM;
}  // namespace tikora::admin

namespace tikora::report {
class RowSource;
}

namespace tikora::gui {

class PickList;

// The report designer, given the window over which it runs, the definition file to edit (empty:
// a new report) and the rows it offers as frDBDataSet1 (null: none). It runs modally; the rows
// stay open until it returns.
using ReportDesigner =
    std::function<void(QWidget* parent, const std::string& path, report::RowSource* master)>;

// LastReport's value when no entry was selected: the next opening selects the last entry.
inline constexpr std::uint16_t kNoReportSelected = 65535;

// What the reports window shows first when it is not to open on its defaults.
struct ReportsStart {
  std::optional<DateTime> from, to;  // the period; none: the default period
  std::string client;                // the client filter (its code); empty: none
};

class TfrmRep : public QDialog {
  Q_OBJECT

 public:
  // Runs FormCreate (lists filled, LastReport selected); the period is set when first shown.
  TfrmRep(TConfig& config, admin::TDM& dm, Prompter& prompter, QWidget* parent = nullptr);
  // FormDestroy: stores the selected entry's index as LastReport and writes the settings.
  ~TfrmRep() override;

  // Without a designer, New Report and the Edit entries say that none is available.
  void SetDesigner(ReportDesigner designer) { designer_ = std::move(designer); }

  // Opens with `start`'s period and client in the filters. Called before the window is shown.
  void StartOn(ReportsStart start) { start_ = std::move(start); }

  // Handlers.
  void RunReport(bool preview);
  // Whether both date fields hold a date; a field that does not is refused with a message.
  bool DatesTaken();
  // How long a report is prepared before its progress (with Cancel) shows, in milliseconds.
  void SetProgressDelay(int ms) { progress_delay_ms_ = ms; }
  void PrintSetup1Click();
  void NewReport1Click();
  void EditReportFile();
  void PrintReport1Click() { RunReportFile(false); }
  void PreviewReport1Click() { RunReportFile(true); }
  void Rep1Click();
  void ReportDesigner1Click();
  void cboAccountClick();

  // The entries listed, in list order, and the index of the selected one (-1: none).
  const std::vector<admin::ReportListEntry>& Entries() const { return entries_; }
  int SelectedIndex() const;
  void SelectIndex(int index);
  // What the filters say now.
  admin::ReportChoices Choices() const;

  QAction* Action(const char* name) const;
  PickList* AccountList() const { return cboAccount_; }
  PickList* JobCodeList() const { return cboJobCode_; }
  PickList* ClientList() const { return cboClient_; }
  DateField* DateFrom() const { return dedtFrom_; }
  DateField* DateTo() const { return dedtTo_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  QWidget* BuildReportList();
  QWidget* BuildFilters();
  void FormCreate();
  void FormShow();
  void FillReportList();
  void RunReportFile(bool preview);
  // Runs the designer on `path` (empty: a new report) over the rows of `sql` (none: no data),
  // with the report variables set from the filters; the report query is closed afterwards.
  void OpenDesigner(const std::string& path, const std::optional<std::string>& sql);
  // Shows the pages in the preview, or prints them through the print dialog.
  void Deliver(const std::optional<report::PageModel>& pages, bool preview);
  std::optional<std::string> ChooseReportFile(const char* caption);
  // The action whose shortcut `event` is, when the window's menus have one.
  QAction* ShortcutAction(const QKeyEvent& event) const;

  TConfig& config_;
  admin::TDM& dm_;
  ReportsStart start_;
  Prompter& prompter_;
  std::unique_ptr<Prompter> run_prompter_;  // lifts the wait cursor while a question is open
  class WithProgress;
  std::unique_ptr<admin::ReportRunner> runner_;
  int progress_delay_ms_ = 500;  // ProgressDialog::kDefaultDelayMs
  ReportDesigner designer_;
  bool shown_once_ = false;
  std::string f1_help_;  // the help context F1 opens
  std::vector<admin::ReportListEntry> entries_;

  QGroupBox* rgReport_ = nullptr;
  QVBoxLayout* report_items_ = nullptr;
  QButtonGroup* report_buttons_ = nullptr;
  DateField *dedtFrom_ = nullptr, *dedtTo_ = nullptr;
  QLabel *lblChargeAccount_ = nullptr, *lblAccountCode_ = nullptr, *lblClient_ = nullptr,
         *lblUser_ = nullptr, *lblStatus_ = nullptr;
  PickList *cboAccount_ = nullptr, *cboJobCode_ = nullptr, *cboClient_ = nullptr;
  QComboBox* cboUser_ = nullptr;
};

// The Qt form of a short date pattern in strftime form ("%d.%m.%Y" -> "dd.MM.yyyy").
QString QtDateFormat(const std::string& strftime_pattern);

}  // namespace tikora::gui
