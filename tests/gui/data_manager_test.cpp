// The data manager driven as a person would: the table list, the grid (cells, titles, the choice
// column, Enter and the navigator), the menus, the clipboard, and the dialogs behind them, with
// file dialogs and questions answered through their seams.
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <fstream>
#include <set>

#include "admin/csv_transfer.h"
#include "admin/data_access.h"
#include "admin/record_operations.h"
#include "admin/services.h"
#include "core/ini_file.h"
#include "core/security.h"
#include "engine/database.h"
#include "gui/dialogs/archive_dialog.h"
#include "gui/dialogs/find_replace_dialog.h"
#include "gui/dialogs/sql_editor.h"
#include "gui/models/grid_model.h"
#include "gui/models/pick_list.h"
#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"
#include "gui/windows/data_manager.h"
#include "gui/windows/record_page.h"
#include "gui_fixture.h"

namespace tikora::gui::test {
namespace {

// Answers file dialogs from a queue (nothing queued: the dialog is cancelled) and records what
// each dialog proposed.
class ScriptedChooser : public FileChooser {
 public:
  // Each call appends one answer, and answers are handed out first in, first out to whichever
  // dialog asks next, whether it is a folder, open or save dialog. Queuing std::nullopt cancels
  // exactly that one dialog.
  void Queue(std::optional<std::string> answer) { answers_.push_back(std::move(answer)); }
  // Holds one entry per dialog that was shown, cancelled ones included. Tests compare its size
  // before and after a command to prove that no dialog opened.
  const std::vector<std::string>& Starts() const { return starts_; }

  // The parent and the caption are ignored; only the proposed start path is kept, through Next.
  std::optional<std::string> ChooseFolder(QWidget*, const std::string&,
                                          const std::string& start) override {
    return Next(start);
  }
  std::optional<std::string> ChooseOpenFile(QWidget*, const std::string&, const std::string& start,
                                            const std::string&) override {
    return Next(start);
  }
  // The last pointer argument is left untouched, so the caller gets back whatever it held before
  // the call.
  std::optional<std::string> ChooseSaveFile(QWidget*, const std::string&, const std::string& start,
                                            const std::string&, std::string*) override {
    return Next(start);
  }

 private:
  // Records the start path before looking at the queue, so a dialog answered with a cancel still
  // shows up in Starts().
  std::optional<std::string> Next(const std::string& start) {
    starts_.push_back(start);
    if (answers_.empty()) return std::nullopt;
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  // A deque, so answers can be taken from the front in the order they were queued.
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::string> starts_;
};

// Every test gets a fresh data module with demo data and this fixture's chooser installed. At most
// one data manager window exists at a time, owned by window_.
class DataManagerTest : public GuiTest {
 protected:
  // Asks the base fixture for its demo data; the fixed row counts below (4 accounts, 2 work
  // groups, 12 history records) assume it.
  bool WithDemoData() const override { return true; }

  // The order matters: the base fixture comes first, then the data module, then the chooser, so
  // every file dialog a window opens goes to chooser_.
  void SetUp() override {
    GuiTest::SetUp();
    StartDataModule();
    SetFileChooser(&chooser_);
  }
  // The window is destroyed first, while the chooser is still installed and the base fixture has
  // not yet torn down the data it uses.
  void TearDown() override {
    window_.reset();
    SetFileChooser(nullptr);
    GuiTest::TearDown();
  }

  // LastTable is stored before the constructor runs, so the constructor picks that list entry.
  // Assigning window_ destroys any earlier window. The wait for activation lets window shortcuts
  // such as Ctrl+D reach it.
  TfrmTables& Open(int last_table = kEntryAccounts) {
    config_->LastTable = static_cast<std::int16_t>(last_table);
    window_ = std::make_unique<TfrmTables>(*config_, *dm_, prompter_);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }

  // The texts of one grid column, top to bottom (data rows only).
  std::vector<std::string> GridColumn(const std::string& field) {
    // Column 0 is the choice column, so the search starts at 1. If two titles matched, the last
    // one would win. A missing title fails the test and prints the field name.
    GridModel& m = *window_->Model();
    int column = -1;
    for (int c = 1; c < m.columnCount(); ++c)
      if (m.headerData(c, Qt::Horizontal).toString().toStdString() == field) column = c;
    EXPECT_GE(column, 1) << field;
    std::vector<std::string> texts;
    for (int row = 0; row < m.DataRowCount(); ++row)
      texts.push_back(m.data(m.index(row, column)).toString().toStdString());
    return texts;
  }

  // Unlike GridColumn, this returns the first match and gives -1 for an unknown title without
  // failing the test.
  int ColumnOf(const std::string& field) {
    GridModel& m = *window_->Model();
    for (int c = 1; c < m.columnCount(); ++c)
      if (m.headerData(c, Qt::Horizontal).toString().toStdString() == field) return c;
    return -1;
  }

  // Ticks the choice box of `row` from the keyboard (Space on the choice column).
  void Choose(int row) {
    // The grid takes focus first so that the Space key reaches it and not another widget. Column 0
    // of the row is the choice box.
    QTableView* grid = window_->Grid();
    grid->setFocus();
    grid->setCurrentIndex(window_->Model()->index(row, 0));
    QTest::keyClick(grid, Qt::Key_Space);
  }

  // Clicks 4 pixels inside the left edge of the section, halfway down the header. The click uses
  // viewport coordinates, so it also hits sections that are scrolled.
  void ClickTitle(int column) {
    QHeaderView* header = window_->Grid()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
  }

  // Writes in binary mode so "\r\n" line ends reach the file exactly as given. Returns the full
  // path, ready to be queued as a chooser answer.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Returns "(none)" when nothing was asked. A failed comparison then prints readable text, and
  // back() is never called on an empty list.
  std::string LastQuestion() const {
    return prompter_.Questions().empty() ? "(none)" : prompter_.Questions().back().text;
  }
  std::string LastMessage() const {
    return prompter_.Messages().empty() ? "(none)" : prompter_.Messages().back().text;
  }

