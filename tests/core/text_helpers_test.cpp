/*
 * Tests the date, time, number and text helpers, many of them under a chosen C locale so regional
 * separators, date order and 12- or 24-hour clocks can be checked. ScopedLocale sets the locale
 * for a scope and reports through ok whether it is installed; tests skip or pass over locales the
 * system lacks. DateTime values are built through At from calendar parts, and DateTime(0) is
 * 1899-12-30 at midnight. Parsers report text they cannot read by throwing ConversionError, whose
 * message names the text. The LocaleTexts suite repeats the format-and-parse round trips once for
 * each of four locales.
 */
#include "core/text_helpers.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/datetime.h"
#include "locale_guard.h"

namespace tikora {
namespace {

using test::ScopedLocale;

// Sets a locale for one test, or skips the test when the locale is not installed.
#define TIKORA_USE_LOCALE(name)      \
  ScopedLocale scoped_locale_(name); \
  if (!scoped_locale_.ok()) GTEST_SKIP() << "locale " << (name) << " is not installed"

// Time parts default to zero, so At(y, mo, d) is that day at midnight; the last TimeOfDay part is
// zero.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return EncodeDateTime({y, mo, d}, {h, mi, s, 0});
}

// ---------------------------------------------------------------------------------------------
// Dates and weeks

TEST(IsoDate, WritesYearMonthDayWithDashes) {
  EXPECT_EQ(IsoDate(At(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(IsoDate(At(2024, 12, 31, 23, 59, 59)), "2024-12-31");
  // Day value zero is 1899-12-30.
  EXPECT_EQ(IsoDate(DateTime(0)), "1899-12-30");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(IsoDate(At(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(IsoDate(At(9999, 12, 31)), "9999-12-31");
}

TEST(IsoDate, IsTheSameTextOnEveryLocale) {
  // Locales that are not installed are passed over; the text must not follow the locale's date
  // order or clock.
  for (const char* name : {"C", "C.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}) {
    ScopedLocale locale(name);
    if (!locale.ok()) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(IsoDate(At(2023, 1, 9, 13, 30)), "2023-01-09");
    EXPECT_EQ(IsoDate(At(1999, 11, 30)), "1999-11-30");
  }
}

TEST(ParseIsoDate, ReadsWhatIsoDateWrites) {
  EXPECT_EQ(ParseIsoDate("2024-03-05"), At(2024, 3, 5));
  // Blanks around the date are trimmed.
  EXPECT_EQ(ParseIsoDate(" 2024-02-29 "), At(2024, 2, 29));
  for (DateTime d : {At(1900, 1, 1), At(2000, 2, 29), At(2099, 12, 31)})
    EXPECT_EQ(ParseIsoDate(IsoDate(d)), d);
}

TEST(ParseIsoDate, RejectsOtherTextWithAConversionError) {
  // Refused: an empty text, a day that does not exist, other date orders, a month 13, a word, and
  // characters after a valid date.
  for (const char* text :
       {"", "2024-02-30", "31.12.2024", "12/31/2024", "2024-13-01", "today", "2024-01-01x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseIsoDate(text), ConversionError);
  }
  try {
    // The message must contain the offending text.
    ParseIsoDate("2024-02-30");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {  // ConversionError is a runtime_error
    EXPECT_NE(std::string(e.what()).find("2024-02-30"), std::string::npos) << e.what();
  }
}

// first_day counts from 0 for Sunday, so a week start has DayOfWeek first_day + 1; start is the
// expected result for date.
struct WeekCase {
  int first_day;
  DateTime date;
  DateTime start;
};

TEST(StartOfWeek, FindsTheLatestFirstDayOnOrBefore) {
  // 2024-01-01 was a Monday.
  const WeekCase cases[] = {
      {1, At(2024, 1, 3), At(2024, 1, 1)},    // Wednesday -> Monday two days earlier
      {1, At(2024, 1, 1), At(2024, 1, 1)},    // Monday -> itself
      {1, At(2024, 1, 7), At(2024, 1, 1)},    // Sunday -> Monday six days earlier
      {0, At(2024, 1, 7), At(2024, 1, 7)},    // Sunday first: Sunday -> itself
      {0, At(2024, 1, 6), At(2023, 12, 31)},  // Saturday -> Sunday before, across the year
      {6, At(2024, 1, 6), At(2024, 1, 6)},    // Saturday first: Saturday -> itself
      {6, At(2024, 1, 5), At(2023, 12, 30)},  // Friday -> the Saturday six days earlier
      {3, At(2024, 3, 1), At(2024, 2, 28)},   // Wednesday first, across 29 February
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first " << c.first_day << " date " << IsoDate(c.date));
    EXPECT_EQ(StartOfWeek(c.first_day, c.date), c.start);
  }
}

TEST(StartOfWeek, CarriesTheTimeOfDayOver) {
  // Only the date moves: 14:30 on Thursday becomes 14:30 on the Monday.
  EXPECT_EQ(StartOfWeek(1, At(2024, 1, 4, 14, 30)), At(2024, 1, 1, 14, 30));
}

TEST(StartOfWeek, EveryFirstDayAndWeekdayGivesADayOfTheRightWeekdayWithinSixDays) {
  for (int first = 0; first <= 6; ++first) {
    // Fourteen days from 2024-06-01 cover every weekday twice for each of the seven first days, 98
    // cases in all.
    for (int offset = 0; offset < 14; ++offset) {
      const DateTime date = At(2024, 6, 1 + offset, 8, 15);
      const DateTime start = StartOfWeek(first, date);
      // DayOfWeek counts 1 for Sunday, so first day 0 gives weekday 1.
      EXPECT_EQ(DayOfWeek(start), first + 1);
      // Both values share the time 08:15, so the difference is a whole number of days.
      const double back = date.days - start.days;
      EXPECT_GE(back, 0);
      EXPECT_LE(back, 6);
      EXPECT_EQ(DecodeTime(start), (TimeOfDay{8, 15, 0, 0}));
    }
  }
}

TEST(StartOfWeek, KeepsTheTimeOfDayAcrossTheEpoch) {
  // 1899-12-31 (a Sunday) 06:00; the Wednesday before is 1899-12-27, a negative value.
  const DateTime start = StartOfWeek(3, At(1899, 12, 31, 6, 0));
  // The date and the 06:00 time must both decode from the same negative day value.
  EXPECT_EQ(DecodeDate(start), (CalendarDate{1899, 12, 27}));
  EXPECT_EQ(DecodeTime(start), (TimeOfDay{6, 0, 0, 0}));
}

TEST(ShortDayName, NamesOneToSevenFromSunday) {
  // Indexes 0 and 8 give empty texts, so only 1 to 7 have names.
  const char* expected[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", ""};
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(ShortDayName(n), expected[n]) << n;
  EXPECT_EQ(ShortDayName(-1), "");
}

struct DayNameCase {
  int n, length;
  const char* name;
};

TEST(DayName, CutsTheEnglishNameAndWrapsNumbersFromEight) {
  // The English name is cut to length and a longer length gives the whole name; zero or negative
  // lengths and n of 0 or less give an empty text. Numbers above seven are taken modulo seven: 8
  // and 15 give Sunday, 13 Friday, and 14 becomes 0 and gives an empty text.
  const DayNameCase cases[] = {
      {1, 3, "Sun"}, {2, 2, "Mo"},     {3, 10, "Tuesday"}, {4, 9, "Wednesday"},
      {5, 1, "T"},   {6, 6, "Friday"}, {7, 8, "Saturday"}, {8, 3, "Sun"},
      {14, 3, ""},   {9, 2, "Mo"},     {13, 2, "Fr"},      {0, 3, ""},
      {-1, 3, ""},   {3, 0, ""},       {2, -1, ""},        {15, 2, "Su"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << ", " << c.length);
    EXPECT_EQ(DayName(c.n, c.length), c.name);
  }
  // The time sheet header with Monday as first day: DayName(DayOfWeek + n, 2) for n = 1..7.
  std::string header;
  // 1 + n runs from 2 to 8, so Monday comes first and 8 wraps round to Sunday at the end.
  for (int n = 1; n <= 7; ++n) header += DayName(1 + n, 2) + " ";
  EXPECT_EQ(header, "Mo Tu We Th Fr Sa Su ");
}

// ---------------------------------------------------------------------------------------------
// Times

TEST(Is24HourClock, FollowsTheLocaleTimeFormat) {
  {
    ScopedLocale locale("C");
    // The C locale's time format uses a 24-hour clock.
    EXPECT_TRUE(Is24HourClock());
  }
  {
    ScopedLocale locale("de_DE.UTF-8");
    if (locale.ok()) {
      EXPECT_TRUE(Is24HourClock());
    }
  }
  {
    ScopedLocale locale("en_US.UTF-8");
    if (locale.ok()) {
      EXPECT_FALSE(Is24HourClock());
    }
  }
}

TEST(FormatHourMinute, WritesTwoDigitHoursAndMinutesWithAColon) {
  EXPECT_EQ(FormatHourMinute(EncodeTime(9, 5, 0)), "09:05");
  // Seconds are dropped, not rounded: 23:59:59 gives 23:59.
  EXPECT_EQ(FormatHourMinute(EncodeTime(23, 59, 59)), "23:59");
  EXPECT_EQ(FormatHourMinute(DateTime(0)), "00:00");
  EXPECT_EQ(FormatHourMinute(At(2024, 5, 6, 17, 45)), "17:45");
  TIKORA_USE_LOCALE("en_US.UTF-8");  // the locale's 12-hour clock plays no part
  EXPECT_EQ(FormatHourMinute(EncodeTime(21, 5, 0)), "21:05");
}

TEST(ParseHourMinute, ReadsHoursAndMinutes) {
  // Empty or blank text gives midnight instead of an error.
  EXPECT_EQ(ParseHourMinute(""), DateTime(0));
  EXPECT_EQ(ParseHourMinute("  "), DateTime(0));
  EXPECT_EQ(ParseHourMinute("09:05"), EncodeTime(9, 5, 0));
  EXPECT_EQ(ParseHourMinute("9:05"), EncodeTime(9, 5, 0));
  EXPECT_EQ(ParseHourMinute("23:59"), EncodeTime(23, 59, 0));
  EXPECT_EQ(ParseHourMinute("00:00"), DateTime(0));
  EXPECT_EQ(ParseHourMinute("07:30:15"), EncodeTime(7, 30, 15));
  // Designators are read in either case; pm adds 12 hours and 12 AM means hour 0.
  EXPECT_EQ(ParseHourMinute("9:05 pm"), EncodeTime(21, 5, 0));
  EXPECT_EQ(ParseHourMinute("12:10 AM"), EncodeTime(0, 10, 0));
  for (DateTime t : {EncodeTime(0, 1, 0), EncodeTime(12, 0, 0), EncodeTime(18, 42, 0)})
    EXPECT_EQ(ParseHourMinute(FormatHourMinute(t)), t);
}

TEST(ParseHourMinute, RejectsOtherTextWithAConversionError) {
  // Refused: no minutes, hour 24, minute 60, non-digits, a dot as separator, trailing letters, PM
  // with an hour above 12, and a missing hour.
  for (const char* text : {"9", "24:00", "09:60", "ab:cd", "9.30", "9:5x", "13:00 PM", ":30"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseHourMinute(text), ConversionError);
  }
}

struct NormalizeCase {
  const char* typed;
  const char* twenty_four;
  const char* twelve;
};

TEST(NormalizeTimeText, CleansTypedTimesInBothModes) {
  TIKORA_USE_LOCALE("C.UTF-8");
  // Separators split the typed text into groups and a run of digits is cut into pairs from the
  // left, so "930" gives hour 93 and minute 0 and "123456" gives 12:34:56; no range is checked.
  // With nothing usable the hour is 1. In 24-hour form hour 24 becomes 00, while the 12-hour text
  // keeps 24 and adds AM unless a P designator was typed last.
  const NormalizeCase cases[] = {
      // The documented examples.
      {"9", "09:00:00", "09:00:00 AM"},
      {"9 30", "09:30:00", "09:30:00 AM"},
      {"11:59 pm", "11:59:00", "11:59:00 PM"},
      {"24:00", "00:00:00", "24:00:00 AM"},
      {"930", "93:00:00", "93:00:00 AM"},
      {":30", "30:00:00", "30:00:00 AM"},
      {"", "01:00:00", "01:00:00 AM"},
      // More of the same rules.
      {"12:30:45", "12:30:45", "12:30:45 AM"},
      {"1:2:3", "01:02:03", "01:02:03 AM"},
      {"123456", "12:34:56", "12:34:56 AM"},
      {"1234567", "12:34:56", "12:34:56 AM"},  // a fourth group is dropped
      {"9::30", "09:30:00", "09:30:00 AM"},    // empty groups take no place
      {"7 P", "07:00:00", "07:00:00 PM"},
      {"7 am", "07:00:00", "07:00:00 AM"},
      {"p 7 a", "07:00:00", "07:00:00 AM"},  // the last designator letter wins
      {"9pm", "09:00:00", "09:00:00 PM"},
      {"11:59PM", "11:59:00", "11:59:00 PM"},
      {"x", "01:00:00", "01:00:00 AM"},
      {"08.15", "08:15:00", "08:15:00 AM"},
      {"24", "00:00:00", "24:00:00 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // true selects the 12-hour form, which appends the designator after a blank.
    EXPECT_EQ(NormalizeTimeText(c.typed, false), c.twenty_four);
    EXPECT_EQ(NormalizeTimeText(c.typed, true), c.twelve);
  }
}

TEST(NormalizeTimeText, UsesTheRegionalSeparatorAndDesignators) {
  TIKORA_USE_LOCALE("de_DE.UTF-8");  // ":" and no designators of its own: "AM" and "PM"
  // Blank-separated groups are joined with the locale's separator, and a lone "p" picks the PM
  // designator.
  EXPECT_EQ(NormalizeTimeText("8 15", false), "08:15:00");
  EXPECT_EQ(NormalizeTimeText("8 15 p", true), "08:15:00 PM");
}

struct RoundCase {
  bool up;
  double value, unit, result;
};

TEST(RoundToMultiple, RoundsToTheNearestOrNextMultiple) {
  // The value is divided by the unit, rounded to the nearest whole number with halves to even, or
  // up to the next one when up is set, and multiplied back: 1.125 / 0.25 = 4.5 goes to 4 and gives
  // 1.0, or to 5 and 1.25 when rounding up. A unit of zero gives 0.
  const RoundCase cases[] = {
      {false, 1.125, 0.25, 1.0},  // half to even (4.5 -> 4)
      {true, 1.125, 0.25, 1.25},  // up
      {false, 1.375, 0.25, 1.5},  // half to even (5.5 -> 6)
      {false, 1.1, 0.25, 1.0},   {false, 1.2, 0.25, 1.25}, {true, 1.01, 0.25, 1.25},
      {true, 1.0, 0.25, 1.0},    {false, 2.5, 1, 2},       {false, 3.5, 1, 4},
      {false, -2.5, 1, -2},      {true, -1.1, 1, -1},      {false, 7.3, 0, 0},
      {true, 7.3, 0, 0},         {false, 0, 0, 0},         {true, 1.1, 0.1, 1.1},
      {true, 0.7, 0.1, 0.7},     {false, 0.35, 0.1, 0.4},  {false, 8.0, 0.5, 8.0},
      {false, 0.1, 1, 0},
  };
  // Rounding 1.1 up by 0.1 must stay 1.1 although 1.1 / 0.1 in double arithmetic is slightly above
  // 11.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.up ? "up " : "") << c.value << " by " << c.unit);
    EXPECT_DOUBLE_EQ(RoundToMultiple(c.up, c.value, c.unit), c.result);
  }
  EXPECT_FALSE(std::signbit(RoundToMultiple(false, -0.1, 1)));  // 0, not -0
}

// ---------------------------------------------------------------------------------------------
// Text

TEST(RightStr, TakesTheLastCharacters) {
  // Counts are in UTF-8 characters; a count above the length gives the whole text and zero or
  // negative counts an empty one.
  EXPECT_EQ(RightStr("20240017", 4), "0017");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("abc", 3), "abc");
  EXPECT_EQ(RightStr("abc", 0), "");
  EXPECT_EQ(RightStr("abc", -2), "");
  EXPECT_EQ(RightStr("", 3), "");
  EXPECT_EQ(RightStr("Müller", 5), "üller");  // a character, not a byte
  EXPECT_EQ(RightStr("Maß", 1), "ß");
  EXPECT_EQ(RightStr("a\xff", 1), "\xff");  // an invalid byte counts as one character
}

struct FirstNumberCase {
  const char* text;
  double value;
};

TEST(FirstNumber, ReadsTheFirstRunOfDigits) {
  TIKORA_USE_LOCALE("C.UTF-8");
  // The first run of digits, signs and decimal separators is read. In C the comma ends the run, so
  // "x 15,5" gives 15; the exponent letter ends "1e5" at 1; leading zeros are ignored and ".5" is
  // a half.
  const FirstNumberCase cases[] = {
      {"", 0},        {"abc", 0},         {"12", 12},
      {"12 min", 12}, {"  -3.5h ", -3.5}, {"about 7.25 h", 7.25},
      {"x 15,5", 15}, {"0030", 30},       {"every 5 to 10", 5},
      {".5", 0.5},    {"1e5", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(FirstNumber(c.text), c.value);
  }
}

TEST(FirstNumber, RejectsARunThatIsNoNumber) {
  TIKORA_USE_LOCALE("C.UTF-8");
  // "ca. 7 h": the first run is the "." after "ca".
  for (const char* text : {"1-2", "-", "a - b", "1.2.3", "--5", "ca. 7 h"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(FirstNumber(text), ConversionError);
  }
}

TEST(FirstNumber, UsesTheRegionalDecimalSeparator) {
  TIKORA_USE_LOCALE("de_DE.UTF-8");
  // With the comma as decimal separator "15,5" is read whole, and "ca. 7,25" skips the "." run in
  // front of the number.
  EXPECT_DOUBLE_EQ(FirstNumber("15,5 h"), 15.5);
  EXPECT_DOUBLE_EQ(FirstNumber("ca. 7,25"), 7.25);
  EXPECT_DOUBLE_EQ(FirstNumber("-0,5"), -0.5);
  EXPECT_DOUBLE_EQ(FirstNumber("1.5"), 1);  // "." is no decimal separator here
  EXPECT_THROW(FirstNumber("1,2,3"), ConversionError);
}

TEST(CrLfToBlank, ReplacesEachPairByOneBlank) {
  // Each CR LF pair becomes one blank, so the doubled pair gives two blanks.
  EXPECT_EQ(CrLfToBlank("a\r\nb\r\n\r\nc"), "a b  c");
  EXPECT_EQ(CrLfToBlank("a\nb\rc\n\r"), "a\nb\rc\n\r");  // lone ones stay
  EXPECT_EQ(CrLfToBlank(""), "");
}

TEST(DoubleToSingleQuotes, ReplacesEveryDoubleQuote) {
  EXPECT_EQ(DoubleToSingleQuotes("say \"hi\""), "say 'hi'");
  EXPECT_EQ(DoubleToSingleQuotes("no quotes"), "no quotes");
}

TEST(WithoutControlCharacters, ReplacesEveryControlCharacterButTabAndLineBreaks) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // C0 controls including NUL, DEL and C1 controls such as U+009B each become one U+FFFD; only the
  // ESC of an escape sequence is replaced, its "[31m" stays. Tab, CR and LF are kept, as are
  // printable non-ASCII characters.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"a,b;c\x1b[31mred", "a,b;c" + r + "[31mred"},
      {std::string("nul\0bel\a", 8), "nul" + r + "bel" + r},
      {"del\x7f", "del" + r},
      {"csi\xc2\x9b"
       "2J",
       "csi" + r + "2J"},                                                // U+009B
      {"tab\tline\r\nfeed\n", "tab\tline\r\nfeed\n"},                    // kept
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac", "\xc2\xa0\xc3\xa9\xe2\x82\xac"},  // no-break space, é, €
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutControlCharacters(c.text), c.expected) << c.text;
}

// A text starting with =, +, -, @, a tab or a CR gets a leading apostrophe so a spreadsheet shows
// it as text. A text whose apostrophes are followed by such a character gets one more, so
// TextOfCsvCell, which removes one, gives it back; "'x" and "'" need none. A leading blank, as in
// " =1", marks nothing.
TEST(CsvTextCell, MarksFormulaLikeTextsAndGivesEveryTextBackExactly) {
  const struct {
    const char* text;
    const char* cell;
  } cases[] = {
      {"=HYPERLINK(\"//e.vil\",\"OK\")", "'=HYPERLINK(\"//e.vil\",\"OK\")"},
      {"=2*21", "'=2*21"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"'=x", "''=x"},  // an apostrophe of its own survives the round trip
      {"''@y", "'''@y"},
      {"'x", "'x"},
      {"'", "'"},
      {"", ""},
      {"plain = text", "plain = text"},
      {" =1", " =1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvTextCell(c.text), c.cell);
    EXPECT_EQ(TextOfCsvCell(CsvTextCell(c.text)), c.text);
  }
  EXPECT_EQ(TextOfCsvCell("'=2*21"), "=2*21");
  // An apostrophe is removed only when the rest would have been marked, so "'plain" stays whole.
  EXPECT_EQ(TextOfCsvCell("'plain"), "'plain");

  // A signed number is a sign followed by digits with ",", "." or ":" between them; a lone sign,
  // no sign, a second operator, an exponent, a letter or a blank after the sign does not count.
  for (const char* number : {"-2.50", "+1,234.5", "-1:30", "-0"})
    EXPECT_TRUE(IsSignedNumberText(number)) << number;
  for (const char* other : {"-", "2.50", "-2+3", "-1e5", "-A1", "- 2"})
    EXPECT_FALSE(IsSignedNumberText(other)) << other;
}

// Numbers by the rules of the locale they were written in, or refused: never a thousands
// separator read as a decimal one.
TEST(ReadLocaleNumber, FollowsTheLocalesGroupingAndDecimalSeparator) {
  // In de_DE "." groups digits in threes and "," is decimal: "1.234" is 1234, while "1.5",
  // "12.34,5", "1234.567" and ".234" break the grouping and are refused instead of read as
  // decimals. In C and en_US "." is decimal, so "1.234" stays 1.234; C has no grouping, so "1,234"
  // is refused.
  const struct {
    const char* locale;
    const char* text;
    std::optional<double> value;  // nothing: refused
  } cases[] = {
      {"C.UTF-8", "1.234", 1.234},
      {"C.UTF-8", "-1234.5e3", -1234500},
      {"C.UTF-8", " +7 ", 7},
      {"C.UTF-8", "1,234", std::nullopt},
      {"C.UTF-8", "1.2.3", std::nullopt},
      {"de_DE.UTF-8", "1.234", 1234},
      {"de_DE.UTF-8", "1.234,00", 1234},
      {"de_DE.UTF-8", "-1.234.567,5", -1234567.5},
      {"de_DE.UTF-8", "1234,5", 1234.5},
      {"de_DE.UTF-8", "1e-05", 1e-05},
      {"de_DE.UTF-8", ",5", 0.5},
      {"de_DE.UTF-8", "1.5", std::nullopt},
      {"de_DE.UTF-8", "12.34,5", std::nullopt},
      {"de_DE.UTF-8", "1234.567", std::nullopt},
      {"de_DE.UTF-8", ".234", std::nullopt},
      {"de_DE.UTF-8", "1,2,3", std::nullopt},
      {"de_DE.UTF-8", "1,", std::nullopt},
      {"de_DE.UTF-8", "1e", std::nullopt},
      {"de_DE.UTF-8", "abc", std::nullopt},
      {"en_US.UTF-8", "1,234.5", 1234.5},
      {"en_US.UTF-8", "1.234", 1.234},
      {"en_US.UTF-8", "1,5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.text);
    ScopedLocale locale(c.locale);
    // Locales that are not installed are passed over case by case.
    if (!locale.ok()) continue;
    if (c.value) {
      EXPECT_EQ(ReadLocaleNumber(c.text), *c.value);
    } else {
      EXPECT_THROW(ReadLocaleNumber(c.text), ConversionError);
    }
  }
  ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(ReadLocaleWholeNumber("1.234"), 1234);
  EXPECT_EQ(ReadLocaleWholeNumber("-7"), -7);
  // Refused: a fraction, an exponent, a "." that does not start a group of three, and
  // 9223372036854775808, one more than the largest 64-bit signed value.
  for (const char* not_whole : {"1,5", "1e3", "1.5", "9223372036854775808"})
    EXPECT_THROW(ReadLocaleWholeNumber(not_whole), ConversionError) << not_whole;
}

struct PosCase {
  const char* sub;
  const char* text;
  std::size_t start, position;
};

TEST(PosFrom, FindsTheFirstOccurrenceAtOrAfterTheStart) {
  // Positions and the start are 1-based and 0 means not found: "b" in "abcb" from 3 skips the b at
  // 2 and finds the one at 4. A start past the end, an empty search text or a different case gives
  // 0.
  const PosCase cases[] = {
      {"b", "abcb", 0, 2},  {"b", "abcb", 1, 2}, {"b", "abcb", 2, 2},    {"b", "abcb", 3, 4},
      {"b", "abcb", 4, 4},  {"b", "abcb", 5, 0}, {"x", "abc", 1, 0},     {"", "abc", 1, 0},
      {"cb", "abcb", 1, 3}, {"B", "abcb", 1, 0}, {"abcb", "abcb", 1, 1}, {"abcbc", "abcb", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sub << " in " << c.text << " from " << c.start);
    EXPECT_EQ(PosFrom(c.sub, c.text, c.start), c.position);
  }
}

TEST(ReplaceFirstNoCase, ReplacesOnlyTheFirstOccurrenceIgnoringCase) {
  EXPECT_EQ(ReplaceFirstNoCase("Hello World", "WORLD", "There", 1), "Hello There");
  EXPECT_EQ(ReplaceFirstNoCase("abc ABC abc", "abc", "x", 1), "x ABC abc");
  // From position 2 the "abc" at 1 is skipped and the "ABC" at 5 replaced; start 0 behaves like 1,
  // and an empty search text or a start past the last match leaves the text unchanged.
  EXPECT_EQ(ReplaceFirstNoCase("abc ABC abc", "abc", "x", 2), "abc x abc");
  EXPECT_EQ(ReplaceFirstNoCase("abc ABC abc", "abc", "x", 0), "x ABC abc");
  EXPECT_EQ(ReplaceFirstNoCase("abc", "zz", "x", 1), "abc");
  EXPECT_EQ(ReplaceFirstNoCase("abc", "", "x", 1), "abc");
  EXPECT_EQ(ReplaceFirstNoCase("abc", "c", "x", 9), "abc");
  EXPECT_EQ(ReplaceFirstNoCase("MiXeD CaSe", "mixed", "plain", 1), "plain CaSe");
}

TEST(ReplaceFirstNoCase, KeepsUtf8Whole) {
  TIKORA_USE_LOCALE("C.UTF-8");
  EXPECT_EQ(ReplaceFirstNoCase("Größe ÄRGER", "ärger", "Freude", 1), "Größe Freude");
  // Folding is one to one, so "ß" does not match "SS" and only STRASSE is replaced.
  EXPECT_EQ(ReplaceFirstNoCase("straße STRASSE", "STRASSE", "x", 1), "straße x");
  // A search text that is part of a multi-byte character never matches inside it.
  EXPECT_EQ(ReplaceFirstNoCase("ä", "\xa4", "x", 1), "ä");
  EXPECT_EQ(ReplaceFirstNoCase("aäb", "b", "x", 3), "aäx");  // a start inside "ä"
}

struct CsvCase {
  const char* line;
  char separator;
  int index;
  const char* field;
};

TEST(CsvField, ReadsFieldsAsThePartDescribes) {
  // Fields are 0-based; quotes protect separators and "" inside them is one quote. Blanks, tabs
  // and line breaks around a field are trimmed, also inside quotes (" padded " gives "padded"). An
  // index past the last field or below 0, and an unclosed lone quote, give an empty text.
  const CsvCase cases[] = {
      // The documented examples.
      {"a,\"b,c\",d", ',', 1, "b,c"},
      {"\"say \"\"hi\"\"\"", ',', 0, "say \"hi\""},
      {"a,b", ',', 5, ""},
      // More.
      {"a,\"b,c\",d", ',', 0, "a"},
      {"a,\"b,c\",d", ',', 2, "d"},
      {"a,\"b,c\",d", ',', 3, ""},
      {"a,b", ',', 2, ""},
      {"a,", ',', 1, ""},
      {"a,,c", ',', 1, ""},
      {"", ',', 0, ""},
      {" a , b ", ',', 1, "b"},
      {"\ta\r\n", ',', 0, "a"},
      {"\"\"", ',', 0, ""},
      {"\"", ',', 0, ""},
      {"\" padded \",x", ',', 0, "padded"},
      {"\"x,y\",z", ',', 1, "z"},
      {"\"a\"\"b,c\",d", ',', 0, "a\"b,c"},  // "" inside quotes keeps them open
      {"\"a\"\"b,c\",d", ',', 1, "d"},
      {"acc;job;cli;1,5;;;;;;;note", ';', 3, "1,5"},
      {"acc;job;cli;1,5;;;;;;;note", ';', 10, "note"},
      {"a;\"b;c\";d", ';', 1, "b;c"},
      {"a,b", ',', -1, ""},
      {"1\t2\t3", '\t', 2, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line << " [" << c.index << "]");
    EXPECT_EQ(CsvField(c.line, c.separator, c.index), c.field);
  }
}

TEST(CsvField, ReadsBackWhatTheExportWrites) {
  // CSV files: values enclosed in double quotes, separated by the separator alone.
  const std::vector<std::string> values = {"plain", "with, comma", "", "  padded", "ümlaut"};
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i)
    line += (i ? "," : "") + ("\"" + values[i] + "\"");
  EXPECT_EQ(CsvField(line, ',', 0), "plain");
  EXPECT_EQ(CsvField(line, ',', 1), "with, comma");
  EXPECT_EQ(CsvField(line, ',', 2), "");
  // The exported "  padded" comes back trimmed.
  EXPECT_EQ(CsvField(line, ',', 3), "padded");
  EXPECT_EQ(CsvField(line, ',', 4), "ümlaut");
  EXPECT_EQ(CsvField(line, ',', 5), "");
}

struct ReplaceCase {
  const char* line;
  const char* value;
  int index;
  const char* result;
};

TEST(CsvReplaceField, ReplacesOneFieldWithoutQuoteHandling) {
  // Fields are split at every separator, quotes included: in "\"a;b\";c" field 1 is b", which is
  // replaced. An index past the last field appends the value to the last field without a
  // separator, and a negative index acts as 0.
  const ReplaceCase cases[] = {
      {"a;b;c", "X", 1, "a;X;c"},
      {"a;b;c", "X", 0, "X;b;c"},
      {"a;b;c", "X", 2, "a;b;X"},
      {"a;b;c", "X", 3, "a;b;cX"},
      {"a;b;c", "X", 5, "a;b;cX"},
      {"", "X", 0, "X"},
      {";;", "X", 1, ";X;"},
      {"a;b;c", "", 1, "a;;c"},
      {"\"a;b\";c", "X", 1, "\"a;X;c"},  // no quote handling
      {"acc;job;cli;1;2;3;4;5;6;7;note", ";;;;;;;", 3, "acc;job;cli;;;;;;;;;2;3;4;5;6;7;note"},
      {"a;b;c", "X", -1, "X;b;c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line << " [" << c.index << "] = " << c.value);
    EXPECT_EQ(CsvReplaceField(c.line, c.value, ';', c.index), c.result);
  }
}

TEST(CsvReplaceField, EmptiesTheHoursOfADefaultTimeSheetRow) {
  // Default time sheet rows: a row "account;job;client" gets seven separators as field 3.
  const std::string row = CsvReplaceField("ACC;JOB;CLI", ";;;;;;;", ';', 3);
  EXPECT_EQ(CsvField(row, ';', 0), "ACC");
  EXPECT_EQ(CsvField(row, ';', 2), "CLI");
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(CsvField(row, ';', i), "") << i;
}

TEST(AndJoin, JoinsWithAndUnlessTheFirstIsEmpty) {
  // Only an empty first part drops the AND; an empty second part still gets " AND " appended.
  EXPECT_EQ(AndJoin("a = 1", "b = 2"), "a = 1 AND b = 2");
  EXPECT_EQ(AndJoin("", "b = 2"), "b = 2");
  EXPECT_EQ(AndJoin("a = 1", ""), "a = 1 AND ");
  EXPECT_EQ(AndJoin("", ""), "");
}

struct SqlCase {
  const char* sql;
  const char* condition;
  const char* result;
};

TEST(AddSqlCondition, AddsTheConditionToTheWhereClause) {
  // The condition goes in front of the first ORDER BY, GROUP BY or HAVING, found without regard to
  // case, as AND after an existing WHERE or as WHERE otherwise; the blank before the keyword
  // stays, giving the doubled blanks. Without such a keyword the condition is appended at the end,
  // and an empty condition changes nothing.
  const SqlCase cases[] = {
      {"SELECT * FROM T", "", "SELECT * FROM T"},
      {"SELECT * FROM T", "a=1", "SELECT * FROM T WHERE a=1"},
      {"SELECT * FROM T WHERE b=2", "a=1", "SELECT * FROM T WHERE b=2 AND a=1"},
      {"SELECT * FROM T WHERE b=2 ORDER BY c", "a=1",
       "SELECT * FROM T WHERE b=2  AND a=1 ORDER BY c"},
      {"SELECT * FROM T ORDER BY c", "a=1", "SELECT * FROM T  WHERE a=1 ORDER BY c"},
      {"SELECT a, COUNT(*) FROM T GROUP BY a HAVING COUNT(*) > 1 ORDER BY a", "b=2",
       "SELECT a, COUNT(*) FROM T  WHERE b=2 GROUP BY a HAVING COUNT(*) > 1 ORDER BY a"},
      {"SELECT a FROM T where b=2 group by a", "c=3",
       "SELECT a FROM T where b=2  AND c=3 group by a"},
      {"SELECT a FROM T HAVING x ORDER BY a", "c=3",
       "SELECT a FROM T  WHERE c=3 HAVING x ORDER BY a"},
      {"ORDER BY a", "c=3", " WHERE c=3ORDER BY a"},  // keyword at the very start
      {"SELECT * FROM T WHERE\nb=2", "a=1", "SELECT * FROM T WHERE\nb=2 WHERE a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(AddSqlCondition(c.sql, c.condition), c.result);
  }
}

// ---------------------------------------------------------------------------------------------
// Locale-aware texts, in each installed locale

class LocaleTexts : public ::testing::TestWithParam<const char*> {
 protected:
  // The locale is held in an optional so it can be set in SetUp from the parameter and dropped in
  // TearDown, before the next parameter's SetUp.
  void SetUp() override {
    locale_.emplace(GetParam());
    if (!locale_->ok()) GTEST_SKIP() << "locale " << GetParam() << " is not installed";
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::optional<ScopedLocale> locale_;
};

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTexts,
                         ::testing::Values("C", "C.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "C.UTF-8" becomes "C_UTF_8".
                           std::string name = param_info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Dates at both ends of the two-digit-year window 1950 to 2049, years 1 and 9999, the epoch and
// the day before it, whose value is negative.
const DateTime kDates[] = {At(2024, 12, 31), At(2024, 1, 2),  At(1999, 2, 28), At(1950, 6, 15),
                           At(2049, 7, 4),   At(1900, 3, 1),  At(1, 1, 1),     At(9999, 12, 31),
                           At(1899, 12, 30), At(1899, 12, 29)};

TEST_P(LocaleTexts, ShortDatesRoundTripWithFourDigitYears) {
  for (DateTime d : kDates) {
    const std::string text = FormatShortDate(d);
    SCOPED_TRACE(text);
    const CalendarDate c = DecodeDate(d);
    // Every year is written with four digits, so year 1 appears as 0001 and parses back to the
    // same year.
    EXPECT_NE(text.find(fmt::format("{:04}", c.year)), std::string::npos);
    EXPECT_EQ(ParseShortDate(text), d);
    // Blanks around the date are trimmed.
    EXPECT_EQ(ParseShortDate(" " + text + " "), d);
  }
}

TEST_P(LocaleTexts, LocaleTimesRoundTrip) {
  // Hours 0, 11, 12, 13 and 23 cover the 12-hour clock's changes of designator and the hour
  // written as 12.
  for (int h : {0, 1, 9, 11, 12, 13, 23}) {
    const DateTime t = EncodeTime(h, 7, 59);
    const std::string text = FormatLocaleTime(t);
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseLocaleTime(text), t);
  }
}

TEST_P(LocaleTexts, LocaleDateTimesRoundTripAndOmitMidnight) {
  const DateTime midnight = At(2024, 3, 31);
  // At midnight the time is left out, so the text equals the short date and still parses back.
  EXPECT_EQ(FormatLocaleDateTime(midnight), FormatShortDate(midnight));
  EXPECT_EQ(ParseLocaleDateTime(FormatLocaleDateTime(midnight)), midnight);
  for (DateTime v : {At(2024, 3, 31, 2, 30, 1), At(2024, 10, 27, 23, 59, 59),
                     At(1899, 12, 29, 6, 0, 0), At(1970, 1, 1, 12, 0, 0)}) {
    const std::string text = FormatLocaleDateTime(v);
    SCOPED_TRACE(text);
    EXPECT_EQ(text, FormatShortDate(v) + " " + FormatLocaleTime(v));
    EXPECT_EQ(ParseLocaleDateTime(text), v);
  }
  // Trailing characters, hour 25 and an empty text are refused.
  EXPECT_THROW(ParseLocaleDateTime(FormatShortDate(midnight) + "x"), ConversionError);
  EXPECT_THROW(ParseLocaleDateTime(FormatShortDate(midnight) + " 25:00"), ConversionError);
  EXPECT_THROW(ParseLocaleDateTime(""), ConversionError);
}

TEST_P(LocaleTexts, FloatsRoundTripExactly) {
  // Extremes, the smallest subnormal and infinity must come back exactly equal, and no value may
  // be written with a blank.
  const double values[] = {0,
                           1,
                           -1,
                           1.5,
                           0.1,
                           0.1 + 0.2,
                           1.0 / 3,
                           -2.75,
                           1e20,
                           1.5e-7,
                           123456789.125,
                           DBL_MAX,
                           DBL_MIN,
                           DBL_TRUE_MIN,
                           std::numeric_limits<double>::infinity()};
  for (double v : values) {
    const std::string text = FormatLocaleFloat(v);
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseLocaleFloat(text), v);
    EXPECT_EQ(text.find(' '), std::string::npos);
  }
  // NaN never equals itself, so it is checked with isnan.
  EXPECT_TRUE(std::isnan(ParseLocaleFloat(FormatLocaleFloat(std::nan("")))));
  EXPECT_DOUBLE_EQ(ParseLocaleFloat("2.5"), 2.5);  // "." is always accepted
  EXPECT_DOUBLE_EQ(ParseLocaleFloat(" +4 "), 4);
  // Refused: empty, letters, two decimal points, an overflow beyond double range, two signs and a
  // grouped number.
  for (const char* text : {"", "abc", "1.2.3", "1e999", "+-1", "1 000"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseLocaleFloat(text), ConversionError);
  }
}

TEST_P(LocaleTexts, ParseErrorsAreConversionErrorsNamingTheText) {
  // Refused in each locale: empty, a word, impossible months and days, and trailing characters;
  // for times, "9" lacks minutes and "13:00 PM" is outside the 12-hour range.
  for (const char* text : {"", "tomorrow", "99/99/9999", "31.31.2024", "2024-01-01x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseShortDate(text), ConversionError);
  }
  for (const char* text : {"", "25:00", "12:60", "noon", "13:00 PM", "9"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseLocaleTime(text), ConversionError);
  }
  try {
    ParseShortDate("no date here");
    FAIL() << "no exception";
  } catch (const ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("no date here"), std::string::npos) << e.what();
  }
}

// Fixed texts per locale.

TEST(FormatShortDate, WritesTheLocaleOrderWithFourDigitYears) {
  {
    TIKORA_USE_LOCALE("C");
    // C writes month/day/year and leaves out the time of day; year 5 is zero-padded to 0005.
    EXPECT_EQ(FormatShortDate(At(2024, 12, 31, 15, 0)), "12/31/2024");
    EXPECT_EQ(FormatShortDate(At(5, 1, 2)), "01/02/0005");
  }
  {
    TIKORA_USE_LOCALE("de_DE.UTF-8");
    EXPECT_EQ(FormatShortDate(At(2024, 12, 31)), "31.12.2024");
  }
  {
    TIKORA_USE_LOCALE("en_US.UTF-8");
    EXPECT_EQ(FormatShortDate(At(2024, 3, 5)), "03/05/2024");
  }
}

TEST(ParseShortDate, MapsTwoDigitYearsTo1950To2049) {
  {
    TIKORA_USE_LOCALE("C");
    // Two-digit years 50 to 99 map to the 1900s and 00 to 49 to the 2000s; a four-digit 0099 is
    // taken as year 99.
    EXPECT_EQ(ParseShortDate("12/31/24"), At(2024, 12, 31));
    EXPECT_EQ(ParseShortDate("1/2/50"), At(1950, 1, 2));
    EXPECT_EQ(ParseShortDate("1/2/49"), At(2049, 1, 2));
    EXPECT_EQ(ParseShortDate("1/2/00"), At(2000, 1, 2));
    EXPECT_EQ(ParseShortDate("1/2/0099"), At(99, 1, 2));
  }
  {
    TIKORA_USE_LOCALE("de_DE.UTF-8");
    EXPECT_EQ(ParseShortDate("31.12.99"), At(1999, 12, 31));
    EXPECT_EQ(ParseShortDate("1.2.2024"), At(2024, 2, 1));
    // The German order refuses slashes, and 29 February 2023 does not exist.
    EXPECT_THROW(ParseShortDate("12/31/2024"), ConversionError);
    EXPECT_THROW(ParseShortDate("29.02.2023"), ConversionError);
  }
}

TEST(FormatLocaleTime, UsesTheLocaleClock) {
  const DateTime afternoon = EncodeTime(14, 5, 9);
  {
    TIKORA_USE_LOCALE("C");
    EXPECT_EQ(FormatLocaleTime(afternoon), "14:05:09");
    EXPECT_EQ(FormatLocaleDateTime(At(2024, 1, 2, 14, 5, 9)), "01/02/2024 14:05:09");
    EXPECT_EQ(FormatLocaleDateTime(At(2024, 1, 2)), "01/02/2024");
  }
  {
    TIKORA_USE_LOCALE("de_DE.UTF-8");
    EXPECT_EQ(FormatLocaleTime(afternoon), "14:05:09");
    EXPECT_EQ(FormatLocaleDateTime(At(2024, 1, 2, 8, 0)), "02.01.2024 08:00:00");
  }
  {
    TIKORA_USE_LOCALE("en_US.UTF-8");
    // The 12-hour clock writes hour 0 as 12 AM and noon as 12 PM; parsing takes lower-case
    // designators and 24-hour text as well.
    EXPECT_EQ(FormatLocaleTime(afternoon), "02:05:09 PM");
    EXPECT_EQ(FormatLocaleTime(DateTime(0)), "12:00:00 AM");
    EXPECT_EQ(FormatLocaleTime(EncodeTime(12, 0, 0)), "12:00:00 PM");
    EXPECT_EQ(ParseLocaleTime("2:05 pm"), EncodeTime(14, 5, 0));
    EXPECT_EQ(ParseLocaleTime("14:05"), EncodeTime(14, 5, 0));  // a 24-hour text is read too
  }
}

TEST(FormatLocaleFloat, UsesTheRegionalDecimalSeparatorOnly) {
  {
    TIKORA_USE_LOCALE("C");
    EXPECT_EQ(FormatLocaleFloat(1.5), "1.5");
    EXPECT_EQ(FormatLocaleFloat(0.1), "0.1");
    EXPECT_EQ(FormatLocaleFloat(1234567.25), "1234567.25");
    EXPECT_EQ(FormatLocaleFloat(3), "3");
    // In C the comma is refused as decimal separator.
    EXPECT_THROW(ParseLocaleFloat("1,5"), ConversionError);
  }
  {
    TIKORA_USE_LOCALE("de_DE.UTF-8");
    EXPECT_EQ(FormatLocaleFloat(1.5), "1,5");
    EXPECT_EQ(FormatLocaleFloat(-1234567.25), "-1234567,25");
    EXPECT_DOUBLE_EQ(ParseLocaleFloat("1,5"), 1.5);
    // The German locale reads both "," and "." as decimal separator, but refuses a group separator
    // as in "1.234,5".
    EXPECT_DOUBLE_EQ(ParseLocaleFloat("1.5"), 1.5);
    EXPECT_THROW(ParseLocaleFloat("1.234,5"), ConversionError);
  }
  {
    TIKORA_USE_LOCALE("en_US.UTF-8");
    EXPECT_EQ(FormatLocaleFloat(1234567.25), "1234567.25");  // no thousands separators
  }
}

}  // namespace
}  // namespace tikora
