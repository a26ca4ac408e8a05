// The settings across the requests of one process: an edited settings file is read at the next
// request, an unchanged one is not read again, and no request sees a value an earlier one set.
#include <chrono>
#include <fstream>

#include "web_fixture.h"

namespace tikora::web::test {
namespace {

class SettingsAcrossRequestsTest : public WebTest {
 protected:
  std::string ProgramFile() const { return folder_ + "Tikora.ini"; }
  std::string DataFile() const { return folder_ + "TIKData/Tikora.ini"; }

  // Rewrites a file in place (same inode) and sets its modification time `minutes` back: a file
  // modified in the last seconds is read again at every request whatever its stamp, so the
  // files here are old enough for their stamps to decide.
  static void Rewrite(const std::string& file, const std::string& text, int minutes) {
    std::ofstream(file) << text;
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  }

  // The account the main page's list preselects, "" for none.
  std::string PreselectedAccount(const Fields& more = {}) {
    Fields fields{{"Page", "Main"}, {"Action", "bill"}};
    fields.insert(fields.end(), more.begin(), more.end());
    const std::string body = Get(fields).Body();
    const std::string mark = "<OPTION SELECTED>";
    const std::size_t at = body.find(mark);
    if (at == std::string::npos) return "";
    return body.substr(at + mark.size(),
                       body.find_first_of("<\r\n", at + mark.size()) - at - mark.size());
  }
  bool DateChangeOffered() {
    return Get({{"Page", "Main"}, {"Action", "bill"}}).Body().find("newWindow()") !=
           std::string::npos;
  }
};

TEST_F(SettingsAcrossRequestsTest, AnEditedSettingsFileIsReadAtTheNextRequest) {
  LogIn("alice", "secret");
  // Same sizes throughout ("WEBSITE" and "ADMIN  " read alike but for the name): only the
  // modification time tells the edits apart.
  Rewrite(ProgramFile(), "[Defaults]\nLastAcct=WEBSITE\n", 60);
  Rewrite(DataFile(), "[Options]\nAllowDateChange=1\n", 60);
  EXPECT_EQ(PreselectedAccount(), "WEBSITE");
  EXPECT_TRUE(DateChangeOffered());

  // Identity, size and modification time unchanged: the values as read stay in use.
  const auto modified = fs::last_write_time(ProgramFile());
  std::ofstream(ProgramFile()) << "[Defaults]\nLastAcct=ADMIN  \n";
  fs::last_write_time(ProgramFile(), modified);
  EXPECT_EQ(PreselectedAccount(), "WEBSITE");

  // Another modification time: the program settings file is read again, then the data one.
  Rewrite(ProgramFile(), "[Defaults]\nLastAcct=ADMIN  \n", 30);
  EXPECT_EQ(PreselectedAccount(), "ADMIN");
  Rewrite(DataFile(), "[Options]\nAllowDateChange=0\n", 30);
  EXPECT_FALSE(DateChangeOffered());
  EXPECT_EQ(PreselectedAccount(), "ADMIN");

  // A file replaced by another (as the administrator saves it) or removed.
  fs::remove(ProgramFile());
  EXPECT_EQ(PreselectedAccount(), "");
  Rewrite(folder_ + "new.ini", "[Defaults]\nLastAcct=WEBSITE\n", 60);
  fs::rename(folder_ + "new.ini", ProgramFile());
  EXPECT_EQ(PreselectedAccount(), "WEBSITE");
}

TEST_F(SettingsAcrossRequestsTest, AValueARequestSetsDoesNotReachTheNextRequest) {
  LogIn("alice", "secret");
  Rewrite(ProgramFile(), "[Defaults]\nLastAcct=\n", 60);
  Rewrite(DataFile(), "[Options]\n", 60);
  EXPECT_EQ(PreselectedAccount(), "");
  // The page remembers the chosen account in LastAcct; the next request starts from the file.
  EXPECT_EQ(PreselectedAccount({{"Account", "WEBSITE"}}), "WEBSITE");
  EXPECT_EQ(PreselectedAccount(), "");
}

}  // namespace
}  // namespace tikora::web::test
