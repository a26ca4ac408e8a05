// One value as a spreadsheet cell holds it: a text, a number, a truth value or a date-time.
#pragma once

#include <string>

namespace tikora::report {

struct CellValue {
  enum class Kind { Text, Number, Boolean, Date, Time, DateTime };
  Kind kind = Kind::Text;
  std::string text;  // Text: the text as it stands (never read as a formula)
  // Number: the number; Boolean: 0 or 1; Date, Time, DateTime: days since 1899-12-30 with the
  // time of day as the fraction, which is the spreadsheet's own day count.
  double number = 0;
  // Number: how it is shown, a pattern such as "#,##0.00" (digits, grouping, decimals and literal
  // text before or after); empty shows the number as it is.
  std::string number_format;

  static CellValue Text(std::string t) { return {Kind::Text, std::move(t), 0, {}}; }
  static CellValue Number(double n, std::string format = {}) {
    return {Kind::Number, {}, n, std::move(format)};
  }
  static CellValue Boolean(bool b) { return {Kind::Boolean, {}, b ? 1.0 : 0.0, {}}; }
  static CellValue Date(double days) { return {Kind::Date, {}, days, {}}; }
  static CellValue Time(double days) { return {Kind::Time, {}, days, {}}; }
  static CellValue DateTime(double days) { return {Kind::DateTime, {}, days, {}}; }
  bool operator==(const CellValue&) const = default;
};

}  // namespace tikora::report
