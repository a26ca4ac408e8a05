/*
 * Builds and runs the program's configuration dialog: ten tab pages of check boxes, edits, radio
 * groups and a time sheet grid, each widget tied to a field of the shared TConfig. Construction
 * builds every page. FormCreate then loads the data options into config_, copies config_ into the
 * widgets through RefreshOptions, and hides or disables what is not offered. The first show fills
 * the grid's pick-lists and column headings. OK validates the working day and every numeric field
 * before it writes anything, then copies all widgets back into config_. It also saves the security
 * switch, the startup shortcut, the time sheet file and both option files, and closes.
 */
#include "gui/dialogs/options_dialog.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/data_access.h"
#include "admin/data_module.h"
#include "admin/services.h"
#include "core/datetime.h"
#include "core/language.h"
#include "core/regional.h"
#include "core/security.h"
#include "core/system_helpers.h"
#include "core/text_helpers.h"
#include "gui/models/pick_list.h"
#include "gui/platform/application.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"

namespace tikora::gui {
namespace {

// The grid's column headings are its header, so all nine rows are data and map one-to-one onto the
// first nine lines of the time sheet file.
constexpr int kSheetRows = 9;  // below the title row
constexpr int kSheetColumns = 4;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}

QCheckBox* Check(const char* name, const char* caption) {
  auto* box = new QCheckBox(caption);
  box->setObjectName(name);
  return box;
}

QLineEdit* Edit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  return edit;
}

