// The designer's document model and geometry rules, without widgets: undo and redo back to the
// exact file, merged key steps, identities of unnamed objects, the clipboard between documents,
// property texts, snapping, arranging and hit testing.
#include <gtest/gtest.h>
#include <QMimeData>

#include "gui/models/design_document.h"
#include "gui_fixture.h"
#include "report/report.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

using report::Band;
using report::BandType;
using report::Definition;
using report::ObjectKind;
using report::ReportError;
using report::ReportObject;

// Loads a report shipped in the source tree's install/TIKReports folder; a failed load is recorded
// as a test failure, but the definition is still returned so the test goes on.
Definition Shipped(const char* file) {
  report::Report r;
  EXPECT_TRUE(r.LoadFromFile(std::string(TIKORA_SOURCE_DIR) + "/install/TIKReports/" + file));
  return r.definition();
}

// A 20 by 5 mm object at (x, y) of the default kind; the text is empty unless given.
ReportObject TextAt(double x, double y, const std::string& text = {}) {
  ReportObject o;
  o.x = x;
  o.y = y;
  o.width = 20;
  o.height = 5;
  o.text = text;
  return o;
}

// Wraps the objects in a one-band definition and serialises it, so two object lists compare by
// content through the same XML the documents are compared by, whatever their ids.
std::string ObjectsXml(const std::vector<ReportObject>& objects) {
  Definition def;
  def.bands.push_back(Band{});
  def.bands[0].objects = objects;
  return report::DefinitionToXml(def);
}

TEST(DesignDocument, EveryKindOfChangeUndoesToTheOriginalFileAndRedoesToTheEdit) {
  DesignDocument doc(Shipped("rPerWeek.frf"));
  // The whole document is compared as XML, so any field an undo fails to restore shows as a
  // difference.
  const std::string original = report::DefinitionToXml(doc.Definition());
  const int header = doc.BandId(0);
  const int first = doc.ObjectId(0, 0), second = doc.ObjectId(0, 1), third = doc.ObjectId(0, 2);

  // The ids taken above stay valid across the removals below, while ObjectId(1, 0) and BandId(2)
  // are read at the moment of each call, after the changes before them.
  doc.MoveObjects({first, second}, 2.5, -1);
  doc.ResizeObjects({third}, 4, 1);
  doc.SetObjectProperty(second, "Bold", "true");
  doc.SetObjectProperty(first, "Text", "[Title] and more");
  doc.ArrangeObjects({first, second, third}, AlignMode::Left);
  doc.RemoveObjects({second, doc.ObjectId(1, 0)});
  const int added = doc.AddObject(header, TextAt(5, 5, "new"));
  doc.SetBandProperty(header, "Condition", "[Account]");
  doc.SetBandHeight(doc.BandId(1), 17);
  doc.MoveBand(header, 3);
  // Inserted at index 1, so the RemoveBand below removes the band that now stands third, not the
  // new one.
  const int band = doc.AddBand(1, Band{});
  doc.AddObject(band, TextAt(1, 1));
  doc.RemoveBand(doc.BandId(2));
  doc.SetVariables({{"SQL", "Select * From TimeHist"}});
  report::PageSetup landscape{297, 210, 10, 10, 10, 10};
  doc.SetPageSetup("Changed", landscape);
  EXPECT_NE(doc.Object(added), nullptr);
  const std::string edited = report::DefinitionToXml(doc.Definition());
  ASSERT_NE(edited, original);
  EXPECT_TRUE(doc.IsModified());

  while (doc.UndoStack()->canUndo()) doc.UndoStack()->undo();
  EXPECT_EQ(report::DefinitionToXml(doc.Definition()), original);
  EXPECT_FALSE(doc.IsModified());
  while (doc.UndoStack()->canRedo()) doc.UndoStack()->redo();
  EXPECT_EQ(report::DefinitionToXml(doc.Definition()), edited);
}

