#include "web/dispatch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "core/html_escape.h"
#include "core/language.h"
#include "core/password.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/maintenance.h"
#include "web/input.h"
#include "web/pages.h"
#include "web/punch.h"
#include "web/time_sheet.h"

namespace tikora::web {
namespace {

constexpr const char* kInvalidPassword = "Invalid Password<BR><BR>";
constexpr const char* kCannotSignIn =
    "You cannot sign in now. Please try again later or tell your administrator.";

// Server paths and system error texts go to the server's log, never into a page.
void LogProblem(const std::string& problem) {
  std::fprintf(stderr, "tikoraweb: %s\n", problem.c_str());
}

bool BodyMethod(const Request& request) {
  return request.Method() == "POST" || request.Method() == "PUT";
}

// A post that writes must come with a body and carry the session's form token.
bool MayWrite(const WebRequest& web) {
  return BodyMethod(web.request) && web.session.LoggedIn() &&
         CsrfTokenMatches(web.session, web.request);
}

void RefuseWrite(WebRequest& web) {
  ReportProblem(web,
                HtmlEscape(TranslateMessage(
                    "This form has expired. Please load the page again and repeat the entry.")));
  web.response.SetStatus(403);
}

// The working date of the main page: "Dte", else today. An unreadable "Dte" is reported and
// today is used.
DateTime MainWorkingDate(WebRequest& web) {
  const std::string dte = web.request.RequestValue("Dte");
  if (dte.empty()) return DatePart(web.now);
  try {
    return RequiredDate(web.request, "Dte");
  } catch (const BadInput& error) {
    ReportProblem(web, HtmlEscape(error.what()));
    web.response.SetStatus(400);
    return DatePart(web.now);
  }
}

// The first day of the time sheet week: the week holding "Dte", else the week that
// WEEK_START_DATE names.
DateTime SheetWorkingDate(WebRequest& web) {
  const TConfig& config = web.Config();
  if (web.request.RequestValue("Dte").empty()) {
    const DateTime today = DatePart(web.now);
    return SheetWeekStart(config, config.DefaultPrevWeek ? DateTime(today.days - 7) : today);
  }
  return SheetWeekStart(config, MainWorkingDate(web));
}

bool IsKnownPage(std::string_view page) {
  return page.empty() || page == "Login" || page == "Main" || page == "TSheet";
}

bool IsKnownAction(std::string_view action) {
  return action.empty() || action == "bill" || action == "tsheet" || action == "logout";
}

// The page of a request whose writing or showing failed: it says what is known of the time data,
// and the cause goes to the log (it may name server paths).
void ReportWriteFailure(WebRequest& web, const std::exception& error) {
  LogProblem(error.what());
  if (web.writes_done) {
    // Every write of the request ended as its outcome says; only the page failed.
    ShowErrorPage(web, 503,
                  web.stored ? "Your entries were stored, but the page cannot be shown now. "
                               "Please load it again later; if this goes on, tell your "
                               "administrator."
                             : "The page cannot be shown now. Please load it again later; if "
                               "this goes on, tell your administrator.");
  } else if (web.commit_unknown) {
    // The connection broke while a commit was under way: the server may have stored it.
    ShowErrorPage(web, 503,
                  std::string(web.stored ? "Some of your entries were stored; for one of them "
                                         : "For your entry ") +
                      "it is not known whether it was stored: the connection to the time data "
                      "broke while it was being stored. Please load the page again in a while and "
                      "look whether it is there (the time sheet shows the week's entries) before "
                      "you enter it again; if this goes on, tell your administrator.");
  } else if (web.stored) {
    // Only a time sheet writes more than once: some of its rows were stored, one was not.
    ShowErrorPage(web, 503,
                  "Only part of your entries was stored: the time data cannot be written now. "
                  "Please check them and tell your administrator.");
  } else {
    ShowErrorPage(web, 503,
                  "Nothing was stored: the time data cannot be written now. Please tell your "
                  "administrator.");
  }
}

// The page of a request whose time data cannot be opened (the tables cannot be reached, are
// missing or were moved, or a move of them is under way): it says what the user and the
// administrator can do, and the cause goes to the log (it names the server and paths).
void ReportDataUnavailable(WebRequest& web, const std::exception& error) {
  LogProblem(error.what());
  const auto* engine_error = dynamic_cast<const engine::EngineError*>(&error);
  const int code = engine_error != nullptr ? engine_error->code() : 0;
  if (code == engine::kErrSchemaMissing) {
    const std::string& schema = web.Config().DatabaseSchema;
    ShowErrorPage(web, 503,
                  HtmlEscape("The time data is not where the settings say: the database has no "
                             "schema '" +
                             (schema.empty() ? std::string(engine::kDefaultPgSchema) : schema) +
                             "' with its tables. Nothing was read or stored. Please tell your "
                             "administrator."));
  } else if (code == engine::kErrMovedAway) {
    ShowErrorPage(web, 503,
                  "The time data was moved to another place, and the settings of this web "
                  "server still name the old one. Nothing was read or stored. Please tell your "
                  "administrator.");
  } else {
    ShowErrorPage(web, 503,
                  "The time data cannot be reached now. Nothing was read or stored. Please try "
                  "again later; if this goes on, tell your administrator.");
  }
}

class RequestCycle {
 public:
  RequestCycle(WebRequest& web, SessionStore& sessions, const LoginBrake& brake)
      : web_(web), sessions_(sessions), brake_(brake) {}

