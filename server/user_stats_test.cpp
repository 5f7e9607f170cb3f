// The user statistic and the mail to a caller: the lines exact, MAIL.OUT
// byte for byte as a stand-in poster (a real child program set in
// HOST.CFG) receives it, and the two dialogs on the test terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/housekeeping.h"
#include "server/screens.h"
#include "server/toolkit/test_screen.h"

namespace keld {
namespace {

using toolkit::CellsAt;
using toolkit::kKeyDown;
using toolkit::kKeyEnter;
using toolkit::kKeyEscape;
using toolkit::RowText;

// Checks the texts alone, then the mail in a temporary home directory, then the two dialogs by key
// script. The poster is a shell script that notes its arguments in ARGS.TXT and copies the mail to
// POSTED.TXT, so the tests can see what it was given although MAIL.OUT is deleted afterwards.
// SetUp writes the files and SetPoster loads the settings from HOST.CFG. The screen fixture builds
// on the mail fixture and copies those settings into its server, so a later SetPoster does not
// reach the dialogs.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Contents(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// Written out in full, so a change to the rule in user_stats.cpp makes the mail tests fail.
const std::string kRule =
    " ----------------------------------------------------";

// The expected mail, built without UserMailLines. The file lines are passed in complete with
// indent and number, so the numbering is tested and not repeated here.
std::vector<std::string> Mail(const std::string& name, const std::string& date,
                              const std::vector<std::string>& numbered) {
  std::vector<std::string> lines = {
      "From: KELD OLFR Server v1.1",
      "To: " + name,
      "Subj: Your OLF-Request",
      " ",
      " Dear " + name + ",",
      " ",
      " The following files are processed on your Request,",
      " on date " + date + " :",
      kRule,
  };
  lines.insert(lines.end(), numbered.begin(), numbered.end());
  // c_str() gives the braced list one element type, const char*; a std::string among the literals
  // would not compile.
  for (const char* line :
       {kRule.c_str(), " ",
        " Please, visit KELD-Rom Door and DownLoad your files.", " ",
        " Thank you, KELD OLFR Server."})
    lines.push_back(line);
  return lines;
}

TEST(UserStatisticTextTest, Entries) {
  EXPECT_EQ(53u, kRule.size());
  EXPECT_EQ("Tomas Velkar         C: 2E6D5    F: 3      B: 123456    ",
            UserStatEntry({"Tomas Velkar", "2E6D5", "3", "123456"}));
  // Each value is one or more characters too long and loses its end: the name is cut to 20, the
  // code to 8, the file count to 6 and the byte total to 10.
  EXPECT_EQ("A caller with a very C: 1A2B3C4D F: 123456 B: 1234567890",
            UserStatEntry({"A caller with a very long name", "1A2B3C4D9",
                           "1234567", "12345678901"}));
}

TEST(UserMailTextTest, ThreeFilesNumberedAndIndented) {
  const std::vector<std::string> files = {"C:\\KELD\\2E6D5\\A.ZIP",
                                          "C:\\KELD\\2E6D5\\B.ZIP",
                                          "C:\\KELD\\2E6D5\\C.TXT"};
  EXPECT_EQ(
      Mail("Tomas Velkar", "12-21-2026",
           {"   1. C:\\KELD\\2E6D5\\A.ZIP", "   2. C:\\KELD\\2E6D5\\B.ZIP",
            "   3. C:\\KELD\\2E6D5\\C.TXT"}),
      UserMailLines("Tomas Velkar", "12-21-2026", files));
  // With no files the two rules stand directly below each other.
  EXPECT_EQ(Mail("Tomas Velkar", "12-21-2026", {}),
            UserMailLines("Tomas Velkar", "12-21-2026", {}));
}

// Two callers wait, but only the second has a waiting list on disk: AAA.OK is missing, which makes
// record 0 the case of a list already gone.
struct UserMailTest : ::testing::Test {
  TestDir home;
  HostSettings settings;

