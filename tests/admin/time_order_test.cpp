// Time records that end before they start are refused wherever records are written.
#include "admin/time_order.h"

#include <fstream>

#include "admin/csv_transfer.h"
#include "admin/record_cursor.h"
#include "admin/record_operations.h"
#include "admin_fixture.h"

namespace tikora::admin::test {
namespace {

// The label passed in, here "The time record 7", is what the refusal message starts with.
TEST(TimeOrderTest, AnEndBeforeTheStartIsRefusedAndNamed) {
  const Value start = Value::Text("2024-03-04 13:00:00");
  struct Case {
    Value end;
    bool refused;
  };
  // With a 13:00 start, an end even one millisecond earlier is refused. An end equal to the start
  // passes, as does one on a later day or a null end.
  const Case cases[] = {
      {Value::Text("2024-03-04 11:00:00"), true},  {Value::Text("2024-03-04 12:59:59.999"), true},
      {Value::Text("2024-03-04 13:00:00"), false},  // no length, but no negative one either
      {Value::Text("2024-03-05 11:00:00"), false}, {Value(), false},  // still running
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end.AsText());
    if (!c.refused) {
      EXPECT_NO_THROW(CheckTimeOrder(start, c.end, "The time record 7"));
      continue;
    }
    try {
      CheckTimeOrder(start, c.end, "The time record 7");
      ADD_FAILURE() << "not refused";
    } catch (const EndBeforeStart& e) {
      // rfind from position 0 checks that the message starts with the label followed by " ends (".
      EXPECT_EQ(std::string(e.what()).rfind("The time record 7 ends (", 0), 0u) << e.what();
    }
  }
}

class TimeOrderWriteTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    net_ = MakeNetworkCopy();
  }
  // A reversed record written past every rule, as an older version could have stored it.
  std::int64_t StoreReversed() {
    // Goes straight to the engine table rather than the data module's tblHist, so nothing checks
    // the order. Returns the id that AddTime gives.
    engine::Database db(data_);
    engine::Table hist(db, "TimeHist");
    hist.Open();
    return AddTime(hist, "ann", "ACC", "2024-03-04 13:00:00", "2024-03-04 11:00:00");
  }
  std::int64_t Reversed(const std::string& dir, const std::string& table) {
    // Counts the rows in the given folder's table that match kEndBeforeStartCondition, that is,
    // the reversed ones.
    return CountRows(dir, table, kEndBeforeStartCondition);
  }
  std::string net_;
};

TEST_F(TimeOrderWriteTest, TheDataManagerRefusesNewAndEditedRecords) {
  TDM& dm = StartDataModule();
  EXPECT_THROW(AddTime(dm.tblHist(), "ann", "ACC", "2024-03-04 13:00:00", "2024-03-04 11:00:00"),
               EndBeforeStart);
  // Cancel drops the refused insert, so the table leaves its insert state before the next AddTime.
  dm.tblHist().Cancel();
  const std::int64_t id =
      AddTime(dm.tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 11:00:00");
  dm.tblHist().Edit();
  // Moving the start to 13:00 puts it after the stored 11:00 end.
  dm.tblHist().SetFieldValue("Start Time", Value::Text("2024-03-04 13:00:00"));
  try {
    dm.tblHist().Post();
    ADD_FAILURE() << "not refused";
  } catch (const EndBeforeStart& e) {
    // The message names the record by its id and its user.
    EXPECT_NE(std::string(e.what()).find("time record " + std::to_string(id) + " of ann"),
              std::string::npos)
        << e.what();
  }
  dm.tblHist().Cancel();
  // Neither refused write is stored; only the 09:00 to 11:00 row remains.
  EXPECT_EQ(Reversed(data_, "TimeHist"), 0);
  EXPECT_EQ(CountRows(data_, "TimeHist"), 1);
}

TEST_F(TimeOrderWriteTest, ImportRefusesTheLineAndWritesNothing) {
  // The line as export writes it, from a record stored past the rules and then removed.
  StoreReversed();
  std::string text;
  {
    engine::Database db(data_);
    engine::Table hist(db, "TimeHist");
    hist.Open();
    TableCursor cursor(hist);
    text = ExportCsvText(cursor, ',');
    // Trailing line breaks are cut from the export, so the text can be passed as a single line.
    text.erase(text.find_last_not_of("\r\n") + 1);
    hist.First();
    // Deleting the row leaves the data folder without the reversed record before the import.
    hist.Delete();
  }
  TDM& dm = StartDataModule();
  // Archive has no rules of its own: the import's check is what refuses.
  TableCursor archive(dm.tblArchive());
  const std::string good = "\"\",\"ann\",\"ACC\"";
  CsvImportOutcome r = ImportCsvLines(dm.Db(), {"Archive"}, archive, {good, text}, ',');
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failed_line, 2);
  EXPECT_NE(r.message.find("before it starts"), std::string::npos) << r.message;
  // Not even the good first line is kept: a refused line makes the import write nothing.
  EXPECT_EQ(CountRows(data_, "Archive"), 0);
}

TEST_F(TimeOrderWriteTest, TheLiveResultOfAnSqlFileRefusesTheEdit) {
  AddRow(data_, "TimeHist",
         {{"User ID", Value::Text("ann")},
          {"Start Time", Value::Text("2024-03-04 09:00:00")},
          {"End Time", Value::Text("2024-03-04 11:00:00")}});
  TDM& dm = StartDataModule();
  const std::string sql = root_ + "/hist.sql";
  // The SQL file holds a plain SELECT on TimeHist, which OpenSqlFile opens as an editable result
  // on Qry1.
  std::ofstream(sql) << "SELECT * FROM TimeHist";
  engine::Query& q = dm.Qry1();
  ASSERT_TRUE(OpenSqlFile(q, sql));
  q.First();
  q.Edit();
  // 08:00 is before the row's 09:00 start.
  q.SetFieldValue("End Time", Value::Text("2024-03-04 08:00:00"));
  EXPECT_THROW(q.Post(), EndBeforeStart);
  q.Cancel();
  EXPECT_EQ(Reversed(data_, "TimeHist"), 0);
}

TEST_F(TimeOrderWriteTest, SynchronisationSendsNoReversedRecord) {
  AddRow(data_, "TimeHist",
         {{"User ID", Value::Text("ann")},
          {"Start Time", Value::Text("2024-03-04 09:00:00")},
          {"End Time", Value::Text("2024-03-04 11:00:00")}});
  // One good row is stored first, then a reversed one.
  const std::int64_t id = StoreReversed();
  TDM& dm = StartDataModule();
  TDM::SyncOutcome s = dm.SynchData();
  EXPECT_FALSE(s.sent_ok);
  EXPECT_NE(s.error.find("time record " + std::to_string(id)), std::string::npos) << s.error;
  // The good row is not sent either, and no local row is flagged.
  EXPECT_EQ(CountRows(net_, "TimeHist"), 0);
  EXPECT_EQ(CountRows(data_, "TimeHist", "Synch = True"), 0);
}

}  // namespace
}  // namespace tikora::admin::test