TEST(DesignDocument, KeyStepsOnTheSameObjectsMergeIntoOneUndoStep) {
  Definition def;
  def.bands.push_back(Band{});
  def.bands[0].objects = {TextAt(0, 0), TextAt(30, 0)};
  DesignDocument doc(def);
  const int a = doc.ObjectId(0, 0), b = doc.ObjectId(0, 1);
  // The last argument marks a key step; three steps on {a} merge into one even though the
  // direction changes, taking a to (2, 1).
  doc.MoveObjects({a}, 1, 0, true);
  doc.MoveObjects({a}, 1, 0, true);
  doc.MoveObjects({a}, 0, 1, true);
  EXPECT_EQ(doc.UndoStack()->count(), 1);
  doc.MoveObjects({a, b}, 1, 0, true);  // another set of objects: a step of its own
  doc.ResizeObjects({a, b}, 1, 0, true);
  doc.MoveObjects({a, b}, 1, 0, false);  // by mouse: never merged
  // One merged step, then the move and the resize of {a, b} and the mouse move: 4. a.x is 2 + 1 +
  // 1 = 4, since a resize does not move it.
  EXPECT_EQ(doc.UndoStack()->count(), 4);
  EXPECT_DOUBLE_EQ(doc.Object(a)->x, 4);
  EXPECT_DOUBLE_EQ(doc.Object(a)->y, 1);
  // Index 1 keeps only the merged key step applied: a back at x 2, b at its first 30.
  doc.UndoStack()->setIndex(1);
  EXPECT_DOUBLE_EQ(doc.Object(a)->x, 2);
  EXPECT_DOUBLE_EQ(doc.Object(b)->x, 30);
}

TEST(DesignDocument, UnnamedEqualObjectsKeepTheirOwnIdentity) {
  Definition def;
  def.bands.push_back(Band{});
  // Three objects equal in every field, so only the document's ids can tell them apart.
  def.bands[0].objects = {TextAt(0, 0), TextAt(0, 0), TextAt(0, 0)};
  DesignDocument doc(def);
  const int a = doc.ObjectId(0, 0), b = doc.ObjectId(0, 1), c = doc.ObjectId(0, 2);
  doc.RemoveObjects({a});
  doc.SetObjectProperty(c, "Text", "third");
  doc.UndoStack()->undo();
  // Undoing the text first, then the removal, puts a back at index 0, so b's text lands in
  // objects[1] and FindObject sees a at 0 and c at 2.
  doc.UndoStack()->undo();  // a comes back at its place, before b and c
  doc.SetObjectProperty(b, "Text", "second");
  const auto& objects = doc.Definition().bands[0].objects;
  EXPECT_EQ(objects[0].text, "");
  EXPECT_EQ(objects[1].text, "second");
  EXPECT_EQ(objects[2].text, "");
  EXPECT_EQ(doc.FindObject(a).object, 0);
  EXPECT_EQ(doc.FindObject(c).object, 2);
}

TEST(DesignDocument, CopiedObjectsPasteIntoAnotherDocument) {
  DesignDocument from(Shipped("rPerWeek.frf"));
  // CopyObjects hands back a pointer the caller owns, held here so it is freed.
  std::unique_ptr<QMimeData> data(from.CopyObjects({from.ObjectId(0, 2), from.ObjectId(0, 4)}));
  EXPECT_TRUE(data->text().contains("tikora-report"));

  Definition empty;
  empty.bands.push_back(Band{});
  DesignDocument to(empty);
  // In an empty band nothing overlaps, so the pasted objects keep their places and serialise
  // exactly like the originals.
  const std::vector<int> ids = to.Paste(*data, to.BandId(0), 1.0);
  ASSERT_EQ(ids.size(), 2u);
  const auto& source = from.Definition().bands[0].objects;
  EXPECT_EQ(ObjectsXml(to.Definition().bands[0].objects), ObjectsXml({source[2], source[4]}));
  // One undo takes out the whole paste, both objects together.
  to.UndoStack()->undo();
  EXPECT_TRUE(to.Definition().bands[0].objects.empty());

  // Pasted back where they were copied, the copies move one grid step right and down; pasted
  // once more, the first copies are covered, so the next ones step on again.
  std::vector<int> copied = {from.ObjectId(0, 2), from.ObjectId(0, 4)};
  // Step 1 pastes over the originals and shifts by one grid step of 2.5; the clipboard is then
  // replaced with those copies, so step 2 shifts 2.5 from them, 5 from the originals.
  for (int step = 1; step <= 2; ++step) {
    const std::vector<int> again = from.Paste(*data, from.BandId(0), 2.5);
    ASSERT_EQ(again.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_DOUBLE_EQ(from.Object(again[k])->x, from.Object(copied[k])->x + 2.5) << step;
      EXPECT_DOUBLE_EQ(from.Object(again[k])->y, from.Object(copied[k])->y + 2.5) << step;
    }
    copied = again;
    data.reset(from.CopyObjects(again));
  }
  // Into a band where nothing stands at their places they keep them.
  const std::vector<int> moved = from.Paste(*data, from.BandId(1), 2.5);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_DOUBLE_EQ(from.Object(moved[0])->x, from.Object(copied[0])->x);

  QMimeData damaged;
  // Data of the objects' MIME type with an unknown band type is refused with ReportError; text
  // without that type cannot be pasted at all.
  damaged.setData(kObjectsMimeType, "<tikora-report format=\"1\"><band type=\"nonsense\"/>");
  EXPECT_THROW(to.Paste(damaged, to.BandId(0), 1.0), ReportError);
  QMimeData plain;
  plain.setText("hello");
  EXPECT_FALSE(to.CanPaste(plain));
}

