// The PostgreSQL connection against a real server of this test process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/internal/pg_connection.h"
#include "engine/pg_test_server.h"

namespace tikora::engine {
namespace {

using test::PgTestServer;

// Runs `f` and returns the engine code it threw (0 when it did not throw).
template <typename F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.code();
  }
  return 0;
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

}  // namespace
}  // namespace tikora::engine
