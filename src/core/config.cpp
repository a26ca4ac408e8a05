/*
 * Loads and saves the program's settings from two INI files: a station file in the program folder
 * and a data file in the data folder. It also reads per-user integers from a file under the
 * application data folder. Plain settings are described by tables of section, key, member pointer
 * and default, so one row makes a setting both read and written, while settings with rules of
 * their own are handled by name. Load builds the data-access and security services, reads the
 * station file and then the data file, and only in the administrator variant finishes an
 * interrupted data move and checks the data files. The Save methods write only in the
 * administrator variant, but the migrations of old keys during loading write in both variants.
 */
#include "core/config.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/ini_file.h"
#include "core/regional.h"
#include "core/system_helpers.h"
#include "core/user_error.h"

namespace tikora {
namespace {

constexpr const char* kDefaults = "Defaults";
constexpr const char* kChecks = "Checks";
constexpr const char* kOptions = "Options";
constexpr const char* kDatabase = "Database";

// Plain settings: read with a default, written back as they are. Settings with rules of their
// own (paths, terms, separator, day of week, dates, old keys) are handled by name below.
struct TextKey {
  const char* section;
  const char* key;
  // Member pointer into the settings object: ReadAll assigns through it, and the Save methods read
  // through it.
  std::string TSettings::*field;
  // Used when the key is missing. ReadSmallInt also uses it for a stored value out of range.
  const char* fallback;
};
struct BoolKey {
  const char* section;
  const char* key;
  bool TSettings::*field;
  bool fallback;
};
struct SmallIntKey {
  const char* section;
  const char* key;
  std::int16_t TSettings::*field;
  std::int16_t fallback;
};
struct RealKey {
  const char* section;
  const char* key;
  double TSettings::*field;
  double fallback;
};

// ---- Program settings file ----

constexpr TextKey kStationText[] = {
    {kDefaults, "LastAcct", &TConfig::LastAcct, ""},
    {kDefaults, "LastAcctCode", &TConfig::LastAcctCode, ""},
    {kDefaults, "LastClient", &TConfig::LastClient, ""},
    {kDefaults, "ExportDir", &TConfig::ExportDir, "A:\\"},
    {kDefaults, "Heading", &TConfig::Heading, ""},
    {kDefaults, "DayStart", &TConfig::DayStart, ""},
    {kDefaults, "LunchStart", &TConfig::LunchStart, ""},
    {kDefaults, "LunchEnd", &TConfig::LunchEnd, ""},
    {kDefaults, "DayEnd", &TConfig::DayEnd, ""},
    {kDefaults, "HolHrs", &TConfig::HolHrs, "8"},
    {kDefaults, "LastLogin", &TConfig::LastLogin, "Administrator"},
    {kOptions, "Language", &TConfig::Language, "English"},
};

constexpr BoolKey kStationBool[] = {
    {kDefaults, "ShowTips", &TConfig::ShowTips, true},
    {kDefaults, "Tray", &TConfig::Tray, false},
    {kDefaults, "StartUp", &TConfig::StartUp, false},
    {kDefaults, "StartMin", &TConfig::StartMin, false},
    {kDefaults, "AutoOut", &TConfig::AutoOut, false},
    {kDefaults, "POClose", &TConfig::POClose, false},
    {kDefaults, "PunchInOnStart", &TConfig::PunchInOnStart, false},
    {kDefaults, "OnTop", &TConfig::OnTop, false},
    {kChecks, "OldStartupChecked", &TConfig::OldStartupChecked, false},
    {kOptions, "AutoFill", &TConfig::AutoFill, true},
    {kOptions, "PunchOutJob", &TConfig::PunchOutJob, false},
    {kOptions, "ClearFieldsOnNewAcct", &TConfig::ClearFieldsOnNewAcct, false},
    {kOptions, "Rounding", &TConfig::Rounding, true},
    {kOptions, "RoundUp", &TConfig::RoundUp, false},
    {kOptions, "DefaultPrevWeek", &TConfig::DefaultPrevWeek, false},
    {kOptions, "AllowPrintedEdits", &TConfig::AllowPrintedEdits, true},
    {kOptions, "ShowSplash", &TConfig::ShowSplash, true},
    {kOptions, "NewExpenseRecordAfterSave", &TConfig::NewExpenseRecordAfterSave, false},
    {kOptions, "ClearFieldsOnNewExpenseRecord", &TConfig::ClearFieldsOnNewExpenseRecord, false},
};

constexpr SmallIntKey kStationSmallInt[] = {
    {kDefaults, "StartingTip", &TConfig::StartingTip, 1},
    {kDefaults, "LastTable", &TConfig::LastTable, 0},
    {kDefaults, "LastReport", &TConfig::LastReport, 0},
    {kOptions, "ProjUpdateInterval", &TConfig::ProjUpdateInterval, 60},
};

constexpr RealKey kStationReal[] = {
    {kDefaults, "Round", &TConfig::Round, 0.001},
};

// ---- Data settings file (all in section "Options") ----

constexpr TextKey kDataText[] = {
    {kOptions, "IPAddr", &TConfig::IPAddr, "127.0.0.1"},
};

constexpr BoolKey kDataBool[] = {
    {kOptions, "ClientVis", &TConfig::ClientVis, true},
    {kOptions, "JobCodeVis", &TConfig::JobCodeVis, true},
    {kOptions, "ItemVis", &TConfig::ItemVis, true},
    {kOptions, "AllowManualTimeEdits", &TConfig::AllowManualTimeEdits, true},
    {kOptions, "AllowDateChange", &TConfig::AllowDateChange, true},
    {kOptions, "AutoBackup", &TConfig::AutoBackup, false},
    {kOptions, "AllowSynchEdits", &TConfig::AllowSynchEdits, true},
    {kOptions, "LimitToWkgrp", &TConfig::LimitToWkgrp, false},
    {kOptions, "DataReadOnly", &TConfig::DataReadOnly, false},
    {kOptions, "LogTimeHistoryChanges", &TConfig::LogTimeHistoryChanges, false},
    {kOptions, "ArchiveAfterInvoice", &TConfig::ArchiveAfterInvoice, false},
    {kOptions, "ForceJobCode", &TConfig::ForceJobCode, false},
    {kOptions, "ForceClient", &TConfig::ForceClient, false},
    {kOptions, "AllowMultPunchIn", &TConfig::AllowMultPunchIn, true},
};

// Settings that the web program never reads: for it they are always on.
constexpr BoolKey kDataBoolAdministratorOnly[] = {
    {kOptions, "ForceLogin", &TConfig::ForceLogin, false},
    {kOptions, "SimultaneousBilling", &TConfig::SimultaneousBilling, false},
};
// Read and written in the station file, but only by the administrator variant. The constructor
// turns it on for the web variant.
constexpr BoolKey kStationBoolAdministratorOnly[] = {
    {kOptions, "IDInPullDowns", &TConfig::IDInPullDowns, false},
};

constexpr SmallIntKey kDataSmallInt[] = {
    {kOptions, "BackupTimerInterval", &TConfig::BackupTimerInterval, 60},
    {kOptions, "BackupDays", &TConfig::BackupDays, 30},
    {kOptions, "ProjRank", &TConfig::ProjRank, 1},
    {kOptions, "JobCodeRank", &TConfig::JobCodeRank, 2},
    {kOptions, "ClientRank", &TConfig::ClientRank, 3},
};

constexpr RealKey kDataReal[] = {
    {kOptions, "MinBill", &TConfig::MinBill, 0.0},
    {kOptions, "MaxEntryHours", &TConfig::MaxEntryHours, 24.0},
};

// The three words for the kinds of codes: an empty value means the default word.
constexpr TextKey kTerms[] = {
    {kOptions, "ChargeAccountTerm", &TConfig::ChargeAccountTerm, "Charge Account"},
    {kOptions, "AccountCodeTerm", &TConfig::AccountCodeTerm, "Job Code"},
    {kOptions, "ClientTerm", &TConfig::ClientTerm, "Client"},
};

// A 16-bit setting: a stored number outside the field's range reads as the default instead of
// wrapping around to some unrelated value.
std::int16_t ReadSmallInt(const IniDocument& ini, const SmallIntKey& k) {
  // Read as int first so that a value such as 40000 can be seen as out of range. It then yields
  // the default, for example 60 for ProjUpdateInterval, instead of a wrapped negative number.
  const int value = ini.ReadInteger(k.section, k.key, k.fallback);
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    return k.fallback;
  }
  return static_cast<std::int16_t>(value);
}

// "DayOfWeek": a value above 7 (or below 0, which an unsigned field would see as huge) gives 1.
std::uint16_t ReadDayOfWeek(const IniDocument& ini) {
  const int value = ini.ReadInteger(kDefaults, "DayOfWeek", 1);
  // Values 0 through 7 are kept, while 9 or -1 become 1.
  return value < 0 || value > 7 ? 1 : static_cast<std::uint16_t>(value);
}

// "CSVFieldSeparator": the first character; an empty value keeps ",".
char ReadSeparator(const IniDocument& ini) {
  const std::string value = ini.ReadString(kOptions, "CSVFieldSeparator", ",");
  // Only the first character counts, so ";x" gives ';'.
  return value.empty() ? ',' : value.front();
}

// A date stored as whole days; the fraction of a DateTime is dropped when writing.
long long WholeDays(DateTime value) {
  // Truncates toward zero, so 45000.75 gives 45000, which is the integer that LoadStationOptions
  // reads back.
  return static_cast<long long>(std::trunc(value.days));
}

template <typename Key, std::size_t N, typename Read>
void ReadAll(TConfig& config, const Key (&keys)[N], Read read) {
  // Assigns each row's member from `read`, so each list needs a reader that returns that list's
  // type.
  for (const Key& k : keys) config.*(k.field) = read(k);
}

}  // namespace

