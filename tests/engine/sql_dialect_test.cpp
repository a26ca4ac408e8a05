// The SQL dialect translator, checked by running the translated SQL on the tables of both back
// ends (SQLite tables laid out as the engine's table files, and the same tables in the PostgreSQL
// layout on the test server), and comparing the rows that come back: each target must give the
// same values, in the same order.
#include "engine/sql_dialect.h"

#include <gtest/gtest.h>

#include <charconv>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/datetime.h"
#include "engine/errors.h"
#include "engine/internal/pg_connection.h"
#include "engine/internal/pg_storage.h"
#include "engine/internal/sqlite_util.h"
#include "engine/pg_test_server.h"
#include "engine/sql_datetime_literal.h"
#include "sql_test_schema.h"

namespace tikora::engine {
namespace {

using sqltest::Exec;
using sqltest::OpenTestDatabase;
using sqltest::SqliteDb;
using sqltest::TestSchema;
using Rows = std::vector<std::vector<std::string>>;

// The seed rows, as dialect statements: every back end stores them through the translator.
constexpr const char* kSeed = R"sql(
INSERT INTO TimeHist VALUES
  (1, 'alice', 'ACC1', 'DEV', '2024-01-08 00:00:00.000', '2024-01-08 07:30:00.000', 'sheet mon', 'CL1', 1, NULL, NULL, 1, NULL, NULL),
  (2, 'alice', 'ACC1', 'DEV', '2024-01-09 00:00:00.000', '2024-01-09 08:00:00.000', 'sheet tue', 'CL1', 0, NULL, NULL, 1, NULL, NULL),
  (3, 'alice', 'ACC1', 'TEST', '2024-01-09 09:15:00.250', '2024-01-09 10:15:00.750', 'punched', NULL, NULL, '2024000001', NULL, NULL, NULL, NULL),
  (4, 'bob', 'ACC2', NULL, '2024-01-09 13:00:00.000', NULL, 'running', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (5, 'bob', 'ACC2', 'DEV', '2024-01-14 00:00:00.000', '2024-01-14 02:00:00.000', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (6, 'O''Brien', 'acc1', 'DEV', '2024-01-10 23:00:00.000', '2024-01-11 01:30:00.000', 'said "hi"', NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO Accounts VALUES ('ACC1', 'First', 50.0, 'CL1', 1), ('ACC2', 'Second', 60.0, 'CL2', 0),
  ('O''X', 'Quote', 0, NULL, 1);
INSERT INTO JobCodes VALUES ('DEV', 'Development', 10, 'ACC1', 1), ('TEST', 'Testing', 12, NULL, 1),
  ('OLD', 'Old', 0, 'ACC1', 0);
INSERT INTO Clients VALUES ('CL1', 'Client One', 'Berlin', 0, 1), ('CL2', 'Client Two', 'Boston', 0, 1);
INSERT INTO Invoices VALUES ('2024000001', 'CL1', 0), ('a000000002', 'CL1', 0), ('B000000003', NULL, 1);
INSERT INTO Expenses VALUES (1, 'alice', 'ACC1', 'DEV', 'CL1', 'Taxi', NULL, 25.5, '2024-01-09'),
  (2, 'alice', 'ACC1', 'DEV', 'CL1', 'Hotel', NULL, 100, '2024-02-01'),
  (3, 'bob', 'ACC2', NULL, NULL, 'Lunch', NULL, 12, '2024-01-31');
INSERT INTO Reports VALUES (1, 'By account', 'r1.frf', 2, 1), (2, 'By code', 'r2.frf', 1, 1),
  (3, 'Hidden', 'r3.frf', 3, 0);
INSERT INTO WorkGrp VALUES ('G1', 'alice'), ('G1', 'bob');
)sql";

// Renders one SQLite result cell in the text form both back ends share. The form is chosen by the
// cell's storage class, not by the declared column type. Floats go through std::to_chars without a
// format, which gives the shortest text that reads back to the same double: 8.0 becomes "8" and
// 6.25 stays "6.25". These match what PgBackEnd::Cell prints for the same values.
std::string CellText(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: {
      char buffer[64];
      auto result =
          std::to_chars(buffer, buffer + sizeof buffer, sqlite3_column_double(stmt, column));
      return std::string(buffer, result.ptr);
    }
    default:
      // Text and blob cells land here. The pointer from sqlite3_column_text only lives until the
      // next step or finalize, so it is copied into the returned string at once.
      return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  }
}

// A named parameter value for a case. RunSql and PgBackEnd::Run match it against the translation's
// parameter names by exact, case-sensitive comparison.
struct Binding {
  std::string name;
  std::string value;  // bound as text, in the storage form
};

// Runs SQLite SQL with text parameters bound by name through the translation's parameter list.
Rows RunSql(sqlite3* db, const std::string& sql, const std::vector<SqlParameter>& parameters = {},
            const std::vector<Binding>& bindings = {}) {
  // On a prepare failure the case is marked failed but the test goes on. The empty result then
  // also fails the caller's row comparison.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db) << "\n  " << sql;
    return {};
  }
  // Parameter i of the translation is SQLite slot i + 1, as SQLite numbers slots from 1. A
  // parameter with no matching binding stays unbound, which SQLite reads as NULL. SQLITE_TRANSIENT
  // makes SQLite copy the text, and a second binding with the same name replaces the first.
  for (std::size_t i = 0; i < parameters.size(); ++i)
    for (const Binding& b : bindings)
      if (b.name == parameters[i].name)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), b.value.c_str(), -1, SQLITE_TRANSIENT);
  Rows rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) row.push_back(CellText(stmt, c));
    rows.push_back(std::move(row));
  }
  // Any code other than SQLITE_DONE ended the loop early. The rows read before it are still
  // returned.
  if (rc != SQLITE_DONE) ADD_FAILURE() << "step failed: " << sqlite3_errmsg(db) << "\n  " << sql;
  sqlite3_finalize(stmt);
  return rows;
}

// The dialect statements of a script separated by ";" at the end of a line.
std::vector<std::string> Statements(std::string_view script) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = script.find(";\n", start)) != std::string_view::npos;
       start = end + 2)
    out.emplace_back(script.substr(start, end - start));
  return out;
}

// Where translated SQL runs. Cells come back as text in one form for both: NULL, whole numbers,
// fractions in their shortest form, booleans as 1 and 0, dates and times in their storage form.
class BackEnd {
 public:
  virtual ~BackEnd() = default;
  // The dialect TranslateSql writes for this back end.
  virtual SqlTarget target() const = 0;
  // Overrides redeclare Run without the default argument. C++ takes default arguments from the
  // static type, so Run(t) with no bindings compiles only through a BackEnd pointer or reference,
  // which is how the tests call it.
  virtual Rows Run(const TranslatedSql& t, const std::vector<Binding>& bindings = {}) = 0;
  // Runs a statement expected to fail: the engine's error code, 0 when it ran.
  virtual int FailureCode(const TranslatedSql& t) = 0;
  // Begin and Rollback bracket a transaction, so a write case can be undone before the next one.
  virtual void Begin() = 0;
  virtual void Rollback() = 0;

  // Each seed statement is translated for this back end's own target before it runs, so both back
  // ends store the same rows by way of the code under test. A statement that fails is reported by
  // Run, and the rest still run.
  void Seed(const TestSchema& schema) {
    for (const std::string& statement : Statements(kSeed)) Run(Translate(statement, schema));
  }
  TranslatedSql Translate(std::string_view statement, const TestSchema& schema) const {
    return TranslateSql(statement, schema, target());
  }
  // The rows of `table` that `filter` lets through, ordered by their first field.
  Rows Filtered(const TestSchema& schema, const char* table, const char* filter,
                FilterOptions options) {
    // The translated SELECT * serves as a prefix and the filter's SQL is appended to it, so this
    // relies on that translation ending with its FROM clause. ORDER BY 1 sorts by the table's
    // first field, the value the filter cases compare.
    TranslatedSql t = Translate(fmt::format("SELECT * FROM {}", table), schema);
    t.sql +=
        " WHERE " + TranslateFilter(filter, table, schema, options, target()).sql + " ORDER BY 1";
    return Run(t);
  }
};

