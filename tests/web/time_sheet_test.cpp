// The time sheet page: the week shown, its grid, and saving it.

#include <map>
#include <optional>
#include <regex>

#include "web_fixture.h"

namespace tikora::web::test {
namespace {

// Logged-in fixture for the time sheet page: every test acts as alice, reads the week through
// Sheet, writes it through Save, and checks the result by reading TimeHist.DAT directly. Grid
// cells are named D<day><row>, so "D2150" is day 2 of row 150 and "D110" is day 1 of row 10;
// Account<row>, JobCode<row>, Client<row> and Comments<row> name a row's group and comment.
class TimeSheetTest : public WebTest {
 protected:
  // The base SetUp builds the folder, tables and clock before the log-in, and LogIn keeps the
  // session cookie and form token that Post and Get send with every later request.
  void SetUp() override {
    WebTest::SetUp();
    LogIn("alice", "secret");
  }
  // Asks for the sheet of the week that holds date; any day of a week gives the same page, as the
  // first test shows.
  Response Sheet(const std::string& date) {
    return Get({{"Page", "Main"}, {"Action", "tsheet"}, {"Dte", date}});
  }
  // Page and TSDate are appended after the cells, so a test that must post its own TSDate calls
  // Post directly; Post then adds the session's csrf_token.
  Response Save(const std::string& first_date, Fields cells) {
    cells.emplace_back("Page", "TSheet");
    cells.emplace_back("TSDate", first_date);
    return Post(cells);
  }
  // The value of a grid input, or "<none>" when the input has no value.
  static std::string Cell(const std::string& body, const std::string& name) {
    // The closing quote is part of the key, so a search for D1 does not stop at D10.
    const std::string key = "name=\"" + name + "\"";
    const std::size_t at = body.find(key);
    // "<missing>" tells an absent input apart from an empty one;
    // EmptyWeekStartsFromTheDefaultSheet relies on it to show that the grid stops at row 9.
    if (at == std::string::npos) return "<missing>";
    // The end of the input's own tag: a value attribute found past it belongs to a later tag, so
    // the input counts as having none.
    const std::size_t end = body.find('>', at);
    const std::size_t value = body.find(" value=\"", at);
    if (value == std::string::npos || value > end) return "<none>";
    // Skips the 8 characters of ` value="` and returns the text up to the next quote, so
    // `name="D10" value="8">` gives "8". The text is returned still escaped, e.g. "a;
    // &quot;b&quot;".
    return body.substr(value + 8, body.find('"', value + 8) - value - 8);
  }
  // The fields a browser posts from a page's grid: each input's value, each list's selected
  // option (else its first; a list without options posts nothing).
  static Fields GridFields(const std::string& body) {
    // Undoes the page's HTML escaping; &amp; is replaced last so that text such as "&amp;lt;" ends
    // as "&lt;" and not "<".
    auto unescape = [](std::string text) {
      for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
               {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
          text.replace(at, entity.size(), character);
      }
      return text;
    };
    Fields fields;
    // Matches either a whole select list (name in group 1, its options in group 2) or an input
    // (name in group 3, optional value in group 4); the value attribute must follow the name
    // directly.
    static const std::regex control(
        "<SELECT name=\"(\\w+)\">(.*?)</SELECT>|<INPUT[^>]* name=\"(\\w+)\"(?: "
        "value=\"([^\"]*)\")?>");
    // Group 1 is set only on the selected option; group 2 is the option's text.
    static const std::regex option("<OPTION( SELECTED)?>([^<]*)</OPTION>");
    for (std::sregex_iterator it(body.begin(), body.end(), control), end; it != end; ++it) {
      const std::smatch& m = *it;
      if (m[3].matched) {
        // The page's own csrf_token is dropped because Post appends the session's token, which
        // would otherwise be posted twice. An input without a value posts the empty string, since
        // an unmatched group converts to an empty string.
        if (m[3] != "csrf_token") fields.emplace_back(m[3], unescape(m[4]));
        continue;
      }
      const std::string options = m[2];
      std::optional<std::string> chosen;
      // The outer loop's default-constructed end works as end-of-sequence for this iterator too.
      // The first option is kept until a selected one appears, which replaces it and ends the
      // search.
      for (std::sregex_iterator o(options.begin(), options.end(), option); o != end; ++o) {
        if (!chosen || (*o)[1].matched) chosen = (*o)[2];
        if ((*o)[1].matched) break;
      }
      // A list without options leaves chosen empty and contributes no field, as a browser would.
      if (chosen) fields.emplace_back(m[1], unescape(*chosen));
    }
    return fields;
  }
  // Changes every field of that name and never adds one, so setting a name the page did not render
  // has no effect; tests set only cells of rows the grid pads in.
  static void Set(Fields& fields, const std::string& name, const std::string& value) {
    for (auto& field : fields)
      if (field.first == name) field.second = value;
  }
  // Adds a closed whole-day entry with more fields set.
  void AddSheetEntry(const std::string& day, const std::string& end, const std::string& account,
                     const std::string& job_code, const std::string& client,
                     const std::map<std::string, engine::Value>& more = {}) {
    // The entry starts at midnight of day and ends at end, which makes it a whole-day entry of the
    // sheet; fields in more are set last and can override the ones set before.
    engine::Database db(folder_ + "TIKData");
    engine::Table t(db, "TimeHist.DAT");
    t.Open();
    t.Append();
    t.SetFieldValue("User ID", engine::Value::Text("alice"));
    t.SetFieldValue("Account", engine::Value::Text(account));
    // An empty job code or client leaves the field unset instead of storing empty text.
    if (!job_code.empty()) t.SetFieldValue("Job_Code", engine::Value::Text(job_code));
    if (!client.empty()) t.SetFieldValue("ClientID", engine::Value::Text(client));
    t.SetFieldValue("Start Time", engine::Value::Date(At(day + " 00:00")));
    t.SetFieldValue("End Time", engine::Value::Date(At(end)));
    for (const auto& [field, value] : more) t.SetFieldValue(field, value);
    t.Post();
  }
  // "ID account/job/client start-end comment" of every entry, in ID order.
  std::vector<std::string> Stored() {
    engine::Database db(folder_ + "TIKData");
    engine::Table t(db, "TimeHist.DAT");
    t.Open();
    std::vector<std::string> lines;
    auto text = [&](const char* field) { return t.FieldValue(field).AsText(); };
    for (t.First(); !t.Eof(); t.Next()) {
      // For a start of "2020-03-02 00:00" and an end of "2020-03-02 08:00", substr(5, 11) gives
      // "03-02 00:00" and substr(11, 5) gives "08:00"; empty job code and client leave adjacent
      // slashes, as in "1 ADMIN// 03-02 00:00-08:00 a".
      lines.push_back(
          text("ID") + " " + text("Account") + "/" + text("Job_Code") + "/" + text("ClientID") +
          " " + FormatIsoTimestamp(t.FieldValue("Start Time").AsDateTime()).substr(5, 11) + "-" +
          FormatIsoTimestamp(t.FieldValue("End Time").AsDateTime()).substr(11, 5) +
          (text("Comments").empty() ? "" : " " + text("Comments")));
    }
    return lines;
  }

