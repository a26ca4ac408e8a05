/*
 * The dialog is the report designer. It puts a main window inside itself, with a scrollable design
 * canvas in the middle, a dock listing fields and variables, a dock holding a property table, and
 * menu and tool bar actions that each call one click handler. Every edit goes through `doc_`,
 * which has an undo stack. Signals keep the views in step: a canvas selection change refills the
 * property table, a document change refills the field list, and a change in the undo stack's clean
 * state rewrites the title. File handlers load and save definitions, and the preview prints either
 * the bound master table or a fresh query of the definition's "SQL" variable.
 */
#include "gui/windows/report_designer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#include "engine/query.h"
#include "gui/dialogs/expression_dialog.h"
#include "gui/dialogs/variables_dialog.h"
#include "gui/models/report_fields.h"
#include "gui/platform/application.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"
#include "gui/windows/design_canvas.h"
#include "gui/windows/report_preview.h"
#include "report/report.h"
#include "report/row_source.h"

namespace tikora::gui {

using report::BandType;
using report::ObjectKind;
using report::ReportObject;

namespace {

// The file chooser filter used by Open and Save As; Save As also adds ".frf" to a chosen name that
// has no extension.
constexpr const char* kDefinitionFilter = "Custom Report (*.frf);;Any File (*)";
constexpr const char* kCaption = "Report Designer";
// Every value cell gets this role, set true only for flags, so PropertyEdited knows whether to
// read the check state or the text; Qt::UserRole is the first role free for application data.
constexpr int kFlagRole = Qt::UserRole;  // property panel: the value is a check box

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// A number of the property panel (stored with a decimal point) as the user writes numbers: a
// decimal comma under a German locale. No group separators: the panel reads a point or a comma
// back as the decimal mark, so "1.234,5" would not read back.
QString ShownNumber(const std::string& text) {
  bool ok = false;
  const double value = Q(text).toDouble(&ok);  // QString reads the C form
  // Text that is not a number, such as an empty value or an expression, is shown unchanged.
  if (!ok) return Q(text);
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // The shortest form that reads back to the same double, so 0.1 shows as "0.1" and not with
  // trailing digits, and 12.5 shows as "12,5" under a German locale.
  return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

// Screens narrower than this (in pixels) get both panels in one column beside the page.
constexpr int kWideScreen = 1100;

// Field list items drag their text ("[Name]") in the field format.
class FieldItemList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  // Drags from this list offer only the field format, so the canvas can tell a dropped field from
  // other dragged data.
  QStringList mimeTypes() const override { return {kFieldMimeType}; }
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
    // Only the first selected item is carried; its text also goes in as plain text, so widgets
    // that take text drops get "[Name]" as it stands.
    if (items.isEmpty()) return nullptr;
    // The drag takes ownership of the returned mime data, as QAbstractItemView's drag handling
    // does.
    auto* mime = new QMimeData;
    mime->setData(kFieldMimeType, items.front()->text().toUtf8());
    mime->setText(items.front()->text());
    return mime;
  }
};

// The page: title, paper size, orientation (by swapping the sides) and margins, in mm.
bool EditPageSetup(QWidget* parent, std::string& title, report::PageSetup& page) {
  // A modal dialog on the stack; the widgets made below are re-parented to it once the layout is
  // installed, so they are destroyed with it when the function returns.
  QDialog dialog(parent);
  dialog.setObjectName("PageSetupDialog");
  dialog.setWindowTitle(QObject::tr("Page Setup"));
  auto* form = new QFormLayout;
  auto* title_edit = new QLineEdit(Q(title));
  title_edit->setObjectName("Title");
  form->addRow(QObject::tr("&Title:"), title_edit);
  // Each margin and size row is a spin box from 0 to 2000 mm with one decimal.
  auto spin = [&](const char* name, const QString& label, double value) {
    auto* box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(0, 2000);
    box->setDecimals(1);
    box->setSuffix(" mm");
    box->setValue(value);
    form->addRow(label, box);
    return box;
  };
  QDoubleSpinBox* width = spin("Width", QObject::tr("&Width:"), page.width);
  QDoubleSpinBox* height = spin("Height", QObject::tr("&Height:"), page.height);
  QDoubleSpinBox* left = spin("Left", QObject::tr("&Left margin:"), page.left);
  QDoubleSpinBox* top = spin("Top", QObject::tr("T&op margin:"), page.top);
  QDoubleSpinBox* right = spin("Right", QObject::tr("&Right margin:"), page.right);
  QDoubleSpinBox* bottom = spin("Bottom", QObject::tr("&Bottom margin:"), page.bottom);
  auto* turn = new QPushButton(QObject::tr("&Portrait / Landscape"));
  // Swaps only width and height, so 210 x 297 becomes 297 x 210; the margins keep their values.
  QObject::connect(turn, &QPushButton::clicked, Guarded([width, height] {
                     const double w = width->value();
                     width->setValue(height->value());
                     height->setValue(w);
                   }));
  form->addRow(QString(), turn);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // On Cancel the caller's title and page are left as they were; only OK overwrites both.
  if (dialog.exec() != QDialog::Accepted) return false;
  title = title_edit->text().toStdString();
  // The braced values fill PageSetup's members in declaration order, matched here as width,
  // height, left, top, right, bottom.
  page = {width->value(), height->value(), left->value(),
          top->value(),   right->value(),  bottom->value()};
  return true;
}

// The definition's statement (its variable "SQL"), or empty.
std::string StatementOf(const report::Definition& def) {
  // The first variable named exactly "SQL" (case-sensitive) wins; without one the result is empty.
  for (const report::NamedText& v : def.variables) {
    if (v.name == "SQL") return v.value;
  }
  return {};
}

// A band name not used yet: the type's name in words plus the first free number.
std::string FreeBandName(const report::Definition& def, BandType type) {
  // "group-header" -> "GroupHeader"
  std::string base;
  // Each letter after a '-' (and the first letter) is upper-cased and the dashes are dropped:
  // "group-header" becomes "GroupHeader".
  bool word_start = true;
  for (const char c : report::BandTypeName(type)) {
    if (c == '-') {
      word_start = true;
      continue;
    }
    // The cast to unsigned char keeps std::toupper defined for char values that would be negative.
    base += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  // Tries 1, 2, 3, ... in turn: with "GroupHeader1" taken, "GroupHeader2" is returned. A
  // definition has finitely many bands, so the loop ends.
  for (int n = 1;; ++n) {
    const std::string name = base + std::to_string(n);
    if (std::none_of(def.bands.begin(), def.bands.end(),
                     [&](const report::Band& b) { return b.name == name; }))
      return name;
  }
}

}  // namespace

ReportDesignerWindow::ReportDesignerWindow(Prompter& prompter, DesignerBinding binding,
                                           QWidget* parent)
    : QDialog(parent), prompter_(prompter), binding_(std::move(binding)) {
  setObjectName("ReportDesigner");
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  // With a master table bound, it is opened and its field names are kept; they are the field list
  // for new reports and for every file other than the time sheet.
  if (binding_.master) {
    binding_.master->Open();
    for (int f = 0; f < binding_.master->FieldCount(); ++f)
      bound_fields_.push_back(binding_.master->FieldName(f));
  }
  // A main window inside the dialog gives the designer its menu bar, tool bar and docks.
  // QMainWindow always adds Qt::Window to the flags it is given: it must be made a plain child
  // afterwards, or it stays a hidden window of its own and the dialog shows nothing.
  frame_ = new QMainWindow(this);
  frame_->setWindowFlags(Qt::Widget);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_);
  // The canvas draws and edits the document owned by this window.
  canvas_ = new DesignCanvas(doc_);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("CanvasScroll");
  // The scroll area takes ownership of the canvas.
  scroll->setWidget(canvas_);
  scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll->setBackgroundRole(QPalette::Dark);
  frame_->setCentralWidget(scroll);
  // BuildPanels must come before BuildMenus: the View entries connect to field_dock_ and
  // property_dock_, which are still null before it.
  BuildPanels();
  BuildMenus();
  // Selecting on the canvas refills the property table; double-clicking a text object opens the
  // expression editor.
  connect(canvas_, &DesignCanvas::SelectionChanged, this, Guarded([this] { FillProperties(); }));
  connect(canvas_, &DesignCanvas::TextDoubleClicked, this,
          Guarded([this] { EditExpressionClick(); }));
  // A clean-state change adds or drops the " *" in the title; a document change may add or remove
  // variables, so the field list is refilled.
  connect(doc_.UndoStack(), &QUndoStack::cleanChanged, this, Guarded([this] { UpdateTitle(); }));
  connect(&doc_, &DesignDocument::Changed, this, Guarded([this] { FillFieldList(); }));
  InstallHelpKey(this, kHelpDesigner);
  // Starts with the same report that File > New gives, so the window never shows an empty
  // definition.
  NewClick();
  // As large as the page and panels want, but never larger than the screen it opens on.
  QSize size(1240, 840);
  // With no primary screen the size stays 1240 x 840. boundedTo takes the smaller value of each
  // side, so a 1366 x 728 work area gives 1240 x 728.
  if (const QScreen* screen = QApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  resize(size);
}

ReportDesignerWindow::~ReportDesignerWindow() {
  // The document and the canvas outlive some of the members their handlers read (the undo stack
  // signals while it is destroyed): no handler may run on a half-destroyed window.
  disconnect(doc_.UndoStack(), nullptr, this, nullptr);
  disconnect(&doc_, nullptr, this, nullptr);
  disconnect(canvas_, nullptr, this, nullptr);
}

// Finds an action by the object name BuildMenus gave it, such as "Save"; the result is null when
// no child has that name.
QAction* ReportDesignerWindow::Action(const char* name) const {
  return findChild<QAction*>(name);
}

void ReportDesignerWindow::BuildMenus() {
  QMenuBar* bar = frame_->menuBar();
  QToolBar* tools = frame_->addToolBar(tr("Designer"));
  tools->setObjectName("DesignerTools");
  // Every action made here is owned by the window; Qt::WindowShortcut lets its key work while any
  // widget in the dialog has the focus.
  auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& key,
                    std::function<void()> handler) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, Guarded(std::move(handler)));
    menu->addAction(action);
    addAction(action);  // its key works anywhere in the window, not only through the menu bar
    return action;
  };
  QMenu* file = bar->addMenu(tr("&File"));
  tools->addAction(add(file, "New", tr("&New"), QKeySequence::New, [this] { NewClick(); }));
  tools->addAction(add(file, "Open", tr("&Open..."), QKeySequence::Open, [this] { OpenClick(); }));
  tools->addAction(add(file, "Save", tr("&Save"), QKeySequence::Save, [this] { SaveClick(); }));
  add(file, "SaveAs", tr("Save &As..."), QKeySequence("Ctrl+Shift+S"), [this] { SaveAsClick(); });
  file->addSeparator();
  tools->addAction(
      add(file, "Preview", tr("Pre&view"), QKeySequence("Ctrl+P"), [this] { PreviewClick(); }));
  file->addSeparator();
  add(file, "Close", tr("&Close"), QKeySequence("Ctrl+W"), [this] { reject(); });
  tools->addSeparator();

  QMenu* edit = bar->addMenu(tr("&Edit"));
  // Undo and redo come from the undo stack, so they enable themselves and update their text as the
  // stack changes. They are not made by `add`, so addActions below registers their keys with the
  // window.
  QAction* undo = doc_.UndoStack()->createUndoAction(this, tr("&Undo"));
  undo->setObjectName("Undo");
  undo->setShortcut(QKeySequence::Undo);
  edit->addAction(undo);
  QAction* redo = doc_.UndoStack()->createRedoAction(this, tr("&Redo"));
  redo->setObjectName("Redo");
  // Redo answers to both of these keys.
  redo->setShortcuts({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")});
  edit->addAction(redo);
  addActions({undo, redo});
  tools->addAction(undo);
  tools->addAction(redo);
  edit->addSeparator();
  add(edit, "Cut", tr("Cu&t"), QKeySequence::Cut, [this] { CutClick(); });
  add(edit, "Copy", tr("&Copy"), QKeySequence::Copy, [this] { CopyClick(); });
  add(edit, "Paste", tr("&Paste"), QKeySequence::Paste, [this] { PasteClick(); });
  add(edit, "Delete", tr("&Delete"), QKeySequence(Qt::Key_Delete), [this] { DeleteClick(); });
  edit->addSeparator();
  add(edit, "SelectAll", tr("Select &All"), QKeySequence::SelectAll, [this] { SelectAllClick(); });
  add(edit, "EditExpression", tr("Edit &Expression..."), QKeySequence("Ctrl+E"),
      [this] { EditExpressionClick(); });
  tools->addSeparator();

  QMenu* view = bar->addMenu(tr("&View"));
  // A View entry toggles its panel through TogglePanel. It starts checked because both docks are
  // shown when the window opens.
  const auto panel_entry = [this, &add, view](const char* name, const QString& text,
                                              const QKeySequence& key, QDockWidget* dock) {
    QAction* action = add(view, name, text, key, [this, dock] { TogglePanel(dock); });
    action->setCheckable(true);
    action->setChecked(true);
    // Checked while the panel is open, however it was closed (its close button, the menu).
    connect(dock, &QDockWidget::visibilityChanged, action,
            [action, dock] { action->setChecked(!dock->isHidden()); });
  };
  panel_entry("ViewFields", tr("&Fields and Variables"), QKeySequence("Ctrl+Shift+F"), field_dock_);
  panel_entry("ViewProperties", tr("&Properties"), QKeySequence("Alt+Return"), property_dock_);

  QMenu* insert = bar->addMenu(tr("&Insert"));
  tools->addAction(add(insert, "InsertText", tr("&Text"), QKeySequence("Ctrl+Shift+T"),
                       [this] { InsertObject(ObjectKind::Text); }));
  tools->addAction(add(insert, "InsertLine", tr("&Line"), QKeySequence("Ctrl+Shift+L"),
                       [this] { InsertObject(ObjectKind::Line); }));
  tools->addAction(add(insert, "InsertRect", tr("&Rectangle"), QKeySequence("Ctrl+Shift+R"),
                       [this] { InsertObject(ObjectKind::Rect); }));
  QMenu* bands = insert->addMenu(tr("&Band"));
  bands->setObjectName("BandMenu");
  struct BandEntry {
    const char* name;
    const char* text;
    BandType type;
  };
  // A table of the band menu entries. Each band type is copied into its lambda (see 410), because
  // the table is destroyed when BuildMenus returns while the actions live on.
  const BandEntry entries[] = {
      {"BandReportTitle", "&Report Title", BandType::ReportTitle},
      {"BandPageHeader", "&Page Header", BandType::PageHeader},
      {"BandPageFooter", "Page &Footer", BandType::PageFooter},
      {"BandGroupHeader", "&Group Header", BandType::GroupHeader},
      {"BandGroupFooter", "Group F&ooter", BandType::GroupFooter},
      {"BandMasterData", "&Master Data", BandType::MasterData},
      {"BandDetailHeader", "&Detail Header", BandType::DetailHeader},
      {"BandDetailData", "D&etail Data", BandType::DetailData},
      {"BandDetailFooter", "De&tail Footer", BandType::DetailFooter},
      {"BandSummary", "&Summary", BandType::Summary},
  };
  for (const BandEntry& e : entries) {
    const BandType type = e.type;
    // Band entries have no shortcut.
    add(bands, e.name, tr(e.text), {}, [this, type] { InsertBand(type); });
  }
  insert->addSeparator();
  // Delete Band, Move Band Up and Move Band Down all act on the canvas's target band; the moves
  // pass a step of -1 or +1.
  add(insert, "DeleteBand", tr("Delete Ba&nd"), QKeySequence("Ctrl+Shift+Del"),
      [this] { DeleteBandClick(); });
  add(insert, "BandUp", tr("Move Band &Up"), QKeySequence("Ctrl+Shift+Up"),
      [this] { MoveBandClick(-1); });
  add(insert, "BandDown", tr("Move Band Do&wn"), QKeySequence("Ctrl+Shift+Down"),
      [this] { MoveBandClick(1); });

  QMenu* arrange = bar->addMenu(tr("&Arrange"));
  struct ArrangeEntry {
    const char* name;
    const char* text;
    const char* key;
    AlignMode mode;
  };
  // The Arrange entries each hand their mode to ArrangeClick; the mode is copied into the lambda
  // for the same reason as the band type.
  const ArrangeEntry modes[] = {
      {"AlignLeft", "Align &Left", "Alt+Shift+L", AlignMode::Left},
      {"AlignRight", "Align &Right", "Alt+Shift+R", AlignMode::Right},
      {"AlignTop", "Align &Top", "Alt+Shift+T", AlignMode::Top},
      {"AlignBottom", "Align &Bottom", "Alt+Shift+B", AlignMode::Bottom},
      {"SameWidth", "Same &Width", "Alt+Shift+W", AlignMode::SameWidth},
      {"SameHeight", "Same &Height", "Alt+Shift+H", AlignMode::SameHeight},
      {"SpaceAcross", "Space Evenly &Across", "Alt+Shift+A", AlignMode::SpaceAcross},
      {"SpaceDown", "Space Evenly &Down", "Alt+Shift+D", AlignMode::SpaceDown},
  };
  for (const ArrangeEntry& m : modes) {
    const AlignMode mode = m.mode;
    add(arrange, m.name, tr(m.text), QKeySequence(m.key), [this, mode] { ArrangeClick(mode); });
  }

  QMenu* report_menu = bar->addMenu(tr("&Report"));
  add(report_menu, "Variables", tr("&Variables..."), QKeySequence("Ctrl+Shift+V"),
      [this] { VariablesClick(); });
  add(report_menu, "PageSetup", tr("&Page Setup..."), QKeySequence("Ctrl+Shift+P"),
      [this] { PageSetupClick(); });

  QMenu* help = bar->addMenu(tr("&Help"));
  // F1 itself comes from InstallHelpKey; a second F1 shortcut would make the key ambiguous.
  add(help, "DesignerHelp", tr("Report &Designer\tF1"), {},
      [] { HelpWindow::ShowContext(HelpFolder(), kHelpDesigner); });
}

void ReportDesignerWindow::BuildPanels() {
  properties_ = new QTableWidget(0, 2);
  properties_->setObjectName("Properties");
  properties_->setHorizontalHeaderLabels({tr("Property"), tr("Value")});
  // The value column takes the rest of the panel's width, never more: no sideways scrolling.
  properties_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  properties_->verticalHeader()->hide();
  // The name column is 110 px wide; each row is the font's height plus 8 px.
  properties_->setColumnWidth(0, 110);
  properties_->verticalHeader()->setDefaultSectionSize(properties_->fontMetrics().height() + 8);
  connect(properties_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Changes made while FillProperties builds the rows (filling_), and any change in the name
    // column, are not edits and are ignored.
    if (filling_ || item->column() != 1) return;
    // Only the row number is captured, not the item: a refill deletes and recreates every item.
    const int row = item->row();
    Guarded([this, row] { PropertyEdited(row); })();
  });
  property_dock_ = Panel(tr("Properties"), "PropertyDock", properties_);

  fields_ = new FieldItemList;
  fields_->setObjectName("Fields");
  // The list is a drag source only; drops onto it are refused.
  fields_->setDragEnabled(true);
  fields_->setDragDropMode(QAbstractItemView::DragOnly);
  // A double-click appends the field's text to the one selected text object (see InsertField).
  connect(fields_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    const std::string text = item->text().toStdString();
    Guarded([this, text] { InsertField(text); })();
  });
  field_dock_ = Panel(tr("Fields and Variables"), "FieldDock", fields_);

  // The page gets the room. Where the screen is narrow, both panels share one column on the
  // right (fields above properties); otherwise the fields stand left of the page.
  const QScreen* screen = QApplication::primaryScreen();
  // Without a primary screen the layout counts as wide.
  const bool narrow = screen && screen->availableGeometry().width() < kWideScreen;
  frame_->addDockWidget(Qt::RightDockWidgetArea, property_dock_);
  if (narrow) {
    frame_->addDockWidget(Qt::RightDockWidgetArea, field_dock_);
    // Qt::Vertical puts property_dock_ below field_dock_ in the right-hand column.
    frame_->splitDockWidget(field_dock_, property_dock_, Qt::Vertical);
    // In the narrow layout the column is 210 px wide, with 150 px for fields and 300 px for
    // properties; in the wide layout the fields dock is 170 px and the properties dock 260 px.
    frame_->resizeDocks({property_dock_}, {210}, Qt::Horizontal);
    frame_->resizeDocks({field_dock_, property_dock_}, {150, 300}, Qt::Vertical);
  } else {
    frame_->addDockWidget(Qt::LeftDockWidgetArea, field_dock_);
    frame_->resizeDocks({field_dock_, property_dock_}, {170, 260}, Qt::Horizontal);
  }
}

