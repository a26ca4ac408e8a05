/*
 * Keeps web sessions as one text file per id in a folder and issues log-in tokens signed with
 * HMAC-SHA-256 under a key kept in the same folder. Resume loads the session named by the cookie
 * or creates one. Save writes it back only when its text changed or the resave interval passed,
 * and Renew and Destroy replace or drop the file. Expiry runs from last_access; Load deletes an
 * expired file it meets, and SweepExpired, when SweepDue allows, removes the rest. Log-in tokens
 * carry their own expiry and MAC, so they need no file.
 */
#include "web/session.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/leftovers.h"
#include "core/password.h"
#include "core/user_error.h"

namespace tikora::web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFilePrefix = "sess_";
constexpr std::string_view kFileHeader = "TIKSESSION 1";
constexpr std::size_t kIdBytes = 16;     // 128 bits
constexpr std::size_t kTokenBytes = 32;  // 256 bits

// Percent-encodes what would break the line format (blanks, controls, '%', '+', non-ASCII).
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Space and bytes 0x7f and up are escaped, so a field never holds the blank that separates
    // fields; '+' is escaped because UrlDecode reads it as a blank. "a b" becomes "a%20b".
    if (u <= ' ' || u >= 0x7f || c == '%' || c == '+') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Save compares this text with the stored text to find changes, so an unchanged session must
// produce the same text again.
std::string Serialize(const Session& session) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(session.last_access.time_since_epoch())
          .count();
  std::string text = std::string(kFileHeader) + "\n";
  text += "accessed " + std::to_string(ms) + "\n";
  text += "user " + Encode(session.user) + "\n";
  text += "rights " + Encode(session.rights) + "\n";
  text += "csrf " + Encode(session.csrf_token) + "\n";
  for (const auto& [key, value] : session.values) {
    text += "value " + Encode(key) + " " + Encode(value) + "\n";
  }
  return text;
}

// Reads a session file's text; nullopt when it is not one.
std::optional<Session> Parse(std::string_view id, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFileHeader) return std::nullopt;
  Session session;
  session.id = std::string(id);
  bool have_time = false;
  while (std::getline(in, line)) {
    // Without a blank the whole line is the key and rest is empty.
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    // Unknown keys are ignored, and a repeated user, rights or csrf line keeps the last.
    if (key == "accessed") {
      long long ms = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
      if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
      session.last_access = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::milliseconds(ms)));
      have_time = true;
    } else if (key == "user") {
      session.user = UrlDecode(rest);
    } else if (key == "rights") {
      session.rights = UrlDecode(rest);
    } else if (key == "csrf") {
      session.csrf_token = UrlDecode(rest);
    } else if (key == "value") {
      const std::size_t sep = rest.find(' ');
      if (sep == std::string::npos) return std::nullopt;
      session.values[UrlDecode(rest.substr(0, sep))] = UrlDecode(rest.substr(sep + 1));
    }
  }
  // A file without access time or token counts as no session, so Load gives nullopt.
  if (!have_time || session.csrf_token.empty()) return std::nullopt;
  return session;
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to `path` through a temporary file in the same folder and a rename, so that a
// reader sees the old or the new session, never a part of one. The file is mode 0600. With
// `only_over_existing` nothing is written, and false returned, when `path` is gone just before
// the rename.
bool WriteAtomically(const fs::path& path, const std::string& text, bool only_over_existing) {
  // A random suffix with O_EXCL keeps concurrent writers from sharing a temporary file.
  const fs::path temp = path.string() + ".tmp" + RandomHex(4);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    throw UserError("Cannot create the session file " + temp.string() + ": " +
                    std::strerror(errno));
  }
  // fchmod makes the mode exactly 0600 whatever the umask.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried; 0 bytes written counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // close runs even after a failed write, and its own failure also fails the save.
  ok = (::close(fd) == 0) && ok;
  // Save passes only_over_existing for a stored session, so a log-out that removed the file makes
  // Save return false instead of bringing the session back.
  if (ok && only_over_existing && ::access(path.c_str(), F_OK) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // errno is copied before unlink can change it.
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw UserError("Cannot write the session file " + path.string() + ": " + reason);
  }
  return true;
}

