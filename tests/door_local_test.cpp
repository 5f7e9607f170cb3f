// The door started as a sysop starts it for a local visit, in a real
// terminal: both log-in questions answered, the greeting and the farewell
// seen, exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/sample_board.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

class DoorLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    home = MakeTempDir();
    ASSERT_FALSE(home.empty());
    WriteFile(home + "/door.cfg",
              "C:\\BBS\\DOOR.SYS\r\nThe Test Board\r\nJohn\r\nSmith\r\n");
  }
  void TearDown() override {
    StopTmux(tmux);
    RemoveTree(home);
  }
  std::map<std::string, std::string> Env() {
    // The clock starts at a set moment and runs fast, so the farewell's
    // pauses take a fraction of a second.
    std::map<std::string, std::string> env = TestClockEnv();
    env["TERM"] = "tmux-256color";
    return env;
  }
  std::string home;
  TmuxSession tmux;
};

TEST_F(DoorLocal, LocalLogInAsksBothQuestionsAndEndsInOrder) {
  // The door itself serves DOOR.SYS boards only: a local log-in by
  // keyword gets both questions, then the refusal, its error-log line and
  // the farewell, with exit code 0.
  ASSERT_TRUE(PrepareSampleBoard(home + "/board"));
  const std::string board = home + "/board";
  ASSERT_TRUE(StartTmux(
      tmux, board,
      {std::string(KELD_BIN_DIR) + "/keldoor", "door.cfg", "local"}, Env()));
  ASSERT_TRUE(WaitForText(tmux, "Please enter your full complete name?"))
      << CaptureScreen(tmux);
  SendText(tmux, "anna kovacs");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "Do you want ANSI graphics (Y/N)?"))
      << CaptureScreen(tmux);
  SendText(tmux, "y");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "KELD System Error: Only DOOR.SYS Support."))
      << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "Please wait . . .")) << CaptureScreen(tmux);
  EXPECT_EQ(0, WaitForExit(tmux));
  std::string screen = CaptureScreen(tmux);
  EXPECT_NE(std::string::npos, screen.find("Closing Door . . . . . Click!"))
      << screen;
  EXPECT_NE(std::string::npos, screen.find("(Local) ANNA KOVACS")) << screen;
  std::string log = RunCapture({"cat", board + "/ERROR00.LOG"});
  ASSERT_EQ(0u, log.find("! ")) << log;
  EXPECT_TRUE(StampWithin(log.substr(2), 0, 60));
  EXPECT_NE(std::string::npos,
            log.find(" KELD v1.53: Only DOOR.SYS Support.\r\n"))
      << log;
}

TEST_F(DoorLocal, CommandLineFailuresEndInOrder) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{}, "No configuration file given!"},
      {{"local"},
       "Must still include a configuration file for local mode use!"},
      {{"missing.cfg"}, "Configuration file ( MISSING.CFG ) not found!"},
      {{"short.cfg"}, "Configuration file ( SHORT.CFG ) needs four lines"},
      {{"door.cfg", "doorsys"}, "Could not find ( C:\\BBS\\DOOR.SYS )!"},
      {{"unmapped.cfg", "doorsys"}, "drive Q: is not mapped"},
  };
  WriteFile(home + "/short.cfg", "C:\\BBS\\DOOR.SYS\r\nBoard\r\n");
  WriteFile(home + "/unmapped.cfg", "Q:\\DOOR.SYS\r\nBoard\r\nA\r\nB\r\n");
  ASSERT_EQ(0, chdir(home.c_str()));
  for (const auto& c : cases) {
    std::vector<std::string> argv = {std::string(KELD_BIN_DIR) + "/keldoor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = -1;
    std::string out = RunCapture(argv, &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
  }
}

}  // namespace
}  // namespace keld::test
