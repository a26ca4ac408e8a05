#include "admin/csv_transfer.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "admin/table_list.h"
#include "admin/time_order.h"
#include "core/language.h"
#include "core/regional.h"
#include "core/system_helpers.h"
#include "core/text_case.h"
#include "core/text_helpers.h"
#include "core/user_error.h"
#include "engine/errors.h"
#include "engine/schema.h"

namespace tikora::admin {
namespace {

using engine::FieldType;
using engine::Value;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::int64_t ParseWholeNumber(std::string_view text) {
  std::string_view t = Trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty())
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

bool ParseBoolean(std::string_view text) {
  const std::string_view t = Trim(text);
  if (EqualsAsciiNoCase(t, "true")) return true;
  if (EqualsAsciiNoCase(t, "false")) return false;
  throw ConversionError("'" + std::string(text) + "' is not a valid boolean value");
}

}  // namespace

FieldTextWriter::FieldTextWriter() : regional_(CurrentRegionalSettings()) {}

void FieldTextWriter::AppendTwoDigits(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

void FieldTextWriter::AppendDate(std::string& out, DateTime value) const {
  const CalendarDate d = DecodeDate(value);
  const std::string& format = regional_.short_date_format;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] == '%' && f + 1 < format.size()) {
      switch (format[++f]) {
        case 'd':
          AppendTwoDigits(out, d.day);
          continue;
        case 'm':
          AppendTwoDigits(out, d.month);
          continue;
        case 'Y':
          AppendTwoDigits(out, d.year / 100);
          AppendTwoDigits(out, d.year % 100);
          continue;
        default:
          break;  // "%%": the character itself
      }
    }
    out += format[f];
  }
}

void FieldTextWriter::AppendTime(std::string& out, DateTime value) const {
  const TimeOfDay t = DecodeTime(value);
  const bool h24 = regional_.uses_24_hour_clock;
  AppendTwoDigits(out, h24 ? t.hour : (t.hour % 12 == 0 ? 12 : t.hour % 12));
  out += regional_.time_separator;
  AppendTwoDigits(out, t.minute);
  out += regional_.time_separator;
  AppendTwoDigits(out, t.second);
  if (!h24) {
    out += ' ';
    out += t.hour < 12 ? regional_.am_designator : regional_.pm_designator;
  }
}

void FieldTextWriter::AppendFloat(std::string& out, double value) const {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  for (const char* p = buffer; p != result.ptr; ++p) {
    if (*p == '.') {
      out += regional_.decimal_separator;
    } else {
      out += *p;
    }
  }
}

void FieldTextWriter::Append(std::string& out, FieldType type, const Value& value) const {
  if (value.IsNull()) return;
  switch (type) {
    case FieldType::Boolean:
      out += value.AsBoolean() ? "True" : "False";
      return;
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
      if (value.kind() == Value::Kind::Float) {
        AppendFloat(out, value.AsFloat());
      } else {
        out += std::to_string(value.AsInteger());
      }
      return;
    case FieldType::Float:
    case FieldType::Currency:
      AppendFloat(out, value.AsFloat());
      return;
    case FieldType::Date:
      AppendDate(out, value.AsDateTime());
      return;
    case FieldType::Time:
      AppendTime(out, value.AsDateTime());
      return;
    case FieldType::Timestamp: {
      const DateTime dt = value.AsDateTime();
      AppendDate(out, dt);
      if (DecodeTime(dt) != TimeOfDay{}) {
        out += ' ';
        AppendTime(out, dt);
      }
      return;
    }
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Blob:
      break;
  }
  out += value.AsText();
}

std::string FieldText(FieldType type, const Value& value) {
  std::string out;
  FieldTextWriter().Append(out, type, value);
  return out;
}

Value ParseFieldText(FieldType type, std::string_view text) {
  if (Trim(text).empty()) return Value::Null();
  switch (type) {
    case FieldType::Boolean:
      return Value::Boolean(ParseBoolean(text));
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
      return Value::Integer(ParseWholeNumber(text));
    case FieldType::Float:
    case FieldType::Currency:
      return Value::Float(ParseLocaleFloat(text));
    case FieldType::Date:
      return Value::Date(ParseShortDate(text));
    case FieldType::Time:
      return Value::Date(ParseLocaleTime(text));
    case FieldType::Timestamp:
      return Value::Date(ParseLocaleDateTime(text));
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Blob:
      break;
  }
  return Value::Text(std::string(text));
}

void SetFieldFromText(RecordCursor& cursor, int field, std::string_view text) {
  const FieldType type = cursor.FieldType(field);
  // A pasted or imported record is a new record: the table gives it a number of its own, so a
  // copy of a record (or an export of the same table) never collides with the record it copies.
  if (type == FieldType::AutoInc) return;
  cursor.SetFieldValue(field, ParseFieldText(type, text));
}

