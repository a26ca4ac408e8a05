#include "engine/pg_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "test_folder.h"

namespace tikora::engine::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuperuser = "tikora";

// The bin folder of the newest installed server version, or "" when none is installed.
std::string FindServerBinaries() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) found.push_back(bin);
  }
  if (found.empty()) return {};
  // Version folders are numbers ("15", "16"): the longest name, then the greatest, is the newest.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.parent_path().filename(), y = b.parent_path().filename();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  return found.back().string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `args` with stdout and stderr appended to `log`, as `as_user` when given. Throws with the
// command's output when it fails.
void Run(const std::vector<std::string>& args, const std::string& log, const passwd* as_user) {
  std::vector<std::string> full;
  if (as_user) {
    full = {"setpriv", "--reuid=" + std::to_string(as_user->pw_uid),
            "--regid=" + std::to_string(as_user->pw_gid), "--init-groups", "--"};
  }
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto before = fs::exists(log) ? fs::file_size(log) : 0;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("PgTestServer: fork failed");
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string command;
  for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
  throw std::runtime_error("PgTestServer: '" + command + "' failed:\n" +
                           ReadFile(log).substr(before));
}

// The options of every test cluster. Messages in English whatever the tests run under. The
// database's own collation is a language's (German, whose order differs from byte order), as many
// real servers have: the engine's tables must compare and sort their texts by bytes all the same.
std::vector<std::string> InitdbOptions() {
  return {"-U",
          kSuperuser,
          "--auth=trust",
          "--encoding=UTF8",
          "--locale=de_DE.UTF-8",
          "--lc-messages=C",
          "--no-sync"};
}

// A data folder made by initdb with InitdbOptions(), shared by every test process of this machine
// that runs the same server binaries as the same user:
// <TestTempRoot>/tikora-pg-template-<key>/data. It is made once (the first process to need it,
// under a lock, the others waiting) and only ever copied, never started; copying it takes a
// fraction of a second where initdb takes seconds, and every test process starts a server of its
// own. Made in a staging folder and renamed into place, so a process killed while making it leaves
// no half-made template behind. It stays in the test folder root between runs, like a compiler
// cache.
std::string TemplateCluster(const std::string& bin_dir, const passwd* owner) {
  std::string key_text = bin_dir + ":" + std::to_string(owner ? owner->pw_uid : geteuid());
  for (const std::string& option : InitdbOptions()) key_text += " " + option;
  const std::string base = ::tikora::test::TestTempRoot() + "/tikora-pg-template-" +
                           std::to_string(std::hash<std::string>{}(key_text));
  const std::string ready = base + "/data/PG_VERSION";
  if (fs::exists(ready)) return base + "/data";

  const int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0)
    throw std::runtime_error("PgTestServer: cannot lock " + base + ".lock");
  try {
    if (!fs::exists(ready)) {
      std::error_code ec;
      fs::remove_all(base, ec);
      std::string staging = base + ".XXXXXX";
      if (!mkdtemp(staging.data())) throw std::runtime_error("PgTestServer: mkdtemp failed");
      if (owner && chown(staging.c_str(), owner->pw_uid, owner->pw_gid) != 0)
        throw std::runtime_error("PgTestServer: cannot hand " + staging + " to 'postgres'");
      std::vector<std::string> initdb = {bin_dir + "/initdb", "-D", staging + "/data"};
      for (const std::string& option : InitdbOptions()) initdb.push_back(option);
      try {
        Run(initdb, staging + "/initdb.log", owner);
      } catch (...) {
        fs::remove_all(staging, ec);
        throw;
      }
      fs::rename(staging, base);
    }
  } catch (...) {
    close(lock);  // and with it the lock
    throw;
  }
  close(lock);
  return base + "/data";
}

// A TCP port on 127.0.0.1 that nobody listens on right now.
int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  if (port == 0) throw std::runtime_error("PgTestServer: no free port on 127.0.0.1");
  return port;
}

