// The brake on guessing passwords.
//
// Failures are counted per pair of login ID (any letter case) and client address, per address and
// per login ID, in files "brake_<hash>" of the session folder, so that every CGI process and
// FastCGI worker sees the same counts. Only the pair's count makes an attempt wait: after a few
// free failures each further failure doubles the wait before the pair's next attempt is checked,
// up to a cap. The counts per address and per login ID brake more loosely: while one of them is
// past its threshold (an address trying many login IDs, a login ID tried from many addresses) the
// pairs it belongs to have no free failures, so every failure there starts the doubling wait. A
// pair without failures is thus always checked at once: failures of other login IDs at the same
// address, or of the same login ID at other addresses, never keep a user out.
//
// Deciding and counting are one step under one lock, taken before the password is checked: an
// attempt that may be checked is counted as a failure at once, and a correct log-in takes that
// count back. Attempts arriving together therefore see each other, and while a pair waits no
// attempt of it is checked, however many arrive at once. A count is forgotten a while after its
// last failure.
//
// docs/web.md gives the figures this yields for one guessing machine and for an office
// behind one address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tikora::web {

// Failures of one pair that cost no wait while neither its address nor its login ID is past its
// threshold.
inline constexpr std::int64_t kPairFreeFailures = 5;
// The doubling wait of a pair (1 s, 2 s, 4 s, ...) stops growing here.
inline constexpr std::int64_t kPairMaxWaitSeconds = 120;
// Past this many failures of one address (any login IDs), or of one login ID (any addresses), the
// pairs of that address or login ID have no free failures.
inline constexpr std::int64_t kAddressThreshold = 20;
inline constexpr std::int64_t kLoginIdThreshold = 10;
// A count is forgotten this long after its last failure.
inline constexpr std::int64_t kBrakeMemorySeconds = 15 * 60;

struct BrakeDecision {
  enum class Verdict {
    Check,        // check the password now; the attempt is counted as a failure already
    Wait,         // refuse without checking; wait_seconds tells how long
    Unavailable,  // the counts cannot be kept: refuse without checking
  };
  Verdict verdict = Verdict::Unavailable;
  std::int64_t wait_seconds = 0;
  std::string problem;  // why the counts cannot be kept, for the log; empty otherwise
};

class LoginBrake {
 public:
  explicit LoginBrake(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Decides whether a log-in as `login` from `address` may be checked now and, when it may, counts
  // it as a failure in the same step. `now_ms` is any clock in milliseconds that moves forward.
  BrakeDecision Admit(std::string_view login, std::string_view address, std::int64_t now_ms) const;

  // A checked log-in was correct: the pair's count is cleared and the failure that Admit counted
  // for the address and the login ID is taken back.
  void Succeeded(std::string_view login, std::string_view address) const;

  // The seconds a log-in as `login` from `address` would still have to wait at `now_ms`; changes
  // nothing.
  std::int64_t WaitSeconds(std::string_view login, std::string_view address,
                           std::int64_t now_ms) const;

  // Removes the files of counts forgotten by `now_ms`; returns how many were removed.
  std::size_t SweepForgotten(std::int64_t now_ms) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tikora::web
