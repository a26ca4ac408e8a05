// Exact texts of the page fragments, and the installed templates with every tag filled.
#include "web/fragments.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "test_locations.h"
#include "web_fixture.h"

namespace tikora::web {
namespace {

TEST(FragmentsTest, OptionListsFollowTheSettings) {
  // A fresh web configuration; each case below changes only the fields it tests.
  TConfig config(ConfigVariant::Web);
  const std::vector<std::string> codes{"A", "B"};
  struct Case {
    bool visible, forced;
    const char* select;
    const char* html;
  };
  // Visible and not forced: an empty option comes first, and B is selected. Forced: no empty
  // option, and "" selects nothing. Hidden: no options at all.
  const Case cases[] = {
      {true, false, "B",
       "\t\t\t<OPTION></OPTION>\t\t\t<OPTION>A</OPTION>\t\t\t<OPTION SELECTED>B</OPTION>"},
      {true, true, "", "\t\t\t<OPTION>A</OPTION>\t\t\t<OPTION>B</OPTION>"},
      {false, false, "A", ""},
  };
  for (const Case& c : cases) {
    // Job codes and clients get the same settings, so both functions must give the same text.
    config.JobCodeVis = config.ClientVis = c.visible;
    config.ForceJobCode = config.ForceClient = c.forced;
    EXPECT_EQ(JobCodeOptions(config, codes, c.select), c.html);
    EXPECT_EQ(ClientOptions(config, codes, c.select), c.html);
  }

  // LastAcct: the selected account, else the first one, else empty.
  const struct {
    std::vector<std::string> accounts;
    const char* select;
    const char* last;
  } accounts[] = {{{"X", "Y"}, "Y", "Y"}, {{"X", "Y"}, "Z", "X"}, {{}, "Z", ""}};
  for (const auto& a : accounts) {
    // Setting "old" before each call shows LastAcct overwritten in every case, to "" for an empty
    // list.
    config.LastAcct = "old";
    AccountOptions(config, a.accounts, true, a.select);
    EXPECT_EQ(config.LastAcct, a.last);
  }
}

TEST(FragmentsTest, BlocksAndItemRowsAreExact) {
  TConfig config(ConfigVariant::Web);
  // The label is escaped, so <Code> becomes &lt;Code&gt;, while the options are inserted as given;
  // lines end in a doubled CR LF.
  EXPECT_EQ(SelectBlock("Job <Code>", "JobCode", "OPTS"),
            "\t<TR>\r\n\r\n\t\t<TD COLSPAN=\"2\">Job &lt;Code&gt;</TD>\r\n\r\n\t</TR>\r\n\r\n"
            "\t<TR>\r\n\r\n\t\t<TD COLSPAN=\"2\">\r\n\r\n\t\t\t<SELECT NAME=\"JobCode\">\r\n\r\n"
            "OPTS\t\t\t</SELECT>\r\n\r\n\t\t</TD>\r\n\r\n\t</TR>\r\n\r\n");
  // With no items there is only the empty item option, and the amounts run from 0 to 5 with 0
  // selected.
  EXPECT_EQ(ItemRows(config, {}),
            "\t<TR>\r\n\t\t<TD WIDTH=\"50%\">Item</TD>\r\n\t\t<TD WIDTH=\"50%\">Amount</TD>\r\n"
            "\t</TR>\r\n\t<TR>\r\n\t\t<TD WIDTH=\"50%\">\r\n\t\t\t<SELECT NAME=\"Item\">\r\n"
            "\t\t\t<OPTION></OPTION>\t\t\t</SELECT>\r\n\t\t</TD>\r\n\t\t<TD WIDTH=\"50%\">\r\n"
            "\t\t\t<SELECT NAME=\"Amount\">\r\n\t\t\t<OPTION SELECTED>0</OPTION>\r\n"
            "\t\t\t<OPTION>1</OPTION>\r\n\t\t\t<OPTION>2</OPTION>\r\n\t\t\t<OPTION>3</OPTION>\r\n"
            "\t\t\t<OPTION>4</OPTION>\r\n\t\t\t<OPTION>5</OPTION>\r\n\t\t\t</SELECT>\r\n"
            "\t\t</TD>\r\n\t</TR>\r\n");
  // With items, the first item after the empty option, KM, is selected.
  EXPECT_NE(
      ItemRows(config, {"KM", "MEAL"})
          .find("<OPTION></OPTION>\t\t\t<OPTION SELECTED>KM</OPTION>\t\t\t<OPTION>MEAL</OPTION>"),
      std::string::npos);
  config.ItemVis = false;
  EXPECT_EQ(ItemRows(config, {"KM"}), "");
}

TEST(FragmentsTest, GridRowQuotesEveryValue) {
  TConfig config(ConfigVariant::Web);
  config.JobCodeVis = config.ClientVis = false;
  // The grid gets one filled row: account A, no job code or client, 8 hours on the first day, and
  // a comment with quotes.
  const std::string grid =
      TimeSheetGrid(config, {{"A"}, {}, {}}, {{"A", "", "", {"8"}, "two words \"quoted\""}});
  // Searching from position 2 skips the first row's own opening tag, so the cut ends where the
  // second row begins.
  const std::string first_row = grid.substr(0, grid.find("  <TR>", 2));
  // The hidden Orig fields repeat the stored values, and the comment's quotes become &quot;. The
  // day fields are named D, then the day from 1 to 7, then the row index, so D10 is day 1 of row
  // 0.
  EXPECT_EQ(first_row,
            "  <TR>\r\n"
            "    <TD width=\"9%\"><SELECT name=\"Account0\">\t\t\t<OPTION></OPTION>\t\t\t"
            "<OPTION SELECTED>A</OPTION></SELECT><INPUT type=\"hidden\" name=\"OrigAccount0\" "
            "value=\"A\"><INPUT type=\"hidden\" name=\"OrigJobCode0\" value=\"\"><INPUT "
            "type=\"hidden\" name=\"OrigClient0\" value=\"\"><INPUT type=\"hidden\" "
            "name=\"OrigComments0\" value=\"two words &quot;quoted&quot;\"></TD>\r\n"
            "    <TD width=\"9%\"><SELECT name=\"JobCode0\"></SELECT></TD>\r\n"
            "    <TD width=\"9%\"><SELECT name=\"Client0\"></SELECT></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D10\" value=\"8\"></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D20\" value=\"\"></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D30\" value=\"\"></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D40\" value=\"\"></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D50\" value=\"\"></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D60\" value=\"\"></TD>\r\n"
            "    <TD width=\"4%\"><INPUT size=\"2\" name=\"D70\" value=\"\"></TD>\r\n"
            "    <TD width=\"45%\"><INPUT size=\"40\" name=\"Comments0\" "
            "value=\"two words &quot;quoted&quot;\"></TD></TR>\r\n");
  // The rows run up to index 9, and an empty row's comment field has no value attribute; the next
  // line shows there is no row 10.
  EXPECT_NE(grid.find("<INPUT size=\"40\" name=\"Comments9\"></TD></TR>\r\n"), std::string::npos);
  EXPECT_EQ(grid.find("Comments10"), std::string::npos);
}

// The installed templates: every tag filled for a logged-in user.
class InstalledTemplatesTest : public test::WebTest {};

TEST_F(InstalledTemplatesTest, EveryTagIsFilled) {
  for (const char* name : {"login.html", "main.html", "timesheet.html"}) {
    // The templates shipped with the sources replace the fixture's templates in the test folder.
    std::ifstream in(std::string(TIKORA_SOURCE_DIR) + "/install/TIKFiles/" + name);
    std::ofstream(folder_ + "TIKFiles/" + name) << in.rdbuf();
  }
  // The log-in page is fetched before logging in, by a GET without fields.
  const Response login = Send("GET", {});
  LogIn("alice", "secret");
  PunchIn("ADMIN", "09:00");
  const Response main = Get({{"Page", "Main"}, {"Action", "bill"}});
  const Response sheet = Get({{"Page", "Main"}, {"Action", "tsheet"}});
  // Matches any tag left unfilled, an upper-case name between two % or # signs such as %DATE%.
  const std::regex tag("[%#][A-Z_][A-Z0-9_]*[%#]");
  for (const Response* page : {&login, &main, &sheet}) {
    EXPECT_EQ(page->Status(), 200);
    EXPECT_FALSE(std::regex_search(page->Body(), tag)) << page->Body().substr(0, 400);
  }
  // The punch made above must appear as the main page's in-time.
  EXPECT_NE(main.Body().find("data-in-time=\"09:00\""), std::string::npos);
  EXPECT_NE(sheet.Body().find("name=\"D70\""), std::string::npos);
}

}  // namespace
}  // namespace tikora::web
