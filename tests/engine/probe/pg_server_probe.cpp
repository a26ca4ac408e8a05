// Starts a test server, prints its folder and the server's process id, and dies by SIGKILL
// without any clean-up: the engine tests check that the server and its folder go all the same.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/pg_test_server.h"

int main() {
  unsetenv("TIKORA_TEST_PG_SERVER");  // a server of its own, never the run's shared one
  auto& server = tikora::engine::test::PgTestServer::Get();
  std::ifstream pid_file(server.folder() + "/data/postmaster.pid");
  std::string pid;
  std::getline(pid_file, pid);
  std::printf("%s %s\n", server.folder().c_str(), pid.c_str());
  std::fflush(stdout);
  kill(getpid(), SIGKILL);
  return 1;
}
