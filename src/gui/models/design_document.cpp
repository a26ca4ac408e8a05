/*
 * Holds a report definition being designed and changes it only through undo commands, so each edit
 * can be undone. Bands and objects get integer identities in band_ids_ and object_ids_, which run
 * parallel to def_.bands and to each band's objects. Commands find their targets by identity,
 * because indices shift as bands and objects come and go. The public edit methods build the state
 * after the change, capture the state before it, and push a command whose redo applies the change;
 * each apply ends with Notify. The free functions convert object and band properties to and from
 * the texts a property editor shows, throwing ReportError on refused input.
 */
#include "gui/models/design_document.h"

#include <QLocale>
#include <QMimeData>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "report/expression.h"

namespace tikora::gui {

using report::Align;
using report::Band;
using report::BandType;
using report::ObjectKind;
using report::ReportError;
using report::ReportObject;

namespace {

// ---- Property texts

std::string NumberText(double v) {
  // The shortest text that reads back as the same double, with a dot as separator: 0.1 gives "0.1"
  // and 2.0 gives "2".
  return QString::number(v, 'g', QLocale::FloatingPointShortest).toStdString();
}

// Commas count as decimal points and surrounding spaces are dropped, so " 1,5 " gives 1.5. Text of
// spaces only, trailing characters as in "12mm", and infinities are refused with a ReportError
// naming the property.
double ParseNumber(const std::string& property, const std::string& text) {
  std::string s = text;
  std::replace(s.begin(), s.end(), ',', '.');
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  double v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
    throw ReportError(property + ": \"" + text + "\" is not a number");
  return v;
}

// Like ParseNumber, but also refuses values below zero; zero itself passes.
double ParseSize(const std::string& property, const std::string& text) {
  const double v = ParseNumber(property, text);
  if (v < 0) throw ReportError(property + " cannot be negative");
  return v;
}

// Accepts only the three lowercase spellings of each value; "True" or "" throws.
bool ParseFlag(const std::string& property, const std::string& text) {
  if (text == "true" || text == "1" || text == "yes") return true;
  if (text == "false" || text == "0" || text == "no") return false;
  throw ReportError(property + ": \"" + text + "\" is not true or false");
}

std::string FlagText(bool v) {
  return v ? "true" : "false";
}

// Accepts exactly '#' and six hex digits, such as "#1a2B3c"; an empty text passes only when
// may_be_empty is set, as it is for Fill.
std::string ParseColour(const std::string& property, const std::string& text, bool may_be_empty) {
  const bool ok = text.size() == 7 && text[0] == '#' &&
                  std::all_of(text.begin() + 1, text.end(),
                              [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (ok || (may_be_empty && text.empty())) return text;
  throw ReportError(property + ": \"" + text + "\" is no colour (#rrggbb)");
}

// The order matches Align's values: a name's index is cast to Align, and an Align's value indexes
// its name.
const std::vector<std::string>& AlignNames() {
  static const std::vector<std::string> names{"left", "center", "right"};
  return names;
}

const std::vector<std::string>& BandTypeNames() {
  // Names of the band types from value 0 through Summary in value order, built once.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int t = 0; t <= static_cast<int>(BandType::Summary); ++t)
      n.push_back(report::BandTypeName(static_cast<BandType>(t)));
    return n;
  }();
  return names;
}

[[noreturn]] void UnknownProperty(const std::string& property) {
  throw ReportError("Unknown property \"" + property + "\"");
}

// The band's own fields, its objects left out: what band and document steps exchange.
Band FrameOf(const Band& band) {
  // The copy keeps every field but the objects, so frame steps can change fields and order while
  // the objects stay where they are.
  Band frame = band;
  frame.objects.clear();
  return frame;
}

}  // namespace

// Property lists per kind, each built once. Text and rectangle objects extend the
// position-and-size list, and Line, or any other kind, gets the line list.
const std::vector<PropertySpec>& ObjectProperties(ObjectKind kind) {
  using K = PropertySpec;
  static const std::vector<PropertySpec> box{{"Name", K::Text},
                                             {"X", K::Number},
                                             {"Y", K::Number},
                                             {"Width", K::Number},
                                             {"Height", K::Number}};
  static const std::vector<PropertySpec> text = [] {
    std::vector<PropertySpec> p = box;
    p.insert(p.end(), {{"Text", K::Text},
                       {"Font", K::Text},
                       {"Size", K::Number},
                       {"Bold", K::Flag},
                       {"Italic", K::Flag},
                       {"Alignment", K::Choice, AlignNames()},
                       {"Word wrap", K::Flag},
                       {"Stretch", K::Flag},
                       {"Frame", K::Flag},
                       {"Pen", K::Number},
                       {"Fill", K::Text},
                       {"Colour", K::Text},
                       {"Visible", K::Flag}});
    return p;
  }();
  static const std::vector<PropertySpec> rect = [] {
    std::vector<PropertySpec> p = box;
    p.insert(p.end(),
             {{"Pen", K::Number}, {"Fill", K::Text}, {"Colour", K::Text}, {"Visible", K::Flag}});
    return p;
  }();
  static const std::vector<PropertySpec> line = [] {
    std::vector<PropertySpec> p = box;
    p.insert(p.end(), {{"Pen", K::Number}, {"Colour", K::Text}, {"Visible", K::Flag}});
    return p;
  }();
  switch (kind) {
    case ObjectKind::Text:
      return text;
    case ObjectKind::Rect:
      return rect;
    case ObjectKind::Line:
      break;
  }
  return line;
}

const std::vector<PropertySpec>& BandProperties() {
  using K = PropertySpec;
  static const std::vector<PropertySpec> band{
      {"Name", K::Text},           {"Type", K::Choice, BandTypeNames()},
      {"Data source", K::Text},    {"Condition", K::Text},
      {"Height", K::Number},       {"Visible", K::Flag},
      {"Keep with next", K::Flag}, {"New page", K::Flag},
      {"Repeat", K::Flag}};
  return band;
}

std::optional<TextFault> FindTextFault(const std::string& text) {
  const std::optional<report::ExpressionProblem> problem = report::CheckTemplate(text);
  if (!problem) return std::nullopt;
  // The problem's position counts bytes of the UTF-8 text; a person counts characters.
  const QString before = QString::fromUtf8(
      text.data(), static_cast<qsizetype>(std::min(problem->position, text.size())));
  const qsizetype line_start = before.lastIndexOf('\n') + 1;
  const QString description = QString("Line %1, column %2: %3")
                                  .arg(before.count('\n') + 1)
                                  .arg(before.size() - line_start + 1)
                                  .arg(QString::fromStdString(problem->message));
  return TextFault{static_cast<int>(before.size()), description.toStdString()};
}

// Unknown names throw, so a property list that is out of step with this function shows up as an
// error.
std::string ObjectPropertyText(const ReportObject& o, const std::string& p) {
  if (p == "Name") return o.name;
  if (p == "X") return NumberText(o.x);
  if (p == "Y") return NumberText(o.y);
  if (p == "Width") return NumberText(o.width);
  if (p == "Height") return NumberText(o.height);
  if (p == "Text") return o.text;
  if (p == "Font") return o.font_family;
  if (p == "Size") return NumberText(o.font_size);
  if (p == "Bold") return FlagText(o.bold);
  if (p == "Italic") return FlagText(o.italic);
  if (p == "Alignment") return AlignNames().at(static_cast<std::size_t>(o.align));
  if (p == "Word wrap") return FlagText(o.word_wrap);
  if (p == "Stretch") return FlagText(o.stretch);
  if (p == "Frame") return FlagText(o.frame);
  if (p == "Pen") return NumberText(o.pen);
  if (p == "Fill") return o.fill;
  if (p == "Colour") return o.color;
  if (p == "Visible") return FlagText(o.visible);
  UnknownProperty(p);
}

// Each branch parses its value before assigning it, so a refused value throws and assigns nothing.
void SetObjectPropertyText(ReportObject& o, const std::string& p, const std::string& v) {
  // Lines may run up or left, so only boxes refuse a negative size.
  const bool box = o.kind != ObjectKind::Line;
  if (p == "Name")
    o.name = v;
  else if (p == "X")
    o.x = ParseNumber(p, v);
  else if (p == "Y")
    o.y = ParseNumber(p, v);
  else if (p == "Width")
    o.width = box ? ParseSize(p, v) : ParseNumber(p, v);
  else if (p == "Height")
    o.height = box ? ParseSize(p, v) : ParseNumber(p, v);
  else if (p == "Text") {
    // Only text objects have their template checked; other kinds store the text as given.
    if (o.kind == ObjectKind::Text) {
      if (const auto fault = FindTextFault(v)) throw ReportError("Text: " + fault->description);
    }
    o.text = v;
  } else if (p == "Font")
    o.font_family = v.empty() ? ReportObject().font_family : v;
  else if (p == "Size") {
    const double size = ParseNumber(p, v);
    // Sizes above 0, up to and including 400, are accepted.
    if (size <= 0 || size > 400) throw ReportError("Size must lie between 0 and 400 points");
    o.font_size = size;
  } else if (p == "Bold")
    o.bold = ParseFlag(p, v);
  else if (p == "Italic")
    o.italic = ParseFlag(p, v);
  else if (p == "Alignment") {
    const auto& names = AlignNames();
    const auto it = std::find(names.begin(), names.end(), v);
    if (it == names.end())
      throw ReportError("Alignment: \"" + v + "\" is not left, center or right");
    o.align = static_cast<Align>(it - names.begin());
  } else if (p == "Word wrap")
    o.word_wrap = ParseFlag(p, v);
  else if (p == "Stretch")
    o.stretch = ParseFlag(p, v);
  else if (p == "Frame")
    o.frame = ParseFlag(p, v);
  else if (p == "Pen")
    o.pen = ParseSize(p, v);
  else if (p == "Fill")
    o.fill = ParseColour(p, v, true);
  else if (p == "Colour")
    o.color = ParseColour(p, v, false);
  else if (p == "Visible")
    o.visible = ParseFlag(p, v);
  else
    UnknownProperty(p);
}

std::string BandPropertyText(const Band& b, const std::string& p) {
  if (p == "Name") return b.name;
  if (p == "Type") return report::BandTypeName(b.type);
  if (p == "Data source") return b.dataset;
  if (p == "Condition") return b.condition;
  if (p == "Height") return NumberText(b.height);
  if (p == "Visible") return FlagText(b.visible);
  if (p == "Keep with next") return FlagText(b.keep_with_next);
  if (p == "New page") return FlagText(b.new_page_before);
  if (p == "Repeat") return FlagText(b.repeat);
  UnknownProperty(p);
}

void SetBandPropertyText(Band& b, const std::string& p, const std::string& v) {
  if (p == "Name")
    b.name = v;
  else if (p == "Type") {
    // The name must be one BandTypeFromName knows; otherwise the band keeps its type.
    const auto type = report::BandTypeFromName(v);
    if (!type) throw ReportError("Type: \"" + v + "\" is no band type");
    b.type = *type;
  } else if (p == "Data source")
    b.dataset = v;
  else if (p == "Condition")
    b.condition = v;
  else if (p == "Height")
    b.height = ParseSize(p, v);
  else if (p == "Visible")
    b.visible = ParseFlag(p, v);
  else if (p == "Keep with next")
    b.keep_with_next = ParseFlag(p, v);
  else if (p == "New page")
    b.new_page_before = ParseFlag(p, v);
  else if (p == "Repeat")
    b.repeat = ParseFlag(p, v);
  else
    UnknownProperty(p);
}

// ---------------------------------------------------------------------------------------------
// Undo steps

// Objects changed in place (move, resize, property, arrange): their states before and after.
class ObjectsStateCommand : public QUndoCommand {
 public:
  ObjectsStateCommand(DesignDocument& doc, const QString& label, std::map<int, ReportObject> before,
                      std::map<int, ReportObject> after, int merge_key)
      : QUndoCommand(label),
        doc_(doc),
        before_(std::move(before)),
        after_(std::move(after)),
        merge_key_(merge_key) {}
  // Commands with equal keys that follow each other on the stack may merge; a key of -1 keeps a
  // command on its own.
  int id() const override { return merge_key_; }
  // Merges only when both commands touch the same set of identities. This command keeps its own
  // before states and takes the newer after states, so three arrow presses moving x from 10 to 13
  // undo in one step back to 10.
  bool mergeWith(const QUndoCommand* other) override {
    const auto* next = static_cast<const ObjectsStateCommand*>(other);
    const bool same_objects =
        std::equal(after_.begin(), after_.end(), next->after_.begin(), next->after_.end(),
                   [](const auto& a, const auto& b) { return a.first == b.first; });
    if (!same_objects) return false;
    after_ = next->after_;
    return true;
  }
  void redo() override { Apply(after_); }
  void undo() override { Apply(before_); }