  // Lives as long as the fixture; SetUp installs it by pointer and TearDown removes it.
  ScriptedChooser chooser_;
  // Kept here so Open can replace the window and TearDown can destroy it before the data module
  // goes away.
  std::unique_ptr<TfrmTables> window_;
};

// Runs `body` on the modal dialog that opens next.
template <typename Body>
void WithNextModal(Body body) {
  // A zero timer fires at the next turn of the event loop. When the command opens a modal dialog,
  // that turn happens inside the dialog's own loop, so activeModalWidget is that dialog. Register
  // this before triggering the command. ASSERT_NE only returns from this lambda.
  QTimer::singleShot(0, [body] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    body(modal);
  });
}

// Checks the captions of all listed actions, the top menu order and the navigator hints against
// their fixed texts.
TEST_F(DataManagerTest, MenusCarryTheirCaptionsAndShortcuts) {
  TfrmTables& w = Open();
  EXPECT_EQ(w.windowTitle(), "Data Manager");
  const std::pair<const char*, const char*> items[] = {
      {"ExporttoCSV1", "&Export to CSV"},
      {"ImportCSVFile1", "I&mport CSV File"},
      {"ExporttoXLSX1", "Export to &XLSX"},
      {"NewSQLFile1", "&New SQL File"},
      {"EditSQLFile1", "E&dit SQL File"},
      {"ViewSQL1", "&Open SQL File"},
      {"Repair1", "&Reindex Table"},
      {"Close1", "&Close"},
      {"Find1", "&Find"},
      {"Replace1", "&Replace"},
      {"Copy1", "&Copy"},
      {"Paste1", "&Paste"},
      {"Cut1", "C&ut"},
      {"DeleteRecord1", "&Delete Selected Records"},
      {"DeleteAllRecords1", "Delete &All Records"},
      {"ArchiveHistoryData1", "A&rchive History Data"},
      {"ArchiveSelectedRecords1", "Archive Se&lected Records"},
      {"UnarchiveArchivedData1", "U&narchive Archived Data"},
      {"RestoreSelectedArchivedRecords1", "Unarchive Selec&ted Archived Records"},
      {"Backup1", "&Backup Data"},
      {"Restoredata1", "&Restore data"},
      {"DataViews1", "&Data Views"},
      {"DBEngineManual1", "DB &Engine Manual"},
  };
  // Every listed action must exist. Only "DeleteRecord1" carries a shortcut (Ctrl+D); all the
  // others must have none.
  for (const auto& [name, caption] : items) {
    QAction* action = w.Action(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_EQ(action->text().toStdString(), caption);
    EXPECT_EQ(action->shortcut().toString().toStdString(),
              std::string(name) == "DeleteRecord1" ? "Ctrl+D" : "")
        << name;
  }
  // Separators are recorded as "-", so the check also fixes where the separator sits before Help.
  QStringList top;
  for (QAction* action : w.findChild<QMenuBar*>("MainMenu1")->actions())
    top << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(top, QStringList({"&File", "&Search", "&Records", "-", "&Help"}));

  // The navigator: nine buttons with their hints.
  const std::pair<const char*, const char*> buttons[] = {
      {"nbFirst", "First record"}, {"nbPrior", "Prior record"},   {"nbNext", "Next record"},
      {"nbLast", "Last record"},   {"nbInsert", "Insert record"}, {"nbDelete", "Delete record"},
      {"nbPost", "Post edit"},     {"nbCancel", "Cancel edit"},   {"nbRefresh", "Refresh data"}};
  // All nine navigator buttons must exist under these object names, each with its exact tooltip.
  for (const auto& [name, hint] : buttons) {
    auto* button = w.findChild<QToolButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->toolTip().toStdString(), hint);
  }
  // "Unarchive Selected Archived Records" shows only with the archive entry.
  EXPECT_FALSE(w.Action("RestoreSelectedArchivedRecords1")->isVisible());
  // Choosing the archive entry is what makes the restore action visible.
  w.SelectEntry(kEntryArchive);
  EXPECT_TRUE(w.Action("RestoreSelectedArchivedRecords1")->isVisible());
}

// A stored Security or SQL-file entry falls back to Accounts; the History and Work Groups entries
// are kept.
TEST_F(DataManagerTest, StoredLastTableChoosesTheListEntry) {
  const struct {
    int stored;
    int selected;
  } cases[] = {{kEntrySecurity, kEntryAccounts},
               {kEntrySqlFile, kEntryAccounts},
               {kEntryHistory, kEntryHistory},
               {kEntryWorkGroups, kEntryWorkGroups}};
  // Each case opens its own window and resets it at the end, so no state carries over into the
  // next case.
  for (const auto& c : cases) {
    TfrmTables& w = Open(c.stored);
    EXPECT_EQ(w.SelectedEntry(), c.selected) << c.stored;
    EXPECT_TRUE(
        w.TableList()->findChild<QRadioButton*>(QString("entry%1").arg(c.selected))->isChecked());
    // Expected rows per entry in the demo data: History 12, Work Groups 2, Accounts 4.
    EXPECT_EQ(w.Model()->DataRowCount(), c.selected == kEntryHistory      ? 12
                                         : c.selected == kEntryWorkGroups ? 2
                                                                          : 4);
    window_.reset();
  }
  EXPECT_TRUE(chooser_.Starts().empty());  // no SQL file was asked for
}

TEST_F(DataManagerTest, CopyPasteAndDeleteThroughTheClipboardAndChoiceColumn) {
  TfrmTables& w = Open(kEntryItems);  // Items: three fields
  // Copy with no row chosen empties the clipboard text.
  QGuiApplication::clipboard()->setText("left over");
  // Copy is triggered while no row is chosen in the choice column.
  w.Action("Copy1")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

  // A pasted line of two values sets the first two fields and leaves the third empty.
  QGuiApplication::clipboard()->setText("\"A1\",\"First\"\n");
  // The pasted row is read back only after Refresh reloads the grid. "A1" is listed before
  // "HOSTING" and "TRAVEL".
  w.Action("Paste1")->trigger();
  w.NavigatorClick("nbRefresh");
  EXPECT_EQ(GridColumn("ItemID"), (std::vector<std::string>{"A1", "HOSTING", "TRAVEL"}));
  EXPECT_EQ(GridColumn("Description")[0], "First");
  EXPECT_EQ(GridColumn("Cost")[0], "");

  // Rows chosen in the check-box column are copied in the order they were chosen.
  Choose(2);
  // Row 2 is TRAVEL and row 0 is A1, chosen in that order; the copy below follows the choice
  // order, not the grid order.
  Choose(0);
  EXPECT_TRUE(w.Model()->IsChosen(0));
  EXPECT_EQ(w.Model()->Choice().size(), 2u);
  w.Action("Copy1")->trigger();
  // Each field is quoted and each line ends with "\r\n". The currency text is built with
  // FieldText, the same formatting the application uses, so it does not depend on the locale.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "\"TRAVEL\",\"Travel (per km)\",\"" +
                admin::FieldText(engine::FieldType::Currency, engine::Value::Float(0.3)) +
                "\"\r\n\"A1\",\"First\",\"\"\r\n");

  // Delete selected asks, deletes the chosen rows and ends on the first row.
  prompter_.QueueAnswer(Answer::Ok);
  // Ctrl+D is the shortcut of "DeleteRecord1". The Ok queued just before answers its question.
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(LastQuestion(), "Delete selected records?");
  // TRAVEL and A1 were the chosen rows; only HOSTING remains.
  EXPECT_EQ(GridColumn("ItemID"), (std::vector<std::string>{"HOSTING"}));
  EXPECT_EQ(w.Grid()->currentIndex().row(), 0);

