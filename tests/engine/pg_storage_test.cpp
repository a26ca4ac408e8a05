// The PostgreSQL layout of table definitions and values, on the test server.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/error_code.h"
#include "engine/errors.h"
#include "engine/internal/pg_storage.h"
#include "engine/pg_test_server.h"
#include "engine/schema.h"

namespace tikora::engine {
namespace {

using test::CodeOf;
using test::PgTestServer;

class PgStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own new database on the shared server, with the quoted-name schema set
    // up.
    db_ = std::make_unique<PgConnection>(PgTestServer::Get().CreateDatabase());
    EnsurePgSchema(*db_, kSchema);
  }
  static constexpr const char* kSchema = "Firm One";  // a name that needs quoting
  std::unique_ptr<PgConnection> db_;
};

TEST_F(PgStorageTest, EveryDataTableReadsBackItsDefinition) {
  for (const auto& name : DataTableNames()) {
    SCOPED_TRACE(name);
    const TableDef def = *CurrentTableDef(name);
    // Every current definition must read back equal from the server, fields, indexes and all.
    CreatePgTable(*db_, kSchema, def);
    EXPECT_EQ(ReadPgTableDef(*db_, kSchema, name), def);
  }
  // The names come back in the same order as DataTableNames, since vectors compare element by
  // element.
  EXPECT_EQ(PgTableNames(*db_, kSchema), DataTableNames());

  // The oldest layouts too, in a second schema of the same database.
  EnsurePgSchema(*db_, "old");
  // The oldest definitions go to a second schema, so both layouts live side by side in one
  // database.
  for (const auto& name : DataTableNames()) CreatePgTable(*db_, "old", *BaseTableDef(name));
  for (const auto& name : DataTableNames())
    EXPECT_EQ(ReadPgTableDef(*db_, "old", name), BaseTableDef(name)) << name;
  // Lookup ignores case and returns the name as created.
  EXPECT_EQ(ReadPgTableDef(*db_, kSchema, "timehist")->name, "TimeHist");
  EXPECT_EQ(ReadPgTableDef(*db_, kSchema, "Nothing"), std::nullopt);
}

TEST_F(PgStorageTest, TableNamesAreUniqueIgnoringCaseAndAFailedCreateLeavesNothing) {
  TableDef def = *CurrentTableDef("Accounts");
  CreatePgTable(*db_, kSchema, def);
  // The names differ only in case, so the second create is a key violation.
  def.name = "ACCOUNTS";
  EXPECT_EQ(CodeOf([&] { CreatePgTable(*db_, kSchema, def); }), kErrKeyViolation);

  TableDef broken = *CurrentTableDef("Items");
  IndexDef bad;
  bad.name = "Bad";
  bad.fields = {"NoSuchField"};
  broken.indexes.push_back(bad);
  // The index names a field the table lacks; the create fails and leaves neither a definition nor
  // a table behind, as the listing of only Accounts shows.
  EXPECT_EQ(CodeOf([&] { CreatePgTable(*db_, kSchema, broken); }), kErrFieldNotFound);
  EXPECT_EQ(ReadPgTableDef(*db_, kSchema, "Items"), std::nullopt);
  EXPECT_EQ(PgTableNames(*db_, kSchema), std::vector<std::string>{"Accounts"});
}