 private:
  // States are put back by identity, so each applies wherever the object lies now.
  void Apply(const std::map<int, ReportObject>& states) {
    for (const auto& [id, object] : states) doc_.PutObject(id, object);
    doc_.Notify();
  }
  DesignDocument& doc_;
  std::map<int, ReportObject> before_, after_;
  int merge_key_;
};

// Objects added (or removed, when `remove`): where each lies, its identity and state.
class ObjectsListCommand : public QUndoCommand {
 public:
  // band and index are positions in def_.bands and in that band's objects at the time the command
  // was made.
  struct Entry {
    int band, index, id;
    ReportObject object;
  };
  // `entries` in ascending (band, index) order.
  ObjectsListCommand(DesignDocument& doc, const QString& label, std::vector<Entry> entries,
                     bool remove)
      : QUndoCommand(label), doc_(doc), entries_(std::move(entries)), remove_(remove) {}
  // remove_ swaps redo and undo: a removal's redo erases and its undo inserts.
  void redo() override { remove_ ? Erase() : Insert(); }
  void undo() override { remove_ ? Insert() : Erase(); }

 private:
  // Ascending order matters, because each object goes back to its index after those before it are
  // in place: objects removed from indices 1 and 3 return to 1 and 3.
  void Insert() {
    for (const Entry& e : entries_) doc_.InsertObject(e.band, e.index, e.id, e.object);
    doc_.Notify();
  }
  // Erasing goes by identity, in reverse of the insertion order.
  void Erase() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) doc_.EraseObject(it->id);
    doc_.Notify();
  }
  DesignDocument& doc_;
  std::vector<Entry> entries_;
  bool remove_;
};

