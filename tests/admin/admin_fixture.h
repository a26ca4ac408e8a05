// A temporary installation (program folder with TIKData/ holding the thirteen tables) with a
// loaded administrator configuration, a scripted prompter and a fixed user and clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/backup_timer.h"
#include "admin/commands.h"
#include "admin/data_access.h"
#include "admin/data_module.h"
#include "admin/progress.h"
#include "core/config.h"
#include "core/security.h"
#include "core/system_helpers.h"
#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "scripted_prompter.h"
#include "test_folder.h"

namespace tikora::admin::test {

namespace fs = std::filesystem;
using engine::Value;

// The name of a test run with the tables in table files (false) or on a server (true).
inline std::string TablesPlaceName(const ::testing::TestParamInfo<bool>& run) {
  return run.param ? "Postgres" : "Files";
}

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::tikora::test::MakeTestFolder("tikora-admin");
    program_ = root_ + "/prog/";
    data_ = program_ + "TIKData/";
    fs::create_directories(data_);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    SetProgramFolder(program_);
    engine::CreateDataTables(data_, Layout());
    config_ = std::make_unique<TConfig>(ConfigVariant::Administrator, ConfigServices{}, prompter_);
    ASSERT_TRUE(config_->Load());
    access_ = std::make_unique<TDataAccess>(*config_, prompter_, Environment());
  }
  void TearDown() override {
    dm_.reset();
    access_.reset();
    config_.reset();
    SetProgramFolder("");
    fs::remove_all(root_);
  }

  virtual engine::Layout Layout() const { return engine::Layout::Current; }

  // Puts the installation's tables into a fresh schema of the test server and names it in the
  // program settings (before the data module starts); the data folder's table files stay, unused.
  void PutTablesOnServer() {
    const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
    engine::Database server(data_, uri, "firm", engine::MissingSchema::Create);
    engine::CreateDataTables(server, Layout());
    config_->DatabaseUrl = uri;
    config_->DatabaseSchema = "firm";
    access_ = std::make_unique<TDataAccess>(*config_, prompter_, Environment());
  }
  // Creates an empty network copy of the database (every table, current layout) and names it as
  // the synchronisation folder; returns its path.
  std::string MakeNetworkCopy() {
    const std::string net = root_ + "/net/";
    fs::create_directories(net);
    engine::CreateDataTables(net, engine::Layout::Current);
    config_->NetSynchDataPath = net;
    return net;
  }
  // The installation's database where the settings put it.
  std::unique_ptr<engine::Database> OpenInstallation() {
    return engine::OpenDatabase(data_, config_->DatabaseUrl, config_->DatabaseSchema);
  }

  AdminEnvironment Environment() {
    return {[this] { return user_; }, [this] { return now_; }};
  }

  // Creates the data module (the start sequence) with a short wait for locked data.
  TDM& StartDataModule() {
    dm_ = std::make_unique<TDM>(*config_, *access_, secure_, prompter_, timer_,
                                TDMOptions{200, true});
    return *dm_;
  }

  // Appends one time record through `t` and returns its ID.
 public:
  static std::int64_t AddTime(engine::Table& t, const std::string& user, const std::string& account,
                              const std::string& start, const std::string& end = "",
                              const std::string& job = "", const std::string& client = "") {
    t.Append();
    t.SetFieldValue("User ID", Value::Text(user));
    t.SetFieldValue("Account", Value::Text(account));
    if (!job.empty()) t.SetFieldValue("Job_Code", Value::Text(job));
    if (!client.empty()) t.SetFieldValue("ClientID", Value::Text(client));
    t.SetFieldValue("Start Time", Value::Text(start));
    if (!end.empty()) t.SetFieldValue("End Time", Value::Text(end));
    t.Post();
    return t.FieldValue("ID").AsInteger();
  }

  // Appends a row of text (and boolean) fields to `table` of the data folder `dir`.
  static void AddRow(const std::string& dir, const std::string& table,
                     const std::vector<std::pair<std::string, Value>>& fields) {
    engine::Database db(dir);
    engine::Table t(db, table);
    t.Open();
    t.Append();
    for (const auto& [name, value] : fields) t.SetFieldValue(name, value);
    t.Post();
  }

  static std::int64_t CountRows(const std::string& dir, const std::string& table,
                                const std::string& filter = "") {
    engine::Database db(dir);
    return CountRows(db, table, filter);
  }
  static std::int64_t CountRows(engine::Database& db, const std::string& table,
                                const std::string& filter = "") {
    engine::Table t(db, table);
    t.Open();
    if (!filter.empty()) {
      t.SetFilter(filter);
      t.SetFiltered(true);
    }
    return t.RecordCount();
  }

  static std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 protected:
  std::string root_, program_, data_;
  std::string user_ = "tester";
  DateTime now_ = EncodeDateTime({2024, 3, 7}, {14, 5, 9});
  tikora::test::ScriptedPrompter prompter_;
  ManualBackupTimer timer_;
  TSecure secure_;
  std::unique_ptr<TConfig> config_;
  std::unique_ptr<TDataAccess> access_;
  std::unique_ptr<TDM> dm_;
};

// A progress that asks to stop once `at` units are reported done; keeps every report.
struct CancelAt : Progress {
  explicit CancelAt(std::int64_t units) : at(units) {}
  void Report(std::int64_t done, std::int64_t total) override { reports.push_back({done, total}); }
  bool Cancelled() const override {
    return reports.size() > after_reports && reports.back().first >= at;
  }
  std::int64_t at;
  std::size_t after_reports = 0;  // reports that never cancel (an earlier phase's)
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;  // done, total
};

// A tikoradmin command run in process on the installation in `program_folder`.
struct CommandRun {
  int status;
  std::string out, err;
};
inline CommandRun RunCommandOn(const std::string& program_folder, std::vector<std::string> args) {
  args.push_back("--program-folder");
  args.push_back(program_folder);
  std::ostringstream out, err;
  const int status = RunAdminCommand(args, out, err);
  return {status, out.str(), err.str()};
}

// Runs `body` in a child process; returns its pid.
template <typename F>
pid_t Spawn(F&& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child %d: %s\n", getpid(), e.what());
    }
    _exit(rc);
  }
  return pid;
}

inline int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tikora::admin::test