QDockWidget* ReportDesignerWindow::Panel(const QString& title, const char* name, QWidget* content) {
  // Docks are children of the inner main window. They can be closed, moved and floated, and are
  // never narrower than 140 px.
  auto* dock = new QDockWidget(title, frame_);
  dock->setObjectName(name);
  dock->setWidget(content);
  dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                    QDockWidget::DockWidgetFloatable);
  dock->setMinimumWidth(140);
  return dock;
}

void ReportDesignerWindow::TogglePanel(QDockWidget* dock) {
  // An open panel that holds the focus is hidden, and the focus goes back to the canvas. Otherwise
  // (hidden, or open without focus) the panel is shown, raised above docks tabbed with it, and its
  // content takes the focus. So one press from the canvas moves into the panel and a second press
  // closes it. With no focus widget, isAncestorOf gives false.
  const bool focused = dock->isVisible() && dock->isAncestorOf(QApplication::focusWidget());
  if (focused) {
    dock->hide();
    canvas_->setFocus();
  } else {
    dock->show();
    dock->raise();
    if (dock->isFloating()) dock->activateWindow();  // a window of its own takes the keys
    dock->widget()->setFocus();
  }
}

void ReportDesignerWindow::UpdateTitle() {
  // For "Sales.frf" with unsaved changes the title reads "Report Designer - Sales.frf *"; an
  // unsaved new report shows the "(new report)" text instead.
  const std::string name = path_.empty() ? tr("(new report)").toStdString()
                                         : std::filesystem::path(path_).filename().string();
  setWindowTitle(Q(std::string(kCaption) + " - " + name + (doc_.IsModified() ? " *" : "")));
}