  void Run() {
    try {
      RequireCleanText(web_.request);
    } catch (const BadInput& error) {
      return ShowErrorPage(web_, 400, HtmlEscape(error.what()));
    }
    const std::string action = AsciiLowered(web_.request.RequestValue("Action"));
    const std::string page = web_.request.RequestValue("Page");
    if (!IsKnownPage(page) || !IsKnownAction(action))
      return ShowErrorPage(web_, 404, "There is no such page.");
    if (action == "logout") return Logout();
    if (page == "Login" && !CheckLogin()) {
      // A refused log-in shows the form again with its reason; a 503 is an error page alone.
      if (web_.response.Status() != 503) ShowPage(web_, PageKind::Login);
      return;
    }
    if (page.empty()) return ShowPage(web_, PageKind::Login);

    // Every page past the log-in needs a logged-in user.
    if (!web_.session.LoggedIn()) return ShowPage(web_, PageKind::Login);

    if (!OpenData()) return;
    if (action == "tsheet") {
      web_.working_date = SheetWorkingDate(web_);
      return ShowPage(web_, PageKind::TimeSheet);
    }
    web_.working_date = MainWorkingDate(web_);
    if (action == "bill" || page == "Login") return ShowPage(web_, PageKind::Main);

    const bool writes = page == "TSheet" || !web_.request.RequestValue("InTime").empty();
    if (writes && !MayWrite(web_)) {
      RefuseWrite(web_);
      return ShowPage(web_, PageKind::Main);
    }
    try {
      if (page == "TSheet") return SaveTimeSheet(web_);
      return PostMainPage(web_);
    } catch (const BadInput& error) {
      ReportProblem(web_, HtmlEscape(error.what()));
      web_.response.SetStatus(400);
      web_.response.ClearBody();
      ShowPage(web_, PageKind::Main);
    } catch (const std::exception& error) {
      ReportWriteFailure(web_, error);
    }
  }

 private:
  // Opens the time data for this request; false after answering with the page that says why it
  // cannot be opened.
  bool OpenData() {
    try {
      web_.dm.FirstExecRequest();
      return true;
    } catch (const std::exception& error) {
      ReportDataUnavailable(web_, error);
      return false;
    }
  }

