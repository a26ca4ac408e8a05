/*
 * Tests for Request::Decode, which turns a CGI environment map and a body reader into a Request.
 * The tests cover query-string and form decoding, the caps on variables and body size, multipart
 * parsing, refusals carried as RequestError statuses, cookies and server facts. The Post and Get
 * helpers build the environment a CGI server would pass, so each test only states its inputs and
 * the lookups it expects. Lookups go through RequestValue with a default, which is how the tests
 * see that a variable is absent.
 */
#include "web/request.h"

#include <gtest/gtest.h>

#include <string>

namespace tikora::web {
namespace {

// Takes CONTENT_LENGTH from the body size before the body is moved into StringBody, so the
// declared and actual lengths always agree; cases that need a mismatch build their environment by
// hand in RefusedRequests.
Request Post(std::string content_type, std::string body, std::string query = "") {
  Environment env{{"REQUEST_METHOD", "POST"},
                  {"QUERY_STRING", std::move(query)},
                  {"CONTENT_TYPE", std::move(content_type)},
                  {"CONTENT_LENGTH", std::to_string(body.size())}};
  return Request::Decode(std::move(env), StringBody(std::move(body)));
}

// A GET with an empty body and no CONTENT_LENGTH, so only the query string can supply variables.
Request Get(std::string query) {
  return Request::Decode({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", std::move(query)}},
                         StringBody(""));
}

// One expected lookup; an expected "DEF" means the tests expect RequestValue to fall back to its
// default, that is, the variable is absent.
struct ValueCase {
  const char* name;
  const char* expected;  // with the default "DEF"
};

// Streams the variable name into each failure message, so a failing entry in a long list can be
// identified.
void ExpectValues(const Request& request, std::initializer_list<ValueCase> cases) {
  for (const ValueCase& c : cases) {
    EXPECT_EQ(request.RequestValue(c.name, "DEF"), c.expected) << "variable " << c.name;
  }
}

TEST(Request, QueryStringDecodingAndLookupRules) {
  // Splitting on '&' makes each piece one pair: '&&' gives an empty piece that is skipped,
  // '=orphan' stores a value under an empty name, and 'Dup=+' decodes to a blank value that still
  // claims the name, so the later 'dup=second' is ignored.
  const Request request =
      Get("Page=Main&page=Other&b=x+y&c=%41%62%2B%25&bad=%zz%4&blank=+++&empty=&noequals"
          "&Dup=+&dup=second&pad=%20%09v+a%20&&=orphan&utf=%C3%A9");
  ExpectValues(request, {
                            {"Page", "Main"},  // first occurrence wins
                            {"PAGE", "Main"},  // names ignore letter case
                            {"b", "x y"},      // '+' is a blank
                            {"c", "Ab+%"},     // %XX escapes
                            {"bad", "%zz%4"},  // malformed escapes stay as written
                            {"blank", "DEF"},  // only blanks: absent
                            {"empty", "DEF"},
                            {"noequals", "DEF"},
                            {"dup", "DEF"},  // the first, blank, occurrence counts
                            {"pad", "v a"},  // trimmed, inner blanks kept
                            {"utf", "\xC3\xA9"},
                            {"missing", "DEF"},
                        });
  // An empty name is a real key: '=orphan' is stored under "", so a lookup by "" finds it instead
  // of returning the default.
  EXPECT_EQ(request.RequestValue("", "DEF"), "orphan");
  EXPECT_EQ(request.Method(), "GET");
}

// With a form content type only the body is parsed: Page comes from the body, and csrf_token and
// secret, present only in the query, are absent. The content type matches in any letter case, with
// a charset parameter after it.
TEST(Request, APostTakesItsFieldsFromItsBodyOnly) {
  // A password or form token in the address of a post would be logged by the server; it counts
  // for nothing.
  const Request request = Post("Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                               "Action=bill&loginid=+J%20Doe+&password=a%26b%3Dc&Page=Body",
                               "Page=Query&csrf_token=abc&secret=1");
  ExpectValues(request, {{"Page", "Body"},
                         {"action", "bill"},
                         {"LoginID", "J Doe"},
                         {"password", "a&b=c"},
                         {"csrf_token", "DEF"},
                         {"secret", "DEF"}});
  // Exactly the four body fields; none of the three query pairs was added.
  ASSERT_EQ(request.Variables().size(), 4u);
  // A text/plain body is not parsed as fields, and the query string still adds nothing, so the
  // request has no variables at all.
  EXPECT_EQ(Post("text/plain", "Page=Body", "Page=Query").Variables().size(), 0u);
}

TEST(Request, TheNumberOfVariablesIsCapped) {
  // Repeats piece n times; with "a=&" each repetition is one variable, because the trailing '&'
  // only yields an empty piece that is skipped.
  auto fields = [](std::size_t n, const char* piece) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += piece;
    return text;
  };
  const std::string form = "application/x-www-form-urlencoded";
  EXPECT_EQ(Post(form, fields(kMaxRequestVariables, "a=&")).Variables().size(),
            kMaxRequestVariables);
  EXPECT_EQ(Get(fields(kMaxRequestVariables, "=&")).Variables().size(), kMaxRequestVariables);
  // Empty pieces are no variables and cost nothing kept.
  EXPECT_EQ(Post(form, fields(kMaxRequestBody - 3, "&") + "a=1").Variables().size(), 1u);
  // One variable too many, once with a name and once with an empty name; an empty-named pair
  // counts toward the cap even though an empty piece does not.
  for (const std::string& over :
       {fields(kMaxRequestVariables + 1, "a=&"), fields(kMaxRequestVariables + 1, "=&")}) {
    try {
      Post(form, over);
      ADD_FAILURE() << "decoded";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.status(), 400);
    }
  }
  // kMaxRequestVariables + 1 well-formed parts, each an empty field named a, closed by the final
  // delimiter, so only the count can make the decode fail.
  std::string parts;
  for (std::size_t i = 0; i <= kMaxRequestVariables; ++i)
    parts += "--XY\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n";
  EXPECT_THROW(Post("multipart/form-data; boundary=XY", parts + "--XY--"), RequestError);
}

// The preamble before the first delimiter and the epilogue after the closing one are ignored, and
// the boundary is given in quotes in the content type. A line starting with '--' but not followed
// by the boundary stays in the file data, and the CRLF before each delimiter belongs to the
// delimiter, not to the data.
TEST(Request, MultipartFieldsAndFiles) {
  const std::string body =
      "preamble text\r\n"
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=\"Page\"\r\n\r\n"
      "  TSheet \r\n"
      "--AaB03x\r\n"
      "content-disposition: form-data; name=\"upload\"; filename=\"a;b \\\"c\\\".csv\"\r\n"
      "Content-Type: text/csv\r\n\r\n"
      "x;y\r\n--not the boundary\r\n1;2\r\n"
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=\"Empty\"\r\n\r\n"
      "\r\n"
      "--AaB03x--\r\n"
      "epilogue";
  const Request request = Post("multipart/form-data; boundary=\"AaB03x\"", body);
  // Field values are trimmed ('  TSheet ' becomes 'TSheet'), a field holding only an empty line
  // counts as absent, and a part with a filename goes to Files() rather than to the variables.
  ExpectValues(request, {{"page", "TSheet"}, {"empty", "DEF"}, {"upload", "DEF"}});
  ASSERT_EQ(request.Files().size(), 1u);
  const UploadedFile& file = request.Files()[0];
  EXPECT_EQ(file.field_name, "upload");
  // The quoted filename keeps its ';' and has its backslash-escaped quotes unescaped; the part
  // header name matched in lower case.
  EXPECT_EQ(file.file_name, "a;b \"c\".csv");
  EXPECT_EQ(file.content_type, "text/csv");
  EXPECT_EQ(file.data, "x;y\r\n--not the boundary\r\n1;2");
}

// Each refusal carries an HTTP status in RequestError: 405 for an unaccepted method, 400 for a
// malformed or negative length, a short body or broken multipart, and 413 for a declared length
// above kMaxRequestBody, including one too large for any integer.
TEST(Request, RefusedRequests) {
  struct Case {
    const char* label;
    Environment env;
    std::string body;
    int status;
  };
  const std::string multipart = "multipart/form-data; boundary=XY";
  const Case cases[] = {
      {"method not allowed", {{"REQUEST_METHOD", "DELETE"}}, "", 405},
      {"length not a number", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "12a"}}, "", 400},
      {"negative length", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "-1"}}, "", 400},
      {"body shorter than its length",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "10"}},
       "abc",
       400},
      {"body over the limit",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(kMaxRequestBody + 1)}},
       "",
       413},
      {"length out of range",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "99999999999999999999999"}},
       "",
       413},
      {"multipart without boundary",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "multipart/form-data"}},
       "--XY",
       400},
      {"multipart never closed",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", multipart}},
       "--XY\r\nContent-Disposition: form-data; name=a\r\n\r\n",
       400},
      {"multipart without delimiter",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", multipart}},
       "a=b&c",
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool body_read = false;
    // Wraps the body reader to record whether Decode called it at all; the 413 cases require that
    // the declared length alone refuses the request before any byte is read.
    const BodyReader reader = [&, inner = StringBody(c.body)](char* buffer, std::size_t size) {
      body_read = true;
      return inner(buffer, size);
    };
    Environment env = c.env;  // the length of the body unless the case sets one
    // This is what lets 'body shorter than its length' declare 10 while supplying only 3 bytes.
    env.try_emplace("CONTENT_LENGTH", std::to_string(c.body.size()));
    try {
      Request::Decode(env, reader);
      ADD_FAILURE() << "decoded";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.status(), c.status);
      if (c.status == 413) {
        EXPECT_FALSE(body_read) << "an oversized body is not read";
      }
    }
  }
}