TEST_F(PgStorageTest, IndexesDefaultsAndRowIdentityBehaveAsDefined) {
  CreatePgTable(*db_, kSchema, *CurrentTableDef("JobCodes"));  // case-insensitive primary key
  CreatePgTable(*db_, kSchema, *CurrentTableDef("Estimate"));  // auto-increment, date defaults
  const std::string jobs = PgQualified(kSchema, "JobCodes");
  // The primary key ignores case, so "DEV" clashes with "dev".
  db_->Exec("INSERT INTO " + jobs + " (\"Job Code\") VALUES ('dev')");
  EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO " + jobs + " (\"Job Code\") VALUES ('DEV')"); }),
            kErrKeyViolation);
  // Defaults: "True" for Active; empty Rate stays NULL.
  EXPECT_EQ(db_->RowValues("SELECT \"Active\", \"Rate\" FROM " + jobs, {},
                           {FieldType::Boolean, FieldType::Currency}),
            (std::vector<std::vector<Value>>{{Value::Boolean(true), Value::Null()}}));

  const std::string est = PgQualified(kSchema, "Estimate");
  // An explicit EstID is kept, as copied rows need; the two rows without one get numbers of their
  // own.
  db_->Exec("INSERT INTO " + est + " (\"EstID\") VALUES (41)");  // copied rows keep numbers
  db_->Exec("INSERT INTO " + est + " (\"Account\") VALUES ('a'), ('b')");
  // tikora_row must rise in insert order; the date comparison is read as a Boolean so the test
  // does not depend on today's date.
  const auto rows = db_->RowValues(
      "SELECT tikora_row, \"EstID\", \"EstStart\" = CURRENT_DATE, \"Priority\" FROM " + est +
          " ORDER BY tikora_row",
      {}, {FieldType::Integer, FieldType::Integer, FieldType::Boolean, FieldType::Word});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_LT(rows[0][0].AsInteger(), rows[1][0].AsInteger());
  EXPECT_LT(rows[1][0].AsInteger(), rows[2][0].AsInteger());
  EXPECT_EQ(rows[0][1], Value::Integer(41));
  // The two generated numbers must differ from each other.
  EXPECT_NE(rows[1][1], rows[2][1]);
  for (const auto& r : rows) {
    EXPECT_EQ(r[2], Value::Boolean(true));
    EXPECT_EQ(r[3], Value::Integer(0));
  }
  EXPECT_EQ(CodeOf([&] { db_->Exec("INSERT INTO " + est + " (tikora_row) VALUES (1)"); }),
            kErrSqlExecution);  // the row identity is the server's alone
}

