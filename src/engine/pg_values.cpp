/*
 * Converts engine Values to and from the text form exchanged with a PostgreSQL server. PgText
 * first passes a value through ToStorage for its field, then renders the stored form according to
 * the field type. PgValue does the reverse and parses server text into a Value chosen by field
 * type. Malformed text or a NUL in text output throws EngineError with kErrValueOutOfRange.
 */
#include "engine/internal/pg_values.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/datetime.h"
#include "engine/errors.h"
#include "engine/table_file.h"

namespace tikora::engine {
namespace {

[[noreturn]] void Malformed(FieldType type, std::string_view text) {
  throw EngineError(kErrValueOutOfRange,
                    fmt::format("The server sent '{}' for a {} field", text, FieldTypeName(type)));
}

// Each byte becomes two lowercase hex digits after a "\x" prefix: bytes 0x0A 0xFF give "\x0aff".
std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in the hex output form ("\x00ff..."), which every session of ours asks for.
std::string BytesFromHex(std::string_view text) {
  // The prefix and every byte each take two characters, so an odd length cannot be valid; text
  // shorter than two characters fails the prefix test, and "\x" alone gives an empty result.
  if (text.size() % 2 != 0 || text.substr(0, 2) != "\\x") Malformed(FieldType::Blob, text);
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    // Digits are accepted in either case, while HexBytes only writes lowercase.
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) Malformed(FieldType::Blob, text);
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

template <typename Number>
Number ParseNumber(FieldType type, std::string_view text) {
  Number n{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be consumed, so "12abc" is rejected, and so is a value out of the Number's
  // range.
  if (ec != std::errc() || end != text.data() + text.size()) Malformed(type, text);
  return n;
}

Value DateTimeValue(FieldType type, std::string_view text) {
  // Time and Date select their own parsers; every other type is read as a timestamp.
  const std::optional<DateTime> dt = type == FieldType::Time   ? ParseIsoTimeText(text)
                                     : type == FieldType::Date ? ParseIsoDateText(text)
                                                               : ParseIsoTimestampText(text);
  if (!dt) Malformed(type, text);
  return Value::Date(*dt);
}

}  // namespace

std::optional<std::string> PgText(const FieldDef& field, const Value& v) {
  // The field's storage rules apply before rendering; a value stored as null gives an empty
  // optional rather than text.
  const Value stored = ToStorage(field, v);
  if (stored.IsNull()) return std::nullopt;
  switch (field.type) {
    case FieldType::Blob:
      return HexBytes(stored.AsText());
    case FieldType::Boolean:
      return stored.AsInteger() != 0 ? "true" : "false";
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
      return std::to_string(stored.AsInteger());
    case FieldType::Float:
      return fmt::format("{}", stored.AsFloat());  // shortest text that reads back exactly
    case FieldType::Currency:
      // Currency is always written with four decimals: 12.5 becomes "12.5000".
      return fmt::format("{:.4f}", stored.AsFloat());
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp: {
      std::string text = stored.AsText();
      if (text.find('\0') != std::string::npos)
        throw EngineError(kErrValueOutOfRange,
                          fmt::format("Field '{}' cannot hold a NUL character", field.name));
      return text;
    }
  }
  return std::nullopt;
}

Value PgValue(FieldType type, std::optional<std::string_view> text) {
  // Absent text means SQL NULL, whatever the field type.
  if (!text) return Value::Null();
  switch (type) {
    case FieldType::String:
    case FieldType::Memo:
      return Value::Text(std::string(*text));
    case FieldType::Blob:
      return Value::Text(BytesFromHex(*text));
    case FieldType::Boolean:
      // Booleans arrive as "t" or "f"; anything else throws, and because Malformed never returns,
      // control cannot fall into the integer case.
      if (*text == "t") return Value::Boolean(true);
      if (*text == "f") return Value::Boolean(false);
      Malformed(type, *text);
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
      // Word, Integer and AutoInc are all parsed as 64-bit integers.
      return Value::Integer(ParseNumber<std::int64_t>(type, *text));
    case FieldType::Float:
    case FieldType::Currency:
      // Currency is read back as a double, like Float.
      return Value::Float(ParseNumber<double>(type, *text));
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
      return DateTimeValue(type, *text);
  }
  return Value::Null();
}

}  // namespace tikora::engine
