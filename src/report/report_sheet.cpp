/*
 * Turns a laid-out page model into one spreadsheet sheet and writes it as an xlsx file. Each
 * page's texts are grouped into rows by vertical position, and each row's texts are then placed
 * into columns. The columns come from the first page's heading row, and the sheet is frozen down
 * to that row; without a heading row, they come from the distinct left edges of all texts. Rows of
 * all pages follow one another in page order, and WriteXlsx hands widths, frozen rows and cells to
 * the writer before closing it.
 */
#include "report/report_sheet.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "report/xlsx_writer.h"

namespace tikora::report {

namespace {

constexpr double kRowTolerance = 1.5;    // mm: texts this close vertically share a row, and edges
                                         // this close horizontally meet
constexpr double kMmPerCharacter = 1.9;  // width of one character of a sheet's default font
constexpr double kMinColumnWidth = 10;   // characters: a date fits

struct Box {
  double left = 0, right = 0;
};

// The exported texts of one page in rows, top to bottom, each row left to right.
std::vector<std::vector<const PageItem*>> RowsOf(const Page& page) {
  std::vector<const PageItem*> items;
  for (const PageItem& item : page.items) {
    // Only texts go to the sheet; repeated items and page footers are dropped.
    if (item.kind != ObjectKind::Text || item.repeated || item.band == BandType::PageFooter)
      continue;
    if (item.text.empty() && !item.value) continue;
    items.push_back(&item);
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const PageItem* a, const PageItem* b) { return a->y < b->y; });
  std::vector<std::vector<const PageItem*>> rows;
  double row_top = 0;
  for (const PageItem* item : items) {
    // Tolerance is measured from the row's first item, not chained: tops 10, 11.2 and 12 give rows
    // {10, 11.2} and {12}.
    if (rows.empty() || item->y - row_top > kRowTolerance) {
      rows.emplace_back();
      row_top = item->y;
    }
    rows.back().push_back(item);
  }
  // A stable sort keeps texts with the same left edge in their vertical order.
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const PageItem* a, const PageItem* b) { return a->x < b->x; });
  }
  return rows;
}

// The index of the headings' row among the first page's rows: the page header's row with the
// most texts (at least two), the lower one of equals.
std::optional<std::size_t> HeadingRow(const std::vector<std::vector<const PageItem*>>& rows) {
  std::optional<std::size_t> best;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool page_header = std::all_of(rows[r].begin(), rows[r].end(), [](const PageItem* i) {
      return i->band == BandType::PageHeader;
    });
    // Using >= lets a later row of equal size win. An empty row passes all_of but fails the size
    // check.
    if (page_header && rows[r].size() >= 2 && (!best || rows[r].size() >= rows[*best].size()))
      best = r;
  }
  return best;
}

// Columns from every distinct left edge of the exported texts, each reaching to the next.
std::vector<Box> ColumnsFromEdges(const std::vector<std::vector<const PageItem*>>& rows) {
  std::vector<double> lefts;
  for (const auto& row : rows) {
    for (const PageItem* item : row) lefts.push_back(item->x);
  }
  std::sort(lefts.begin(), lefts.end());
  std::vector<Box> columns;
  for (double x : lefts) {
    // Edges cluster around a column's first edge: 20, 21 and 23 give columns at 20 and 23.
    if (columns.empty() || x - columns.back().left > kRowTolerance) columns.push_back({x, x});
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // The last column has no neighbour, so it gets a fixed 25 mm.
    columns[c].right = c + 1 < columns.size() ? columns[c + 1].left : columns[c].left + 25;
  }
  return columns;
}

int ColumnOf(const PageItem& item, const std::vector<Box>& columns) {
  const double right = item.x + item.width;
  // A right-aligned text first looks for a column whose right edge meets its own.
  if (item.align == Align::Right) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (std::fabs(columns[c].right - right) <= kRowTolerance) return static_cast<int>(c);
    }
  }
  // Otherwise the last column starting at or before the text's start (its centre when centred)
  // wins. For columns at 20 and 60, a centred text at x 50 and width 40 starts at 70, so it lands
  // in column 1. Texts left of every column fall to column 0.
  const double start = item.align == Align::Center ? item.x + item.width / 2 : item.x;
  int column = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].left <= start + kRowTolerance) column = static_cast<int>(c);
  }
  return column;
}

