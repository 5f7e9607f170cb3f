// kelserv on a real terminal: a private tmux server with an 80 x 25
// window, keys sent with send-keys, the screen read with capture-pane and
// compared at the rows and columns the screen layout fixes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

using Screen = std::vector<std::string>;

// `n` cells of a row (1-based) from `column` on, as UTF-8; capture-pane
// drops trailing blanks, so cells past the end are blanks.
std::string Cells(const Screen& screen, int row, int column, int n) {
  if (row < 1 || row > static_cast<int>(screen.size())) return "";
  const std::string& text = screen[row - 1];
  std::vector<std::string> cells;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    cells.push_back(text.substr(i, len));
    i += len;
  }
  std::string out;
  for (int k = column; k < column + n; ++k)
    out += k <= static_cast<int>(cells.size()) ? cells[k - 1] : " ";
  return out;
}

Screen Lines(const std::string& text) {
  Screen rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) rows.push_back(line);
  return rows;
}

struct KelservScreenTest : ::testing::Test {
  std::string dir;
  TmuxSession tmux;

  void SetUp() override {
    dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    WriteFile(
        dir + "/KELD.CFG",
        "1\r\nE\r\n1\r\n" + dir + "\r\n0\r\nx\r\n" + dir +
            "/COMMENT.TXT\r\n10\r\n10\r\nx\r\nA.LOG\r\nE.LOG\r\n10\r\n0\r\n");
    WriteFile(dir + "/DOOR.CFG", "DOOR.SYS\r\nBoard\r\nJohn\r\nDoe\r\n");
    WriteFile(dir + "/HOST.CFG", "E=" + dir + "\n");
  }
  void TearDown() override {
    StopTmux(tmux);
    RemoveTree(dir);
  }