  // Start and end of each entry in ID order, so an entry changed in place keeps its position while
  // a removed and re-added one would move to the end.
  std::vector<std::pair<std::string, std::string>> Spans() {
    std::vector<std::pair<std::string, std::string>> spans;
    for (const Entry& e : Entries()) spans.emplace_back(e.start, e.end);
    return spans;
  }
};

// Row 0 fills Monday (D10) and Wednesday (D30), row 1 Tuesday (D21), and row 2 has hours but no
// account; 4.5 hours on Wednesday 2020-03-04 is stored as 00:00 to 04:30.
TEST_F(TimeSheetTest, SavedRowsComeBackInTheirDayColumns) {
  const Response saved = Save("2020-03-02", {{"Account0", "ADMIN"},
                                             {"JobCode0", "DESIGN"},
                                             {"D10", "8"},
                                             {"D30", "4.5"},
                                             {"Comments0", "a; \"b\""},
                                             {"Account1", "ADMIN"},
                                             {"JobCode1", "PROGRAM"},
                                             {"D21", "2"},
                                             {"D12", "7"}});
  // A complete save answers with the main page, whose template starts with "MAIN|".
  EXPECT_NE(saved.Body().find("MAIN|"), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"2020-03-02 00:00", "2020-03-02 08:00"},
      {"2020-03-04 00:00", "2020-03-04 04:30"},
      {"2020-03-03 00:00", "2020-03-03 02:00"}};
  EXPECT_EQ(Spans(), expected) << "row 2 has no charge account and is skipped";
  EXPECT_EQ(Entries()[0].comments, "a; \"b\"");

