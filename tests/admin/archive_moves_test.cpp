// Moving time records between the time history and the archive.
#include "admin/archive_moves.h"

#include <filesystem>

#include "admin_fixture.h"
#include "core/text_helpers.h"
#include "engine/errors.h"
#include "engine/query.h"

namespace tikora::admin::test {
namespace {

// On table files and (parameter true) with the tables on a server.
class ArchiveTest : public AdminTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter true the tables are put on a server after the base set-up, so each TEST_P
  // of this suite runs once on table files and once on the server.
  void SetUp() override {
    AdminTest::SetUp();
    if (GetParam()) PutTablesOnServer();
  }
  engine::Table& Hist() { return dm_->tblHist(); }
  engine::Table& Arch() { return dm_->tblArchive(); }
  // The end's date part is the first ten characters of the start, so "2023-01-31 08:00:00" ends at
  // "2023-01-31 23:59:59.999"; every record is made for "ann" on account "ACC", and its new ID is
  // returned.
  std::int64_t Add(const std::string& start) {
    // Ends at the last moment of its start day, so even a start at 23:59:59 ends after it starts.
    return AddTime(Hist(), "ann", "ACC", start, start.substr(0, 10) + " 23:59:59.999");
  }
  // Walks the table in its current index and filter order and leaves it at Eof; seconds are
  // dropped, so a start of "2022-12-31 23:59:59" reads "2022-12-31 23:59".
  static std::vector<std::string> Starts(engine::Table& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next())
      out.push_back(IsoDate(t.FieldValue("Start Time").AsDateTime()) + " " +
                    FormatHourMinute(t.FieldValue("Start Time").AsDateTime()));
    return out;
  }
};

// Every row of TimeHist and Archive, fields as text, in record-number order.
std::vector<std::string> AllRows(engine::Database& db) {
  // Reads through SQL rather than the table objects, so filters set on those objects hide no rows;
  // each row is its table name followed by every field after a "|", the first field being the
  // number that the server comparison below strips.
  std::vector<std::string> rows;
  for (const char* table : {"TimeHist", "Archive"}) {
    engine::Query q(db);
    q.SetSql(std::string("SELECT * FROM ") + table + " ORDER BY ID");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row = table;
      for (int i = 0; i < q.FieldCount(); ++i) row += "|" + q.FieldValue(i).AsText();
      rows.push_back(row);
    }
    q.Close();
  }
  return rows;
}

