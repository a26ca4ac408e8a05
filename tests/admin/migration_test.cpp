// Where the installation's tables are: create-data --database, check, and migrate between the
// table files of the data folder and a schema of PostgreSQL (the tests' private server).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/demo_data.h"
#include "admin/migration.h"
#include "admin_fixture.h"
#include "core/ini_file.h"
#include "engine/internal/pg_connection.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"

namespace tikora::admin::test {
namespace {

// The visible files of a folder (the engine's hidden lock and main files left out), sorted.
std::vector<std::string> VisibleFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] != '.') names.push_back(name + (e.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names of the subfolders of `dir` whose names begin with `start`.
std::vector<std::string> SubfoldersStartingWith(const std::string& dir, const std::string& start) {
  std::vector<std::string> found;
  for (const auto& name : VisibleFiles(dir))
    if (name.rfind(start, 0) == 0 && name.back() == '/') found.push_back(name);
  return found;
}

// A demo installation on table files and an empty database of the private server.
class MigrationTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    {
      engine::Database db(data_);
      FillReportCatalogue(db);
      FillDemoData(db);
    }
    uri_ = engine::test::PgTestServer::Get().CreateDatabase();
  }

  CommandRun Command(std::vector<std::string> args) { return RunCommandOn(program_, args); }
  std::string StationFile() const { return program_ + "Tikora.ini"; }
  std::string SettingsUrl() const {
    return IniFile(StationFile()).ReadString("Database", "Url", "");
  }
  std::vector<engine::TableCopy> FileSums() {
    engine::Database db(data_);
    return engine::TableChecksums(db);
  }
  std::vector<engine::TableCopy> ServerSums(const std::string& schema = "tikora") {
    engine::Database db(data_, uri_, schema);
    return engine::TableChecksums(db);
  }

  // Whether `schema` holds no tables (a schema that is not there holds none).
  bool HoldsNoTables(const std::string& schema) {
    try {
      return engine::Database(data_, uri_, schema).TableNames().empty();
    } catch (const engine::EngineError& e) {
      if (e.code() == engine::kErrSchemaMissing) return true;
      throw;
    }
  }

  // Opening `schema` is refused, naming `where` as the tables' new place.
  void ExpectMovedAwayTo(const std::string& schema, const std::string& where) {
    try {
      engine::Database db(data_, uri_, schema);
      ADD_FAILURE() << "schema " << schema << " opened";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.code(), engine::kErrMovedAway) << e.what();
      EXPECT_NE(std::string(e.what()).find("moved to " + where), std::string::npos) << e.what();
    }
  }

  // Runs the command in a process of its own that ends at the move's `step`-th step (counted
  // from 1), as a crash there would; returns the exit status: kKilled when it ended there.
  int CommandKilledAtStep(const std::vector<std::string>& args, int step) {
    const pid_t pid = Spawn([&] {
      int steps = 0;
      SetMoveStepHook([&](std::string_view) {
        if (++steps == step) _exit(kKilled);
      });
      return Command(args).status;
    });
    return WaitFor(pid);
  }
  static constexpr int kKilled = 77;

  std::string uri_;
};

bool SameSums(const std::vector<engine::TableCopy>& a, const std::vector<engine::TableCopy>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.table == y.table && x.rows == y.rows && x.checksum == y.checksum;
  });
}

