/*
 * Tests for TConfig, which loads settings from two INI files: a station file in the program folder
 * and a data file in its TIKData/ folder. The ConfigTest fixture sets up a throwaway installation,
 * writes whichever files a test needs, then builds a TConfig and calls Load. Each test checks the
 * loaded fields, the Administrator and Web variants side by side, old keys rewritten at load time,
 * the Save methods, the Database section and the order in which Load uses the injected services.
 * The services are replaced by fakes that append to a shared call log.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/core_test_support.h"
#include "core/ini_file.h"
#include "core/system_helpers.h"
#include "scripted_prompter.h"

namespace tikora {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteText;

// An installation in a temporary folder: program folder with TIKData/, and a home of its own.
class ConfigTest : public ::testing::Test {
 protected:
  // folder_ is declared before home_ and xdg_, so it exists when their initializers call File, and
  // it is removed only after both environment values are restored. Pointing HOME and
  // XDG_CONFIG_HOME into the folder keeps the user settings file inside the test.
  ConfigTest()
      : home_("HOME", folder_.File("home")), xdg_("XDG_CONFIG_HOME", folder_.File("config")) {
    SetProgramFolder(folder_.File("program"));
    fs::create_directories(folder_.File("program/TIKData"));
  }
  // Clears the program folder so no later test resolves paths against this test's removed
  // temporary folder.
  ~ConfigTest() override { SetProgramFolder(""); }

  std::string Program() const { return folder_.File("program") + "/"; }
  std::string StationFile() const { return Program() + "Tikora.ini"; }
  std::string DataFile() const { return Program() + "TIKData/Tikora.ini"; }

  // An empty string means "write no file". Callers that reuse the fixture must remove old files
  // themselves, as LoadRules does. A failed Load marks the test failed but still returns the
  // object, so the checks that follow still run.
  std::unique_ptr<TConfig> Loaded(ConfigVariant variant, const std::string& station = "",
                                  const std::string& data = "") {
    if (!station.empty()) WriteText(StationFile(), station);
    if (!data.empty()) WriteText(DataFile(), data);
    // Builds the config with empty ConfigServices and the scripted prompter, so any message Load
    // shows is recorded rather than displayed.
    auto config = std::make_unique<TConfig>(variant, ConfigServices{}, prompter_);
    EXPECT_TRUE(config->Load());
    return config;
  }

  TempFolder folder_;
  ScopedEnv home_;
  ScopedEnv xdg_;
  test::ScriptedPrompter prompter_;
};

// Most tests run once per variant, because the Web variant reads, defaults and saves some settings
// differently.
const ConfigVariant kBothVariants[] = {ConfigVariant::Administrator, ConfigVariant::Web};

TEST_F(ConfigTest, WithoutAnyFileEverySettingHasItsDefault) {
  for (ConfigVariant variant : kBothVariants) {
    const bool web = variant == ConfigVariant::Web;
    SCOPED_TRACE(web ? "web" : "administrator");
    const auto c = Loaded(variant);

    // The user folder is the "Orvane" folder under XDG_CONFIG_HOME, and it ends in a delimiter.
    EXPECT_EQ(c->UserFolder, folder_.File("config") + "/Orvane/");
    EXPECT_EQ(c->UserIniFile, folder_.File("config") + "/Orvane/Tikora.ini");
    // Load creates the user folder even though it writes no settings file.
    EXPECT_TRUE(fs::is_directory(c->UserFolder));
    EXPECT_EQ(c->DataPath, Program() + "TIKData/");
    EXPECT_EQ(c->DataBackupPath, Program() + "TIKData/Backup/");
    EXPECT_EQ(c->NetSynchDataPath, Program() + "Data/");
    // The Web variant has no reports folder at all, so its path stays empty.
    EXPECT_EQ(c->ReportsPath, web ? "" : Program() + "TIKReports/");

    EXPECT_EQ(c->LastLogin, "Administrator");
    EXPECT_EQ(c->ChargeAccountTerm, "Charge Account");
    EXPECT_EQ(c->AccountCodeTerm, "Job Code");
    EXPECT_EQ(c->ClientTerm, "Client");
    EXPECT_EQ(c->IPAddr, "127.0.0.1");
    EXPECT_EQ(c->CurrentUserId, CurrentUserName());
    EXPECT_EQ(c->ExportDir, "A:\\");
    // Concatenating the strings checks in one line that all four are empty.
    EXPECT_EQ(c->LastAcct + c->LastAcctCode + c->LastClient + c->Heading, "");
    EXPECT_EQ(c->DayStart + c->LunchStart + c->LunchEnd + c->DayEnd, "");
    EXPECT_EQ(c->HolHrs, "8");
    EXPECT_EQ(c->Language, "English");
    EXPECT_EQ(c->Rights, "");
    EXPECT_EQ(c->CSVFieldSeparator, ',');
    EXPECT_EQ(c->StartingTip, 1);
    EXPECT_EQ(c->ProjRank, 1);
    EXPECT_EQ(c->JobCodeRank, 2);
    EXPECT_EQ(c->ClientRank, 3);
    EXPECT_EQ(c->LastTable, 0);
    EXPECT_EQ(c->LastReport, 0);
    EXPECT_EQ(c->DayOfWeek, 1);  // the week starts on Monday
    EXPECT_EQ(c->BackupDays, 30);
    EXPECT_EQ(c->ProjUpdateInterval, 60);
    EXPECT_EQ(c->BackupTimerInterval, 60);
    EXPECT_EQ(c->Synchronize, 0);
    // DateTime(0) is day zero of the date scale, 1899-12-30 according to the date tests below.
    EXPECT_EQ(c->LastSynchDate, DateTime(0));
    EXPECT_EQ(c->SynchTime, DateTime(0));
    EXPECT_EQ(c->Round, 0.001);
    EXPECT_EQ(c->MinBill, 0.0);

    // Each flag is paired with its name, so a failing EXPECT below reports which setting was
    // wrong.
    const std::vector<std::pair<const char*, bool>> on = {
        {"ShowTips", c->ShowTips},
        {"AllowDateChange", c->AllowDateChange},
        {"AllowMultPunchIn", c->AllowMultPunchIn},
        {"JobCodeVis", c->JobCodeVis},
        {"ClientVis", c->ClientVis},
        {"ItemVis", c->ItemVis},
        {"AllowManualTimeEdits", c->AllowManualTimeEdits},
        {"AutoFill", c->AutoFill},
        {"AllowSynchEdits", c->AllowSynchEdits},
        {"AllowPrintedEdits", c->AllowPrintedEdits},
        {"ShowSplash", c->ShowSplash},
        {"Rounding", c->Rounding}};
    for (const auto& [name, value] : on) EXPECT_TRUE(value) << name;
    const std::vector<std::pair<const char*, bool>> off = {
        {"NewExpenseRecordAfterSave", c->NewExpenseRecordAfterSave},
        {"ClearFieldsOnNewExpenseRecord", c->ClearFieldsOnNewExpenseRecord},
        {"ArchiveAfterInvoice", c->ArchiveAfterInvoice},
        {"LogTimeHistoryChanges", c->LogTimeHistoryChanges},
        {"OldStartupChecked", c->OldStartupChecked},
        {"ClearFieldsOnNewAcct", c->ClearFieldsOnNewAcct},
        {"ForceJobCode", c->ForceJobCode},
        {"ForceClient", c->ForceClient},
        {"DataReadOnly", c->DataReadOnly},
        {"SynchOnStart", c->SynchOnStart},
        {"SynchOnShutDown", c->SynchOnShutDown},
        {"LimitToWkgrp", c->LimitToWkgrp},
        {"DefaultPrevWeek", c->DefaultPrevWeek},
        {"Tray", c->Tray},
        {"StartUp", c->StartUp},
        {"StartMin", c->StartMin},
        {"AutoOut", c->AutoOut},
        {"PunchOutJob", c->PunchOutJob},
        {"POClose", c->POClose},
        {"PunchInOnStart", c->PunchInOnStart},
        {"OnTop", c->OnTop},
        {"RoundUp", c->RoundUp},
        {"AutoBackup", c->AutoBackup}};
    for (const auto& [name, value] : off) EXPECT_FALSE(value) << name;
    // The web program never reads these three: for it they are always on.
    EXPECT_EQ(c->ForceLogin, web);
    EXPECT_EQ(c->SimultaneousBilling, web);
    EXPECT_EQ(c->IDInPullDowns, web);

    // Loading wrote nothing.
    EXPECT_FALSE(fs::exists(StationFile()));
    EXPECT_FALSE(fs::exists(DataFile()));
  }
  // Neither variant showed a message while loading with no files present.
  EXPECT_TRUE(prompter_.Texts().empty());
}

// A table of small station and data file contents, each loaded under both variants and checked by
// its own lambda.
TEST_F(ConfigTest, LoadRules) {
  struct Case {
    const char* name;
    const char* station;  // program settings file
    const char* data;     // data settings file
    std::function<void(const TConfig&)> check;
  };
  const Case cases[] = {
      {"empty terms mean the default words", "",
       "[Options]\nChargeAccountTerm=\nAccountCodeTerm=  \nClientTerm=Customer\n",
       [](const TConfig& c) {
         // A key that is empty or only blanks falls back to the default word. A non-empty value
         // such as "Customer" is taken as written.
         EXPECT_EQ(c.ChargeAccountTerm, "Charge Account");
         EXPECT_EQ(c.AccountCodeTerm, "Job Code");
         EXPECT_EQ(c.ClientTerm, "Customer");
       }},
      {"DayOfWeek 9 gives Monday", "[Defaults]\nDayOfWeek=9\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.DayOfWeek, 1); }},
      {"DayOfWeek 0 is Sunday", "[Defaults]\nDayOfWeek=0\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.DayOfWeek, 0); }},
      {"DayOfWeek 7 is kept", "[Defaults]\nDayOfWeek=7\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.DayOfWeek, 7); }},
      {"negative DayOfWeek gives Monday", "[Defaults]\nDayOfWeek=-1\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.DayOfWeek, 1); }},
      {"separator is the first character", "[Options]\nCSVFieldSeparator=;|\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.CSVFieldSeparator, ';'); }},
      {"empty separator keeps the comma", "[Options]\nCSVFieldSeparator=\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.CSVFieldSeparator, ','); }},
      {"quoted tab separator", "[Options]\nCSVFieldSeparator=\"\t\"\n", "",
       [](const TConfig& c) { EXPECT_EQ(c.CSVFieldSeparator, '\t'); }},
      {"numbers that are not numbers give defaults",
       "[Defaults]\nStartingTip=many\nRound=x\nLastTable=70000\n[Options]\nLastSynchDate=1.5."
       "2024\n",
       "[Options]\nBackupDays=abc\nProjRank=\nMinBill=1..5\nSynchronize=one\n",
       [](const TConfig& c) {
         // Each value that fails to parse falls back to that setting's default instead of failing
         // the load.
         EXPECT_EQ(c.StartingTip, 1);
         EXPECT_EQ(c.Round, 0.001);
         EXPECT_EQ(c.LastTable, 0);  // beyond 16 bits: the default, not a wrapped number
         // "1.5.2024" is not a day number, so LastSynchDate stays at day zero.
         EXPECT_EQ(c.LastSynchDate, DateTime(0));
         EXPECT_EQ(c.BackupDays, 30);
         EXPECT_EQ(c.ProjRank, 1);
         EXPECT_EQ(c.MinBill, 0.0);
         EXPECT_EQ(c.Synchronize, 0);
       }},
      {"reals with a comma or a point", "[Defaults]\nRound=0,25\n",
       "[Options]\nMinBill=1.5\nSynchTime=0,75\n",
       [](const TConfig& c) {
         // Both decimal marks are accepted, so "0,25" and "1.5" give 0.25 and 1.5.
         EXPECT_EQ(c.Round, 0.25);
         EXPECT_EQ(c.MinBill, 1.5);
         EXPECT_EQ(c.SynchTime, DateTime(0.75));
       }},
      {"paths get a trailing delimiter", "[Options]\nNetSynchDataPath= /net/tik \n",
       "[Options]\nDataBackupPath=/backups\t\nReportsPath=/reports\n",
       [](const TConfig& c) {
         // Surrounding blanks and tabs are trimmed and one "/" is added, so " /net/tik " becomes
         // "/net/tik/".
         EXPECT_EQ(c.NetSynchDataPath, "/net/tik/");
         EXPECT_EQ(c.DataBackupPath, "/backups/");
         EXPECT_EQ(c.ReportsPath, c.Variant() == ConfigVariant::Web ? "" : "/reports/");
       }},
      {"empty ReportsPath is the default folder", "", "[Options]\nReportsPath=\n",
       [](const TConfig& c) {
         // An empty stored ReportsPath means the default reports folder, which is the mirror of
         // how the save stores that folder.
         EXPECT_EQ(c.ReportsPath, c.Variant() == ConfigVariant::Web ? "" : c.DefaultReportsPath());
       }},
      {"web ignores ForceLogin and friends", "[Options]\nIDInPullDowns=0\n",
       "[Options]\nForceLogin=0\nSimultaneousBilling=0\n",
       [](const TConfig& c) {
         // The Web variant ignores the stored 0 for these three flags and keeps them on.
         const bool web = c.Variant() == ConfigVariant::Web;
         EXPECT_EQ(c.ForceLogin, web);
         EXPECT_EQ(c.SimultaneousBilling, web);
         EXPECT_EQ(c.IDInPullDowns, web);
       }},
      {"values of both files",
       "[defaults]\nlastacct=ACME\nLastSynchDate=\n[Options]\nLastSynchDate=45000\nLanguage="
       "French\n",
       "[OPTIONS]\nSynchronize=3\nBackupDays=-5\nIPAddr=10.0.0.1\n",
       [](const TConfig& c) {
         // Section and key names match regardless of case: "[defaults]", "lastacct" and
         // "[OPTIONS]" are all found.
         EXPECT_EQ(c.LastAcct, "ACME");
         // LastSynchDate comes from the Options key, so the empty key of the same name under
         // Defaults does not override it.
         EXPECT_EQ(c.LastSynchDate, DateTime(45000));
         EXPECT_EQ(c.Language, "French");
         EXPECT_EQ(c.Synchronize, 3);
         // BackupDays is not range-checked, so -5 is kept.
         EXPECT_EQ(c.BackupDays, -5);
         EXPECT_EQ(c.IPAddr, "10.0.0.1");
       }},
  };
  for (const Case& test_case : cases) {
    for (ConfigVariant variant : kBothVariants) {
      SCOPED_TRACE(std::string(test_case.name) +
                   (variant == ConfigVariant::Web ? " (web)" : " (administrator)"));
      // Both files are removed before each run, because Loaded writes only non-empty contents and
      // a file left by the previous case would otherwise leak into this one.
      fs::remove(StationFile());
      fs::remove(DataFile());
      test_case.check(*Loaded(variant, test_case.station, test_case.data));
    }
  }
}

// An old NetDataPath key in the station file is renamed during Load, and the file is written back
// in both variants.
TEST_F(ConfigTest, OldNetDataPathMovesToNetSynchDataPath) {
  for (ConfigVariant variant : kBothVariants) {
    // The file is rewritten on every pass, so the Web pass also starts from the old key rather
    // than from the administrator's migrated file.
    WriteText(StationFile(), "[Options]\nNetDataPath=/srv/old share\nAutoFill=0\n");
    const auto config = Loaded(variant);
    // Unlike the NetSynchDataPath key itself, the migrated value is used as stored, blanks and
    // all, with no "/" appended.
    EXPECT_EQ(config->NetSynchDataPath, "/srv/old share");  // as stored: no delimiter added
    const IniDocument after = IniFile(StationFile()).Read();
    EXPECT_EQ(after.Value("Options", "NetSynchDataPath"), "/srv/old share");
    EXPECT_FALSE(after.ValueExists("Options", "NetDataPath"));
    // Keys unrelated to the migration survive the rewrite.
    EXPECT_EQ(after.Value("Options", "AutoFill"), "0");
  }
}

// The old on/off switches override the stored Synchronize value. Shutdown on gives 2, start only
// gives 1, and both off keeps the stored 3 and leaves the keys alone.
TEST_F(ConfigTest, OldSynchSwitchesBecomeSynchronize) {
  const struct {
    const char* start;
    const char* shutdown;
    int expected;
    bool keys_removed;
  } cases[] = {
      {"1", "1", 2, true},
      {"1", "0", 1, true},
      {"0", "1", 2, true},
      {"0", "0", 3, false},
  };
  for (const auto& c : cases) {
    for (ConfigVariant variant : kBothVariants) {
      SCOPED_TRACE(std::string(c.start) + c.shutdown);
      const std::string data = std::string("[Options]\nSynchronize=3\nSynchOnStart=") + c.start +
                               "\nSynchOnShutDown=" + c.shutdown + "\n";
      const auto config = Loaded(variant, "", data);
      EXPECT_EQ(config->Synchronize, c.expected);
      const IniDocument after = IniFile(DataFile()).Read();
      // When either switch is on, Load deletes both old keys from the data file.
      EXPECT_EQ(after.ValueExists("Options", "SynchOnStart"), !c.keys_removed);
      EXPECT_EQ(after.ValueExists("Options", "SynchOnShutDown"), !c.keys_removed);
      EXPECT_EQ(after.Value("Options", "Synchronize"), "3");  // stored only by the next save
    }
  }
}

// Saves a changed config and loads it again. Both files start with comments and keys TConfig does
// not know, which the saves must keep.
TEST_F(ConfigTest, SavedSettingsLoadBackAndForeignKeysStay) {
  WriteText(StationFile(), "; station comment\n[Defaults]\nCustom=keep\n[Window]\nTop=5\n");
  WriteText(DataFile(), "[Options]\nSynchOnStart=1\n; data comment\nExtra=also kept\n");
  {
    TConfig config(ConfigVariant::Administrator, {}, prompter_);
    ASSERT_TRUE(config.Load());
    config.LastAcct = "ACME";
    config.Heading = "  Week of  ";
    config.DayOfWeek = 0;
    config.CSVFieldSeparator = ';';
    config.Round = 0.25;
    // The .8 fraction is dropped on save, as the check after the reload shows.
    config.LastSynchDate = DateTime(45000.8);
    config.Language = "French";
    config.IDInPullDowns = true;
    config.OnTop = true;
    config.ShowTips = false;
    config.StartingTip = -3;
    config.NetSynchDataPath = "/net/";
    config.ChargeAccountTerm = "Project";
    config.ForceLogin = true;
    config.MinBill = 0.5;
    config.SynchTime = DateTime(0.5);
    config.BackupDays = 7;
    config.AllowMultPunchIn = false;
    config.DataBackupPath = "/backups/";
    // Settings are split between the two files, so both saves are needed before the reload.
    ASSERT_TRUE(config.SaveStationOptions());
    ASSERT_TRUE(config.SaveDataOptions());
  }
  const auto c = Loaded(ConfigVariant::Administrator);
  EXPECT_EQ(c->LastAcct, "ACME");
  EXPECT_EQ(c->Heading, "  Week of  ");
  EXPECT_EQ(c->DayOfWeek, 0);
  EXPECT_EQ(c->CSVFieldSeparator, ';');
  EXPECT_EQ(c->Round, 0.25);
  EXPECT_EQ(c->LastSynchDate, DateTime(45000));  // whole days only
  EXPECT_EQ(c->Language, "French");
  EXPECT_TRUE(c->IDInPullDowns);
  EXPECT_TRUE(c->OnTop);
  EXPECT_FALSE(c->ShowTips);
  EXPECT_EQ(c->StartingTip, -3);
  EXPECT_EQ(c->NetSynchDataPath, "/net/");
  EXPECT_EQ(c->ChargeAccountTerm, "Project");
  EXPECT_TRUE(c->ForceLogin);
  EXPECT_EQ(c->MinBill, 0.5);
  EXPECT_EQ(c->SynchTime, DateTime(0.5));
  EXPECT_EQ(c->BackupDays, 7);
  EXPECT_FALSE(c->AllowMultPunchIn);
  EXPECT_EQ(c->DataBackupPath, "/backups/");
  // The data file's SynchOnStart=1 became Synchronize 1 at the first load, and the data save then
  // stored it under the new key.
  EXPECT_EQ(c->Synchronize, 1);  // from the old switch, now stored as "Synchronize"
  EXPECT_EQ(c->ReportsPath, c->DefaultReportsPath());

  const IniDocument station = IniFile(StationFile()).Read();
  const IniDocument data = IniFile(DataFile()).Read();
  EXPECT_EQ(station.Value("Defaults", "Custom"), "keep");
  EXPECT_EQ(station.Value("Window", "Top"), "5");
  // The data folder location is stored in the station file, not the data file.
  EXPECT_EQ(station.Value("Options", "DataPath"), Program() + "TIKData/");
  EXPECT_EQ(station.Value("Options", "IPAddr"), "127.0.0.1");
  // The stored text is the whole day number, which is why the reload returns 45000.
  EXPECT_EQ(station.Value("Options", "LastSynchDate"), "45000");
  EXPECT_FALSE(station.ValueExists("Options", "NetDataPath"));
  EXPECT_EQ(data.Value("Options", "Extra"), "also kept");
  EXPECT_EQ(data.Value("Options", "ReportsPath"), "");  // the default folder is stored empty
  EXPECT_EQ(data.Value("Options", "Synchronize"), "1");
  EXPECT_FALSE(data.ValueExists("Options", "SynchOnStart"));
  EXPECT_FALSE(data.ValueExists("Options", "SynchOnShutDown"));
  // Comment lines in both files survive a save.
  EXPECT_NE(ReadText(StationFile()).find("; station comment"), std::string::npos);
  EXPECT_NE(ReadText(DataFile()).find("; data comment"), std::string::npos);
}

// The optional Database section of the station file is read by both variants, but only
// SaveDatabaseLocation writes it.
TEST_F(ConfigTest, DatabaseLocationIsReadByBothProgramsAndWrittenOnlyOnItsOwn) {
  for (ConfigVariant variant : kBothVariants) {
    SCOPED_TRACE(variant == ConfigVariant::Web ? "web" : "administrator");
    // Without a Database section the URL and schema are empty and the timeout takes its default.
    const auto files = Loaded(variant, "[Options]\nLanguage=French\n");
    EXPECT_EQ(files->DatabaseUrl, "");  // no section: the table files of the data folder
    EXPECT_EQ(files->DatabaseSchema, "");
    EXPECT_EQ(files->DatabaseStatementTimeout, kDefaultStatementTimeoutSeconds);
    const auto pg =
        Loaded(variant, "[database]\nurl = postgresql:///firm?host=/run/pg\nSCHEMA=Firm One\n");
    EXPECT_EQ(pg->DatabaseUrl, "postgresql:///firm?host=/run/pg");
    EXPECT_EQ(pg->DatabaseSchema, "Firm One");
  }
  // The web program's bound on a statement: seconds, 0 for none; a negative one is none too.
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, int>>{
           {"StatementTimeout=7", 7}, {"StatementTimeout=0", 0}, {"StatementTimeout=-5", 0}}) {
    EXPECT_EQ(Loaded(ConfigVariant::Web, "[Database]\n" + text + "\n")->DatabaseStatementTimeout,
              seconds)
        << text;
  }

  // The Note key shows that saving the location leaves the section's other keys in place.
  WriteText(StationFile(), "[Database]\nUrl=postgresql:///firm\nNote=kept\n");
  TConfig config(ConfigVariant::Administrator, {}, prompter_);
  ASSERT_TRUE(config.Load());
  config.DatabaseUrl = "postgresql:///other";
  ASSERT_TRUE(config.SaveStationOptions());  // the options never move the tables
  EXPECT_EQ(IniFile(StationFile()).ReadString("Database", "Url", ""), "postgresql:///firm");

  // After this save a fresh Web config reads the new URL.
  ASSERT_TRUE(config.SaveDatabaseLocation());
  EXPECT_EQ(Loaded(ConfigVariant::Web)->DatabaseUrl, "postgresql:///other");
  config.DatabaseSchema = "firm";
  ASSERT_TRUE(config.SaveDatabaseLocation());
  EXPECT_EQ(Loaded(ConfigVariant::Web)->DatabaseSchema, "firm");

  // With the URL cleared, the save deletes both Url and Schema, even though the schema was set to
  // "firm".
  config.DatabaseUrl.clear();
  ASSERT_TRUE(config.SaveDatabaseLocation());
  const IniDocument station = IniFile(StationFile()).Read();
  EXPECT_FALSE(station.ValueExists("Database", "Url"));
  EXPECT_FALSE(station.ValueExists("Database", "Schema"));
  EXPECT_EQ(station.Value("Database", "Note"), "kept");
  EXPECT_EQ(Loaded(ConfigVariant::Administrator)->DatabaseSchema, "");
  // The Web variant refuses to save the location even on a config that was never loaded.
  EXPECT_FALSE(TConfig(ConfigVariant::Web, {}, prompter_).SaveDatabaseLocation());
}

// Only the default reports folder is stored as an empty value; any other path is written exactly
// as given.
TEST_F(ConfigTest, ReportsPathOtherThanTheDefaultIsStoredAsIs) {
  TConfig config(ConfigVariant::Administrator, {}, prompter_);
  ASSERT_TRUE(config.Load());
  config.ReportsPath = "/srv/reports/";
  ASSERT_TRUE(config.SaveDataOptions());
  EXPECT_EQ(IniFile(DataFile()).ReadString("Options", "ReportsPath", "?"), "/srv/reports/");
}

// In the Web variant both saves return false and create no file. ReadUserInteger also ignores the
// user file.
TEST_F(ConfigTest, WebVariantNeverSaves) {
  TConfig config(ConfigVariant::Web, {}, prompter_);
  ASSERT_TRUE(config.Load());
  // The user file is written after Load, so ReadUserInteger has a value it could read.
  WriteText(folder_.File("config/Orvane/Tikora.ini"), "[Options]\nLastTable=4\n");
  EXPECT_FALSE(config.SaveStationOptions());
  EXPECT_FALSE(config.SaveDataOptions());
  EXPECT_EQ(config.ReadUserInteger("LastTable", 9), 9);
  EXPECT_FALSE(fs::exists(StationFile()));
  EXPECT_FALSE(fs::exists(DataFile()));
}

// ReadUserInteger works without Load, because UserIniFile is already set when the config is
// constructed.
TEST_F(ConfigTest, ReadUserIntegerReadsTheUserFile) {
  TConfig config(ConfigVariant::Administrator, {}, prompter_);
  WriteText(config.UserIniFile, "[Options]\nLastTable=4\nBad=x\n[frmTables]\nTop=10\n");
  EXPECT_EQ(config.ReadUserInteger("LastTable", 0), 4);
  // A value that is not a number gives the supplied fallback.
  EXPECT_EQ(config.ReadUserInteger("Bad", 2), 2);
  EXPECT_EQ(config.ReadUserInteger("Top", 1), 1);  // only section "Options"
}

TEST_F(ConfigTest, IsAdministratorOnlyForRightsA) {
  TConfig config(ConfigVariant::Administrator, {}, prompter_);
  const struct {
    const char* rights;
    bool administrator;
  } cases[] = {{"A", true}, {"S", false}, {"U", false}, {"", false}, {"a", false}};
  for (const auto& c : cases) {
    config.Rights = c.rights;
    EXPECT_EQ(config.IsAdministrator(), c.administrator) << c.rights;
  }
}

// ---- Services created by Load ----------------------------------------------------------------

struct ServiceLog {
  bool data_files_present = true;
  std::vector<std::string> calls;
};

class FakeDataAccess : public DataAccessService {
 public:
  explicit FakeDataAccess(ServiceLog& log) : log_(log) {}
  // Logs its own destruction, so tests can check when and in what order the config frees its
  // services.
  ~FakeDataAccess() override { log_.calls.push_back("free data access"); }
  bool DataFilesPresent() override {
    log_.calls.push_back("DataFilesPresent");
    return log_.data_files_present;
  }

 private:
  ServiceLog& log_;
};

class FakeSecurity : public SecurityService {
 public:
  explicit FakeSecurity(ServiceLog& log) : log_(log) {}
  ~FakeSecurity() override { log_.calls.push_back("free security"); }
  void CheckSecurityFile() override { log_.calls.push_back("CheckSecurityFile"); }
  void LoadSecuritySwitch() override { log_.calls.push_back("LoadSecuritySwitch"); }

 private:
  ServiceLog& log_;
};

// The factories capture log by reference, so the ServiceLog must outlive every TConfig built from
// them.
ConfigServices FakeServices(ServiceLog& log) {
  return {[&log](TConfig& config) {
            // The services are made before any setting is read.
            log.calls.push_back("make data access, Language=" + config.Language);
            // Recording Language shows whether any setting was already read when this factory ran.
            return std::make_unique<FakeDataAccess>(log);
          },
          [&log](TConfig&) {
            log.calls.push_back("make security");
            return std::make_unique<FakeSecurity>(log);
          }};
}

// The call log pins the order: both services are made while Language is still the default, then
// the data files are checked, then security. They are freed in reverse order of creation.
TEST_F(ConfigTest, AdministratorChecksDataFilesThenSecurity) {
  WriteText(StationFile(), "[Options]\nLanguage=French\n");
  ServiceLog log;
  {
    TConfig config(ConfigVariant::Administrator, FakeServices(log), prompter_);
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(config.Language, "French");
    // Secure() gives access to the security service created by Load.
    EXPECT_NE(config.Secure(), nullptr);
  }
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"make data access, Language=English", "make security",
                                      "DataFilesPresent", "CheckSecurityFile", "LoadSecuritySwitch",
                                      "free security", "free data access"}));
  EXPECT_TRUE(prompter_.Texts().empty());
}

// When DataFilesPresent returns false, Load fails after one error message, and neither security
// call is made.
TEST_F(ConfigTest, MissingDataFilesEndTheAdministratorProgram) {
  ServiceLog log;
  log.data_files_present = false;
  TConfig config(ConfigVariant::Administrator, FakeServices(log), prompter_);
  EXPECT_FALSE(config.Load());
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text,
            "At least some data files are missing from " + Program() +
                "TIKData/. Attempt re-installation. Application Terminating.");
  EXPECT_EQ(prompter_.Messages()[0].caption, "Error");
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "CheckSecurityFile"), 0);
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "LoadSecuritySwitch"), 0);
}

// The Web variant still creates both services but makes none of their checks, so missing data
// files do not stop it.
TEST_F(ConfigTest, WebVariantDoesNotCheckDataFilesOrSecurity) {
  ServiceLog log;
  log.data_files_present = false;
  TConfig config(ConfigVariant::Web, FakeServices(log), prompter_);
  EXPECT_TRUE(config.Load());
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"make data access, Language=English", "make security"}));
  EXPECT_TRUE(prompter_.Texts().empty());
}

}  // namespace
}  // namespace tikora
