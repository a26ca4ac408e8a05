#include "web/login_brake.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "core/text_case.h"

namespace tikora::web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFilePrefix = "brake_";

struct Count {
  std::int64_t failures = 0;
  std::int64_t last_ms = 0;
};

// FNV-1a, 64 bits: a file name for any key, without the key's characters.
std::string Hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

Count Parse(std::string_view text) {
  Count count;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, count.failures);
  if (error != std::errc() || next == end || *next != ' ') return {};
  if (std::from_chars(next + 1, end, count.last_ms).ec != std::errc()) return {};
  return count;
}

std::string ReadFd(int fd) {
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

Count ReadCount(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ::flock(fd, LOCK_SH);
  const Count count = Parse(ReadFd(fd));
  ::close(fd);
  return count;
}

// Changes the count of `path` under an exclusive lock, so that failures of processes running at
// once all count.
template <typename Change>
void UpdateCount(const fs::path& path, Change&& change) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // an unwritable folder: the log-in itself reports it
  ::flock(fd, LOCK_EX);
  Count count = Parse(ReadFd(fd));
  change(count);
  const std::string text = std::to_string(count.failures) + " " + std::to_string(count.last_ms);
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0) {
    // Nothing to do: a count that cannot be kept brakes less, and the log-in goes on.
  }
  ::close(fd);
}

bool Forgotten(const Count& count, std::int64_t now_ms) {
  return count.failures == 0 || now_ms - count.last_ms >= kBrakeMemorySeconds * 1000 ||
         now_ms < count.last_ms - kBrakeMemorySeconds * 1000;  // a clock set back far
}

std::int64_t Wait(const Count& count, const BrakeRule& rule, std::int64_t now_ms) {
  if (Forgotten(count, now_ms) || count.failures <= rule.free_failures) return 0;
  const std::int64_t doublings =
      std::min<std::int64_t>(count.failures - rule.free_failures - 1, 20);
  const std::int64_t wait_ms =
      std::min<std::int64_t>(std::int64_t{1000} << doublings, rule.max_wait_seconds * 1000);
  const std::int64_t left_ms = std::min(count.last_ms + wait_ms - now_ms, wait_ms);
  return left_ms <= 0 ? 0 : (left_ms + 999) / 1000;
}

}  // namespace

fs::path LoginBrake::FileOf(std::string_view kind, std::string_view key) const {
  return folder_ / (std::string(kFilePrefix) + Hash(std::string(kind) + '\n' + std::string(key)));
}

std::int64_t LoginBrake::WaitSeconds(std::string_view login, std::string_view address,
                                     std::int64_t now_ms) const {
  return std::max(Wait(ReadCount(FileOf("id", AsciiLowered(login))), kLoginIdBrake, now_ms),
                  Wait(ReadCount(FileOf("address", address)), kAddressBrake, now_ms));
}

void LoginBrake::RecordFailure(std::string_view login, std::string_view address,
                               std::int64_t now_ms) const {
  auto add = [now_ms](Count& count) {
    if (Forgotten(count, now_ms)) count = {};
    ++count.failures;
    count.last_ms = now_ms;
  };
  UpdateCount(FileOf("id", AsciiLowered(login)), add);
  UpdateCount(FileOf("address", address), add);
}

void LoginBrake::RecordSuccess(std::string_view login) const {
  std::error_code ec;
  fs::remove(FileOf("id", AsciiLowered(login)), ec);
}

std::size_t LoginBrake::SweepForgotten(std::int64_t now_ms) const {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (!entry.path().filename().string().starts_with(kFilePrefix)) continue;
    if (Forgotten(ReadCount(entry.path()), now_ms)) removed += fs::remove(entry.path(), ec) ? 1 : 0;
  }
  return removed;
}

}  // namespace tikora::web
