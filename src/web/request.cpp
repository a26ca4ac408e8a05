/*
 * Turns CGI meta-variables and a body reader into a Request. Decode takes the method from
 * REQUEST_METHOD, then fills the variables from QUERY_STRING for GET, or for POST and PUT from the
 * body. ReadBody reads exactly CONTENT_LENGTH bytes of that body. The media type of CONTENT_TYPE
 * then picks AddForm or AddMultipart; any other type leaves the body unparsed. Both parsers count
 * variables and files together against kMaxRequestVariables, and cookies are parsed last from
 * HTTP_COOKIE. Lookups scan the vectors in sending order, so the first match wins.
 */
#include "web/request.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/text_case.h"

namespace tikora::web {
namespace {

bool IsBlank(char c) {
  // Every byte up to and including space is blank, so tab, CR and LF are trimmed too; the cast
  // keeps bytes of 0x80 and above, negative as plain char on many platforms, from counting as
  // blank.
  return static_cast<unsigned char>(c) <= ' ';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex byte; UrlDecode tests both digits for it before decoding an escape.
  return -1;
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits `text` at every `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  // An empty text gives one empty piece and a trailing separator a final empty one: "a;b;" gives
  // "a", "b" and "". Callers skip pieces lacking what they need.
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    // substr(0, npos) takes the rest, so the last piece is pushed before returning.
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view content_type) {
  // Without ';' find gives npos and the whole value is kept; " Multipart/Form-Data; boundary=x"
  // becomes "multipart/form-data".
  std::string type(TrimView(content_type.substr(0, content_type.find(';'))));
  std::transform(type.begin(), type.end(), type.begin(), AsciiLower);
  return type;
}

// The parameter `name` of a header value such as `form-data; name="x"; filename="y"`, unquoted.
// Quoted values may hold ';' and backslash escapes.
std::optional<std::string> HeaderParameter(std::string_view value, std::string_view name) {
  // Parameters start only after the first ';', so the leading token is never taken for one; each
  // round parses one name=value pair and leaves i just past its value.
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    ++pos;
    while (pos < value.size() && IsBlank(value[pos])) ++pos;
    const std::size_t eq = value.find('=', pos);
    // A parameter without '=' ends the search; later ones are not examined.
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = TrimView(value.substr(pos, eq - pos));
    std::string result;
    std::size_t i = eq + 1;
    while (i < value.size() && IsBlank(value[i])) ++i;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // A backslash takes the next byte literally, so an escaped quote does not end the value; a
        // backslash as the last byte is kept.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        result += value[i];
      }
      // Without a closing quote the value runs to the end of the text.
      if (i < value.size()) ++i;  // closing quote
    } else {
      // min turns npos into size, so the last unquoted value runs to the end.
      const std::size_t end = std::min(value.find(';', i), value.size());
      result = std::string(TrimView(value.substr(i, end - i)));
      i = end;
    }
    // The key is compared only after its value is parsed, so a ';' inside an earlier quoted value
    // is never taken for a separator.
    if (EqualsAsciiNoCase(key, name)) return result;
    pos = value.find(';', i);
  }
  return std::nullopt;
}

// A missing or blank CONTENT_LENGTH means an empty body, so such a POST gets no variables from it.
std::string ReadBody(const Environment& env, const BodyReader& reader, std::size_t max_body) {
  const auto it = env.find("CONTENT_LENGTH");
  const std::string_view text = it == env.end() ? std::string_view{} : TrimView(it->second);
  if (text.empty()) return {};
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // A length too big for size_t is over any limit, hence 413 rather than 400.
  if (error == std::errc::result_out_of_range) throw RequestError(413, "Request body too large");
  // The whole text must be digits: "12a", "-1" or "+5" give 400.
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw RequestError(400, "Invalid CONTENT_LENGTH");
  }
  // Checked before allocating, so a huge length never allocates a buffer.
  if (length > max_body) throw RequestError(413, "Request body too large");
  std::string body(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    // A reader may return fewer bytes than asked; the loop stops at exactly length bytes and reads
    // nothing beyond.
    const std::size_t got = reader(body.data() + filled, length - filled);
    if (got == 0) throw RequestError(400, "Request body shorter than CONTENT_LENGTH");
    filled += got;
  }
  return body;
}

}  // namespace

// Splits at the first '=', so values may hold '='; entries without '=' are skipped, emplace keeps
// the first of duplicate names, and a null array gives an empty map.
Environment EnvironmentFromArray(const char* const* entries) {
  Environment env;
  for (; entries && *entries; ++entries) {
    const std::string_view entry(*entries);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

BodyReader StringBody(std::string body) {
  // The lambda owns the body and its offset, so each call continues where the last stopped and
  // returns 0 once every byte is handed out.
  return [body = std::move(body), offset = std::size_t{0}](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, body.size() - offset);
    std::memcpy(buffer, body.data() + offset, n);
    offset += n;
    return n;
  };
}

std::string TrimBlanks(std::string_view text) {
  return std::string(TrimView(text));
}

// '+' becomes a blank and a valid %XX escape one byte: "a%2Fb+c" becomes "a/b c". A '%' without
// two hex digits after it is copied as is.
std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // With the loop's ++i this steps past both hex digits.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Request Request::Decode(Environment env, const BodyReader& body, std::size_t max_body) {
  Request request;
  request.env_ = std::move(env);
  request.method_ = request.Env("REQUEST_METHOD");
  // An absent or empty REQUEST_METHOD counts as GET.
  if (request.method_.empty()) request.method_ = "GET";
  // The comparison is case-sensitive, so "post" gets 405.
  if (request.method_ != "GET" && request.method_ != "POST" && request.method_ != "PUT") {
    throw RequestError(405, "Method not allowed: " + request.method_);
  }
  // A GET reads no body, and POST and PUT ignore the query string.
  if (request.method_ == "GET") {
    request.AddForm(request.Env("QUERY_STRING"));
  } else {
    // The body is read and size-checked before the media type is examined, even when the type is
    // then not parsed.
    const std::string text = ReadBody(request.env_, body, max_body);
    const std::string content_type = request.Env("CONTENT_TYPE");
    const std::string media_type = MediaType(content_type);
    if (media_type == "application/x-www-form-urlencoded") {
      request.AddForm(text);
    } else if (media_type == "multipart/form-data") {
      request.AddMultipart(text, content_type);
    }
  }
  request.AddCookies(request.Env("HTTP_COOKIE"));
  return request;
}

// Only the first name match is examined, so a later duplicate does not replace an empty first
// value.
std::string Request::RequestValue(std::string_view name, std::string_view default_value) const {
  for (const auto& [key, value] : variables_) {
    if (!EqualsAsciiNoCase(key, name)) continue;
    const std::string_view trimmed = TrimView(value);
    return std::string(trimmed.empty() ? default_value : trimmed);
  }
  return std::string(default_value);
}

// Unlike RequestValue, the name must match in exact case and the value is not trimmed.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& [key, value] : cookies_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string Request::Env(std::string_view name) const {
  const auto it = env_.find(name);
  return it == env_.end() ? std::string() : it->second;
}

bool Request::IsHttps() const {
  const std::string https = Env("HTTPS");
  return EqualsAsciiNoCase(https, "on") || https == "1" ||
         EqualsAsciiNoCase(Env("REQUEST_SCHEME"), "https");
}

void Request::AddVariable(std::string name, std::string value) {
  variables_.emplace_back(std::move(name), std::move(value));
}

void Request::AddDecoded(std::string name, std::string value) {
  // Files share this count; AddVariable itself has no limit.
  if (variables_.size() + files_.size() >= kMaxRequestVariables)
    throw RequestError(400, "Too many request variables");
  AddVariable(std::move(name), std::move(value));
}

void Request::AddForm(std::string_view urlencoded) {
  while (!urlencoded.empty()) {
    // The last pair may end without '&': "a=1&&b" gives ("a","1") and ("b",""), and the empty
    // piece between the two '&' is skipped.
    const std::size_t end = std::min(urlencoded.find('&'), urlencoded.size());
    const std::string_view piece = urlencoded.substr(0, end);
    // min stops end + 1 from passing the end, so after the last piece the view is empty and the
    // loop ends.
    urlencoded.remove_prefix(std::min(end + 1, urlencoded.size()));
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // Decoding after the split keeps an escaped %26 or %3D inside its name or value.
    AddDecoded(UrlDecode(piece.substr(0, eq)),
               eq == std::string_view::npos ? std::string() : UrlDecode(piece.substr(eq + 1)));
  }
}

void Request::AddMultipart(std::string_view body, std::string_view content_type) {
  const std::optional<std::string> boundary = HeaderParameter(content_type, "boundary");
  if (!boundary || boundary->empty()) throw RequestError(400, "Multipart body without boundary");
  // Parts are separated by CRLF, "--" and the boundary; only the first may lack the CRLF, when the
  // body starts with it.
  const std::string delimiter = "--" + *boundary;
  const std::string next_part = "\r\n" + delimiter;

  std::size_t pos;
  if (body.starts_with(delimiter)) {
    pos = delimiter.size();
  } else {
    // Bytes before the first CRLF delimiter are skipped.
    pos = body.find(next_part);  // after a preamble
    if (pos == std::string_view::npos) throw RequestError(400, "Malformed multipart body");
    pos += next_part.size();
  }
  for (;;) {
    if (body.substr(pos, 2) == "--") return;  // the closing delimiter
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") throw RequestError(400, "Malformed multipart body");
    pos += 2;
    // The content runs from the blank line to the next CRLF delimiter, so the CRLF before a
    // delimiter belongs to no part.
    const std::size_t headers_end = body.find("\r\n\r\n", pos);
    const std::size_t content_end =
        headers_end == std::string_view::npos ? headers_end : body.find(next_part, headers_end + 4);
    if (content_end == std::string_view::npos) throw RequestError(400, "Malformed multipart body");

    std::string disposition;
    std::string part_type;
    // Lines split at LF only; TrimView removes the CR that ends each, and a later duplicate header
    // replaces an earlier one.
    for (const std::string_view line : Split(body.substr(pos, headers_end - pos), '\n')) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view header = TrimView(line.substr(0, colon));
      const std::string_view value = TrimView(line.substr(colon + 1));
      if (EqualsAsciiNoCase(header, "Content-Disposition")) disposition = value;
      if (EqualsAsciiNoCase(header, "Content-Type")) part_type = value;
    }
    const std::string_view content = body.substr(headers_end + 4, content_end - headers_end - 4);
    const std::optional<std::string> name = HeaderParameter(disposition, "name");
    const std::optional<std::string> file_name = HeaderParameter(disposition, "filename");
    // A filename, even an empty one, makes a part a file; a part without name is dropped.
    if (name && file_name) {
      if (variables_.size() + files_.size() >= kMaxRequestVariables)
        throw RequestError(400, "Too many request variables");
      files_.push_back({*name, *file_name, part_type, std::string(content)});
    } else if (name) {
      AddDecoded(*name, std::string(content));
    }
    // pos lands just after the boundary, where the next round looks for "--" or CRLF.
    pos = content_end + next_part.size();
  }
}

// Pieces without '=' or with an empty name are skipped and duplicates kept; one pair of enclosing
// quotes is removed, so sid="abc" gives abc.
void Request::AddCookies(std::string_view header) {
  for (const std::string_view piece : Split(header, ';')) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = TrimView(piece.substr(0, eq));
    std::string_view value = TrimView(piece.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!name.empty()) cookies_.emplace_back(std::string(name), std::string(value));
  }
}

}  // namespace tikora::web
