// The designer's expression and variables dialogs driven with keys: faults refused with their
// position, insertion at the cursor, the variable list's rules, statement check and run.
#include <functional>
#include <optional>

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "engine/database.h"
#include "engine/table.h"
#include "gui/dialogs/expression_dialog.h"
#include "gui/dialogs/sql_editor.h"
#include "gui/dialogs/variables_dialog.h"
#include "gui_fixture.h"

namespace tikora::gui::test {
namespace {

template <typename W>
W* Child(QWidget& parent, const char* name) {
  W* widget = parent.findChild<W*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Types `text` as a person would, lines ended with Return.
void Type(QWidget* widget, const std::string& text) {
  const QStringList lines = QString::fromStdString(text).split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) QTest::keyClick(widget, Qt::Key_Return);
    for (const QChar c : lines[i]) {
      if (c.unicode() < 0x80) {
        QTest::keyClick(widget, c.toLatin1());
      } else {  // a key without a Qt::Key of its own, as on a keyboard with umlauts
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
  }
}

void PressOk(QDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  buttons->button(QDialogButtonBox::Ok)->click();
}

// Chooses row `row` of a list with the keyboard and presses Enter on it.
void Activate(QListWidget* list, int row) {
  list->setFocus();
  list->setCurrentRow(0);
  for (int i = 0; i < row; ++i) QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
}

// Presses Alt+`key` and waits for the button it belongs to (a mnemonic clicks with a short
// animation, so the click comes from the event loop).
void PressMnemonic(QDialog& dialog, Qt::Key key, const char* button) {
  QSignalSpy clicked(Child<QPushButton>(dialog, button), &QAbstractButton::clicked);
  QTest::keyClick(&dialog, key, Qt::AltModifier);
  EXPECT_TRUE(!clicked.isEmpty() || clicked.wait(5000)) << button;
}

// Shows the dialog as the active window, which its keys need.
void ShowActive(QDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

class DesignerDialogsTest : public GuiTest {
 protected:
  // The messages shown since the last call.
  std::vector<std::string> NewMessages() {
    std::vector<std::string> texts;
    for (; seen_ < prompter_.Messages().size(); ++seen_)
      texts.push_back(prompter_.Messages()[seen_].text);
    return texts;
  }

 private:
  std::size_t seen_ = 0;
};

TEST_F(DesignerDialogsTest, ExpressionFaultsAreRefusedWithTheirPosition) {
  struct Case {
    const char* typed;
    const char* status;
    int cursor;  // where OK leaves the cursor; -1: OK closes the dialog
  };
  const Case cases[] = {
      {"plain text", "The text holds no expression.", -1},
      {"[Hours] h", "The expressions are valid.", -1},
      {"Total: [Sum(Hours] h", "Line 1, column 18: expected \")\"", 17},
      {"Hours:\n[1 +]", "Line 2, column 5: the expression ends too early", 11},
      {"ä [IIF(1)]", "Line 1, column 4: IIF takes 3 arguments", 3},  // characters, not bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ExpressionDialog dialog("", {}, {});
    ShowActive(dialog);
    Type(dialog.Editor(), c.typed);
    EXPECT_EQ(dialog.Status()->text().toStdString(), c.status);  // as it is typed
    PressOk(dialog);
    if (c.cursor < 0) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(NewMessages().empty());
      EXPECT_EQ(dialog.text(), c.typed);
      continue;
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(NewMessages(), std::vector<std::string>{c.status});
    EXPECT_EQ(dialog.Editor()->textCursor().position(), c.cursor);
  }
}

TEST_F(DesignerDialogsTest, NamesAndFunctionsAreInsertedAtTheCursor) {
  ExpressionDialog dialog("Total: ", {"Hours", "Start Time"}, {"varHeading"});
  ShowActive(dialog);
  auto* fields = Child<QListWidget>(dialog, "lstFields");
  auto* functions = Child<QListWidget>(dialog, "lstFunctions");
  const int sum = 0, trim = 8;
  ASSERT_TRUE(functions->item(sum)->text().startsWith("Sum("));
  ASSERT_TRUE(functions->item(trim)->text().startsWith("Trim("));

  Activate(fields, 1);
  EXPECT_EQ(dialog.text(), "Total: [Start Time]");
  // Outside an expression a function comes in brackets, the cursor between its parentheses.
  Activate(functions, sum);
  Activate(fields, 0);
  EXPECT_EQ(dialog.text(), "Total: [Start Time][Sum([Hours])]");
  // Around a selection: inside an expression without brackets of its own.
  QTextCursor cursor = dialog.Editor()->textCursor();
  cursor.setPosition(24);
  cursor.setPosition(31, QTextCursor::KeepAnchor);  // "[Hours]"
  dialog.Editor()->setTextCursor(cursor);
  Activate(functions, trim);
  EXPECT_EQ(dialog.text(), "Total: [Start Time][Sum(Trim([Hours]))]");
  Activate(Child<QListWidget>(dialog, "lstVariables"), 0);
  EXPECT_EQ(dialog.text(), "Total: [Start Time][Sum(Trim([Hours])[varHeading])]");
  EXPECT_EQ(dialog.Status()->text().toStdString(), "Line 1, column 38: expected \")\"");
  SaveScreenshot(&dialog, "expression_dialog");
}

TEST_F(DesignerDialogsTest, VariablesAreAddedRenamedAndDeletedWithUniqueNames) {
  VariablesDialog dialog({{"SQL", "SELECT * FROM TimeHist"}, {"varTitle", "Hours"}}, nullptr);
  ShowActive(dialog);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::optional<std::string> typed;  // the name typed; nullopt: the input is cancelled
    const char* message;               // the warning shown, or ""
    std::vector<std::string> names;    // the list afterwards
  };
  const auto add = [&] { PressMnemonic(dialog, Qt::Key_A, "btnAdd"); };
  const auto rename = [&] { PressMnemonic(dialog, Qt::Key_N, "btnRename"); };
  const auto choose = [&](int row) { return [&, row] { dialog.List()->setCurrentRow(row); }; };
  const Step steps[] = {
      {"add, name trimmed", add, "  varNote ", "", {"SQL", "varTitle", "varNote"}},
      {"add cancelled", add, std::nullopt, "", {"SQL", "varTitle", "varNote"}},
      {"add without a name", add, "  ", "A variable needs a name.", {"SQL", "varTitle", "varNote"}},
      {"add a name taken",
       add,
       "SQL",
       "There is already a variable named \"SQL\".",
       {"SQL", "varTitle", "varNote"}},
      {"rename to a name taken",
       rename,
       "varTitle",
       "There is already a variable named \"varTitle\".",
       {"SQL", "varTitle", "varNote"}},
      {"rename", rename, "varMemo", "", {"SQL", "varTitle", "varMemo"}},
      {"rename to its own name", rename, "varMemo", "", {"SQL", "varTitle", "varMemo"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    prompter_.QueueInput(step.typed);
    step.act();
    const std::vector<std::string> shown = NewMessages();
    if (*step.message == '\0') {
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{step.message});
    }
    std::vector<std::string> names;
    for (const report::NamedText& v : dialog.variables()) names.push_back(v.name);
    EXPECT_EQ(names, step.names);
  }
  // The new variable's value is typed; deleting another keeps it.
  Type(dialog.Editor(), "a memo");
  choose(1)();
  PressMnemonic(dialog, Qt::Key_D, "btnDelete");
  const std::vector<report::NamedText> expected = {{"SQL", "SELECT * FROM TimeHist"},
                                                   {"varMemo", "a memo"}};
  EXPECT_EQ(dialog.variables(), expected);
  EXPECT_EQ(dialog.List()->currentItem()->text(), "varMemo");
  EXPECT_EQ(dialog.Editor()->toPlainText(), "a memo");
  // Without a database a statement can be edited but not checked or run.
  choose(0)();
  EXPECT_FALSE(Child<QPushButton>(dialog, "btnCheck")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(dialog, "btnRun")->isEnabled());
}

class DemoDialogsTest : public DesignerDialogsTest {
 protected:
  bool WithDemoData() const override { return true; }
};

TEST_F(DemoDialogsTest, StatementsAreCheckedAndRunReadOnly) {
  engine::Database db(data_);
  engine::Table history(db, "TimeHist");
  history.Open();
  const std::int64_t records = history.RecordCount();
  ASSERT_GT(records, 0);

  VariablesDialog dialog({{"varTitle", "Hours"}, {"SQL", ""}}, &db);
  ShowActive(dialog);
  auto* check = Child<QPushButton>(dialog, "btnCheck");
  EXPECT_FALSE(check->isVisible());  // no statement in varTitle
  dialog.List()->setCurrentRow(1);
  EXPECT_TRUE(check->isVisible());
  auto run = [&](const std::string& statement) {
    dialog.Editor()->selectAll();
    Type(dialog.Editor(), statement);
    PressMnemonic(dialog, Qt::Key_U, "btnRun");
    return dialog.Status()->text().toStdString();
  };

  // A syntax fault: the translator's message, the cursor at the position it names.
  EXPECT_EQ(run("SELECT Account,\n[Strat Time] FROM TimeHist"),
            "Unknown field \"Strat Time\" at position 17");
  EXPECT_EQ(dialog.Editor()->textCursor().position(), 16);  // the start of line 2
  EXPECT_TRUE(dialog.lastFields().empty());

  EXPECT_EQ(run("SELECT Account, [User ID] FROM TimeHist"),
            std::to_string(records) + " rows; columns: Account, User ID");
  EXPECT_EQ(dialog.lastFields(), (std::vector<std::string>{"Account", "User ID"}));
  SaveScreenshot(&dialog, "variables_dialog");

  // Only a query runs: a statement that changes data is refused and changes nothing.
  EXPECT_NE(run("DELETE FROM TimeHist").find("Only a SELECT statement"), std::string::npos);
  EXPECT_EQ(history.RecordCount(), records);
  EXPECT_EQ(dialog.lastFields(), (std::vector<std::string>{"Account", "User ID"}));
  EXPECT_EQ(dialog.variables()[1].value, "DELETE FROM TimeHist");
}

}  // namespace
}  // namespace tikora::gui::test
