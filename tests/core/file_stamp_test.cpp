/*
 * Tests StatStamp, a snapshot of a file's existence, device, inode, size and modification time,
 * and IsSettled, which decides whether a modification time is old enough to trust. The first test
 * traces IsSettled over fixed pairs of times. The second compares a base stamp with copies that
 * each differ in one part. The third takes real stamps of a file in a temporary folder and moves
 * its times with utimensat. Together they show that a stamp counts as unchanged only when the
 * earlier stamp was settled and every part matches.
 */
#include "core/file_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/core_test_support.h"

namespace tikora {
namespace {

using test::TempFolder;
using test::WriteText;

// Sets the file's modification time to `seconds` from now.
void SetModifiedFromNow(const std::string& path, time_t seconds) {
  // utimensat takes the access time first and the modification time second. Both start at the
  // current wall clock and only the modification second is shifted, so a negative count dates the
  // file in the past.
  timespec times[2] = {WallClockNow(), WallClockNow()};
  times[1].tv_sec += seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(StatStampTest, SettledOnlyWholeSecondsAfterTheChange) {
  struct Case {
    timespec modified;
    timespec read_at;
    bool settled;
  };
  const Case cases[] = {
      {{100, 0}, {100, 0}, false},
      {{100, 0}, {101, 999999999}, false},
      {{100, 0}, {102, 0}, true},
      {{100, 999999999}, {102, 0}, true},  // a later change carries second 102 or later
      {{100, 0}, {5000, 0}, true},
      {{5000, 0}, {100, 0}, false},  // modified "later" than read: the clock went back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.modified.tv_sec) + " read at " +
                 std::to_string(c.read_at.tv_sec));
    EXPECT_EQ(IsSettled(c.modified, c.read_at), c.settled);
  }
}

// Unchanged is called on the newer stamp with the older one as argument. Only the older stamp's
// settled flag matters, as the "only now not settled" case shows. Two missing stamps match when
// the older one is settled.
TEST(StatStampTest, UnchangedOnlyWhenSettledAndAllPartsEqual) {
  StatStamp base;
  base.exists = true;
  base.settled = true;
  base.device = 1;
  base.inode = 2;
  base.size = 3;
  base.modified = {100, 5};
  StatStamp missing;
  missing.settled = true;

  struct Case {
    const char* name;
    StatStamp earlier;
    StatStamp now;
    bool unchanged;
  };
  // Each case copies base and applies one change, so it differs from base in exactly one field.
  auto with = [&](auto change) {
    StatStamp s = base;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"same", base, base, true},
      {"earlier not settled", with([](StatStamp& s) { s.settled = false; }), base, false},
      {"only now not settled", base, with([](StatStamp& s) { s.settled = false; }), true},
      {"device", base, with([](StatStamp& s) { s.device = 9; }), false},
      {"inode", base, with([](StatStamp& s) { s.inode = 9; }), false},
      {"size", base, with([](StatStamp& s) { s.size = 9; }), false},
      {"seconds", base, with([](StatStamp& s) { s.modified.tv_sec = 101; }), false},
      {"nanoseconds", base, with([](StatStamp& s) { s.modified.tv_nsec = 6; }), false},
      {"still missing", missing, missing, true},
      {"removed", base, missing, false},
      {"appeared", missing, base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.now.Unchanged(c.earlier), c.unchanged);
  }
}

TEST(StatStampTest, TakeReadsTheFileAndSettlesOldChangesOnly) {
  TempFolder folder;
  const std::string path = folder.File("settings.ini");

  // A file that does not exist yields exists false and settled true, so repeated takes of an
  // absent file compare unchanged.
  const StatStamp absent = StatStamp::Take(path);
  EXPECT_FALSE(absent.exists);
  EXPECT_TRUE(absent.settled);
  EXPECT_TRUE(StatStamp::Take(path).Unchanged(absent));

  WriteText(path, "[a]\n");
  SetModifiedFromNow(path, -3600);
  const StatStamp old = StatStamp::Take(path);
  EXPECT_TRUE(old.exists);
  EXPECT_TRUE(old.settled);
  // 4 is the byte count of "[a]\n".
  EXPECT_EQ(old.size, 4);
  EXPECT_FALSE(old.Unchanged(absent));
  EXPECT_TRUE(StatStamp::Take(path).Unchanged(old));

  // Same size, the time set back to the same second: only the nanoseconds tell.
  WriteText(path, "[b]\n");
  timespec times[2] = {old.modified, old.modified};
  // The modulo keeps tv_nsec within 0..999999999; a stored 999999999 wraps to 0, which still
  // differs from the old value.
  times[1].tv_nsec = (old.modified.tv_nsec + 1) % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(StatStamp::Take(path).Unchanged(old));

  // An hour in the future is not settled, so even two takes with nothing written in between do not
  // compare unchanged.
  SetModifiedFromNow(path, 3600);
  const StatStamp fresh = StatStamp::Take(path);
  EXPECT_FALSE(fresh.settled);
  EXPECT_FALSE(StatStamp::Take(path).Unchanged(fresh));
}

}  // namespace
}  // namespace tikora