  // With none chosen, it asks and deletes nothing.
  prompter_.QueueAnswer(Answer::Ok);
  // The choice was used up by the delete before, so the question is asked, answered Ok, and
  // nothing is removed.
  w.Action("DeleteRecord1")->trigger();
  EXPECT_EQ(GridColumn("ItemID"), (std::vector<std::string>{"HOSTING"}));
  EXPECT_EQ(w.Grid()->currentIndex().row(), 0);
}

// The table named in the question follows the current form page (Clients here, while the entry is
// Job Codes). Cancel keeps both demo clients.
TEST_F(DataManagerTest, DeleteAllNamesTheTableOfThePageOrEntry) {
  TfrmTables& w = Open(kEntryJobCodes);
  w.Pages()->setCurrentIndex(kPageClients);
  prompter_.QueueAnswer(Answer::Cancel);
  w.Action("DeleteAllRecords1")->trigger();
  EXPECT_EQ(LastQuestion(), "Delete all records in the Clients table?");
  EXPECT_EQ(dm_->tblClient().RecordCount(), 2);

  // On the grid page the list entry decides, so Work Groups is the table that is emptied.
  w.Pages()->setCurrentIndex(kPageDetail);
  w.SelectEntry(kEntryWorkGroups);
  prompter_.QueueAnswer(Answer::Ok);
  w.Action("DeleteAllRecords1")->trigger();
  EXPECT_EQ(LastQuestion(), "Delete all records in the Work Groups table?");
  EXPECT_EQ(w.Model()->DataRowCount(), 0);
}

// On a form page, each of these eight commands shows kDetailViewOnly exactly once. The ASSERT
// stops the loop before LastMessage could read a message from an earlier command.
TEST_F(DataManagerTest, CommandsThatNeedTheGridRefuseOnFormPages) {
  TfrmTables& w = Open(kEntryHistory);
  w.Pages()->setCurrentIndex(kPageHistory);
  for (const char* name : {"DeleteRecord1", "Repair1", "ExporttoCSV1", "ImportCSVFile1",
                           "ExporttoXLSX1", "Find1", "Replace1", "ArchiveSelectedRecords1"}) {
    const std::size_t before = prompter_.Messages().size();
    w.Action(name)->trigger();
    ASSERT_EQ(prompter_.Messages().size(), before + 1) << name;
    EXPECT_EQ(LastMessage(), kDetailViewOnly) << name;
  }
  // Export and import were refused before they asked for a file.
  EXPECT_TRUE(chooser_.Starts().empty());
  // The archive commands first check the list entry.
  w.Pages()->setCurrentIndex(kPageDetail);
  // With Clients as the entry, both archive commands stop with their table message before any
  // dialog opens.
  w.SelectEntry(kEntryClients);
  w.Action("ArchiveHistoryData1")->trigger();
  EXPECT_EQ(LastMessage(), "This operation can only be performed on the Time History table.");
  w.Action("UnarchiveArchivedData1")->trigger();
  EXPECT_EQ(LastMessage(),
            "This operation can only be performed on the Time History Archive table.");
}

// A second process keeps the table open while reindex runs, and the test then checks that the
// window recovers.
TEST_F(DataManagerTest, ReindexReportsATableAnotherProcessHolds) {
  TfrmTables& w = Open(kEntryWorkGroups);
  w.Action("Repair1")->trigger();
  // With no other user of Work Groups, reindex answers kReindexNotNeeded.
  EXPECT_EQ(LastMessage(), admin::kReindexNotNeeded);

  // "ready" carries one byte from the child once it has the table open. "done" carries one byte
  // from the parent to let the child close the table and exit.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string dir = data_;
  const pid_t child = fork();
  // The child opens WorkGrp through a database of its own and exits with 0 only if both pipe steps
  // succeeded. The database and table are destroyed when the try block ends. _exit then ends the
  // child without running the parent process's atexit handlers or flushing its stdio.
  if (child == 0) {
    int rc = 1;
    try {
      engine::Database db(dir);
      engine::Table t(db, "WorkGrp");
      t.Open();
      char c = 1;
      if (write(ready[1], &c, 1) == 1 && read(done[0], &c, 1) == 1) rc = 0;
    } catch (...) {
    }
    _exit(rc);
  }
  char c = 0;
  // Blocks until the child holds the table, so the reindex below is certain to meet it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The reindex is refused with kReindexInUse, and the table comes back open in shared mode with
  // its rows shown.
  w.Action("Repair1")->trigger();
  EXPECT_EQ(LastMessage(), admin::kReindexInUse);
  EXPECT_TRUE(dm_->tblWGrp().Active());
  EXPECT_FALSE(dm_->tblWGrp().Exclusive());
  EXPECT_EQ(w.Model()->DataRowCount(), 2);  // the grid shows the table again
  // Releases the child, reaps it, and checks its exit code, which proves the child's side of the
  // handshake worked.
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent closes all four pipe ends, including those it never used.
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(DataManagerTest, TitleClicksOrderTheTablesThatTakeAnOrder) {
  TfrmTables& w = Open(kEntryWorkGroups);
  // Pastes one work group row whose "User ID" is zed; before any click it is listed first.
  QGuiApplication::clipboard()->setText("\"Alpha\",\"zed\"\n");
  w.Action("Paste1")->trigger();
  w.NavigatorClick("nbRefresh");
  EXPECT_EQ(GridColumn("User ID"), (std::vector<std::string>{"zed", "Administrator", "jsmith"}));
  // One click on the title orders the grid by that column, ascending, and puts the sort indicator
  // there.
  ClickTitle(ColumnOf("User ID"));
  EXPECT_EQ(GridColumn("User ID"), (std::vector<std::string>{"Administrator", "jsmith", "zed"}));
  EXPECT_EQ(w.Grid()->horizontalHeader()->sortIndicatorSection(), ColumnOf("User ID"));

  // Items: the column is marked, the order stays.
  w.SelectEntry(kEntryItems);
  // Items do not take an order: the indicator moves to Cost, but the rows stay in their order.
  ClickTitle(ColumnOf("Cost"));
  EXPECT_EQ(GridColumn("ItemID"), (std::vector<std::string>{"HOSTING", "TRAVEL"}));
  EXPECT_EQ(w.Grid()->horizontalHeader()->sortIndicatorSection(), ColumnOf("Cost"));

  // Closing puts the work groups back in key order.
  w.SelectEntry(kEntryWorkGroups);
  // After Close, a plain cursor over the table finds zed in field 1 of the first record again.
  w.Action("Close1")->trigger();
  admin::TableCursor groups(dm_->tblWGrp());
  groups.First();
  EXPECT_EQ(groups.FieldValue(1).AsText(), "zed");
}

// Close stores the list entry and the window size, closes the security table, and the next window
// starts from what was stored.
TEST_F(DataManagerTest, ClosingStoresPlacementAndListPosition) {
  TfrmTables& w = Open(kEntryAccounts);
  w.SelectEntry(kEntryInvoices);
  // Sets a known geometry, so the stored width and height can be compared exactly.
  w.setGeometry(40, 50, 900, 640);
  w.Action("Close1")->trigger();
  // Close accepts the dialog. LastTable goes to the station file under "Defaults"; size and
  // maximized state go to the user file under "frmTables".
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(config_->LastTable, kEntryInvoices);
  EXPECT_EQ(IniFile(config_->StationIniFile()).ReadInteger("Defaults", "LastTable", -1),
            kEntryInvoices);
  const IniFile user(config_->UserIniFile);
  EXPECT_EQ(user.ReadInteger("frmTables", "Width", 0), w.geometry().width());
  EXPECT_EQ(user.ReadInteger("frmTables", "Height", 0), w.geometry().height());
  EXPECT_FALSE(user.ReadBool("frmTables", "Maximized", true));
  EXPECT_FALSE(dm_->tblSecure().Active());

  // The next window opens where this one was.
  window_.reset();
  // Opening with the stored entry brings back the Invoices entry and the 900 by 640 size; the
  // position is not checked.
  TfrmTables& again = Open(config_->LastTable);
  EXPECT_EQ(again.SelectedEntry(), kEntryInvoices);
  EXPECT_EQ(again.geometry().size(), QSize(900, 640));
}

TEST_F(DataManagerTest, GridEditsNewRowsAndRefusals) {
  TfrmTables& w = Open(kEntryItems);
  QTableView* grid = w.Grid();
  GridModel& m = *w.Model();
  // Insert shows a new last row; typing and Enter move along like Tab; Post stores it.
  w.NavigatorClick("nbInsert");
  ASSERT_TRUE(m.HasPendingRow());
  EXPECT_EQ(grid->currentIndex().row(), m.PendingRow());
  // Lets queued events run, so the typing below goes to whichever widget has the focus by then.
  QApplication::processEvents();
  QTest::keyClicks(QApplication::focusWidget(), "NEW");
  // Return moves on to the next column as Tab would: from ItemID to Description.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(grid->currentIndex().column(), ColumnOf("Description"));
  // Post stores the pending row as a third record in the table.
  w.findChild<QToolButton*>("nbPost")->click();
  EXPECT_FALSE(m.HasPendingRow());
  EXPECT_EQ(GridColumn("ItemID"), (std::vector<std::string>{"HOSTING", "TRAVEL", "NEW"}));
  EXPECT_EQ(dm_->tblItems().RecordCount(), 3);

  // A new row left untouched is cancelled when the user moves off it.
  w.NavigatorClick("nbInsert");
  // Moving the current cell off an untouched new row cancels it, so the count stays at 3.
  grid->setCurrentIndex(m.index(0, 1));
  EXPECT_FALSE(m.HasPendingRow());
  EXPECT_EQ(m.DataRowCount(), 3);

  // Delete from the grid asks first.
  prompter_.QueueAnswer(Answer::Cancel);
  // Ctrl+Delete in the grid asks "Delete record?"; Cancel leaves all three rows.
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(LastQuestion(), "Delete record?");
  EXPECT_EQ(m.DataRowCount(), 3);
}

// Post and closing take over what was typed last, where the focus still is: a form page's edit
// box that was not left, a grid cell whose editor is open.
TEST_F(DataManagerTest, PostAndClosingKeepWhatWasTypedLast) {
  TfrmTables& w = Open(kEntryClients);
  w.Pages()->setCurrentIndex(kPageClients);
  RecordPage* page = w.Page(kPageClients);
  // end(false) moves the cursor to the end without selecting anything, so the typed text is added
  // to the field's current value.
  auto type = [&](const char* field, const char* text) {
    auto* edit = qobject_cast<QLineEdit*>(page->Control(field));
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, text);
  };
  // Tool buttons take no focus from a mouse click by default, so the edit box keeps the focus.
  // Post must then read the text from it directly.
  auto click = [&](const char* button) {
    QTest::mouseClick(w.findChild<QToolButton*>(button), Qt::LeftButton);
  };
  engine::Table& clients = dm_->tblClient();
  // Reads through a second table object on the same database. It shows what was posted, not what
  // the window still holds, formatted with FieldText as the window does.
  auto stored = [&](const char* id, const char* field) {
    engine::Table t(dm_->Db(), "Clients");
    t.Open();
    EXPECT_TRUE(t.FindKey({engine::Value::Text(id)})) << id;
    return admin::FieldText(t.Definition().fields.at(t.FieldIndex(field)).type,
                            t.FieldValue(field));
  };
  // A new client whose rate is typed last.
  click("nbInsert");
  type("ClientID", "CORE");
  type("Name", "Core Ltd");
  type("Rate", "95");
  click("nbPost");
  // After a successful post, the clients table is back in browse state.
  EXPECT_EQ(clients.state(), engine::TableState::Browse);
  EXPECT_EQ(stored("CORE", "Rate"), "95");
  // An existing client: the city typed last.
  click("nbFirst");
  // The first client is ACME, whose city " UK" is appended to.
  ASSERT_EQ(clients.FieldValue("ClientID").AsText(), "ACME");
  type("City", " UK");
  click("nbPost");
  EXPECT_EQ(stored("ACME", "City"), "Springfield UK");

  // The grid: Post closes the open cell editor and stores its text.
  w.Pages()->setCurrentIndex(kPageDetail);
  QTableView* grid = w.Grid();
  const int city = ColumnOf("City");
  grid->setFocus();
  // Row 1 is the BOLT client. F2 opens the cell editor, End moves its cursor to the end, and the
  // text is appended.
  grid->setCurrentIndex(w.Model()->index(1, city));
  QTest::keyClick(grid, Qt::Key_F2);
  ASSERT_NE(grid->indexWidget(grid->currentIndex()), nullptr);
  QTest::keyClick(grid->indexWidget(grid->currentIndex()), Qt::Key_End);
  QTest::keyClicks(grid->indexWidget(grid->currentIndex()), " N");
  click("nbPost");
  // Post closes the cell editor and stores its text.
  EXPECT_EQ(grid->indexWidget(grid->currentIndex()), nullptr);
  EXPECT_EQ(stored("BOLT", "City"), "Riverton N");
  // Closing with a cell editor open keeps its text too, without a question.
  grid->setCurrentIndex(w.Model()->index(1, city));
  QTest::keyClick(grid, Qt::Key_F2);
  QTest::keyClick(grid->indexWidget(grid->currentIndex()), Qt::Key_End);
  QTest::keyClicks(grid->indexWidget(grid->currentIndex()), " E");
  // The window is closed while an editor is still open. The text is stored, and no question is
  // asked.
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(stored("BOLT", "City"), "Riverton N E");
  EXPECT_TRUE(prompter_.Questions().empty());
}

// Closing with a record changed and not posted asks: Cancel keeps the window open on the change,
// Yes posts it, No drops it.
TEST_F(DataManagerTest, ClosingWithAnUnpostedChangeAsks) {
  // One case for each answer to the close question: Cancel keeps the window open, No drops the
  // change, Yes posts " Group".
  const struct {
    Answer answer;
    bool closes;
    const char* name;  // stored afterwards
  } cases[] = {{Answer::Cancel, false, "Acme Trading Ltd"},
               {Answer::No, true, "Acme Trading Ltd"},
               {Answer::Yes, true, "Acme Trading Ltd Group"}};
  // Each case opens a new window on the first client and appends " Group" to its name.
  for (const auto& c : cases) {
    TfrmTables& w = Open(kEntryClients);
    w.Pages()->setCurrentIndex(kPageClients);
    w.NavigatorClick("nbFirst");
    auto* name = qobject_cast<QLineEdit*>(w.Page(kPageClients)->Control("Name"));
    name->setFocus();
    name->end(false);
    QTest::keyClicks(name, " Group");
    // The answer is queued before close(), which is what asks the question.
    prompter_.QueueAnswer(c.answer);
    w.close();
    EXPECT_EQ(LastQuestion(), "Post the changes to the record before closing?");
    EXPECT_EQ(w.isVisible(), !c.closes);
    // A separate table object reads what was stored, not the window's unposted buffer.
    engine::Table t(dm_->Db(), "Clients");
    t.Open();
    ASSERT_TRUE(t.FindKey({engine::Value::Text("ACME")}));
    EXPECT_EQ(t.FieldValue("Name").AsText(), c.name);
    // Cancel leaves the change pending. The navigator's Cancel drops it before the window is
    // destroyed.
    if (!c.closes) {
      EXPECT_TRUE(w.Page(kPageClients)->HasUnpostedChange());
      w.NavigatorClick("nbCancel");
    }
    window_.reset();
  }
}

TEST_F(DataManagerTest, AnEditTheDataRulesRefuseIsRolledBack) {
  // Turns the security switch on, forbids edits of printed records and marks every history record
  // as printed, all before the window opens.
  admin::SecurityOf(*config_)->Secure().SetSecuritySwitch(true);
  config_->AllowPrintedEdits = false;
  dm_->Qry2().SetSql("UPDATE TimeHist SET Printed = TRUE");
  dm_->Qry2().ExecSQL();
  TfrmTables& w = Open(kEntryHistory);
  // The security switch hides two form pages.
  EXPECT_FALSE(w.Pages()->isTabVisible(kPageEstimates));
  EXPECT_FALSE(w.Pages()->isTabVisible(kPageAccounts));
  const std::string before = GridColumn("Comments")[0];
  QTableView* grid = w.Grid();
  grid->setFocus();
  grid->setCurrentIndex(w.Model()->index(0, ColumnOf("Comments")));
  // Typing on the grid edits the Comments cell, and Return commits it. The value is refused, so
  // the old text stays and the table is back in browse state.
  QTest::keyClicks(grid, "changed");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(GridColumn("Comments")[0], before);
  EXPECT_EQ(dm_->tblHist().state(), engine::TableState::Browse);
}

TEST_F(DataManagerTest, ExportAndImportThroughTheFileDialogs) {
  TfrmTables& w = Open(kEntryJobCodes);
  const std::string exported = root_ + "/codes";
  // The answer has no extension; the export writes the file with ".CSV" appended. The dialog
  // proposed the data folder plus "JobCodes.Csv".
  chooser_.Queue(exported);
  w.Action("ExporttoCSV1")->trigger();
  EXPECT_EQ(chooser_.Starts().back(), config_->DataPath + "JobCodes.Csv");
  const std::string text = ReadFile(exported + ".CSV");
  // Four line ends make four lines, one per job code, and the first line starts with the quoted
  // code DEV.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(text.substr(0, 6), "\"DEV\",");

  // Items have no export file name: no dialog.
  w.SelectEntry(kEntryItems);
  // The size of Starts() before the Items export shows that no dialog was asked for.
  const std::size_t asked = chooser_.Starts().size();
  w.Action("ExporttoCSV1")->trigger();
  EXPECT_EQ(chooser_.Starts().size(), asked);
  // As a spreadsheet every table can be exported, Items too.
  chooser_.Queue(root_ + "/items");
  w.Action("ExporttoXLSX1")->trigger();
  EXPECT_EQ(chooser_.Starts().back(), config_->DataPath + "Items.xlsx");
  EXPECT_EQ(ReadFile(root_ + "/items.xlsx").substr(0, 2), "PK");  // a workbook is a ZIP archive

  // Import: a good file adds its lines; a file with a bad line adds none and names the line.
  w.SelectEntry(kEntryJobCodes);
  // Quoted and unquoted lines are both read, and the blank line adds nothing: 4 codes plus 2 makes
  // 6 rows.
  chooser_.Queue(WriteFile("good.csv", "\"ZED\",\"Zed work\"\r\n\r\nYAK,Yak work\r\n"));
  w.Action("ImportCSVFile1")->trigger();
  EXPECT_EQ(w.Model()->DataRowCount(), 6);
  chooser_.Queue(WriteFile("bad.csv", "NEW1,One\r\nDEV,Twice\r\n"));
  w.Action("ImportCSVFile1")->trigger();
  EXPECT_EQ(w.Model()->DataRowCount(), 6);
  EXPECT_NE(LastMessage().find(" at line: 2 DEV,Twice"), std::string::npos) << LastMessage();
  // A file that does not exist is reported by its full path.
  chooser_.Queue(root_ + "/missing.csv");
  w.Action("ImportCSVFile1")->trigger();
  EXPECT_EQ(LastMessage(), root_ + "/missing.csv does not exist");
}

TEST_F(DataManagerTest, ALongImportShowsItsProgressAndCancelImportsNothing) {
  TfrmTables& w = Open(kEntryJobCodes);
  // A delay of zero makes the progress dialog appear at once for this import.
  w.SetProgressDelay(0);
  std::string text;
  // 3000 lines with codes J0 to J2999, each with the description "Imported".
  for (int i = 0; i < 3000; ++i) text += "\"J" + std::to_string(i) + "\",\"Imported\"\r\n";
  const std::string path = WriteFile("many.csv", text);
  const std::vector<std::string> before = GridColumn("Job Code");
  {
    // This watcher is made with cancel set to true. The import ends with kImportCancelled, and
    // neither the grid nor the table changes. The watcher's scope ends before those checks.
    ProgressWatcher watcher(/*cancel=*/true);
    chooser_.Queue(path);
    w.Action("ImportCSVFile1")->trigger();
    EXPECT_EQ(watcher.Title(), "Import CSV File");
    EXPECT_EQ(watcher.Label(),
              "Reading many.csv\nCancel stops it and leaves everything as it was.");
    EXPECT_TRUE(watcher.WindowModal());
  }
  EXPECT_EQ(LastMessage(), admin::kImportCancelled);
  EXPECT_EQ(GridColumn("Job Code"), before);
  EXPECT_EQ(dm_->tblJobs().RecordCount(), static_cast<std::int64_t>(before.size()));

  // With cancel set to false, the same file adds all 3000 rows.
  ProgressWatcher watcher(/*cancel=*/false);
  chooser_.Queue(path);
  w.Action("ImportCSVFile1")->trigger();
  EXPECT_EQ(watcher.Title(), "Import CSV File");
  EXPECT_EQ(w.Model()->DataRowCount(), static_cast<int>(before.size()) + 3000);
}

TEST_F(DataManagerTest, ALongArchiveMoveShowsItsProgressAndCancelMovesNothing) {
  engine::Table& hist = dm_->tblHist();
  dm_->Db().StartTransaction({hist.Schema()});  // one commit for the whole fill
  // A day ten days back lies inside the 30-day range the archive dialog is given below.
  const std::string day = QDate::currentDate().addDays(-10).toString("yyyy-MM-dd").toStdString();
  for (int i = 0; i < 2500; ++i) {
    hist.Append();
    hist.SetFieldValue("User ID", engine::Value::Text("ann"));
    hist.SetFieldValue("Start Time", engine::Value::Text(day + " 09:00:00"));
    hist.Post();
  }
  dm_->Db().Commit();
  TfrmTables& w = Open(kEntryHistory);
  w.SetProgressDelay(0);
  // Counts taken before any move, to prove that a cancelled move changes nothing.
  const std::int64_t history = hist.RecordCount(), archive = dm_->tblArchive().RecordCount();
  const std::vector<std::string> before = GridColumn("ID");
  // Registers the dialog answer before triggering: from 30 days back to today, then OK. The queued
  // Ok answers the question about moving the records.
  auto archive_last_month = [&] {
    WithNextModal([](QWidget* modal) {
      auto* dialog = qobject_cast<TfrmArchive*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->dedtFrom()->setDate(QDate::currentDate().addDays(-30));
      dialog->dedtTo()->setDate(QDate::currentDate());
      dialog->findChild<QPushButton*>("btnOK")->click();
    });
    prompter_.QueueAnswer(Answer::Ok);  // the move of 2,500 records and more
    w.Action("ArchiveHistoryData1")->trigger();
  };
  {
    ProgressWatcher watcher(/*cancel=*/true, "data-manager-progress");
    archive_last_month();
    EXPECT_EQ(watcher.Title(), "Archive History Data");
  }
  EXPECT_EQ(LastMessage(), admin::kMoveCancelled);
  EXPECT_EQ(hist.RecordCount(), history);
  EXPECT_EQ(dm_->tblArchive().RecordCount(), archive);
  EXPECT_EQ(GridColumn("ID"), before);

  ProgressWatcher watcher(/*cancel=*/false);
  archive_last_month();
  EXPECT_EQ(watcher.Title(), "Archive History Data");
  // At least the 2500 filled records reach the archive. The sum shows that every record is either
  // in the grid or in the archive.
  EXPECT_GE(dm_->tblArchive().RecordCount(), archive + 2500);
  EXPECT_EQ(w.Model()->DataRowCount() + dm_->tblArchive().RecordCount(), history + archive);
}

TEST_F(DataManagerTest, SqlFilesShowTheirRows) {
  TfrmTables& w = Open(kEntryClients);
  // Cancelled: the entry is selected, the grid still shows the clients.
  w.Action("ViewSQL1")->trigger();
  EXPECT_EQ(w.SelectedEntry(), kEntrySqlFile);
  EXPECT_EQ(w.Model()->TableObject(), &dm_->tblClient());
  // The query keeps the job codes with a rate above 65, in code order: DEV and MEET.
  chooser_.Queue(WriteFile(
      "q.sql", "SELECT [Job Code], Description FROM JobCodes WHERE Rate > 65 ORDER BY [Job Code]"));
  w.Action("ViewSQL1")->trigger();
  // A query result has no table object behind it, which is why the import below is refused.
  EXPECT_EQ(w.Model()->TableObject(), nullptr);
  EXPECT_EQ(GridColumn("Job Code"), (std::vector<std::string>{"DEV", "MEET"}));
  w.Action("ImportCSVFile1")->trigger();
  EXPECT_EQ(LastMessage(), "Cannot import into a Query");
}

TEST_F(DataManagerTest, FindAndReplaceThroughTheirDialogs) {
  TfrmTables& w = Open(kEntryHistory);
  QTableView* grid = w.Grid();
  const int comments = ColumnOf("Comments");
  // The search starts from the current cell, row 3 of Comments.
  grid->setCurrentIndex(w.Model()->index(3, comments));
  w.Action("Find1")->trigger();
  FindDialog* find = w.FindDialogWindow();
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(find->isVisible());
  // The Find dialog is modeless, so the test goes on while it stays open.
  EXPECT_FALSE(find->isModal());
  // With match case off, "WEEKLY" finds "Weekly planning".
  find->FindText()->setText("WEEKLY");
  find->findChild<QPushButton*>("FindNext")->click();
  const int first = grid->currentIndex().row();
  EXPECT_EQ(GridColumn("Comments")[static_cast<std::size_t>(first)], "Weekly planning");
  EXPECT_EQ(grid->currentIndex().column(), comments);
  find->findChild<QPushButton*>("FindNext")->click();
  const int second = grid->currentIndex().row();
  EXPECT_GT(second, first);
  EXPECT_EQ(GridColumn("Comments")[static_cast<std::size_t>(second)], "Weekly planning");
  // No further match: the message, and back to where that search began.
  find->findChild<QPushButton*>("FindNext")->click();
  EXPECT_EQ(LastMessage(), "No matches found");
  EXPECT_EQ(grid->currentIndex().row(), second);
  // With match case on, "WEEKLY" no longer matches. Find1 starts a new search, and when nothing is
  // found the first record becomes current.
  find->MatchCase()->setChecked(true);
  w.Action("Find1")->trigger();
  find->findChild<QPushButton*>("FindNext")->click();
  EXPECT_EQ(grid->currentIndex().row(), 0);  // not found: back on the first record

  // Replace All changes both "Weekly planning" comments.
  w.Action("Replace1")->trigger();
  ReplaceDialog* replace = w.ReplaceDialogWindow();
  ASSERT_NE(replace, nullptr);
  replace->FindText()->setText("planning");
  replace->ReplaceText()->setText("review");
  replace->findChild<QPushButton*>("ReplaceAll")->click();
  const auto texts = GridColumn("Comments");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Weekly review"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Weekly planning"), 0);
}

