// Data services: backup and restore, pruning, pick lists, look-ups, log-in tracking, presence.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <limits>

#include "admin/table_files.h"
#include "admin_fixture.h"
#include "engine/errors.h"
#include "engine/pg_test_server.h"

namespace tikora::admin::test {
namespace {

using DataAccessTest = AdminTest;

// Rows of TimeHist and Archive in the data folder `dir`.
std::pair<std::int64_t, std::int64_t> HistAndArchiveRows(const std::string& dir) {
  // The first count is TimeHist, the second Archive; the writer below adds one row to each per
  // transaction, so equal counts mean no transaction was cut in half by the copy.
  return {AdminTest::CountRows(dir, "TimeHist"), AdminTest::CountRows(dir, "Archive")};
}

TEST_F(DataAccessTest, BackupIsAConsistentSnapshotWhileAnotherProgramWritesAndRestoresWhole) {
  // The writer checks for this file before each transaction; creating it ends the loop, and the
  // 100000 cap stops the writer even if the file never appears.
  const std::string stop = root_ + "/stop";
  // Another program adds one row to TimeHist and one to Archive in each transaction.
  pid_t writer = Spawn([&] {
    // The child opens its own Database on the data folder, so its transactions compete with the
    // backups as another program's would.
    engine::Database db(data_);
    engine::Table hist(db, "TimeHist"), archive(db, "Archive");
    hist.Open();
    archive.Open();
    for (int i = 0; !fs::exists(stop) && i < 100000; ++i) {
      // Both rows are written inside one transaction over both tables, so a consistent reader sees
      // either both new rows or neither.
      db.StartTransaction({"TimeHist", "Archive"});
      AddTime(hist, "web", "P", "2024-03-01 08:00");
      AddTime(archive, "web", "P", "2024-03-01 08:00");
      db.Commit();
      usleep(500);  // a busy web server, not a loop that never lets readers in
    }
    return 0;
  });
  while (CountRows(data_, "Archive") < 20) usleep(1000);

  std::vector<std::string> archives;
  for (int i = 0; i < 3; ++i) {
    // The clock moves forward one second (1/86400 of a day) before each backup, so the three
    // backups run at different clock readings.
    now_ = DateTime(now_.days + 1.0 / 86400);
    BackupOutcome b = access_->BackupData(false);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(prompter_.Messages().back().text, "Data backup up to " + b.archive + ".");
    archives.push_back(b.archive);
  }
  // Creating the stop file ends the writer's loop; WaitFor then returns the lambda's result, 0.
  std::ofstream(stop) << "stop";
  ASSERT_EQ(WaitFor(writer), 0);

  std::vector<std::pair<std::int64_t, std::int64_t>> snapshots;
  for (const auto& a : archives) {
    ScratchFolder check(root_);
    std::vector<std::string> names = ExtractZipArchive(a, check.path());
    // Every archive is expected to hold the same 13 entries, whatever the writer was doing at the
    // time.
    EXPECT_EQ(names.size(), 13u);
    auto rows = HistAndArchiveRows(check.path());
    EXPECT_EQ(rows.first, rows.second) << a;  // never a transaction half copied
    // Backups start only once Archive has 20 rows, and rows are only ever added, so every snapshot
    // holds at least 20.
    EXPECT_GE(rows.first, 20);
    snapshots.push_back(rows);
  }

  // This row is added after all backups. Restoring the first archive must remove it, so the
  // restore replaces the tables whole rather than merging into them.
  AddRow(data_, "Items", {{"ItemID", Value::Text("NEW")}});
  // The restore asks for confirmation first; the queued Ok is the answer it reads.
  prompter_.QueueAnswer(Answer::Ok);
  RestoreOutcome r = access_->RestoreData(archives[0]);
  ASSERT_EQ(r.result, RestoreOutcome::Result::Restored) << r.error;
  EXPECT_EQ(prompter_.Questions().back().text,
            "Are you sure you want to overwrite your existing data in " + data_ +
                " with this archived data?");
  EXPECT_EQ(prompter_.Messages().back().text, "Data restored.");
  // The restored counts must equal the first archive's own counts, not those of a later archive or
  // of the live folder.
  EXPECT_EQ(HistAndArchiveRows(data_), snapshots[0]);
  EXPECT_EQ(CountRows(data_, "Items"), 0);
}

// Writing the archive reports its progress to the end; a cancel leaves no archive (nor a part of
// one) and says so.
TEST_F(DataAccessTest, ABackupReportsItsProgressAndACancelWritesNoArchive) {
  StartDataModule();
  // With the largest int64 as the cancel point no report reaches it, so this backup runs to the
  // end.
  CancelAt whole(std::numeric_limits<std::int64_t>::max());
  const BackupOutcome done = access_->BackupData(true, whole);
  ASSERT_TRUE(done.ok) << done.error;
  ASSERT_FALSE(whole.reports.empty());
  // The last progress report has done equal to total, here 1000 of 1000.
  EXPECT_EQ(whole.reports.back(), (std::pair<std::int64_t, std::int64_t>{1000, 1000}));
  // The completed archive is removed here, so an empty backup folder later can only mean the
  // cancelled run left nothing behind.
  fs::remove(done.archive);

  // A cancel point of zero stops the backup at once; it must report kBackupCancelled and leave no
  // file.
  CancelAt early(0);
  const BackupOutcome cancelled = access_->BackupData(true, early);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(prompter_.Messages().back().text, kBackupCancelled);
  EXPECT_TRUE(fs::is_empty(access_->BackupFolder()));
}

TEST_F(DataAccessTest, WithTheTablesOnAServerBackupAndRestoreUseTheServer) {
  // Each run gets a fresh database on the shared PostgreSQL test server; MissingSchema::Create
  // makes the schema "firm" in it.
  const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
  engine::Database server(data_, uri, "firm", engine::MissingSchema::Create);
  engine::CreateDataTables(server, engine::Layout::Current);
  config_->DatabaseUrl = uri;
  config_->DatabaseSchema = "firm";
  // access_ is rebuilt after the configuration changes, so the new object sees DatabaseUrl and
  // DatabaseSchema.
  access_ = std::make_unique<TDataAccess>(*config_, prompter_, Environment());
  // Each call opens its own Table on the server connection and posts one Items row.
  const auto add_item = [&](const char* id) {
    engine::Table items(server, "Items");
    items.Open();
    items.Append();
    items.SetFieldValue("ItemID", Value::Text(id));
    items.Post();
  };
  const auto server_items = [&] {
    engine::Table items(server, "Items");
    items.Open();
    return items.RowCount();
  };

  // KEPT is in the archive and LATER is not. Restoring the archive must therefore leave exactly
  // one server row, while the folder's Items table stays empty.
  add_item("KEPT");
  BackupOutcome b = access_->BackupData(false);
  ASSERT_TRUE(b.ok) << b.error;
  add_item("LATER");
  prompter_.QueueAnswer(Answer::Ok);
  RestoreOutcome r = access_->RestoreData(b.archive);
  ASSERT_EQ(r.result, RestoreOutcome::Result::Restored) << r.error;
  EXPECT_EQ(prompter_.Questions().back().text,
            "Are you sure you want to overwrite your existing data in PostgreSQL " + uri +
                ", schema firm with this archived data?");
  EXPECT_EQ(server_items(), 1);
  EXPECT_EQ(CountRows(data_, "Items"), 0);  // the folder's table files are not the data
}

// Writes an archive of the data folder `dir` with `extra` entries added (name -> content).
std::string MakeArchive(const std::string& dir, const std::string& archive,
                        const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<ArchiveEntry> entries;
  // Each entry of the archive is named by its file name alone and read from the folder itself.
  for (const auto& name : BackupFileNames(dir)) entries.push_back({name, dir + "/" + name});
  for (const auto& [name, content] : extra) {
    // Extra content is written beside the folder as name.extra. An extra that bears a table's name
    // becomes a second entry of that name, placed after the folder's own entry.
    std::string path = dir + "/../" + name + ".extra";
    std::ofstream(path, std::ios::binary) << content;
    entries.push_back({name, path});
  }
  WriteZipArchive(archive, entries);
  return archive;
}

TEST_F(DataAccessTest, ABadArchiveOrATableInUseReplacesNothing) {
  // The archive's own tables: one account "ARCH".
  const std::string other = root_ + "/other/";
  fs::create_directories(other);
  engine::CreateDataTables(other, engine::Layout::Current);
  // The archive holds account ARCH and the live data LIVE. After every case LIVE must remain and
  // ARCH must be absent, which shows that nothing was replaced.
  AddRow(other, "Accounts", {{"Charge Account", Value::Text("ARCH")}});
  AddRow(data_, "Accounts", {{"Charge Account", Value::Text("LIVE")}});
  // A table file with a trigger that would run inside the programs.
  const std::string trap = root_ + "/trap.DAT";
  // The trigger is added with plain SQLite on a copy of a real Items table file, so the file is
  // otherwise a valid table.
  fs::copy_file(other + "Items.DAT", trap);
  {
    sqlite3* db = nullptr;
    sqlite3_open(trap.c_str(), &db);
    sqlite3_exec(db, "CREATE TRIGGER t AFTER INSERT ON Items BEGIN DELETE FROM Items; END", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
  }
  // The whole trap file is read as bytes, so it can go into an archive as the content of an
  // Items.DAT entry.
  std::string trap_bytes(fs::file_size(trap), '\0');
  std::FILE* trap_in = std::fopen(trap.c_str(), "rb");
  ASSERT_NE(trap_in, nullptr);
  ASSERT_EQ(std::fread(trap_bytes.data(), 1, trap_bytes.size(), trap_in), trap_bytes.size());
  std::fclose(trap_in);

  // Each case gives the archive's extra entries, whether Accounts is held open during the restore,
  // the answer to the confirmation, the expected result, and a fragment of the error, where one is
  // expected.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    bool hold_accounts;
    Answer answer;
    RestoreOutcome::Result result;
    const char* says;
  } cases[] = {
      {"garbage table",
       {{"TimeHist.DAT", "not a table"}},
       false,
       Answer::Ok,
       RestoreOutcome::Result::Failed,
       "TimeHist.DAT is not a table file"},
      {"trigger",
       {{"Items.DAT", trap_bytes}},
       false,
       Answer::Ok,
       RestoreOutcome::Result::Failed,
       "holds objects other than tables"},
      {"in use",
       {},
       true,
       Answer::Ok,
       RestoreOutcome::Result::Failed,
       "Could not close database, data files may be open."},
      {"cancelled", {}, false, Answer::Cancel, RestoreOutcome::Result::Cancelled, nullptr},
  };
  // n gives each case an archive file of its own: a0.zip, a1.zip and so on.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive =
        MakeArchive(other, root_ + "/a" + std::to_string(n++) + ".zip", c.extra);
    engine::Database holder(data_);
    engine::Table accounts(holder, "Accounts");
    // Opening Accounts through a second Database keeps its file in use during the restore. That
    // produces the "Could not close database" failure.
    if (c.hold_accounts) accounts.Open();
    prompter_.QueueAnswer(c.answer);
    RestoreOutcome r = access_->RestoreData(archive);
    EXPECT_EQ(r.result, c.result);
    // The cancelled case carries no message. In the other cases the error is also the last message
    // the user was shown.
    if (c.says != nullptr) {
      EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
      EXPECT_EQ(prompter_.Messages().back().text, r.error);
    }
    // The table is closed before counting, so the next case starts with no file held open.
    accounts.Close();
    EXPECT_EQ(CountRows(data_, "Accounts", "[Charge Account] = 'LIVE'"), 1);
    EXPECT_EQ(CountRows(data_, "Accounts", "[Charge Account] = 'ARCH'"), 0);
  }
  // No archive there: nothing is asked or done.
  const std::size_t asked = prompter_.Questions().size();
  // An archive path with no file behind it gives NoSuchFile, and the number of questions asked
  // stays the same.
  EXPECT_EQ(access_->RestoreData(root_ + "/missing.zip").result,
            RestoreOutcome::Result::NoSuchFile);
  EXPECT_EQ(prompter_.Questions().size(), asked);
}

TEST_F(DataAccessTest, ARestoreTakesEntriesByFileNameAlone) {
  const std::string other = root_ + "/other/";
  fs::create_directories(other);
  engine::CreateDataTables(other, engine::Layout::Current);
  AddRow(other, "Items", {{"ItemID", Value::Text("ARCH")}});
  // This small settings file is reused as the content of every non-table entry below.
  std::ofstream(other + "Items.DAT.ini") << "[Options]\n";
  // Entry names carry foreign folders, backslashes and a lowercase items.dat. Only the last path
  // component is matched against the installation's files, in any letter case.
  WriteZipArchive(root_ + "/nested.zip", {{"C:\\old\\TIKData\\items.dat", other + "Items.DAT"},
                                          {"TIKData/Tikora.ini", other + "Items.DAT.ini"},
                                          {"TIKData/tikora.sec", other + "Items.DAT.ini"},
                                          {"TIKData/Junk.DAT", other + "Items.DAT"},
                                          {"TIKData/TimeHist.IDX", other + "Items.DAT.ini"}});
  prompter_.QueueAnswer(Answer::Ok);
  RestoreOutcome r = access_->RestoreData(root_ + "/nested.zip");
  ASSERT_EQ(r.result, RestoreOutcome::Result::Restored) << r.error;
  EXPECT_EQ(CountRows(data_, "Items", "ItemID = 'ARCH'"), 1);
  EXPECT_TRUE(fs::exists(data_ + "Items.DAT"));  // replaced under its installed name
  EXPECT_FALSE(fs::exists(data_ + "items.dat"));
  EXPECT_TRUE(fs::exists(data_ + "Tikora.ini"));
  // Only the installation's own tables and settings come back; the rest is named.
  EXPECT_EQ(r.skipped, (std::vector<std::string>{"tikora.sec", "Junk.DAT", "TimeHist.IDX"}));
  for (const char* name : {"tikora.sec", "Junk.DAT", "TimeHist.IDX"}) {
    EXPECT_FALSE(fs::exists(data_ + name)) << name;
    // The last message is "Data restored.", and the one before it must name every skipped entry.
    EXPECT_NE(prompter_.Messages()[prompter_.Messages().size() - 2].text.find(name),
              std::string::npos);
  }
  EXPECT_EQ(prompter_.Messages().back().text, "Data restored.");
}

// Sets the last-write time of `path` to a local wall-clock moment.
void Stamp(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
  // std::tm counts years from 1900 and months from 0, hence the offsets.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A value of -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  // Access time (times[0]) and modification time (times[1]) are both set to the same moment. A
  // flag of 0 follows symbolic links.
  timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(DataAccessTest, PruningRemovesArchivesStampedBeforeTheLimit) {
  const std::string folder = data_ + "Backup/";
  struct File {
    const char* name;
    int y, mo, d, h, mi, s;
    bool folder;
  };
  const File files[] = {
      {"feb29.zip", 2024, 2, 29, 23, 59, 0, false}, {"mar01.zip", 2024, 3, 1, 0, 0, 0, false},
      {"OLD.ZIP", 2020, 1, 1, 12, 0, 0, false},     {"old.txt", 2020, 1, 1, 12, 0, 0, false},
      {"dir.zip", 2020, 1, 1, 12, 0, 0, true},      {"mar30.zip", 2024, 3, 30, 23, 59, 59, false},
      {"mar31.zip", 2024, 3, 31, 0, 0, 0, false},
  };
  // With the limit at 2024-03-31 minus BackupDays, archives stamped strictly before the limit go.
  // For 30 days the limit is 1 March 00:00, so feb29 at 23:59 goes and mar01 at 00:00 stays. For 0
  // days mar30 at 23:59:59 goes and mar31 at 00:00 stays. OLD.ZIP matches despite its upper case,
  // while old.txt and the folder dir.zip always stay. With AutoBackup off nothing is removed.
  struct Case {
    bool auto_backup;
    int days;
    std::vector<std::string> removed;
  } cases[] = {
      {true, 30, {"OLD.ZIP", "feb29.zip"}},
      {true, 0, {"OLD.ZIP", "feb29.zip", "mar01.zip", "mar30.zip"}},
      {false, 0, {}},
      // A negative number of days keeps everything, today's backup included.
      {true, -1, {}},
      {true, -32768, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    // The folder is rebuilt for each case, since earlier cases removed some of its files.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const File& f : files) {
      const std::string path = folder + f.name;
      if (f.folder) {
        fs::create_directory(path);
      } else {
        std::ofstream(path) << "x";
      }
      // The stamp is applied after writing, because writing sets the modification time to the
      // present.
      Stamp(path, f.y, f.mo, f.d, f.h, f.mi, f.s);
    }
    config_->AutoBackup = c.auto_backup;
    // BackupDays is a 16-bit field; -32768 is its lowest value.
    config_->BackupDays = static_cast<std::int16_t>(c.days);
    config_->DataBackupPath = root_ + "/elsewhere/";  // not consulted by pruning
    // The expected lists are in byte order of name, so OLD.ZIP comes before feb29.zip.
    EXPECT_EQ(PruneOldBackups(*config_, EncodeDate(2024, 3, 31)), c.removed);
    EXPECT_TRUE(fs::is_directory(folder + "dir.zip"));
  }
}

TEST_F(DataAccessTest, PickListsFollowTheIdInPullDownsSetting) {
  auto add = [&](const char* table, std::vector<std::pair<std::string, Value>> row) {
    AddRow(data_, table, row);
  };
  add("Accounts", {{"Charge Account", Value::Text("A1")},
                   {"Description", Value::Text("Zeta")},
                   {"Client", Value::Text("C1")}});
  add("Accounts", {{"Charge Account", Value::Text("A2")}});
  add("Accounts", {{"Charge Account", Value::Text("A3")},
                   {"Description", Value::Text("Alpha")},
                   {"Client", Value::Text("C2")}});
  add("Accounts", {{"Charge Account", Value::Text("A4")},
                   {"Description", Value::Text("Beta")},
                   {"Active", Value::Boolean(false)}});
  add("JobCodes", {{"Job Code", Value::Text("J1")},
                   {"Description", Value::Text("Dev")},
                   {"ChargeAccount", Value::Text("A1")}});
  add("JobCodes", {{"Job Code", Value::Text("J2")}, {"Description", Value::Text("Admin")}});
  add("JobCodes", {{"Job Code", Value::Text("J3")},
                   {"Description", Value::Text("Old")},
                   {"Active", Value::Boolean(false)}});
  add("Clients", {{"ClientID", Value::Text("C1")}, {"Name", Value::Text("Zed Ltd")}});
  add("Clients", {{"ClientID", Value::Text("C2")}, {"Name", Value::Text("Acme")}});

  using Items = std::vector<PickItem>;
  // Each case sets IDInPullDowns, fills a list, and gives the expected items and the number of new
  // messages. Without IDs, items show the description first, with the ID last and sorted by
  // description; A2 has no description, so it is left out and one message names it. With IDs the
  // items are sorted by ID and A2 appears with an empty text. Inactive A4 and J3 never appear, and
  // each list starts with an empty item.
  struct Case {
    bool ids;
    std::function<void(Items&)> fill;
    Items want;
    std::size_t messages;
  } cases[] = {
      {false,
       [&](Items& i) { access_->FillAccountCombo(i, "", false); },
       {{}, {"Alpha", "", "A3"}, {"Zeta", "", "A1"}},
       1},
      {true,
       [&](Items& i) { access_->FillAccountCombo(i, "", false); },
       {{}, {"A1", "", "Zeta"}, {"A2", "", ""}, {"A3", "", "Alpha"}},
       0},
      {false,
       [&](Items& i) { access_->FillAccountCombo(i, "C1", true); },
       {{}, {"Zeta", "", "A1"}},
       1},
      {true,
       [&](Items& i) { access_->FillAccountCombo(i, "C1", false); },
       {{}, {"A1", "", "Zeta"}, {"A2", "", ""}, {"A3", "", "Alpha"}},
       0},
      {false, [&](Items& i) { access_->FillJobCodeCombo(i, "A1"); }, {{}, {"Dev", "", "J1"}}, 0},
      {false,
       [&](Items& i) { access_->FillJobCodeCombo(i, "A9"); },
       {{}, {"Admin", "", "J2"}, {"Dev", "", "J1"}},
       0},
      {true,
       [&](Items& i) { access_->FillJobCodeCombo(i, ""); },
       {{}, {"J1", "", "Dev"}, {"J2", "", "Admin"}},
       0},
      {false,
       [&](Items& i) { access_->FillClientCombo(i); },
       {{}, {"Acme", "", "C2"}, {"Zed Ltd", "", "C1"}},
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    config_->IDInPullDowns = c.ids;
    const std::size_t shown = prompter_.Messages().size();
    // The stale item must be gone after filling, so each fill replaces the list rather than
    // appending to it.
    Items items = {{"stale", "", ""}};
    c.fill(items);
    EXPECT_EQ(items, c.want);
    ASSERT_EQ(prompter_.Messages().size(), shown + c.messages);
    if (c.messages > 0) {
      EXPECT_EQ(prompter_.Messages().back().text,
                "Charge Account:A2 has no associated description");
    }
  }
}

TEST_F(DataAccessTest, LookUpsListsPrintedMarksAndLogins) {
  AddRow(data_, "Accounts",
         {{"Charge Account", Value::Text("A1")}, {"Description", Value::Text("Alpha")}});
  EXPECT_EQ(access_->GetAccountDescription("A1"), "Alpha");
  EXPECT_EQ(access_->GetAccountDescription("A9"), "");

  const std::pair<std::int64_t, const char*> reports[] = {
      {7, "Invoice"}, {1, "Hours"}, {5, "Hidden"}};
  for (const auto& [id, title] : reports)
    AddRow(data_, "Reports",
           {{"ReportID", Value::Integer(id)},
            {"ReportTitle", Value::Text(title)},
            {"FileName", Value::Text(std::string(title) + ".frf")},
            {"Position", Value::Integer(10 - id)},
            {"Visible", Value::Boolean(id != 5)}});
  EXPECT_EQ(access_->GetReportFileName("Invoice"), "Invoice.frf");
  EXPECT_EQ(access_->GetReportFileName("None"), "");
  std::vector<ReportListEntry> list = {{"kept", 0}};
  access_->FillReportList(list);
  // Invisible Hidden is left out, and the rest follow Position (10 minus ID): Invoice at 3, then
  // Hours at 9. The existing "kept" entry stays at the front.
  EXPECT_EQ(list, (std::vector<ReportListEntry>{{"kept", 0}, {"Invoice", 7}, {"Hours", 1}}));

  {
    engine::Database db(data_);
    engine::Table hist(db, "TimeHist");
    hist.Open();
    AddTime(hist, "zoe", "A1", "2024-03-04 08:00", "2024-03-04 12:00");
    AddTime(hist, "amy", "A1", "2024-03-05 08:00", "2024-03-05 12:00");
    AddTime(hist, "amy", "A1", "2024-03-12 08:00", "2024-03-12 12:00");
  }
  std::vector<std::string> users = {"stale"};
  access_->FillUserList(users);
  // Users come back sorted and once each; amy has two rows. The stale entry is replaced.
  EXPECT_EQ(users, (std::vector<std::string>{"amy", "zoe"}));

  // An empty filter marks nothing. The amy filter marks both of amy's rows, including the one on
  // 12 March after the second date, so the dates act only through :Date1 and :Date2 in the filter.
  struct Case {
    std::string filter;
    std::int64_t marked;
  } cases[] = {
      {"", 0},
      {"([Start Time] >= :Date1) AND ([Start Time] < :Date2)", 2},
      {"[User ID] = 'amy'", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    {
      // Printed is cleared before each case, so each count reflects that case alone.
      engine::Database db(data_);
      engine::Query reset(db);
      reset.SetSql("UPDATE TimeHist SET Printed = False");
      reset.ExecSQL();
    }
    config_->ReportFilter = c.filter;
    EXPECT_EQ(
        access_->MarkPrinted(EncodeDateTime({2024, 3, 4}, {15, 0, 0}), EncodeDate(2024, 3, 11)),
        c.marked);
    EXPECT_EQ(CountRows(data_, "TimeHist", "Printed = True"), c.marked);
  }

  // The name is cut to 30 characters, ending "more-". Two log-ins under it leave one Users row.
  user_ = "a-very-long-user-name-of-more-than-thirty-characters";
  access_->RecordLogin();
  access_->RecordLogin();
  EXPECT_EQ(CountRows(data_, "Users"), 1);
  EXPECT_EQ(CountRows(data_, "Users", "LoginID = 'a-very-long-user-name-of-more-'"), 1);
  // The cut counts characters, not bytes: each ä is two bytes in UTF-8, so keeping 4 characters
  // keeps 8 bytes.
  EXPECT_EQ(CutToCharacters("ääääb", 4), "ääää");
}

TEST_F(DataAccessTest, AUserStampWrittenMeanwhileByAnotherProgramIsReadAgainAndWritten) {
  user_ = "tester";
  access_->RecordLogin();
  const DateTime later(now_.days + 1);
  // Counts clock reads. The first read also makes another connection change the row, after this
  // program has read it and before it writes.
  int clock_reads = 0;
  // The clock is read between this program's read of the row and its write: there another
  // administrator under the same user name stamps the row first.
  TDataAccess racing(
      *config_, prompter_,
      AdminEnvironment{[this] { return user_; },
                       [&] {
                         if (clock_reads++ == 0) {
                           engine::Database other(data_);
                           engine::Query stamp(other);
                           stamp.SetSql("UPDATE Users SET LastIn = NULL WHERE LoginID = 'tester'");
                           stamp.ExecSQL();
                         }
                         return later;
                       }});
  racing.RecordLogin();
  // Two clock reads mean the changed row was noticed, read again and written again, rather than
  // overwritten from the stale read.
  EXPECT_EQ(clock_reads, 2) << "read and written again";
  engine::Database db(data_);
  engine::Table users(db, "Users");
  users.Open();
  ASSERT_TRUE(users.FindKey({engine::Value::Text("tester")}));
  // The stamp left behind is the second write's value, one day after now_, and no duplicate row
  // was added.
  EXPECT_EQ(users.FieldValue("LastIn").AsDateTime(), later);
  EXPECT_EQ(CountRows(data_, "Users"), 1);
}

TEST_F(DataAccessTest, DataFilesPresentNeedsEveryTableInAnyLetterCase) {
  EXPECT_TRUE(access_->DataFilesPresent());
  // A table file renamed to lower case still counts as present; removing it altogether makes the
  // check fail.
  fs::rename(data_ + "Items.DAT", data_ + "items.dat");
  EXPECT_TRUE(access_->DataFilesPresent());
  fs::remove(data_ + "items.dat");
  EXPECT_FALSE(access_->DataFilesPresent());
}

}  // namespace
}  // namespace tikora::admin::test
