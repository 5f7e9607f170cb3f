// A caller's whole visit through the door's menus, in a real terminal: a
// small board is built in a temporary directory (the home directory K:\BOARD
// through the drive map, one CD-ROM drive E: holding one of the two CDs),
// the caller logs in through a DOOR.SYS, as a local caller ("COM0:") or as a
// remote one on COM1 (a pseudo-terminal whose other side the test holds and
// types on, the sysop's terminal mirroring what the caller sees), meets
// the CD list, picks a CD and a directory, looks at help, the last callers
// and the own statistics, and leaves with "R".  Afterwards the logs, the
// node's CD list and the drop file written back are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/host/dir_listing.h"
#include "common/host/test_pty.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/terminal_call.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

// The caller's side of a pseudo-terminal: what the door sends is read
// (and kept) all the time, so the door never blocks on a full line.
struct CallerSide {
  bool Open() {
    const TestPty pty = OpenTestPty();
    if (pty.master < 0) return false;
    master = pty.master;
    device = pty.slavePath;
    reader = std::thread([this] {
      while (!stop) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          char buffer[4096];
          ssize_t n = read(master, buffer, sizeof buffer);
          if (n > 0) {
            std::lock_guard<std::mutex> hold(lock);
            received.append(buffer, static_cast<size_t>(n));
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
      }
    });
    return true;
  }
  std::string Received() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
  void Type(const std::string& text) {
    if (write(master, text.data(), text.size()) < 0) ADD_FAILURE();
  }
  ~CallerSide() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string device;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::string received;
};

class DoorMenu : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    remote = GetParam();
    if (remote) {
      ASSERT_TRUE(caller.Open());
    }
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/BOARD";
    std::filesystem::create_directories(board);
    std::filesystem::create_directories(root + "/DISC/GAMES");
    WriteFile(root + "/DISC/README.TXT", "The games disc\r\n");
    WriteFile(root + "/DISC/GAMES/PLAY.ZIP", "PK");
    const uint32_t fingerprint = DirectoryFingerprint(root + "/DISC");

    WriteFile(board + "/HOST.CFG",
              "K=" + root + "\nE=" + root + "/DISC\n" +
                  (remote ? "COM1=" + caller.device + "\n" : ""));
    WriteFile(board + "/DOOR.CFG",
              CrLf({"K:\\BOARD\\DOOR.SYS", "The Test Board", "John", "Smith"}));
    WriteFile(board + "/KELD.CFG",
              CrLf({"1", "E:\\", "2", "K:\\BOARD", "0", "", "COMMENT.TXT",
                    "500", "20", "", "KELD.LOG", "ERROR.LOG", "30", "1"}));
    WriteFile(board + "/CDLIST.CFG", CrLf({"D:\\,RL,Games,CD01.DAT,first,",
                                           "D:\\,DL,Other,CD02.DAT,second,"}));
    std::filesystem::create_directories(board + "/LISTS");
    // The list as a sysop makes it: max2keld over the directory's
    // name-and-description list, sizes taken from the disc.
    WriteFile(board + "/LISTS/GAMES.BBS", "PLAY.ZIP  A game to play\r\n");
    setenv("KELD_CLOCK", TestClockText().c_str(), 1);
    int converted = -1;
    std::string out = RunCapture(
        {std::string(KELD_BIN_DIR) + "/max2keld", root + "/DISC/GAMES",
         board + "/LISTS/GAMES.BBS", board + "/LISTS/GAMES.LST"},
        &converted);
    unsetenv("KELD_CLOCK");
    ASSERT_EQ(0, converted) << out;
    WriteFile(
        board + "/CD01.DAT",
        CrLf({"Games Disc*CD*" + std::to_string(fingerprint) +
                  "*K:\\BOARD\\LISTS",
              "GAMES.LST,GAMES,Games for DOS", "UTILS.LST,UTILS,Utilities"}));
    WriteFile(board + "/CD02.DAT", CrLf({"Other Disc*CD*1234*K:\\BOARD\\LISTS",
                                         "MISC.LST,MISC,Miscellany"}));
    // Display files that name their screens; each clears the screen first.
    const char* screens[][2] = {
        {"KELDMAIN.ANS", "MAIN MENU"},   {"CDCHECK.ANS", "CHECKING DRIVES"},
        {"CDLIST.ANS", "THE CD LIST"},   {"CDDIRS.ANS", "THE DIRECTORIES"},
        {"LAST10C.ANS", "LAST CALLERS"}, {"KELDST.ANS", "YOUR STATISTICS"},
    };
    for (const auto& s : screens)
      WriteFile(board + "/" + s[0], std::string("\x1b[2J") + s[1] + "\r\n");
    // A caller without ANSI (line 20 "NG"), level 20, node 1.
    std::vector<std::string> drop = KovacsDropFile();
    drop[0] = remote ? "COM1:" : "COM0:";
    drop[1] = speed();
    drop[19] = "NG";
    WriteFile(board + "/DOOR.SYS", CrLf(drop));
  }
  void TearDown() override {
    StopTmux(tmux);
    RemoveTree(root);
  }
  std::map<std::string, std::string> Env() {
    std::map<std::string, std::string> env = TestClockEnv();
    env["TERM"] = "tmux-256color";
    return env;
  }
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(board + "/" + name, lines);
    return lines;
  }
  std::string speed() const { return remote ? "38400" : "0"; }
  // Types a menu answer and Enter, on the caller's line when there is one.
  void Answer(const std::string& text) {
    if (remote) {
      caller.Type(text + "\r");
      return;
    }
    SendText(tmux, text);
    SendKey(tmux, "Enter");
  }

  bool remote = false;
  CallerSide caller;
  std::string root, board;
  TmuxSession tmux;
};

