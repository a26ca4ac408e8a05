#include "gui/platform/progress_dialog.h"

#include <QCoreApplication>

#include <algorithm>

namespace tikora::gui {

namespace {
constexpr int kSteps = 1000;  // the bar's range: totals of any size fit an int
}

ProgressDialog::ProgressDialog(QWidget* parent, const QString& title, int delay_ms)
    : dialog_(title, QStringLiteral("Cancel"), 0, kSteps, parent) {
  dialog_.setObjectName("ProgressDialog");
  dialog_.setWindowTitle(title);
  dialog_.setWindowModality(Qt::WindowModal);
  dialog_.setAutoClose(false);
  dialog_.setAutoReset(false);
  dialog_.setMinimumDuration(delay_ms);
  dialog_.setValue(0);  // starts the clock the delay counts on
}

void ProgressDialog::Report(std::int64_t done, std::int64_t total) {
  if (dialog_.wasCanceled()) return;
  if (total > 0) {
    dialog_.setMaximum(kSteps);
    // At least 1: the dialog takes the minimum for a new start and would not show.
    dialog_.setValue(static_cast<int>(std::clamp<std::int64_t>(done * kSteps / total, 1, kSteps)));
  } else {
    dialog_.setMaximum(0);  // a busy bar
    dialog_.setValue(1);
  }
  if (dialog_.isVisible()) QCoreApplication::processEvents();
}

bool ProgressDialog::Cancelled() const {
  return dialog_.wasCanceled();
}

}  // namespace tikora::gui