// A text from a masked edit without the mask's blanks.
std::string Unmasked(const QLineEdit* edit) {
  std::string text = S(edit->text());
  std::erase(text, '_');
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whole numbers as the settings store them; other text stops OK with the conversion message.
int ParseInteger(const std::string& text, int low, int high) {
  int value = 0;
  const auto* begin = text.data();
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw ConversionError("'" + text + "' is not a valid integer value");
  if (value < low || value > high)
    throw ConversionError("'" + text + "' is not a whole number from " + std::to_string(low) +
                          " to " + std::to_string(high));
  return value;
}

// The time-of-day value of a working-day text; a text that is not a time counts as midnight.
DateTime TimeOrMidnight(const std::string& text) {
  try {
    return ParseLocaleTime(text);
  } catch (const ConversionError&) {
    return DateTime(0.0);
  }
}

// "a earlier than b" for the working day: both before noon (b may be noon itself) or both after
// noon (a may be noon itself); a pair that straddles noon is never out of order.
bool Earlier(DateTime a, DateTime b) {
  constexpr DateTime kNoon(0.5);
  if (!(a < b)) return false;
  return (a < kNoon && b <= kNoon) || (a >= kNoon && b > kNoon);
}

// The in-cell pick-lists of the time sheet grid: a list over the cell shows the cell's ID, and
// the ID of the entry chosen is written back.
class SheetCellDelegate : public QStyledItemDelegate {
 public:
  // id_first refers to the caller's flag rather than copying it, so each edit reads its value at
  // that moment. The referenced bool must outlive the delegate.
  SheetCellDelegate(std::array<PickList*, 3> lists, const bool& id_first, QObject* parent)
      : QStyledItemDelegate(parent), lists_(lists), id_first_(id_first) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // Columns 0 to 2 edit with a pick-list; the comment column and any later one use the default
    // text editor.
    if (index.column() >= 3) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* editor = new PickList(parent);
    editor->setObjectName("cboCellList");
    // lists_ is ordered account, job code, client, matching the grid's first three columns.
    const PickList* master = lists_[static_cast<std::size_t>(index.column())];
    // Copies the items and the column layouts from the hidden master list, so a column swap made
    // in FormShow also applies to the editors.
    editor->SetItems(master->Items());
    for (int column = 0; column < PickList::kColumns; ++column)
      editor->SetColumn(column, master->Column(column));
    return editor;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* list = dynamic_cast<PickList*>(editor)) {
      list->setCurrentIndex(FindItemByID(S(index.data().toString()), *list, id_first_));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (auto* list = dynamic_cast<PickList*>(editor)) {
      // Without a chosen entry the cell keeps its old text.
      if (list->currentIndex() >= 0) model->setData(index, Q(GetSelectedID(*list, id_first_)));
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  std::array<PickList*, 3> lists_;
  const bool& id_first_;
};

}  // namespace

// The file name is appended directly to ProgramFolder(), with no delimiter added.
std::string DefaultTimeSheetFile(const TConfig& config) {
  return config.ProgramFolder() + "DefaultTSheet.csv";
}

// Only neighbouring pairs are compared, in the order day start, lunch start, lunch end, day end,
// and the first pair out of order names the message. An empty result means the order passed.
std::string WorkingDayOrderMessage(const std::string& day_start, const std::string& lunch_start,
                                   const std::string& lunch_end, const std::string& day_end) {
  const DateTime start = TimeOrMidnight(day_start), lunch = TimeOrMidnight(lunch_start),
                 lunch_over = TimeOrMidnight(lunch_end), end = TimeOrMidnight(day_end);
  if (Earlier(lunch, start)) return "Your lunch start time is earlier than your day start time.";
  if (Earlier(lunch_over, lunch))
    return "Your lunch end time is earlier than your lunch start time.";
  if (Earlier(end, lunch_over)) return "Your day end time is earlier than your lunch end time.";
  return {};
}

// BuildPages must run before FormCreate, which fills the widgets the pages create.
TfrmOptions::TfrmOptions(TConfig& config, Prompter& prompter, admin::TDM* dm, QWidget* parent)
    : QDialog(parent), config_(config), prompter_(prompter), dm_(dm) {
  setObjectName("frmOptions");
  setWindowTitle("Tikora Configuration");
  BuildPages();
  FormCreate();
}

void TfrmOptions::BuildPages() {
  pages_ = new QTabWidget;
  pages_->setObjectName("PageControl1");
  struct Page {
    const char* name;
    const char* caption;
    QWidget* widget;
  };
  // The array order is the tab order, so General is index 0, the page FormCreate selects.
  const Page pages[] = {
      {"tabGen", "General", BuildGeneralPage()},
      {"tabDay", "Working Day", BuildWorkingDayPage()},
      {"tabBackup", "Backup", BuildBackupPage()},
      {"tabData", "Data", BuildDataPage()},
      {"tabReporting", "Reporting", BuildReportingPage()},
      {"tabSynch", "Synchronization", BuildSynchPage()},
      {"tabTerms", "Terms", BuildTermsPage()},
      {"tabSSheet", "Time Sheet", BuildTimeSheetPage()},
      {"tabBilling", "Billing", BuildBillingPage()},
      {"tabNetwork", "Network", BuildNetworkPage()},
  };
  // The object names set here let FormCreate find the pages by name when it hides tabs.
  for (const Page& page : pages) {
    page.widget->setObjectName(page.name);
    pages_->addTab(page.widget, page.caption);
  }

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOK");
  ok->setToolTip("Save changes");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("btnCancel");
  cancel->setToolTip("Don't save changes");
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  help->setObjectName("btnHelp");
  connect(ok, &QPushButton::clicked, this, Guarded([this] { btnOKClick(); }));
  // Cancel rejects directly, so nothing on the pages is written back.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, Guarded([this] { btnHelpClick(); }));
  InstallHelpKey(this, kHelpOptions);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed-size dialog
}

QWidget* TfrmOptions::BuildGeneralPage() {
  auto* page = new QWidget;
  chkOnTop_ = Check("chkOnTop", "Always on top");
  chkTray_ = Check("chkTray", "Tray icon");
  chkLaunch_ = Check("chkLaunch", "Launch on boot");
  chkMin_ = Check("chkMin", "Start minimized");
  chkSplash_ = Check("chkSplash", "Show splash screen");
  chkAutoFill_ = Check("chkAutoFill", "Enable auto fill");
  chkIDInPullDowns_ = Check("chkIDInPullDowns", "IDs in pull-downs");
  chkAllowManualTimeEdits_ = Check("chkAllowManualTimeEdits", "Allow manual time edits");
  chkAllowDateChange_ = Check("chkAllowDateChange", "Allow date change");
  ckClientVis_ = Check("ckClientVis", "Client");
  ckJobCodeVis_ = Check("ckJobCodeVis", "Job Code");
  ckItemVis_ = Check("ckItemVis", "Item");
  chkSecure_ = Check("chkSecure", "Enable Security");
  chkLimitToWkgrp_ = Check("chkLimitToWkgrp", "Limit Use to Workgroup");
  chkDataReadOnly_ = Check("chkDataReadOnly", "Set Data Read Only");
  chkForceLogin_ = Check("chkForceLogin", "Force Login");
  // Toggling the security box enables or disables the three boxes that depend on it.
  connect(chkSecure_, &QCheckBox::toggled, this, &TfrmOptions::chkSecureClick);

  auto* left = new QVBoxLayout;
  for (QCheckBox* box : {chkOnTop_, chkTray_, chkLaunch_, chkMin_, chkSplash_, chkAutoFill_,
                         chkIDInPullDowns_, chkAllowManualTimeEdits_, chkAllowDateChange_})
    left->addWidget(box);
  left->addStretch();

  auto* visible = new QGroupBox("Visible Pull-down Lists");
  visible->setObjectName("grpVisible");
  auto* visible_layout = new QVBoxLayout(visible);
  for (QCheckBox* box : {ckClientVis_, ckJobCodeVis_, ckItemVis_}) visible_layout->addWidget(box);
  auto* security = new QGroupBox("Security");
  security->setObjectName("grpSecurity");
  auto* security_layout = new QVBoxLayout(security);
  for (QCheckBox* box : {chkSecure_, chkLimitToWkgrp_, chkDataReadOnly_, chkForceLogin_})
    security_layout->addWidget(box);
  auto* right = new QVBoxLayout;
  right->addWidget(visible);
  right->addWidget(security);
  right->addStretch();

  auto* layout = new QHBoxLayout(page);
  layout->addLayout(left);
  layout->addSpacing(16);
  layout->addLayout(right);
  return page;
}

QWidget* TfrmOptions::BuildWorkingDayPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  edtDayStart_ = Edit("edtDayStart");
  edtLunchStart_ = Edit("edtLunchStart");
  edtLunchEnd_ = Edit("edtLunchEnd");
  edtDayEnd_ = Edit("edtDayEnd");
  edtHolHrs_ = Edit("edtHolHrs");
  cboWeekStart_ = new QComboBox;
  cboWeekStart_->setObjectName("cboWeekStart");
  cboWeekStart_->addItems(
      {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
  form->addRow("Day Start:", edtDayStart_);
  form->addRow("Lunch Start:", edtLunchStart_);
  form->addRow("Lunch End:", edtLunchEnd_);
  form->addRow("Day End:", edtDayEnd_);
  form->addRow("Holiday Hours:", edtHolHrs_);
  form->addRow("Week Starts On:", cboWeekStart_);
  // Finishing an edit in any of the four time fields rewrites its text in the clock's format
  // through NormalizeTimeEdit.
  for (QLineEdit* edit : {edtDayStart_, edtLunchStart_, edtLunchEnd_, edtDayEnd_})
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] { NormalizeTimeEdit(edit); });
  return page;
}