TEST_F(MigrationTest, DemoInstallationGoesToPostgresAndBackWithTheSameRows) {
  const auto before = FileSums();
  ASSERT_EQ(before.size(), engine::DataTableNames().size());
  CommandRun check = Command({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("every table is present: table files in " + data_), std::string::npos)
      << check.err;
  const std::vector<std::string> visible_before = VisibleFiles(data_);

  CommandRun there = Command({"migrate", "--to", uri_});
  ASSERT_EQ(there.status, 0) << there.err;
  for (const auto& t : before) {
    // Each table's line shows the same count and checksum on both sides.
    const std::string sides = std::to_string(t.rows) + "  " + t.checksum;
    const auto line = there.out.find(t.table);
    ASSERT_NE(line, std::string::npos) << there.out;
    const std::string text = there.out.substr(line, there.out.find('\n', line) - line);
    EXPECT_NE(text.find(sides), text.rfind(sides)) << text;
    EXPECT_EQ(text.find("DIFFERENT"), std::string::npos) << text;
  }
  EXPECT_EQ(SettingsUrl(), uri_);
  EXPECT_EQ(IniFile(StationFile()).ReadString("Database", "Schema", ""), "tikora");
  EXPECT_TRUE(SameSums(ServerSums(), before));
  // No table file is left where a program could read it; none is deleted either.
  EXPECT_TRUE(TableFilesIn(data_).empty());
  const auto moved = SubfoldersStartingWith(data_, "Tables-");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(TableFilesIn(data_ + moved[0]).size(), before.size());

  check = Command({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("every table is present: PostgreSQL " + uri_ + ", schema tikora"),
            std::string::npos)
      << check.err;

  CommandRun back = Command({"migrate", "--to", "files"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(SettingsUrl(), "");
  EXPECT_TRUE(SameSums(FileSums(), before));
  std::vector<std::string> visible_after = VisibleFiles(data_);
  std::erase(visible_after, moved[0]);
  EXPECT_EQ(visible_after, visible_before);  // the staging folder is gone
  EXPECT_EQ(Command({"check"}).status, 0);
  // The schema keeps its tables, but no program uses them any more: another installation whose
  // settings still name it is told where the tables went.
  ExpectMovedAwayTo("tikora", "table files in " + data_);
  const std::string second_program = root_ + "/web-server/";
  fs::create_directories(second_program + "TIKData");
  IniFile(second_program + "Tikora.ini").WriteString("Database", "Url", uri_);
  CommandRun elsewhere = RunCommandOn(second_program, {"check"});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.err.find("were moved to table files in " + data_), std::string::npos)
      << elsewhere.err;

  // Back to the schema it left: its old tables are replaced and the mark goes.
  {
    engine::Database db(data_);
    engine::Table t(db, "Clients");
    t.Open();
    t.Append();
    t.SetFieldValue("ClientID", engine::Value::Text("Newer"));
    t.Post();
  }
  const auto newer = FileSums();
  CommandRun again = Command({"migrate", "--to", uri_});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(SameSums(ServerSums(), newer));
  EXPECT_EQ(RunCommandOn(second_program, {"check"}).status, 0);
}

// What a refusal must leave alone: the data folder's files, the settings and the server's side.
struct InstallationState {
  std::vector<std::string> data_files;
  std::string settings;
  std::vector<std::string> schema_tables;
};

void ExpectSame(const InstallationState& now, const InstallationState& before) {
  EXPECT_EQ(now.data_files, before.data_files);
  EXPECT_EQ(now.settings, before.settings);
  EXPECT_EQ(now.schema_tables, before.schema_tables);
}

TEST_F(MigrationTest, RefusalsLeaveTheInstallationAsItWas) {
  // The tables of schema "tikora"; a schema that is not there (no move made it yet) says so.
  const auto server_tables = [&]() -> std::vector<std::string> {
    try {
      return engine::Database(data_, uri_, "tikora").TableNames();
    } catch (const engine::EngineError& e) {
      if (e.code() != engine::kErrSchemaMissing) throw;
      return {"(no schema)"};
    }
  };
  const auto state = [&] {
    return InstallationState{VisibleFiles(data_), IniFile(StationFile()).Read().ToText(),
                             server_tables()};
  };
  ASSERT_EQ(Command({"check"}).status, 0);  // the security file is made once, here
  // A schema "taken" that already holds the installation's tables.
  {
    engine::Database db(data_);
    engine::CopyTablesToPostgres(db, uri_, "taken");
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } on_files[] = {
      {"no destination", {"migrate"}, "migrate needs --to URL or --to files"},
      {"already on files", {"migrate", "--to", "files"}, "are table files in"},
      {"schema holds the tables", {"migrate", "--to", uri_, "--schema", "taken"}, "exists already"},
      {"password in the address",
       {"migrate", "--to", "postgresql://u:secret@127.0.0.1/x"},
       "must not contain a password"},
      {"server not reachable", {"migrate", "--to", "postgresql://127.0.0.1:1/x"}, "connect"},
      {"database elsewhere while files are there",
       {"create-data", "--database", uri_},
       "holds table files"},
  };
  const auto refused = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    const InstallationState before = state();
    CommandRun r = Command(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    ExpectSame(state(), before);
  };
  for (const Case& c : on_files) refused(c);

  {
    SCOPED_TRACE("a table open in another program");
    const InstallationState before = state();
    engine::Database other(data_);
    engine::Table open(other, "TimeHist");
    open.Open();
    CommandRun r = Command({"migrate", "--to", uri_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is in use by another program"), std::string::npos) << r.err;
    ExpectSame(state(), before);
  }

  ASSERT_EQ(Command({"migrate", "--to", uri_}).status, 0);
  const std::string kept = data_ + SubfoldersStartingWith(data_, "Tables-").at(0);
  Case on_postgres[] = {
      {"already there", {"migrate", "--to", uri_}, "already"},
      {"schema without its URL",
       {"migrate", "--to", "files", "--schema", "x"},
       "goes with --to URL"},
      {"another database than the settings'",
       {"create-data", "--database", uri_, "--schema", "other"},
       "the settings put the installation's tables in"},
  };
  for (const Case& c : on_postgres) refused(c);

  // Table files in the data folder would be overwritten by the way back: refused before copying.
  fs::copy_file(kept + "Items.DAT", data_ + "Items.DAT");
  const InstallationState before = state();
  CommandRun r = Command({"migrate", "--to", "files"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds table files already (Items.DAT)"), std::string::npos) << r.err;
  ExpectSame(state(), before);
}

TEST_F(MigrationTest, ASettingsFileThatCannotBeWrittenUndoesTheMove) {
  ASSERT_EQ(Command({"check"}).status, 0);
  const std::vector<std::string> files = VisibleFiles(data_);
  const auto sums = FileSums();
  fs::create_directory(StationFile());  // nothing can be renamed over a folder
  CommandRun r = Command({"migrate", "--to", uri_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot write the program settings file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing of the copy stays in"), std::string::npos) << r.err;
  EXPECT_EQ(VisibleFiles(data_), files);
  EXPECT_TRUE(SameSums(FileSums(), sums));
  // The copy went with the undo: another try finds nothing in the way.
  EXPECT_TRUE(HoldsNoTables("tikora"));
  fs::remove(StationFile());
  CommandRun again = Command({"migrate", "--to", uri_});
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(MigrationTest, CreateDataWithADatabasePutsANewInstallationThere) {
  const std::string program = root_ + "/on-server/";
  const auto run = [&](const std::vector<std::string>& args) {
    return RunCommandOn(program, args);
  };
  const std::vector<std::string> create = {"create-data", "--database", uri_,
                                           "--schema",    "firm",       "--demo"};
  CommandRun created = run(create);
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out.rfind("Administrator\t", 0), 0u) << created.out;
  EXPECT_TRUE(TableFilesIn(program + "TIKData/").empty());
  const IniFile settings(program + "Tikora.ini");
  EXPECT_EQ(settings.ReadString("Database", "Url", ""), uri_);
  EXPECT_EQ(settings.ReadString("Database", "Schema", ""), "firm");
  {
    engine::Database server(program + "TIKData", uri_, "firm");
    EXPECT_EQ(server.TableNames().size(), engine::DataTableNames().size());
    engine::Table logins(server, "Security");
    logins.Open();
    EXPECT_EQ(logins.RecordCount(), 3);
  }

  CommandRun check = run({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("every table is present: PostgreSQL " + uri_ + ", schema firm"),
            std::string::npos)
      << check.err;

  CommandRun again = run(create);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("is already there"), std::string::npos) << again.err;
  EXPECT_TRUE(again.out.empty());  // no new passwords over existing log-ins
}

// Whether `text` says that an interrupted move was finished (true) or undone (false).
std::optional<bool> SaysFinished(const std::string& text) {
  const bool finished = text.find("An interrupted move of the tables") != std::string::npos &&
                        text.find(" was finished") != std::string::npos;
  const bool undone = text.find("An interrupted move of the tables") != std::string::npos &&
                      text.find(" was undone") != std::string::npos;
  if (finished == undone) return std::nullopt;
  return finished;
}

// A move to the server killed at every step: the next command finishes or undoes it, saying
// which, and the tables are then wholly on one side with every row.
TEST_F(MigrationTest, AMoveToTheServerKilledAtAnyStepIsFinishedOrUndoneByTheNextCommand) {
  ASSERT_EQ(Command({"check"}).status, 0);
  const auto before = FileSums();
  std::set<bool> outcomes;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    const std::string schema = "killed" + std::to_string(step);
    const int status = CommandKilledAtStep({"migrate", "--to", uri_, "--schema", schema}, step);
    if (status != kKilled) {
      ASSERT_EQ(status, 0);
      break;  // the move ran through: every step was tried
    }
    ASSERT_TRUE(fs::exists(data_ + ".tikora-move"));
    // Every third time create-data meets the half-done move: it writes no table meanwhile.
    const bool create = step % 3 == 0;
    CommandRun next = create ? Command({"create-data", "--database", uri_, "--schema", schema})
                             : Command({"check"});
    const std::optional<bool> finished = SaysFinished(next.err);
    ASSERT_TRUE(finished.has_value()) << next.err;
    outcomes.insert(*finished);
    EXPECT_FALSE(fs::exists(data_ + ".tikora-move"));
    if (*finished) {
      EXPECT_EQ(SettingsUrl(), uri_);
      EXPECT_TRUE(TableFilesIn(data_).empty());
      EXPECT_TRUE(SameSums(ServerSums(schema), before));
      // Back to files for the next round; the folder the files went to is set aside.
      ASSERT_EQ(Command({"migrate", "--to", "files"}).status, 0);
    } else {
      if (create) {
        EXPECT_EQ(next.status, 1);  // table files here and a database asked for
      }
      EXPECT_EQ(SettingsUrl(), "");
      EXPECT_TRUE(HoldsNoTables(schema));
    }
    EXPECT_TRUE(SameSums(FileSums(), before));
    for (const auto& folder : SubfoldersStartingWith(data_, "Tables-"))
      fs::rename(data_ + folder, root_ + "/" + schema + "-" + folder.substr(0, folder.size() - 1));
    EXPECT_TRUE(SubfoldersStartingWith(data_, "Tables-").empty());
  }
  EXPECT_GT(step, 4);
  EXPECT_EQ(outcomes, (std::set<bool>{false, true}));
}

// The same for a move back to table files; a move finished leaves the schema marked.
TEST_F(MigrationTest, AMoveToFilesKilledAtAnyStepIsFinishedOrUndoneByTheNextCommand) {
  ASSERT_EQ(Command({"check"}).status, 0);
  const auto before = FileSums();
  std::string schema = "round1";
  ASSERT_EQ(Command({"migrate", "--to", uri_, "--schema", schema}).status, 0);
  std::set<bool> outcomes;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    const int status = CommandKilledAtStep({"migrate", "--to", "files"}, step);
    if (status != kKilled) {
      ASSERT_EQ(status, 0);
      break;
    }
    CommandRun next = Command({"check"});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::optional<bool> finished = SaysFinished(next.err);
    ASSERT_TRUE(finished.has_value()) << next.err;
    outcomes.insert(*finished);
    EXPECT_FALSE(fs::exists(data_ + ".tikora-move"));
    EXPECT_TRUE(SubfoldersStartingWith(data_, ".migrate-").empty());
    for (const auto& name : fs::directory_iterator(data_))
      EXPECT_NE(name.path().filename().string().rfind(".migrate-", 0), 0u) << name.path();
    if (*finished) {
      EXPECT_EQ(SettingsUrl(), "");
      EXPECT_TRUE(SameSums(FileSums(), before));
      ExpectMovedAwayTo(schema, "table files in " + data_);
      schema = "round" + std::to_string(step + 1);
      ASSERT_EQ(Command({"migrate", "--to", uri_, "--schema", schema}).status, 0);
    } else {
      EXPECT_EQ(SettingsUrl(), uri_);
      EXPECT_TRUE(TableFilesIn(data_).empty());
      EXPECT_TRUE(SameSums(ServerSums(schema), before));
    }
  }
  EXPECT_GT(step, 4);
  EXPECT_EQ(outcomes, (std::set<bool>{false, true}));
}

// The same for a move to another schema; the schema left is marked, and a move back to it
// takes it again.
TEST_F(MigrationTest, AMoveToAnotherSchemaKilledAtAnyStepIsFinishedOrUndoneByTheNextCommand) {
  ASSERT_EQ(Command({"check"}).status, 0);
  const auto before = FileSums();
  std::string schema = "first", left;
  ASSERT_EQ(Command({"migrate", "--to", uri_, "--schema", schema}).status, 0);
  std::set<bool> outcomes;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    const std::string next_schema = "next" + std::to_string(step);
    const int status =
        CommandKilledAtStep({"migrate", "--to", uri_, "--schema", next_schema}, step);
    if (status != kKilled) {
      ASSERT_EQ(status, 0);
      break;
    }
    CommandRun next = Command({"check"});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::optional<bool> finished = SaysFinished(next.err);
    ASSERT_TRUE(finished.has_value()) << next.err;
    outcomes.insert(*finished);
    EXPECT_FALSE(fs::exists(data_ + ".tikora-move"));
    EXPECT_TRUE(SubfoldersStartingWith(data_, ".migrate-").empty());
    if (*finished) {
      ExpectMovedAwayTo(schema, "PostgreSQL " + uri_ + ", schema " + next_schema);
      left = schema;
      schema = next_schema;
    } else {
      EXPECT_TRUE(HoldsNoTables(next_schema));
    }
    EXPECT_EQ(IniFile(StationFile()).ReadString("Database", "Schema", ""), schema);
    EXPECT_TRUE(SameSums(ServerSums(schema), before));
  }
  EXPECT_GT(step, 4);
  EXPECT_EQ(outcomes, (std::set<bool>{false, true}));

  // The last run went through.
  const std::string current = "next" + std::to_string(step);
  EXPECT_EQ(IniFile(StationFile()).ReadString("Database", "Schema", ""), current);
  ExpectMovedAwayTo(schema, "PostgreSQL " + uri_ + ", schema " + current);
  if (!left.empty()) {
    // A schema left for another place than this keeps its tables: refused.
    CommandRun r = Command({"migrate", "--to", uri_, "--schema", left});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
  }
  // Back to the schema it left: its old tables give way to the copy and its mark goes.
  CommandRun back = Command({"migrate", "--to", uri_, "--schema", schema});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(SameSums(ServerSums(schema), before));
  ExpectMovedAwayTo(current, "PostgreSQL " + uri_ + ", schema " + schema);
}

// A schema written after a killed move's copy is not left behind: the move is undone.
TEST_F(MigrationTest, AMoveToFilesIsUndoneWhenTheSchemaChangedAfterItsCopy) {
  ASSERT_EQ(Command({"migrate", "--to", uri_}).status, 0);
  // The first step after the copy is the journal's "finish".
  int step = 1;
  while (CommandKilledAtStep({"migrate", "--to", "files"}, step) == kKilled) {
    const std::string journal = IniFile(data_ + ".tikora-move").ReadString("Move", "Phase", "");
    if (journal == "finish") break;
    ASSERT_EQ(Command({"check"}).status, 0);
    ++step;
  }
  ASSERT_EQ(IniFile(data_ + ".tikora-move").ReadString("Move", "Phase", ""), "finish");
  {
    engine::Database db(data_, uri_, "tikora");
    engine::Table t(db, "Clients");
    t.Open();
    t.Append();
    t.SetFieldValue("ClientID", engine::Value::Text("Late"));
    t.Post();
  }
  const auto now = ServerSums();
  CommandRun next = Command({"check"});
  EXPECT_EQ(SaysFinished(next.err), std::optional<bool>(false)) << next.err;
  EXPECT_EQ(SettingsUrl(), uri_);
  EXPECT_TRUE(SameSums(ServerSums(), now));
}

TEST_F(MigrationTest, OneProgramAtATimeMovesTheTablesOrFinishesAnInterruptedMove) {
  ASSERT_EQ(Command({"check"}).status, 0);
  ASSERT_EQ(CommandKilledAtStep({"migrate", "--to", uri_}, 1), kKilled);
  const std::string journal = IniFile(data_ + kMoveJournalName).Read().ToText();

  // Another program holds the lock, as while it moves the tables or finishes a move.
  const int other = ::open((data_ + kMoveLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check"}, {"migrate", "--to", "files"}}) {
    const CommandRun r = Command(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("Another program is moving the tables of " + data_), std::string::npos)
        << r.err;
    EXPECT_EQ(SaysFinished(r.err), std::nullopt) << r.err;
    EXPECT_EQ(IniFile(data_ + kMoveJournalName).Read().ToText(), journal)
        << "the other program's move is left to it";
  }
  ::close(other);

  EXPECT_EQ(SaysFinished(Command({"check"}).err), std::optional<bool>(false));
  EXPECT_FALSE(fs::exists(data_ + kMoveJournalName));
}

TEST_F(MigrationTest, AMissingSchemaIsRefusedByEveryCommandAndCreatedByNone) {
  ASSERT_EQ(Command({"migrate", "--to", uri_}).status, 0);
  IniFile(StationFile()).WriteString("Database", "Schema", "nosuch");
  const std::string sql = root_ + "/count.sql";
  std::ofstream(sql) << "SELECT count(*) FROM Accounts";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check"},
        {"upgrade"},
        {"backup"},
        {"export-csv", "Accounts", root_ + "/accounts.csv"},
        {"sql", sql},
        {"archive", "--from", "2024-01-01", "--to", "2024-01-31"},
        {"migrate", "--to", "files"}}) {
    const CommandRun r = Command(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("The database server " + engine::MaskedDatabaseUrl(uri_) +
                         " has no schema 'nosuch'"),
              std::string::npos)
        << args[0] << ": " << r.err;
  }
  engine::PgConnection server(uri_);
  EXPECT_EQ(server.Exec("SELECT count(*) FROM pg_namespace WHERE nspname = 'nosuch'").Text(0, 0),
            "0");
}

TEST_F(MigrationTest, CheckSaysWhenTheServerCannotBeReached) {
  IniFile(StationFile()).WriteString("Database", "Url", "postgresql://127.0.0.1:1/firm");
  CommandRun r = Command({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the settings put the installation's tables in PostgreSQL "
                       "postgresql://127.0.0.1:1/firm, schema tikora, which cannot be reached"),
            std::string::npos)
      << r.err;
}

TEST_F(MigrationTest, APasswordInTheAddressIsNeverPrinted) {
  const std::string url = "postgresql://bob:s3cret@127.0.0.1:1/firm";
  IniFile(StationFile()).WriteString("Database", "Url", url);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check"},
                                               {"migrate", "--to", url},
                                               {"migrate", "--to", "files"}}) {
    CommandRun r = Command(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ((r.err + r.out).find("s3cret"), std::string::npos) << r.err;
  }
  EXPECT_NE(Command({"check"}).err.find("postgresql://bob:****@127.0.0.1:1/firm"),
            std::string::npos);
}

}  // namespace
}  // namespace tikora::admin::test
