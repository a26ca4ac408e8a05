// Spreadsheet (.xlsx) export of a table or query result: the data manager's export and the
// headless export-xlsx.
//
// One worksheet named after the table (or the data manager's list entry), a first row with the
// field names, frozen, then one row per record in the cursor's order with every field in field
// order. Cells are typed by the field: numbers (money with two to four decimals) as numbers, dates,
// times and date-times as such in the locale's order, Booleans as truth values, texts as text,
// never as formulas; an empty field is an empty cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "admin/progress.h"
#include "admin/record_cursor.h"
#include "engine/field_types.h"
#include "engine/value.h"
#include "report/cell_value.h"

namespace tikora::admin {

// The cell of one field value; nullopt for an empty value. A whole number of more than 15 digits,
// which a spreadsheet would round, is written as text.
std::optional<report::CellValue> FieldCell(engine::FieldType type, const engine::Value& value);

// The export's default file name by table list entry (kTableList): the table's name + ".xlsx",
// "Query.xlsx" for the result of an SQL file. Every entry, Items and Reports too, can be exported.
std::string XlsxDefaultFileName(int list_entry);

// Writes the cursor's rows from its first to its last to `path` (replacing a regular file only
// when complete) on a worksheet named `sheet`; the cursor ends on its first record. Progress is
// reported per record; a cancel (OperationCancelled) leaves no file. Throws UserError naming the
// file when it cannot be written, or when the rows do not fit one worksheet. Returns the number of
// records written.
std::int64_t ExportXlsxFile(RecordCursor& cursor, const std::string& sheet, const std::string& path,
                            Progress& progress = NoProgress());

}  // namespace tikora::admin