QWidget* TfrmOptions::BuildBackupPage() {
  auto* page = new QWidget;
  chkBackup_ = Check("chkBackup", "Auto Backup");
  connect(chkBackup_, &QCheckBox::toggled, this, &TfrmOptions::chkBackupClick);
  edtTimerInterval_ = Edit("edtTimerInterval");
  edtBackupLimit_ = Edit("edtBackupLimit");
  for (QLineEdit* edit : {edtTimerInterval_, edtBackupLimit_}) {
    // The validator keeps the range 0 to 32767 that btnOKClick parses. Empty text still passes the
    // validator, so btnOKClick's parse is what refuses it.
    edit->setValidator(new QIntValidator(0, 32767, edit));
    edit->setMaximumWidth(70);
  }
  edtDataBackupPath_ = Edit("edtDataBackupPath");
  edtDataBackupPath_->setMinimumWidth(300);
  auto* browse = new QToolButton;
  browse->setObjectName("btnBrowseBackupPath");
  browse->setText("...");
  browse->setToolTip("Choose the folder for backups");
  connect(browse, &QToolButton::clicked, this, Guarded([this] {
            if (auto folder = CurrentFileChooser().ChooseFolder(this, "Data backup path",
                                                                S(edtDataBackupPath_->text())))
              edtDataBackupPath_->setText(Q(WithTrailingDelimiter(*folder)));
          }));

  auto* grid = new QGridLayout(page);
  grid->addWidget(chkBackup_, 0, 0, 1, 3);
  grid->addWidget(new QLabel("Backup every"), 1, 0);
  grid->addWidget(edtTimerInterval_, 1, 1);
  grid->addWidget(new QLabel("minutes"), 1, 2);
  grid->addWidget(new QLabel("Keep backups for"), 2, 0);
  grid->addWidget(edtBackupLimit_, 2, 1);
  grid->addWidget(new QLabel("days"), 2, 2);
  auto* path_label = new QLabel("Data backup path");
  path_label->setBuddy(edtDataBackupPath_);
  grid->addWidget(path_label, 3, 0);
  auto* path_row = new QHBoxLayout;
  path_row->addWidget(edtDataBackupPath_);
  path_row->addWidget(browse);
  grid->addLayout(path_row, 3, 1, 1, 3);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(4, 1);
  return page;
}

QWidget* TfrmOptions::BuildDataPage() {
  auto* page = new QWidget;
  grpDataLocations_ = new QGroupBox("Data Locations");
  grpDataLocations_->setObjectName("grpDataLocations");
  auto* locations = new QFormLayout(grpDataLocations_);
  dedtLocal_ = Edit("dedtLocal");
  dedtNetwork_ = Edit("dedtNetwork");
  locations->addRow("Data Location:", dedtLocal_);
  locations->addRow("Synchronized Data Location:", dedtNetwork_);
  cboCSVSep_ = new QComboBox;
  cboCSVSep_->setObjectName("cboCSVSep");
  cboCSVSep_->addItems({",", ";", ":", "|"});
  chkLogTimeHistoryChanges_ = Check("chkLogTimeHistoryChanges", "Log Time History Changes");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(grpDataLocations_);
  auto* form = new QFormLayout;
  form->addRow("CSV Field Separator:", cboCSVSep_);
  layout->addLayout(form);
  layout->addWidget(chkLogTimeHistoryChanges_);
  layout->addStretch();
  return page;
}

QWidget* TfrmOptions::BuildReportingPage() {
  auto* page = new QWidget;
  edtHeading_ = Edit("edtHeading");
  edtHeading_->setMinimumWidth(300);
  auto* round_group = new QGroupBox("Round");
  round_group->setObjectName("rgRound");
  rbRoundUp_ = new QRadioButton("Up");
  rbRoundDown_ = new QRadioButton("Down");
  rbRoundNone_ = new QRadioButton("None");
  rbRoundUp_->setObjectName("rgRoundUp");
  rbRoundDown_->setObjectName("rgRoundDown");
  rbRoundNone_->setObjectName("rgRoundNone");
  auto* round_layout = new QHBoxLayout(round_group);
  for (QRadioButton* button : {rbRoundUp_, rbRoundDown_, rbRoundNone_}) {
    round_layout->addWidget(button);
    connect(button, &QRadioButton::toggled, this, &TfrmOptions::rgRoundClick);
  }
  edtRound_ = Edit("edtRound");
  edtRound_->setMaximumWidth(80);
  chkDefaultPrevWeek_ = Check("chkDefaultPrevWeek", "Default to previous week");
  chkAllowPrintedEdits_ = Check("chkAllowPrintedEdits", "Allow record edits after print");
  chkArchiveAfterInvoice_ = Check("chkArchiveAfterInvoice", "Archive After Invoice");
  edtReportsPath_ = Edit("edtReportsPath");
  // An empty field stands for the default path. RefreshOptions shows the default as empty, and OK
  // turns empty back into the default.
  edtReportsPath_->setPlaceholderText(Q(config_.DefaultReportsPath()));
  auto* browse = new QToolButton;
  browse->setObjectName("btnBrowseReportsPath");
  browse->setText("...");
  browse->setToolTip("Choose the folder of the report definitions");
  connect(browse, &QToolButton::clicked, this, Guarded([this] {
            const std::string start = edtReportsPath_->text().isEmpty()
                                          ? config_.DefaultReportsPath()
                                          : S(edtReportsPath_->text());
            if (auto folder = CurrentFileChooser().ChooseFolder(this, "Reports Location", start))
              edtReportsPath_->setText(Q(WithTrailingDelimiter(*folder)));
          }));

  auto* form = new QFormLayout(page);
  form->addRow("Report Heading:", edtHeading_);
  auto* round_row = new QHBoxLayout;
  round_row->addWidget(round_group);
  auto* round_by = new QFormLayout;
  round_by->addRow("Round Time By:", edtRound_);
  round_row->addLayout(round_by);
  round_row->addStretch();
  form->addRow(round_row);
  form->addRow(chkDefaultPrevWeek_);
  form->addRow(chkAllowPrintedEdits_);
  auto* path_row = new QHBoxLayout;
  path_row->addWidget(edtReportsPath_);
  path_row->addWidget(browse);
  form->addRow("Reports Location:", path_row);
  form->addRow(chkArchiveAfterInvoice_);
  return page;
}

