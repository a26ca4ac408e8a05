// Where things stand, computed from a small history: who runs, the week's hours, what no invoice
// bills yet, the newest backup and the entries that need a look.
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "admin/day_state.h"
#include "admin_fixture.h"
#include "core/datetime.h"
#include "core/text_helpers.h"

namespace tikora::admin::test {
namespace {

struct Record {
  const char* user;
  const char* start;
  const char* end;  // "" while running
  const char* client = "";
  const char* invoice = nullptr;  // nullptr: never set
  bool not_billable = false;
};

// Wednesday 13 March 2024, 10:00.
DateTime TestNow() {
  return DateTime(EncodeDate(2024, 3, 13).days + 10.0 / 24);
}

class DayStateTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    db_ = OpenInstallation();
    engine::Table hist(*db_, "TimeHist");
    hist.Open();
    const Record records[] = {
        {"anna", "2024-03-13 08:00:00", ""},  // running two hours
        {"bert", "2024-03-11 09:00:00", ""},  // running two days
        {"carl", "2024-03-12 09:00:00", "2024-03-12 17:00:00", "C1"},
        {"carl", "2024-03-10 09:00:00", "2024-03-10 12:00:00", "C1", "2024000001"},  // Sunday
        {"dora", "2024-03-11 13:00:00", "2024-03-11 11:00:00", "C1"},                // negative
        {"carl", "2024-03-12 18:00:00", "2024-03-12 19:00:00", "C2", nullptr, true},
        {"emil", "2024-03-11 09:00:00", "2024-03-11 10:30:00", "C2", ""},
        {"emil", "2024-03-04 09:00:00", "2024-03-04 10:00:00", "C2"},  // the week before
    };
    for (const Record& r : records) {
      hist.Append();
      hist.SetFieldValue("User ID", Value::Text(r.user));
      hist.SetFieldValue("Account", Value::Text("ACCT"));
      hist.SetFieldValue("Start Time", Value::Text(r.start));
      if (*r.end) hist.SetFieldValue("End Time", Value::Text(r.end));
      if (*r.client) hist.SetFieldValue("ClientID", Value::Text(r.client));
      if (r.invoice) hist.SetFieldValue("Invoice", Value::Text(r.invoice));
      if (r.not_billable) hist.SetFieldValue("Billable", Value::Boolean(false));
      hist.Post();
    }
  }

  DayState Compute(int first_weekday = 1, std::vector<std::string> damage = {}) {
    DayStateSettings settings = DayStateSettingsOf(*config_, std::move(damage));
    settings.first_weekday = first_weekday;
    return ComputeDayState(*db_, settings, TestNow());
  }

  std::unique_ptr<engine::Database> db_;
};

TEST_F(DayStateTest, RunningRecordsOldestFirstAndTheOnesOpenForMoreThanADay) {
  const DayState state = Compute();
  ASSERT_EQ(state.punched_in.size(), 2u);
  EXPECT_EQ(state.punched_in[0].user, "bert");
  EXPECT_EQ(FormatIsoTimestamp(state.punched_in[0].since), "2024-03-11 09:00:00.000");
  EXPECT_EQ(state.punched_in[1].user, "anna");

  std::vector<std::pair<DayWarning::Kind, std::string>> seen;
  for (const DayWarning& w : state.warnings) seen.emplace_back(w.kind, w.user);
  const std::vector<std::pair<DayWarning::Kind, std::string>> expected = {
      {DayWarning::Kind::OpenTooLong, "bert"}, {DayWarning::Kind::Negative, "dora"}};
  EXPECT_EQ(seen, expected);
  EXPECT_DOUBLE_EQ(state.warnings[0].hours, 49.0);
  EXPECT_DOUBLE_EQ(state.warnings[1].hours, -2.0);
  EXPECT_EQ(state.warnings[1].id, 5);
}

