/*
 * Provides a line-numbered plain text editor and a non-modal SQL file editor built on it, plus
 * free functions that check a statement through the engine's translator and put the cursor at the
 * position an error message names. LineNumberedEdit reserves a left viewport margin and covers it
 * with a child Margin widget that calls back into PaintMargin; the width is recomputed as the line
 * count grows. SqlEditor loads its file in the constructor, keeps the window title in step with
 * the document's modified flag, and saves through WriteTo. Check and the variables dialog share
 * CheckStatement and ShowStatementError.
 */
#include "gui/dialogs/sql_editor.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QTextBlock>
#include <QVBoxLayout>

#include <regex>

#include "core/user_error.h"
#include "engine/errors.h"
#include "engine/sql_dialect.h"
#include "gui/platform/application.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"

namespace tikora::gui {

namespace {

constexpr const char* kSqlFilter =
    "SQL Files (*.SQL *.sql);;Text Files (*.TXT *.txt);;All Files (*)";

// Child widget over the editor's left margin; it holds no state and leaves sizing and painting to
// the editor that made it.
class Margin : public QWidget {
 public:
  explicit Margin(LineNumberedEdit* edit) : QWidget(edit), edit_(edit) {}
  QSize sizeHint() const override { return {edit_->MarginWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { edit_->PaintMargin(event); }

 private:
  LineNumberedEdit* edit_;
};

}  // namespace

int ErrorPosition(const std::string& message) {
  // Compiled once. The first match's digits are taken, so "syntax error at position 10" gives 10,
  // and a message without the phrase gives 0.
  static const std::regex position(R"(at position (\d+))");
  std::smatch match;
  if (!std::regex_search(message, match, position)) return 0;
  return std::stoi(match[1].str());
}

// ---- Line numbers -----------------------------------------------------------------------------

LineNumberedEdit::LineNumberedEdit(QWidget* parent)
    : QPlainTextEdit(parent), margin_(new Margin(this)) {
  setObjectName("SqlText");
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // More lines may need another digit, so the viewport margin is widened whenever the block count
  // changes.
  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(MarginWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, &LineNumberedEdit::UpdateMargin);
  setViewportMargins(MarginWidth(), 0, 0, 0);
}

int LineNumberedEdit::MarginWidth() const {
  // At least three digit widths plus 8 pixels: 42 lines still get room for three digits, while
  // 1234 lines get four.
  const int digits = QString::number(std::max(1, blockCount())).size();
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

void LineNumberedEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  // The margin covers the strip the viewport margin leaves free on the left, at the full height of
  // the contents.
  margin_->setGeometry(QRect(area.left(), area.top(), MarginWidth(), area.height()));
}

void LineNumberedEdit::UpdateMargin(const QRect& rect, int dy) {
  // A scroll moves the drawn numbers by the same amount; other updates repaint only the part of
  // the margin beside the changed area.
  if (dy != 0)
    margin_->scroll(0, dy);
  else
    margin_->update(0, rect.y(), margin_->width(), rect.height());
}

void LineNumberedEdit::PaintMargin(QPaintEvent* event) {
  QPainter painter(margin_);
  painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
  painter.setPen(palette().color(QPalette::PlaceholderText));
  QTextBlock block = firstVisibleBlock();
  // The top is in viewport coordinates, so it is negative when the first visible block is scrolled
  // partway out of view.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  // Stops at the first block that starts below the area to repaint. Numbers are 1-based and right
  // aligned 4 pixels from the margin's edge.
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    if (block.isVisible())
      painter.drawText(0, top, margin_->width() - 4, height, Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(block.blockNumber() + 1));
    top += height;
    block = block.next();
  }
}

// ---- The editor window ------------------------------------------------------------------------

SqlEditor::SqlEditor(const std::string& path, const engine::SchemaLookup& schema, QWidget* parent)
    : QDialog(parent), path_(path), schema_(schema) {
  setObjectName("SqlEditor");
  setModal(false);
  resize(640, 420);
  edit_ = new LineNumberedEdit;
  status_ = new QLabel;
  status_->setObjectName("SqlStatus");
  status_->setWordWrap(true);

  auto* bar = new QMenuBar;
  QMenu* file = bar->addMenu("&File");
  auto add = [this](QMenu* menu, const char* name, const char* caption, QKeySequence key,
                    auto handler) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, Guarded(handler));
    return action;
  };
  add(file, "actSave", "&Save", QKeySequence::Save, [this] { Save(); });
  add(file, "actSaveAs", "Save &As...", QKeySequence::SaveAs, [this] { SaveAs(); });
  file->addSeparator();
  add(file, "actClose", "&Close", QKeySequence(), [this] { close(); });
  QMenu* sql = bar->addMenu("&SQL");
  add(sql, "actCheck", "&Check Statement", QKeySequence(Qt::Key_F9), [this] { Check(); });
  QMenu* help = bar->addMenu("&Help");
  add(help, "actSqlHelp", "&SQL Reference", QKeySequence(),
      [] { HelpWindow::ShowContext(HelpFolder(), kHelpSqlManual); });

  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(bar);
  layout->addWidget(edit_);
  layout->addWidget(status_);
  InstallHelpKey(this, kHelpSqlManual);