// The expected state is built by copying and deleting one record at a time inside a transaction
// over both tables, then rolled back; the set move must then leave the same rows and write the
// same change-log lines.
TEST_P(ArchiveTest, MovingTheSetLeavesWhatMovingEachRecordLeaves) {
  // The change log is switched on so that both runs write entries that can be compared.
  config_->LogTimeHistoryChanges = true;
  StartDataModule();
  const std::int64_t full =
      AddTime(Hist(), "ann", "ACC", "2023-01-10 09:00:00", "2023-01-10 17:30:00", "JOB", "CLI");
  // The first record gets a two-line comment with quotes and non-default invoice, printed and
  // count values, so the comparison covers texts that need quoting and every kind of field.
  ASSERT_TRUE(Hist().Locate("ID", {Value::Integer(full)}));
  Hist().Edit();
  Hist().SetFieldValue("Comments", Value::Text("two\nlines, \"quoted\""));
  Hist().SetFieldValue("Invoice", Value::Text("2023000007"));
  Hist().SetFieldValue("Printed", Value::Boolean(true));
  Hist().SetFieldValue("NumItems", Value::Integer(3));
  Hist().Post();
  AddTime(Hist(), "bob", "acc", "2023-01-12 08:00:00");   // matches the filter's 'ACC'
  AddTime(Hist(), "cy", "OTHER", "2023-01-13 08:00:00");  // kept by the filter
  AddTime(Hist(), "ann", "ACC", "2023-01-05 08:00:00");   // a lower number, a later start
  AddTime(Hist(), "ann", "ACC", "2023-02-01 08:00:00");   // after the range
  Hist().SetIndexName("Start Time");  // moved records are numbered in view order
  Hist().SetFilter("[Account] = 'ACC'");
  Hist().SetFiltered(true);
  // Of the records added, the one on 2023-02-01 lies after this range and the one on "OTHER" is
  // left out by the account filter, so three records qualify.
  const DateTime from = EncodeDate(2023, 1, 1), to = EncodeDate(2023, 1, 31);
  const std::string log = dm_->ChangeLogPath();
  // The log is removed so that what is read after the reference run holds only that run's entries.
  std::filesystem::remove(log);

  // What moving record by record through the table objects leaves, rolled back afterwards.
  engine::Database& db = dm_->Db();
  // Both tables are in one transaction so the Rollback below undoes the archive copies and the
  // history deletes together.
  db.StartTransaction({Hist().Schema(), Arch().Schema()});
  Hist().Close();
  // The date range is joined to the account filter already on the table, in the form
  // FilterKeepsAPreviousFilter checks.
  Hist().SetFilter(ArchiveFilter(from, to, "[Account] = 'ACC'"));
  Hist().Open();
  // Delete leaves the cursor on the next record or at Eof; going back to First at Eof keeps the
  // loop on the filtered view until that view is empty.
  for (Hist().First(); !Hist().IsEmpty();) {
    CopyTimeRecord(Hist(), Arch());
    Hist().Delete();
    if (Hist().Eof()) Hist().First();
  }
  // Taken before the rollback, while the tables still show the reference move.
  const std::vector<std::string> expected_rows = AllRows(db);
  db.Rollback();
  // The log file lies outside the tables, so its lines survive the rollback and serve as the
  // expected log.
  const std::vector<std::string> expected_log = ReadLines(log);
  std::filesystem::remove(log);
  // Reopening with only the account filter puts the table back in the state the set move starts
  // from.
  Hist().Close();
  Hist().SetFilter("[Account] = 'ACC'");
  Hist().Open();

  MoveOutcome r = MoveByDateRange(Hist(), Arch(), from, to, prompter_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.moved, 3);
  // Each of the three moved records left one log line; an empty log would make the next comparison
  // prove nothing.
  ASSERT_EQ(expected_log.size(), 3u);
  EXPECT_EQ(ReadLines(log), expected_log);
  // A server does not give back the numbers that a rolled-back transaction drew: there the
  // archive's records are compared without them (their order, by number, still shows that they
  // were numbered in view order).
  const auto comparable = [&](std::vector<std::string> rows) {
    // Only on the server is the first field of each archive row dropped; "Archive|" is eight
    // characters, so the search for the next "|" starts past that prefix.
    if (GetParam())
      for (auto& row : rows)
        if (row.starts_with("Archive|")) row = "Archive|" + row.substr(row.find('|', 8) + 1);
    return rows;
  };
  // Both lists keep ORDER BY ID order, so equal lists also show that the archive numbers follow
  // the Start Time view order.
  EXPECT_EQ(comparable(AllRows(db)), comparable(expected_rows));
}

// Both records lie in the range, but deleting the "KEEP" one throws; the move must report the
// engine's text and leave both history records and an empty archive, undoing the first record's
// copy too.
TEST_P(ArchiveTest, ARecordRefusedOnDeleteMovesNothing) {
  StartDataModule();
  Add("2023-01-10 09:00:00");
  AddTime(Hist(), "ann", "KEEP", "2023-01-11 09:00:00");
  Hist().BeforeDelete = [](engine::Table& t) {
    if (t.FieldValue("Account").AsText() == "KEEP")
      throw engine::EngineError(engine::kErrAborted, "Operation aborted");
  };
  MoveOutcome r =
      MoveByDateRange(Hist(), Arch(), EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31), prompter_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Operation aborted");
  EXPECT_EQ(Hist().RecordCount(), 2);
  EXPECT_EQ(Arch().RecordCount(), 0);
}

