/*
 * Default Progress reports nothing and is never cancelled; ProgressMeter passes its count to a
 * Progress at each grain boundary and turns a cancel seen there into OperationCancelled.
 */
#include "admin/progress.h"

#include "core/language.h"

namespace tikora::admin {

void Progress::Report(std::int64_t, std::int64_t) {}

bool Progress::Cancelled() const {
  return false;
}

Progress& NoProgress() {
  static Progress none;
  return none;
}

OperationCancelled::OperationCancelled()
    : std::runtime_error(TranslateMessage("Operation cancelled")) {}

ProgressMeter::ProgressMeter(Progress& progress, std::int64_t total, std::int64_t grain)
    : progress_(progress),
      total_(total),
      grain_(grain > 0 ? grain : kGrain),
      next_report_(grain_) {}

void ProgressMeter::Report() {
  // The next report waits for the next multiple of the grain above the count: with grain 1000 and
  // done 2500, the next report comes at 3000.
  next_report_ = (done_ / grain_ + 1) * grain_;
  progress_.Report(done_, total_);
  if (progress_.Cancelled()) throw OperationCancelled();
}

}  // namespace tikora::admin
