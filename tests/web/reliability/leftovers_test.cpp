// Commits over two table files in processes killed at random moments: the commit lists they leave
// behind are removed once stale, and never one that a journal still needs, so that every commit
// stays whole (each pair of rows is in both tables or in neither).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/query.h"
#include "engine/table.h"
#include "test_folder.h"

namespace tikora::engine {
namespace {

namespace fs = std::filesystem;

// Inserts row pairs, one commit over both tables each, until killed.
[[noreturn]] void CommitPairsForever(const std::string& folder, int first_key) {
  Database db(folder);
  Query accounts(db), job_codes(db);
  accounts.SetSql("INSERT INTO Accounts ([Charge Account]) VALUES (:Key)");
  job_codes.SetSql("INSERT INTO JobCodes ([Job Code]) VALUES (:Key)");
  for (int key = first_key;; ++key) {
    db.StartTransaction({"Accounts", "JobCodes"});
    accounts.SetParam("Key", Value::Text("K" + std::to_string(key)));
    accounts.ExecSQL();
    job_codes.SetParam("Key", Value::Text("K" + std::to_string(key)));
    job_codes.ExecSQL();
    db.Commit();
  }
}

std::int64_t RowCount(Database& db, const std::string& table) {
  Table t(db, table);
  t.Open();
  return t.RecordCount();
}

std::size_t CommitLists(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(std::string(kMainFileName) + "-mj");
  return count;
}

TEST(KilledCommits, StaleCommitListsAreRemovedAndEveryCommitStaysWhole) {
  const std::string folder = ::tikora::test::MakeTestFolder("tikora-killed");
  CreateDataTables(folder, Layout::Current);
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) CommitPairsForever(folder, round * 100000);
    std::this_thread::sleep_for(std::chrono::microseconds(30000 + random() % 70000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // Lists of commits killed just now are not touched: their processes are gone, but the age is
  // what tells a dead commit from one still running.
  const std::size_t left = CommitLists(folder);
  EXPECT_EQ(RemoveStaleCommitLists(folder), 0u);
  EXPECT_EQ(CommitLists(folder), left);

  // Once old, every list that no journal names goes; one still named stays for the rollback.
  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - kStaleCommitFileAge -
                                          std::chrono::seconds(1));
  RemoveStaleCommitLists(folder);
  {
    Database db(folder);
    EXPECT_EQ(RowCount(db, "Accounts.DAT"), RowCount(db, "JobCodes.DAT"))
        << "a commit was cut in half";
  }
  // The connections above rolled back what was pending; a list still left is one a journal
  // names.
  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - kStaleCommitFileAge -
                                          std::chrono::seconds(1));
  RemoveStaleCommitLists(folder);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(std::string(kMainFileName) + "-mj")) continue;
    bool named = false;
    for (const auto& journal : fs::directory_iterator(folder)) {
      if (!journal.path().filename().string().ends_with("-journal")) continue;
      std::ifstream in(journal.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      named = named || text.str().find(name) != std::string::npos;
    }
    EXPECT_TRUE(named) << name << " is left though no journal names it";
  }
  std::printf("%zu commit lists were left by the killed processes\n", left);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tikora::engine
