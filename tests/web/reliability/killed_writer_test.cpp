// A web process killed (SIGKILL) in the middle of a time sheet save, on a PostgreSQL installation.
// The save is the web program's write of several statements in one transaction (one per day it
// changes). The test holds a row lock on the entry of the third day, so that the process has
// changed the first day and waits on the third when it is killed: none of its changes may stay,
// and the installation takes the same save at once afterwards (the dead process's write turn and
// locks went with its session).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../web_fixture.h"
#include "engine/internal/pg_connection.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "installation.h"
#include "loopback_server.h"
#include "test_folder.h"
#include "test_locations.h"

namespace tikora::web::test {
namespace {

// The processes running `binary` (by their executable), as their ids.
std::vector<pid_t> ProcessesOf(const std::string& binary) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", ec) == fs::path(binary))
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// True once a session of the database waits for a lock, within `limit`.
bool SomeoneWaits(engine::PgConnection& observer, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (observer
            .Exec("SELECT count(*) FROM pg_locks WHERE NOT granted AND pid IN (SELECT pid FROM "
                  "pg_stat_activity WHERE datname = current_database())")
            .Text(0, 0) != "0")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(KilledWebWriter, ASaveKilledMidwayLeavesNoneOfItsChanges) {
  if (std::system("command -v lighttpd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lighttpd";
  const std::string root = ::tikora::test::MakeTestFolder("tikora-killed-web");
  const TablePlace place{engine::test::PgTestServer::Get().CreateDatabase(), "firm"};
  const Installation installation(root + "/program", TIKORA_WEB_BINARY, place);
  installation.CreateTables();
  installation.AddRows("Accounts.DAT", "Charge Account", {"ADMIN"});
  installation.AddLogins({{"alice", "pw"}});
  // Eight hours on Monday (ID 1) and on Wednesday (ID 2) of the week of 2024-03-04.
  const auto db = installation.Connect();
  {
    engine::Table hist(*db, "TimeHist.DAT");
    hist.Open();
    for (const char* day : {"2024-03-04", "2024-03-06"}) {
      hist.Append();
      hist.SetFieldValue("User ID", engine::Value::Text("alice"));
      hist.SetFieldValue("Account", engine::Value::Text("ADMIN"));
      hist.SetFieldValue("Start Time",
                         engine::Value::Date(*ParseIsoTimestampText(std::string(day) + " 00:00")));
      hist.SetFieldValue("End Time",
                         engine::Value::Date(*ParseIsoTimestampText(std::string(day) + " 08:00")));
      hist.Post();
    }
  }
  const auto stored = [&] {
    engine::Table hist(*db, "TimeHist.DAT");
    hist.Open();
    std::vector<std::string> lines;
    for (hist.First(); !hist.Eof(); hist.Next()) {
      lines.push_back(hist.FieldValue("ID").AsText() + " " +
                      FormatIsoTimestamp(hist.FieldValue("Start Time").AsDateTime()).substr(5, 11) +
                      "-" +
                      FormatIsoTimestamp(hist.FieldValue("End Time").AsDateTime()).substr(11, 5));
    }
    return lines;
  };
  const std::vector<std::string> before = stored();

  LoopbackServer server(installation.folder(), root + "/run", false);
  ASSERT_TRUE(server.ready()) << "lighttpd did not start";
  const HttpReply login = LogInOverHttp(
      server.port(),
      FormEncode(
          {{"Page", "Login"}, {"loginid", "alice"}, {"password", "pw"}, {"Action", "bill"}}));
  const std::string cookie = login.Cookie(), token = FormToken(login.body);
  // Monday 6 hours (an update), Wednesday 5 (an update), Friday 4 (a new entry).
  const std::string save = FormEncode({{"Page", "TSheet"},
                                       {"TSDate", "2024-03-04"},
                                       {"Account0", "ADMIN"},
                                       {"D10", "6"},
                                       {"D30", "5"},
                                       {"D50", "4"},
                                       {"csrf_token", token}});

  engine::PgConnection blocker(place.url, place.schema), observer(place.url, place.schema);
  blocker.Begin(engine::PgIsolation::ReadCommitted);
  blocker.Exec("SELECT 1 FROM \"TimeHist\" WHERE \"ID\" = 2 FOR UPDATE");
  HttpReply killed;
  std::thread request(
      [&] { killed = HttpRequest(server.port(), "POST", "/tikoraweb", save, cookie); });
  const bool waits = SomeoneWaits(observer, std::chrono::seconds(8));
  const std::vector<pid_t> writers = ProcessesOf(installation.folder() + "/tikoraweb");
  for (const pid_t pid : writers) ::kill(pid, SIGKILL);
  request.join();
  blocker.Rollback();
  ASSERT_TRUE(waits) << "the save did not reach the locked entry";
  ASSERT_EQ(writers.size(), 1u) << "one web process was expected to be writing";
  EXPECT_NE(killed.status, 200);
  EXPECT_EQ(stored(), before) << "a change of the killed save stayed";

  const HttpReply again = HttpRequest(server.port(), "POST", "/tikoraweb", save, cookie);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(stored(), (std::vector<std::string>{"1 03-04 00:00-06:00", "2 03-06 00:00-05:00",
                                                "3 03-08 00:00-04:00"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tikora::web::test