TConfig::TConfig(ConfigVariant variant, ConfigServices services, Prompter& prompter)
    : variant_(variant),
      services_(std::move(services)),
      prompter_(prompter),
      program_folder_(tikora::ProgramFolder()) {
  // UserFolder and UserIniFile depend only on the special folder and are set once here. Later
  // loads leave them unchanged.
  UserFolder = SpecialFolder(kAppDataFolder, prompter_) + kUserFolderName;
  UserIniFile = UserFolder + kSettingsFileName;
  std::error_code ec;
  std::filesystem::create_directories(UserFolder, ec);  // a failure shows when it is written

  DataPath = program_folder_ + kDataFolderName;
  // DataBackupPath and NetSynchDataPath get defaults here that the load methods later replace from
  // the files.
  DataBackupPath = WithTrailingDelimiter(DataPath + "Backup");
  NetSynchDataPath = DefaultNetSynchDataPath();
  // Only the administrator has a reports path. The web variant instead has the three
  // administrator-only switches forced on, and its loading never overwrites them.
  if (variant_ == ConfigVariant::Administrator) {
    ReportsPath = DefaultReportsPath();
  } else {
    ForceLogin = SimultaneousBilling = IDInPullDowns = true;
  }
}

TConfig::~TConfig() {
  // The services are released in the reverse order of their creation in Load.
  secure_.reset();
  data_access_.reset();
}