namespace {

bool IsTextField(FieldType type) {
  return type == FieldType::String || type == FieldType::Memo;
}

// One value as the export writes it between its double quotes. Every line break (CR LF, LF or CR
// alone) becomes one blank, so that a record stays on one line and reads back as the same record;
// double quotes become apostrophes; control characters are never written
// (WithoutControlCharacters); and a text that a spreadsheet would take for a formula is marked as
// text (CsvTextCell), which the import takes off again. Numbers keep their sign.
std::string CsvValue(std::string_view text, FieldType type) {
  std::string value;
  value.reserve(text.size());
  for (std::size_t c = 0; c < text.size(); ++c) {
    if (text[c] == '\r' || text[c] == '\n') {
      value += ' ';
      if (text[c] == '\r' && c + 1 < text.size() && text[c + 1] == '\n') ++c;
    } else {
      value += text[c] == '"' ? '\'' : text[c];
    }
  }
  if (!IsTextField(type)) return value;
  return CsvTextCell(WithoutControlCharacters(value));
}

}  // namespace

void AppendCsvLine(std::string& out, const RecordCursor& cursor, char separator,
                   const FieldTextWriter& writer) {
  std::string text;
  for (int i = 0; i < cursor.FieldCount(); ++i) {
    if (i > 0) out += separator;
    text.clear();
    writer.Append(text, cursor.FieldType(i), cursor.FieldValue(i));
    out += '"';
    out += CsvValue(text, cursor.FieldType(i));
    out += '"';
  }
}

std::string CsvLine(const RecordCursor& cursor, char separator) {
  std::string line;
  AppendCsvLine(line, cursor, separator, FieldTextWriter());
  return line;
}

namespace {

std::int64_t ExportInto(std::string& text, RecordCursor& cursor, char separator) {
  const FieldTextWriter writer;
  std::int64_t records = 0;
  for (cursor.First(); !cursor.Eof(); cursor.Next()) {
    AppendCsvLine(text, cursor, separator, writer);
    text += "\r\n";
    ++records;
  }
  cursor.First();
  return records;
}

}  // namespace

std::string ExportCsvText(RecordCursor& cursor, char separator) {
  std::string text;
  ExportInto(text, cursor, separator);
  return text;
}

std::int64_t ExportCsvFile(RecordCursor& cursor, char separator, const std::string& path,
                           Progress& progress) {
  OutputFile out(path);
  if (!out.Open()) throw UserError("Cannot create file \"" + path + "\": " + out.ErrorText());
  const auto cannot_write = [&] {
    return UserError("Cannot write file \"" + path + "\": " + out.ErrorText());
  };
  // Written in blocks of about a megabyte: a large table never sits in memory as text.
  constexpr std::size_t kBlock = 1 << 20;
  const FieldTextWriter writer;
  std::string block;
  block.reserve(kBlock + 4096);
  ProgressMeter meter(progress, cursor.RowCount());
  try {
    for (cursor.First(); !cursor.Eof(); cursor.Next()) {
      AppendCsvLine(block, cursor, separator, writer);
      block += "\r\n";
      if (block.size() >= kBlock) {
        if (!out.Write(block)) throw cannot_write();
        block.clear();
      }
      meter.Advance();
    }
  } catch (...) {
    cursor.First();
    throw;
  }
  cursor.First();
  if (!out.Write(block) || !out.Commit()) throw cannot_write();
  return meter.Done();
}

std::optional<std::string> CsvDefaultFileName(int list_entry) {
  const TableListEntry* entry = TableListEntryAt(list_entry);
  if (entry == nullptr || entry->csv_file == nullptr) return std::nullopt;
  return std::string(entry->csv_file);
}

std::optional<std::string> CsvDefaultFileNameOfTable(std::string_view table) {
  for (const TableListEntry& e : kTableList) {
    if (*e.table != '\0' && EqualsAsciiNoCase(e.table, table) && e.csv_file != nullptr)
      return std::string(e.csv_file);
  }
  return std::nullopt;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

namespace {

// Refuses a line that cannot be one record of a table with `fields` fields: one that ends inside
// a quoted value (a record cut at a line break) or holds more values than the table has fields.
// Values are counted by the reading rules of CsvField. Fewer values leave fields empty.
void CheckLineFits(std::string_view line, char separator, int fields) {
  bool quoted = false;
  int values = 1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      if (i + 1 < line.size() && line[i + 1] == '"') {
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (line[i] == separator && !quoted) {
      ++values;
    }
  }
  if (quoted) throw UserError(TranslateMessage("The line ends inside a quoted value"));
  if (values > fields)
    throw UserError(std::to_string(values) + " " + TranslateMessage("values for") + " " +
                    std::to_string(fields) + " " + TranslateMessage("fields"));
}

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// A field of an imported line whose value the field cannot take whole.
class RefusedField : public UserError {
 public:
  RefusedField(std::string field, const std::string& reason)
      : UserError(TranslateMessage("Field") + " \"" + field + "\": " + reason),
        field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// Fields that an imported record must give because the table's default would be wrong for it:
// an expense is billed on the invoice of the period its date falls in, and the table dates an
// expense without a date today, so it would land in whatever period is invoiced next.
bool ImportNeedsValue(const RecordCursor& cursor, int field) {
  struct Needed {
    std::string_view table, field;
  };
  static constexpr Needed kNeeded[] = {{"Expenses", "ExpenseDate"}};
  for (const Needed& n : kNeeded) {
    if (EqualsAsciiNoCase(cursor.TableName(), n.table) &&
        EqualsAsciiNoCase(cursor.FieldName(field), n.field))
      return true;
  }
  return false;
}

std::size_t CharacterCount(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
  }));
}

