// The desktop program's Progress: a window-modal progress dialog with a Cancel button over the
// window the user works in.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include "admin/progress.h"

class QWidget;

namespace tikora::gui {

class ProgressDialog : public admin::Progress {
 public:
  // How long an operation runs before its dialog shows, in milliseconds.
  static constexpr int kDefaultDelayMs = 500;

  // `title` names the operation (the window title); `label` says what it is doing and what
  // Cancel will leave behind. The dialog is made at the first report after `delay_ms` (shorter
  // operations never show it, and no dialog can appear while the operation asks a question
  // before its work starts).
  ProgressDialog(QWidget* parent, QString title, QString label, int delay_ms = kDefaultDelayMs);
  ~ProgressDialog() override;

  // Moves the bar and lets the program handle its events (at most every 50 ms): the windows
  // repaint and Cancel can be clicked (the dialog's modality keeps the window under it still).
  void Report(std::int64_t done, std::int64_t total) override;
  // True once Cancel was clicked or the dialog closed.
  bool Cancelled() const override;

  // The dialog, once shown (else null).
  QProgressDialog* Dialog() const { return dialog_.data(); }

 private:
  QPointer<QWidget> parent_;
  QString title_;
  QString label_;
  int delay_ms_;
  QElapsedTimer clock_;               // since the operation began
  QElapsedTimer last_update_;         // since the dialog was last updated
  QPointer<QProgressDialog> dialog_;  // a child of the parent, which may also delete it
};

}  // namespace tikora::gui