// A band added (or removed) with its objects and their identities.
class BandListCommand : public QUndoCommand {
 public:
  BandListCommand(DesignDocument& doc, const QString& label, int index, int id, Band band,
                  std::vector<int> object_ids, bool remove)
      : QUndoCommand(label),
        doc_(doc),
        index_(index),
        id_(id),
        band_(std::move(band)),
        object_ids_(std::move(object_ids)),
        remove_(remove) {}
  void redo() override { remove_ ? Erase() : Insert(); }
  void undo() override { remove_ ? Insert() : Erase(); }

 private:
  // The band goes in with its objects and their former identities, so later commands that name
  // those objects find them again.
  void Insert() {
    doc_.InsertBand(index_, id_, band_, object_ids_);
    doc_.Notify();
  }
  void Erase() {
    doc_.EraseBand(index_);
    doc_.Notify();
  }
  DesignDocument& doc_;
  int index_, id_;
  Band band_;
  std::vector<int> object_ids_;
  bool remove_;
};

// The document's frame: title, page, variables, and the bands' order and own fields (objects
// untouched). Band properties, band heights, band order, variables and page setup.
class DocumentStateCommand : public QUndoCommand {
 public:
  struct Frame {
    std::string title;
    report::PageSetup page;
    std::vector<report::NamedText> variables;
    std::vector<std::pair<int, Band>> bands;  // identity and fields, in order
  };
  DocumentStateCommand(DesignDocument& doc, const QString& label, Frame before, Frame after)
      : QUndoCommand(label), doc_(doc), before_(std::move(before)), after_(std::move(after)) {}
  void redo() override { Apply(after_); }
  void undo() override { Apply(before_); }

