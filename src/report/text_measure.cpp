/*
 * Measures texts in millimetres for layout. When a GUI application exists, the sizes come from Qt
 * font metrics on a one-pixel 1200 dpi image, cached per family, size, bold and italic for the
 * life of the process. Without one, they are estimated from the point size alone. WrapText breaks
 * texts into lines using TextWidthMm.
 */
#include "report/text_measure.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <map>
#include <memory>
#include <tuple>

namespace tikora::report {

namespace {

constexpr double kDotsPerInch = 1200;
constexpr double kMmPerPoint = 25.4 / 72;

bool HaveGui() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Metrics for a font at 1200 dpi, kept per font (layout asks for the same few fonts often).
const QFontMetricsF& Metrics(const FontStyle& f) {
  static QImage device = [] {
    QImage image(1, 1, QImage::Format_RGB32);
    // 1200 / 0.0254 ≈ 47244.09 dots per metre; adding 0.5 before the cast rounds this to 47244.
    const int dots_per_metre = static_cast<int>(kDotsPerInch / 0.0254 + 0.5);
    image.setDotsPerMeterX(dots_per_metre);
    image.setDotsPerMeterY(dots_per_metre);
    return image;
  }();
  using Key = std::tuple<std::string, double, bool, bool>;
  // Entries are never removed, and each is held by unique_ptr, so the reference returned below
  // stays valid after later insertions.
  static std::map<Key, std::unique_ptr<QFontMetricsF>> cache;
  const Key key{f.family, f.size, f.bold, f.italic};
  auto& slot = cache[key];
  if (!slot) {
    QFont font(QString::fromStdString(f.family));
    font.setPointSizeF(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    slot = std::make_unique<QFontMetricsF>(font, &device);
  }
  return *slot;
}

// 1200 dots is one inch, 25.4 mm; 600 dots is 12.7 mm.
double DotsToMm(double dots) {
  return dots / kDotsPerInch * 25.4;
}

}  // namespace

double LineHeightMm(const FontStyle& font) {
  // Estimate of 1.2 times the point size: for 10 pt, 10 × 0.3528 × 1.2 ≈ 4.23 mm.
  if (!HaveGui()) return font.size * kMmPerPoint * 1.2;
  return DotsToMm(Metrics(font).lineSpacing());
}

double TextWidthMm(const FontStyle& font, const std::string& text) {
  if (!HaveGui()) {
    // Estimate of half the point size per UTF-16 unit: "abcd" at 10 pt gives 4 × 10 × 0.3528 × 0.5
    // ≈ 7.06 mm.
    return static_cast<double>(QString::fromStdString(text).size()) * font.size * kMmPerPoint * 0.5;
  }
  return DotsToMm(Metrics(font).horizontalAdvance(QString::fromStdString(text)));
}

// Each '\n' starts a paragraph, and carriage returns are dropped. A paragraph that fits stays one
// line, so an empty paragraph gives an empty line. Otherwise, words split at single blanks are
// added greedily.
std::vector<std::string> WrapText(const FontStyle& font, const std::string& text, double width_mm) {
  std::vector<std::string> lines;
  const QStringList paragraphs = QString::fromStdString(text).split(u'\n');
  for (const QString& raw : paragraphs) {
    QString paragraph = raw;
    paragraph.remove(u'\r');
    if (TextWidthMm(font, paragraph.toStdString()) <= width_mm) {
      lines.push_back(paragraph.toStdString());
      continue;
    }
    QString line;
    const QStringList words = paragraph.split(u' ');
    for (const QString& word : words) {
      const QString candidate = line.isEmpty() ? word : line + u' ' + word;
      if (TextWidthMm(font, candidate.toStdString()) <= width_mm) {
        line = candidate;
        continue;
      }
      if (!line.isEmpty()) lines.push_back(line.toStdString());
      line = word;
      // A word longer than the line: cut it between characters.
      while (line.size() > 1 && TextWidthMm(font, line.toStdString()) > width_mm) {
        // At least one character is taken, so each pass shortens the line even when one character
        // is wider than width_mm.
        qsizetype fit = 1;
        while (fit < line.size() && TextWidthMm(font, line.left(fit + 1).toStdString()) <= width_mm)
          ++fit;
        lines.push_back(line.left(fit).toStdString());
        line = line.mid(fit);
      }
    }
    // The last partial line is always added, so every paragraph gives at least one line.
    lines.push_back(line.toStdString());
  }
  return lines;
}

}  // namespace tikora::report