// Runs translations on a SQLite database that OpenTestDatabase lays out from the test schema, one
// database per instance, held by db_.
class SqliteBackEnd : public BackEnd {
 public:
  explicit SqliteBackEnd(const TestSchema& schema) : db_(OpenTestDatabase(schema)) {}
  SqlTarget target() const override { return SqlTarget::Sqlite; }
  Rows Run(const TranslatedSql& t, const std::vector<Binding>& bindings) override {
    return RunSql(db_.get(), t.sql, t.parameters, bindings);
  }
  // Runs the statement to its end, discarding rows, and returns 0 only when it reached
  // SQLITE_DONE. A prepare failure and a step failure both fall through to the connection's
  // extended error code, which EngineCodeFor maps to an engine code. Finalizing the null statement
  // left by a failed prepare does nothing.
  int FailureCode(const TranslatedSql& t) override {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), t.sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? 0 : EngineCodeFor(sqlite3_extended_errcode(db_.get()));
  }
  void Begin() override { Exec(db_.get(), "BEGIN"); }
  void Rollback() override { Exec(db_.get(), "ROLLBACK"); }
  sqlite3* db() { return db_.get(); }

 private:
  SqliteDb db_;
};

// The schema's tables in the PostgreSQL layout, in a database of the test server of their own.
class PgBackEnd : public BackEnd {
 public:
  // Each back end gets a new database on the shared test server, so runs do not see each other's
  // rows. Every test table is created from a TableDef built from the schema's field list.
  explicit PgBackEnd(const TestSchema& schema) : db_(test::PgTestServer::Get().CreateDatabase()) {
    EnsurePgSchema(db_, kSchema);
    for (const sqltest::TestTable& table : schema.tables()) {
      TableDef def;
      def.name = table.name;
      def.file_name = table.name + ".DAT";
      for (const SchemaLookup::Field& f : table.fields) {
        FieldDef field;
        // Field numbers count from 1 in the order the schema lists the fields. The vector's size
        // before the push is the number of fields already added: the first field gets 1, the
        // second 2.
        field.number = static_cast<int>(def.fields.size() + 1);
        field.name = f.name;
        field.type = f.type;
        field.size = f.size;
        def.fields.push_back(std::move(field));
      }
      CreatePgTable(db_, kSchema, def);
    }
    // The translated PostgreSQL text names tables without a schema ("TimeHist", not
    // "installation"."TimeHist"). The search path must therefore point at kSchema for those names
    // to resolve.
    db_.Exec(fmt::format("SET search_path TO {}", QuoteIdent(kSchema)));
  }
  SqlTarget target() const override { return SqlTarget::PostgreSql; }
  // Builds one PgParam per translation parameter, in translation order, so entry i fills $(i+1) in
  // the text. A parameter without a matching binding keeps a default-constructed PgParam; with
  // duplicate names the last binding wins.
  Rows Run(const TranslatedSql& t, const std::vector<Binding>& bindings) override {
    std::vector<PgParam> params;
    for (const SqlParameter& p : t.parameters) {
      PgParam value;
      for (const Binding& b : bindings)
        if (b.name == p.name) value = b.value;
      params.push_back(value);
    }
    Rows rows;
    try {
      const PgResult r = db_.Exec(t.sql, params);
      for (int row = 0; row < r.rows(); ++row) {
        rows.emplace_back();
        // Column types come from the translation, not from the server. A column beyond t.columns,
        // or one the translation left untyped, gets nullopt and is passed on as the server's raw
        // text.
        for (int c = 0; c < r.columns(); ++c)
          rows.back().push_back(
              Cell(r, row, c,
                   c < static_cast<int>(t.columns.size()) ? t.columns[c].type : std::nullopt));
      }
    } catch (const EngineError& e) {
      // A failing statement is reported but not rethrown, as in RunSql. Any rows converted before
      // the error are returned.
      ADD_FAILURE() << e.what() << "\n  " << t.sql;
    }
    return rows;
  }
  // Sends the text with no parameters and keeps no rows. The EngineError thrown by the connection
  // already carries the engine code, so no mapping is needed as on SQLite.
  int FailureCode(const TranslatedSql& t) override {
    try {
      db_.Exec(t.sql);
    } catch (const EngineError& e) {
      return e.code();
    }
    return 0;
  }
  // Serializable isolation for the write cases; Rollback undoes everything since Begin.
  void Begin() override { db_.Begin(PgIsolation::Serializable); }
  void Rollback() override { db_.Rollback(); }

 private:
  // The PostgreSQL schema that holds the test tables. The constructor makes sure it exists and
  // points the search path at it.
  static constexpr const char* kSchema = "installation";

  // Converts a PostgreSQL text cell into CellText's form by parsing it with PgValue for the
  // column's field type and printing the parsed value. PostgreSQL prints booleans as t and f, so
  // they become 1 and 0. A Float column holding 7.5 reads "7.5" here as it does on SQLite.
  static std::string Cell(const PgResult& r, int row, int column, std::optional<FieldType> type) {
    if (r.IsNull(row, column)) return "NULL";
    // Without a type there is nothing to parse by, e.g. the result column of a bare parameter, so
    // the server's text is kept.
    if (!type) return std::string(r.Text(row, column));
    const Value v = PgValue(*type, r.Text(row, column));
    switch (v.kind()) {
      case Value::Kind::Boolean:
        return v.AsBoolean() ? "1" : "0";
      case Value::Kind::Integer:
        return std::to_string(v.AsInteger());
      case Value::Kind::Float: {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, v.AsFloat());
        return std::string(buffer, result.ptr);
      }
      // Dates, times and timestamps share one value kind, and the field type picks the printed
      // form. A Date field gives "2024-01-09", a Time field only the time part, and anything else
      // the full "2024-01-09 00:00:00.000".
      case Value::Kind::DateTime:
        return *type == FieldType::Date   ? FormatIsoDate(v.AsDateTime())
               : *type == FieldType::Time ? FormatIsoTime(v.AsDateTime())
                                          : FormatIsoTimestamp(v.AsDateTime());
      default:
        return v.AsText();
    }
  }

  PgConnection db_;
};

// Fixture for tests that inspect the translation itself. It translates with TranslateSql's default
// target and keeps a seeded SQLite database for checks that need one, such as ResultShape
// preparing the translated text.
class SqlDialectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& statement : Statements(kSeed)) {
      // The seed goes through the same translation as the statements under test, and RunSql
      // reports any seed statement that fails.
      const TranslatedSql t = Translate(statement);
      RunSql(db_.get(), t.sql);
    }
  }

  TranslatedSql Translate(std::string_view text) { return TranslateSql(text, schema_); }

  TestSchema schema_;
  // Members initialize in declaration order, so schema_ is constructed before OpenTestDatabase
  // reads it. Declaring db_ above schema_ would hand it an unconstructed schema.
  SqliteDb db_ = OpenTestDatabase(schema_);
};

// The tests that run translated SQL, once on each back end.
class SqlOnBothBackEndsTest : public ::testing::TestWithParam<SqlTarget> {
 protected:
  // The test parameter picks the back end. Each test builds and seeds a new one, so every
  // PostgreSQL test also gets a fresh database.
  void SetUp() override {
    if (GetParam() == SqlTarget::Sqlite)
      backend_ = std::make_unique<SqliteBackEnd>(schema_);
    else
      backend_ = std::make_unique<PgBackEnd>(schema_);
    backend_->Seed(schema_);
  }

  TranslatedSql Translate(std::string_view text) { return backend_->Translate(text, schema_); }

  TestSchema schema_;
  std::unique_ptr<BackEnd> backend_;
};

// Runs every TEST_P of the suite once per target. The name generator turns the target into the
// test name's suffix, e.g. BackEnds/SqlOnBothBackEndsTest.QueriesReturnTheExpectedRows/Sqlite.
INSTANTIATE_TEST_SUITE_P(BackEnds, SqlOnBothBackEndsTest,
                         ::testing::Values(SqlTarget::Sqlite, SqlTarget::PostgreSql),
                         [](const ::testing::TestParamInfo<SqlTarget>& param) {
                           return param.param == SqlTarget::Sqlite ? "Sqlite" : "PostgreSql";
                         });

// --- statements the programs send, run against the seeded tables --------------------------------

struct QueryCase {
  const char* statement;
  // Values for the statement's named parameters, in storage form.
  std::vector<Binding> bindings;
  // Every expected row in the back ends' shared text form, in order; an empty list means no rows.
  Rows expected;
};

