#include "door/app/global_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string ReadText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  ReadLineFile(path, lines);
  return lines;
}

// The search resumes one character after each hit, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A board with the home directory K:\BOARD and one CD in drive E: whose
// directory file CD01.DAT lists the five directories DIR1 .. DIR5.  The
// Zmodem sender is a stand-in that copies its last argument into RECEIVED
// (keeping every copy, numbered); the comment tool appends "+COMMENT".
struct GlobalDownloadTest : ::testing::Test {
  // The order matters: HOST.CFG must name the drives and scripts before LoadHostSettings reads it,
  // and MakeTestDoor comes before the settings that the tests rely on.
  void SetUp() override {
    savedCwd = std::filesystem::current_path();
    board = root.MakeDir("BOARD");
    disc = root.MakeDir("DISC");
    received = root.MakeDir("RECEIVED");
    root.MakeDir("BOARD/NODE01");
    for (int i = 1; i <= 5; ++i) root.MakeDir("DISC/DIR" + std::to_string(i));
    // The empty loop leaves f holding the last argument, the file to send. The path is logged
    // before the copy, so sender.log gains a line for each run even when cp fails and the script
    // exits with 2.
    Script("sender.sh",
           "for f; do :; done\n"
           "printf '%s\\n' \"$f\" >> " +
               root.At("sender.log") +
               "\n"
               "cp \"$f\" " +
               received + "/ || exit 2\nexit 0\n");
    Script("arcnote.sh", "printf '+COMMENT' >> \"$1\"\n");
    // K: stands for the root and E: for the disc, so K:\BOARD\NODE01 is the host's BOARD/NODE01
    // and E:\DIR1 is DISC/DIR1.
    root.Write("BOARD/HOST.CFG", "K=" + root.path + "\nE=" + disc +
                                     "\nZMODEM=" + root.At("sender.sh") +
                                     "\nARCNOTE=" + root.At("arcnote.sh") +
                                     "\n");
    // The header holds no comma and is read as one item; each later line gives three items, such
    // as D2.LST, DIR2 and Directory 2.
    std::string dirFile = "Games Disc*CD*0*K:\\BOARD\\LISTS\r\n";
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(i);
      dirFile += "D" + n + ".LST,DIR" + n + ",Directory " + n + "\r\n";
    }
    root.Write("BOARD/CD01.DAT", dirFile);

    MakeTestDoor(door, true);
    door.homeDir = board;
    ASSERT_TRUE(LoadHostSettings(board, door.host, nullptr));
    // Any speed but 0 makes the door delete the work copy after sending.
    door.caller.connectSpeed = 14400;
    DoorState& app = App(door);
    app.settings.homeDir = "K:\\BOARD";
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERRORS.LOG";
    app.settings.commentFile = "K:\\BOARD\\COMMENT.TXT";
    app.settings.byteAllowance = 1000000;
    app.settings.cdCount = 1;
    // The leading backslash is needed because homeDir and nodeDir are joined with nothing between
    // them.
    app.nodeDir = "\\NODE01";
    app.selectedCd = 1;
    app.cd.drivePath = "E:\\";
    app.cd.state = "DL";
    app.cd.dirFile = "CD01.DAT";
    std::filesystem::current_path(board);
  }
  void TearDown() override { std::filesystem::current_path(savedCwd); }

  void Script(const std::string& name, const std::string& body) {
    std::string path = root.Write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  // Each \r answers one prompt and an empty answer ends the list, so keys need a final \r of their
  // own: "A.ZIP\r\r" types one name and then starts.
  void Run(const std::string& keys) {
    Typed(door) = keys;
    GlobalDownload(door);
  }
  std::string Shown() { return PlainText(Sent(door)); }
  std::vector<std::string> SenderRuns() { return Lines(root.At("sender.log")); }

  TestDir root;
  std::string board, disc, received;
  std::filesystem::path savedCwd;
  Door door;
};

// The old DL.LST is deleted before the first prompt; if it stayed, the abort would go unnoticed
// and OLD.ZIP would be looked up.
TEST_F(GlobalDownloadTest, EnterAtTheFirstPromptAborts) {
  root.Write("BOARD/NODE01/DL.LST", "OLD.ZIP\r\n");
  Run("\r");
  EXPECT_NE(std::string::npos, Shown().find("Archive Name < 1> to DL, <Enter "
                                            "for Start>: "));
  EXPECT_NE(std::string::npos, Shown().find("User aborted Global Download..."));
  EXPECT_FALSE(HostFileExists(board + "/NODE01/DL.LST"));
  EXPECT_TRUE(SenderRuns().empty());
  EXPECT_EQ("", door.fw.lastAnswer);
  EXPECT_EQ(std::filesystem::path(board), std::filesystem::current_path());
}

