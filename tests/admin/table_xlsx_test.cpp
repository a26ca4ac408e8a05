// The cell each field type gives in the spreadsheet export.
#include "admin/table_xlsx.h"

#include <gtest/gtest.h>

namespace tikora::admin::test {
namespace {

using engine::FieldType;
using engine::Value;
using report::CellValue;

// An integer keeps a number cell up to 15 digits (-999,999,999,999,999) and becomes text at 16
// (1,234,567,890,123,456). Currency carries its own number format, text starting with = stays
// plain text, and a null value of any type gives no cell.
TEST(FieldCellTest, TheFieldTypeDecidesTheCell) {
  // Each case gives the field type, the stored value and the expected cell, where nullopt means no
  // cell at all.
  const struct {
    FieldType type;
    Value value;
    std::optional<CellValue> cell;
  } cases[] = {
      {FieldType::Integer, Value::Integer(42), CellValue::Number(42)},
      {FieldType::AutoInc, Value::Integer(-999'999'999'999'999),
       CellValue::Number(-999'999'999'999'999.0)},
      // beyond 15 digits a spreadsheet would round the number: kept as text
      {FieldType::Integer, Value::Integer(1'234'567'890'123'456),
       CellValue::Text("1234567890123456")},
      {FieldType::Float, Value::Float(0.1), CellValue::Number(0.1)},
      {FieldType::Currency, Value::Float(12.3456), CellValue::Number(12.3456, "#,##0.00##")},
      {FieldType::Boolean, Value::Boolean(true), CellValue::Boolean(true)},
      {FieldType::Date, Value::Date(DateTime(45352)), CellValue::Date(45352)},
      {FieldType::Time, Value::Date(DateTime(0.75)), CellValue::Time(0.75)},
      {FieldType::Timestamp, Value::Date(DateTime(45352.5)), CellValue::DateTime(45352.5)},
      {FieldType::String, Value::Text("=1+1"), CellValue::Text("=1+1")},
      {FieldType::Memo, Value::Text("two\nlines"), CellValue::Text("two\nlines")},
      {FieldType::String, Value(), std::nullopt},
      {FieldType::Float, Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Prints the value in the output, so a failing case can be told apart.
    SCOPED_TRACE(engine::DebugString(c.value));
    EXPECT_EQ(FieldCell(c.type, c.value), c.cell);
  }
}

}  // namespace
}  // namespace tikora::admin::test