TEST_P(DoorMenu, VisitThroughTheMenus) {
  ASSERT_TRUE(StartTmux(tmux, board,
                        {std::string(KELD_BIN_DIR) + "/keldoor", "DOOR.CFG"},
                        Env()));
  // The CD list at log-in: the disc in E: is on-line, the other is not.
  ASSERT_TRUE(WaitForText(tmux, "<End of List>")) << CaptureScreen(tmux);
  std::string screen = CaptureScreen(tmux);
  EXPECT_NE(std::string::npos, screen.find("THE CD LIST")) << screen;
  EXPECT_NE(std::string::npos, screen.find("On-Line")) << screen;
  EXPECT_NE(std::string::npos, screen.find("Off-Line")) << screen;
  Answer("1");
  ASSERT_TRUE(WaitForText(tmux, "MAIN MENU")) << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "min. left >")) << CaptureScreen(tmux);

  // "C": the directories of the chosen CD, then directory 1.
  Answer("C");
  ASSERT_TRUE(WaitForText(tmux, "THE DIRECTORIES")) << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "<End of List>")) << CaptureScreen(tmux);
  EXPECT_NE(std::string::npos, CaptureScreen(tmux).find("Games for DOS"));
  Answer("1");
  // The directory's file list, and back to the menu with "M".
  ASSERT_TRUE(WaitForText(tmux, "<Total Lines:")) << CaptureScreen(tmux);
  {
    // The converted entry under its letter, with the size from the disc.
    std::string page = CaptureScreen(tmux);
    size_t at = page.find("PLAY.ZIP");
    ASSERT_NE(std::string::npos, at) << page;
    std::string row = page.substr(page.rfind('\n', at) + 1);
    row = row.substr(0, row.find('\n'));
    EXPECT_EQ("PLAY.ZIP     A      2  " + TestShortDate() + "  A game to play",
              TrimRight(row))
        << row;
  }
  Answer("M");
  ASSERT_TRUE(WaitForText(tmux, "MAIN MENU")) << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "min. left >")) << CaptureScreen(tmux);

  // "H", and back with "M".
  Answer("H");
  ASSERT_TRUE(WaitForText(tmux, "HELP on wich Topic")) << CaptureScreen(tmux);
  Answer("M");
  ASSERT_TRUE(Gone(tmux, "HELP on wich Topic"));
  ASSERT_TRUE(WaitForText(tmux, "min. left >")) << CaptureScreen(tmux);

  // "L": this call is the list's one line.
  Answer("L");
  ASSERT_TRUE(WaitForText(tmux, "LAST CALLERS")) << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "ANNA KOVACS")) << CaptureScreen(tmux);
  EXPECT_NE(std::string::npos, CaptureScreen(tmux).find("Node:1"));
  Answer("M");
  ASSERT_TRUE(WaitForText(tmux, "MAIN MENU")) << CaptureScreen(tmux);

  // "U": the caller's statistics, any Enter leaves.
  Answer("U");
  ASSERT_TRUE(WaitForText(tmux, "YOUR STATISTICS")) << CaptureScreen(tmux);
  Answer("");
  ASSERT_TRUE(WaitForText(tmux, "MAIN MENU")) << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "min. left >")) << CaptureScreen(tmux);

  Answer("R");
  EXPECT_EQ(0, WaitForExit(tmux)) << CaptureScreen(tmux);
  if (remote) {
    // The caller saw the same screens.
    const std::string seen = caller.Received();
    EXPECT_NE(std::string::npos, seen.find("MAIN MENU"));
    EXPECT_NE(std::string::npos, seen.find("YOUR STATISTICS"));
  }

  // The activity log: log-in (two blanks after "Speed:"), the choices,
  // the log-off (two blanks after the comma on a normal exit).
  std::vector<std::string> log = Lines("KELD01.LOG");
  ASSERT_EQ(4u, log.size()) << CaptureScreen(tmux);
  const std::string tail[] = {
      " KELD v1.53, Log-In: ANNA KOVACS Speed:  " + speed(),
      " KELD v1.53, Selected CD: Games Disc",
      " KELD v1.53, Choosed Dir: Games for DOS",
      " KELD v1.53,  Log-Off: ANNA KOVACS",
  };
  const char tags[] = {'+', '*', '*', '-'};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(1, tags[i]) + " ", log[i].substr(0, 2));
    EXPECT_TRUE(StampWithin(log[i].substr(2), 0, 3600));
    EXPECT_EQ(tail[i], log[i].substr(21)) << log[i];
  }
  EXPECT_TRUE(Lines("ERROR01.LOG").empty());

  // The node's CD list: the header names, E: for the disc in the drive.
  EXPECT_EQ((std::vector<std::string>{"E:\\,DL,Games Disc,CD01.DAT,first,",
                                      "#:\\,RL,Other Disc,CD02.DAT,second,"}),
            Lines("NODE01/CDLIST.CFG"));
  EXPECT_FALSE(Lines("NODE01/E.DAT").empty());

  // The drop file written back: the caller's name, and the ANSI flag that
  // the door switched on for its screens is off again.
  std::vector<std::string> drop = Lines("DOOR.SYS");
  ASSERT_GE(drop.size(), 20u);
  EXPECT_EQ(remote ? "COM1:" : "COM0:", drop[0]);
  EXPECT_EQ("ANNA KOVACS", drop[9]);
  EXPECT_EQ("NG", drop[19]);
  EXPECT_EQ("1", drop[3]);  // the node, as the BBS wrote it
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, DoorMenu, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Remote" : "Local";
                         });

}  // namespace
}  // namespace keld::test
