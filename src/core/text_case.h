// Letter case in comparisons: one function per meaning, each named for it.
//
// ASCII (…AsciiNoCase, AsciiLower/AsciiUpper): names this system, SQL or a protocol defines:
// identifiers, table, field and index names, SQL keywords, file names and extensions, settings
// keys, request variable names, command options. Only A-Z and a-z fold; every other byte
// compares as it is, whatever the locale, so a name matches the same way in every program.
//
// Text (…TextNoCase, FoldCase): texts users type and search for. The text is read as UTF-8 and
// each character compares by its lower case: ASCII letters always, other letters through the
// process locale (in a UTF-8 locale). A byte that does not start a valid sequence is a
// character of its own that equals only itself, so invalid text still compares byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tikora {

char AsciiLower(char c);
char AsciiUpper(char c);
std::string AsciiLowered(std::string_view text);
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
// Byte position of the first occurrence of `needle` in `haystack`, or npos.
std::size_t FindAsciiNoCase(std::string_view haystack, std::string_view needle);

// One character of a UTF-8 text: its code point and its length in bytes (see above for bytes
// that start no valid sequence). `i` must be below the text's size.
struct Utf8Char {
  char32_t code;
  std::size_t length;
};
Utf8Char DecodeUtf8At(std::string_view text, std::size_t i);
// The caseless form of one character as DecodeUtf8At gives it.
char32_t FoldCase(char32_t c);

bool EqualsTextNoCase(std::string_view a, std::string_view b);
// Whether `part` occurs in `text` starting on a character boundary; an empty part always does.
bool ContainsTextNoCase(std::string_view text, std::string_view part);

}  // namespace tikora
