// A report's pages as one worksheet: what the spreadsheet export (.xlsx) writes.
//
// Rows: the texts of each page that start within 1.5 mm of each other vertically, as in the other
// exports, top to bottom and page after page; what repeats on a later page (the page header, a
// group header printed again, the rest of a text split across pages) and the page footers (page
// numbers, the printing date) are left out, so every row of data appears once.
//
// Columns: the headings, the page header's row with the most texts (at least two), give one
// column each; a text goes to the column its right edge ends in when it is right aligned and
// ends where a heading ends, otherwise to the column it starts in. Without headings every distinct
// left edge is a column. Texts that meet in one cell are joined by a blank as text.
//
// Cells keep the value a text stands for (PageItem::value): a formatted number as a number with
// that format, a printed date or time as a date or time, any other text as text.
#pragma once

#include <string>
#include <vector>

#include "report/cell_value.h"
#include "report/page_model.h"

namespace tikora::report {

struct SheetCell {
  int column = 0;
  CellValue value;
  bool bold = false;
  bool operator==(const SheetCell&) const = default;
};

struct SheetRow {
  std::vector<SheetCell> cells;  // by column, each column at most once
  bool operator==(const SheetRow&) const = default;
};

struct ReportSheet {
  std::string name;  // the report's title as a valid worksheet name
  std::vector<SheetRow> rows;
  int frozen_rows = 0;                // the rows down to the headings' row; 0 without headings
  std::vector<double> column_widths;  // in characters of the default font
};

ReportSheet SheetOfReport(const PageModel& model);

// Writes SheetOfReport(model) to `path` as a workbook with that one worksheet. Throws
// ReportError when the file cannot be written.
void WriteXlsx(const PageModel& model, const std::string& path);

}  // namespace tikora::report
