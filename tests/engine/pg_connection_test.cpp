// The PostgreSQL connection against a real server of this test process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/database.h"
#include "engine/error_code.h"
#include "engine/errors.h"
#include "engine/internal/database_access.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_session.h"
#include "engine/pg_test_server.h"
#include "engine/sql_dialect.h"
#include "silent_listener.h"
#include "test_folder.h"

namespace tikora::engine {
namespace {

using test::CodeOf;
using test::PgTestServer;

TEST(MaskedDatabaseUrlTest, HidesEveryPasswordAndKeepsTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://bob:s3cret@db.example:5432/firm",
       "postgresql://bob:****@db.example:5432/firm"},
      {"postgres://bob:p@ss@host/db", "postgres://bob:****@host/db"},
      {"postgresql://bob@host/db?sslmode=require&password=s3cret&x=1",
       "postgresql://bob@host/db?sslmode=require&password=****&x=1"},
      {"postgresql://%2Ftmp%2Fsock:5432/db", "postgresql://%2Ftmp%2Fsock:5432/db"},
      {"postgresql:///db?host=/tmp", "postgresql:///db?host=/tmp"},
      {"host=db user=bob password=s3cret dbname=firm",
       "host=db user=bob password=**** dbname=firm"},
      {"host=db password = 'a b\\' c' dbname=firm", "host=db password = **** dbname=firm"},
      {"host=db dbname=firm", "host=db dbname=firm"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(MaskedDatabaseUrl(url), shown) << url;
}

TEST(PgConnectTimeoutTest, AServerThatNeverAnswersFailsTheConnectionInsteadOfHanging) {
  const ::tikora::test::SilentListener listener;  // accepts and never answers
  const std::string url = fmt::format("postgresql://tikora@127.0.0.1:{}/db", listener.port());

  auto attempt = std::async(std::launch::async, [&]() -> int {
    try {
      PgConnection connection(url, "");
      return 0;
    } catch (const EngineError& e) {
      return e.code();
    }
  });
  // Far beyond the default limit; without one the attempt waits for ever.
  ASSERT_EQ(attempt.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(attempt.get(), kErrConnectionLost);
}

TEST(PgErrorCodeTest, MapsServerStatesToEngineCodes) {
  const struct {
    const char* state;
    int code;
  } cases[] = {
      {"23505", kErrKeyViolation},    {"23502", kErrRequiredField},
      {"40001", kErrRecordLocked},    {"40P01", kErrRecordLocked},
      {"55P03", kErrRecordLocked},    {"23514", kErrValueOutOfRange},
      {"22001", kErrValueOutOfRange}, {"22008", kErrValueOutOfRange},
      {"08006", kErrConnectionLost},  {"57P01", kErrConnectionLost},
      {"25P02", kErrTransaction},     {"42P01", kErrFileNotFound},
      {"42703", kErrFieldNotFound},   {"42601", kErrSqlExecution},
      {"23503", kErrSqlExecution},    {"XX000", kErrSqlExecution},
      {"XX001", kErrCorruptData},     {"XX002", kErrCorruptIndex},
      {"", kErrSqlExecution},
  };
  for (const auto& c : cases) EXPECT_EQ(PgErrorCode(c.state), c.code) << c.state;
}

class PgConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = PgTestServer::Get().CreateDatabase();
    db_ = std::make_unique<PgConnection>(uri_);
    db_->Exec("CREATE TABLE t (id integer PRIMARY KEY, name varchar(40) NOT NULL, n integer)");
  }
  std::int64_t Count() {
    return db_->RowValues("SELECT count(*) FROM t", {}, {FieldType::Integer})[0][0].AsInteger();
  }
  std::string uri_;
  std::unique_ptr<PgConnection> db_;
};

TEST_F(PgConnectionTest, EachDatabaseIsFreshAndReachableOverSocketAndTcp) {
  db_->Exec("INSERT INTO t VALUES (1, 'a', NULL)");
  PgConnection other(PgTestServer::Get().CreateDatabase());
  EXPECT_EQ(CodeOf([&] { other.Exec("SELECT * FROM t"); }), kErrFileNotFound);

  const std::string name = uri_.substr(uri_.rfind('/') + 1);
  PgConnection tcp(PgTestServer::Get().TcpUri(name));
  EXPECT_EQ(tcp.RowValues("SELECT name FROM t", {}, {FieldType::String})[0][0], Value::Text("a"));
}

TEST_F(PgConnectionTest, BindsTextParametersAndReadsValuesByType) {
  db_->Exec("INSERT INTO t VALUES ($1, $2, $3)", {"7", "it's", std::nullopt});
  const auto rows = db_->RowValues(
      "SELECT id, name, n, n IS NULL FROM t WHERE name = $1", {"it's"},
      {FieldType::Integer, FieldType::String, FieldType::Integer, FieldType::Boolean});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<Value>{Value::Integer(7), Value::Text("it's"), Value::Null(),
                                         Value::Boolean(true)}));
  // A parameter is a value, never SQL.
  db_->Exec("INSERT INTO t VALUES (8, $1, 0)", {"x'); DROP TABLE t; --"});
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(db_->Exec("UPDATE t SET n = 1").AffectedRows(), 2);
  EXPECT_EQ(CodeOf([&] { db_->RowValues("SELECT id, name FROM t", {}, {FieldType::Integer}); }),
            kErrInternal);
}

