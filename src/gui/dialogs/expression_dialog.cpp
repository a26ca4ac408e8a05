/*
 * Implements the designer's text editor dialog. A plain-text edit holds the template, and three
 * lists offer the fields, the variables and the built-in functions. Each list item keeps the bare
 * name under kNameRole, and activating it inserts that name or a function call at the cursor.
 * Every change of the text reruns FindTextFault and rewrites the status line. Check and accept
 * share UpdateStatus, which returns the fault position that places the cursor.
 */
#include "gui/dialogs/expression_dialog.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/prompter.h"
#include "gui/models/design_document.h"
#include "gui/models/report_fields.h"
#include "gui/platform/application.h"
#include "gui/platform/help_window.h"
#include "report/expression.h"

namespace tikora::gui {

namespace {

// The name a list item inserts.
constexpr int kNameRole = Qt::UserRole;

// Each item shows the name and also stores it under kNameRole, so the activation handlers read one
// role for all three lists.
QListWidget* NameList(const char* object_name, const std::vector<std::string>& names) {
  auto* list = new QListWidget;
  list->setObjectName(object_name);
  for (const std::string& name : names) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), list);
    item->setData(kNameRole, QString::fromStdString(name));
  }
  return list;
}

// The report's variables and the program's, each of the latter with its description as tip.
QListWidget* VariableList(const std::vector<std::string>& report_variables) {
  auto* list = new QListWidget;
  list->setObjectName("lstVariables");
  // OfferedVariables receives the report's own variables and yields the entries to list; only its
  // name and description fields are used here.
  for (const OfferedVariable& variable : OfferedVariables(report_variables)) {
    auto* item = new QListWidgetItem(QString::fromStdString(variable.name), list);
    item->setData(kNameRole, QString::fromStdString(variable.name));
    item->setToolTip(QString::fromStdString(variable.description));
  }
  return list;
}

QListWidget* FunctionList() {
  auto* list = new QListWidget;
  list->setObjectName("lstFunctions");
  for (const report::BuiltinFunction& f : report::BuiltinFunctions()) {
    // Only the display text carries the argument list, as in "Sum(values)". The role keeps just
    // "Sum", which InsertFunction wraps itself.
    auto* item = new QListWidgetItem(
        QString::fromLatin1(f.name) + "(" + QString::fromLatin1(f.arguments) + ")", list);
    item->setData(kNameRole, QString::fromLatin1(f.name));
  }
  return list;
}

// True when `position` lies inside a [ ] part of a template (quotes inside a part may hold
// brackets of their own).
bool InsideExpression(const QString& text, int position) {
  // Scans from the start of the text up to position, counting open brackets. Example: in "a [x] b
  // [y" at position 10, the first pair opens and closes, and the last '[' leaves depth 1, so the
  // result is true.
  int depth = 0;
  QChar quote;
  for (int i = 0; i < position && i < text.size(); ++i) {
    const QChar c = text[i];
    // While a quote is open, every character except its closing twin is skipped, so "['a]b']"
    // keeps depth 1 across the inner ']'.
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (depth > 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    }
  }
  return depth > 0;
}

// One column of lists: its caption above it.
QWidget* Captioned(const char* caption, QListWidget* list) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(caption);
  label->setBuddy(list);
  layout->addWidget(label);
  layout->addWidget(list);
  return box;
}

}  // namespace

