/*
 * Converts field types to and from the lowercase names stored in definition copies, using one
 * table for both directions.
 */
#include "engine/field_types.h"

#include <strings.h>
#include <array>

#include "core/text_case.h"

namespace tikora::engine {
namespace {

constexpr std::array<std::pair<FieldType, std::string_view>, 12> kNames{{
    {FieldType::String, "string"},
    {FieldType::Memo, "memo"},
    {FieldType::Boolean, "boolean"},
    {FieldType::Word, "word"},
    {FieldType::Integer, "integer"},
    {FieldType::AutoInc, "autoinc"},
    {FieldType::Float, "float"},
    {FieldType::Currency, "currency"},
    {FieldType::Date, "date"},
    {FieldType::Time, "time"},
    {FieldType::Timestamp, "timestamp"},
    {FieldType::Blob, "blob"},
}};

}  // namespace

// A type missing from kNames gives "unknown", which FieldTypeFromName does not accept back.
std::string_view FieldTypeName(FieldType type) {
  for (const auto& [t, name] : kNames)
    if (t == type) return name;
  return "unknown";
}

std::optional<FieldType> FieldTypeFromName(std::string_view name) {
  // Case is ignored, so "String" and "STRING" both give FieldType::String.
  for (const auto& [t, n] : kNames)
    if (EqualsAsciiNoCase(n, name)) return t;
  return std::nullopt;
}

}  // namespace tikora::engine
