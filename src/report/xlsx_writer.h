// Writing workbooks in the Office Open XML spreadsheet format (.xlsx).
//
// Cells are typed: a number is a number cell, a date or time a number cell with a date or time
// format in the process locale's order and separators, a text always a text cell, so a text
// beginning with "=" is shown as written and never computed. Texts hold no control characters
// other than tab and line breaks (U+FFFD stands for each, as in every export) and no invalid UTF-8
// (each stray byte becomes U+FFFD); a text longer than a cell holds (32,767 characters) is cut
// there. What no cell can hold as a number is written as its text: a date before 1900-03-01
// (where spreadsheets count days differently) and an infinite or undefined number.
//
// Rows are written in order, top to bottom, and leave memory as they are written, so a sheet of a
// million rows costs no more memory than one of a hundred.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "report/cell_value.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tikora::report {

// The most rows one worksheet holds.
inline constexpr std::int64_t kXlsxMaxRows = 1048576;
// The most characters one cell holds.
inline constexpr std::size_t kXlsxMaxTextLength = 32767;

// A valid worksheet name from any text: the characters [ ] : * ? / \, tabs and line breaks become
// blanks, leading and trailing apostrophes and blanks go, at most 31 characters stay; an empty
// result is `fallback`.
std::string XlsxSheetName(std::string_view wanted, std::string_view fallback);

// The cell formats of dates and times in the process locale: "dd\.mm\.yyyy", "hh:mm:ss",
// "hh:mm:ss AM/PM", ...; literal characters are escaped, so a reader shows them as they are
// whatever its own settings.
std::string XlsxDateFormat();
std::string XlsxTimeFormat();

class XlsxWriter {
 public:
  // Starts a workbook that Close writes to `path` (as an OutputFile: a regular file is replaced
  // only by the complete workbook). Throws ReportError when no workbook can be started.
  explicit XlsxWriter(std::string path);
  ~XlsxWriter();  // an unclosed workbook leaves no file
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  // A new worksheet named XlsxSheetName(name, "Sheet"); the rows that follow go to it.
  void AddSheet(std::string_view name);
  // Width of a column in characters of the default font.
  void SetColumnWidth(int column, double characters);
  // The rows above `rows` (counted from 0) stay in view while the rest scrolls.
  void FreezeRows(int rows);
  // One cell; rows must come in order (cells of a row in any order). `bold` for headings.
  // Throws ReportError past the last row a worksheet holds.
  void Write(std::int64_t row, int column, const CellValue& value, bool bold = false);
  // Writes the workbook to its path. Throws ReportError naming the file when that fails.
  void Close();

 private:
  // Throws ReportError after Close, and before AddSheet when `sheet`.
  void NeedOpen(bool sheet) const;
  lxw_format* FormatFor(const CellValue& value, bool bold);
  void Check(int error, std::int64_t row) const;

  std::string path_;
  std::string scratch_;  // the workbook is built here, then copied to path_
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::string date_format_, time_format_, date_time_format_;
  // By number format ("" for none), plain [0] and bold [1].
  std::map<std::string, lxw_format*, std::less<>> formats_[2];
  std::string cell_text_;  // reused for every text cell
};

}  // namespace tikora::report
