// Web program benchmarks through lighttpd on a loopback port:
//   1. median time of a main page request (logged in, ROWS time records in the data folder) with
//      tikoraweb as CGI, against a trivial CGI program that prints a fixed page, the two requested
//      in turn;
//   2. requests per second of the main page in FastCGI mode with two client connections, against
//      a trivial FastCGI responder that answers a fixed page, the two measured in turn (the
//      median of three rounds each).
// On PostgreSQL (--postgres) the CGI baseline is the trivial program linked to the PostgreSQL
// client library: the floor of any CGI process that talks to a server.
// Usage: bench_web [ROWS] [--keep] [--postgres] (default 1,000,000 rows). The data folder is built
// first (about a minute per million records) in a temporary folder that is removed at the end;
// with --keep it stays, and its path is printed, for profiling single requests by hand. With
// --postgres the same rows are copied into a schema of a private PostgreSQL server (the tests'
// server: a cluster of its own in a temporary folder, fsync off, over a unix socket), which the
// installation's settings then name, so the program reads them there. TIKORA_BENCH_WEB_BINARY
// names another tikoraweb to measure (an older build, for a before-and-after comparison in one
// session).
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/password.h"
#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "web/reliability/installation.h"
#include "web/reliability/loopback_server.h"
#include "web/web_fixture.h"

namespace fs = std::filesystem;
using namespace tikora;
using tikora::web::test::HttpReply;
using tikora::web::test::HttpRequest;
using tikora::web::test::Installation;
using tikora::web::test::LogInOverHttp;
using tikora::web::test::LoopbackServer;
using tikora::web::test::TablePlace;
using Clock = std::chrono::steady_clock;

