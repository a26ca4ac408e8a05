/*
 * Loads a help index from the help folder and parses it into a contents list, a keyword list and a
 * context-to-page map. It then builds one help window from that index: a contents tree and a
 * filterable keyword list on tabs, beside a text browser. Tree clicks, keyword rows, the toolbar,
 * F1 through InstallHelpKey and the static Show functions all end in OpenPage, which strips an
 * anchor, checks that the file exists and shows either the page or an explanatory page. The Show
 * functions go through Instance, which keeps a single window per process and replaces it when the
 * folder differs. They then call BringUp, which matches the window's modality to whatever is
 * already open.
 */
#include "gui/platform/help_window.h"

#include <fstream>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/system_helpers.h"

namespace tikora::gui {

// Set by Instance and reset to null by the destroyed connection made there, so a deleted window is
// not handed out again.
HelpWindow* HelpWindow::instance_ = nullptr;

namespace {

// Splits on every TAB and keeps empty fields: "a\t\tb" gives {"a", "", "b"}, and a line without a
// TAB gives one part. The loop ends after pushing the last field, which is found when find returns
// npos.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

}  // namespace

// Reads line by line and drops a trailing CR, so CRLF files parse alike. A bracketed line switches
// the section, and every later line is read by that section's rule until the next one. Lines with
// too few fields, or outside the three known sections, are skipped silently. A duplicate context
// name keeps the last page, while keywords keep file order and duplicates.
HelpIndex HelpIndex::Parse(const std::string& text) {
  HelpIndex index;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Tested after the empty check, so front and back exist; "[]" gives an empty section name that
    // matches no section.
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto parts = SplitTabs(line);
    if (section == "contents" && parts.size() >= 3) {
      int depth = 0;
      try {
        // A non-numeric depth skips the entry, and a negative one becomes 0, so "-2" gives a
        // top-level item. stoi also accepts leading digits, so "1x" reads as 1.
        depth = std::max(0, std::stoi(parts[0]));
      } catch (const std::exception&) {
        continue;
      }
      index.contents.push_back({depth, parts[1], parts[2]});
    } else if (section == "keywords" && parts.size() >= 2) {
      index.keywords.emplace_back(parts[0], parts[1]);
    } else if (section == "contexts" && parts.size() >= 2) {
      index.contexts[parts[0]] = parts[1];
    }
  }
  return index;
}