TEST_P(SqlOnBothBackEndsTest, QueriesReturnTheExpectedRows) {
  // The day total, traced: alice's ACC1 rows starting within 2024-01-09 with an end time are row 2
  // (00:00 to 08:00, 28800000 ms) and row 3 (09:15:00.250 to 10:15:00.750, 3600500 ms), summing to
  // 32400500. The week total for alice on DEV is row 1's 7.5 hours plus row 2's 8, giving 15.5.
  // Row 5 starts exactly at 2024-01-14, so "< '2024-01-14'" leaves it out.
  const QueryCase cases[] = {
      {"SELECT * FROM Reports WHERE (Visible = True) ORDER BY Position",
       {},
       {{"2", "By code", "r2.frf", "1", "1"}, {"1", "By account", "r1.frf", "2", "1"}}},
      {"SELECT [User ID] FROM TimeHist GROUP BY [User ID]", {}, {{"O'Brien"}, {"alice"}, {"bob"}}},
      // The day total of the web clock: closed entries only, in milliseconds, exact.
      {"Select Sum([End Time]-[Start Time]) As ElapsedTime From TimeHist where [Start Time] "
       "Between "
       "'2024-01-09' And '2024-01-10' And [End Time] <> Null\n And [User ID] = \"alice\"\n And "
       "[Account] = \"ACC1\"",
       {},
       {{"32400500"}}},
      {"Select Sum([End Time]-[Start Time]) As ElapsedTime From TimeHist where [Start Time] "
       "Between "
       "'2024-01-12' And '2024-01-13' And [End Time] <> Null",
       {},
       {{"NULL"}}},
      // The web time sheet: entries starting at midnight; BETWEEN includes the upper bound.
      {"SELECT Account,Job_Code,ClientID,[Start Time],([End Time]-[Start Time])/3600000 As "
       "ElapsedTime,"
       "Comments FROM TimeHist WHERE [User ID]='alice' AND CAST([Start Time] AS TIME) = \"0:00\" "
       "AND "
       "[Start Time] BETWEEN '2024-01-07' AND '2024-01-14' ORDER BY Account,Job_Code,ClientID",
       {},
       {{"ACC1", "DEV", "CL1", "2024-01-08 00:00:00.000", "7.5", "sheet mon"},
        {"ACC1", "DEV", "CL1", "2024-01-09 00:00:00.000", "8", "sheet tue"}}},
      {"SELECT ID FROM TimeHist WHERE [User ID]='bob' AND CAST([Start Time] AS TIME) = \"0:00\" "
       "AND "
       "[Start Time] BETWEEN '2024-01-07' AND '2024-01-14'",
       {},
       {{"5"}}},
      // Week totals in hours.
      {"SELECT [User ID], Sum([End Time]-[Start Time])/3600000 AS Hours FROM TimeHist WHERE "
       "[Start Time] >= '2024-01-07' AND [Start Time] < '2024-01-14' AND Job_Code = 'DEV' "
       "GROUP BY [User ID] ORDER BY 1",
       {},
       {{"O'Brien", "2.5"}, {"alice", "15.5"}}},
      // Weekly time sheet statements of the reports.
      {"Select [Account], [Start Time] , [End Time], [Start Time] AS WeekStart From TimeHist\n "
       "WHERE "
       "[User ID] = \"alice\" AND [Account] = \"ACC1\" AND [Start Time] Between '2024-01-08' And "
       "'2024-01-10' And [End Time] <> Null Order By WeekStart, 1",
       {},
       {{"ACC1", "2024-01-08 00:00:00.000", "2024-01-08 07:30:00.000", "2024-01-08 00:00:00.000"},
        {"ACC1", "2024-01-09 00:00:00.000", "2024-01-09 08:00:00.000", "2024-01-09 00:00:00.000"},
        {"ACC1", "2024-01-09 09:15:00.250", "2024-01-09 10:15:00.750", "2024-01-09 09:15:00.250"}}},
      {"Select [Job_Code] As Job_Code,[Start Time],[End Time],[Start Time] AS WeekStart From "
       "TimeHist\n"
       " WHERE [Start Time] Between :Date1 And :Date2 AND [End Time] <> Null Order By WeekStart, 1",
       {{"Date1", "2024-01-09 00:00:00.000"}, {"Date2", "2024-01-10 00:00:00.000"}},
       {{"DEV", "2024-01-09 00:00:00.000", "2024-01-09 08:00:00.000", "2024-01-09 00:00:00.000"},
        {"TEST", "2024-01-09 09:15:00.250", "2024-01-09 10:15:00.750", "2024-01-09 09:15:00.250"}}},
      {"Select [Account],[Job_Code] As Job_Code,[Start Time],[End Time],[Start Time] AS WeekStart "
       "From "
       "TimeHist\n WHERE  [Account] = \"acc1\" AND [Start Time] Between :Date1 And :Date2 And [End "
       "Time] "
       "<> Null Order By WeekStart, 1, 2",
       {{"Date1", "2024-01-08 00:00:00.000"}, {"Date2", "2024-01-15 00:00:00.000"}},
       {{"acc1", "DEV", "2024-01-10 23:00:00.000", "2024-01-11 01:30:00.000",
         "2024-01-10 23:00:00.000"}}},
      // Invoices: the last number ignoring case, a look-up with a double-quoted value.
      {"SELECT Invoice from Invoices ORDER BY Invoice DESC NOCASE",
       {},
       {{"B000000003"}, {"a000000002"}, {"2024000001"}}},
      {"SELECT Invoice from Invoices ORDER BY Invoice DESC",
       {},
       {{"a000000002"}, {"B000000003"}, {"2024000001"}}},
      {"SELECT Invoice from Invoices ORDER BY 1 NOCASE DESC",
       {},
       {{"B000000003"}, {"a000000002"}, {"2024000001"}}},
      {"SELECT Invoice From TimeHist WHERE Invoice = \"2024000001\"", {}, {{"2024000001"}}},
      {"SELECT * FROM Expenses WHERE Invoice = NULL AND [ExpenseDate] Between '2024-01-01' And "
       "'2024-02-01' AND [UserID] = \"alice\" ORDER BY Account, JobCode, ExpenseID",
       {},
       {{"1", "alice", "ACC1", "DEV", "CL1", "Taxi", "NULL", "25.5", "2024-01-09"},
        {"2", "alice", "ACC1", "DEV", "CL1", "Hotel", "NULL", "100", "2024-02-01"}}},
      // Quotes inside values.
      {"SELECT ID FROM TimeHist WHERE Comments = \"said \"\"hi\"\"\"", {}, {{"6"}}},
      {"SELECT ID FROM TimeHist WHERE [User ID] = 'O''Brien'", {}, {{"6"}}},
      {"SELECT ID FROM TimeHist WHERE [User ID] = \"O'Brien\"", {}, {{"6"}}},
      // Empty values.
      {"SELECT ID FROM TimeHist WHERE Job_Code = NULL", {}, {{"4"}}},
      {"SELECT ID FROM TimeHist WHERE NULL = Job_Code", {}, {{"4"}}},
      {"SELECT ID FROM TimeHist WHERE Job_Code = ''", {}, {{"4"}}},
      {"SELECT ID FROM TimeHist WHERE [End Time] <> NULL AND ID > 4", {}, {{"5"}, {"6"}}},
      {"SELECT ID FROM TimeHist WHERE [End Time] IS NULL", {}, {{"4"}}},
      // Date and time texts read as the field's type: midnight edges, short forms.
      {"SELECT ID FROM TimeHist WHERE [Start Time] <= '2024-01-09' ORDER BY ID",
       {},
       {{"1"}, {"2"}}},
      {"SELECT ID FROM TimeHist WHERE [Start Time] > '2024-01-09' AND [Start Time] < '2024-01-10'",
       {},
       {{"3"}, {"4"}}},
      {"SELECT ID FROM TimeHist WHERE [Start Time] < '2024-01-09 09:15:00.250' ORDER BY ID",
       {},
       {{"1"}, {"2"}}},
      {"SELECT ID FROM TimeHist WHERE [Start Time] = '2024-01-09 9:15:00.25'", {}, {{"3"}}},
      {"SELECT ID FROM TimeHist WHERE '2024-01-10 23:00' <= [Start Time] ORDER BY ID",
       {},
       {{"5"}, {"6"}}},
      {"SELECT ID FROM TimeHist WHERE CAST([Start Time] AS TIME) BETWEEN '9:00' AND '13:00' ORDER "
       "BY ID",
       {},
       {{"3"}, {"4"}}},
      {"SELECT ID FROM TimeHist WHERE CAST([Start Time] AS DATE) = '2024-01-09' ORDER BY ID",
       {},
       {{"2"}, {"3"}, {"4"}}},
      {"SELECT ID FROM TimeHist WHERE [Start Time] IN ('2024-01-08', '2024-01-14 00:00:00')",
       {},
       {{"1"}, {"5"}}},
      {"SELECT Count(*) FROM TimeHist WHERE [Start Time] < CURRENT_DATE AND [Start Time] > "
       "'1999-12-31'",
       {},
       {{"6"}}},
      {"SELECT ExpenseID FROM Expenses WHERE ExpenseDate < '2024-01-31 12:00' ORDER BY 1",
       {},
       {{"1"}, {"3"}}},
      {"SELECT ExpenseID FROM Expenses WHERE ExpenseDate <= '2024-01-31' ORDER BY 1",
       {},
       {{"1"}, {"3"}}},
      // A date meets a timestamp as its midnight.
      {"SELECT e.ExpenseID, t.ID FROM Expenses e, TimeHist t WHERE t.[Start Time] >= e.ExpenseDate "
       "AND "
       "t.[Start Time] < '2024-01-09 09:00' AND e.ExpenseDate = '2024-01-09'",
       {},
       {{"1", "2"}}},
      // Differences exact to the millisecond, over long spans too.
      {"SELECT CAST('2024-01-10' AS TIMESTAMP) - CAST('2023-12-31 23:59:59.999' AS TIMESTAMP), "
       "CAST('9999-12-31 23:59:59.999' AS TIMESTAMP) - CAST('0001-01-01' AS TIMESTAMP)",
       {},
       {{"777600001", "315537897599999"}}},
      {"SELECT [End Time] - [Start Time] FROM TimeHist WHERE ID = 3", {}, {{"3600500"}}},
      // Joins, aggregates, grouping.
      {"SELECT t.ID, a.Description FROM TimeHist t LEFT OUTER JOIN Accounts a ON a.[Charge "
       "Account] = "
       "t.Account WHERE t.ID IN (1, 6) ORDER BY t.ID",
       {},
       {{"1", "First"}, {"6", "NULL"}}},
      {"SELECT a.Description, Count(*) AS N FROM Accounts a INNER JOIN TimeHist t ON t.Account = "
       "a.[Charge Account] GROUP BY a.Description HAVING Count(*) > 1 ORDER BY 1",
       {},
       {{"First", "3"}, {"Second", "2"}}},
      {"SELECT Max([Start Time]), Min(ID), Avg(Rate), Count(DISTINCT Client) FROM TimeHist, "
       "Accounts "
       "WHERE Account = [Charge Account]",
       {},
       {{"2024-01-14 00:00:00.000", "1", "54", "2"}}},
      {"SELECT DISTINCT UPPER(Account) AS A FROM TimeHist ORDER BY A", {}, {{"ACC1"}, {"ACC2"}}},
      {"SELECT [Charge Account] FROM Accounts WHERE [Charge Account] IN (SELECT Account FROM "
       "TimeHist "
       "WHERE [End Time] = NULL)",
       {},
       {{"ACC2"}}},
      {"SELECT [Charge Account] FROM Accounts a WHERE NOT EXISTS (SELECT * FROM TimeHist WHERE "
       "Account = a.[Charge Account])",
       {},
       {{"O'X"}}},
      {"SELECT [Charge Account] AS Code FROM Accounts UNION SELECT [Job Code] FROM JobCodes ORDER "
       "BY Code DESC",
       {},
       {{"TEST"}, {"OLD"}, {"O'X"}, {"DEV"}, {"ACC2"}, {"ACC1"}}},
      {"SELECT TOP 1 ID FROM TimeHist ORDER BY [Start Time] DESC", {}, {{"5"}}},
      // LIKE compares letter case exactly.
      {"SELECT ID FROM TimeHist WHERE Account LIKE 'acc%'", {}, {{"6"}}},
      {"SELECT ID FROM TimeHist WHERE Comments LIKE 'sheet _on'", {}, {{"1"}}},
      {"SELECT Description FROM JobCodes WHERE Description NOT LIKE '%e%' ORDER BY 1",
       {},
       {{"Old"}}},
      // ... also when the pattern is a parameter, a field or an expression.
      {"SELECT ID FROM TimeHist WHERE Account LIKE :Pattern", {{"Pattern", "acc%"}}, {{"6"}}},
      {"SELECT ID FROM TimeHist WHERE Comments NOT LIKE :Pattern ORDER BY ID",
       {{"Pattern", "SHEET%"}},
       {{"1"}, {"2"}, {"3"}, {"4"}, {"6"}}},
      {"SELECT ID FROM TimeHist WHERE Comments LIKE :Pattern ESCAPE '!' ORDER BY ID",
       {{"Pattern", "!s%"}},
       {{"1"}, {"2"}, {"6"}}},
      {"SELECT ID FROM TimeHist WHERE Comments LIKE :Pattern", {{"Pattern", "s*"}}, {}},
      {"SELECT ID FROM TimeHist WHERE Comments LIKE :Pattern ORDER BY ID",
       {{"Pattern", "s%\"hi\""}},
       {{"6"}}},
      {"SELECT ID FROM TimeHist WHERE 'ACC1' LIKE Account ORDER BY ID", {}, {{"1"}, {"2"}, {"3"}}},
      {"SELECT ID FROM TimeHist WHERE 'running' NOT LIKE Comments ORDER BY ID",
       {},
       {{"1"}, {"2"}, {"3"}, {"6"}}},
      {"SELECT [Job Code] FROM JobCodes WHERE Description LIKE [Job Code] + '%'", {}, {}},
      {"SELECT [Job Code] FROM JobCodes WHERE Description LIKE SUBSTRING([Job Code] FROM 1 FOR 1) "
       "+ '_%' ORDER BY 1",
       {},
       {{"DEV"}, {"OLD"}, {"TEST"}}},
      // Functions, arithmetic, names in any case.
      {"SELECT SUBSTRING(Description FROM 1 FOR 3), TRIM(BOTH 'x' FROM 'xxAx'), LOWER(Description) "
       "FROM Accounts WHERE [Charge Account] = 'ACC1'",
       {},
       {{"Fir", "A", "first"}}},
      {"SELECT EXTRACT(HOUR FROM [Start Time]), EXTRACT(MSECOND FROM [Start Time]) FROM TimeHist "
       "WHERE ID = 3",
       {},
       {{"9", "250"}}},
      {"SELECT Rate * 2 + 1, Rate / 8, 7 / 2, Description + '!' FROM Accounts WHERE [Charge "
       "Account]='ACC1'",
       {},
       {{"101", "6.25", "3.5", "First!"}}},
      {"select id from timehist where [user id] = 'bob' order by Id", {}, {{"4"}, {"5"}}},
      {"SELECT CASE WHEN Synch = TRUE THEN 'sent' ELSE 'local' END FROM TimeHist WHERE ID <= 2 "
       "ORDER BY ID",
       {},
       {{"sent"}, {"local"}}},
      // Where the back ends' own rules differ: NULLs sort first, groups come sorted, a NOCASE tie
      // leaves the order to the next term, x / 0 is empty, texts of dates and booleans.
      {"SELECT Description FROM Accounts ORDER BY Client DESC",
       {},
       {{"Second"}, {"First"}, {"Quote"}}},
      {"SELECT Job_Code, Count(*) FROM TimeHist GROUP BY Job_Code",
       {},
       {{"NULL", "1"}, {"DEV", "4"}, {"TEST", "1"}}},
      {"SELECT ID FROM TimeHist WHERE Invoice = 002024000001 OR Invoice IN (0, 2)", {}, {{"3"}}},
      {"SELECT Invoice AS I FROM Invoices UNION SELECT Account FROM TimeHist WHERE Account <> "
       "'acc1' ORDER BY I DESC NOCASE",
       {},
       {{"B000000003"}, {"ACC2"}, {"ACC1"}, {"a000000002"}, {"2024000001"}}},
      {"SELECT DISTINCT Invoice FROM Invoices ORDER BY 1 NOCASE",
       {},
       {{"2024000001"}, {"a000000002"}, {"B000000003"}}},
      {"SELECT ID FROM TimeHist WHERE ID IN (1, 2, 3, 6) ORDER BY Account NOCASE, ID DESC",
       {},
       {{"6"}, {"3"}, {"2"}, {"1"}}},
      {"SELECT CAST([Start Time] AS VARCHAR(10)), CAST(Synch AS CHAR), ID / 0, ID % 0, "
       "CAST(CAST([Start Time] AS TIME) AS TIMESTAMP) FROM TimeHist WHERE Synch = 1",
       {},
       {{"2024-01-08", "1", "NULL", "NULL", "1899-12-30 00:00:00.000"}}},
      {"SELECT CAST([End Time] AS TIME) - CAST([Start Time] AS TIME), EXTRACT(SECOND FROM [End "
       "Time]) FROM TimeHist WHERE ID IN (3, 6) ORDER BY ID",
       {},
       {{"3600500", "0"}, {"-77400000", "0"}}},
  };
  // Each case is checked with EXPECT, so one wrong result does not stop the others. The trace
  // names the dialect statement, and the message adds the translated SQL.
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.statement);
    const TranslatedSql t = Translate(c.statement);
    EXPECT_EQ(backend_->Run(t, c.bindings), c.expected) << t.sql;
  }
}