namespace {

void FillData(const std::string& data, long rows) {
  fs::create_directories(data);
  engine::CreateDataTables(data, engine::Layout::Current);
  engine::Database db(data);
  for (const char* account : {"ADMIN", "WEBSITE"}) {
    engine::Table t(db, "Accounts.DAT");
    t.Open();
    t.Append();
    t.SetFieldValue("Charge Account", engine::Value::Text(account));
    t.Post();
  }
  engine::Table security(db, "Security.DAT");
  security.Open();
  security.Append();
  security.SetFieldValue("LoginID", engine::Value::Text("bench"));
  security.SetFieldValue("Password", engine::Value::Text(HashPassword("bench")));
  security.Post();

  // Records spread over the last ten years for twenty users, eight hours a day.
  db.StartTransaction({"TimeHist"});
  engine::Table hist(db, "TimeHist.DAT");
  hist.Open();
  const double today = Today().days;
  for (long i = 0; i < rows; ++i) {
    const double day = today - 1 - static_cast<double>(i % 3650);
    hist.Append();
    hist.SetFieldValue("User ID", engine::Value::Text("user" + std::to_string(i % 20)));
    hist.SetFieldValue("Account", engine::Value::Text(i % 2 ? "ADMIN" : "WEBSITE"));
    hist.SetFieldValue("Start Time", engine::Value::Date(DateTime(day + 8.0 / 24)));
    hist.SetFieldValue("End Time", engine::Value::Date(DateTime(day + 16.0 / 24)));
    hist.Post();
  }
  db.Commit();
}

// Milliseconds of one GET.
double RequestMs(int port, const std::string& path, const std::string& cookie) {
  const auto start = Clock::now();
  const HttpReply reply = HttpRequest(port, "GET", path, {}, cookie);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (reply.status != 200) std::fprintf(stderr, "status %d on %s\n", reply.status, path.c_str());
  return ms;
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double MedianMs(int port, const std::string& path, const std::string& cookie, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(RequestMs(port, path, cookie));
  return Median(std::move(times));
}

// Requests per second of GETs of `path` over two client connections, for `seconds`.
double RequestsPerSecond(int port, const std::string& path, const std::string& cookie,
                         int seconds) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        if (HttpRequest(port, "GET", path, {}, cookie).status == 200) ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& client : clients) client.join();
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

std::string LogIn(int port) {
  const HttpReply reply =
      LogInOverHttp(port, "Page=Login&loginid=bench&password=bench&Action=bill");
  return reply.Cookie();
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  bool keep = false, postgres = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      keep = true;
    } else if (arg == "--postgres") {
      postgres = true;
    } else {
      rows = std::atol(argv[i]);
    }
  }
  char pattern[] = "/tmp/tikora-bench-web-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string program = root + "/program", trivial = root + "/trivial";
  const char* other_binary = std::getenv("TIKORA_BENCH_WEB_BINARY");
  TablePlace place;
  if (postgres) place = {engine::test::PgTestServer::Get().CreateDatabase(), "bench"};
  const Installation installation(
      program, other_binary && *other_binary ? other_binary : TIKORA_WEB_BINARY, place);
  const char* const trivial_binary = postgres ? TIKORA_TRIVIAL_CGI_LIBPQ : TIKORA_TRIVIAL_CGI;
  const Installation baseline_installation(trivial, trivial_binary);
  const std::string trivial_fastcgi = root + "/trivial-fastcgi";
  const Installation fastcgi_baseline_installation(trivial_fastcgi, TIKORA_TRIVIAL_FASTCGI);
  const auto fill_start = Clock::now();
  FillData(installation.DataFolder(), rows);
  std::printf("data folder with %ld time records built in %.1f s\n", rows,
              std::chrono::duration<double>(Clock::now() - fill_start).count());
  if (postgres) {
    const auto copy_start = Clock::now();
    engine::Database files(installation.DataFolder());
    engine::CopyTablesToPostgres(files, place.url, place.schema);
    std::printf("copied to PostgreSQL (%s, schema %s) in %.1f s\n", place.url.c_str(),
                place.schema.c_str(),
                std::chrono::duration<double>(Clock::now() - copy_start).count());
  }

  const std::string main_page = "/tikoraweb?Page=Main&Action=bill";
  constexpr int kRequests = 200;
  double cgi_ms = 0, trivial_ms = 0;
  constexpr int kRounds = 3;
  std::vector<double> rounds, trivial_rounds;
  {
    LoopbackServer server(program, root + "/run-cgi", false);
    LoopbackServer baseline(trivial, root + "/run-trivial", false);
    if (!server.ready() || !baseline.ready())
      return std::fprintf(stderr, "lighttpd did not start\n"), 1;
    const std::string cookie = LogIn(server.port());
    MedianMs(server.port(), main_page, cookie, 10);  // warm the page cache
    MedianMs(baseline.port(), main_page, "", 10);
    // Interleaved, so that both programs meet the same load from other work on the machine.
    std::vector<double> cgi_times, trivial_times;
    for (int i = 0; i < kRequests; ++i) {
      cgi_times.push_back(RequestMs(server.port(), main_page, cookie));
      trivial_times.push_back(RequestMs(baseline.port(), main_page, ""));
    }
    cgi_ms = Median(std::move(cgi_times));
    trivial_ms = Median(std::move(trivial_times));
  }
  {
    LoopbackServer server(program, root + "/run-fastcgi", true);
    LoopbackServer baseline(trivial_fastcgi, root + "/run-trivial-fastcgi", true);
    if (!server.ready() || !baseline.ready())
      return std::fprintf(stderr, "lighttpd did not start\n"), 1;
    const std::string cookie = LogIn(server.port());
    MedianMs(server.port(), main_page, cookie, 20);
    MedianMs(baseline.port(), main_page, "", 20);
    // Three rounds of four seconds each, the program and the baseline in turn, the medians
    // taken: one round can meet other work on the machine.
    for (int round = 0; round < kRounds; ++round) {
      rounds.push_back(RequestsPerSecond(server.port(), main_page, cookie, 4));
      trivial_rounds.push_back(RequestsPerSecond(baseline.port(), main_page, "", 4));
    }
  }
  const double per_second = Median(rounds), trivial_per_second = Median(trivial_rounds);
  const char* tables = postgres ? "PostgreSQL" : "table files";
  std::printf("| main page as CGI (%s), median of %d | %.2f ms | %s %.2f ms | %.2fx |\n", tables,
              kRequests, cgi_ms, postgres ? "trivial CGI linked to libpq" : "trivial CGI",
              trivial_ms, cgi_ms / trivial_ms);
  std::sort(rounds.begin(), rounds.end());
  std::printf(
      "| main page as FastCGI (%s), 2 connections, median of %d rounds | %.0f requests/s "
      "(rounds %.0f to %.0f) | trivial FastCGI %.0f requests/s | %.2fx |\n",
      tables, kRounds, per_second, rounds.front(), rounds.back(), trivial_per_second,
      trivial_per_second / per_second);
  if (keep && postgres)
    std::printf("installation kept in %s (its tables are on a server that ends with this run)\n",
                program.c_str());
  else if (keep)
    std::printf("installation kept in %s\n", program.c_str());
  else
    fs::remove_all(root);
  return 0;
}
