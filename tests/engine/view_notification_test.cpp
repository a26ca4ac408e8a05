// Change notifications of table objects and query results, and reading rows by position.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/query.h"
#include "engine_fixture.h"

namespace tikora::engine::test {
namespace {

// One notification as text: "<" before, ">" after, then "reset", "+N" inserted, "-N" removed or
// "~N" changed at view position N.
std::string Describe(const ViewChange& c) {
  std::string text = c.phase == ViewChange::Phase::Before ? "<" : ">";
  switch (c.kind) {
    case ViewChange::Kind::Reset:
      return text + "reset";
    case ViewChange::Kind::RowInserted:
      text += "+";
      break;
    case ViewChange::Kind::RowRemoved:
      text += "-";
      break;
    case ViewChange::Kind::RowChanged:
      text += "~";
      break;
  }
  return text + std::to_string(c.row);
}

// Each change as the Before/After pair listeners must see.
std::vector<std::string> Pairs(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) {
    out.push_back("<" + c);
    out.push_back(">" + c);
  }
  return out;
}

// Each test gets its own connection over the data folder holding three TimeHist rows that, in the
// default order, sit at view positions 0, 1 and 2 with IDs 1, 2 and 3.
class ViewNotificationTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    db_ = std::make_unique<Database>(dir_);
    Table t(*db_, "TimeHist");
    t.Open();
    AddTime(t, "amy", "P1", "2023-01-02 08:00", "2023-01-02 09:00");  // ID 1
    AddTime(t, "bob", "P2", "2023-01-03 08:00", "2023-01-03 09:00");  // ID 2
    AddTime(t, "amy", "P3", "2023-01-04 08:00", "2023-01-04 09:00");  // ID 3
  }

  // Records every notification of `table`; the returned subscription keeps it going.
  ViewSubscription Record(Table& table) {
    // The listener writes into seen_ through this, so the fixture must outlive every subscription
    // made here.
    return table.Subscribe([this](const ViewChange& c) { seen_.push_back(Describe(c)); });
  }

  std::unique_ptr<Database> db_;
  std::vector<std::string> seen_;
};

// The changes are written without phase marks; Pairs expands each one into its Before and After
// notifications.
struct OperationCase {
  const char* name;
  // On the open table, at its first row; `folder` is the data folder (for other connections).
  std::function<void(Table&, const std::string& folder)> operation;
  std::vector<std::string> changes;
};

TEST_F(ViewNotificationTest, EachOperationAnnouncesItsChangeAtItsViewPosition) {
  // The positions follow from the three rows: an append lands at position 3, an edit after one
  // Next is at position 1, and a delete after Last is at position 2.
  const std::vector<OperationCase> cases = {
      {"close", [](Table& t, const std::string&) { t.Close(); }, {"reset"}},
      {"append",
       [](Table& t, const std::string&) { AddTime(t, "cat", "P4", "2023-01-05 08:00"); },
       {"+3"}},
      {"edit of the second row",
       [](Table& t, const std::string&) {
         t.Next();
         t.Edit();
         t.SetFieldValue("Comments", Value::Text("checked"));
         t.Post();
       },
       {"~1"}},
      {"edit that changes nothing", [](Table& t, const std::string&) { t.Edit(), t.Post(); }, {}},
      {"cancelled edit",
       [](Table& t, const std::string&) {
         t.Edit();
         t.SetFieldValue("Comments", Value::Text("dropped"));
         t.Cancel();
       },
       {}},
      {"delete of the last row",
       [](Table& t, const std::string&) { t.Last(), t.Delete(); },
       {"-2"}},
      {"filter set",
       [](Table& t, const std::string&) { t.SetFilter("[User ID] = 'amy'"), t.SetFiltered(true); },
       {"reset"}},
      {"index changed", [](Table& t, const std::string&) { t.SetIndexName("Account"); }, {"reset"}},
      {"refresh without writes elsewhere", [](Table& t, const std::string&) { t.Refresh(); }, {}},
      {"refresh after another connection wrote",
       [](Table& t, const std::string& folder) {
         // A second connection deletes the first row behind t's back; t only learns of it on
         // Refresh, and the expected reset shows that the change is not reported as a single
         // removal.
         Database other(folder);
         Table o(other, "TimeHist");
         o.Open();
         o.Delete();
         t.Refresh();
       },
       {"reset"}},
      {"navigation after an append that kept its place",
       [](Table& t, const std::string&) {
         // The append reports "+3" and the later First adds nothing, so a row that kept its place
         // needs no further notice.
         AddTime(t, "cat", "P4", "2023-01-05 08:00");
         t.First();
       },
       {"+3"}},
      {"navigation after an edit that moved the row",
       [](Table& t, const std::string&) {
         // The index change gives the first reset. The post reports only "~0", although P9 sorts
         // the row elsewhere under Account; the move then shows up as a reset on the next
         // navigation.
         t.SetIndexName("Account");
         t.Edit();
         t.SetFieldValue("Account", Value::Text("P9"));
         t.Post();
         t.First();
       },
       {"reset", "~0", "reset"}},
  };
  db_.reset();  // no connection while the folder is copied
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own copy of the three rows.
    const std::string folder = dir_ + "-case" + std::to_string(++number);
    std::filesystem::copy(dir_, folder);
    {
      Database db(folder);
      Table t(db, "TimeHist");
      t.Open();
      seen_.clear();
      ViewSubscription s = Record(t);
      c.operation(t, folder);
      // The comparison runs inside the block, before the table is destroyed, so the reset from
      // closing on destruction is not part of any case's expectations.
      s.Unsubscribe();
      EXPECT_EQ(seen_, Pairs(c.changes));
    }
    std::filesystem::remove_all(folder);
  }
}

