// The help: the installed pages and their index hold together, and F1, the contents and the
// keyword search open the right pages.
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include "gui/dialogs/options_dialog.h"
#include "gui/platform/help_window.h"
#include "gui_fixture.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

const std::string kShippedHelp = std::string(TIKORA_SOURCE_DIR) + "/install/TIKHelp/";

// The index text has a comment line, CRLF line ends and three sections. The expected counts show
// what the parse drops: the contents line whose depth is "x" and the keyword line with no tab.
// That leaves 2 contents entries and 1 keyword.
TEST(HelpIndexTest, Parse) {
  const HelpIndex index = HelpIndex::Parse(
      "# comment\r\n[contents]\r\n0\tWelcome\tindex.html\r\n1\tOptions\toptions.html\r\n"
      "x\tbad depth\tz.html\r\n[keywords]\r\nbackup\tbackup-restore.html#auto\r\nno page\r\n"
      "[contexts]\r\n1030\toptions.html\r\nmain\tmain-window.html\r\n");
  ASSERT_EQ(index.contents.size(), 2u);
  EXPECT_EQ(index.contents[1].depth, 1);
  EXPECT_EQ(index.contents[1].page, "options.html");
  ASSERT_EQ(index.keywords.size(), 1u);
  // A keyword's page keeps its anchor ("#auto"); only the existence checks below cut it off.
  EXPECT_EQ(index.keywords[0].second, "backup-restore.html#auto");
  EXPECT_EQ(index.PageOf("1030"), "options.html");
  EXPECT_EQ(index.PageOf("main"), "main-window.html");
  // A context with no entry in [contexts] is expected to fall back to the start page, index.html.
  EXPECT_EQ(index.PageOf("9999"), "index.html");
}

// Every page the index names exists, every window's help context has a page of its own, every
// link between the pages leads to a page that exists, and every picture exists and has a text
// for readers who cannot see it.
TEST(HelpIndexTest, ShippedPagesHoldTogether) {
  const HelpIndex index = HelpIndex::Load(kShippedHelp);
  ASSERT_FALSE(index.contents.empty());
  ASSERT_FALSE(index.keywords.empty());
  auto exists = [](const std::string& page) {
    // The anchor is cut at '#' before the file is looked up, so "backup-restore.html#auto" checks
    // backup-restore.html. A page without '#' stays whole, because find gives npos and substr then
    // takes everything.
    return fs::exists(kShippedHelp + page.substr(0, page.find('#')));
  };
  for (const auto& entry : index.contents) EXPECT_TRUE(exists(entry.page)) << entry.page;
  for (const auto& [keyword, page] : index.keywords) EXPECT_TRUE(exists(page)) << keyword;
  for (const char* context : {kHelpMain, kHelpOptions, kHelpDataManager, kHelpReports,
                              kHelpReporting, kHelpArchive, kHelpDesigner, kHelpSqlManual}) {
    // ASSERT rather than EXPECT, because the at() on the next line would throw for a context that
    // has no entry.
    ASSERT_TRUE(index.contexts.count(context)) << context;
    EXPECT_TRUE(exists(index.contexts.at(context))) << context;
  }
  // The target may hold no ':' and must have at least one character before any '#'. So links with
  // a scheme (http:, mailto:) and pure in-page anchors ("#top") are left out; capture 1 is the
  // file part alone.
  const QRegularExpression link("href=\"([^\"#:]+)(#[^\"]*)?\"");
  for (const auto& file : fs::directory_iterator(kShippedHelp)) {
    if (file.path().extension() != ".html") continue;
    const QString text = QString::fromStdString(GuiTest::ReadFile(file.path().string()));
    for (auto match = link.globalMatch(text); match.hasNext();) {
      const std::string target = match.next().captured(1).toStdString();
      EXPECT_TRUE(exists(target)) << file.path().filename() << " links to " << target;
    }
    const QRegularExpression image("<img\\s[^>]*>");
    const QRegularExpression source("\\ssrc=\"([^\"]+)\"");
    // The alt value must hold at least one non-space character, so alt="" and alt=" " both count
    // as missing.
    const QRegularExpression alt("\\salt=\"[^\"]*\\S[^\"]*\"");
    for (auto match = image.globalMatch(text); match.hasNext();) {
      const QString tag = match.next().captured(0);
      const QRegularExpressionMatch src = source.match(tag);
      // ASSERT, because without a src the captures below would be empty and the existence check
      // meaningless.
      ASSERT_TRUE(src.hasMatch()) << file.path().filename() << ": " << tag.toStdString();
      EXPECT_TRUE(exists(src.captured(1).toStdString()))
          << file.path().filename() << " shows " << src.captured(1).toStdString();
      EXPECT_TRUE(alt.match(tag).hasMatch())
          << file.path().filename() << ": no alt text in " << tag.toStdString();
    }
  }
}

