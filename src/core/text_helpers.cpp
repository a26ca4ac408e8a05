/*
 * Converts between text and numbers, dates and times under the current regional settings, and
 * supplies text tools for CSV fields, SQL conditions and caseless replacement. Each locale-aware
 * function reads CurrentRegionalSettings at the moment of the call. Number readers first rewrite
 * the locale's form into C notation and then parse it with ReadCNumber or std::from_chars. Date
 * and time readers walk the normalised short date format and then ReadTime. Public parsers report
 * text they cannot read by throwing ConversionError with that text quoted.
 */
#include "core/text_helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/regional.h"
#include "core/text_case.h"

namespace tikora {
namespace {

// ---------------------------------------------------------------------------------------------
// Small text tools

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Blanks and control characters (what the CSV rules and the number readers trim).
bool IsBlankOrControl(char c) {
  // Every byte up to 0x20 counts. Bytes of multi-byte UTF-8 sequences are 0x80 or above, so
  // trimming never cuts into a character.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsBlankOrControl(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlankOrControl(t.back())) t.remove_suffix(1);
  return t;
}

// The first character (all its bytes) of a text.
std::string_view FirstCharacter(std::string_view s) {
  if (s.empty()) return s;
  return s.substr(0, DecodeUtf8At(s, 0).length);
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// ---------------------------------------------------------------------------------------------
// Numbers

// A whole text as a double in C notation ("-1.5", "2e3", "inf"); nullopt when any of it is left
// over or the number is out of range.
std::optional<double> ReadCNumber(std::string_view text) {
  // std::from_chars takes no leading "+", so one is removed here. A "-" right after it is
  // rejected; otherwise "+-1" would read as -1.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // ptr != end rejects trailing text such as "1.5x". An out-of-range value such as "1e999" sets an
  // error code and is rejected too.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The text with every regional decimal separator written as ".".
std::string WithDotDecimal(std::string_view text, const std::string& separator) {
  std::string out(text);
  if (separator.empty() || separator == ".") return out;
  // Each search resumes just past the "." written in, so a separator of several bytes is replaced
  // everywhere; with "," the text "1,5" becomes "1.5".
  for (std::size_t p = out.find(separator); p != std::string::npos; p = out.find(separator, p + 1))
    out.replace(p, separator.size(), ".");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dates and times

// Adds whole days to a value, keeping its time of day also across the epoch (where the fraction
// of a negative value counts as the absolute time of day, datetime.h).
DateTime AddDays(DateTime value, int days) {
  const double shifted = value.days + days;
  if (value.days >= 0 && shifted >= 0) return DateTime(shifted);
  // When the value or the result is negative, the value is split into day and time and rebuilt.
  // For example, 0.25 (day 0, 06:00) minus one day gives day -1 and time 0.25, so -1.25. Plain
  // addition would give -0.75.
  const double day = DatePart(value).days + days;
  const double time = TimePart(value).days;
  return DateTime(day >= 0 ? day + time : day - time);
}

// Reads one to `max` digits after optional blanks; `*count` receives the number of digits.
std::optional<int> ReadNumber(std::string_view s, std::size_t& pos, std::size_t max,
                              std::size_t* count = nullptr) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // pos has already moved past blanks even when no digit follows. At most max digits are taken:
  // with max 2, "123" gives 12 and leaves pos at the "3".
  const std::size_t start = pos;
  int value = 0;
  while (pos < s.size() && pos - start < max && IsDigit(s[pos]))
    value = value * 10 + (s[pos++] - '0');
  if (pos == start) return std::nullopt;
  if (count != nullptr) *count = pos - start;
  return value;
}

// Reads a short date at the start of `s` in the normalised strftime `format` (regional.h);
// `pos` is left after the date.
std::optional<DateTime> ReadShortDate(std::string_view s, std::string_view format,
                                      std::size_t& pos) {
  std::optional<int> day, month, year;
  for (std::size_t f = 0; f < format.size(); ++f) {
    char c = format[f];
    if (c == '%' && f + 1 < format.size()) {
      c = format[++f];
      if (c == 'd' || c == 'm') {
        auto v = ReadNumber(s, pos, 2);
        if (!v) return std::nullopt;
        (c == 'd' ? day : month) = v;
        continue;
      }
      if (c == 'Y') {
        std::size_t digits = 0;
        auto v = ReadNumber(s, pos, 4, &digits);
        if (!v) return std::nullopt;
        // A one- or two-digit year pivots at 50: "49" becomes 2049 and "50" becomes 1950. Three or
        // four digits are taken as written.
        year = digits <= 2 ? (*v < 50 ? 2000 + *v : 1900 + *v) : *v;
        continue;
      }
      // "%%" and anything unexpected: the character itself.
    }
    // A blank in the format accepts any run of blanks and tabs, including none. Any other
    // character must match exactly.
    if (c == ' ') {
      while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    } else if (pos < s.size() && s[pos] == c) {
      ++pos;
    } else {
      return std::nullopt;
    }
  }
  if (!day || !month || !year) return std::nullopt;
  return TryEncodeDate(*year, *month, *day);
}

struct Designator {
  std::string_view text;
  bool pm;
};

// Reads a time of day: hours, separator, minutes, optionally separator and seconds, with an
// AM/PM designator before or after (blanks between allowed). `separators` and `designators`
// list what is accepted.
std::optional<DateTime> ReadTime(std::string_view text,
                                 const std::vector<std::string_view>& separators,
                                 std::vector<Designator> designators) {
  std::string_view t = Trim(text);
  // Longest designators first, so that "p.m." is not taken for a "p".
  std::stable_sort(
      designators.begin(), designators.end(),
      [](const Designator& a, const Designator& b) { return a.text.size() > b.text.size(); });
  std::optional<bool> pm;
  for (const Designator& d : designators) {
    // A designator as long as the whole text is skipped, so some time must remain besides it. The
    // end is tried before the start, and the first designator that fits wins.
    if (d.text.empty() || d.text.size() >= t.size()) continue;
    if (EqualsTextNoCase(t.substr(t.size() - d.text.size()), d.text)) {
      pm = d.pm;
      t = Trim(t.substr(0, t.size() - d.text.size()));
      break;
    }
    if (EqualsTextNoCase(t.substr(0, d.text.size()), d.text)) {
      pm = d.pm;
      t = Trim(t.substr(d.text.size()));
      break;
    }
  }
  std::size_t pos = 0;
  // Separators are tried in the given order, and empty ones never match.
  auto separator = [&]() {
    for (std::string_view sep : separators) {
      if (!sep.empty() && t.substr(pos, sep.size()) == sep) {
        pos += sep.size();
        return true;
      }
    }
    return false;
  };
  auto digits = [&]() -> std::optional<int> {
    // A digit must stand right at pos, so no blanks are allowed inside the time, although
    // ReadNumber would skip them.
    if (pos >= t.size() || !IsDigit(t[pos])) return std::nullopt;
    return ReadNumber(t, pos, 2);
  };
  auto hour = digits();
  if (!hour || !separator()) return std::nullopt;
  auto minute = digits();
  if (!minute) return std::nullopt;
  int second = 0;
  // Seconds are optional, but anything after the minutes must be a separator followed by seconds.
  if (pos < t.size()) {
    if (!separator()) return std::nullopt;
    auto s = digits();
    if (!s) return std::nullopt;
    second = *s;
  }
  if (pos != t.size()) return std::nullopt;
  int h = *hour;
  // With a designator the hour must be 0 to 12: "12:30 AM" gives 00:30 and "1:00 PM" gives 13:00.
  // Without one, the hour is read on the 24-hour clock.
  if (pm) {
    if (h > 12) return std::nullopt;
    if (*pm && h < 12) h += 12;
    if (!*pm && h == 12) h = 0;
  }
  return TryEncodeTime(h, *minute, second);
}

std::optional<DateTime> ReadLocaleTime(std::string_view text, const RegionalSettings& r) {
  // The regional separator and designators are tried alongside ":" and the English AM and PM, so
  // both forms read in every locale.
  return ReadTime(text, {r.time_separator, ":"},
                  {{r.am_designator, false}, {r.pm_designator, true}, {"AM", false}, {"PM", true}});
}

std::string ShortDate(DateTime value, const RegionalSettings& r) {
  const CalendarDate d = DecodeDate(value);
  std::string out;
  const std::string& format = r.short_date_format;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] == '%' && f + 1 < format.size()) {
      // Only %d, %m and %Y are written as numbers, zero-padded to two, two and four digits. "%%"
      // writes "%", and characters outside % codes are copied.
      switch (format[++f]) {
        case 'd':
          out += fmt::format("{:02}", d.day);
          continue;
        case 'm':
          out += fmt::format("{:02}", d.month);
          continue;
        case 'Y':
          out += fmt::format("{:04}", d.year);
          continue;
        default:
          break;  // "%%": the character itself
      }
    }
    out += format[f];
  }
  return out;
}

std::string LocaleTime(DateTime value, const RegionalSettings& r) {
  const TimeOfDay t = DecodeTime(value);
  const std::string& sep = r.time_separator;
  if (r.uses_24_hour_clock)
    return fmt::format("{:02}{}{:02}{}{:02}", t.hour, sep, t.minute, sep, t.second);
  // On the 12-hour clock, hours 0 and 12 show as 12 and hour 13 shows as 1. The designator follows
  // the 24-hour value.
  const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
  return fmt::format("{:02}{}{:02}{}{:02} {}", hour, sep, t.minute, sep, t.second,
                     t.hour < 12 ? r.am_designator : r.pm_designator);
}

constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dates and weeks

std::string IsoDate(DateTime value) {
  return FormatIsoDate(value);
}

DateTime ParseIsoDate(std::string_view text) {
  if (auto v = ParseIsoDateText(text)) return *v;
  throw ConversionError(Quoted(text) + " is not a valid date (yyyy-MM-dd)");
}

DateTime StartOfWeek(int first_day, DateTime value) {
  // The double modulo maps any first_day, including a negative one, to 0-6: -1 gives 6 (Saturday).
  const int first = ((first_day % 7) + 7) % 7;  // 0 = Sunday
  const int d = DayOfWeek(value);               // 1 = Sunday
  // back is how many days value lies after the week's first day. With Monday (1) first, a
  // Wednesday (d = 4) goes back 2; with Thursday (4) first, the same Wednesday goes back 6.
  const int back = first < d ? d - first - 1 : d - first + 6;
  return AddDays(value, -back);
}

std::string ShortDayName(int day) {
  if (day < 1 || day > 7) return {};
  // Day 1 is Sunday; the result is the English name cut to three letters.
  return std::string(kDayNames[static_cast<std::size_t>(day - 1)], 3);
}

std::string DayName(int n, int length) {
  // Values of 8 and above wrap modulo 7, so 8 gives Sunday but 14 gives 0 and thus empty text. A
  // length past the name's end returns the whole name.
  if (n >= 8) n %= 7;
  if (n < 1 || n > 7 || length <= 0) return {};
  std::string name = kDayNames[static_cast<std::size_t>(n - 1)];
  return name.substr(0, static_cast<std::size_t>(length));
}

// ---------------------------------------------------------------------------------------------
// Times

bool Is24HourClock() {
  return CurrentRegionalSettings().uses_24_hour_clock;
}

std::string FormatHourMinute(DateTime value) {
  const TimeOfDay t = DecodeTime(value);
  return fmt::format("{:02}:{:02}", t.hour, t.minute);
}

DateTime ParseHourMinute(std::string_view text) {
  // Blank text is midnight rather than an error. Only ":" and the English AM or PM are accepted,
  // whatever the locale.
  if (Trim(text).empty()) return DateTime(0);
  if (auto v = ReadTime(text, {":"}, {{"AM", false}, {"PM", true}})) return *v;
  throw ConversionError(Quoted(text) + " is not a valid time (hh:mm)");
}

// Rebuilds loosely typed time text as hours, minutes and seconds joined by the regional separator.
// Digits gather in groups of two, and a separator or any other character closes the current group;
// only three groups count. A character equal to the first character of a designator selects that
// designator. Missing parts become "01" for hours and "00" otherwise, and a single digit gets a
// leading zero. Values are not range-checked: with ":", "9:5" gives "09:05:00" and "1234" gives
// "12:34:00".
std::string NormalizeTimeText(std::string_view text, bool twelve_hour) {
  const RegionalSettings r = CurrentRegionalSettings();
  const std::string& sep = r.time_separator;
  const std::string_view am_letter = FirstCharacter(r.am_designator);
  const std::string_view pm_letter = FirstCharacter(r.pm_designator);

  std::vector<std::string> groups;  // hours, minutes, seconds as read
  std::string group;                // the group being read
  std::string marker;               // the designator typed, if any
  auto close_group = [&]() {
    if (group.empty()) return;  // an empty group never takes a place
    if (groups.size() < 3) groups.push_back(group);
    group.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (IsDigit(text[i])) {
      group += text[i++];
      if (group.size() == 2) close_group();
      continue;
    }
    if (!sep.empty() && text.substr(i, sep.size()) == sep) {
      close_group();
      i += sep.size();
      continue;
    }
    close_group();
    const std::string_view ch = text.substr(i, DecodeUtf8At(text, i).length);
    if (EqualsTextNoCase(ch, am_letter))
      marker = r.am_designator;
    else if (EqualsTextNoCase(ch, pm_letter))
      marker = r.pm_designator;
    i += ch.size();
  }
  close_group();

  auto part = [&](std::size_t n, const char* missing) {
    if (n >= groups.size()) return std::string(missing);
    return groups[n].size() == 1 ? "0" + groups[n] : groups[n];
  };
  std::string hours = part(0, "01");
  // Only on the 24-hour clock does "24" become "00". On the 12-hour clock, text with no typed
  // designator takes the AM one.
  if (!twelve_hour && hours == "24") hours = "00";
  std::string out = hours + sep + part(1, "00") + sep + part(2, "00");
  if (twelve_hour) out += " " + (marker.empty() ? r.am_designator : marker);
  return out;
}

double RoundToMultiple(bool round_up, double value, double unit) {
  if (unit == 0) return 0;
  double q = value / unit;
  // Snap a quotient that is a whole or half number but for binary representation error.
  const double twice = 2 * q, nearest_half = std::round(twice);
  // The quotient is snapped first, so 0.15 / 0.05, computed as 2.9999999999999996, counts as 3.
  // The tolerance grows with the quotient's size.
  if (std::fabs(twice - nearest_half) <= 2e-9 * std::max(1.0, std::fabs(q))) q = nearest_half / 2;
  double whole;
  // Rounding up uses ceil, toward positive infinity, so -2.5 units go to -2. Otherwise halves go
  // to the even neighbour: 7.5 with unit 5 is 1.5 units, below (1) is odd, so 2 units give 10,
  // while 2.5 units give 2.
  if (round_up) {
    whole = std::ceil(q);
  } else {
    const double below = std::floor(q), rest = q - below;
    if (rest > 0.5)
      whole = below + 1;
    else if (rest < 0.5)
      whole = below;
    else
      whole = std::fmod(below, 2.0) == 0 ? below : below + 1;
  }
  if (whole == 0) return 0;  // no "-0"
  return whole * unit;
}

// ---------------------------------------------------------------------------------------------
// Text

std::string RightStr(std::string_view text, int n) {
  if (n <= 0) return {};
  // Characters are counted, not bytes, and each invalid byte counts as one. An n at or beyond the
  // character count returns the whole text.
  std::vector<std::size_t> starts;  // where each character begins
  for (std::size_t i = 0; i < text.size(); i += DecodeUtf8At(text, i).length) starts.push_back(i);
  const auto count = static_cast<std::size_t>(n);
  if (count >= starts.size()) return std::string(text);
  return std::string(text.substr(starts[starts.size() - count]));
}

double FirstNumber(std::string_view text) {
  const std::string decimal = CurrentRegionalSettings().decimal_separator;
  const std::string_view t = Trim(text);
  auto run_char = [&](std::size_t i) -> std::size_t {
    if (IsDigit(t[i]) || t[i] == '-') return 1;
    if (!decimal.empty() && t.substr(i, decimal.size()) == decimal) return decimal.size();
    return 0;
  };
  std::size_t start = 0;
  while (start < t.size() && run_char(start) == 0) ++start;
  // Text with no run of digits, minus signs or decimal separators gives 0. A thousands separator
  // ends a run. A run that ReadCNumber rejects, such as "-" or "1-2", throws. With "," as the
  // decimal separator, "Total: 12,5 kg" gives 12.5.
  if (start == t.size()) return 0;
  std::size_t end = start;
  while (end < t.size()) {
    const std::size_t n = run_char(end);
    if (n == 0) break;
    end += n;
  }
  const std::string_view run = t.substr(start, end - start);
  if (auto v = ReadCNumber(WithDotDecimal(run, decimal))) return *v;
  throw ConversionError(Quoted(run) + " (in " + Quoted(text) + ") is not a valid number");
}

std::string CrLfToBlank(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR LF pair becomes one blank; a lone CR or LF is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DoubleToSingleQuotes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '"', '\'');
  return out;
}