QWidget* TfrmOptions::BuildSynchPage() {
  auto* page = new QWidget;
  auto* group = new QGroupBox("Synchronize");
  group->setObjectName("rgSynch");
  // The button ids 0 to 4 are the stored values of config_.Synchronize.
  rgSynch_ = new QButtonGroup(this);
  auto* group_layout = new QVBoxLayout(group);
  const char* choices[] = {"None", "On program start", "On program close", "Daily", "Weekly"};
  for (int i = 0; i < 5; ++i) {
    auto* button = new QRadioButton(choices[i]);
    rgSynch_->addButton(button, i);
    group_layout->addWidget(button);
  }
  // idToggled fires for the button turned off as well as the one turned on; only the latter
  // refreshes the time field.
  connect(rgSynch_, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) rgSynchClick();
  });
  edtSynchTime_ = Edit("edtSynchTime");
  lblSynchTime_ = new QLabel("Synch Time");
  lblSynchTime_->setBuddy(edtSynchTime_);
  connect(edtSynchTime_, &QLineEdit::editingFinished, this,
          [this] { NormalizeTimeEdit(edtSynchTime_); });
  chkAllowSynchEdits_ = Check("chkAllowSynchEdits", "Allow Synched Record Edits");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(group);
  auto* row = new QHBoxLayout;
  row->addWidget(lblSynchTime_);
  row->addWidget(edtSynchTime_);
  layout->addLayout(row);
  layout->addWidget(chkAllowSynchEdits_);
  layout->addStretch();
  return page;
}

QWidget* TfrmOptions::BuildTermsPage() {
  auto* page = new QWidget;
  edtChargeAccount_ = Edit("edtChargeAccount");
  edtAccountCode_ = Edit("edtAccountCode");
  edtClient_ = Edit("edtClient");
  edProjRank_ = Edit("edProjRank");
  edJobCodeRank_ = Edit("edJobCodeRank");
  edClientRank_ = Edit("edClientRank");
  for (QLineEdit* rank : {edProjRank_, edJobCodeRank_, edClientRank_}) {
    // Each rank edit holds a single digit from 0 to 9.
    rank->setMaxLength(1);
    rank->setValidator(new QIntValidator(0, 9, rank));
    rank->setMaximumWidth(40);
  }
  auto* defaults = new QPushButton("Defaults");
  defaults->setObjectName("bnTermDefaults");
  connect(defaults, &QPushButton::clicked, this, &TfrmOptions::bnTermDefaultsClick);
  lblRank_ = new QLabel("Rank");
  lblRank_->setObjectName("lblRank");

  auto* grid = new QGridLayout(page);
  grid->addWidget(lblRank_, 0, 2);
  // Each row pairs a term's edit with its rank edit; the rank column sits under the "Rank" label
  // in column 2.
  const std::pair<const char*, std::pair<QLineEdit*, QLineEdit*>> rows[] = {
      {"Charge Account", {edtChargeAccount_, edProjRank_}},
      {"Job Code", {edtAccountCode_, edJobCodeRank_}},
      {"Client", {edtClient_, edClientRank_}},
  };
  int row = 1;
  for (const auto& [caption, edits] : rows) {
    auto* label = new QLabel(caption);
    label->setBuddy(edits.first);
    grid->addWidget(label, row, 0);
    grid->addWidget(edits.first, row, 1);
    grid->addWidget(edits.second, row, 2);
    ++row;
  }
  grid->addWidget(defaults, row, 1, Qt::AlignLeft);
  grid->setColumnMinimumWidth(1, 220);
  grid->setRowStretch(row + 1, 1);
  return page;
}

QWidget* TfrmOptions::BuildTimeSheetPage() {
  auto* page = new QWidget;
  // The three lists stay hidden and serve only as masters whose items and columns the grid's cell
  // editors copy.
  cboAccount_ = new PickList(page);
  cboJobCode_ = new PickList(page);
  cboClient_ = new PickList(page);
  cboAccount_->setObjectName("cboAccount");
  cboJobCode_->setObjectName("cboJobCode");
  cboClient_->setObjectName("cboClient");
  for (PickList* list : {cboAccount_, cboJobCode_, cboClient_}) list->hide();
  sgSSheet_ = new QTableWidget(kSheetRows, kSheetColumns);
  sgSSheet_->setObjectName("sgSSheet");
  // The delegate is parented to the grid. It reads the live IDInPullDowns value of config_, not
  // the check box.
  sgSSheet_->setItemDelegate(new SheetCellDelegate({cboAccount_, cboJobCode_, cboClient_},
                                                   config_.IDInPullDowns, sgSSheet_));
  sgSSheet_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  sgSSheet_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(sgSSheet_);
  return page;
}

