/*
 * Checks and converts the fields of a posted request before any handler uses them.
 * RequireCleanText screens every field name and value for UTF-8 validity, NUL and control
 * characters. The typed readers RequiredDate, BoundedText, ListedCode, TimeOfDayValue, WholeNumber
 * and Hours each fetch one field. Any failure throws BadInput carrying the field's name and a
 * message quoting the posted text, mostly built by Refuse.
 */
#include "web/input.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text_helpers.h"

namespace tikora::web {
namespace {

// The function is [[noreturn]], so callers that call it from inside a catch block, or after a
// failed check, need no return value afterwards.
[[noreturn]] void Refuse(std::string_view field, std::string_view text, std::string_view expected) {
  throw BadInput(std::string(field), "The field " + std::string(field) + " holds '" +
                                         std::string(text) + "', which is not " +
                                         std::string(expected) + ".");
}

// The length of the UTF-8 sequence starting at `at`, or 0 when none starts there (a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The lead byte fixes the length and the allowed range of the second byte. The C0, C1 and F5 to
  // FF leads fall to the final else and return 0.
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Tightened second-byte ranges reject the other malformed forms. E0 80 80 is an overlong
    // encoding and fails because 0x80 is below 0xA0. ED A0 80 is a surrogate and fails because
    // 0xA0 is above 0x9F. F4 90 80 80 is past U+10FFFF and fails because 0x90 is above 0x8F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut at the end of the text is refused before any byte
  // past the end is read.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool IsUtf8WithoutNul(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // NUL is valid one-byte UTF-8, so it needs its own test.
    if (text[at] == '\0') return false;
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Whether valid UTF-8 `text` holds a control character other than tab, line feed and carriage
// return: C0, DEL, or C1 (U+0080 to U+009F, written C2 80 to C2 9F). Such characters would reach
// terminals, spreadsheets and documents that read the stored text as commands.
bool HoldsControlCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) return true;
    // In valid UTF-8 a C2 lead is followed by 80 to BF, so a following byte below A0 means a C1
    // character from U+0080 to U+009F.
    if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0)
      return true;
  }
  return false;
}

}  // namespace

void RequireCleanText(const Request& request) {
  for (const auto& [name, value] : request.Variables()) {
    if (!IsUtf8WithoutNul(name) || HoldsControlCharacter(name))
      throw BadInput("", "The request holds a field name with characters that are not allowed.");
    // Names are checked before their values, so the message naming the field only ever quotes a
    // name that passed.
    if (!IsUtf8WithoutNul(value)) {
      throw BadInput(
          name, "The field " + name + " holds a NUL character or bytes that are not UTF-8 text.");
    }
    if (HoldsControlCharacter(value)) {
      throw BadInput(name, "The field " + name +
                               " holds a control character; only tabs and line breaks are "
                               "allowed.");
    }
  }
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted. For example, "é" is
  // C3 A9 and counts as 1, so limits apply to characters rather than bytes.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

DateTime RequiredDate(const Request& request, std::string_view field) {
  const std::string text = request.RequestValue(field);
  if (text.empty())
    throw BadInput(std::string(field), "The field " + std::string(field) + " needs a date.");
  DateTime date;
  try {
    date = ParseIsoDate(text);
  } catch (const ConversionError&) {
    Refuse(field, text, "a date of the form yyyy-mm-dd");
  }
  // The date must lie between 1 January of kFirstPostedYear and 31 December of kLastPostedYear.
  if (date < EncodeDate(kFirstPostedYear, 1, 1) || date > EncodeDate(kLastPostedYear, 12, 31))
    Refuse(field, text, "a date from 1900-01-01 to 9999-12-31");
  return date;
}

std::string BoundedText(const Request& request, std::string_view field,
                        std::size_t max_characters) {
  std::string text = request.RequestValue(field);
  if (CharacterCount(text) > max_characters) {
    throw BadInput(std::string(field), "The field " + std::string(field) + " holds more than " +
                                           std::to_string(max_characters) + " characters.");
  }
  return text;
}

std::string ListedCode(const Request& request, std::string_view field, std::size_t max_characters,
                       const std::vector<std::string>& listed) {
  std::string code = BoundedText(request, field, max_characters);
  // An empty code is accepted without a lookup. Any other code must equal a listed value exactly,
  // including its letter case.
  if (!code.empty() && std::find(listed.begin(), listed.end(), code) == listed.end())
    Refuse(field, code, "one of the values listed");
  return code;
}

DateTime TimeOfDayValue(const Request& request, std::string_view field) {
  const std::string text = request.RequestValue(field);
  try {
    // When parsing fails, Refuse throws, so control never leaves the catch block without an
    // exception.
    return ParseHourMinute(text);
  } catch (const ConversionError&) {
    Refuse(field, text, "a time of the form hh:mm");
  }
}

std::optional<std::int64_t> WholeNumber(const Request& request, std::string_view field,
                                        std::int64_t min, std::int64_t max) {
  const std::string text = request.RequestValue(field);
  // An empty field means the number is absent, not zero.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  // from_chars accepts no blank and no plus sign. A trailing "12x" leaves `end` short of the
  // text's end, and a value too large for int64 sets `error`. Both cases are refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    Refuse(field, text,
           "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

std::optional<double> Hours(const Request& request, std::string_view field) {
  const std::string text = request.RequestValue(field);
  if (text.empty()) return std::nullopt;
  // Digits with a decimal separator, as the page offers them: no exponent, blank or plus sign
  // ("-0" is zero; other negative numbers are refused below).
  const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
  // "7,5" passes this check. "1e3" is refused for its letter, and "." or "-" is refused because it
  // holds no digit.
  if (digits.find_first_not_of("0123456789.,") != std::string_view::npos ||
      digits.find_first_of("0123456789") == std::string_view::npos)
    Refuse(field, text, "a number of hours");
  double hours = 0;
  try {
    hours = ParseLocaleFloat(text);
  } catch (const ConversionError&) {
    Refuse(field, text, "a number of hours");
  }
  // "-3" gets past the character check and is refused here as below 0.
  if (!std::isfinite(hours) || hours < 0 || hours > 24)
    Refuse(field, text, "a number of hours from 0 to 24");
  return hours;
}

}  // namespace tikora::web
