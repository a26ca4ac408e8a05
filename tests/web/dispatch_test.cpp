// The request cycle: which page a request gets, the log-in, sessions and form tokens.
#include <sys/stat.h>
#include <cstdio>
#include <ctime>

#include "web/session.h"
#include "web_fixture.h"

namespace tikora::web::test {
namespace {

// The page a response shows: the first word of the bar templates, or "" for an empty body.
std::string PageOf(const Response& response) {
  // The page markers are tried in this list's order, not by where they stand in the body, so a
  // body holding both "LOGIN|" and "MAIN|" counts as LOGIN.
  const std::string& body = response.Body();
  for (const char* page : {"LOGIN|", "MAIN|", "SHEET|"}) {
    const std::size_t at = body.find(page);
    // Copies the marker without its trailing bar: "MAIN|" has 5 characters, so its first 4 give
    // "MAIN".
    if (at != std::string::npos) return std::string(page, std::string(page).size() - 1);
  }
  // With no marker the whole body comes back. That is "" only for an empty body, and otherwise a
  // failing comparison prints the page that came instead.
  return body;
}

class DispatchTest : public WebTest {};

// Each case starts from nothing, or from a fresh log-in, and checks both the page chosen and
// whether a time entry was stored, so a rule that wins must also keep the others from acting.
TEST_F(DispatchTest, FirstMatchingRuleChoosesThePage) {
  struct Case {
    const char* name;
    bool logged_in;
    const char* method;
    Fields fields;
    // The page marker expected, or "404" for an error page, which is checked by its status and its
    // link instead of a marker.
    const char* page;
    bool punches;
  };
  const Case cases[] = {
      {"no Page: the login page", true, "GET", {}, "LOGIN", false},
      {"Action bill in any case",
       true,
       "GET",
       {{"Page", "Main"}, {"Action", "BiLL"}},
       "MAIN",
       false},
      {"Action before Page: no punch",
       true,
       "POST",
       {{"Page", "Main"},
        {"Action", "tsheet"},
        {"Account", "ADMIN"},
        {"InTime", "09:00"},
        {"TIKDate", "2024-03-06"}},
       "SHEET",
       false},
      {"Page Main punches",
       true,
       "POST",
       {{"Page", "Main"}, {"Account", "ADMIN"}, {"InTime", "09:00"}, {"TIKDate", "2024-03-06"}},
       "MAIN",
       true},
      {"Page compared exactly: main is no page",
       true,
       "POST",
       {{"Page", "main"}, {"Account", "ADMIN"}, {"InTime", "09:00"}, {"TIKDate", "2024-03-06"}},
       "404",
       false},
      {"an unknown Page", true, "GET", {{"Page", "Admin"}}, "404", false},
      {"an unknown Action while logged in",
       true,
       "GET",
       {{"Page", "Main"}, {"Action", "delete"}},
       "404",
       false},
      {"an unknown Page without a session", false, "GET", {{"Page", "Report"}}, "404", false},
      {"blank values count as absent",
       true,
       "GET",
       {{"Page", "   "}, {"Action", " bill "}},
       "LOGIN",
       false},
      {"Page Main without a session",
       false,
       "POST",
       {{"Page", "Main"}, {"Account", "ADMIN"}, {"InTime", "09:00"}, {"TIKDate", "2024-03-06"}},
       "LOGIN",
       false},
      {"Action bill without a session",
       false,
       "GET",
       {{"Page", "Main"}, {"Action", "bill"}},
       "LOGIN",
       false},
      {"Action tsheet without a session",
       false,
       "GET",
       {{"Page", "Main"}, {"Action", "tsheet"}},
       "LOGIN",
       false},
      {"Page TSheet without a session",
       false,
       "POST",
       {{"Page", "TSheet"}, {"TSDate", "2024-03-04"}, {"Account0", "ADMIN"}, {"D10", "8"}},
       "LOGIN",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the fixture's cookie and token makes each case start without the session a case
    // before it opened.
    cookie_.clear();
    token_.clear();
    if (c.logged_in) LogIn("alice", "secret");
    // Counting the entries before the request lets the last check see exactly what this request
    // stored: one entry for a punching case, none otherwise.
    const std::size_t before = Entries().size();
    const Response response = c.method == std::string("GET") ? Get(c.fields) : Post(c.fields);
    // "404" is checked by status and link because the error page carries none of the markers
    // PageOf looks for.
    if (c.page == std::string("404")) {
      EXPECT_EQ(response.Status(), 404);
      EXPECT_NE(response.Body().find("<a href=\"/tikoraweb\">Main</a>"), std::string::npos)
          << "the error page links back to the main page";
    } else {
      EXPECT_EQ(PageOf(response), c.page);
      EXPECT_EQ(response.Status(), 200);
    }
    EXPECT_EQ(Entries().size(), before + (c.punches ? 1 : 0));
  }
}

TEST_F(DispatchTest, LogInChecksThePasswordAndStartsASession) {
  struct Case {
    const char* login;
    const char* password;
    const char* action;
    const char* page;
    bool ok;
  };
  // The cases cover letter case of Action, a password with surrounding blanks, a wrong letter case
  // of the password, an unknown login ID, and bob, whose stored password is "0".
  const Case cases[] = {
      {"alice", "secret", "Bill", "MAIN", true},
      {"alice", "secret", "TSHEET", "SHEET", true},
      {"alice", "secret", "", "MAIN", true},  // no Action: the main page
      {"alice", "  secret ", "bill", "MAIN", true},
      {"alice", "Secret", "bill", "LOGIN", false},
      {"nobody", "secret", "bill", "LOGIN", false},
      {"bob", "", "bill", "MAIN", true},  // an empty password arrives as "0"
      {"bob", "x", "bill", "LOGIN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + "/" + c.password + "/" + c.action);
    const Response response = LogIn(c.login, c.password, c.action);
    EXPECT_EQ(PageOf(response), c.page);
    // The failure text, with its Back and Main links, must appear exactly when the log-in fails.
    const bool message =
        response.Body().find(
            "Invalid Password<BR><BR><P><A HREF=\"javascript:history.back(-1)\">Back</A> "
            "<A HREF=\"/tikoraweb\">Main</A>") != std::string::npos;
    EXPECT_EQ(message, !c.ok);
    // A session id is expected in cookie_ only after a successful log-in.
    EXPECT_EQ(!cookie_.empty(), c.ok);
    // The user's name is checked only on the main page; the sheet page is checked by its marker
    // alone.
    if (c.ok && std::string(c.page) == "MAIN") {
      EXPECT_EQ(Part(response.Body(), "user"), c.login);
    }
  }
}

TEST_F(DispatchTest, LogInStoresUserAndRightsAndReplacesPlainPasswords) {
  {
    engine::Database db(folder_ + "TIKData");
    AddRows(db, "Security.DAT", "LoginID", {"Superuser"});
    engine::Query q(db);
    q.SetSql("UPDATE Security SET Password = 'plain' WHERE LoginID = 'Superuser'");
    q.ExecSQL();
  }
  // Each login ID with its password and the rights letter its session must store.
  const struct {
    const char* login;
    const char* password;
    const char* rights;
  } cases[] = {
      {"Administrator", "adm1n", "A"}, {"Superuser", "plain", "S"}, {"alice", "secret", "U"}};
  // The store reads the same Temp/ folder the program writes its sessions to, so it sees what the
  // log-in saved under the cookie's id.
  SessionStore store(folder_ + "Temp/");
  for (const auto& c : cases) {
    LogIn(c.login, c.password);
    // An empty result would mean no session was stored under the id the response handed out.
    const std::optional<Session> session = store.Load(cookie_);
    ASSERT_TRUE(session.has_value()) << c.login;
    EXPECT_EQ(session->user, c.login);
    EXPECT_EQ(session->rights, c.rights);
  }
  engine::Database db(folder_ + "TIKData");
  engine::Table security(db, "Security.DAT");
  security.Open();
  ASSERT_TRUE(security.FindKey({engine::Value::Text("Superuser")}));
  // After one successful log-in the plain password in the table has been replaced by a hash.
  EXPECT_TRUE(IsPasswordHash(security.FieldValue("Password").AsText()));
  // A second log-in with the same plain password must now pass against the stored hash.
  EXPECT_EQ(LogIn("Superuser", "plain").Status(), 200);
  EXPECT_FALSE(cookie_.empty()) << "the stored hash accepts the same password";
}

// A log-in sent by GET gets status 405 and the log-in page, and no session is started.
TEST_F(DispatchTest, LogInByGetIsRefused) {
  const Response response = Send(
      "GET", {{"Page", "Login"}, {"loginid", "alice"}, {"password", "secret"}, {"Action", "bill"}});
  EXPECT_EQ(response.Status(), 405);
  EXPECT_EQ(PageOf(response), "LOGIN");
  EXPECT_EQ(CookieOf(response), "");
}

TEST_F(DispatchTest, SessionIsRenewedAtLogInAndEndedAtLogOut) {
  LogIn("alice", "secret");
  const std::string first = cookie_;
  // Logging in again from the same browser gives the session a new id; the form carries the
  // session's token.
  const Response again = Send("POST",
                              {{"Page", "Login"},
                               {"loginid", "alice"},
                               {"password", "secret"},
                               {"Action", "bill"},
                               {"csrf_token", token_}},
                              first);
  cookie_ = CookieOf(again);
  token_ = TokenOf(again.Body());
  EXPECT_NE(cookie_, first);
  // The id from before the second log-in now leads to the log-in page: it no longer names a
  // session.
  EXPECT_EQ(PageOf(Send("GET", {{"Page", "Main"}, {"Action", "bill"}}, first)), "LOGIN")
      << "the id of before the log-in is worth nothing";

  struct stat info {};
  // Sessions are stored as files named sess_ followed by the id, readable and writable only by
  // their owner (mode 0600).
  ASSERT_EQ(::stat((folder_ + "Temp/sess_" + cookie_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Log-out needs the form token.
  Response refused = Send("POST", {{"Action", "logout"}, {"csrf_token", "0123"}}, cookie_);
  EXPECT_EQ(refused.Status(), 403);
  EXPECT_EQ(PageOf(Get({{"Page", "Main"}, {"Action", "bill"}})), "MAIN");

  const Response out = Post({{"Action", "logout"}});
  EXPECT_EQ(PageOf(out), "LOGIN");
  // Max-Age=0 tells the browser to drop the session cookie at once.
  EXPECT_NE(out.Header("Set-Cookie").value_or("").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(PageOf(Get({{"Page", "Main"}, {"Action", "bill"}})), "LOGIN");
}

TEST_F(DispatchTest, ARequestRunningAtLogOutDoesNotBringTheSessionBack) {
  LogIn("alice", "secret");
  const std::string file = folder_ + "Temp/sess_" + cookie_;
  ASSERT_TRUE(fs::exists(file));
  // The clock is read while the request runs, after its session was loaded: the log-out of
  // another request lands there.
  WebProgram program([this] {
    SessionStore(folder_ + "Temp/").Destroy(cookie_);
    return now_;
  });
  // The request is built from CGI variables and run directly, so the program with this clock
  // handles it instead of the fixture's.
  const Environment env{{"REQUEST_METHOD", "GET"},
                        {"SCRIPT_NAME", "/tikoraweb"},
                        {"QUERY_STRING", "Page=Main&Action=bill"},
                        {"HTTP_COOKIE", "TIKSESSION=" + cookie_}};
  const Response response = program.ExecRequest(Request::Decode(env, StringBody("")));
  // The page is still the main page, because the session was loaded before it was destroyed.
  EXPECT_EQ(PageOf(response), "MAIN");
  // Neither the session file nor a new session cookie may come back after the request ends.
  EXPECT_FALSE(fs::exists(file)) << "the session stays logged out";
  EXPECT_FALSE(response.Header("Set-Cookie").has_value());
}

TEST_F(DispatchTest, WritesNeedPostAndTheSessionToken) {
  LogIn("alice", "secret");
  const Fields punch{
      {"Page", "Main"}, {"Account", "ADMIN"}, {"InTime", "09:00"}, {"TIKDate", "2024-03-06"}};
  const Fields sheet{
      {"Page", "TSheet"}, {"TSDate", "2024-03-04"}, {"Account0", "ADMIN"}, {"D10", "8"}};
  struct Case {
    const char* name;
    const char* method;
    Fields fields;
  };
  // Both forms get a token of 64 'a' characters, which is not the session's token.
  Fields punch_with_wrong_token = punch, sheet_with_wrong_token = sheet;
  punch_with_wrong_token.emplace_back("csrf_token", std::string(64, 'a'));
  sheet_with_wrong_token.emplace_back("csrf_token", std::string(64, 'a'));
  // The session's right token, but sent by GET, which must still be refused.
  Fields punch_by_get = punch;
  punch_by_get.emplace_back("csrf_token", token_);
  const Case cases[] = {{"punch without token", "POST", punch},
                        {"punch with another token", "POST", punch_with_wrong_token},
                        {"punch by GET", "GET", punch_by_get},
                        {"sheet with another token", "POST", sheet_with_wrong_token}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response response = Send(c.method, c.fields, cookie_);
    EXPECT_EQ(response.Status(), 403);
    EXPECT_EQ(PageOf(response), "MAIN");
    EXPECT_NE(response.Body().find("This form has expired."), std::string::npos);
  }
  // None of the refused requests stored an entry.
  EXPECT_TRUE(Entries().empty());
  // A GET of the main page without times writes nothing and needs no token.
  EXPECT_EQ(Send("GET", {{"Page", "Main"}}, cookie_).Status(), 200);
}

TEST_F(DispatchTest, ProblemsStandBeforeAPageWithoutStatusTag) {
  // The log-in template here has no status tag, only the date and the form token, so the problem
  // text can only go before the page.
  WriteTemplates("<html>login %DATE%|%CSRF_TOKEN%</html>", kMainTemplate, kSheetTemplate);
  const Response response = LogIn("alice", "wrong");
  // Everything before the first bar is compared; the date is the fixture clock's, and the token
  // after the bar is left out.
  EXPECT_EQ(response.Body().substr(0, response.Body().find('|')),
            "Invalid Password<BR><BR><P><A HREF=\"javascript:history.back(-1)\">Back</A> "
            "<A HREF=\"/tikoraweb\">Main</A><html>login 2024-03-06");
}

}  // namespace
}  // namespace tikora::web::test

namespace tikora::web::test {
namespace {

// The session folder cannot be written once the request runs (the clock, read after the session
// was loaded, puts a file in its place: that stops every user, root too).
TEST_F(DispatchTest, AnUnsavableSessionLeavesStoredWorkAnsweredAndRefusesALogIn) {
  LogIn("alice", "secret");
  const std::string temp = folder_ + "Temp";
  bool unwritable = true;
  // While unwritable is set, every reading of the clock moves Temp aside and puts a plain file in
  // its place.
  program_ = std::make_unique<WebProgram>([&] {
    if (unwritable) {
      fs::rename(temp, temp + ".away");
      std::ofstream(temp) << "not a folder";
    }
    return now_;
  });
  // Each request that ran with the unwritable folder is followed by restore, so the next request
  // starts from a real folder again.
  auto restore = [&] {
    fs::remove(temp);
    fs::rename(temp + ".away", temp);
  };

  // The punch is still stored and answered with the main page, although its session cannot be
  // saved.
  const Response punched = PunchIn("ADMIN", "09:00");
  restore();
  EXPECT_EQ(punched.Status(), 200);
  EXPECT_EQ(PageOf(punched), "MAIN");
  EXPECT_EQ(Part(punched.Body(), "in"), "09:00");
  EXPECT_EQ(Entries().size(), 1u);

  // A time-sheet save in the same state is stored as the second entry.
  const Response saved =
      Post({{"Page", "TSheet"}, {"TSDate", "2024-03-04"}, {"Account0", "WEBSITE"}, {"D10", "2"}});
  restore();
  EXPECT_EQ(saved.Status(), 200);
  EXPECT_EQ(PageOf(saved), "MAIN");
  EXPECT_EQ(Entries().size(), 2u);

  // The log-in form's token is fetched while the folder stays in place; only the log-in post meets
  // the unwritable folder.
  unwritable = false;
  const std::string login_token = LoginFormToken();
  unwritable = true;
  const Response login = Send("POST",
                              {{"Page", "Login"},
                               {"loginid", "bob"},
                               {"password", "0"},
                               {"Action", "Bill"},
                               {"csrf_token", login_token}},
                              "", "TIKLOGIN=" + login_token);
  restore();
  // The refused log-in gets 503 and a general message; the next loop checks that the page names no
  // path or system error.
  EXPECT_EQ(login.Status(), 503);
  EXPECT_NE(login.Body().find("You cannot sign in now."), std::string::npos);
  // The cause, with its path and system error, is for the log only.
  for (const std::string& leak : {folder_, std::string("Temp"), std::string("directory")})
    EXPECT_EQ(login.Body().find(leak), std::string::npos) << leak;
  EXPECT_FALSE(login.Header("Set-Cookie").has_value());
}

}  // namespace
}  // namespace tikora::web::test

namespace tikora::web::test {
namespace {

// The log-in form's token is bound to a pre-session cookie: a log-in posted from another site (no
// cookie, or a token of its own) is refused, and so is one with an expired or forged token.
TEST_F(DispatchTest, LogInNeedsTheTokenOfItsPreSessionCookie) {
  // Two fetches of the log-in form give two different tokens.
  const std::string token = LoginFormToken();
  const std::string other = LoginFormToken();
  ASSERT_NE(token, other);
  // The test treats a token's first 16 characters as its hex expiry: "0000000000000001" is one
  // second after the epoch, long past.
  std::string expired = token;
  expired.replace(0, 16, "0000000000000001");
  std::string far_future = token;
  // 0xffffffff seconds lies far beyond any token's lifetime.
  far_future.replace(0, 16, "00000000ffffffff");
  // Made up outside: a live expiry and random digits, without or with a wrong keyed hash.
  char expiry[17];
  std::snprintf(expiry, sizeof expiry, "%016llx",
                static_cast<unsigned long long>(std::time(nullptr) + 600));
  const std::string made_up = expiry + std::string(64, 'a');
  std::string wrong_hash = token;
  // The last character is flipped between '0' and '1', so the token always differs from the signed
  // one in exactly one place.
  wrong_hash.back() = wrong_hash.back() == '0' ? '1' : '0';
  struct Case {
    const char* label;
    std::string posted, cookie;  // the form's token and the TIKLOGIN cookie
    bool ok;
  };
  const Case cases[] = {
      {"token and cookie agree", token, token, true},
      {"no cookie", token, "", false},
      {"no token", "", token, false},
      {"the attacker's own token and cookie pair, the victim's cookie", other, token, false},
      {"expired", expired, expired, false},
      {"expiry beyond the lifetime", far_future, far_future, false},
      {"not hex", std::string(80, 'z'), std::string(80, 'z'), false},
      {"made up, unsigned", made_up, made_up, false},
      {"made up, a wrong keyed hash", wrong_hash, wrong_hash, false},
  };
  // The key that signs the tokens is the web program's own.
  EXPECT_EQ(fs::status(folder_ + "Temp/login.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Response response = Send("POST",
                                   {{"Page", "Login"},
                                    {"loginid", "alice"},
                                    {"password", "secret"},
                                    {"Action", "Bill"},
                                    {"csrf_token", c.posted}},
                                   "", c.cookie.empty() ? "" : "TIKLOGIN=" + c.cookie);
    EXPECT_EQ(!CookieOf(response).empty(), c.ok);
    EXPECT_EQ(response.Status(), c.ok ? 200 : 403);
    EXPECT_EQ(PageOf(response), c.ok ? "MAIN" : "LOGIN");
    if (!c.ok) {
      EXPECT_NE(response.Body().find("This form has expired."), std::string::npos);
      // The page offers a form that works: a valid token, handed out in its cookie.
      const std::string offered = TokenOf(response.Body());
      // Only a request whose cookie is the valid token gets that same token offered again; every
      // other refused request gets a new token, set in a new TIKLOGIN cookie.
      const bool cookie_valid = c.cookie == token;
      EXPECT_EQ(offered == token, cookie_valid);
      if (!cookie_valid) {
        EXPECT_EQ(response.Header("Set-Cookie").value_or(""),
                  "TIKLOGIN=" + offered + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=1800");
      }
    }
  }
}

}  // namespace
}  // namespace tikora::web::test