QWidget* TfrmOptions::BuildBillingPage() {
  auto* page = new QWidget;
  edtMinBill_ = Edit("edtMinBill");
  edTotalUpdateInterval_ = Edit("edTotalUpdateInterval");
  for (QLineEdit* edit : {edtMinBill_, edTotalUpdateInterval_}) edit->setMaximumWidth(80);
  chkAutoOut_ = Check("chkAutoOut", "Punch out on new acct");
  chkPunchOutJob_ = Check("chkPunchOutJob", "Punch out on new job");
  chkPOClose_ = Check("chkPOClose", "Punch out on close");
  cbPunchInOnStart_ = Check("cbPunchInOnStart", "Punch in on start");
  ckForceJobCode_ = Check("ckForceJobCode", "Force Job Code");
  ckForceClient_ = Check("ckForceClient", "Force Client");
  ckAllowMultPunchIn_ = Check("ckAllowMultPunchIn", "Allow multiple punch ins");
  ckClearFieldsOnNewAcct_ = Check("ckClearFieldsOnNewAcct", "Clear fields on new acct");
  chkSimultaneousBilling_ = Check("chkSimultaneousBilling", "Simultaneous billing");

  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel("Minimum billing increment:"), 0, 0);
  grid->addWidget(edtMinBill_, 0, 1);
  grid->addWidget(new QLabel("hours"), 0, 2);
  grid->addWidget(new QLabel("Project total update interval:"), 1, 0);
  grid->addWidget(edTotalUpdateInterval_, 1, 1);
  grid->addWidget(new QLabel("seconds"), 1, 2);
  auto* left = new QVBoxLayout;
  for (QCheckBox* box :
       {chkAutoOut_, chkPunchOutJob_, chkPOClose_, cbPunchInOnStart_, ckClearFieldsOnNewAcct_})
    left->addWidget(box);
  auto* right = new QVBoxLayout;
  for (QCheckBox* box :
       {ckForceJobCode_, ckForceClient_, ckAllowMultPunchIn_, chkSimultaneousBilling_})
    right->addWidget(box);
  grid->addLayout(left, 2, 0);
  grid->addLayout(right, 2, 1, 1, 3);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(3, 1);
  return page;
}

QWidget* TfrmOptions::BuildNetworkPage() {
  auto* page = new QWidget;
  edtIPAddr_ = Edit("edtIPAddr");
  auto* form = new QFormLayout(page);
  form->addRow("IP Address:", edtIPAddr_);
  return page;
}

void TfrmOptions::FormCreate() {
  pages_->setCurrentIndex(0);
  const std::string decimal = CurrentRegionalSettings().decimal_separator;
  // One optional integer digit and three optional decimals.
  edtRound_->setInputMask(Q("0" + decimal + "000;_"));
  // The data options are loaded before RefreshOptions copies config_ into the widgets.
  config_.LoadDataOptions();
  RefreshOptions();
  grpDataLocations_->hide();
  // The hidden tabs are still built and filled, and OK still writes their widgets back into
  // config_.
  for (const char* hidden : {"tabNetwork", "tabDay", "tabSynch", "tabSSheet", "tabData"})
    pages_->setTabVisible(pages_->indexOf(pages_->findChild<QWidget*>(hidden)), false);
  // This runs after RefreshOptions, whose call of chkSecureClick would otherwise re-enable
  // chkForceLogin_ and chkDataReadOnly_. Disabled widgets keep their loaded values, and OK writes
  // those back unchanged.
  for (QWidget* disabled : std::initializer_list<QWidget*>{chkOnTop_,
                                                           chkTray_,
                                                           chkLaunch_,
                                                           chkMin_,
                                                           chkSplash_,
                                                           chkAutoFill_,
                                                           chkIDInPullDowns_,
                                                           chkAllowManualTimeEdits_,
                                                           chkSecure_,
                                                           chkDataReadOnly_,
                                                           chkForceLogin_,
                                                           edProjRank_,
                                                           edJobCodeRank_,
                                                           edClientRank_,
                                                           lblRank_,
                                                           edTotalUpdateInterval_,
                                                           chkAutoOut_,
                                                           chkPunchOutJob_,
                                                           chkPOClose_,
                                                           cbPunchInOnStart_,
                                                           ckAllowMultPunchIn_,
                                                           ckClearFieldsOnNewAcct_,
                                                           chkSimultaneousBilling_})
    disabled->setEnabled(false);
}