TEST_F(PgConnectionTest, ServerErrorsCarryTheEngineCodes) {
  db_->Exec("INSERT INTO t VALUES (1, 'a', 0)");
  EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO t VALUES (1, 'b', 0)"); }), kErrKeyViolation);
  EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO t VALUES (2, NULL, 0)"); }), kErrRequiredField);
  EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO t VALUES (3, repeat('x', 41), 0)"); }),
            kErrValueOutOfRange);
  EXPECT_EQ(CodeOf([&] { db_->Exec("SELECT * FROM missing"); }), kErrFileNotFound);
  EXPECT_EQ(CodeOf([&] { db_->Exec("SELEKT 1"); }), kErrSqlExecution);
  try {
    db_->Exec("INSERT INTO t VALUES (1, 'b', 0)");
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "Key violation");
  }
  EXPECT_EQ(Count(), 1);
}

TEST_F(PgConnectionTest, CommitAfterAFailedStatementIsAnErrorAndSavesNothing) {
  db_->Begin(PgIsolation::Serializable);
  db_->Exec("INSERT INTO t VALUES (1, 'a', 0)");
  EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO t VALUES (1, 'b', 0)"); }), kErrKeyViolation);
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(CodeOf([&] { db_->Commit(); }), kErrTransaction);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(), 0);

  EXPECT_EQ(CodeOf([&] { db_->Commit(); }), kErrTransaction);
  db_->Begin(PgIsolation::ReadCommitted);
  EXPECT_EQ(CodeOf([&] { db_->Begin(PgIsolation::ReadCommitted); }), kErrTransaction);
  db_->Exec("INSERT INTO t VALUES (2, 'b', 0)");
  db_->Rollback();
  db_->Rollback();  // none active: nothing to do
  EXPECT_EQ(Count(), 0);
}

