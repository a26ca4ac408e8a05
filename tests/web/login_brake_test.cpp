// The brake on guessing passwords: counts per pair of login ID and address, the looser counts per
// address and per login ID, shared through files, and the log-in page that tells the user to wait.

#include "web/login_brake.h"

#include <atomic>
#include <thread>

#include "web_fixture.h"

namespace tikora::web::test {
namespace {

using Verdict = BrakeDecision::Verdict;

class LoginBrakeTest : public WebTest {
 protected:
  LoginBrake Brake() const {
    fs::create_directories(folder_ + "Temp");
    return LoginBrake(folder_ + "Temp/");
  }

  // Moves the test's clock on.
  void Pass(std::int64_t seconds) {
    now_ = FromMilliseconds(ToMilliseconds(now_) + seconds * 1000);
  }

  // Fails to log in as `login` from `address`, waiting out the brake first, `times` times.
  void FailPatiently(const std::string& login, const std::string& address, int times) {
    remote_address_ = address;
    for (int i = 0; i < times; ++i) {
      Response response = PostLogIn(login, "guess");
      if (response.Status() == 429) {
        Pass(kPairMaxWaitSeconds);
        response = PostLogIn(login, "guess");
      }
      ASSERT_EQ(response.Status(), 200) << login << " from " << address;
      ASSERT_NE(response.Body().find("Invalid Password"), std::string::npos);
    }
  }
};

TEST_F(LoginBrakeTest, WaitsOfAPairDoubleUpToTheirCap) {
  struct Case {
    std::int64_t failures;
    std::int64_t wait;
  };
  const Case cases[] = {{kPairFreeFailures, 0},
                        {kPairFreeFailures + 1, 1},
                        {kPairFreeFailures + 2, 2},
                        {kPairFreeFailures + 4, 8},
                        {kPairFreeFailures + 10, kPairMaxWaitSeconds}};
  const std::int64_t t = 1'000'000;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    const std::string login = "user" + std::to_string(n++);
    // Each failure is admitted once the wait before it has passed; another process (a fresh
    // brake on the same folder) sees the count.
    std::int64_t at = t - c.failures * kPairMaxWaitSeconds * 1000;
    for (std::int64_t i = 0; i < c.failures; ++i, at += kPairMaxWaitSeconds * 1000)
      ASSERT_EQ(Brake().Admit(login, "10.0.0.1", at).verdict, Verdict::Check);
    const std::int64_t last = at - kPairMaxWaitSeconds * 1000;
    EXPECT_EQ(Brake().WaitSeconds(login, "10.0.0.1", last), c.wait);
  }
  const LoginBrake brake = Brake();
  // The wait runs from the last failure; the login ID counts in any letter case.
  const std::int64_t last = t - 1 * kPairMaxWaitSeconds * 1000;  // of user4
  EXPECT_EQ(brake.WaitSeconds("USER4", "10.0.0.1", last + (kPairMaxWaitSeconds - 1) * 1000), 1);
  EXPECT_EQ(brake.Admit("USER4", "10.0.0.1", last + 1000).verdict, Verdict::Wait);
  EXPECT_EQ(brake.WaitSeconds("user4", "10.0.0.1", last + kPairMaxWaitSeconds * 1000), 0);
  // A clock set back does not lengthen the wait beyond its cap.
  EXPECT_EQ(brake.WaitSeconds("user4", "10.0.0.1", last - 600'000), kPairMaxWaitSeconds);
  // Counts are forgotten a while after their last failure, and cleared by a correct log-in.
  EXPECT_EQ(brake.WaitSeconds("user4", "10.0.0.1", last + kBrakeMemorySeconds * 1000), 0);
  brake.Succeeded("user3", "10.0.0.1");
  EXPECT_EQ(brake.WaitSeconds("user3", "10.0.0.1", last), 0);
  EXPECT_GT(brake.SweepForgotten(t + 2 * kBrakeMemorySeconds * 1000), 0u);
  EXPECT_EQ(brake.WaitSeconds("user2", "10.0.0.1", last), 0);
}

// Deciding and counting are one step: of many attempts arriving at once while a pair has its
// free failures spent, one is checked and the others wait, whatever their order.
TEST_F(LoginBrakeTest, AttemptsArrivingTogetherAreCheckedOneAtATime) {
  const LoginBrake brake = Brake();
  for (std::int64_t i = 0; i < kPairFreeFailures; ++i)
    ASSERT_EQ(brake.Admit("jsmith", "10.0.0.1", 1000).verdict, Verdict::Check);
  std::vector<std::thread> threads;
  std::atomic<int> checked = 0;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (LoginBrake(folder_ + "Temp/").Admit("jsmith", "10.0.0.1", 1000).verdict == Verdict::Check)
        ++checked;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(checked, 1);
}

TEST_F(LoginBrakeTest, TheLogInPageTellsTheUserToWaitAndChecksNothingMeanwhile) {
  for (int i = 0; i < kPairFreeFailures; ++i)
    EXPECT_EQ(LogIn("alice", "guess" + std::to_string(i)).Status(), 200);
  EXPECT_EQ(LogIn("alice", "guess").Status(), 200) << "the failure that starts the brake";

  // The right password is not even checked while the brake holds.
  const Response braked = LogIn("alice", "secret");
  EXPECT_EQ(braked.Status(), 429);
  EXPECT_NE(braked.Body().find("Too many failed sign-ins. Please wait 1 seconds and try again."),
            std::string::npos);
  EXPECT_TRUE(cookie_.empty());
  EXPECT_EQ(LogIn("bob", "0").Status(), 200) << "another login ID is not braked";

  Pass(1);
  EXPECT_EQ(LogIn("alice", "secret").Status(), 200);
  EXPECT_FALSE(cookie_.empty());
  // The correct log-in cleared the count: one more mistake costs no wait.
  LogIn("alice", "wrong");
  EXPECT_EQ(LogIn("alice", "secret").Status(), 200);
}

// An office behind one address: failures under made-up login IDs from there brake those IDs and
// take the free failures of that address's pairs, but a user of that address is still checked.
TEST_F(LoginBrakeTest, MadeUpLoginIdsDoNotLockOutTheUsersOfTheirAddress) {
  for (int i = 0; i <= kAddressThreshold; ++i)
    FailPatiently("nobody" + std::to_string(i % 7), "198.51.100.1", 1);
  EXPECT_EQ(PostLogIn("nobody0", "guess").Status(), 429);

  EXPECT_EQ(LogIn("alice", "secret").Status(), 200);
  EXPECT_FALSE(cookie_.empty());
  // With the address past its threshold, the first mistake of a user there starts the wait.
  EXPECT_EQ(LogIn("bob", "wrong").Status(), 200);
  EXPECT_EQ(LogIn("bob", "0").Status(), 429);
  Pass(1);
  EXPECT_EQ(LogIn("bob", "0").Status(), 200);
  EXPECT_FALSE(cookie_.empty());
}

// Failures under a login ID from other addresses never keep its user out of an address without
// failures of its own.
TEST_F(LoginBrakeTest, FailuresFromOtherAddressesDoNotLockOutAUser) {
  for (const char* address : {"203.0.113.1", "203.0.113.2", "203.0.113.3"})
    FailPatiently("alice", address, kLoginIdThreshold / 3 + kPairFreeFailures);
  EXPECT_EQ(PostLogIn("alice", "secret").Status(), 429) << "the last guessing address waits";

  remote_address_ = "192.0.2.99";
  EXPECT_EQ(LogIn("alice", "secret").Status(), 200);
  EXPECT_FALSE(cookie_.empty());
  // The login ID is past its threshold: a mistake from this address starts the wait at once.
  EXPECT_EQ(LogIn("alice", "wrong").Status(), 200);
  EXPECT_EQ(LogIn("alice", "secret").Status(), 429);
}

// When the counts cannot be kept, no password is checked, right or wrong, and the page names
// neither a server path nor a system error.
TEST_F(LoginBrakeTest, ALogInThatCannotBeCountedIsNotChecked) {
  fs::create_directories(folder_ + "Temp/brake.lock");  // the lock file cannot be opened
  for (const char* password : {"wrong", "secret"}) {
    SCOPED_TRACE(password);
    const Response response = LogIn("alice", password);
    EXPECT_EQ(response.Status(), 503);
    EXPECT_TRUE(cookie_.empty());
    EXPECT_EQ(response.Body().find("Invalid Password"), std::string::npos);
    EXPECT_NE(response.Body().find("You cannot sign in now."), std::string::npos);
    for (const std::string& leak : {folder_.substr(0, folder_.size() - 1), std::string("Temp"),
                                    std::string("brake"), std::string("directory")})
      EXPECT_EQ(response.Body().find(leak), std::string::npos) << leak;
  }
}

}  // namespace
}  // namespace tikora::web::test
