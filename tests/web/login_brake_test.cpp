// The brake on guessing passwords: counts per login ID and per client address, shared through
// files, and the log-in page that tells the user to wait.

#include "web/login_brake.h"

#include "web_fixture.h"

namespace tikora::web::test {
namespace {

class LoginBrakeTest : public WebTest {
 protected:
  // The seconds to wait after a number of failures of one login ID from one address, as another
  // process (a fresh brake on the same folder) sees it.
  std::int64_t WaitAfter(int failures, const std::string& login, std::int64_t at_ms) {
    const LoginBrake brake(folder_ + "Temp/");
    const std::string address = "10.0.0." + login;  // one address per login ID
    for (int i = 0; i < failures; ++i) brake.RecordFailure(login, address, at_ms);
    return LoginBrake(folder_ + "Temp/").WaitSeconds(login, address, at_ms);
  }
};

TEST_F(LoginBrakeTest, WaitsGrowPerLoginIdUpToTheirCap) {
  fs::create_directories(folder_ + "Temp");
  struct Case {
    int failures;
    std::int64_t wait;
  };
  const Case cases[] = {{kLoginIdBrake.free_failures, 0},
                        {kLoginIdBrake.free_failures + 1, 1},
                        {kLoginIdBrake.free_failures + 2, 2},
                        {kLoginIdBrake.free_failures + 4, 8},
                        {kLoginIdBrake.free_failures + 10, kLoginIdBrake.max_wait_seconds}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(WaitAfter(c.failures, "user" + std::to_string(n++), 1'000'000), c.wait);
  }
  const LoginBrake brake(folder_ + "Temp/");
  // The wait runs from the last failure; the login ID counts in any letter case.
  EXPECT_EQ(brake.WaitSeconds("USER4", "10.9.9.9", 1'000'000 + 29'500), 1);
  EXPECT_EQ(brake.WaitSeconds("user4", "10.9.9.9", 1'000'000 + 30'000), 0);
  // A clock set back does not lengthen the wait beyond its cap.
  EXPECT_EQ(brake.WaitSeconds("user4", "", 1'000'000 - 600'000), kLoginIdBrake.max_wait_seconds);
  // Counts are forgotten a while after their last failure, and cleared by a correct log-in.
  EXPECT_EQ(WaitAfter(1, "user4", 1'000'000 + kBrakeMemorySeconds * 1000), 0);
  brake.RecordSuccess("user3");
  EXPECT_EQ(brake.WaitSeconds("user3", "", 1'000'000), 0);
  EXPECT_GT(brake.SweepForgotten(1'000'000 + 2 * kBrakeMemorySeconds * 1000), 0u);
  EXPECT_EQ(brake.WaitSeconds("user2", "", 1'000'000), 0);
}

TEST_F(LoginBrakeTest, OneAddressTryingManyLoginIdsIsBraked) {
  fs::create_directories(folder_ + "Temp");
  const LoginBrake brake(folder_ + "Temp/");
  for (int i = 0; i <= kAddressBrake.free_failures; ++i)
    brake.RecordFailure("user" + std::to_string(i), "10.0.0.7", 5000);
  EXPECT_EQ(brake.WaitSeconds("someone", "10.0.0.7", 5000), 1);
  EXPECT_EQ(brake.WaitSeconds("someone", "10.0.0.8", 5000), 0) << "other addresses are free";
}

TEST_F(LoginBrakeTest, TheLogInPageTellsTheUserToWaitAndChecksNothingMeanwhile) {
  for (int i = 0; i < kLoginIdBrake.free_failures; ++i)
    EXPECT_EQ(LogIn("alice", "guess" + std::to_string(i)).Status(), 200);
  EXPECT_EQ(LogIn("alice", "guess").Status(), 200) << "the failure that starts the brake";

  // The right password is not even checked while the brake holds.
  const Response braked = LogIn("alice", "secret");
  EXPECT_EQ(braked.Status(), 429);
  EXPECT_NE(braked.Body().find("Too many failed sign-ins. Please wait 1 seconds and try again."),
            std::string::npos);
  EXPECT_TRUE(cookie_.empty());
  EXPECT_EQ(LogIn("bob", "0").Status(), 200) << "another login ID is not braked";

  now_ = FromMilliseconds(ToMilliseconds(now_) + 1000);
  EXPECT_EQ(LogIn("alice", "secret").Status(), 200);
  EXPECT_FALSE(cookie_.empty());
  // The correct log-in cleared the count: one more mistake costs no wait.
  LogIn("alice", "wrong");
  EXPECT_EQ(LogIn("alice", "secret").Status(), 200);
}

}  // namespace
}  // namespace tikora::web::test