  // Takes the title, the page, the variables and each band's identity with its fields, without
  // objects.
  static Frame Capture(const DesignDocument& doc) {
    Frame f{doc.def_.title, doc.def_.page, doc.def_.variables, {}};
    for (std::size_t b = 0; b < doc.def_.bands.size(); ++b)
      f.bands.emplace_back(doc.band_ids_[b], FrameOf(doc.def_.bands[b]));
    return f;
  }

 private:
  // Rebuilds the band list in the frame's order, moving each band's objects and object identities
  // over from wherever its identity lies now. band_ids_ is replaced only after the loop, because
  // FindBand needs the old order to locate each band.
  void Apply(const Frame& f) {
    auto& def = doc_.def_;
    def.title = f.title;
    def.page = f.page;
    def.variables = f.variables;
    std::vector<Band> bands;
    std::vector<std::vector<int>> object_ids;
    for (const auto& [id, fields] : f.bands) {
      const int index = doc_.FindBand(id);
      Band band = fields;
      band.objects = std::move(def.bands[index].objects);
      bands.push_back(std::move(band));
      object_ids.push_back(std::move(doc_.object_ids_[index]));
    }
    def.bands = std::move(bands);
    doc_.object_ids_ = std::move(object_ids);
    doc_.band_ids_.clear();
    for (const auto& entry : f.bands) doc_.band_ids_.push_back(entry.first);
    doc_.Notify();
  }
  DesignDocument& doc_;
  Frame before_, after_;
};

