/*
 * Checks the caller's minute account and the two status rows through a test door and its settable
 * clock. The account tests move the clock between a start or an elapsed moment and the query, then
 * compare minutes of the day, with most cases placed around midnight, where the count wraps. The
 * drawing tests set the caller and framework fields by hand, call DrawStatusLine once and read
 * text and colours back from screen rows 24 and 25.
 */
#include "door/framework/time_account.h"

#include <gtest/gtest.h>

#include "common/text/errors.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// Worked through: 10:00 plus 60 minutes ends at minute 660. At 10:15 (615) 45 are left, but at
// 11:01 (661) the end counts as tomorrow's: 660 + 1440 - 661 = 1439.
TEST(MinutesLeft, AroundTheDay) {
  struct {
    int loginHour, loginMinute, allowed, nowHour, nowMinute, expected;
  } const cases[] = {
      {10, 0, 60, 10, 15, 45},
      {10, 0, 60, 11, 0, 0},
      {10, 0, 60, 11, 1, 1439},
      {23, 50, 30, 23, 55, 25},
      // Across midnight the count goes on and reaches 0 at the end.
      {23, 50, 30, 0, 5, 15},
      {23, 50, 30, 0, 20, 0},
      {0, 0, 5000, 0, 0, 1439},
  };
  for (const auto& c : cases) {
    Door door;
    MakeTestDoor(door, false);
    SetClock(door.clock, 2026, 12, 22, c.loginHour, c.loginMinute, 30);
    StartTimeAccount(door, c.allowed);
    // An hour below the login hour can only mean the next day.
    int day = c.nowHour < c.loginHour ? 23 : 22;
    SetClock(door.clock, 2026, 12, day, c.nowHour, c.nowMinute, 0);
    EXPECT_EQ(c.expected, MinutesLeft(door))
        << c.loginHour << ":" << c.loginMinute << " +" << c.allowed;
  }
}

TEST(CreditElapsed, WholeMinutesAndMidnight) {
  Door door;
  MakeTestDoor(door, false);
  SetClock(door.clock, 2026, 12, 22, 10, 2, 30);
  door.fw.timeEndMinute = 700;
  // 36150 - 36000 = 150 seconds, and the division drops the odd 30, so 2 minutes are credited.
  CreditElapsed(door, 10 * 3600 + 0);  // 150 seconds ago
  EXPECT_EQ(702, door.fw.timeEndMinute);
  EXPECT_EQ(2, door.fw.timeAdjustment);

  SetClock(door.clock, 2026, 12, 23, 0, 0, 20);
  CreditElapsed(door, 86390);  // 30 seconds, across midnight
  EXPECT_EQ(702, door.fw.timeEndMinute);
  EXPECT_EQ(2, door.fw.timeAdjustment);

  SetClock(door.clock, 2026, 12, 23, 0, 1, 0);
  door.fw.timeEndMinute = 1439;
  // 60 + 86400 - 86280 = 180 seconds; (1439 + 3) % 1440 = 2.
  CreditElapsed(door, 86400 - 120);  // three minutes: wraps below 1440
  EXPECT_EQ(2, door.fw.timeEndMinute);
}

std::string Trimmed(const LocalScreen& screen, int row) {
  std::string s = ScreenRowText(screen, row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is "".
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(DrawStatusLine, RowsCellByCell) {
  Door door;
  MakeTestDoor(door, false);
  door.caller.pageBellFlag = -1;
  door.caller.callerAlarmFlag = -1;
  door.fw.minutesLeft = 45;
  door.fw.loginTimeText = "09:58";
  DrawStatusLine(door);
  std::string top = ScreenRowText(door.screen, 24);
  EXPECT_EQ("   (Local) JOHN DOE", top.substr(0, 19));
  EXPECT_EQ("(BA)", top.substr(39, 4));
  EXPECT_EQ("(GR)", top.substr(45, 4));
  EXPECT_EQ("Timeleft :  45", top.substr(61, 14));
  EXPECT_EQ(80u, top.size());
  for (int col = 1; col <= 80; ++col)
    EXPECT_EQ(0x70, ScreenAttrAt(door.screen, 24, col)) << col;

  std::string bottom = ScreenRowText(door.screen, 25);
  EXPECT_EQ("  CD-ROM Library ", bottom.substr(0, 17));
  // The title has 19 characters, so (48 - 19) / 2 = 14 blanks stand before it.
  EXPECT_EQ(std::string(14, ' ') + "KELD-Rom Door v1.53",
            bottom.substr(17, 33));
  EXPECT_EQ("09:58 10:00", bottom.substr(67, 11));
  EXPECT_EQ(0x71, ScreenAttrAt(door.screen, 25, 1));
  EXPECT_EQ(0x70, ScreenAttrAt(door.screen, 25, 18));
  EXPECT_EQ(0x70, ScreenAttrAt(door.screen, 25, 80));
  // Window 1 is untouched and keeps its cursor.
  EXPECT_EQ("", Trimmed(door.screen, 1));
  EXPECT_EQ(1, door.fw.currentWindow);
}

TEST(DrawStatusLine, NetworkNodeSpeedAndSysopNext) {
  Door door;
  MakeTestDoor(door, true);
  door.config.networkMode = 1;
  door.caller.portSpeed = 57600;
  door.caller.ansiMode = 2;
  door.caller.printerFlag = -1;
  door.caller.sysopNextX = -1;
  door.caller.sysopNextN = -1;
  door.fw.loginTimeText = "09:58";
  DrawStatusLine(door);
  std::string top = ScreenRowText(door.screen, 24);
  EXPECT_EQ("1  (57600) JOHN DOE", top.substr(0, 19));
  EXPECT_EQ(0x4E, ScreenAttrAt(door.screen, 24, 1));
  // The one-digit node number is padded to two cells in its own colour, 4 * 16 + 14.
  EXPECT_EQ(0x4E, ScreenAttrAt(door.screen, 24, 2));
  EXPECT_EQ(0x70, ScreenAttrAt(door.screen, 24, 3));
  EXPECT_EQ("(P)", top.substr(39, 3));
  EXPECT_EQ("(AVT)", top.substr(45, 5));
  std::string bottom = ScreenRowText(door.screen, 25);
  EXPECT_EQ("09:58XN10:00", bottom.substr(67, 12));
  // The login time fills columns 68 to 72, so X and N take 73 and 74 and the clock starts at 75.
  EXPECT_EQ(0x87, ScreenAttrAt(door.screen, 25, 73));
  EXPECT_EQ(0x87, ScreenAttrAt(door.screen, 25, 74));
  EXPECT_EQ(0x70, ScreenAttrAt(door.screen, 25, 75));
  EXPECT_EQ("", Sent(door));  // nothing of it goes to the caller
}

}  // namespace
}  // namespace keld
