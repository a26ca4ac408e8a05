// A time record ends at or after its start. A record ending before it starts would subtract its
// length from every total and invoice, so no write path stores one: the data manager's rules,
// CSV import, the live results of SQL files and network synchronisation all call the check
// below. A record still running (no end time) is in order. Records stored by older versions
// are listed by `check` as a warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/user_error.h"
#include "engine/value.h"

namespace tikora::engine {
class Database;
class Table;
}  // namespace tikora::engine

namespace tikora::admin {

class RecordCursor;

// Refusal of a time record whose end lies before its start; the message names the record.
class EndBeforeStart : public UserError {
 public:
  using UserError::UserError;
};

// The condition that selects stored records whose end lies before their start.
inline constexpr const char* kEndBeforeStartCondition =
    "[End Time] <> Null And [End Time] < [Start Time]";

// Throws EndBeforeStart when `end` (set) lies before `start` (set); `record` names the record.
void CheckTimeOrder(const engine::Value& start, const engine::Value& end,
                    const std::string& record);

// The same for the current record (or edit buffer) of `table` / `cursor`; one without both a
// "Start Time" and an "End Time" field passes.
void CheckTimeOrder(const engine::Table& table);
void CheckTimeOrder(const RecordCursor& cursor);

// The IDs of the records of `table` (TimeHist, Archive) whose end lies before their start, in
// ID order; none when the table is missing.
std::vector<std::int64_t> RecordsEndingBeforeStart(engine::Database& db, const std::string& table);

}  // namespace tikora::admin
