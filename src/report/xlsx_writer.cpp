#include "report/xlsx_writer.h"

#include <xlsxwriter.h>

#include <locale.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/datetime.h"
#include "core/regional.h"
#include "core/system_helpers.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "report/definition.h"

namespace tikora::report {

namespace {

constexpr std::size_t kMaxSheetNameLength = 31;  // characters

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// True for a text of printable ASCII, tabs and line breaks only: what most cells hold, and what
// needs no cleaning.
bool PlainAscii(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u >= 0x7F) return false;
  }
  return true;
}

// `out` += `text` as valid UTF-8 without control characters, cut after `max_characters`.
void AppendCellText(std::string& out, std::string_view text, std::size_t max_characters) {
  if (text.size() <= max_characters && PlainAscii(text)) {
    out += text;
    return;
  }
  const std::string clean = WithoutControlCharacters(text);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < clean.size() && characters < max_characters; ++characters) {
    const Utf8Char c = DecodeUtf8At(clean, i);
    if (c.length == 1 && static_cast<unsigned char>(clean[i]) >= 0x80) {
      out += "\xEF\xBF\xBD";  // a byte that starts no valid sequence
    } else {
      out.append(clean, i, c.length);
    }
    i += c.length;
  }
}

// libxlsxwriter writes numbers (cell values, column widths) with printf, which takes the decimal
// separator of the thread's locale: a German locale would write "1234,5", which no reader can
// read. Every call into the library therefore runs in the "C" locale of this thread only.
class ClassicNumbers {
 public:
  ClassicNumbers() : previous_(uselocale(Classic())) {}
  ~ClassicNumbers() { uselocale(previous_); }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
  static locale_t Classic() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t{});
    return classic;
  }
  locale_t previous_;
};

// A literal character of a cell format, escaped so that a reader shows it as it is (":" and
// blanks are shown as they are anyway).
void AppendLiteral(std::string& out, char c) {
  if (c != ':' && c != ' ') out += '\\';
  out += c;
}

// "%d.%m.%Y" -> "dd\.mm\.yyyy" (the short date format holds only %d, %m, %Y, %% and literals).
std::string DateFormatOf(const std::string& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char code = pattern[++i];
      if (code == 'd') {
        out += "dd";
      } else if (code == 'm') {
        out += "mm";
      } else if (code == 'Y') {
        out += "yyyy";
      } else {
        AppendLiteral(out, code);
      }
    } else {
      AppendLiteral(out, pattern[i]);
    }
  }
  return out;
}

std::string TimeFormatOf(const RegionalSettings& r) {
  std::string separator;
  for (char c : r.time_separator) AppendLiteral(separator, c);
  std::string format = "hh" + separator + "mm" + separator + "ss";
  if (!r.uses_24_hour_clock) format += " AM/PM";
  return format;
}

// Makes an empty scratch file for the workbook in the temporary folder.
std::string ScratchFile() {
  std::string name = TempPath() + "tikora-xlsx-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) throw ReportError("Cannot create a temporary file: " + std::string(strerror(errno)));
  close(fd);
  return name;
}

// Spreadsheets count days from 1900-01-01 as day 1 and take 1900 for a leap year: their day
// numbers agree with ours (days since 1899-12-30) from 1900-03-01 on, and a date cell before
// that shows another date or none.
constexpr double kFirstAgreeingDay = 61;

bool Representable(const CellValue& value) {
  if (!std::isfinite(value.number)) return false;
  const bool dated = value.kind == CellValue::Kind::Date || value.kind == CellValue::Kind::DateTime;
  return !dated || value.number >= kFirstAgreeingDay;
}

std::string TextOfUnrepresentable(const CellValue& value) {
  if (std::isnan(value.number)) return "NaN";
  if (std::isinf(value.number)) return value.number < 0 ? "-INF" : "INF";
  const DateTime d{value.number};
  return value.kind == CellValue::Kind::Date ? FormatShortDate(d) : FormatLocaleDateTime(d);
}

}  // namespace

std::string XlsxSheetName(std::string_view wanted, std::string_view fallback) {
  std::string name;
  for (char c : wanted) {
    const bool refused =
        c == '\t' || c == '\r' || c == '\n' || std::strchr("[]:*?/\\", c) != nullptr;
    name += refused && c != '\0' ? ' ' : c;
  }
  std::string cut;
  AppendCellText(cut, TrimBlanks(name), kMaxSheetNameLength);
  std::string_view result = TrimBlanks(cut);
  while (!result.empty() && (result.front() == '\'' || result.back() == '\'')) {
    result =
        TrimBlanks(result.front() == '\'' ? result.substr(1) : result.substr(0, result.size() - 1));
  }
  return result.empty() ? std::string(fallback) : std::string(result);
}

std::string XlsxDateFormat() {
  return DateFormatOf(CurrentRegionalSettings().short_date_format);
}

std::string XlsxTimeFormat() {
  return TimeFormatOf(CurrentRegionalSettings());
}

XlsxWriter::XlsxWriter(std::string path)
    : path_(std::move(path)),
      scratch_(ScratchFile()),
      date_format_(XlsxDateFormat()),
      time_format_(XlsxTimeFormat()),
      date_time_format_(date_format_ + " " + time_format_) {
  const ClassicNumbers classic;
  lxw_workbook_options options{};
  // Rows leave memory as they are written. Without ZIP64, which not every reader takes, a sheet
  // whose text passes 4 GB (far beyond a table's million rows of ordinary fields) fails on Close
  // with the library's error instead of giving a file that some readers refuse.
  options.constant_memory = LXW_TRUE;
  workbook_ = workbook_new_opt(scratch_.c_str(), &options);
  if (workbook_ == nullptr) {
    std::remove(scratch_.c_str());
    throw ReportError("Cannot start a workbook for " + path_);
  }
}

