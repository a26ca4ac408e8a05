// The desktop program's Progress: a window-modal progress dialog with a Cancel button over the
// window the user works in.
#pragma once

#include <QProgressDialog>
#include <QString>

#include "admin/progress.h"

class QWidget;

namespace tikora::gui {

class ProgressDialog : public admin::Progress {
 public:
  // How long an operation runs before its dialog shows, in milliseconds.
  static constexpr int kDefaultDelayMs = 500;

  // `title` names the operation (window title and label). The dialog shows once the operation
  // has run `delay_ms`; shorter ones never show it.
  ProgressDialog(QWidget* parent, const QString& title, int delay_ms = kDefaultDelayMs);

  // Moves the bar and, once the dialog shows, lets the program handle its events: the windows
  // repaint and Cancel can be clicked (the dialog's modality keeps the rest of the window still).
  void Report(std::int64_t done, std::int64_t total) override;
  // True once Cancel was clicked or the dialog closed.
  bool Cancelled() const override;

  QProgressDialog& Dialog() { return dialog_; }

 private:
  QProgressDialog dialog_;
};

}  // namespace tikora::gui