// Percent-encodes a socket folder for the host part of a URI.
std::string UriHost(const std::string& folder) {
  std::string out;
  for (char c : folder) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// Runs as the watcher of a process's own server, with the test process's end of a pipe as its
// input: a line means the test process has stopped the server itself; the end of the input
// without one means the process died (even by SIGKILL), and the watcher stops the server ("$@")
// and removes its folder ($1).
constexpr const char* kWatcherScript =
    "exec >/dev/null 2>&1; folder=$1; shift; if read -r _; then exit 0; fi; \"$@\"; "
    "rm -rf \"$folder\"";

// Runs as the watcher of a shared server: once the process $2 (the test driver) has ended, however
// it ended, stops the server ("$@") and removes its folder ($1). A look a second: it only clears
// up after a run that was cut short, when nobody waits for it.
constexpr const char* kSharedWatcherScript =
    "exec >/dev/null 2>&1; folder=$1; driver=$2; shift 2; "
    "while kill -0 \"$driver\" 2>/dev/null; do sleep 1; done; \"$@\"; rm -rf \"$folder\"";

// Starts `args` detached (its own session, no parent but init), so that neither a signal to the
// test's process group nor a kill of the test's process tree reaches it; `input` (or -1) becomes
// its standard input.
void StartDetached(std::vector<std::string> args, int input) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("PgTestServer: fork failed");
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    if (input >= 0) dup2(input, STDIN_FILENO);  // the copy is inherited; the original is CLOEXEC
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
}

// Starts the watcher of the server in `folder`, stopped by `stop`; returns the pipe end that keeps
// it waiting.
int StartWatcher(const std::string& folder, const std::vector<std::string>& stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("PgTestServer: pipe failed");
  std::vector<std::string> args = {"/bin/sh", "-c", kWatcherScript, "tikora-pg-watcher", folder};
  args.insert(args.end(), stop.begin(), stop.end());
  StartDetached(std::move(args), fds[0]);
  close(fds[0]);
  return fds[1];
}

// Starts the watcher of a shared server in `folder` that runs `stop` once `driver` has ended.
void StartSharedWatcher(const std::string& folder, pid_t driver,
                        const std::vector<std::string>& stop) {
  std::vector<std::string> args = {"/bin/sh",           "-c",   kSharedWatcherScript,
                                   "tikora-pg-watcher", folder, std::to_string(driver)};
  args.insert(args.end(), stop.begin(), stop.end());
  StartDetached(std::move(args), -1);
}

// The file that names a shared server: "<folder> <port>".
constexpr const char* kSharedServerVariable = "TIKORA_TEST_PG_SERVER";

// The running owner of the server binaries: the 'postgres' user when run as root (initdb and the
// server refuse root), else nobody (the caller itself).
const passwd* ServerOwner() {
  if (geteuid() != 0) return nullptr;
  const passwd* owner = getpwnam("postgres");
  if (!owner)
    throw std::runtime_error(
        "PgTestServer: running as root needs the 'postgres' user to run the server as");
  return owner;
}

// The command line that stops the server in `data` at once, as `as_user` when given.
std::vector<std::string> StopCommand(const std::string& bin_dir, const std::string& data,
                                     const passwd* as_user) {
  std::vector<std::string> command;
  if (as_user)
    command = {"setpriv", "--reuid=" + std::to_string(as_user->pw_uid),
               "--regid=" + std::to_string(as_user->pw_gid), "--init-groups", "--"};
  for (const std::string& a :
       {bin_dir + "/pg_ctl", std::string("stop"), std::string("-m"), std::string("immediate"),
        std::string("-w"), std::string("-D"), data})
    command.push_back(a);
  return command;
}

}  // namespace

PgTestServer& PgTestServer::Get() {
  // Destroyed at process exit, which stops a server of the process's own and removes its folder,
  // or drops this process's databases on a shared one.
  static PgTestServer server(SharedServerFile(), /*start_own=*/true);
  return server;
}

std::string PgTestServer::SharedServerFile() {
  const char* file = std::getenv(kSharedServerVariable);
  return file && *file && fs::exists(file) ? file : "";
}

PgTestServer::PgTestServer(const std::string& shared_file, bool start_own) {
  bin_dir_ = FindServerBinaries();
  if (bin_dir_.empty())
    throw std::runtime_error(
        "PgTestServer: no PostgreSQL server binaries under /usr/lib/postgresql/*/bin (initdb, "
        "pg_ctl); scripts/install-deps.sh installs the postgresql package");
  if (!shared_file.empty()) {
    std::ifstream in(shared_file);
    if (!(in >> folder_ >> port_))
      throw std::runtime_error("PgTestServer: cannot read the shared server's file " + shared_file);
    shared_ = true;
    return;
  }
  if (!start_own) return;
  Start(/*max_connections=*/40);
  watcher_fd_ = StartWatcher(folder_, StopCommand(bin_dir_, folder_ + "/data", ServerOwner()));
}