struct WriteCase {
  const char* statement;
  std::vector<Binding> bindings;
  const char* check;  // a statement reading the result
  // Rows the check statement must return after the write, before the rollback.
  Rows expected;
};

TEST_P(SqlOnBothBackEndsTest, WritesChangeTheExpectedRows) {
  // Worked cases: the Printed marking takes rows 1 and 2, whose starts are the inclusive bounds
  // 2024-01-08 and 2024-01-09 00:00. Row 3 starts after 09:00 and row 4 has no end time. A
  // currency rate of 12.345678 is stored to four places as 12.3457, and NumItems 2.5 is stored
  // rounded as 3.
  const WriteCase cases[] = {
      {"DELETE FROM TimeHist WHERE Account = 'ACC2'",
       {},
       "SELECT ID FROM TimeHist ORDER BY ID",
       {{"1"}, {"2"}, {"3"}, {"6"}}},
      {"UPDATE TimeHist SET Account = 'O''X' WHERE Account = 'ACC1'",
       {},
       "SELECT ID FROM TimeHist WHERE Account = 'O''X' ORDER BY ID",
       {{"1"}, {"2"}, {"3"}}},
      // Printed marking of a report with date parameters.
      {"UPDATE TimeHist SET Printed = True WHERE [Start Time] Between :Date1 And :Date2 AND [End "
       "Time] <> Null",
       {{"Date1", "2024-01-08 00:00:00.000"}, {"Date2", "2024-01-09 00:00:00.000"}},
       "SELECT ID FROM TimeHist WHERE Printed = TRUE ORDER BY ID",
       {{"1"}, {"2"}}},
      {"INSERT INTO Invoices (Invoice) Values(\"2024000004\")",
       {},
       "SELECT Invoice, Client, Paid FROM Invoices WHERE Invoice = '2024000004'",
       {{"2024000004", "NULL", "NULL"}}},
      {"UPDATE TimeHist SET Invoice = \"2024000005\"\n WHERE [User ID] = \"alice\" AND [Start "
       "Time] Between "
       "'2024-01-08' And '2024-01-10' And [End Time] <> Null",
       {},
       "SELECT ID FROM TimeHist WHERE Invoice = '2024000005' ORDER BY ID",
       {{"1"}, {"2"}, {"3"}}},
      {"UPDATE Expenses SET Invoice = \"2024000005\"\n WHERE [ExpenseDate] Between '2024-01-01' "
       "And "
       "'2024-02-01' AND [UserID] = \"alice\"",
       {},
       "SELECT ExpenseID FROM Expenses WHERE Invoice = '2024000005' ORDER BY 1",
       {{"1"}, {"2"}}},
      {"INSERT INTO Archive SELECT * FROM TimeHist WHERE [Start Time] < '2024-01-09'",
       {},
       "SELECT ID, [Start Time] FROM Archive",
       {{"1", "2024-01-08 00:00:00.000"}}},
      // Values written into fields take the field's storage form; an empty text is empty.
      {"INSERT INTO memTimeSheet (Account, Code, Mo, WeekStart) VALUES ('First', '', 7.5, "
       "'2024-01-08 00:00')",
       {},
       "SELECT Account, Code, Mo, WeekStart FROM memTimeSheet",
       {{"First", "NULL", "7.5", "2024-01-08"}}},
      {"UPDATE TimeHist SET [End Time] = '2024-01-09 14:00', Comments = '' WHERE ID = 4",
       {},
       "SELECT [End Time], Comments FROM TimeHist WHERE ID = 4",
       {{"2024-01-09 14:00:00.000", "NULL"}}},
      {"INSERT INTO WorkGrp VALUES ('G2', 'carol'), ('G2', 'dave');",
       {},
       "SELECT * FROM WorkGrp WHERE WorkGroup = 'G2' ORDER BY 2",
       {{"G2", "carol"}, {"G2", "dave"}}},
      {"DELETE FROM TimeHist WHERE ID IN (SELECT ID FROM TimeHist WHERE [User ID] = 'alice')",
       {},
       "SELECT count(*) FROM TimeHist",
       {{"3"}}},
      // Assigned values are stored by the field's rules: texts cut to the field size, an empty
      // text empty, currency to 4 places, whole numbers rounded, texts read as booleans, a
      // timestamp as its date.
      {"INSERT INTO Invoices (Invoice, Client, Paid) VALUES ('2024000009XYZ', '', 1)",
       {},
       "SELECT Invoice, Client, Paid FROM Invoices WHERE Invoice = '2024000009'",
       {{"2024000009", "NULL", "1"}}},
      {"UPDATE Accounts SET Rate = 12.345678 WHERE [Charge Account] = 'ACC1'",
       {},
       "SELECT Rate FROM Accounts WHERE [Charge Account] = 'ACC1'",
       {{"12.3457"}}},
      {"UPDATE TimeHist SET NumItems = 2.5, Item = ID, Printed = 'True' WHERE ID = 3",
       {},
       "SELECT NumItems, Item, Printed FROM TimeHist WHERE ID = 3",
       {{"3", "3", "1"}}},
      {"UPDATE Expenses SET ExpenseDate = (SELECT Max([Start Time]) FROM TimeHist) WHERE "
       "ExpenseID = 1",
       {},
       "SELECT ExpenseDate FROM Expenses WHERE ExpenseID = 1",
       {{"2024-01-14"}}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each case starts from the seed: it runs in a transaction that is rolled back.
    backend_->Begin();
    const TranslatedSql t = Translate(c.statement);
    // A write returns no rows. Run also returns no rows when a statement fails, but it records
    // that failure itself, and the check that follows then sees the seed data.
    EXPECT_EQ(backend_->Run(t, c.bindings), Rows{}) << t.sql;
    // The check runs inside the same transaction, so it sees the uncommitted write.
    EXPECT_EQ(backend_->Run(Translate(c.check)), c.expected) << t.sql;
    // Reached on every case because the expectations above are non-fatal, so each case starts
    // again from the seed.
    backend_->Rollback();
  }
}

TEST_P(SqlOnBothBackEndsTest, ValuesAFieldCannotHoldAreRefused) {
  // NumItems holds 0 to 65535. The PostgreSQL text test shows a stored value x written as CAST(x -
  // 32768 AS smallint) + 32768, so 65536 gives 32768 and -1 gives -32769, both outside smallint's
  // -32768 to 32767. 'maybe' cannot be read as a boolean.
  for (const char* statement : {"UPDATE TimeHist SET NumItems = 65536 WHERE ID = 1",
                                "UPDATE TimeHist SET NumItems = -1 WHERE ID = 1",
                                "UPDATE TimeHist SET Printed = 'maybe' WHERE ID = 1"}) {
    SCOPED_TRACE(statement);
    // Both back ends must report kErrValueOutOfRange; on SQLite the code comes through
    // EngineCodeFor.
    EXPECT_EQ(backend_->FailureCode(Translate(statement)), kErrValueOutOfRange);
  }
  // The refused updates left row 1 as seeded.
  EXPECT_EQ(backend_->Run(Translate("SELECT NumItems, Printed FROM TimeHist WHERE ID = 1")),
            (Rows{{"NULL", "NULL"}}));
}

TEST_P(SqlOnBothBackEndsTest, CurrentDateAndTimeAreLocal) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static one. tm_year counts from 1900
  // and tm_mon from 0, hence the additions below.
  localtime_r(&now, &local);
  const std::string today =
      fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const TranslatedSql t = Translate("SELECT CURRENT_DATE, CURRENT_TIMESTAMP, CURRENT_TIME");
  const Rows rows = backend_->Run(t);
  // ASSERT stops the test here, so the indexing below only runs on exactly one row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], today);
  EXPECT_EQ(rows[0][1].substr(0, 10), today);
  EXPECT_EQ(rows[0][1].size(), 23u);             // YYYY-MM-DD HH:MM:SS.mmm
  EXPECT_EQ(rows[0][2], rows[0][1].substr(11));  // HH:MM:SS.mmm
  // The translation types these columns, and PgBackEnd::Cell uses the types to print column 0 as a
  // date only and column 2 as a time only.
  EXPECT_EQ(t.columns[0].type, FieldType::Date);
  EXPECT_EQ(t.columns[2].type, FieldType::Time);
}

