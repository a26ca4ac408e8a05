// Table files copied to PostgreSQL and back: values at their edges, row order, numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/database.h"
#include "engine/pg_copy.h"
#include "engine/pg_test_server.h"
#include "engine/table.h"
#include "engine/table_file.h"
#include "test_folder.h"

namespace tikora::engine {
namespace {

using Row = std::vector<Value>;

// The rows of a table in record number order (no index: the order rows were written).
std::vector<Row> RowsOf(Database& db, const std::string& table) {
  Table t(db, table);
  t.Open();
  std::vector<Row> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    Row row;
    // Fields are read by position, so each row lines up with the test's Row vectors, whose values
    // follow field number order.
    for (int i = 0; i < t.FieldCount(); ++i) row.push_back(t.FieldValue(i));
    rows.push_back(row);
  }
  return rows;
}

TEST(PgCopyTest, EdgeValuesAndRowOrderSurviveTheRoundTrip) {
  using T = FieldType;
  // The table starts with no fields or indexes; both are filled below, and the whole definition,
  // title and braced pair included, must come back unchanged.
  TableDef def{"Edges", "Edges.dat", "Values at their edges", {2, 7}, {}, {}};
  const std::pair<const char*, FieldType> fields[] = {
      {"Text", T::String}, {"Memo", T::Memo},       {"Flag", T::Boolean},   {"Word", T::Word},
      {"Int", T::Integer}, {"Real", T::Float},      {"Money", T::Currency}, {"Day", T::Date},
      {"At", T::Time},     {"Stamp", T::Timestamp}, {"Bytes", T::Blob}};
  for (const auto& [name, type] : fields) {
    FieldDef f;
    // Numbers run 1 to 11 in list order, the same order in which the test rows give their values.
    f.number = static_cast<int>(def.fields.size()) + 1;
    f.name = name;
    f.type = type;
    // Only the text field has a size; eight characters fit the longest test text, "zeta 'q'",
    // exactly, so no value is cut.
    f.size = type == T::String ? 8 : 0;
    def.fields.push_back(f);
  }
  // The rows are written in an order this index would not keep (zeta, Äpfel, NULL, a). Reading
  // them back in record order shows that the copy keeps write order, and the index must survive as
  // part of the definition.
  IndexDef by_text;
  by_text.name = "ByText";
  by_text.fields = {"Text"};
  by_text.case_insensitive = true;
  def.indexes.push_back(by_text);

  // Each call makes a new folder, so source and target never share a table file.
  const auto folder = [] { return ::tikora::test::MakeTestFolder("tikora-pgcopy"); };
  const std::string source_dir = folder(), target_dir = folder();
  CreateTableFile(source_dir + "/Edges.dat", def);
  // Three bytes with NULs at both ends; the length is given because a plain char pointer would end
  // at the first NUL.
  const std::string nul_bytes("\0\xff\0", 3);
  // Currency keeps four decimals, so the largest amount is rounded to four places first; the
  // double written is then one the copy can return unchanged.
  const double max_money = std::round(922337203685477.5807 * 10000.0) / 10000.0;
  const std::vector<Row> rows = {
      {Value::Text("zeta 'q'"), Value::Text("line\nnext \\ \"x\""), Value::Boolean(true),
       Value::Integer(65535), Value::Integer(std::numeric_limits<std::int64_t>::min()),
       Value::Float(0.1), Value::Float(max_money), Value::Date(DateTime(0)),
       Value::Date(EncodeTime(23, 59, 59, 999)),
       Value::Date(EncodeDateTime({2024, 2, 29}, {23, 59, 59, 999})), Value::Text(nul_bytes)},
      {Value::Text("Äpfel ✓"), Value::Null(), Value::Boolean(false), Value::Integer(0),
       Value::Integer(std::numeric_limits<std::int64_t>::max()), Value::Float(-1e-300),
       Value::Float(-0.0001), Value::Date(EncodeDate(2000, 2, 29)), Value::Date(DateTime(0)),
       Value::Date(DateTime(-1.25)), Value::Null()},
      {Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null(),
       Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null()},
      // Texts that the text form of COPY must escape: tab, line ends, backslashes, "\N", "\.".
      {Value::Text("a\tb\\"), Value::Text("\\N\t\r\\.\nü"), Value::Boolean(true), Value::Integer(1),
       Value::Integer(-1), Value::Float(1e300), Value::Float(1.5), Value::Date(EncodeDate(1, 1, 1)),
       Value::Date(EncodeTime(0, 0, 0, 1)),
       Value::Date(EncodeDateTime({9999, 12, 31}, {23, 59, 59, 999})), Value::Text("\t\n\\N")},
  };
  {
    // Both databases live in this scope so they are closed before the folders are removed.
    Database source(source_dir);
    Table t(source, "Edges");
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (std::size_t i = 0; i < row.size(); ++i) t.SetFieldValue(static_cast<int>(i), row[i]);
      t.Post();
    }
    ASSERT_EQ(RowsOf(source, "Edges"), rows);  // what the file keeps is what goes over

    const std::string uri = test::PgTestServer::Get().CreateDatabase();
    // Both directions use the same name, so the copy back reads exactly what went over.
    const auto there = CopyTablesToPostgres(source, uri, "edge cases");
    Database target(target_dir);
    const auto back = CopyTablesFromPostgres(uri, "edge cases", target);
    ASSERT_EQ(there.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(there[0].rows, 4);
    // Matching checksums on both sides tie the rows read back to the rows sent, beyond their
    // count.
    EXPECT_EQ(back[0].checksum, there[0].checksum);
    EXPECT_EQ(target.Definition("Edges"), def);
    EXPECT_EQ(RowsOf(target, "Edges"), rows);
  }
  std::filesystem::remove_all(source_dir);
  std::filesystem::remove_all(target_dir);
}

// RowsChecksum must keep fields apart, tell NULL from any text and depend on row order, yet give
// the same sum for the same rows.
TEST(PgCopyTest, ChecksumsTellNullFromEmptyAndNoticeEveryValue) {
  TableDef def{"T", "T.dat", "", {1, 0}, {}, {}};
  for (const char* name : {"A", "B"}) {
    FieldDef f;
    f.name = name;
    f.type = FieldType::Memo;
    def.fields.push_back(f);
  }
  const auto sum = [&](std::vector<Row> rows) { return RowsChecksum(def, rows); };
  const std::string base = sum({{Value::Text("ab"), Value::Text("c")}});
  // Moving a character across the field boundary ("ab","c" against "a","bc") must change the sum,
  // so fields are not simply run together.
  EXPECT_NE(sum({{Value::Text("a"), Value::Text("bc")}}), base);
  EXPECT_NE(sum({{Value::Text("ab"), Value::Text("d")}}), base);
  // A NULL must not sum like the one-letter text "N".
  EXPECT_NE(sum({{Value::Text("ab"), Value::Null()}}),
            sum({{Value::Text("ab"), Value::Text("N")}}));
  // The same two rows in swapped order must give another sum.
  EXPECT_NE(sum({{Value::Text("x"), Value::Null()}, {Value::Null(), Value::Text("y")}}),
            sum({{Value::Null(), Value::Text("y")}, {Value::Text("x"), Value::Null()}}));
  EXPECT_EQ(sum({{Value::Text("ab"), Value::Text("c")}}), base);
}

}  // namespace
}  // namespace tikora::engine