// Opened in binary, so Parse sees any CR bytes and strips them itself. The folder must end in a
// separator because the file name is appended directly.
HelpIndex HelpIndex::Load(const std::string& folder) {
  std::ifstream file(folder + "index.txt", std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return Parse(text.str());
}

std::string HelpIndex::PageOf(const std::string& context) const {
  const auto it = contexts.find(context);
  return it == contexts.end() ? "index.html" : it->second;
}

// The index is loaded in the initializer list, so BuildContents and the keyword list below can use
// it. The widgets are owned by the window through its layouts, tabs and splitter.
HelpWindow::HelpWindow(const std::string& folder, QWidget* parent)
    : QWidget(parent, Qt::Window), folder_(folder), index_(HelpIndex::Load(folder)) {
  setObjectName("HelpWindow");
  setWindowTitle("Tikora Help");
  resize(980, 680);

  auto* toolbar = new QToolBar(this);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QAction* back = toolbar->addAction("&Back");
  back->setShortcut(QKeySequence::Back);
  back->setObjectName("actBack");
  QAction* forward = toolbar->addAction("&Forward");
  forward->setShortcut(QKeySequence::Forward);
  forward->setObjectName("actForward");
  QAction* home = toolbar->addAction("&Contents");
  home->setObjectName("actHome");
  QAction* find = toolbar->addAction("&Index");
  find->setShortcut(QKeySequence("Ctrl+I"));
  QAction* close_action = toolbar->addAction("Close");
  close_action->setShortcut(QKeySequence(Qt::Key_Escape));

  tabs_ = new QTabWidget;
  tree_ = new QTreeWidget;
  tree_->setObjectName("HelpContents");
  tree_->setHeaderHidden(true);
  tabs_->addTab(tree_, "Contents");

  auto* index_page = new QWidget;
  auto* index_layout = new QVBoxLayout(index_page);
  auto* label = new QLabel("&Type the keyword to find:");
  search_ = new QLineEdit;
  search_->setObjectName("HelpSearch");
  search_->setClearButtonEnabled(true);
  label->setBuddy(search_);
  keywords_ = new QListWidget;
  keywords_->setObjectName("HelpKeywords");
  index_layout->addWidget(label);
  index_layout->addWidget(search_);
  index_layout->addWidget(keywords_);
  tabs_->addTab(index_page, "Index");

  browser_ = new QTextBrowser;
  browser_->setObjectName("HelpBrowser");
  // Lets relative links and images inside pages resolve against the help folder.
  browser_->setSearchPaths({QString::fromStdString(folder_)});
  browser_->setOpenExternalLinks(true);

  auto* splitter = new QSplitter;
  splitter->addWidget(tabs_);
  splitter->addWidget(browser_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({280, 700});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar);
  layout->addWidget(splitter);

  BuildContents();
  // Rows follow index_.keywords one to one, because OpenKeyword uses the row number as the index
  // into it. Rows must therefore not be sorted or inserted.
  for (const auto& [keyword, page] : index_.keywords)
    keywords_->addItem(QString::fromStdString(keyword));

  connect(back, &QAction::triggered, browser_, &QTextBrowser::backward);
  connect(forward, &QAction::triggered, browser_, &QTextBrowser::forward);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
  // Starts disabled because the browser has no history yet; the availability signals only report
  // later changes.
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(home, &QAction::triggered, this, [this] {
    tabs_->setCurrentIndex(0);
    OpenPage("index.html");
  });
  connect(find, &QAction::triggered, this, [this] {
    tabs_->setCurrentIndex(1);
    search_->setFocus();
  });
  connect(close_action, &QAction::triggered, this, &QWidget::close);
  // Both activation and a plain click open the page, so keyboard and mouse use work alike.
  connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    OpenPage(item->data(0, Qt::UserRole).toString().toStdString());
  });
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    OpenPage(item->data(0, Qt::UserRole).toString().toStdString());
  });
  connect(search_, &QLineEdit::textChanged, this, &HelpWindow::FilterKeywords);
  // Enter opens the first visible row, not the highlighted one; when every row is hidden, nothing
  // happens.
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    for (int row = 0; row < keywords_->count(); ++row) {
      if (!keywords_->item(row)->isHidden()) {
        keywords_->setCurrentRow(row);
        OpenKeyword(row);
        return;
      }
    }
  });
  connect(keywords_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { OpenKeyword(keywords_->row(item)); });
  connect(keywords_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { OpenKeyword(keywords_->row(item)); });
}

void HelpWindow::BuildContents() {
  std::vector<QTreeWidgetItem*> parents;  // the last item of each depth
  for (const auto& entry : index_.contents) {
    const auto depth = static_cast<std::size_t>(entry.depth);
    // An entry deeper than the current chain attaches to the last item on it. After depths 0 and
    // 1, an entry of depth 5 gets parents[min(5,2)-1], the depth-1 item; the chain is then cut to
    // 2 and grows to 3. A non-zero depth with nothing before it becomes top-level.
    auto* item = depth == 0 || parents.empty()
                     ? new QTreeWidgetItem(tree_)
                     : new QTreeWidgetItem(parents[std::min(depth, parents.size()) - 1]);
    item->setText(0, QString::fromStdString(entry.title));
    item->setData(0, Qt::UserRole, QString::fromStdString(entry.page));
    parents.resize(std::min(depth, parents.size()));
    parents.push_back(item);
  }
  tree_->expandAll();
}

void HelpWindow::FilterKeywords(const QString& text) {
  // Keywords starting with the text come first in the list order; a keyword containing it
  // elsewhere is still shown, so a search for "backup" also finds "automatic backup".
  int first_match = -1;
  for (int row = 0; row < keywords_->count(); ++row) {
    QListWidgetItem* item = keywords_->item(row);
    // Matching is a case-insensitive substring test, and an empty text shows every row.
    const bool shown = text.isEmpty() || item->text().contains(text, Qt::CaseInsensitive);
    item->setHidden(!shown);
    // Only the first row that starts with the text is selected. With an empty text every row
    // passes startsWith, so row 0 is selected.
    if (shown && first_match < 0 && item->text().startsWith(text, Qt::CaseInsensitive))
      first_match = row;
  }
  // When only mid-word matches remain, the selection is left as it was.
  if (first_match >= 0) {
    keywords_->setCurrentRow(first_match);
    keywords_->scrollToItem(keywords_->item(first_match), QAbstractItemView::PositionAtTop);
  }
}

void HelpWindow::OpenKeyword(int row) {
  // Rows come from signals and can be -1; any row outside the keyword vector is ignored.
  if (row < 0 || static_cast<std::size_t>(row) >= index_.keywords.size()) return;
  OpenPage(index_.keywords[static_cast<std::size_t>(row)].second);
}

