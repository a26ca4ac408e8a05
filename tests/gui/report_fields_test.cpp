// The designer's field list: branches per data source and for the variables, what a drag carries
// and what activating an item announces.
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "gui/models/report_fields.h"
#include "gui_fixture.h"
#include "report/row_source.h"

namespace tikora::gui::test {
namespace {

class FieldListTest : public GuiTest {};

QStringList Children(const QTreeWidgetItem* branch) {
  QStringList names;
  for (int i = 0; i < branch->childCount(); ++i) names << branch->child(i)->text(0);
  return names;
}

TEST_F(FieldListTest, BranchesDragAndActivation) {
  FieldListWidget list;
  list.SetSources({{"frDBDataSet1", {"UserID", "Start Time"}}, {"frDBDataSet2", {"Amount"}}},
                  {"SQL", "varHeading"});
  list.SetSources({{"frDBDataSet1", {"UserID", "Start Time"}}, {"frDBDataSet2", {"Amount"}}},
                  {"SQL", "varHeading"});  // replaces, does not add
  ASSERT_EQ(list.topLevelItemCount(), 3);
  const QTreeWidgetItem* first = list.topLevelItem(0);
  EXPECT_EQ(first->text(0), "frDBDataSet1");
  EXPECT_EQ(Children(first), QStringList({"UserID", "Start Time"}));
  EXPECT_EQ(list.topLevelItem(1)->text(0), "frDBDataSet2");
  EXPECT_EQ(list.topLevelItem(2)->text(0), kVariablesBranch);
  EXPECT_EQ(Children(list.topLevelItem(2)), QStringList({"SQL", "varHeading"}));

  // A drag carries "[Name]" in the field format and as plain text; a branch carries nothing.
  QTreeWidgetItem* start_time = first->child(1);
  EXPECT_TRUE(start_time->flags() & Qt::ItemIsDragEnabled);
  EXPECT_FALSE(first->flags() & Qt::ItemIsDragEnabled);
  QMimeData* data = list.mimeData({start_time});
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data(kFieldMimeType), QByteArray("[Start Time]"));
  EXPECT_EQ(data->text(), "[Start Time]");
  delete data;
  EXPECT_EQ(list.mimeData({list.topLevelItem(0)}), nullptr);

  // Double-click and Enter announce the item's bracketed text; a branch announces nothing.
  QSignalSpy activated(&list, &FieldListWidget::fieldActivated);
  list.resize(300, 300);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QPoint at = list.visualItemRect(start_time).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
  list.setCurrentItem(list.topLevelItem(2)->child(1));
  QTest::keyClick(&list, Qt::Key_Return);
  list.setCurrentItem(list.topLevelItem(1));
  QTest::keyClick(&list, Qt::Key_Return);
  ASSERT_EQ(activated.size(), 2);
  EXPECT_EQ(activated[0][0].toString(), "[Start Time]");
  EXPECT_EQ(activated[1][0].toString(), "[varHeading]");
}

// The designer offers for the time sheet definition exactly the fields its table delivers.
TEST_F(FieldListTest, TimeSheetFieldsAreThoseOfTheTimeSheetTable) {
  admin::TDM& dm = StartDataModule();
  report::TableRowSource rows(dm.tblmemTS());
  rows.Open();
  const std::vector<std::string> names = TimeSheetFieldNames();
  EXPECT_EQ(FieldNamesOf(rows), names);
  EXPECT_NE(std::find(names.begin(), names.end(), "WeekStart"), names.end());
}

}  // namespace
}  // namespace tikora::gui::test