bool Expired(const Session& session, std::chrono::system_clock::time_point now) {
  // A session is expired exactly at last_access + kSessionLifetime, not only after it.
  return now >= session.last_access + kSessionLifetime;
}

// 16 hex digits hold any 64-bit value, giving the expiry field a fixed width.
constexpr std::size_t kExpiryDigits = 16;  // seconds since the epoch, in hex

std::int64_t Seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

constexpr std::string_view kLoginKeyName = "login.key";
constexpr std::size_t kMacHexDigits = crypto_auth_hmacsha256_BYTES * 2;

std::string Hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes a terminating NUL, hence the extra byte pop_back removes.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

// The keyed hash (HMAC-SHA-256) of `text` under `key`, in hex.
std::string Mac(const std::string& key, std::string_view text) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
  crypto_auth_hmacsha256_final(&state, mac);
  return Hex(mac, sizeof mac);
}

// A login token that is well formed, carries the keyed hash of its expiry and random part, and
// has not expired.
bool IsLiveLoginToken(std::string_view token, const std::string& key,
                      std::chrono::system_clock::time_point now) {
  // A token is 16 hex digits of expiry, 64 of random part (32 bytes) and 64 of MAC over those
  // first 80: 144 in all.
  constexpr std::size_t kBodyDigits = kExpiryDigits + kTokenBytes * 2;
  // An empty key refuses every token, so tokens issued with zeros for a MAC never pass; only
  // lower-case hex passes, as Hex and %016llx produce.
  if (key.empty() || token.size() != kBodyDigits + kMacHexDigits ||
      token.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  if (!ConstantTimeEquals(token.substr(kBodyDigits), Mac(key, token.substr(0, kBodyDigits))))
    return false;
  std::uint64_t expiry = 0;
  // All 16 digits are known hex, so this parse cannot fail.
  std::from_chars(token.data(), token.data() + kExpiryDigits, expiry, 16);
  // The expiry must lie after now and at most one kLoginTokenLifetime ahead.
  return expiry > static_cast<std::uint64_t>(Seconds(now)) &&
         expiry <= static_cast<std::uint64_t>(Seconds(now + kLoginTokenLifetime));
}

std::string CookieAttributes(bool https) {
  // Secure is added only over HTTPS, so the browser still returns the cookie on plain HTTP.
  return std::string("; Path=/; HttpOnly; SameSite=Strict") + (https ? "; Secure" : "");
}

}  // namespace

// Only a newly made folder is set to owner-only; an existing one keeps its permissions.
// create_directories and permissions throw when they fail.
SessionStore::SessionStore(std::filesystem::path folder, SessionClock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {
  std::error_code ec;
  if (!fs::exists(folder_, ec)) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  }
}

