// The connection's cache of prepared statements: bounded, least recently used out first.
#include <string>

#include "engine/internal/testing.h"
#include "engine/query.h"
#include "engine_fixture.h"

namespace tikora::engine::test {
namespace {

using StatementCacheTest = DataFolderTest;

// Many distinct statements (an administrator's ad hoc queries) between the runs of one hot
// statement (a page's read): the cache stays within its size, the hot statement is never
// prepared again, and a statement that fell out is prepared again and gives its result.
TEST_F(StatementCacheTest, StaysBoundedKeepsTheHotStatementAndPreparesAnEvictedOneAgain) {
  Database db(dir_);
  Table accounts(db, "Accounts");  // keeps the file attached: a detach empties the cache
  accounts.Open();
  for (const char* code : {"ADMIN", "WEBSITE"}) {
    accounts.Append();
    accounts.SetFieldValue("Charge Account", Value::Text(code));
    accounts.Post();
  }
  const auto distinct = [](std::size_t i) {
    return "SELECT [Charge Account] FROM Accounts WHERE [Charge Account] <> 'x" +
           std::to_string(i) + "'";
  };
  Query hot(db);
  hot.SetSql("SELECT [Charge Account] FROM Accounts ORDER BY [Charge Account] DESC");
  Query first(db);
  first.SetSql(distinct(0));
  first.Open();
  hot.Open();

  for (std::size_t i = 1; i <= 2 * kStatementCacheSize; ++i) {
    Query other(db);
    other.SetSql(distinct(i));
    other.Open();
    ASSERT_EQ(other.RecordCount(), 2);
    const std::uint64_t prepared = test_hook::StatementCache(db).prepared;
    hot.Open();
    ASSERT_EQ(test_hook::StatementCache(db).prepared, prepared)
        << "hot statement prepared again at " << i;
    ASSERT_LE(test_hook::StatementCache(db).held, kStatementCacheSize);
  }
  EXPECT_EQ(hot.FieldValue("Charge Account").AsText(), "WEBSITE");

  const std::uint64_t prepared = test_hook::StatementCache(db).prepared;
  first.Open();
  EXPECT_GT(test_hook::StatementCache(db).prepared, prepared);
  EXPECT_EQ(first.RecordCount(), 2);
  EXPECT_LE(test_hook::StatementCache(db).held, kStatementCacheSize);
}

}  // namespace
}  // namespace tikora::engine::test