ExpressionDialog::ExpressionDialog(const std::string& text, std::vector<std::string> fields,
                                   std::vector<std::string> variables, QWidget* parent)
    : QDialog(parent) {
  setObjectName("ExpressionDialog");
  setWindowTitle("Expression Editor");
  resize(720, 520);

  edit_ = new QPlainTextEdit(QString::fromStdString(text));
  edit_->setObjectName("edtExpression");
  // Tab moves focus instead of inserting a tab character, so the keyboard can reach the lists.
  edit_->setTabChangesFocus(true);
  fields_ = NameList("lstFields", fields);
  variables_ = VariableList(variables);
  functions_ = FunctionList();
  check_ = new QPushButton("&Check");
  check_->setObjectName("btnCheck");
  // It never becomes the dialog's default when focused, so the button box's OK stays the default.
  check_->setAutoDefault(false);
  status_ = new QLabel;
  status_->setObjectName("lblStatus");
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::Help);

  auto* text_label = new QLabel("&Text (expressions in [ ]):");
  text_label->setBuddy(edit_);
  auto* hint = new QLabel("Double-click or press Enter on a name to insert it at the cursor.");
  hint->setWordWrap(true);

  auto* lists = new QHBoxLayout;
  lists->addWidget(Captioned("&Fields", fields_), 2);
  lists->addWidget(Captioned("&Variables", variables_), 2);
  lists->addWidget(Captioned("F&unctions", functions_), 3);
  auto* status_row = new QHBoxLayout;
  status_row->addWidget(status_, 1);
  status_row->addWidget(check_, 0, Qt::AlignTop);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_label);
  layout->addWidget(edit_, 3);
  layout->addLayout(status_row);
  layout->addLayout(lists, 4);
  layout->addWidget(hint);
  layout->addWidget(buttons);

  // Fields and variables share this handler because both insert a bracketed name. The item comes
  // from currentItem, which activation has just set.
  const auto insert_name = [this](QListWidget* list) {
    connect(list, &QListWidget::itemActivated, this, Guarded([this, list] {
              if (QListWidgetItem* item = list->currentItem())
                InsertName(item->data(kNameRole).toString().toStdString());
            }));
  };
  insert_name(fields_);
  insert_name(variables_);
  connect(functions_, &QListWidget::itemActivated, this, Guarded([this] {
            if (QListWidgetItem* item = functions_->currentItem())
              InsertFunction(item->data(kNameRole).toString().toStdString());
          }));
  connect(check_, &QPushButton::clicked, this, Guarded([this] { Check(); }));
  // Every edit refreshes the status line, so the status always describes the current text.
  connect(edit_, &QPlainTextEdit::textChanged, this, Guarded([this] { UpdateStatus(); }));
  connect(buttons, &QDialogButtonBox::accepted, this, Guarded([this] { accept(); }));
  connect(buttons, &QDialogButtonBox::rejected, this, Guarded([this] { reject(); }));
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          Guarded([] { HelpWindow::ShowContext(HelpFolder(), kHelpDesigner); }));
  InstallHelpKey(this, kHelpDesigner);

  // The first status is set explicitly, because setting the initial text happened before the
  // signal was connected.
  UpdateStatus();
  edit_->setFocus();
  edit_->moveCursor(QTextCursor::End);
}

std::string ExpressionDialog::text() const {
  return edit_->toPlainText().toStdString();
}

int ExpressionDialog::UpdateStatus() {
  const std::string text = this->text();
  const std::optional<TextFault> fault = FindTextFault(text);
  if (!fault) {
    // With no fault, the message still tells a text with expressions apart from one without any.
    status_->setText(report::HasExpressions(text) ? "The expressions are valid."
                                                  : "The text holds no expression.");
    return -1;
  }
  status_->setText(QString::fromStdString(fault->description));
  // The fault's position is passed on unchanged for use as a cursor position in the editor.
  return fault->position;
}

bool ExpressionDialog::Check() {
  const int position = UpdateStatus();
  // -1 means no fault. Otherwise the cursor moves to the fault and the editor takes focus, so
  // typing fixes it in place.
  if (position < 0) return true;
  QTextCursor cursor = edit_->textCursor();
  cursor.setPosition(position);
  edit_->setTextCursor(cursor);
  edit_->setFocus();
  return false;
}

void ExpressionDialog::accept() {
  // Check has already moved the cursor; the message repeats the status line's text in a warning
  // box, and the dialog stays open.
  if (!Check()) {
    DefaultPrompter().Show(status_->text().toStdString(), windowTitle().toStdString(),
                           MessageKind::Warning);
    return;
  }
  QDialog::accept();
}

void ExpressionDialog::InsertName(const std::string& name) {
  // insertPlainText replaces any selection with the bracketed name.
  edit_->insertPlainText(QString::fromStdString(Bracketed(name)));
  edit_->setFocus();
}

void ExpressionDialog::InsertFunction(const std::string& name) {
  QTextCursor cursor = edit_->textCursor();
  // The test uses the selection's start, because the selected text is replaced and only what lies
  // before it decides whether a bracket is open.
  const bool inside = InsideExpression(edit_->toPlainText(), cursor.selectionStart());
  const QString selected = cursor.selectedText();
  // Example with name "Sum" and no selection: outside an expression the text becomes "[Sum()]" and
  // the cursor moves back two characters, between the parentheses. Inside an expression it becomes
  // "Sum()" and moves back one.
  const QString close = inside ? QStringLiteral(")") : QStringLiteral(")]");
  cursor.insertText((inside ? QString() : QStringLiteral("[")) + QString::fromStdString(name) +
                    "(" + selected + close);
  // With a selection, the cursor stays after the inserted call, because the arguments are already
  // filled in.
  if (selected.isEmpty())
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, close.size());
  edit_->setTextCursor(cursor);
  edit_->setFocus();
}

}  // namespace tikora::gui
