// Copy, cut and paste, deletes, reindex, ordering, find and replace, SQL files.
#include "admin/record_operations.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include "admin_fixture.h"
#include "engine/errors.h"
#include "engine/pg_test_server.h"

namespace tikora::admin::test {
namespace {

// Every test runs with the data module started, so `dm_` supplies the application's own tables and
// queries, and `prompter_` records each question and message and answers from a queue.
class RecordOpsTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartDataModule();
  }
  engine::Table& Groups() { return dm_->tblWGrp(); }
  // Appends and posts one work group row, leaving the cursor on it.
  void Group(const std::string& group, const std::string& user) {
    Groups().Append();
    Groups().SetFieldValue("WorkGroup", Value::Text(group));
    Groups().SetFieldValue("User ID", Value::Text(user));
    Groups().Post();
  }
  // Walks the table from First to Eof, so the values come in the current view order and the cursor
  // is left at Eof afterwards.
  std::vector<std::string> Column(engine::Table& t, const std::string& field) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldValue(field).AsText());
    return out;
  }
  // If the value is missing, the EXPECT fails the test, but a bookmark is still returned from
  // wherever the cursor stopped.
  CursorMark MarkOf(engine::Table& t, const std::string& field, const std::string& value) {
    EXPECT_TRUE(t.Locate(field, {Value::Text(value)}));
    return t.GetBookmark();
  }
};

TEST_F(RecordOpsTest, CopyCutAndPasteUseQuotedCommaLines) {
  Group("G1", "ann");
  Group("G2", "bob");
  Group("G3", "cy");
  TableCursor cursor(Groups());
  EXPECT_EQ(CopyRecords(cursor, {}, false), "");
  // The selection is given as G3 then G1, and the copied text keeps that order: each record
  // becomes one line of quoted values separated by commas and ended by "\r\n".
  const std::vector<CursorMark> sel = {MarkOf(Groups(), "WorkGroup", "G3"),
                                       MarkOf(Groups(), "WorkGroup", "G1")};
  EXPECT_EQ(CopyRecords(cursor, sel, false), "\"G3\",\"cy\"\r\n\"G1\",\"ann\"\r\n");
  // With the cut flag set the same text is produced and the selected records are deleted, leaving
  // only G2.
  const std::string cut = CopyRecords(cursor, sel, true);
  EXPECT_EQ(Column(Groups(), "WorkGroup"), (std::vector<std::string>{"G2"}));
  // Paste returns the number of records added, and the pasted rows take their places in key order.
  EXPECT_EQ(PasteRecords(cursor, cut), 2);
  EXPECT_EQ(Column(Groups(), "WorkGroup"), (std::vector<std::string>{"G1", "G2", "G3"}));

  // A line with fewer values leaves the other fields empty.
  TableCursor jobs(dm_->tblJobs());
  // The line has two values and no line ending; the rest of the fields are left null, as Rate
  // shows.
  EXPECT_EQ(PasteRecords(jobs, "\"A1\",\"First\""), 1);
  dm_->tblJobs().First();
  EXPECT_EQ(dm_->tblJobs().FieldValue("Description").AsText(), "First");
  EXPECT_TRUE(dm_->tblJobs().FieldValue("Rate").IsNull());
}

