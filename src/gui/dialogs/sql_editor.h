// The program's own editor of SQL files: a text editor with line numbers that saves the file and
// checks the statement through the engine's dialect translator, putting the cursor where a
// syntax error was found. It runs beside the data manager (not modal); the data manager makes
// each one on the heap and lets it go when it is closed.
#pragma once

#include <string>

#include <QDialog>
#include <QPlainTextEdit>

class QLabel;

namespace tikora::engine {
class SchemaLookup;
}

namespace tikora::gui {

// A plain text editor with the line numbers in a margin on its left.
class LineNumberedEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LineNumberedEdit(QWidget* parent = nullptr);
  int MarginWidth() const;
  void PaintMargin(QPaintEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateMargin(const QRect& rect, int dy);
  QWidget* margin_;
};

class SqlEditor : public QDialog {
  Q_OBJECT

 public:
  // `path` empty: a new file, named when first saved. `schema` resolves the names the check meets.
  SqlEditor(const std::string& path, const engine::SchemaLookup& schema, QWidget* parent = nullptr);

  // Writes the text to the file (asking for a name first when it has none). False when cancelled.
  bool Save();
  bool SaveAs();
  // Translates the statement: true when it is valid; otherwise the engine's message is shown in
  // the status line and the cursor stands at the position it names.
  bool Check();

  const std::string& FilePath() const { return path_; }
  LineNumberedEdit* Editor() const { return edit_; }
  QLabel* Status() const { return status_; }

 private:
  void UpdateTitle();
  bool WriteTo(const std::string& path);

  std::string path_;
  const engine::SchemaLookup& schema_;
  LineNumberedEdit* edit_ = nullptr;
  QLabel* status_ = nullptr;
};

// The 1-based character position an engine message names ("... at position 10 ..."), or 0.
int ErrorPosition(const std::string& message);

// Shows an engine error about the statement in `edit`: the message in `status`, the cursor at
// the position it names.
void ShowStatementError(LineNumberedEdit& edit, QLabel& status, const std::string& message);

// Translates the statement in `edit` through the dialect translator: true when it is valid (and
// `status` says so), otherwise false with the error shown by ShowStatementError. The SQL editor
// and the report designer's variables dialog check statements with it.
bool CheckStatement(LineNumberedEdit& edit, QLabel& status, const engine::SchemaLookup& schema);

}  // namespace tikora::gui