// The week begins on the configured day; finished records that start in it count, running and
// negative ones do not.
TEST_F(DayStateTest, WeekHoursFollowTheFirstDayOfTheWeek) {
  struct Case {
    int first_weekday;
    const char* week_start;
    std::vector<std::pair<std::string, double>> hours;
  };
  const Case cases[] = {
      {1, "2024-03-11", {{"carl", 9.0}, {"emil", 1.5}}},
      {0, "2024-03-10", {{"carl", 12.0}, {"emil", 1.5}}},
      {3, "2024-03-13", {}},
  };
  for (const Case& c : cases) {
    const DayState state = Compute(c.first_weekday);
    EXPECT_EQ(IsoDate(state.week_start), c.week_start) << c.first_weekday;
    std::vector<std::pair<std::string, double>> hours;
    for (const WeekHours& w : state.week) hours.emplace_back(w.user, w.hours);
    EXPECT_EQ(hours, c.hours) << c.first_weekday;
  }
}

// Invoiced, not billable, negative and running records are left out; an empty invoice number
// bills nothing.
TEST_F(DayStateTest, UninvoicedHoursPerClient) {
  const DayState state = Compute();
  ASSERT_EQ(state.uninvoiced.size(), 2u);
  EXPECT_EQ(state.uninvoiced[0].client, "C1");
  EXPECT_DOUBLE_EQ(state.uninvoiced[0].hours, 8.0);
  EXPECT_EQ(state.uninvoiced[0].records, 1);
  EXPECT_EQ(state.uninvoiced[1].client, "C2");
  EXPECT_DOUBLE_EQ(state.uninvoiced[1].hours, 2.5);
  EXPECT_EQ(state.uninvoiced[1].records, 2);
}

TEST_F(DayStateTest, DamagedTablesComeFirstWithTheirNames) {
  const DayState state = Compute(1, {"Clients: 3 of 4 records recovered"});
  ASSERT_EQ(state.warnings.size(), 3u);
  EXPECT_EQ(state.warnings[0].kind, DayWarning::Kind::DamagedTable);
  EXPECT_EQ(state.warnings[0].table, "Clients");
  EXPECT_EQ(state.warnings[0].message, "Clients: 3 of 4 records recovered");
}

// No backup yet, then the newest "*.zip" file; a folder named like a backup is no backup.
TEST_F(DayStateTest, NewestBackup) {
  config_->DataBackupPath = root_ + "/backups";
  EXPECT_FALSE(Compute().last_backup.has_value());
  const fs::path folder = root_ + "/backups";
  fs::create_directories(folder / "newest.zip");
  const std::pair<const char*, time_t> files[] = {
      {"older.zip", 1'000'000'000}, {"newer.ZIP", 1'000'086'400}, {"notes.txt", 1'100'000'000}};
  for (const auto& [name, stamp] : files) {
    std::ofstream(folder / name) << "x";
    const utimbuf times{stamp, stamp};
    ASSERT_EQ(utime((folder / name).c_str(), &times), 0);
  }
  const DayState state = Compute();
  ASSERT_TRUE(state.last_backup.has_value());
  EXPECT_EQ(state.last_backup->name, "newer.ZIP");
}

TEST(WorkingDayHoursTest, DayLessLunch) {
  struct Case {
    const char *start, *lunch_start, *lunch_end, *end;
    double hours;
  };
  const Case cases[] = {
      {"09:00", "12:00", "12:30", "17:30", 8.0},
      {"09:00", "", "", "17:30", 8.5},
      {"08:00", "07:00", "08:30", "16:00", 7.5},  // lunch partly before the day
      {"09:00", "13:00", "12:00", "17:00", 8.0},  // lunch ends before it starts: none
      {"", "12:00", "12:30", "17:30", 0.0},
      {"17:00", "", "", "09:00", 0.0},
      {"nine", "", "", "17:00", 0.0},
  };
  for (const Case& c : cases) {
    TSettings s;
    s.DayStart = c.start;
    s.LunchStart = c.lunch_start;
    s.LunchEnd = c.lunch_end;
    s.DayEnd = c.end;
    EXPECT_DOUBLE_EQ(WorkingDayHours(s), c.hours) << c.start << "-" << c.end;
  }
}

}  // namespace
}  // namespace tikora::admin::test