void SetImportedValue(RecordCursor& cursor, int field, std::string_view cell) {
  const FieldType type = cursor.FieldType(field);
  if (type == FieldType::AutoInc) return;  // numbered by the table (SetFieldFromText)
  if (Trim(cell).empty()) {
    if (ImportNeedsValue(cursor, field)) throw UserError(TranslateMessage("a value is needed"));
    SetFieldFromText(cursor, field, cell);
    return;
  }
  switch (type) {
    case FieldType::String:
    case FieldType::Memo: {
      const std::string_view text = TextOfCsvCell(cell);
      const int size = cursor.FieldSize(field);
      if (size > 0 && CharacterCount(text) > static_cast<std::size_t>(size))
        throw UserError("'" + std::string(text) + "' " + TranslateMessage("is longer than") + " " +
                        std::to_string(size) + " " + TranslateMessage("characters"));
      SetFieldFromText(cursor, field, text);
      return;
    }
    case FieldType::Word:
    case FieldType::Integer:
      cursor.SetFieldValue(field, Value::Integer(ReadLocaleWholeNumber(cell)));
      return;
    case FieldType::Float:
    case FieldType::Currency:
      cursor.SetFieldValue(field, Value::Float(ReadLocaleNumber(cell)));
      return;
    case FieldType::AutoInc:
    case FieldType::Boolean:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
    case FieldType::Blob:
      break;
  }
  SetFieldFromText(cursor, field, cell);
}

// Sets a field of the record being appended from its cell of an imported line, refusing what the
// field cannot take whole rather than storing something else: a text longer than the field (the
// table would cut it, and a cut code may name another record), a number not written by the
// locale's own rules ("1.234" is a thousand and more in de_DE, never 1.234), a value the table
// needs (ImportNeedsValue). Texts lose the mark CsvValue put on formula-like texts. Any refusal,
// also the table's own, names the field (RefusedField).
void SetImportedField(RecordCursor& cursor, int field, std::string_view cell) {
  try {
    SetImportedValue(cursor, field, cell);
  } catch (const OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw RefusedField(cursor.FieldName(field), e.what());
  }
}

}  // namespace

CsvImportOutcome ImportCsvLines(engine::Database& db, const std::vector<std::string>& tables,
                                RecordCursor& cursor, const std::vector<std::string>& lines,
                                char separator, Progress& progress) {
  CsvImportOutcome outcome;
  if (!cursor.CanAppend()) {  // a query result, or a table opened read-only
    outcome.message = TranslateMessage("Cannot import into a Query");
    return outcome;
  }
  engine::WriteTransaction transaction(db, tables);
  std::size_t index = 0;
  ProgressMeter meter(progress, static_cast<std::int64_t>(lines.size()));
  try {
    for (; index < lines.size(); ++index) {
      std::string_view line = lines[index];
      // A byte-order mark opens a file written by some editors, and also a line where files were
      // joined: it is no part of the first value.
      if (line.starts_with(kUtf8ByteOrderMark)) line.remove_prefix(kUtf8ByteOrderMark.size());
      if (Trim(line).empty()) continue;
      CheckLineFits(line, separator, cursor.FieldCount());
      cursor.Append();
      for (int f = 0; f < cursor.FieldCount(); ++f) {
        SetImportedField(cursor, f, CsvField(line, separator, f));
      }
      CheckTimeOrder(cursor);
      cursor.Post();
      ++outcome.records;
      meter.Advance();
    }
    transaction.Commit();
    outcome.ok = true;
    return outcome;
  } catch (const std::exception& e) {
    try {
      cursor.Cancel();
    } catch (const std::exception&) {
      // not inserting: nothing to cancel
    }
    transaction.Rollback();
    cursor.Refresh();
    outcome.ok = false;
    outcome.records = 0;
    if (dynamic_cast<const OperationCancelled*>(&e) != nullptr) {
      outcome.cancelled = true;
      outcome.message = TranslateMessage(kImportCancelled);
      return outcome;
    }
    outcome.failed_line = static_cast<int>(index + 1);
    if (const auto* refused = dynamic_cast<const RefusedField*>(&e))
      outcome.failed_field = refused->field();
    outcome.message = std::string(e.what()) + " at line: " + std::to_string(index + 1) + " " +
                      (index < lines.size() ? lines[index] : std::string());
    return outcome;
  }
}

CsvImportOutcome ImportCsvFile(engine::Database& db, const std::vector<std::string>& tables,
                               RecordCursor& cursor, const std::string& path, char separator,
                               Progress& progress) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    CsvImportOutcome outcome;
    outcome.message = path + " " + TranslateMessage("does not exist");
    return outcome;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  return ImportCsvLines(db, tables, cursor, SplitLines(buffer.view()), separator, progress);
}

}  // namespace tikora::admin