void ReportDesignerWindow::FillFieldList() {
  // The wanted list is the field names first, then the offered report variables with their
  // descriptions as tips.
  std::vector<std::pair<QString, QString>> items;  // bracketed name, tip
  for (const std::string& f : field_names_) items.emplace_back(Q(Bracketed(f)), QString());
  for (const OfferedVariable& v : OfferedVariables(ReportVariableNames()))
    items.emplace_back(Q(Bracketed(v.name)), Q(v.description));
  std::vector<std::pair<QString, QString>> now;
  for (int i = 0; i < fields_->count(); ++i)
    now.emplace_back(fields_->item(i)->text(), fields_->item(i)->toolTip());
  // When text and tips already match, the list is kept as it is, so the selection and scroll
  // position survive the many document changes that touch neither.
  if (now == items) return;
  fields_->clear();
  for (const auto& [text, tip] : items) (new QListWidgetItem(text, fields_))->setToolTip(tip);
}

std::vector<std::string> ReportDesignerWindow::ReportVariableNames() const {
  std::vector<std::string> names;
  for (const report::NamedText& v : doc_.Definition().variables) {
    // Variables for which IsStatementVariable holds are left out; the others keep their order from
    // the definition.
    if (!IsStatementVariable(v.name)) names.push_back(v.name);
  }
  return names;
}