// Replace All in the column the grid is sorted by: a changed record moves in the order and must
// not hide the next match; the count is told.
TEST_F(DataManagerTest, ReplaceAllInTheSortedColumnChangesEveryMatch) {
  TfrmTables& w = Open(kEntryHistory);
  const int comments = ColumnOf("Comments");
  // The grid is sorted by Comments first, so a replaced text moves to another place in the order
  // during Replace All.
  ClickTitle(comments);
  QTableView* grid = w.Grid();
  grid->setCurrentIndex(w.Model()->index(0, comments));
  w.Action("Replace1")->trigger();
  ReplaceDialog* replace = w.ReplaceDialogWindow();
  // With match case off, the lower-case search text finds both records. The message reports a
  // count of 2.
  replace->FindText()->setText("weekly planning");
  replace->ReplaceText()->setText("Weekly review");
  replace->findChild<QPushButton*>("ReplaceAll")->click();
  const auto texts = GridColumn("Comments");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Weekly review"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Weekly planning"), 0);
  EXPECT_EQ(LastMessage(), admin::ReplacedMessage(2));
}

// Copies of time records are new records with numbers of their own; a paste the table refuses
// leaves the window usable; a file exported from the table imports back into it.
TEST_F(DataManagerTest, PastedAndImportedTimeRecordsGetNewNumbers) {
  TfrmTables& w = Open(kEntryHistory);
  // The IDs are collected into a set, so duplicates collapse; its size equals the row count only
  // if every ID is distinct.
  auto ids = [&] {
    std::vector<std::string> column = GridColumn("ID");
    return std::set<std::string>(column.begin(), column.end());
  };
  // The first two rows are chosen, copied and pasted back: 12 plus 2 makes 14 records, all with
  // different IDs, and the first row's comment now appears twice.
  Choose(0);
  Choose(1);
  w.Action("Copy1")->trigger();
  w.Action("Paste1")->trigger();
  w.NavigatorClick("nbRefresh");
  EXPECT_EQ(dm_->tblHist().RecordCount(), 14);
  EXPECT_EQ(ids().size(), 14u);
  const auto comments = GridColumn("Comments");
  EXPECT_EQ(std::count(comments.begin(), comments.end(), comments[0]), 2);

  // A line the table refuses (no date in the start time): the error is shown, the record is not
  // left half-inserted, and the window goes on working.
  QGuiApplication::clipboard()->setText("\"\",\"jsmith\",\"WEB01\",\"DEV\",\"no date\"\r\n");
  // The refused paste adds exactly one message and leaves the table in browse state. Switching to
  // Clients afterwards works and adds no further message.
  const std::size_t shown = prompter_.Messages().size();
  w.Action("Paste1")->trigger();
  EXPECT_EQ(prompter_.Messages().size(), shown + 1);
  EXPECT_EQ(dm_->tblHist().state(), engine::TableState::Browse);
  // Clicks the list's radio button, as a user would, rather than calling SelectEntry.
  w.TableList()->findChild<QRadioButton*>(QString("entry%1").arg(kEntryClients))->click();
  EXPECT_EQ(w.Model()->TableObject(), &dm_->tblClient());
  EXPECT_EQ(prompter_.Messages().size(), shown + 1);

  // Export the time records and import the file into the same table.
  w.SelectEntry(kEntryHistory);
  // The same path answers both dialogs: export the 14 records, then import them back. That makes
  // 28 records with distinct IDs and no new message.
  const std::string file = root_ + "/hist.csv";
  chooser_.Queue(file);
  w.Action("ExporttoCSV1")->trigger();
  chooser_.Queue(file);
  w.Action("ImportCSVFile1")->trigger();
  EXPECT_EQ(prompter_.Messages().size(), shown + 1) << LastMessage();
  EXPECT_EQ(dm_->tblHist().RecordCount(), 28);
  EXPECT_EQ(ids().size(), 28u);
}

