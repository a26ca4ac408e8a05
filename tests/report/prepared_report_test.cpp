// Prepared reports (built pages kept in a file) and the text search of the preview.
#include "report/prepared_report.h"
#include "test_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tikora::report::test {
namespace {

namespace fs = std::filesystem;

// Every test text gets the same 60 by 5 box; only the text and position vary.
PageItem TextItem(const std::string& text, double x = 15, double y = 12) {
  PageItem item;
  item.text = text;
  item.x = x;
  item.y = y;
  item.width = 60;
  item.height = 5;
  return item;
}

// Two pages holding every kind of item with values away from their defaults.
PageModel SampleModel() {
  // The title mixes <, & and quotes, which the file must give back unchanged.
  PageModel model;
  model.title = "Hours for period <Q1 & \"Q2\">";
  Page first;
  // The heading holds a line break and an ampersand. Every style field is set away from its
  // default, so a field lost on saving or loading fails the comparison.
  PageItem heading = TextItem("Web shop & more\nsecond line");
  heading.name = "FldAccount";
  heading.font_family = "DejaVu Sans";
  heading.font_size = 12.5;
  heading.bold = heading.italic = heading.frame = true;
  heading.align = Align::Right;
  heading.word_wrap = false;
  heading.color = "#123456";
  first.items.push_back(heading);
  PageItem line;
  line.kind = ObjectKind::Line;
  line.x = 15;
  line.y = 20;
  line.width = 180;
  line.pen = 0.5;
  first.items.push_back(line);
  PageItem box;
  box.kind = ObjectKind::Rect;
  box.width = 20;
  box.height = 7.25;
  box.fill = "#eeeeee";
  first.items.push_back(box);
  Page second;
  // The second page has its own size, so page sizes are checked per page as well as items.
  second.width = 297;
  second.height = 210;
  second.items.push_back(TextItem("Größe 1,5"));
  model.pages = {first, second};
  return model;
}

// Compares every kept field of two items; doubles may differ only by a few units in the last
// place.
void ExpectSameItem(const PageItem& a, const PageItem& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.name, b.name);
  EXPECT_DOUBLE_EQ(a.x, b.x);
  EXPECT_DOUBLE_EQ(a.y, b.y);
  EXPECT_DOUBLE_EQ(a.width, b.width);
  EXPECT_DOUBLE_EQ(a.height, b.height);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.font_family, b.font_family);
  EXPECT_DOUBLE_EQ(a.font_size, b.font_size);
  EXPECT_EQ(a.bold, b.bold);
  EXPECT_EQ(a.italic, b.italic);
  EXPECT_EQ(a.align, b.align);
  EXPECT_EQ(a.word_wrap, b.word_wrap);
  EXPECT_EQ(a.frame, b.frame);
  EXPECT_DOUBLE_EQ(a.pen, b.pen);
  EXPECT_EQ(a.fill, b.fill);
  EXPECT_EQ(a.color, b.color);
}

TEST(PreparedReportTest, AFileGivesBackEveryPageAndItem) {
  const std::string dir = ::tikora::test::MakeTestFolder("tikora-prepared");
  const std::string path = dir + "/kept.tkp";
  const PageModel model = SampleModel();
  SavePreparedReport(model, path);
  const PageModel back = LoadPreparedReport(path);
  // The folder is removed before the comparisons, so an ASSERT that returns early still leaves
  // nothing behind.
  fs::remove_all(dir);

  EXPECT_EQ(back.title, model.title);
  ASSERT_EQ(back.pages.size(), model.pages.size());
  for (std::size_t p = 0; p < model.pages.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_DOUBLE_EQ(back.pages[p].width, model.pages[p].width);
    EXPECT_DOUBLE_EQ(back.pages[p].height, model.pages[p].height);
    ASSERT_EQ(back.pages[p].items.size(), model.pages[p].items.size());
    for (std::size_t i = 0; i < model.pages[p].items.size(); ++i)
      ExpectSameItem(back.pages[p].items[i], model.pages[p].items[i]);
  }
}

TEST(PreparedReportTest, DamagedOrForeignFilesAreRefusedWithTheReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "Prepared report, line 1"},
      {"<tikora-report format=\"1\"/>", "no prepared report"},
      {"<tikora-prepared-report format=\"2\"/>", "format 2 is not supported"},
      {"<tikora-prepared-report format=\"1\">\n<page width=\"wide\"/>", "line 2"},
      {"<tikora-prepared-report format=\"1\"><page><circle/></page>", "unexpected element circle"},
      {"<tikora-prepared-report format=\"1\"><page><text>open", "Prepared report, line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePreparedReport(c.text);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // A file that cannot be read is refused with ReportError as well.
  EXPECT_THROW(LoadPreparedReport("/nonexistent/kept.tkp"), ReportError);
}

TEST(PreparedReportTest, FindGoesFromHitToHitAcrossPagesAndWrapsRound) {
  PageModel model;
  model.pages.resize(3);
  model.pages[0].items = {TextItem("Operations"), TextItem("Web shop")};
  model.pages[1].items = {TextItem("nothing here")};
  PageItem line;
  line.kind = ObjectKind::Line;
  // The line comes first on the last page, so the hit there is item 1: indexes count every item,
  // not only texts.
  model.pages[2].items = {line, TextItem("WEB SHOP total")};

  // Matching ignores case; a hit is a page index and an item index.
  const auto first = FindText(model, "web shop");
  EXPECT_EQ(first, (TextHit{0, 1}));
  // Search resumes after the given hit, passing over page 1, which has no match.
  const auto second = FindText(model, "web shop", first);
  EXPECT_EQ(second, (TextHit{2, 1}));
  EXPECT_EQ(FindText(model, "web shop", second), first);                     // wraps round
  // When the starting hit is the only one, the search comes round to it again.
  EXPECT_EQ(FindText(model, "Operations", TextHit{0, 0}), (TextHit{0, 0}));  // the only hit
  EXPECT_EQ(FindText(model, "größe"), std::nullopt);
  // An empty search text, or a model without pages, finds nothing.
  EXPECT_EQ(FindText(model, ""), std::nullopt);
  EXPECT_EQ(FindText(PageModel{}, "x"), std::nullopt);
}

TEST(PreparedReportTest, FindFoldsLettersBeyondAscii) {
  PageModel model;
  model.pages.resize(1);
  // ß folds to "SS" and Ö to ö, so "STRASSE" finds "Straße" and "größe" finds "GRÖSSE". "grosse"
  // does not match, since o without umlaut is another letter.
  model.pages[0].items = {TextItem("Straße"), TextItem("GRÖSSE")};
  EXPECT_EQ(FindText(model, "STRASSE"), (TextHit{0, 0}));
  EXPECT_EQ(FindText(model, "größe"), (TextHit{0, 1}));
  EXPECT_EQ(FindText(model, "grosse"), std::nullopt);
}

}  // namespace
}  // namespace tikora::report::test
