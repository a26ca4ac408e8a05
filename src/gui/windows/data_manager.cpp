/*
 * A dialog for browsing and editing the data module's tables. It offers a Detail tab whose grid
 * shows the table picked in a radio list, plus one form page (RecordPage) per main table. The
 * constructor builds the menus, the navigator buttons, the Detail page and the form pages, then
 * FormCreate adds the remaining list entries. The first show runs FormShow, which restores
 * placement and binds the grid; closing runs done, then SettleEditsBeforeClosing, then FormClose,
 * which saves state and undoes table changes. entry_, model_ and record_pages_ are shared by every
 * command, and most commands call SettleEdits first so that typed or pending edits are posted
 * before they act.
 */
#include "gui/windows/data_manager.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

#include "admin/csv_transfer.h"
#include "admin/data_access.h"
#include "admin/data_module.h"
#include "admin/services.h"
#include "admin/table_list.h"
#include "admin/table_xlsx.h"
#include "core/datetime.h"
#include "core/ini_file.h"
#include "core/language.h"
#include "core/security.h"
#include "engine/errors.h"
#include "gui/dialogs/archive_dialog.h"
#include "gui/dialogs/find_replace_dialog.h"
#include "gui/dialogs/sql_editor.h"
#include "gui/models/grid_model.h"
#include "gui/models/pick_list.h"
#include "gui/platform/application.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"
#include "gui/platform/menu_command.h"
#include "gui/platform/progress_dialog.h"
#include "gui/windows/record_page.h"

namespace tikora::gui {

using engine::TableState;

namespace {

// Section of the user ini file that holds this window's placement (ReadPlacement, WritePlacement).
constexpr const char* kPlacementSection = "frmTables";
// File dialog filters in Qt's ";;"-separated form; the first filter of each is the one the dialog
// starts with.
constexpr const char* kSqlFilter =
    "SQL Files (*.SQL *.sql);;Text Files (*.TXT *.txt);;All Files (*)";
constexpr const char* kCsvFilter =
    "CSV Files (*.CSV *.csv);;Text Files (*.TXT *.txt);;All Files (*)";
constexpr const char* kXlsxFilter = "Spreadsheet Files (*.xlsx *.XLSX);;All Files (*)";
constexpr const char* kZipFilter = "ZIP Files (*.ZIP *.zip);;All Files (*)";
constexpr const char* kReportFilter = "Report Files (*.FRF *.frf);;All Files (*)";

// The table list must have exactly one row per entry number, because EntryCaption,
// TableListEntryAt and the list's button ids all index by entry.
static_assert(admin::kTableList.size() == kEntryCount);

// Shorthand for TranslateMessage; it returns a std::string, so Qt callers wrap it in
// QString::fromStdString.
std::string T(const char* text) {
  return TranslateMessage(text);
}

// Shows the wait cursor while a command runs.
class BusyCursor {
 public:
  // Qt stacks override cursors, so nested BusyCursor objects each restore only the cursor they
  // set.
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Keeps a grid from painting while a command changes the rows under it; it paints the rows as
// they then are when the command ends.
class FrozenGrid {
 public:
  // Turning updates back on in the destructor schedules one repaint with the rows as they are at
  // that moment.
  explicit FrozenGrid(QWidget* grid) : grid_(grid) { grid_->setUpdatesEnabled(false); }
  ~FrozenGrid() { grid_->setUpdatesEnabled(true); }
  FrozenGrid(const FrozenGrid&) = delete;
  FrozenGrid& operator=(const FrozenGrid&) = delete;

