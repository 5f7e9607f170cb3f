// The sysop's terminal: the renderer writing into a pipe and into a real
// pseudo-terminal, the raw mode, and the key decoder.
#include "door/framework/local_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/test_pty.h"

namespace keld {
namespace {

// Checks the local console's renderer and key decoder at three levels. The render tests mark a
// console active by hand, draw into a pipe and compare the bytes of a frame; many draw one frame
// first, because that one paints every cell and only later ones show differences. The key tests
// feed byte strings with chosen times straight to the decoder and drain its queue, with no
// descriptor involved. The pseudo-terminal tests run open, draw, poll and close against a real
// terminal device, with the test reading and typing on the master.
std::string Extended(uint8_t scan) { return std::string(1, '\0') + char(scan); }

// Everything readable on fd now (fd is non-blocking).
std::string ReadAvailable(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    // An empty non-blocking pipe gives -1 here, which ends the loop. A blocking descriptor would
    // hang instead, since the test itself keeps the write end open.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Reads from fd until text has arrived (or 5 seconds pass without it).
std::string ReadUntil(int fd, const std::string& text) {
  std::string data;
  while (data.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The 5000 ms start again with each piece that arrives. On a timeout the partial data is
    // returned, so the caller's expectation fails and shows what did come.
    if (poll(&p, 1, 5000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// A console drawing into a pipe: set active by hand, since a pipe is not a
// terminal; the pipe shows exactly what each frame wrote.
struct LocalRenderTest : ::testing::Test {
  LocalScreen screen;
  LocalConsole console;
  int fds[2] = {-1, -1};

  void SetUp() override {
    InitLocalScreen(screen);
    ASSERT_EQ(0, pipe(fds));
    // Only the read end is made non-blocking; ReadAvailable depends on it to find the end of a
    // frame.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    console.active = true;
    console.outFd = fds[1];
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  std::string Frame() {
    // The frame is written before anything reads it, on the same thread, so it has to fit in the
    // pipe's buffer. A full blank frame is 2000 cells plus a few short sequences.
    RenderLocalScreen(console, screen);
    return ReadAvailable(fds[0]);
  }
};

TEST_F(LocalRenderTest, FirstFrameDrawsAllThenNothingWhenUnchanged) {
  std::string first = Frame();
  // Position 0 means nothing comes before the move and the attribute: an invalid picture sets the
  // cursor and attribute to unknown, so both are sent even for the blank attribute 0x07.
  EXPECT_EQ(0u, first.find("\x1b[1;1H\x1b[0;37;40m"));
  // The escape sequences contain no spaces, so the count is exactly the number of cells drawn.
  EXPECT_EQ(80 * 25, std::count(first.begin(), first.end(), ' '));
  EXPECT_NE(std::string::npos, first.find("\x1b[?25h"));
  EXPECT_EQ(0u, screen.dirtyRows);
  // An empty second frame also proves that the cursor was left where the active window has it;
  // otherwise a move would be sent.
  EXPECT_EQ("", Frame());
}

TEST_F(LocalRenderTest, OneChangedCellIsAShortUpdate) {
  Frame();
  ScreenMoveCursor(screen, 1, 5, 10);
  ScreenWrite(screen, 1, "Z");
  // The terminal's cursor stands after the Z, where the window's is.
  EXPECT_EQ("\x1b[5;10HZ", Frame());
  ScreenMoveCursor(screen, 1, 1, 1);
  // No cell differs, so the closing cursor step of the renderer is all that writes.
  EXPECT_EQ("\x1b[1;1H", Frame());
}

TEST_F(LocalRenderTest, AttributeSentOnlyWhenItChanges) {
  Frame();
  // 0x1E is foreground 14 and background 1: 14 is bright, so 90 + 3 = 93, and background 1 maps to
  // 4, so 40 + 4 = 44. B shares the attribute of A and gets no sequence of its own.
  ScreenSetAttribute(screen, 1, 0x1E);
  ScreenWrite(screen, 1, "AB");
  ScreenSetAttribute(screen, 1, 0x07);
  ScreenWrite(screen, 1, "C");
  // The terminal's cursor already stands at 1,1: no move is sent.
  EXPECT_EQ("\x1b[0;93;44mAB\x1b[0;37;40mC", Frame());
}

struct AttributeCase {
  uint8_t attr;
  const char* sgr;
};

TEST_F(LocalRenderTest, PcColoursBecomeAnsiColours) {
  // 0xCE sets all three parts: bit 7 gives ";5", foreground 14 gives 93, and background 4 maps to
  // 1 and gives 41. No case may use 0x07, because that attribute is already in force when a case
  // starts and would not be sent.
  const AttributeCase cases[] = {
      {0x01, "\x1b[0;34;40m"}, {0x04, "\x1b[0;31;40m"},
      {0x06, "\x1b[0;33;40m"}, {0x03, "\x1b[0;36;40m"},
      {0x0C, "\x1b[0;91;40m"}, {0x0F, "\x1b[0;97;40m"},
      {0x08, "\x1b[0;90;40m"}, {0x1F, "\x1b[0;97;44m"},
      {0x70, "\x1b[0;30;47m"}, {0xCE, "\x1b[0;5;93;41m"},
      {0x25, "\x1b[0;35;42m"},
  };
  // Parks the cursor away from 1,1 so that the first case has to send its move like the later
  // ones, which start with the cursor after the blank just drawn.
  ScreenMoveCursor(screen, 1, 10, 10);
  Frame();
  for (const AttributeCase& c : cases) {
    ScreenSetAttribute(screen, 1, c.attr);
    ScreenMoveCursor(screen, 1, 1, 1);
    ScreenWrite(screen, 1, "x");
    EXPECT_EQ(std::string("\x1b[1;1H") + c.sgr + "x", Frame()) << int(c.attr);
    ScreenMoveCursor(screen, 1, 1, 1);
    ScreenWrite(screen, 1, "\x1b[0m ");  // back to blank for the next case
    Frame();
  }
}

TEST_F(LocalRenderTest, BoxCharactersComeOutAsUtf8) {
  Frame();
  ScreenWrite(screen, 1, "\xC9\xCD\xBB\r\n\xBA\x01\xBA\r\n\xC8\xCD\xBC");
  std::string frame = Frame();
  // Each row is searched for on its own, because a cursor move separates the rows in the output.
  EXPECT_NE(std::string::npos, frame.find("╔═╗"));
  EXPECT_NE(std::string::npos, frame.find("║☺║"));
  EXPECT_NE(std::string::npos, frame.find("╚═╝"));
}

TEST_F(LocalRenderTest, BellCursorWindowAndVisibility) {
  Frame();
  ScreenWrite(screen, 1, "\a");
  // The renderer compares bell counts, so a ring changes no cell, and the next frame is silent
  // once the count has been taken over.
  EXPECT_EQ("\a", Frame());
  EXPECT_EQ("", Frame());
  screen.cursorVisible = false;
  EXPECT_EQ("\x1b[?25l", Frame());
  // Switching the window draws nothing but moves the cursor to the position that window 2 holds,
  // here still its initial one.
  screen.activeWindow = 2;
  EXPECT_EQ("\x1b[24;1H", Frame());
}

TEST_F(LocalRenderTest, InactiveConsoleWritesNothing) {
  console.active = false;
  ScreenWrite(screen, 1, "text\a");
  EXPECT_EQ("", Frame());
  // The inactive path still clears the dirty rows and takes over the bell count, so a bell rung
  // meanwhile does not sound later.
  EXPECT_EQ(0u, screen.dirtyRows);
}

TEST_F(LocalRenderTest, ColumnEightyLeavesTheCursorUnknown) {
  Frame();
  ScreenMoveCursor(screen, 1, 3, 80);
  ScreenWrite(screen, 1, "ab");  // "a" at 3,80, "b" at 4,1
  // After column 80 the renderer treats the cursor as unknown, so "b" gets an explicit move
  // although it is the next cell in reading order.
  EXPECT_EQ("\x1b[3;80Ha\x1b[4;1Hb", Frame());
}

struct KeyCase {
  const char* name;
  // A std::string, so that a case can hold byte 0; such a case must give the length, as a plain
  // literal would end at that byte.
  std::string bytes;
  std::vector<std::string> keys;
};

std::vector<std::string> DrainKeys(LocalConsole& console) {
  std::vector<std::string> keys;
  // The empty string can serve as the end mark because the decoder does not queue empty keys.
  for (std::string key = NextLocalKey(console); !key.empty();
       key = NextLocalKey(console))
    keys.push_back(key);
  return keys;
}

TEST(LocalKeysTest, DecodeTable) {
  // Some literals are split after "\x1b" because a following hex digit would be read as part of
  // the escape. Alt-0 is index 9 of the digit keys, so 0x78 + 9 = 0x81. In "Alt-O then Enter" the
  // CR cannot end a sequence, so ESC O falls back to Alt-O at once, without the timeout.
  const KeyCase cases[] = {
      {"letter", "a", {"a"}},
      {"Enter", "\r", {"\r"}},
      {"Backspace 127", "\x7f", {"\b"}},
      {"Ctrl-H", "\b", {"\b"}},
      {"Ctrl-C is a key", "\x03", {"\x03"}},
      {"NUL dropped", std::string(1, '\0'), {}},
      {"F1 xterm", "\x1bOP", {Extended(0x3B)}},
      {"F3 xterm", "\x1bOR", {Extended(0x3D)}},
      {"F4 xterm", "\x1bOS", {Extended(0x3E)}},
      {"F3 vt", "\x1b[13~", {Extended(0x3D)}},
      {"F5", "\x1b[15~", {Extended(0x3F)}},
      {"F6", "\x1b[17~", {Extended(0x40)}},
      {"F7", "\x1b[18~", {Extended(0x41)}},
      {"F8", "\x1b[19~", {Extended(0x42)}},
      {"F9", "\x1b[20~", {Extended(0x43)}},
      {"F10", "\x1b[21~", {Extended(0x44)}},
      {"F11", "\x1b[23~", {Extended(0x85)}},
      {"F12", "\x1b[24~", {Extended(0x86)}},
      {"F1 linux", "\x1b[[A", {Extended(0x3B)}},
      {"F4 linux", "\x1b[[D", {Extended(0x3E)}},
      {"F5 linux", "\x1b[[E", {Extended(0x3F)}},
      {"up", "\x1b[A", {Extended(0x48)}},
      {"down", "\x1b[B", {Extended(0x50)}},
      {"right", "\x1b[C", {Extended(0x4D)}},
      {"left", "\x1b[D", {Extended(0x4B)}},
      {"up application mode", "\x1bOA", {Extended(0x48)}},
      {"home", "\x1b[H", {Extended(0x47)}},
      {"end", "\x1b[4~", {Extended(0x4F)}},
      {"page down", "\x1b[6~", {Extended(0x51)}},
      {"delete", "\x1b[3~", {Extended(0x53)}},
      {"Alt-X", "\x1bx", {Extended(0x2D)}},
      {"Alt-Shift-X", "\x1bX", {Extended(0x2D)}},
      {"Alt-N", "\x1bn", {Extended(0x31)}},
      {"Alt-A",
       "\x1b"
       "a",
       {Extended(0x1E)}},
      {"Alt-Z", "\x1bz", {Extended(0x2C)}},
      {"Alt-1",
       "\x1b"
       "1",
       {Extended(0x78)}},
      {"Alt-0",
       "\x1b"
       "0",
       {Extended(0x81)}},
      {"Alt-O then Enter", "\x1bO\r", {Extended(0x18), "\r"}},
      {"unknown sequence dropped", "\x1b[1;5A", {}},
      {"unknown then a key", "\x1b[1;5Ax", {"x"}},
      {"unknown SS3 dropped", "\x1bO5Q", {}},
      {"ESC then a sequence", "\x1b\x1b[A", {"\x1b", Extended(0x48)}},
      {"ESC then a control", "\x1b\r", {"\x1b", "\r"}},
      {"mixed", "ab\x1b[Cc", {"a", "b", Extended(0x4D), "c"}},
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"box line", "\xe2\x94\x80", {"\xC4"}},
      {"no CP437 form", "\xe2\x82\xac", {}},
      {"stray continuation", "\x80x", {"x"}},
      {"bad lead byte", "\xffx", {"x"}},
      {"broken sequence", "\xc3x", {"x"}},
  };
  for (const KeyCase& c : cases) {
    LocalConsole console;
    // The bytes arrive in one call with a fresh start time, so the timeout never applies: each
    // case must decode completely from its bytes alone.
    FeedLocalKeyboard(console, c.bytes, 1000);
    EXPECT_EQ(c.keys, DrainKeys(console)) << c.name;
    EXPECT_EQ("", console.pendingBytes) << c.name;
  }
}

struct TimeoutCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
};

TEST(LocalKeysTest, HalfSequenceWaitsThenCountsAsTyped) {
  // After the timeout only the ESC is given up as a key; the bytes behind it are then decoded
  // afresh, so half an F5 yields ESC, "[" and "1". Half a UTF-8 character has no key to give and
  // is dropped.
  const TimeoutCase cases[] = {
      {"lone ESC", "\x1b", {"\x1b"}},
      {"ESC O is Alt-O", "\x1bO", {Extended(0x18)}},
      {"ESC [", "\x1b[", {"\x1b", "["}},
      {"half F5", "\x1b[1", {"\x1b", "[", "1"}},
      {"half linux F-key", "\x1b[[", {"\x1b", "[", "["}},
      {"half unknown sequence", "\x1b[9;", {"\x1b", "[", "9", ";"}},
      {"half UTF-8", "\xe2\x94", {}},
  };
  for (const TimeoutCase& c : cases) {
    LocalConsole console;
    Clock clock;
    clock.manual = true;
    clock.manualMs = 100000;
    FeedLocalKeyboard(console, c.bytes, ClockNowMs(clock));
    // 49 ms is one short of kEscapeWaitMs, and the further millisecond below reaches it exactly,
    // which already counts as expired. The polls read no descriptor, as the console is inactive;
    // they only pass the time on to the decoder.
    AdvanceClock(clock, 0.049);
    PollLocalKeyboard(console, clock);
    EXPECT_TRUE(DrainKeys(console).empty()) << c.name;
    AdvanceClock(clock, 0.001);
    PollLocalKeyboard(console, clock);
    EXPECT_EQ(c.keys, DrainKeys(console)) << c.name;
    EXPECT_EQ("", console.pendingBytes) << c.name;
  }
}

TEST(LocalKeysTest, SequenceSplitBetweenReads) {
  LocalConsole console;
  FeedLocalKeyboard(console, "x\x1b", 1000);
  EXPECT_EQ(std::vector<std::string>{"x"}, DrainKeys(console));
  // The wait runs from the ESC at 1000 and is not restarted by later pieces, since nothing is
  // decoded in between.
  FeedLocalKeyboard(console, "[", 1020);
  FeedLocalKeyboard(console, "2", 1040);
  FeedLocalKeyboard(console, "1~", 1045);  // 45 ms after the ESC: in time
  EXPECT_EQ(std::vector<std::string>{Extended(0x44)}, DrainKeys(console));
  // The queue of pending bytes is empty again, so the time starts anew at 2000.
  FeedLocalKeyboard(console, "\xc3", 2000);
  FeedLocalKeyboard(console, "\xa9", 2010);
  EXPECT_EQ(std::vector<std::string>{"\x82"}, DrainKeys(console));
}

TEST(LocalKeysTest, EndlessSequenceIsDropped) {
  LocalConsole console;
  // The first 32 bytes, ESC and "[" included, are dropped as one key. The remaining 970 digits
  // count as typed, and the queue keeps only the first 64.
  FeedLocalKeyboard(console, "\x1b[" + std::string(1000, '1'), 1000);
  EXPECT_LT(console.pendingBytes.size(), 40u);
  EXPECT_LE(console.keys.size(), kMaxLocalKeys);
}

TEST(LocalKeysTest, QueueIsBounded) {
  LocalConsole console;
  FeedLocalKeyboard(console, std::string(100, 'a'), 1000);
  // The oldest keys stay and the 36 that come after the queue is full are lost.
  EXPECT_EQ(kMaxLocalKeys, console.keys.size());
}

TEST(LocalKeysTest, InjectedKeys) {
  LocalConsole console;
  // Byte 0 and the byte after it must be queued as one key, not two.
  InjectLocalKeys(console, "a" + Extended(0x3D) + "b");
  EXPECT_EQ((std::vector<std::string>{"a", Extended(0x3D), "b"}),
            DrainKeys(console));
  EXPECT_EQ("", NextLocalKey(console));
}

// A real pseudo-terminal: the door's side is the slave, the test plays the
// sysop's terminal on the master.
struct LocalConsolePtyTest : ::testing::Test {
  int master = -1, slave = -1;
  void SetUp() override {
    const TestPty pty = OpenTestPty(true);
    ASSERT_GE(pty.master, 0);
    master = pty.master;
    slave = pty.slave;
  }
  void TearDown() override {
    close(slave);
    close(master);
  }
};

TEST_F(LocalConsolePtyTest, OpenTakesRawModeAndCloseRestoresIt) {
  struct termios before;
  ASSERT_EQ(0, tcgetattr(slave, &before));
  // The terminal must start in line mode, or the raw-mode checks below would prove nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  LocalConsole console;
  ASSERT_TRUE(OpenLocalConsole(console, slave, slave));
  EXPECT_TRUE(console.active);
  struct termios raw;
  ASSERT_EQ(0, tcgetattr(slave, &raw));
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_FALSE(raw.c_iflag & ICRNL);
  EXPECT_EQ(0u, ReadUntil(master, "\x1b[2J").find("\x1b[0m\x1b[?7l\x1b[2J"));

  CloseLocalConsole(console);
  EXPECT_FALSE(console.active);
  struct termios after;
  ASSERT_EQ(0, tcgetattr(slave, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  std::string tail = ReadUntil(master, "\r\n");
  // The closing text is sent before the old mode returns, so output processing cannot turn its LF
  // into CR LF. It is searched for anywhere in the tail, since the end of the opening text may
  // still come before it.
  EXPECT_NE(std::string::npos,
            tail.find("\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n"));
}

TEST_F(LocalConsolePtyTest, NotATerminalLeavesTheConsoleInactive) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  LocalConsole console;
  EXPECT_FALSE(OpenLocalConsole(console, fds[0], fds[1]));
  // One terminal is not enough: input and output must both be terminals.
  EXPECT_FALSE(OpenLocalConsole(console, slave, fds[1]));
  EXPECT_FALSE(console.active);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LocalConsolePtyTest, FrameArrivesUnchanged) {
  LocalConsole console;
  LocalScreen screen;
  InitLocalScreen(screen);
  ASSERT_TRUE(OpenLocalConsole(console, slave, slave));
  ScreenWrite(screen, 1, "\x1b[1;33;44m\xC9\xCD\xBB\r\nok");
  RenderLocalScreen(console, screen);
  // The cursor's visibility is the last thing in a first frame without a bell, so waiting for it
  // collects the whole frame.
  std::string shown = ReadUntil(master, "\x1b[?25h");
  EXPECT_NE(std::string::npos, shown.find("\x1b[0;93;44m╔═╗"));
  EXPECT_NE(std::string::npos, shown.find("ok"));
  EXPECT_EQ(std::string::npos, shown.find("\r\n"));  // no output processing
  CloseLocalConsole(console);
}

TEST_F(LocalConsolePtyTest, KeysReadFromTheTerminal) {
  LocalConsole console;
  ASSERT_TRUE(OpenLocalConsole(console, slave, slave));
  ReadUntil(master, "\x1b[H");
  std::string typed = "x\r\x1bOR\x1b[21~\x1bn\x7f\xc3\xa9";
  ASSERT_EQ(static_cast<ssize_t>(typed.size()),
            write(master, typed.data(), typed.size()));
  Clock clock;
  // The clock stands still, so a sequence split between two polls waits for its rest instead of
  // timing out.
  clock.manual = true;
  clock.manualMs = 5000;
  std::vector<std::string> keys;
  // Wait for the bytes to cross the terminal, then poll without waiting.
  for (int tries = 0; tries < 50 && keys.size() < 7; ++tries) {
    pollfd p{slave, POLLIN, 0};
    poll(&p, 1, 100);
    PollLocalKeyboard(console, clock);
    for (const std::string& key : DrainKeys(console)) keys.push_back(key);
  }
  EXPECT_EQ((std::vector<std::string>{"x", "\r", Extended(0x3D), Extended(0x44),
                                      Extended(0x31), "\b", "\x82"}),
            keys);
  CloseLocalConsole(console);
}

}  // namespace
}  // namespace keld