std::string TConfig::StationIniFile() const {
  return program_folder_ + kSettingsFileName;
}
std::string TConfig::DataIniFile() const {
  return DataPath + kSettingsFileName;
}
// The default synch folder is the program folder's Data/ subfolder, already ending in a delimiter.
std::string TConfig::DefaultNetSynchDataPath() const {
  return program_folder_ + "Data/";
}
std::string TConfig::DefaultReportsPath() const {
  return program_folder_ + kReportsFolderName;
}

bool TConfig::Load() {
  // A second Load rebuilds both services. Either factory may be empty, which leaves that service
  // null.
  secure_.reset();
  data_access_.reset();
  if (services_.make_data_access) data_access_ = services_.make_data_access(*this);
  if (services_.make_security) secure_ = services_.make_security(*this);

  LoadStationOptions();
  // The clock format and the user name come from the system on every Load, not from either file.
  Uses24HourClock = CurrentRegionalSettings().uses_24_hour_clock;
  CurrentUserId = CurrentUserName();
  LoadDataOptions();

  // The web variant, or a configuration without data access, stops after the options are read.
  if (variant_ != ConfigVariant::Administrator || !data_access_) return true;
  // An interrupted move is finished before the data files are checked, because finishing it may
  // change where they are.
  if (!FinishInterruptedMove()) return false;
  if (!data_access_->DataFilesPresent()) {
    prompter_.Show("At least some data files are missing from " + DataPath +
                       ". Attempt re-installation. Application Terminating.",
                   "Error", MessageKind::Error);
    return false;
  }
  if (secure_) {
    // Security is checked only after the data files are known to be present.
    secure_->CheckSecurityFile();
    secure_->LoadSecuritySwitch();
  }
  return true;
}

bool TConfig::FinishInterruptedMove() {
  try {
    const std::string done = data_access_->FinishInterruptedMove();
    // An empty result means there was nothing to finish. A non-empty one is the message describing
    // what was done.
    if (done.empty()) return true;
    prompter_.Show(done, "Information", MessageKind::Information);
  } catch (const UserError& e) {
    // A UserError stops loading, while other exception types are not caught here.
    prompter_.Show(e.what(), "Error", MessageKind::Error);
    return false;
  }
  LoadStationOptions();  // the move put the tables, and the setting, elsewhere
  return true;
}