  // The log-in check of "loginid" and "password" (each "0" when absent). A correct log-in gives
  // the session a new id and token and stores the user and the rights letter in it.
  bool CheckLogin() {
    if (!BodyMethod(web_.request)) {
      // A password in the address would be kept in server logs and the browser's history.
      ReportProblem(web_,
                    HtmlEscape(TranslateMessage("Please sign in with the form of this page.")));
      web_.response.SetStatus(405);
      return false;
    }
    if (std::string problem; !web_.session.LoggedIn() && !sessions_.LoginKey(&problem)) {
      LogProblem(problem);
      ShowErrorPage(web_, 503, kCannotSignIn);
      return false;
    }
    const bool token_matches = web_.session.LoggedIn()
                                   ? CsrfTokenMatches(web_.session, web_.request)
                                   : sessions_.LoginTokenMatches(web_.request);
    if (!token_matches) {
      // Posted from another site, or from a page older than its token.
      RefuseWrite(web_);
      return false;
    }
    const std::string login = web_.request.RequestValue("loginid", "0");
    const std::string password = web_.request.RequestValue("password", "0");
    const std::string address = web_.request.RemoteAddress();
    const std::int64_t now_ms = ToMilliseconds(web_.now);
    const BrakeDecision brake = brake_.Admit(login, address, now_ms);
    if (brake.verdict == BrakeDecision::Verdict::Unavailable) {
      // A log-in that cannot be counted is not checked: an answer would tell a guesser whether
      // the password was right while nothing brakes it.
      LogProblem(brake.problem);
      ShowErrorPage(web_, 503, kCannotSignIn);
      return false;
    }
    if (brake.verdict == BrakeDecision::Verdict::Wait) {
      ReportProblem(web_, HtmlEscape(TranslateMessage("Too many failed sign-ins. Please wait") +
                                     " " + std::to_string(brake.wait_seconds) + " " +
                                     TranslateMessage("seconds and try again.")));
      web_.response.SetStatus(429);
      return false;
    }
    if (!OpenData()) return false;
    std::string stored_id;
    LoginResult result;
    try {
      result = CheckPasswordWith(login, password, [&](std::string_view id) {
        std::optional<StoredLogin> row = web_.dm.FindLogin(id);
        if (row) stored_id = row->login_id;
        return row;
      });
    } catch (const std::exception& error) {
      // The log-ins cannot be read (a server that stopped answering, a lost connection).
      ReportDataUnavailable(web_, error);
      return false;
    }
    if (!result.ok) {
      ReportProblem(web_, kInvalidPassword);
      return false;
    }
    brake_.Succeeded(login, address);
    if (result.rehash) web_.dm.StorePassword(stored_id, *result.rehash);
    if (sessions_.SweepDue()) {
      sessions_.SweepExpired();
      brake_.SweepForgotten(now_ms);
      engine::RemoveStaleCommitLists(web_.dm.DataDirectory());
    }
    sessions_.Renew(web_.session);
    web_.session.user = result.user_id;
    web_.session.rights = result.rights;
    TConfig& config = web_.Config();
    config.CurrentUserId = result.user_id;
    config.Rights = result.rights;
    return true;
  }

  void Logout() {
    if (web_.session.LoggedIn()) {
      if (!BodyMethod(web_.request) || !CsrfTokenMatches(web_.session, web_.request)) {
        RefuseWrite(web_);
        if (!OpenData()) return;
        web_.working_date = DatePart(web_.now);
        return ShowPage(web_, PageKind::Main);
      }
      sessions_.Destroy(web_.session.id);
      web_.response.AddHeader("Set-Cookie", ExpiredSessionCookie(web_.request.IsHttps()));
    }
    web_.session = sessions_.Create();
    sessions_.AssignLoginToken(web_.session, web_.request);
    web_.Config().CurrentUserId = "www";
    web_.Config().Rights.clear();
    ShowPage(web_, PageKind::Login);
  }

  WebRequest& web_;
  SessionStore& sessions_;
  const LoginBrake& brake_;
};

}  // namespace

WebProgram::WebProgram(WebClock clock)
    : clock_(clock ? std::move(clock) : WebClock([] { return Now(); })),
      config_(ConfigVariant::Web),
      dm_(config_),
      sessions_(config_.ProgramFolder() + "Temp/"),
      brake_(config_.ProgramFolder() + "Temp/"),
      settings_(config_) {}

Response WebProgram::ExecRequest(const Request& request) {
  settings_.StartRequest();
  SetTranslationLanguage(config_.Language,
                         LanguageFilePath(config_.ProgramFolder(), config_.Language));

  Session session = sessions_.Resume(request);
  if (!session.LoggedIn()) sessions_.AssignLoginToken(session, request);
  config_.CurrentUserId = session.LoggedIn() ? session.user : "www";
  config_.Rights = session.rights;

  WebRequest web{request, dm_, session, clock_(), DateTime(), Response(), {}, {}, {}, false, false};
  web.working_date = DatePart(web.now);
  RequestCycle(web, sessions_, brake_).Run();

  // Only a logged-in session is kept: a visitor who has not logged in leaves no file behind, and
  // a session logged out while this request ran stays ended.
  if (web.session.LoggedIn()) {
    SaveSession(web);
  } else if (web.session.csrf_token != request.Cookie(kLoginCookieName)) {
    web.response.AddHeader("Set-Cookie", LoginCookie(web.session.csrf_token, request.IsHttps()));
  }
  return std::move(web.response);
}

void WebProgram::SaveSession(WebRequest& web) {
  const bool logging_in = !web.session.stored;
  try {
    if (sessions_.Save(web.session))
      web.response.AddHeader("Set-Cookie", SessionCookie(web.session, web.request.IsHttps()));
  } catch (const std::exception& error) {
    // What the request stored stays stored and its page stands; only a log-in, which lives in
    // the session, has failed.
    LogProblem(error.what());
    if (logging_in) {
      ShowErrorPage(web, 503, kCannotSignIn);
    }
  }
}

}  // namespace tikora::web
