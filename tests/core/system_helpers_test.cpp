/*
 * Tests the file, path, folder, shortcut and launcher helpers against a temporary folder, the real
 * process environment and a scripted prompter that records messages and questions instead of
 * showing them. Each test works in its own TempFolder, and environment variables such as HOME,
 * XDG_CONFIG_HOME, TMPDIR and TIKORA_OPENER are set through ScopedEnv for the test's scope.
 * SetProgramFolder and SetOpenerProgram change process-wide settings, so the tests that use them
 * set them back to the empty text before they end. Failures are checked through the prompter: its
 * Messages and Questions hold what a user would have been told.
 */
#include "core/system_helpers.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/core_test_support.h"
#include "pipe_reader.h"
#include "scripted_prompter.h"

namespace tikora {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteText;

// AppendLine ends each line with a line break, so the empty line shows up as a blank line between
// the others, and semicolons, equals signs and quotes are written as given; an empty prompter
// shows that success was silent.
TEST(AppendLineTest, AppendsLinesCreatingTheFile) {
  TempFolder folder;
  test::ScriptedPrompter prompter;
  const std::string log = folder.File("TimeHist.log");
  EXPECT_TRUE(AppendLine(log, "first", prompter));
  EXPECT_TRUE(AppendLine(log, "", prompter));
  EXPECT_TRUE(AppendLine(log, "third; with = odd \"text\"", prompter));
  EXPECT_EQ(ReadText(log), "first\n\nthird; with = odd \"text\"\n");
  EXPECT_TRUE(prompter.Texts().empty());
}

// The parent folder does not exist and AppendLine must not create it; the single failure is shown
// as an Access Error naming the full path.
TEST(AppendLineTest, MissingFolderIsReportedOnceAndReturnsFalse) {
  TempFolder folder;
  test::ScriptedPrompter prompter;
  const std::string log = folder.File("no such folder/TimeHist.log");
  EXPECT_FALSE(AppendLine(log, "line", prompter));
  ASSERT_EQ(prompter.Messages().size(), 1u);
  EXPECT_EQ(prompter.Messages()[0].text, "Could not access " + log);
  EXPECT_EQ(prompter.Messages()[0].caption, "Access Error");
  EXPECT_FALSE(fs::exists(folder.File("no such folder")));
}

// The base name is the last path part without its last extension, and StripExtension keeps the
// folder: "2024-01-02_10-00-00.tar.gz" loses only ".gz", a leading dot as in ".profile" belongs to
// the name, a trailing dot is dropped, and a path ending in the delimiter has an empty base name.
TEST(FileNameTest, BaseNameAndExtension) {
  const struct {
    const char* path;
    const char* base_name;
    const char* stripped;
  } cases[] = {
      {"/data/TimeHist.DAT", "TimeHist", "/data/TimeHist"},
      {"report.frf", "report", "report"},
      {"/backups/2024-01-02_10-00-00.tar.gz", "2024-01-02_10-00-00.tar",
       "/backups/2024-01-02_10-00-00.tar"},
      {"/opt/README", "README", "/opt/README"},
      {"/dir.d/name", "name", "/dir.d/name"},  // a dot in a folder is no extension
      {"/home/u/.profile", ".profile", "/home/u/.profile"},
      {"/home/u/.config.bak", ".config", "/home/u/.config"},
      {"name.", "name", "name"},
      {"/dir/", "", "/dir/"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileBaseName(c.path), c.base_name) << c.path;
    EXPECT_EQ(StripExtension(c.path), c.stripped) << c.path;
  }
}

TEST(FileNameTest, WithTrailingDelimiter) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/srv/tik", "/srv/tik/"},
      {"/srv/tik/", "/srv/tik/"},
      {"  /srv/tik \t\r\n", "/srv/tik/"},
      {"relative", "relative/"},
      {"/", "/"},
      {"", ""},
      {" \t ", ""},  // blank stays empty instead of becoming the root folder
  };
  // Surrounding blanks, tabs and line breaks are trimmed before the delimiter is added, and a "/"
  // already at the end is not doubled.
  for (const auto& c : cases) EXPECT_EQ(WithTrailingDelimiter(c.path), c.expected) << c.path;
}

