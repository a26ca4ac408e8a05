// The data manager: the administrator's window onto every table. A list picks a table (or the
// result of an SQL file) and a grid shows its rows for editing, sorting by a column title,
// choosing rows, copying, pasting and deleting; form pages show one record of a table at a time.
// Its menus lead to CSV export and import, SQL files, find and replace, archive moves, reindex,
// backup and restore. Every operation is the one in src/admin; the window only wires it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "admin/archive_moves.h"
#include "admin/record_operations.h"
#include "core/config.h"
#include "core/prompter.h"

class QAction;
class QButtonGroup;
class QGroupBox;
class QMenu;
class QTabWidget;
class QTableView;
class QToolButton;

namespace tikora::admin {
class TDM;
}

namespace tikora::gui {

class FindDialog;
class GridModel;
class RecordPage;
class ReplaceDialog;

// Table list entries.
enum TableEntry {
  kEntryAccounts = 0,
  kEntryClients = 1,
  kEntryJobCodes = 2,
  kEntryHistory = 3,
  kEntryArchive = 4,
  kEntryInvoices = 5,
  kEntryEstimates = 6,
  kEntryExpenses = 7,
  kEntryItems = 8,
  kEntryReports = 9,
  kEntryWorkGroups = 10,
  kEntryUsers = 11,
  kEntrySecurity = 12,
  kEntrySqlFile = 13,
  kEntryCount = 14,
};

// Pages, in order; 0 is the Detail page with the list and the grid.
enum PageIndex {
  kPageDetail = 0,
  kPageAccounts,
  kPageClients,
  kPageJobCodes,
  kPageHistory,
  kPageInvoices,
  kPageEstimates,
  kPageExpenses,
  kPageWorkGroups,
  kPageItems,
  kPageReports,
  kPageCount,
};

// Where the data manager opens when it is not to open on the table used last.
struct DataManagerStart {
  int entry = -1;              // the table list entry; -1: the one used last
  std::int64_t record_id = 0;  // the record (ID field) to stand on; 0: the first
};

inline constexpr const char* kDetailViewOnly =
    "This operation can only be performed in detail view.";

class TfrmTables : public QDialog {
  Q_OBJECT

 public:
  TfrmTables(TConfig& config, admin::TDM& dm, Prompter& prompter, QWidget* parent = nullptr);
  ~TfrmTables() override;

  // ---- Menu handlers
  void ExporttoCSV1Click();
  void ImportCSVFile1Click();
  void ExporttoXLSX1Click();
  void NewSQLFile1Click();
  void EditSQLFile1Click();
  void ViewSQL1Click();
  void Repair1Click();
  void Close1Click();
  void Find1Click();
  void Replace1Click();
  void Copy1Click();
  void Paste1Click();
  void Cut1Click();
  void DeleteRecord1Click();
  void DeleteAllRecords1Click();
  void ArchiveHistoryData1Click();
  void ArchiveSelectedRecords1Click();
  void UnarchiveArchivedData1Click();
  void RestoreSelectedArchivedRecords1Click();
  void Backup1Click();
  void Restoredata1Click();
  void DataViews1Click();
  void DBEngineManual1Click();

  // ---- Other handlers
  void RadioGroup1Click();
  void PageControl1Change();
  void RxDBGrid1TitleClick(int column);
  void btnRepBrowseClick();
  void CopyRecord(bool cut);
  // Loads an SQL file into Qry1 and shows its rows; false when no file was loaded.
  bool OpenSQLFile();
  void FindDialog1Find(const admin::FindRequest& request);
  void ReplaceDialog1Replace(const std::string& search, const std::string& replacement, bool all);

  // Navigator buttons, by their names: nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete,
  // nbPost, nbCancel, nbRefresh.
  void NavigatorClick(const std::string& button);

