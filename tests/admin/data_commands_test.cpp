// The headless data commands on a real data folder.
#include "admin/data_commands.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "admin/commands.h"
#include "admin/table_xlsx.h"
#include "admin_fixture.h"
#include "core/text_helpers.h"
#include "report/xlsx_writer.h"
#include "test_locations.h"
#include "xlsx_reader.h"

namespace tikora::admin::test {
namespace {

class DataCommandsTest : public AdminTest {
 protected:
  using Run = CommandRun;
  Run Command(std::vector<std::string> args) {
    Run r = RunCommandOn(program_, std::move(args));
    SetProgramFolder(program_);
    return r;
  }
  void Time(const std::string& account, const std::string& start, const std::string& end) {
    engine::Database db(data_);
    engine::Table t(db, "TimeHist");
    t.Open();
    AddTime(t, "ann", account, start, end);
  }
  std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(DataCommandsTest, EveryDataCommandRunsHeadless) {
  Time("ACC", "2023-01-10 09:00:00", "2023-01-10 17:00:00");
  Time("ACC", "2023-01-11 09:00:00", "2023-01-11 10:30:00");
  Time("ACC", "2023-02-01 09:00:00", "2023-02-01 10:00:00");
  const std::string csv = root_ + "/hist.csv";
  const std::string sql = root_ + "/q.sql";
  std::ofstream(sql) << "SELECT [Account], [Job_Code] FROM TimeHist WHERE [Account] = 'ACC'";
  const std::string bad_csv = root_ + "/bad.csv";
  std::ofstream(bad_csv) << "J1,One\r\nJ2,Two,notanumber\r\n";

  struct Step {
    std::vector<std::string> args;
    int status;
    const char* err_has;
    const char* out_has;
  } steps[] = {
      {{"export-csv", "TimeHist", csv}, 0, "3 records written", ""},
      {{"export-csv", "Items", root_ + "/items.csv"}, 1, "not exported", ""},
      {{"export-csv", "Nowhere", csv}, 1, "no table named", ""},
      {{"import-csv", "JobCodes", bad_csv}, 1, " at line: 2 J2,Two,notanumber", ""},
      {{"archive", "--from", "2023-01-01", "--to", "2023-01-31"},
       0,
       "2 records moved to Archive",
       ""},
      {{"unarchive", "--from", "2023-01-11", "--to", "2023-01-12"},
       0,
       "1 records moved to TimeHist",
       ""},
      {{"archive", "--from", "2023-13-01", "--to", "2023-01-31"}, 1, "2023-13-01", ""},
      {{"archive", "--to", "2023-01-31"}, 1, "needs --from", ""},
      {{"sql", sql}, 0, "", "\"ACC\",\"\"\r\n\"ACC\",\"\"\r\n"},
      {{"sql", root_ + "/none.sql"}, 1, "does not exist", ""},
      {{"timesheet-data", "--report", "1", "--from", "2023-01-01", "--to", "2023-02-28"},
       0,
       "",
       "\"ACC\""},
      {{"timesheet-data", "--report", "4", "--from", "2023-01-01", "--to", "2023-02-28"},
       1,
       "--report 1, 2 or 3",
       ""},
      {{"invoice", "--from", "2023-01-01", "--to", "2023-02-28"}, 1, "no invoice", ""},
      {{"invoice", "--from", "2023-01-01", "--to", "2023-02-28", "--number", "INV-7"},
       0,
       "2 time records",
       "INV-7\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + s.args[1]);
    Run r = Command(s.args);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_NE(r.err.find(s.err_has), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(s.out_has), std::string::npos) << r.out;
  }
  EXPECT_EQ(Slurp(csv).substr(0, 6), "\"1\",\"a");
  EXPECT_EQ(CountRows(data_, "JobCodes"), 0);
  EXPECT_EQ(CountRows(data_, "Archive"), 1);
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] = 'INV-7'"), 2);

  // The export carries the record numbers; imported records get numbers of their own, so the
  // time records read into the archive beside the one with the number 1.
  Run again = Command({"import-csv", "Archive", csv});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(CountRows(data_, "Archive"), 4);
  EXPECT_EQ(CountRows(data_, "Archive", "[ID] = 1"), 1);
}

TEST_F(DataCommandsTest, TheInvoiceCommandIssuesNumbersOnlyForWhatItBills) {
  Time("ACC", "2026-11-03 09:00:00", "2026-11-03 10:00:00");
  Time("ACC", "2026-11-06 09:00:00", "2026-11-06 10:00:00");
  Time("ACC", "2026-11-10 09:00:00", "2026-11-10 10:00:00");
  auto invoice = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "invoice");
    return Command(args);
  };
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* err_has;
    std::int64_t invoices;  // rows of Invoices afterwards
  } steps[] = {
      {{"--from", "2026-11-09", "--to", "2026-11-03", "--yes"}, 1, "before it starts", 0},
      {{"--from", "2026-11-04", "--to", "2026-11-05", "--yes"}, 1, "nothing to bill", 0},
      {{"--from", "2026-11-03", "--to", "2026-11-09", "--number", "2026000001"}, 0, "2 time", 1},
      // A reprint by its number asks first and records nothing.
      {{"--from", "2026-11-03", "--to", "2026-11-09", "--number", "2026000001", "--yes"},
       0,
       "printed before",
       1},
      {{"--from", "2026-11-05", "--to", "2026-11-12", "--yes"},
       0,
       "1 time record and 0 expenses of this period already belong to invoice 2026000001",
       2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[1] + " " + s.args[3]);
    Run r = invoice(s.args);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_NE(r.err.find(s.err_has), std::string::npos) << r.err;
    EXPECT_EQ(CountRows(data_, "Invoices"), s.invoices);
  }
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] = '2026000001'"), 2);
}

