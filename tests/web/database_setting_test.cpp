// The web program finds the installation's tables where the program settings put them, also in a
// long-lived (FastCGI) process whose settings move them while it runs.
#include <fstream>
#include <functional>

#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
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

using WebDatabaseSettingTest = WebTest;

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

// The text of the failure of `run`, which must fail.
std::string FailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST_F(WebDatabaseSettingTest, NothingIsReadOrStoredWhileAMoveOfTheTablesIsHalfDone) {
  const std::string journal = folder_ + "TIKData/" + kMoveJournalName;
  std::ofstream(journal) << "[Move]\nPhase=copy\n";
  EXPECT_NE(FailureOf([&] {
              PostLogIn("alice", "secret");
            }).find("A move of the tables of " + folder_ + "TIKData/ is under way"),
            std::string::npos);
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
  std::ofstream(folder_ + "Tikora.ini", std::ios::app)
      << "[Database]\nUrl=" << uri << "\nSchema=firm\n";
  EXPECT_NE(FailureOf([&] {
              PostLogIn("alice", "secret");
            }).find("were moved to table files in /srv/office/TIKData/"),
            std::string::npos);
}

}  // namespace
}  // namespace tikora::web::test