// The grid's code cells take the codes of their tables only, as the form pages' pick-lists do;
// a longer text is refused, not cut to the field's length.
TEST_F(DataManagerTest, CodeCellsTakeOnlyCodesOfTheirTables) {
  TfrmTables& w = Open(kEntryHistory);
  GridModel& m = *w.Model();
  // Unknown codes and a 17-character text are refused; known codes of each table and the empty
  // text are taken.
  const struct {
    const char* field;
    const char* typed;
    bool taken;
  } cases[] = {{"ClientID", "NOSUCH", false}, {"ClientID", "BOLTBOLTBOLTBOLTX", false},
               {"Account", "NOWHERE", false}, {"Job_Code", "NOJOB", false},
               {"ClientID", "BOLT", true},    {"Account", "MAINT", true},
               {"Job_Code", "SUPP", true},    {"ClientID", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    const QModelIndex cell = m.index(0, ColumnOf(c.field));
    const std::string before = m.data(cell).toString().toStdString();
    const std::size_t shown = prompter_.Messages().size();
    // setData reports whether the text was taken. A refused text keeps the old value and shows one
    // message with the typed text in single quotes.
    EXPECT_EQ(m.setData(cell, QString(c.typed)), c.taken);
    EXPECT_EQ(m.data(cell).toString().toStdString(), c.taken ? c.typed : before);
    EXPECT_EQ(prompter_.Messages().size(), shown + (c.taken ? 0 : 1));
    if (!c.taken) {
      EXPECT_NE(LastMessage().find(std::string("'") + c.typed + "'"), std::string::npos);
    }
  }
  // The cell edits with the pick-list of its table.
  QTableView* grid = w.Grid();
  // F2 on row 1 opens a pick-list editor set to that row's client, ACME. Choosing BOLT and
  // pressing Return stores BOLT.
  const QModelIndex client = m.index(1, ColumnOf("ClientID"));
  grid->setFocus();
  grid->setCurrentIndex(client);
  QTest::keyClick(grid, Qt::Key_F2);
  auto* list = qobject_cast<PickList*>(grid->indexWidget(client));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(GetSelectedID(*list, true), "ACME");
  SaveScreenshot(&w, "data-manager-code-cell");
  list->setCurrentIndex(FindItemByID("BOLT", *list, true));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(m.data(client).toString(), "BOLT");

  // A new row is held to the same codes.
  w.NavigatorClick("nbInsert");
  // The pending row of an insert is checked the same way; Cancel then drops that row.
  EXPECT_FALSE(m.setData(m.index(m.PendingRow(), ColumnOf("ClientID")), QString("NOSUCH")));
  w.NavigatorClick("nbCancel");
}

TEST_F(DataManagerTest, ArchiveAndUnarchiveThroughTheArchiveDialog) {
  TfrmTables& w = Open(kEntryHistory);
  // The dialog opens with a range of one year (To is From plus 365 days). The test narrows it to
  // the last five days before OK.
  WithNextModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TfrmArchive*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Archive History Data");
    EXPECT_EQ(dialog->Label1()->text(), "Archive all time history data between these dates");
    EXPECT_EQ(dialog->dedtTo()->date(), dialog->dedtFrom()->date().addDays(365));
    dialog->dedtFrom()->setDate(QDate::currentDate().addDays(-5));
    dialog->dedtTo()->setDate(QDate::currentDate());
    SaveScreenshot(dialog, "data-manager-archive");
    dialog->findChild<QPushButton*>("btnOK")->click();
  });
  prompter_.QueueAnswer(Answer::Ok);
  QTableView* grid = w.Grid();
  const int start = ColumnOf("Start Time");
  // The width is taken before the move, so the check below can prove the column was not narrowed.
  // It must also exceed the width of its first date text.
  const int fitted = grid->columnWidth(start);
  EXPECT_GT(fitted, grid->fontMetrics().horizontalAdvance(
                        w.Model()->data(w.Model()->index(0, start)).toString()));
  w.Action("ArchiveHistoryData1")->trigger();
  // The records of the last five days moved (seven of the twelve), named before and after.
  EXPECT_EQ(LastQuestion().rfind("Move 7 time records that start between ", 0), 0u)
      << LastQuestion();
  EXPECT_EQ(LastMessage(), "7 records moved to the archive.");
  // Seven of the twelve records moved, leaving five in the grid.
  EXPECT_EQ(dm_->tblArchive().RecordCount(), 7);
  EXPECT_EQ(w.Model()->DataRowCount(), 5);
  // The columns keep their widths: dates are not cut.
  EXPECT_EQ(grid->columnWidth(start), fitted);

  // Back again, chosen in the grid.
  w.SelectEntry(kEntryArchive);
  // Two chosen archive rows go back: 5 stay in the archive, and history grows from 5 to 7.
  Choose(0);
  Choose(1);
  prompter_.QueueAnswer(Answer::Ok);
  w.Action("RestoreSelectedArchivedRecords1")->trigger();
  EXPECT_EQ(LastQuestion(), "Unarchive selected records?");
  EXPECT_EQ(LastMessage(), "2 records moved back to the time history.");
  EXPECT_EQ(dm_->tblArchive().RecordCount(), 5);
  EXPECT_EQ(dm_->tblHist().RecordCount(), 7);

  // Cancel moves nothing. The dialog says what it would do, in its caption and its label.
  std::string caption, label;
  // The lambda captures locals by reference; this works because trigger() runs the modal dialog to
  // its end before returning.
  WithNextModal([&caption, &label](QWidget* modal) {
    caption = modal->windowTitle().toStdString();
    label = static_cast<TfrmArchive*>(modal)->Label1()->text().toStdString();
    SaveScreenshot(modal, "data-manager-unarchive");
    // Cancel in the Unarchive dialog leaves the archive at 5 records.
    modal->findChild<QPushButton*>("btnCancel")->click();
  });
  w.Action("UnarchiveArchivedData1")->trigger();
  EXPECT_EQ(caption, "Unarchive Archived Data");
  EXPECT_EQ(label, "Unarchive all archived time data between these dates");
  EXPECT_EQ(dm_->tblArchive().RecordCount(), 5);
}

