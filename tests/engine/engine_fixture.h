// A temporary data folder with the thirteen tables, removed after the test: table files in the
// folder, or (BackEndTest with BackEnd::Postgres) a fresh schema of the test server's database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/database.h"
#include "engine/internal/pg_connection.h"
#include "engine/maintenance.h"
#include "engine/sql_dialect.h"
#include "engine/table.h"
#include "pg_test_server.h"
#include "test_folder.h"

namespace tikora::engine::test {

enum class BackEnd { Files, Postgres };

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::tikora::test::MakeTestFolder("tikora-engine");
    if (backend() == BackEnd::Files) {
      CreateDataTables(dir_, Layout::Current);
      return;
    }
    static const std::string url = PgTestServer::Get().CreateDatabase();
    static int schemas = 0;
    url_ = url;
    schema_ = "test" + std::to_string(++schemas);
    CreateDataTables(*OpenDatabase(dir_, url_, schema_, MissingSchema::Create), Layout::Current);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    if (!schema_.empty())
      PgConnection(url_).Exec("DROP SCHEMA " + QuoteIdent(schema_) + " CASCADE");
  }

  virtual BackEnd backend() const { return BackEnd::Files; }
  // A new connection to the test's tables.
  std::unique_ptr<Database> OpenDb() const { return OpenDatabase(dir_, url_, schema_); }

  // Appends one time record and returns its ID.
  static std::int64_t AddTime(Table& t, const std::string& user, const std::string& account,
                              const std::string& start, const std::string& end = "") {
    t.Append();
    t.SetFieldValue("User ID", Value::Text(user));
    t.SetFieldValue("Account", Value::Text(account));
    t.SetFieldValue("Start Time", Value::Text(start));
    if (!end.empty()) t.SetFieldValue("End Time", Value::Text(end));
    t.Post();
    return t.FieldValue("ID").AsInteger();
  }

  std::string dir_;
  std::string url_;     // empty for table files
  std::string schema_;  // the PostgreSQL schema of the test
};

// The same test on both back ends (INSTANTIATE_ON_BOTH_BACK_ENDS).
class BackEndTest : public DataFolderTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  BackEnd backend() const override { return GetParam(); }
};

inline std::string BackEndName(const ::testing::TestParamInfo<BackEnd>& info) {
  return info.param == BackEnd::Files ? "Files" : "Postgres";
}

#define INSTANTIATE_ON_BOTH_BACK_ENDS(Suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(BackEnds, Suite, ::testing::Values(BackEnd::Files, BackEnd::Postgres), \
                           BackEndName)

}  // namespace tikora::engine::test