void TConfig::LoadStationOptions() {
  // UserFolder and UserIniFile were set when the configuration was created.
  DataPath = program_folder_ + kDataFolderName;

  // The file is read once into a document, and every key below comes from that snapshot.
  const IniFile file(StationIniFile());
  const IniDocument ini = file.Read();
  ReadAll(*this, kStationText,
          [&](const TextKey& k) { return ini.ReadString(k.section, k.key, k.fallback); });
  ReadAll(*this, kStationBool,
          [&](const BoolKey& k) { return ini.ReadBool(k.section, k.key, k.fallback); });
  ReadAll(*this, kStationSmallInt, [&](const SmallIntKey& k) { return ReadSmallInt(ini, k); });
  ReadAll(*this, kStationReal,
          [&](const RealKey& k) { return ini.ReadFloat(k.section, k.key, k.fallback); });
  // The web variant keeps the on values set by the constructor.
  if (variant_ == ConfigVariant::Administrator) {
    ReadAll(*this, kStationBoolAdministratorOnly,
            [&](const BoolKey& k) { return ini.ReadBool(k.section, k.key, k.fallback); });
  }
  DayOfWeek = ReadDayOfWeek(ini);
  CSVFieldSeparator = ReadSeparator(ini);
  // Stored as whole days, and a missing key gives day 0.
  LastSynchDate = DateTime(ini.ReadInteger(kOptions, "LastSynchDate", 0));
  DatabaseUrl = ini.ReadString(kDatabase, "Url", "");
  DatabaseSchema = ini.ReadString(kDatabase, "Schema", "");
  DatabaseStatementTimeout =
      std::max(0, ini.ReadInteger(kDatabase, "StatementTimeout", kDefaultStatementTimeoutSeconds));

  // The old key "NetDataPath" moves to "NetSynchDataPath"; its value is used as stored.
  const std::string old_net_path = ini.ReadString(kOptions, "NetDataPath", "");
  // The old value overrides any NetSynchDataPath key and is used without a trailing delimiter
  // added, unlike the new key's value.
  if (!old_net_path.empty()) {
    NetSynchDataPath = old_net_path;
    // Both programs move the key; when the file cannot be written the value is still in use.
    file.Update([&](IniDocument& d) {
      d.WriteString(kOptions, "NetSynchDataPath", old_net_path);
      d.DeleteKey(kOptions, "NetDataPath");
      return true;
    });
  } else {
    NetSynchDataPath = WithTrailingDelimiter(
        ini.ReadString(kOptions, "NetSynchDataPath", DefaultNetSynchDataPath()));
  }
}

void TConfig::LoadDataOptions() {
  const IniFile file(DataIniFile());
  const IniDocument ini = file.Read();
  ReadAll(*this, kDataText,
          [&](const TextKey& k) { return ini.ReadString(k.section, k.key, k.fallback); });
  ReadAll(*this, kDataBool,
          [&](const BoolKey& k) { return ini.ReadBool(k.section, k.key, k.fallback); });
  ReadAll(*this, kDataSmallInt, [&](const SmallIntKey& k) { return ReadSmallInt(ini, k); });
  ReadAll(*this, kDataReal,
          [&](const RealKey& k) { return ini.ReadFloat(k.section, k.key, k.fallback); });
  // An empty stored term counts as missing, so the word is never blank.
  ReadAll(*this, kTerms, [&](const TextKey& k) {
    std::string term = ini.ReadString(k.section, k.key, k.fallback);
    return term.empty() ? std::string(k.fallback) : term;
  });
  if (variant_ == ConfigVariant::Administrator) {
    ReadAll(*this, kDataBoolAdministratorOnly,
            [&](const BoolKey& k) { return ini.ReadBool(k.section, k.key, k.fallback); });
    std::string reports = ini.ReadString(kOptions, "ReportsPath", DefaultReportsPath());
    // Empty text means the default folder, which is how SaveDataOptions stores it.
    ReportsPath = WithTrailingDelimiter(reports.empty() ? DefaultReportsPath() : reports);
  }
  Synchronize = ini.ReadInteger(kOptions, "Synchronize", 0);
  // SynchTime keeps its fraction of a day and is read as a float, unlike LastSynchDate.
  SynchTime = DateTime(ini.ReadFloat(kOptions, "SynchTime", 0.0));
  DataBackupPath =
      WithTrailingDelimiter(ini.ReadString(kOptions, "DataBackupPath", DataPath + "Backup"));

  // The old switches "SynchOnStart" and "SynchOnShutDown" become "Synchronize" (1 and 2, the
  // latter winning) and leave the file; "Synchronize" is written by the next SaveDataOptions.
  SynchOnStart = ini.ReadBool(kOptions, "SynchOnStart", false);
  SynchOnShutDown = ini.ReadBool(kOptions, "SynchOnShutDown", false);
  if (SynchOnStart || SynchOnShutDown) {
    // The old keys are removed on this load, so a later load sees neither of them and reads
    // Synchronize from the file instead.
    file.Update([](IniDocument& d) {
      d.DeleteKey(kOptions, "SynchOnStart");
      d.DeleteKey(kOptions, "SynchOnShutDown");
      return true;
    });
    if (SynchOnStart) Synchronize = 1;
    if (SynchOnShutDown) Synchronize = 2;
  }
}

