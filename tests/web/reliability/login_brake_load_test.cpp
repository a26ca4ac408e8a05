// The log-in brake against many attempts at once through lighttpd, as CGI and as FastCGI: while a
// pair of login ID and address waits, forty clients fetching the form and posting at once get at
// most one password checked, the right one among them included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "../web_fixture.h"
#include "core/datetime.h"
#include "installation.h"
#include "loopback_server.h"
#include "test_folder.h"
#include "test_locations.h"
#include "web/login_brake.h"

namespace tikora::web::test {
namespace {

constexpr int kClients = 40;

class LoginBrakeLoadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::system("command -v lighttpd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lighttpd";
    root_ = ::tikora::test::MakeTestFolder("tikora-brake-load");
    installation_ = std::make_unique<Installation>(root_ + "/program", TIKORA_WEB_BINARY);
    installation_->CreateTables();
    installation_->AddLogins({{"jsmith", "right"}});
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Spends the free failures of jsmith at the loopback address and waits out the doubling waits
  // on the brake's own clock, back in time, so that the next attempt is checked and then starts a
  // wait of the cap, far longer than the forty requests take.
  void BrakeJsmith() const {
    const fs::path temp = root_ + "/program/Temp";
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
    const LoginBrake brake(temp);
    // Within the brake's memory, and early enough for every wait to have passed by now.
    std::int64_t at = ToMilliseconds(Now()) - (kBrakeMemorySeconds - 5 * 60) * 1000;
    for (std::int64_t i = 0; i < kPairFreeFailures + 7; ++i) {
      ASSERT_EQ(brake.Admit("jsmith", "127.0.0.1", at).verdict, BrakeDecision::Verdict::Check);
      at += brake.WaitSeconds("jsmith", "127.0.0.1", at) * 1000;
    }
    ASSERT_LT(at, ToMilliseconds(Now()));
  }

  std::string root_;
  std::unique_ptr<Installation> installation_;
};

TEST_P(LoginBrakeLoadTest, FortyAttemptsAtOnceGetOneCheck) {
  BrakeJsmith();
  LoopbackServer server(installation_->folder(), root_ + "/run", GetParam());
  ASSERT_TRUE(server.ready()) << "lighttpd did not start";

  std::vector<HttpReply> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      replies[static_cast<std::size_t>(i)] = LogInOverHttp(
          server.port(), FormEncode({{"Page", "Login"},
                                     {"loginid", "jsmith"},
                                     {"password", i == kClients / 2 ? "right" : "wrong"},
                                     {"Action", "bill"}}));
    });
  }
  for (std::thread& client : clients) client.join();

  int checked = 0;
  for (const HttpReply& reply : replies) {
    ASSERT_TRUE(reply.status == 200 || reply.status == 429) << reply.status << " " << reply.body;
    if (reply.status == 200) ++checked;
    if (reply.status == 429) {
      EXPECT_TRUE(reply.Cookie().empty());
    }
  }
  EXPECT_LE(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoginBrakeLoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "FastCGI" : "CGI";
                         });

}  // namespace
}  // namespace tikora::web::test
