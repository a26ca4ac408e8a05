/*
 * Tests for SessionStore, which keeps each Session in a file named sess_<id> inside a folder it
 * creates, and for the session cookie and CSRF helpers. The fixture injects a clock through a
 * lambda that reads now_, so tests move time by adding to now_ instead of sleeping. Save replaces
 * the session file by a rename, and Load checks the id's form, parses the file and deletes it once
 * expired. SweepExpired and SweepDue clean the folder, with a stamp that other stores on the same
 * folder also see.
 */
#include "web/session.h"

#include "core/leftovers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tikora::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session folder "Temp" inside a fresh directory; the store creates the folder itself.
fs::path FreshSessionFolder() {
  // The random number and the current test's name make the parent directory unique per run and per
  // test; TearDown removes that parent, not only Temp.
  return fs::temp_directory_path() /
         ("tikora_sessions_" + std::to_string(std::random_device{}()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
         "Temp";
}

class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  // Sorted, so comparisons do not depend on the order in which the directory lists its entries.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_ = FreshSessionFolder();
  // A fixed start in seconds since the epoch; tests advance it to simulate elapsed time.
  std::chrono::system_clock::time_point now_{1'700'000'000s};
  // Declared after dir_ and now_ because members initialize in declaration order, and the store
  // needs both when it is constructed.
  SessionStore store_{dir_, [this] { return now_; }};
};

// Create makes an id and a 64-character token but writes nothing. The first Save writes a file
// with mode 0600. Values holding blanks, quotes, a newline, a tab, '%', non-ASCII bytes or nothing
// at all survive the round trip, and the loaded session with a user counts as logged in.
TEST_F(SessionTest, SavedSessionLoadsBackFromAPrivateFile) {
  // The store's constructor has already created the folder with read, write and execute for the
  // owner only.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  Session session = store_.Create();
  EXPECT_TRUE(SessionStore::IsValidId(session.id)) << session.id;
  EXPECT_EQ(session.csrf_token.size(), 64u);
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_TRUE(Files().empty()) << "nothing is written before the first save";

  session.user = "J Doe";
  session.rights = "U";
  session.values = {{"LastAcct", "Acme 100%+ \n\"x\"\t\xC3\xA9"}, {"key with blanks", ""}};
  store_.Save(session);
  EXPECT_EQ(Files(), std::vector<std::string>{"sess_" + session.id}) << "no temporary file left";

  struct stat info {};
  ASSERT_EQ(::stat(store_.FileOf(session.id).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::optional<Session> loaded = store_.Load(session.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, session.id);
  EXPECT_EQ(loaded->user, "J Doe");
  EXPECT_EQ(loaded->rights, "U");
  EXPECT_EQ(loaded->csrf_token, session.csrf_token);
  EXPECT_EQ(loaded->values, session.values);
  EXPECT_TRUE(loaded->LoggedIn());
  EXPECT_NE(store_.Create().id, session.id);
}

// Saved at 0 and again at 59 min, the session still loads at 118 min, 59 minutes after the last
// save. At 119 min, exactly sixty minutes after it, the session counts as expired, and that failed
// Load deletes its file.
TEST_F(SessionTest, ExpiresOneHourAfterTheLastSave) {
  Session session = store_.Create();
  store_.Save(session);
  now_ += 59min;
  std::optional<Session> loaded = store_.Load(session.id);
  ASSERT_TRUE(loaded);
  store_.Save(*loaded);  // the request of minute 59 extends the session
  now_ += 59min;
  ASSERT_TRUE(store_.Load(session.id));
  now_ += 1min;
  EXPECT_FALSE(store_.Load(session.id));
  EXPECT_FALSE(fs::exists(store_.FileOf(session.id))) << "an expired session is removed";
}

// Save writes an unchanged session again only once a minute has passed since its last write, and a
// changed one at once. Each write renames a new file into place, so a changed inode number shows
// that a write happened.
TEST_F(SessionTest, AnUnchangedSessionIsWrittenAgainOnlyAMinuteLater) {
  Session session = store_.Create();
  session.user = "ann";
  store_.Save(session);
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(store_.FileOf(session.id).c_str(), &info), 0);
    return info.st_ino;  // each write replaces the file by a rename
  };
  struct Step {
    std::chrono::seconds later;
    const char* value;  // set before saving; null: nothing changed
    bool written;
  };
  // Trace: written at 0; at 10 s and 50 s skipped; at 55 s the changed value is written; at 114 s,
  // 59 s after that write, skipped; at 115 s written again.
  const Step steps[] = {
      {10s, nullptr, false}, {40s, nullptr, false},  // 50 s after the save
      {5s, "ACME", true},                            // a change is written at once
      {59s, nullptr, false}, {1s, nullptr, true},    // a minute after the last write
  };
  for (const Step& step : steps) {
    now_ += step.later;
    const auto before = inode();
    std::optional<Session> loaded = store_.Load(session.id);
    ASSERT_TRUE(loaded);
    if (step.value) loaded->values["LastAcct"] = step.value;
    EXPECT_TRUE(store_.Save(*loaded));
    EXPECT_EQ(inode() != before, step.written) << "at " << step.later.count() << " s";
  }
  // A session logged out meanwhile is not brought back by a request that changed nothing.
  std::optional<Session> running = store_.Load(session.id);
  ASSERT_TRUE(running);
  // After Destroy, Save of the unchanged copy returns false and does not recreate the file.
  store_.Destroy(session.id);
  EXPECT_FALSE(store_.Save(*running));
  EXPECT_FALSE(fs::exists(store_.FileOf(session.id)));
}

// IsValidId wants exactly 32 characters. Uppercase letters, 'g', path characters and a trailing
// newline are refused while 'a' is accepted, and Load returns nothing for any refused id.
TEST_F(SessionTest, OnlyWellFormedIdsAreLookedUp) {
  Session session = store_.Create();
  store_.Save(session);
  std::string upper = session.id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Uppercasing an id with no letters changes nothing, so 32 'G's are tested in that case.
  const std::string refused[] = {
      "",
      session.id.substr(1),
      session.id + "0",
      upper == session.id ? std::string(32, 'G') : upper,
      "../" + session.id.substr(3),
      std::string(32, 'g'),
      session.id.substr(0, 31) + "\n",
  };
  for (const std::string& id : refused) {
    EXPECT_FALSE(SessionStore::IsValidId(id)) << id;
    EXPECT_FALSE(store_.Load(id)) << id;
  }
  const std::string forged(32, 'a');
  EXPECT_TRUE(SessionStore::IsValidId(forged));
  EXPECT_FALSE(store_.Load(forged)) << "a well-formed id of no session";
  EXPECT_TRUE(store_.Load(session.id));

  // A damaged file is no session.
  std::ofstream(store_.FileOf(forged)) << "TIKSESSION 1\nuser x\n";
  EXPECT_FALSE(store_.Load(forged));
}

// Resume loads the session named by the TIKSESSION cookie. An unknown valid id, a malformed id,
// another cookie name or no cookie each give a new session, with a new id and token and no user.
TEST_F(SessionTest, ResumeFollowsTheCookieOrStartsAfresh) {
  Session session = store_.Create();
  store_.Save(session);
  const auto with_cookie = [](const std::string& cookie) {
    return Request::Decode({{"HTTP_COOKIE", cookie}}, StringBody(""));
  };
  EXPECT_EQ(store_.Resume(with_cookie("TIKSESSION=" + session.id)).id, session.id);
  for (const std::string& cookie :
       {std::string("TIKSESSION=") + std::string(32, 'b'), std::string("TIKSESSION=../x"),
        std::string("other=") + session.id, std::string()}) {
    const Session fresh = store_.Resume(with_cookie(cookie));
    EXPECT_NE(fresh.id, session.id) << cookie;
    EXPECT_NE(fresh.csrf_token, session.csrf_token) << cookie;
    EXPECT_FALSE(fresh.LoggedIn());
  }
}

// Renew gives the session a new id and CSRF token, and the old id no longer loads; the renewed
// session is on disk after the next Save. Destroy leaves the folder empty and ignores a malformed
// id without throwing.
TEST_F(SessionTest, LogoutAndRenewal) {
  Session session = store_.Create();
  session.user = "Administrator";
  store_.Save(session);
  const Session before = session;

  store_.Renew(session);  // at log-in
  EXPECT_NE(session.id, before.id);
  EXPECT_NE(session.csrf_token, before.csrf_token);
  EXPECT_FALSE(store_.Load(before.id)) << "the old id is worth nothing";
  store_.Save(session);
  EXPECT_TRUE(store_.Load(session.id));

  store_.Destroy(session.id);  // log-out
  EXPECT_FALSE(store_.Load(session.id));
  EXPECT_TRUE(Files().empty());
  EXPECT_NO_THROW(store_.Destroy("../../etc/passwd"));
}

// The old session is saved at 0 and the recent one at 50 min. The first sweep removes the
// unparsable file under a valid id and the temporary file past kStaleTemporaryFileAge. It keeps
// the fresh temporary file, the file whose name is no valid id and the unrelated file. At 60 min
// the old session has expired, and the second sweep removes it.
TEST_F(SessionTest, SweepRemovesExpiredAndDamagedSessionsOnly) {
  Session old_session = store_.Create();
  store_.Save(old_session);
  now_ += 50min;
  Session recent = store_.Create();
  store_.Save(recent);
  const std::string damaged = "sess_" + std::string(32, 'c');
  std::ofstream(dir_ / damaged) << "garbage";
  std::ofstream(dir_ / "sess_notanid") << "garbage";
  std::ofstream(dir_ / "readme.txt") << "not ours";

  // Temporary files of saves: one left by a process killed long ago, one of a save running now.
  const std::string stale = "sess_" + recent.id + ".tmp0badf00d";
  const std::string running = "sess_" + old_session.id + ".tmp12345678";
  std::ofstream(dir_ / stale) << "half a";
  std::ofstream(dir_ / running) << "half a";
  // Temporary files are judged by their real modification time, not by the injected clock, so this
  // one is backdated one second past the stale age.
  fs::last_write_time(dir_ / stale, fs::file_time_type::clock::now() - kStaleTemporaryFileAge - 1s);

  EXPECT_EQ(store_.SweepExpired(), 2u) << "the damaged one and the stale temporary file";
  now_ += 10min;
  EXPECT_EQ(store_.SweepExpired(), 1u);
  std::vector<std::string> kept{"readme.txt", "sess_" + recent.id, running, "sess_notanid"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Files(), kept);
}

// SweepDue answers true at most once per kSweepInterval, counting from a stamp that a second store
// on the same folder also sees. A current time before the stamp counts as due, so a clock set back
// does not postpone sweeps.
TEST_F(SessionTest, SweepsRunAtMostOnceAnInterval) {
  EXPECT_TRUE(store_.SweepDue());
  EXPECT_FALSE(store_.SweepDue());
  // Another process sees the same stamp.
  EXPECT_FALSE(SessionStore(dir_, [this] { return now_; }).SweepDue());
  now_ += kSweepInterval - 1s;
  EXPECT_FALSE(store_.SweepDue());
  now_ += 1s;
  EXPECT_TRUE(store_.SweepDue());
  now_ -= 24h;  // a clock set back does not stop sweeps for a day
  EXPECT_TRUE(store_.SweepDue());
}

// HttpOnly and SameSite=Strict are always set, and Secure only when the flag is true. The expiring
// cookie has an empty value and Max-Age=0.
TEST(SessionCookie, Attributes) {
  Session session;
  session.id = std::string(32, 'e');
  EXPECT_EQ(SessionCookie(session, false),
            "TIKSESSION=" + session.id + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(SessionCookie(session, true),
            "TIKSESSION=" + session.id + "; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(ExpiredSessionCookie(true),
            "TIKSESSION=; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0");
}

// The posted csrf_token, found under any letter case of its name and trimmed, must equal the
// session's token exactly; a change in letter case, a length off by one, an empty value or none
// all fail.
TEST(Csrf, PostedTokenMustMatchTheSession) {
  Session session;
  session.csrf_token = "0123456789abcdef";
  struct Case {
    const char* posted;  // nullptr: not posted
    bool ok;
  };
  const Case cases[] = {
      {"0123456789abcdef", true},
      {" 0123456789abcdef ", true},  // values are trimmed
      {"0123456789abcdeF", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    Request request;
    if (c.posted) request.AddVariable("CSRF_Token", c.posted);
    EXPECT_EQ(CsrfTokenMatches(session, request), c.ok) << (c.posted ? c.posted : "(none)");
  }
  // A session with an empty token matches nothing, not even an empty posted value.
  Session without_token;
  Request request;
  request.AddVariable("csrf_token", "");
  EXPECT_FALSE(CsrfTokenMatches(without_token, request));
}

}  // namespace
}  // namespace tikora::web