  const Response sheet = Sheet("2020-03-04");  // any day of the week shows the whole week
  const std::string& body = sheet.Body();
  // Wednesday 2020-03-04 was asked for and Monday 2020-03-02 is shown, since with no DayOfWeek set
  // the week starts on Monday.
  EXPECT_EQ(Part(body, "date"), "2020-03-02");
  EXPECT_NE(body.find("Mo,Tu,We,Th,Fr,Sa,Su"), std::string::npos);
  // The account list opens with an empty option, so an unused row posts no account; row 0's stored
  // ADMIN is the selected one.
  EXPECT_NE(
      body.find("<SELECT name=\"Account0\">\t\t\t<OPTION></OPTION>\t\t\t<OPTION SELECTED>ADMIN"),
      std::string::npos);
  EXPECT_NE(body.find("<OPTION SELECTED>PROGRAM</OPTION></SELECT>"), std::string::npos);
  const struct {
    const char* name;
    const char* value;
  } cells[] = {{"D10", "8"},     {"D20", ""}, {"D30", "4.5"}, {"Comments0", "a; &quot;b&quot;"},
               {"D21", "2"},     {"D11", ""}, {"D12", ""},    {"D19", ""},
               {"Comments9", ""}};
  for (const auto& cell : cells) {
    // Hours are written in the locale's decimal notation.
    std::string value = cell.value;
    // FormatLocaleFloat yields the expected text, so the check holds in a locale that writes 4,5.
    if (value == "4.5") value = FormatLocaleFloat(4.5);
    EXPECT_EQ(Cell(body, cell.name), value) << cell.name;
  }
}

TEST_F(TimeSheetTest, SavingReplacesTheWeeksEntriesOfTheRow) {
  // The same row is saved twice; the second save matches the week's existing whole-day entries and
  // stores no duplicates.
  const Fields row{{"Account0", "ADMIN"}, {"D10", "8"}, {"D20", "6"}};
  Save("2020-03-02", row);
  Save("2020-03-02", row);
  EXPECT_EQ(Entries().size(), 2u) << "posting the pre-filled sheet back stores nothing twice";

  // Entries the save must leave alone: one not starting at midnight, one of another user and one
  // in the following week.
  AddEntry("alice", "ADMIN", "2020-03-03 09:00", "2020-03-03 10:00");  // a punched entry
  AddEntry("bob", "ADMIN", "2020-03-03 00:00", "2020-03-03 05:00");    // another user's
  AddEntry("alice", "ADMIN", "2020-03-09 00:00", "2020-03-09 03:00");  // the next week's
  // D10 7.5 cuts Monday's entry to 00:00 to 07:30 and the cleared D20 removes Tuesday's; Monday
  // keeps its first place in ID order, so it was changed rather than replaced.
  Save("2020-03-02", {{"Account0", "ADMIN"}, {"D10", "7.5"}, {"D20", ""}});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"2020-03-02 00:00", "2020-03-02 07:30"},  // changed in place
      {"2020-03-03 09:00", "2020-03-03 10:00"},
      {"2020-03-03 00:00", "2020-03-03 05:00"},
      {"2020-03-09 00:00", "2020-03-09 03:00"}};
  EXPECT_EQ(Spans(), expected) << "the cleared cell removed its hours; other entries stay";
}

// Rows 0 and 1 belong to one group (ADMIN with no job code or client), giving three entries: 8 h
// with comment a, then 2 h and 4 h with comment b.
TEST_F(TimeSheetTest, RowsOfOneGroupAreStoredTogether) {
  Save("2020-03-02", {{"Account0", "ADMIN"},
                      {"D10", "8"},
                      {"Comments0", "a"},
                      {"Account1", "ADMIN"},
                      {"D11", "2"},
                      {"D21", "4"},
                      {"Comments1", "b"}});
  const std::vector<std::string> stored = {"1 ADMIN// 03-02 00:00-08:00 a",
                                           "2 ADMIN// 03-02 00:00-02:00 b",
                                           "3 ADMIN// 03-03 00:00-04:00 b"};
  EXPECT_EQ(Stored(), stored) << "the second row keeps the first row's hours";

  // The sheet shows the group once, with the day's entries added up; posted back as shown, it
  // changes nothing.
  const std::string body = Sheet("2020-03-02").Body();
  // The group is merged into row 0: Monday shows 8 + 2 = 10, Tuesday 4, and row 1 becomes empty.
  EXPECT_EQ(Cell(body, "D10"), "10");
  EXPECT_EQ(Cell(body, "D20"), "4");
  EXPECT_EQ(Cell(body, "D11"), "");
  // Posted back, the grid gives the same total per day, so no entry is rewritten and the IDs stay.
  Fields fields = GridFields(body);
  Save("2020-03-02", fields);
  EXPECT_EQ(Stored(), stored);

  // A changed day: its first entry takes the hours and the row's comment, the other goes.
  Set(fields, "D10", "5");
  // Monday drops from 10 to 5: entry 1 is cut to 05:00 and takes comment b, entry 2 is removed,
  // and Tuesday's entry 3 is untouched.
  Save("2020-03-02", fields);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1 ADMIN// 03-02 00:00-05:00 b",
                                                "3 ADMIN// 03-03 00:00-04:00 b"}));
}

