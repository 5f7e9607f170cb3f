// A caller's off-line request from start to end, in a real terminal: the
// sample board is prepared in a temporary directory (its third CD, "Plain
// Text Shelf", is catalogued but in no drive), with a smaller byte
// allowance and a stand-in message poster.  The caller logs in, enters the
// off-line request menu, is refused the on-line CD, requests one file of
// the off-line CD with the standard form (the file list in request mode),
// asks for more, requests with the fast form (one name found, one not
// found, one over the allowance), answers "N" to "More Requests ? " and
// leaves.  Afterwards the request list (named by the caller code),
// USEROFRL.DAT and the mail the poster was handed hold exactly the
// expected lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/sample_board.h"
#include "tests/terminal_call.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

class OfflineRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/board";
    ASSERT_TRUE(PrepareSampleBoard(board));

    // KELD.CFG line 8: 30 for an allowance of 30 * floor(100 / 7) * 1000
    // = 420000 bytes for the sample caller (level 100).
    std::vector<std::string> cfg;
    ASSERT_TRUE(ReadLineFile(board + "/KELD.CFG", cfg));
    ASSERT_GE(cfg.size(), 14u);
    cfg[7] = "30";
    ASSERT_TRUE(WriteLineFile(board + "/KELD.CFG", cfg));

    // The stand-in poster keeps what it is handed.
    std::string host;
    ASSERT_TRUE(ReadWholeFile(board + "/HOST.CFG", host));
    WriteFile(board + "/HOST.CFG", host + "\nMSGPOST=./post.sh\n");
    WriteFile(board + "/POST2SYS.CFG", "to the sysop\r\n");
    WriteFile(board + "/post.sh",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > POSTED.ARG\n"
              "for a in \"$@\"; do\n"
              "  case $a in -T*) cp \"${a#-T}\" POSTED.MSG ;; esac\n"
              "done\n");
    ASSERT_EQ(0, chmod((board + "/post.sh").c_str(), 0755));
  }
  void TearDown() override {
    StopTmux(tmux);
    RemoveTree(root);
  }
  void Answer(const std::string& text) {
    SendText(tmux, text);
    SendKey(tmux, "Enter");
  }
  // Waits for a text of the screen; the test stops when it does not come.
  ::testing::AssertionResult See(const std::string& text) {
    if (WaitForText(tmux, text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" on\n"
                                         << CaptureScreen(tmux);
  }
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(board + "/" + name, lines);
    return lines;
  }
  static std::map<std::string, std::string> Env() {
    std::map<std::string, std::string> env = TestClockEnv();
    env["TERM"] = "tmux-256color";
    return env;
  }

  std::string root, board;
  TmuxSession tmux;
};