 private:
  QWidget* grid_;
};

// Enter in a cell editor moves on like Tab. A code cell edits with the pick-list of its table,
// as the form pages do.
class GridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Only a GridModel column that reports CodeChoices gets a PickList; any other model or column
  // gets Qt's default editor (model is null when the view holds some other model, which gives
  // nullopt).
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    if (const auto choices = model ? model->CodeChoices(index.column()) : std::nullopt) {
      auto* list = new PickList(parent);
      list->SetItems(*choices);
      return list;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  // The cell's code is looked up in the list. If it is missing and not empty, it is appended as an
  // item with empty texts and selected. For example, code "X9" over a 3-item list becomes row 3.
  // An empty code selects row 0 through max(row, 0).
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* list = qobject_cast<PickList*>(editor)) {
      const std::string code = index.data(Qt::EditRole).toString().toStdString();
      int row = FindItemByID(code, *list, true);
      if (row < 0 && !code.empty()) {
        // A code its table no longer holds is still shown, and kept unless another is chosen.
        std::vector<admin::PickItem> items = list->Items();
        items.push_back({code, "", ""});
        list->SetItems(items);
        row = list->RowCount() - 1;
      }
      list->setCurrentIndex(std::max(row, 0));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  // The PickList stores its selected ID back as text, so the model receives the code rather than
  // the shown description.
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (auto* list = qobject_cast<PickList*>(editor)) {
      model->setData(index, QString::fromStdString(GetSelectedID(*list, true)));
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 protected:
  // Return or Enter inside an open editor commits and asks the view for the next item, the way Tab
  // does; returning true keeps the key from reaching the editor.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      auto* editor = qobject_cast<QWidget*>(object);
      if (editor && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }
};

// True while the table holds an unposted edit or a new record.
bool Editing(const engine::Table& table) {
  return table.state() == TableState::Edit || table.state() == TableState::Insert;
}

// An empty path, a directory or any filesystem error (caught by the error_code overload instead of
// throwing) all count as not existing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A name chosen without extension gets the dialog's default one.
std::string WithDefaultExtension(std::string path, const char* extension) {
  // For example "out" becomes "out.CSV", while "out.txt" keeps its own extension.
  if (QFileInfo(QString::fromStdString(path)).suffix().isEmpty()) path += extension;
  return path;
}

}  // namespace

// An unknown entry number gives an empty caption instead of failing.
const char* TfrmTables::EntryCaption(int entry) {
  const admin::TableListEntry* e = admin::TableListEntryAt(entry);
  return e != nullptr ? e->caption : "";
}

// The layout exists before BuildMenus because that method puts the menu bar on layout(). The
// Detail tab is added first, so each form page's tab index equals its slot in record_pages_. The
// currentChanged connection is made only after all tabs exist.
TfrmTables::TfrmTables(TConfig& config, admin::TDM& dm, Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      config_(config),
      dm_(dm),
      prompter_(prompter),
      progress_delay_ms_(ProgressDialog::kDefaultDelayMs) {
  setObjectName("frmTables");
  setWindowTitle("Data Manager");
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setSizeGripEnabled(true);
  resize(800, 560);
  // F1 shows help_context_; DataViews1Click and DBEngineManual1Click change it, so F1 afterwards
  // opens the topic last picked from the Help menu.
  help_context_ = kHelpDataManager;

  pages_ = new QTabWidget;
  pages_->setObjectName("PageControl1");
  auto* layout = new QVBoxLayout(this);
  BuildMenus();
  layout->addWidget(BuildNavigator());
  pages_->addTab(BuildDetailPage(), "Detail");
  BuildFormPages();
  layout->addWidget(pages_);
  connect(pages_, &QTabWidget::currentChanged, this, Guarded([this] { PageControl1Change(); }));

  auto* help = new QAction(this);
  help->setObjectName("actF1Help");
  // WindowShortcut makes F1 work from any widget inside this window, grid cell editors included.
  help->setShortcut(QKeySequence(Qt::Key_F1));
  help->setShortcutContext(Qt::WindowShortcut);
  connect(help, &QAction::triggered, this,
          Guarded([this] { HelpWindow::ShowContext(HelpFolder(), help_context_); }));
  addAction(help);
  FormCreate();
}

// shown_ and closed_ mark that FormShow ran and FormClose did not, so a window that was never
// shown owes no cleanup.
TfrmTables::~TfrmTables() {
  // A window released without being closed still leaves the tables as it found them (orders,
  // read-only mode, the security table).
  if (shown_ && !closed_) Guarded([this] { FormClose(); })();
  // The grid goes before its model.
  if (grid_) grid_->setModel(nullptr);
}

// ---- Building -----------------------------------------------------------------------------------

void TfrmTables::BuildMenus() {
  // Placed through layout()->setMenuBar, the bar sits above the navigator and the tabs.
  auto* bar = new QMenuBar(this);
  bar->setObjectName("MainMenu1");
  layout()->setMenuBar(bar);

  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  // Each command's object name is what Action() later finds with findChild.
  AddMenuCommand(file, this, "ExporttoCSV1", "&Export to CSV", {}, &TfrmTables::ExporttoCSV1Click);
  AddMenuCommand(file, this, "ImportCSVFile1", "I&mport CSV File", {},
                 &TfrmTables::ImportCSVFile1Click);
  AddMenuCommand(file, this, "ExporttoXLSX1", "Export to &XLSX", {},
                 &TfrmTables::ExporttoXLSX1Click);
  file->addSeparator();
  AddMenuCommand(file, this, "NewSQLFile1", "&New SQL File", {}, &TfrmTables::NewSQLFile1Click);
  AddMenuCommand(file, this, "EditSQLFile1", "E&dit SQL File", {}, &TfrmTables::EditSQLFile1Click);
  AddMenuCommand(file, this, "ViewSQL1", "&Open SQL File", {}, &TfrmTables::ViewSQL1Click);
  file->addSeparator();
  AddMenuCommand(file, this, "Repair1", "&Reindex Table", {}, &TfrmTables::Repair1Click);
  file->addSeparator();
  AddMenuCommand(file, this, "Close1", "&Close", {}, &TfrmTables::Close1Click);

  QMenu* search = bar->addMenu("&Search");
  search->setObjectName("Search1");
  AddMenuCommand(search, this, "Find1", "&Find", {}, &TfrmTables::Find1Click);
  AddMenuCommand(search, this, "Replace1", "&Replace", {}, &TfrmTables::Replace1Click);

  QMenu* records = bar->addMenu("&Records");
  records->setObjectName("Records1");
  AddMenuCommand(records, this, "Copy1", "&Copy", {}, &TfrmTables::Copy1Click);
  AddMenuCommand(records, this, "Paste1", "&Paste", {}, &TfrmTables::Paste1Click);
  AddMenuCommand(records, this, "Cut1", "C&ut", {}, &TfrmTables::Cut1Click);
  records->addSeparator();
  AddMenuCommand(records, this, "DeleteRecord1", "&Delete Selected Records", QKeySequence("Ctrl+D"),
                 &TfrmTables::DeleteRecord1Click);
  AddMenuCommand(records, this, "DeleteAllRecords1", "Delete &All Records", {},
                 &TfrmTables::DeleteAllRecords1Click);
  records->addSeparator();
  AddMenuCommand(records, this, "ArchiveHistoryData1", "A&rchive History Data", {},
                 &TfrmTables::ArchiveHistoryData1Click);
  AddMenuCommand(records, this, "ArchiveSelectedRecords1", "Archive Se&lected Records", {},
                 &TfrmTables::ArchiveSelectedRecords1Click);
  AddMenuCommand(records, this, "UnarchiveArchivedData1", "U&narchive Archived Data", {},
                 &TfrmTables::UnarchiveArchivedData1Click);
  // This action is hidden here and shown only while the archive entry is selected
  // (RadioGroup1Click).
  AddMenuCommand(records, this, "RestoreSelectedArchivedRecords1",
                 "Unarchive Selec&ted Archived Records", {},
                 &TfrmTables::RestoreSelectedArchivedRecords1Click)
      ->setVisible(false);
  AddMenuCommand(records, this, "Backup1", "&Backup Data", {}, &TfrmTables::Backup1Click);
  AddMenuCommand(records, this, "Restoredata1", "&Restore data", {},
                 &TfrmTables::Restoredata1Click);

  bar->addSeparator();
  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  AddMenuCommand(help, this, "DataViews1", "&Data Views", {}, &TfrmTables::DataViews1Click);
  AddMenuCommand(help, this, "DBEngineManual1", "DB &Engine Manual", {},
                 &TfrmTables::DBEngineManual1Click);
}

// Every button is routed to NavigatorClick by its object name, and stored in navigator_ so that
// UpdateNavigator can enable the editing buttons by name.
QWidget* TfrmTables::BuildNavigator() {
  struct Button {
    const char* name;
    const char* hint;
    QStyle::StandardPixmap icon;
    const char* text;
  };
  const Button buttons[] = {
      {"nbFirst", "First record", QStyle::SP_MediaSkipBackward, "|<"},
      {"nbPrior", "Prior record", QStyle::SP_MediaSeekBackward, "<"},
      {"nbNext", "Next record", QStyle::SP_MediaSeekForward, ">"},
      {"nbLast", "Last record", QStyle::SP_MediaSkipForward, ">|"},
      {"nbInsert", "Insert record", QStyle::SP_FileDialogNewFolder, "+"},
      {"nbDelete", "Delete record", QStyle::SP_TrashIcon, "-"},
      {"nbPost", "Post edit", QStyle::SP_DialogApplyButton, "OK"},
      {"nbCancel", "Cancel edit", QStyle::SP_DialogCancelButton, "X"},
      {"nbRefresh", "Refresh data", QStyle::SP_BrowserReload, "R"},
  };
  auto* bar = new QWidget;
  bar->setObjectName("DBNavigator1");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  for (const Button& b : buttons) {
    auto* button = new QToolButton;
    button->setObjectName(b.name);
    button->setToolTip(b.hint);
    button->setIcon(style()->standardIcon(b.icon));
    button->setText(b.text);
    button->setAutoRaise(false);
    button->setMinimumWidth(32);
    // The name is copied into the lambda so that each button keeps its own string after the loop.
    const std::string name = b.name;
    connect(button, &QToolButton::clicked, this, Guarded([this, name] { NavigatorClick(name); }));
    row->addWidget(button);
    navigator_.push_back(button);
  }
  row->addStretch();
  return bar;
}

QWidget* TfrmTables::BuildDetailPage() {
  auto* page = new QWidget;
  page->setObjectName("tabDetail");
  list_box_ = new QGroupBox("Select Data to View");
  list_box_->setObjectName("RadioGroup1");
  list_ = new QButtonGroup(this);
  auto* list_layout = new QVBoxLayout(list_box_);
  // Only the entries up to kEntrySqlFile - 3 are added here, with untranslated captions.
  // FormCreate appends the others from kEntryWorkGroups on, each translated.
  for (int entry = 0; entry < kEntrySqlFile - 3; ++entry) {  // the entries of the design
    auto* radio = new QRadioButton(EntryCaption(entry));
    radio->setObjectName(QString("entry%1").arg(entry));
    // The button id is the entry number, so checkedId() gives entry_ directly.
    list_->addButton(radio, entry);
    list_layout->addWidget(radio);
  }
  list_layout->addStretch();
  // idClicked fires only on a user click, not on setChecked, which is why SelectEntry and FormShow
  // set entry_ themselves.
  connect(list_, &QButtonGroup::idClicked, this, Guarded([this] {
            entry_ = list_->checkedId();
            RadioGroup1Click();
          }));

  grid_ = new QTableView;
  grid_->setObjectName("RxDBGrid1");
  // The delegate is parented to the grid and is released with it.
  grid_->setItemDelegate(new GridDelegate(grid_));
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // With AnyKeyPressed, typing in a selected cell opens its editor straight away.
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  grid_->setTabKeyNavigation(true);
  grid_->setWordWrap(false);
  grid_->horizontalHeader()->setSectionsClickable(true);
  grid_->horizontalHeader()->setSortIndicatorShown(true);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid_->horizontalHeader()->setResizeContentsPrecision(40);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows keep a fixed height of the font height plus 6; FitColumns sizes column 0 from this value.
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  grid_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // This window filters the grid's own key presses (eventFilter) for Enter, Ctrl+Delete, Insert
  // and Escape.
  grid_->installEventFilter(this);
  // The header makes its columns again (default widths) when they come back after a reset
  // without columns, and may do so only when it next lays out: the widths kept then return.
  connect(grid_->horizontalHeader(), &QHeaderView::sectionCountChanged, this,
          [this](int, int count) {
            // Widths are restored only when the returning column count matches what was kept. For
            // example, 8 kept widths and 8 new sections get their widths back, while 7 sections (a
            // different table) keep the defaults.
            if (count == 0 || static_cast<int>(column_widths_.size()) != count) return;
            for (int c = 0; c < count; ++c)
              grid_->setColumnWidth(c, column_widths_[static_cast<std::size_t>(c)]);
          });
  // A title click orders the table by that column (RxDBGrid1TitleClick).
  connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { Guarded([this, column] { RxDBGrid1TitleClick(column); })(); });

  auto* row = new QHBoxLayout(page);
  row->addWidget(list_box_);
  // The grid takes all extra width through stretch 1; the entry list keeps its natural size.
  row->addWidget(grid_, 1);
  return page;
}

void TfrmTables::BuildFormPages() {
  using K = FieldControl::Kind;
  admin::TDM& dm = dm_;
  // FieldControl takes the field, the control kind, an optional label ("" keeps the default, see
  // "Item Amount:" below), the lookup table, its key field and its shown field.
  const FieldControl client{"Client", K::Lookup, "", &dm.tblClient(), "ClientID", "Name"};
  auto account = [&](const char* field) {
    return FieldControl{field, K::Lookup, "", &dm.tblAccts(), "Charge Account", "Description"};
  };
  auto job = [&](const char* field) {
    return FieldControl{field, K::Lookup, "", &dm.tblJobs(), "Job Code", "Description"};
  };
  auto client_id = [&](const char* field) {
    return FieldControl{field, K::Lookup, "", &dm.tblClient(), "ClientID", "Name"};
  };
  auto user = [&](const char* field) {
    // A user lookup shows only the key, because its list field is empty.
    return FieldControl{field, K::Lookup, "", &dm.tblWGrp(), "User ID", ""};
  };
  // Builds plain edit controls, one per field name, in the given order.
  auto edits = [](std::initializer_list<const char*> fields) {
    std::vector<FieldControl> controls;
    for (const char* f : fields) controls.push_back({f, K::Edit});
    return controls;
  };
  // Concatenates two control lists; the order here is the order of the controls on the page.
  auto join = [](std::vector<FieldControl> a, const std::vector<FieldControl>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct PageSpec {
    const char* name;
    const char* caption;
    engine::Table* table;
    std::vector<FieldControl> controls;
  };
  std::vector<PageSpec> specs;
  specs.push_back(
      {"tabAccounts", "Charge Accounts", &dm.tblAccts(),
       join(edits({"Charge Account", "Description", "Rate"}), {client, {"Active", K::Check}})});
  specs.push_back(
      {"tabClients", "Clients", &dm.tblClient(),
       join(edits({"ClientID", "Name", "Contact", "Address1", "Address2", "City", "State",
                   "Country", "Postal", "E-mail", "Web", "Phone", "Fax", "Rate"}),
            {{"Active", K::Check}})});
  specs.push_back({"tabJobCodes", "Job Codes", &dm.tblJobs(),
                   join(edits({"Job Code", "Description", "Rate"}),
                        {account("ChargeAccount"), {"Active", K::Check}})});
  specs.push_back({"tabHistory",
                   "Time History",
                   &dm.tblHist(),
                   {{"ID", K::ReadOnly},
                    user("User ID"),
                    account("Account"),
                    job("Job_Code"),
                    client_id("ClientID"),
                    {"Synch", K::Check},
                    {"Printed", K::Check},
                    {"Start Time", K::Edit},
                    {"End Time", K::Edit},
                    {"Invoice", K::Edit},
                    {"Item", K::Edit},
                    {"NumItems", K::Edit, "Item Amount:"},
                    {"Comments", K::Edit}}});
  specs.push_back({"tabInvoices",
                   "Invoices",
                   &dm.tblInvoices(),
                   {{"Invoice", K::Edit}, client, {"Paid", K::Check}}});
  specs.push_back(
      {"tabEstimates", "Estimates", &dm.tblEst(),
       join({{"EstID", K::ReadOnly},
             account("Account"),
             job("JobCode"),
             client_id("ClientID"),
             user("UserID")},
            join(edits({"EstHrs", "ActHrs", "EstCost", "ActCost", "Priority", "Status"}),
                 {{"EstStart", K::Date},
                  {"ActStart", K::Date},
                  {"EstFinish", K::Date},
                  {"ActFinish", K::Date}}))});
  specs.push_back(
      {"tabExpenses", "Expenses", &dm.tblExp(),
       join({{"ExpenseID", K::ReadOnly}, account("Account"), job("JobCode"), client_id("ClientID")},
            join(edits({"Description", "Invoice", "UserID", "Amount"}),
                 {{"ExpenseDate", K::Date}}))});
  specs.push_back({"tabWorkGroups", "Work Groups", &dm.tblWGrp(), edits({"WorkGroup", "User ID"})});
  specs.push_back({"tabItems", "Items", &dm.tblItems(), edits({"ItemID", "Description", "Cost"})});
  specs.push_back({"tabReports",
                   "Reports",
                   &dm.tblReports(),
                   {{"ReportTitle", K::Edit},
                    {"FileName", K::Edit},
                    {"Position", K::Spin},
                    {"Visible", K::Check}}});

  // Spec i goes to tab i + 1 and record_pages_[i + 1], because tab 0 is Detail; record_pages_[0]
  // is never set here, which is why lookups by tab index check for null.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    auto* page = new RecordPage(*specs[i].table, std::move(specs[i].controls), prompter_);
    page->setObjectName(specs[i].name);
    record_pages_[i + 1] = page;
    pages_->addTab(page, specs[i].caption);
  }

  // The "..." beside the report's file name.
  RecordPage* reports = record_pages_[kPageReports];
  // The browse button is added only when the Reports page has a FileName control inside a
  // QFormLayout.
  if (QWidget* file_name = reports->Control("FileName")) {
    auto* browse = new QToolButton;
    browse->setObjectName("btnRepBrowse");
    browse->setText("...");
    browse->setToolTip("Browse for a report file");
    connect(browse, &QToolButton::clicked, this, Guarded([this] { btnRepBrowseClick(); }));
    auto* holder = file_name->parentWidget();
    auto* form = holder ? holder->findChild<QFormLayout*>() : nullptr;
    if (form) {
      int row = -1;
      QFormLayout::ItemRole role;
      // Finds the form row of the file name field so that the button can share it without moving
      // the row's label.
      form->getWidgetPosition(file_name, &row, &role);
      auto* box = new QWidget;
      auto* line = new QHBoxLayout(box);
      line->setContentsMargins(0, 0, 0, 0);
      form->removeWidget(file_name);
      line->addWidget(file_name, 1);
      line->addWidget(browse);
      // The field is moved into a box next to the button, and the box takes the field's place in
      // the same row.
      form->setWidget(row, QFormLayout::FieldRole, box);
    }
  }
}

namespace {

// Built-in terms; RenamedTerms treats a configured term as renamed only when it differs from these
// exactly.
constexpr const char* kDefaultChargeAccountTerm = "Charge Account";
constexpr const char* kDefaultJobCodeTerm = "Job Code";
constexpr const char* kDefaultClientTerm = "Client";

// The plural of a configured English term, for captions that name a table of those things:
// "Project" gives "Projects", "Activity" "Activities"; a word ending in "s" stays as it is.
std::string PluralOf(const std::string& word) {
  // An empty word, or one ending in s or S, is returned as is. "Day" becomes "Days" because a
  // vowel comes before the y, and a one-letter "Y" becomes "Ys".
  if (word.empty() || word.back() == 's' || word.back() == 'S') return word;
  if (word.size() > 1 && word.back() == 'y' &&
      std::string_view("aeiou").find(word[word.size() - 2]) == std::string_view::npos)
    return word.substr(0, word.size() - 1) + "ies";
  return word + "s";
}

}  // namespace

// For each of the three configurable terms, lists the page and list entry named after it and every
// grid column to retitle. Client ID columns get the term plus a translated "ID", so "Customer"
// gives "Customer ID". Terms equal to their defaults are left out, so nothing is retitled while
// defaults are in use.
std::vector<TfrmTables::RenamedTerm> TfrmTables::RenamedTerms() const {
  admin::TDM& dm = dm_;
  const std::string client_id = config_.ClientTerm + " " + T("ID");
  const RenamedTerm terms[] = {
      {config_.ChargeAccountTerm,
       kDefaultChargeAccountTerm,
       kPageAccounts,
       kEntryAccounts,
       {{&dm.tblAccts(), "Charge Account", config_.ChargeAccountTerm},
        {&dm.tblJobs(), "ChargeAccount", config_.ChargeAccountTerm},
        {&dm.tblHist(), "Account", config_.ChargeAccountTerm},
        {&dm.tblArchive(), "Account", config_.ChargeAccountTerm},
        {&dm.tblEst(), "Account", config_.ChargeAccountTerm},
        {&dm.tblExp(), "Account", config_.ChargeAccountTerm}}},
      {config_.AccountCodeTerm,
       kDefaultJobCodeTerm,
       kPageJobCodes,
       kEntryJobCodes,
       {{&dm.tblJobs(), "Job Code", config_.AccountCodeTerm},
        {&dm.tblHist(), "Job_Code", config_.AccountCodeTerm},
        {&dm.tblArchive(), "Job_Code", config_.AccountCodeTerm},
        {&dm.tblEst(), "JobCode", config_.AccountCodeTerm},
        {&dm.tblExp(), "JobCode", config_.AccountCodeTerm}}},
      {config_.ClientTerm,
       kDefaultClientTerm,
       kPageClients,
       kEntryClients,
       {{&dm.tblClient(), "ClientID", client_id},
        {&dm.tblAccts(), "Client", config_.ClientTerm},
        {&dm.tblHist(), "ClientID", config_.ClientTerm},
        {&dm.tblArchive(), "ClientID", config_.ClientTerm},
        {&dm.tblInvoices(), "Client", config_.ClientTerm},
        {&dm.tblEst(), "ClientID", client_id},
        {&dm.tblExp(), "ClientID", config_.ClientTerm}}},
  };
  std::vector<RenamedTerm> renamed;
  for (const RenamedTerm& term : terms)
    if (term.term != term.default_term) renamed.push_back(term);
  return renamed;
}

// Tabs and list entries are renamed only for renamed terms. For example "Project" gives the tab
// and entry "Projects".
void TfrmTables::RelabelPages() {
  // A renamed term also names the page and the table list entry of the table of those things.
  for (const RenamedTerm& term : RenamedTerms()) {
    const QString plural = QString::fromStdString(PluralOf(term.term));
    pages_->setTabText(term.page, plural);
    list_->button(term.entry)->setText(plural);
  }
  // Form labels are always set from the configured terms, default or not, each followed by a
  // colon.
  const std::string account = config_.ChargeAccountTerm + ":";
  const std::string job = config_.AccountCodeTerm + ":";
  const std::string client = config_.ClientTerm + ":";
  const std::string client_id = config_.ClientTerm + " " + T("ID") + ":";
  record_pages_[kPageAccounts]->SetLabel("Charge Account", account);
  record_pages_[kPageHistory]->SetLabel("Account", account);
  record_pages_[kPageEstimates]->SetLabel("Account", account);
  record_pages_[kPageExpenses]->SetLabel("Account", account);
  record_pages_[kPageJobCodes]->SetLabel("Job Code", job);
  record_pages_[kPageHistory]->SetLabel("Job_Code", job);
  record_pages_[kPageEstimates]->SetLabel("JobCode", job);
  record_pages_[kPageExpenses]->SetLabel("JobCode", job);
  record_pages_[kPageAccounts]->SetLabel("Client", client);
  record_pages_[kPageHistory]->SetLabel("ClientID", client);
  record_pages_[kPageInvoices]->SetLabel("Client", client);
  record_pages_[kPageExpenses]->SetLabel("ClientID", client);
  record_pages_[kPageClients]->SetLabel("ClientID", client_id);
  record_pages_[kPageEstimates]->SetLabel("ClientID", client_id);
}

// ---- Life cycle ---------------------------------------------------------------------------------

void TfrmTables::FormCreate() {
  // SecurityOf may be null, so it is checked before Secure() is used. With the security switch on,
  // the Estimates and Charge Accounts pages are hidden.
  if (admin::SecurityOf(config_) && admin::SecurityOf(config_)->Secure().SecuritySwitch()) {
    pages_->setTabVisible(kPageEstimates, false);
    pages_->setTabVisible(kPageAccounts, false);
  }
  auto* list_layout = static_cast<QVBoxLayout*>(list_box_->layout());
  for (int entry = kEntryWorkGroups; entry <= kEntrySqlFile; ++entry) {
    auto* radio = new QRadioButton(QString::fromStdString(T(EntryCaption(entry))));
    radio->setObjectName(QString("entry%1").arg(entry));
    list_->addButton(radio, entry);
    // count() - 1 is the stretch added in BuildDetailPage, so new entries go above it and stay
    // together.
    list_layout->insertWidget(list_layout->count() - 1, radio);  // before the stretch
  }
  // A stored page that is out of range or hidden (by the security switch above) falls back to
  // Detail; for example 99 gives Detail.
  const int page = config_.ReadUserInteger("LastTable", 0);
  pages_->setCurrentIndex(
      page >= 0 && page < kPageCount && pages_->isTabVisible(page) ? page : kPageDetail);
}

// FormShow runs once, on the first show only, since later shows (after being hidden) leave the
// window's state as it is.
void TfrmTables::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  Guarded([this] { FormShow(); })();
}

// A start entry set by the caller wins over the saved LastTable. The security entry, the SQL entry
// and invalid numbers fall back to Charge Accounts, so opening never lands on the security table
// or asks for an SQL file.
void TfrmTables::FormShow() {
  ReadPlacement();
  int entry = start_.entry >= 0 ? start_.entry : config_.LastTable;
  if (entry == kEntrySecurity || entry == kEntrySqlFile || entry < 0 || entry >= kEntryCount)
    entry = kEntryAccounts;
  entry_ = entry;
  list_->button(entry)->setChecked(true);
  if (start_.entry >= 0) {
    // Signals are blocked so this switch to Detail does not bind the grid; the PageControl1Change
    // call below does that once.
    const QSignalBlocker quiet(pages_);  // PageControl1Change below binds the grid once
    pages_->setCurrentIndex(kPageDetail);
  }
  // The grid shows the entry's rows also when a form page comes first (copy and paste use it).
  if (!DetailActive()) RadioGroup1Click();
  PageControl1Change();
  // A record_id of 0 means no record was requested. The grid moves to the record only if Locate
  // finds its ID.
  if (start_.record_id != 0 && model_ && model_->TableObject() &&
      model_->TableObject()->Locate("ID", {engine::Value::Integer(start_.record_id)}))
    ShowCursorRow();
  RelabelPages();
  // Read-only mode comes last; it reopens the history and archive tables.
  if (ReadOnlyModeApplies()) SetReadOnlyMode(true);
}

// The dialog stays open when SettleEditsBeforeClosing returns false, for a refused post or a
// cancelled question; otherwise FormClose runs before Qt closes it.
void TfrmTables::done(int result) {
  bool close = true;
  if (!closed_) Guarded([this, &close] { close = SettleEditsBeforeClosing(); })();
  if (!close) return;
  Guarded([this] { FormClose(); })();
  QDialog::done(result);
}

bool TfrmTables::SettleEditsBeforeClosing() {
  // Open editors are committed first, so that text still being typed counts as an unposted change.
  CommitOpenEditors();
  if (!HasUnpostedChanges()) return true;
  switch (prompter_.Ask(T("Post the changes to the record before closing?"), "Confirm",
                        Buttons::YesNoCancel)) {
    case Answer::Yes:
      try {
        SettleEdits();
      } catch (const std::exception& error) {
        // A refused post keeps the window open on the record, so the change can be corrected.
        HandleWindowError(error);
        return false;
      }
      return true;
    // No drops the grid's pending row and cancels only the pages that hold an unposted change.
    case Answer::No:
      if (model_) model_->CancelPending();
      for (RecordPage* page : record_pages_)
        if (page && page->HasUnpostedChange()) page->table().Cancel();
      return true;
    // Cancel, or any other answer, keeps the window open with the edits in place.
    default:
      return false;
  }
}

void TfrmTables::FormClose() {
  // closed_ makes FormClose run once, whether it is reached from done or from the destructor.
  if (closed_) return;
  closed_ = true;
  if (find_dialog_) find_dialog_->close();
  if (replace_dialog_) replace_dialog_->close();
  try {
    SettleEdits();
  } catch (const std::exception& error) {
    // What could not be posted is shown and dropped: the window is closing.
    HandleWindowError(error);
    // Every entry table below the SQL entry that is still editing or inserting is cancelled, so
    // none stays in an edit state after the window goes.
    for (int entry = 0; entry < kEntrySqlFile; ++entry)
      if (engine::Table* t = EntryTable(entry);
          t && t->state() != TableState::Browse && t->state() != TableState::Inactive)
        t->Cancel();
  }
  if (model_) model_->CancelPending();
  WritePlacement();
  // A negative entry_ (none chosen) is saved as 0.
  config_.LastTable = static_cast<std::int16_t>(std::max(entry_, 0));
  config_.SaveStationOptions();
  // The orders title clicks set are cleared.
  for (int entry = 0; entry < kEntryCount; ++entry)
    if (engine::Table* t = EntryTable(entry);
        admin::OrderingAppliesTo(entry) && t != nullptr && t->Active())
      admin::OrderByColumn(*t, "");
  // The security table is closed whether or not this window opened it.
  dm_.tblSecure().Close();
  if (read_only_mode_) SetReadOnlyMode(false);
}

// All three must hold: a security object, its switch on, and the configured DataReadOnly flag.
bool TfrmTables::ReadOnlyModeApplies() const {
  return admin::SecurityOf(config_) && admin::SecurityOf(config_)->Secure().SecuritySwitch() &&
         config_.DataReadOnly;
}

void TfrmTables::SetReadOnlyMode(bool on) {
  // History and archive are reopened in the asked mode, so the change needs a close and an open;
  // the navigator is then updated to the new ReadOnly state.
  for (engine::Table* t : {&dm_.tblHist(), &dm_.tblArchive()}) {
    t->Close();
    t->Open(on ? engine::OpenMode::ReadOnly : engine::OpenMode::Shared);
  }
  read_only_mode_ = on;
  UpdateNavigator();
}

void TfrmTables::ReadPlacement() {
  const IniFile ini(config_.UserIniFile);
  const QRect now = geometry();
  // Missing keys default to the current geometry, so a first run keeps the constructor's size and
  // position.
  const int height = ini.ReadInteger(kPlacementSection, "Height", now.height());
  const int left = ini.ReadInteger(kPlacementSection, "Left", now.left());
  const int top = ini.ReadInteger(kPlacementSection, "Top", now.top());
  const int width = ini.ReadInteger(kPlacementSection, "Width", now.width());
  // A maximised window ignores the stored rectangle.
  if (ini.ReadBool(kPlacementSection, "Maximized", false)) {
    setWindowState(windowState() | Qt::WindowMaximized);
  } else if (height < 0 || left < 0 || top < 0 || width < 0) {
    if (QScreen* screen = this->screen()) {
      QRect centred(QPoint(), size());
      centred.moveCenter(screen->availableGeometry().center());
      move(centred.topLeft());
    }
  } else {
    setGeometry(left, top, width, height);
  }
}

void TfrmTables::WritePlacement() {
  const IniFile ini(config_.UserIniFile);
  const bool maximized = isMaximized();
  // A maximised window keeps the size it returns to.
  const QRect place = maximized ? normalGeometry() : geometry();
  ini.Update([&](IniDocument& doc) {
    doc.WriteInteger(kPlacementSection, "Height", place.height());
    doc.WriteInteger(kPlacementSection, "Left", place.left());
    doc.WriteInteger(kPlacementSection, "Top", place.top());
    doc.WriteInteger(kPlacementSection, "Width", place.width());
    doc.WriteBool(kPlacementSection, "Maximized", maximized);
    return true;
  });
}

// ---- List, pages, grid --------------------------------------------------------------------------

bool TfrmTables::DetailActive() const {
  return pages_->currentIndex() == kPageDetail;
}

// Maps list entries to data-module tables. The SQL file entry and unknown numbers give null, which
// callers such as FormClose check.
engine::Table* TfrmTables::EntryTable(int entry) const {
  admin::TDM& dm = dm_;
  switch (entry) {
    case kEntryAccounts:
      return &dm.tblAccts();
    case kEntryClients:
      return &dm.tblClient();
    case kEntryJobCodes:
      return &dm.tblJobs();
    case kEntryHistory:
      return &dm.tblHist();
    case kEntryArchive:
      return &dm.tblArchive();
    case kEntryInvoices:
      return &dm.tblInvoices();
    case kEntryEstimates:
      return &dm.tblEst();
    case kEntryExpenses:
      return &dm.tblExp();
    case kEntryItems:
      return &dm.tblItems();
    case kEntryReports:
      return &dm.tblReports();
    case kEntryWorkGroups:
      return &dm.tblWGrp();
    case kEntryUsers:
      return &dm.tblUsers();
    case kEntrySecurity:
      return &dm.tblSecure();
    default:
      return nullptr;
  }
}

engine::Table* TfrmTables::NavigatorTable() const {
  // On Detail, the navigator acts on the grid model's table, which may be null when there is no
  // model.
  if (DetailActive()) return model_ ? model_->TableObject() : nullptr;
  const int page = pages_->currentIndex();
  // A form tab's index is its slot in record_pages_; slot 0 (Detail) never reaches this line.
  return record_pages_[static_cast<std::size_t>(page)]
             ? &record_pages_[static_cast<std::size_t>(page)]->table()
             : nullptr;
}

// setChecked does not emit idClicked, so entry_ is set and the grid is rebound here.
void TfrmTables::SelectEntry(int entry) {
  list_->button(entry)->setChecked(true);
  entry_ = entry;
  RadioGroup1Click();
}

void TfrmTables::RadioGroup1Click() {
  // entry_ below 0 means no entry is chosen yet.
  if (entry_ < 0) return;
  // Edits on the old table are posted before its model is replaced.
  SettleEdits();
  if (entry_ == kEntrySqlFile) {
    // A cancelled or failed SQL file load leaves the grid on its previous model.
    OpenSQLFile();
  } else {
    BindGridToEntry();
  }
  // The restore-selected command is offered only for the archive entry.
  Action("RestoreSelectedArchivedRecords1")->setVisible(entry_ == kEntryArchive);
}

void TfrmTables::BindGridToEntry() {
  // Requires an entry with a table; the SQL entry is handled by the caller.
  engine::Table& table = *EntryTable(entry_);
  BusyCursor busy;
  if (!table.Active()) table.Open();
  // Refreshes only a browsing table, so a record being edited elsewhere is not discarded.
  if (table.state() == TableState::Browse) table.Refresh();
  auto model = std::make_unique<GridModel>(table, prompter_);
  // Pick-lists come before titles; both need the new model before ShowModel takes it.
  LimitCodeColumns(*model, table);
  TitleTermColumns(*model, table);
  ShowModel(std::move(model));
}

void TfrmTables::TitleTermColumns(GridModel& model, engine::Table& table) const {
  // Only renamed terms give titles, so with default terms the columns keep the titles the model
  // gives them.
  for (const RenamedTerm& term : RenamedTerms())
    for (const RenamedTerm::Column& column : term.columns)
      if (column.table == &table)
        model.SetColumnTitle(table.FieldIndex(column.field), QString::fromStdString(column.title));
}

// Each pick-list of the page for the table (or of the Time History page, for the archive) becomes
// a code lookup on the grid column with the same field name.
void TfrmTables::LimitCodeColumns(GridModel& model, engine::Table& table) const {
  // The grid's code cells take what the form page of the table offers in its pick-lists (the
  // archive holds time records and takes what the Time History page offers).
  engine::Table* shown = &table == &dm_.tblArchive() ? &dm_.tblHist() : &table;
  for (const RecordPage* page : record_pages_) {
    if (!page || &page->table() != shown) continue;
    for (const FieldControl& lookup : page->Lookups()) {
      // User names are no codes: a record keeps the user who made it, in a work group or not.
      if (lookup.lookup == &dm_.tblWGrp()) continue;
      const int field = table.FieldIndex(lookup.field);
      model.SetCodeLookup(field, *lookup.lookup, lookup.lookup_key, lookup.lookup_list);
    }
  }
}

void TfrmTables::ShowModel(std::unique_ptr<GridModel> model) {
  // Kept widths are cleared so that sectionCountChanged never applies another table's widths to
  // this one.
  column_widths_.clear();        // another table's
  grid_->setModel(model.get());  // before the old model goes
  model_ = std::move(model);
  // Section -1 removes the sort indicator left by the previous table's title click.
  grid_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  FitColumns();
  // Leaving the new record posts or cancels it. The cursor is not moved here: commands that
  // work on the current record move it to the grid's row when they start (SyncCursorToGrid),
  // so that a grid repainting during a command never moves the cursor under it.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, Guarded([this] {
            const int row = grid_->currentIndex().row();
            // Moving to another row settles the pending new row (LeavePending); moving inside it
            // does not.
            if (model_->HasPendingRow() && row != model_->PendingRow()) model_->LeavePending();
          }));
  // A reset (an archive move, a restore, the order read again after a write) may pass through
  // a table without fields (closed and opened again), after which the header gives every column
  // its default width and cuts dates: the columns get back the widths they had before (also
  // those the user set).
  connect(model_.get(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // A closed table has no columns, and the widths kept earlier are left as they are.
    if (model_->Inner().columnCount() == 0) return;  // a closed table's widths say nothing
    column_widths_.clear();
    for (int c = 0; c < model_->columnCount(); ++c) column_widths_.push_back(grid_->columnWidth(c));
  });
  // Moving the cursor may read the table's order again after a write (a reset of the model):
  // the grid then stays on the record the cursor stands on.
  connect(model_.get(), &QAbstractItemModel::modelReset, this,
          Guarded([this] { ShowCursorRow(); }));
  // Column 1 is the first field column; column 0 is kept narrow by FitColumns and is skipped.
  if (model_->rowCount() > 0) grid_->setCurrentIndex(model_->index(0, 1));
  UpdateNavigator();
}

