/*
 * Builds stat-based stamps and compares them to decide whether a file read earlier can be trusted
 * as unchanged. Take records the clock before calling stat, and Unchanged accepts matching stamps
 * only when the earlier stamp was settled.
 */
#include "core/file_stamp.h"

namespace tikora {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

StatStamp StatStamp::FromStat(const struct stat& st) {
  StatStamp stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  return stamp;
}

StatStamp StatStamp::Take(const std::string& path) {
  // The clock is read before stat. A change between the two reads gets a modification time after
  // `now`, so the stamp comes out unsettled.
  const timespec now = WallClockNow();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    StatStamp missing;
    missing.settled = true;
    return missing;
  }
  StatStamp stamp = FromStat(st);
  stamp.settled = IsSettled(stamp.modified, now);
  return stamp;
}

bool StatStamp::Unchanged(const StatStamp& earlier) const {
  // An unsettled earlier stamp never counts as unchanged, so the file is read again.
  if (!earlier.settled || exists != earlier.exists) return false;
  return !exists || (device == earlier.device && inode == earlier.inode && size == earlier.size &&
                     SameTime(modified, earlier.modified));
}

bool IsSettled(const timespec& modified, const timespec& read_at) {
  // Only whole seconds count. For a change at 100.9 s, a read at 102.0 gives 102 - 100 = 2
  // (settled), while a read at 101.99 gives 1 (not settled).
  return read_at.tv_sec - modified.tv_sec >= kSettledSeconds;
}

timespec WallClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace tikora
