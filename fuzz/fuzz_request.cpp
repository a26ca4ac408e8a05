// Fuzzes the request decoder: query strings, urlencoded and multipart bodies and cookie headers.
//
// Besides "no crash, no sanitizer report" it checks, for every input:
//   - a refusal is a RequestError with status 400, 405 or 413, nothing else;
//   - decoding the same request twice gives the same variables, files and cookies;
//   - the decoded variables, written back as a query string, decode to the same variables;
//   - RequestValue answers with the trimmed value of the first variable of that name;
//   - UrlDecode never makes a text longer.
// Input: a byte of choices, then the query string, the cookie header, the boundary and the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "web/request.h"

namespace {

using tikora::web::Environment;
using tikora::web::Request;
using tikora::web::RequestError;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

bool SameFiles(const Request& a, const Request& b) {
  if (a.Files().size() != b.Files().size()) return false;
  for (std::size_t i = 0; i < a.Files().size(); ++i) {
    const auto& x = a.Files()[i];
    const auto& y = b.Files()[i];
    if (x.field_name != y.field_name || x.file_name != y.file_name ||
        x.content_type != y.content_type || x.data != y.data)
      return false;
  }
  return true;
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t choices = in.ConsumeIntegral<std::uint8_t>();
  Environment env;
  env["REQUEST_METHOD"] = (choices & 3) == 0   ? "GET"
                          : (choices & 3) == 1 ? "POST"
                          : (choices & 3) == 2 ? "PUT"
                                               : "DELETE";
  env["QUERY_STRING"] = in.ConsumeRandomLengthString(512);
  env["HTTP_COOKIE"] = in.ConsumeRandomLengthString(256);
  const std::string boundary = in.ConsumeRandomLengthString(64);
  const std::string body = in.ConsumeRemainingBytesAsString();
  if (choices & 4) {
    env["CONTENT_TYPE"] = "multipart/form-data; boundary=" + boundary;
  } else if (choices & 8) {
    env["CONTENT_TYPE"] = boundary;  // whatever the client claims
  } else {
    env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
  }
  env["CONTENT_LENGTH"] = (choices & 16) ? boundary : std::to_string(body.size());

  Request first, second;
  try {
    first = Request::Decode(env, tikora::web::StringBody(body), 4096);
  } catch (const RequestError& e) {
    Check(e.status() == 400 || e.status() == 405 || e.status() == 413);
    try {
      (void)Request::Decode(env, tikora::web::StringBody(body), 4096);
      std::abort();  // the same request must be refused again
    } catch (const RequestError& again) {
      Check(again.status() == e.status());
    }
    return 0;
  }
  second = Request::Decode(env, tikora::web::StringBody(body), 4096);
  Check(first.Variables() == second.Variables());
  Check(SameFiles(first, second));
  Check(first.Method() == second.Method());

  // Cookies: every name of the header answers the same in both decodings.
  const std::string& cookies = env["HTTP_COOKIE"];
  for (std::size_t from = 0; from <= cookies.size();) {
    const std::size_t end = std::min(cookies.find(';', from), cookies.size());
    const std::string piece = cookies.substr(from, end - from);
    const std::size_t eq = piece.find('=');
    if (eq != std::string::npos) {
      const std::string name = Trimmed(piece.substr(0, eq));
      Check(first.Cookie(name) == second.Cookie(name));
      if (!name.empty()) Check(first.Cookie(name).has_value());
    }
    from = end + 1;
  }

  // The variables, written back as a query string, decode to the same variables.
  std::string query;
  for (const auto& [name, value] : first.Variables()) {
    if (!query.empty()) query += '&';
    query += PercentEncoded(name) + "=" + PercentEncoded(value);
  }
  const Request reread = Request::Decode({{"QUERY_STRING", query}}, tikora::web::StringBody({}));
  Check(reread.Variables() == first.Variables());

  for (const auto& [name, value] : first.Variables()) {
    std::string expected;
    for (const auto& [other, other_value] : first.Variables()) {
      if (SameNameNoCase(other, name)) {
        expected = Trimmed(other_value);
        break;
      }
    }
    Check(first.RequestValue(name, "\x01") == (expected.empty() ? "\x01" : expected));
  }

  Check(tikora::web::UrlDecode(env["QUERY_STRING"]).size() <= env["QUERY_STRING"].size());
  return 0;
}