  // ---- What tests and the help look at
  QAction* Action(const char* name) const;
  QTableView* Grid() const { return grid_; }
  GridModel* Model() const { return model_.get(); }
  QTabWidget* Pages() const { return pages_; }
  RecordPage* Page(int page) const { return record_pages_.at(static_cast<std::size_t>(page)); }
  int SelectedEntry() const { return entry_; }
  void SelectEntry(int entry);  // checks the list entry (runs RadioGroup1Click)
  // Opens on `start`'s table in the detail view, on its record when it names one, instead of on
  // the table used last. Called before the window is shown.
  void StartOn(const DataManagerStart& start) { start_ = start; }
  QGroupBox* TableList() const { return list_box_; }
  FindDialog* FindDialogWindow() const { return find_dialog_; }
  ReplaceDialog* ReplaceDialogWindow() const { return replace_dialog_; }
  const std::string& HelpContext() const { return help_context_; }
  bool Unarchive() const { return switch_.Unarchive(); }
  // How long a long command runs before its progress dialog shows (tests show it at once).
  void SetProgressDelay(int ms) { progress_delay_ms_ = ms; }
  // The entry's caption in the list.
  static const char* EntryCaption(int entry);

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void BuildMenus();
  QWidget* BuildNavigator();
  QWidget* BuildDetailPage();
  void BuildFormPages();
  // A term the settings rename ("Account", job code, client terms) and where it shows besides
  // the form labels: a page, a table list entry and the grid's column titles.
  struct RenamedTerm {
    std::string term;
    const char* default_term;
    int page;
    int entry;
    struct Column {
      engine::Table* table;
      const char* field;
      std::string title;
    };
    std::vector<Column> columns;
  };
  // The terms the settings give another name.
  std::vector<RenamedTerm> RenamedTerms() const;
  void RelabelPages();
  void ReadPlacement();
  void WritePlacement();
  void SetReadOnlyMode(bool on);
  bool ReadOnlyModeApplies() const;

  bool DetailActive() const;
  engine::Table* EntryTable(int entry) const;
  // The navigator's table: the grid's on the Detail page, else the form page's.
  engine::Table* NavigatorTable() const;
  // Shows `model` in the grid (null: nothing).
  void ShowModel(std::unique_ptr<GridModel> model);
  void BindGridToEntry();
  // Every column as wide as its title and the rows read so far.
  void FitColumns();
  // Code cells (client, charge account, job code) take only codes of their tables.
  void LimitCodeColumns(GridModel& model, engine::Table& table) const;
  // Columns that hold a charge account are titled with its configured term when it was renamed.
  void TitleTermColumns(GridModel& model, engine::Table& table) const;
  // A pending new row or form edit is posted (when changed) or cancelled before a command.
  void SettleEdits();
  // Text typed into a grid cell or a form page's edit box that has not been left yet is taken
  // over, as leaving it would (Post, commands and closing must not lose it).
  void CommitOpenEditors();
  // Closes a grid cell editor without taking over its text (Cancel).
  void DropOpenEditor();
  // A new grid row or a form record with changes that nobody posted yet.
  bool HasUnpostedChanges() const;
  // Closing: typed text is taken over; unposted changes are posted, dropped or kept with the
  // window open, as the user answers. False: the window stays open.
  bool SettleEditsBeforeClosing();
  void SyncCursorToGrid();
  void ShowCursorRow();
  int FocusedField() const;
  void ArchiveByDate(bool unarchive);
  void ArchiveSelected(bool unarchive);
  void ShowArchiveDialog();
  void UpdateNavigator();
  // What a cancel leaves behind, told in the progress dialog.
  enum class CancelLeaves { Nothing, DoneRecords };
  // Runs `work` (taking an admin::Progress&) under a progress dialog titled `title`, its label
  // `doing` and what Cancel leaves.
  template <typename Work>
  void WithProgress(const char* title, const QString& doing, CancelLeaves leaves, Work work);

  TConfig& config_;
  admin::TDM& dm_;
  Prompter& prompter_;
  int entry_ = -1;
  std::string help_context_;
  bool read_only_mode_ = false;
  bool shown_ = false;
  DataManagerStart start_;
  bool closed_ = false;  // the closing steps ran
  int progress_delay_ms_;
  admin::FindState find_state_;
  admin::ArchiveSwitch switch_;

  QTabWidget* pages_ = nullptr;
  QGroupBox* list_box_ = nullptr;
  QButtonGroup* list_ = nullptr;
  QTableView* grid_ = nullptr;
  std::unique_ptr<GridModel> model_;
  std::vector<int> column_widths_;  // of the grid's columns, kept over a reset of the model
  std::array<RecordPage*, kPageCount> record_pages_{};
  std::vector<QToolButton*> navigator_;
  FindDialog* find_dialog_ = nullptr;
  ReplaceDialog* replace_dialog_ = nullptr;
};

}  // namespace tikora::gui