namespace {
// Merge keys of the steps that merge (QUndoCommand::id).
constexpr int kKeyMove = 1;
constexpr int kKeyResize = 2;
}  // namespace

// ---------------------------------------------------------------------------------------------
// DesignDocument

DesignDocument::DesignDocument(report::Definition def, QObject* parent) : QObject(parent) {
  Reset(std::move(def));
}

// Clears the undo history and gives every band and object a fresh identity from next_id_. That
// counter keeps counting, so identities from before a reset are not handed out again. The stack is
// then marked clean, so the loaded definition counts as unmodified.
void DesignDocument::Reset(report::Definition def) {
  undo_.clear();
  def_ = std::move(def);
  band_ids_.clear();
  object_ids_.clear();
  for (const Band& band : def_.bands) {
    band_ids_.push_back(next_id_++);
    std::vector<int> ids;
    for (std::size_t i = 0; i < band.objects.size(); ++i) ids.push_back(next_id_++);
    object_ids_.push_back(std::move(ids));
  }
  undo_.setClean();
  Notify();
}

// Searches every band for the identity; otherwise it returns the default Place, which callers
// treat as not found through its negative band.
DesignDocument::Place DesignDocument::FindObject(int id) const {
  for (std::size_t b = 0; b < object_ids_.size(); ++b) {
    const auto& ids = object_ids_[b];
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end()) return {static_cast<int>(b), static_cast<int>(it - ids.begin())};
  }
  return {};
}

int DesignDocument::FindBand(int id) const {
  const auto it = std::find(band_ids_.begin(), band_ids_.end(), id);
  return it == band_ids_.end() ? -1 : static_cast<int>(it - band_ids_.begin());
}

const ReportObject* DesignDocument::Object(int id) const {
  const Place p = FindObject(id);
  // The pointer stays valid only until that band's object list changes.
  return p.band < 0 ? nullptr : &def_.bands[p.band].objects[p.object];
}

int DesignDocument::BandOfObject(int id) const {
  const Place p = FindObject(id);
  // 0 when the object is not found.
  return p.band < 0 ? 0 : band_ids_[p.band];
}

void DesignDocument::PutObject(int id, const ReportObject& object) {
  const Place p = FindObject(id);
  if (p.band >= 0) def_.bands[p.band].objects[p.object] = object;
}

// Used by the undo commands: the position must exist, and def_ and object_ids_ take the insertion
// at the same index.
void DesignDocument::InsertObject(int band, int index, int id, const ReportObject& object) {
  auto& objects = def_.bands.at(band).objects;
  objects.insert(objects.begin() + index, object);
  object_ids_[band].insert(object_ids_[band].begin() + index, id);
}

void DesignDocument::EraseObject(int id) {
  const Place p = FindObject(id);
  if (p.band < 0) return;
  def_.bands[p.band].objects.erase(def_.bands[p.band].objects.begin() + p.object);
  object_ids_[p.band].erase(object_ids_[p.band].begin() + p.object);
}

