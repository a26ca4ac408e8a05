/*
 * Tests password storage and checking. HashPassword produces a salted argon2id string.
 * VerifyPassword checks a typed password against either such a hash or stored plain text, and
 * hands back a rehash when the stored form should be replaced. CheckPasswordWith finds a login
 * through a lookup the caller supplies and adds rights to the result. Typed passwords are trimmed
 * of blanks before the check; stored plain text is not. ConstantTimeEquals, RandomHex and
 * TrimPassword are checked alongside.
 */
#include "core/password.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <set>
#include <string>

namespace tikora {
namespace {

TEST(Password, HashedPasswordChecks) {
  const std::string stored = HashPassword("Secret 1");
  ASSERT_TRUE(IsPasswordHash(stored));
  // The stored string must carry this algorithm and parameter prefix. A second hash of the same
  // password differs because each hash gets its own salt.
  EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << stored;
  EXPECT_NE(HashPassword("Secret 1"), stored);  // salted

  struct Case {
    const char* typed;
    bool ok;
  };
  // Blanks around the typed password are ignored; case and every other character count.
  const Case cases[] = {
      {"Secret 1", true},   {"  Secret 1\t ", true}, {"secret 1", false},
      {"Secret 1x", false}, {"Secret", false},       {"", false},
  };
  for (const Case& c : cases) {
    const PasswordCheck check = VerifyPassword(stored, c.typed);
    EXPECT_EQ(check.ok, c.ok) << "'" << c.typed << "'";
    EXPECT_FALSE(check.rehash) << "a current hash is kept";
  }
}

TEST(Password, PlainTextIsAcceptedOnceAndHashed) {
  struct Case {
    const char* stored;
    const char* typed;
    bool ok;
  };
  // A stored text that is empty never matches, even when "0" is typed.
  const Case cases[] = {
      {"pass", "pass", true}, {"pass", " pass ", true},  {"pass", "Pass", false},
      {"pass", "pas", false}, {"pass", "passs", false},  {"0", "0", true},
      {"", "0", false},       {" pass", " pass", false},  // stored text is not trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored '") + c.stored + "' typed '" + c.typed + "'");
    const PasswordCheck check = VerifyPassword(c.stored, c.typed);
    EXPECT_EQ(check.ok, c.ok);
    // A rehash comes back exactly when a plain-text password matched.
    ASSERT_EQ(check.rehash.has_value(), c.ok);
    if (!c.ok) continue;
    // The hash handed back replaces the plain text: it accepts the password and is kept.
    const PasswordCheck again = VerifyPassword(*check.rehash, c.typed);
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.rehash);
  }
}

TEST(Password, HashWithOtherParametersIsRenewedOnSuccess) {
  char old_hash[crypto_pwhash_STRBYTES];
  // libsodium builds an argon2id hash with other limits. A wrong password yields no rehash, while
  // the right one yields a new hash with the current prefix.
  ASSERT_EQ(
      crypto_pwhash_str_alg(old_hash, "pw", 2, 3, 8u * 1024u * 1024u, crypto_pwhash_ALG_ARGON2ID13),
      0);
  EXPECT_FALSE(VerifyPassword(old_hash, "PW").rehash);
  const PasswordCheck check = VerifyPassword(old_hash, "pw");
  ASSERT_TRUE(check.ok);
  ASSERT_TRUE(check.rehash);
  EXPECT_TRUE(check.rehash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
}

TEST(Password, LoginCheckThroughLookup) {
  // The lookup ignores case, as a case-insensitive key index would.
  const std::map<std::string, StoredLogin> table = {
      {"administrator", {"Administrator", "adminpw"}},
      {"superuser", {"Superuser", HashPassword("super")}},
      {"jdoe", {"JDoe", "doe"}},
  };
  const LoginLookup lookup = [&](std::string_view login) -> std::optional<StoredLogin> {
    std::string key(login);
    // Lowercasing the login matches the lowercase map keys, so any spelling of a login finds its
    // row.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* login;
    const char* typed;
    bool ok;
    const char* rights;
  };
  const Case cases[] = {
      {"Administrator", "adminpw", true, "A"},
      {"administrator", "adminpw", true, "A"},  // rights follow the stored ID
      {"Superuser", " super ", true, "S"},
      {"JDoe", "doe", true, "U"},
      {"JDoe", "DOE", false, ""},
      {"nobody", "doe", false, ""},
      {"", "0", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + " / " + c.typed);
    const LoginResult result = CheckPasswordWith(c.login, c.typed, lookup);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.rights, c.rights);
    // user_id is the login as typed, while rights come from the stored ID, so "administrator"
    // still gets "A".
    EXPECT_EQ(result.user_id, c.ok ? c.login : "");
  }
  // A match against a plain-text row hands back a rehash; a match against a hashed row does not.
  EXPECT_TRUE(CheckPasswordWith("jdoe", "doe", lookup).rehash) << "plain text row";
  EXPECT_FALSE(CheckPasswordWith("superuser", "super", lookup).rehash) << "hashed row";
}

TEST(Password, SmallSecrets) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEquals("", "a"));

  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // RandomHex(16) gives 32 characters, two lowercase hex digits per byte, and 20 draws must all
    // differ.
    const std::string hex = RandomHex(16);
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Password, TrimRemovesBlanksOnly) {
  // Spaces, tabs, CR and LF go from both ends; the blank inside "a b" stays.
  EXPECT_EQ(TrimPassword(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimPassword("   "), "");
  EXPECT_EQ(TrimPassword("x"), "x");
}

}  // namespace
}  // namespace tikora
