// The XML forms shared by report definitions (definition.cpp) and prepared reports
// (prepared_report.cpp); internal to src/report.
#pragma once

#include <cmath>
#include <string>

#include <QLocale>
#include <QString>
#include <QXmlStreamReader>

#include "report/definition.h"

namespace tikora::report::xml {

inline QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The shortest text that reads back as exactly the same number, so that saving and reading a
// file never moves or resizes anything.
inline QString Number(double v) {
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// The element name of an object kind.
inline const char* KindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Line:
      return "line";
    case ObjectKind::Rect:
      return "rect";
    case ObjectKind::Text:
      break;
  }
  return "text";
}

inline const char* AlignName(Align a) {
  switch (a) {
    case Align::Center:
      return "center";
    case Align::Right:
      return "right";
    case Align::Left:
      break;
  }
  return "left";
}

// Reads attributes of the reader's current element with defaults. Faults are ReportError
// "<file kind>, line N: what", `file_kind` naming the kind of file read.
class Attributes {
 public:
  Attributes(const QXmlStreamReader& reader, const char* file_kind)
      : attrs_(reader.attributes()), reader_(reader), file_kind_(file_kind) {}

  std::string Text(const char* name, const std::string& fallback = {}) const {
    return attrs_.hasAttribute(name) ? attrs_.value(name).toString().toStdString() : fallback;
  }
  // A finite number; anything else is a fault.
  double Real(const char* name, double fallback) const {
    if (!attrs_.hasAttribute(name)) return fallback;
    bool ok = false;
    const double v = attrs_.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(v)) Fail(std::string("attribute \"") + name + "\" is not a number");
    return v;
  }
  // "true" or "1", "false" or "0"; anything else is a fault.
  bool Flag(const char* name, bool fallback) const {
    if (!attrs_.hasAttribute(name)) return fallback;
    const auto v = attrs_.value(name);
    if (v == u"true" || v == u"1") return true;
    if (v == u"false" || v == u"0") return false;
    Fail(std::string("attribute \"") + name + "\" is not true or false");
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw ReportError(std::string(file_kind_) + ", line " + std::to_string(reader_.lineNumber()) +
                      ": " + what);
  }

 private:
  QXmlStreamAttributes attrs_;
  const QXmlStreamReader& reader_;
  const char* file_kind_;
};

}  // namespace tikora::report::xml