void TfrmTables::FitColumns() {
  // Column 0 is fixed before the resize so it has a width; it is then set to the row height plus
  // 4. For example a 16-pixel font gives rows of 22 and a column 0 of 26.
  grid_->setColumnWidth(0, 24);
  grid_->resizeColumnsToContents();
  grid_->setColumnWidth(0, grid_->verticalHeader()->defaultSectionSize() + 4);
}

void TfrmTables::SyncCursorToGrid() {
  if (!model_) return;
  const int row = grid_->currentIndex().row();
  // Rows past DataRowCount (a pending new row) leave the table cursor where it is.
  if (row >= 0 && row < model_->DataRowCount()) model_->MoveCursorToRow(row);
}

void TfrmTables::ShowCursorRow() {
  if (!model_) return;
  const int row = model_->CursorRow();
  if (row < 0) return;
  // The current column is kept, but never below 1.
  const int column = std::max(1, grid_->currentIndex().column());
  const QModelIndex index = model_->index(row, column);
  grid_->setCurrentIndex(index);
  grid_->scrollTo(index);
}

int TfrmTables::FocusedField() const {
  // Column 0, or no current cell, maps below 0 and so falls back to field 0.
  return std::max(0, GridModel::FieldOfColumn(grid_->currentIndex().column()));
}

