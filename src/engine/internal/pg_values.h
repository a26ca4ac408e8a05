// Engine values in the PostgreSQL text forms of the native column types (pg_storage.h lists the
// types). Internal to the engine.
//
// Written texts are what the server's input functions read exactly: ISO dates, times and
// timestamps with milliseconds, currency with four decimals, floats in their shortest exact form,
// "true"/"false", blobs as "\x" and hex digits. Values pass ToStorage first (cut strings, rounded
// currency, ranges checked), so both back ends keep the same values; an empty value is NULL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/field_types.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace tikora::engine {

// The text to send for `v` in field `field`; nullopt = NULL. Throws kErrValueOutOfRange for a
// value the field cannot hold, and for a text with a NUL character (PostgreSQL texts cannot
// hold one; blobs can).
std::optional<std::string> PgText(const FieldDef& field, const Value& v);

// Reads a value of a field of type `type` from the server's text form; nullopt (NULL) is the
// empty value. The kinds are those a table file gives: texts for strings, memos and blobs,
// integers, floats, booleans, date-times. Throws kErrValueOutOfRange for a malformed text.
Value PgValue(FieldType type, std::optional<std::string_view> text);

}  // namespace tikora::engine
