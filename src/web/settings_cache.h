// The web program's settings across the requests of one process.
//
// Each request must see the administrator's latest settings and none of the values an earlier
// request of the same process set (a page sets LastAcct, a log-in CurrentUserId, ...). Reading
// both settings files at every request does that, but a FastCGI process would pay for it at every
// request. Here the files are read again only when one of them changed on disk; otherwise the
// values as last read are put back.
#pragma once

#include <sys/stat.h>

#include <array>
#include <string>

#include "core/config.h"

namespace tikora::web {

// One state of a file as `stat` shows it, taken before the file is read. A file is seen as
// unchanged while its device, inode, size and modification time stay the same. A file modified
// shortly before it was read is not trusted: a second change within the file system's
// timestamp granularity could leave all of them the same.
struct FileStamp {
  bool exists = false;
  bool settled = false;  // modified at least kSettledFileSeconds before the stamp was taken
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileStamp Of(const std::string& path);
  // Whether the file can still be taken as it was read at `earlier`.
  bool Unchanged(const FileStamp& earlier) const;
};

class SettingsCache {
 public:
  // Reads the settings (TConfig::Load) and keeps the values.
  explicit SettingsCache(TConfig& config);

  // Before each request: the settings files are read again when one of them changed since the
  // last reading (or may have), else every setting and run-time value goes back to the value as
  // last read.
  void StartRequest();

 private:
  std::array<FileStamp, 2> StampFiles() const;

  TConfig& config_;
  std::array<FileStamp, 2> stamps_;  // program and data settings file, taken before reading
  TSettings as_read_;
};

}  // namespace tikora::web
