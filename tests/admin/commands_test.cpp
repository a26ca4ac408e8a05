// The headless sub-commands, run as a cron job would run them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/commands.h"
#include "admin_fixture.h"
#include "core/password.h"

namespace tikora::admin::test {
namespace {

// Each Command call runs one sub-command with cli_ as the program folder and returns its status
// and both outputs.
class CommandsTest : public AdminTest {
 protected:
  using Run = CommandRun;
  Run Command(std::vector<std::string> args) { return RunCommandOn(cli_, std::move(args)); }
  // Empty until a test sets it; the tests here point it at root_ + "/cli/", whose TIKData folder
  // holds the data.
  std::string cli_ = "";
};

TEST_F(CommandsTest, ADataFolderMadeByCreateDataGoesThroughEveryCommand) {
  cli_ = root_ + "/cli/";
  const std::string data = cli_ + "TIKData/";
  // The steps run in order on one data folder, each relying on what earlier ones left: check fails
  // before create-data, the layout-1.0 folder gives upgrade something to do, and the second
  // upgrade finds nothing left.
  struct Step {
    std::vector<std::string> args;
    int status;
    // A part that must occur in err, which carries success reports as well as errors; out is kept
    // for the demo passwords.
    const char* err_has;
  } steps[] = {
      {{"check"}, 1, "At least some data files are missing from"},
      {{"create-data", "--layout", "1.0"}, 0, "created"},
      {{"upgrade"}, 0, "upgraded TimeHist"},
      {{"upgrade"}, 0, "every table is at its current version"},
      {{"check"}, 0, "the security switch is off"},
      {{"create-data", "--demo", "--layout", "1.0"}, 1, "--demo needs the current layout"},
      {{"create-data", "--demo"}, 0, "log-ins and their passwords"},
      {{"backup"}, 0, "Data backup up to "},
      {{"restore"}, 1, "restore needs the archive"},
      {{"restore", "/nonexistent.zip"}, 1, "no archive"},
      {{"prune-backups"}, 0, "automatic backups are off"},
      {{"sync"}, 1, "Data"},  // the default network folder does not exist
      {{"frobnicate"}, 1, "unknown command"},
      {{"backup", "--yes", "--no"}, 1, "exclude each other"},
  };
  // Keeps the run of "create-data --demo" so its printed passwords can be read after the loop.
  Run demo;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : ""));
    Run r = Command(s.args);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_NE(r.err.find(s.err_has), std::string::npos) << r.err;
    if (s.args == std::vector<std::string>{"create-data", "--demo"}) demo = r;
  }

  // The demo passwords are printed once and stored only as hashes.
  std::istringstream lines(demo.out);
  std::vector<std::pair<std::string, std::string>> logins;
  // out holds whitespace-separated pairs of log-in and password.
  for (std::string login, password; lines >> login >> password;)
    logins.emplace_back(login, password);
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[0].first, "Administrator");
  EXPECT_EQ(logins[1].first, "Superuser");
  {
    // Opened directly so the stored Password field can be checked to be a hash that the printed
    // password verifies against.
    engine::Database db(data);
    engine::Table security(db, "Security");
    security.Open();
    ASSERT_TRUE(security.FindKey({Value::Text("Administrator")}));
    const std::string stored = security.FieldValue("Password").AsText();
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_TRUE(VerifyPassword(stored, logins[0].second).ok);
  }
  EXPECT_GT(CountRows(data, "Reports"), 0);
  // Running --demo again over existing log-ins succeeds and prints nothing.
  Run again = Command({"create-data", "--demo"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.out.empty());  // no new passwords over existing log-ins

  // Restore asks; without --yes nothing changes.
  std::string archive;
  // Keeps the last entry of the Backup folder, where the backup step above wrote its archive.
  for (const auto& e : fs::directory_iterator(data + "Backup")) archive = e.path().string();
  // A row added after the backup shows whether a restore replaced the data.
  AddRow(data, "Items", {{"ItemID", Value::Text("LATER")}});
  // Without --yes the restore fails and the row stays.
  EXPECT_EQ(Command({"restore", archive}).status, 1);
  EXPECT_EQ(CountRows(data, "Items", "ItemID = 'LATER'"), 1);
  Run restored = Command({"restore", archive, "--yes"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(CountRows(data, "Items", "ItemID = 'LATER'"), 0);

  // A restore while another program has a table open replaces nothing and fails.
  engine::Database other(data);
  engine::Table held(other, "Users");
  held.Open();
  Run blocked = Command({"restore", archive, "--yes"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("Could not close database"), std::string::npos) << blocked.err;
}

TEST_F(CommandsTest, ANewInstallationGetsTheBuiltInReportCatalogueAndKeepsAnExistingOne) {
  cli_ = root_ + "/cli/";
  const std::string data = cli_ + "TIKData/";
  ASSERT_EQ(Command({"create-data"}).status, 0);
  // Ten built-in reports, all visible; two of them are checked by number, position, title and file
  // name.
  EXPECT_EQ(CountRows(data, "Reports"), 10);
  EXPECT_EQ(CountRows(data, "Reports", "[Visible] = True"), 10);
  EXPECT_EQ(CountRows(data, "Reports",
                      "[ReportID] = 1 AND [Position] = 1 AND "
                      "[FileName] = 'rTimeSheet.frf'"),
            1);
  EXPECT_EQ(CountRows(data, "Reports",
                      "[ReportID] = 7 AND [ReportTitle] = 'Invoice' AND "
                      "[FileName] = 'rInvoice.frf'"),
            1);
  EXPECT_EQ(CountRows(data, "TimeHist"), 0);  // no demonstration data without --demo
  EXPECT_EQ(CountRows(data, "Security"), 0);

  // A catalogue the administrator changed is never touched again.
  {
    engine::Database db(data);
    engine::Table reports(db, "Reports");
    reports.Open();
    // The report found under the key "Invoice" is deleted.
    ASSERT_TRUE(reports.FindKey({Value::Text("Invoice")}));
    reports.Delete();
  }
  // Neither create-data run brings the deleted report back, so the count stays at 9.
  EXPECT_EQ(Command({"create-data"}).status, 0);
  EXPECT_EQ(Command({"create-data", "--demo"}).status, 0);
  EXPECT_EQ(CountRows(data, "Reports"), 9);
}

TEST_F(CommandsTest, CheckRemovesWhatKilledWritesLeftBehindOnceStale) {
  cli_ = root_ + "/cli/";
  ASSERT_EQ(Command({"create-data"}).status, 0);
  const std::string data = cli_ + "TIKData/", temp = cli_ + "Temp/";
  fs::create_directories(temp);
  // A session name of "sess_" and 32 letters.
  const std::string session = "sess_" + std::string(32, 'a');
  // A commit list that a journal still names is kept for the rollback that needs it. (The
  // journal lies beside no table file: check opens every table, and SQLite would discard a
  // journal of this made-up content when it opens the table the journal belongs to.)
  std::ofstream(data + "Elsewhere.DAT-journal")
      << std::string("pages\0", 6) << ".tikora-engine.db-mj0000000B";
  // Commit list B names that journal's path, the other half of the link.
  std::ofstream(data + ".tikora-engine.db-mj0000000B") << data << "Elsewhere.DAT-journal" << '\0';
  const std::vector<std::string> files = {
      data + ".tikora-engine.db-mj0000000A", data + ".tikora-engine.db-mj0000000B",
      temp + session + ".tmp0badf00d", temp + session, temp + "sess_x.tmp1"};
  for (const std::string& file : files)
    if (!fs::exists(file)) std::ofstream(file) << "left";
  // Files just made are not stale, so the first check removes nothing.
  EXPECT_EQ(Command({"check"}).err.find("removed"), std::string::npos) << "nothing is stale yet";

  for (const std::string& file : files)
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const Run r = Command({"check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("removed 2 files left by interrupted writes"), std::string::npos) << r.err;
  std::vector<bool> kept;
  for (const std::string& file : files) kept.push_back(fs::exists(file));
  // Of the five, commit list A and the session's .tmp file are removed; commit list B, the session
  // file itself and sess_x.tmp1 remain.
  EXPECT_EQ(kept, (std::vector<bool>{false, true, false, true, true}));
}

TEST_F(CommandsTest, HelpListsEveryCommand) {
  Run r = Command({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* c : {"create-data", "check", "upgrade", "backup", "restore", "sync",
                        "prune-backups", "--program-folder", "--yes"})
    EXPECT_NE(r.out.find(c), std::string::npos) << c;
  // A command after the option's value makes the arguments headless; the option and its value
  // alone do not.
  EXPECT_TRUE(IsHeadlessCommand({"--program-folder", "x", "backup"}));
  EXPECT_FALSE(IsHeadlessCommand({"--program-folder", "x"}));
}

}  // namespace
}  // namespace tikora::admin::test
