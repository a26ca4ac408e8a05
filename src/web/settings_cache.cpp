#include "web/settings_cache.h"

#include <time.h>

namespace tikora::web {
namespace {

// Longer than any file system's timestamp granularity (FAT: 2 seconds).
constexpr time_t kSettledFileSeconds = 2;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (stat(path.c_str(), &st) != 0) {
    stamp.settled = true;  // a file that appears later shows as existing
    return stamp;
  }
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.settled = now.tv_sec - st.st_mtim.tv_sec >= kSettledFileSeconds;
  return stamp;
}

bool FileStamp::Unchanged(const FileStamp& earlier) const {
  if (!earlier.settled || exists != earlier.exists) return false;
  return !exists || (device == earlier.device && inode == earlier.inode && size == earlier.size &&
                     SameTime(modified, earlier.modified));
}

SettingsCache::SettingsCache(TConfig& config) : config_(config) {
  stamps_ = StampFiles();
  (void)config_.Load();  // the web variant always carries on
  as_read_ = config_;
}

void SettingsCache::StartRequest() {
  static_cast<TSettings&>(config_) = as_read_;
  const std::array<FileStamp, 2> now = StampFiles();
  if (now[0].Unchanged(stamps_[0]) && now[1].Unchanged(stamps_[1])) return;
  stamps_ = now;
  config_.LoadStationOptions();
  config_.LoadDataOptions();
  as_read_ = config_;
}

std::array<FileStamp, 2> SettingsCache::StampFiles() const {
  return {FileStamp::Of(config_.StationIniFile()), FileStamp::Of(config_.DataIniFile())};
}

}  // namespace tikora::web
