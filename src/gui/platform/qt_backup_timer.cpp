#include "gui/platform/qt_backup_timer.h"

#include <limits>

namespace tikora::gui {

QtBackupTimer::QtBackupTimer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (on_tick_) on_tick_();
  });
}

void QtBackupTimer::Start(std::int64_t interval_ms, std::function<void()> on_tick) {
  timer_.stop();
  on_tick_ = std::move(on_tick);
  // A zero interval would fire continuously; QTimer takes at most INT_MAX milliseconds (24 days).
  if (interval_ms <= 0) return;
  const auto limit = static_cast<std::int64_t>(std::numeric_limits<int>::max());
  timer_.start(static_cast<int>(std::min(interval_ms, limit)));
}

void QtBackupTimer::Stop() {
  timer_.stop();
}

}  // namespace tikora::gui
