// Sixteen users punching in and out at the same time through lighttpd, as CGI and as FastCGI, with
// the tables in table files and in a PostgreSQL schema: every request answered without error, every
// entry stored exactly once and well formed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "../web_fixture.h"
#include "core/password.h"
#include "core/text_helpers.h"
#include "engine/database.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "installation.h"
#include "load_scale.h"
#include "loopback_server.h"
#include "test_folder.h"
#include "test_locations.h"

namespace tikora::web::test {
namespace {

constexpr int kClients = 16;
// Each cycle posts twice, once in and once out, so a client sends 2 × kCycles punch requests after
// its one log-in.
constexpr int kCycles = tikora::test::LoadRounds(50, 5);  // punch-in and punch-out pairs per client
// Every punch is filed under this fixed date. The checks at the end expect it in each stored start
// and end time.
constexpr const char* kDate = "2024-03-06";

// Formats minutes since midnight as zero-padded HH:MM. For example, 70 gives "01:10" and 5 gives
// "00:05".
std::string Clock(int minutes) {
  const std::string h = std::to_string(minutes / 60), m = std::to_string(minutes % 60);
  return (h.size() < 2 ? "0" + h : h) + ":" + (m.size() < 2 ? "0" + m : m);
}

struct Mode {
  bool postgres;  // the tables in a schema of the private PostgreSQL server, else table files
  bool fastcgi;
};

class ReliabilityTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (std::system("command -v lighttpd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lighttpd";
    root_ = ::tikora::test::MakeTestFolder("tikora-reliability");
    // A default place keeps the tables in table files. Only the PostgreSQL modes put them in a
    // fresh database's schema.
    TablePlace place;
    if (GetParam().postgres)
      place = {engine::test::PgTestServer::Get().CreateDatabase(), "reliability"};
    installation_ = std::make_unique<Installation>(root_ + "/program", TIKORA_WEB_BINARY, place);
    installation_->CreateTables();
    // Every punch charges this account, and the final scan expects it on each stored row.
    installation_->AddRows("Accounts.DAT", "Charge Account", {"ADMIN"});
    std::vector<std::pair<std::string, std::string>> logins;
    // Logins are user0/pw0 through user15/pw15, the same pairs Work rebuilds from the client
    // number.
    for (int i = 0; i < kClients; ++i)
      logins.emplace_back("user" + std::to_string(i), "pw" + std::to_string(i));
    installation_->AddLogins(logins);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // One user's day: log in, then punch in and out kCycles times. Returns the failures seen.
  static std::vector<std::string> Work(int port, int client) {
    std::vector<std::string> failures;
    const std::string user = "user" + std::to_string(client);
    const HttpReply login =
        LogInOverHttp(port, FormEncode({{"Page", "Login"},
                                        {"loginid", user},
                                        {"password", "pw" + std::to_string(client)},
                                        {"Action", "bill"}}));
    // Every punch needs both the session cookie and the form token. Without either, the client
    // records one failure and stops, so that user later has no rows.
    const std::string cookie = login.Cookie();
    const std::string token = FormToken(login.body);
    if (login.status != 200 || cookie.empty() || token.empty()) {
      failures.push_back(user + ": log-in answered " + std::to_string(login.status));
      return failures;
    }
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      // Each cycle takes its own 20-minute slot: it punches in at the start and out ten minutes
      // later. Cycle 3, for example, is 01:00 to 01:10, so no two entries of one user overlap.
      const int start = cycle * 20;
      // The first post leaves OutTime empty and the second fills it. The checks below expect
      // exactly one row per cycle holding both times, so the punch-out has to complete the entry
      // the punch-in opened.
      for (const bool out : {false, true}) {
        Fields fields{{"Page", "Main"},         {"Account", "ADMIN"},
                      {"InTime", Clock(start)}, {"OutTime", out ? Clock(start + 10) : ""},
                      {"TIKDate", kDate},       {"csrf_token", token}};
        const HttpReply reply = HttpRequest(port, "POST", "/tikoraweb", FormEncode(fields), cookie);
        // A punch counts as failed when the status is not 200, when the body contains
        // history.back, or when the body lacks the "Time clock" text.
        if (reply.status != 200 || reply.body.find("history.back") != std::string::npos ||
            reply.body.find("Time clock") == std::string::npos) {
          failures.push_back(user + " cycle " + std::to_string(cycle) + ": status " +
                             std::to_string(reply.status));
        }
      }
    }
    return failures;
  }

  std::string root_;
  std::unique_ptr<Installation> installation_;
};

TEST_P(ReliabilityTest, ConcurrentPunchesAreStoredOnceEach) {
  LoopbackServer server(installation_->folder(), root_ + "/run", GetParam().fastcgi);
  ASSERT_TRUE(server.ready()) << "lighttpd did not start";

  // Each thread writes only its own slot. The joins come before any slot is read, so no lock is
  // needed.
  std::vector<std::vector<std::string>> failures(kClients);
  std::vector<std::thread> clients;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back(
        [&, i] { failures[static_cast<std::size_t>(i)] = Work(server.port(), i); });
  for (auto& client : clients) client.join();
  // For the scaling figures (docs/scaling.md); nothing depends on it.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%d punches (and %d log-ins) in %.1f s: %.1f punches per second\n",
              kClients * kCycles * 2, kClients, seconds, kClients * kCycles * 2 / seconds);
  // Failures are reported here on the test's own thread, after all clients have finished.
  for (const auto& list : failures)
    for (const auto& failure : list) ADD_FAILURE() << failure;

