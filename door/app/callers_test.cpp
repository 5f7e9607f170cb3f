#include "door/app/callers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/toolbox.h"
#include "door/framework/both_screens.h"
#include "door/framework/coded_text.h"
#include "door/framework/local_console.h"
#include "door/framework/local_ops.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// Real time, not the door's clock: a lock's age is taken from its file stamp against the machine's
// clock, so a stamp made from the manual clock's 2026 date would give a meaningless age.
int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A door of node `node` whose home directory (KELD.CFG line 4 too) is the
// given directory; local log-in, manual clock at 12-22-2026 10:00:00.
void MakeHomeDoor(Door& door, const std::string& home, int node = 1) {
  MakeTestDoor(door, false);
  // The home directory is held in three places: the door, its host mapping and the settings. All
  // three must agree, or files written through one would not be found through another.
  door.homeDir = home;
  door.host.homeDir = home;
  door.caller.nodeNumber = node;
  CdSettings& settings = App(door).settings;
  settings.homeDir = home;
  settings.activityLogName = "KELD.LOG";
  // Node 1 logs to ERRORS01.LOG, the name given here with 01 put before the extension; ErrorLog
  // reads that name.
  settings.errorLogName = "ERRORS.LOG";
}

// Gives each test a fresh directory and door. SetUp makes the directory current, and TearDown goes
// back before the members are destroyed, so the process does not stand in the directory while its
// TestDir goes away.
struct CallersTest : ::testing::Test {
  void SetUp() override {
    savedCwd = std::filesystem::current_path();
    MakeHomeDoor(door, home.path);
    std::filesystem::current_path(home.path);
  }
  void TearDown() override { std::filesystem::current_path(savedCwd); }

  // The result of the read is dropped, so a missing file gives an empty vector just as an empty
  // file does; comparing with an empty vector therefore means "nothing was logged".
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(home.At(name), lines);
    return lines;
  }
  std::vector<std::string> ErrorLog() { return Lines("ERRORS01.LOG"); }
  // Names of everything in the home directory, so that comparing with an exact list also catches a
  // forgotten lock or temporary. They are sorted because directory iteration has no fixed order.
  std::vector<std::string> HomeFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home.path))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Text of the local screen at (row, column), `length` bytes.
  std::string At(int row, int column, size_t length) {
    // Screen columns count from 1 and string positions from 0, hence the minus one.
    return ScreenRowText(door.screen, row).substr(column - 1, length);
  }

  // Declared before the door and therefore destroyed after it.
  TestDir home;
  Door door;
  std::filesystem::path savedCwd;
};

// ---- LAST10CA.LOG and the BUSY lock ------------------------------------

TEST_F(CallersTest, ElevenLogInsLeaveTheNewestTenNewestLast) {
  // Log-ins run from 10:00:00 to 10:10:00, one minute apart. The eleventh pushes out CALLER 1, so
  // the list starts with CALLER 2 at 10:01:00; the last field of a line is the node number.
  for (int i = 1; i <= 11; ++i) {
    door.caller.userName = "CALLER " + std::to_string(i);
    UpdateLastCallers(door);
    AdvanceClock(door.clock, 60);
  }
  std::vector<std::string> lines = Lines("LAST10CA.LOG");
  ASSERT_EQ(10u, lines.size());
  EXPECT_EQ("12-22-2026,10:01:00,CALLER 2, 1", lines.front());
  EXPECT_EQ("12-22-2026,10:10:00,CALLER 11, 1", lines.back());
  // The raw bytes are read because the vector of lines does not show whether the last line has its
  // CR LF.
  std::string data;
  ReadWholeFile(home.At("LAST10CA.LOG"), data);
  EXPECT_EQ("\r\n", data.substr(data.size() - 2));
  // Neither the lock nor a temporary is left behind.
  EXPECT_EQ(std::vector<std::string>{"LAST10CA.LOG"}, HomeFiles());
}