  // A file that cannot be opened throws from the constructor, so no editor is made for it.
  if (!path_.empty()) {
    QFile in(QString::fromStdString(path_));
    if (!in.open(QIODevice::ReadOnly))
      throw UserError("Cannot open file " + path_ + ": " + in.errorString().toStdString());
    edit_->setPlainText(QString::fromUtf8(in.readAll()));
  }
  // Clearing the flag after loading keeps the loaded text from counting as an unsaved edit; the
  // title gains " *" only after a real change.
  edit_->document()->setModified(false);
  connect(edit_->document(), &QTextDocument::modificationChanged, this, [this] { UpdateTitle(); });
  UpdateTitle();
}

void SqlEditor::UpdateTitle() {
  const QString name = path_.empty() ? QStringLiteral("Untitled")
                                     : QFileInfo(QString::fromStdString(path_)).fileName();
  setWindowTitle(QStringLiteral("SQL Editor - ") + name +
                 (edit_->document()->isModified() ? QStringLiteral(" *") : QString()));
}

bool SqlEditor::WriteTo(const std::string& path) {
  QFile out(QString::fromStdString(path));
  // Truncate replaces the whole file. A short write or a failed flush also throws, and path_ and
  // the modified flag change only after the text reached the file.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw UserError("Cannot write file " + path + ": " + out.errorString().toStdString());
  const QByteArray text = edit_->toPlainText().toUtf8();
  if (out.write(text) != text.size() || !out.flush())
    throw UserError("Cannot write file " + path + ": " + out.errorString().toStdString());
  path_ = path;
  edit_->document()->setModified(false);
  UpdateTitle();
  return true;
}

bool SqlEditor::Save() {
  // A file without a name goes through Save As, which returns false when the chooser is cancelled.
  if (path_.empty()) return SaveAs();
  return WriteTo(path_);
}

bool SqlEditor::SaveAs() {
  std::optional<std::string> chosen =
      CurrentFileChooser().ChooseSaveFile(this, "Save SQL File", path_, kSqlFilter);
  // A cancelled chooser or an empty name writes nothing.
  if (!chosen || chosen->empty()) return false;
  std::string path = *chosen;
  // Only a name without any suffix gets ".SQL": "query" becomes "query.SQL", while "query.txt" is
  // kept as it is.
  if (QFileInfo(QString::fromStdString(path)).suffix().isEmpty()) path += ".SQL";
  return WriteTo(path);
}

bool SqlEditor::Check() {
  return CheckStatement(*edit_, *status_, schema_);
}

void ShowStatementError(LineNumberedEdit& edit, QLabel& status, const std::string& message) {
  status.setText(QString::fromStdString(message));
  if (const int position = ErrorPosition(message); position > 0) {
    // Positions count characters of the statement from 1.
    QTextCursor cursor = edit.textCursor();
    // Clamped to the text length, so a position past the end puts the cursor at the end; "at
    // position 10" puts it after the ninth character.
    cursor.setPosition(std::min(position - 1, static_cast<int>(edit.toPlainText().size())));
    edit.setTextCursor(cursor);
  }
  // Focus moves to the editor so the cursor placed above can be seen.
  edit.setFocus();
}

bool CheckStatement(LineNumberedEdit& edit, QLabel& status, const engine::SchemaLookup& schema) {
  try {
    // The translation's result is not kept. Only whether it throws an EngineError decides
    // validity, and other exceptions pass on to the caller.
    engine::TranslateSql(edit.toPlainText().toStdString(), schema);
  } catch (const engine::EngineError& error) {
    ShowStatementError(edit, status, error.what());
    return false;
  }
  status.setText("The statement is valid.");
  return true;
}

}  // namespace tikora::gui