// --- what the engine learns about a statement ---------------------------------------------------

struct ShapeCase {
  const char* statement;
  // The table the translation reports as t.live_table, or nullopt. In the cases below, only
  // single-table selects without grouping, DISTINCT, aggregates, joins or UNION report one; a
  // sub-select in WHERE does not prevent it.
  std::optional<std::string> live_table;
  // Result columns as name and field type, with nullopt where the translation cannot tell a type,
  // as for a bare parameter.
  std::vector<std::pair<std::string, std::optional<FieldType>>> columns;
};

TEST_F(SqlDialectTest, ResultShape) {
  using F = FieldType;
  // A column's name is its alias, else the field name without brackets, else the expression as
  // written. ([End Time]-[Start Time])/3600000 is typed Float, while Sum of a difference is an
  // Integer count of milliseconds.
  const ShapeCase cases[] = {
      {"SELECT * FROM reports",
       "Reports",
       {{"ReportID", F::Integer},
        {"ReportTitle", F::String},
        {"FileName", F::String},
        {"Position", F::Integer},
        {"Visible", F::Boolean}}},
      {"Select [job_code] As Job_Code, [Start Time] AS [Week Start], ([End Time]-[Start "
       "Time])/3600000 From TimeHist",
       "TimeHist",
       {{"Job_Code", F::String},
        {"Week Start", F::Timestamp},
        {"([End Time]-[Start Time])/3600000", F::Float}}},
      {"Select Sum([End Time]-[Start Time]) As ElapsedTime From TimeHist",
       std::nullopt,
       {{"ElapsedTime", F::Integer}}},
      {"SELECT [User ID] FROM TimeHist GROUP BY [User ID]", std::nullopt, {{"User ID", F::String}}},
      {"SELECT DISTINCT Account FROM TimeHist", std::nullopt, {{"Account", F::String}}},
      {"SELECT t.ID, a.Rate FROM TimeHist t, Accounts a",
       std::nullopt,
       {{"ID", F::AutoInc}, {"Rate", F::Currency}}},
      {"SELECT Account FROM TimeHist UNION SELECT Account FROM Archive",
       std::nullopt,
       {{"Account", F::String}}},
      {"SELECT CAST([Start Time] AS TIME), :P FROM TimeHist WHERE ID = (SELECT Max(ID) FROM "
       "Archive)",
       "TimeHist",
       {{"CAST([Start Time] AS TIME)", F::Time}, {":P", std::nullopt}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.statement);
    const TranslatedSql t = Translate(c.statement);
    EXPECT_EQ(t.kind, SqlStatementKind::Select);
    EXPECT_EQ(t.live_table, c.live_table);
    std::vector<std::pair<std::string, std::optional<FieldType>>> columns;
    for (const SqlColumn& col : t.columns) columns.emplace_back(col.name, col.type);
    EXPECT_EQ(columns, c.columns);
    // The names the engine reports are the names SQLite gives the result columns.
    sqlite3_stmt* stmt = nullptr;
    // ASSERT ends the whole test at the first statement SQLite cannot prepare, since the name
    // checks need the prepared statement.
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), t.sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << t.sql;
    // sqlite3_column_name returns each result column's AS name. This checks that the translated
    // text carries the names the engine reports as its aliases.
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
      EXPECT_EQ(sqlite3_column_name(stmt, i), c.columns[i].first);
    sqlite3_finalize(stmt);
  }
}

