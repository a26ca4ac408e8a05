// CSV export and import over real tables of a temporary data folder.
#include "admin/csv_transfer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin_fixture.h"
#include "core/text_helpers.h"
#include "engine/errors.h"
#include "locale_guard.h"
#include "pipe_reader.h"

namespace tikora::admin::test {
namespace {

using engine::FieldType;

// On table files and (parameter true) with the tables on a server.
class CsvTest : public AdminTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter true the tables are put on a server after the base set-up, so each TEST_P
  // runs on both back ends.
  void SetUp() override {
    AdminTest::SetUp();
    if (GetParam()) PutTablesOnServer();
  }
  // Counts through a separate opening of the installation rather than the data module's tables, so
  // only rows that were written count.
  std::int64_t InstalledRows(const std::string& table, const std::string& filter = "") {
    return CountRows(*OpenInstallation(), table, filter);
  }
  engine::Table& Jobs() { return dm_->tblJobs(); }
  // Empty texts leave their fields unset.
  void AddJob(const std::string& code, const std::string& description, const std::string& account) {
    Jobs().Append();
    Jobs().SetFieldValue("Job Code", Value::Text(code));
    if (!description.empty()) Jobs().SetFieldValue("Description", Value::Text(description));
    if (!account.empty()) Jobs().SetFieldValue("ChargeAccount", Value::Text(account));
    Jobs().Post();
  }
  // Binary mode writes the bytes exactly as given, with no line-ending change.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST(FieldTextTest, TextFormsReadBackInTheProcessLocale) {
  struct Case {
    FieldType type;
    Value value;
    std::string c_text;
  };
  // Shared by the Timestamp cases and the German check below.
  const DateTime noon = EncodeDateTime({2024, 2, 29}, {12, 30, 5});
  const Case cases[] = {
      {FieldType::String, Value::Text("plain"), "plain"},
      {FieldType::Boolean, Value::Boolean(true), "True"},
      {FieldType::Boolean, Value::Boolean(false), "False"},
      {FieldType::Integer, Value::Integer(-42), "-42"},
      {FieldType::Currency, Value::Float(1234.5), "1234.5"},
      {FieldType::Float, Value::Float(0.1), "0.1"},
      {FieldType::Date, Value::Date(EncodeDate(2024, 2, 29)), "02/29/2024"},
      {FieldType::Timestamp, Value::Date(noon), "02/29/2024 12:30:05"},
      {FieldType::Timestamp, Value::Date(EncodeDate(2024, 2, 29)), "02/29/2024"},
      {FieldType::String, Value::Null(), ""},
  };
  // C.UTF-8 gives the month/day/year dates and point decimals that c_text holds.
  tikora::test::ScopedLocale c_locale("C.UTF-8");
  ASSERT_TRUE(c_locale.ok());
  // Each case must print as c_text and parse back to the same value; a Timestamp at midnight
  // prints as a date only, and an empty String text parses back to Null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c_text);
    EXPECT_EQ(FieldText(c.type, c.value), c.c_text);
    EXPECT_EQ(ParseFieldText(c.type, c.c_text), c.value);
  }
  // Trailing junk, an unknown boolean word and month 13 throw ConversionError rather than giving a
  // value.
  EXPECT_THROW(ParseFieldText(FieldType::Integer, "12x"), ConversionError);
  EXPECT_THROW(ParseFieldText(FieldType::Boolean, "maybe"), ConversionError);
  EXPECT_THROW(ParseFieldText(FieldType::Date, "2024-13-01"), ConversionError);

  // Skipped when the locale is missing; under it the decimal mark is a comma and dates run
  // day.month.year.
  tikora::test::ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(FieldText(FieldType::Currency, Value::Float(1234.5)), "1234,5");
  EXPECT_EQ(FieldText(FieldType::Timestamp, Value::Date(noon)), "29.02.2024 12:30:05");
  EXPECT_EQ(ParseFieldText(FieldType::Currency, "1234,5"), Value::Float(1234.5));
}