TEST_F(GlobalDownloadTest, FirstOfTwoCopiesIsSentOnce) {
  // The disc shows the name in another letter case in directory 2.
  root.Write("DISC/DIR2/Game.Zip", "from two");
  root.Write("DISC/DIR5/GAME.ZIP", "from five");
  Run("game.zip\r\r");

  EXPECT_EQ((std::vector<std::string>{board + "/NODE01/GAME.ZIP"}),
            SenderRuns());
  EXPECT_EQ("from two+COMMENT", ReadText(received + "/GAME.ZIP"));
  const std::vector<std::string> log = Lines(board + "/KELD01.LOG");
  // An assertion that stops the test here, since log[0] is read next.
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(
      "# 12-22-2026 10:00:00 KELD v1.53, GlobalDownLoad: "
      "K:\\BOARD\\NODE01\\GAME.ZIP",
      log[0]);
  // The size counted is the one before the comment.
  EXPECT_EQ(1000000 - 8, App(door).settings.byteAllowance);
  // The list is left behind after the run, while the work copy is deleted.
  EXPECT_EQ("GAME.ZIP\r\n", ReadText(board + "/NODE01/DL.LST"));
  EXPECT_FALSE(HostFileExists(board + "/NODE01/GAME.ZIP"));
  // The marker is written before each lookup and the loop ends after the send, so directory 2 is
  // the last one shown.
  EXPECT_NE(std::string::npos, Shown().find("<Dir:  2>"));
  EXPECT_EQ(std::string::npos, Shown().find("<Dir:  3>"));
  EXPECT_EQ(std::string::npos, Shown().find("Seems to be no"));
  EXPECT_EQ(0, App(door).bytesTagged);
  EXPECT_EQ(std::filesystem::path(board), std::filesystem::current_path());
}

// The message comes after the directory loop, so five misses for one name give a single report.
// HERE.TXT arrives without "+COMMENT" because only names ending in ZIP get the comment.
TEST_F(GlobalDownloadTest, NameFoundNowhereAndTheNextNameFollows) {
  root.Write("DISC/DIR4/HERE.TXT", "here");
  Run("NOSUCH.ZIP\rHERE.TXT\r\r");
  EXPECT_NE(std::string::npos,
            Shown().find("Global Download: Seems to be no NOSUCH.ZIP here..."));
  EXPECT_EQ(1u, Count(Shown(), "Seems to be no"));
  EXPECT_EQ("here", ReadText(received + "/HERE.TXT"));
  EXPECT_EQ("NOSUCH.ZIP\r\nHERE.TXT\r\n", ReadText(board + "/NODE01/DL.LST"));
}

TEST_F(GlobalDownloadTest, NamesWithPathsAreLookedUpNowhere) {
  // Each of these would reach a file that exists, or place the work copy
  // outside the node directory.
  root.Write("DISC/S", "disc root");
  root.Write("DISC/DIR1/A.TXT", "a");
  root.Write("BOARD/KELD.CFG", "settings");
  const char* names[] = {"..\\S",       "../S",       "..",          "E:S",
                         "DIR1\\A.TXT", "DIR1/A.TXT", "..\\KELD.CFG"};
  std::string keys;
  for (const char* name : names) keys += std::string(name) + "\r";
  Run(keys + "\r");

  EXPECT_TRUE(SenderRuns().empty());
  // The prompt takes the characters of file names only: what is left of
  // each is looked up, and found nowhere.
  for (const char* name : names) {
    std::string typed;
    for (const char* c = name; *c; ++c)
      if (std::string_view(FileNameKeys()).find(*c) != std::string_view::npos)
        typed += *c;
    EXPECT_NE(std::string::npos,
              Shown().find("Seems to be no " + typed + " here..."))
        << name;
  }
  EXPECT_FALSE(HostFileExists(board + "/S"));
  EXPECT_FALSE(HostFileExists(root.At("S")));
  EXPECT_EQ("settings", ReadText(board + "/KELD.CFG"));
  EXPECT_TRUE(Lines(board + "/KELD01.LOG").empty());
}