// ---- Property panel

void ReportDesignerWindow::FillProperties() {
  // A refill asked for while PropertyEdited applies a value is skipped, so the table is not
  // rebuilt under the item whose change is still being handled; PropertyEdited queues its own
  // refill.
  if (applying_edit_) return;
  // Keeps the itemChanged handler from taking the rows being built for edits.
  filling_ = true;
  // Clearing the rows deletes the old items. When the selection is several objects, or nothing at
  // all, the table stays empty.
  properties_->setRowCount(0);
  const auto& selected = canvas_->SelectedObjects();
  const std::vector<PropertySpec>* specs = nullptr;
  std::function<std::string(const std::string&)> value;
  // One selected object shows its kind's properties. No object with a selected band shows the
  // band's properties.
  if (selected.size() == 1) {
    const ReportObject* o = doc_.Object(selected.front());
    specs = &ObjectProperties(o->kind);
    value = [o](const std::string& p) { return ObjectPropertyText(*o, p); };
  } else if (selected.empty() && canvas_->SelectedBand()) {
    // FindBand turns the canvas's band id into an index into the definition's bands.
    const report::Band& b = doc_.Definition().bands[doc_.FindBand(canvas_->SelectedBand())];
    specs = &BandProperties();
    // The band is captured by reference and read only during this fill.
    value = [&b](const std::string& p) { return BandPropertyText(b, p); };
  }
  if (specs) {
    properties_->setRowCount(static_cast<int>(specs->size()));
    for (std::size_t r = 0; r < specs->size(); ++r) {
      const PropertySpec& spec = (*specs)[r];
      const int row = static_cast<int>(r);
      auto* name = new QTableWidgetItem(Q(spec.name));
      name->setFlags(Qt::ItemIsEnabled);
      properties_->setItem(row, 0, name);
      auto* item = new QTableWidgetItem;
      item->setData(kFlagRole, spec.kind == PropertySpec::Flag);
      if (spec.kind == PropertySpec::Flag) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // Flags are stored as "true" or "false"; any other text shows unchecked.
        item->setCheckState(value(spec.name) == "true" ? Qt::Checked : Qt::Unchecked);
      } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsSelectable);
        const std::string text = value(spec.name);
        item->setText(spec.kind == PropertySpec::Number ? ShownNumber(text) : Q(text));
        if (spec.kind == PropertySpec::Choice)
          item->setToolTip(Q("One of: " + [&] {
            std::string all;
            for (const auto& c : spec.choices) all += (all.empty() ? "" : ", ") + c;
            return all;
          }()));
      }
      properties_->setItem(row, 1, item);
    }
  }
  filling_ = false;
}