TEST_F(OfflineRequest, StandardAndFastRequestFiledAndMailed) {
  ASSERT_TRUE(StartTmux(tmux, board,
                        {std::string(KELD_BIN_DIR) + "/keldoor", "DOOR.CFG"},
                        Env()));
  ASSERT_TRUE(See("<End of List>"));
  Answer("1");
  ASSERT_TRUE(See("Main Menu"));
  ASSERT_TRUE(See("min. left >"));

  // "F": the request question, then the CD list in request mode: the
  // on-line CD 1 is refused, the off-line CD 3 taken.
  Answer("F");
  ASSERT_TRUE(See("Request Off-Line Files ?"));
  Answer("Y");
  ASSERT_TRUE(See("CD number, <Enter> or <M>ain"));
  ASSERT_TRUE(See("<End of List>"));
  Answer("1");
  Answer("3");

  // Its first directory with the standard form: "T", letter A.
  ASSERT_TRUE(See("Directory number, <Enter> for more"));
  ASSERT_TRUE(See("Short stories"));
  Answer("1");
  ASSERT_TRUE(See("ast or <S>tandard FREQ :"));
  Answer("S");
  ASSERT_TRUE(See("<T>ag a file to request off-line"));
  ASSERT_TRUE(See("<Total Lines:"));
  Answer("T");
  ASSERT_TRUE(See("to TAG desired Archive"));
  Answer("A");
  ASSERT_TRUE(See("STORI01.ZIP  <"));
  Answer("M");
  ASSERT_TRUE(See("More Requests ?"));
  Answer("Y");

  // The same CD again, its second directory with the fast form.
  ASSERT_TRUE(See("CD number, <Enter> or <M>ain"));
  ASSERT_TRUE(See("<End of List>"));
  Answer("3");
  ASSERT_TRUE(See("Directory number, <Enter> for more"));
  ASSERT_TRUE(See("Poems & songs"));
  Answer("2");
  ASSERT_TRUE(See("ast or <S>tandard FREQ :"));
  Answer("F");
  ASSERT_TRUE(See("FAST OL FREQ FROM"));
  ASSERT_TRUE(See("ain, File Name:"));
  Answer("poems02.zip");
  ASSERT_TRUE(See("POEMS02.ZIP OK."));
  ASSERT_TRUE(Gone(tmux, "POEMS02.ZIP OK."));
  Answer("nothing.zip");
  ASSERT_TRUE(See("NOTHING.ZIP File Not Found."));
  ASSERT_TRUE(Gone(tmux, "NOTHING.ZIP"));
  // 163930 + 204499 requested so far; 228939 more is over 420000.
  Answer("POEMS03.ZIP");
  ASSERT_TRUE(
      See("Total Bytes for DL < 597368> exceeded Remaining Bytes < "
          "420000>"));
  ASSERT_TRUE(Gone(tmux, "Total Bytes for DL"));
  Answer("m");
  ASSERT_TRUE(See("More Requests ?"));
  Answer("N");
  ASSERT_TRUE(See("Main Menu"));
  ASSERT_TRUE(See("min. left >"));
  Answer("R");
  EXPECT_EQ(0, WaitForExit(tmux)) << CaptureScreen(tmux);

  // One request list, named by the caller's code.
  const std::string code = CodeOf("Mira Oxlade");
  std::vector<std::string> lists;
  for (const auto& entry : std::filesystem::directory_iterator(board)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".OLR")
      lists.push_back(name);
  }
  EXPECT_EQ(std::vector<std::string>{code + ".OLR"}, lists);
  const std::vector<std::string> requested = {
      "1029384,Plain Text Shelf,#:\\STORIES\\STORI01.ZIP," + TestDate(),
      "1029384,Plain Text Shelf,#:\\POEMS\\POEMS02.ZIP," + TestDate()};
  EXPECT_EQ(requested, OnStartDay(Lines(code + ".OLR")));
  EXPECT_EQ(std::vector<std::string>{code + ".OLR,Mira Oxlade," + TestDate()},
            OnStartDay(Lines("USEROFRL.DAT")));

  // The mail the poster was handed, and how it was called.
  const std::string rule = " " + std::string(53, '-');
  const std::vector<std::string> mail = {
      "From: KELD OLFR Server v1.0",
      "Subj: New OLF-Request",
      " ",
      " Dear SysOp,",
      " ",
      " The following Users are Requested files listed below,",
      " on date " + TestDate() + " :",
      rule,
      "1. Mira Oxlade",
      "   " + requested[0],
      "   " + requested[1],
      " ",
      rule,
      " ",
      " Thank you for using Brightfall CD-Rom Door.",
      " ",
      " -- mailed by KELD-Rom Door v1.53, the CD library door --"};
  EXPECT_EQ(mail, OnStartDay(Lines("POSTED.MSG")));
  EXPECT_EQ((std::vector<std::string>{"-CPOST2SYS.CFG", "-TSYS1.MSG"}),
            Lines("POSTED.ARG"));
  EXPECT_FALSE(std::filesystem::exists(board + "/SYS1.MSG"));

  // The activity log names the off-line choices.
  const std::vector<std::string> log = Lines("KELD01.LOG");
  size_t offlineChoices = 0;
  for (const std::string& line : log)
    if (line.find(", OLR Selected CD: Plain Text Shelf") != std::string::npos)
      ++offlineChoices;
  EXPECT_EQ(2u, offlineChoices);
}

}  // namespace
}  // namespace keld::test
