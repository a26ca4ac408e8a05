/*
 * Copies a template to the output and replaces each tag. It scans for '%' and '#' marks and tries
 * to parse a tag at each one. A tag is offered to the handler, then reserved built-ins, then
 * request values, then other built-ins. A mark that starts no tag is copied as a single character.
 * ReadTemplateFile supplies the text as raw bytes.
 */
#include "web/template_filter.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/html_escape.h"
#include "core/text_case.h"
#include "web/session.h"

namespace tikora::web {
namespace {

bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// Parses a tag starting at text[start] (a '%' or '#'); returns it with its length, or nullopt
// when the text there is not a tag.
std::optional<Tag> ParseTag(std::string_view text, std::size_t start) {
  const char delimiter = text[start];
  std::size_t pos = start + 1;
  if (pos >= text.size() || !IsIdentifierStart(text[pos])) return std::nullopt;
  Tag tag;
  while (pos < text.size() && IsIdentifierChar(text[pos])) tag.name += AsciiUpper(text[pos++]);
  std::size_t after_name = pos;
  while (after_name < text.size() && text[after_name] == ' ') ++after_name;
  if (after_name < text.size() && text[after_name] == '(') {
    // The search also stops at the delimiter or a newline, so parameters never span a line or run
    // past the tag's end: in "%A(x%" the '%' is found first and there is no tag.
    const std::size_t close = text.find_first_of(std::string{')', delimiter, '\n'}, after_name + 1);
    if (close == std::string_view::npos || text[close] != ')') return std::nullopt;
    tag.parameters = std::string(text.substr(after_name + 1, close - after_name - 1));
    pos = close + 1;
  }
  // Without the closing delimiter, as in "%NAME x", the text is no tag and only the mark is
  // copied.
  if (pos >= text.size() || text[pos] != delimiter) return std::nullopt;
  tag.text = text.substr(start, pos + 1 - start);
  return tag;
}

std::optional<std::string> Builtin(const BuiltinTags& builtins, const std::string& name,
                                   bool reserved) {
  const auto it = builtins.find(name);
  // A name found with the other reserved flag counts as missing, so each lookup pass in
  // Replacement sees only its own kind.
  if (it == builtins.end() || it->second.reserved != reserved) return std::nullopt;
  return it->second.html;
}

std::string Replacement(const Tag& tag, const TagHandler& handler, const Request* request,
                        const BuiltinTags& builtins) {
  if (handler) {
    if (std::optional<std::string> html = handler(tag)) return *std::move(html);
  }
  if (auto html = Builtin(builtins, tag.name, true)) return *std::move(html);
  if (request) {
    const std::string value = request->RequestValue(tag.name);
    // An empty request value falls through to the non-reserved built-ins, just as a missing one
    // does.
    if (!value.empty()) return HtmlEscape(value);
  }
  if (auto html = Builtin(builtins, tag.name, false)) return *std::move(html);
  return std::string(tag.text);
}

// The position of the next '%' or '#' from `pos`, or npos. A plain loop: find_first_of searches
// the two-character set with a library call for every character of the page.
std::size_t NextTagMark(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos)
    if (text[pos] == '%' || text[pos] == '#') return pos;
  return std::string_view::npos;
}

}  // namespace

BuiltinTags StandardBuiltinTags(const Request& request, std::string_view csrf_token) {
  BuiltinTags tags;
  tags["SCRIPT_NAME"] = {HtmlEscape(request.ScriptName()), true};
  tags["CSRF_TOKEN"] = {"<input type=\"hidden\" name=\"" + std::string(kCsrfFieldName) +
                            "\" value=\"" + HtmlEscape(csrf_token) + "\">",
                        true};
  return tags;
}

std::string FilterTemplate(std::string_view text, const TagHandler& handler, const Request* request,
                           const BuiltinTags& builtins) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t mark = NextTagMark(text, pos);
    if (mark == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, mark - pos);
    if (const std::optional<Tag> tag = ParseTag(text, mark)) {
      out += Replacement(*tag, handler, request, builtins);
      // Resuming after the tag's whole text, parameters included, means a replacement is never
      // scanned again for tags.
      pos = mark + tag->text.size();
    } else {
      // Only the mark is copied, so a following mark can still open a tag: in "50%%X%" the first
      // '%' stays as text and "%X%" is a tag.
      out += text[mark];
      pos = mark + 1;
    }
  }
  return out;
}

std::string ReadTemplateFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the template " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // bad() reports a read error during the copy; an empty file yields an empty text.
  if (in.bad()) throw std::runtime_error("Cannot read the template " + path.string());
  return text.str();
}

}  // namespace tikora::web
