// The web program: program start, the request cycle and the dispatch on "Action" and "Page".
//
// One request, in order:
//   1. the settings start from the files (each request sees the administrator's latest changes
//      and none of an earlier request's values, settings_cache.h) and the session named by the
//      cookie is resumed; its user and rights letter are the request's;
//   2. "Action" = "logout" ends the session and shows the login page;
//   3. "Page" = "Login" checks the posted "loginid" and "password"; a wrong one is reported
//      ("Invalid Password<BR><BR>") and the login page shown; a correct one renews the session and
//      stores the user and the rights letter in it. The post must carry the token of the log-in
//      form's pre-session cookie (403 otherwise), and after repeated failures of its login ID at
//      its client address it is told to wait (429) without being checked (login_brake.h); when
//      the brake cannot count it, or the form's token cannot be checked, it is refused (503);
//   4. the first rule that matches:
//        "Page" empty                     the login page
//        "Action" = "bill" (any case)     the main page, nothing punched
//        "Action" = "tsheet" (any case)   the time sheet page
//        "Page" = "TSheet"                SaveTimeSheet, then the main page
//        "Page" = "Main"                  PostMainPage (punch in or out), then the main page
//      These need a logged-in session, else the login page is shown. Another "Page" or
//      "Action" answers 404. A post that writes
//      (punch, time sheet, log-out) must come by POST with the session's form token, else it is
//      refused with status 403 and nothing is written.
// Bad input answers 400 with a message naming the field above the page; a field that is not
// UTF-8 text or holds a NUL answers 400 with an error page. A write the database refuses answers
// 503 with an error page naming the cause.
#pragma once

#include <functional>

#include "core/config.h"
#include "core/datetime.h"
#include "web/login_brake.h"
#include "web/pages.h"
#include "web/request.h"
#include "web/response.h"
#include "web/session.h"
#include "web/settings_cache.h"
#include "web/web_module.h"

namespace tikora::web {

// The local time now; tests give their own.
using WebClock = std::function<DateTime()>;

class WebProgram {
 public:
  // Program start: loads the web settings of ProgramFolder() and creates the data module. Nothing
  // else is touched until a request needs it.
  explicit WebProgram(WebClock clock = {});
  WebProgram(const WebProgram&) = delete;
  WebProgram& operator=(const WebProgram&) = delete;

  // Answers one request.
  Response ExecRequest(const Request& request);

  TConfig& Config() { return config_; }
  TDM& DataModule() { return dm_; }

 private:
  // Saves a logged-in session and hands its cookie out. A session that cannot be saved leaves a
  // request's stored work as answered; only a log-in is then refused (503).
  void SaveSession(WebRequest& web);

  WebClock clock_;
  TConfig config_;
  TDM dm_;
  SessionStore sessions_;
  LoginBrake brake_;
  SettingsCache settings_;
};

}  // namespace tikora::web
