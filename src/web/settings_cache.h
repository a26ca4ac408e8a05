// The web program's settings across the requests of one process.
//
// Each request must see the administrator's latest settings and none of the values an earlier
// request of the same process set (a page sets LastAcct, a log-in CurrentUserId, ...). Reading
// both settings files at every request does that, but a FastCGI process would pay for it at every
// request. Here the files are read again only when one of them changed on disk; otherwise the
// values as last read are put back (a file changed shortly before it was read counts as changed,
// see core/file_stamp.h).
#pragma once

#include <array>
#include <string>

#include "core/config.h"
#include "core/file_stamp.h"

namespace tikora::web {

class SettingsCache {
 public:
  // Reads the settings (TConfig::Load) and keeps the values.
  explicit SettingsCache(TConfig& config);

  // Before each request: the settings files are read again when one of them changed since the
  // last reading (or may have), else every setting and run-time value goes back to the value as
  // last read.
  void StartRequest();

 private:
  std::array<StatStamp, 2> StampFiles() const;

  TConfig& config_;
  std::array<StatStamp, 2> stamps_;  // program and data settings file, taken before reading
  TSettings as_read_;
};

}  // namespace tikora::web