std::string WithoutControlCharacters(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls other than tab, LF and CR, and DEL, each become U+FFFD. The next branch handles
    // C1 controls in their two-byte UTF-8 form, while a lone byte 0x80-0x9F is kept.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      out += kReplacement;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += kReplacement;  // U+0080-U+009F in UTF-8
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

bool StartsLikeFormula(char c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// True when the text, after any leading apostrophes, begins like a formula.
bool FormulaAfterApostrophes(std::string_view text) {
  const std::size_t first = text.find_first_not_of('\'');
  return first != std::string_view::npos && StartsLikeFormula(text[first]);
}

}  // namespace

std::string CsvTextCell(std::string_view text) {
  // An apostrophe goes in front when the text, past its own leading apostrophes, starts like a
  // formula. So "=SUM(A1)" becomes "'=SUM(A1)" and "'=x" becomes "''=x", and TextOfCsvCell, which
  // removes exactly one apostrophe, gives back each such text.
  if (FormulaAfterApostrophes(text)) return "'" + std::string(text);
  return std::string(text);
}

std::string_view TextOfCsvCell(std::string_view cell) {
  // This is the inverse of CsvTextCell: "'abc" stays as it is, because only an apostrophe that
  // CsvTextCell could have added is removed.
  if (cell.starts_with('\'') && FormulaAfterApostrophes(cell.substr(1))) cell.remove_prefix(1);
  return cell;
}

bool IsSignedNumberText(std::string_view text) {
  // Requires a sign, at least one digit and nothing but digits, ".", "," and ":". So "+1:30" and
  // "-2,5" pass, while "-" and "+.," do not.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const std::string_view rest = text.substr(1);
  return rest.find_first_of("0123456789") != std::string_view::npos &&
         rest.find_first_not_of("0123456789.,:") == std::string_view::npos;
}

std::size_t PosFrom(std::string_view sub, std::string_view text, std::size_t start) {
  // Positions are 1-based, and 0 means not found, also for an empty sub or a start past the end.
  // Start 0 and start 1 both search from the first byte; "b" in "abc" gives 2.
  if (sub.empty()) return 0;
  const std::size_t from = start == 0 ? 0 : start - 1;
  if (from >= text.size()) return 0;
  const std::size_t p = text.find(sub, from);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string ReplaceFirstNoCase(std::string_view text, std::string_view search,
                               std::string_view replacement, std::size_t start) {
  if (search.empty()) return std::string(text);
  // Both texts as caseless characters; the text's also with their byte offsets (one past the
  // last = the text's size), so that a match begins and ends on character boundaries only.
  std::vector<char32_t> wanted;
  for (std::size_t i = 0; i < search.size();) {
    const Utf8Char c = DecodeUtf8At(search, i);
    wanted.push_back(FoldCase(c.code));
    i += c.length;
  }
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, i);
    chars.push_back(FoldCase(c.code));
    offsets.push_back(i);
    i += c.length;
  }
  offsets.push_back(text.size());
  const std::size_t from = start == 0 ? 0 : start - 1;  // a start inside a character moves on
  // Folded code points are compared, and the replacement is spliced between the byte offsets of
  // the match, so search and match may differ in byte length. Only the first match at or after
  // from is replaced.
  for (std::size_t k = 0; k + wanted.size() <= chars.size(); ++k) {
    if (offsets[k] < from) continue;
    if (!std::equal(wanted.begin(), wanted.end(), chars.begin() + static_cast<std::ptrdiff_t>(k)))
      continue;
    std::string out(text.substr(0, offsets[k]));
    out += replacement;
    out += text.substr(offsets[k + wanted.size()]);
    return out;
  }
  return std::string(text);
}

