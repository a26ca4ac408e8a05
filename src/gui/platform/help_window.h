// The administrator's help: HTML pages in the installation's "TIKHelp/" folder, shown in a help
// window with a contents tree, a keyword index with search, back and forward.
//
// "TIKHelp/index.txt" describes the pages, in three sections of TAB-separated lines:
//   [contents]  depth TAB title TAB page        the contents tree, in order (depth 0 = top)
//   [keywords]  keyword TAB page[#anchor]       the keyword index
//   [contexts]  name TAB page[#anchor]          what each window's F1 opens: its help number
//                                               ("1030") or its name ("main")
// Lines starting with "#" and blank lines are ignored.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;

namespace tikora::gui {

struct HelpIndex {
  struct Entry {
    int depth = 0;
    std::string title;
    std::string page;  // file name inside the help folder, optionally with "#anchor"
  };
  std::vector<Entry> contents;
  std::vector<std::pair<std::string, std::string>> keywords;  // keyword, page
  std::map<std::string, std::string> contexts;                // context name, page

  // Reads `folder` + "index.txt"; a missing or unreadable file gives an empty index.
  static HelpIndex Load(const std::string& folder);
  static HelpIndex Parse(const std::string& text);
  // The page of a context, or "index.html" when the context is unknown.
  std::string PageOf(const std::string& context) const;
};

// Help contexts of the windows.
inline constexpr const char* kHelpMain = "main";
inline constexpr const char* kHelpOptions = "1030";
inline constexpr const char* kHelpDataManager = "1150";
inline constexpr const char* kHelpReports = "1300";
inline constexpr const char* kHelpReporting = "1390";
inline constexpr const char* kHelpArchive = "1230";
inline constexpr const char* kHelpDesigner = "designer";
inline constexpr const char* kHelpSqlManual = "sql-manual";
inline constexpr const char* kHelpPreview = "preview";

// The installation's help folder: ProgramFolder() + "TIKHelp/".
std::string HelpFolder();

// Gives `window` the F1 key: it opens the help page of `context`.
void InstallHelpKey(QWidget* window, const std::string& context);

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  // The one help window of the process, created on first use over `folder` (ending in "/").
  static HelpWindow* Instance(const std::string& folder);
  // Shows the page of `context` (a help number or window name) and brings the window up. When a
  // modal window is open, the help window is modal too, so that it can be used.
  static HelpWindow* ShowContext(const std::string& folder, const std::string& context);
  // Shows the contents, or the keyword index with the search field focused.
  static HelpWindow* ShowContents(const std::string& folder);
  static HelpWindow* ShowKeywordSearch(const std::string& folder);
  // The help window of the process, if one was made (tests).
  static HelpWindow* Existing() { return instance_; }

  explicit HelpWindow(const std::string& folder, QWidget* parent = nullptr);

  void OpenPage(const std::string& page);
  QString CurrentPage() const;
  QTextBrowser* Browser() const { return browser_; }
  QLineEdit* SearchField() const { return search_; }
  QListWidget* KeywordList() const { return keywords_; }
  QTreeWidget* ContentsTree() const { return tree_; }
  QTabWidget* Tabs() const { return tabs_; }

 private:
  void BuildContents();
  void FilterKeywords(const QString& text);
  void OpenKeyword(int row);
  void BringUp();

  std::string folder_;
  HelpIndex index_;
  QTabWidget* tabs_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListWidget* keywords_ = nullptr;
  QTextBrowser* browser_ = nullptr;
  static HelpWindow* instance_;  // cleared when the window is destroyed
};

}  // namespace tikora::gui
