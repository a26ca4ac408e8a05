/*
 * Runs the reports window: a radio list of the catalogued reports, the date, account, job code,
 * client and user filters, and the commands that print or preview a report, run a report file or
 * open the designer. Button ids are indexes into entries_, so SelectedIndex picks the entry a run
 * uses. A run goes RunReport or RunReportFile → ReportRunner under Busy and WithProgress →
 * Deliver, which opens a ReportPreview or prints. The runner asks its questions through a
 * CursorFreePrompter, so prompts appear with the normal cursor during a run. The constructor must
 * build the list and filters before FormCreate fills them, and it installs an application-wide key
 * filter that the destructor removes; the destructor also saves the last selected report.
 */
#include "gui/windows/reports_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "admin/data_module.h"
#include "admin/report_runs.h"
#include "admin/services.h"
#include "core/datetime.h"
#include "core/language.h"
#include "core/regional.h"
#include "gui/dialogs/print_setup_dialog.h"
#include "gui/models/pick_list.h"
#include "gui/platform/date_field.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"
#include "gui/platform/menu_command.h"
#include "gui/platform/progress_dialog.h"
#include "gui/platform/report_printing.h"
#include "gui/windows/report_preview.h"
#include "report/report.h"
#include "report/row_source.h"

namespace tikora::gui {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

constexpr const char* kReportFileFilter = "Custom Report (*.frf);;Any File (*)";
// Used by FillReportList to cap the list's minimum height.
constexpr int kReportListRows = 12;  // entries visible without scrolling

// Questions and messages of a run are asked with the normal cursor, even while the run shows the
// wait cursor: the invoice's number box must not look busy.
class CursorFreePrompter : public Prompter {
 public:
  // Wraps another prompter: each call lifts every override cursor for the length of the question
  // and then puts them back.
  explicit CursorFreePrompter(Prompter& inner) : inner_(inner) {}
  Answer Ask(const std::string& text, const std::string& caption, Buttons buttons) override {
    Lifted lifted;
    return inner_.Ask(text, caption, buttons);
  }
  Answer AskBeforeLoss(const std::string& text, const std::string& caption,
                       Buttons buttons) override {
    Lifted lifted;
    return inner_.AskBeforeLoss(text, caption, buttons);
  }
  void Show(const std::string& text, const std::string& caption, MessageKind kind) override {
    Lifted lifted;
    inner_.Show(text, caption, kind);
  }
  bool Input(const std::string& text, const std::string& caption, std::string& value) override {
    Lifted lifted;
    return inner_.Input(text, caption, value);
  }