CellValue ValueOf(const PageItem& item) {
  return item.value ? *item.value : CellValue::Text(item.text);
}

// The printed text of a cell whose texts are joined.
std::string TextOf(const PageItem& item) {
  return item.value && item.value->kind == CellValue::Kind::Text ? item.value->text : item.text;
}

SheetRow SheetRowOf(const std::vector<const PageItem*>& items, const std::vector<Box>& columns) {
  // Keeping first-seen order means joined texts keep their left-to-right order within a cell.
  std::vector<std::pair<int, std::vector<const PageItem*>>> by_column;  // in order of first text
  for (const PageItem* item : items) {
    const int column = ColumnOf(*item, columns);
    auto same = std::find_if(by_column.begin(), by_column.end(),
                             [&](const auto& c) { return c.first == column; });
    if (same == by_column.end()) {
      by_column.push_back({column, {item}});
    } else {
      same->second.push_back(item);
    }
  }
  SheetRow row;
  for (const auto& [column, texts] : by_column) {
    if (texts.size() == 1) {
      row.cells.push_back({column, ValueOf(*texts.front()), texts.front()->bold});
      continue;
    }
    // Texts that meet in one cell: all stay readable, as text.
    std::string joined;
    for (const PageItem* item : texts) joined += (joined.empty() ? "" : " ") + TextOf(*item);
    // A joined cell takes its boldness from its first text.
    row.cells.push_back({column, CellValue::Text(joined), texts.front()->bold});
  }
  std::sort(row.cells.begin(), row.cells.end(),
            [](const SheetCell& a, const SheetCell& b) { return a.column < b.column; });
  return row;
}

}  // namespace

ReportSheet SheetOfReport(const PageModel& model) {
  ReportSheet sheet;
  sheet.name = XlsxSheetName(model.title, "Report");
  std::vector<std::vector<std::vector<const PageItem*>>> pages;
  for (const Page& page : model.pages) pages.push_back(RowsOf(page));
  // With no pages, the sheet has a name but no columns or rows.
  if (pages.empty()) return sheet;

  const std::optional<std::size_t> heading = HeadingRow(pages.front());
  std::vector<Box> columns;
  if (heading) {
    // Each heading text becomes one column, exactly as wide as that text.
    for (const PageItem* item : pages.front()[*heading])
      columns.push_back({item->x, item->x + item->width});
    // The first page's rows come first in the sheet, so heading index plus one rows are frozen.
    sheet.frozen_rows = static_cast<int>(*heading) + 1;
  } else {
    std::vector<std::vector<const PageItem*>> all;
    for (const auto& rows : pages) all.insert(all.end(), rows.begin(), rows.end());
    columns = ColumnsFromEdges(all);
  }
  for (const Box& box : columns)
    sheet.column_widths.push_back(
        std::max(kMinColumnWidth, (box.right - box.left) / kMmPerCharacter));
  for (const auto& rows : pages) {
    for (const auto& items : rows) sheet.rows.push_back(SheetRowOf(items, columns));
  }
  return sheet;
}

void WriteXlsx(const PageModel& model, const std::string& path) {
  const ReportSheet sheet = SheetOfReport(model);
  XlsxWriter writer(path);
  writer.AddSheet(sheet.name);
  for (std::size_t c = 0; c < sheet.column_widths.size(); ++c)
    writer.SetColumnWidth(static_cast<int>(c), sheet.column_widths[c]);
  if (sheet.frozen_rows > 0) writer.FreezeRows(sheet.frozen_rows);
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    for (const SheetCell& cell : sheet.rows[r].cells)
      writer.Write(static_cast<std::int64_t>(r), cell.column, cell.value, cell.bold);
  }
  writer.Close();
}

}  // namespace tikora::report