// The third argument of Decode is the body limit: a length of 64 passes a limit of 64 and fails a
// limit of 63, so only a length strictly above the limit is refused. PUT is an accepted method.
TEST(Request, BodyLimitIsInclusive) {
  const std::string body(64, 'a');
  Environment env{{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "64"}};
  EXPECT_NO_THROW(Request::Decode(env, StringBody(body), 64));
  EXPECT_THROW(Request::Decode(env, StringBody(body), 63), RequestError);
}

// Unlike request variables, cookie names match case-sensitively. The first occurrence of a name
// wins ('abc' over 'second'), values are trimmed and lose surrounding double quotes, and a piece
// without '=' is no cookie.
TEST(Request, Cookies) {
  const Request request = Request::Decode(
      {{"HTTP_COOKIE",
        "theme=dark;TIKSESSION=abc ; tiksession=lower; TIKSESSION=second; q=\"v w\"; junk"}},
      StringBody(""));
  EXPECT_EQ(request.Cookie("TIKSESSION"), "abc");
  EXPECT_EQ(request.Cookie("tiksession"), "lower");
  EXPECT_EQ(request.Cookie("q"), "v w");
  EXPECT_EQ(request.Cookie("theme"), "dark");
  EXPECT_FALSE(request.Cookie("junk"));
  EXPECT_FALSE(request.Cookie("other"));
  EXPECT_EQ(request.RequestValue("theme"), "") << "cookies are not request variables";
}