TEST_P(CsvTest, ExportWritesQuotedValuesWithCrLfAndReadsBackWithSemicolons) {
  StartDataModule();
  AddJob("A;B", "say \"hi\"\r\nthere\nand\rthen", "C");  // line breaks of every kind
  AddJob("E", "", "");
  TableCursor cursor(Jobs());
  const std::string path = root_ + "/JobCodes.Csv";
  // Returns the number of records written.
  EXPECT_EQ(ExportCsvFile(cursor, ';', path), 2);
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // Every value is quoted and each record ends in CRLF; the ";" inside "A;B" stays within its
  // quotes, double quotes become single ones, each of CRLF, LF and CR becomes one space, and the
  // empty Rate is written as "".
  EXPECT_EQ(text,
            "\"A;B\";\"say 'hi' there and then\";\"\";\"C\";\"True\"\r\n"
            "\"E\";\"\";\"\";\"\";\"True\"\r\n");

  // Round trip into an emptied table.
  {
    // Emptied through SQL; Refresh makes the table object see that before the import.
    engine::Query del(dm_->Db());
    del.SetSql("DELETE FROM JobCodes");
    del.ExecSQL();
  }
  Jobs().Refresh();
  // Imported through the same cursor and separator, so the round trip reads back what was written.
  CsvImportOutcome r = ImportCsvFile(dm_->Db(), {Jobs().Schema()}, cursor, path, ';');
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.records, 2);
  ASSERT_TRUE(Jobs().Locate("Job Code", {Value::Text("A;B")}));
  EXPECT_EQ(Jobs().FieldValue("Description").AsText(), "say 'hi' there and then");
  EXPECT_EQ(Jobs().FieldValue("ChargeAccount").AsText(), "C");
  // An empty Rate value is stored as null.
  EXPECT_TRUE(Jobs().FieldValue("Rate").IsNull());
}

// No records give no bytes, not even a line break.
TEST_P(CsvTest, AnEmptyTableExportsAnEmptyFile) {
  StartDataModule();
  TableCursor cursor(Jobs());
  EXPECT_EQ(ExportCsvText(cursor, ','), "");
}

TEST_P(CsvTest, ImportSkipsBlankLinesAndTakesUnquotedShortLines) {
  StartDataModule();
  TableCursor cursor(Jobs());
  // A whole rate reads alike in every locale ("7.5" is no number where "." groups thousands).
  const std::vector<std::string> lines = {"", "A1,B2", "   ", "\t", "\"Z\",\"Zed\",75"};
  // The empty, blank and tab-only lines are skipped; "A1,B2" fills only the first two fields and
  // leaves Rate null.
  CsvImportOutcome r = ImportCsvLines(dm_->Db(), {Jobs().Schema()}, cursor, lines, ',');
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.records, 2);
  ASSERT_TRUE(Jobs().Locate("Job Code", {Value::Text("A1")}));
  EXPECT_EQ(Jobs().FieldValue("Description").AsText(), "B2");
  EXPECT_TRUE(Jobs().FieldValue("Rate").IsNull());
  ASSERT_TRUE(Jobs().Locate("Job Code", {Value::Text("Z")}));
  EXPECT_EQ(Jobs().FieldValue("Description").AsText(), "Zed");
}

