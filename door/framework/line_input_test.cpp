#include "door/framework/line_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/host/clock.h"
#include "common/host/test_pty.h"
#include "common/text/errors.h"
#include "door/framework/coded_text.h"
#include "door/framework/local_ops.h"
#include "door/framework/test_door.h"
#include "door/framework/time_account.h"

namespace keld {
namespace {

const std::string kF3("\0\x3D", 2);
const std::string kF4("\0\x3E", 2);
const std::string kF5("\0\x3F", 2);
const std::string kF7("\0\x41", 2);
const std::string kF8("\0\x42", 2);
const std::string kF10("\0\x44", 2);
const std::string kAltX("\0\x2D", 2);
const std::string kAltN("\0\x31", 2);
const std::string kDown("\0\x50", 2);

std::string Row(const Door& door, int row) {
  std::string text = ScreenRowText(door.screen, row);
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Runs InputLine over the keys given; true when it returned, false when
// the door was closed from inside.
bool Input(Door& door, const std::string& localKeys,
           const std::string& callerKeys, const std::string& prompt,
           int maxLength) {
  InjectLocalKeys(door.console, localKeys);
  Typed(door) = callerKeys;
  try {
    InputLine(door, prompt, 0, maxLength, 14);
    return true;
  } catch (const ProgramEnd&) {
    return false;
  }
}

struct InputCase {
  const char* name;
  const char* keySet;  // nullptr: every key
  int maxLength;
  std::string keys;
  std::string answer;
  std::string shown;  // row 1 afterwards
};

TEST(InputLine, TakesTheKeysTheInputAllows) {
  const InputCase cases[] = {
      {"outside key set ignored", "YyNn", -1, "xy", "y", "Go? y"},
      {"one key as typed", nullptr, -1, "q", "q", "Go? q"},
      {"fourth key ignored", nullptr, 3, "abcd\r", "abc", "Go? abc"},
      {"backspace then enter", nullptr, 3, "abcd\b\r", "ab", "Go? ab"},
      {"backspace on empty", nullptr, 0, "\b\bok\r", "ok", "Go? ok"},
      // xterm-type clients (PuTTY by default) send DEL for back space.
      {"DEL is back space", nullptr, 3, "abcd\x7f\r", "ab", "Go? ab"},
      {"no limit", nullptr, 0, "hello world\r", "hello world",
       "Go? hello world"},
      {"local escape is a key", nullptr, -1, "\x1b", "\x1b", ""},
      {"sysop keys are no answer", nullptr, 0, "a" + kF3 + kDown + "b\r", "ab",
       "Go? ab"},
      {"bytes 128-255", nullptr, 0, "\x81\xfe\r", "\x81\xfe", "Go? \x81\xfe"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    MakeTestDoor(door, false);
    if (c.keySet) door.fw.keySet = c.keySet;
    ASSERT_TRUE(Input(door, c.keys, "", "Go? ", c.maxLength));
    EXPECT_EQ(c.answer, door.fw.lastAnswer);
    if (!c.shown.empty()) {
      EXPECT_EQ(c.shown, Row(door, 1));
    }
  }
}

TEST(InputLine, CallerKeysAreEchoedToBothSides) {
  Door door;
  MakeTestDoor(door, true);
  ASSERT_TRUE(Input(door, "", "yes\r", "Go? ", 0));
  EXPECT_EQ("yes", door.fw.lastAnswer);
  EXPECT_EQ("Go? yes", Row(door, 1));
  std::string sent = Sent(door);
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ("yes\r\n", sent.substr(sent.size() - 5));
  EXPECT_NE(std::string::npos, sent.find("Go? "));
  // Typed input in statusColour.
  EXPECT_EQ(0x0B, ScreenAttrAt(door.screen, 1, 5));
  EXPECT_EQ(0x0E, ScreenAttrAt(door.screen, 1, 1));
}

TEST(InputLine, BackspaceOnAnEmptyAnswerSendsNothing) {
  Door door;
  MakeTestDoor(door, true);
  ASSERT_TRUE(Input(door, "", "\b\b\r", "Go? ", 0));
  EXPECT_EQ(std::string::npos, Sent(door).find('\b'));
  Sent(door).clear();
  ASSERT_TRUE(Input(door, "", "ab\b\r", "Go? ", 0));
  EXPECT_EQ("a", door.fw.lastAnswer);
  EXPECT_NE(std::string::npos, Sent(door).find("ab\b \b\r\n"));
}

TEST(InputLine, FloodOfAnyBytesFromTheCaller) {
  Door door;
  MakeTestDoor(door, true);
  std::string flood;
  for (int i = 0; i < 20000; ++i) {
    char b = static_cast<char>(i % 256);
    if (b != '\r') flood += b;
  }
  ASSERT_TRUE(Input(door, "", flood + "\r", "Go? ", 0));
  const std::string& answer = door.fw.lastAnswer;
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(std::string::npos, answer.find('\0'));
  EXPECT_EQ(std::string::npos, answer.find('\r'));
  EXPECT_EQ(std::string::npos, answer.find('\b'));
  EXPECT_EQ("", Typed(door));
}

TEST(InputLine, EchoMaskIsShownInsteadOfTheKeys) {
  Door door;
  MakeTestDoor(door, true);
  door.fw.echoMask = "*";
  ASSERT_TRUE(Input(door, "", "pw\r", "Password: ", 0));
  EXPECT_EQ("pw", door.fw.lastAnswer);
  EXPECT_EQ("Password: **", Row(door, 1));
  EXPECT_EQ(std::string::npos, Sent(door).find("pw"));
}

TEST(InputLine, NoLineEndKeepsTheCursorOnTheLineOnce) {
  Door door;
  MakeTestDoor(door, false);
  door.fw.noLineEnd = 1;
  ASSERT_TRUE(Input(door, "a\r", "", "More? ", 0));
  int row, column;
  CursorPosition(door, row, column);
  EXPECT_EQ(1, row);
  EXPECT_EQ(8, column);
  EXPECT_EQ(0, door.fw.noLineEnd);
  ASSERT_TRUE(Input(door, "b\r", "", "", 0));
  CursorPosition(door, row, column);
  EXPECT_EQ(2, row);
  EXPECT_EQ(1, column);
}

TEST(InputLine, PromptLineEndsComeBeforeTheAnswer) {
  Door door;
  MakeTestDoor(door, false);
  InjectLocalKeys(door.console, "ok\r");
  InputLine(door, "Question", 2, 0, 14);
  EXPECT_EQ("Question", Row(door, 1));
  EXPECT_EQ("ok", Row(door, 3));
}

TEST(InputLine, KeyboardTimeOutClosesTheDoorAtTheDeadline) {
  Door door;
  MakeTestDoor(door, true);
  door.fw.inputTimeoutSeconds = 120;
  EXPECT_FALSE(Input(door, "ab", "", "Go? ", 0));
  // The message follows the answer on its line, as it always has.
  EXPECT_EQ("Go? abSorry, but your keyboard time has expired!", Row(door, 1));
  EXPECT_NE(std::string::npos,
            Sent(door).find("Sorry, but your keyboard time has expired!"));
  // The farewell of CloseDoor takes five seconds after the deadline.
  EXPECT_EQ("10:02:0", TimeText(door.clock).substr(0, 7));
}

TEST(InputLine, DeadlinePastMidnightDoesNotExpireAfterIt) {
  Door door;
  MakeTestDoor(door, false);
  SetClock(door.clock, 2026, 12, 22, 23, 58, 0);
  door.fw.timeEndMinute = 10;  // 00:10
  EXPECT_FALSE(Input(door, "", "", "Go? ", 0));
  // Not the keyboard time-out at 00:03, but the time running out.
  EXPECT_EQ(std::string::npos, ScreenDump(door.screen).find("keyboard time"));
  EXPECT_NE(std::string::npos,
            ScreenDump(door.screen).find("Sorry, but your time is up!"));
  EXPECT_EQ("00:10", TimeText(door.clock).substr(0, 5));
}

TEST(InputLine, TimeWarningsBelowSevenMinutes) {
  Door door;
  MakeTestDoor(door, false);
  door.fw.timeEndMinute = 10 * 60 + 6;
  door.fw.inputTimeoutSeconds = 3000;
  EXPECT_FALSE(Input(door, "", "", "Go? ", 0));
  std::string all = ScreenDump(door.screen);
  size_t five = all.find("You have 5 minutes remaining.");
  size_t three = all.find("You have 3 minutes remaining.");
  size_t one = all.find("You have 1 minute remaining.");
  size_t up = all.find("Sorry, but your time is up!");
  ASSERT_NE(std::string::npos, five);
  ASSERT_NE(std::string::npos, three);
  ASSERT_NE(std::string::npos, one);
  ASSERT_NE(std::string::npos, up);
  EXPECT_LT(five, three);
  EXPECT_LT(three, one);
  EXPECT_LT(one, up);
  EXPECT_EQ(all.find("5 minutes"), all.rfind("5 minutes"));
}

// ---- sysop keys
// ---------------------------------------------------------------

struct FlagCase {
  const char* name;
  std::string keys;
  int printer, pageBell, alarm, nextX, nextN;  // flags before
  int printerAfter, pageBellAfter, alarmAfter, nextXAfter, nextNAfter;
};

TEST(SysopKeys, ToggleTheCallersFlags) {
  const FlagCase cases[] = {
      {"F3", kF3, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0},
      {"F3 twice", kF3 + kF3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"F4", kF4, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0},
      {"F7", kF7, 0, -1, 0, 0, 0, 0, -1, -1, 0, 0},
      {"Alt-X on", kAltX, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0},
      {"Alt-X off", kAltX, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0},
      {"Alt-N on", kAltN, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1},
      {"Alt-N off", kAltN, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0},
      {"other key", kDown, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    MakeTestDoor(door, false);
    CallerInfo& info = door.caller;
    info.printerFlag = c.printer;
    info.pageBellFlag = c.pageBell;
    info.callerAlarmFlag = c.alarm;
    info.sysopNextX = c.nextX;
    info.sysopNextN = c.nextN;
    int deadline = 12345;
    for (size_t i = 0; i + 1 < c.keys.size(); i += 2)
      SysopKeys(door, c.keys.substr(i, 2), deadline);
    EXPECT_EQ(c.printerAfter, info.printerFlag);
    EXPECT_EQ(c.pageBellAfter, info.pageBellFlag);
    EXPECT_EQ(c.alarmAfter, info.callerAlarmFlag);
    EXPECT_EQ(c.nextXAfter, info.sysopNextX);
    EXPECT_EQ(c.nextNAfter, info.sysopNextN);
    EXPECT_EQ(12345, deadline);  // toggles do not renew it
  }
}

TEST(SysopKeys, FlagsShowOnTheStatusLine) {
  Door door;
  MakeTestDoor(door, false);
  ASSERT_TRUE(Input(door, kF3 + kF7 + kAltX + "\r", "", "", 0));
  EXPECT_EQ("(PA)", ScreenRowText(door.screen, 24).substr(39, 4));
  EXPECT_EQ('X', ScreenCharAt(door.screen, 25, 73));
}

TEST(SysopKeys, F8ReturnsTheCallerToTheBoard) {
  Door door;
  MakeTestDoor(door, true);
  EXPECT_FALSE(Input(door, "ab" + kF8, "", "Go? ", 0));
  EXPECT_EQ("Sysop requested you return to The Test Board...", Row(door, 4));
  EXPECT_NE(
      std::string::npos,
      Sent(door).find("Sysop requested you return to The Test Board...\a\r\n"));
  EXPECT_EQ("10:00:0", TimeText(door.clock).substr(0, 7));
}

// ---- chat
// ---------------------------------------------------------------------

// Prompt on row 1; F10 gives three line ends (row 4), the start line and
// one more line end, so the greeting opens row 6.
constexpr int kGreetingRow = 6;

void ChatDoor(Door& door, bool remote) {
  MakeTestDoor(door, remote);
  door.config.sysopFullName = "Ann Sysop";
}

TEST(Chat, BothSidesTypeIntoOneLineInTheirColours) {
  Door door;
  ChatDoor(door, true);
  // The caller's keys are read only while the sysop types nothing, so
  // the sysop's "hi" comes first, then the caller's "yo", Enter and "ok".
  ASSERT_TRUE(
      Input(door, "ab" + kF10 + "hi" + "\x1b" + "c\r", "", "Name? ", 0));
  EXPECT_EQ("abc", door.fw.lastAnswer);
  EXPECT_EQ("Sysop started chat at 10:00", Row(door, 4));
  EXPECT_EQ(0x0F, ScreenAttrAt(door.screen, 4, 1));
  const std::string greeting = "Hello, JOHN DOE. This is Ann Sysop. ";
  EXPECT_EQ(greeting + "hi", Row(door, kGreetingRow));
  EXPECT_EQ(0x0A, ScreenAttrAt(door.screen, kGreetingRow, 1));
  EXPECT_EQ(0x0A, ScreenAttrAt(door.screen, kGreetingRow, 37));
  // ESC: three line ends, the end line, two more, then the prompt and the
  // answer typed before the chat, and the input goes on.
  EXPECT_EQ("Sysop ended chat at 10:00", Row(door, kGreetingRow + 3));
  EXPECT_EQ("Name? abc", Row(door, kGreetingRow + 6));
  EXPECT_EQ(645, door.fw.timeEndMinute);  // no whole minute chatted
  const std::string& sent = Sent(door);
  size_t start = sent.find("Sysop started chat at 10:00");
  size_t hello = sent.find(greeting);
  size_t end = sent.find("Sysop ended chat at 10:00");
  size_t again = sent.rfind("Name? ");
  ASSERT_NE(std::string::npos, start);
  ASSERT_NE(std::string::npos, hello);
  ASSERT_NE(std::string::npos, end);
  EXPECT_LT(start, hello);
  EXPECT_LT(hello, end);
  EXPECT_LT(end, again);
  EXPECT_NE(std::string::npos, sent.find("ab", again));
}

TEST(Chat, CallerTextInStatusColourSysopTextInGreen) {
  Door door;
  ChatDoor(door, true);
  // The local keys are read first, the caller's when the sysop types
  // nothing; with no ESC to follow, the chat ends by the keyboard time-out.
  EXPECT_FALSE(Input(door, kF10 + "s", "c", "", 0));
  const std::string greeting = "Hello, JOHN DOE. This is Ann Sysop. ";
  EXPECT_EQ(0u, Row(door, kGreetingRow).find(greeting + "sc"));
  EXPECT_EQ(0x0A, ScreenAttrAt(door.screen, kGreetingRow, 37));
  EXPECT_EQ(0x0B, ScreenAttrAt(door.screen, kGreetingRow, 38));
  EXPECT_NE(std::string::npos, Sent(door).find("\x1b[1;32;40ms\x1b[1;36;40mc"));
}

TEST(Chat, LineReachingColumn79MovesItsLastWord) {
  Door door;
  ChatDoor(door, true);
  // Greeting: 36 characters.  "alpha beta gamma delta epsilon zeta
  // etaxyz" brings the cursor to column 79 inside "etaxyz".
  const std::string words = "alpha beta gamma delta epsilon zeta etaxyz";
  ASSERT_EQ(79u, 36 + words.size() + 1);
  ASSERT_TRUE(Input(door, kF10 + words + "qq" + "\x1b" + "\r", "", "", 0));
  const std::string greeting = "Hello, JOHN DOE. This is Ann Sysop. ";
  EXPECT_EQ(greeting + "alpha beta gamma delta epsilon zeta",
            Row(door, kGreetingRow));
  EXPECT_EQ("etaxyzqq", Row(door, kGreetingRow + 1));
  // The caller saw the word rubbed out and written again on a new line.
  std::string rubbed;
  for (int i = 0; i < 7; ++i) rubbed += "\b \b";
  EXPECT_NE(std::string::npos,
            Sent(door).find("z" + rubbed + "\r\netaxyz\x1b"));
}

TEST(Chat, LineWithoutBlankRunsOn) {
  Door door;
  ChatDoor(door, false);
  door.caller.userName = "X";
  door.config.sysopFullName = "Y";
  // "Hello, X. This is Y. " has blanks; Enter starts a line without any.
  const std::string word(85, 'w');
  ASSERT_TRUE(Input(door, kF10 + "\r" + word + "\x1b" + "\r", "", "", 0));
  EXPECT_EQ(std::string(80, 'w'), Row(door, kGreetingRow + 1));
  EXPECT_EQ("wwwww", Row(door, kGreetingRow + 2));
}

TEST(Chat, EnterAndBackspaceWorkInTheChatLine) {
  Door door;
  ChatDoor(door, false);
  ASSERT_TRUE(
      Input(door, kF10 + "abc\b\bx\rnext" + "\x1b" + "\r", "", "Go? ", 3));
  const std::string greeting = "Hello, JOHN DOE. This is Ann Sysop. ";
  EXPECT_EQ(greeting + "ax", Row(door, kGreetingRow));
  EXPECT_EQ("next", Row(door, kGreetingRow + 1));
  // The chat ignores the input's limit of 3 and gives it back afterwards.
  EXPECT_EQ("", door.fw.lastAnswer);
}

TEST(Chat, F10DuringChatIsIgnored) {
  Door door;
  ChatDoor(door, false);
  ASSERT_TRUE(Input(door, kF10 + "a" + kF10 + "b\x1b" + "\r", "", "", 0));
  std::string all = ScreenDump(door.screen);
  EXPECT_EQ(all.find("Sysop started chat"), all.rfind("Sysop started chat"));
  EXPECT_NE(std::string::npos, Row(door, kGreetingRow).find("ab"));
}

TEST(Chat, KeySetAndMaskArePutAsideWhileChatting) {
  Door door;
  ChatDoor(door, false);
  door.fw.keySet = "YyNn";
  door.fw.echoMask = "*";
  ASSERT_TRUE(Input(door, "x" + kF10 + "hello\x1b" + "zy", "", "Ok? ", -1));
  EXPECT_EQ("y", door.fw.lastAnswer);
  EXPECT_NE(std::string::npos, Row(door, kGreetingRow).find("hello"));
  EXPECT_EQ("YyNn", door.fw.keySet);
  EXPECT_EQ("*", door.fw.echoMask);
}

// The sysop's terminal as a pseudo-terminal: the door's console draws on
// the slave, the test types on the master and keeps a copy of what is
// drawn (cursor moves and characters; colours and modes are skipped).
struct SysopTerminal {
  SysopTerminal() {
    const TestPty pty = OpenTestPty(true);
    master = pty.master;
    slave = pty.slave;
  }
  ~SysopTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()),
              write(master, keys.data(), keys.size()));
  }
  // Reads what is there (waiting at most a moment) into the copy.
  void Read() {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) Feed(static_cast<uint8_t>(buffer[i]));
  }
  void Feed(uint8_t b) {
    if (!sequence.empty()) {
      sequence += static_cast<char>(b);
      if (b >= 0x40 && b <= 0x7E && sequence.size() > 2) {
        int r = 0, c = 0;
        if (b == 'H' && sscanf(sequence.c_str(), "\x1b[%d;%dH", &r, &c) == 2) {
          row = r;
          column = c;
        }
        sequence.clear();
      }
      return;
    }
    if (b == 0x1b) {
      sequence = "\x1b";
    } else if (b >= 0x20 && (b < 0x80 || b >= 0xC0)) {
      if (row >= 1 && row <= 25 && column >= 1 && column <= 80)
        shown[row - 1][column - 1] = b < 0x80 ? static_cast<char>(b) : '?';
      ++column;
    }
  }
  std::string ShownRow(int r) const { return std::string(shown[r - 1], 80); }