  // Runs kelserv with `args` under a shell that stays after it ends and
  // writes "ended" and the exit status (tmux's own report of a dead pane
  // can come before it knows the status).
  void Start(const std::string& args, int width = 80, int height = 25) {
    const std::string program = KELSERV_PROGRAM;
    ASSERT_TRUE(StartTmux(
        tmux, dir,
        {"sh", "-c",
         "'" + program + "' " + args + "; echo \"ended $?\"; sleep 60"},
        {{"TERM", "tmux-256color"}, {"LANG", "C.UTF-8"}}, width, height));
  }
  // Waits for the program to end; its exit status, or -1.
  int ExitStatus() {
    if (!WaitForText(tmux, "ended ")) return -1;
    const std::string screen = CaptureScreen(tmux);
    return std::atoi(screen.c_str() + screen.find("ended ") + 6);
  }
  std::vector<std::string> Tmux(std::vector<std::string> rest) {
    std::vector<std::string> argv = {"tmux", "-S", tmux.socket, "-f",
                                     "/dev/null"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
  }
  Screen Now() { return Lines(CaptureScreen(tmux)); }
  // The screen and what scrolled off it, wrapped lines joined.
  std::string Everything() {
    return RunCapture(Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}));
  }
  // Polls until `condition` holds (10 seconds at most).
  bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The screen with its colours as escape sequences.
  Screen NowWithColours() {
    return Lines(RunCapture(Tmux({"capture-pane", "-e", "-p", "-t", "t"})));
  }
  std::string PaneFormat(const std::string& format) {
    std::string out =
        RunCapture(Tmux({"display-message", "-p", "-t", "t", format}));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Presses a key and waits until the screen shows `text`.
  void Press(const std::string& key, const std::string& text) {
    SendKey(tmux, key);
    ASSERT_TRUE(WaitForText(tmux, text)) << "after " << key << ":\n"
                                         << CaptureScreen(tmux);
  }
  // A click of the first mouse button in the terminal's X10 form.
  void Click(int row, int column) {
    auto code = [](int v) { return std::string(1, static_cast<char>(32 + v)); };
    SendText(tmux, "\x1b[M" + code(0) + code(column) + code(row) + "\x1b[M" +
                       code(3) + code(column) + code(row));
  }
  // The same click as an SGR (1006) report.
  void ClickSgr(int row, int column) {
    const std::string at = std::to_string(column) + ";" + std::to_string(row);
    SendText(tmux, "\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
  }
  // tmux hands a detached window's new size to the program only with its
  // next input; a key the menu bar ignores brings it.
  void Resize(int width, int height) {
    RunCapture(Tmux({"resize-window", "-t", "t", "-x", std::to_string(width),
                     "-y", std::to_string(height)}));
    SendKey(tmux, "F12");
  }
};

TEST_F(KelservScreenTest, UsageWithoutArgument) {
  Start("");
  EXPECT_EQ(1, ExitStatus());
  // The screen is cleared first.
  EXPECT_EQ(0u, CaptureScreen(tmux).find("KELD-Rom Off-Line File Server v1.1\n"
                                         "\n"
                                         "Syntax: KELSERV DOOR.CFG\n"
                                         "        KELSERV --serve-images "
                                         "DOOR.CFG\n"))
      << CaptureScreen(tmux);
}

TEST_F(KelservScreenTest, MissingDoorConfiguration) {
  Start("NOPE.CFG");
  EXPECT_EQ(1, ExitStatus());
  EXPECT_NE(std::string::npos,
            Everything().find("kelserv: NOPE.CFG: cannot be opened\nended 1\n"))
      << Everything();
}

TEST_F(KelservScreenTest, SmallTerminalGetsAMessage) {
  Start("DOOR.CFG", 70, 20);
  EXPECT_EQ(1, ExitStatus());
  const std::string screen = Everything();
  EXPECT_NE(
      std::string::npos,
      screen.find("kelserv: This screen needs a terminal of at least 80 x "
                  "25 characters; this one is 70 x 20.\nended 1\n"))
      << screen;
  EXPECT_EQ(std::string::npos, screen.find("CD File Server"));
}

TEST_F(KelservScreenTest, MenusDialogsAndExit) {
  Start("DOOR.CFG");
  ASSERT_TRUE(WaitForText(tmux, "<press TAB> or <click MOUSE>"));
  Screen s = Now();
  EXPECT_EQ("┌", Cells(s, 8, 9, 1));
  EXPECT_EQ("┐", Cells(s, 8, 71, 1));
  EXPECT_EQ("KELD-Rom Off-Line File Server, v1.1", Cells(s, 9, 23, 35));
  EXPECT_EQ("<press TAB> or <click MOUSE>", Cells(s, 11, 26, 28));
  EXPECT_EQ("[ Color Display ]  [ Mono Display ]", Cells(s, 15, 23, 35));
  EXPECT_EQ("└", Cells(s, 16, 9, 1));

  // Tab to "Mono Display", back to "Color Display", Enter: colour.
  SendKey(tmux, "Tab");
  SendKey(tmux, "BTab");
  Press("Enter", "KELSERV v1.1");
  s = Now();
  EXPECT_EQ("  CD File Server  Display  Help", Cells(s, 1, 1, 31));
  EXPECT_EQ("│", Cells(s, 1, 55, 1));
  EXPECT_EQ("│  KELSERV v1.1", Cells(s, 22, 63, 15));
  Screen c = NowWithColours();
  EXPECT_EQ(0u, c[0].find("\x1b[30m\x1b[46m")) << c[0];         // black on cyan
  EXPECT_NE(std::string::npos, c[1].find("\x1b[44m")) << c[1];  // blue

  // The first pull-down, by its access letter; Escape closes it.
  Press("s", "Process Request by User Name");
  s = Now();
  EXPECT_EQ("┌", Cells(s, 2, 2, 1));
  EXPECT_EQ("│ Process Request by User Name  F1 │", Cells(s, 3, 2, 36));
  EXPECT_EQ("│ Delete Old Files              F4 │", Cells(s, 6, 2, 36));
  EXPECT_EQ("├", Cells(s, 9, 2, 1));
  EXPECT_EQ("│ Exit                   Alt-X     │", Cells(s, 10, 2, 36));
  SendKey(tmux, "Escape");
  EXPECT_TRUE(WaitUntil([&]() { return Now()[2] == ""; }));

  // F2 asks for the drive: the list box, centred, 12 entries.
  Press("F2", "CD Drive:");
  s = Now();
  EXPECT_EQ("┌", Cells(s, 5, 26, 1));
  EXPECT_EQ("┐", Cells(s, 5, 53, 1));
  EXPECT_EQ("└", Cells(s, 20, 26, 1));
  EXPECT_EQ("      A:\\", Cells(s, 7, 29, 9));
  EXPECT_EQ("      L:\\", Cells(s, 18, 29, 9));
  EXPECT_EQ("[  OK  ]", Cells(s, 8, 45, 8));
  EXPECT_EQ("[Cancel]", Cells(s, 10, 45, 8));
  for (int i = 0; i < 4; ++i) SendKey(tmux, "Down");
  Press("Enter", "Your CD is in Drive E:\\ ?");
  s = Now();
  EXPECT_EQ("Your CD is in Drive E:\\ ?", Cells(s, 10, 28, 25));
  EXPECT_EQ("[ YES ]  [ GO BACK ]", Cells(s, 12, 30, 20));
  SendKey(tmux, "Tab");
  Press("Enter", "CD Drive:");  // GO BACK: the list again
  SendKey(tmux, "e");
  Press("Enter", "Your CD is in Drive E:\\ ?");
  // No request is waiting on this home directory: the function says so.
  Press("Enter", "No Request Found.");
  SendKey(tmux, "Enter");
  EXPECT_TRUE(WaitUntil([&]() { return Now()[9] == ""; }));

  // Display, Monochrome: black on white.
  Press("d", "Monochrome");
  SendKey(tmux, "m");
  EXPECT_TRUE(WaitUntil([&]() {
    return NowWithColours()[0].find("\x1b[30m\x1b[47m") == 0;  // black on white
  })) << NowWithColours()[0];

  // The about box from the Help menu.
  Press("h", "KELD-Rom OLFR Server");
  Press("k", "KELD-Rom Off-Line File Server, v1.1");
  s = Now();
  EXPECT_EQ("KELD-Rom Off-Line File Server, v1.1", Cells(s, 9, 23, 35));
  EXPECT_EQ("[ OK ]", Cells(s, 14, 37, 6));
  SendKey(tmux, "Escape");

  // The mouse: Display, then Color.
  EXPECT_TRUE(WaitUntil([&]() { return Now()[8] == ""; }));
  Click(1, 20);
  ASSERT_TRUE(WaitForText(tmux, "Monochrome"));
  Click(3, 21);
  EXPECT_TRUE(WaitUntil([&]() {
    return NowWithColours()[0].find("\x1b[30m\x1b[46m") == 0;
  })) << NowWithColours()[0];

  // A stock xterm's Alt keys: the letter with bit 7 set, in UTF-8; and
  // an SGR click.  Alt-D opens Display, the click its Monochrome.
  SendText(tmux, "\xc3\xa4");
  ASSERT_TRUE(WaitForText(tmux, "Monochrome")) << CaptureScreen(tmux);
  ClickSgr(4, 21);
  EXPECT_TRUE(WaitUntil([&]() {
    return NowWithColours()[0].find("\x1b[30m\x1b[47m") == 0;
  })) << NowWithColours()[0];

  // Alt-X ends the program and gives the terminal back.
  SendKey(tmux, "M-x");
  EXPECT_EQ(0, ExitStatus());
  s = Now();
  EXPECT_EQ("ended 0", s[0]);
  for (size_t row = 1; row < s.size(); ++row) EXPECT_EQ("", s[row]) << row;
  // Normal screen, cursor shown, no mouse reports, cursor keys normal.
  EXPECT_EQ("0 1 0 0 0",
            PaneFormat("#{alternate_on} #{cursor_flag} #{mouse_any_flag} "
                       "#{mouse_standard_flag} #{keypad_cursor_flag}"));
}

TEST_F(KelservScreenTest, ShrinkingTheTerminalShowsAMessage) {
  Start("DOOR.CFG");
  ASSERT_TRUE(WaitForText(tmux, "<press TAB>"));
  Press("Enter", "KELSERV v1.1");
  Resize(60, 20);
  ASSERT_TRUE(WaitForText(tmux, "this one is 60 x 20")) << CaptureScreen(tmux);
  EXPECT_EQ(std::string::npos, CaptureScreen(tmux).find("CD File Server"));
  Resize(80, 25);
  ASSERT_TRUE(WaitForText(tmux, "KELSERV v1.1")) << CaptureScreen(tmux);
  Screen s = Now();
  EXPECT_EQ("  CD File Server  Display  Help", Cells(s, 1, 1, 31));
  EXPECT_EQ("│  KELSERV v1.1", Cells(s, 22, 63, 15));
  SendKey(tmux, "M-x");
  EXPECT_EQ(0, ExitStatus());
}

}  // namespace
}  // namespace keld::test