void HelpWindow::OpenPage(const std::string& page) {
  // The anchor is cut off for the existence check: "backup.html#auto" checks "backup.html" and
  // then sets "auto" as the URL fragment.
  const std::string file = page.substr(0, page.find('#'));
  const QString path = QString::fromStdString(folder_ + file);
  // A missing file shows a generated page instead of an empty browser. The names are HTML-escaped,
  // so markup characters print literally.
  if (!QFileInfo::exists(path)) {
    browser_->setHtml(QString("<h1>Help page missing</h1><p>The help page <b>%1</b> is not "
                              "installed in <b>%2</b>. Reinstalling the program restores it.</p>")
                          .arg(QString::fromStdString(file).toHtmlEscaped(),
                               QString::fromStdString(folder_).toHtmlEscaped()));
    return;
  }
  QUrl url = QUrl::fromLocalFile(path);
  if (const auto hash = page.find('#'); hash != std::string::npos)
    url.setFragment(QString::fromStdString(page.substr(hash + 1)));
  browser_->setSource(url);
}

QString HelpWindow::CurrentPage() const {
  const QUrl source = browser_->source();
  // Gives only the file name, without folder or fragment, and an empty string before any page has
  // been loaded.
  return source.isEmpty() ? QString() : QFileInfo(source.toLocalFile()).fileName();
}

void HelpWindow::BringUp() {
  // A modal window blocks every other window; the help window must then be modal itself to be
  // usable, and it is non-modal again when opened from the main window.
  const bool modal_open =
      QApplication::activeModalWidget() && QApplication::activeModalWidget() != this;
  const Qt::WindowModality wanted = modal_open ? Qt::ApplicationModal : Qt::NonModal;
  // Qt applies a modality change only while the widget is hidden, so the window is hidden first
  // and shown again below.
  if (windowModality() != wanted) {
    hide();
    setWindowModality(wanted);
  }
  // raise and activateWindow bring an already shown window to the front.
  show();
  raise();
  activateWindow();
}

std::string HelpFolder() {
  return ProgramFolder() + "TIKHelp/";
}

// The context is copied into the lambda, so the caller's string need not live on, and the folder
// is looked up on every press. The action is a child of window and goes with it. WindowShortcut
// makes F1 work anywhere inside that window.
void InstallHelpKey(QWidget* window, const std::string& context) {
  auto* help = new QAction(window);
  help->setObjectName("actF1Help");
  help->setShortcut(QKeySequence(Qt::Key_F1));
  help->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(help, &QAction::triggered, window,
                   [context] { HelpWindow::ShowContext(HelpFolder(), context); });
  window->addAction(help);
}

HelpWindow* HelpWindow::Instance(const std::string& folder) {
  // A different folder deletes the old window and makes a new one, so only one window exists at a
  // time.
  if (!instance_ || instance_->folder_ != folder) {
    delete instance_;
    instance_ = new HelpWindow(folder);
    // Clears instance_ however the window goes: deleted here, by the post routine or by anyone
    // else.
    QObject::connect(instance_, &QObject::destroyed, [] { instance_ = nullptr; });
    // The window has no parent; it goes with the application object.
    static bool cleanup_registered = false;
    if (!cleanup_registered) {
      // Registered once per process. It deletes whichever window is current at application
      // teardown, and the destroyed connection then clears the pointer.
      qAddPostRoutine([] { delete instance_; });
      cleanup_registered = true;
    }
  }
  return instance_;
}

HelpWindow* HelpWindow::ShowContext(const std::string& folder, const std::string& context) {
  HelpWindow* window = Instance(folder);
  // The page opens before BringUp, so the window appears already on it.
  window->OpenPage(window->index_.PageOf(context));
  window->BringUp();
  return window;
}

HelpWindow* HelpWindow::ShowContents(const std::string& folder) {
  HelpWindow* window = Instance(folder);
  window->tabs_->setCurrentIndex(0);
  window->OpenPage("index.html");
  window->BringUp();
  return window;
}

HelpWindow* HelpWindow::ShowKeywordSearch(const std::string& folder) {
  HelpWindow* window = Instance(folder);
  window->tabs_->setCurrentIndex(1);
  // Loads the start page only when the browser is empty, so an open page stays beside the index.
  if (window->CurrentPage().isEmpty()) window->OpenPage("index.html");
  window->BringUp();
  // Focus is set after BringUp, once the window is shown and active. Selecting the old text lets
  // new typing replace it.
  window->search_->setFocus();
  window->search_->selectAll();
  return window;
}

}  // namespace tikora::gui
