// The three-column pick-list and its helpers.
#include "gui/models/pick_list.h"

#include <gtest/gtest.h>

namespace tikora::gui {
namespace {

std::vector<admin::PickItem> Items() {
  // As the data services fill them without IDs in pull-downs: description first, code third.
  return {{"", "", ""},
          {"Web shop", "", "WEB"},
          {"Admin", "", "ADM"},
          {"Web", "", "W"},
          {"Twice", "", "ADM"}};
}

TEST(PickListTest, SelectedIdReadsTheIdColumn) {
  PickList list;
  list.SetItems(Items());
  EXPECT_EQ(list.currentIndex(), -1);
  EXPECT_EQ(GetSelectedID(list, false), "") << "nothing selected";
  list.setCurrentIndex(2);
  EXPECT_EQ(GetSelectedID(list, false), "ADM");
  EXPECT_EQ(GetSelectedID(list, true), "Admin");
  EXPECT_EQ(list.currentText(), "Admin");
}

TEST(PickListTest, FindItemById) {
  PickList list;
  list.SetItems(Items());
  const std::pair<const char*, int> cases[] = {
      {"W", 3},     // exact, not a prefix of "WEB"
      {"ADM", 4},   // the last row that matches
      {"adm", -1},  // exact letter case
      {"", -1},     // the empty item never counts
      {"NONE", -1},
  };
  for (const auto& [id, row] : cases) EXPECT_EQ(FindItemByID(id, list, false), row) << id;
  EXPECT_EQ(FindItemByID("Web", list, true), 3);
}

TEST(PickListTest, SwapColumnsExchangesTextsAndDefinitions) {
  PickList list;
  list.SetItems(Items());
  PickColumn narrow = list.Column(0);
  narrow.width = 30;
  narrow.alignment = Qt::AlignRight;
  list.SetColumn(0, narrow);
  const PickColumn wide = list.Column(2);
  list.setCurrentIndex(1);
  SwapColumns(list, 0, 2);
  EXPECT_EQ(list.Text(1, 0), "WEB");
  EXPECT_EQ(list.Text(1, 2), "Web shop");
  EXPECT_EQ(list.Column(2).width, 30);
  EXPECT_EQ(list.Column(2).alignment, Qt::AlignRight);
  EXPECT_EQ(list.Column(0).width, wide.width);
  EXPECT_EQ(list.currentIndex(), 1) << "the selection stays";
  EXPECT_EQ(GetSelectedID(list, true), "WEB");
  SwapColumns(list, 0, 2);
  EXPECT_EQ(list.Items(), Items());
}

}  // namespace
}  // namespace tikora::gui
