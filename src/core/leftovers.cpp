/*
 * Recognises the names of session temporary files and deletes those in one folder whose last write
 * time is older than kStaleTemporaryFileAge, counting each successful removal.
 */
#include "core/leftovers.h"

#include <filesystem>
#include <system_error>

namespace tikora {

bool IsSessionTemporaryFile(std::string_view name) {
  constexpr std::string_view kPrefix = "sess_";
  constexpr std::size_t kIdLength = 32;
  // A name matches only as "sess_", then exactly 32 lower-case hex digits, then ".tmp" and
  // anything after it. An upper-case digit fails.
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + kIdLength) return false;
  const std::string_view id = name.substr(kPrefix.size(), kIdLength);
  return id.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
         name.substr(kPrefix.size() + kIdLength).starts_with(".tmp");
}

std::size_t RemoveStaleSessionTemporaryFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  const auto stale_before = fs::file_time_type::clock::now() - kStaleTemporaryFileAge;
  std::size_t removed = 0;
  std::error_code ec;
  // If the folder cannot be opened, the loop does not run and 0 is returned.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!IsSessionTemporaryFile(entry.path().filename().string())) continue;
    std::error_code time_error;
    const auto written = fs::last_write_time(entry.path(), time_error);
    // An entry whose time cannot be read is kept. A removal that fails is not counted.
    if (!time_error && written < stale_before) removed += fs::remove(entry.path(), ec) ? 1 : 0;
  }
  return removed;
}

}  // namespace tikora