// A transaction's first statement carries its BEGIN; when it fails, the transaction has failed,
// whether the server began it (and failed the statement) or refused the text before the BEGIN ran.
TEST_F(PgConnectionTest, AFailedFirstStatementFailsItsTransactionWhereverItFailed) {
  PgConnection other(uri_);
  std::string by_id;  // a text of its own in every case, run once before its transaction
  const struct {
    const char* what;
    std::function<void()> fail;
  } cases[] = {
      {"a text the server cannot parse", [&] { db_->Exec("INSERT INTO t VALUES (1, 'a', 0),"); }},
      {"a parameter the server cannot convert",
       [&] { db_->Exec("INSERT INTO t VALUES ($1::integer, 'a', 0)", {"one"}); }},
      {"a text with parameters the server cannot parse",
       [&] { db_->Exec("INSERT INTO t VALUES ($1::integer, 'a', 0),", {"1"}); }},
      {"a statement whose preparing fails",
       [&] { db_->ExecPrepared(by_id, {"1"}, PgAccess::Read); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    by_id = fmt::format("SELECT n FROM t WHERE id = $1::bigint -- {}", c.what);
    db_->ExecPrepared(by_id, {"1"}, PgAccess::Read);  // run once: prepared at its next run
    other.Exec("ALTER TABLE t RENAME COLUMN n TO m");
    db_->Begin(PgIsolation::ReadCommitted);
    EXPECT_NE(CodeOf(c.fail), 0);
    EXPECT_TRUE(db_->InTransaction());
    EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO t VALUES (9, 'z', 0)"); }), kErrTransaction);
    EXPECT_EQ(CodeOf([&] { db_->Commit(); }), kErrTransaction);
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Count(), 0);  // nothing ran outside the transaction either

    other.Exec("ALTER TABLE t RENAME COLUMN m TO n");
    db_->Begin(PgIsolation::ReadCommitted);
    db_->Exec("INSERT INTO t VALUES (9, 'z', 0)");
    db_->Rollback();
    EXPECT_EQ(Count(), 0);
  }
}

TEST_F(PgConnectionTest, ConflictingWritersGetRecordLocked) {
  db_->Exec("INSERT INTO t VALUES (1, 'a', 0), (2, 'b', 0)");
  PgConnection other(uri_);
  // Two serialisable transactions that each read what the other writes: one must fail.
  db_->Begin(PgIsolation::Serializable);
  other.Begin(PgIsolation::Serializable);
  db_->Exec("UPDATE t SET n = (SELECT sum(n) + 1 FROM t) WHERE id = 1");
  other.Exec("UPDATE t SET n = (SELECT sum(n) + 1 FROM t) WHERE id = 2");
  db_->Commit();
  EXPECT_EQ(CodeOf([&] { other.Commit(); }), kErrRecordLocked);
  EXPECT_FALSE(other.InTransaction());

  // A row lock that is not waited for.
  db_->Begin(PgIsolation::ReadCommitted);
  db_->Exec("SELECT * FROM t WHERE id = 1 FOR UPDATE");
  other.Begin(PgIsolation::ReadCommitted);
  EXPECT_EQ(CodeOf([&] { other.Exec("SELECT * FROM t WHERE id = 1 FOR UPDATE NOWAIT"); }),
            kErrRecordLocked);
  other.Rollback();
  db_->Rollback();
}

TEST_F(PgConnectionTest, ALostConnectionIsNeverSuccessAndReadsAreRetriedOnce) {
  db_->Exec("INSERT INTO t VALUES (1, 'a', 0)");
  PgConnection admin(uri_);
  const auto end_session = [&] {
    // Waits (up to 10 s) until the session is gone.
    admin.Exec("SELECT pg_terminate_backend($1, 10000)", {std::to_string(db_->BackendPid())});
  };

  end_session();
  EXPECT_EQ(db_->RowValues("SELECT name FROM t", {}, {FieldType::String})[0][0],
            Value::Text("a"));  // read again on a new session

  end_session();
  EXPECT_EQ(CodeOf([&] { db_->Exec("UPDATE t SET n = 1"); }), kErrConnectionLost);
  db_->Exec("UPDATE t SET n = 2");  // never sent before: runs on a new session
  EXPECT_EQ(db_->RowValues("SELECT n FROM t", {}, {FieldType::Integer})[0][0], Value::Integer(2));

  // Inside a transaction nothing runs on until the lost transaction is rolled back.
  db_->Begin(PgIsolation::Serializable);
  db_->Exec("UPDATE t SET n = 3");
  end_session();
  EXPECT_EQ(CodeOf([&] { db_->Exec("SELECT n FROM t", {}, PgAccess::Read); }), kErrConnectionLost);
  EXPECT_EQ(CodeOf([&] { db_->Exec("UPDATE t SET n = 4"); }), kErrConnectionLost);
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(CodeOf([&] { db_->Commit(); }), kErrConnectionLost);
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(db_->RowValues("SELECT n FROM t", {}, {FieldType::Integer})[0][0], Value::Integer(2));

  // Lost between Begin and the first statement, which carries the BEGIN: nothing of the
  // transaction had happened, so both run on a new session, and the transaction goes on.
  db_->Begin(PgIsolation::ReadCommitted);
  end_session();
  db_->Exec("UPDATE t SET n = 5");
  db_->Exec("UPDATE t SET n = n + 1");
  db_->Commit();
  EXPECT_EQ(db_->RowValues("SELECT n FROM t", {}, {FieldType::Integer})[0][0], Value::Integer(6));
}

TEST_F(PgConnectionTest, ACommitWhoseSessionBreaksOnTheWayHasAnUnknownOutcome) {
  // A check the server runs while it commits, which ends its own session: the COMMIT went out
  // and its answer never comes, as when the server crashes in the middle of a commit.
  db_->Exec(
      "CREATE FUNCTION end_own_session() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$");
  db_->Exec(
      "CREATE CONSTRAINT TRIGGER at_commit AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED FOR "
      "EACH ROW WHEN (NEW.n = 99) EXECUTE FUNCTION end_own_session()");
  db_->Begin(PgIsolation::ReadCommitted);
  db_->Exec("INSERT INTO t VALUES (1, 'a', 99)");
  try {
    db_->Commit();
    ADD_FAILURE() << "the commit succeeded";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), kErrCommitUnknown) << e.what();
    EXPECT_NE(std::string(e.what()).find("whether it was stored is not known"), std::string::npos)
        << e.what();
  }
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  db_->Exec("INSERT INTO t VALUES (2, 'b', 0)");  // a new session, outside the ended transaction
  EXPECT_EQ(Count(), 1);
}