TEST_F(SqlDialectTest, ParametersAreNumberedOnceAndTyped) {
  // Parameters are listed in order of first appearance and matched without regard to case, keeping
  // the first spelling, so :date1 reuses Date1. Each takes the type of the field it is compared
  // with or assigned to: :Flag is Boolean from Printed and :Rate Currency from Rate. :Free,
  // compared only with itself, stays untyped.
  const TranslatedSql t = Translate(
      "UPDATE TimeHist SET Printed = :Flag WHERE [Start Time] Between :Date1 And :Date2 AND "
      "([End Time] < :date1 OR :Free = :Free) AND Account IN (SELECT [Charge Account] FROM "
      "Accounts a "
      "WHERE a.Rate > :Rate)");
  const std::vector<SqlParameter> expected = {{"Flag", FieldType::Boolean},
                                              {"Date1", FieldType::Timestamp},
                                              {"Date2", FieldType::Timestamp},
                                              {"Free", std::nullopt},
                                              {"Rate", FieldType::Currency}};
  ASSERT_EQ(t.parameters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(t.parameters[i].name, expected[i].name);
    EXPECT_EQ(t.parameters[i].type, expected[i].type) << expected[i].name;
  }
  EXPECT_EQ(t.kind, SqlStatementKind::Update);
  // Tables are listed in order of appearance, including those named inside a sub-select.
  EXPECT_EQ(t.tables, (std::vector<std::string>{"TimeHist", "Accounts"}));
  // Slot numbers follow the parameter list, so Date1 is ?2. Finding "?2" at two different offsets
  // shows that :Date1 and :date1 share one slot.
  EXPECT_NE(t.sql.find("?2"), t.sql.rfind("?2"));  // :Date1 and :date1 are one parameter
  // A Date field types its parameter as Date, not Timestamp. The second parameter of the
  // memTimeSheet insert takes Su's Float type.
  EXPECT_EQ(
      Translate("SELECT ExpenseID FROM Expenses WHERE ExpenseDate >= :From").parameters[0].type,
      FieldType::Date);
  EXPECT_EQ(
      Translate("INSERT INTO memTimeSheet (WeekStart, Su) VALUES (:W, :H)").parameters[1].type,
      FieldType::Float);
}

// --- filters
// --------------------------------------------------------------------------------------

struct FilterCase {
  const char* table;
  const char* filter;
  FilterOptions options;
  Rows expected;  // first column of the matching rows, ordered
};

TEST_P(SqlOnBothBackEndsTest, FiltersSelectTheExpectedRows) {
  // FilterOptions initializes as {case_insensitive, no_partial_compare}: exact has both off,
  // no_case only the first and no_partial only the second.
  const FilterOptions exact{};
  const FilterOptions no_case{true, false};
  const FilterOptions no_partial{false, true};
  // A value ending in * matches by prefix unless no_partial is set. 'AC*' finds rows 1 to 5, whose
  // Account starts with AC, but finds row 6's 'acc1' only when case is ignored. Under no_partial
  // the text 'AC*' is compared as it stands and matches nothing. The PostgreSQL text test shows
  // the prefix form: lower(substr("Account", 1, 2)) = lower('ac').
  const FilterCase cases[] = {
      {"Accounts", "Active=TRUE", exact, {{"ACC1"}, {"O'X"}}},
      {"JobCodes", "Active=TRUE AND ChargeAccount='ACC1'", exact, {{"DEV"}}},
      {"TimeHist",
       "((Synch = FALSE) OR (Synch = NULL)) AND ([End Time] <> NULL)",
       exact,
       {{"2"}, {"3"}, {"5"}, {"6"}}},
      {"TimeHist",
       "([Start Time] >= '2024-01-08') AND ([Start Time] <= '2024-01-09')",
       exact,
       {{"1"}, {"2"}}},
      {"TimeHist", "Account = 'acc1'", exact, {{"6"}}},
      {"TimeHist", "Account = 'acc1'", no_case, {{"1"}, {"2"}, {"3"}, {"6"}}},
      {"TimeHist", "Account IN ('acc2', 'x')", no_case, {{"4"}, {"5"}}},
      {"TimeHist", "Account = 'AC*'", exact, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
      {"TimeHist", "'AC*' = Account", no_case, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}},
      {"TimeHist", "Account <> 'ACC*'", exact, {{"6"}}},
      {"TimeHist", "Account = 'AC*'", no_partial, {}},
      {"TimeHist", "[User ID] = \"O'Brien\" AND Comments LIKE '%HI%'", no_case, {{"6"}}},
      {"TimeHist", "Comments LIKE '%HI%'", exact, {}},
      {"TimeHist", "'ACC1' LIKE Account", exact, {{"1"}, {"2"}, {"3"}}},
      {"TimeHist", "'ACC1' LIKE Account", no_case, {{"1"}, {"2"}, {"3"}, {"6"}}},
      {"Clients", "Name = 'client one'", no_case, {{"CL1"}}},
      {"Clients", "Name > 'client one'", no_case, {{"CL2"}}},
  };
  for (const FilterCase& c : cases) {
    // The trace prints both option flags, which tell apart cases that share a filter.
    SCOPED_TRACE(fmt::format("{}: {} ({}, {})", c.table, c.filter, c.options.case_insensitive,
                             c.options.no_partial_compare));
    Rows firsts;
    // Only the first field of each row is kept, which is the table's key in these cases.
    for (auto& row : backend_->Filtered(schema_, c.table, c.filter, c.options))
      firsts.push_back({row[0]});
    EXPECT_EQ(firsts, c.expected);
  }
  // A filter of only blanks translates to empty SQL.
  EXPECT_EQ(TranslateFilter("  \n", "TimeHist", schema_, {}, GetParam()).sql, "");
  // Long chains are written flat: SQLite's parser gives up after about 90 nested levels.
  std::string chain = "ID = 1";
  // The chain has 151 terms in all, and row 2 still comes back once however many terms name it.
  for (int i = 0; i < 150; ++i) chain += " OR ID = 2";
  Rows firsts;
  for (auto& row : backend_->Filtered(schema_, "TimeHist", chain.c_str(), {}))
    firsts.push_back({row[0]});
  EXPECT_EQ(firsts, (Rows{{"1"}, {"2"}}));
}