TEST_F(DataCommandsTest, CheckWarnsOfStoredRecordsEndingBeforeTheirStart) {
  Time("ACC", "2023-01-10 09:00:00", "2023-01-10 17:00:00");
  Time("ACC", "2023-01-11 13:00:00", "2023-01-11 11:00:00");
  Time("ACC", "2023-01-12 13:00:00", "2023-01-12 11:00:00");
  Run r = Command({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: TimeHist holds 2 records ending before its start, ID 2, 3\n"),
            std::string::npos)
      << r.err;
}

TEST_F(DataCommandsTest, TheReportCommandRunsACatalogueEntryIntoAFile) {
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install" / "TIKReports", program_ + "TIKReports",
           fs::copy_options::recursive);
  for (const auto& [id, title] : {std::pair{1, "Time sheet"}, std::pair{4, "Detail"}}) {
    AddRow(data_, "Reports",
           {{"ReportID", Value::Integer(id)},
            {"ReportTitle", Value::Text(title)},
            {"Visible", Value::Boolean(true)}});
  }
  Time("ACC", "2023-01-10 09:00:00", "2023-01-10 17:00:00");
  Time("OTHER", "2023-01-11 09:00:00", "2023-01-11 10:30:00");
  const std::string csv = root_ + "/detail.csv";
  const std::string pdf = root_ + "/sheet.pdf";
  const std::vector<std::string> period = {"--from", "2023-01-09", "--to", "2023-01-15"};
  auto with_period = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, period.begin(), period.end());
    return args;
  };
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* err_has;
  } steps[] = {
      {with_period({"report", "--id", "4", "--account", "ACC", "--format", "CSV", "--out", csv}), 0,
       "1 page of \"Detail Time Report for period\" written"},
      {with_period({"report", "--id", "1", "--format", "pdf", "--out", pdf}), 0, "1 page"},
      {with_period({"report", "--id", "5", "--format", "pdf", "--out", pdf}), 1,
       "lists no report with ID 5"},
      {with_period({"report", "--id", "4", "--format", "doc", "--out", csv}), 1, "--format pdf"},
      {with_period({"report", "--id", "4", "--file", "x.frf", "--format", "pdf", "--out", csv}), 1,
       "--id N or --file F"},
      {with_period({"report", "--id", "4x", "--format", "pdf", "--out", csv}), 1, "--id needs"},
      {with_period({"report", "--id", "4", "--format", "pdf"}), 1, "--out FILE"},
      {{"report", "--id", "4", "--from", "2023-02-01", "--to", "2023-01-31", "--format", "pdf",
        "--out", csv},
       1,
       "--to is before --from"},
      {with_period({"report", "--file", root_ + "/none.frf", "--format", "pdf", "--out", pdf}), 1,
       "Could not find report file: "},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::PrintToString(s.args));
    Run r = Command(s.args);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_NE(r.err.find(s.err_has), std::string::npos) << r.err;
  }
  const std::string detail = Slurp(csv);
  EXPECT_NE(detail.find("ACC"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("OTHER"), std::string::npos) << detail;
  EXPECT_EQ(Slurp(pdf).substr(0, 5), "%PDF-");
  // The time sheet marked the week's two records printed.
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Printed] = True"), 2);
}