void TfrmOptions::RefreshOptions() {
  // With no security object the switch counts as off.
  const TSecure* secure = nullptr;
  if (auto* security = admin::SecurityOf(config_)) secure = &security->Secure();
  const bool security_on = secure && secure->SecuritySwitch();

  chkOnTop_->setChecked(config_.OnTop);
  chkTray_->setChecked(config_.Tray);
  chkLaunch_->setChecked(config_.StartUp);
  chkMin_->setChecked(config_.StartMin);
  chkSplash_->setChecked(config_.ShowSplash);
  chkAutoFill_->setChecked(config_.AutoFill);
  chkIDInPullDowns_->setChecked(config_.IDInPullDowns);
  chkAllowManualTimeEdits_->setChecked(config_.AllowManualTimeEdits);
  chkAllowDateChange_->setChecked(config_.AllowDateChange);
  ckClientVis_->setChecked(config_.ClientVis);
  ckJobCodeVis_->setChecked(config_.JobCodeVis);
  ckItemVis_->setChecked(config_.ItemVis);
  chkLimitToWkgrp_->setChecked(config_.LimitToWkgrp);
  chkDataReadOnly_->setChecked(config_.DataReadOnly);
  chkForceLogin_->setChecked(config_.ForceLogin);

  for (QLineEdit* edit : {edtDayStart_, edtLunchStart_, edtLunchEnd_, edtDayEnd_}) edit->clear();
  edtDayStart_->setText(Q(config_.DayStart));
  edtLunchStart_->setText(Q(config_.LunchStart));
  edtLunchEnd_->setText(Q(config_.LunchEnd));
  edtDayEnd_->setText(Q(config_.DayEnd));
  edtHolHrs_->setText(Q(config_.HolHrs));
  // The modulo keeps the index within the seven weekdays.
  cboWeekStart_->setCurrentIndex(config_.DayOfWeek % 7);

  chkBackup_->setChecked(config_.AutoBackup);
  edtTimerInterval_->setText(QString::number(config_.BackupTimerInterval));
  edtBackupLimit_->setText(QString::number(config_.BackupDays));
  edtDataBackupPath_->setText(Q(config_.DataBackupPath));

  dedtLocal_->setText(Q(config_.DataPath));
  dedtNetwork_->setText(Q(config_.NetSynchDataPath));
  // A separator that is not one of the four listed leaves the combo box's previous choice.
  cboCSVSep_->setCurrentText(QString(QChar(config_.CSVFieldSeparator)));
  chkLogTimeHistoryChanges_->setChecked(config_.LogTimeHistoryChanges);

  edtHeading_->setText(Q(config_.Heading));
  // The heading starts unmodified after loading; OK clears the flag again in step 7.
  edtHeading_->setModified(false);
  (config_.RoundUp ? rbRoundUp_ : rbRoundDown_)->setChecked(true);
  // RoundUp picks Up or Down; a cleared Rounding then overrides the choice with None.
  if (!config_.Rounding) rbRoundNone_->setChecked(true);
  // Called explicitly because toggled fires only when a button's state changes, and an unchanged
  // state would leave edtRound_'s enabled state stale.
  rgRoundClick();
  edtRound_->setText(Q(FormatLocaleFloat(config_.Round)));
  chkDefaultPrevWeek_->setChecked(config_.DefaultPrevWeek);
  chkAllowPrintedEdits_->setChecked(config_.AllowPrintedEdits);
  edtReportsPath_->setText(
      config_.ReportsPath == config_.DefaultReportsPath() ? QString() : Q(config_.ReportsPath));
  chkArchiveAfterInvoice_->setChecked(config_.ArchiveAfterInvoice);

  // An id outside 0 to 4 finds no button and leaves none checked. checkedId is then -1, the time
  // field hides, and OK stores 0.
  if (QAbstractButton* choice = rgSynch_->button(config_.Synchronize)) choice->setChecked(true);
  rgSynchClick();
  edtSynchTime_->setText(Q(FormatLocaleTime(config_.SynchTime)));
  chkAllowSynchEdits_->setChecked(config_.AllowSynchEdits);

  edtChargeAccount_->setText(Q(config_.ChargeAccountTerm));
  edtAccountCode_->setText(Q(config_.AccountCodeTerm));
  edtClient_->setText(Q(config_.ClientTerm));
  edProjRank_->setText(QString::number(config_.ProjRank));
  edJobCodeRank_->setText(QString::number(config_.JobCodeRank));
  edClientRank_->setText(QString::number(config_.ClientRank));

  edtMinBill_->setText(Q(FormatLocaleFloat(config_.MinBill)));
  edTotalUpdateInterval_->setText(QString::number(config_.ProjUpdateInterval));
  chkAutoOut_->setChecked(config_.AutoOut);
  chkPunchOutJob_->setChecked(config_.PunchOutJob);
  chkPOClose_->setChecked(config_.POClose);
  cbPunchInOnStart_->setChecked(config_.PunchInOnStart);
  ckForceJobCode_->setChecked(config_.ForceJobCode);
  ckForceClient_->setChecked(config_.ForceClient);
  ckAllowMultPunchIn_->setChecked(config_.AllowMultPunchIn);
  ckClearFieldsOnNewAcct_->setChecked(config_.ClearFieldsOnNewAcct);
  chkSimultaneousBilling_->setChecked(config_.SimultaneousBilling);

  edtIPAddr_->setText(Q(config_.IPAddr));

  // chkSecureClick and chkBackupClick are called directly for the same reason as rgRoundClick:
  // setChecked emits nothing when the state is unchanged.
  chkSecure_->setChecked(security_on);
  chkSecureClick();
  // The local data location cannot be edited while security is on.
  dedtLocal_->setEnabled(!security_on);
  chkBackupClick();
  LoadTimeSheetGrid();
}

void TfrmOptions::chkSecureClick() {
  const bool on = chkSecure_->isChecked();
  chkForceLogin_->setEnabled(on);
  chkLimitToWkgrp_->setEnabled(on);
  chkDataReadOnly_->setEnabled(on);
}

void TfrmOptions::chkBackupClick() {
  edtTimerInterval_->setEnabled(chkBackup_->isChecked());
}

void TfrmOptions::rgRoundClick() {
  edtRound_->setEnabled(!rbRoundNone_->isChecked());
}

void TfrmOptions::rgSynchClick() {
  const int choice = rgSynch_->checkedId();
  // Only Daily (3) and Weekly (4) need a time of day.
  const bool timed = choice == 3 || choice == 4;
  edtSynchTime_->setVisible(timed);
  lblSynchTime_->setVisible(timed);
}

void TfrmOptions::bnTermDefaultsClick() {
  edtChargeAccount_->setText("Charge Account");
  edtAccountCode_->setText("Job Code");
  edtClient_->setText("Client");
  edProjRank_->setText("1");
  edJobCodeRank_->setText("2");
  edClientRank_->setText("3");
}

// A cleared field stays empty (an empty working day skips its check); typed text is cleaned.
void TfrmOptions::NormalizeTimeEdit(QLineEdit* edit) {
  // A field holding only spaces is emptied, so it still counts as blank in btnOKClick's check.
  if (edit->text().trimmed().isEmpty()) {
    edit->clear();
    return;
  }
  // The second argument asks for 12-hour text unless the configuration uses a 24-hour clock.
  edit->setText(Q(NormalizeTimeText(S(edit->text()), !config_.Uses24HourClock)));
}

void TfrmOptions::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FormShow runs on the first show only, so hiding and showing the dialog again neither refills
  // nor reswaps the lists.
  if (!shown_once_) {
    shown_once_ = true;
    FormShow();
  }
}

