/*
 * Implements the program's messages and questions as modal Qt dialogs. Ask and AskBeforeLoss share
 * AskWithBox, Show shows a box with one OK button, and Input edits a string in place through an
 * input dialog. The helpers translate the program's button sets and message kinds into Qt's, and
 * clicked buttons back into answers. Each dialog is parented to Parent and runs its own event loop
 * through exec.
 */
#include "gui/platform/qt_prompter.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QWidget>

namespace tikora::gui {
namespace {

QString CaptionText(const std::string& caption) {
  return caption.empty() ? QApplication::applicationDisplayName() : QString::fromStdString(caption);
}

// Each Buttons value maps to its Qt set; the trailing return is reached only by a value outside
// the enum.
QMessageBox::StandardButtons ButtonsOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return QMessageBox::Ok;
    case Buttons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::AbortRetryIgnore:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case Buttons::RetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

// The answer a closed box (Esc, the close button) gives: the choice that changes nothing.
Answer AnswerOf(int button, Buttons buttons) {
  switch (button) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    case QMessageBox::Abort:
      return Answer::Abort;
    case QMessageBox::Retry:
      return Answer::Retry;
    case QMessageBox::Ignore:
      return Answer::Ignore;
    case QMessageBox::Cancel:
      return Answer::Cancel;
    default:
      break;
  }
  // A button missing from the switch, such as NoButton when no button was clicked, becomes the
  // set's answer that changes nothing. That is No for Yes/No, Abort for Abort/Retry/Ignore, and
  // Cancel for every other set.
  if (buttons == Buttons::YesNo) return Answer::No;
  if (buttons == Buttons::AbortRetryIgnore) return Answer::Abort;
  return Answer::Cancel;
}

// The button of the answer that changes nothing.
QMessageBox::StandardButton KeepingButton(Buttons buttons) {
  // YesNoCancel keeps the data with No, not Cancel, matching the Yes/No case.
  switch (buttons) {
    case Buttons::Ok:
      return QMessageBox::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
      return QMessageBox::No;
    case Buttons::AbortRetryIgnore:
      return QMessageBox::Abort;
    case Buttons::OkCancel:
    case Buttons::RetryCancel:
      return QMessageBox::Cancel;
  }
  return QMessageBox::Cancel;
}

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information:
      return QMessageBox::Information;
    case MessageKind::Warning:
      return QMessageBox::Warning;
    case MessageKind::Error:
      return QMessageBox::Critical;
    case MessageKind::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// A box raised while a dialog is modal must sit over that dialog. Otherwise it uses the active
// window, which is null when the application is not focused, leaving the box without a parent.
QWidget* QtPrompter::Parent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

Answer QtPrompter::Ask(const std::string& text, const std::string& caption, Buttons buttons) {
  return AskWithBox(text, caption, buttons, false);
}

Answer QtPrompter::AskBeforeLoss(const std::string& text, const std::string& caption,
                                 Buttons buttons) {
  return AskWithBox(text, caption, buttons, true);
}

Answer QtPrompter::AskWithBox(const std::string& text, const std::string& caption, Buttons buttons,
                              bool keep_data) {
  // The icon is always Question, whatever the button set.
  QMessageBox box(QMessageBox::Question, CaptionText(caption), QString::fromStdString(text),
                  ButtonsOf(buttons), Parent());
  box.setObjectName("TikoraQuestion");
  // Without keep_data, Qt picks the default button itself.
  if (keep_data) box.setDefaultButton(KeepingButton(buttons));
  box.exec();
  // clickedButton is read after exec returns, including when the box was closed by Escape or the
  // close button.
  return AnswerOf(box.standardButton(box.clickedButton()), buttons);
}

void QtPrompter::Show(const std::string& text, const std::string& caption, MessageKind kind) {
  QMessageBox box(IconOf(kind), CaptionText(caption), QString::fromStdString(text), QMessageBox::Ok,
                  Parent());
  box.setObjectName("TikoraMessage");
  box.exec();
}

// value is both the initial text and the result. It changes only on OK, so a cancelled dialog
// leaves the caller's value as it was.
bool QtPrompter::Input(const std::string& text, const std::string& caption, std::string& value) {
  QInputDialog dialog(Parent());
  dialog.setObjectName("TikoraInput");
  dialog.setWindowTitle(CaptionText(caption));
  dialog.setLabelText(QString::fromStdString(text));
  dialog.setTextValue(QString::fromStdString(value));
  if (dialog.exec() != QDialog::Accepted) return false;
  value = dialog.textValue().toStdString();
  return true;
}

}  // namespace tikora::gui