// Inserts into def_.bands, band_ids_ and object_ids_ at one index so the three stay parallel.
void DesignDocument::InsertBand(int index, int id, const Band& band, const std::vector<int>& ids) {
  def_.bands.insert(def_.bands.begin() + index, band);
  band_ids_.insert(band_ids_.begin() + index, id);
  object_ids_.insert(object_ids_.begin() + index, ids);
}

void DesignDocument::EraseBand(int index) {
  def_.bands.erase(def_.bands.begin() + index);
  band_ids_.erase(band_ids_.begin() + index);
  object_ids_.erase(object_ids_.begin() + index);
}

// Objects that no longer exist are dropped from the change, and nothing is pushed when none
// remain. Pushing runs the command's redo, which applies the after states.
void DesignDocument::ChangeObjects(const QString& label, std::map<int, ReportObject> after,
                                   int merge_key) {
  std::map<int, ReportObject> before;
  for (auto it = after.begin(); it != after.end();) {
    const ReportObject* now = Object(it->first);
    if (!now) {
      it = after.erase(it);
      continue;
    }
    before.emplace(it->first, *now);
    ++it;
  }
  if (after.empty()) return;
  undo_.push(new ObjectsStateCommand(*this, label, std::move(before), std::move(after), merge_key));
}

// Keyboard steps share kKeyMove and merge while they touch the same objects; pointer moves get -1
// and stay separate steps.
void DesignDocument::MoveObjects(const std::vector<int>& ids, double dx, double dy, bool by_key) {
  std::map<int, ReportObject> after;
  for (int id : ids) {
    if (const ReportObject* o = Object(id)) {
      ReportObject moved = *o;
      moved.x += dx;
      moved.y += dy;
      after.emplace(id, moved);
    }
  }
  ChangeObjects(tr("Move"), std::move(after), by_key ? kKeyMove : -1);
}

void DesignDocument::ResizeObjects(const std::vector<int>& ids, double dw, double dh, bool by_key) {
  std::map<int, ReportObject> after;
  for (int id : ids) {
    if (const ReportObject* o = Object(id)) {
      ReportObject sized = *o;
      sized.width += dw;
      sized.height += dh;
      // Boxes stop at zero size; a line may get a negative width or height and run left or up.
      if (sized.kind != ObjectKind::Line) {
        sized.width = std::max(sized.width, 0.0);
        sized.height = std::max(sized.height, 0.0);
      }
      after.emplace(id, sized);
    }
  }
  ChangeObjects(tr("Resize"), std::move(after), by_key ? kKeyResize : -1);
}

void DesignDocument::SetObjectBox(int id, const BoxMm& box) {
  const ReportObject* o = Object(id);
  if (!o) return;
  ReportObject changed = *o;
  changed.x = box.x;
  changed.y = box.y;
  changed.width = box.width;
  changed.height = box.height;
  // A single step labelled Resize. The box is taken as given, without the zero clamp ResizeObjects
  // applies.
  ChangeObjects(tr("Resize"), {{id, changed}}, -1);
}

// The property is parsed on a copy, so a refused value throws before any command is pushed.
void DesignDocument::SetObjectProperty(int id, const std::string& property,
                                       const std::string& value) {
  const ReportObject* o = Object(id);
  if (!o) return;
  ReportObject changed = *o;
  SetObjectPropertyText(changed, property, value);
  ChangeObjects(tr("Set %1").arg(QString::fromStdString(property)), {{id, changed}}, -1);
}

void DesignDocument::ArrangeObjects(const std::vector<int>& ids, AlignMode mode) {
  // Boxes compare in page coordinates, so objects of different bands line up as drawn.
  const std::vector<BoxMm> bodies = BandBodies(def_);
  std::vector<int> present;
  std::vector<BoxMm> boxes;
  for (int id : ids) {
    const Place p = FindObject(id);
    if (p.band < 0) continue;
    const ReportObject& o = def_.bands[p.band].objects[p.object];
    present.push_back(id);
    // Page coordinates add the band body's origin: with a body at y 40, an object at y 5 sits at
    // 45; arranged to 50, it is stored back as y 10.
    boxes.push_back({bodies[p.band].x + o.x, bodies[p.band].y + o.y, o.width, o.height});
  }
  const std::vector<BoxMm> arranged = Arrange(boxes, mode);
  std::map<int, ReportObject> after;
  for (std::size_t i = 0; i < present.size(); ++i) {
    // Only objects the arrangement moved or resized go into the step.
    if (arranged[i] == boxes[i]) continue;
    const Place p = FindObject(present[i]);
    ReportObject o = def_.bands[p.band].objects[p.object];
    o.x = arranged[i].x - bodies[p.band].x;
    o.y = arranged[i].y - bodies[p.band].y;
    o.width = arranged[i].width;
    o.height = arranged[i].height;
    after.emplace(present[i], o);
  }
  ChangeObjects(tr("Arrange"), std::move(after), -1);
}