void TfrmOptions::FormShow() {
  // The column widths are compared as the lists are laid out, before they are filled: the
  // widths a fill gives follow the texts, and a swap made after the fill would put the
  // descriptions where the cells' IDs are read.
  if (!config_.IDInPullDowns && cboAccount_->Column(0).width < cboAccount_->Column(2).width) {
    for (PickList* list : {cboAccount_, cboJobCode_, cboClient_}) SwapColumns(*list, 0, 2);
  }
  // Without data access the master lists stay empty, and the cell editors then offer no entries.
  if (auto* access = admin::DataAccessOf(config_)) {
    std::vector<admin::PickItem> accounts, job_codes, clients;
    access->FillAccountCombo(accounts, "", false);
    access->FillJobCodeCombo(job_codes, "");
    access->FillClientCombo(clients);
    cboAccount_->SetItems(accounts);
    cboJobCode_->SetItems(job_codes);
    cboClient_->SetItems(clients);
  }
  // The headings take the terms stored in config_ at first show; edits on the Terms tab change
  // them only after OK and a new dialog.
  sgSSheet_->setHorizontalHeaderLabels({Q(config_.ChargeAccountTerm), Q(config_.AccountCodeTerm),
                                        Q(config_.ClientTerm), Q(TranslateMessage("Comment"))});
}

void TfrmOptions::LoadTimeSheetGrid() {
  // A missing file leaves the stream failed, so every getline fails and all rows come up blank.
  std::ifstream file(DefaultTimeSheetFile(config_));
  std::string line;
  for (int row = 0; row < kSheetRows; ++row) {
    // Once the file runs out, the remaining rows are blank; lines after the ninth are never read.
    if (!std::getline(file, line)) line.clear();
    // Drops the '\r' of the CRLF line ends that SaveTimeSheetGrid writes.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (int column = 0; column < kSheetColumns; ++column)
      sgSSheet_->setItem(row, column, new QTableWidgetItem(Q(CsvField(line, ';', column))));
  }
}

// Every row below the title becomes one line, its cells in their columns ("A;J;C;comment",
// trailing empty cells left off, so an empty row is an empty line). The web program reads the
// columns by position, so a cell left empty before a filled one keeps its place.
void TfrmOptions::SaveTimeSheetGrid() {
  std::string text;
  for (int row = 0; row < kSheetRows; ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < kSheetColumns; ++column) {
      const QTableWidgetItem* item = sgSSheet_->item(row, column);
      // A cell never given an item counts as empty; texts are trimmed before saving.
      cells.push_back(item ? S(item->text().trimmed()) : std::string());
    }
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? ";" : "") + cells[i];
    text += "\r\n";
  }
  // A failed write only shows a message; btnOKClick goes on saving the other options and closes.
  if (!WriteFileAtomically(DefaultTimeSheetFile(config_), text))
    prompter_.Show("Could not write " + DefaultTimeSheetFile(config_), "", MessageKind::Error);
}

std::string TfrmOptions::RoundText() const {
  return Unmasked(edtRound_);
}