// --- the PostgreSQL target -----------------------------------------------------------------------

struct TextCase {
  std::string text;  // a statement, or a filter over TimeHist after "FILTER " (case-insensitive)
  // The exact PostgreSQL text, compared as a whole string.
  std::string expected;
};

// The PostgreSQL text where it differs from SQLite's; the rows it returns are checked by running
// it (see the suites that run on both back ends).
TEST_F(SqlDialectTest, PostgreSqlTextWhereTheTargetsDiffer) {
  // Rules the expected texts show: DESC terms get NULLS LAST and ascending ones NULLS FIRST,
  // keeping SQLite's order, in which NULL sorts lowest. A NOCASE term sorts by lower() and then by
  // the raw value, so ties come in a fixed order. GROUP BY adds an ORDER BY on the groups. A
  // divisor is wrapped in NULLIF(divisor, 0), so x / 0 gives NULL. Date differences become
  // milliseconds through EXTRACT(EPOCH ...) * 1000 cast to bigint.
  const TextCase cases[] = {
      {"SELECT ID FROM TimeHist WHERE Synch = TRUE AND Billable = 1 AND [Start Time] >= "
       "'2024-01-08' ORDER BY Account DESC, 1",
       "SELECT \"TimeHist\".\"ID\" AS \"ID\" FROM \"TimeHist\" WHERE ((\"TimeHist\".\"Synch\" = "
       "TRUE) AND (\"TimeHist\".\"Billable\" = TRUE) AND (\"TimeHist\".\"Start Time\" >= "
       "CAST('2024-01-08 00:00:00.000' AS timestamp(3)))) ORDER BY \"TimeHist\".\"Account\" DESC "
       "NULLS LAST, 1 NULLS FIRST"},
      {"SELECT [End Time] - [Start Time], e.ExpenseDate - t.[Start Time] FROM TimeHist t, "
       "Expenses e",
       "SELECT CAST(EXTRACT(EPOCH FROM \"t\".\"End Time\" - \"t\".\"Start Time\") * 1000 AS "
       "bigint) AS \"[End Time] - [Start Time]\", CAST(EXTRACT(EPOCH FROM "
       "CAST(\"e\".\"ExpenseDate\" AS timestamp(3)) - \"t\".\"Start Time\") * 1000 AS bigint) AS "
       "\"e.ExpenseDate - t.[Start Time]\" FROM \"TimeHist\" AS \"t\", \"Expenses\" AS \"e\""},
      {"SELECT ID FROM TimeHist WHERE CAST([Start Time] AS TIME) = '0:00' AND [Start Time] "
       "BETWEEN :D1 AND :D2 AND Account = :A",
       "SELECT \"TimeHist\".\"ID\" AS \"ID\" FROM \"TimeHist\" WHERE ((CAST(\"TimeHist\".\"Start "
       "Time\" AS time(3)) = CAST('00:00:00.000' AS time(3))) AND (\"TimeHist\".\"Start Time\" "
       "BETWEEN CAST($1 AS timestamp(3)) AND CAST($2 AS timestamp(3))) AND "
       "(\"TimeHist\".\"Account\" = CAST($3 AS text)))"},
      {"SELECT Invoice FROM Invoices ORDER BY 1 DESC NOCASE",
       "SELECT \"Invoices\".\"Invoice\" AS \"Invoice\" FROM \"Invoices\" ORDER BY "
       "lower(\"Invoices\".\"Invoice\") DESC NULLS LAST, \"Invoices\".\"Invoice\" DESC NULLS LAST"},
      {"SELECT Invoice AS I FROM Invoices UNION SELECT Account FROM TimeHist ORDER BY I NOCASE",
       "SELECT * FROM (SELECT \"Invoices\".\"Invoice\" AS \"I\" FROM \"Invoices\" UNION SELECT "
       "\"TimeHist\".\"Account\" AS \"Account\" FROM \"TimeHist\") AS tikora_result ORDER BY "
       "lower(\"I\") NULLS FIRST, \"I\" NULLS FIRST"},
      {"SELECT [User ID], Count(*), Sum(Billable), Max(Rate) / 0 FROM TimeHist, Accounts GROUP BY "
       "[User ID]",
       "SELECT \"TimeHist\".\"User ID\" AS \"User ID\", count(*) AS \"Count(*)\", "
       "sum(CAST(\"TimeHist\".\"Billable\" AS integer)) AS \"Sum(Billable)\", "
       "(CAST(max(\"Accounts\".\"Rate\") AS double precision) / NULLIF(0, 0)) AS \"Max(Rate) / 0\" "
       "FROM \"TimeHist\", \"Accounts\" GROUP BY \"TimeHist\".\"User ID\" ORDER BY "
       "\"TimeHist\".\"User ID\" NULLS FIRST"},
      {"SELECT TOP 2 CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, CAST([Start Time] AS "
       "VARCHAR(10)), EXTRACT(MSECOND FROM [Start Time]) FROM TimeHist",
       "SELECT CURRENT_DATE AS \"CURRENT_DATE\", LOCALTIME(3) AS \"CURRENT_TIME\", "
       "LOCALTIMESTAMP(3) AS \"CURRENT_TIMESTAMP\", substr(to_char(\"TimeHist\".\"Start Time\", "
       "'YYYY-MM-DD HH24:MI:SS.MS'), 1, 10) AS \"CAST([Start Time] AS VARCHAR(10))\", "
       "CAST(mod(EXTRACT(MILLISECONDS FROM \"TimeHist\".\"Start Time\"), 1000) AS integer) AS "
       "\"EXTRACT(MSECOND FROM [Start Time])\" FROM \"TimeHist\" LIMIT 2"},
      {"UPDATE TimeHist SET Account = :A, NumItems = 3.5, Printed = 1, [End Time] = "
       "'2024-01-09 14:00', Comments = '' WHERE ID = 4",
       "UPDATE \"TimeHist\" SET \"Account\" = NULLIF(CAST($1 AS text), ''), \"NumItems\" = "
       "(CAST(CAST(CAST(3.5 AS numeric) AS bigint) - 32768 AS smallint) + 32768), \"Printed\" = (1 "
       "<> 0), \"End Time\" = CAST('2024-01-09 14:00:00.000' AS timestamp(3)), \"Comments\" = "
       "NULLIF(CAST(NULL AS text), '') WHERE (\"TimeHist\".\"ID\" = 4)"},
      // A unary plus keeps an index out of the plan: by an operation that changes no value.
      {"SELECT ID FROM TimeHist WHERE +[User ID] = 'a' AND +ID > 1 AND +Billable AND +NumItems > 0",
       "SELECT \"TimeHist\".\"ID\" AS \"ID\" FROM \"TimeHist\" WHERE (((\"TimeHist\".\"User ID\" "
       "|| '') "
       "= 'a') AND ((\"TimeHist\".\"ID\" * 1) > 1) AND (\"TimeHist\".\"Billable\") AND "
       "((\"TimeHist\".\"NumItems\" * 1) > 0))"},
      {"INSERT INTO Accounts (Rate, Active) VALUES (:Rate, TRUE)",
       "INSERT INTO \"Accounts\" (\"Rate\", \"Active\") VALUES (round(CAST($1 AS numeric), 4), "
       "TRUE)"},
      {"FILTER Account = 'ac*' AND [User ID] IN ('Bob', 'x') AND Comments LIKE '%HI\\%' ",
       "((lower(substr(\"Account\", 1, 2)) = lower('ac')) AND (lower(\"User ID\") IN "
       "(lower('Bob'), lower('x'))) AND (lower(\"Comments\") LIKE lower('%HI\\%') ESCAPE ''))"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // "FILTER " is seven characters long, which substr(7) strips before the rest is translated as
    // a filter over TimeHist.
    if (c.text.starts_with("FILTER "))
      EXPECT_EQ(TranslateFilter(c.text.substr(7), "TimeHist", schema_, {.case_insensitive = true},
                                SqlTarget::PostgreSql)
                    .sql,
                c.expected);
    else
      EXPECT_EQ(TranslateSql(c.text, schema_, SqlTarget::PostgreSql).sql, c.expected);
  }
}

// --- refusals
// -------------------------------------------------------------------------------------

struct ErrorCase {
  std::string text;
  std::string message;  // the start of the expected message
};

TEST_F(SqlDialectTest, UntranslatableTextNamesThePosition) {
  // Positions count characters from 1. In "SELECT * FORM" the F of FORM is the tenth character,
  // and an unexpected end is reported one past the last character: 30 for a text of 29. The 'ä'
  // case shows that positions count characters, not UTF-8 bytes: '?' is the 49th character but the
  // 50th byte.
  const ErrorCase cases[] = {
      {"SELECT * FORM TimeHist", "Syntax error at position 10 near \"FORM\""},
      {"SELECT ID FROM TimeHist WHERE", "Syntax error at position 30: unexpected end of text"},
      {"SELECT ID FROM TimeHist; DELETE FROM TimeHist",
       "Syntax error at position 26 near \"DELETE\""},
      {"SELECT ID FROM TimeHist WHERE Account = 'ä' AND ?",
       "Syntax error at position 49 near \"?\""},
      {"SELECT ID FROM TimeHist WHERE Comments = 'open", "Unterminated string at position 42"},
      {"SELECT * FROM Nowhere", "Unknown table \"Nowhere\" at position 15"},
      {"SELECT [Strat Time] FROM TimeHist", "Unknown field \"Strat Time\" at position 8"},
      {"SELECT x.ID FROM TimeHist t", "Unknown table or alias \"x\" at position 8"},
      {"UPDATE TimeHist SET Nope = 1",
       "Unknown field \"Nope\" in table \"TimeHist\" at position 21"},
      {"SELECT ID FROM TimeHist, Archive", "Ambiguous field name \"ID\" at position 8"},
      {"SELECT ID FROM TimeHist, TimeHist", "Table \"TimeHist\" is named twice"},
      {"SELECT ID FROM TimeHist WHERE [Start Time] > '2024-02-30'",
       "Invalid timestamp value \"2024-02-30\" at position 46"},
      {"SELECT ID FROM TimeHist WHERE CAST([Start Time] AS TIME) = '24:00'",
       "Invalid time value \"24:00\""},
      {"SELECT ID FROM TimeHist WHERE Sum(ID) > 1",
       "Aggregate SUM is not allowed here at position 31"},
      {"SELECT Sum(Max(ID)) FROM TimeHist", "Aggregates cannot be nested"},
      {"SELECT ID FROM TimeHist HAVING ID > 1",
       "HAVING needs GROUP BY or an aggregate at position 25"},
      {"SELECT ID FROM TimeHist WHERE [Start Time] + 1 > 0",
       "Operator + is not defined on date and time values"},
      {"SELECT [End Time] - 5 FROM TimeHist", "Only a date or time value can be subtracted"},
      {"SELECT ID FROM TimeHist ORDER BY 2", "Column number 2 is out of range at position 34"},
      {"SELECT Foo(ID) FROM TimeHist", "Unknown function \"FOO\""},
      {"SELECT CAST(ID AS BLOBBY) FROM TimeHist", "Unknown type \"BLOBBY\" in CAST"},
      {"INSERT INTO Invoices VALUES ('1', '2')", "2 values given for 3 fields at position 30"},
      {"SELECT ID FROM TimeHist WHERE ID IN (SELECT ID, Account FROM Archive)",
       "A sub-select used as a value"},
      {"SELECT ID FROM TimeHist WHERE ID = " + std::string(300, '(') + "1" + std::string(300, ')'),
       "Statement nested too deeply"},
      {"SELECT ID FROM TimeHist WHERE ID = 1" +
           [] {
             std::string s;
             // Appends 300 copies of " OR ID = 1" after the first term.
             for (int i = 0; i < 300; ++i) s += " OR ID = 1";
             return s;
           }(),
       "Expression nested too deeply"},
  };
  for (const ErrorCase& c : cases) {
    // Only the first 80 characters go into the trace, as some texts hold hundreds of parentheses
    // or OR terms.
    SCOPED_TRACE(c.text.substr(0, 80));
    try {
      Translate(c.text);
      // Reached only if translation returned instead of throwing.
      ADD_FAILURE() << "translated";
    } catch (const EngineError& e) {
      // Every refusal in this list must carry kErrSqlSyntax, whatever the kind of fault.
      EXPECT_EQ(e.code(), kErrSqlSyntax);
      // Only the start of the message is compared, so any text after it may vary.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
  // Filters refuse parameters and sub-selects. Here the whole message must match, not just its
  // start.
  const std::pair<const char*, const char*> filter_cases[] = {
      {":X = 1", "Parameters are not allowed in a filter at position 1"},
      {"ID IN (SELECT ID FROM Archive)", "Sub-selects are not allowed in a filter at position 4"},
      {"Account = ", "Syntax error at position 11: unexpected end of text"},
  };
  for (const auto& [filter, message] : filter_cases) {
    SCOPED_TRACE(filter);
    try {
      TranslateFilter(filter, "TimeHist", schema_);
      ADD_FAILURE() << "translated";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), kErrSqlSyntax);
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // An unknown table throws an EngineError; its code and message are not checked here.
  EXPECT_THROW(TranslateFilter("ID = 1", "NoTable", schema_), EngineError);
}

// --- date and time texts
// ----------------------------------------------------------------------------

TEST(SqlDateTimeLiteralTest, StorageForms) {
  using F = FieldType;
  // Each case gives the storage form expected for a text read as a field type, or nullopt when the
  // text is refused. A Date accepts a time only at midnight, a Timestamp needs a date, and a Time
  // refuses a date. Seconds take at most three fraction digits, blanks around the text are
  // trimmed, and 'T' may separate date from time. 2100-02-29 is refused while 2000-02-29 is kept,
  // as a century year is a leap year only when divisible by 400.
  const std::tuple<const char*, F, std::optional<std::string>> cases[] = {
      {"2023-01-31", F::Date, "2023-01-31"},
      {"2023-01-31", F::Timestamp, "2023-01-31 00:00:00.000"},
      {"2023-01-31 00:00", F::Date, "2023-01-31"},
      {"2023-01-31 00:00:01", F::Date, std::nullopt},
      {"2023-1-5 7:05", F::Timestamp, "2023-01-05 07:05:00.000"},
      {"2023-01-31T23:59:59.999", F::Timestamp, "2023-01-31 23:59:59.999"},
      {" 2024-02-29 12:00:00.5 ", F::Timestamp, "2024-02-29 12:00:00.500"},
      {"0:00", F::Time, "00:00:00.000"},
      {"23:59:59.07", F::Time, "23:59:59.070"},
      {"0:00", F::Timestamp, std::nullopt},
      {"2023-01-31", F::Time, std::nullopt},
      {"2023-02-29", F::Date, std::nullopt},
      {"2100-02-29", F::Date, std::nullopt},
      {"2000-02-29", F::Date, "2000-02-29"},
      {"2023-13-01", F::Date, std::nullopt},
      {"24:00", F::Time, std::nullopt},
      {"12:60", F::Time, std::nullopt},
      {"12:00:00.1234", F::Time, std::nullopt},
      {"23-01-31", F::Date, std::nullopt},
      {"2023-01-31 x", F::Timestamp, std::nullopt},
      {"", F::Date, std::nullopt},
      {"2023-01-31", F::String, std::nullopt},
  };
  for (const auto& [text, type, expected] : cases) {
    // The failure message names the text and, through FieldTypeName, the type it was read as.
    EXPECT_EQ(sql::StorageFormOf(text, type), expected) << text << " as " << FieldTypeName(type);
  }
}

}  // namespace
}  // namespace tikora::engine