TEST_F(PgStorageTest, EdgeValuesReadBackExactly) {
  using T = FieldType;
  TableDef def{"Edge", "Edge.DAT", "", {1, 0}, {}, {}};
  const std::pair<const char*, FieldType> fields[] = {
      {"S", T::String},  {"M", T::Memo},       {"B", T::Boolean},  {"W", T::Word},
      {"I", T::Integer}, {"F", T::Float},      {"C", T::Currency}, {"D", T::Date},
      {"T", T::Time},    {"TS", T::Timestamp}, {"BL", T::Blob},    {"A", T::AutoInc}};
  for (const auto& [name, type] : fields) {
    FieldDef f;
    f.number = static_cast<int>(def.fields.size()) + 1;
    f.name = name;
    f.type = type;
    // Only S has a size; five characters is where the long text below is cut.
    f.size = type == T::String ? 5 : 0;
    def.fields.push_back(f);
  }
  CreatePgTable(*db_, kSchema, def);

  const auto date = [](int y, int mo, int d) { return Value::Date(EncodeDate(y, mo, d)); };
  const auto time = [](int h, int mi, int s, int ms) {
    return Value::Date(EncodeTime(h, mi, s, ms));
  };
  const auto stamp = [](int y, int mo, int d, int h, int mi, int s, int ms) {
    return Value::Date(EncodeDateTime({y, mo, d}, {h, mi, s, ms}));
  };
  // The largest currency amount, used without rounding; it and its negative must still come back
  // equal.
  const double max_currency = 922337203685477.5807;
  // Five bytes with NULs inside and at both ends; the length is given so the constructor does not
  // stop at the first NUL.
  const std::string nul_bytes("\0\x01\xff\0z", 5);
  const struct {
    const char* field;
    Value in;
    Value out;
  } cases[] = {
      {"D", Value::Date(DateTime(0)), Value::Date(DateTime(0))},  // day 0: 1899-12-30
      {"D", date(2024, 2, 29), date(2024, 2, 29)},
      {"D", date(1, 1, 1), date(1, 1, 1)},
      {"D", Value::Text("1900-02-28"), date(1900, 2, 28)},
      {"T", time(23, 59, 59, 999), time(23, 59, 59, 999)},
      {"T", time(0, 0, 0, 0), time(0, 0, 0, 0)},
      {"TS", stamp(2024, 2, 29, 23, 59, 59, 999), stamp(2024, 2, 29, 23, 59, 59, 999)},
      {"TS", stamp(9999, 12, 31, 23, 59, 59, 999), stamp(9999, 12, 31, 23, 59, 59, 999)},
      {"TS", Value::Date(DateTime(-1.25)), stamp(1899, 12, 29, 6, 0, 0, 0)},
      {"TS", stamp(2024, 3, 31, 2, 30, 0, 0),
       stamp(2024, 3, 31, 2, 30, 0, 0)},  // no such hour in Berlin
      {"C", Value::Float(max_currency), Value::Float(max_currency)},
      {"C", Value::Float(-max_currency), Value::Float(-max_currency)},
      {"C", Value::Float(0.1), Value::Float(0.1)},
      {"C", Value::Float(1.23456), Value::Float(1.2346)},
      {"F", Value::Float(0.1), Value::Float(0.1)},
      {"F", Value::Float(1e300), Value::Float(1e300)},
      {"F", Value::Float(-2.5e-300), Value::Float(-2.5e-300)},
      {"B", Value::Boolean(true), Value::Boolean(true)},
      {"B", Value::Boolean(false), Value::Boolean(false)},
      {"W", Value::Integer(65535), Value::Integer(65535)},
      {"I", Value::Integer(std::numeric_limits<std::int64_t>::min()),
       Value::Integer(std::numeric_limits<std::int64_t>::min())},
      {"A", Value::Integer(std::numeric_limits<std::int64_t>::max()),
       Value::Integer(std::numeric_limits<std::int64_t>::max())},
      {"S", Value::Text(""), Value::Null()},
      {"S", Value::Text("a'\\\""), Value::Text("a'\\\"")},
      {"S", Value::Text("Grüße – 日本語"), Value::Text("Grüße")},  // cut to 5 characters
      {"M", Value::Text("it's\n\t\\x41 \"q\" ünï ✓"), Value::Text("it's\n\t\\x41 \"q\" ünï ✓")},
      {"M", Value::Null(), Value::Null()},
      {"BL", Value::Text(nul_bytes), Value::Text(nul_bytes)},
      {"BL", Value::Text(""), Value::Null()},
  };
  const std::string table = PgQualified(kSchema, "Edge");
  // Each case writes one value and reads it back. Empty text and an empty blob come back NULL, and
  // currency rounds to four places (1.23456 to 1.2346). Day -1.25 reads as 1899-12-29 06:00: the
  // whole part counts days back from day 0, and the fraction adds time forward.
  for (const auto& c : cases) {
    const FieldDef& f = *def.FindField(c.field);
    SCOPED_TRACE(c.field + std::string(" ") + DebugString(c.in));
    // Deleting first keeps exactly one row, which the size check relies on.
    db_->Exec("DELETE FROM " + table);
    // PgText turns the engine value into the server's text for parameter $1, checked against the
    // field's definition.
    db_->Exec("INSERT INTO " + table + " (\"" + f.name + "\") VALUES ($1)", {PgText(f, c.in)});
    // RowValues converts the column back to an engine Value of the field's type.
    const auto rows =
        db_->RowValues("SELECT \"" + f.name + "\" FROM " + table, {}, {f.type}, PgAccess::Read);
    ASSERT_EQ(rows.size(), 1u);
    // The 2024-03-31 02:30 stamp coming back unchanged shows that stamps are not shifted through a
    // local zone that skips that hour.
    EXPECT_EQ(rows[0][0], c.out) << DebugString(rows[0][0]);
  }

  // Values no column can hold are refused before they reach the server.
  const std::string text_with_nul("a\0b", 3);
  // PgText refuses a NUL inside memo text and a word one past 65535.
  EXPECT_EQ(CodeOf([&] { PgText(*def.FindField("M"), Value::Text(text_with_nul)); }),
            kErrValueOutOfRange);
  EXPECT_EQ(CodeOf([&] { PgText(*def.FindField("W"), Value::Integer(65536)); }),
            kErrValueOutOfRange);
  // PgValue parses server text by field type; a non-date and a hex blob with an odd digit count
  // are refused.
  EXPECT_EQ(CodeOf([&] { PgValue(T::Date, "not a date"); }), kErrValueOutOfRange);
  EXPECT_EQ(CodeOf([&] { PgValue(T::Blob, "\\x0"); }), kErrValueOutOfRange);
}

}  // namespace
}  // namespace tikora::engine