// Returns false, with the dialog still open, when the working day is out of order or a field fails
// to convert. In those cases config_ is untouched, except that a minimum bill of 24 or more is
// reset to "0" in its field.
bool TfrmOptions::btnOKClick() {
  // 1. The working day.
  const std::string day_start = S(edtDayStart_->text()), lunch_start = S(edtLunchStart_->text()),
                    lunch_end = S(edtLunchEnd_->text()), day_end = S(edtDayEnd_->text());
  // All four fields blank skips the order check. One filled field is enough to check all four,
  // blanks counting as midnight.
  if (!day_start.empty() || !lunch_start.empty() || !lunch_end.empty() || !day_end.empty()) {
    const std::string problem = WorkingDayOrderMessage(day_start, lunch_start, lunch_end, day_end);
    if (!problem.empty()) {
      prompter_.Show(TranslateMessage(problem), "", MessageKind::Warning);
      return false;
    }
  }
  // Every field that must be a number or a time is read before anything is taken over, so a
  // field that is not refuses OK with the configuration unchanged.
  double min_bill = 0, round = 0;
  DateTime synch_time;
  int project_interval = 0, backup_interval = 0, backup_days = 0, ranks[3] = {};
  try {
    // The minimum bill is parsed first, so its conversion error is the one reported when several
    // fields are bad.
    min_bill = ParseLocaleFloat(S(edtMinBill_->text()));
    // 2. The minimum bill: less than a day. The message names the limit as the check applies
    // it (24 itself is refused).
    if (min_bill >= 24) {
      prompter_.Show("You can't have a minimum bill time of 24 hours or more", "",
                     MessageKind::Warning);
      edtMinBill_->setText("0");
      return false;
    }
    project_interval = static_cast<int>(FirstNumber(S(edTotalUpdateInterval_->text())));
    round = ParseLocaleFloat(RoundText());
    synch_time = ParseLocaleTime(S(edtSynchTime_->text()));
    backup_interval = ParseInteger(S(edtTimerInterval_->text()), 0, 32767);
    backup_days = ParseInteger(S(edtBackupLimit_->text()), 0, 32767);
    const QLineEdit* rank_edits[3] = {edProjRank_, edJobCodeRank_, edClientRank_};
    for (int i = 0; i < 3; ++i) ranks[i] = ParseInteger(S(rank_edits[i]->text()), 0, 32767);
  } catch (const ConversionError& error) {
    prompter_.Show(error.what(), "", MessageKind::Error);
    return false;
  }
  // A negative bill parses without error, so it is refused separately, still before anything is
  // written.
  if (min_bill < 0) {
    prompter_.Show("'" + S(edtMinBill_->text()) + "' is not a valid minimum billing increment", "",
                   MessageKind::Error);
    return false;
  }

  // 3. Program and shared options.
  config_.Tray = chkTray_->isChecked();
  config_.StartUp = chkLaunch_->isChecked();
  config_.StartMin = chkMin_->isChecked();
  config_.OnTop = chkOnTop_->isChecked();
  config_.AutoOut = chkAutoOut_->isChecked();
  config_.PunchOutJob = chkPunchOutJob_->isChecked();
  config_.POClose = chkPOClose_->isChecked();
  config_.PunchInOnStart = cbPunchInOnStart_->isChecked();
  config_.AutoFill = chkAutoFill_->isChecked();
  config_.IDInPullDowns = chkIDInPullDowns_->isChecked();
  config_.AllowManualTimeEdits = chkAllowManualTimeEdits_->isChecked();
  config_.AllowDateChange = chkAllowDateChange_->isChecked();
  config_.ClientVis = ckClientVis_->isChecked();
  config_.JobCodeVis = ckJobCodeVis_->isChecked();
  config_.ItemVis = ckItemVis_->isChecked();
  config_.ArchiveAfterInvoice = chkArchiveAfterInvoice_->isChecked();
  config_.Heading = S(edtHeading_->text());
  const std::string reports_path = S(edtReportsPath_->text().trimmed());
  // An empty field stores the default path; any other text gets a trailing delimiter.
  config_.ReportsPath =
      reports_path.empty() ? config_.DefaultReportsPath() : WithTrailingDelimiter(reports_path);
  config_.MinBill = min_bill;
  config_.ProjUpdateInterval = static_cast<std::int16_t>(project_interval);
  config_.ForceJobCode = ckForceJobCode_->isChecked();
  config_.ForceClient = ckForceClient_->isChecked();
  config_.AllowMultPunchIn = ckAllowMultPunchIn_->isChecked();
  config_.SimultaneousBilling = chkSimultaneousBilling_->isChecked();
  config_.ClearFieldsOnNewAcct = ckClearFieldsOnNewAcct_->isChecked();
  config_.DayStart = day_start;
  config_.LunchStart = lunch_start;
  config_.LunchEnd = lunch_end;
  config_.DayEnd = day_end;
  config_.HolHrs = S(edtHolHrs_->text());
  config_.Round = round;

  // 4. The security switch.
  if (auto* security = admin::SecurityOf(config_)) {
    TSecure& secure = security->Secure();
    if (chkSecure_->isChecked() != secure.SecuritySwitch()) {
      secure.SetSecuritySwitch(chkSecure_->isChecked());
      SaveSecuritySwitch(secure, config_.DataPath);
    }
  }

  // 5.
  config_.ForceLogin = chkForceLogin_->isChecked();
  config_.LimitToWkgrp = chkLimitToWkgrp_->isChecked();
  config_.AllowSynchEdits = chkAllowSynchEdits_->isChecked();
  config_.DataReadOnly = chkDataReadOnly_->isChecked();

  // 6. Launch on boot.
  if (config_.StartUp) {
    // The startup shortcut points at the running executable; turning the option off removes the
    // shortcut.
    AddStartupShortcut("Tikora", S(QCoreApplication::applicationFilePath()), "", prompter_);
  } else {
    RemoveStartupShortcut("Tikora");
  }

  // 7.
  edtHeading_->setModified(false);

  // 8. Data options.
  config_.NetSynchDataPath = WithTrailingDelimiter(S(dedtNetwork_->text()));
  config_.DataPath = WithTrailingDelimiter(S(dedtLocal_->text()));
  config_.LogTimeHistoryChanges = chkLogTimeHistoryChanges_->isChecked();
  // An empty selection keeps the old separator; otherwise the first character of the text is
  // taken.
  if (!cboCSVSep_->currentText().isEmpty())
    config_.CSVFieldSeparator = cboCSVSep_->currentText().toStdString()[0];
  // -1, meaning no button checked, is stored as 0.
  config_.Synchronize = std::max(0, rgSynch_->checkedId());
  config_.SynchTime = synch_time;

  // 9. The default time sheet rows.
  SaveTimeSheetGrid();

  // 10.
  config_.AutoBackup = chkBackup_->isChecked();
  config_.ShowSplash = chkSplash_->isChecked();
  config_.Rounding = !rbRoundNone_->isChecked();
  config_.RoundUp = rbRoundUp_->isChecked();
  config_.DefaultPrevWeek = chkDefaultPrevWeek_->isChecked();
  config_.AllowPrintedEdits = chkAllowPrintedEdits_->isChecked();
  config_.DataBackupPath = S(edtDataBackupPath_->text());
  config_.BackupTimerInterval = static_cast<std::int16_t>(backup_interval);
  config_.BackupDays = static_cast<std::int16_t>(backup_days);
  config_.DayOfWeek = static_cast<std::uint16_t>(cboWeekStart_->currentIndex());
  config_.ChargeAccountTerm = S(edtChargeAccount_->text());
  config_.AccountCodeTerm = S(edtAccountCode_->text());
  config_.ClientTerm = S(edtClient_->text());
  config_.ProjRank = static_cast<std::int16_t>(ranks[0]);
  config_.JobCodeRank = static_cast<std::int16_t>(ranks[1]);
  config_.ClientRank = static_cast<std::int16_t>(ranks[2]);
  config_.IPAddr = S(edtIPAddr_->text());

  // 11. The files.
  config_.SaveStationOptions();
  config_.SaveDataOptions();

  // 12. The backup timer.
  if (dm_) dm_->RefreshControls();

  // 13.
  accept();
  return true;
}

void TfrmOptions::btnHelpClick() {
  HelpWindow::ShowContext(HelpFolder(), kHelpOptions);
}

}  // namespace tikora::gui