// The name prompt takes the characters of DOS file names only: escape
// sequences, a bell and "@" (colour codes and macros in what the door
// shows again) are neither echoed, nor written to DL.LST, nor expanded in
// "Seems to be no NAME here...".
TEST_F(GlobalDownloadTest, TypedNamesHoldFileNameCharactersOnly) {
  // (At most 12 characters, as ever.)
  Run("\x1b[2J\x07@CLS@@X4FME.ZIP\r\r");
  EXPECT_EQ(std::vector<std::string>{"2JCLSX4FME.Z"},
            Lines(board + "/NODE01/DL.LST"));
  const std::string sent = Sent(door);
  EXPECT_EQ(std::string::npos, sent.find("\x1b[2J")) << sent;
  EXPECT_EQ(std::string::npos, sent.find('\x07'));
  EXPECT_NE(std::string::npos,
            Shown().find("Seems to be no 2JCLSX4FME.Z here..."))
      << Shown();
}

TEST_F(GlobalDownloadTest, AllowanceEndsTheRun) {
  // Each case trips one limit and leaves the other wide: 100000 bytes exceed 99999 with 45 minutes
  // left, while 1.15 minutes exceed 1 with 1000000 bytes allowed.
  struct {
    const char* what;
    long allowance;
    int minutesLeft;
    const char* text;
  } const cases[] = {
      {"bytes", 99999, 45,
       "Size of this File < 100000> exceeded Remaining Bytes < 99999>"},
      // 100000 bytes at 1440 cps take 1.157 minutes.
      {"time", 1000000, 1,
       "Transfer Time < 1.15> exceeded Remaining Time < 1>"},
  };
  root.Write("DISC/DIR3/BIG.ZIP", std::string(100000, 'b'));
  root.Write("DISC/DIR1/SMALL.TXT", "s");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Text left from the first case could otherwise satisfy or spoil the checks of the second.
    Sent(door).clear();
    App(door).settings.byteAllowance = c.allowance;
    // The end time is in minutes of the day and the test clock stands at 10:00, so 45 minutes left
    // gives 645.
    door.fw.timeEndMinute = 10 * 60 + c.minutesLeft;
    Run("BIG.ZIP\rSMALL.TXT\r\r");
    EXPECT_NE(std::string::npos, Shown().find(c.text)) << Shown();
    EXPECT_TRUE(SenderRuns().empty());
    // The name after it (in directory 1) is not looked up.
    EXPECT_EQ(std::string::npos, Shown().find("Seems to be no"));
    // The limits are checked after the copy into the node directory, so a refusal has to delete
    // that copy again.
    EXPECT_FALSE(HostFileExists(board + "/NODE01/BIG.ZIP"));
    EXPECT_FALSE(HostFileExists(board + "/NODE01/SMALL.TXT"));
    // The allowance is lowered only after a successful send.
    EXPECT_EQ(c.allowance, App(door).settings.byteAllowance);
    EXPECT_EQ(std::filesystem::path(board), std::filesystem::current_path());
  }
}

// The refusal comes before the first prompt, so the typed keys stay unread and no DL.LST is made.
TEST_F(GlobalDownloadTest, NoCdSelectedIsRefused) {
  App(door).selectedCd = 0;
  Run("GAME.ZIP\r\r");
  EXPECT_NE(std::string::npos,
            Shown().find("You didn't select any available CD... "));
  EXPECT_EQ(std::string::npos, Shown().find("Archive Name"));
  EXPECT_FALSE(HostFileExists(board + "/NODE01/DL.LST"));
}

// The file still goes through the sender; speed 0 only skips the deletion afterwards.
TEST_F(GlobalDownloadTest, LocalLogInKeepsTheWorkCopy) {
  door.caller.connectSpeed = 0;
  root.Write("DISC/DIR1/KEEP.TXT", "keep");
  Run("KEEP.TXT\r\r");
  EXPECT_EQ("keep", ReadText(received + "/KEEP.TXT"));
  EXPECT_EQ("keep", ReadText(board + "/NODE01/KEEP.TXT"));
}

// After DIR2 the file is at its end, so the description is not read but the lookup still takes
// place. For NONE.TXT the loop then stops at the end-of-file test and the name is reported as
// missing.
TEST_F(GlobalDownloadTest, DirectoryFileCutShortEndsTheDirectories) {
  // A last record with only its list file and path: that path is still
  // looked in, and nothing runs past the end of the file.
  root.Write("BOARD/CD01.DAT",
             "Games Disc*CD*0*K:\\BOARD\\LISTS\r\nD1.LST,DIR1,One\r\n"
             "D2.LST,DIR2\r\n");
  root.Write("DISC/DIR2/LAST.TXT", "last");
  Run("LAST.TXT\rNONE.TXT\r\r");
  EXPECT_EQ("last", ReadText(received + "/LAST.TXT"));
  EXPECT_NE(std::string::npos, Shown().find("Seems to be no NONE.TXT here"));
}

}  // namespace
}  // namespace keld
