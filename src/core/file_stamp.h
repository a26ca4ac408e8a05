// What stat shows of a file or folder, to tell whether it changed since its content was read.
//
// A file is taken as unchanged while it exists (or not) as before and its device, inode, size and
// modification time stay the same. That holds only for a settled stamp: file systems stamp
// changes with a coarse clock (whole seconds, FAT two), so a file modified less than
// kSettledSeconds before its content was read may change again and keep all of them. Such a file
// is read again the next time.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

namespace tikora {

// No file system's timestamp granularity is coarser (FAT: 2 seconds).
inline constexpr time_t kSettledSeconds = 2;

struct StatStamp {
  bool exists = false;
  bool settled = false;  // see IsSettled; a missing file is settled (it shows when it appears)
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  // The stamp of an existing file from its stat; settled is for the caller to decide.
  static StatStamp FromStat(const struct stat& st);
  // The stamp of `path` (stat follows links), taken right before the file is read: settled when
  // the file's last change lies kSettledSeconds or more before now.
  static StatStamp Take(const std::string& path);

  // Whether the file can still be taken as it was read when `earlier` was taken.
  bool Unchanged(const StatStamp& earlier) const;
};

// Whether a file last modified at `modified` and read at `read_at` holds no change that its stamp
// could miss. Whole seconds are compared: a later change then carries a later second.
bool IsSettled(const timespec& modified, const timespec& read_at);

// The wall-clock time now (CLOCK_REALTIME, the clock file systems stamp changes with).
timespec WallClockNow();

}  // namespace tikora