TEST_F(DataManagerTest, FormPagesShowTheRecordAndTheConfiguredTerms) {
  // The terms are set before Open, so the window builds its labels, tabs, list entries and column
  // titles with them.
  config_->ChargeAccountTerm = "Project";
  config_->AccountCodeTerm = "Activity";
  config_->ClientTerm = "Customer";
  TfrmTables& w = Open(kEntryAccounts);
  EXPECT_EQ(w.Page(kPageHistory)->Label("Account")->text(), "Project:");
  // This label is checked as well; its text does not use any configured term.
  EXPECT_EQ(w.Page(kPageHistory)->Label("NumItems")->text(), "Item Amount:");
  EXPECT_EQ(w.Page(kPageClients)->Label("ClientID")->text(), "Customer ID:");
  EXPECT_EQ(w.Page(kPageInvoices)->Label("Client")->text(), "Customer:");
  // A renamed term also names its page, its list entry and the grid's columns.
  for (const auto& [page, entry, title] : {std::tuple{kPageAccounts, "entry0", "Projects"},
                                           {kPageJobCodes, "entry2", "Activities"},
                                           {kPageClients, "entry1", "Customers"}}) {
    EXPECT_EQ(w.Pages()->tabText(page).toStdString(), title);
    EXPECT_EQ(w.TableList()->findChild<QRadioButton*>(entry)->text().toStdString(), title);
  }
  struct Column {
    int entry;
    const char* field;
    const char* title;
  };
  // Each field's grid column is found by its field index, so the check does not depend on the
  // title that is being tested.
  for (const Column& c : {Column{kEntryAccounts, "Charge Account", "Project"},
                          {kEntryAccounts, "Client", "Customer"},
                          {kEntryJobCodes, "ChargeAccount", "Project"},
                          {kEntryJobCodes, "Job Code", "Activity"},
                          {kEntryClients, "ClientID", "Customer ID"},
                          {kEntryHistory, "Account", "Project"},
                          {kEntryHistory, "Job_Code", "Activity"},
                          {kEntryHistory, "ClientID", "Customer"},
                          {kEntryArchive, "Job_Code", "Activity"},
                          {kEntryInvoices, "Client", "Customer"},
                          {kEntryEstimates, "JobCode", "Activity"},
                          {kEntryExpenses, "ClientID", "Customer"}}) {
    w.SelectEntry(c.entry);
    const int column = GridModel::ColumnOfField(w.Model()->TableObject()->FieldIndex(c.field));
    EXPECT_EQ(w.Model()->headerData(column, Qt::Horizontal).toString().toStdString(), c.title)
        << c.field;
  }
  w.SelectEntry(kEntryHistory);
  SaveScreenshot(&w, "data-manager-renamed-terms");

  // A change in a form control is posted through the navigator.
  w.Pages()->setCurrentIndex(kPageJobCodes);
  RecordPage* page = w.Page(kPageJobCodes);
  // On the last job code, the description is replaced and Return pressed; Post then stores it, and
  // the record is found again by its code.
  w.NavigatorClick("nbLast");
  auto* description = qobject_cast<QLineEdit*>(page->Control("Description"));
  ASSERT_NE(description, nullptr);
  const std::string code = dm_->tblJobs().FieldValue("Job Code").AsText();
  description->setFocus();
  description->selectAll();
  QTest::keyClicks(description, "Renamed");
  QTest::keyClick(description, Qt::Key_Return);
  w.NavigatorClick("nbPost");
  ASSERT_TRUE(dm_->tblJobs().FindKey({engine::Value::Text(code)}));
  EXPECT_EQ(dm_->tblJobs().FieldValue("Description").AsText(), "Renamed");

  // The report file browse puts the file name without its folder.
  w.Pages()->setCurrentIndex(kPageReports);
  // The browse proposes the reports folder, and the file field gets only the name. The navigator's
  // Cancel leaves that change unposted.
  chooser_.Queue(config_->ReportsPath + "rMine.frf");
  w.btnRepBrowseClick();
  EXPECT_EQ(chooser_.Starts().back(), config_->ReportsPath);
  EXPECT_EQ(qobject_cast<QLineEdit*>(w.Page(kPageReports)->Control("FileName"))->text(),
            "rMine.frf");
  w.NavigatorClick("nbCancel");
}

