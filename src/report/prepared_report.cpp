/*
 * Writes a built PageModel as an XML document (a "tikora-prepared-report" root with a format
 * number and title, one "page" element per page, and one "text", "line" or "rect" element per
 * item) and reads it back with a pull reader that fails on an unexpected element or an unsupported
 * format. On writing, attributes equal to a default-constructed PageItem are left out, and the
 * reader's fallbacks start from the same defaults, so a round trip restores them. Spreadsheet
 * facts (band, repeated, cell value) ride along as optional attributes. The file functions wrap
 * these two, and FindText searches printed texts case-insensitively, wrapping round past the last
 * page.
 */
#include "report/prepared_report.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "report/renderers.h"
#include "report/xml_fields.h"

namespace tikora::report {
namespace {

using xml::AlignName;
using xml::KindName;
using xml::Number;
using xml::Q;

// Used in both directions, so the writer's and the reader's "cell" names agree; a kind missing
// here would write no "cell" attribute and read back with no value.
constexpr std::pair<CellValue::Kind, const char*> kCellKinds[] = {
    {CellValue::Kind::Text, "text"},       {CellValue::Kind::Number, "number"},
    {CellValue::Kind::Boolean, "boolean"}, {CellValue::Kind::Date, "date"},
    {CellValue::Kind::Time, "time"},       {CellValue::Kind::DateTime, "datetime"},
};

// What the spreadsheet export needs beyond the drawing (PageItem::band, repeated, value), as
// optional attributes that a reader without them passes over.
void WriteSheetFacts(QXmlStreamWriter& w, const PageItem& item) {
  if (item.band != BandType::MasterData) w.writeAttribute("band", Q(BandTypeName(item.band)));
  if (item.repeated) w.writeAttribute("repeated", "true");
  if (!item.value) return;
  const CellValue& v = *item.value;
  // A non-finite number has no written form a cell can carry, so such an item keeps no cell at all
  // and reads back with only its printed text.
  if (v.kind != CellValue::Kind::Text && !std::isfinite(v.number)) return;  // the text stands
  for (const auto& [kind, name] : kCellKinds)
    if (kind == v.kind) w.writeAttribute("cell", name);
  // Only one of text and number is stored; the reader fills the other with its fallback, "" or 0.
  if (v.kind == CellValue::Kind::Text) {
    w.writeAttribute("cell-text", Q(v.text));
  } else {
    w.writeAttribute("cell-value", Number(v.number));
  }
  if (!v.number_format.empty()) w.writeAttribute("cell-format", Q(v.number_format));
}

void WriteItem(QXmlStreamWriter& w, const PageItem& item) {
  // Comparing against the struct's own initializers keeps the omitted attributes in step with the
  // defaults ReadItem starts from; font_size 10 is omitted and read back as 10.
  static const PageItem kDefault;
  w.writeStartElement(KindName(item.kind));
  if (!item.name.empty()) w.writeAttribute("name", Q(item.name));
  w.writeAttribute("x", Number(item.x));
  w.writeAttribute("y", Number(item.y));
  w.writeAttribute("width", Number(item.width));
  w.writeAttribute("height", Number(item.height));
  if (item.kind == ObjectKind::Text) {
    if (!item.font_family.empty()) w.writeAttribute("font", Q(item.font_family));
    if (item.font_size != kDefault.font_size) w.writeAttribute("size", Number(item.font_size));
    if (item.bold) w.writeAttribute("bold", "true");
    if (item.italic) w.writeAttribute("italic", "true");
    if (item.align != Align::Left) w.writeAttribute("align", AlignName(item.align));
    if (!item.word_wrap) w.writeAttribute("wrap", "false");
    if (item.frame) w.writeAttribute("frame", "true");
  }
  if (item.pen != kDefault.pen) w.writeAttribute("pen", Number(item.pen));
  if (!item.fill.empty()) w.writeAttribute("fill", Q(item.fill));
  if (item.color != kDefault.color) w.writeAttribute("color", Q(item.color));
  WriteSheetFacts(w, item);
  // Only text items get character content; ReadItem reads the content of every kind but keeps it
  // only for text.
  if (item.kind == ObjectKind::Text) w.writeCharacters(Q(item.text));
  w.writeEndElement();
}

class Reader {
 public:
  explicit Reader(const std::string& text) : r_(QByteArray::fromStdString(text)) {}

  PageModel Read() {
    // A missing format reads as 0, which the range check rejects, as it does any number above the
    // one this program writes.
    if (!NextElement() || r_.name() != u"tikora-prepared-report") Fail("no prepared report");
    const int format = static_cast<int>(Real("format", 0));
    if (format < 1 || format > kPreparedReportFormat)
      Fail("format " + std::to_string(format) + " is not supported by this program");
    PageModel model;
    model.title = Text("title");
    while (NextElement()) {
      // The root may hold only pages; any other child stops the read.
      if (r_.name() != u"page") Fail("unexpected element " + r_.name().toString().toStdString());
      model.pages.push_back(ReadPage());
    }
    return model;
  }

 private:
  // Moves to the next start element inside the current one; false at its end.
  bool NextElement() {
    // A start element returns true and an end element false, so a caller's loop ends at the end of
    // the element it is in. Depth stays in step only because each child found is read to its end,
    // by ReadPage or by readElementText.
    while (!r_.atEnd()) {
      const auto token = r_.readNext();
      if (token == QXmlStreamReader::StartElement) return true;
      if (token == QXmlStreamReader::EndElement) return false;
    }
    if (r_.hasError()) Fail(r_.errorString().toStdString());
    return false;
  }

