/*
 * Compares and searches text without regard to letter case in two ways. The ASCII helpers fold
 * only A-Z, byte by byte. The text functions decode UTF-8 with DecodeUtf8At, fold each code point
 * with FoldCase and compare the folded values. MatchTextNoCaseAt is the shared step of
 * EqualsTextNoCase and ContainsTextNoCase, and it reports its match length in bytes of the
 * searched text.
 */
#include "core/text_case.h"

#include <algorithm>
#include <cwctype>

namespace tikora {
namespace {

// DecodeUtf8At returns this plus the byte, e.g. 0xFF gives 0x2000FF. No valid sequence decodes
// that high, and FoldCase leaves such codes as they are, so two invalid bytes match only when they
// are the same byte.
constexpr char32_t kInvalidByte = 0x200000;  // above Unicode: equals only itself

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether `text` at byte `i` begins with `search`, compared caselessly character by character;
// on success `*matched` is the length of the match in `text`, in bytes.
bool MatchTextNoCaseAt(std::string_view text, std::size_t i, std::string_view search,
                       std::size_t* matched) {
  std::size_t ti = i, si = 0;
  while (si < search.size()) {
    if (ti >= text.size()) return false;
    const Utf8Char a = DecodeUtf8At(text, ti), b = DecodeUtf8At(search, si);
    // Equal codes skip the fold. Because folded characters may differ in byte length, ti and si
    // advance separately.
    if (a.code != b.code && FoldCase(a.code) != FoldCase(b.code)) return false;
    ti += a.length;
    si += b.length;
  }
  *matched = ti - i;
  return true;
}

}  // namespace

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::size_t FindAsciiNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && AsciiLower(haystack[i + k]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

Utf8Char DecodeUtf8At(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0, minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {kInvalidByte + lead, 1};
  }
  // A sequence cut off at the end, or one missing a continuation byte, makes only the lead byte
  // invalid, with length 1, so callers resume at the next byte.
  if (i + length > s.size()) return {kInvalidByte + lead, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if (!IsContinuation(s[i + k])) return {kInvalidByte + lead, 1};
    code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are invalid too: E0 80 80 decodes to 0,
  // which is below the 0x800 minimum.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return {kInvalidByte + lead, 1};
  return {code, length};
}

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<char>(c)));
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(c)));
}

bool EqualsTextNoCase(std::string_view a, std::string_view b) {
  std::size_t matched = 0;
  // MatchTextNoCaseAt already uses up all of b; matched == a.size() adds that all of a was used,
  // so "ab" against "a" fails and an empty b equals only an empty a.
  return MatchTextNoCaseAt(a, 0, b, &matched) && matched == a.size();
}

bool ContainsTextNoCase(std::string_view text, std::string_view part) {
  std::size_t matched = 0;
  // i runs up to text.size() inclusive, so an empty part matches even an empty text. It steps by
  // character length, so matches begin only on character boundaries.
  for (std::size_t i = 0; i <= text.size(); i += i < text.size() ? DecodeUtf8At(text, i).length : 1)
    if (MatchTextNoCaseAt(text, i, part, &matched)) return true;
  return false;
}

}  // namespace tikora
