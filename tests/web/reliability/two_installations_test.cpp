// Two installations of one firm, as on two machines: each its own program folder with its own
// settings, data folder, sessions and web server, both keeping their tables in one schema of one
// PostgreSQL database. What one stores the other shows, at once (also a long-lived FastCGI process
// that read the tables before), and an edit begun on one machine is refused once the other changed
// the record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../web_fixture.h"
#include "engine/errors.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "installation.h"
#include "loopback_server.h"
#include "test_folder.h"
#include "test_locations.h"

namespace tikora::web::test {
namespace {

// The pages add up the working day, which is today.
const std::string& Day() {
  static const std::string today = IsoDate(Today());
  return today;
}

// A logged-in browser on one web server.
struct Browser {
  int port = 0;
  std::string cookie, token;

  HttpReply MainPage() const {
    return HttpRequest(port, "GET", "/tikoraweb?Page=Main&Action=bill", {}, cookie);
  }
  HttpReply Punch(const std::string& in, const std::string& out) const {
    return HttpRequest(port, "POST", "/tikoraweb",
                       FormEncode({{"Page", "Main"},
                                   {"Account", "ADMIN"},
                                   {"InTime", in},
                                   {"OutTime", out},
                                   {"TIKDate", Day()},
                                   {"csrf_token", token}}),
                       cookie);
  }
};

Browser LogIn(int port) {
  const HttpReply reply = LogInOverHttp(
      port, FormEncode(
                {{"Page", "Login"}, {"loginid", "alice"}, {"password", "pw"}, {"Action", "bill"}}));
  return {port, reply.Cookie(), FormToken(reply.body)};
}

// The text of the element with id `id` in a page ("<missing>" when there is none).
std::string ElementText(const std::string& body, const std::string& id) {
  const std::size_t at = body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<missing>";
  const std::size_t from = body.find('>', at) + 1;
  return body.substr(from, body.find('<', from) - from);
}

#ifdef TIKORA_ADMIN_BINARY
// Runs a command and gives its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}
#endif

class TwoInstallationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v lighttpd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lighttpd";
    root_ = ::tikora::test::MakeTestFolder("tikora-two");
    const TablePlace place{engine::test::PgTestServer::Get().CreateDatabase(), "firm"};
    office_ = std::make_unique<Installation>(root_ + "/office", TIKORA_WEB_BINARY, place);
    workshop_ = std::make_unique<Installation>(root_ + "/workshop", TIKORA_WEB_BINARY, place);
    office_->CreateTables();
    office_->AddRows("Accounts.DAT", "Charge Account", {"ADMIN"});
    office_->AddLogins({{"alice", "pw"}});
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string root_;
  std::unique_ptr<Installation> office_, workshop_;
};

TEST_F(TwoInstallationsTest, EachSeesTheOthersPunchesAndAStaleEditIsRefused) {
  LoopbackServer office_web(office_->folder(), root_ + "/run-office", false);
  LoopbackServer workshop_web(workshop_->folder(), root_ + "/run-workshop", true);
  ASSERT_TRUE(office_web.ready() && workshop_web.ready()) << "lighttpd did not start";
  const Browser office = LogIn(office_web.port());
  const Browser workshop = LogIn(workshop_web.port());
  ASSERT_FALSE(office.cookie.empty() || workshop.cookie.empty()) << "the log-in was refused";
  EXPECT_NE(HttpRequest(workshop.port, "GET", "/tikoraweb?Page=Main&Action=bill", {}, office.cookie)
                .body.find("name=\"loginid\""),
            std::string::npos)
      << "sessions are files of each program folder: the office's is unknown in the workshop";

  // The workshop's FastCGI process has read the tables before the office punches in.
  ASSERT_NE(workshop.MainPage().body.find("data-in-time=\"\""), std::string::npos);
  ASSERT_EQ(office.Punch("09:00", "").status, 200);
  EXPECT_NE(workshop.MainPage().body.find("data-in-time=\"09:00\""), std::string::npos)
      << "the workshop shows the entry the office opened";

  // The office's administrator begins to edit the entry; the workshop punches it out meanwhile.
  const auto admin_db = office_->Connect();
  engine::Table admin(*admin_db, "TimeHist.DAT");
  admin.Open();
  admin.First();
  admin.Edit();
  admin.SetFieldValue("Comments", engine::Value::Text("typed on the office machine"));
  const HttpReply out = workshop.Punch("09:00", "09:30");
  EXPECT_EQ(ElementText(out.body, "account-total"), "00:30:00");
  try {
    admin.Post();
    ADD_FAILURE() << "a stale edit was stored over the workshop's punch-out";
  } catch (const engine::EngineError& error) {
    EXPECT_EQ(error.code(), engine::kErrRecordChanged) << error.what();
  }
  admin.Cancel();
  admin.Refresh();
  admin.First();
  EXPECT_EQ(FormatIsoTimestamp(admin.FieldValue("End Time").AsDateTime()).substr(11, 5), "09:30");
  EXPECT_TRUE(admin.FieldValue("Comments").IsNull());
  EXPECT_EQ(ElementText(office.MainPage().body, "account-total"), "00:30:00")
      << "the office's page adds up the workshop's punch-out";

#ifdef TIKORA_ADMIN_BINARY
  // The administrator's time sheet data, run on the office's installation, holds the half hour.
  const std::string sheet =
      Output(std::string("'") + TIKORA_ADMIN_BINARY + "' timesheet-data --report 1 --from " +
             Day() + " --to " + Day() + " --program-folder '" + office_->folder() + "'");
  EXPECT_NE(sheet.find("\"ADMIN\""), std::string::npos) << sheet;
  // Hours in the regional notation of the administrator's locale.
  EXPECT_TRUE(sheet.find("\"0.5\"") != std::string::npos ||
              sheet.find("\"0,5\"") != std::string::npos)
      << sheet;
#endif
}

}  // namespace
}  // namespace tikora::web::test
