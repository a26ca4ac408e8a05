// The shared objects a web request maps. A CGI process over table files must load no PostgreSQL
// client library (nor the TLS and Kerberos libraries it brings): they would multiply the start-up
// time of every request. An installation on PostgreSQL loads it when it connects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine/pg_test_server.h"
#include "installation.h"
#include "test_folder.h"

namespace tikora::web::test {
namespace {

namespace fs = std::filesystem;

struct CgiRun {
  std::string answer;  // the CGI response
  std::string loaded;  // the dynamic loader's record of the files it loaded
};

// Runs one CGI request in `installation`, with the loader recording every file it maps
// (LD_DEBUG, written to files beside the answer; those of earlier requests are removed first).
CgiRun RunCgi(const Installation& installation, const std::string& method,
              const std::string& body = "", const std::string& cookie = "") {
  const std::string dir = installation.folder();
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("loader.")) fs::remove(entry.path());
  std::ofstream(dir + "/request") << body;
  const std::string command =
      "cd '" + dir + "' && env -i PATH=/usr/bin:/bin TZ=UTC LD_DEBUG=files LD_DEBUG_OUTPUT='" +
      dir + "/loader' GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=" + method +
      " SCRIPT_NAME=/tikoraweb REMOTE_ADDR=127.0.0.1 SERVER_NAME=localhost SERVER_PORT=80"
      " HTTP_COOKIE='" +
      cookie +
      "' CONTENT_TYPE=application/x-www-form-urlencoded"
      " CONTENT_LENGTH=" +
      std::to_string(body.size()) + " ./tikoraweb < request > answer 2> errors";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  CgiRun run;
  run.answer = slurp(dir + "/answer");
  for (const auto& entry : fs::directory_iterator(dir))  // one file per process: loader.<pid>
    if (entry.path().filename().string().starts_with("loader.")) run.loaded += slurp(entry.path());
  return run;
}

// A log-in as a browser makes it: the form's page for its token, then the form posted.
CgiRun LogIn(const Installation& installation) {
  const CgiRun page = RunCgi(installation, "GET");
  std::smatch match;
  const std::regex cookie("TIKLOGIN=([0-9a-f]+)");
  EXPECT_TRUE(std::regex_search(page.answer, match, cookie)) << page.answer;
  const std::string token = match[1].str();
  return RunCgi(installation, "POST",
                "Page=Login&loginid=alice&password=pw&Action=bill&csrf_token=" + token,
                "TIKLOGIN=" + token);
}

TEST(WebProgramLibraries, ATableFileRequestMapsNoPostgresLibraryAndAPostgresOneLoadsIt) {
  const std::string root = ::tikora::test::MakeTestFolder("tikora-web-libraries");
  struct Case {
    const char* name;
    TablePlace place;
    bool maps_libpq;
  };
  const Case cases[] = {
      {"table files", {}, false},
      {"PostgreSQL", {engine::test::PgTestServer::Get().CreateDatabase(), "firm"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Installation installation(root + "/" + (c.maps_libpq ? "pg" : "files"), TIKORA_WEB_BINARY,
                                    c.place);
    installation.CreateTables();
    installation.AddLogins({{"alice", "pw"}});
    const CgiRun run = LogIn(installation);
    // The log-in worked (it read the tables), so the check below saw a whole request.
    EXPECT_EQ(run.answer.find("Status: 4"), std::string::npos) << run.answer;
    EXPECT_NE(run.answer.find("Set-Cookie: TIKSESSION"), std::string::npos) << run.answer;
    ASSERT_FALSE(run.loaded.empty());
    EXPECT_EQ(run.loaded.find("libpq.so") != std::string::npos, c.maps_libpq) << run.loaded;
    if (!c.maps_libpq) {
      for (const char* library : {"libssl", "libcrypto", "libgssapi", "libkrb5", "libldap"})
        EXPECT_EQ(run.loaded.find(library), std::string::npos) << library;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tikora::web::test