std::chrono::system_clock::time_point SessionStore::Now() const {
  // A set clock lets tests fix the time.
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

// Exactly 32 lower-case hex digits; checked before FileOf builds a path, so a cookie holding '/'
// or ".." never names a file outside the folder.
bool SessionStore::IsValidId(std::string_view id) {
  return id.size() == kIdBytes * 2 &&
         id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

fs::path SessionStore::FileOf(std::string_view id) const {
  return folder_ / (std::string(kFilePrefix) + std::string(id));
}

// The new session has no file until its first Save.
Session SessionStore::Create() const {
  Session session;
  session.id = RandomHex(kIdBytes);
  session.csrf_token = RandomHex(kTokenBytes);
  session.last_access = Now();
  return session;
}

std::optional<Session> SessionStore::Load(std::string_view id) const {
  if (!IsValidId(id)) return std::nullopt;
  const fs::path path = FileOf(id);
  const std::optional<std::string> text = ReadWhole(path);
  if (!text) return std::nullopt;
  std::optional<Session> session = Parse(id, *text);
  if (!session) return std::nullopt;
  // An expired file is deleted on sight, so it is never loaded again.
  if (Expired(*session, Now())) {
    std::error_code ec;
    fs::remove(path, ec);
    return std::nullopt;
  }
  session->stored = true;
  // The raw text lets Save tell whether anything changed.
  session->stored_text = *text;
  return session;
}

// A missing, invalid or expired cookie gives a fresh session with a new id.
Session SessionStore::Resume(const Request& request) const {
  if (const std::optional<std::string> id = request.Cookie(kSessionCookieName)) {
    if (std::optional<Session> session = Load(*id)) return *std::move(session);
  }
  return Create();
}

bool SessionStore::Save(Session& session) const {
  if (!IsValidId(session.id)) throw std::runtime_error("Invalid session id");
  // The skip needs a stored, unchanged session last accessed under kResaveInterval ago; a clock
  // gone backwards (now before last_access) forces a write.
  const auto now = Now();
  // Unchanged: the text with the stored access time is the stored text.
  if (session.stored && Serialize(session) == session.stored_text && now >= session.last_access &&
      now - session.last_access < kResaveInterval) {
    std::error_code ec;
    return fs::exists(FileOf(session.id), ec);  // false after a log-out meanwhile
  }
  // Writing moves the access time to now, which also pushes the expiry forward.
  session.last_access = now;
  std::string text = Serialize(session);
  // A stored session is rewritten only over its existing file; false tells the caller it was
  // destroyed meanwhile.
  if (!WriteAtomically(FileOf(session.id), text, session.stored)) return false;
  session.stored = true;
  session.stored_text = std::move(text);
  return true;
}

// Removes the old file and draws a new id and token; user, rights and values stay, and stored =
// false makes the next Save create the new file.
void SessionStore::Renew(Session& session) const {
  Destroy(session.id);
  session.id = RandomHex(kIdBytes);
  session.csrf_token = RandomHex(kTokenBytes);
  session.stored = false;
  session.stored_text.clear();
}

void SessionStore::Destroy(std::string_view id) const {
  // Invalid ids are ignored, and a missing file is no error.
  if (!IsValidId(id)) return;
  std::error_code ec;
  fs::remove(FileOf(id), ec);
}

std::size_t SessionStore::SweepExpired() const {
  const auto now = Now();
  // Removed temporary files are counted with the session files.
  std::size_t removed = RemoveStaleSessionTemporaryFiles(folder_.string());
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFilePrefix)) continue;
    const std::string id = name.substr(kFilePrefix.size());
    if (!IsValidId(id)) continue;  // temporary files of saves, foreign files
    const std::optional<std::string> text = ReadWhole(entry.path());
    if (!text) continue;
    const std::optional<Session> session = Parse(id, *text);
    // A file that is not a valid session is removed as well as an expired one.
    if (!session || Expired(*session, now)) doomed.push_back(entry.path());
  }
  // Paths are collected first and removed after the walk, so the folder is not changed during
  // iteration.
  for (const fs::path& path : doomed) removed += fs::remove(path, ec) ? 1 : 0;
  return removed;
}

// The stamp holds the milliseconds of the last sweep; a stamp younger than kSweepInterval returns
// false. Rewriting it before returning true makes other processes skip the sweep that follows.
bool SessionStore::SweepDue() const {
  const fs::path stamp = folder_ / "sweep_stamp";
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
  // A missing stamp, or one that does not start with a number, makes a sweep due.
  if (const std::optional<std::string> text = ReadWhole(stamp)) {
    std::int64_t last_ms = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), last_ms);
    // Multiplying by 1000 treats kSweepInterval's count as seconds.
    const std::int64_t interval_ms = kSweepInterval.count() * 1000;
    // A stamp in the future beyond one interval (a clock set back) does not stop sweeps.
    if (error == std::errc() && now_ms - last_ms < interval_ms && last_ms - now_ms < interval_ms)
      return false;
  }
  try {
    WriteAtomically(stamp, std::to_string(now_ms), false);
  } catch (const std::runtime_error&) {
    // An unwritable folder: the log-in reports it when its session cannot be saved.
  }
  return true;
}