// Each case stores one 8 h ADMIN/DESIGN Monday entry with a mark, an item and a comment, posts the
// grid back with Monday set to posted, and adds a WEBSITE row with one hour on Wednesday that must
// be stored whatever happens to the first row. An invoice always locks a changed entry;
// synchronised and printed entries are locked only when AllowSynchEdits or AllowPrintedEdits is
// "0".
TEST_F(TimeSheetTest, UnchangedEntriesKeepTheirMarksAndLockedOnesStay) {
  using engine::Value;
  struct Case {
    const char* field;  // the mark of the stored entry
    Value value;
    std::map<std::string, std::string> settings;
    const char* posted;   // the Monday cell posted back
    const char* message;  // nullptr: stored
  };
  const Case cases[] = {
      {"Invoice", Value::Text("INV-1"), {}, "8", nullptr},  // unchanged: touched not at all
      {"Invoice", Value::Text("INV-1"), {}, "6", "is locked (invoice INV-1)."},
      {"Invoice", Value::Text("INV-1"), {}, "", "is locked (invoice INV-1)."},
      {"Synch", Value::Boolean(true), {{"AllowSynchEdits", "0"}}, "6", "is locked (synchronised)."},
      {"Printed", Value::Boolean(true), {{"AllowPrintedEdits", "0"}}, "", "is locked (printed)."},
      {"Synch", Value::Boolean(true), {}, "6", nullptr},
      {"Printed", Value::Boolean(true), {}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.posted);
    Settings(c.settings);
    AddSheetEntry(
        "2020-03-02", "2020-03-02 08:00", "ADMIN", "DESIGN", "",
        {{c.field, c.value}, {"Item", Value::Text("KM")}, {"Comments", Value::Text("day")}});
    // The grid shows the stored entry in row 0, leaving row 1 free for the second group.
    Fields fields = GridFields(Sheet("2020-03-02").Body());
    Set(fields, "D10", c.posted);
    Set(fields, "Account1", "WEBSITE");  // another group
    Set(fields, "D31", "1");
    const std::string body = Save("2020-03-02", fields).Body();

    engine::Database db(folder_ + "TIKData");
    engine::Table t(db, "TimeHist.DAT");
    t.Open();
    t.First();
    // A locked case must name the entry and the reason; the others must show no refusal at all.
    if (c.message != nullptr) {
      EXPECT_NE(body.find("This row was not saved: the entry of ADMIN / DESIGN on 2020-03-02 " +
                          std::string(c.message)),
                std::string::npos)
          << body.substr(0, 300);
    } else {
      EXPECT_EQ(body.find("not saved"), std::string::npos);
    }
    // The entry keeps its 8 hours when locked or posted unchanged; it is removed only when
    // unlocked and cleared, and then the WEBSITE entry is the first record left.
    const bool stays = c.message != nullptr || std::string(c.posted) == "8";
    const bool removed = c.message == nullptr && std::string(c.posted).empty();
    if (removed) {
      EXPECT_EQ(t.FieldValue("Account").AsText(), "WEBSITE");
    } else {
      EXPECT_EQ(FormatIsoTimestamp(t.FieldValue("End Time").AsDateTime()).substr(11, 5),
                stays ? "08:00" : "06:00");
      // A change of hours keeps the mark, item and comment, e.g. the synchronised case without the
      // setting ends at 06:00 with Synch still true.
      EXPECT_EQ(t.FieldValue(c.field), c.value) << "the mark stays";
      EXPECT_EQ(t.FieldValue("Item").AsText(), "KM");
      EXPECT_EQ(t.FieldValue("Comments").AsText(), "day");
    }
    // The WEBSITE entry was added last, so it holds the highest ID.
    t.Last();
    EXPECT_EQ(t.FieldValue("Account").AsText(), "WEBSITE") << "the other row is stored";
    t.Close();
    Settings({});
    ASSERT_TRUE(ExecOnTimeHist("DELETE FROM TimeHist"));  // an empty history for the next case
  }
}

// Two ADMIN entries with comment old form row 0; an invoiced WEBSITE entry with comment keep forms
// row 1, listed after ADMIN in code order.
TEST_F(TimeSheetTest, AnEditedCommentReachesEveryEntryOfTheRow) {
  AddSheetEntry("2020-03-02", "2020-03-02 08:00", "ADMIN", "", "",
                {{"Comments", engine::Value::Text("old")}});
  AddSheetEntry("2020-03-03", "2020-03-03 04:00", "ADMIN", "", "",
                {{"Comments", engine::Value::Text("old")}});
  AddSheetEntry(
      "2020-03-02", "2020-03-02 02:00", "WEBSITE", "", "",
      {{"Comments", engine::Value::Text("keep")}, {"Invoice", engine::Value::Text("INV-9")}});
  const std::vector<std::string> before = Stored();
  Fields fields = GridFields(Sheet("2020-03-02").Body());
  Set(fields, "Comments0", "new words");
  std::string body = Save("2020-03-02", fields).Body();
  EXPECT_EQ(body.find("not saved"), std::string::npos);
  std::vector<std::string> expected = before;  // same entries (IDs), hours and other rows
  // Entries 0 and 1 in ID order are the ADMIN ones; only their comment changes, while hours and
  // IDs stay.
  for (int i = 0; i < 2; ++i) expected[i].replace(expected[i].rfind("old"), 3, "new words");
  EXPECT_EQ(Stored(), expected);

  // The comment of an invoiced entry is billed as it stands.
  fields = GridFields(Sheet("2020-03-02").Body());
  // Row 1 holds the invoiced WEBSITE entry, so changing only its comment is refused and nothing is
  // written.
  Set(fields, "Comments1", "changed");
  body = Save("2020-03-02", fields).Body();
  EXPECT_NE(body.find("is locked (invoice INV-9)."), std::string::npos);
  EXPECT_EQ(Stored(), expected);
}