  void SetUp() override {
    // The script appends, so a second post would show as extra lines. It opens the mail by the
    // bare name after -T, which works only if it is started in the home directory. The two echoes
    // write to both output streams, as a talkative poster might.
    home.Write("post.sh",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" >> ARGS.TXT\n"
               "for a in \"$@\"; do\n"
               "  case $a in -T*) cat \"${a#-T}\" >> POSTED.TXT ;; esac\n"
               "done\n"
               "echo noise; echo more noise >&2\n");
    // Without the execute bit the script could not be started as a program.
    chmod(home.At("post.sh").c_str(), 0755);
    SetPoster("./post.sh");
    home.Write("POST2USR.CFG", "to the caller\r\n");
    home.Write("WAITREQF.DAT", CrLf({"ANNA KOVACS,AAA.OK,12-20-2026",
                                     "Velkar; Tomas,2E6D5.OK,12-21-2026"}));
    home.Write("2E6D5.OK",
               CrLf({"C:\\KELD\\2E6D5\\A.ZIP", "C:\\KELD\\2E6D5\\B.ZIP",
                     "C:\\KELD\\2E6D5\\C.TXT"}));
  }
  void SetPoster(const std::string& value) {
    home.Write("HOST.CFG", "MSGPOST=" + value + "\n");
    // Start from the defaults, so that nothing of an earlier poster stays when the new value is
    // empty.
    settings = HostSettings();
    ASSERT_TRUE(LoadHostSettings(home.path, settings, nullptr));
  }
  WaitingFileRecord Record(size_t i) {
    std::vector<WaitingFileRecord> records;
    ReadRecords(home.At("WAITREQF.DAT"), records);
    // Counts from 0; at() throws when the record is missing, so the test fails instead of reading
    // past the end.
    return records.at(i);
  }
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(home.At(name), lines);
    return lines;
  }
};

TEST_F(UserMailTest, MailOutByteForByteAndThePostersArguments) {
  // The caller's name had a comma; the writers filed it with ";".
  EXPECT_EQ(MailResult::kPosted, MailUser(settings, home.path, Record(1)));
  EXPECT_EQ(
      CrLf(Mail("Velkar; Tomas", "12-21-2026",
                {"   1. C:\\KELD\\2E6D5\\A.ZIP", "   2. C:\\KELD\\2E6D5\\B.ZIP",
                 "   3. C:\\KELD\\2E6D5\\C.TXT"})),
      Contents(home.At("POSTED.TXT")));
  // Both files are named without a directory, the configuration before the mail.
  EXPECT_EQ((std::vector<std::string>{"-CPOST2USR.CFG", "-TMAIL.OUT"}),
            Lines("ARGS.TXT"));
  EXPECT_FALSE(HostFileExists(home.At("MAIL.OUT")));
  // Nothing of the shared files changes.
  EXPECT_EQ(3u, Lines("2E6D5.OK").size());
  EXPECT_EQ(2u, Lines("WAITREQF.DAT").size());
}

TEST_F(UserMailTest, PosterWordsTheConfigurationsNameAndALeftOverMail) {
  // The quotes keep "two words" together as one argument, and the words set in HOST.CFG come
  // before the two that are added.
  SetPoster(home.At("post.sh") + " -Q \"two words\"");
  DeleteHostFile(home.At("POST2USR.CFG"));
  // Only the lower-case file exists now, and the poster must get the name in that spelling.
  home.Write("post2usr.cfg", "lower case\r\n");
  home.Write("MAIL.OUT", "left over\r\n");
  EXPECT_EQ(MailResult::kPosted, MailUser(settings, home.path, Record(1)));
  EXPECT_EQ((std::vector<std::string>{"-Q", "two words", "-Cpost2usr.cfg",
                                      "-TMAIL.OUT"}),
            Lines("ARGS.TXT"));
  const std::vector<std::string> posted = Lines("POSTED.TXT");
  // One line left over, 9 up to the first rule, 3 files and 5 from the second rule on make 18.
  ASSERT_EQ(18u, posted.size());
  EXPECT_EQ("left over", posted[0]);
  EXPECT_EQ("From: KELD OLFR Server v1.1", posted[1]);
  EXPECT_FALSE(HostFileExists(home.At("MAIL.OUT")));
}

TEST_F(UserMailTest, NoMailWithoutAWaitingListOrAPoster) {
  struct Case {
    const char* name;
    const char* poster;
    size_t record;
    MailResult result;
  } const cases[] = {
      {"waiting list collected", "./post.sh", 0, MailResult::kNoList},
      {"MSGPOST not set", "", 1, MailResult::kNoPoster},
      {"poster missing", "./missing.sh", 1, MailResult::kNoPoster},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPoster(c.poster);
    EXPECT_EQ(c.result, MailUser(settings, home.path, Record(c.record)));
    EXPECT_FALSE(HostFileExists(home.At("MAIL.OUT")));
    // ARGS.TXT is written whenever the script runs, so its absence shows that the poster was not
    // started.
    EXPECT_FALSE(HostFileExists(home.At("ARGS.TXT")));
  }
  // A waiting-list name that leaves the home directory is not read.
  TestDir outside;
  // The file really exists and can be read, so kNoList comes from where it lies and not from its
  // absence.
  outside.Write("X.OK", "secret\r\n");
  home.Write("WAITREQF.DAT",
             CrLf({"EVE," + outside.At("X.OK") + ",12-20-2026"}));
  // The last case above left a missing poster, which would give kNoPoster before the list is
  // looked for.
  SetPoster("./post.sh");
  EXPECT_EQ(MailResult::kNoList, MailUser(settings, home.path, Record(0)));
  EXPECT_FALSE(HostFileExists(home.At("POSTED.TXT")));
}

TEST_F(UserMailTest, ChecksInOrder) {
  struct Case {
    const char* name;
    const char* poster;
    // This and the next field may be empty for no change. Cases with two things wrong at once show
    // the order: with both poster and configuration missing, the poster is reported.
    const char* remove;  // a file taken away
    const char* empty;   // a file left empty
    const char* text;
  } const cases[] = {
      {"all there", "./post.sh", "", "", ""},
      {"no poster set", "", "", "", "MSGPOST.EXE not Found."},
      {"poster before the rest", "./missing.sh", "POST2USR.CFG", "",
       "MSGPOST.EXE not Found."},
      {"configuration before WAITREQF.DAT", "./post.sh", "POST2USR.CFG",
       "WAITREQF.DAT", "POST2USR.CFG not Found."},
      {"no waiting records", "./post.sh", "WAITREQF.DAT", "",
       "No Processed Files Found."},
      {"empty waiting records", "./post.sh", "", "WAITREQF.DAT",
       "No Processed Files Found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the case before removed or emptied, since all cases share one home directory.
    TearDown();
    SetUp();
    SetPoster(c.poster);
    if (*c.remove) DeleteHostFile(home.At(c.remove));
    if (*c.empty) home.Write(c.empty, "");
    EXPECT_EQ(c.text, MailCheckText(settings, home.path));
    if (std::string(c.text) == "No Processed Files Found.") {
      // In the case of the empty file it is the check itself that took it away; in the other the
      // test did.
      EXPECT_FALSE(HostFileExists(home.At("WAITREQF.DAT")));
    }
    if (std::string(c.text) == "POST2USR.CFG not Found.") {  // not looked at
      EXPECT_TRUE(HostFileExists(home.At("WAITREQF.DAT")));
    }
  }
}

// ---- The dialogs ----------------------------------------------------------

struct UserStatsScreenTest : UserMailTest {
  Server server;
  toolkit::ScriptedKeys keys;
  std::vector<toolkit::ScreenShot> shots;

  void SetUp() override {
    // Has to come first: it writes the files and loads the settings that are copied into the
    // server below.
    UserMailTest::SetUp();
    std::setlocale(LC_ALL, "C.UTF-8");
    server.host = settings;
    server.state.homeDir = home.path;
    server.state.homeHostDir = home.path;
    server.menus = BuildServerMenus(false);
    std::string error;
    ASSERT_TRUE(toolkit::StartTestToolkit(server.ui, "tmux-256color", 25, 80,
                                          &keys, &error))
        << error;
    keys.beforeEachEvent = [this]() {
      shots.push_back(toolkit::ScreenRows(server.ui));
    };
  }
  void TearDown() override { toolkit::StopToolkit(server.ui); }

  // `entry` counts from 1 at the top of the box, so it matches the list's numbering only while
  // nothing has scrolled.
  std::string ListRow(size_t shot, int entry) {
    // The same 60 as kListWidth in user_stats.cpp. The layout gives 57 cells for it, which is why
    // the expected rows are padded to 57.
    const toolkit::ListBoxLayout box = toolkit::ListBoxGeometry(60);
    return CellsAt(shots.at(shot), box.entries.top + entry - 1,
                   box.entries.left, box.width);
  }
};

TEST_F(UserStatsScreenTest, StatisticListChangesNothing) {
  const std::string base =
      CrLf({"Tomas Velkar,2E6D5,0,0", "Velkar; Tomas,2E6D6,3,123456"});
  home.Write("USERBASE.DAT", base);
  // Enter on the second entry closes the list; the choice has no effect, so there are two events
  // and two shots.
  keys.Key(kKeyDown).Key(kKeyEnter);
  ShowUserStatistic(server);
  ASSERT_EQ(2u, shots.size());
  // The status line is row 23, and its text starts after two blanks.
  EXPECT_EQ("  2 User(s) Found.", RowText(shots[0], 23));
  EXPECT_NE(std::string::npos, RowText(shots[0], 5).find(" User Statistic: "));
  EXPECT_EQ(FixedWidth("Tomas Velkar         C: 2E6D5    F: 0      B: 0", 57),
            ListRow(0, 1));
  EXPECT_EQ(
      FixedWidth("Velkar; Tomas        C: 2E6D6    F: 3      B: 123456", 57),
      ListRow(0, 2));
  EXPECT_EQ(base, Contents(home.At("USERBASE.DAT")));
  EXPECT_EQ("", RowText(toolkit::ScreenRows(server.ui), 10));  // redrawn
}

TEST_F(UserStatsScreenTest, SendMailThroughTheList) {
  // The second Escape answers the question, and any answer but GO BACK leaves the dialog.
  keys.Key(kKeyEscape).Key(kKeyEscape);  // the list cancelled, "Cancel ?"
  SendMailToUser(server);
  ASSERT_EQ(2u, shots.size());
  EXPECT_EQ("  2 User(s) Found.", RowText(shots[0], 23));
  EXPECT_NE(std::string::npos, RowText(shots[0], 5).find(" Send Mail to: "));
  EXPECT_EQ("Cancel ?", CellsAt(shots[1], 10, 36, 8));
  EXPECT_FALSE(HostFileExists(home.At("POSTED.TXT")));

  // The indices below start again at 0 for the second run.
  shots.clear();
  // Down moves to the second caller, Enter chooses it, and the last Enter presses OK, the button
  // that has the focus first.
  keys.Key(kKeyDown).Key(kKeyEnter).Key(kKeyEnter);
  SendMailToUser(server);
  ASSERT_EQ(3u, shots.size());
  EXPECT_EQ(FixedWidth("Velkar; Tomas         File: 2E6D5.OK      Date: "
                       "12-21-2026",
                       57),
            ListRow(0, 2));
  // Shot 2 is the confirmation. Its 28 cells are centred in the 51 columns 15 to 65: 23 are left,
  // half rounded down is 11, and 15 + 11 = 26.
  EXPECT_EQ("Send Mail to Velkar; Tomas ?", CellsAt(shots[2], 10, 26, 28));
  // The posted mail shows that the chosen row led to its own record and waiting list.
  EXPECT_EQ(Lines("POSTED.TXT"), Mail("Velkar; Tomas", "12-21-2026",
                                      {"   1. C:\\KELD\\2E6D5\\A.ZIP",
                                       "   2. C:\\KELD\\2E6D5\\B.ZIP",
                                       "   3. C:\\KELD\\2E6D5\\C.TXT"}));
  EXPECT_FALSE(HostFileExists(home.At("MAIL.OUT")));
}

TEST_F(UserStatsScreenTest, MissingPosterConfiguration) {
  DeleteHostFile(home.At("POST2USR.CFG"));
  keys.Key(kKeyEnter);
  SendMailToUser(server);
  // One shot means that the alert alone was shown and the list never opened.
  ASSERT_EQ(1u, shots.size());
  EXPECT_EQ("POST2USR.CFG not Found.", CellsAt(shots[0], 10, 29, 23));
  EXPECT_FALSE(HostFileExists(home.At("ARGS.TXT")));
}

}  // namespace
}  // namespace keld
