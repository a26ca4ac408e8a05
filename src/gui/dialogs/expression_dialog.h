// The designer's editor of an object's text: the template with its [expressions], lists of the
// fields, variables and functions to insert at the cursor, and a check of every expression that
// names the position of a fault. OK is refused while a fault remains.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace tikora::gui {

class ExpressionDialog : public QDialog {
  Q_OBJECT

 public:
  // `text` is the object's text; `fields` and the report's `variables` are offered for insertion,
  // and after the latter the variables every report run sets.
  ExpressionDialog(const std::string& text, std::vector<std::string> fields,
                   std::vector<std::string> variables, QWidget* parent = nullptr);

  // The edited text.
  std::string text() const;

  // Checks every expression of the text. True when all are sound; otherwise the status line
  // names the first fault and the cursor stands at it.
  bool Check();

  // Closes with OK only when Check() passes; otherwise the fault is also shown in a message.
  void accept() override;

  // Inserts "[name]" at the cursor, replacing a selection.
  void InsertName(const std::string& name);
  // Inserts a call of the function around the selection ("Sum([Hours])"), in brackets when the
  // cursor is not inside an expression already; without a selection the cursor ends between
  // the parentheses.
  void InsertFunction(const std::string& name);

  QPlainTextEdit* Editor() const { return edit_; }
  QLabel* Status() const { return status_; }

 private:
  // The status line for the current text; the first fault's position in the editor, or -1.
  int UpdateStatus();

  QPlainTextEdit* edit_ = nullptr;
  QListWidget* fields_ = nullptr;
  QListWidget* variables_ = nullptr;
  QListWidget* functions_ = nullptr;
  QPushButton* check_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tikora::gui