// Returns the field at index (0-based), honouring double quotes. With ";" as separator, index 1 of
// the line a;"x""y";d collects "x"y", because "" gives one quote, and step 3 turns that into x"y.
std::string CsvField(std::string_view line, char separator, int index) {
  if (index < 0) return {};
  const std::size_t n = line.size();
  std::size_t i = 0;
  // 1. Skip `index` fields: separators outside quotes end them; "" is passed over as a pair.
  bool quoted = false;
  for (int passed = 0; passed < index; ++i) {
    // A line with fewer separators than index gives empty text.
    if (i >= n) return {};
    const char c = line[i];
    if (c == '"') {
      if (i + 1 < n && line[i + 1] == '"')
        ++i;
      else
        quoted = !quoted;
    } else if (c == separator && !quoted) {
      ++passed;
    }
  }
  // 2. Collect up to the next separator outside quotes; "" gives one quote, a single quote
  //    flips the state and is kept.
  std::string value;
  quoted = false;
  for (; i < n; ++i) {
    const char c = line[i];
    if (c == '"') {
      if (i + 1 < n && line[i + 1] == '"')
        ++i;
      else
        quoted = !quoted;
      value += '"';
    } else if (c == separator && !quoted) {
      break;
    } else {
      value += c;
    }
  }
  // 3. Surrounding quotes go (a lone quote leaves nothing), 4. then blanks and control characters.
  std::string_view v = value;
  if (!v.empty() && v.front() == '"' && v.back() == '"')
    v = v.size() == 1 ? std::string_view() : v.substr(1, v.size() - 2);
  return std::string(Trim(v));
}