void ReportDesignerWindow::PropertyEdited(int row) {
  // The property name is read back from column 0 of the same row, since the rows follow whatever
  // the selection was at the last fill.
  const std::string property = properties_->item(row, 0)->text().toStdString();
  const QTableWidgetItem* item = properties_->item(row, 1);
  const bool flag = item->data(kFlagRole).toBool();
  // Flag rows send "true" or "false" from the check box; other rows send the cell's text as typed.
  const std::string value =
      flag ? (item->checkState() == Qt::Checked ? "true" : "false") : item->text().toStdString();
  const auto& selected = canvas_->SelectedObjects();
  // applying_edit_ stays true for the rest of this call and is restored on return, also when an
  // exception other than ReportError passes through.
  const QScopedValueRollback<bool> applying(applying_edit_, true);
  try {
    // The same choice FillProperties made: one object first, otherwise the selected band.
    if (selected.size() == 1)
      doc_.SetObjectProperty(selected.front(), property, value);
    else if (canvas_->SelectedBand())
      doc_.SetBandProperty(canvas_->SelectedBand(), property, value);
  } catch (const report::ReportError& error) {
    // A refused value is reported; the queued refill then shows the stored value again.
    ShowError(error.what());
  }
  // Shows the value as stored (or the old one after a refusal) once the edit has ended.
  QMetaObject::invokeMethod(this, Guarded([this] { FillProperties(); }), Qt::QueuedConnection);
}

