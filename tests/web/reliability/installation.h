// A program folder served by the built tikoraweb, for the tests that run the real program and for
// bench_web: the binary, the shipped page templates and the data folder TIKData/. Its tables are
// table files in the data folder, or the tables of one schema of a PostgreSQL database, which the
// program settings file then names (section "Database", keys "Url" and "Schema") as a move of the
// tables by the administrator leaves it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ini_file.h"
#include "core/password.h"
#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/table.h"
#include "test_locations.h"

namespace tikora::web::test {

// Where an installation's tables are: table files (empty url) or the schema of a PostgreSQL
// database.
struct TablePlace {
  std::string url;
  std::string schema;
  bool OnPostgres() const { return !url.empty(); }
};

class Installation {
 public:
  // Makes `folder` (created when missing) a program folder that runs `binary`, with an empty data
  // folder; on PostgreSQL the program settings file names `place`. No table is created.
  Installation(std::string folder, const std::string& binary, TablePlace place = {})
      : folder_(std::move(folder)), place_(std::move(place)) {
    namespace fs = std::filesystem;
    fs::create_directories(DataFolder());
    fs::copy(std::string(TIKORA_SOURCE_DIR) + "/install/TIKFiles", folder_ + "/TIKFiles",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(binary, folder_ + "/tikoraweb", fs::copy_options::overwrite_existing);
    if (place_.OnPostgres()) {
      IniFile(folder_ + "/Tikora.ini").Update([&](IniDocument& settings) {
        settings.WriteString("Database", "Url", place_.url);
        settings.WriteString("Database", "Schema", place_.schema);
        return true;
      });
    }
  }

  const std::string& folder() const { return folder_; }
  std::string DataFolder() const { return folder_ + "/TIKData"; }
  const TablePlace& place() const { return place_; }

  // A connection to the installation's tables, as its programs open it.
  std::unique_ptr<engine::Database> Connect() const {
    return engine::OpenDatabase(DataFolder(), place_.url, place_.schema);
  }

  // Creates the empty tables of the current layout (and the schema, as create-data does); tables
  // that exist are left alone.
  void CreateTables() const {
    auto db = engine::OpenDatabase(DataFolder(), place_.url, place_.schema,
                                   engine::MissingSchema::Create);
    engine::CreateDataTables(*db, engine::Layout::Current);
  }

  // Appends one row per value of `field` to `table`.
  void AddRows(const std::string& table, const std::string& field,
               const std::vector<std::string>& values) const {
    auto db = Connect();
    engine::Table t(*db, table);
    t.Open();
    for (const auto& value : values) {
      t.Append();
      t.SetFieldValue(field, engine::Value::Text(value));
      t.Post();
    }
  }

  // Adds log-ins, each with its password.
  void AddLogins(const std::vector<std::pair<std::string, std::string>>& logins) const {
    auto db = Connect();
    engine::Table security(*db, "Security.DAT");
    security.Open();
    for (const auto& [login, password] : logins) {
      security.Append();
      security.SetFieldValue("LoginID", engine::Value::Text(login));
      security.SetFieldValue("Password", engine::Value::Text(HashPassword(password)));
      security.Post();
    }
  }

 private:
  std::string folder_;
  TablePlace place_;
};

}  // namespace tikora::web::test
