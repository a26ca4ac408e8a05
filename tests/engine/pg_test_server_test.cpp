// The test server of a process that is killed does not outlive it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include "test_locations.h"

namespace {

// True once `done` holds, polling for up to a minute (a bound for a stuck clean-up, not a
// measure of speed).
template <typename F>
bool Eventually(F&& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST(PgTestServerTest, AKilledProcessLeavesNoServerAndNoFolder) {
  FILE* probe = popen(TIKORA_PG_SERVER_PROBE, "r");
  ASSERT_NE(probe, nullptr);
  char folder[4096] = {};
  long server_pid = 0;
  const int read = std::fscanf(probe, "%4095s %ld", folder, &server_pid);
  pclose(probe);
  ASSERT_EQ(read, 2) << "the probe did not start its server";
  ASSERT_GT(server_pid, 0);

  EXPECT_TRUE(Eventually([&] {
    return kill(static_cast<pid_t>(server_pid), 0) != 0 && errno == ESRCH;
  })) << "the server of the killed process still runs (pid "
      << server_pid << ")";
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(folder); }))
      << folder << " is left behind";
}

}  // namespace
