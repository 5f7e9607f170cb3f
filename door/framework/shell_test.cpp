/*
 * Runs ShellToDos with a script in place of the sysop's shell and checks what reaches the caller,
 * the local screen and the terminal. The script leaves files in a test directory that tell whether
 * it ran and which terminal mode it found. Where screens are compared, a second door gets the same
 * texts without a shell, and both must end up alike.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/host/test_pty.h"
#include "common/text/text.h"
#include "door/framework/coded_text.h"
#include "door/framework/line_input.h"
#include "door/framework/local_ops.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

constexpr char kExited[] = "Sysop has exited to DOS, please wait...";
constexpr char kBack[] = "Thank you for waiting!";

// $SHELL for one test.
struct ShellSetting {
  explicit ShellSetting(const std::string& value) {
    const char* old = getenv("SHELL");
    had = old != nullptr;
    if (had) saved = old;
    setenv("SHELL", value.c_str(), 1);
  }
  ~ShellSetting() {
    if (had)
      setenv("SHELL", saved.c_str(), 1);
    else
      unsetenv("SHELL");
  }
  // Keeps an unset SHELL apart from an empty one, so the destructor puts back what it found.
  bool had = false;
  std::string saved;
};

// A stand-in shell: notes that it ran and the terminal mode it found, and
// draws over the terminal.
std::string StandInShell(const TestDir& dir) {
  // stty reports on its standard input, so the mode file describes whatever the shell was started
  // on; without a terminal it holds stty's error message. The doubled backslashes leave \033 for
  // the script's printf to turn into an escape.
  std::string script =
      dir.Write("shell.sh",
                "#!/bin/sh\n"
                "echo ran > '" +
                    dir.At("ran") +
                    "'\n"
                    "stty -a > '" +
                    dir.At("mode") +
                    "' 2>&1\n"
                    "printf '\\033[2J\\033[5;5Hjunk from the shell\\n'\n");
  chmod(script.c_str(), 0755);
  return script;
}

// The same door without the shell: what the screen must look like after.
void ExpectScreenAsWithoutShell(const Door& door, Door& reference) {
  // These calls write into reference, so it must hold the same texts as door had before the shell,
  // and it serves for one comparison only.
  NewLines(reference, 2);
  DisplayText(reference, kExited, 0, 1, 11);
  NewLines(reference, 2);
  DisplayText(reference, kBack, 0, 1, 11);
  EXPECT_EQ(ScreenDump(reference.screen), ScreenDump(door.screen));
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenColumns; ++c)
      ASSERT_EQ(ScreenAttrAt(reference.screen, r, c),
                ScreenAttrAt(door.screen, r, c))
          << r << "," << c;
  EXPECT_EQ(reference.screen.windows[0].row, door.screen.windows[0].row);
  EXPECT_EQ(reference.screen.windows[0].column, door.screen.windows[0].column);
}

void FillScreen(Door& door) {
  // The colour code takes the two digits 1F; the text starts at the A after them, as the terminal
  // test expects.
  DisplayText(door, "@X1FA screen before the shell", 0, 1, 14);
  DisplayText(door, "second line", 0, 0, 12);
}

TEST(ShellToDos, CallerWaitsWhileTheShellRuns) {
  TestDir dir;
  ShellSetting shell(StandInShell(dir));
  Door door, reference;
  MakeTestDoor(door, true);
  MakeTestDoor(reference, true);
  FillScreen(door);
  FillScreen(reference);
  Typed(door) = "xyz";  // the caller types meanwhile
  // Drops what FillScreen sent, so offset 0 below is the first byte from ShellToDos.
  Sent(door).clear();

  ShellToDos(door);

  EXPECT_TRUE(HostFileExists(dir.At("ran")));
  EXPECT_EQ("xyz", Typed(door));  // nothing was read from the line
  const std::string& sent = Sent(door);
  size_t exited = sent.find(std::string(kExited) + "\r\n");
  size_t back = sent.find(std::string(kBack) + "\r\n");
  ASSERT_NE(std::string::npos, exited);
  ASSERT_NE(std::string::npos, back);
  EXPECT_LT(exited, back);
  EXPECT_EQ("\r\n\r\n", sent.substr(0, 4));
  ExpectScreenAsWithoutShell(door, reference);
}

TEST(ShellToDos, MissingShellReturnsAtOnce) {
  TestDir dir;
  // Nothing creates this file, so the start fails; both messages must still go out, as RunShell
  // ignores the result.
  ShellSetting shell(dir.At("no-such-shell"));
  Door door, reference;
  MakeTestDoor(door, true);
  MakeTestDoor(reference, true);
  FillScreen(door);
  FillScreen(reference);
  ShellToDos(door);
  EXPECT_NE(std::string::npos, Sent(door).find(kExited));
  EXPECT_NE(std::string::npos, Sent(door).find(kBack));
  ExpectScreenAsWithoutShell(door, reference);
}

TEST(ShellToDos, F5DuringInputRunsTheShell) {
  TestDir dir;
  ShellSetting shell(StandInShell(dir));
  Door door;
  MakeTestDoor(door, true);
  // The length is given because the first byte is zero and would otherwise end the string.
  InjectLocalKeys(door.console, std::string("\0\x3F", 2));
  Typed(door) = "y";
  InputLine(door, "Go? ", 0, -1, 14);
  EXPECT_TRUE(HostFileExists(dir.At("ran")));
  EXPECT_EQ("y", door.fw.lastAnswer);
  std::string dump = ScreenDump(door.screen);
  EXPECT_NE(std::string::npos, dump.find(kExited));
  EXPECT_NE(std::string::npos, dump.find(kBack));
  // The answer comes after the shell.
  EXPECT_LT(Sent(door).find(kBack), Sent(door).rfind('y'));
}

// The sysop's terminal on a pseudo-terminal.
struct SysopPty {
  SysopPty() {
    const TestPty pty = OpenTestPty(true);
    master = pty.master;
    slave = pty.slave;
  }
  ~SysopPty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  std::string Drain() {
    std::string got;
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      // A zero timeout ends the loop once nothing is waiting; read alone could block there.
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  int master = -1, slave = -1;
};

TEST(ShellToDos, ShellGetsTheTerminalInItsOwnModeThenRawAgain) {
  SysopPty pty;
  ASSERT_GE(pty.slave, 0);
  TestDir dir;
  ShellSetting shell(StandInShell(dir));
  Door door, reference;
  MakeTestDoor(door, false);
  MakeTestDoor(reference, false);
  ASSERT_TRUE(OpenLocalConsole(door.console, pty.slave, pty.slave));
  FillScreen(door);
  FillScreen(reference);
  RefreshLocalScreen(door);
  pty.Drain();

  // Nobody reads the master during this call, so all its output has to fit in the
  // pseudo-terminal's buffer.
  ShellToDos(door);

  std::string drawn = pty.Drain();
  struct termios after;
  // Asked before the console is closed, while the mode is still the one ShellToDos left.
  ASSERT_EQ(0, tcgetattr(pty.slave, &after));
  CloseLocalConsole(door.console);

  std::string mode;
  ASSERT_TRUE(ReadWholeFile(dir.At("mode"), mode));
  // stty writes a switched-off flag with a minus, as -icanon, so the leading blank matches only a
  // flag that is on.
  EXPECT_NE(std::string::npos, mode.find(" icanon")) << mode;
  // The blank behind keeps echoe and echok from matching.
  EXPECT_NE(std::string::npos, mode.find(" echo ")) << mode;
  EXPECT_EQ(0u, after.c_lflag & (ICANON | ECHO));  // raw again
  // The shell's output reached the terminal, and the door redrew its
  // screen over it afterwards.
  size_t junk = drawn.find("junk from the shell");
  ASSERT_NE(std::string::npos, junk);
  // Searching from junk onward counts only a redraw that came after the shell's output.
  EXPECT_NE(std::string::npos, drawn.find("A screen before the shell", junk));
  ExpectScreenAsWithoutShell(door, reference);
}

}  // namespace
}  // namespace keld
