/*
 * Edits a copy of a report's variables held in variables_, with a list of names beside a
 * line-numbered value editor. The list's current row drives ShowCurrent, which loads that row's
 * value into the editor and records the row in shown_. StoreValue then writes each text change
 * back into that row. Add, Rename and Delete keep variables_ and the list widget in the same
 * order. For the statement variables, Check and Run go through CheckStatement and an engine::Query
 * on the database, when one was given.
 */
#include "gui/dialogs/variables_dialog.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "core/prompter.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/query.h"
#include "gui/dialogs/sql_editor.h"
#include "gui/platform/application.h"
#include "gui/platform/help_window.h"

namespace tikora::gui {

namespace {

// Not auto default, so giving one of these buttons focus does not make Enter press it in place of
// OK.
QPushButton* Button(const char* caption, const char* object_name) {
  auto* button = new QPushButton(caption);
  button->setObjectName(object_name);
  button->setAutoDefault(false);
  return button;
}

// Status text after a run: 1 and {"ID", "NAME"} give "1 row; columns: ID, NAME".
QString RunSummary(std::int64_t rows, const std::vector<std::string>& columns) {
  QStringList names;
  for (const std::string& column : columns) names << QString::fromStdString(column);
  return QString("%1 %2; columns: %3")
      .arg(rows)
      .arg(rows == 1 ? "row" : "rows")
      .arg(names.join(", "));
}

}  // namespace

// Only these two exact, case-sensitive names count as statements.
bool IsStatementVariable(const std::string& name) {
  return name == "SQL" || name == "SubSQL";
}

VariablesDialog::VariablesDialog(std::vector<report::NamedText> variables,
                                 engine::Database* database, QWidget* parent)
    : QDialog(parent), variables_(std::move(variables)), database_(database) {
  setObjectName("VariablesDialog");
  setWindowTitle("Report Variables");
  resize(780, 480);

  list_ = new QListWidget;
  list_->setObjectName("lstVariables");
  for (const report::NamedText& v : variables_) list_->addItem(QString::fromStdString(v.name));
  auto* add = Button("&Add...", "btnAdd");
  rename_ = Button("Re&name...", "btnRename");
  delete_ = Button("&Delete", "btnDelete");
  edit_ = new LineNumberedEdit;
  edit_->setObjectName("edtValue");
  // Tab moves focus out of the value instead of inserting a tab character.
  edit_->setTabChangesFocus(true);
  value_label_ = new QLabel;
  value_label_->setBuddy(edit_);
  check_ = Button("&Check", "btnCheck");
  run_ = Button("R&un", "btnRun");
  status_ = new QLabel;
  status_->setObjectName("lblStatus");
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::Help);

  auto* list_label = new QLabel("&Variables:");
  list_label->setBuddy(list_);
  auto* list_buttons = new QHBoxLayout;
  list_buttons->addWidget(add);
  list_buttons->addWidget(rename_);
  list_buttons->addWidget(delete_);
  auto* left = new QVBoxLayout;
  left->addWidget(list_label);
  left->addWidget(list_, 1);
  left->addLayout(list_buttons);

  auto* statement_row = new QHBoxLayout;
  statement_row->addWidget(status_, 1);
  statement_row->addWidget(check_, 0, Qt::AlignTop);
  statement_row->addWidget(run_, 0, Qt::AlignTop);
  auto* right = new QVBoxLayout;
  right->addWidget(value_label_);
  right->addWidget(edit_, 1);
  right->addLayout(statement_row);

  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns, 1);
  layout->addWidget(buttons);

  connect(list_, &QListWidget::currentRowChanged, this, Guarded([this] { ShowCurrent(); }));
  connect(edit_, &QPlainTextEdit::textChanged, this, Guarded([this] { StoreValue(); }));
  connect(add, &QPushButton::clicked, this, Guarded([this] { Add(); }));
  connect(rename_, &QPushButton::clicked, this, Guarded([this] { Rename(); }));
  connect(delete_, &QPushButton::clicked, this, Guarded([this] { Delete(); }));
  connect(check_, &QPushButton::clicked, this, Guarded([this] { Check(); }));
  connect(run_, &QPushButton::clicked, this, Guarded([this] { Run(); }));
  connect(buttons, &QDialogButtonBox::accepted, this, Guarded([this] { accept(); }));
  connect(buttons, &QDialogButtonBox::rejected, this, Guarded([this] { reject(); }));
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          Guarded([] { HelpWindow::ShowContext(HelpFolder(), kHelpDesigner); }));
  InstallHelpKey(this, kHelpDesigner);

  // Selecting row 0 already calls ShowCurrent through currentRowChanged. The explicit call also
  // covers an empty list, leaving the editor and buttons disabled.
  if (!variables_.empty()) list_->setCurrentRow(0);
  ShowCurrent();
  list_->setFocus();
}

