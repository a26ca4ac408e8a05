// pg_test_server_ctl start|stop FILE: starts or stops the PostgreSQL server that the test
// processes of one ctest run share (the setup and cleanup tests in tests/engine/CMakeLists.txt).
// A server started here is stopped when ctest, the parent of this process, ends, should the
// cleanup test never run.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "engine/pg_test_server.h"

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command != "start" && command != "stop") {
    std::fprintf(stderr, "usage: %s start|stop FILE\n", argv[0]);
    return 2;
  }
  using tikora::engine::test::PgTestServer;
  try {
    PgTestServer::StopShared(argv[2]);  // a server of an earlier run that was cut short
    if (command == "start") PgTestServer::StartShared(argv[2], getppid());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