TEST_F(DataManagerTest, ReadOnlyModeLastsWhileTheWindowIsOpen) {
  // With the security switch on and DataReadOnly set, the history and archive tables are read-only
  // while the window is open. Insert is disabled and cells are not editable.
  admin::SecurityOf(*config_)->Secure().SetSecuritySwitch(true);
  config_->DataReadOnly = true;
  TfrmTables& w = Open(kEntryHistory);
  EXPECT_TRUE(dm_->tblHist().ReadOnly());
  EXPECT_TRUE(dm_->tblArchive().ReadOnly());
  EXPECT_FALSE(w.findChild<QToolButton*>("nbInsert")->isEnabled());
  EXPECT_FALSE(w.Model()->flags(w.Model()->index(0, ColumnOf("Comments"))) & Qt::ItemIsEditable);
  // Close makes both tables writable again and leaves the history table open.
  w.Action("Close1")->trigger();
  EXPECT_FALSE(dm_->tblHist().ReadOnly());
  EXPECT_TRUE(dm_->tblHist().Active());
  EXPECT_FALSE(dm_->tblArchive().ReadOnly());
}

TEST_F(DataManagerTest, BackupAndRestoreThroughTheirCommands) {
  TfrmTables& w = Open();
  // Backup reports a message that starts with "Data backup up to ".
  w.Action("Backup1")->trigger();
  ASSERT_FALSE(prompter_.Messages().empty());
  EXPECT_EQ(LastMessage().rfind("Data backup up to ", 0), 0u) << LastMessage();
  // Restore offers the backup folder; cancelling the dialog asks nothing.
  w.Action("Restoredata1")->trigger();
  EXPECT_EQ(chooser_.Starts().back(), admin::DataAccessOf(*config_)->BackupFolder());
  EXPECT_TRUE(prompter_.Questions().empty());
  // A chosen archive is restored after the question.
  std::string archive;
  // Takes a .zip file from the backup folder; if there are several, the last one listed is used.
  for (const auto& entry : fs::directory_iterator(admin::DataAccessOf(*config_)->BackupFolder()))
    if (entry.path().extension() == ".zip") archive = entry.path().string();
  ASSERT_FALSE(archive.empty());
  chooser_.Queue(archive);
  prompter_.QueueAnswer(Answer::Ok);
  w.Action("Restoredata1")->trigger();
  // Exactly one question in the whole test: the one before the restore. The grid then shows the
  // four restored accounts.
  EXPECT_EQ(prompter_.Questions().size(), 1u);
  EXPECT_EQ(w.Model()->DataRowCount(), 4);  // the grid shows the restored table
}