// Returns 0 when the band identity is unknown; otherwise the new object is appended at the band's
// end.
int DesignDocument::AddObject(int band_id, const ReportObject& object) {
  const int band = FindBand(band_id);
  if (band < 0) return 0;
  const int id = next_id_++;
  const int index = static_cast<int>(def_.bands[band].objects.size());
  undo_.push(new ObjectsListCommand(*this, tr("Insert"), {{band, index, id, object}}, false));
  return id;
}

void DesignDocument::RemoveObjects(const std::vector<int>& ids) {
  std::vector<ObjectsListCommand::Entry> entries;
  for (int id : ids) {
    const Place p = FindObject(id);
    if (p.band >= 0)
      entries.push_back({p.band, p.object, id, def_.bands[p.band].objects[p.object]});
  }
  if (entries.empty()) return;
  // Sorted by position, so the command's Insert puts each object back at its original index on
  // undo.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.band, a.index) < std::tie(b.band, b.index);
  });
  undo_.push(new ObjectsListCommand(*this, tr("Delete"), std::move(entries), true));
}

int DesignDocument::AddBand(int index, const Band& band) {
  // An index past either end adds the band first or last.
  index = std::clamp(index, 0, static_cast<int>(def_.bands.size()));
  const int id = next_id_++;
  std::vector<int> ids;
  for (std::size_t i = 0; i < band.objects.size(); ++i) ids.push_back(next_id_++);
  undo_.push(new BandListCommand(*this, tr("Add Band"), index, id, band, ids, false));
  return id;
}

void DesignDocument::RemoveBand(int band_id) {
  const int index = FindBand(band_id);
  if (index < 0) return;
  // Stores the band with its objects and object identities, so undo restores all of them.
  undo_.push(new BandListCommand(*this, tr("Delete Band"), index, band_id, def_.bands[index],
                                 object_ids_[index], true));
}

void DesignDocument::ChangeDocument(const QString& label, const report::Definition& after_frame) {
  using Frame = DocumentStateCommand::Frame;
  Frame before = DocumentStateCommand::Capture(*this);
  Frame after{after_frame.title, after_frame.page, after_frame.variables, {}};
  // `after_frame.bands` holds the bands' new fields in their new order; identities go with them
  // through band_ids_ permuted the same way by the caller (see MoveBand).
  for (std::size_t b = 0; b < after_frame.bands.size(); ++b)
    after.bands.emplace_back(band_ids_[b], FrameOf(after_frame.bands[b]));
  // The before frame comes from the document as it is now, so undoing returns exactly to it.
  undo_.push(new DocumentStateCommand(*this, label, std::move(before), std::move(after)));
}

void DesignDocument::MoveBand(int band_id, int new_index) {
  const int index = FindBand(band_id);
  if (index < 0) return;
  // The target is clamped to the last position, and a move onto the band's own place pushes
  // nothing. With four bands, moving the first one to 9 puts it at index 3.
  new_index = std::clamp(new_index, 0, static_cast<int>(def_.bands.size()) - 1);
  if (new_index == index) return;
  using Frame = DocumentStateCommand::Frame;
  Frame before = DocumentStateCommand::Capture(*this);
  Frame after = before;
  auto moved = after.bands[index];
  after.bands.erase(after.bands.begin() + index);
  after.bands.insert(after.bands.begin() + new_index, moved);
  undo_.push(new DocumentStateCommand(*this, tr("Move Band"), std::move(before), std::move(after)));
}

