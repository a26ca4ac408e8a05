/*
 * Checks that a time record does not end before it starts: for a pair of values, for a table's
 * current record and for a cursor row, and it also lists stored records that break the rule. The
 * record-level overloads find "Start Time", "End Time", "ID" and "User ID" through a lookup
 * callback. They pass those values to the value-level check, which builds the refusal text and
 * throws EndBeforeStart.
 */
#include "admin/time_order.h"

#include <optional>

#include "admin/record_cursor.h"
#include "engine/database.h"
#include "engine/query.h"
#include "engine/table.h"

namespace tikora::admin {

namespace {

// "time record 17 of ann", "the new time record of ann": how a refusal names the record.
std::string RecordName(const engine::Value& id, const engine::Value& user) {
  // A null ID means the record is not stored yet. A null or empty user adds no suffix, so ID 17
  // with user ann gives "The time record 17 of ann".
  std::string name = id.IsNull() ? "The new time record" : "The time record " + id.AsText();
  if (!user.IsNull() && !user.AsText().empty()) name += " of " + user.AsText();
  return name;
}

// The values of the fields a record is named and checked by, read through `value_of`, which
// returns nothing for a field the record lacks.
template <typename ValueOf>
void CheckNamedFields(ValueOf value_of) {
  const std::optional<engine::Value> start = value_of("Start Time");
  const std::optional<engine::Value> end = value_of("End Time");
  if (!start || !end) return;
  const std::optional<engine::Value> id = value_of("ID");
  const std::optional<engine::Value> user = value_of("User ID");
  CheckTimeOrder(*start, *end,
                 RecordName(id.value_or(engine::Value()), user.value_or(engine::Value())));
}

}  // namespace

void CheckTimeOrder(const engine::Value& start, const engine::Value& end,
                    const std::string& record) {
  if (start.IsNull() || end.IsNull()) return;
  // Compares serial day values with the time of day as the fraction, so an end equal to the start
  // passes.
  if (end.AsDateTime().days >= start.AsDateTime().days) return;
  throw EndBeforeStart(record + " ends (" + end.AsText() + ") before it starts (" + start.AsText() +
                       "); it was not saved.");
}

void CheckTimeOrder(const engine::Table& table) {
  const engine::TableDef& def = table.Definition();
  CheckNamedFields([&](const char* field) -> std::optional<engine::Value> {
    if (def.FieldIndex(field) < 0) return std::nullopt;
    return table.FieldValue(field);
  });
}

void CheckTimeOrder(const RecordCursor& cursor) {
  CheckNamedFields([&](const char* field) -> std::optional<engine::Value> {
    for (int i = 0; i < cursor.FieldCount(); ++i)
      if (cursor.FieldName(i) == field) return cursor.FieldValue(i);
    return std::nullopt;
  });
}

std::vector<std::int64_t> RecordsEndingBeforeStart(engine::Database& db, const std::string& table) {
  std::vector<std::int64_t> ids;
  if (!db.TableExists(table)) return ids;
  engine::Query q(db);
  // The table name goes into the SQL text as given. The condition skips running records, whose end
  // is null.
  q.SetSql("SELECT ID FROM " + table + " WHERE " + kEndBeforeStartCondition + " ORDER BY ID");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldValue(0).AsInteger());
  q.Close();
  return ids;
}

}  // namespace tikora::admin
