// Progress of a long operation and the user's wish to stop it. The operations of the data
// manager that can run for seconds on a large table take a Progress; the desktop program shows it
// in a dialog with a Cancel button, headless callers pass NoProgress().
#pragma once

#include <cstdint>
#include <stdexcept>

namespace tikora::admin {

class Progress {
 public:
  virtual ~Progress() = default;
  // `done` of `total` units are finished (`total` 0: the amount is not known). A report may let
  // the user interface handle its events.
  virtual void Report(std::int64_t done, std::int64_t total);
  // True once the user asked to stop; asked right after each report.
  virtual bool Cancelled() const;
};

// Reports nothing and is never cancelled: the default of every operation.
Progress& NoProgress();

// Thrown at a report point of a cancelled operation. An operation that runs in one transaction
// has rolled it back before the error leaves it, so nothing of its work stays.
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled();
};

// Counts the units of one operation and reports them every `grain` units, so that a report costs
// nothing measurable however many units there are. Every report checks for a cancel.
class ProgressMeter {
 public:
  static constexpr std::int64_t kGrain = 1000;

  ProgressMeter(Progress& progress, std::int64_t total, std::int64_t grain = kGrain);

  // `units` more are done; reports when a multiple of the grain was passed. Throws
  // OperationCancelled when the report finds the operation cancelled.
  void Advance(std::int64_t units = 1) {
    done_ += units;
    if (done_ >= next_report_) Report();
  }
  // Reports now (and throws OperationCancelled when cancelled).
  void Report();
  std::int64_t Done() const { return done_; }

 private:
  Progress& progress_;
  std::int64_t total_;
  std::int64_t grain_;
  std::int64_t done_ = 0;
  std::int64_t next_report_;
};

}  // namespace tikora::admin