  int master = -1, slave = -1;
  std::string sequence;
  int row = 1, column = 1;
  char shown[25][80];
};

// Also shows the status line kept current while the input waits: the
// sysop ends the chat only when his screen shows the clock at 10:02.
TEST(Chat, OverTheSysopsTerminalCreditsTheWholeMinutes) {
  SysopTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  memset(terminal.shown, ' ', sizeof terminal.shown);
  Door door;
  ChatDoor(door, true);
  ASSERT_TRUE(OpenLocalConsole(door.console, terminal.slave, terminal.slave));
  // F10 and the sysop's text, then the caller's; the sysop ends the chat
  // once his status line shows 10:02.
  terminal.Type("ab\x1b[21~hi");
  Typed(door) = "yo";
  std::atomic<bool> done{false};
  std::thread sysop([&] {
    bool ended = false;
    while (!done) {
      terminal.Read();
      if (!ended && terminal.ShownRow(25).find("10:02") != std::string::npos) {
        terminal.Type("\x1b\r");
        ended = true;
      }
    }
  });
  bool returned = true;
  try {
    InputLine(door, "Name? ", 0, 0, 14);
  } catch (const ProgramEnd&) {
    returned = false;
  }
  done = true;
  sysop.join();
  CloseLocalConsole(door.console);
  ASSERT_TRUE(returned);
  EXPECT_EQ("ab", door.fw.lastAnswer);

  const std::string greeting = "Hello, JOHN DOE. This is Ann Sysop. ";
  EXPECT_EQ(greeting + "hiyo", Row(door, kGreetingRow));
  EXPECT_EQ(0x0A, ScreenAttrAt(door.screen, kGreetingRow, 37));
  EXPECT_EQ(0x0B, ScreenAttrAt(door.screen, kGreetingRow, 39));
  std::string endedAt = TimeText(door.clock).substr(0, 5);
  EXPECT_EQ("Sysop ended chat at " + endedAt, Row(door, kGreetingRow + 3));
  EXPECT_EQ("Name? ab", Row(door, kGreetingRow + 6));
  // The chat began at 10:00:00 and ended with the input.
  int minutes = (WholeSecondOfDay(door.clock) - 10 * 3600) / 60;
  EXPECT_GE(minutes, 2);
  EXPECT_EQ(645 + minutes, door.fw.timeEndMinute);
  EXPECT_EQ(minutes, door.fw.timeAdjustment);
  // The caller saw it all too.
  EXPECT_NE(std::string::npos, Sent(door).find(greeting));
  EXPECT_NE(std::string::npos, Sent(door).find("Sysop ended chat at "));
}

}  // namespace
}  // namespace keld