TEST(PgSchemaOpenTest, AMissingSchemaIsRefusedNamingServerAndSchemaAndCreatedOnlyWhenAsked) {
  const std::string uri = PgTestServer::Get().CreateDatabase();
  const std::string folder = ::tikora::test::MakeTestFolder("tikora-schema");
  PgConnection admin(uri);
  const auto schema_count = [&](const std::string& name) {
    return std::string(
        admin.Exec("SELECT count(*) FROM pg_namespace WHERE nspname = $1", {name}).Text(0, 0));
  };
  // A schema someone else made, without the installation's catalogue, is no installation either.
  admin.Exec("CREATE SCHEMA foreign_one");
  for (const std::string name : {"nosuch", "foreign_one"}) {
    SCOPED_TRACE(name);
    try {
      Database db(folder, uri, name);
      ADD_FAILURE() << "opened";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), kErrSchemaMissing) << e.what();
      EXPECT_NE(std::string(e.what()).find("server " + MaskedDatabaseUrl(uri) + " has no schema '" +
                                           name + "'"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(schema_count("nosuch"), "0");
  EXPECT_EQ(
      admin.Exec("SELECT count(*) FROM pg_tables WHERE schemaname = 'foreign_one'").Text(0, 0),
      "0");

  EXPECT_TRUE(Database(folder, uri, "nosuch", MissingSchema::Create).TableNames().empty());
  EXPECT_EQ(schema_count("nosuch"), "1");
  EXPECT_TRUE(Database(folder, uri, "nosuch").TableNames().empty());  // there now: opened
  std::filesystem::remove_all(folder);
}

TEST(PgStatementTimeoutTest, AStatementPastTheLimitIsCancelledAlsoInASessionOpenedAgain) {
  const std::string uri = PgTestServer::Get().CreateDatabase();
  const std::string folder = ::tikora::test::MakeTestFolder("tikora-timeout");
  {
    Database db(folder, uri, "bounded", MissingSchema::Create);
    db.SetStatementTimeout(50);
    PgConnection& conn = internal::DatabaseAccess::Pg(db).conn;
    // Without the limit the statement would run for a minute and then succeed.
    EXPECT_EQ(CodeOf([&] { conn.Exec("SELECT pg_sleep(60)", {}, PgAccess::Read); }),
              kErrSqlExecution);
    PgConnection(uri).Exec("SELECT pg_terminate_backend($1, 10000)",
                           {std::to_string(conn.BackendPid())});
    EXPECT_EQ(conn.Exec("SHOW statement_timeout", {}, PgAccess::Read).Text(0, 0), "50ms")
        << "the new session keeps the limit";
  }
  std::filesystem::remove_all(folder);
}

TEST_F(PgConnectionTest, ARollbackIsNotWaitedForYetEndsTheTransactionBeforeTheNextStatement) {
  db_->Begin(PgIsolation::ReadCommitted);
  db_->Exec("INSERT INTO t VALUES (1, 'a', 0)");
  db_->Exec("SELECT pg_advisory_xact_lock(7)");
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(), 0);
  PgConnection other(uri_);
  EXPECT_EQ(other.Exec("SELECT pg_try_advisory_xact_lock(7)").Text(0, 0), "t");

  // A transaction in which nothing ran sends nothing, and another may begin.
  db_->Begin(PgIsolation::RepeatableRead);
  db_->Commit();
  db_->Begin(PgIsolation::ReadCommitted);
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(), 0);
}