 private:
  // Pops the whole override-cursor stack and counts it, then pushes the same number back, so
  // nested Busy and WaitCursor scopes (depth 2) are restored to a depth of 2. The cursors put back
  // are always wait cursors.
  class Lifted {
   public:
    Lifted() {
      while (QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
        ++depth_;
      }
    }
    ~Lifted() {
      for (int i = 0; i < depth_; ++i) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    Lifted(const Lifted&) = delete;
    Lifted& operator=(const Lifted&) = delete;

   private:
    int depth_ = 0;
  };
  Prompter& inner_;
};

// The wait cursor and a status text while a report is prepared.
class Busy {
 public:
  // repaint() paints the status at once, since the report work that follows runs before control
  // returns to the event loop.
  Busy(QLabel* status, const QString& text) : status_(status) {
    status_->setText(text);
    status_->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  // The destructor restores the cursor and clears the status text, also when the run ends with an
  // exception.
  ~Busy() {
    QApplication::restoreOverrideCursor();
    status_->clear();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  QLabel* status_;
};

// Converts through the calendar fields, so only the date part of the value is used.
QDate ToQDate(DateTime value) {
  const CalendarDate d = DecodeDate(value);
  return QDate(d.year, d.month, d.day);
}

DateTime FromQDate(const QDate& date) {
  return EncodeDate(date.year(), date.month(), date.day());
}

}  // namespace

// Turns a %-pattern into a Qt date format: %d becomes dd, %m becomes MM, %Y becomes yyyy and %%
// becomes %, while other % codes are dropped. Letters outside the codes are quoted as literals, so
// "%d.%m.%Y" becomes "dd.MM.yyyy" and "T" becomes "'T'". A lone "%" at the end is copied as it is.
QString QtDateFormat(const std::string& pattern) {
  QString out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char field = pattern[++i];
      if (field == 'd')
        out += "dd";
      else if (field == 'm')
        out += "MM";
      else if (field == 'Y')
        out += "yyyy";
      else if (field == '%')
        out += "%";
      continue;
    }
    const QChar c = QChar::fromLatin1(pattern[i]);
    out += c.isLetter() || c == '\'' ? QString("'%1'").arg(c) : QString(c);
  }
  return out;
}

// The order matters: the runner gets the cursor-free prompter, and the list and filters are built
// before FormCreate fills them. The application-wide event filter lets eventFilter see the keys of
// every control in the window before they do.
TfrmRep::TfrmRep(TConfig& config, admin::TDM& dm, Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      config_(config),
      dm_(dm),
      prompter_(prompter),
      run_prompter_(std::make_unique<CursorFreePrompter>(prompter)) {
  setObjectName("frmRep");
  setWindowTitle("Time Reporting");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The runner keeps the prompter by reference, and run_prompter_ is owned by the window.
  runner_ = std::make_unique<admin::ReportRunner>(dm_, *admin::DataAccessOf(config_), config_,
                                                  *run_prompter_);

  auto* body = new QHBoxLayout;
  body->addWidget(BuildReportList(), 1);
  body->addWidget(BuildFilters());

  auto* print = new QPushButton("&Print");
  print->setObjectName("btnOK");
  print->setDefault(true);
  auto* preview = new QPushButton("Pre&view");
  preview->setObjectName("btnCancel");
  auto* help = new QPushButton("Help");
  help->setObjectName("btnHelp");
  connect(print, &QPushButton::clicked, this, [this] { RunReport(false); });
  connect(preview, &QPushButton::clicked, this, [this] { RunReport(true); });
  connect(help, &QPushButton::clicked, this, &TfrmRep::Rep1Click);
  lblStatus_ = new QLabel;
  lblStatus_->setObjectName("lblStatus");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblStatus_, 1);
  for (QPushButton* button : {print, preview, help}) {
    button->setMinimumWidth(90);
    buttons->addWidget(button);
  }

  auto* layout = new QVBoxLayout(this);
  BuildMenus();
  layout->setMenuBar(findChild<QMenuBar*>("MainMenu1"));
  layout->addLayout(body);
  layout->addLayout(buttons);
  // The fixed-size constraint sizes the dialog to its layout and keeps it from being resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);  // no resizing

  FormCreate();
  qApp->installEventFilter(this);
}

// The selection is stored as LastReport, or kNoReportSelected when no entry is checked. FormCreate
// later reads it back as unsigned and clamps it to the last entry, so an index beyond a shorter
// list selects the last report.
TfrmRep::~TfrmRep() {
  qApp->removeEventFilter(this);
  const int index = SelectedIndex();
  config_.LastReport =
      static_cast<std::int16_t>(index < 0 ? kNoReportSelected : static_cast<std::uint16_t>(index));
  config_.SaveStationOptions();
}

// The menu bar is found again by its object name for the layout. "Edit with Preview" and "Edit
// Report" run the same command.
void TfrmRep::BuildMenus() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName("MainMenu1");

  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  AddMenuCommand(file, this, "PrintSetup1", "Print &Setup", {}, [this] { PrintSetup1Click(); });
  AddMenuCommand(file, this, "Print1", "&Print", QKeySequence("Ctrl+P"),
                 [this] { RunReport(false); });
  AddMenuCommand(file, this, "PrintPreview1", "Print Pre&view", QKeySequence("Ctrl+V"),
                 [this] { RunReport(true); });
  file->addSeparator();
  AddMenuCommand(file, this, "Close1", "&Close", {}, [this] { accept(); });