TEST_F(RecordOpsTest, ACancelStopsDeletesAndReplaceAllKeepingTheRecordsDone) {
  engine::Table& jobs = dm_->tblJobs();
  TableCursor cursor(jobs);
  struct Case {
    const char* name;
    // `done` is also the count checked in the prompter's stopped message and in the rows left
    // afterwards.
    std::int64_t done;  // records deleted or changed when the report at 1,000 rows cancels
    std::function<std::int64_t(Progress&)> run;
  } cases[] = {
      {"delete all", 1000,
       [&](Progress& p) { return DeleteAllRecords(cursor, "Job Codes", prompter_, p); }},
      {"delete selected", 1000,
       [&](Progress& p) {
         std::vector<CursorMark> all;
         for (jobs.First(); !jobs.Eof(); jobs.Next()) all.push_back(jobs.GetBookmark());
         return DeleteSelectedRecords(cursor, all, prompter_, p);
       }},
      // Replace all first looks at every row (its first report), then reports before the
      // 1,000th change; the cancel comes there.
      {"replace all", 999,
       [&](Progress& p) {
         // Begin ties the find state to the cursor before ReplaceAll walks it; replacing in column
         // 1 with no table reopen between cases.
         FindState state;
         state.Begin(cursor);
         return ReplaceAll(cursor, 1, "old", "new", state, prompter_, p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One transaction around each run (with the time records a job code delete looks at), so
    // that 1,500 single-record writes take no time.
    dm_->Db().StartTransaction({jobs.Schema(), dm_->tblHist().Schema()});
    // The table is emptied before each case, since an earlier case leaves 500 or 1,500 rows
    // behind.
    for (jobs.First(); !jobs.IsEmpty(); jobs.First()) jobs.Delete();
    // 1,500 job codes, J10000 to J11499, all described "old", so every record matches the replace.
    for (int i = 0; i < 1500; ++i) {
      jobs.Append();
      jobs.SetFieldValue("Job Code", Value::Text("J" + std::to_string(10000 + i)));
      jobs.SetFieldValue("Description", Value::Text("old"));
      jobs.Post();
    }
    // The queued Ok answers the confirmation question the delete commands ask before they start.
    prompter_.QueueAnswer(Answer::Ok);
    CancelAt progress(1000);
    // For replace all, after_reports = 1 lets the first report pass, so the cancel lands before
    // the 1,000th change and 999 records are done.
    if (c.done == 999) progress.after_reports = 1;
    EXPECT_EQ(c.run(progress), c.done);
    // Committing after the cancel keeps the records already done; the checks then count what
    // stayed.
    dm_->Db().Commit();
    EXPECT_EQ(prompter_.Messages().back().text, StoppedMessage(c.done));
    const std::vector<std::string> descriptions = Column(jobs, "Description");
    // The deletes leave 1,500 - 1,000 = 500 rows, none described "new"; replace all keeps all
    // 1,500, of which 999 read "new".
    const bool deletes = c.done == 1000;
    EXPECT_EQ(descriptions.size(), deletes ? 500u : 1500u);
    EXPECT_EQ(std::count(descriptions.begin(), descriptions.end(), "new"), deletes ? 0 : c.done);
  }
}

TEST_F(RecordOpsTest, DeleteSelectedAndDeleteAllAskFirst) {
  for (const char* g : {"G1", "G2", "G3", "G4"}) Group(g, "u");
  TableCursor cursor(Groups());
  const std::vector<CursorMark> sel = {MarkOf(Groups(), "WorkGroup", "G2"),
                                       MarkOf(Groups(), "WorkGroup", "G4")};
  // A Cancel answer deletes nothing and returns 0.
  prompter_.QueueAnswer(Answer::Cancel);
  EXPECT_EQ(DeleteSelectedRecords(cursor, sel, prompter_), 0);
  prompter_.QueueAnswer(Answer::Ok);
  // An empty selection deletes nothing and leaves the cursor on the first record.
  EXPECT_EQ(DeleteSelectedRecords(cursor, {}, prompter_), 0);
  EXPECT_EQ(Groups().RecNo(), 1);
  prompter_.QueueAnswer(Answer::Ok);
  EXPECT_EQ(DeleteSelectedRecords(cursor, sel, prompter_), 2);
  EXPECT_EQ(Column(Groups(), "WorkGroup"), (std::vector<std::string>{"G1", "G3"}));
  EXPECT_EQ(prompter_.Questions()[0].text, "Delete selected records?");

  prompter_.QueueAnswer(Answer::Ok);
  // The question names the table by the caption passed in, and the two records still left are
  // deleted.
  EXPECT_EQ(DeleteAllRecords(cursor, "Work Groups", prompter_), 2);
  EXPECT_EQ(prompter_.Questions().back().text, "Delete all records in the Work Groups table?");
  EXPECT_TRUE(Groups().IsEmpty());
}

TEST_F(RecordOpsTest, QuestionsThatDeleteOrOverwriteProposeTheAnswerThatChangesNothing) {
  for (const char* g : {"G1", "G2"}) Group(g, "u");
  dm_->tblJobs().Append();
  dm_->tblJobs().SetFieldValue("Job Code", Value::Text("J1"));
  dm_->tblJobs().Post();
  AddTime(dm_->tblHist(), "ann", "A", "2024-03-01 09:00:00", "", "J1");
  // The archive only has to exist for the restore to reach its question; its content is a
  // placeholder text.
  const std::string archive = root_ + "/any.zip";
  std::ofstream(archive) << "zip";
  TableCursor cursor(Groups());
  struct Case {
    const char* name;
    Answer answer;
    std::function<void()> ask;
  } cases[] = {
      {"delete selected", Answer::Cancel,
       [&] { DeleteSelectedRecords(cursor, {MarkOf(Groups(), "WorkGroup", "G1")}, prompter_); }},
      {"delete all", Answer::Cancel, [&] { DeleteAllRecords(cursor, "Work Groups", prompter_); }},
      {"restore over the data", Answer::Cancel, [&] { access_->RestoreData(archive); }},
      {"a job code's time records with it", Answer::No,
       [&] {
         dm_->tblJobs().First();
         dm_->tblJobs().Delete();
       }},
  };
  // Each case queues the answer that changes nothing and must ask exactly one question, marked as
  // proposing to keep the data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompter_.QueueAnswer(c.answer);
    const std::size_t asked = prompter_.Questions().size();
    c.ask();
    ASSERT_EQ(prompter_.Questions().size(), asked + 1);
    EXPECT_TRUE(prompter_.Questions().back().proposes_keeping);
  }
  // No case may have deleted anything: both groups and the one time record remain.
  EXPECT_EQ(Groups().RecordCount(), 2);
  EXPECT_EQ(dm_->tblHist().RecordCount(), 1);
}

// Delete All on a table deletes in sets, and every rule a single delete applies still runs for
// each record in view order: the change log, the question about a job code's time records, and
// a refusal, which stops the command at that record with the records before it deleted.
TEST_F(RecordOpsTest, DeleteAllRunsTheRulesOfSingleDeletesForEveryRecord) {
  // With time history logging on, each time record deleted adds a line to the change log.
  config_->LogTimeHistoryChanges = true;
  engine::Table& jobs = dm_->tblJobs();
  for (const char* code : {"J1", "J2", "J3"}) {
    jobs.Append();
    jobs.SetFieldValue("Job Code", Value::Text(code));
    jobs.Post();
  }
  AddTime(dm_->tblHist(), "ann", "A", "2024-03-01 09:00:00", "", "J1");
  AddTime(dm_->tblHist(), "bob", "A", "2024-03-02 09:00:00", "", "J3");
  AddTime(dm_->tblHist(), "cy", "A", "2024-03-03 09:00:00", "", "J3");
  TableCursor job_cursor(jobs);
  // The answers are used in order: the confirmation, then J1's question, then J3's; J2 has no time
  // records and is not asked about, so only ann's record goes.
  prompter_.QueueAnswer(Answer::Ok);   // delete all job codes
  prompter_.QueueAnswer(Answer::Yes);  // and J1's time records
  prompter_.QueueAnswer(Answer::No);   // but not J3's
  EXPECT_EQ(DeleteAllRecords(job_cursor, "Job Codes", prompter_), 3);
  EXPECT_TRUE(jobs.IsEmpty());
  EXPECT_EQ(Column(dm_->tblHist(), "User ID"), (std::vector<std::string>{"bob", "cy"}));

  // The log is removed first, so it holds only the lines from this delete: one for each of the two
  // records, bob's before cy's, as the view orders them.
  fs::remove(dm_->ChangeLogPath());
  TableCursor hist_cursor(dm_->tblHist());
  prompter_.QueueAnswer(Answer::Ok);
  EXPECT_EQ(DeleteAllRecords(hist_cursor, "Time History", prompter_), 2);
  std::ifstream in(dm_->ChangeLogPath());
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_LT(log.find("bob"), log.find("cy")) << log;

  for (const char* g : {"G1", "G2", "G3", "G4"}) Group(g, "u");
  // The hook refuses G3, so G1 and G2 are already deleted when the exception leaves
  // DeleteAllRecords, and G3 and G4 stay.
  Groups().BeforeDelete = [](engine::Table& t) {
    if (t.FieldValue("WorkGroup").AsText() == "G3")
      throw engine::EngineError(engine::kErrAborted, "refused");
  };
  TableCursor groups(Groups());
  prompter_.QueueAnswer(Answer::Ok);
  EXPECT_THROW(DeleteAllRecords(groups, "Work Groups", prompter_), engine::EngineError);
  // The hook is cleared before the table is read again and before the fixture tears down.
  Groups().BeforeDelete = nullptr;
  EXPECT_EQ(Column(Groups(), "WorkGroup"), (std::vector<std::string>{"G3", "G4"}));
}

TEST_F(RecordOpsTest, ReindexReportsSoundTablesAndTablesInUseAndReopens) {
  // A sound table needs no reindex, and the table is open again when the call returns.
  EXPECT_EQ(ReindexTable(Groups(), prompter_), kReindexNotNeeded);
  EXPECT_TRUE(Groups().Active());

  // Another program holding the table open.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string dir = data_;
  pid_t child = Spawn([&] {
    engine::Database db(dir);
    engine::Table t(db, "WorkGrp");
    t.Open();
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 1;
    return read(done[0], &c, 1) == 1 ? 0 : 1;
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // While the child holds the table, reindex reports it in use and reopens it shared, not
  // exclusive.
  EXPECT_EQ(ReindexTable(Groups(), prompter_), kReindexInUse);
  EXPECT_TRUE(Groups().Active());
  EXPECT_FALSE(Groups().Exclusive());
  // The write releases the child, which must exit with 0; all four pipe ends are closed after
  // that.
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(WaitFor(child), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(RecordOpsTest, ReindexOnTheServerReportsSoundTablesAndTablesInUseAndReopens) {
  const std::string uri = engine::test::PgTestServer::Get().CreateDatabase();
  engine::Database db(data_, uri, "firm", engine::MissingSchema::Create);
  engine::CreateDataTables(db, engine::Layout::Current);
  engine::Table groups(db, "WorkGrp");
  groups.Open();
  EXPECT_EQ(ReindexTable(groups, prompter_), kReindexNotNeeded);
  EXPECT_TRUE(groups.Active());

  // A second Database on the same URI and schema is a separate session that holds WorkGrp open.
  engine::Database other(data_, uri, "firm");  // another program's session
  engine::Table held(other, "WorkGrp");
  held.Open();
  EXPECT_EQ(ReindexTable(groups, prompter_), kReindexInUse);
  EXPECT_TRUE(groups.Active());
}

TEST_F(RecordOpsTest, OrderingByAColumnAppliesToTheTable) {
  // Inserted out of key order, so that key order, insertion order and user order all differ.
  Group("G2", "amy");
  Group("G3", "bob");
  Group("G1", "zed");
  OrderByColumn(Groups(), "User ID");
  EXPECT_EQ(Column(Groups(), "User ID"), (std::vector<std::string>{"amy", "bob", "zed"}));
  // An empty column name goes back to the primary key: G1, G2, G3, so zed, amy, bob.
  OrderByColumn(Groups(), "");  // back to the primary key
  EXPECT_EQ(Column(Groups(), "User ID"), (std::vector<std::string>{"zed", "amy", "bob"}));
  // Texts order without regard to case, also in a field no index covers.
  engine::Table& items = dm_->tblItems();
  for (const char* description : {"beta", "Alpha", "gamma", "Delta"}) {
    items.Append();
    items.SetFieldValue("ItemID", Value::Text(description));
    items.SetFieldValue("Description", Value::Text(description));
    items.Post();
  }
  // Description has no index here, yet it orders without regard to case: Alpha, beta, Delta,
  // gamma.
  OrderByColumn(items, "Description");
  EXPECT_EQ(Column(items, "Description"),
            (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
  for (int entry : {0, 3, 7, 10, 11}) EXPECT_TRUE(OrderingAppliesTo(entry)) << entry;
  for (int entry : {8, 9, 12, 13}) EXPECT_FALSE(OrderingAppliesTo(entry)) << entry;
}

TEST_F(RecordOpsTest, FindHonoursCaseAndMovesOnAfterAMatch) {
  for (const auto& [g, u] : std::vector<std::pair<const char*, const char*>>{
           {"G1", "x"}, {"G2", "WORD one"}, {"G3", "y"}, {"G4", "the word"}})
    Group(g, u);
  TableCursor cursor(Groups());
  const int column = Groups().FieldIndex("User ID");
  FindState state;
  state.Begin(cursor);
  // The options are {text, match case, downwards}: ignoring case, the first hit from the start is
  // G2's "WORD one", and the next call moves past it to G4.
  EXPECT_TRUE(FindNext(cursor, column, {"word", false, true}, state, prompter_));
  EXPECT_EQ(Groups().FieldValue("WorkGroup").AsText(), "G2");
  EXPECT_TRUE(FindNext(cursor, column, {"word", false, true}, state, prompter_));
  EXPECT_EQ(Groups().FieldValue("WorkGroup").AsText(), "G4");
  // Nothing further down: the message, and back where this search began.
  EXPECT_FALSE(FindNext(cursor, column, {"word", false, true}, state, prompter_));
  EXPECT_EQ(Groups().FieldValue("WorkGroup").AsText(), "G4");
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text, "No matches found");

  state.Begin(cursor);
  // After Begin, a case-sensitive "word" skips G2's "WORD" and finds G4; an upward search ignoring
  // case then finds G2.
  EXPECT_TRUE(FindNext(cursor, column, {"word", true, true}, state, prompter_));
  EXPECT_EQ(Groups().FieldValue("WorkGroup").AsText(), "G4");
  EXPECT_TRUE(FindNext(cursor, column, {"WORD", false, false}, state, prompter_));  // upwards
  EXPECT_EQ(Groups().FieldValue("WorkGroup").AsText(), "G2");
}

TEST_F(RecordOpsTest, ReplaceChangesTheFirstOccurrenceIgnoringCase) {
  Group("G1", "AbcAB");
  Group("G2", "none");
  Group("G3", "xab");
  TableCursor cursor(Groups());
  const int column = Groups().FieldIndex("User ID");
  FindState state;
  state.Begin(cursor);
  // Only the first occurrence in each record is replaced, ignoring case: "AbcAB" becomes "xcAB"
  // and "xab" becomes "xx"; "none" has no match, so 2 records change.
  EXPECT_EQ(ReplaceAll(cursor, column, "ab", "x", state, prompter_), 2);
  EXPECT_TRUE(cursor.Eof());
  EXPECT_EQ(Column(Groups(), "User ID"), (std::vector<std::string>{"xcAB", "none", "xx"}));
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text, ReplacedMessage(2));

  // Replace on a record without the text right after a find: nothing changes, nothing is said.
  state.Begin(cursor);
  // The find lands on G1's "xcAB"; Next then moves to "none", where a replace right after a find
  // changes nothing and gives no message.
  EXPECT_TRUE(FindNext(cursor, column, {"xcab", false, true}, state, prompter_));
  cursor.Next();
  EXPECT_FALSE(ReplaceCurrent(cursor, column, "xcab", "q", state, prompter_));
  EXPECT_EQ(prompter_.Messages().size(), 1u);
  // With the flag clear, no match says so.
  state.Begin(cursor);
  EXPECT_FALSE(ReplaceCurrent(cursor, column, "zzz", "q", state, prompter_));
  EXPECT_EQ(prompter_.Messages().size(), 2u);
  // "XC" matches "xc" ignoring case and is replaced with nothing, so "xcAB" becomes "AB".
  EXPECT_TRUE(ReplaceCurrent(cursor, column, "XC", "", state, prompter_));
  EXPECT_EQ(Groups().FieldValue("User ID").AsText(), "AB");
}

// A changed record that moves in the order (the table sorted by the column replaced in) neither
// hides the records it jumps nor is changed twice.
TEST_F(RecordOpsTest, ReplaceAllChangesEveryMatchWhenTheOrderIsByThatColumn) {
  // Five of the six users contain "meeting" in some case; G5's "Weekly planning" does not.
  for (const char* g : {"G1", "G2", "G3", "G4"}) Group(g, "Weekly meeting");
  Group("G5", "Weekly planning");
  Group("G6", "weekly MEETING");
  OrderByColumn(Groups(), "User ID");
  TableCursor cursor(Groups());
  const int column = Groups().FieldIndex("User ID");
  FindState state;
  state.Begin(cursor);
  // "meeting" becomes "meeting meeting": a walk that met a changed record again would grow it.
  EXPECT_EQ(ReplaceAll(cursor, column, "meeting", "meeting meeting", state, prompter_), 5);
  EXPECT_TRUE(cursor.Eof());
  std::vector<std::string> users = Column(Groups(), "User ID");
  // Sorted before comparing, since the view is ordered by the very column that changed.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"Weekly meeting meeting", "Weekly meeting meeting",
                                             "Weekly meeting meeting", "Weekly meeting meeting",
                                             "Weekly planning", "weekly meeting meeting"}));
  EXPECT_EQ(prompter_.Messages().back().text, ReplacedMessage(5));
}

TEST_F(RecordOpsTest, SqlFilesRunAsTheQueryAndABadOneKeepsThePreviousStatement) {
  Group("G1", "ann");
  const std::string good = root_ + "/good.sql", bad = root_ + "/bad.sql";
  std::ofstream(good) << "SELECT * FROM WorkGrp";
  std::ofstream(bad) << "SELECT FROM WHERE";
  engine::Query& q = dm_->Qry1();
  // A missing file and an empty path each return false.
  EXPECT_FALSE(OpenSqlFile(q, root_ + "/missing.sql"));
  EXPECT_FALSE(OpenSqlFile(q, ""));
  ASSERT_TRUE(OpenSqlFile(q, good));
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_TRUE(q.Live());
  // A statement that fails throws, and the query keeps the previous statement and stays open.
  EXPECT_THROW(OpenSqlFile(q, bad), engine::EngineError);
  EXPECT_EQ(q.Sql(), "SELECT * FROM WorkGrp");
  EXPECT_TRUE(q.Active());
}

TEST_F(RecordOpsTest, AnEditorThatCannotStartIsReported) {
  // VISUAL names an editor that does not exist; it is unset right after the call so later tests do
  // not inherit it.
  setenv("VISUAL", "/nonexistent/editor", 1);
  EXPECT_FALSE(NewSqlFile(prompter_));
  unsetenv("VISUAL");
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text, "Could not launch /nonexistent/editor");
  EXPECT_EQ(prompter_.Messages()[0].caption, "Launch Error");
  // Editing a missing file returns false without adding a message.
  EXPECT_FALSE(EditSqlFile(root_ + "/missing.sql", prompter_));
  EXPECT_EQ(prompter_.Messages().size(), 1u);
}

}  // namespace
}  // namespace tikora::admin::test