// HTTPS set to 'on' in any letter case or to '1', or REQUEST_SCHEME set to 'https', marks the
// request as HTTPS; 'off', 'http' or neither does not.
TEST(Request, ServerFacts) {
  struct Case {
    Environment env;
    bool https;
  };
  const Case cases[] = {
      {{}, false},
      {{{"HTTPS", "on"}}, true},
      {{{"HTTPS", "ON"}}, true},
      {{{"HTTPS", "1"}}, true},
      {{{"HTTPS", "off"}}, false},
      {{{"REQUEST_SCHEME", "https"}}, true},
      {{{"REQUEST_SCHEME", "http"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Request::Decode(c.env, StringBody("")).IsHttps(), c.https);
  }
  const Request request = Request::Decode(
      {{"SCRIPT_NAME", "/cgi-bin/tikoraweb"}, {"REMOTE_ADDR", "192.0.2.7"}}, StringBody(""));
  EXPECT_EQ(request.ScriptName(), "/cgi-bin/tikoraweb");
  EXPECT_EQ(request.RemoteAddress(), "192.0.2.7");
  // With no REQUEST_METHOD in the environment, the request decodes as GET.
  EXPECT_EQ(request.Method(), "GET");
}

// Each entry is split at its first '=' only, so 'B==2' gives the value '=2'. An entry without '='
// is dropped, 'C=' keeps an empty value, and the array ends at nullptr.
TEST(Request, EnvironmentFromArray) {
  const char* const entries[] = {"A=1", "B==2", "NOEQUALS", "C=", nullptr};
  const Environment env = EnvironmentFromArray(entries);
  EXPECT_EQ(env, (Environment{{"A", "1"}, {"B", "=2"}, {"C", ""}}));
}

}  // namespace
}  // namespace tikora::web