// Before a move the period and the number of records it takes are named (Cancel proposed), the
// count being what the move then moves; after it, what it moved.
TEST_P(ArchiveTest, TheMoveIsNamedWithItsPeriodAndCountBeforeAndAfter) {
  StartDataModule();
  // Before From's day, so outside the range.
  Add("2022-12-31 09:00:00");
  // Exactly From's midnight, so inside.
  Add("2023-01-01 00:00:00");
  Add("2023-01-15 09:00:00");
  Add("2023-01-31 08:00:00");  // after To's midnight: stays
  const DateTime from = EncodeDate(2023, 1, 1), to = EncodeDate(2023, 1, 31);
  // Counts starts from From's midnight to To's midnight: the records of 2023-01-01 00:00 and
  // 2023-01-15 give 2, and the table's view is restored afterwards.
  const std::int64_t count = CountForDateRange(Hist(), from, to);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Hist().RowCount(), 4);  // the grid's view is whole again

  // The period text that every question and message below contains.
  const std::string period = FormatShortDate(from) + " and " + FormatShortDate(to);
  // Cancel is queued, so the confirmation returns false; proposes_keeping marks that the question
  // offers Cancel.
  prompter_.QueueAnswer(Answer::Cancel);
  EXPECT_FALSE(ConfirmMoveByDateRange(false, from, to, count, prompter_));
  EXPECT_EQ(prompter_.Questions().back().text,
            "Move 2 time records that start between " + period + " to the archive?");
  EXPECT_TRUE(prompter_.Questions().back().proposes_keeping);
  prompter_.QueueAnswer(Answer::Ok);
  // True asks about the way back from the archive, and a count of 1 takes the singular wording.
  EXPECT_TRUE(ConfirmMoveByDateRange(true, from, to, 1, prompter_));
  EXPECT_EQ(prompter_.Questions().back().text, "Move 1 time record that starts between " + period +
                                                   " from the archive back to the time history?");
  // Nothing to move: said, and nothing asked.
  EXPECT_FALSE(ConfirmMoveByDateRange(false, from, to, 0, prompter_));
  EXPECT_EQ(prompter_.Questions().size(), 2u);
  EXPECT_EQ(prompter_.Messages().back().text, "No time record starts between " + period + ".");

  // The move takes the same records it counted, so moved equals the count the question named.
  const MoveOutcome moved = MoveByDateRange(Hist(), Arch(), from, to, prompter_);
  EXPECT_EQ(moved.moved, count);
  ReportMoved(false, moved, prompter_);
  EXPECT_EQ(prompter_.Messages().back().text, "2 records moved to the archive.");
  const std::size_t shown = prompter_.Messages().size();
  ReportMoved(false, MoveOutcome{false, 0, "locked"}, prompter_);  // a failure said its own
  EXPECT_EQ(prompter_.Messages().size(), shown);
}

// From a reference moment of 2024-06-30 15:00 the proposal runs from 2022-07-01 to 2023-07-01, the
// time of day dropped; the year before the reference day holds 29 February 2024.
TEST(ArchiveDatesTest, ProposalCountsTheLeapDay) {
  const ArchiveDates d = ProposedArchiveDates(EncodeDateTime({2024, 6, 30}, {15, 0, 0}));
  EXPECT_EQ(IsoDate(d.from), "2022-07-01");
  EXPECT_EQ(IsoDate(d.to), "2023-07-01");
}

// Both bounds are inclusive and written as ISO dates; an empty previous filter adds nothing, and a
// non-empty one is appended after AND without parentheses.
TEST(ArchiveDatesTest, FilterKeepsAPreviousFilter) {
  const DateTime from = EncodeDate(2023, 1, 1), to = EncodeDate(2023, 1, 31);
  EXPECT_EQ(ArchiveFilter(from, to, ""),
            "([Start Time] >= '2023-01-01') AND ([Start Time] <= '2023-01-31')");
  EXPECT_EQ(
      ArchiveFilter(from, to, "[Account] = 'X'"),
      "([Start Time] >= '2023-01-01') AND ([Start Time] <= '2023-01-31') AND [Account] = 'X'");
}

// To means its midnight: a start at 2023-01-31 00:00 moves, one at 08:00 that day stays, and
// 2022-12-31 23:59:59 stays before From.
TEST_P(ArchiveTest, DateRangeTakesBothMidnightsAndNothingLaterOnTheToDay) {
  StartDataModule();
  Add("2022-12-31 23:59:59");
  Add("2023-01-01 00:00:00");
  Add("2023-01-15 12:00:00");
  Add("2023-01-31 00:00:00");
  Add("2023-01-31 08:00:00");
  MoveOutcome r =
      MoveByDateRange(Hist(), Arch(), EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31), prompter_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.moved, 3);
  // Starts drops the seconds, so the record at 23:59:59 shows as 23:59.
  EXPECT_EQ(Starts(Hist()), (std::vector<std::string>{"2022-12-31 23:59", "2023-01-31 08:00"}));
  EXPECT_EQ(Starts(Arch()),
            (std::vector<std::string>{"2023-01-01 00:00", "2023-01-15 12:00", "2023-01-31 00:00"}));
  EXPECT_FALSE(Hist().Filtered());  // the date filter is gone
  // A successful move shows no message by itself; reporting it is left to ReportMoved.
  EXPECT_TRUE(prompter_.Messages().empty());
}

