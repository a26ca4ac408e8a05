// The designer's list of a definition's variables: add, rename and delete them and edit their
// values. The statements of "SQL" and "SubSQL" are edited with line numbers, checked through the
// dialect translator and run (read only) on the database to see their columns and row count.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "report/definition.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tikora::engine {
class Database;
}

namespace tikora::gui {

class LineNumberedEdit;

// True for the variables whose value is a statement ("SQL", "SubSQL").
bool IsStatementVariable(const std::string& name);

class VariablesDialog : public QDialog {
  Q_OBJECT

 public:
  // `database` checks and runs statements; null: they can be edited but not checked or run.
  VariablesDialog(std::vector<report::NamedText> variables, engine::Database* database,
                  QWidget* parent = nullptr);

  // The variables as edited, in list order.
  std::vector<report::NamedText> variables() const;
  // The column names of the last statement that ran without error (empty before).
  std::vector<std::string> lastFields() const { return last_fields_; }

  // Asks for a name (through the default prompter) and adds an empty variable of that name.
  void Add();
  // Asks for a new name of the current variable.
  void Rename();
  // Deletes the current variable.
  void Delete();
  // The current statement through the dialect translator; true when valid.
  bool Check();
  // Runs the current statement read only and shows its columns and row count; true when it ran.
  bool Run();

  QListWidget* List() const { return list_; }
  LineNumberedEdit* Editor() const { return edit_; }
  QLabel* Status() const { return status_; }

 private:
  // Keeps the editor's text as the value of the variable it shows.
  void StoreValue();
  // Shows the current variable's value and the statement tools that fit it.
  void ShowCurrent();
  // The name typed for a new or renamed variable (trimmed), or "" when cancelled or refused:
  // names are not empty and unique. `except` is the row being renamed (-1 for none).
  std::string AskName(const std::string& caption, const std::string& proposal, int except);

  std::vector<report::NamedText> variables_;
  engine::Database* database_;
  std::vector<std::string> last_fields_;
  int shown_ = -1;  // the row whose value the editor shows

  QListWidget* list_ = nullptr;
  LineNumberedEdit* edit_ = nullptr;
  QLabel* value_label_ = nullptr;
  QPushButton* rename_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* run_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tikora::gui