TEST(DesignDocument, PropertyTextsAreCheckedBeforeAnythingChanges) {
  struct Case {
    const char* property;
    const char* value;
    bool accepted;
    const char* reads_back;
  };
  // A comma is taken as the decimal point and spaces are trimmed; a negative width, a size of 0, a
  // named colour and an unknown property are refused, while an empty Fill is accepted.
  const Case cases[] = {
      {"X", "1,5", true, "1.5"},
      {"X", " 2.25 ", true, "2.25"},
      {"X", "abc", false, ""},
      {"Width", "-1", false, ""},
      {"Size", "0", false, ""},
      {"Size", "12", true, "12"},
      {"Alignment", "right", true, "right"},
      {"Alignment", "middle", false, ""},
      {"Colour", "#12ab34", true, "#12ab34"},
      {"Colour", "red", false, ""},
      {"Fill", "", true, ""},
      {"Bold", "maybe", false, ""},
      {"Nonsense", "1", false, ""},
  };
  // Each case gets a fresh document, so an accepted change cannot affect the next case.
  for (const Case& c : cases) {
    Definition def;
    def.bands.push_back(Band{});
    def.bands[0].objects = {TextAt(0, 0)};
    DesignDocument doc(def);
    const int id = doc.ObjectId(0, 0);
    const std::string before = report::DefinitionToXml(doc.Definition());
    if (c.accepted) {
      EXPECT_NO_THROW(doc.SetObjectProperty(id, c.property, c.value)) << c.property << c.value;
      EXPECT_EQ(ObjectPropertyText(*doc.Object(id), c.property), c.reads_back);
    } else {
      EXPECT_THROW(doc.SetObjectProperty(id, c.property, c.value), ReportError)
          << c.property << c.value;
      // A refused text leaves the definition as it was and puts no step on the undo stack.
      EXPECT_EQ(report::DefinitionToXml(doc.Definition()), before);
      EXPECT_EQ(doc.UndoStack()->count(), 0);
    }
  }
  Band band;
  // Band texts go through the same checks on a bare Band: "footer" is refused, "group-header"
  // becomes GroupHeader.
  EXPECT_THROW(SetBandPropertyText(band, "Type", "footer"), ReportError);
  SetBandPropertyText(band, "Type", "group-header");
  EXPECT_EQ(band.type, BandType::GroupHeader);
}

