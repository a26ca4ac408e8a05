/*
 * Turns a report Definition into XML text and reads it back. DefinitionToXml writes the root,
 * page, variables and bands, and each band writes its objects. Attributes equal to a
 * default-constructed Band or ReportObject are left out, and the reader fills them back from those
 * same defaults. DefinitionFromXml and ReadBand pass attributes they cannot accept to
 * Attributes::Fail. Problems in the XML stream itself surface through QXmlStreamReader::hasError
 * at the end. Band types travel by name through one table that both directions share.
 */
#include "report/definition.h"

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <array>
#include <utility>

#include "report/xml_fields.h"

namespace tikora::report {

namespace {

// Each BandType paired with its XML name; BandTypeName and BandTypeFromName both walk this table,
// so a new band type needs an entry here and a larger array count.
constexpr std::array<std::pair<BandType, const char*>, 10> kBandTypeNames{{
    {BandType::ReportTitle, "report-title"},
    {BandType::PageHeader, "page-header"},
    {BandType::PageFooter, "page-footer"},
    {BandType::GroupHeader, "group-header"},
    {BandType::GroupFooter, "group-footer"},
    {BandType::MasterData, "master-data"},
    {BandType::DetailHeader, "detail-header"},
    {BandType::DetailData, "detail-data"},
    {BandType::DetailFooter, "detail-footer"},
    {BandType::Summary, "summary"},
}};

using xml::AlignName;
using xml::Number;
using xml::Q;

// The attributes of a definition's element.
struct Attributes : xml::Attributes {
  // Reads the attributes of the reader's current element, with "Report definition" as the context
  // given to xml::Attributes.
  Attributes(const QXmlStreamReader& reader) : xml::Attributes(reader, "Report definition") {}
};

// A default ReportObject is the yardstick: pen, colour, font and size are written only when they
// differ from it, and the flags only when they are not their usual value.
void WriteObject(QXmlStreamWriter& w, const ReportObject& o) {
  const ReportObject defaults;
  w.writeStartElement(xml::KindName(o.kind));
  if (!o.name.empty()) w.writeAttribute("name", Q(o.name));
  // A line is stored as two end points, width and height being the offset to the second one; x=10,
  // width=-5 is written as x1=10, x2=5.
  if (o.kind == ObjectKind::Line) {
    w.writeAttribute("x1", Number(o.x));
    w.writeAttribute("y1", Number(o.y));
    w.writeAttribute("x2", Number(o.x + o.width));
    w.writeAttribute("y2", Number(o.y + o.height));
  } else {
    w.writeAttribute("x", Number(o.x));
    w.writeAttribute("y", Number(o.y));
    w.writeAttribute("width", Number(o.width));
    w.writeAttribute("height", Number(o.height));
  }
  if (!o.visible) w.writeAttribute("visible", "false");
  if (o.pen != defaults.pen) w.writeAttribute("pen", Number(o.pen));
  if (!o.fill.empty()) w.writeAttribute("fill", Q(o.fill));
  if (o.color != defaults.color) w.writeAttribute("color", Q(o.color));
  // Font, alignment, flags and text belong to text objects only; lines and rects get no character
  // content.
  if (o.kind == ObjectKind::Text) {
    if (o.font_family != defaults.font_family) w.writeAttribute("font", Q(o.font_family));
    if (o.font_size != defaults.font_size) w.writeAttribute("size", Number(o.font_size));
    if (o.bold) w.writeAttribute("bold", "true");
    if (o.italic) w.writeAttribute("italic", "true");
    if (o.align != Align::Left) w.writeAttribute("align", AlignName(o.align));
    if (!o.word_wrap) w.writeAttribute("wrap", "false");
    if (o.stretch) w.writeAttribute("stretch", "true");
    if (o.frame) w.writeAttribute("frame", "true");
    // The text is written as the element's content, so it needs no escaping of its own.
    w.writeCharacters(Q(o.text));
  }
  w.writeEndElement();
}

void WriteBand(QXmlStreamWriter& w, const Band& b) {
  const Band defaults;
  w.writeStartElement("band");
  if (!b.name.empty()) w.writeAttribute("name", Q(b.name));
  w.writeAttribute("type", Q(BandTypeName(b.type)));
  // Height is always written; the other band attributes only when they differ from their usual
  // value.
  w.writeAttribute("height", Number(b.height));
  if (!b.visible) w.writeAttribute("visible", "false");
  if (!b.dataset.empty()) w.writeAttribute("dataset", Q(b.dataset));
  if (!b.condition.empty()) w.writeAttribute("condition", Q(b.condition));
  if (b.keep_with_next) w.writeAttribute("keep-with-next", "true");
  if (b.new_page_before) w.writeAttribute("new-page", "true");
  if (b.repeat) w.writeAttribute("repeat", "true");
  for (const ReportObject& o : b.objects) WriteObject(w, o);
  w.writeEndElement();
}

// Builds one object from the current element, which must be a text, line or rect element; any
// other tag would be read as text.
ReportObject ReadObject(QXmlStreamReader& r) {
  const Attributes a(r);
  ReportObject o;
  const auto tag = r.name();
  o.kind = tag == u"line" ? ObjectKind::Line : tag == u"rect" ? ObjectKind::Rect : ObjectKind::Text;
  o.name = a.Text("name");
  if (o.kind == ObjectKind::Line) {
    o.x = a.Real("x1", 0);
    o.y = a.Real("y1", 0);
    // A missing end point defaults to the start, giving zero extent; x1=10, x2=4 gives width -6.
    o.width = a.Real("x2", o.x) - o.x;
    o.height = a.Real("y2", o.y) - o.y;
  } else {
    o.x = a.Real("x", 0);
    o.y = a.Real("y", 0);
    o.width = a.Real("width", 0);
    o.height = a.Real("height", 0);
  }
  // Style attributes are read for every kind, although they are written only for text objects, so
  // a line or rect takes the defaults.
  o.visible = a.Flag("visible", true);
  o.pen = a.Real("pen", o.pen);
  o.fill = a.Text("fill");
  o.color = a.Text("color", o.color);
  o.font_family = a.Text("font", o.font_family);
  o.font_size = a.Real("size", o.font_size);
  // Sizes above 0 and up to 400 are accepted.
  if (o.font_size <= 0 || o.font_size > 400) a.Fail("font size out of range");
  o.bold = a.Flag("bold", false);
  o.italic = a.Flag("italic", false);
  const std::string align = a.Text("align", "left");
  if (align == "left")
    o.align = Align::Left;
  else if (align == "center")
    o.align = Align::Center;
  else if (align == "right")
    o.align = Align::Right;
  else
    a.Fail("unknown alignment \"" + align + "\"");
  o.word_wrap = a.Flag("wrap", true);
  o.stretch = a.Flag("stretch", false);
  o.frame = a.Flag("frame", false);
  if (o.kind == ObjectKind::Text) {
    // ErrorOnUnexpectedElement makes a child element inside the text a reader error, which
    // DefinitionFromXml reports once reading ends.
    o.text = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toStdString();
  } else {
    // Skipping to the end tag leaves the reader where ReadBand's loop expects it for the next
    // sibling.
    r.skipCurrentElement();
  }
  return o;
}

Band ReadBand(QXmlStreamReader& r) {
  const Attributes a(r);
  Band b;
  b.name = a.Text("name");
  const std::string type = a.Text("type");
  const auto t = BandTypeFromName(type);
  if (!t) a.Fail("unknown band type \"" + type + "\"");
  b.type = *t;
  // A missing height keeps the Band default; only a negative one is refused.
  b.height = a.Real("height", b.height);
  if (b.height < 0) a.Fail("negative band height");
  b.visible = a.Flag("visible", true);
  b.dataset = a.Text("dataset");
  b.condition = a.Text("condition");
  b.keep_with_next = a.Flag("keep-with-next", false);
  b.new_page_before = a.Flag("new-page", false);
  b.repeat = a.Flag("repeat", false);
  // Reads child elements until the band's end tag; only the three object tags are accepted.
  while (r.readNextStartElement()) {
    const auto tag = r.name();
    if (tag == u"text" || tag == u"line" || tag == u"rect") {
      b.objects.push_back(ReadObject(r));
    } else {
      Attributes(r).Fail("unknown element <" + tag.toString().toStdString() + "> in a band");
    }
  }
  return b;
}

}  // namespace

std::string BandTypeName(BandType type) {
  for (const auto& [t, name] : kBandTypeNames) {
    if (t == type) return name;
  }
  // An unlisted type value is written as master-data.
  return "master-data";
}

std::optional<BandType> BandTypeFromName(const std::string& name) {
  for (const auto& [t, n] : kBandTypeNames) {
    if (name == n) return t;
  }
  return std::nullopt;
}

const NamedText* Definition::FindVariable(const std::string& name) const {
  for (const NamedText& v : variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// Replaces the value of an existing name in place, so names stay unique; a file with a repeated
// variable keeps its first position and its last value.
void Definition::SetVariable(const std::string& name, const std::string& value) {
  for (NamedText& v : variables) {
    if (v.name == name) {
      v.value = value;
      return;
    }
  }
  variables.push_back({name, value});
}

// Writes the format version, title, page, variables and then bands in their order, indented by two
// spaces.
std::string DefinitionToXml(const Definition& def) {
  QString out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(2);
  w.writeStartDocument();
  w.writeStartElement("tikora-report");
  w.writeAttribute("format", QString::number(kDefinitionFormat));
  w.writeAttribute("title", Q(def.title));
  w.writeEmptyElement("page");
  w.writeAttribute("width", Number(def.page.width));
  w.writeAttribute("height", Number(def.page.height));
  w.writeAttribute("left", Number(def.page.left));
  w.writeAttribute("top", Number(def.page.top));
  w.writeAttribute("right", Number(def.page.right));
  w.writeAttribute("bottom", Number(def.page.bottom));
  w.writeStartElement("variables");
  for (const NamedText& v : def.variables) {
    w.writeStartElement("variable");
    w.writeAttribute("name", Q(v.name));
    w.writeCharacters(Q(v.value));
    w.writeEndElement();
  }
  w.writeEndElement();
  for (const Band& b : def.bands) WriteBand(w, b);
  w.writeEndElement();
  w.writeEndDocument();
  return out.toStdString();
}

// The root must be tikora-report; a missing format reads as 0 and is refused, and one above
// kDefinitionFormat is refused as newer.
Definition DefinitionFromXml(const std::string& xml) {
  QXmlStreamReader r(QByteArray::fromStdString(xml));
  Definition def;
  if (!r.readNextStartElement() || r.name() != u"tikora-report") {
    throw ReportError("Not a report definition");
  }
  {
    const Attributes a(r);
    const double format = a.Real("format", 0);
    if (format < 1) a.Fail("the format version is missing");
    if (format > kDefinitionFormat) {
      a.Fail("written by a newer program (format " + a.Text("format") + ")");
    }
    def.title = a.Text("title");
  }
  while (r.readNextStartElement()) {
    const auto tag = r.name();
    if (tag == u"page") {
      const Attributes a(r);
      def.page.width = a.Real("width", def.page.width);
      def.page.height = a.Real("height", def.page.height);
      def.page.left = a.Real("left", def.page.left);
      def.page.top = a.Real("top", def.page.top);
      def.page.right = a.Real("right", def.page.right);
      def.page.bottom = a.Real("bottom", def.page.bottom);
      // The printable area must be positive: width 210 with margins 20 and 20 leaves 170 and
      // passes, margins of 105 and 105 do not.
      if (def.page.width - def.page.left - def.page.right <= 0 ||
          def.page.height - def.page.top - def.page.bottom <= 0) {
        a.Fail("the page has no room inside its margins");
      }
      // Consumes anything inside page so the loop moves on to the next sibling.
      r.skipCurrentElement();
    } else if (tag == u"variables") {
      while (r.readNextStartElement()) {
        if (r.name() != u"variable") Attributes(r).Fail("unknown element in <variables>");
        const std::string name = Attributes(r).Text("name");
        def.SetVariable(name, r.readElementText().toStdString());
      }
    } else if (tag == u"band") {
      def.bands.push_back(ReadBand(r));
    } else {
      Attributes(r).Fail("unknown element <" + tag.toString().toStdString() + ">");
    }
  }
  // Malformed XML or an unexpected element inside a text ends the loops early; it is reported here
  // with the reader's line number.
  if (r.hasError()) {
    throw ReportError("Report definition, line " + std::to_string(r.lineNumber()) + ": " +
                      r.errorString().toStdString());
  }
  return def;
}

}  // namespace tikora::report