void PgTestServer::StartShared(const std::string& server_file, pid_t driver) {
  PgTestServer server(std::string(), /*start_own=*/false);
  // Sixteen writers of one test beside three other test processes, with room.
  server.Start(/*max_connections=*/200);
  StartSharedWatcher(server.folder_, driver,
                     StopCommand(server.bin_dir_, server.folder_ + "/data", ServerOwner()));
  const std::string temporary = server_file + ".new";
  {
    std::ofstream out(temporary);
    out << server.folder_ << " " << server.port_ << "\n";
    if (!out.flush()) throw std::runtime_error("PgTestServer: cannot write " + temporary);
  }
  fs::rename(temporary, server_file);
  server.running_ = false;  // it outlives this process
  server.folder_.clear();
}

void PgTestServer::StopShared(const std::string& server_file) {
  std::ifstream in(server_file);
  std::string folder;
  int port = 0;
  if (!(in >> folder >> port)) return;  // none running
  const std::string bin_dir = FindServerBinaries();
  try {
    Run(StopCommand(bin_dir, folder + "/data", ServerOwner()), folder + "/commands.log", nullptr);
  } catch (const std::exception&) {
    // The folder goes anyway; a server that would not stop loses its files and exits.
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::remove(server_file, ec);
}

void PgTestServer::Start(int max_connections) {
  const passwd* owner = ServerOwner();
  folder_ = ::tikora::test::MakeTestFolder("tikora-pg");
  const std::string log = folder_ + "/commands.log";
  try {
    if (owner && chown(folder_.c_str(), owner->pw_uid, owner->pw_gid) != 0)
      throw std::runtime_error("PgTestServer: cannot hand " + folder_ + " to 'postgres'");
    const std::string data = folder_ + "/data";
    Run({"cp", "-a", TemplateCluster(bin_dir_, owner), data}, log, owner);
    {
      std::ofstream conf(data + "/postgresql.conf", std::ios::app);
      conf << "\nlisten_addresses = '127.0.0.1'\n"
           << "unix_socket_directories = '" << folder_ << "'\n"
           << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
           << "shared_buffers = 16MB\nmax_connections = " << max_connections
           << "\n"
           // A zone no test runs under: sessions must set the program's zone themselves.
           << "timezone = 'Pacific/Honolulu'\n";
    }
    // Another process may take the free port before the server binds it: try a few.
    for (int attempt = 0;; ++attempt) {
      port_ = FreeLoopbackPort();
      try {
        Run({bin_dir_ + "/pg_ctl", "start", "-w", "-D", data, "-l", folder_ + "/server.log", "-o",
             "-p " + std::to_string(port_)},
            log, owner);
        break;
      } catch (const std::runtime_error& e) {
        if (attempt == 4)
          throw std::runtime_error(std::string(e.what()) + "\nserver log:\n" +
                                   ReadFile(folder_ + "/server.log"));
      }
    }
    running_ = true;
  } catch (...) {
    Stop();
    throw;
  }
}

void PgTestServer::Stop() {
  if (running_) {
    try {
      Run(StopCommand(bin_dir_, folder_ + "/data", ServerOwner()), folder_ + "/commands.log",
          nullptr);
    } catch (const std::exception&) {
      // The folder goes anyway; a server that would not stop loses its files and exits.
    }
    running_ = false;
  }
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

PgTestServer::~PgTestServer() {
  if (shared_) {
    // A shared server lives on: only what this process made on it goes.
    for (const std::string& name : databases_) {
      try {
        Run({bin_dir_ + "/dropdb", "--force", "-h", folder_, "-p", std::to_string(port_), "-U",
             kSuperuser, name},
            folder_ + "/commands.log", nullptr);
      } catch (const std::exception&) {
        // Left for the end of the run, which removes the server with everything on it.
      }
    }
    return;
  }
  Stop();
  if (watcher_fd_ >= 0) {
    // Tells the watcher that nothing is left to do.
    [[maybe_unused]] const ssize_t written = write(watcher_fd_, "done\n", 5);
    close(watcher_fd_);
  }
}

std::string PgTestServer::SocketUri(const std::string& database) const {
  return "postgresql://" + std::string(kSuperuser) + "@" + UriHost(folder_) + ":" +
         std::to_string(port_) + "/" + database;
}

std::string PgTestServer::TcpUri(const std::string& database) const {
  return "postgresql://" + std::string(kSuperuser) + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

std::string PgTestServer::CreateDatabase() {
  // Named after the process too: on a shared server, other test processes make theirs.
  const std::string name =
      "test_" + std::to_string(getpid()) + "_" + std::to_string(databases_.size() + 1);
  Run({bin_dir_ + "/createdb", "-h", folder_, "-p", std::to_string(port_), "-U", kSuperuser, name},
      folder_ + "/commands.log", nullptr);
  databases_.push_back(name);
  return SocketUri(name);
}

}  // namespace tikora::engine::test
