// Stored definition copies: read back only whole and only under the stamp they were stored with,
// and never in place of a definition that another connection has changed since.
#include "engine/internal/definition_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine_fixture.h"

namespace tikora::engine::test {
namespace {

// Builds a definition whose title and defaults hold line breaks, colons and digits followed by
// colons, with a field name containing a space and an unnamed index, so the round trip shows that
// such text comes back unchanged.
TableDef SampleDefinition() {
  TableDef def;
  def.name = "Sample";
  def.title = "Line one\nline two: 12:";
  def.version = {3, 7};
  def.fields = {{1, "ID", FieldType::AutoInc, 0, true, ""},
                {2, "Note", FieldType::String, 40, false, "7:x\n"},
                {3, "Start Time", FieldType::Timestamp, 0, false, "CURRENT_DATE"}};
  def.indexes = {
      {"", {"ID"}, true, true, false, false, IndexCompression::None},
      {"ByNote", {"Note", "Start Time"}, false, false, true, true, IndexCompression::None}};
  return def;
}

TEST(DefinitionCopy, ReadsBackOnlyAWholeCopyUnderItsOwnStamp) {
  const FileStamp stamp{64769, 123456, 1700000000123456789, 42, 9};
  const TableDef def = SampleDefinition();
  const std::string text = SerializeDefinitionCopy(stamp, def);
  const std::optional<TableDef> back = ParseDefinitionCopy(text, stamp);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, def);

  // Each rejected case below differs from the stored stamp or text in just one way, so each entry
  // checks one reason a copy must be refused.
  FileStamp committed_since = stamp;
  ++committed_since.change_counter;
  FileStamp replaced = stamp;
  ++replaced.inode;
  std::string flipped = text;
  // Lowercasing the first letter of "ByNote" keeps the length and the line layout, so only a check
  // on the content itself can catch this change.
  flipped[text.find("ByNote")] = 'b';
  const struct {
    const char* what;
    std::string text;
    FileStamp stamp;
  } rejected[] = {
      {"a commit since", text, committed_since},
      {"another file", text, replaced},
      {"cut short", text.substr(0, text.size() / 2), stamp},
      {"without its last line break", text.substr(0, text.size() - 1), stamp},
      {"one byte changed", flipped, stamp},
      {"something after the end", text + "1\n", stamp},
      {"empty", "", stamp},
  };
  // The label is printed on failure to name which case was wrongly accepted.
  for (const auto& c : rejected)
    EXPECT_FALSE(ParseDefinitionCopy(c.text, c.stamp).has_value()) << c.what;
}

TEST(DefinitionCopy, PathIsBesideTheTable) {
  // The copy sits in the table's folder, named with a leading dot and the table's extension
  // replaced by ".def".
  EXPECT_EQ(DefinitionCopyPath("/data/TimeHist.DAT"), "/data/.TimeHist.def");
}

using DefinitionCopyFolderTest = DataFolderTest;

// Each check uses a new connection, which has no definition in memory and so takes the copy when
// its stamp still fits.
TEST_F(DefinitionCopyFolderTest, ChangesByAnotherConnectionAreSeenAndDamagedCopiesIgnored) {
  // The first read stores the copy; the next connection reads the definition again and must get an
  // equal result.
  const TableDef original = Database(dir_).Definition("Items");
  const std::string copy = dir_ + "/.Items.def";
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(Database(dir_).Definition("Items"), original);

  {
    // The block closes the other connection before the following reads.
    Database other(dir_);
    SetTableInfo(other, "Items", "Stock items", {4, 2});
  }
  const TableDef retitled = Database(dir_).Definition("Items");
  EXPECT_EQ(retitled.title, "Stock items");
  EXPECT_EQ(retitled.version, (UserVersion{4, 2}));
  // Only the title and version changed, so the fields must match the first read.
  EXPECT_EQ(retitled.fields, original.fields);

  {
    Database other(dir_);
    TableDef def = other.Definition("Items");
    def.fields.push_back(FieldDef{100, "Note", FieldType::String, 20, false, ""});
    Restructure(other, "Items", def);
  }
  EXPECT_NE(Database(dir_).Definition("Items").FindField("Note"), nullptr);

  // Overwrites the copy with text that keeps a header line but not a valid definition.
  std::ofstream(copy, std::ios::trunc) << "tikora definition copy 1\n0\n0\n0\n0\n0\n";
  // The read must ignore the damaged copy, so both earlier changes still appear.
  const TableDef reread = Database(dir_).Definition("Items");
  EXPECT_NE(reread.FindField("Note"), nullptr);
  EXPECT_EQ(reread.title, "Stock items");
}

}  // namespace
}  // namespace tikora::engine::test
