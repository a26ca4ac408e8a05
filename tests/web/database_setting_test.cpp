// The web program finds the installation's tables where the program settings put them, also in a
// long-lived (FastCGI) process whose settings move them while it runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include <fmt/format.h>

#include "engine/internal/pg_connection.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "silent_listener.h"
#include "web_fixture.h"

namespace tikora::web::test {
namespace {

// The start and end of every time entry of `db`, in ID order ("" for an open end).
std::vector<std::pair<std::string, std::string>> Times(engine::Database& db) {
  engine::Table t(db, "TimeHist");
  t.Open();
  std::vector<std::pair<std::string, std::string>> times;
  const auto stamp = [&](const char* field) {
    const engine::Value v = t.FieldValue(field);
    return v.IsNull() ? std::string() : FormatIsoTimestamp(v.AsDateTime()).substr(11, 5);
  };
  for (t.First(); !t.Eof(); t.Next()) times.emplace_back(stamp("Start Time"), stamp("End Time"));
  return times;
}

class WebDatabaseSettingTest : public WebTest {
 protected:
  // Names `schema` of the database at `uri` in the program settings (read at the next request).
  void NameDatabase(const std::string& uri, const std::string& schema) {
    std::ofstream(folder_ + "Tikora.ini", std::ios::app)
        << "[Database]\nUrl=" << uri << "\nSchema=" << schema << "\n";
  }
  // Copies the table files to `schema` of a new database of the test server, names it in the
  // settings and returns the database's URI.
  std::string TablesOnServer(const std::string& schema) {
    const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
    {
      engine::Database files(folder_ + "TIKData");
      engine::CopyTablesToPostgres(files, uri, schema);
    }
    NameDatabase(uri, schema);
    return uri;
  }
  // The response to `request`, and what the program wrote to its log meanwhile.
  std::pair<Response, std::string> WithLog(const std::function<Response()>& request) {
    ::testing::internal::CaptureStderr();
    Response response = request();
    return {std::move(response), ::testing::internal::GetCapturedStderr()};
  }
};

TEST_F(WebDatabaseSettingTest, AProcessFollowsTheTablesWhenTheSettingsMoveThem) {
  LogIn("alice", "secret");
  PunchIn("ADMIN", "09:00");

  // The administrator moves the tables to PostgreSQL while this process keeps running.
  const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
  {
    engine::Database files(folder_ + "TIKData");
    engine::CopyTablesToPostgres(files, uri, "firm");
  }
  std::ofstream(folder_ + "Tikora.ini", std::ios::app)
      << "[Database]\nUrl=" << uri << "\nSchema=firm\n";

  const Response out = PunchOut("ADMIN", "09:00", "09:30");
  EXPECT_EQ(Part(out.Body(), "account"), "00:30:00") << out.Body();
  engine::Database server(folder_ + "TIKData", uri, "firm");
  EXPECT_EQ(Times(server), (std::vector<std::pair<std::string, std::string>>{{"09:00", "09:30"}}));
  engine::Database files(folder_ + "TIKData");
  EXPECT_EQ(Times(files), (std::vector<std::pair<std::string, std::string>>{{"09:00", ""}}))
      << "the table files the settings no longer name stay as they were";
}

TEST_F(WebDatabaseSettingTest, NothingIsReadOrStoredWhileAMoveOfTheTablesIsHalfDone) {
  const std::string journal = folder_ + "TIKData/" + kMoveJournalName;
  std::ofstream(journal) << "[Move]\nPhase=copy\n";
  const auto [page, log] = WithLog([&] { return PostLogIn("alice", "secret"); });
  EXPECT_EQ(page.Status(), 503);
  EXPECT_NE(page.Body().find("The time data cannot be reached now"), std::string::npos)
      << page.Body();
  EXPECT_EQ(page.Body().find(folder_), std::string::npos) << "server paths stay in the log";
  EXPECT_NE(log.find("A move of the tables of " + folder_ + "TIKData/ is under way"),
            std::string::npos)
      << log;
  fs::remove(journal);
  LogIn("alice", "secret");
  EXPECT_EQ(Part(PunchIn("ADMIN", "09:00").Body(), "in"), "09:00");
}

TEST_F(WebDatabaseSettingTest, ASchemaMovedAwayIsRefusedNamingWhereTheTablesWent) {
  const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
  {
    engine::Database files(folder_ + "TIKData");
    engine::CopyTablesToPostgres(files, uri, "firm");
  }
  engine::MarkSchemaMovedAway(uri, "firm", "table files in /srv/office/TIKData/");
  NameDatabase(uri, "firm");
  const auto [page, log] = WithLog([&] { return PostLogIn("alice", "secret"); });
  EXPECT_EQ(page.Status(), 503);
  EXPECT_NE(page.Body().find("The time data was moved to another place"), std::string::npos)
      << page.Body();
  EXPECT_NE(log.find("were moved to table files in /srv/office/TIKData/"), std::string::npos)
      << log;
}

TEST_F(WebDatabaseSettingTest, AMistypedSchemaIsRefusedWithAPageAndNotCreated) {
  const std::string uri = TablesOnServer("firm");
  LogIn("alice", "secret");
  EXPECT_EQ(Part(PunchIn("ADMIN", "09:00").Body(), "in"), "09:00");

  Settings({});
  NameDatabase(uri, "nosuch");  // a typing error
  const std::vector<std::function<Response()>> requests = {
      [&] { return PostLogIn("alice", "secret"); },
      [&] {
        return Get({{"Page", "Main"}});
      },  // the logged-in session's next page
  };
  for (const auto& request : requests) {
    const auto [page, log] = WithLog(request);
    EXPECT_EQ(page.Status(), 503);
    EXPECT_NE(page.Body().find("the database has no schema &#39;nosuch&#39;"), std::string::npos)
        << page.Body();
    EXPECT_EQ(page.Body().find(uri), std::string::npos) << "the server's address stays in the log";
    EXPECT_NE(log.find("The database server " + engine::MaskedDatabaseUrl(uri) +
                       " has no schema 'nosuch'"),
              std::string::npos)
        << log;
  }
  engine::PgConnection server(uri);
  EXPECT_EQ(server.Exec("SELECT count(*) FROM pg_namespace WHERE nspname = 'nosuch'").Text(0, 0),
            "0");
}

TEST_F(WebDatabaseSettingTest, AStatementStuckOnTheServerEndsTheRequestAtTheSettingsBound) {
  const std::string uri = TablesOnServer("firm");
  std::ofstream(folder_ + "Tikora.ini", std::ios::app) << "StatementTimeout=1\n";
  LogIn("alice", "secret");
  // Another session holds the time history: the punch's statements wait for it, without the
  // bound until that session ends.
  engine::PgConnection holder(uri);
  holder.Begin(engine::PgIsolation::ReadCommitted);
  holder.Exec("LOCK TABLE firm.\"TimeHist\" IN ACCESS EXCLUSIVE MODE");
  auto punch = std::async(std::launch::async,
                          [&] { return WithLog([&] { return PunchIn("ADMIN", "09:00"); }); });
  // Far beyond the bound; without it the request waits for ever.
  const bool ended = punch.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  holder.Rollback();
  const auto [page, log] = punch.get();
  EXPECT_TRUE(ended);
  EXPECT_EQ(page.Status(), 503);
  EXPECT_NE(log.find("statement timeout"), std::string::npos) << log;
}

TEST_F(WebDatabaseSettingTest, AServerThatNeverAnswersEndsTheLogInWithAnErrorPage) {
  const ::tikora::test::SilentListener listener;  // accepts and never answers
  // The address's own connect_timeout wins over the default, which keeps the test short.
  NameDatabase(
      fmt::format("postgresql://tikora@127.0.0.1:{}/db?connect_timeout=2", listener.port()),
      "firm");

  const std::string token = LoginFormToken();
  auto login = std::async(std::launch::async, [&] {
    return Send("POST",
                {{"Page", "Login"},
                 {"loginid", "alice"},
                 {"password", "secret"},
                 {"Action", "Bill"},
                 {"csrf_token", token}},
                "", "TIKLOGIN=" + token);
  });
  // Far beyond any limit; without one the request waits for ever.
  ASSERT_EQ(login.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const Response page = login.get();
  EXPECT_EQ(page.Status(), 503);
  EXPECT_NE(page.Body().find("The time data cannot be reached now"), std::string::npos)
      << page.Body();
}

}  // namespace
}  // namespace tikora::web::test