TEST_P(CsvTest, AnErrorOnTheThirdLineOfTenLeavesNothingAndNamesTheLine) {
  StartDataModule();
  struct Case {
    const char* name;
    std::string bad_line;
  };
  // Each bad line fails differently: a value that is no number, a key already imported, a quote
  // opened and never closed, text after a stray quote, and one value too many.
  const Case cases[] = {{"not a number", "J3,Third,abc"},
                        {"duplicate key", "J1,Again"},
                        {"record cut by a line break", "\"J3\",\"Half a"},
                        {"the rest of a cut record", "memo\",\"\",\"\""},
                        {"more values than fields", "J3,Third,1,ACC,True,junk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) lines.push_back("J" + std::to_string(i) + ",Line");
    lines.insert(lines.begin(), "");  // a blank first line still counts as line 1
    lines[3] = c.bad_line;
    TableCursor cursor(Jobs());
    CsvImportOutcome r = ImportCsvLines(dm_->Db(), {Jobs().Schema()}, cursor, lines, ',');
    EXPECT_FALSE(r.ok);
    // Lines are counted from 1, blank lines included.
    EXPECT_EQ(r.failed_line, 4);
    EXPECT_NE(r.message.find(" at line: 4 " + c.bad_line), std::string::npos) << r.message;
    // Nothing of the lines before the bad one is kept, neither in the table object nor in the
    // stored table.
    EXPECT_EQ(Jobs().RecordCount(), 0);
    EXPECT_EQ(InstalledRows("JobCodes"), 0);
  }
}

// A value that the field cannot take whole refuses the import, naming line and field, and
// leaves the table as it was: a cut or misread value could name another record or bill another
// amount.
TEST_P(CsvTest, AValueTheFieldCannotTakeWholeIsRefusedNamingLineAndField) {
  StartDataModule();
  // Each "\xC3\xA9" pair is one two-byte UTF-8 character, so lengths are checked in characters,
  // not bytes.
  std::string accented26;  // 26 characters, 52 bytes
  for (int i = 0; i < 26; ++i) accented26 += "\xC3\xA9";
  struct Case {
    const char* name;
    const char* locale;
    engine::Table& table;
    std::string bad_line;
    const char* field;
  };
  // Each case pairs a bad line with the field it must be refused on: a too-long code, one
  // character too many, "1.5" where "." groups thousands, "1,234" where the locale groups nothing,
  // and expense lines whose date is empty or absent.
  const Case cases[] = {
      {"a code longer than its field", "C.UTF-8", dm_->tblAccts(), "PROJECT-ALPINE,Alpine,95",
       "Charge Account"},
      {"26 characters for 25", "C.UTF-8", Jobs(), "J9," + accented26, "Description"},
      {"a German group separator as decimals", "de_DE.UTF-8", dm_->tblAccts(), "ALPINE,Alpine,1.5",
       "Rate"},
      {"a group separator where the locale has none", "C.UTF-8", dm_->tblAccts(),
       "ALPINE,Alpine,\"1,234\"", "Rate"},
      {"an expense without a date", "C.UTF-8", dm_->tblExp(), ",jsmith,ACC,JOB,CL,Taxi,,12.5,",
       "ExpenseDate"},
      {"an expense line that stops before the date", "C.UTF-8", dm_->tblExp(),
       ",jsmith,ACC,JOB,CL,Taxi,,12.5", "ExpenseDate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tikora::test::ScopedLocale locale(c.locale);
    // A case whose locale is not installed is skipped.
    if (!locale.ok()) continue;
    const std::string table = c.table.Schema();
    // One good line per table; the expense date is written with FieldText so it reads back in the
    // locale of the case.
    const std::string good =
        table == "Accounts" ? "OK,Fine,10"
        : table == "JobCodes"
            ? "J1,One"
            : ",jsmith,ACC,JOB,CL,Bus,,3," +
                  FieldText(engine::FieldType::Date, Value::Date(EncodeDate(2026, 11, 3)));
    TableCursor cursor(c.table);
    const CsvImportOutcome r = ImportCsvLines(dm_->Db(), {table}, cursor, {good, c.bad_line}, ',');
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_line, 2);
    EXPECT_EQ(r.failed_field, c.field);
    // rfind from position 0 is a prefix test: the message must begin with the field's name.
    EXPECT_EQ(r.message.rfind(std::string("Field \"") + c.field + "\": ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(" at line: 2 " + c.bad_line), std::string::npos) << r.message;
    EXPECT_EQ(InstalledRows(table), 0);
  }
}

TEST_P(CsvTest, NumbersFollowTheLocalesGroupingAndTextsMayFillTheirField) {
  StartDataModule();
  tikora::test::ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  std::string accented25;
  for (int i = 0; i < 25; ++i) accented25 += "\xC3\xA9";
  TableCursor cursor(dm_->tblAccts());
  // Under de_DE "." groups thousands and "," marks decimals: "1.234" is 1234, "1.234,5" is 1234.5
  // and "1234,25" is 1234.25; the 25-character description fills its field exactly.
  const CsvImportOutcome r =
      ImportCsvLines(dm_->Db(), {"Accounts"}, cursor,
                     {"A1,Thousand,1.234", "A2,Grouped,\"1.234,5\"", "A3,Plain,\"1234,25\"",
                      "ALPINE-10C," + accented25 + ",-2"},
                     ',');
  ASSERT_TRUE(r.ok) << r.message;
  const std::pair<const char*, double> rates[] = {
      {"A1", 1234}, {"A2", 1234.5}, {"A3", 1234.25}, {"ALPINE-10C", -2}};
  for (const auto& [account, rate] : rates) {
    ASSERT_TRUE(dm_->tblAccts().Locate("Charge Account", {Value::Text(account)})) << account;
    EXPECT_EQ(dm_->tblAccts().FieldValue("Rate"), Value::Float(rate)) << account;
  }
  // After the loop the cursor stands on ALPINE-10C, whose description is the 25-character text.
  EXPECT_EQ(dm_->tblAccts().FieldValue("Description").AsText(), accented25);
}

// A text that a spreadsheet would run as a formula is exported as text and imported back exactly;
// numbers keep their sign; a control character is never written.
TEST_P(CsvTest, FormulaLikeTextsAreExportedAsTextAndReadBackExactly) {
  // Set before the data module starts, so -2.5 is written as "-2.5".
  tikora::test::ScopedLocale c_locale("C.UTF-8");  // the rate as written below
  StartDataModule();
  const std::string texts[] = {"=2*21",    "+cmd|' /C calc'!A0", "-2+3", "@SUM(A1)",
                               "'=quoted", "'apostrophe",        "\tTab"};
  for (std::size_t i = 0; i < std::size(texts); ++i) AddJob("J" + std::to_string(i), texts[i], "");
  AddJob("ESC", "a,b;c\x1b[31mred", "");
  Jobs().Locate("Job Code", {Value::Text("J2")});
  Jobs().Edit();
  Jobs().SetFieldValue("Rate", Value::Float(-2.5));
  Jobs().Post();
  TableCursor cursor(Jobs());
  const std::string path = root_ + "/jobs.csv";
  ASSERT_EQ(ExportCsvFile(cursor, ',', path), 8);
  const std::vector<std::string> lines = ReadLines(path);
  // Rows come in Job Code order, ESC first; a text starting with =, +, -, @, an apostrophe or a
  // tab gains one leading apostrophe, so "'=quoted" becomes "''=quoted"; the escape byte is
  // replaced while the rest stays; the numeric Rate -2.5 gains none; each line keeps the \r of its
  // CRLF.
  const std::vector<std::string> expected = {
      "\"ESC\",\"a,b;c\xEF\xBF\xBD[31mred\",\"\",\"\",\"True\"\r",
      "\"J0\",\"'=2*21\",\"\",\"\",\"True\"\r",
      "\"J1\",\"'+cmd|' /C calc'!A0\",\"\",\"\",\"True\"\r",
      "\"J2\",\"'-2+3\",\"-2.5\",\"\",\"True\"\r",
      "\"J3\",\"'@SUM(A1)\",\"\",\"\",\"True\"\r",
      "\"J4\",\"''=quoted\",\"\",\"\",\"True\"\r",
      "\"J5\",\"'apostrophe\",\"\",\"\",\"True\"\r",
      "\"J6\",\"'\tTab\",\"\",\"\",\"True\"\r"};
  EXPECT_EQ(lines, expected);

  {
    engine::Query del(dm_->Db());
    del.SetSql("DELETE FROM JobCodes");
    del.ExecSQL();
  }
  Jobs().Refresh();
  // The import strips exactly one leading apostrophe, so each text reads back as it was stored.
  const CsvImportOutcome r = ImportCsvFile(dm_->Db(), {Jobs().Schema()}, cursor, path, ',');
  ASSERT_TRUE(r.ok) << r.message;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    ASSERT_TRUE(Jobs().Locate("Job Code", {Value::Text("J" + std::to_string(i))}));
    EXPECT_EQ(Jobs().FieldValue("Description").AsText(), texts[i]);
  }
  ASSERT_TRUE(Jobs().Locate("Job Code", {Value::Text("J2")}));
  // The rate keeps its minus sign through the round trip.
  EXPECT_EQ(Jobs().FieldValue("Rate"), Value::Float(-2.5));
}

// An export into a named pipe (as into /dev/null or /dev/stdout) goes into it; the pipe is not
// replaced by a regular file.
TEST_P(CsvTest, AnExportIntoAPipeIsWrittenIntoIt) {
  StartDataModule();
  AddJob("J1", "one", "");
  TableCursor cursor(Jobs());
  // PipeReader makes a named pipe at the path and reads what is written into it.
  tikora::test::PipeReader pipe(root_ + "/pipe.csv");
  ASSERT_TRUE(pipe.made());
  EXPECT_EQ(ExportCsvFile(cursor, ',', root_ + "/pipe.csv"), 1);
  // What the pipe received equals the text export of the same cursor.
  EXPECT_EQ(pipe.Text(), ExportCsvText(cursor, ','));
  // The export wrote into the pipe instead of replacing it with a file.
  EXPECT_TRUE(pipe.StillAPipe());
}

// Also where two files were joined: a byte-order mark opens a later line.
TEST_P(CsvTest, AByteOrderMarkIsNoPartOfAKey) {
  StartDataModule();
  TableCursor cursor(Jobs());
  // The mark opens the file and again the third line.
  const std::string path = WriteFile(
      "bom.csv", "\xEF\xBB\xBF\"J1\",\"First\"\r\nJ2,Second\r\n\xEF\xBB\xBFJ3,Joined\r\n");
  CsvImportOutcome r = ImportCsvFile(dm_->Db(), {Jobs().Schema()}, cursor, path, ',');
  ASSERT_TRUE(r.ok) << r.message;
  for (const char* key : {"J1", "J2", "J3"})
    EXPECT_EQ(InstalledRows("JobCodes", std::string("[Job Code] = '") + key + "'"), 1) << key;
}

TEST_P(CsvTest, DefaultFileNamesLeaveOutItemsAndReports) {
  // Indexes 0, 10 and 13 have names while 8, 9 and 14 have none; by table name "estimate" maps to
  // "Estimates.Csv", and Items and Reports get none.
  EXPECT_EQ(CsvDefaultFileName(0), "Accounts.Csv");
  EXPECT_EQ(CsvDefaultFileName(10), "WorkGroups.Csv");
  EXPECT_EQ(CsvDefaultFileName(13), "Query.Csv");
  EXPECT_EQ(CsvDefaultFileName(8), std::nullopt);
  EXPECT_EQ(CsvDefaultFileName(9), std::nullopt);
  EXPECT_EQ(CsvDefaultFileName(14), std::nullopt);
  EXPECT_EQ(CsvDefaultFileNameOfTable("estimate"), "Estimates.Csv");
  EXPECT_EQ(CsvDefaultFileNameOfTable("Items"), std::nullopt);
  EXPECT_EQ(CsvDefaultFileNameOfTable("Reports"), std::nullopt);
}

TEST_P(CsvTest, ACancelledImportLeavesTheTableAsItWas) {
  StartDataModule();
  AddJob("KEEP", "kept", "");
  TableCursor cursor(Jobs());
  const std::string before = ExportCsvText(cursor, ',');
  std::vector<std::string> lines;
  for (int i = 0; i < 1500; ++i) lines.push_back("\"J" + std::to_string(i) + "\",\"job\"");
  // CancelAt(1000) cancels at the report of 1000 records.
  CancelAt progress(1000);
  const CsvImportOutcome r =
      ImportCsvLines(dm_->Db(), {Jobs().Schema()}, cursor, lines, ',', progress);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cancelled);
  // A cancelled import counts no records.
  EXPECT_EQ(r.records, 0);
  EXPECT_EQ(r.message, kImportCancelled);
  ASSERT_FALSE(progress.reports.empty());
  // The first report recorded is 1000 out of 1500 lines.
  EXPECT_EQ(progress.reports.front(), std::make_pair(std::int64_t{1000}, std::int64_t{1500}));
  // Both the export and the stored count show only the KEEP record, nothing from the lines.
  EXPECT_EQ(ExportCsvText(cursor, ','), before);
  EXPECT_EQ(InstalledRows("JobCodes"), 1);
}

TEST_P(CsvTest, ACancelledExportLeavesNoFileOfItsOwn) {
  StartDataModule();
  dm_->Db().StartTransaction({Jobs().Schema()});  // one commit for the whole fill
  for (int i = 0; i < 1500; ++i) AddJob("J" + std::to_string(i), "job", "");
  dm_->Db().Commit();
  TableCursor cursor(Jobs());
  // Once with no file at the path and once over an existing one.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    const std::string path = root_ + "/jobs.csv";
    std::filesystem::remove(path);
    if (existing) WriteFile("jobs.csv", "old\r\n");
    CancelAt progress(1000);
    // A cancelled export throws OperationCancelled, where a cancelled import returns an outcome.
    EXPECT_THROW(ExportCsvFile(cursor, ',', path, progress), OperationCancelled);
    // Without a file before there is none after; an existing file keeps its old line.
    EXPECT_EQ(std::filesystem::exists(path), existing);
    if (existing) {
      EXPECT_EQ(ReadLines(path), std::vector<std::string>{"old\r"});
    }
    // root_ holds prog/, config/ and, in the second pass, the old file; any other entry would be a
    // leftover temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_),
                            std::filesystem::directory_iterator()),
              existing ? 3 : 2);  // prog/, config/ and the old file: no temporary file left
  }
  // Not cancelled: the whole export under the chosen name.
  CancelAt never(1'000'000);
  // A limit above the record count lets the export finish under the chosen name.
  EXPECT_EQ(ExportCsvFile(cursor, ',', root_ + "/jobs.csv", never), 1500);
  EXPECT_EQ(ReadLines(root_ + "/jobs.csv").size(), 1500u);
}

TEST_P(CsvTest, AQueryResultTakesNoImport) {
  StartDataModule();
  engine::Query q(dm_->Db());
  q.SetSql("SELECT * FROM JobCodes");
  q.Open();
  QueryCursor cursor(q);
  // Import through a QueryCursor is refused with its message, and no transaction is left open.
  CsvImportOutcome r = ImportCsvLines(dm_->Db(), {"JobCodes"}, cursor, {"A1,B2"}, ',');
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Cannot import into a Query");
  EXPECT_FALSE(dm_->Db().InTransaction());
}

TEST_P(CsvTest, AMissingImportFileIsNamed) {
  StartDataModule();
  TableCursor cursor(Jobs());
  CsvImportOutcome r =
      ImportCsvFile(dm_->Db(), {Jobs().Schema()}, cursor, root_ + "/none.csv", ',');
  EXPECT_FALSE(r.ok);
  // The message names the full missing path.
  EXPECT_EQ(r.message, root_ + "/none.csv does not exist");
}

// Bool runs every CsvTest with false and with true; TablesPlaceName names the two instances.
INSTANTIATE_TEST_SUITE_P(BackEnds, CsvTest, ::testing::Bool(), TablesPlaceName);

}  // namespace
}  // namespace tikora::admin::test