  const auto db = installation_->Connect();
  engine::Table hist(*db, "TimeHist.DAT");
  hist.Open();
  // Rows are grouped by user in the table's scan order. The per-cycle check assumes that order
  // follows the order of the punches.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_user;
  for (hist.First(); !hist.Eof(); hist.Next()) {
    EXPECT_EQ(hist.FieldValue("Account").AsText(), "ADMIN");
    // The first 16 characters keep the date and the minute, for example "2024-03-06 01:10". A null
    // End Time becomes an empty string, which then fails the end-time comparison.
    by_user[hist.FieldValue("User ID").AsText()].emplace_back(
        FormatIsoTimestamp(hist.FieldValue("Start Time").AsDateTime()).substr(0, 16),
        hist.FieldValue("End Time").IsNull()
            ? std::string()
            : FormatIsoTimestamp(hist.FieldValue("End Time").AsDateTime()).substr(0, 16));
  }
  // A user whose log-in failed stores nothing, so a missing user shows up here as a short count.
  ASSERT_EQ(by_user.size(), static_cast<std::size_t>(kClients));
  for (const auto& [user, entries] : by_user) {
    // A punch stored twice, or a punch-out stored as a new row, makes this count exceed kCycles.
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCycles)) << user;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const auto& [start, end] = entries[static_cast<std::size_t>(cycle)];
      EXPECT_EQ(start, std::string(kDate) + " " + Clock(cycle * 20)) << user;
      EXPECT_EQ(end, std::string(kDate) + " " + Clock(cycle * 20 + 10)) << user;
    }
  }
}

// The four modes cross table files and PostgreSQL with CGI and FastCGI. Their names read, for
// example, "TableFilesCgi" or "PostgresFastCgi".
INSTANTIATE_TEST_SUITE_P(Modes, ReliabilityTest,
                         ::testing::Values(Mode{false, false}, Mode{false, true}, Mode{true, false},
                                           Mode{true, true}),
                         [](const auto& mode) {
                           return std::string(mode.param.postgres ? "Postgres" : "TableFiles") +
                                  (mode.param.fastcgi ? "FastCgi" : "Cgi");
                         });

}  // namespace
}  // namespace tikora::web::test