// The workbook at `path` as a reader sees it (one sheet); `skipped` when no reader is installed.
tikora::test::XlsxSheet ReadSheet(const std::string& path, bool& skipped) {
  tikora::test::XlsxContent content =
      tikora::test::ReadXlsx(std::string(TIKORA_SOURCE_DIR) + "/tests/xlsx_dump.py", path);
  skipped = !content.reader_found;
  if (skipped) return {};
  EXPECT_TRUE(content.read) << content.error;
  EXPECT_EQ(content.sheets.size(), 1u);
  return content.sheets.empty() ? tikora::test::XlsxSheet{} : content.sheets.front();
}

// "type value" of a cell, "-" for none.
std::string TypeAndValue(const tikora::test::XlsxSheet& sheet, int row, int column) {
  const tikora::test::XlsxCell* c = sheet.At(row, column);
  return c == nullptr ? "-" : c->type + " " + c->value;
}

TEST_F(DataCommandsTest, ExportXlsxWritesATypedSheetUnderItsFieldNames) {
  {
    engine::Database db(data_);
    engine::Table t(db, "TimeHist");
    t.Open();
    AddTime(t, "ann", "ACC", "2024-03-01 09:00:00", "2024-03-01 17:30:00");
    t.Edit();
    t.SetFieldValue("Comments", Value::Text("=HYPERLINK(\"http://x\",\"y\") Grüße"));
    t.SetFieldValue("Billable", Value::Boolean(true));
    t.Post();
    AddTime(t, "bob", "ACC", "2024-03-02 08:15:00");  // still running: no end
  }
  const std::string out = root_ + "/hist.xlsx";
  Run r = Command({"export-xlsx", "TimeHist", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 records written to " + out), std::string::npos) << r.err;
  bool skipped = false;
  const tikora::test::XlsxSheet sheet = ReadSheet(out, skipped);
  if (skipped) GTEST_SKIP() << "python3 with openpyxl (python3-openpyxl) is not installed";
  EXPECT_EQ(sheet.name, "TimeHist");
  EXPECT_EQ(sheet.frozen, "A2");
  EXPECT_EQ(sheet.Rows(), 3);
  std::map<std::string, int> column;  // by field name, from the heading row
  for (int c = 1; sheet.At(1, c) != nullptr; ++c) {
    const std::string& json = sheet.At(1, c)->value;
    column[json.substr(1, json.size() - 2)] = c;
  }
  ASSERT_EQ(column.size(), 14u);
  const std::string date_time = report::XlsxDateFormat() + " " + report::XlsxTimeFormat();
  EXPECT_EQ(TypeAndValue(sheet, 2, column["ID"]), "int 1");
  EXPECT_EQ(TypeAndValue(sheet, 2, column["User ID"]), "str \"ann\"");
  EXPECT_EQ(TypeAndValue(sheet, 2, column["Start Time"]), "datetime \"2024-03-01T09:00:00\"");
  EXPECT_EQ(sheet.At(2, column["Start Time"])->format, date_time);
  EXPECT_EQ(TypeAndValue(sheet, 2, column["End Time"]), "datetime \"2024-03-01T17:30:00\"");
  EXPECT_EQ(TypeAndValue(sheet, 2, column["Comments"]),
            "str \"=HYPERLINK(\\\"http://x\\\",\\\"y\\\") Grüße\"");
  EXPECT_EQ(TypeAndValue(sheet, 2, column["Billable"]), "bool true");
  EXPECT_EQ(TypeAndValue(sheet, 3, column["End Time"]), "-");  // empty field, empty cell
  EXPECT_EQ(TypeAndValue(sheet, 3, column["ID"]), "int 2");

  // Every table is exported, Items and Reports too; a file that cannot be written is named.
  EXPECT_EQ(Command({"export-xlsx", "Items", root_ + "/items.xlsx"}).status, 0);
  Run bad = Command({"export-xlsx", "TimeHist", root_ + "/no/such/folder/x.xlsx"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(root_ + "/no/such/folder/x.xlsx"), std::string::npos) << bad.err;
  EXPECT_EQ(XlsxDefaultFileName(3), "TimeHist.xlsx");
  EXPECT_EQ(XlsxDefaultFileName(13), "Query.xlsx");
}

TEST_F(DataCommandsTest, TheReportCommandWritesATypedWorkbook) {
  fs::copy(fs::path(TIKORA_SOURCE_DIR) / "install" / "TIKReports", program_ + "TIKReports",
           fs::copy_options::recursive);
  AddRow(data_, "Reports",
         {{"ReportID", Value::Integer(4)},
          {"ReportTitle", Value::Text("Detail")},
          {"Visible", Value::Boolean(true)}});
  Time("ACC", "2023-01-10 09:00:00", "2023-01-10 17:15:00");
  Time("=1+1", "2023-01-11 09:00:00", "2023-01-11 10:30:00");
  const std::string out = root_ + "/detail.xlsx";
  Run r = Command({"report", "--from", "2023-01-09", "--to", "2023-01-15", "--id", "4", "--format",
                   "xlsx", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  bool skipped = false;
  const tikora::test::XlsxSheet sheet = ReadSheet(out, skipped);
  if (skipped) GTEST_SKIP() << "python3 with openpyxl (python3-openpyxl) is not installed";
  EXPECT_EQ(sheet.name, "Detail Time Report for period");
  // The title and period above the column headings, which stay in view.
  int h = 1;  // the headings' row
  while (h < 6 && TypeAndValue(sheet, h, 1) != "str \"Start\"") ++h;
  ASSERT_LT(h, 6);
  EXPECT_EQ(TypeAndValue(sheet, h - 2, 1), "str \"Detail Time Report for period\"");
  EXPECT_EQ(sheet.frozen, "A" + std::to_string(h + 1));
  EXPECT_EQ(TypeAndValue(sheet, h, 8), "str \"Hours\"");
  // The day's group header, its record, its total.
  EXPECT_EQ(TypeAndValue(sheet, h + 1, 1), "datetime \"2023-01-10T00:00:00\"");
  EXPECT_EQ(TypeAndValue(sheet, h + 2, 1), "time \"09:00:00\"");
  EXPECT_EQ(TypeAndValue(sheet, h + 2, 4), "str \"ACC\"");
  EXPECT_EQ(TypeAndValue(sheet, h + 2, 8), "float 8.25");
  EXPECT_EQ(sheet.At(h + 2, 8)->format, "#,##0.00");
  EXPECT_EQ(TypeAndValue(sheet, h + 3, 8), "float 8.25");
  EXPECT_EQ(TypeAndValue(sheet, h + 5, 4), "str \"=1+1\"");
  // The period's total under the Hours column.
  bool found_total = false;
  for (int row = h + 6; row <= sheet.Rows(); ++row)
    found_total = found_total || TypeAndValue(sheet, row, 8) == "float 9.75";
  EXPECT_TRUE(found_total);

  // The weekly time sheet prints its hours with the program's report functions: numbers too.
  AddRow(data_, "Reports",
         {{"ReportID", Value::Integer(1)},
          {"ReportTitle", Value::Text("Time sheet")},
          {"Visible", Value::Boolean(true)}});
  const std::string sheet_out = root_ + "/sheet.xlsx";
  Run week = Command({"report", "--from", "2023-01-09", "--to", "2023-01-15", "--id", "1",
                      "--format", "xlsx", "--out", sheet_out});
  ASSERT_EQ(week.status, 0) << week.err;
  const tikora::test::XlsxSheet time_sheet = ReadSheet(sheet_out, skipped);
  int hours_cells = 0;
  for (const auto& [at, cell] : time_sheet.cells)
    hours_cells += cell.type == "float" && cell.value == "8.25" && cell.format == "#,##0.00";
  EXPECT_GE(hours_cells, 3);  // the day, the row's week, the day's total and the week's total
}

// Damaged table files: 2000 time records, then one page of a b-tree of TimeHist.DAT
// overwritten, as a disk or a crash can leave it.
class DamagedTableTest : public DataCommandsTest {
 protected:
  static constexpr int kRecords = 2000;
  void SetUp() override {
    DataCommandsTest::SetUp();
    engine::Database db(data_);
    engine::Table t(db, "TimeHist");
    t.Open();
    db.StartTransaction({"TimeHist"});
    for (int i = 0; i < kRecords; ++i)
      AddTime(t, "ann", "ACC" + std::to_string(i % 9), "2024-03-04 09:00:00",
              "2024-03-04 10:00:00");
    db.Commit();
  }
  // Overwrites the `nth` leaf page of the b-tree `name` with `fill`, or with random bytes when
  // `fill` is empty.
  void OverwriteLeafPage(const std::string& name, int nth, char fill) {
    const std::string path = data_ + "TimeHist.DAT";
    int page = 0;
    {
      sqlite3* raw = nullptr;
      sqlite3_open(path.c_str(), &raw);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(raw,
                         "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' "
                         "ORDER BY pageno LIMIT 1 OFFSET ?",
                         -1, &s, nullptr);
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 2, nth);
      if (sqlite3_step(s) == SQLITE_ROW) page = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
      sqlite3_close(raw);
    }
    ASSERT_GT(page, 0);
    std::string bytes(4096, fill);
    if (fill == '\0') {
      std::mt19937 random(static_cast<unsigned>(page));
      for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The IDs of an exported time history, in file order.
  std::vector<std::int64_t> ExportedIds(const std::string& path) {
    std::vector<std::int64_t> ids;
    for (const std::string& line : ReadLines(path))
      ids.push_back(std::stoll(CsvField(line, ',', 0)));
    return ids;
  }
};

TEST_F(DamagedTableTest, DamageIsFoundAndRepairedBeforeAnExportUsesTheData) {
  struct Case {
    const char* btree;  // whose page is overwritten
    char fill;          // '\0': random bytes
    bool every_record;  // all records survive (the rows themselves were not hit)
  };
  const Case cases[] = {
      {"TimeHist$Account", '\0', true},  // an index page: rows and their order would be wrong
      {"TimeHist", '\0', false},         // a data page: its records are lost
      {"TimeHist", '\x5a', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.btree) + (c.fill ? " filled" : " random"));
    TearDown();
    SetUp();
    OverwriteLeafPage(c.btree, 3, c.fill);
    const std::string out = root_ + "/hist.csv";
    Run r = Command({"export-csv", "TimeHist", out});
    std::vector<std::int64_t> ids = ExportedIds(out);
    std::sort(ids.begin(), ids.end());
    // Never an empty record, a duplicate or an ID that was not there.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    ASSERT_FALSE(ids.empty());
    EXPECT_GE(ids.front(), 1);
    EXPECT_LE(ids.back(), kRecords);
    // Damage is never silent: the command fails even when every record was recovered.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(fs::exists(data_ + "TimeHist.DAT.damaged"));
    if (c.every_record) {
      EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRecords));
      EXPECT_NE(r.err.find("all 2000 of its records were recovered"), std::string::npos) << r.err;
    } else {
      // Lost records fail the command, with both counts; the damaged file is kept.
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_LT(ids.size(), static_cast<std::size_t>(kRecords));
      EXPECT_NE(r.err.find(std::to_string(ids.size()) + " of its 2000 records could be recovered"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(fs::exists(data_ + "TimeHist.DAT.damaged"));
    }
    // The repaired table is sound: the next command has nothing to repair.
    Run again = Command({"export-csv", "TimeHist", out});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ExportedIds(out).size(), ids.size());
  }
}

// Damage beyond what a count can show: the end of the file cut off, the file header overwritten,
// a record's end time changed in place (its indexes then disagree with it). `check` finds each
// and names the table; the next command repairs it, says what it recovered and fails.
TEST_F(DamagedTableTest, CheckNamesEveryDamagedTableAndTheRepairFailsTheCommand) {
  std::string path;  // in the data folder of the case's run
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* told;     // in the repair's message
    std::size_t records;  // exported after the repair
  };
  auto overwrite = [&](std::size_t at, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const Case cases[] = {
      {"end cut off", [&] { fs::resize_file(path, fs::file_size(path) - 64 * 1024); },
       "records could be recovered", 0},
      {"header overwritten", [&] { overwrite(0, std::string(70, '0')); },
       "all 2000 of its records were recovered", kRecords},
      {"end time changed in place",
       [&] {
         // Start and end lie side by side only in a record, never in an index entry.
         const std::size_t at = Slurp(path).find("2024-03-04 09:00:00.0002024-03-04 10:00:00.000");
         ASSERT_NE(at, std::string::npos);
         overwrite(at + 23 + 11, "19");
       },
       "all 2000 of its records were recovered", kRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    path = data_ + "TimeHist.DAT";
    EXPECT_EQ(Command({"check"}).status, 0);
    c.damage();
    Run check = Command({"check"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.err.find("TimeHist is damaged"), std::string::npos) << check.err;

    const std::string out = root_ + "/hist.csv";
    Run r = Command({"export-csv", "TimeHist", out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(path + ".damaged"));
    const std::size_t exported = ExportedIds(out).size();
    if (c.records > 0)
      EXPECT_EQ(exported, c.records);
    else
      EXPECT_LT(exported, static_cast<std::size_t>(kRecords));
    // Both counts: what was recovered and what the file held (exact, or as the most it held).
    EXPECT_NE(r.err.find(std::to_string(exported)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2000"), std::string::npos) << r.err;
    // Every message names the table it is about.
    std::istringstream messages(r.err);
    for (std::string line; std::getline(messages, line);) {
      if (line.starts_with("error:") || line.starts_with("warning:")) {
        EXPECT_NE(line.find("TimeHist"), std::string::npos) << r.err;
      }
    }
    // Repaired: the next check and command find nothing.
    EXPECT_EQ(Command({"check"}).status, 0);
    EXPECT_EQ(Command({"export-csv", "TimeHist", out}).status, 0);
  }
}

// Rows lost in a repair at start may include billed stamps: that session issues no invoice
// number; the next one, over the repaired table, does.
TEST_F(DamagedTableTest, AnInvoiceIsRefusedInTheSessionWhoseRepairLostRows) {
  const std::string path = data_ + "TimeHist.DAT";
  fs::resize_file(path, fs::file_size(path) - 64 * 1024);
  const std::vector<std::string> invoice = {"invoice", "--from",     "2024-03-01",
                                            "--to",    "2024-03-31", "--yes"};
  Run refused = Command(invoice);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("TimeHist is damaged; repair it before invoicing"), std::string::npos)
      << refused.err;
  EXPECT_EQ(CountRows(data_, "Invoices"), 0);
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] <> Null"), 0);

  Run next = Command(invoice);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(CountRows(data_, "Invoices"), 1);
}

TEST_F(DataCommandsTest, HelpNamesTheDataCommands) {
  Run r = Command({"--help"});
  for (const auto& name : DataCommandNames())
    EXPECT_NE(r.out.find("  " + name + " "), std::string::npos) << name;
}

}  // namespace
}  // namespace tikora::admin::test