  Page ReadPage() {
    Page page;
    page.width = Real("width", page.width);
    page.height = Real("height", page.height);
    while (NextElement()) page.items.push_back(ReadItem());
    return page;
  }

  PageItem ReadItem() {
    PageItem item;
    const auto name = r_.name();
    if (name == u"text")
      item.kind = ObjectKind::Text;
    else if (name == u"line")
      item.kind = ObjectKind::Line;
    else if (name == u"rect")
      item.kind = ObjectKind::Rect;
    else
      Fail("unexpected element " + name.toString().toStdString());
    item.name = Text("name");
    item.x = Real("x", 0);
    item.y = Real("y", 0);
    item.width = Real("width", 0);
    item.height = Real("height", 0);
    item.font_family = Text("font");
    item.font_size = Real("size", item.font_size);
    item.bold = Text("bold") == "true";
    item.italic = Text("italic") == "true";
    const std::string align = Text("align", "left");
    // Any other align name, or none, reads as Left.
    item.align = align == "center" ? Align::Center : align == "right" ? Align::Right : Align::Left;
    // Wrapping is on unless the attribute is exactly "false", matching the writer, which writes
    // only "false".
    item.word_wrap = Text("wrap", "true") != "false";
    item.frame = Text("frame") == "true";
    item.pen = Real("pen", item.pen);
    item.fill = Text("fill");
    item.color = Text("color", item.color);
    // Must come before readElementText: the attributes belong to the start-element token, and
    // reading the text moves the reader to the end element.
    ReadSheetFacts(item);
    // A child element inside an item is an error here, reported by the check below.
    const QString text = r_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (r_.hasError()) Fail(r_.errorString().toStdString());
    if (item.kind == ObjectKind::Text) item.text = text.toStdString();
    return item;
  }

  void ReadSheetFacts(PageItem& item) const {
    // An unknown band name keeps the default MasterData rather than failing.
    if (auto band = BandTypeFromName(Text("band", "master-data"))) item.band = *band;
    item.repeated = Attributes().Flag("repeated", false);
    const std::string cell = Text("cell");
    // A missing or unknown "cell" name matches no entry and leaves the item without a value.
    for (const auto& [kind, name] : kCellKinds) {
      if (cell != name) continue;
      CellValue v;
      v.kind = kind;
      v.text = Text("cell-text");
      v.number = Real("cell-value", 0);
      v.number_format = Text("cell-format");
      item.value = std::move(v);
    }
  }

  xml::Attributes Attributes() const { return xml::Attributes(r_, "Prepared report"); }
  std::string Text(const char* name, const std::string& fallback = {}) const {
    return Attributes().Text(name, fallback);
  }
  double Real(const char* name, double fallback) const { return Attributes().Real(name, fallback); }
  [[noreturn]] void Fail(const std::string& what) const { Attributes().Fail(what); }

  QXmlStreamReader r_;
};

// Upper case with full mapping ("ß" is "SS"), so that non-ASCII letters match in any case.
QString Folded(const std::string& text) {
  return QString::fromStdString(text).toUpper();
}

}  // namespace

std::string PreparedReportText(const PageModel& model) {
  QString out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(1);
  w.writeStartDocument();
  w.writeStartElement("tikora-prepared-report");
  // The number written is the highest one Read accepts.
  w.writeAttribute("format", QString::number(kPreparedReportFormat));
  w.writeAttribute("title", Q(model.title));
  for (const Page& page : model.pages) {
    w.writeStartElement("page");
    w.writeAttribute("width", Number(page.width));
    w.writeAttribute("height", Number(page.height));
    for (const PageItem& item : page.items) WriteItem(w, item);
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return out.toStdString();
}

PageModel ParsePreparedReport(const std::string& text) {
  return Reader(text).Read();
}

void SavePreparedReport(const PageModel& model, const std::string& path) {
  WriteTextFile(path, PreparedReportText(model));
}

PageModel LoadPreparedReport(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The file is read whole, in binary so that nothing is translated, then parsed as text.
  if (!file) throw ReportError("Cannot open the prepared report " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return ParsePreparedReport(text.str());
}

std::optional<TextHit> FindText(const PageModel& model, const std::string& needle,
                                std::optional<TextHit> after) {
  // An empty needle finds nothing, rather than matching the first text item.
  if (needle.empty()) return std::nullopt;
  const QString wanted = Folded(needle);
  std::size_t total = 0;
  for (const Page& page : model.pages) total += page.items.size();
  // Walk every item once, starting just after `after`, wrapping round at the end.
  std::size_t page = after ? after->page : 0;
  // after->item + 1 may lie past its page's items; the loop then moves on to the next page.
  std::size_t item = after ? after->item + 1 : 0;
  // Only examined items count toward `seen`; total + 1 examinations reach `after` itself after
  // wrapping. Example: pages of 3 and 2 items, after = {0, 2}: the walk examines page 1 items 0
  // and 1, then page 0 items 0, 1 and 2.
  for (std::size_t seen = 0; seen < total + 1 && !model.pages.empty();) {
    // Past the last page the walk wraps to the first item of the first page.
    if (page >= model.pages.size()) {
      page = 0;
      item = 0;
    }
    const auto& items = model.pages[page].items;
    if (item >= items.size()) {
      ++page;
      item = 0;
      continue;
    }
    const PageItem& candidate = items[item];
    if (candidate.kind == ObjectKind::Text && Folded(candidate.text).contains(wanted))
      return TextHit{page, item};
    ++item;
    ++seen;
  }
  return std::nullopt;
}

}  // namespace tikora::report