TEST_F(PgConnectionTest, PreparedStatementsAreReusedBoundedAndPreparedAnewWhenStale) {
  db_->Exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20)");
  const auto held = [&] {
    return db_->RowValues("SELECT count(*) FROM pg_prepared_statements", {}, {FieldType::Integer})
        .at(0)
        .at(0)
        .AsInteger();
  };
  const std::string by_id = "SELECT name, n FROM t WHERE id = $1::bigint";
  const auto name_of = [&](int id) {
    return std::string(db_->ExecPrepared(by_id, {std::to_string(id)}, PgAccess::Read).Text(0, 0));
  };
  EXPECT_EQ(name_of(1), "a");
  EXPECT_EQ(held(), 0);  // a text run once is not prepared
  EXPECT_EQ(name_of(2), "b");
  EXPECT_EQ(name_of(1), "a");
  EXPECT_EQ(held(), 1);  // one text, prepared at its second run and kept

  // A table made anew with other column types: the statement is prepared again, not failed.
  db_->Exec("ALTER TABLE t ALTER COLUMN n TYPE text");
  EXPECT_EQ(db_->ExecPrepared(by_id, {"2"}, PgAccess::Read).Text(0, 1), "20");

  // A lost session loses its statements: the runs go on on the new session.
  PgConnection admin(uri_);
  admin.Exec("SELECT pg_terminate_backend($1, 10000)", {std::to_string(db_->BackendPid())});
  EXPECT_EQ(name_of(1), "a");
  EXPECT_EQ(name_of(2), "b");

  // Writes go through them as well, and many texts keep at most the limit.
  EXPECT_EQ(db_->ExecPrepared("UPDATE t SET n = $1::text WHERE id > $2::bigint", {"x", "0"})
                .AffectedRows(),
            2);
  for (std::size_t i = 0; i <= kPgPreparedLimit; ++i)
    for (int run = 0; run < 2; ++run)
      db_->ExecPrepared(fmt::format("SELECT {} FROM t WHERE id = $1::bigint", i), {"1"},
                        PgAccess::Read);
  EXPECT_EQ(held(), static_cast<std::int64_t>(kPgPreparedLimit));
  EXPECT_EQ(name_of(2), "b");
}

TEST_F(PgConnectionTest, CopyInTakesEscapedRowsOrNoneAtAll) {
  std::string data;
  AppendCopyRow(data, {"1", "tab\there\\N", std::nullopt});
  AppendCopyRow(data, {"2", "line\nend\r", "5"});
  EXPECT_EQ(db_->CopyIn("COPY t (id, name, n) FROM STDIN", data), 2);
  const auto rows = db_->RowValues("SELECT name, n FROM t ORDER BY id", {},
                                   {FieldType::Memo, FieldType::Integer});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Value::Text("tab\there\\N"));
  EXPECT_TRUE(rows[0][1].IsNull());
  EXPECT_EQ(rows[1][0], Value::Text("line\nend\r"));

  std::string bad;
  AppendCopyRow(bad, {"3", "fine", "1"});
  AppendCopyRow(bad, {"4", "too big", "99999999999"});
  EXPECT_EQ(CodeOf([&] { db_->CopyIn("COPY t (id, name, n) FROM STDIN", bad); }),
            kErrValueOutOfRange);
  EXPECT_EQ(Count(), 2);  // none of the failed copy's rows, and the session still answers
}