std::string CsvReplaceField(std::string_view line, std::string_view value, char separator,
                            int index) {
  // Separators are counted whether quoted or not, and index 0 or below replaces the first field.
  // When the line has too few separators, value is appended with none added: "a;b" with index 2
  // gives "a;bX" for value X.
  std::size_t from = 0;  // just after the index-th separator
  for (int passed = 0; passed < index; ++passed) {
    const std::size_t p = line.find(separator, from);
    if (p == std::string_view::npos) return std::string(line) + std::string(value);
    from = p + 1;
  }
  std::string out(line.substr(0, from));
  out += value;
  const std::size_t rest = line.find(separator, from);
  if (rest != std::string_view::npos) out += line.substr(rest);
  return out;
}

std::string AndJoin(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + " AND " + std::string(b);
}

std::string AddSqlCondition(std::string_view sql, std::string_view condition) {
  if (condition.empty()) return std::string(sql);
  // Each keyword is found at its first occurrence, caselessly and with its trailing blank,
  // anywhere in the text.
  const std::size_t where = FindAsciiNoCase(sql, "WHERE ");
  const std::size_t group_by = FindAsciiNoCase(sql, "GROUP BY ");
  const std::size_t having = FindAsciiNoCase(sql, "HAVING ");
  const std::size_t order_by = FindAsciiNoCase(sql, "ORDER BY ");
  constexpr auto npos = std::string_view::npos;
  // The condition goes before GROUP BY if present, else before HAVING, else before ORDER BY, else
  // at the end, and it joins an existing WHERE with AND. For example, "SELECT * FROM t ORDER BY x"
  // with "a=1" gives "SELECT * FROM t  WHERE a=1 ORDER BY x".
  const std::size_t insert = group_by != npos ? group_by : having != npos ? having : order_by;
  const std::string connector = where != npos ? " AND " : " WHERE ";
  if (insert == npos) return std::string(sql) + connector + std::string(condition);
  // The character before the keyword (normally a blank) stands on both sides of the insertion.
  std::string out(sql.substr(0, insert));
  out += connector;
  out += condition;
  out += sql.substr(insert == 0 ? 0 : insert - 1);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Locale-aware texts

std::string FormatShortDate(DateTime value) {
  return ShortDate(value, CurrentRegionalSettings());
}

DateTime ParseShortDate(std::string_view text) {
  const RegionalSettings r = CurrentRegionalSettings();
  const std::string_view t = Trim(text);
  std::size_t pos = 0;
  auto v = ReadShortDate(t, r.short_date_format, pos);
  // pos == t.size() rejects anything after the date, such as a time.
  if (v && pos == t.size()) return *v;
  throw ConversionError(Quoted(text) + " is not a valid date");
}

std::string FormatLocaleTime(DateTime value) {
  return LocaleTime(value, CurrentRegionalSettings());
}

DateTime ParseLocaleTime(std::string_view text) {
  if (auto v = ReadLocaleTime(text, CurrentRegionalSettings())) return *v;
  throw ConversionError(Quoted(text) + " is not a valid time");
}

std::string FormatLocaleDateTime(DateTime value) {
  const RegionalSettings r = CurrentRegionalSettings();
  std::string out = ShortDate(value, r);
  // The time is added only when it is not midnight, so a plain date formats as the short date
  // alone.
  if (DecodeTime(value) != TimeOfDay{}) out += " " + LocaleTime(value, r);
  return out;
}

DateTime ParseLocaleDateTime(std::string_view text) {
  const RegionalSettings r = CurrentRegionalSettings();
  const std::string_view t = Trim(text);
  std::size_t pos = 0;
  if (auto date = ReadShortDate(t, r.short_date_format, pos)) {
    if (pos == t.size()) return *date;
    // The date must be followed by a blank or tab, and ReadLocaleTime trims the rest. Only the
    // date's calendar part and the time's clock part are combined.
    if (t[pos] == ' ' || t[pos] == '\t') {
      if (auto time = ReadLocaleTime(t.substr(pos), r))
        return EncodeDateTime(DecodeDate(*date), DecodeTime(*time));
    }
  }
  throw ConversionError(Quoted(text) + " is not a valid date and time");
}

std::string FormatLocaleFloat(double value) {
  std::array<char, 64> buffer{};
  // to_chars without a format gives the shortest text that reads back as the same double, such as
  // "0.1" or "1e+20", and 64 bytes hold any such text. Only that one "." is swapped for the
  // regional separator.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  const std::string decimal = CurrentRegionalSettings().decimal_separator;
  if (decimal != ".") {
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) text.replace(dot, 1, decimal);
  }
  return text;
}

