/*
 * Checks the arithmetic, screen output and log files of the toolbox functions against literal
 * expected results. The two name functions, CallerCode and NodeLogName, run from plain tables; the
 * other tests prepare a Door with MakeTestDoor, passing true where they read the output back
 * through Sent. Several expected values come from that prepared door: 45 minutes left, node 1 and
 * a clock at 10:00:00. Settings and limits are placed in App(door) before the call, because the
 * functions read them from there.
 */
#include "door/app/toolbox.h"

#include <gtest/gtest.h>

#include <string>

#include "common/host/clock.h"
#include "common/host/test_dir.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/framework/door.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string ReadText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// A term is the position times the byte, times the position again, times floor(sqrt(position +
// 3)). "AB" would give 130 + 2 * 66 * 2 * 2 = 658, which is 292 in hexadecimal. The long name sums
// to 2851600320, above the signed 32-bit maximum, so its code is the unsigned pattern of a
// negative sum.
TEST(CallerCode, WeightedSumInHexadecimal) {
  struct {
    std::string name;
    std::string code;
  } const cases[] = {
      {"Tomas Velkar", "2E6D5"},
      {"A", "82"},  // 1 * 65 * floor(sqrt(4)) * 1 = 130
      {"", "0"},
      // Past position 128 the 16-bit product wraps and the sum runs past
      // 32 bits: all eight digits of the 32-bit pattern.
      {std::string(200, 'Z'), "A9F7F7C0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, CallerCode(c.name)) << c.name;
}

// The "0" goes before the node number even when that has two digits. The cut to eight takes
// characters from the front, so the node number stays in the name.
TEST(NodeLogName, StemNodeAndLastEightCharacters) {
  struct {
    std::string logName;
    int node;
    std::string expected;
  } const cases[] = {
      {"KELD.LOG", 1, "KELD01.LOG"},
      {"KELD.LOG", 12, "KELD012.LOG"},
      {"KELDACT.LOG", 1, "ELDACT01.LOG"},  // 9 characters cut to 8
      {"ERROR.LOG", 1, "ERROR01.LOG"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, NodeLogName(c.logName, c.node)) << c.logName;
}

TEST(FormatDownloadMinutes, ShortestTextCutAfterTwoDecimals) {
  struct {
    long connectSpeed;
    double bytes;
    std::string expected;
  } const cases[] = {
      {14400, 0, " 0"},
      {14400, 1, " .04"},      // 1.157...E-05: exponent form
      {14400, 864000, " 10"},  // exactly 10 minutes at 1440 cps
      {14400, 21600, " .25"},
      {14400, 1000000, " 11.57"},  // cut, not rounded (11.574...)
      {57600, 1209600, " 3.5"},    // 5760 cps: no 16-bit wrap
      {115200, 6912000, " 10"},
      {0, 864000, " 10"},  // a local log-in counts as 14400
  };
  for (const auto& c : cases) {
    Door door;
    MakeTestDoor(door, false);
    door.caller.connectSpeed = c.connectSpeed;
    EXPECT_EQ(c.expected, FormatDownloadMinutes(door, c.bytes))
        << c.connectSpeed << " " << c.bytes;
    // TransferTagged reads the estimate back as a number, so the text must stay numeric: 1000000 /
    // (1440 * 60) = 11.574 is cut to 11.57.
    EXPECT_EQ(c.expected, App(door).downloadMinutesText);
  }
}

// Only lineSpeed takes the substitute 14400; connectSpeed itself stays 0, and TransferTagged later
// tests it to decide whether the copy is deleted.
TEST(FormatDownloadMinutes, LocalLogInUses14400AndPortOne) {
  Door door;
  MakeTestDoor(door, false);
  door.caller.connectSpeed = 0;
  door.caller.comPortNumber = 0;
  FormatDownloadMinutes(door, 1000);
  EXPECT_EQ(14400, App(door).lineSpeed);
  EXPECT_EQ(1, door.caller.comPortNumber);

  // A real speed on the same door must replace the earlier lineSpeed and leave the port alone.
  door.caller.connectSpeed = 57600;
  door.caller.comPortNumber = 2;
  FormatDownloadMinutes(door, 1000);
  EXPECT_EQ(57600, App(door).lineSpeed);
  EXPECT_EQ(2, door.caller.comPortNumber);
}

TEST(ShowTimeLeft, WritesMinutesAndKeepsThem) {
  Door door;
  MakeTestDoor(door, true);
  ShowTimeLeft(door, 14, 62);
  // CheckDownloadLimits compares with this stored value and does not work out the minutes again.
  EXPECT_EQ(45, App(door).minutesShown);
  EXPECT_NE(std::string::npos, PlainText(Sent(door)).find("< 45 min. left >"));
}

TEST(ShowMessage, WaitsThenRubsOut) {
  Door door;
  MakeTestDoor(door, true);
  const double before = SecondsOfDay(door.clock);
  ShowMessage(door, "Hello", 3, 21, 3);
  EXPECT_GE(SecondsOfDay(door.clock) - before, 3.0);
  // Rubbed out backwards from column 3 + 5.
  EXPECT_NE(std::string::npos, Sent(door).find("\b \b"));

  Door still;
  MakeTestDoor(still, true);
  // Zero seconds returns before the wait and the rub-out, which is how TransferTagged leaves its
  // progress texts standing.
  ShowMessage(still, "Stays", 0, 21, 3);
  EXPECT_EQ(std::string::npos, Sent(still).find("\b \b"));
  EXPECT_NE(std::string::npos, PlainText(Sent(still)).find("Stays"));
}

TEST(WriteLogs, AppendLinesToTheNodesFiles) {
  TestDir home("/tmp");
  Door door;
  MakeTestDoor(door, false);
  door.homeDir = door.host.homeDir = home.path;
  // This setting decides where the logs go; door.homeDir counts only while it is empty.
  App(door).settings.homeDir = home.path;
  App(door).settings.activityLogName = "KELD.LOG";
  App(door).settings.errorLogName = "ERROR.LOG";
  WriteActivityLog(door, "first");
  WriteActivityLog(door, "second");
  WriteErrorLog(door, "bad");
  // The file is opened and closed again for every line, so the second write must add to the first.
  EXPECT_EQ("first\r\nsecond\r\n", ReadText(home.At("KELD01.LOG")));
  EXPECT_EQ("bad\r\n", ReadText(home.At("ERROR01.LOG")));
  EXPECT_EQ("12-22-2026 10:00:00", LogStamp(door));
}

// Each refusal at its place, as the caller's screen shows it before it is
// rubbed out; within both limits nothing is shown.
TEST(CheckDownloadLimits, RefusesTheFirstLimitPassedOver) {
  struct {
    const char* what;
    LimitTexts texts;
    double minutes;
    long bytes;
    DownloadLimit passed;
    int row, column;
    std::string text;
  } const cases[] = {
      {"within both", LimitTexts::kOneFile, 45, 1000, DownloadLimit::kNone, 0,
       0, ""},
      {"time first", LimitTexts::kOneFile, 45.5, 1001, DownloadLimit::kTime, 20,
       3, "Transfer Time < 45.5> exceeded Remaining Time < 45>"},
      {"file bytes", LimitTexts::kOneFile, 2, 1001, DownloadLimit::kBytes, 20,
       5, "Size of this File < 1001> exceeded Remaining Bytes < 1000>"},
      {"total time", LimitTexts::kRunningTotal, 46, 0, DownloadLimit::kTime, 20,
       3, "Transfer Time < 46> exceeded Remaining Time < 45>"},
      {"total bytes", LimitTexts::kRunningTotal, 1, 12345679,
       DownloadLimit::kBytes, 20, 5,
       "Total Bytes for DL < 12345679> exceeded Remaining Bytes < 1000>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Door door;
    MakeTestDoor(door, true);
    // Both comparisons are strict: exactly 45 minutes and 1000 bytes still pass. The "time first"
    // case exceeds both limits, and only the time is reported.
    App(door).minutesShown = 45;
    App(door).settings.byteAllowance = 1000;
    bool before = false;
    EXPECT_EQ(
        c.passed,
        CheckDownloadLimits(
            door, c.minutes, c.bytes,
            {.texts = c.texts, .row = 20, .timeColumn = 3, .bytesColumn = 5},
            [&] {
              before = true;
              // Nothing may have been sent yet when the callback runs, since the caller may use it
              // to redraw the screen under the refusal.
              EXPECT_EQ("", Sent(door));
            }));
    EXPECT_EQ(c.passed != DownloadLimit::kNone, before);
    if (c.passed == DownloadLimit::kNone) {
      EXPECT_EQ("", Sent(door));
      continue;
    }
    const std::string& sent = Sent(door);
    LocalScreen screen;
    InitLocalScreen(screen);
    // Replaying stops at the first backspace, where the rub-out begins; the whole output would
    // leave the message erased.
    ScreenWrite(screen, 1, std::string_view(sent).substr(0, sent.find('\b')));
    EXPECT_EQ(c.text,
              ScreenRowText(screen, c.row).substr(c.column - 1, c.text.size()));
    // The numbers of a file's own refusal in white, the rest in red.
    const int number = c.column + static_cast<int>(c.text.find('<')) + 1;
    EXPECT_EQ(0x0C, ScreenAttrAt(screen, c.row, c.column));
    // The column tested is the one just after "<": for the time text at column 3 that is 3 + 14 +
    // 1 = 18, where the white begins.
    EXPECT_EQ(c.texts == LimitTexts::kOneFile ? 0x0F : 0x0C,
              ScreenAttrAt(screen, c.row, number));
  }
}

}  // namespace
}  // namespace keld