void ReportDesignerWindow::ShowError(const std::string& text) {
  prompter_.Show(text, kCaption, MessageKind::Error);
}

// ---- File

void ReportDesignerWindow::NewClick() {
  // With unsaved changes, the user may save, discard or cancel; Cancel, or a failed save, keeps
  // the current report.
  if (doc_.IsModified() && !MayClose()) return;
  report::Definition def;
  report::Band band;
  band.name = "MasterData1";
  band.dataset = report::kMasterDataSet;
  def.bands.push_back(band);
  // The default statement is also recorded as bound_sql_ below, so the preview prints the bound
  // master rows until the statement is changed.
  def.SetVariable("SQL", "Select * From TimeHist");
  path_.clear();
  // A new report offers the bound table's fields.
  field_names_ = bound_fields_;
  doc_.Reset(def);
  bound_sql_ = StatementOf(doc_.Definition());
  // Band 0 exists only after Reset; selecting it gives Insert a target band at once.
  canvas_->SelectBand(doc_.BandId(0));
  UpdateTitle();
}

bool ReportDesignerWindow::OpenFile(const std::string& path) {
  try {
    report::Report loaded;
    // A false result is reported as a missing file; exceptions thrown while loading are caught
    // below.
    if (!loaded.LoadFromFile(path)) {
      ShowError("Could not find report file: " + path);
      return false;
    }
    // The path, fields and document change only after the load has worked.
    path_ = path;
    // The time sheet definition prints the in-memory time sheet table, not the bound rows.
    field_names_ =
        path.find("rTimeSheet.frf") != std::string::npos ? TimeSheetFieldNames() : bound_fields_;
    doc_.Reset(loaded.definition());
    // Makes the loaded statement the bound one, so the preview uses the bound rows until it is
    // edited.
    bound_sql_ = StatementOf(doc_.Definition());
    canvas_->SelectObjects({});
    UpdateTitle();
    return true;
  } catch (const std::exception& error) {
    ShowError(error.what());
    return false;
  }
}