// From after To is no error: ok is true, nothing moves and no message is shown.
TEST_P(ArchiveTest, FromAfterToMovesNothingAndSaysNothing) {
  StartDataModule();
  Add("2023-01-15 12:00:00");
  MoveOutcome r =
      MoveByDateRange(Hist(), Arch(), EncodeDate(2023, 2, 1), EncodeDate(2023, 1, 1), prompter_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.moved, 0);
  EXPECT_EQ(Hist().RecordCount(), 1);
  EXPECT_TRUE(prompter_.Messages().empty());
}

TEST_P(ArchiveTest, RoundTripKeepsEveryFieldButTheNumber) {
  StartDataModule();
  const std::int64_t id =
      AddTime(Hist(), "ann", "ACC", "2023-01-10 09:00:00", "2023-01-10 17:30:00", "JOB", "CLI");
  Hist().Locate("ID", {Value::Integer(id)});
  Hist().Edit();
  Hist().SetFieldValue("Comments", Value::Text("notes"));
  Hist().SetFieldValue("Invoice", Value::Text("2023000007"));
  Hist().SetFieldValue("Printed", Value::Boolean(true));
  Hist().SetFieldValue("Billable", Value::Boolean(true));
  Hist().SetFieldValue("Item", Value::Text("ITEM"));
  Hist().SetFieldValue("NumItems", Value::Integer(3));
  Hist().SetFieldValue("Synch", Value::Boolean(true));
  Hist().Post();
  std::vector<Value> before;
  // Field 0 is left out, the ID being the one field expected to change; before holds fields 1
  // onwards in order.
  for (int i = 1; i < Hist().FieldCount(); ++i) before.push_back(Hist().FieldValue(i));

  ASSERT_TRUE(
      MoveByDateRange(Hist(), Arch(), EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31), prompter_)
          .ok);
  ASSERT_EQ(Hist().RecordCount(), 0);
  // Moving back uses the same function with the two tables swapped.
  ASSERT_TRUE(
      MoveByDateRange(Arch(), Hist(), EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31), prompter_)
          .ok);
  ASSERT_EQ(Hist().RecordCount(), 1);
  Hist().First();
  // The record returns under a newly drawn number, not its old ID.
  EXPECT_NE(Hist().FieldValue("ID").AsInteger(), id);
  // Index i in the table matches i - 1 in before; on a mismatch the field's name from the table
  // definition is printed.
  for (int i = 1; i < Hist().FieldCount(); ++i)
    EXPECT_EQ(Hist().FieldValue(i), before[static_cast<std::size_t>(i - 1)])
        << Hist().Definition().fields[static_cast<std::size_t>(i)].name;
}

TEST_P(ArchiveTest, SelectedRowsMoveInOneTransactionOrNotAtAll) {
  StartDataModule();
  const std::int64_t a = Add("2023-01-10 09:00:00");
  Add("2023-01-11 09:00:00");
  const std::int64_t c = Add("2023-01-12 09:00:00");
  std::vector<engine::Bookmark> rows;
  // Bookmarks are taken in the order c then a, not in view order.
  for (std::int64_t id : {c, a}) {
    ASSERT_TRUE(Hist().Locate("ID", {Value::Integer(id)}));
    rows.push_back(Hist().GetBookmark());
  }
  // An empty selection moves nothing.
  EXPECT_EQ(MoveSelected(Hist(), Arch(), {}, prompter_).moved, 0);

  // A row that vanished meanwhile makes the move fail: the row moved before it comes back.
  std::vector<engine::Bookmark> with_gone = {rows[0], 999999};
  // The move fails at the missing row; one message is shown and the copy of the row before it is
  // undone, leaving 3 records in history and none in the archive.
  MoveOutcome failed = MoveSelected(Hist(), Arch(), with_gone, prompter_);
  EXPECT_FALSE(failed.ok);
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(Hist().RecordCount(), 3);
  EXPECT_EQ(Arch().RecordCount(), 0);

  // Moving a and c leaves only the record of 2023-01-11.
  MoveOutcome r = MoveSelected(Hist(), Arch(), rows, prompter_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.moved, 2);
  EXPECT_EQ(Starts(Hist()), (std::vector<std::string>{"2023-01-11 09:00"}));
  EXPECT_EQ(Arch().RecordCount(), 2);
}