TEST(WriteFileAtomicallyTest, FailsWithoutAFolderAndLeavesNoTemporaryFile) {
  TempFolder folder;
  // The write into a missing folder fails; the two later writes each replace x.ini whole, so only
  // the last text remains.
  EXPECT_FALSE(WriteFileAtomically(folder.File("missing/x.ini"), "text"));
  ASSERT_TRUE(WriteFileAtomically(folder.File("x.ini"), "one"));
  ASSERT_TRUE(WriteFileAtomically(folder.File("x.ini"), "two"));
  EXPECT_EQ(ReadText(folder.File("x.ini")), "two");
  // Exactly one entry is left in the folder: neither the failed write nor the replacing ones leave
  // a temporary file next to the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// Outputs into a device, a pipe or a process's descriptor are written there directly; replacing
// them by a regular file would break every other program that uses them.
TEST(OutputFileTest, WritesDevicesAndPipesDirectlyAndReplacesRegularFilesWhole) {
  TempFolder folder;
  {
    // Both names reach the same FIFO, the second through a symbolic link; written directly, their
    // texts arrive one after the other at the pipe's reader.
    test::PipeReader pipe(folder.File("pipe"));
    ASSERT_TRUE(pipe.made());
    fs::create_symlink(folder.File("pipe"), folder.File("link to pipe"));
    for (const char* name : {"pipe", "link to pipe"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(WriteFileAtomically(folder.File(name), std::string(name) + ";"));
    }
    EXPECT_EQ(pipe.Text(), "pipe;link to pipe;");
    // The FIFO is still a FIFO, so neither write put a regular file in its place.
    EXPECT_TRUE(pipe.StillAPipe());
  }
  {
    int ends[2];
    // The unnamed pipe is reached by name through its write descriptor under /dev/fd.
    ASSERT_EQ(::pipe(ends), 0);
    OutputFile out("/dev/fd/" + std::to_string(ends[1]));
    EXPECT_TRUE(out.Open() && out.Write("through /dev/fd") && out.Commit()) << out.ErrorText();
    EXPECT_TRUE(out.Direct());
    ::close(ends[1]);
    char buffer[64] = {};
    // The count returned by read builds the string, so only the bytes actually received are
    // compared.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(::read(ends[0], buffer, 63))),
              "through /dev/fd");
    ::close(ends[0]);
  }
  // /dev/null takes the write and must stay a character device instead of becoming a regular file.
  EXPECT_TRUE(WriteFileAtomically("/dev/null", "nothing"));
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  EXPECT_TRUE(S_ISCHR(null_device.st_mode));

  // A regular file through a link: replaced only by a complete output, the link stays, and an
  // abandoned output leaves nothing behind.
  WriteText(folder.File("target.txt"), "old");
  fs::create_symlink("target.txt", folder.File("link.txt"));
  {
    // Destroyed without Commit, this output through the link must leave the target's old text in
    // place.
    OutputFile unfinished(folder.File("link.txt"));
    ASSERT_TRUE(unfinished.Open() && unfinished.Write("half"));
    EXPECT_FALSE(unfinished.Direct());
  }
  EXPECT_EQ(ReadText(folder.File("target.txt")), "old");
  // A complete write through the link replaces the target's contents while link.txt stays a
  // symbolic link.
  ASSERT_TRUE(WriteFileAtomically(folder.File("link.txt"), "new"));
  EXPECT_TRUE(fs::is_symlink(folder.File("link.txt")));
  EXPECT_EQ(ReadText(folder.File("target.txt")), "new");
  // Four entries: pipe, link to pipe, target.txt and link.txt; neither the abandoned output nor
  // the replacing write left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 4);

  // A regular file in the memory file system mounted under /dev is replaced whole all the same.
  if (::access("/dev/shm", W_OK) == 0) {
    // The process id keeps the name apart from other test runs sharing /dev/shm; the file did not
    // exist before, so the abandoned output must not leave one there.
    const std::string in_memory = "/dev/shm/tikora-output-" + std::to_string(::getpid());
    {
      OutputFile abandoned(in_memory);
      ASSERT_TRUE(abandoned.Open() && abandoned.Write("half"));
      EXPECT_FALSE(abandoned.Direct());
    }
    EXPECT_FALSE(fs::exists(in_memory));
  }
}

TEST(TempPathTest, EndsInADelimiter) {
  TempFolder folder;
  // TempPath follows TMPDIR and adds the trailing delimiter.
  ScopedEnv tmpdir("TMPDIR", folder.path().string());
  EXPECT_EQ(TempPath(), folder.Slash());
}

TEST(CurrentUserNameTest, IsTheAccountName) {
  const std::string name = CurrentUserName();
  ASSERT_FALSE(name.empty());
  // The name is compared with the password database entry of the effective user id, not of the
  // real one.
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(name, account->pw_name);
}

TEST(ProgramFolderTest, DefaultsToTheExecutablesFolderAndCanBeSet) {
  // The default is captured before SetProgramFolder so the reset by an empty text can be compared
  // with it; it is the folder of /proc/self/exe with a trailing slash.
  const std::string executable_folder = ProgramFolder();
  EXPECT_EQ(executable_folder, fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
  TempFolder folder;
  SetProgramFolder(folder.path().string());
  EXPECT_EQ(ProgramFolder(), folder.Slash());
  // The empty text returns to the executable's folder, which also leaves the process-wide setting
  // at its default for later tests.
  SetProgramFolder("");
  EXPECT_EQ(ProgramFolder(), executable_folder);
}

// ---- Special folders and shortcuts ------------------------------------------------------------

class HomeTest : public ::testing::Test {
 protected:
  // HOME points into the temporary folder and XDG_CONFIG_HOME is removed, so special folders
  // derive from the test's home unless a test sets the variable again.
  HomeTest() : home_("HOME", folder_.File("home")), xdg_("XDG_CONFIG_HOME", std::nullopt) {}
  TempFolder folder_;
  ScopedEnv home_;
  ScopedEnv xdg_;
  test::ScriptedPrompter prompter_;
};

TEST_F(HomeTest, SpecialFolders) {
  const std::string home = folder_.File("home") + "/";
  // With no XDG_CONFIG_HOME the application data folder is .config under home, startup entries go
  // into its autostart folder, local data into .local/share, and the personal folder is home
  // itself.
  EXPECT_EQ(SpecialFolder(kAppDataFolder, prompter_), home + ".config/");
  EXPECT_EQ(SpecialFolder(kStartupFolder, prompter_), home + ".config/autostart/");
  EXPECT_EQ(SpecialFolder(kLocalAppDataFolder, prompter_), home + ".local/share/");
  EXPECT_EQ(SpecialFolder(kPersonalFolder, prompter_), home);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/etc/xdg-elsewhere");
    EXPECT_EQ(SpecialFolder(kAppDataFolder, prompter_), "/etc/xdg-elsewhere/");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored and the default under home is used.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(SpecialFolder(kAppDataFolder, prompter_), home + ".config/");
  }
  EXPECT_TRUE(prompter_.Texts().empty());

  // An unknown folder id gives an empty text and exactly one error message with this fixed text
  // and caption.
  EXPECT_EQ(SpecialFolder(12345, prompter_), "");
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text, "Couldn't get pointer to IMalloc interface.");
  EXPECT_EQ(prompter_.Messages()[0].caption, "SHGetMalloc(pMalloc)");
  EXPECT_EQ(prompter_.Messages()[0].kind, MessageKind::Error);
}

