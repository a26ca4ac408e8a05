// What the page of a failed request says of the user's entry: stored, not stored, or not known
// (and then how to find out). The failures are injected: server-side triggers that end the web
// program's own session at a chosen moment, a page template that cannot be read.
#include <fstream>
#include <string>

#include "engine/internal/pg_connection.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "web_fixture.h"

namespace tikora::web::test {
namespace {

using WriteOutcomeTest = WebTest;

TEST_F(WriteOutcomeTest, APunchOutWhoseSessionEndsSaysWhatIsKnownOfIt) {
  struct Case {
    const char* moment;
    // The trigger on the time history that ends the writing session.
    const char* trigger;
    const char* says;
    const char* then;  // what the user can do
  };
  const Case cases[] = {
      {"before the commit",
       "CREATE TRIGGER end_session BEFORE UPDATE ON firm.\"TimeHist\" FOR EACH ROW EXECUTE "
       "FUNCTION end_own_session()",
       "Nothing was stored", "Please tell your administrator"},
      {"while the commit is under way",
       "CREATE CONSTRAINT TRIGGER end_session AFTER UPDATE ON firm.\"TimeHist\" DEFERRABLE "
       "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION end_own_session()",
       "For your entry it is not known whether it was stored",
       "look whether it is there (the time sheet shows the week's entries) before you enter it "
       "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
    {
      engine::Database files(folder_ + "TIKData");
      engine::CopyTablesToPostgres(files, uri, "firm");
    }
    Settings({});
    std::ofstream(folder_ + "Tikora.ini", std::ios::app)
        << "[Database]\nUrl=" << uri << "\nSchema=firm\n";
    LogIn("alice", "secret");
    ASSERT_EQ(Part(PunchIn("ADMIN", "09:00").Body(), "in"), "09:00");

    engine::PgConnection server(uri);
    server.Exec(
        "CREATE FUNCTION end_own_session() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$");
    server.Exec(c.trigger);
    ::testing::internal::CaptureStderr();  // the cause goes to the log
    const Response out = PunchOut("ADMIN", "09:00", "09:30");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.Status(), 503);
    EXPECT_NE(out.Body().find(c.says), std::string::npos) << out.Body();
    EXPECT_NE(out.Body().find(c.then), std::string::npos) << out.Body();
    EXPECT_EQ(out.Body().find("Only part"), std::string::npos) << out.Body();
    EXPECT_EQ(out.Body().find("were stored"), std::string::npos) << out.Body();
  }
}

TEST_F(WriteOutcomeTest, APunchRefusedWithAMessageIsNotReportedAsStoredWhenThePageFails) {
  Settings({{"AllowMultPunchIn", "0"}});
  LogIn("alice", "secret");
  ASSERT_EQ(Part(PunchIn("ADMIN", "09:00").Body(), "in"), "09:00");
  fs::remove(folder_ + "TIKFiles/main.html");
  ::testing::internal::CaptureStderr();
  const Response again = PunchIn("ADMIN", "09:30");  // refused: one open entry per account
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.Status(), 503);
  EXPECT_NE(again.Body().find("The page cannot be shown now"), std::string::npos) << again.Body();
  EXPECT_EQ(again.Body().find("stored"), std::string::npos) << again.Body();
  EXPECT_EQ(Entries().size(), 1u);
}

}  // namespace
}  // namespace tikora::web::test
