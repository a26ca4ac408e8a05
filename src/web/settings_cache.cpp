/*
 * Before each request, restores the settings as last read, rereading both files only when a stamp
 * differs from those taken before the last reading.
 */
#include "web/settings_cache.h"

namespace tikora::web {

SettingsCache::SettingsCache(TConfig& config) : config_(config) {
  // The files are stamped before they are read, so a write made during the read counts as a change
  // at the next request.
  stamps_ = StampFiles();
  (void)config_.Load();  // the web variant always carries on
  as_read_ = config_;
}

void SettingsCache::StartRequest() {
  static_cast<TSettings&>(config_) = as_read_;
  const std::array<StatStamp, 2> now = StampFiles();
  if (now[0].Unchanged(stamps_[0]) && now[1].Unchanged(stamps_[1])) return;
  stamps_ = now;
  config_.LoadStationOptions();
  config_.LoadDataOptions();
  as_read_ = config_;
}

std::array<StatStamp, 2> SettingsCache::StampFiles() const {
  return {StatStamp::Take(config_.StationIniFile()), StatStamp::Take(config_.DataIniFile())};
}

}  // namespace tikora::web