TEST_F(ViewNotificationTest, AnEditLeavingTheFilterIsARemovedRowAndOpeningAReset) {
  Table t(*db_, "TimeHist");
  t.SetFilter("[User ID] = 'amy'");
  t.SetFiltered(true);
  // The subscription is made before Open, so opening is recorded as the first reset.
  ViewSubscription s = Record(t);
  t.Open();
  // With the filter only IDs 1 and 3 are in view, at positions 0 and 1. Renaming ID 3's user moves
  // it out of the filter, so it is announced as removed at 1 rather than changed, and the count
  // drops from 2 to 1.
  t.Next();  // ID 3, the second row in view
  t.Edit();
  t.SetFieldValue("User ID", Value::Text("zoe"));
  t.Post();
  EXPECT_EQ(seen_, Pairs({"reset", "-1"}));
  EXPECT_EQ(t.RowCount(), 1);
}

TEST_F(ViewNotificationTest, BeforeShowsTheOldViewAndAfterTheNewOne) {
  Table t(*db_, "TimeHist");
  t.Open();
  std::vector<std::string> views;
  // The listener reads the whole view during the callback, so each Before entry shows the rows as
  // they were and each After entry shows them as they became: deleting ID 2 at position 1, then
  // appending ID 4 at position 2.
  ViewSubscription s = t.Subscribe([&](const ViewChange& c) {
    std::string view = Describe(c) + ":";
    for (std::int64_t r = 0; r < t.RowCount(); ++r) view += " " + t.ValueAt(r, 0).AsText();
    views.push_back(view);
  });
  t.Next();
  t.Delete();  // ID 2
  AddTime(t, "cat", "P4", "2023-01-05 08:00");
  EXPECT_EQ(views, (std::vector<std::string>{"<-1: 1 2 3", ">-1: 1 3", "<+2: 1 3", ">+2: 1 3 4"}));
}

TEST_F(ViewNotificationTest, ValueAtReadsAnyRowWithoutMovingTheCursor) {
  Table t(*db_, "TimeHist");
  EXPECT_EQ(t.RowCount(), 0);  // closed
  t.Open();
  db_->StartTransaction({"TimeHist"});
  // One transaction holds all 200 appends. IDs run on from 4, so position 100 holds ID 101, which
  // BookmarkAt confirms.
  for (int i = 0; i < 200; ++i) AddTime(t, "u" + std::to_string(i), "PX", "2023-02-01 08:00");
  db_->Commit();
  t.First();
  t.MoveBy(1);
  const int user = t.FieldIndex("User ID");
  ASSERT_EQ(t.RowCount(), 203);
  EXPECT_EQ(t.ValueAt(202, user).AsText(), "u199");  // beyond the cursor's window
  EXPECT_EQ(t.ValueAt(0, user).AsText(), "amy");
  EXPECT_EQ(t.BookmarkAt(100), 101);
  // RecNo counts from one: First then MoveBy(1) is position 1, shown as 2.
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(t.FieldValue("User ID").AsText(), "bob");

  t.Edit();  // the pending edit stays out of ValueAt
  t.SetFieldValue("User ID", Value::Text("pending"));
  EXPECT_EQ(t.ValueAt(1, user).AsText(), "bob");
  t.Cancel();

  // Row 203 equals RowCount, so it is one past the end; the column FieldCount is likewise out of
  // range. None of these failures moves the cursor.
  EXPECT_THROW(t.ValueAt(203, user), EngineError);
  EXPECT_THROW(t.ValueAt(-1, user), EngineError);
  EXPECT_THROW(t.ValueAt(0, t.FieldCount()), EngineError);
  EXPECT_EQ(t.RecNo(), 2);
}