void ReportDesignerWindow::OpenClick() {
  if (doc_.IsModified() && !MayClose()) return;
  // A cancelled chooser returns no path and nothing happens.
  const auto path = CurrentFileChooser().ChooseOpenFile(this, "Open Report",
                                                        binding_.reports_folder, kDefinitionFilter);
  if (path) OpenFile(*path);
}

bool ReportDesignerWindow::SaveClick() {
  // Without a file name this becomes Save As, which sets path_ and comes back here.
  if (path_.empty()) return SaveAsClick();
  try {
    report::Report out;
    out.definition() = doc_.Definition();
    // When writing throws, the error is shown and the document stays modified.
    out.SaveToFile(path_);
  } catch (const std::exception& error) {
    ShowError(error.what());
    return false;
  }
  // The explicit title update covers Save As of a report that was already clean: no clean-state
  // signal fires, but the file name changed.
  doc_.MarkSaved();
  UpdateTitle();
  return true;
}

bool ReportDesignerWindow::SaveAsClick() {
  // A new report starts the chooser in the reports folder; a saved one starts at its own file.
  const std::string start = path_.empty() ? binding_.reports_folder : path_;
  auto path = CurrentFileChooser().ChooseSaveFile(this, "Save Report As", start, kDefinitionFilter);
  if (!path) return false;
  // "Sales" becomes "Sales.frf"; a name that already has an extension, such as "Sales.txt", is
  // kept.
  if (std::filesystem::path(*path).extension().empty()) *path += ".frf";
  const std::string previous = path_;
  path_ = *path;
  if (SaveClick()) return true;
  // After a failed save the old path is restored, so the title and later Saves still name the old
  // file.
  path_ = previous;
  return false;
}

report::PageModel ReportDesignerWindow::BuildPages() {
  // Once the statement differs from the one the bound rows came from, the preview runs the
  // statement as it stands (read only: a query opens SELECTs only), so it shows the columns
  // the report now prints. The rows outlive the run that reads them.
  const std::string sql = StatementOf(doc_.Definition());
  std::unique_ptr<engine::Query> query;
  std::optional<report::QueryRowSource> rows;
  report::Report run;
  run.definition() = doc_.Definition();
  run.on_user_function = binding_.user_functions;
  // Three cases: with a database, a non-empty statement and a change from bound_sql_, a fresh
  // query supplies the rows; otherwise a bound master table does; otherwise no master data source
  // is bound.
  if (binding_.database && !sql.empty() && sql != bound_sql_) {
    query = std::make_unique<engine::Query>(*binding_.database);
    query->SetSql(sql);
    query->Open();
    rows.emplace(*query);
    run.BindDataSource(report::kMasterDataSet, &*rows);
  } else if (binding_.master) {
    run.BindDataSource(report::kMasterDataSet, binding_.master);
  }
  // Errors from the query or the page build propagate to the caller.
  return run.BuildPages();
}

void ReportDesignerWindow::PreviewClick() {
  report::PageModel pages;
  try {
    // Any error from running the statement or building the pages is shown, and no preview opens.
    pages = BuildPages();
  } catch (const std::exception& error) {
    ShowError(error.what());
    return;
  }
  // The pages are moved into the modal preview, which runs to its end here.
  ReportPreview preview(std::move(pages), prompter_, this);
  preview.exec();
}

bool ReportDesignerWindow::MayClose() {
  // Unchanged reports close without a question.
  if (!doc_.IsModified()) return true;
  switch (prompter_.Ask("Save the changes to the report?", kCaption, Buttons::YesNoCancel)) {
    case Answer::Yes:
      // Yes saves; a failed or cancelled save returns false and keeps the window open.
      return SaveClick();
    case Answer::No:
      return true;
    // Cancel, or any other answer, keeps the window open.
    default:
      return false;
  }
}

void ReportDesignerWindow::reject() {
  // Escape, the title bar's close button and File > Close all go through reject, so each of them
  // asks about unsaved changes.
  if (MayClose()) QDialog::reject();
}

// ---- Edit

void ReportDesignerWindow::InsertObject(ObjectKind kind) {
  const int band = canvas_->TargetBand();
  // A target band id of 0 means there is no band to place into.
  if (!band) {
    ShowError("Add a band first: objects are placed in bands.");
    return;
  }
  ReportObject o;
  o.kind = kind;
  // A line is 50 wide and 0 high, a rectangle 30 x 10, and a text 30 x 5 holding "Text".
  o.width = kind == ObjectKind::Line ? 50 : 30;
  o.height = kind == ObjectKind::Line ? 0 : kind == ObjectKind::Rect ? 10 : 5;
  if (kind == ObjectKind::Text) o.text = "Text";
  // AddObject returns the new object's id; selecting it shows the object's properties at once.
  canvas_->SelectObjects({doc_.AddObject(band, o)});
}

