// A private PostgreSQL server for the tests.
//
// By default each test process has one of its own: the first call of Get() copies a cluster that
// initdb made once (a template in the test folder root, $TMPDIR or /tmp, kept between runs like a
// compiler cache; see TemplateCluster in the .cpp) into a fresh temporary folder and starts it with
// pg_ctl: it listens on a unix socket in that folder and on 127.0.0.1 at a free port, trusts local
// connections (no password anywhere), runs with fsync off and in a time zone of its own
// (Pacific/Honolulu), so a session that does not set the program's zone shows. At process exit the
// server is stopped (immediate mode) and the folder removed. A process that dies without its exit
// (SIGKILL, abort) leaves nothing behind either: a detached watcher process waits on a pipe from
// it and, when the pipe closes without the word that all is done, stops the server and removes the
// folder. No system service is used or touched.
//
// Under ctest the test processes share one such server, which starting costs each process most of
// a second: a setup test starts it (StartShared, through the program pg_test_server_ctl) and names
// it in the file that TIKORA_TEST_PG_SERVER gives, a cleanup test stops it, and a watcher stops it
// when ctest itself ends without the cleanup. Every test process makes databases of its own on
// it (CreateDatabase names them after the process) and drops them at exit, so tests never meet
// each other's tables; a test must keep to its own databases (a look at the server's locks, for
// one, names its database).
//
// The server binaries come from /usr/lib/postgresql/<version>/bin (scripts/install-deps.sh
// installs them). Without them Get() throws, so the test fails with that message instead of
// being skipped. Run as root, the binaries run as the `postgres` user (initdb refuses root) and
// the folder belongs to that user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tikora::engine::test {

class PgTestServer {
 public:
  // The server of this process, started on first use. Throws std::runtime_error when it cannot
  // be started (binaries missing, initdb or pg_ctl failing; the message carries their output).
  static PgTestServer& Get();

  // A new empty database (UTF-8) and its connection URI over the unix socket.
  std::string CreateDatabase();
  // The URI of an existing database over TCP on 127.0.0.1.
  std::string TcpUri(const std::string& database) const;

  const std::string& folder() const { return folder_; }
  int port() const { return port_; }

  // Starts a shared server that outlives this process, named in `server_file`, and stopped when
  // the process `driver` ends unless StopShared stops it first.
  static void StartShared(const std::string& server_file, pid_t driver);
  // Stops the shared server named in `server_file` (if any) and removes its folder and the file.
  static void StopShared(const std::string& server_file);

  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;
  ~PgTestServer();

 private:
  // Uses the shared server named in `shared_file` when given, else starts one of its own when
  // `start_own` (and a watcher of it).
  PgTestServer(const std::string& shared_file, bool start_own);
  // The file of a shared server named by TIKORA_TEST_PG_SERVER, when it exists; else "".
  static std::string SharedServerFile();
  void Start(int max_connections);
  void Stop();  // the server this object started, and its folder
  std::string SocketUri(const std::string& database) const;

  std::string bin_dir_;  // where initdb, pg_ctl and createdb are
  std::string folder_;   // the temporary folder: socket, server log, data/
  int port_ = 0;
  bool running_ = false;
  int watcher_fd_ = -1;  // keeps the watcher (see the .cpp) waiting while this process lives
  bool shared_ = false;  // a server of the run, not of this process
  std::vector<std::string> databases_;  // the databases this process made
};

}  // namespace tikora::engine::test
