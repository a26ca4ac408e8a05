// The grid model over table objects and query results: structure checked by Qt's model tester
// while the data changes, edits through the data module's rules, reads that leave the cursor
// alone, and the locale's texts.
#include <sqlite3.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin_fixture.h"
#include "core/text_helpers.h"
#include "engine/query.h"
#include "gui/models/table_model.h"

namespace tikora::gui::test {
namespace {

using admin::TDM;
using admin::test::AdminTest;
using engine::Value;

// Qt's model tester, its failures collected as test failures.
class CheckedModel {
 public:
  // Warning mode makes the tester report each broken model rule as a message in the qt.modeltest
  // logging category instead of stopping the process, so the failures can be collected.
  explicit CheckedModel(QAbstractItemModel& model) {
    // Collect is installed as a plain function pointer and captures nothing, so it reaches this
    // instance's vector through the static pointer.
    failures_ = &messages_;
    // The handler that was in place is kept so the destructor can put it back.
    previous_ = qInstallMessageHandler(&Collect);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &model, QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  ~CheckedModel() {
    // The tester is destroyed first, while Collect is still installed and failures_ still points
    // here, so anything it reports on the way out is still collected.
    tester_.reset();
    qInstallMessageHandler(previous_);
    failures_ = nullptr;
    // gtest evaluates the streamed text only when the expectation fails, so front() is read only
    // when there is at least one message.
    EXPECT_TRUE(messages_.empty()) << messages_.front();
  }
  CheckedModel(const CheckedModel&) = delete;
  CheckedModel& operator=(const CheckedModel&) = delete;

 private:
  // Only messages in the qt.modeltest category that are above debug level count as failures. The
  // null check guards messages that carry no category before strcmp reads it.
  static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (failures_ && type != QtDebugMsg && context.category &&
        std::strcmp(context.category, "qt.modeltest") == 0)
      failures_->push_back(text.toStdString());
  }
  // Set only while a CheckedModel is alive. While it is null, Collect drops every message.
  static inline std::vector<std::string>* failures_ = nullptr;
  std::vector<std::string> messages_;
  QtMessageHandler previous_ = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

// On failure, ASSERT_EQ returns from Exec only and prints SQLite's message. A null message becomes
// an empty text so the stream is never given a null pointer.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// Runs SQL on a table file past the engine, as a fast setup (one transaction).
void RawSql(const std::string& file, const char* sql) {
  // The connection is opened directly on the table file, without the engine.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  Exec(db, sql);
  sqlite3_close(db);
}

// A role with no value gives an invalid QVariant, which converts to an empty string. So a cell
// with no text compares equal to "".
std::string Text(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole) {
  return model.data(model.index(row, column), role).toString().toStdString();
}

class TableModelTest : public AdminTest {
 protected:
  // `rows` log-ins "user0000000", ... with LastIn 2024-01-01 08:00 plus one minute per row.
  void FillUsers(int rows) {
    // The recursive CTE yields i = 0 to rows - 1 in a single statement. Row i gets the login
    // user%07d and a time i minutes after 08:00. For example, i = 500000 is 347 days, 5 hours and
    // 20 minutes later, which is 2024-12-13 13:20, the value the million-row test expects.
    const std::string sql =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
        std::to_string(rows) +
        ") INSERT INTO Users (LoginID, LastIn) SELECT printf('user%07d', i), "
        "strftime('%Y-%m-%d %H:%M:%f', '2024-01-01 08:00', printf('+%d minutes', i)) FROM n;"
        "COMMIT;";
    // The BEGIN/COMMIT around the insert makes the million rows a single write instead of one
    // commit per row.
    RawSql(data_ + "Users.DAT", sql.c_str());
  }
};

TEST_F(TableModelTest, AMillionRowsOpenAndReadByPositionWhileOthersDelete) {
  FillUsers(1'000'000);
  engine::Database db(data_);
  engine::Table users(db, "Users");
  users.Open();
  // The model reads the already opened table, and prompter_ receives whatever it would show the
  // user.
  TableModel model(users, prompter_);
  {
    // Scoped so that the tester is gone before the check on the prompter below.
    CheckedModel checked(model);
    ASSERT_EQ(model.rowCount(), 1'000'000);
    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "LastIn");
    // Reading the last row by position must not need a scan that moves the table's cursor.
    EXPECT_EQ(Text(model, 999'999, 0), "user0999999");
    // Row 500000 is 500000 minutes after the first row's time, as traced in FillUsers.
    EXPECT_EQ(Text(model, 500'000, 1),
              FormatLocaleDateTime(EncodeDateTime({2024, 12, 13}, {13, 20, 0})));
    EXPECT_EQ(Text(model, 500'000, 2), "");  // empty timestamp
    // After reads at rows 999999 and 500000, the cursor is still on record 1, so the model reads
    // by position beside the cursor.
    EXPECT_EQ(users.RecNo(), 1);             // painting never moves the cursor

    // Another process deletes every thousandth log-in; a refresh shows it.
    RawSql(data_ + "Users.DAT", "DELETE FROM Users WHERE rowid % 1000 = 0");
    // The delete went straight to the file, outside the engine, so the model learns of it only
    // through Refresh.
    model.Refresh();
    // Rowids 1000, 2000, up to 1000000 are deleted, which is 1000 rows.
    EXPECT_EQ(model.rowCount(), 999'000);
    // Position 998 is rowid 999, which is login user0000998. Position 999 skips the deleted rowid
    // 1000 and lands on rowid 1001.
    EXPECT_EQ(Text(model, 998, 0), "user0000998");
    EXPECT_EQ(Text(model, 999, 0), "user0001000");  // rowid 1000 is gone
  }
  // Reading a million rows and refreshing showed no message to the user.
  EXPECT_TRUE(prompter_.Texts().empty());
}

TEST_F(TableModelTest, FollowsRowsPostedAndDeletedThroughTheCursor) {
  // Unlike the first test, the rows here change through the table's own cursor, and the model
  // follows them without a Refresh.
  TDM& dm = StartDataModule();
  engine::Table& hist = dm.tblHist();
  TableModel model(hist, prompter_);
  CheckedModel checked(model);
  AddTime(hist, "amy", "P1", "2024-01-02 08:00", "2024-01-02 09:00");
  AddTime(hist, "bob", "P2", "2024-01-02 10:00");
  ASSERT_EQ(model.rowCount(), 2);
  // Model columns follow the table's field order, so the table's field index doubles as the model
  // column.
  const int user = hist.FieldIndex("User ID");
  EXPECT_EQ(Text(model, 1, user), "bob");

  hist.First();
  hist.Edit();
  hist.SetFieldValue("User ID", Value::Text("ann"));
  hist.Post();
  // Posting through the cursor updates the row already on show.
  EXPECT_EQ(Text(model, 0, user), "ann");
  hist.Delete();
  // Deleting the current record removes its model row, and bob moves up to row 0.
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Text(model, 0, user), "bob");
  hist.Close();
  // A closed table has no fields, so the model also reports zero columns.
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
  hist.Open();
  // Reopening brings back only the row that survived the delete.
  EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(TableModelTest, EditsGoThroughTheDataModuleRules) {
  AddRow(data_, "TimeHist", {{"User ID", Value::Text("amy")}, {"Printed", Value::Boolean(true)}});
  AddRow(data_, "TimeHist", {{"User ID", Value::Text("bob")}});
  // With the security switch on and printed edits not allowed, the first row, which is marked
  // Printed, cannot be changed.
  secure_.SetSecuritySwitch(true);
  config_->AllowPrintedEdits = false;
  TDM& dm = StartDataModule();
  engine::Table& hist = dm.tblHist();
  TableModel model(hist, prompter_);
  CheckedModel checked(model);
  const int comments = hist.FieldIndex("Comments");
  const int start = hist.FieldIndex("Start Time");

  // A printed record is refused silently; the view keeps the stored value.
  EXPECT_FALSE(model.setData(model.index(0, comments), "changed"));
  // The refused edit left the stored empty comment in place and raised no prompt.
  EXPECT_EQ(Text(model, 0, comments), "");
  EXPECT_TRUE(prompter_.Texts().empty());
  // No edit was left open by the refusal.
  EXPECT_EQ(hist.state(), engine::TableState::Browse);

  // Typed in the locale's format, stored, and shown the same way.
  const DateTime when = EncodeDateTime({2024, 3, 1}, {7, 30, 0});
  // The date text is produced by the same locale formatter the model uses to show it, so the parse
  // and the display must agree.
  EXPECT_TRUE(
      model.setData(model.index(1, start), QString::fromStdString(FormatLocaleDateTime(when))));
  EXPECT_TRUE(model.setData(model.index(1, comments), "on site"));
  EXPECT_EQ(Text(model, 1, comments), "on site");
  EXPECT_EQ(Text(model, 1, start), FormatLocaleDateTime(when));
  // The grid edit leaves the cursor on the edited record: model row 1 is record 2.
  EXPECT_EQ(hist.RecNo(), 2);

  // Text the field cannot take is shown and nothing changes.
  EXPECT_FALSE(model.setData(model.index(1, start), "not a date"));
  // Text that cannot be parsed gives exactly one error message, unlike the silent refusal of the
  // printed record.
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].kind, MessageKind::Error);
  EXPECT_EQ(Text(model, 1, start), FormatLocaleDateTime(when));

  // The auto-numbered field is not editable; the others are.
  EXPECT_FALSE(model.flags(model.index(1, hist.FieldIndex("ID"))) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.flags(model.index(1, comments)) & Qt::ItemIsEditable);

  // A second Database reads the file, which shows that the grid edits were posted and are not just
  // pending in the model's table.
  engine::Database other(data_);
  engine::Table stored(other, "TimeHist");
  stored.Open();
  stored.Last();
  EXPECT_EQ(stored.FieldValue("Comments").AsText(), "on site");
  EXPECT_EQ(stored.FieldValue("Start Time").AsDateTime(), when);
  stored.First();
  // The refused edit on the first record wrote nothing.
  EXPECT_TRUE(stored.FieldValue("Comments").IsNull());
}

TEST_F(TableModelTest, ARefusedPostIsShownCancelledAndTheStoredValueShowsAgain) {
  AddRow(data_, "Accounts", {{"Charge Account", Value::Text("A1")}, {"Rate", Value::Float(12.5)}});
  TDM& dm = StartDataModule();
  engine::Table& accounts = dm.tblAccts();
  TableModel model(accounts, prompter_);
  CheckedModel checked(model);
  const int key = accounts.FieldIndex("Charge Account");
  // Emptying the required key is refused when it is posted.
  EXPECT_FALSE(model.setData(model.index(0, key), ""));  // a required field
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  // The message names the field that refused the value.
  EXPECT_NE(prompter_.Messages()[0].text.find("Charge Account"), std::string::npos);
  // The failed post was cancelled, so no edit remains open.
  EXPECT_EQ(accounts.state(), engine::TableState::Browse);
  EXPECT_EQ(Text(model, 0, key), "A1");

  // While a form edits the table, a grid edit is refused and the form's edit stays.
  accounts.Edit();
  // This imitates a form that is part way through an edit on the same table.
  accounts.SetFieldValue("Description", Value::Text("pending"));
  // The grid may not take over an edit that is already open.
  EXPECT_FALSE(model.setData(model.index(0, accounts.FieldIndex("Description")), "grid"));
  EXPECT_EQ(accounts.state(), engine::TableState::Edit);
  EXPECT_EQ(accounts.FieldValue("Description").AsText(), "pending");
  // Cancel ends the form's edit, so the table is back in Browse when the test ends.
  accounts.Cancel();
}

TEST_F(TableModelTest, BooleansAreCheckBoxesAndNumbersAlignRight) {
  AddRow(data_, "Accounts", {{"Charge Account", Value::Text("A1")}, {"Rate", Value::Float(12.5)}});
  TDM& dm = StartDataModule();
  engine::Table& accounts = dm.tblAccts();
  TableModel model(accounts, prompter_);
  CheckedModel checked(model);
  const QModelIndex active = model.index(0, accounts.FieldIndex("Active"));
  // The new row took the Active field's default, which is shown as checked.
  EXPECT_EQ(model.data(active, Qt::CheckStateRole).toInt(), Qt::Checked);  // the field's default
  // A boolean has no display text, only its check box.
  EXPECT_FALSE(model.data(active, Qt::DisplayRole).isValid());
  EXPECT_TRUE(model.flags(active) & Qt::ItemIsUserCheckable);

  // A check box is written through CheckStateRole, and the value lands in the table's field.
  EXPECT_TRUE(model.setData(active, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(model.data(active, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(accounts.FieldValue("Active").AsBoolean());
  EXPECT_TRUE(model.setData(active, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(accounts.FieldValue("Active").AsBoolean());

  const QModelIndex rate = model.index(0, accounts.FieldIndex("Rate"));
  EXPECT_EQ(model.data(rate).toString().toStdString(), FormatLocaleFloat(12.5));
  EXPECT_EQ(model.data(rate, Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
  // Column 0, Charge Account, is text, so it carries no alignment and the view's default applies.
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::TextAlignmentRole).isValid());
}

TEST_F(TableModelTest, DatesShowInTheLocaleFormat) {
  AddRow(data_, "TimeHist",
         {{"User ID", Value::Text("amy")},
          {"Start Time", Value::Date(EncodeDateTime({2023, 1, 31}, {9, 30, 5}))},
          {"End Time", Value::Date(EncodeDate(2023, 2, 1))}});
  engine::Database db(data_);
  engine::Table hist(db, "TimeHist");
  hist.Open();
  TableModel model(hist, prompter_);
  const std::string start = Text(model, 0, hist.FieldIndex("Start Time"));
  const std::string end = Text(model, 0, hist.FieldIndex("End Time"));
  // Passing nullptr only queries the current LC_TIME locale and changes nothing. The exact texts
  // are checked only for German and C locales; in any other locale the test compares with the
  // formatter.
  const std::string locale = std::setlocale(LC_TIME, nullptr);
  if (locale.rfind("de_DE", 0) == 0) {
    EXPECT_EQ(start, "31.01.2023 09:30:05");
    // End Time is a date at midnight, so the time part is left out.
    EXPECT_EQ(end, "01.02.2023");  // midnight: the date alone
  } else if (locale == "C" || locale.rfind("C.", 0) == 0) {
    EXPECT_EQ(start, "01/31/2023 09:30:05");
    EXPECT_EQ(end, "02/01/2023");
  } else {
    EXPECT_EQ(start, FormatLocaleDateTime(EncodeDateTime({2023, 1, 31}, {9, 30, 5})));
  }
}

// A query's columns can be edited only where they map to a stored field. Grouped or computed
// columns are read-only.
TEST_F(TableModelTest, QueryResultsReadOnlyUnlessLive) {
  AddRow(data_, "TimeHist", {{"User ID", Value::Text("amy")}, {"Account", Value::Text("P1")}});
  AddRow(data_, "TimeHist", {{"User ID", Value::Text("bob")}, {"Account", Value::Text("P1")}});
  TDM& dm = StartDataModule();
  engine::Query& query = dm.Qry1();
  TableModel model(query, prompter_);
  CheckedModel checked(model);
  query.SetSql("SELECT Account, Count(*) AS Records FROM TimeHist GROUP BY Account");
  query.Open();
  // Both rows have account P1, so GROUP BY gives one row, whose count is 2.
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Records");
  EXPECT_EQ(Text(model, 0, 1), "2");
  // The count is a number, so it aligns right like the float column of a table.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  // Editing an aggregate row is refused.
  EXPECT_FALSE(model.setData(model.index(0, 0), "P9"));

  query.SetSql("SELECT [User ID], Comments, 1 + 1 AS Two FROM TimeHist ORDER BY [User ID]");
  query.Open();
  ASSERT_EQ(model.rowCount(), 2);
  // Column 2 is the computed 1 + 1, which has no stored field behind it.
  EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);  // computed
  // The cursor is on row 0, while the edit below goes to row 1.
  query.First();
  EXPECT_TRUE(model.setData(model.index(1, 1), "late"));
  EXPECT_EQ(Text(model, 1, 1), "late");
  // The edit did not move or reorder the query's rows: row 1 is still bob.
  EXPECT_EQ(dm.Qry1().ValueAt(1, 0).AsText(), "bob");
  // CountRows reads the table file, so the edit reached the stored data.
  EXPECT_EQ(CountRows(data_, "TimeHist", "Comments = 'late'"), 1);

  query.Close();
  // Closing the query empties the model, just as closing a table does.
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(prompter_.Texts().empty());
}

}  // namespace
}  // namespace tikora::gui::test
