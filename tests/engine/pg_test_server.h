// A private PostgreSQL server for the tests of one test process.
//
// The first call of Get() copies a cluster that initdb made once for the machine (a template in
// the test folder root ($TMPDIR or /tmp), kept between runs like a compiler cache; see
// TemplateCluster in the .cpp) into a fresh temporary folder and starts it with pg_ctl: it listens
// on a unix socket in that folder and on 127.0.0.1 at a free port, trusts local connections (no
// password anywhere), runs with fsync off and in a time zone of its own (Pacific/Honolulu), so a
// session that does not set the program's zone shows. At process exit the server is stopped
// (immediate mode) and the folder removed. A process that dies without its exit (SIGKILL, abort)
// leaves nothing behind either: a detached watcher process waits on a pipe from it and, when the
// pipe closes without the word that all is done, stops the server and removes the folder. No system
// service is used or touched.
//
// The server binaries come from /usr/lib/postgresql/<version>/bin (scripts/install-deps.sh
// installs them). Without them Get() throws, so the test fails with that message instead of
// being skipped. Run as root, the binaries run as the `postgres` user (initdb refuses root) and
// the folder belongs to that user.
#pragma once

#include <string>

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

  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;
  ~PgTestServer();

 private:
  PgTestServer();
  std::string SocketUri(const std::string& database) const;

  std::string bin_dir_;  // where initdb, pg_ctl and createdb are
  std::string folder_;   // the temporary folder: socket, server log, data/
  int port_ = 0;
  bool running_ = false;
  int watcher_fd_ = -1;  // keeps the watcher (see the .cpp) waiting while this process lives
  int databases_created_ = 0;
};

}  // namespace tikora::engine::test