TEST_F(HomeTest, StartupShortcutIsAnAutostartEntry) {
  const std::string entry = folder_.File("home") + "/.config/autostart/Tikora.desktop";
  // The executable path holds a blank and the argument text a percent sign; the argument text is
  // split at blanks into separate words.
  ASSERT_TRUE(AddStartupShortcut("Tikora", "/opt/tik ora/tikoradmin", "--program-folder /opt/100%",
                                 prompter_));
  EXPECT_EQ(StartupShortcutPath("Tikora"), entry);
  // In Exec each word is double-quoted and "%" is doubled, since the desktop entry format gives a
  // single percent sign a field-code meaning; Path is the folder of the executable.
  EXPECT_EQ(ReadText(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tikora\n"
            "Exec=\"/opt/tik ora/tikoradmin\" \"--program-folder\" \"/opt/100%%\"\n"
            "Path=/opt/tik ora\n"
            "Terminal=false\n");
  EXPECT_TRUE(RemoveStartupShortcut("Tikora"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(RemoveStartupShortcut("Tikora"));  // already gone: not an error
  EXPECT_TRUE(prompter_.Texts().empty());
}

TEST_F(HomeTest, ExecLineEscapesWhatTheLauncherWouldInterpret) {
  fs::create_directories(folder_.File("links"));
  // For /bin/t"$`\x the quoting gives t\"\$\`\\x, and doubling every backslash for the file gives
  // t\\"\\$\\`\\\\x inside the double quotes.
  ASSERT_TRUE(CreateShortcut("/bin/t\"$`\\x", "Odd", "", folder_.File("links"), prompter_));
  // Quoting escapes " $ ` \ with a backslash; the file format then doubles every backslash.
  EXPECT_NE(ReadText(folder_.File("links/Odd.desktop"))
                .find("Exec=\"/bin/t\\\\\"\\\\$\\\\`\\\\\\\\x\"\n"),
            std::string::npos)
      << ReadText(folder_.File("links/Odd.desktop"));
}

TEST_F(HomeTest, ShortcutFailuresAreShown) {
  // Each case must fail: a name climbing out of the folder with "..", an empty name, a name with a
  // line break, and a folder that does not exist.
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"../escape", "links"}, {"", "links"}, {"Line\nBreak", "links"}, {"Fine", "missing"}};
  fs::create_directories(folder_.File("links"));
  for (const auto& c : cases) {
    // One Ok answer is queued per case, since each failure asks a question with OK and Cancel.
    prompter_.QueueAnswer(Answer::Ok);
    EXPECT_FALSE(CreateShortcut("/bin/true", c.name, "", folder_.File(c.folder), prompter_))
        << c.name;
  }
  ASSERT_EQ(prompter_.Questions().size(), std::size(cases));
  for (const auto& question : prompter_.Questions()) {
    EXPECT_EQ(question.caption, "Exception");
    EXPECT_EQ(question.buttons, Buttons::OkCancel);
    EXPECT_FALSE(question.text.empty());
  }
  // The links folder stays empty: no failing case wrote a shortcut file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.File("links")), fs::directory_iterator()),
            0);
}