TEST_F(CallersTest, AListMadeLongerByHandIsCutToTen) {
  std::vector<std::string> old;
  // Fourteen old lines and one new make fifteen. Dropping the oldest five leaves OLD 6 to OLD 14,
  // nine lines, and the new one of node 1.
  for (int i = 1; i <= 14; ++i)
    old.push_back("12-21-2026,09:00:00,OLD " + std::to_string(i) + ", 2");
  WriteLineFile(home.At("LAST10CA.LOG"), old);
  UpdateLastCallers(door);
  std::vector<std::string> lines = Lines("LAST10CA.LOG");
  ASSERT_EQ(10u, lines.size());
  EXPECT_EQ("12-21-2026,09:00:00,OLD 6, 2", lines.front());
  EXPECT_EQ("12-22-2026,10:00:00,JOHN DOE, 1", lines.back());
}

// A lock left standing: how old its date stamp is by the wall clock, and
// how long the door then waits (by its own clock) before taking it over.
struct StandingLockCase {
  const char* name;
  int64_t stampAgeSeconds;  // negative: a stamp in the future
  // Measured on the door's clock; 0 means the lock was taken over at once.
  int64_t waitedMs;
};

TEST_F(CallersTest, AStandingLockIsTakenOverOnceStale) {
  // An age of 120 seconds is stale on sight. The other stamps, one of them an hour ahead with a
  // negative age, prove nothing by themselves, so the door must see the lock stand for a full 60
  // seconds of its own clock.
  const StandingLockCase cases[] = {
      {"stale by its stamp", 120, 0},
      {"fresh: watched for 60 seconds", 0, 60000},
      {"nearly stale: still watched", 50, 60000},
      {"stamped in the future", -3600, 60000},
  };
  for (const StandingLockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home directory, and each expects exactly one list line and one log line,
    // so the files of the case before must go.
    DeleteHostFile(home.At("LAST10CA.LOG"));
    DeleteHostFile(home.At("ERRORS01.LOG"));
    home.Write("BUSY",
               "KELD v1.53 node 4 pid 99 #1 since 12-22-2026 09:58:00\r\n");
    // Stamped after the write, since writing the file would set its time to the present.
    ASSERT_TRUE(SetFileStamp(home.At("BUSY"),
                             FileStamp{WallSeconds() - c.stampAgeSeconds, 0})
                    .ok);
    // An earlier case may have moved the clock on by 60 seconds; each starts again from 10:00:00.
    SetClock(door.clock, 2026, 12, 22, 10, 0, 0);
    const int64_t startMs = ClockNowMs(door.clock);
    UpdateLastCallers(door);
    const int64_t waited = ClockNowMs(door.clock) - startMs;
    EXPECT_EQ(c.waitedMs, waited);
    // TimeText is read after the call, so a watched lock expects 10:01:00 here and in the log:
    // both lines carry the time at which the wait ended.
    EXPECT_EQ(std::vector<std::string>{"12-22-2026," + TimeText(door.clock) +
                                       ",JOHN DOE, 1"},
              Lines("LAST10CA.LOG"));
    EXPECT_FALSE(HostFileExists(home.At("BUSY")));
    EXPECT_EQ(std::vector<std::string>{"! 12-22-2026 " + TimeText(door.clock) +
                                       " KELD v1.53: Stale BUSY taken over "
                                       "(KELD v1.53 node 4 pid 99 #1 since "
                                       "12-22-2026 09:58:00)"},
              ErrorLog());
    EXPECT_EQ((std::vector<std::string>{"ERRORS01.LOG", "LAST10CA.LOG"}),
              HomeFiles());
  }
}