TEST(DesignGeometry, ArrangeAlignsToTheFirstAndSpacesBetweenTheOutermost) {
  const std::vector<BoxMm> boxes{{10, 10, 20, 5}, {40, 12, 10, 8}, {15, 30, 30, 4}};
  struct Case {
    AlignMode mode;
    std::vector<BoxMm> expected;
  };
  // The first box is the reference: Left moves x to 10; Right puts right edges at 30, so x 20 and
  // 0; Bottom puts bottoms at 15, so y 7 and 11; SameWidth gives width 20.
  const Case cases[] = {
      {AlignMode::Left, {{10, 10, 20, 5}, {10, 12, 10, 8}, {10, 30, 30, 4}}},
      {AlignMode::Right, {{10, 10, 20, 5}, {20, 12, 10, 8}, {0, 30, 30, 4}}},
      {AlignMode::Bottom, {{10, 10, 20, 5}, {40, 7, 10, 8}, {15, 11, 30, 4}}},
      {AlignMode::SameWidth, {{10, 10, 20, 5}, {40, 12, 20, 8}, {15, 30, 20, 4}}},
      // across: order by x is 10, 15, 40; 20+30+10 = 60 of 40 mm span: gaps of -10 mm
      {AlignMode::SpaceAcross, {{10, 10, 20, 5}, {40, 12, 10, 8}, {20, 30, 30, 4}}},
      // down: 10..34 holds 5+8+4 = 17 mm, gaps of 3.5 mm
      {AlignMode::SpaceDown, {{10, 10, 20, 5}, {40, 18.5, 10, 8}, {15, 30, 30, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Arrange(boxes, c.mode), c.expected) << int(c.mode);
  // With two boxes there is no box between the outermost, so spacing leaves both as they were.
  EXPECT_EQ(Arrange({boxes[0], boxes[1]}, AlignMode::SpaceDown),
            (std::vector<BoxMm>{boxes[0], boxes[1]}));
  // Rounds to the nearest multiple of the grid: 3.74 / 2.5 = 1.496 gives 2.5, 3.76 gives 5, -1.3
  // on a grid of 1 gives -1; a grid of 0 leaves the value.
  EXPECT_DOUBLE_EQ(Snap(3.74, 2.5), 2.5);
  EXPECT_DOUBLE_EQ(Snap(3.76, 2.5), 5);
  EXPECT_DOUBLE_EQ(Snap(-1.3, 1), -1);
  EXPECT_DOUBLE_EQ(Snap(3.3, 0), 3.3);
}

TEST(DesignGeometry, HitTestFindsHandlesObjectsBandEdgesAndBands) {
  Definition def;  // A4, margins 15 left and 12 top
  def.bands.resize(2);
  def.bands[0].height = 10;
  def.bands[0].objects = {TextAt(5, 2)};
  ReportObject line;
  line.kind = ObjectKind::Line;
  line.x = 50;
  line.width = -20;  // drawn from right to left
  def.bands[1].objects = {line};
  // Band bodies start below a title strip of kBandTitleHeight, so band 1 starts after band 0's
  // title, its 10 mm height and its own title.
  const double top0 = 12 + kBandTitleHeight, top1 = top0 + 10 + kBandTitleHeight;
  // The predicate tells HitTest which (band, object) pairs are selected; handles are found only on
  // selected objects.
  auto none = [](int, int) { return false; };
  auto all = [](int, int) { return true; };
  struct Case {
    double x, y;
    bool selected;
    Hit expected;
  };
  // The object spans 5 to 25 by 2 to 7 in band 0, so 25.5, 7.6 misses it unless its corner handle
  // counts; the line, width -20, spans x 30 to 50, so x 40 hits it; x 5 lies in the left margin
  // and hits nothing.
  const Case cases[] = {
      {15 + 6, top0 + 3, false, {Hit::Object, 0, 0}},
      {15 + 25.5, top0 + 7.6, false, {Hit::Band, 0, -1}},  // just off the object's corner
      {15 + 25.5, top0 + 7.6, true, {Hit::ObjectHandle, 0, 0}},
      {15 + 100, top0 + 10.3, false, {Hit::BandEdge, 0, -1}},
      {15 + 40, top1 + 0.3, false, {Hit::Object, 1, 0}},
      {15 + 100, top1 - 2, false, {Hit::Band, 1, -1}},
      {5, top0 + 3, false, {}},
  };
  for (const Case& c : cases) {
    const Hit hit = c.selected ? HitTest(def, c.x, c.y, all) : HitTest(def, c.x, c.y, none);
    EXPECT_EQ(hit, c.expected) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace tikora::gui::test