// Each case cancels partway through 1500 records and expects every row of both tables as before,
// exactly one cancellation message, and the archive's handler put back.
TEST_P(ArchiveTest, ACancelledMoveRollsBackWhatItHadMoved) {
  StartDataModule();
  constexpr int kRows = 1500;
  std::vector<engine::Bookmark> all;
  dm_->Db().StartTransaction({Hist().Schema()});  // one commit for the whole fill
  for (int i = 0; i < kRows; ++i) {
    AddTime(
        Hist(), "ann", "ACC",
        "2023-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + " 09:00:00");
    all.push_back(Hist().GetBookmark());
  }
  dm_->Db().Commit();
  // Snapshot taken before the first case; every case must return to it.
  const std::vector<std::string> before = AllRows(dm_->Db());
  const DateTime from = EncodeDate(2023, 1, 1), to = EncodeDate(2023, 1, 31);
  struct Case {
    const char* name;
    bool by_record;  // a destination handler rules out the set statements
    bool selected;
    // For the set case kRows + 1000 = 2500 cancels after all 1500 records were read and 1000
    // moved.
    std::int64_t cancel_at;  // units: the set move counts each record read, then each moved
  } cases[] = {
      {"set, after the first chunk moved", false, false, kRows + 1000},
      {"record by record", true, false, 1000},
      {"selected rows", false, true, 1000},
  };
  // Saved so each case can put the archive's handler back after replacing it.
  const auto after_post = Arch().AfterPost;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t shown = prompter_.Messages().size();
    // Setting any AfterPost on the archive is what sends the record-by-record case off the set
    // statements.
    if (c.by_record) Arch().AfterPost = [](engine::Table&) {};
    CancelAt progress(c.cancel_at);
    const MoveOutcome r = c.selected
                              ? MoveSelected(Hist(), Arch(), all, prompter_, progress)
                              : MoveByDateRange(Hist(), Arch(), from, to, prompter_, progress);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    ASSERT_FALSE(progress.reports.empty());
    // The last progress report is the one at which CancelAt cancelled, so the move stopped there.
    EXPECT_EQ(progress.reports.back().first, c.cancel_at);
    ASSERT_EQ(prompter_.Messages().size(), shown + 1);
    EXPECT_EQ(prompter_.Messages().back().text, kMoveCancelled);
    // Compared with the snapshot from before all cases, so each case also starts from the same
    // data.
    EXPECT_EQ(AllRows(dm_->Db()), before);
    Arch().AfterPost = after_post;
    EXPECT_EQ(Hist().RecordCount(), kRows);
    EXPECT_EQ(Arch().RecordCount(), 0);
  }
}

// Answers are taken in queue order: Cancel for the archive question, Ok for the unarchive one.
TEST_P(ArchiveTest, TheSelectedRowsQuestionNamesTheDirection) {
  prompter_.QueueAnswer(Answer::Cancel);
  prompter_.QueueAnswer(Answer::Ok);
  EXPECT_FALSE(ConfirmMoveSelected(false, prompter_));
  EXPECT_TRUE(ConfirmMoveSelected(true, prompter_));
  EXPECT_EQ(prompter_.Questions()[0].text, "Archive selected records?");
  EXPECT_EQ(prompter_.Questions()[1].text, "Unarchive selected records?");
}

// Bool runs every ArchiveTest with false and with true; TablesPlaceName names the two instances.
INSTANTIATE_TEST_SUITE_P(BackEnds, ArchiveTest, ::testing::Bool(), TablesPlaceName);

}  // namespace
}  // namespace tikora::admin::test
