/*
 * Converts between the program's DateTime values and QDate, and turns the regional short date
 * pattern into a Qt display format.
 */
#include "gui/platform/date_format.h"

#include "core/regional.h"

namespace tikora::gui {

QString ShortDateDisplayFormat() {
  const std::string pattern = CurrentRegionalSettings().short_date_format;
  QString format;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' at the very end has no directive and is kept as literal text; a literal letter x
    // becomes 'x' in quotes.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      // Literal text; letters are quoted so that Qt does not read them as format letters.
      const QChar c = QChar::fromLatin1(pattern[i]);
      format += c.isLetter() ? QStringLiteral("'") + c + QStringLiteral("'") : QString(c);
      continue;
    }
    switch (pattern[++i]) {
      case 'd':
        format += QStringLiteral("dd");
        break;
      case 'm':
        format += QStringLiteral("MM");
        break;
      case 'Y':
        format += QStringLiteral("yyyy");
        break;
      default:
        // Any other directive is copied as its bare letter, unquoted.
        format += QChar::fromLatin1(pattern[i]);  // "%%"
    }
  }
  return format;
}

QDate ToQDate(DateTime value) {
  const CalendarDate d = DecodeDate(value);
  return QDate(d.year, d.month, d.day);
}

DateTime FromQDate(const QDate& date) {
  return EncodeDate(date.year(), date.month(), date.day());
}

}  // namespace tikora::gui