// Each test gets a copy of the shipped pages under the program folder as TIKHelp, so the windows
// under test read real pages.
class HelpWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    fs::copy(kShippedHelp, program_ + "TIKHelp", fs::copy_options::recursive);
  }
  void TearDown() override {
    // Closes a help window the test left open, so the next test does not meet it through
    // Existing().
    if (HelpWindow* help = HelpWindow::Existing()) help->close();
    GuiTest::TearDown();
  }
};

TEST_F(HelpWindowTest, F1InTheOptionsDialogOpensItsPage) {
  TfrmOptions dialog(*config_, prompter_, nullptr);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QTest::keyClick(&dialog, Qt::Key_F1);
  HelpWindow* help = HelpWindow::Existing();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  const std::string page = HelpIndex::Load(program_ + "TIKHelp/").PageOf(kHelpOptions);
  // The index page may carry an anchor, while the window names the page without one, so both sides
  // are compared without the anchor.
  EXPECT_EQ(help->CurrentPage().toStdString(), page.substr(0, page.find('#')));
  EXPECT_EQ(help->windowModality(), Qt::NonModal) << "no modal window was running";
}

TEST_F(HelpWindowTest, KeywordSearchFindsAndOpensAPage) {
  HelpWindow* help = HelpWindow::ShowKeywordSearch(HelpFolder());
  const HelpIndex index = HelpIndex::Load(HelpFolder());
  ASSERT_FALSE(index.keywords.empty());
  // The last keyword typed in full should leave it visible but hide at least one other row; a
  // search that hid nothing would fail the EXPECT_LT.
  const auto& [keyword, page] = index.keywords.back();
  QTest::keyClicks(help->SearchField(), QString::fromStdString(keyword));
  int shown = 0;
  for (int row = 0; row < help->KeywordList()->count(); ++row)
    shown += help->KeywordList()->item(row)->isHidden() ? 0 : 1;
  EXPECT_GE(shown, 1);
  EXPECT_LT(shown, help->KeywordList()->count()) << "the search narrows the list";
  QTest::keyClick(help->SearchField(), Qt::Key_Return);
  EXPECT_FALSE(help->CurrentPage().isEmpty());
  SaveScreenshot(help, "help-keyword-search");
}

TEST_F(HelpWindowTest, ContentsBackAndForward) {
  HelpWindow* help = HelpWindow::ShowContents(HelpFolder());
  EXPECT_EQ(help->CurrentPage(), "index.html");
  QTreeWidget* tree = help->ContentsTree();
  ASSERT_GT(tree->topLevelItemCount(), 0);
  QTreeWidgetItemIterator it(tree);
  QTreeWidgetItem* other = nullptr;
  for (; *it; ++it) {
    // The page of each contents item is stored in the UserRole data of column 0; the first item
    // that is not the start page is taken.
    if ((*it)->data(0, Qt::UserRole).toString() != "index.html") {
      other = *it;
      break;
    }
  }
  ASSERT_NE(other, nullptr);
  // Emitting the signal directly stands for a double-click or Enter on the item.
  emit tree->itemActivated(other, 0);
  const QString second = help->CurrentPage();
  EXPECT_NE(second, "index.html");
  // Back and forward go through the browser's own history, so CurrentPage has to follow it both
  // ways.
  help->Browser()->backward();
  EXPECT_EQ(help->CurrentPage(), "index.html");
  help->Browser()->forward();
  EXPECT_EQ(help->CurrentPage(), second);
  SaveScreenshot(help, "help-contents");
}

}  // namespace
}  // namespace tikora::gui::test
