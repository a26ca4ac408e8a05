// The automatic backup's timer in the desktop program: a QTimer on the user-interface thread. It
// fires between the handling of other events, also while a modal window is open, never in the
// middle of another handler.
#pragma once

#include <QTimer>

#include "admin/backup_timer.h"

namespace tikora::gui {

class QtBackupTimer : public admin::BackupTimer {
 public:
  QtBackupTimer();
  void Start(std::int64_t interval_ms, std::function<void()> on_tick) override;
  void Stop() override;
  bool Running() const { return timer_.isActive(); }
  std::int64_t Interval() const { return timer_.interval(); }

 private:
  QTimer timer_;
  std::function<void()> on_tick_;
};

}  // namespace tikora::gui