TEST(PgConnectTest, RefusesPasswordsInTheAddressAndReportsUnreachableServers) {
  const std::string with_password =
      "postgresql://tikora:secret@127.0.0.1:" + std::to_string(PgTestServer::Get().port()) + "/x";
  try {
    PgConnection c(with_password);
    ADD_FAILURE() << "a password in the address was accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), kErrConnectionLost);
    EXPECT_NE(std::string(e.what()).find(".pgpass"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
  EXPECT_EQ(CodeOf([&] { PgConnection c("host=127.0.0.1 port=1 dbname=x connect_timeout=2"); }),
            kErrConnectionLost);
  EXPECT_EQ(CodeOf([&] { PgConnection c("postgresql://[bad"); }), kErrConnectionLost);
}

// Sets TZ for the life of the object and puts the earlier value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PgTimeZoneTest, NamesTheZoneTheCLibraryUses) {
  namespace fs = std::filesystem;
  const struct {
    const char* tz;
    const char* zone;
  } cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Europe/Berlin", "Europe/Berlin"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"},
      {"", "UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalTimeZoneName(c.tz), c.zone) << c.tz;

  // Without TZ: the zone /etc/localtime links to; a copied zone file gives its rule, which
  // keeps the daylight-saving changes; no file at all is UTC.
  const fs::path dir = fs::temp_directory_path() / ("tikora-tz-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/usr/share/zoneinfo/posix/Europe/Berlin", dir / "linked");
  fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", dir / "copied");
  EXPECT_EQ(LocalTimeZoneName(nullptr, (dir / "linked").string()), "Europe/Berlin");
  EXPECT_EQ(LocalTimeZoneName(nullptr, (dir / "copied").string()), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(LocalTimeZoneName(nullptr, (dir / "missing").string()), "UTC");
  fs::remove_all(dir);
}

// One table with one row, enough to translate and run a SELECT of the current date.
class OneRowSchema : public SchemaLookup {
 public:
  std::optional<std::string> CanonicalTable(std::string_view table) const override {
    return table == "One" ? std::optional<std::string>("One") : std::nullopt;
  }
  std::optional<Field> FindField(std::string_view, std::string_view field) const override {
    return field == "N" ? std::optional<Field>(Field{"N", FieldType::Integer}) : std::nullopt;
  }
  std::optional<std::vector<Field>> Fields(std::string_view) const override {
    return std::vector<Field>{{"N", FieldType::Integer}};
  }
};

std::string SqliteText(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE One (N INTEGER); INSERT INTO One VALUES (1)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* s = nullptr;
  std::string text = "(failed)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return text;
}

// The server runs in a zone of its own (see PgTestServer); the session takes the program's.
TEST(PgTimeZoneTest, SessionsRunInTheProgramsTimeZone) {
  const std::string uri = PgTestServer::Get().CreateDatabase();
  // Tokyo is 19 hours ahead of the server's zone: its date differs from the server's most hours.
  const ScopedTimeZone tokyo("Asia/Tokyo");
  PgConnection pg(uri);
  EXPECT_EQ(pg.Exec("SHOW TimeZone").Text(0, 0), "Asia/Tokyo");

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string read = std::string(pg.Exec("SELECT LOCALTIMESTAMP(0)::text").Text(0, 0));
  std::tm server{};
  ASSERT_TRUE(strptime(read.c_str(), "%Y-%m-%d %H:%M:%S", &server)) << read;
  server.tm_isdst = local.tm_isdst;
  EXPECT_LT(std::abs(std::difftime(std::mktime(&server), now)), 60.0)
      << "the session's wall clock " << read << " is not Tokyo's";

  const OneRowSchema schema;
  const std::string query = "SELECT CURRENT_DATE FROM One";
  pg.Exec("CREATE TABLE \"One\" (\"N\" integer); INSERT INTO \"One\" VALUES (1)");
  const std::string pg_date(
      pg.Exec(TranslateSql(query, schema, SqlTarget::PostgreSql).sql).Text(0, 0));
  EXPECT_EQ(pg_date, SqliteText(TranslateSql(query, schema).sql));
}

TEST(PgConnectTest, SearchesTheInstallationsSchemaFirst) {
  const std::string uri = PgTestServer::Get().CreateDatabase();
  PgConnection setup(uri);
  setup.Exec(
      "CREATE SCHEMA \"Firm A\"; CREATE TABLE \"Firm A\".t (n integer);"
      " INSERT INTO \"Firm A\".t VALUES (7); CREATE TABLE public.t (n integer)");
  PgConnection pg(uri, "Firm A");
  EXPECT_EQ(pg.Exec("SELECT n FROM t").Text(0, 0), "7");
  EXPECT_EQ(pg.Exec("SELECT count(*) FROM pg_class WHERE relname = 't'").Text(0, 0), "2");
}

}  // namespace
}  // namespace tikora::engine
