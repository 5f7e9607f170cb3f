// The door as a Linux BBS starts it: standard input and output are a
// pseudo-terminal left in its normal line-editing mode with echo on, COM1
// is "stdio" in HOST.CFG, and the BBS wrote a 52-line DOOR.SYS.  The
// caller is the other side of that terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountLines(const std::string& data) {
  int n = 0;
  for (size_t at = 0; (at = data.find("\r\n", at)) != std::string::npos;
       at += 2)
    ++n;
  return n;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos;
       at += what.size())
    ++n;
  return n;
}

// Runs with the line as the door's standard input and output (stdio) and
// with the pseudo-terminal named as the COM1 device.
class StdioDoor : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    home = MakeTempDir();
    ASSERT_FALSE(home.empty());
    board = home + "/board";
    ASSERT_TRUE(PrepareSampleBoard(board));
    // The BBS's own drop file replaces the sample one.
    std::string drop =
        ReadAll(std::string(KELD_SOURCE_DIR) +
                "/door/framework/testdata/dropfiles/doorsys_52.sys");
    ASSERT_EQ(52, CountLines(drop));
    WriteFile(board + "/BBS/NODE1/DOOR.SYS", drop);
    ASSERT_TRUE(StartCall());
  }

  bool Stdio() const { return GetParam(); }
  // The drop file as the BBS wrote it.
  static std::vector<std::string> Given() {
    return LinesOf(std::string(KELD_SOURCE_DIR) +
                   "/door/framework/testdata/dropfiles/doorsys_52.sys");
  }

  bool StartCall() {
    if (!OpenCallerPty(caller)) return false;
    std::ofstream(board + "/HOST.CFG", std::ios::app)
        << "COM1=" << (Stdio() ? std::string("stdio") : caller.slavePath)
        << "\n";
    if (tcgetattr(caller.master, &before) != 0) return false;
    EXPECT_TRUE(before.c_lflag & ECHO);
    EXPECT_TRUE(before.c_lflag & ICANON);
    return StartDoorProcess(
        caller, board, {std::string(KELD_BIN_DIR) + "/keldoor", "DOOR.CFG"},
        TestClockEnv(), Stdio());
  }
  void TearDown() override {
    ClosePty(caller);
    RemoveTree(home);
  }

  // Reaches the main menu: the CD list is met at start-up, "1" CR LF
  // selects the first CD.
  void SelectFirstCd(const std::string& enter = "\r\n") {
    ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
        << StripAnsi(caller.received);
    // While the door runs the terminal is raw: no echo, no line editing.
    struct termios during;
    ASSERT_EQ(0, tcgetattr(caller.master, &during));
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_FALSE(during.c_iflag & ICRNL);
    caller.received.clear();
    SendToDoor(caller, "1" + enter);
    ASSERT_TRUE(WaitForOutput(caller, "min. left >"))
        << StripAnsi(caller.received);
  }

  void ExpectModeRestored() {
    struct termios after;
    ASSERT_EQ(0, tcgetattr(caller.master, &after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
  }

  std::string ActivityLog() { return ReadAll(board + "/KELD01.LOG"); }

  std::string home, board;
  PtyCaller caller;
  struct termios before {};
};

TEST_P(StdioDoor, SelectsOnceAndLeavesInOrder) {
  SelectFirstCd();
  // The typed "1" came back once, from the door's own echo, and the
  // selection was made once.
  std::string seen = StripAnsi(caller.received);
  EXPECT_EQ(std::string::npos, seen.find("1\r\n1")) << seen;
  EXPECT_EQ(1u, Count(ActivityLog(), "Selected CD:")) << ActivityLog();
  EXPECT_NE(std::string::npos,
            ActivityLog().find("Log-In: Test Caller Speed:  57600"))
      << ActivityLog();
  SendToDoor(caller, "R\r");
  ASSERT_TRUE(WaitForOutput(caller, "Please wait"))
      << StripAnsi(caller.received);
  EXPECT_EQ(0, WaitForDoorExit(caller));
  // The farewell in the colours of the door: bright green, then magenta.
  const std::vector<std::string> farewell =
      ColoursOf(caller.received, "Closing Door . ");
  ASSERT_EQ(15u, farewell.size()) << StripAnsi(caller.received);
  EXPECT_EQ("1;32;40", farewell[0]);
  EXPECT_EQ("1;35;40", farewell[13]);
  ExpectModeRestored();
  // The BBS's 52 lines come back as it wrote them, but the time left.
  EXPECT_TRUE(DropFileKept(Given(), LinesOf(board + "/BBS/NODE1/DOOR.SYS")));
}

TEST_P(StdioDoor, HangUpSignalsAreCarrierLoss) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    if (sig == SIGTERM) {
      // A fresh call for the second signal, its Enter sent as CR NUL.
      ClosePty(caller);
      caller = PtyCaller{};
      WriteFile(board + "/BBS/NODE1/DOOR.SYS",
                ReadAll(std::string(KELD_SOURCE_DIR) +
                        "/door/framework/testdata/dropfiles/doorsys_52.sys"));
      ASSERT_TRUE(StartCall());
    }
    SelectFirstCd(sig == SIGTERM ? std::string("\r\0", 2) : "\r\n");
    ASSERT_EQ(0, kill(caller.pid, sig));
    EXPECT_EQ(0, WaitForDoorExit(caller));
    ExpectModeRestored();
    EXPECT_TRUE(DropFileKept(Given(), LinesOf(board + "/BBS/NODE1/DOOR.SYS")));
    // No lock or work file is left behind.
    EXPECT_NE(0, access((board + "/BUSY").c_str(), F_OK));
    std::string leftovers =
        RunCapture({"find", board, "-name", "*.tmp*", "-o", "-name", "*.TMP"});
    EXPECT_EQ("", leftovers);
  }
}

TEST_P(StdioDoor, CallerHangingUpEndsTheCallInOrder) {
  SelectFirstCd();
  HangUp(caller);
  EXPECT_EQ(0, WaitForDoorExit(caller));
  EXPECT_TRUE(DropFileKept(Given(), LinesOf(board + "/BBS/NODE1/DOOR.SYS")));
  EXPECT_NE(std::string::npos, ActivityLog().find("Log-In: Test Caller"));
}

INSTANTIATE_TEST_SUITE_P(Line, StdioDoor, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Stdio" : "Device";
                         });

}  // namespace
}  // namespace keld::test