TEST_F(DataManagerTest, HelpFollowsTheLastHelpCommand) {
  TfrmTables& w = Open();
  // The help context starts at the data manager's help and follows whichever help command ran
  // last.
  EXPECT_EQ(w.HelpContext(), kHelpDataManager);
  w.Action("DBEngineManual1")->trigger();
  EXPECT_EQ(w.HelpContext(), kHelpSqlManual);
  w.Action("DataViews1")->trigger();
  EXPECT_EQ(w.HelpContext(), kHelpDataManager);
  // Closes the shared help window if one was opened, so later tests start without it.
  if (HelpWindow* help = HelpWindow::Existing()) help->close();
}

TEST_F(DataManagerTest, SqlEditorChecksTheStatementAndSaves) {
  // "FORM" is misspelled, so Check fails and the status text gives a position. The cursor is
  // placed one before that number, turning the message's position into a zero-based text position.
  const std::string path = WriteFile("edit.sql", "SELECT * FORM Clients");
  SqlEditor editor(path, dm_->Db());
  EXPECT_FALSE(editor.Check());
  EXPECT_NE(editor.Status()->text().indexOf("position"), -1);
  EXPECT_EQ(editor.Editor()->textCursor().position(),
            ErrorPosition(editor.Status()->text().toStdString()) - 1);
  // The corrected statement passes Check, and Save writes exactly that text to the file.
  editor.Editor()->setPlainText("SELECT * FROM Clients");
  EXPECT_TRUE(editor.Check());
  EXPECT_TRUE(editor.Save());
  EXPECT_EQ(ReadFile(path), "SELECT * FROM Clients");
  // ErrorPosition reads the number after "position" and gives 0 when the text has no number there.
  EXPECT_EQ(ErrorPosition("Syntax error at position 10 near \"FORM\""), 10);
  EXPECT_EQ(ErrorPosition("no position"), 0);
}

// Pictures of every page and dialog for a person to look at.
TEST_F(DataManagerTest, Screenshots) {
  TfrmTables& w = Open(kEntryHistory);
  // A fixed size, so the pictures from each run can be compared.
  w.resize(980, 620);
  SaveScreenshot(&w, "data-manager-detail");
  // Each page from kPageAccounts up to, but not including, kPageCount is shown. Events are
  // processed so the page is laid out before the picture. Each file name carries the page number
  // and its tab text without spaces.
  for (int page = kPageAccounts; page < kPageCount; ++page) {
    w.Pages()->setCurrentIndex(page);
    QApplication::processEvents();
    SaveScreenshot(&w, "data-manager-page-" + std::to_string(page) + "-" +
                           w.Pages()->tabText(page).remove(' ').toStdString());
  }
  w.Pages()->setCurrentIndex(kPageDetail);
  w.Action("Find1")->trigger();
  SaveScreenshot(w.FindDialogWindow(), "data-manager-find");
  w.Action("Replace1")->trigger();
  SaveScreenshot(w.ReplaceDialogWindow(), "data-manager-replace");
  // The SQL editor is built directly from a three-line query file, apart from the window.
  SqlEditor editor(
      WriteFile("s.sql", "SELECT [Job Code], Description\nFROM JobCodes\nWHERE Rate > 65"),
      dm_->Db());
  editor.show();
  SaveScreenshot(&editor, "data-manager-sql-editor");
  // After all the pages and dialogs, the data manager is still open.
  EXPECT_TRUE(w.isVisible());
}

}  // namespace
}  // namespace tikora::gui::test