void ReportDesignerWindow::InsertBand(BandType type) {
  report::Band band;
  band.type = type;
  band.name = FreeBandName(doc_.Definition(), type);
  if (type == BandType::MasterData) band.dataset = report::kMasterDataSet;
  if (type == BandType::DetailData) band.dataset = report::kDetailDataSet;
  // Report titles and page headers start 10 high; every other band starts 6 high.
  band.height = type == BandType::ReportTitle || type == BandType::PageHeader ? 10 : 6;
  const int target = doc_.FindBand(canvas_->TargetBand());
  // The new band goes just after the target band (index 2 gives 3), or at the end when there is
  // none.
  const int index = target < 0 ? static_cast<int>(doc_.Definition().bands.size()) : target + 1;
  // AddBand returns the new band's id, which becomes the selection.
  canvas_->SelectBand(doc_.AddBand(index, band));
}

void ReportDesignerWindow::DeleteBandClick() {
  const int band = canvas_->TargetBand();
  // With no target band nothing happens.
  if (band) doc_.RemoveBand(band);
}

void ReportDesignerWindow::MoveBandClick(int step) {
  const int band = canvas_->TargetBand();
  if (!band) return;
  doc_.MoveBand(band, doc_.FindBand(band) + step);
  // Selects the moved band again, so repeated moves keep acting on it.
  canvas_->SelectBand(band);
}

void ReportDesignerWindow::CopyClick() {
  if (canvas_->SelectedObjects().empty()) return;
  // The clipboard takes ownership of the mime data CopyObjects returns.
  QApplication::clipboard()->setMimeData(doc_.CopyObjects(canvas_->SelectedObjects()));
}

void ReportDesignerWindow::CutClick() {
  if (canvas_->SelectedObjects().empty()) return;
  // Copies before removing, while the selection still names the objects.
  CopyClick();
  doc_.RemoveObjects(canvas_->SelectedObjects());
}

void ReportDesignerWindow::PasteClick() {
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  // Nothing happens unless the clipboard holds data the document can paste.
  if (!clip || !doc_.CanPaste(*clip)) return;
  const int band = canvas_->TargetBand();
  if (!band) {
    ShowError("Add a band first: objects are placed in bands.");
    return;
  }
  try {
    // The pasted objects become the selection; the canvas grid is passed to Paste.
    canvas_->SelectObjects(doc_.Paste(*clip, band, canvas_->Grid()));
  } catch (const report::ReportError& error) {
    ShowError(error.what());
  }
}

void ReportDesignerWindow::DeleteClick() {
  if (!canvas_->SelectedObjects().empty()) doc_.RemoveObjects(canvas_->SelectedObjects());
}

void ReportDesignerWindow::SelectAllClick() {
  std::vector<int> ids;
  const auto& bands = doc_.Definition().bands;
  // Collects the ids of every object, band by band, in the definition's order.
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (std::size_t o = 0; o < bands[b].objects.size(); ++o)
      ids.push_back(doc_.ObjectId(static_cast<int>(b), static_cast<int>(o)));
  }
  canvas_->SelectObjects(ids);
}

void ReportDesignerWindow::ArrangeClick(AlignMode mode) {
  // The selection is passed on as it is, whatever its size.
  doc_.ArrangeObjects(canvas_->SelectedObjects(), mode);
}

void ReportDesignerWindow::InsertField(const std::string& field) {
  const auto& selected = canvas_->SelectedObjects();
  const ReportObject* o = selected.size() == 1 ? doc_.Object(selected.front()) : nullptr;
  if (!o || o->kind != ObjectKind::Text) {
    ShowError("Select one text object to insert the field into.");
    return;
  }
  // Appends to the end of the existing text: "Total: " plus "[Amount]" gives "Total: [Amount]".
  doc_.SetObjectProperty(selected.front(), "Text", o->text + field);
}

void ReportDesignerWindow::VariablesClick() {
  VariablesDialog dialog(doc_.Definition().variables, binding_.database, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The field list is replaced only when the dialog gathered fields; an empty result keeps the
  // current names.
  if (!dialog.lastFields().empty()) field_names_ = dialog.lastFields();
  if (dialog.variables() != doc_.Definition().variables)
    doc_.SetVariables(dialog.variables());  // one undo step, which also refills the field list
  // Called in every case, because field_names_ may change while the variables stay the same.
  FillFieldList();
}

void ReportDesignerWindow::EditExpressionClick() {
  const auto& selected = canvas_->SelectedObjects();
  const ReportObject* o = selected.size() == 1 ? doc_.Object(selected.front()) : nullptr;
  if (!o || o->kind != ObjectKind::Text) {
    ShowError("Select one text object to edit its text.");
    return;
  }
  // The id is kept so the text is read again from the document after the dialog closes.
  const int id = selected.front();
  ExpressionDialog dialog(o->text, field_names_, ReportVariableNames(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Unchanged text leaves the document untouched.
  if (dialog.text() != doc_.Object(id)->text) doc_.SetObjectProperty(id, "Text", dialog.text());
}

void ReportDesignerWindow::PageSetupClick() {
  std::string title = doc_.Definition().title;
  report::PageSetup page = doc_.Definition().page;
  // Cancel leaves the document as it was.
  if (!EditPageSetup(this, title, page)) return;
  try {
    doc_.SetPageSetup(title, page);
  } catch (const report::ReportError& error) {
    // A title or page setup that is refused is reported here.
    ShowError(error.what());
  }
}

}  // namespace tikora::gui
