// Values the web program refuses before it writes anything: codes that do not fit their field or
// are not listed, dates it cannot store as posted, text that is not clean UTF-8, overlong
// comments, control characters. Each answers 400 naming the field, and the time history stays as it
// was.

#include "web/input.h"
#include "web_fixture.h"

namespace tikora::web::test {
namespace {

class RefusalTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    LogIn("alice", "secret");
  }
};

TEST_F(RefusalTest, BadValuesAnswer400NamingTheFieldAndWriteNothing) {
  const Fields punch_in{
      {"Page", "Main"}, {"Account", "ADMIN"}, {"InTime", "08:00"}, {"TIKDate", "2024-03-06"}};
  const Fields punch_out{{"Page", "Main"},
                         {"Account", "ADMIN"},
                         {"InTime", "08:00"},
                         {"OutTime", "09:00"},
                         {"TIKDate", "2024-03-06"}};
  const Fields sheet{
      {"Page", "TSheet"}, {"TSDate", "2024-03-04"}, {"Account0", "ADMIN"}, {"D10", "3"}};
  struct Case {
    const char* label;
    const Fields& form;
    Fields changes;  // replace or add to the form
    const char* field;
  };
  const Case cases[] = {
      {"account longer than its field", punch_in, {{"Account", "ABCDEFGHIJK"}}, "Account"},
      {"account not listed", punch_in, {{"Account", "GHOST"}}, "Account"},
      {"job code not listed", punch_in, {{"JobCode", "NOPE"}}, "JobCode"},
      {"client longer than its field", punch_in, {{"Client", "ACMEACMEACME"}}, "Client"},
      {"NUL in a code", punch_in, {{"Account", std::string("AD\0MIN", 6)}}, "Account"},
      {"day before 1900", punch_in, {{"TIKDate", "1899-12-29"}}, "TIKDate"},
      {"year 1", punch_in, {{"TIKDate", "0001-01-01"}}, "TIKDate"},
      {"punch-out account longer than its field",
       punch_out,
       {{"Account", "ADMINADMIN1"}},
       "Account"},
      {"item not listed", punch_out, {{"Item", "GOLD"}}, "Item"},
      {"comment with NUL and a stray byte",
       punch_out,
       {{"Comments", std::string("x\0\xff", 3)}},
       "Comments"},
      {"comment not UTF-8", punch_out, {{"Comments", "caf\xc3"}}, "Comments"},
      {"overlong UTF-8 form", punch_out, {{"Comments", "\xc0\xaf"}}, "Comments"},
      {"comment too long",
       punch_out,
       {{"Comments", std::string(kMaxCommentLength + 1, 'x')}},
       "Comments"},
      {"sheet account longer than its field", sheet, {{"Account0", "ABCDEFGHIJK"}}, "Account0"},
      {"sheet job code not listed", sheet, {{"JobCode0", "R;D"}}, "JobCode0"},
      {"sheet week before 1900", sheet, {{"TSDate", "1899-12-25"}}, "TSDate"},
      {"sheet comment not UTF-8", sheet, {{"Comments0", "\xed\xa0\x80"}}, "Comments0"},
      // Control characters other than tab and line breaks: C0, DEL and C1.
      {"comment with ESC", punch_out, {{"Comments", "a,b;c\x1b[31mred"}}, "Comments"},
      {"comment with DEL", punch_out, {{"Comments", "ok\x7f"}}, "Comments"},
      {"comment with a C1 control",
       punch_out,
       {{"Comments",
         "a\xc2\x9b"
         "31m"}},
       "Comments"},
      {"account with a bell", punch_in, {{"Account", "ADMIN\x07"}}, "Account"},
      {"sheet comment with a form feed", sheet, {{"Comments0", "x\x0cy"}}, "Comments0"},
  };
  PunchIn("ADMIN", "08:00");  // an open entry that a refused punch-out must leave open
  const std::vector<Entry> before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fields fields = c.form;
    for (const auto& [name, value] : c.changes) {
      auto it = std::find_if(fields.begin(), fields.end(),
                             [&](const auto& field) { return field.first == name; });
      if (it == fields.end())
        fields.emplace_back(name, value);
      else
        it->second = value;
    }
    const Response response = Post(fields);
    EXPECT_EQ(response.Status(), 400);
    EXPECT_NE(response.Body().find("The field " + std::string(c.field) + " "), std::string::npos)
        << response.Body();
    EXPECT_EQ(Entries(), before);
  }
  // Just within the limits, the same forms are stored; tabs, line breaks and characters past the
  // C1 controls are text.
  const std::string longest_comment = "a\tb\r\nc\xc2\xa0" + std::string(kMaxCommentLength - 7, 'x');
  PunchOut("ADMIN", "08:00", "09:00", {{"Comments", longest_comment}, {"Item", "KM"}});
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].end, "2024-03-06 09:00");
  EXPECT_EQ(Entries()[0].comments, longest_comment);
}

TEST_F(RefusalTest, AnOpenEntryOnAnAccountNoLongerListedCanStillBeEnded) {
  AddEntry("alice", "CLOSED", "2024-03-06 08:00", "");
  const Response response = PunchOut("CLOSED", "08:00", "09:00");
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(Entries()[0].end, "2024-03-06 09:00");
}

TEST_F(RefusalTest, RefusedTextIsNotEchoed) {
  const Response response = Post({{"Page", "Main"}, {"Action", "bill"}, {"Comments", "<b>\xff"}});
  EXPECT_EQ(response.Status(), 400);
  EXPECT_EQ(response.Body().find('\xff'), std::string::npos);
  EXPECT_EQ(response.Body().find("<b>"), std::string::npos);
}

}  // namespace
}  // namespace tikora::web::test