// Each case stores a Monday entry whose group the page cannot show as stored: a list hidden by
// JobCodeVis or ClientVis at "0", codes absent from their tables, or codes in lower case. An hour
// added on Tuesday must land in that same group, and moving the row to WEBSITE must carry both
// entries with job code and client kept.
TEST_F(TimeSheetTest, ARowPostsBackTheGroupItShowed) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* account;
    const char* job_code;
    const char* client;
  };
  const Case cases[] = {
      {{{"JobCodeVis", "0"}}, "ADMIN", "DESIGN", "ACME"},  // lists the page does not show
      {{{"ClientVis", "0"}}, "ADMIN", "DESIGN", "ACME"},
      {{}, "ADMIN", "RETIRED", "ACME"},  // codes no longer in their tables
      {{}, "CLOSED", "", "GONE"},
      {{}, "ADMIN", "design", "acme"},  // stored in another letter case
  };
  auto WithoutIds = [this] {  // IDs are never reused, so later cases get new ones
    std::vector<std::string> lines = Stored();
    // Drops everything up to the first space, so "1 ADMIN/DESIGN/ACME 03-02 00:00-08:00" becomes
    // "ADMIN/DESIGN/ACME 03-02 00:00-08:00".
    for (std::string& line : lines) line = line.substr(line.find(' ') + 1);
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "/" + c.job_code + "/" + c.client);
    Settings(c.settings);
    AddSheetEntry("2020-03-02", "2020-03-02 08:00", c.account, c.job_code, c.client);
    const std::string group = std::string(c.account) + "/" + c.job_code + "/" + c.client;
    Fields fields = GridFields(Sheet("2020-03-02").Body());
    Set(fields, "D20", "1");
    Save("2020-03-02", fields);
    EXPECT_EQ(WithoutIds(), (std::vector<std::string>{group + " 03-02 00:00-08:00",
                                                      group + " 03-03 00:00-01:00"}));

    // A row given another charge account takes its hours along.
    Set(fields, "Account0", "WEBSITE");
    // The fields still hold the group posted before, so only the account differs from what is
    // stored.
    Save("2020-03-02", fields);
    const std::string moved = "WEBSITE/" + std::string(c.job_code) + "/" + c.client;
    EXPECT_EQ(WithoutIds(), (std::vector<std::string>{moved + " 03-02 00:00-08:00",
                                                      moved + " 03-03 00:00-01:00"}));

    fields = GridFields(Sheet("2020-03-02").Body());  // clears the week for the next case
    // Clearing both days removes the two entries, which by now belong to WEBSITE.
    Set(fields, "D10", "");
    Set(fields, "D20", "");
    Save("2020-03-02", fields);
    EXPECT_TRUE(Entries().empty());
    Settings({});
  }
}

// The trigger lets row 1's Monday entry in but refuses its Tuesday one, so row 1 is rolled back
// whole and no WEBSITE entry remains, while rows 0 and 2 store their Monday and Wednesday entries.
TEST_F(TimeSheetTest, AFailingRowIsRolledBackAndTheOthersStored) {
  // The database refuses rows of one charge account.
  ASSERT_TRUE(
      ExecOnTimeHist("CREATE TRIGGER refuse BEFORE INSERT ON TimeHist "
                     "WHEN NEW.Account = 'WEBSITE' AND NEW.\"Start Time\" LIKE '2020-03-03%' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  const Response response = Save("2020-03-02", {{"Account0", "ADMIN"},
                                                {"D10", "1"},
                                                {"Account1", "WEBSITE"},
                                                {"D11", "2"},
                                                {"D21", "3"},
                                                {"Account2", "ADMIN"},
                                                {"JobCode2", "DESIGN"},
                                                {"D32", "4"}});
  // The other rows are stored, and the answer says that not all of them were: never the page of a
  // complete save.
  EXPECT_EQ(response.Status(), 503);
  // A partial save answers 503 with a notice instead of the main page.
  EXPECT_NE(response.Body().find("Only part of your entries was stored"), std::string::npos);
  std::vector<std::string> accounts;
  for (const Entry& e : Entries()) accounts.push_back(e.account + " " + e.start);
  EXPECT_EQ(accounts,
            (std::vector<std::string>{"ADMIN 2020-03-02 00:00", "ADMIN 2020-03-04 00:00"}));
}