void TfrmTables::PageControl1Change() {
  if (DetailActive()) {
    RadioGroup1Click();
  } else if (RecordPage* page = record_pages_[static_cast<std::size_t>(pages_->currentIndex())]) {
    // The page opens on the record the grid showed when it shows the same table.
    if (model_ && model_->TableObject() == &page->table()) SyncCursorToGrid();
    if (!page->table().Active()) page->table().Open();
    // As in BindGridToEntry, only a browsing table is refreshed, so edits in progress survive a
    // page change.
    if (page->table().state() == TableState::Browse) page->table().Refresh();
    // Pick-lists are filled again on every visit, so codes added on other pages appear.
    page->FillLookups();
  }
  UpdateNavigator();
}

void TfrmTables::UpdateNavigator() {
  engine::Table* table = NavigatorTable();
  // Movement and Refresh stay enabled always; Insert, Delete, Post and Cancel need an open table
  // that is not read-only.
  const bool editable = table && table->Active() && !table->ReadOnly();
  for (QToolButton* button : navigator_) {
    const QString name = button->objectName();
    const bool edits =
        name == "nbInsert" || name == "nbDelete" || name == "nbPost" || name == "nbCancel";
    button->setEnabled(!edits || editable);
  }
}

void TfrmTables::CommitOpenEditors() {
  // The grid edits in the current cell only; its editor is the cell's index widget.
  if (QWidget* editor = grid_->indexWidget(grid_->currentIndex())) {
    QAbstractItemDelegate* delegate = grid_->itemDelegate();
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
  // Each form page also pushes text typed into its controls to its table.
  for (RecordPage* page : record_pages_)
    if (page) page->CommitTypedText();
}

// RevertModelCache closes the editor without writing its text to the model.
void TfrmTables::DropOpenEditor() {
  if (QWidget* editor = grid_->indexWidget(grid_->currentIndex()))
    emit grid_->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

bool TfrmTables::HasUnpostedChanges() const {
  if (model_ && model_->HasUnpostedRow()) return true;
  // True when the grid has an unposted row or any form page has an unposted change.
  return std::any_of(record_pages_.begin(), record_pages_.end(),
                     [](const RecordPage* page) { return page && page->HasUnpostedChange(); });
}

void TfrmTables::SettleEdits() {
  // Editors are committed first so that typed text becomes part of what is posted.
  CommitOpenEditors();
  if (model_) model_->LeavePending();
  for (RecordPage* page : record_pages_) {
    if (!page) continue;
    engine::Table& t = page->table();
    if (t.state() != TableState::Edit && t.state() != TableState::Insert) continue;
    // An unmodified edit is cancelled rather than posted. Post may throw, and the error reaches
    // the caller.
    if (t.Modified())
      t.Post();
    else
      t.Cancel();
  }
}

bool TfrmTables::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys reach the grid itself only while no cell editor is open.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter moves on like Tab.
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(grid_, &tab);
      return true;
    }
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
      Guarded([this] { NavigatorClick("nbDelete"); })();
      return true;
    }
    if (key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier) {
      Guarded([this] { NavigatorClick("nbInsert"); })();
      return true;
    }
    // Escape is taken only while a new row is pending; otherwise the grid handles it as usual.
    if (key->key() == Qt::Key_Escape && model_ && model_->HasPendingRow()) {
      Guarded([this] { NavigatorClick("nbCancel"); })();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmTables::NavigatorClick(const std::string& button) {
  // What is typed and not yet left belongs to the record the button acts on: Post stores it,
  // Cancel drops it, every other button first takes it over.
  if (button == "nbCancel")
    DropOpenEditor();
  else
    CommitOpenEditors();
  if (DetailActive()) {
    if (!model_) return;
    const int current = grid_->currentIndex().row();
    const int column = std::max(1, grid_->currentIndex().column());
    // go clamps to the rows that exist. For example, with 5 rows, Next on row 4 stays on row 4.
    // With no rows it does nothing.
    auto go = [&](int row) {
      const int rows = model_->rowCount();
      if (rows == 0) return;
      row = std::clamp(row, 0, rows - 1);
      grid_->setCurrentIndex(model_->index(row, column));
      grid_->scrollTo(model_->index(row, column));
    };
    if (button == "nbFirst")
      go(0);
    else if (button == "nbPrior")
      go(current - 1);
    else if (button == "nbNext")
      go(current + 1);
    else if (button == "nbLast")
      go(model_->rowCount() - 1);
    else if (button == "nbInsert") {
      // A query model has no table, so Insert does nothing there.
      if (!model_->TableObject()) return;
      // An earlier pending row is settled first, so there is at most one new row at a time.
      model_->LeavePending();
      model_->BeginInsert();
      go(model_->PendingRow());
      // The new row's current cell opens for typing at once.
      grid_->edit(grid_->currentIndex());
    } else if (button == "nbDelete") {
      if (current < 0) return;
      if (prompter_.AskBeforeLoss(T("Delete record?"), "Confirm", Buttons::OkCancel) != Answer::Ok)
        return;
      // Deleting the pending row only drops it, since it was never stored.
      if (current == model_->PendingRow()) {
        model_->CancelPending();
      } else {
        // The table cursor follows the grid row only here, at the start of the command, and not on
        // every selection change.
        model_->MoveCursorToRow(current);
        model_->Cursor().Delete();
      }
    } else if (button == "nbPost") {
      if (model_->HasPendingRow())
        model_->PostPending();
      else if (engine::Table* t = model_->TableObject(); t && Editing(*t))
        t->Post();
    } else if (button == "nbCancel") {
      // Also a record another command left in editing (a refused paste) is dropped.
      if (model_->HasPendingRow())
        model_->CancelPending();
      else if (engine::Table* t = model_->TableObject(); t && Editing(*t))
        t->Cancel();
    } else if (button == "nbRefresh") {
      BusyCursor busy;
      model_->LeavePending();
      model_->Inner().Refresh();
    }
    return;
  }
  // The form page branch: movement and Insert first settle the current record by posting it when
  // modified and cancelling it otherwise.
  RecordPage* page = record_pages_[static_cast<std::size_t>(pages_->currentIndex())];
  if (!page) return;
  engine::Table& t = page->table();
  const bool editing = t.state() == TableState::Edit || t.state() == TableState::Insert;
  auto settle = [&] {
    if (editing) t.Modified() ? t.Post() : t.Cancel();
  };
  if (button == "nbFirst") {
    settle();
    t.First();
  } else if (button == "nbPrior") {
    settle();
    t.Prior();
  } else if (button == "nbNext") {
    settle();
    t.Next();
    // Next past the last record sets Eof; the cursor is put back on the last record unless the
    // table is empty.
    if (t.Eof() && !t.IsEmpty()) t.Last();
  } else if (button == "nbLast") {
    settle();
    t.Last();
  } else if (button == "nbInsert") {
    settle();
    t.Append();
    // A new expense proposes today's date.
    if (&t == &dm_.tblExp()) t.SetFieldValue("ExpenseDate", engine::Value::Date(Today()));
  } else if (button == "nbDelete") {
    // An empty table with no new record has nothing to delete, so no question is asked.
    if (t.IsEmpty() && t.state() != TableState::Insert) return;
    if (prompter_.AskBeforeLoss(T("Delete record?"), "Confirm", Buttons::OkCancel) != Answer::Ok)
      return;
    if (t.state() == TableState::Insert)
      t.Cancel();
    else {
      // An edit in progress is cancelled so that Delete removes the stored record.
      if (editing) t.Cancel();
      t.Delete();
    }
  } else if (button == "nbPost") {
    if (editing) t.Post();
  } else if (button == "nbCancel") {
    if (editing) t.Cancel();
  } else if (button == "nbRefresh") {
    settle();
    t.Refresh();
  }
  // Every button ends by reloading the page's controls from the table's current record.
  page->Load();
}

void TfrmTables::RxDBGrid1TitleClick(int column) {
  // Column 0 has no field; titles can be clicked only on Detail with a model.
  if (!DetailActive() || !model_ || column < 1) return;
  // Ordering applies only when the grid shows the entry's own table; a query or an entry without
  // ordering only moves the indicator.
  if (engine::Table* table = model_->TableObject();
      table && admin::OrderingAppliesTo(entry_) && table == EntryTable(entry_)) {
    BusyCursor busy;
    model_->LeavePending();
    const std::string field =
        table->Definition()
            .fields.at(static_cast<std::size_t>(GridModel::FieldOfColumn(column)))
            .name;
    admin::OrderByColumn(*table, field);
  }
  // The order is always ascending, so clicking the same title again changes nothing.
  grid_->horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
}

// ---- Long commands ------------------------------------------------------------------------------

// The dialog sits over the window the user works in (the archive dialog while it runs a move).
// While the command runs, the grid does not paint the rows changing under it, and the automatic
// backup waits: the dialog lets timers fire, and a backup must not copy an open transaction.
// The dialog's label says what runs and what Cancel would leave, so that no one hesitates to
// press it (or presses it expecting an undo it does not give).
template <typename Work>
void TfrmTables::WithProgress(const char* title, const QString& doing, CancelLeaves leaves,
                              Work work) {
  // The progress dialog opens over the active modal window when there is one, else over this
  // window.
  QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
  // Locals are destroyed in reverse: the dialog closes first, then the grid repaints, then the
  // backup hold ends.
  admin::TDM::BackupHold hold(dm_);
  FrozenGrid frozen(grid_);
  const char* cancel = leaves == CancelLeaves::Nothing
                           ? "Cancel stops it and leaves everything as it was."
                           : "Cancel stops it; the records already done stay done.";
  ProgressDialog progress(over, QString::fromStdString(T(title)),
                          doing + "\n" + QString::fromStdString(T(cancel)), progress_delay_ms_);
  // An exception from work passes through after the dialog, frozen grid and hold have been
  // released.
  work(progress);
}

namespace {
// "Reading many.csv": a file named in a label without its folder.
QString Doing(const char* verb, const std::string& path) {
  // For example the verb "Writing" with data/out.CSV gives "Writing out.CSV", with the verb
  // translated.
  return QString::fromStdString(T(verb)) + " " + QFileInfo(QString::fromStdString(path)).fileName();
}
QString Doing(const char* text) {
  return QString::fromStdString(T(text));
}
}  // namespace

// ---- Records menu -------------------------------------------------------------------------------

void TfrmTables::CopyRecord(bool cut) {
  if (!model_) return;
  // Edits are posted first, so the copied text matches the stored records.
  SettleEdits();
  // Copies the records in the grid's selection (Choice); with cut set they are also removed.
  const std::string text = admin::CopyRecords(model_->Cursor(), model_->Choice(), cut);
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TfrmTables::Copy1Click() {
  CopyRecord(false);
}
void TfrmTables::Cut1Click() {
  CopyRecord(true);
}

void TfrmTables::Paste1Click() {
  if (!model_) return;
  SettleEdits();
  BusyCursor busy;
  // The clipboard text is pasted into the grid's table at its cursor.
  admin::PasteRecords(model_->Cursor(), QGuiApplication::clipboard()->text().toStdString());
}

void TfrmTables::DeleteRecord1Click() {
  // Commands on the selection work only on the grid; on a form page they show an information
  // message instead.
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  if (!model_) return;
  SettleEdits();
  WithProgress("Delete Selected Records", Doing("Deleting the selected records..."),
               CancelLeaves::DoneRecords, [&](admin::Progress& progress) {
                 admin::DeleteSelectedRecords(model_->Cursor(), model_->Choice(), prompter_,
                                              progress);
               });
  // After deleting, the grid moves back to its first row when rows remain.
  if (model_->rowCount() > 0) grid_->setCurrentIndex(model_->index(0, 1));
}

void TfrmTables::DeleteAllRecords1Click() {
  // The caption the user sees: the list entry's on the Detail page, else the page's.
  const QString caption = DetailActive() && list_->button(entry_)
                              ? list_->button(entry_)->text()
                              : pages_->tabText(pages_->currentIndex());
  // Mnemonic marks are removed, so "&Clients" is passed as "Clients".
  const std::string name = QString(caption).remove('&').toStdString();
  SettleEdits();
  if (DetailActive()) {
    if (!model_) return;
    WithProgress("Delete All Records", Doing("Deleting every record..."), CancelLeaves::DoneRecords,
                 [&](admin::Progress& progress) {
                   admin::DeleteAllRecords(model_->Cursor(), name, prompter_, progress);
                 });
    return;
  }
  // On a form page, a TableCursor over the page's table takes the grid cursor's place, and the
  // page reloads afterwards.
  RecordPage* page = record_pages_[static_cast<std::size_t>(pages_->currentIndex())];
  admin::TableCursor cursor(page->table());
  WithProgress("Delete All Records", Doing("Deleting every record..."), CancelLeaves::DoneRecords,
               [&](admin::Progress& progress) {
                 admin::DeleteAllRecords(cursor, name, prompter_, progress);
               });
  page->Load();
}

void TfrmTables::Repair1Click() {
  // An entry that cannot be reindexed does nothing, without a message; this check comes before the
  // Detail check.
  if (const admin::TableListEntry* e = admin::TableListEntryAt(entry_); !e || !e->reindexable)
    return;
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  engine::Table* table = EntryTable(entry_);
  SettleEdits();
  BusyCursor busy;
  admin::ReindexTable(*table, prompter_);
}

// ---- Archive ------------------------------------------------------------------------------------

void TfrmTables::ArchiveHistoryData1Click() {
  ArchiveByDate(false);
}
void TfrmTables::UnarchiveArchivedData1Click() {
  ArchiveByDate(true);
}
void TfrmTables::ArchiveSelectedRecords1Click() {
  ArchiveSelected(false);
}
void TfrmTables::RestoreSelectedArchivedRecords1Click() {
  ArchiveSelected(true);
}

namespace {

bool RequireArchiveEntry(int entry, bool unarchive, Prompter& prompter) {
  // Archiving needs the Time History entry and unarchiving needs the archive entry; any other
  // entry gets an information message.
  const int required = unarchive ? kEntryArchive : kEntryHistory;
  if (entry == required) return true;
  prompter.Show(
      T(unarchive ? "This operation can only be performed on the Time History Archive table."
                  : "This operation can only be performed on the Time History table."),
      "", MessageKind::Information);
  return false;
}

}  // namespace

void TfrmTables::ArchiveByDate(bool unarchive) {
  if (!RequireArchiveEntry(entry_, unarchive, prompter_)) return;
  // switch_ fixes the source and destination tables that the dialog's callback reads.
  switch_.Set(unarchive);
  ShowArchiveDialog();
}

void TfrmTables::ShowArchiveDialog() {
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  SettleEdits();
  const char* title = switch_.Unarchive() ? "Unarchive Archived Data" : "Archive History Data";
  // The move names its period and number of records before it runs, and what it moved after.
  TfrmArchive dialog(
      [this, title](DateTime from, DateTime to) {
        // The callback reads the direction again from switch_ each time it runs. It counts the
        // records in the range and asks for confirmation first; a refusal returns false without
        // moving anything.
        const bool unarchive = switch_.Unarchive();
        const std::int64_t count = admin::CountForDateRange(switch_.Source(dm_), from, to);
        if (!admin::ConfirmMoveByDateRange(unarchive, from, to, count, prompter_)) return false;
        admin::MoveOutcome outcome;
        WithProgress(title,
                     Doing(unarchive ? "Moving archived records back..."
                                     : "Moving records to the archive..."),
                     CancelLeaves::Nothing, [&](admin::Progress& progress) {
                       outcome =
                           admin::MoveByDateRange(switch_.Source(dm_), switch_.Destination(dm_),
                                                  from, to, prompter_, progress);
                     });
        // The result is reported after the progress dialog has closed.
        admin::ReportMoved(unarchive, outcome, prompter_);
        return true;
      },
      switch_.Unarchive() ? TfrmArchive::Direction::Unarchive : TfrmArchive::Direction::Archive,
      Today(), prompter_, this);
  dialog.exec();
}

void TfrmTables::ArchiveSelected(bool unarchive) {
  if (!RequireArchiveEntry(entry_, unarchive, prompter_)) return;
  switch_.Set(unarchive);
  // The Detail check follows switch_.Set, so the direction is already stored when the message is
  // shown.
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  if (!admin::ConfirmMoveSelected(unarchive, prompter_)) return;
  if (!model_) return;
  SettleEdits();
  const std::vector<admin::CursorMark> choice = model_->Choice();
  // An empty selection moves nothing and reports nothing.
  if (choice.empty()) return;
  admin::MoveOutcome outcome;
  WithProgress(
      unarchive ? "Unarchive Selected Archived Records" : "Archive Selected Records",
      Doing(unarchive ? "Moving archived records back..." : "Moving records to the archive..."),
      CancelLeaves::Nothing, [&](admin::Progress& progress) {
        outcome = admin::MoveSelected(switch_.Source(dm_), switch_.Destination(dm_),
                                      std::vector<engine::Bookmark>(choice.begin(), choice.end()),
                                      prompter_, progress);
      });
  admin::ReportMoved(unarchive, outcome, prompter_);
}

// ---- Backup and restore -------------------------------------------------------------------------

void TfrmTables::Backup1Click() {
  SettleEdits();
  // BackupHold is taken inside WithProgress, so the automatic backup cannot run at the same time
  // as this one.
  WithProgress("Backup Data", Doing("Writing the backup archive..."), CancelLeaves::Nothing,
               [&](admin::Progress& progress) {
                 admin::DataAccessOf(config_)->BackupData(false, progress);
               });
}

void TfrmTables::Restoredata1Click() {
  admin::TDataAccess& access = *admin::DataAccessOf(config_);
  // The file chooser starts in the backup folder and offers ZIP files; a cancelled or empty choice
  // changes nothing.
  const std::optional<std::string> chosen =
      CurrentFileChooser().ChooseOpenFile(this, "Open", access.BackupFolder(), kZipFilter);
  if (!chosen || chosen->empty()) return;
  SettleEdits();
  // Whatever the grid still holds as a new row is dropped, not posted, before the data is
  // replaced.
  if (model_) model_->CancelPending();
  access.RestoreData(*chosen);
}

// ---- CSV ----------------------------------------------------------------------------------------

void TfrmTables::ExporttoCSV1Click() {
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  // Entries without a default CSV name (nullopt) cannot be exported, and nothing happens.
  const std::optional<std::string> name = admin::CsvDefaultFileName(entry_);
  if (!name || !model_) return;
  const std::optional<std::string> chosen =
      CurrentFileChooser().ChooseSaveFile(this, "Save As", config_.DataPath + *name, kCsvFilter);
  if (!chosen || chosen->empty()) return;
  SettleEdits();
  // A name typed without extension gets ".CSV".
  const std::string file = WithDefaultExtension(*chosen, ".CSV");
  WithProgress("Export to CSV", Doing("Writing", file), CancelLeaves::Nothing,
               [&](admin::Progress& progress) {
                 try {
                   admin::ExportCsvFile(model_->Cursor(), config_.CSVFieldSeparator, file,
                                        progress);
                 } catch (const admin::OperationCancelled&) {
                   prompter_.Show(T(admin::kExportCancelled), "", MessageKind::Information);
                 }
               });
}

// Every entry can be exported as a spreadsheet, Items and Reports too: one sheet named after the
// table ("Query" for the result of an SQL file) with typed cells.
void TfrmTables::ExporttoXLSX1Click() {
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  if (!model_) return;
  const std::optional<std::string> chosen = CurrentFileChooser().ChooseSaveFile(
      this, "Save As", config_.DataPath + admin::XlsxDefaultFileName(entry_), kXlsxFilter);
  if (!chosen || chosen->empty()) return;
  SettleEdits();
  const std::string file = WithDefaultExtension(*chosen, ".xlsx");
  const admin::TableListEntry* entry = admin::TableListEntryAt(entry_);
  // The sheet is named after the entry's table; no entry or an empty table name gives "Query".
  const std::string sheet = entry == nullptr || *entry->table == '\0' ? "Query" : entry->table;
  WithProgress("Export to XLSX", Doing("Writing", file), CancelLeaves::Nothing,
               [&](admin::Progress& progress) {
                 try {
                   admin::ExportXlsxFile(model_->Cursor(), sheet, file, progress);
                 } catch (const admin::OperationCancelled&) {
                   prompter_.Show(T(admin::kExportCancelled), "", MessageKind::Information);
                 }
               });
}

void TfrmTables::ImportCSVFile1Click() {
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  if (entry_ == kEntrySqlFile)
    return prompter_.Show(T("Cannot import into a Query"), "", MessageKind::Information);
  // Import needs a model over a real table; its schema is passed along to the import.
  if (!model_ || !model_->TableObject()) return;
  const std::optional<std::string> chosen =
      CurrentFileChooser().ChooseOpenFile(this, "Open", config_.DataPath, kCsvFilter);
  if (!chosen || chosen->empty()) return;
  // A name typed into the chooser may not exist, and that gives an error naming the path.
  if (!FileExists(*chosen))
    return prompter_.Show(*chosen + " " + T("does not exist"), "", MessageKind::Error);
  SettleEdits();
  WithProgress(
      "Import CSV File", Doing("Reading", *chosen), CancelLeaves::Nothing,
      [&](admin::Progress& progress) {
        const admin::CsvImportOutcome outcome =
            admin::ImportCsvFile(dm_.Db(), {model_->TableObject()->Schema()}, model_->Cursor(),
                                 *chosen, config_.CSVFieldSeparator, progress);
        // A failed import shows its message, as information when it was cancelled and as an error
        // otherwise.
        if (!outcome.ok)
          prompter_.Show(outcome.message, "",
                         outcome.cancelled ? MessageKind::Information : MessageKind::Error);
      });
}

// ---- SQL files ----------------------------------------------------------------------------------

void TfrmTables::NewSQLFile1Click() {
  auto* editor = new SqlEditor("", dm_.Db(), this);
  // The editor is modeless and released when it closes, so several can be open at once.
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->show();
}

void TfrmTables::EditSQLFile1Click() {
  const std::optional<std::string> chosen =
      CurrentFileChooser().ChooseOpenFile(this, "Open", config_.DataPath, kSqlFilter);
  // A cancelled choice or a missing file opens nothing, without a message.
  if (!chosen || !FileExists(*chosen)) return;
  auto* editor = new SqlEditor(*chosen, dm_.Db(), this);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->show();
}

void TfrmTables::ViewSQL1Click() {
  // On the SQL entry already, this asks for another file; otherwise selecting the entry opens one
  // through RadioGroup1Click.
  if (entry_ == kEntrySqlFile) {
    OpenSQLFile();
    return;
  }
  SelectEntry(kEntrySqlFile);
}

bool TfrmTables::OpenSQLFile() {
  const std::optional<std::string> chosen =
      CurrentFileChooser().ChooseOpenFile(this, "Open", config_.DataPath, kSqlFilter);
  // Returns false for a cancelled choice, a missing file or a load that fails, and the grid then
  // keeps its model.
  if (!chosen || !FileExists(*chosen)) return false;
  SettleEdits();
  BusyCursor busy;
  if (!admin::OpenSqlFile(dm_.Qry1(), *chosen)) return false;
  // The grid shows the shared query Qry1; the model has no table object, so insert, ordering and
  // import are not offered.
  ShowModel(std::make_unique<GridModel>(dm_.Qry1(), prompter_));
  return true;
}

// ---- Find and replace ---------------------------------------------------------------------------

void TfrmTables::Find1Click() {
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  if (!model_) return;
  SettleEdits();
  // The search starts from the cursor, and the grid is scrolled to it before the dialog appears.
  find_state_.Begin(model_->Cursor());
  ShowCursorRow();
  // The dialog is made once and reused; show, raise and activate bring it back in front.
  if (!find_dialog_) {
    find_dialog_ = new FindDialog(
        [this](const admin::FindRequest& request) { FindDialog1Find(request); }, this);
  }
  find_dialog_->show();
  find_dialog_->raise();
  find_dialog_->activateWindow();
}

void TfrmTables::Replace1Click() {
  if (!DetailActive()) return prompter_.Show(T(kDetailViewOnly), "", MessageKind::Information);
  if (!model_) return;
  SettleEdits();
  find_state_.Begin(model_->Cursor());
  ShowCursorRow();
  if (!replace_dialog_) {
    replace_dialog_ =
        new ReplaceDialog([this](const admin::FindRequest& request) { FindDialog1Find(request); },
                          [this](const std::string& search, const std::string& replacement,
                                 bool all) { ReplaceDialog1Replace(search, replacement, all); },
                          this);
  }
  replace_dialog_->show();
  replace_dialog_->raise();
  replace_dialog_->activateWindow();
}

void TfrmTables::FindDialog1Find(const admin::FindRequest& request) {
  if (!model_) return;
  SettleEdits();
  // The cursor is moved to the grid's row first, so the next search starts from the row the user
  // picked.
  SyncCursorToGrid();
  // Only the field of the focused column is searched.
  admin::FindNext(model_->Cursor(), FocusedField(), request, find_state_, prompter_);
  ShowCursorRow();
}

void TfrmTables::ReplaceDialog1Replace(const std::string& search, const std::string& replacement,
                                       bool all) {
  if (!model_) return;
  SettleEdits();
  SyncCursorToGrid();
  const int field = FocusedField();
  // Replace all runs under a progress dialog, and Cancel keeps what was already replaced; a single
  // replace changes the current record only.
  if (all) {
    WithProgress("Replace", Doing("Replacing in every record..."), CancelLeaves::DoneRecords,
                 [&](admin::Progress& progress) {
                   admin::ReplaceAll(model_->Cursor(), field, search, replacement, find_state_,
                                     prompter_, progress);
                 });
  } else {
    admin::ReplaceCurrent(model_->Cursor(), field, search, replacement, find_state_, prompter_);
  }
  ShowCursorRow();
}

// ---- Other commands -----------------------------------------------------------------------------

void TfrmTables::Close1Click() {
  // accept goes through done, so pending edits are settled before the window closes.
  accept();
}

void TfrmTables::btnRepBrowseClick() {
  const std::optional<std::string> chosen =
      CurrentFileChooser().ChooseOpenFile(this, "Open", config_.ReportsPath, kReportFilter);
  if (!chosen || chosen->empty()) return;
  // Only the file name is stored, without its folder; for example reports/Monthly.frf stores
  // "Monthly.frf".
  record_pages_[kPageReports]->SetFieldText("FileName",
                                            std::filesystem::path(*chosen).filename().string());
}

void TfrmTables::DataViews1Click() {
  // The context is kept, so F1 afterwards opens the same topic.
  help_context_ = kHelpDataManager;
  HelpWindow::ShowContext(HelpFolder(), help_context_);
}

void TfrmTables::DBEngineManual1Click() {
  help_context_ = kHelpSqlManual;
  HelpWindow::ShowContext(HelpFolder(), help_context_);
}

QAction* TfrmTables::Action(const char* name) const {
  // Finds the menu command by object name; an unknown name gives null.
  return findChild<QAction*>(name);
}

}  // namespace tikora::gui
