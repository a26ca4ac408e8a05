#include "core/text_case.h"

#include <string>

#include <gtest/gtest.h>

#include "locale_guard.h"

namespace tikora {
namespace {

struct CaseCase {
  const char* a;
  const char* b;
  bool ascii_equal;  // EqualsAsciiNoCase
  bool text_equal;   // EqualsTextNoCase
};

// Names fold A-Z only, in every locale; user texts fold every letter of a UTF-8 locale.
TEST(TextCase, AsciiNamesAndUserTextsFoldDifferently) {
  test::ScopedLocale locale("C.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "locale C.UTF-8 is not installed";
  const CaseCase cases[] = {
      {"TimeHist", "timehist", true, true}, {"User ID", "USER ID", true, true},
      {"Größe", "GRÖSSE", false, false},  // no one-to-many folding
      {"ÄRGER", "ärger", false, true},      {"Ärger", "Ärger", true, true},
      {"abc", "abcd", false, false},        {"", "", true, true},
      {"\xC3", "\xC3", true, true},     // an invalid byte equals itself
      {"\xC3", "\xE3", false, false},   // and nothing else
      {"I", "\xC4\xB1", false, false},  // dotless i is no ASCII i
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EqualsAsciiNoCase(c.a, c.b), c.ascii_equal);
    EXPECT_EQ(EqualsTextNoCase(c.a, c.b), c.text_equal);
  }
  EXPECT_EQ(AsciiLowered("SELECT Ä"), "select Ä");
  EXPECT_EQ(FindAsciiNoCase("a WHERE b where", "where "), 2u);
  EXPECT_EQ(FindAsciiNoCase("abc", "abcd"), std::string_view::npos);
}

TEST(TextCase, ContainsTextMatchesWholeCharactersOnly) {
  test::ScopedLocale locale("C.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "locale C.UTF-8 is not installed";
  EXPECT_TRUE(ContainsTextNoCase("Größe ÄRGER", "ärger"));
  EXPECT_TRUE(ContainsTextNoCase("abc", ""));
  EXPECT_FALSE(ContainsTextNoCase("ä", "\xA4"));  // the second byte of "ä"
  EXPECT_FALSE(ContainsTextNoCase("ab", "abc"));
}

}  // namespace
}  // namespace tikora