std::optional<std::string> SessionStore::LoginKey(std::string* problem) const {
  // The key is crypto_auth_hmacsha256_KEYBYTES (32) raw bytes; a file of another size is reported,
  // not replaced.
  const fs::path path = folder_ / kLoginKeyName;
  auto fail = [&](const std::string& what) -> std::optional<std::string> {
    if (problem != nullptr) *problem = what + " " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  };
  // Two rounds: when another process wins the link race, the second round reads its key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const std::optional<std::string> key = ReadWhole(path)) {
      if (key->size() == crypto_auth_hmacsha256_KEYBYTES) return key;
      // errno is set so fail gives a reason.
      errno = EINVAL;
      return fail("The log-in key has the wrong size:");
    }
    // Only ENOENT left by the failed read leads on to creating a key.
    if (errno != ENOENT) return fail("Cannot read the log-in key");
    // First use: a fresh key is written beside it and linked into place, which fails when another
    // process has just done so; that process's key is then read.
    EnsureSodium();
    unsigned char bytes[crypto_auth_hmacsha256_KEYBYTES];
    crypto_auth_hmacsha256_keygen(bytes);
    const std::string key(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Wipes the stack copy; the key lives on in key.
    sodium_memzero(bytes, sizeof bytes);
    const fs::path temp = path.string() + ".tmp" + RandomHex(4);
    try {
      WriteAtomically(temp, key, false);
    } catch (const std::exception&) {
      return fail("Cannot create the log-in key");
    }
    // Unlike rename, link fails with EEXIST rather than replacing, so the first key to land stays.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    // errno is saved before unlink can change it.
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked) return key;
    errno = link_errno;
    if (errno != EEXIST) return fail("Cannot create the log-in key");
  }
  return fail("Cannot read the log-in key");
}

// A live login cookie becomes the form token and false is returned; otherwise a new signed token
// is made and true is returned.
bool SessionStore::AssignLoginToken(Session& session, const Request& request) const {
  const std::string key = LoginKey().value_or(std::string());
  const std::optional<std::string> cookie = request.Cookie(kLoginCookieName);
  if (cookie && IsLiveLoginToken(*cookie, key, Now())) {
    session.csrf_token = *cookie;
    return false;
  }
  char expiry[kExpiryDigits + 1];
  // A fixed-width lower-case field: 255 s becomes 00000000000000ff.
  std::snprintf(expiry, sizeof expiry, "%016llx",
                static_cast<unsigned long long>(Seconds(Now() + kLoginTokenLifetime)));
  const std::string body = expiry + RandomHex(kTokenBytes);
  // Without a key the token carries no valid hash and is never accepted; the log-in reports it.
  session.csrf_token = body + (key.empty() ? std::string(kMacHexDigits, '0') : Mac(key, body));
  return true;
}

bool SessionStore::LoginTokenMatches(const Request& request) const {
  const std::optional<std::string> key = LoginKey();
  const std::optional<std::string> cookie = request.Cookie(kLoginCookieName);
  // The cookie must be live under the key and the posted form field must equal it exactly.
  return key && cookie && IsLiveLoginToken(*cookie, *key, Now()) &&
         ConstantTimeEquals(request.RequestValue(kCsrfFieldName), *cookie);
}

std::string LoginCookie(std::string_view token, bool https) {
  return std::string(kLoginCookieName) + "=" + std::string(token) + CookieAttributes(https) +
         "; Max-Age=" + std::to_string(kLoginTokenLifetime.count());
}

std::string SessionCookie(const Session& session, bool https) {
  // Without Max-Age the browser keeps the cookie for the browsing session only; the file expires
  // on its own.
  return std::string(kSessionCookieName) + "=" + session.id + CookieAttributes(https);
}

std::string ExpiredSessionCookie(bool https) {
  // An empty value with Max-Age=0 makes the browser drop the cookie; the attributes match those
  // SessionCookie sets.
  return std::string(kSessionCookieName) + "=" + CookieAttributes(https) + "; Max-Age=0";
}

bool CsrfTokenMatches(const Session& session, const Request& request) {
  const std::string posted = request.RequestValue(kCsrfFieldName);
  // A session without a token never matches, even an empty posted value.
  return !session.csrf_token.empty() && ConstantTimeEquals(posted, session.csrf_token);
}

}  // namespace tikora::web