double ParseLocaleFloat(std::string_view text) {
  const std::string decimal = CurrentRegionalSettings().decimal_separator;
  // Thousands separators are not read here, unlike in ReadLocaleNumber. With "," as decimal and
  // "." as thousands, "1,5" is 1.5, but "1.234,5" becomes "1.234.5" and fails.
  if (auto v = ReadCNumber(WithDotDecimal(Trim(text), decimal))) return *v;
  throw ConversionError(Quoted(text) + " is not a valid number");
}

namespace {

// The size of digit group number `k` counted from the decimal separator leftwards, or 0 where the
// locale's grouping has ended (no more separators allowed).
int GroupSize(const std::string& grouping, std::size_t k) {
  // Each grouping byte sets the size of its group, and later groups reuse the last one. A byte of
  // 0 or below, or CHAR_MAX, at or before k gives 0, as does an empty grouping. With the bytes 3
  // then 2, k = 0 gives 3 and every later k gives 2.
  int size = 0;
  for (std::size_t i = 0; i <= k; ++i) {
    if (i < grouping.size()) {
      const auto g = static_cast<signed char>(grouping[i]);
      if (g <= 0 || g == CHAR_MAX) return 0;
      size = g;
    }
  }
  return size;
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of an integer part written with the locale's grouping, or nothing when a separator
// stands where the locale puts none.
std::optional<std::string> UngroupedDigits(std::string_view part, const RegionalSettings& r) {
  // Without a separator in the part, any run of digits is accepted, even an empty one.
  // LocaleNumberInCNotation turns that into "0" for texts such as ".5".
  const std::string& separator = r.thousands_separator;
  if (separator.empty() || part.find(separator) == std::string_view::npos) {
    if (!AllDigits(part)) return std::nullopt;
    return std::string(part);
  }
  std::vector<std::string_view> groups;
  for (std::size_t start = 0;;) {
    const std::size_t end = part.find(separator, start);
    groups.push_back(part.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }
  std::string digits;
  // Groups are checked right to left: each group but the leftmost must have exactly its GroupSize,
  // and the leftmost may have 1 up to it. With "." as separator and grouping 3, "1.234.567" reads
  // as 1234567, while "12.34" and "1..234" are rejected.
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const std::string_view group = groups[groups.size() - 1 - k];
    const int size = GroupSize(r.grouping, k);
    const bool leftmost = k + 1 == groups.size();
    if (group.empty() || !AllDigits(group)) return std::nullopt;
    if (leftmost ? (size > 0 && group.size() > static_cast<std::size_t>(size))
                 : (size <= 0 || group.size() != static_cast<std::size_t>(size)))
      return std::nullopt;
    digits.insert(0, group);
  }
  return digits;
}

// `text` written by the locale's rules, in C notation ("-1234.5e3"); nothing for other text.
std::optional<std::string> LocaleNumberInCNotation(std::string_view text,
                                                   const RegionalSettings& r) {
  // The sign, the exponent after the first e or E, and the fraction after the first decimal
  // separator are split off in turn and each is checked; a "+" is dropped. With "." thousands
  // (grouping 3) and "," decimal, "-1.234,5e3" becomes "-1234.5e3". "5," with its empty fraction
  // and a lone sign are rejected.
  std::string_view t = Trim(text);
  std::string out;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    if (t.front() == '-') out += '-';
    t.remove_prefix(1);
  }
  std::string_view exponent;
  if (const std::size_t e = t.find_first_of("eE"); e != std::string_view::npos) {
    exponent = t.substr(e + 1);
    t = t.substr(0, e);
    std::string_view digits = exponent;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
      digits.remove_prefix(1);
    if (digits.empty() || !AllDigits(digits)) return std::nullopt;
  }
  std::string_view fraction;
  bool has_fraction = false;
  if (const std::size_t d = t.find(r.decimal_separator); d != std::string_view::npos) {
    fraction = t.substr(d + r.decimal_separator.size());
    t = t.substr(0, d);
    has_fraction = true;
    if (fraction.empty() || !AllDigits(fraction)) return std::nullopt;
  }
  if (t.empty() && !has_fraction) return std::nullopt;
  const std::optional<std::string> digits = UngroupedDigits(t, r);
  if (!digits) return std::nullopt;
  out += digits->empty() ? "0" : *digits;
  if (has_fraction) out += "." + std::string(fraction);
  if (!exponent.empty()) out += "e" + std::string(exponent);
  return out;
}

}  // namespace

double ReadLocaleNumber(std::string_view text) {
  const std::optional<std::string> c = LocaleNumberInCNotation(text, CurrentRegionalSettings());
  if (c) {
    // The C text can still fail; "1e999" is out of range.
    if (auto v = ReadCNumber(*c)) return *v;
  }
  throw ConversionError(Quoted(text) + " is not a valid number");
}

std::int64_t ReadLocaleWholeNumber(std::string_view text) {
  const std::optional<std::string> c = LocaleNumberInCNotation(text, CurrentRegionalSettings());
  std::int64_t value = 0;
  // Only a plain integer is read: any fraction or exponent is rejected even when the value is
  // whole, such as "1e3". from_chars rejects values outside the 64-bit range.
  if (c && c->find_first_of(".e") == std::string::npos) {
    const auto [end, ec] = std::from_chars(c->data(), c->data() + c->size(), value);
    if (ec == std::errc() && end == c->data() + c->size()) return value;
  }
  throw ConversionError(Quoted(text) + " is not a valid integer value");
}

}  // namespace tikora