std::vector<report::NamedText> VariablesDialog::variables() const {
  return variables_;
}

void VariablesDialog::StoreValue() {
  // shown_ is -1 while no row is shown, or while ShowCurrent loads new text, so those text changes
  // are written into no variable.
  if (shown_ >= 0)
    variables_[static_cast<std::size_t>(shown_)].value = edit_->toPlainText().toStdString();
}

void VariablesDialog::ShowCurrent() {
  const int row = list_->currentRow();
  shown_ = -1;  // the text set below is no edit of the row shown before
  const bool any = row >= 0;
  const std::string name = any ? variables_[static_cast<std::size_t>(row)].name : std::string();
  edit_->setPlainText(any ? QString::fromStdString(variables_[static_cast<std::size_t>(row)].value)
                          : QString());
  shown_ = row;
  edit_->setEnabled(any);
  rename_->setEnabled(any);
  delete_->setEnabled(any);
  // Ampersands in a name are doubled, so "R&D" shows literally instead of setting a mnemonic; the
  // label's own "&l" stays the editor's shortcut.
  value_label_->setText(any ? "Va&lue of " + QString::fromStdString(name).replace("&", "&&") + ":"
                            : "Va&lue:");
  const bool statement = any && IsStatementVariable(name);
  // Without a database the statement tools stay visible but disabled, and the status line says
  // why.
  check_->setEnabled(statement && database_ != nullptr);
  run_->setEnabled(statement && database_ != nullptr);
  check_->setVisible(statement);
  run_->setVisible(statement);
  status_->setText(statement && database_ == nullptr
                       ? "Without a data folder the statement can be edited but not checked or run."
                       : QString());
}

std::string VariablesDialog::AskName(const std::string& caption, const std::string& proposal,
                                     int except) {
  std::string typed = proposal;
  // A cancelled prompt returns an empty name, which callers take as no change.
  if (!DefaultPrompter().Input("Variable name:", caption, typed)) return {};
  const std::string name = QString::fromStdString(typed).trimmed().toStdString();
  if (name.empty()) {
    DefaultPrompter().Show("A variable needs a name.", caption, MessageKind::Warning);
    return {};
  }
  for (std::size_t i = 0; i < variables_.size(); ++i) {
    // Names compare exactly. The renamed row is skipped, so keeping its current name is allowed.
    if (static_cast<int>(i) != except && variables_[i].name == name) {
      DefaultPrompter().Show("There is already a variable named \"" + name + "\".", caption,
                             MessageKind::Warning);
      return {};
    }
  }
  return name;
}

void VariablesDialog::Add() {
  const std::string name = AskName("Add Variable", "", -1);
  if (name.empty()) return;
  // Appending to both the vector and the list keeps their indices equal; selecting the new row
  // then shows its empty value.
  variables_.push_back({name, ""});
  list_->addItem(QString::fromStdString(name));
  list_->setCurrentRow(list_->count() - 1);
  edit_->setFocus();
}

void VariablesDialog::Rename() {
  const int row = list_->currentRow();
  if (row < 0) return;
  auto& variable = variables_[static_cast<std::size_t>(row)];
  const std::string name = AskName("Rename Variable", variable.name, row);
  if (name.empty()) return;
  variable.name = name;
  // ShowCurrent refreshes the value label and the statement tools for the new name, which may turn
  // them on or off.
  list_->item(row)->setText(QString::fromStdString(name));
  ShowCurrent();
}

void VariablesDialog::Delete() {
  const int row = list_->currentRow();
  if (row < 0) return;
  // Reset before erasing, so no text change is stored into the row that slides into the erased
  // position before ShowCurrent shows the new current row.
  shown_ = -1;
  variables_.erase(variables_.begin() + row);
  delete list_->takeItem(row);
  ShowCurrent();
}

bool VariablesDialog::Check() {
  // Without a database nothing is checked and false is returned.
  if (database_ == nullptr) return false;
  return CheckStatement(*edit_, *status_, *database_);
}

bool VariablesDialog::Run() {
  // The statement is checked first, so translator errors are shown, with the cursor placed, before
  // anything runs.
  if (database_ == nullptr || !Check()) return false;
  engine::Query query(*database_);
  query.SetSql(edit_->toPlainText().toStdString());
  try {
    query.Open();  // a SELECT only: anything else is refused, so a run changes no data
  } catch (const engine::EngineError& error) {
    ShowStatementError(*edit_, *status_, error.what());
    return false;
  }
  std::vector<std::string> fields;
  // Column names are read before Close. last_fields_ changes only when the run succeeded.
  for (int i = 0; i < query.FieldCount(); ++i) fields.push_back(query.FieldName(i));
  status_->setText(RunSummary(query.RecordCount(), fields));
  query.Close();
  last_fields_ = std::move(fields);
  return true;
}

}  // namespace tikora::gui