// Each case posts its own TSDate through Post, since Save would append a second one. A bad cell
// fails the whole save with 400 and a message naming the field; in the second case the valid row 0
// is not stored either.
TEST_F(TimeSheetTest, BadCellsStoreNothing) {
  const struct {
    Fields fields;
    const char* field;
  } cases[] = {
      {{{"TSDate", "02.03.2020"}, {"Account0", "ADMIN"}, {"D10", "8"}}, "TSDate"},
      {{{"TSDate", "2020-03-02"},
        {"Account0", "ADMIN"},
        {"D10", "8"},
        {"Account1", "ADMIN"},
        {"JobCode1", "DESIGN"},
        {"D21", "eight"}},
       "D21"},
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D70", "-2"}}, "D70"},
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D70", "25"}}, "D70"},
      // Numbers the page does not offer.
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D10", "1e-9"}}, "D10"},
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D10", "2E1"}}, "D10"},
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D10", "0x1p-3"}}, "D10"},
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D10", "+2"}}, "D10"},
      {{{"TSDate", "2020-03-02"}, {"Account0", "ADMIN"}, {"D10", "inf"}}, "D10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Fields fields = c.fields;
    fields.emplace_back("Page", "TSheet");
    const Response response = Post(fields);
    EXPECT_EQ(response.Status(), 400);
    EXPECT_NE(response.Body().find("The field " + std::string(c.field)), std::string::npos);
    EXPECT_TRUE(Entries().empty());
  }
}

// DayOfWeek 1 starts the week on Monday and 0 on Sunday. A week is refused when any of its seven
// days lies outside 1900 to 9999, even if the posted cell lies inside: 1900-01-01 is refused when
// its week starts on 1899-12-31.
TEST_F(TimeSheetTest, OnlyWeeksFrom1900To9999AreSaved) {
  struct Case {
    const char* day_of_week;
    const char* posted_date;
    const char* cell;
    const char* stored_start;  // nullptr: refused
  };
  const Case cases[] = {
      {"1", "9999-12-26", "D70", "9999-12-26 00:00"},  // Monday 12-20 to Sunday 12-26
      {"1", "9999-12-27", "D10", nullptr},             // its Sunday is 10000-01-02
      {"1", "1900-01-01", "D10", "1900-01-01 00:00"},  // a Monday
      {"0", "1900-01-01", "D20", nullptr},             // the week starts on 1899-12-31
      {"1", "1899-12-25", "D10", nullptr},             // stored as other instants before 1900
      {"1", "0001-01-01", "D10", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.posted_date) + " DayOfWeek " + c.day_of_week);
    Settings({{"DayOfWeek", c.day_of_week}});
    // posted_date picks the week and the cell its day, e.g. D70 is the seventh day, Sunday
    // 9999-12-26.
    const Response response = Save(c.posted_date, {{"Account0", "ADMIN"}, {c.cell, "1"}});
    const std::vector<Entry> entries = Entries();
    if (c.stored_start == nullptr) {
      EXPECT_EQ(response.Status(), 400);
      EXPECT_NE(response.Body().find("The field TSDate holds"), std::string::npos);
      EXPECT_TRUE(entries.empty());
      continue;
    }
    EXPECT_EQ(response.Status(), 200);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].start, c.stored_start);
    // A row with an account and no hours clears that group's whole-day entries of the week.
    Save(c.posted_date, {{"Account0", "ADMIN"}});  // clears the week again
    EXPECT_TRUE(Entries().empty());
  }
}

// now_ is Sunday noon. DayOfWeek 1 gives the week from Monday 2024-03-04 and DefaultPrevWeek "1"
// the week before; 0 starts on that same Sunday and 6 on Saturday 2024-03-09, and the day names
// follow the first day.
TEST_F(TimeSheetTest, WeekFollowsDayOfWeek) {
  // 2024-03-10 is a Sunday.
  struct Case {
    const char* day_of_week;
    bool previous_week;
    const char* week_start;
    const char* day_names;
  };
  const Case cases[] = {{"1", false, "2024-03-04", "Mo,Tu,We,Th,Fr,Sa,Su"},
                        {"1", true, "2024-02-26", "Mo,Tu,We,Th,Fr,Sa,Su"},
                        {"0", false, "2024-03-10", "Su,Mo,Tu,We,Th,Fr,Sa"},
                        {"6", false, "2024-03-09", "Sa,Su,Mo,Tu,We,Th,Fr"}};
  // The program reads now_ through the clock lambda given to it in Program, so the change applies
  // to every request below.
  now_ = At("2024-03-10 12:00");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.day_of_week) + (c.previous_week ? " previous" : ""));
    Settings({{"DayOfWeek", c.day_of_week}, {"DefaultPrevWeek", c.previous_week ? "1" : "0"}});
    const Response page = Get({{"Page", "Main"}, {"Action", "tsheet"}});
    EXPECT_EQ(Part(page.Body(), "week"), c.week_start);
    EXPECT_EQ(Part(page.Body(), "date"), c.week_start) << "without Dte the sheet shows that week";
    EXPECT_NE(page.Body().find(c.day_names), std::string::npos);
  }
}

