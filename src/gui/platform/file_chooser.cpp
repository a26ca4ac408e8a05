/*
 * Shows the platform's file dialogs behind the FileChooser interface and lets a global override
 * replace them. CurrentFileChooser returns the chooser given to SetFileChooser, or else a
 * function-local DialogFileChooser created on first use. Every dialog's result passes through
 * Chosen, which maps the empty string Qt returns for a cancelled dialog to nothing.
 */
#include "gui/platform/file_chooser.h"

#include <QFileDialog>

namespace tikora::gui {
namespace {

// Not owned here, so a chooser given to SetFileChooser must outlive its use as the current
// chooser.
FileChooser* g_chooser = nullptr;

std::optional<std::string> Chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

}  // namespace

std::optional<std::string> DialogFileChooser::ChooseFolder(QWidget* parent,
                                                           const std::string& caption,
                                                           const std::string& start) {
  return Chosen(QFileDialog::getExistingDirectory(parent, QString::fromStdString(caption),
                                                  QString::fromStdString(start)));
}

std::optional<std::string> DialogFileChooser::ChooseOpenFile(QWidget* parent,
                                                             const std::string& caption,
                                                             const std::string& start,
                                                             const std::string& filter) {
  return Chosen(QFileDialog::getOpenFileName(parent, QString::fromStdString(caption),
                                             QString::fromStdString(start),
                                             QString::fromStdString(filter)));
}

std::optional<std::string> DialogFileChooser::ChooseSaveFile(QWidget* parent,
                                                             const std::string& caption,
                                                             const std::string& start,
                                                             const std::string& filter,
                                                             std::string* selected_filter) {
  QString chosen_filter;
  auto path = Chosen(QFileDialog::getSaveFileName(parent, QString::fromStdString(caption),
                                                  QString::fromStdString(start),
                                                  QString::fromStdString(filter), &chosen_filter));
  // The selected filter is written only when a path was chosen, so a cancelled dialog leaves the
  // caller's string as it was.
  if (path && selected_filter) *selected_filter = chosen_filter.toStdString();
  return path;
}

FileChooser& CurrentFileChooser() {
  static DialogFileChooser dialogs;
  return g_chooser ? *g_chooser : dialogs;
}

void SetFileChooser(FileChooser* chooser) {
  g_chooser = chooser;
}

}  // namespace tikora::gui