  QMenu* custom = bar->addMenu("Custom &Reports");
  custom->setObjectName("CustomReports1");
  AddMenuCommand(custom, this, "NewReport1", "&New Report", {}, [this] { NewReport1Click(); });
  AddMenuCommand(custom, this, "EditwithPreview1", "&Edit with Preview", QKeySequence("Alt+E"),
                 [this] { EditReportFile(); });
  AddMenuCommand(custom, this, "EditReport1", "E&dit Report", {}, [this] { EditReportFile(); });
  custom->addSeparator();
  AddMenuCommand(custom, this, "PrintReport1", "&Print Report", QKeySequence("Alt+P"),
                 [this] { PrintReport1Click(); });
  AddMenuCommand(custom, this, "PreviewReport1", "Pre&view Report", QKeySequence("Alt+V"),
                 [this] { PreviewReport1Click(); });

  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  AddMenuCommand(help, this, "Rep1", "&Reporting", {}, [this] { Rep1Click(); });
  AddMenuCommand(help, this, "ReportDesigner1", "Report &Designer", {},
                 [this] { ReportDesigner1Click(); });
}

// Only the frame is built here. FillReportList adds one radio button per entry to report_items_
// and registers each in the exclusive button group with its entry index as id.
QWidget* TfrmRep::BuildReportList() {
  rgReport_ = new QGroupBox("Choose Report");
  rgReport_->setObjectName("rgReport");
  auto* items = new QWidget;
  items->setObjectName("ReportItems");
  report_items_ = new QVBoxLayout(items);
  report_items_->setContentsMargins(4, 2, 4, 2);
  report_items_->setSpacing(4);
  report_buttons_ = new QButtonGroup(this);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("ReportScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // the entries take the focus, not their frame
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(items);
  auto* layout = new QVBoxLayout(rgReport_);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(scroll);
  return rgReport_;
}

// The user field is editable with no completer and starts disabled (FormCreate disables it). Every
// field gets the same minimum width so the grid lines up.
QWidget* TfrmRep::BuildFilters() {
  auto* group = new QGroupBox("Filters");
  group->setObjectName("grpFilters");
  dedtFrom_ = new DateField;
  dedtFrom_->setObjectName("dedtFrom");
  dedtTo_ = new DateField;
  dedtTo_->setObjectName("dedtTo");
  cboAccount_ = new PickList;
  cboAccount_->setObjectName("cboAccount");
  cboJobCode_ = new PickList;
  cboJobCode_->setObjectName("cboJobCode");
  cboClient_ = new PickList;
  cboClient_->setObjectName("cboClient");
  cboUser_ = new QComboBox;
  cboUser_->setObjectName("cboUser");
  cboUser_->setEditable(true);
  cboUser_->setCompleter(nullptr);

  // Each label is made the buddy of its field, so activating the label moves the focus to that
  // field.
  auto label = [](const char* name, const char* caption, QWidget* buddy) {
    auto* l = new QLabel(caption);
    l->setObjectName(name);
    l->setBuddy(buddy);
    return l;
  };
  lblChargeAccount_ = label("lblChargeAccount", "Charge Account", cboAccount_);
  lblAccountCode_ = label("lblAccountCode", "Job Code", cboJobCode_);
  lblClient_ = label("lblClient", "Client", cboClient_);
  lblUser_ = label("lblUser", "User", cboUser_);

  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(1, 1);
  grid->addWidget(label("lblFrom", "Date From:", dedtFrom_), 0, 0);
  grid->addWidget(dedtFrom_, 0, 1);
  grid->addWidget(label("lblTo", "Date To:", dedtTo_), 1, 0);
  grid->addWidget(dedtTo_, 1, 1);
  grid->addWidget(lblChargeAccount_, 2, 0);
  grid->addWidget(cboAccount_, 2, 1);
  grid->addWidget(lblAccountCode_, 3, 0);
  grid->addWidget(cboJobCode_, 3, 1);
  grid->addWidget(lblClient_, 4, 0);
  grid->addWidget(cboClient_, 4, 1);
  grid->addWidget(lblUser_, 5, 0);
  grid->addWidget(cboUser_, 5, 1);
  grid->setRowStretch(6, 1);
  for (QWidget* field : {static_cast<QWidget*>(dedtFrom_), static_cast<QWidget*>(dedtTo_),
                         static_cast<QWidget*>(cboAccount_), static_cast<QWidget*>(cboJobCode_),
                         static_cast<QWidget*>(cboClient_), static_cast<QWidget*>(cboUser_)})
    field->setMinimumWidth(230);
  return group;
}

void TfrmRep::FormCreate() {
  // F1 shows the window's page, or the designer's once Help > Report Designer was chosen, until
  // the Help button or Help > Reporting turns back to the window's own help.
  f1_help_ = kHelpReports;
  auto* f1 = new QAction(this);
  f1->setObjectName("actF1Help");
  f1->setShortcut(QKeySequence(Qt::Key_F1));
  connect(f1, &QAction::triggered, this,
          [this] { HelpWindow::ShowContext(HelpFolder(), f1_help_); });
  addAction(f1);
  lblUser_->setEnabled(false);
  cboUser_->setEnabled(false);
  // When IDs are not shown first and column 0 is narrower than column 2, columns 0 and 2 are
  // swapped in all three lists.
  const bool id_first = config_.IDInPullDowns;
  if (!id_first && cboAccount_->Column(0).width < cboAccount_->Column(2).width) {
    for (PickList* list : {cboAccount_, cboJobCode_, cboClient_}) SwapColumns(*list, 0, 2);
  }
  if (admin::TDataAccess* access = admin::DataAccessOf(config_)) {
    std::vector<admin::PickItem> accounts, job_codes, clients;
    access->FillAccountCombo(accounts, "", false);
    // Job codes are filled for whatever account is selected at this point. The connection below is
    // made after this fill, so filling does not trigger cboAccountClick.
    access->FillJobCodeCombo(job_codes, GetSelectedID(*cboAccount_, id_first));
    access->FillClientCombo(clients);
    cboAccount_->SetItems(accounts);
    cboJobCode_->SetItems(job_codes);
    cboClient_->SetItems(clients);
  }
  connect(cboAccount_, &QComboBox::currentIndexChanged, this, [this] { cboAccountClick(); });
  lblChargeAccount_->setText(Q(config_.ChargeAccountTerm));
  lblAccountCode_->setText(Q(config_.AccountCodeTerm));
  lblClient_->setText(Q(config_.ClientTerm));
  FillReportList();
  if (!entries_.empty()) {
    const int last = static_cast<std::uint16_t>(config_.LastReport);
    SelectIndex(std::min(last, static_cast<int>(entries_.size()) - 1));
  }
}

// Each entry gets a radio button whose group id is its index in entries_. The list's minimum size
// is derived from the buttons. For example, with 22-pixel buttons a row is 26, so a 500-pixel list
// is capped at 26 × 12 + 8 = 320 pixels and scrolls. A 100-pixel list is raised to the floor of 6
// rows, 156 pixels. The width is at least 220 + 20. With no entries a row counts as 24.
void TfrmRep::FillReportList() {
  entries_.clear();
  if (admin::TDataAccess* access = admin::DataAccessOf(config_)) access->FillReportList(entries_);
  for (int index = 0; index < static_cast<int>(entries_.size()); ++index) {
    auto* button = new QRadioButton(
        Q(admin::ShownReportTitle(config_, entries_[static_cast<std::size_t>(index)].title)));
    button->setObjectName(QString("rgReport%1").arg(index));
    report_buttons_->addButton(button, index);
    report_items_->addWidget(button);
  }
  report_items_->addStretch(1);
  // Room for the widest title and a dozen entries; longer catalogues scroll.
  auto* scroll = rgReport_->findChild<QScrollArea*>("ReportScroll");
  QWidget* items = scroll->widget();
  const QSize wanted = items->sizeHint();
  const int row = report_buttons_->buttons().isEmpty()
                      ? 24
                      : report_buttons_->buttons().front()->sizeHint().height() + 4;
  scroll->setMinimumWidth(std::max(wanted.width(), 220) + 20);
  scroll->setMinimumHeight(std::min(wanted.height(), row * kReportListRows + 8));
  scroll->setMinimumHeight(std::max(scroll->minimumHeight(), row * 6));
}

// Runs FormShow and centres the window on the primary screen on the first show only, so later
// shows keep the user's position.
void TfrmRep::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  FormShow();
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmRep::FormShow() {
  // Dates passed in through start_ win over the default period computed from today.
  const admin::ReportChoices period = admin::DefaultReportPeriod(config_, Today());
  dedtFrom_->setDate(ToQDate(start_.from.value_or(period.from)));
  dedtTo_->setDate(ToQDate(start_.to.value_or(period.to)));
  if (!start_.client.empty())
    cboClient_->setCurrentIndex(FindItemByID(start_.client, *cboClient_, config_.IDInPullDowns));
  for (PickList* list : {cboAccount_, cboJobCode_, cboClient_}) list->SetAutoFill(config_.AutoFill);
  // The focus starts on the checked report, when there is one.
  if (QAbstractButton* checked = report_buttons_->checkedButton()) checked->setFocus();
}

int TfrmRep::SelectedIndex() const {
  // QButtonGroup gives -1 when no button is checked, and callers treat that as no selection.
  return report_buttons_->checkedId();
}

// An index with no button unchecks all of them. The group is made non-exclusive first, since an
// exclusive group does not let its checked button be unchecked.
void TfrmRep::SelectIndex(int index) {
  if (QAbstractButton* button = report_buttons_->button(index)) {
    button->setChecked(true);
    return;
  }
  report_buttons_->setExclusive(false);
  for (QAbstractButton* button : report_buttons_->buttons()) button->setChecked(false);
  report_buttons_->setExclusive(true);
}

admin::ReportChoices TfrmRep::Choices() const {
  admin::ReportChoices choices;
  choices.from = FromQDate(dedtFrom_->date());
  choices.to = FromQDate(dedtTo_->date());
  const bool id_first = config_.IDInPullDowns;
  choices.account = GetSelectedID(*cboAccount_, id_first);
  choices.job_code = GetSelectedID(*cboJobCode_, id_first);
  choices.client = GetSelectedID(*cboClient_, id_first);
  // The security flag is taken only when security is configured, and otherwise keeps its default.
  if (admin::AdminSecurity* security = admin::SecurityOf(config_))
    choices.security_on = security->Secure().SecuritySwitch();
  return choices;
}

// Refills the job codes for the newly selected account and then selects the job code that was
// chosen before, by its ID.
void TfrmRep::cboAccountClick() {
  const bool id_first = config_.IDInPullDowns;
  const std::string job_code = GetSelectedID(*cboJobCode_, id_first);
  std::vector<admin::PickItem> job_codes;
  if (admin::TDataAccess* access = admin::DataAccessOf(config_))
    access->FillJobCodeCombo(job_codes, GetSelectedID(*cboAccount_, id_first));
  cboJobCode_->SetItems(job_codes);
  cboJobCode_->setCurrentIndex(FindItemByID(job_code, *cboJobCode_, id_first));
}

// A run's progress dialog (shown once the run takes a while) for as long as the object lives.
class TfrmRep::WithProgress {
 public:
  // Points the runner at a progress dialog for this object's lifetime. The destructor body runs
  // before the dialog member is destroyed, so it resets the runner to NoProgress before the dialog
  // goes away.
  WithProgress(TfrmRep& window, const QString& doing)
      : runner_(*window.runner_),
        progress_(
            &window, QStringLiteral("Reports"),
            doing + "\n" +
                QString::fromStdString(TranslateMessage("Cancel stops it; no report is made.")),
            window.progress_delay_ms_) {
    runner_.SetProgress(progress_);
  }
  ~WithProgress() { runner_.SetProgress(admin::NoProgress()); }
  WithProgress(const WithProgress&) = delete;
  WithProgress& operator=(const WithProgress&) = delete;

 private:
  admin::ReportRunner& runner_;
  ProgressDialog progress_;
};

bool TfrmRep::DatesTaken() {
  // The && means the To date is checked only when the From date passes, so the user sees at most
  // one error.
  return dedtFrom_->CheckDate(prompter_) && dedtTo_->CheckDate(prompter_);
}

void TfrmRep::RunReport(bool preview) {
  const int index = SelectedIndex();
  // A run needs a selected entry and valid dates.
  if (index < 0 || !DatesTaken()) return;
  const admin::ReportListEntry& entry = entries_[static_cast<std::size_t>(index)];
  std::optional<report::PageModel> pages;
  {
    Busy busy(lblStatus_, "Preparing " + Q(entry.title) + " ...");
    WithProgress progress(*this, "Preparing " + Q(entry.title) + " ...");
    pages = runner_->RunReport(entry.report_id, entry.title, Choices(), Today());
  }
  Deliver(pages, preview);
}

void TfrmRep::RunReportFile(bool preview) {
  // The dates are checked before the file is asked for.
  if (!DatesTaken()) return;
  const std::optional<std::string> path =
      ChooseReportFile(preview ? "Preview Report" : "Print Report");
  if (!path) return;
  std::optional<report::PageModel> pages;
  {
    Busy busy(lblStatus_, "Preparing " + Q(*path) + " ...");
    WithProgress progress(*this, "Preparing " + Q(*path) + " ...");
    pages = runner_->RunReportFile(*path, Choices());
  }
  Deliver(pages, preview);
}

void TfrmRep::Deliver(const std::optional<report::PageModel>& pages, bool preview) {
  if (!pages) return;
  if (preview) {
    // *pages is a const reference, so the preview gets its own copy of the model. The preview runs
    // modally until the user closes it.
    ReportPreview window(*pages, prompter_, this);
    window.exec();
    return;
  }
  // Printing errors are shown as messages.
  try {
    PrintWithDialog(this, *pages);
  } catch (const std::exception& error) {
    prompter_.Show(error.what(), "", MessageKind::Error);
  }
}

std::optional<std::string> TfrmRep::ChooseReportFile(const char* caption) {
  // The chooser starts in the configured reports folder.
  return CurrentFileChooser().ChooseOpenFile(this, caption, config_.ReportsPath, kReportFileFilter);
}

void TfrmRep::PrintSetup1Click() {
  // The print setup dialog opens only when the default printer check passes.
  if (!CheckDefaultPrinter(prompter_)) return;
  PrintSetupDialog dialog(this);
  dialog.exec();
}

void TfrmRep::NewReport1Click() {
  // A new definition has no path and uses a fixed statement over the time history.
  OpenDesigner({}, "Select * From TimeHist");
}

void TfrmRep::EditReportFile() {
  const std::optional<std::string> path = ChooseReportFile("Edit Report");
  if (!path) return;
  // Without a designer, OpenDesigner only tells the user it is not available.
  if (!designer_) {
    OpenDesigner(*path, std::nullopt);
    return;
  }
  // The time sheet prints a table the window fills itself, so it is edited without data; every
  // other definition offers the rows of its own SQL.
  std::optional<std::string> sql;
  // The name is matched as a case-sensitive substring anywhere in the path.
  if (path->find("rTimeSheet.frf") == std::string::npos) {
    try {
      report::Report loaded;
      if (!loaded.LoadFromFile(*path)) {
        prompter_.Show(TranslateMessage("Could not find report file:") + " " + *path, "",
                       MessageKind::Error);
        return;
      }
      sql = loaded.Variable("SQL");
      // A definition without an SQL variable is reported through the same catch as a read failure,
      // and the designer is not opened.
      if (!sql) throw report::ReportError("The report " + *path + " defines no variable SQL");
    } catch (const std::exception& error) {
      prompter_.Show(error.what(), "", MessageKind::Error);
      return;
    }
  }
  OpenDesigner(*path, sql);
}

void TfrmRep::OpenDesigner(const std::string& path, const std::optional<std::string>& sql) {
  if (!designer_) {
    prompter_.Show(TranslateMessage("The report designer is not available in this version."), "",
                   MessageKind::Information);
    return;
  }
  // The struct closes the query on every way out, after the designer has returned too. rows is
  // declared after it, so rows is destroyed before the query is closed.
  engine::Query& query = dm_.qryReport();
  struct Closed {
    engine::Query& query;
    ~Closed() { query.Close(); }
  } closed{query};
  std::optional<report::QueryRowSource> rows;
  try {
    // The report variables take the current filters before the designer opens, so its preview
    // prints them.
    runner_->SetReportVariables(Choices());  // what the designer's preview prints for them
    if (sql) {
      query.SetSql(*sql);
      query.Open();
      rows.emplace(query);
    }
  } catch (const std::exception& error) {
    prompter_.Show(error.what(), "", MessageKind::Error);
    return;
  }
  // The designer gets null rows when there is no statement, as for a new definition's fixed
  // statement or the time sheet.
  designer_(this, path, rows ? &*rows : nullptr);
}

void TfrmRep::Rep1Click() {
  // Turns F1 back to the window's own help page.
  f1_help_ = kHelpReports;
  HelpWindow::ShowContext(HelpFolder(), kHelpReporting);
}

void TfrmRep::ReportDesigner1Click() {
  // F1 keeps showing the designer's page until the window's help is chosen again.
  f1_help_ = kHelpDesigner;
  HelpWindow::ShowContext(HelpFolder(), kHelpDesigner);
}

QAction* TfrmRep::Action(const char* name) const {
  return findChild<QAction*>(name);
}

// Returns the first enabled child action whose shortcut equals the pressed key combination, taking
// menu commands and the F1 action alike. Only single-key shortcuts can match.
QAction* TfrmRep::ShortcutAction(const QKeyEvent& event) const {
  const QKeySequence pressed(event.keyCombination());
  for (QAction* action : findChildren<QAction*>()) {
    if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed)
      return action;
  }
  return nullptr;
}

bool TfrmRep::eventFilter(QObject* watched, QEvent* event) {
  // The window sees keys before its controls: Esc closes it from any control, and the menu
  // shortcuts win over a control's own use of the key (Ctrl+V is Print Preview, not paste;
  // Alt+P is Print Report, not the Print button).
  const bool override = event->type() == QEvent::ShortcutOverride;
  if (!override && event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only keys for widgets in this window count, and none while a popup such as an open combo list
  // is showing, so the popup keeps its own Escape.
  if (!widget || widget->window() != this || QApplication::activePopupWidget()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Escape counts only without modifiers.
  const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
  QAction* action = escape ? nullptr : ShortcutAction(*key);
  if (!escape && !action) return false;
  if (override) {
    event->accept();  // the key is delivered as a key press, which comes here again
    return true;
  }
  // Escape from any control closes the window as a cancel.
  if (escape)
    reject();
  else
    action->trigger();
  return true;
}

}  // namespace tikora::gui