TEST_F(ViewNotificationTest, ListenersMayUnsubscribeDuringANotification) {
  Table t(*db_, "TimeHist");
  t.Open();
  std::vector<std::string> calls;
  ViewSubscription first, second, third;
  // The first listener drops itself and, by assigning an empty subscription, the second. So the
  // second is never called, the first hears only the Before phase, and the third still gets both.
  first = t.Subscribe([&](const ViewChange& c) {
    calls.push_back("first" + Describe(c));
    first.Unsubscribe();          // itself, while it runs
    second = ViewSubscription();  // a later listener, before its turn
  });
  second = t.Subscribe([&](const ViewChange& c) { calls.push_back("second" + Describe(c)); });
  third = t.Subscribe([&](const ViewChange& c) { calls.push_back("third" + Describe(c)); });
  t.Delete();
  EXPECT_EQ(calls, (std::vector<std::string>{"first<-0", "third<-0", "third>-0"}));
  EXPECT_FALSE(first.Subscribed());
  EXPECT_TRUE(third.Subscribed());

  ViewSubscription moved = std::move(third);
  EXPECT_FALSE(third.Subscribed());
  t.Close();
  // The count is three from the delete plus the Before and After of Close's reset, which reaches
  // the moved subscription.
  EXPECT_EQ(calls.size(), 5u);  // the moved subscription still hears
}

TEST_F(ViewNotificationTest, ASubscriptionMayOutliveItsTable) {
  ViewSubscription s;
  {
    Table t(*db_, "TimeHist");
    t.Open();
    s = Record(t);
  }  // closing on destruction is a reset
  EXPECT_EQ(seen_, Pairs({"reset"}));
  // Destroying the table ends the subscription; calling Unsubscribe afterwards must not fail.
  EXPECT_FALSE(s.Subscribed());
  s.Unsubscribe();
}

TEST_F(ViewNotificationTest, QueryResultsAnnounceOpeningEditsAndDeletes) {
  Query q(*db_);
  std::vector<std::string> seen;
  ViewSubscription s = q.Subscribe([&](const ViewChange& c) { seen.push_back(Describe(c)); });
  q.SetSql("SELECT ID, [User ID], Comments FROM TimeHist ORDER BY ID");
  q.Open();
  ASSERT_TRUE(q.FieldEditable(1));
  q.Next();
  q.Edit();
  q.SetFieldValue(2, Value::Text("seen"));
  q.Next();  // moving on before posting keeps the edit on its own row
  q.Post();
  // The posted value lands on row 1, where the edit began, not on row 2 where the cursor stood.
  EXPECT_EQ(q.ValueAt(1, 2).AsText(), "seen");
  EXPECT_TRUE(q.ValueAt(2, 2).IsNull());
  EXPECT_EQ(q.RecNo(), 3);
  // RecNo 3 is position 2, which is the "-2" in the expected notifications.
  q.Delete();
  q.Close();
  EXPECT_EQ(seen, Pairs({"reset", "~1", "-2", "reset"}));
  EXPECT_THROW(q.ValueAt(0, 0), EngineError);  // closed

  q.SetSql("SELECT [User ID], Count(*) AS N FROM TimeHist GROUP BY [User ID]");
  q.Open();
  EXPECT_FALSE(q.FieldEditable(0));
  // After ID 3 was deleted, only two groups remain, amy and bob, so row 2 is out of range.
  EXPECT_EQ(q.ValueAt(1, 0).AsText(), "bob");
  EXPECT_THROW(q.ValueAt(2, 0), EngineError);
  EXPECT_THROW(q.SetFieldValue(0, Value::Text("x")), EngineError);
}

}  // namespace
}  // namespace tikora::engine::test
