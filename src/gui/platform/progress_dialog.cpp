#include "gui/platform/progress_dialog.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>

namespace tikora::gui {

namespace {
constexpr int kSteps = 1000;  // the bar's range: totals of any size fit an int
// The dialog is updated (and events handled) at most this often: often enough for a smooth bar
// and a prompt Cancel, rarely enough to cost nothing measurable.
constexpr qint64 kUpdateEveryMs = 50;
// Wide enough for a label line naming a file and for the bar to show its movement.
constexpr int kMinimumWidthInCharacters = 60;
}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent, QString title, QString label, int delay_ms)
    : parent_(parent), title_(std::move(title)), label_(std::move(label)), delay_ms_(delay_ms) {
  clock_.start();
}

ProgressDialog::~ProgressDialog() {
  delete dialog_.data();
}

void ProgressDialog::Report(std::int64_t done, std::int64_t total) {
  if (!dialog_) {
    if (clock_.elapsed() < delay_ms_) return;
    dialog_ = new QProgressDialog(label_, QStringLiteral("Cancel"), 0, kSteps, parent_.data());
    dialog_->setObjectName("ProgressDialog");
    dialog_->setMinimumWidth(dialog_->fontMetrics().averageCharWidth() * kMinimumWidthInCharacters);
    dialog_->setWindowTitle(title_);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(0);
    dialog_->show();
  } else if (last_update_.isValid() && last_update_.elapsed() < kUpdateEveryMs) {
    return;
  }
  last_update_.start();
  if (dialog_->wasCanceled()) return;
  if (total > 0) {
    dialog_->setRange(0, kSteps);
    dialog_->setValue(static_cast<int>(std::clamp<std::int64_t>(done * kSteps / total, 0, kSteps)));
  } else {
    dialog_->setRange(0, 0);  // a busy bar
  }
  QCoreApplication::processEvents();
}

bool ProgressDialog::Cancelled() const {
  return dialog_ && dialog_->wasCanceled();
}

}  // namespace tikora::gui