// With a Monday start, 2024-03-04 is day 1 and 2024-03-10 day 7 of one week. With a Sunday start
// the week of 2024-03-10 runs to Saturday 2024-03-16, so Sunday is day 1, day 2 is the empty
// Monday 2024-03-11, and the 2024-03-04 entry falls in the week before.
TEST_F(TimeSheetTest, EntriesLandOnTheirWeekday) {
  AddEntry("alice", "ADMIN", "2024-03-04 00:00", "2024-03-04 08:00");  // Monday
  AddEntry("alice", "ADMIN", "2024-03-10 00:00", "2024-03-10 02:00");  // Sunday
  struct Case {
    const char* day_of_week;
    const char* date;
    const char* monday_cell;
    const char* sunday_cell;
  };
  const Case cases[] = {{"1", "2024-03-04", "D10", "D70"}, {"0", "2024-03-10", "D20", "D10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day_of_week);
    Settings({{"DayOfWeek", c.day_of_week}});
    const std::string body = Sheet(c.date).Body();
    if (std::string(c.day_of_week) == "1") {
      EXPECT_EQ(Cell(body, c.monday_cell), "8");
      EXPECT_EQ(Cell(body, c.sunday_cell), "2");
    } else {  // the week of Sunday 2024-03-10 holds only the Sunday entry
      EXPECT_EQ(Cell(body, c.sunday_cell), "2");
      EXPECT_EQ(Cell(body, c.monday_cell), "");
    }
  }
}

// Each line gives account, job code and client separated by semicolons; CRLF and LF line ends both
// work, fields past the third are ignored, and the third line has only an account.
TEST_F(TimeSheetTest, EmptyWeekStartsFromTheDefaultSheet) {
  std::ofstream(folder_ + "DefaultTSheet.csv")
      << "ADMIN;DESIGN;ACME\r\nWEBSITE;PROGRAM;GLOBEX;9;9\n"
         "ADMIN;;;\n";
  const std::string body = Sheet("2024-03-04").Body();
  const struct {
    const char* name;
    const char* selected;
  } lists[] = {{"Account0", "ADMIN"},   {"JobCode0", "DESIGN"},  {"Client0", "ACME"},
               {"Account1", "WEBSITE"}, {"JobCode1", "PROGRAM"}, {"Client1", "GLOBEX"},
               {"Account2", "ADMIN"}};
  for (const auto& list : lists) {
    const std::size_t at = body.find("name=\"" + std::string(list.name) + "\"");
    ASSERT_NE(at, std::string::npos) << list.name;
    // 17 is the length of "<OPTION SELECTED>", so the substring below is the selected option's
    // text.
    const std::size_t selected = body.find("<OPTION SELECTED>", at);
    EXPECT_EQ(body.substr(selected + 17, std::string(list.selected).size()), list.selected);
    // The selected option must lie before this list's closing tag, or it would belong to a later
    // list.
    EXPECT_LT(selected, body.find("</SELECT>", at)) << list.name;
  }
  EXPECT_EQ(Cell(body, "D11"), "") << "default rows carry no hours";
  EXPECT_EQ(Cell(body, "D13"), "");
  EXPECT_EQ(Cell(body, "D19"), "") << "padded to ten rows";
  // D110 is day 1 of row 10, past the ten rows 0 to 9 the grid is padded to.
  EXPECT_EQ(Cell(body, "D110"), "<missing>");
}

}  // namespace
}  // namespace tikora::web::test

namespace tikora::web::test {
namespace {

// Codes holding quotes, semicolons and angle brackets are added to their tables, saved in three
// rows, read back from the page, unescaped by GridFields and posted back.
TEST_F(TimeSheetTest, CodesWithSeparatorsAndQuotesComeBackWhole) {
  {
    engine::Database db(folder_ + "TIKData");
    AddRows(db, "JobCodes.DAT", "Job Code", {"\"", "R;D", "a\"b;c"});
    AddRows(db, "Clients.DAT", "ClientID", {";", "<x>"});
  }
  Save("2020-03-02", {{"Account0", "ADMIN"},
                      {"JobCode0", "\""},
                      {"D10", "3"},
                      {"Account1", "ADMIN"},
                      {"JobCode1", "R;D"},
                      {"Client1", ";"},
                      {"D21", "2"},
                      {"Account2", "WEBSITE"},
                      {"JobCode2", "a\"b;c"},
                      {"Client2", "<x>"},
                      {"D32", "1.5"},
                      {"Comments2", "x;\"y\""}});
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 3u);

  const std::string body = Sheet("2020-03-02").Body();
  Fields fields = GridFields(body);
  // The first field of that name as it would be posted, or "<missing>".
  auto value = [&](const std::string& name) {
    for (const auto& [key, text] : fields)
      if (key == name) return text;
    return std::string("<missing>");
  };
  // Groups are listed in code order; each row shows its own codes and hours.
  EXPECT_EQ(value("JobCode0"), "\"");
  EXPECT_EQ(value("D10"), "3");
  EXPECT_EQ(value("JobCode1"), "R;D");
  EXPECT_EQ(value("Client1"), ";");
  EXPECT_EQ(value("D21"), "2");
  // Row 2's codes are checked in the OrigJobCode2 and OrigClient2 inputs that the page renders for
  // it.
  EXPECT_EQ(value("OrigJobCode2"), "a\"b;c");
  EXPECT_EQ(value("OrigClient2"), "<x>");
  EXPECT_EQ(value("D32"), FormatLocaleFloat(1.5));
  EXPECT_EQ(value("Comments2"), "x;\"y\"");

