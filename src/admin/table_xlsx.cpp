/*
 * Writes records to an XLSX worksheet. FieldCell maps each stored field type to a cell kind.
 * ExportXlsxFile writes a bold, frozen row of field names and then one row per record of the
 * cursor. XlsxDefaultFileName names the file after the table list entry.
 */
#include "admin/table_xlsx.h"

#include "admin/table_list.h"
#include "core/user_error.h"
#include "report/definition.h"
#include "report/xlsx_writer.h"

namespace tikora::admin {

using engine::FieldType;
using engine::Value;
using report::CellValue;

namespace {

// Money is stored to four decimals: shown with two, and with the other two where they are used.
constexpr const char* kMoneyFormat = "#,##0.00##";
// The largest whole number with 15 digits; every integer up to this size survives as a spreadsheet
// number.
constexpr std::int64_t kMaxExactWhole = 999'999'999'999'999;

}  // namespace

std::optional<CellValue> FieldCell(FieldType type, const Value& value) {
  // A null value gives no cell, so the cell stays empty. String, Memo and Blob fall through to
  // text. For example, 1234567890123456 (16 digits) is written as text.
  if (value.IsNull()) return std::nullopt;
  switch (type) {
    case FieldType::Boolean:
      return CellValue::Boolean(value.AsBoolean());
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc: {
      const std::int64_t n = value.AsInteger();
      // A spreadsheet keeps 15 significant digits: a longer number would come back changed.
      if (n > kMaxExactWhole || n < -kMaxExactWhole) return CellValue::Text(std::to_string(n));
      return CellValue::Number(static_cast<double>(n));
    }
    case FieldType::Float:
      return CellValue::Number(value.AsFloat());
    case FieldType::Currency:
      return CellValue::Number(value.AsFloat(), kMoneyFormat);
    case FieldType::Date:
      // Dates and times pass their day count with its fraction; the cell kind chooses how it is
      // shown.
      return CellValue::Date(value.AsDateTime().days);
    case FieldType::Time:
      return CellValue::Time(value.AsDateTime().days);
    case FieldType::Timestamp:
      return CellValue::DateTime(value.AsDateTime().days);
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Blob:
      break;
  }
  return CellValue::Text(value.AsText());
}

// Entry 0 gives "Accounts.xlsx", the SQL File entry (empty table) gives "Query.xlsx", and -1 or 14
// gives "Export.xlsx".
std::string XlsxDefaultFileName(int list_entry) {
  const TableListEntry* entry = TableListEntryAt(list_entry);
  if (entry == nullptr) return "Export.xlsx";
  if (*entry->table == '\0') return "Query.xlsx";
  return std::string(entry->table) + ".xlsx";
}

std::int64_t ExportXlsxFile(RecordCursor& cursor, const std::string& sheet, const std::string& path,
                            Progress& progress) {
  // Checked before anything is written: a sheet cut short would lose records without a word.
  if (cursor.RowCount() + 1 > report::kXlsxMaxRows)
    throw UserError(std::to_string(cursor.RowCount()) +
                    " records do not fit one worksheet (at most " +
                    std::to_string(report::kXlsxMaxRows - 1) + "); export them as CSV");
  // The header row takes one of kXlsxMaxRows, hence the +1 in the check above. The meter advances
  // once per record.
  ProgressMeter meter(progress, cursor.RowCount());
  try {
    report::XlsxWriter writer(path);
    writer.AddSheet(sheet);
    const int fields = cursor.FieldCount();
    for (int f = 0; f < fields; ++f) {
      writer.Write(0, f, CellValue::Text(cursor.FieldName(f)), /*bold=*/true);
      writer.SetColumnWidth(f, 14);
    }
    writer.FreezeRows(1);
    std::int64_t row = 1;
    for (cursor.First(); !cursor.Eof(); cursor.Next(), ++row) {
      for (int f = 0; f < fields; ++f) {
        if (auto cell = FieldCell(cursor.FieldType(f), cursor.FieldValue(f)))
          writer.Write(row, f, *cell);
      }
      meter.Advance();
    }
    // The cursor is left on its first record whether the export succeeds or throws.
    cursor.First();
    writer.Close();
  } catch (...) {
    cursor.First();
    throw;
  }
  return meter.Done();
}

}  // namespace tikora::admin
