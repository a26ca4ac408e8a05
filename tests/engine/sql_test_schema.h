// A fixed schema of the installation's tables for SQL translation tests and the fuzzer: a
// SchemaLookup over it, and an in-memory SQLite database laid out as the engine stores tables
// (each table attached under its own name and holding one table of that name; memTimeSheet in
// the temp schema; columns named as the fields; dates and times as TEXT, booleans as INTEGER).
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_case.h"
#include "engine/field_types.h"
#include "engine/internal/testing.h"
#include "engine/sql_tokenizer.h"
#include "engine/table_file.h"

namespace tikora::engine::sqltest {

// One table of the fixture: its name, whether it goes in the temp schema, and its fields in the
// order they become columns in OpenTestDatabase.
struct TestTable {
  std::string name;
  bool in_memory = false;  // lives in the temp schema instead of an attached file
  std::vector<SchemaLookup::Field> fields;
};

// Builds a new vector on each call, so every TestSchema gets its own copy and nothing changes the
// shared layout.
inline std::vector<TestTable> InstallationTables() {
  using F = FieldType;
  // TimeHist and Archive both use this one list, so their columns match field for field.
  const std::vector<SchemaLookup::Field> time_record = {
      {"ID", F::AutoInc},      {"User ID", F::String},       {"Account", F::String},
      {"Job_Code", F::String}, {"Start Time", F::Timestamp}, {"End Time", F::Timestamp},
      {"Comments", F::Memo},   {"ClientID", F::String},      {"Synch", F::Boolean},
      {"Invoice", F::String},  {"Printed", F::Boolean},      {"Billable", F::Boolean},
      {"Item", F::String},     {"NumItems", F::Word},
  };
  return {
      {"TimeHist", false, time_record},
      {"Archive", false, time_record},
      {"Accounts",
       false,
       {{"Charge Account", F::String},
        {"Description", F::String},
        {"Rate", F::Currency},
        {"Client", F::String},
        {"Active", F::Boolean}}},
      {"JobCodes",
       false,
       {{"Job Code", F::String},
        {"Description", F::String},
        {"Rate", F::Currency},
        {"ChargeAccount", F::String},
        {"Active", F::Boolean}}},
      {"Clients",
       false,
       {{"ClientID", F::String},
        {"Name", F::String},
        {"City", F::String},
        {"Rate", F::Currency},
        {"Active", F::Boolean}}},
      {"Expenses",
       false,
       {{"ExpenseID", F::AutoInc},
        {"UserID", F::String},
        {"Account", F::String},
        {"JobCode", F::String},
        {"ClientID", F::String},
        {"Description", F::String},
        {"Invoice", F::String},
        {"Amount", F::Currency},
        {"ExpenseDate", F::Date}}},
      {"Invoices",
       false,
       {{"Invoice", F::String, 10}, {"Client", F::String}, {"Paid", F::Boolean}}},
      {"WorkGrp", false, {{"WorkGroup", F::String}, {"User ID", F::String}}},
      {"Reports",
       false,
       {{"ReportID", F::Integer},
        {"ReportTitle", F::String},
        {"FileName", F::String},
        {"Position", F::Integer},
        {"Visible", F::Boolean}}},
      {"memTimeSheet",
       true,
       {{"ID", F::AutoInc},
        {"Account", F::String},
        {"Code", F::String},
        {"Su", F::Float},
        {"Mo", F::Float},
        {"Tu", F::Float},
        {"We", F::Float},
        {"Th", F::Float},
        {"Fr", F::Float},
        {"Sa", F::Float},
        {"ClientID", F::String},
        {"WeekStart", F::Date}}},
  };
}

// Answers the translator's schema questions from the fixed table list, matching table and field
// names without regard to ASCII case; for example, CanonicalTable("timehist") gives "TimeHist".
class TestSchema : public SchemaLookup {
 public:
  explicit TestSchema(std::vector<TestTable> tables = InstallationTables())
      : tables_(std::move(tables)) {}

  std::optional<std::string> CanonicalTable(std::string_view table) const override {
    const TestTable* t = Find(table);
    return t ? std::optional(t->name) : std::nullopt;
  }
  // Takes the first field whose name matches without regard to case, as Find does for tables; an
  // unknown table or field gives nullopt.
  std::optional<Field> FindField(std::string_view canonical_table,
                                 std::string_view field) const override {
    const TestTable* t = Find(canonical_table);
    if (!t) return std::nullopt;
    for (const Field& f : t->fields)
      if (EqualsAsciiNoCase(f.name, field)) return f;
    return std::nullopt;
  }
  // Returns a copy of the field list in declared order, the same order as the columns
  // OpenTestDatabase creates.
  std::optional<std::vector<Field>> Fields(std::string_view canonical_table) const override {
    const TestTable* t = Find(canonical_table);
    return t ? std::optional(t->fields) : std::nullopt;
  }
  // OpenTestDatabase reads this list to build each table.
  const std::vector<TestTable>& tables() const { return tables_; }

 private:
  // Linear search that returns the first table whose name matches. The pointer stays valid because
  // tables_ is set in the constructor and never changed afterwards.
  const TestTable* Find(std::string_view name) const {
    for (const TestTable& t : tables_)
      if (EqualsAsciiNoCase(t.name, name)) return &t;
    return nullptr;
  }
  std::vector<TestTable> tables_;
};

// Lets the unique_ptr close the connection when it goes out of scope; sqlite3_close on a null
// handle does nothing.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// Runs the SQL text through sqlite3_exec with no row callback. On failure it throws runtime_error
// holding SQLite's message and the failing SQL.
inline void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer, so the exception never
    // points at freed memory.
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(message + " in: " + sql);
  }
}

// Double quotes make names with spaces, such as "Start Time", valid SQLite identifiers.
inline std::string QuotedName(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// An in-memory database holding the schema's tables, empty.
inline SqliteDb OpenTestDatabase(const TestSchema& schema) {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  // The handle is owned right away, so an exception from Exec below still closes the connection.
  SqliteDb db(raw);
  RegisterSqlFunctions(db.get());
  for (const TestTable& table : schema.tables()) {
    std::string columns;
    for (const SchemaLookup::Field& f : table.fields) {
      if (!columns.empty()) columns += ", ";
      // For example, {"Start Time", Timestamp} adds "\"Start Time\" " followed by
      // SqliteColumnType(Timestamp); the first column gets no leading comma.
      columns += QuotedName(f.name) + " " + SqliteColumnType(f.type);
    }
    const std::string name = QuotedName(table.name);
    // memTimeSheet is created in temp. Every other table gets its own in-memory database attached
    // under the table's name and is created inside it, as "TimeHist"."TimeHist". A bare name still
    // resolves, because SQLite looks through temp, main and then the attached databases.
    if (table.in_memory) {
      Exec(db.get(), "CREATE TEMP TABLE " + name + " (" + columns + ")");
    } else {
      Exec(db.get(), "ATTACH ':memory:' AS " + name);
      Exec(db.get(), "CREATE TABLE " + name + "." + name + " (" + columns + ")");
    }
  }
  // Every table exists and holds no rows.
  return db;
}

}  // namespace tikora::engine::sqltest