bool TConfig::SaveStationOptions() {
  // Returns false without writing for the web variant. Otherwise it returns the result of the file
  // update.
  if (variant_ != ConfigVariant::Administrator) return false;
  return IniFile(StationIniFile()).Update([this](IniDocument& d) {
    for (const TextKey& k : kStationText) d.WriteString(k.section, k.key, this->*(k.field));
    for (const BoolKey& k : kStationBool) d.WriteBool(k.section, k.key, this->*(k.field));
    for (const BoolKey& k : kStationBoolAdministratorOnly)
      d.WriteBool(k.section, k.key, this->*(k.field));
    for (const SmallIntKey& k : kStationSmallInt)
      d.WriteInteger(k.section, k.key, this->*(k.field));
    for (const RealKey& k : kStationReal) d.WriteFloat(k.section, k.key, this->*(k.field));
    d.WriteInteger(kDefaults, "DayOfWeek", DayOfWeek);
    d.WriteString(kOptions, "CSVFieldSeparator", std::string(1, CSVFieldSeparator));
    // Written as whole days, the form that LoadStationOptions reads back with ReadInteger.
    d.WriteInteger(kOptions, "LastSynchDate", WholeDays(LastSynchDate));
    d.WriteString(kOptions, "NetSynchDataPath", NetSynchDataPath);
    d.WriteString(kOptions, "DataPath", DataPath);
    d.WriteString(kOptions, "IPAddr", IPAddr);
    return true;
  });
}

bool TConfig::SaveDataOptions() {
  if (variant_ != ConfigVariant::Administrator) return false;
  return IniFile(DataIniFile()).Update([this](IniDocument& d) {
    for (const TextKey& k : kDataText) d.WriteString(k.section, k.key, this->*(k.field));
    for (const TextKey& k : kTerms) d.WriteString(k.section, k.key, this->*(k.field));
    for (const BoolKey& k : kDataBool) d.WriteBool(k.section, k.key, this->*(k.field));
    for (const BoolKey& k : kDataBoolAdministratorOnly)
      d.WriteBool(k.section, k.key, this->*(k.field));
    for (const SmallIntKey& k : kDataSmallInt) d.WriteInteger(k.section, k.key, this->*(k.field));
    for (const RealKey& k : kDataReal) d.WriteFloat(k.section, k.key, this->*(k.field));
    d.WriteInteger(kOptions, "Synchronize", Synchronize);
    d.WriteFloat(kOptions, "SynchTime", SynchTime.days);
    d.WriteString(kOptions, "DataBackupPath", DataBackupPath);
    // The default folder is stored as empty text, so that a moved installation follows it.
    d.WriteString(kOptions, "ReportsPath", ReportsPath == DefaultReportsPath() ? "" : ReportsPath);
    return true;
  });
}

bool TConfig::SaveDatabaseLocation() {
  if (variant_ != ConfigVariant::Administrator) return false;
  return IniFile(StationIniFile()).Update([this](IniDocument& d) {
    // An empty URL removes both keys, so the next load reads both as empty.
    if (DatabaseUrl.empty()) {
      d.DeleteKey(kDatabase, "Url");
      d.DeleteKey(kDatabase, "Schema");
      return true;
    }
    d.WriteString(kDatabase, "Url", DatabaseUrl);
    // An empty schema is removed instead of being stored as empty text.
    if (DatabaseSchema.empty())
      d.DeleteKey(kDatabase, "Schema");
    else
      d.WriteString(kDatabase, "Schema", DatabaseSchema);
    return true;
  });
}

int TConfig::ReadUserInteger(const std::string& key, int fallback) const {
  // Reads the user file on every call. The web variant always gets the fallback.
  if (variant_ != ConfigVariant::Administrator) return fallback;
  return IniFile(UserIniFile).ReadInteger(kOptions, key, fallback);
}

bool TConfig::IsAdministrator() const {
  // Only the exact rights code "A" counts.
  return Rights == "A";
}

}  // namespace tikora