  // Posted back unchanged, twice: nothing is written.
  for (int i = 0; i < 2; ++i) {
    // Stored includes the IDs, so a rewrite of any entry would show here.
    EXPECT_EQ(Save("2020-03-02", fields).Status(), 200);
    EXPECT_EQ(Stored(), stored);
  }
}

// Each spelling of zero on Monday stores nothing there while Tuesday's 2 hours are stored.
// "0.0000001" hours is 0.36 ms and "0.00000013" hours 0.468 ms, both below the millisecond kept.
TEST_F(TimeSheetTest, ZeroHoursAreNoEntry) {
  // Zero at the stored precision (a millisecond) is zero too.
  for (const char* zero : {"0", "-0", "0.0", "00", "0.0000001", "0.00000013"}) {
    SCOPED_TRACE(zero);
    Save("2020-03-02", {{"Account0", "ADMIN"}, {"D10", zero}, {"D20", "2"}});
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0].start, "2020-03-03 00:00");

    // Zero over a stored entry removes it.
    Save("2020-03-02", {{"Account0", "ADMIN"}, {"D10", zero}, {"D20", zero}});
    EXPECT_TRUE(Entries().empty());
  }
  // Removing by zero follows the locks of any other change.
  AddSheetEntry("2020-03-02", "2020-03-02 08:00", "ADMIN", "", "",
                {{"Invoice", engine::Value::Text("INV-7")}});
  // Posting 0 over the invoiced 8-hour entry counts as a change, so it is refused and the entry
  // stays.
  const Response refused = Save("2020-03-02", {{"Account0", "ADMIN"}, {"D10", "0"}});
  EXPECT_NE(refused.Body().find("is locked (invoice INV-7)."), std::string::npos);
  EXPECT_EQ(Entries().size(), 1u);
}

// A day holds at most 24 hours from the sheet, whichever rows and stored groups they come from.
TEST_F(TimeSheetTest, ADayHoldsAtMost24Hours) {
  // WEBSITE holds 20 h on Tuesday; no case posts a row for it, yet its hours count toward
  // Tuesday's total.
  AddSheetEntry("2020-03-03", "2020-03-03 20:00", "WEBSITE", "", "");  // a group no row posts
  Fields ten_rows;
  for (int r = 0; r < 10; ++r) {
    ten_rows.emplace_back("Account" + std::to_string(r), "ADMIN");
    ten_rows.emplace_back("D1" + std::to_string(r), "24");
  }
  // Ten rows of 24 h on Monday exceed the limit at row 1, named D11; 20 + 4.5 = 24.5 h on Monday
  // names D11; 20 stored + 4.25 = 24.25 h on Tuesday names D20; 20 + 4 = 24 h on Tuesday and 24 h
  // on Monday are accepted.
  const struct {
    const char* label;
    Fields fields;
    const char* field;  // the cell named, or nullptr when the save is stored
  } cases[] = {
      {"ten rows of one group, 24 h each", ten_rows, "D11"},
      {"two groups",
       {{"Account0", "ADMIN"},
        {"D10", "20"},
        {"Account1", "ADMIN"},
        {"JobCode1", "DESIGN"},
        {"D11", "4.5"}},
       "D11"},
      {"with a stored group", {{"Account0", "ADMIN"}, {"D20", "4.25"}}, "D20"},
      {"exactly 24 h", {{"Account0", "ADMIN"}, {"D20", "4"}, {"D10", "24"}}, nullptr},
  };
  // The accepted case comes last because its two new entries would count toward the days of any
  // later case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Entry> before = Entries();
    const Response response = Save("2020-03-02", c.fields);
    if (c.field == nullptr) {
      EXPECT_EQ(response.Status(), 200);
      EXPECT_EQ(Entries().size(), before.size() + 2);
      continue;
    }
    EXPECT_EQ(response.Status(), 400);
    EXPECT_NE(response.Body().find("The field " + std::string(c.field) + " takes the hours of"),
              std::string::npos)
        << response.Body();
    // A refused save leaves the history as it was, entry for entry.
    EXPECT_EQ(Entries(), before);
  }
}

// Every row the page shows is saved, however many groups the week has.
TEST_F(TimeSheetTest, RowsPastAHundredAreSaved) {
  // Accounts A0 to A167 are added beside the fixture's ADMIN and WEBSITE. Each row posts only its
  // account, which stores nothing; row 150 posts 2 hours on Tuesday as D2150.
  constexpr int kGroups = 168;
  engine::Database db(folder_ + "TIKData");
  for (int g = 0; g < kGroups; ++g)
    AddRows(db, "Accounts.DAT", "Charge Account", {"A" + std::to_string(g)});
  // Rows carry their group only; row 150 adds hours on Tuesday.
  Fields fields;
  for (int r = 0; r < kGroups; ++r)
    fields.emplace_back("Account" + std::to_string(r), "A" + std::to_string(r));
  fields.emplace_back("D2150", "2");
  ASSERT_EQ(Save("2020-03-02", fields).Status(), 200);
  const std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].account, "A150");
  EXPECT_EQ(entries[0].start, "2020-03-03 00:00");
  EXPECT_EQ(entries[0].end, "2020-03-03 02:00");
}

}  // namespace
}  // namespace tikora::web::test