// ---- Opening addresses and files --------------------------------------------------------------

// A fake opener that records its arguments, one per line, and exits with a chosen status.
class OpenerTest : public ::testing::Test {
 protected:
  // Both fake openers append to the same record file, so Opened shows the arguments of all calls
  // in order.
  OpenerTest() {
    record_ = folder_.File("opened.txt");
    MakeOpener("good", 0);
    MakeOpener("bad", 3);
  }
  // An empty text drops the fake opener a test set, so it does not carry into later tests.
  ~OpenerTest() override { SetOpenerProgram(""); }

  void MakeOpener(const std::string& name, int status) {
    const std::string path = folder_.File(name);
    // The script writes each argument on its own line, appends with >> so calls add up, and prints
    // noise to standard output that the caller must cope with.
    WriteText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record_ + "'\necho noise\nexit " +
                        std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // No record file means no opener ever ran.
  std::string Opened() const { return fs::exists(record_) ? ReadText(record_) : ""; }

  TempFolder folder_;
  std::string record_;
  test::ScriptedPrompter prompter_;
};

TEST_F(OpenerTest, OpenUrlAsksFirstWhenTold) {
  SetOpenerProgram(folder_.File("good"));
  // The answer No makes OpenUrl return false before any opener starts.
  prompter_.QueueAnswer(Answer::No);
  EXPECT_FALSE(OpenUrl("http://example.org/", true, prompter_));
  EXPECT_EQ(Opened(), "");  // No starts nothing

  prompter_.QueueAnswer(Answer::Yes);
  EXPECT_TRUE(OpenUrl("http://example.org/a b", true, prompter_));
  // With asking turned off no question is added, hence two questions in all, the No and the Yes;
  // the URL with a blank arrives as one argument.
  EXPECT_TRUE(OpenUrl("http://example.org/quiet", false, prompter_));
  EXPECT_EQ(Opened(), "http://example.org/a b\nhttp://example.org/quiet\n");

  ASSERT_EQ(prompter_.Questions().size(), 2u);
  EXPECT_EQ(prompter_.Questions()[0].text, "Connect to the Internet now?");
  EXPECT_EQ(prompter_.Questions()[0].buttons, Buttons::YesNo);
  EXPECT_TRUE(prompter_.Messages().empty());
}

TEST_F(OpenerTest, FailuresAreShown) {
  const struct { const char* opener; } openers[] = {{"bad"}, {"missing"}};
  for (const auto& o : openers) {
    SCOPED_TRACE(o.opener);
    SetOpenerProgram(folder_.File(o.opener));
    // A fresh prompter per opener keeps the message count per case; an opener exiting with status
    // 3 and one that does not exist both count as failed launches.
    test::ScriptedPrompter prompter;
    EXPECT_FALSE(OpenUrl("http://example.org/", false, prompter));
    EXPECT_FALSE(LaunchFile("/tmp/report.pdf", prompter));
    ASSERT_EQ(prompter.Messages().size(), 2u);
    EXPECT_EQ(prompter.Messages()[0].text, "Could not start your Internet browser");
    EXPECT_EQ(prompter.Messages()[0].caption, "Launch Error");
    EXPECT_EQ(prompter.Messages()[1].text, "Could not launch /tmp/report.pdf");
    EXPECT_EQ(prompter.Messages()[1].caption, "Launch Error");
  }
}

TEST_F(OpenerTest, ArgumentsReachTheOpenerLiterally) {
  // Here the opener is chosen through the TIKORA_OPENER variable instead of SetOpenerProgram.
  ScopedEnv opener("TIKORA_OPENER", folder_.File("good"));
  const std::string pwned = folder_.File("pwned");
  // The shell syntax reaches the opener as one literal argument and no shell runs it, so the pwned
  // file is never created; "-rf" arrives as "./-rf".
  EXPECT_TRUE(LaunchFile("a b; touch '" + pwned + "' $(id)", prompter_));
  EXPECT_TRUE(LaunchFile("-rf", prompter_));  // never taken for an option
  EXPECT_EQ(Opened(), "a b; touch '" + pwned + "' $(id)\n./-rf\n");
  EXPECT_FALSE(fs::exists(pwned));
}

}  // namespace
}  // namespace tikora