XlsxWriter::~XlsxWriter() {
  const ClassicNumbers classic;
  if (workbook_ != nullptr) lxw_workbook_free(workbook_);
  std::remove(scratch_.c_str());
}

void XlsxWriter::NeedOpen(bool sheet) const {
  if (workbook_ == nullptr) throw ReportError("The workbook for " + path_ + " is closed");
  if (sheet && sheet_ == nullptr) throw ReportError("The workbook for " + path_ + " has no sheet");
}

void XlsxWriter::AddSheet(std::string_view name) {
  NeedOpen(false);
  const std::string sheet_name = XlsxSheetName(name, "Sheet");
  const ClassicNumbers classic;
  sheet_ = workbook_add_worksheet(workbook_, sheet_name.c_str());
  if (sheet_ == nullptr) throw ReportError("Cannot add the worksheet \"" + sheet_name + "\"");
}

void XlsxWriter::SetColumnWidth(int column, double characters) {
  NeedOpen(true);
  const auto col = static_cast<lxw_col_t>(column);
  const ClassicNumbers classic;
  Check(worksheet_set_column(sheet_, col, col, characters, nullptr), 0);
}

void XlsxWriter::FreezeRows(int rows) {
  NeedOpen(true);
  const ClassicNumbers classic;
  worksheet_freeze_panes(sheet_, static_cast<lxw_row_t>(rows), 0);
}

lxw_format* XlsxWriter::FormatFor(const CellValue& value, bool bold) {
  std::string_view number_format;
  switch (value.kind) {
    case CellValue::Kind::Number:
      number_format = value.number_format;
      break;
    case CellValue::Kind::Date:
      number_format = date_format_;
      break;
    case CellValue::Kind::Time:
      number_format = time_format_;
      break;
    case CellValue::Kind::DateTime:
      number_format = date_time_format_;
      break;
    case CellValue::Kind::Text:
    case CellValue::Kind::Boolean:
      break;
  }
  if (number_format.empty() && !bold) return nullptr;
  auto& formats = formats_[bold ? 1 : 0];
  auto it = formats.find(number_format);  // looked up without a copy: once per cell
  if (it != formats.end()) return it->second;
  const ClassicNumbers classic;
  lxw_format* format = workbook_add_format(workbook_);
  if (!number_format.empty()) format_set_num_format(format, std::string(number_format).c_str());
  if (bold) format_set_bold(format);
  formats.emplace(std::string(number_format), format);
  return format;
}

void XlsxWriter::Check(int error, std::int64_t row) const {
  if (error == LXW_NO_ERROR) return;
  if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE && row >= kXlsxMaxRows)
    throw ReportError("More rows than a worksheet holds (" + std::to_string(kXlsxMaxRows) + ")");
  throw ReportError("Cannot write " + path_ + ": " + lxw_strerror(static_cast<lxw_error>(error)));
}

void XlsxWriter::Write(std::int64_t row, int column, const CellValue& value, bool bold) {
  NeedOpen(true);
  if (row >= kXlsxMaxRows) Check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row);
  const auto r = static_cast<lxw_row_t>(row);
  const auto c = static_cast<lxw_col_t>(column);
  lxw_format* format = FormatFor(value, bold);
  if (value.kind == CellValue::Kind::Boolean) {
    const ClassicNumbers classic;
    return Check(worksheet_write_boolean(sheet_, r, c, value.number != 0, format), row);
  }
  if (value.kind != CellValue::Kind::Text && Representable(value)) {
    const ClassicNumbers classic;
    return Check(worksheet_write_number(sheet_, r, c, value.number, format), row);
  }
  // A text, or a value no cell can hold, shown as its text.
  cell_text_.clear();
  if (value.kind == CellValue::Kind::Text) {
    AppendCellText(cell_text_, value.text, kXlsxMaxTextLength);
  } else {
    cell_text_ = TextOfUnrepresentable(value);
    format = bold ? FormatFor(CellValue::Text({}), true) : nullptr;
  }
  if (cell_text_.empty() && format == nullptr) return;  // an empty text is an empty cell
  // Always a text cell, never a formula: "=1+1" is shown as written.
  const ClassicNumbers classic;
  Check(worksheet_write_string(sheet_, r, c, cell_text_.c_str(), format), row);
}

void XlsxWriter::Close() {
  NeedOpen(false);
  lxw_workbook* workbook = std::exchange(workbook_, nullptr);
  lxw_error error;
  {
    const ClassicNumbers classic;
    error = workbook_close(workbook);  // frees the workbook
  }
  if (error != LXW_NO_ERROR)
    throw ReportError("Cannot write " + path_ + ": " + lxw_strerror(error));
  std::ifstream in(scratch_, std::ios::binary);
  OutputFile out(path_);
  if (!in || !out.Open()) throw ReportError("Cannot write " + path_ + ": " + out.ErrorText());
  std::string block(1 << 20, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && !out.Write(std::string_view(block.data(), got)))
      throw ReportError("Cannot write " + path_ + ": " + out.ErrorText());
  }
  if (in.bad() || !out.Commit())
    throw ReportError("Cannot write " + path_ + ": " + out.ErrorText());
}

}  // namespace tikora::report
