/*
 * Tests for Response serialization into CGI output, header validation, the short error pages, and
 * the request loop in AnswerRequest and RunCgiRequest. A Response is built with Write, SetHeader
 * and AddHeader; Serialize then produces a Status line, the headers, a recomputed Content-Length
 * and the body. The loop tests pass an ostringstream as the log, so they can check what is logged
 * and what stays out of the answer.
 */
#include "web/response.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/html_escape.h"
#include "web/cgi_main.h"

namespace tikora::web {
namespace {

// SetHeader replaces a header of the same name in any letter case, so the default text/html
// Content-Type disappears. AddHeader appends, keeping both Set-Cookie lines in order.
// Content-Length is recomputed from the body (9 bytes for '<p>hi</p>') and written last before the
// blank line.
TEST(Response, SerializedInCgiFormWithSafeDefaults) {
  Response response;
  response.Write("<p>hi</p>");
  response.AddHeader("Set-Cookie", "a=1");
  response.AddHeader("Set-Cookie", "b=2");
  response.SetHeader("content-type", "text/plain; charset=utf-8");  // replaces, any letter case
  response.SetHeader("Content-Length", "999");                      // never trusted
  const std::string text = response.Serialize();
  EXPECT_TRUE(text.starts_with("Status: 200 OK\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\nContent-Length: 9\r\n\r\n<p>hi</p>")) << text;
  EXPECT_NE(text.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(text.find("text/html"), std::string::npos);
  EXPECT_NE(text.find("\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos);
  // no-store caching and the kContentSecurityPolicy header are present without being set.
  EXPECT_NE(text.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(
      text.find(std::string("\r\nContent-Security-Policy: ") + kContentSecurityPolicy + "\r\n"),
      std::string::npos);
  EXPECT_EQ(Response().Header("Content-Type"), "text/html; charset=utf-8");
}

// A header name must be nonempty, with no blank or ':', and a value may not hold CR, LF or NUL.
// Each such pair throws invalid_argument, while a tab inside a value is accepted.
TEST(Response, HeaderInjectionIsRefused) {
  Response response;
  using Header = std::pair<std::string, std::string>;
  const Header refused[] = {{"X-A", "v\r\nSet-Cookie: x=1"},
                            {"X-A", "v\nx"},
                            {"X-A", std::string("v\0x", 3)},
                            {"X A", "v"},
                            {"X-A:", "v"},
                            {"", "v"}};
  for (const auto& [name, value] : refused) {
    EXPECT_THROW(response.SetHeader(name, value), std::invalid_argument) << name;
  }
  EXPECT_THROW(response.AddHeader("Set-Cookie", "a=1\r\nb"), std::invalid_argument);
  EXPECT_NO_THROW(response.SetHeader("X-A", "tab\tok"));
}

// ErrorResponse puts the status and its StatusText on the Status line and keeps the body under 300
// bytes for every status listed.
TEST(Response, ErrorPageIsShort) {
  for (const int status : {400, 405, 413, 500}) {
    const Response response = ErrorResponse(status);
    EXPECT_EQ(response.Status(), status);
    const std::string text = response.Serialize();
    EXPECT_TRUE(text.starts_with("Status: " + std::to_string(status) + " " +
                                 std::string(StatusText(status)) + "\r\n"))
        << text;
    EXPECT_LT(response.Body().size(), 300u);
  }
}

// A form POST environment whose declared length matches the body the caller passes alongside it.
Environment PostEnv(const std::string& body) {
  return {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", std::to_string(body.size())}};
}

// A std::exception from the handler is logged with its what() text, and any other thrown value as
// 'unknown error'. Both answer 500 without that text in the serialized response. A decode refusal,
// here 413 for a declared length one byte over kMaxRequestBody, is answered with its own status
// and logged with 'too large'.
TEST(RequestLoop, EscapedErrorsBecomeAShort500) {
  const Handler echo = [](const Request& request) {
    if (request.RequestValue("fail") == "std")
      throw std::runtime_error("table Accounts.DAT closed");
    if (request.RequestValue("fail") == "other") throw 42;
    Response response;
    response.Write("hello " + HtmlEscape(request.RequestValue("name")));
    return response;
  };
  struct Case {
    const char* body;
    int status;
    const char* logged;  // expected in the log; nullptr: the log stays empty
  };
  const Case cases[] = {
      {"name=Jo", 200, nullptr},
      {"fail=std", 500, "table Accounts.DAT closed"},
      {"fail=other", 500, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::ostringstream log;
    const Response response = AnswerRequest(PostEnv(c.body), StringBody(c.body), echo, log);
    EXPECT_EQ(response.Status(), c.status);
    if (c.logged) {
      EXPECT_NE(log.str().find(c.logged), std::string::npos) << log.str();
      EXPECT_EQ(response.Serialize().find(c.logged), std::string::npos) << "details stay out";
    } else {
      EXPECT_EQ(log.str(), "");
      EXPECT_EQ(response.Body(), "hello Jo");
    }
  }
  std::ostringstream log;
  Environment too_big = PostEnv("");
  too_big["CONTENT_LENGTH"] = std::to_string(kMaxRequestBody + 1);
  EXPECT_EQ(AnswerRequest(too_big, StringBody(""), echo, log).Status(), 413);
  EXPECT_NE(log.str().find("too large"), std::string::npos);
}

// RunCgiRequest reads the body from the input FILE up to the environment's CONTENT_LENGTH, writes
// the serialized response to the output FILE and returns 0 on success.
TEST(RequestLoop, CgiRequestReadsStandardInputAndWritesOnce) {
  const std::string body = "name=%3Cb%3E";
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  std::fputs(body.c_str(), in);
  // Without the rewind the request would read at end of file and see an empty body.
  std::rewind(in);
  const Handler handler = [](const Request& request) {
    Response response;
    response.Write(HtmlEscape(request.RequestValue("name")));
    return response;
  };
  std::ostringstream log;
  EXPECT_EQ(RunCgiRequest(handler, PostEnv(body), in, out, log), 0);
  std::rewind(out);
  // Reads up to 4096 bytes back, then shrinks the string to the count fread actually returned.
  std::string written(4096, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), out));
  std::fclose(in);
  std::fclose(out);
  EXPECT_TRUE(written.starts_with("Status: 200 OK\r\n")) << written;
  // The decoded '<b>' was escaped by the handler and is the last thing after the blank line that
  // ends the headers.
  EXPECT_TRUE(written.ends_with("\r\n\r\n&lt;b&gt;")) << written;
}

}  // namespace
}  // namespace tikora::web
