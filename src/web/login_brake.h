// The brake on guessing passwords: failed log-ins make further attempts wait, per login ID and
// per client address.
//
// Each key (a login ID, any letter case; a client address) has a count of failed log-ins and the
// time of the last one, kept in a file "brake_<hash>" of the session folder, so that every CGI
// process and FastCGI worker sees the same count. After a few free failures each further failure
// doubles the wait before the next attempt is checked, up to a short cap: a guesser gets a few
// dozen tries an hour, while an attacker who fails on purpose can keep a real user waiting for
// no more than the cap after each of its own attempts. A count is forgotten a while after its
// last failure, and a correct log-in clears the count of its login ID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tikora::web {

struct BrakeRule {
  int free_failures;              // failures that cost no wait
  std::int64_t max_wait_seconds;  // the cap of the doubling wait
};

inline constexpr BrakeRule kLoginIdBrake{5, 30};
// An office behind one address has many users, each of whom may mistype.
inline constexpr BrakeRule kAddressBrake{20, 60};
// A count is forgotten this long after its last failure.
inline constexpr std::int64_t kBrakeMemorySeconds = 15 * 60;

class LoginBrake {
 public:
  explicit LoginBrake(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The seconds still to wait before a log-in as `login` from `address` may be checked; 0 when
  // it may be checked now. `now_ms` is any clock in milliseconds that moves forward.
  std::int64_t WaitSeconds(std::string_view login, std::string_view address,
                           std::int64_t now_ms) const;

  void RecordFailure(std::string_view login, std::string_view address, std::int64_t now_ms) const;
  void RecordSuccess(std::string_view login) const;

  // Removes the files of counts forgotten by `now_ms`; returns how many were removed.
  std::size_t SweepForgotten(std::int64_t now_ms) const;

 private:
  std::filesystem::path FileOf(std::string_view kind, std::string_view key) const;

  std::filesystem::path folder_;
};

}  // namespace tikora::web
