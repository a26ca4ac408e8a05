#include "web/login_brake.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/text_case.h"

namespace tikora::web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFilePrefix = "brake_";
constexpr std::string_view kLockName = "brake.lock";
constexpr std::string_view kTemporaryName = "brake.tmp";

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

std::string SystemProblem(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

Count Parse(std::string_view text) {
  Count count;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, count.failures);
  if (error != std::errc() || next == end || *next != ' ') return {};
  if (std::from_chars(next + 1, end, count.last_ms).ec != std::errc()) return {};
  return count;
}

bool Forgotten(const Count& count, std::int64_t now_ms) {
  return count.failures <= 0 || now_ms - count.last_ms >= kBrakeMemorySeconds * 1000 ||
         now_ms < count.last_ms - kBrakeMemorySeconds * 1000;  // a clock set back far
}

// The milliseconds a pair with `count` still waits at `now_ms`.
std::int64_t WaitMs(const Count& count, std::int64_t free_failures, std::int64_t now_ms) {
  if (Forgotten(count, now_ms) || count.failures <= free_failures) return 0;
  const std::int64_t doublings = std::min<std::int64_t>(count.failures - free_failures - 1, 20);
  const std::int64_t wait_ms =
      std::min<std::int64_t>(std::int64_t{1000} << doublings, kPairMaxWaitSeconds * 1000);
  // A clock set back does not lengthen the wait beyond its own length.
  return std::max<std::int64_t>(0, std::min(count.last_ms + wait_ms - now_ms, wait_ms));
}

// The counts of the folder, read and written only while the folder's lock file is held
// exclusively, so that deciding on an attempt and counting it is one step for all processes.
class LockedCounts {
 public:
  explicit LockedCounts(const fs::path& folder) : folder_(folder) {
    const fs::path lock = folder_ / kLockName;
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      problem_ = SystemProblem("Cannot open the log-in brake's lock", lock);
      return;
    }
    int locked;
    while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) problem_ = SystemProblem("Cannot lock", lock);
  }
  ~LockedCounts() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  LockedCounts(const LockedCounts&) = delete;
  LockedCounts& operator=(const LockedCounts&) = delete;

  // Empty while the lock is held; else why it is not.
  const std::string& problem() const { return problem_; }

  fs::path FileOf(std::string_view key) const {
    return folder_ / (std::string(kFilePrefix) + Hash(key));
  }

  // The count of `path` as of `now_ms` (a forgotten count is none). nullopt when its file exists
  // but cannot be read.
  std::optional<Count> Read(const fs::path& path, std::int64_t now_ms) {
    std::optional<Count> count = ReadStored(path);
    if (count && Forgotten(*count, now_ms)) return Count{};
    return count;
  }

  // The count of `path` as stored.
  std::optional<Count> ReadStored(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return Count{};
      problem_ = SystemProblem("Cannot read", path);
      return std::nullopt;
    }
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return Parse(text);
  }

  // Stores `count` through a temporary file and a rename, so that a process killed while writing
  // leaves the old count; no count removes the file. False, with problem() set, on failure.
  bool Write(const fs::path& path, const Count& count) {
    if (count.failures <= 0) {
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
      problem_ = SystemProblem("Cannot remove", path);
      return false;
    }
    const fs::path temporary = folder_ / kTemporaryName;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      problem_ = SystemProblem("Cannot create", temporary);
      return false;
    }
    const std::string text = std::to_string(count.failures) + " " + std::to_string(count.last_ms);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
      problem_ = SystemProblem("Cannot write", path);
      ::unlink(temporary.c_str());
      return false;
    }
    return true;
  }

 private:
  fs::path folder_;
  int fd_ = -1;
  std::string problem_;
};

// The three counts an attempt touches.
struct Keys {
  fs::path pair, address, login;
};

Keys KeysOf(const LockedCounts& counts, std::string_view login, std::string_view address) {
  const std::string id = AsciiLowered(login);
  return {counts.FileOf("pair\n" + id + "\n" + std::string(address)),
          counts.FileOf("address\n" + std::string(address)), counts.FileOf("id\n" + id)};
}

// The pair's free failures: none while its address or its login ID is past its threshold.
std::int64_t FreeFailures(const Count& address, const Count& login) {
  return address.failures > kAddressThreshold || login.failures > kLoginIdThreshold
             ? 0
             : kPairFreeFailures;
}

std::int64_t ToSeconds(std::int64_t ms) {
  return (ms + 999) / 1000;
}

}  // namespace

BrakeDecision LoginBrake::Admit(std::string_view login, std::string_view address,
                                std::int64_t now_ms) const {
  using Verdict = BrakeDecision::Verdict;
  LockedCounts counts(folder_);
  if (!counts.problem().empty()) return {Verdict::Unavailable, 0, counts.problem()};
  const Keys keys = KeysOf(counts, login, address);
  std::optional<Count> pair = counts.Read(keys.pair, now_ms);
  std::optional<Count> by_address = counts.Read(keys.address, now_ms);
  std::optional<Count> by_login = counts.Read(keys.login, now_ms);
  if (!pair || !by_address || !by_login) return {Verdict::Unavailable, 0, counts.problem()};

  if (const std::int64_t wait = WaitMs(*pair, FreeFailures(*by_address, *by_login), now_ms);
      wait > 0)
    return {Verdict::Wait, ToSeconds(wait), {}};

  for (auto [path, count] : {std::pair{&keys.pair, &*pair}, std::pair{&keys.address, &*by_address},
                             std::pair{&keys.login, &*by_login}}) {
    ++count->failures;
    count->last_ms = now_ms;
    if (!counts.Write(*path, *count)) return {Verdict::Unavailable, 0, counts.problem()};
  }
  return {Verdict::Check, 0, {}};
}

void LoginBrake::Succeeded(std::string_view login, std::string_view address) const {
  LockedCounts counts(folder_);
  if (!counts.problem().empty()) return;  // the attempt stays counted: it brakes a little more
  const Keys keys = KeysOf(counts, login, address);
  counts.Write(keys.pair, Count{});
  for (const fs::path* path : {&keys.address, &keys.login}) {
    std::optional<Count> count = counts.ReadStored(*path);
    if (count && count->failures > 0) {
      --count->failures;
      counts.Write(*path, *count);
    }
  }
}

std::int64_t LoginBrake::WaitSeconds(std::string_view login, std::string_view address,
                                     std::int64_t now_ms) const {
  LockedCounts counts(folder_);
  const Keys keys = KeysOf(counts, login, address);
  const Count pair = counts.Read(keys.pair, now_ms).value_or(Count{});
  const Count by_address = counts.Read(keys.address, now_ms).value_or(Count{});
  const Count by_login = counts.Read(keys.login, now_ms).value_or(Count{});
  return ToSeconds(WaitMs(pair, FreeFailures(by_address, by_login), now_ms));
}

std::size_t LoginBrake::SweepForgotten(std::int64_t now_ms) const {
  LockedCounts counts(folder_);
  if (!counts.problem().empty()) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (!entry.path().filename().string().starts_with(kFilePrefix)) continue;
    const std::optional<Count> count = counts.Read(entry.path(), now_ms);
    if (count && count->failures == 0) removed += fs::remove(entry.path(), ec) ? 1 : 0;
  }
  return removed;
}

}  // namespace tikora::web