void DesignDocument::SetBandProperty(int band_id, const std::string& property,
                                     const std::string& value) {
  const int index = FindBand(band_id);
  if (index < 0) return;
  // The whole definition is copied and one band's property changed; only the frame of the copy
  // becomes the after state. A refused value throws before anything is pushed.
  report::Definition after = def_;
  SetBandPropertyText(after.bands[index], property, value);
  ChangeDocument(tr("Set %1").arg(QString::fromStdString(property)), after);
}

void DesignDocument::SetBandHeight(int band_id, double height) {
  // Negative heights become 0, then pass through the same text parsing as typed values.
  SetBandProperty(band_id, "Height", NumberText(std::max(height, 0.0)));
}

void DesignDocument::SetVariables(const std::vector<report::NamedText>& variables) {
  // Unchanged variables push no step.
  if (variables == def_.variables) return;
  report::Definition after = def_;
  after.variables = variables;
  ChangeDocument(tr("Variables"), after);
}

void DesignDocument::SetPageSetup(const std::string& title, const report::PageSetup& page) {
  // The area inside the margins must be wider and taller than zero: a 210 mm page with 110 and 100
  // mm side margins is refused.
  if (page.width - page.left - page.right <= 0 || page.height - page.top - page.bottom <= 0)
    throw ReportError("The page has no room inside its margins");
  report::Definition after = def_;
  after.title = title;
  after.page = page;
  ChangeDocument(tr("Page Setup"), after);
}

// Present objects are copied into one band of an otherwise default definition and written as XML,
// under the objects' MIME type and as plain text. The caller takes the new QMimeData.
QMimeData* DesignDocument::CopyObjects(const std::vector<int>& ids) const {
  report::Definition clip;
  Band band;
  for (int id : ids) {
    if (const ReportObject* o = Object(id)) band.objects.push_back(*o);
  }
  clip.bands.push_back(std::move(band));
  const QString xml = QString::fromStdString(report::DefinitionToXml(clip));
  auto* data = new QMimeData;
  data->setData(kObjectsMimeType, xml.toUtf8());
  data->setText(xml);
  return data;
}

// Only the MIME type is checked; the content is read in Paste.
bool DesignDocument::CanPaste(const QMimeData& data) const {
  return data.hasFormat(kObjectsMimeType);
}

std::vector<int> DesignDocument::Paste(const QMimeData& data, int band_id, double grid_step_mm) {
  const int band = FindBand(band_id);
  if (band < 0 || !CanPaste(data)) return {};
  report::Definition clip = report::DefinitionFromXml(data.data(kObjectsMimeType).toStdString());
  // Objects pasted onto the very places of the ones they were copied from would hide behind
  // them: they then go one grid step right and down.
  const std::vector<ReportObject>& present = def_.bands[band].objects;
  const auto covers_copy = [&present](const ReportObject& o) {
    return std::any_of(present.begin(), present.end(), [&o](const ReportObject& p) {
      return p.x == o.x && p.y == o.y && p.width == o.width && p.height == o.height;
    });
  };
  // If any clip object matches a present one exactly in position and size, all pasted objects
  // shift together: with a 2 mm grid, an object copied at (10, 20) lands at (12, 22).
  bool on_copies = false;
  for (const Band& b : clip.bands)
    on_copies = on_copies || std::any_of(b.objects.begin(), b.objects.end(), covers_copy);
  if (on_copies) {
    for (Band& b : clip.bands) {
      for (ReportObject& o : b.objects) {
        o.x += grid_step_mm;
        o.y += grid_step_mm;
      }
    }
  }
  std::vector<ObjectsListCommand::Entry> entries;
  std::vector<int> ids;
  // Pasted objects are appended after the band's present objects, in clip order, each with a new
  // identity.
  int index = static_cast<int>(def_.bands[band].objects.size());
  for (const Band& b : clip.bands) {
    for (const ReportObject& o : b.objects) {
      ids.push_back(next_id_++);
      entries.push_back({band, index++, ids.back(), o});
    }
  }
  // An empty clip pushes nothing and returns no identities.
  if (entries.empty()) return {};
  undo_.push(new ObjectsListCommand(*this, tr("Paste"), std::move(entries), false));
  return ids;
}

}  // namespace tikora::gui