// Two door processes of two nodes log in at the same moment, each five
// times: every one of the ten log-ins is in the list.
TEST_F(CallersTest, TwoDoorProcessesLoggingInTogetherBothGetTheirLines) {
  // A starting gate: both children block reading the pipe, and when the parent closes its ends
  // after the last fork they see end of file together.
  int gate[2];
  ASSERT_EQ(0, pipe(gate));
  std::vector<pid_t> children;
  for (int node : {2, 3}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child must close its own copy of the write end, or its read would never reach end of
      // file.
      close(gate[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);  // released by the parent's close
      int status = 0;
      try {
        Door nodeDoor;
        MakeHomeDoor(nodeDoor, home.path, node);
        nodeDoor.clock = Clock{};  // each process on the real clock
        for (int k = 1; k <= 5; ++k) {
          nodeDoor.caller.userName =
              "NODE " + std::to_string(node) + " CALL " + std::to_string(k);
          UpdateLastCallers(nodeDoor);
        }
      } catch (...) {
        status = 2;
      }
      // Leaves at once, without running the fixture's teardown or destructors, which belong to the
      // parent; a caught exception is passed on as status 2.
      _exit(status);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  // Two nodes with five calls each fill the list's ten places exactly, so a lost update shows as a
  // missing line.
  std::vector<std::string> lines = Lines("LAST10CA.LOG");
  ASSERT_EQ(10u, lines.size());
  for (int node : {2, 3}) {
    // Each node's calls, in the order it made them.
    std::vector<std::string> calls;
    // How the two nodes interleave is left to chance, so just the order within each node is
    // compared. The items are date, time, name and node, and the reader drops the blank before the
    // node.
    for (const std::string& line : lines) {
      std::vector<std::string> items;
      ItemReader reader(line);
      std::string item;
      while (reader.NextItem(item)) items.push_back(item);
      ASSERT_EQ(4u, items.size()) << line;
      if (items[3] == std::to_string(node)) calls.push_back(items[2]);
    }
    std::vector<std::string> expected;
    for (int k = 1; k <= 5; ++k)
      expected.push_back("NODE " + std::to_string(node) + " CALL " +
                         std::to_string(k));
    EXPECT_EQ(expected, calls);
  }
  // No lock was judged stale, and nothing is left behind.
  EXPECT_EQ(std::vector<std::string>{"LAST10CA.LOG"}, HomeFiles());
}

// ---- Help ------------------------------------------------------------------

TEST_F(CallersTest, HelpMainOrNoTopicReturnsWithoutShowingAnything) {
  // Either case of M, Enter alone, and Z, which is ignored: "Z" then amounts to an empty answer
  // and "ZM" to M.
  const char* answers[] = {"M\r", "m\r", "\r", "Z\r", "ZM\r"};
  for (const char* keys : answers) {
    SCOPED_TRACE(keys);
    ClearScreens(door);
    // A marker in the top row, which a cleared screen or a displayed help file would wipe out.
    DisplayText(door, "MENU", 0, 0, 7);
    InjectLocalKeys(door.console, keys);
    ShowHelp(door);
    EXPECT_EQ("MENU", At(1, 1, 4));  // the screen was not cleared
    EXPECT_EQ("HELP on wich Topic <S,C,F,G,T,H,U,P,L,R> or <M>ain ? ",
              At(15, 2, 53));
    EXPECT_EQ("", TrimText(ScreenRowText(door.screen, 21)));
  }
  // "Z" is no topic key and is not taken; nothing was logged either.
  EXPECT_EQ(std::vector<std::string>{}, HomeFiles());
}

TEST_F(CallersTest, HelpTopicShowsItsFileWithAPauseAtTheEnd) {
  home.Write("CHOOSE.HLP", "How to choose a directory.\r\n");
  ClearScreens(door);
  DisplayText(door, "MENU", 0, 0, 7);
  // The topic; a key that the display file's look for a stop key after
  // its one line takes; the key for the pause at the end.
  InjectLocalKeys(door.console, "c\rxy");
  ShowHelp(door);
  // The help text stands where MENU was, so the screen was cleared first.
  EXPECT_EQ("How to choose a directory.", At(1, 1, 26));
  EXPECT_TRUE(door.console.keys.empty());  // the pause took its key
  // The wide key set is in force afterwards, not the short list of topic letters.
  EXPECT_EQ(
      "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwYyXxZz1234567890_-.!#$%&`"
      "~",
      door.fw.keySet);
  EXPECT_EQ(std::vector<std::string>{}, ErrorLog());
}

TEST_F(CallersTest, MissingHelpFileIsLoggedAndReported) {
  InjectLocalKeys(door.console, "P\r");
  const int64_t startMs = ClockNowMs(door.clock);
  ShowHelp(door);
  // The line bears 10:00:00 although the message then takes five seconds: logging comes before the
  // wait.
  EXPECT_EQ(std::vector<std::string>{"! 12-22-2026 10:00:00 KELD v1.53: Help "
                                     "File Error: " +
                                     home.path + "\\PAGSYS.HLP"},
            ErrorLog());
  // The message stood for five seconds and was rubbed out again.
  EXPECT_EQ(5000, ClockNowMs(door.clock) - startMs);
  EXPECT_EQ("", TrimText(ScreenRowText(door.screen, 21)));
}

// ---- Last callers ----------------------------------------------------------

TEST_F(CallersTest, LastCallersScreenListsEveryCallFromRowFour) {
  home.Write("LAST10C.ANS", "LAST CALLERS\r\n");
  home.Write("LAST10CA.LOG",
             "12-20-2026,08:15:00,ANNA LONGNAME-WITH-MORE-THAN-27, 2\r\n"
             "12-22-2026,10:00:00,JOHN DOE, 1\r\n");
  InjectLocalKeys(door.console, "xm\r");
  ShowLastCallers(door);
  EXPECT_EQ("LAST CALLERS", At(1, 1, 12));
  // The row starts at column 11: " Node:" fills 11 to 16, the node is at 17, the date at 20, the
  // time at 32 and the name at 42. The name field is 27 wide, cut or padded, with one blank after
  // it.
  EXPECT_EQ(" Node:2  12-20-2026  08:15:00  ANNA LONGNAME-WITH-MORE-THA ",
            At(4, 11, 59));  // cut to 27 characters
  EXPECT_EQ(" Node:1  12-22-2026  10:00:00  JOHN DOE                    ",
            At(5, 11, 59));
  EXPECT_EQ(0x03, ScreenAttrAt(door.screen, 4, 11));  // " Node:"
  EXPECT_EQ(0x13, ScreenAttrAt(door.screen, 4, 17));  // the node
  EXPECT_EQ(0x1F, ScreenAttrAt(door.screen, 4, 42));  // the name
  // Two lines in the list give two rows, so row 6 stays blank.
  EXPECT_EQ("", TrimText(ScreenRowText(door.screen, 6)));
  EXPECT_EQ("< 45 min. left >", At(15, 62, 16));
  EXPECT_EQ("M", door.fw.lastAnswer);  // "x" was not taken
}

// One caller's name reaches the next caller's screen inert: what the BBS
// wrote into the drop file (escape sequences, a bell, macros and colour
// codes, commas, any length) goes into LAST10CA.LOG without control
// bytes, its commas made ";" and cut to 30 characters; the list shows it
// as it stands (no macro clears the screen, no code changes a colour), and
// so does a line someone put into the list by hand.
TEST_F(CallersTest, ANameReachesTheNextCallersScreenInert) {
  door.caller.userName =
      "Evil\x1b]0;owned\x07,X@CLS@@X4F\x1b[5m and a very long tail indeed";
  UpdateLastCallers(door);
  const std::vector<std::string> lines = Lines("LAST10CA.LOG");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("12-22-2026,10:00:00,Evil]0;owned;X@CLS@@X4F[5m and, 1", lines[0]);
  ASSERT_TRUE(AppendLine(home.At("LAST10CA.LOG"),
                         "12-22-2026,10:05:00,@BEEP@@WAIT@Bob, 2"));

  home.Write("LAST10C.ANS", "LAST CALLERS\r\n");
  Door next;
  MakeHomeDoor(next, home.path, 2);
  next.line.device = std::make_unique<TestLine>();
  next.caller.portSpeed = 2400;
  InjectLocalKeys(next.console, "m\r");
  ShowLastCallers(next);
  EXPECT_EQ("LAST CALLERS", ScreenRowText(next.screen, 1).substr(0, 12));
  EXPECT_EQ(" Node:1  12-22-2026  10:00:00  Evil]0;owned;X@CLS@@X4F[5m  ",
            ScreenRowText(next.screen, 4).substr(10, 59));
  EXPECT_EQ(" Node:2  12-22-2026  10:05:00  @BEEP@@WAIT@Bob             ",
            ScreenRowText(next.screen, 5).substr(10, 59));
  EXPECT_EQ(0x1F, ScreenAttrAt(next.screen, 4, 60));  // no @X4F colour
  EXPECT_EQ(0, next.screen.bells);
  const std::string sent = Sent(next);
  EXPECT_EQ(std::string::npos, sent.find("\x1b]")) << sent;
  EXPECT_EQ(std::string::npos, sent.find('\x07'));
}

TEST_F(CallersTest, MissingLastCallersListEndsInTheErrorTrap) {
  home.Write("LAST10C.ANS", "LAST CALLERS\r\n");
  try {
    ShowLastCallers(door);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    // The number is that of a bad file number, not of a missing file: the file-not-found text is
    // already on the screen, in row 2 under the title, when the error is raised.
    EXPECT_EQ(kBadFileNumber, e.number);
  }
  EXPECT_EQ(door.fw.fileNotFoundText,
            At(2, 1, door.fw.fileNotFoundText.size()));
}

// ---- User statistics
// ---------------------------------------------------------

TEST_F(CallersTest, UserStatisticsShowTheCallersValues) {
  home.Write("KELDST.ANS", "YOUR STATISTICS\r\n");
  // All ten values differ, so two fields shown in each other's place would fail the test.
  door.caller.userName = "JOHN DOE";
  door.caller.nodeNumber = 3;
  door.caller.securityLevel = 110;
  door.caller.comPortNumber = 2;
  door.caller.callTimeText = "09:41";
  door.caller.connectSpeed = 57600;
  door.config.networkMode = 1;
  door.config.lockedSpeed = 115200;
  App(door).minutesShown = 42;
  App(door).settings.byteAllowance = 15000000;
  // Set beforehand so that the empty answer checked at the end must come from the prompt itself.
  door.fw.lastAnswer = "old";
  InjectLocalKeys(door.console, "a\r");
  ShowUserStats(door);
  EXPECT_EQ("YOUR STATISTICS", At(1, 1, 15));
  EXPECT_EQ("v1.53", At(2, 27, 5));
  struct Row {
    int row;
    const char* left;
    const char* right;
  };
  // Pairs by row: name and node, security level and port, call time and network mode, minutes and
  // connect speed, byte allowance and locked speed.
  const Row rows[] = {{6, "JOHN DOE", "3"},
                      {7, "110", "2"},
                      {8, "09:41", "1"},
                      {9, "42", "57600"},
                      {10, "15000000", "115200"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    std::string left = r.left, right = r.right;
    // Left values start at column 29 and right ones at 71. The blank after each is checked here
    // and the one before it below, so a value that is cut, shifted or run into other text fails.
    EXPECT_EQ(left + " ", At(r.row, 29, left.size() + 1));
    EXPECT_EQ(right + " ", At(r.row, 71, right.size() + 1));
    EXPECT_EQ(0x71, ScreenAttrAt(door.screen, r.row, 29));
    EXPECT_EQ(0x74, ScreenAttrAt(door.screen, r.row, 71));
    EXPECT_EQ(' ', ScreenCharAt(door.screen, r.row, 28));
    EXPECT_EQ(' ', ScreenCharAt(door.screen, r.row, 70));
  }
  EXPECT_EQ("", door.fw.lastAnswer);  // only Enter is taken
  EXPECT_EQ("", door.fw.keySet);
}

}  // namespace
}  // namespace keld
