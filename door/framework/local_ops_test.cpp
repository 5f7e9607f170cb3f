#include "door/framework/local_ops.h"

#include <gtest/gtest.h>

#include "door/framework/test_door.h"

namespace keld {
namespace {

TEST(AnsiColourSequence, Table) {
  struct {
    int fg, bg;
    const char* expected;
  } const cases[] = {
      {15, 0, "[1;37;40m"},
      {4, 1, "[0;31;44m"},
      {6, 0, "[0;33;40m"},
      {12, 0, "[1;31;40m"},
      {3, 7, "[0;36;47m"},
      {0, 0, "[0;30;40m"},
      {8, 2, "[1;30;42m"},
      {7, 5, "[0;37;45m"},
      // Out-of-table values pass through unmapped, written as numbers.
      {20, 9, "[1;12;19m"},
      {-1, -12, "[0;-1;-2m"},
      {1000007, 123456, "[1;999999;123466m"},
      {-2147483647 - 1, 0, "[0;-2147483648;40m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string("\x1b") + c.expected, AnsiColourSequence(c.fg, c.bg))
        << c.fg << "," << c.bg;
  }
}

TEST(SetLocalColour, AttributeTable) {
  struct {
    int fg, bg, attr;
  } const cases[] = {
      {7, 0, 0x07},  {15, 1, 0x1F}, {14, 4, 0x4E},
      {0, 7, 0x70},  {30, 1, 0x9E},  // 30 blinks: colour 14 on background 1 + 8
      {16, 0, 0x80},
  };
  for (const auto& c : cases) {
    Door door;
    MakeTestDoor(door, false);
    SetLocalColour(door, c.fg, c.bg);
    WriteLocal(door, "x", 0);
    EXPECT_EQ(c.attr, ScreenAttrAt(door.screen, 1, 1)) << c.fg << "," << c.bg;
  }
}

TEST(MoveCursor, LimitsAndSends) {
  Door door;
  MakeTestDoor(door, true);
  int row = 25, column = 90;
  MoveCursor(door, row, column);
  EXPECT_EQ("\x1b[25;90f", Sent(door));
  EXPECT_EQ(23, row);
  EXPECT_EQ(80, column);
  int r, c;
  CursorPosition(door, r, c);
  EXPECT_EQ(23, r);
  EXPECT_EQ(80, c);
  // Whatever the numbers, they go out as they were given.
  Sent(door).clear();
  row = -3;
  column = 0;
  MoveCursor(door, row, column);
  EXPECT_EQ("\x1b[-3;0f", Sent(door));
}

TEST(MoveCursor, DoesNothingWithoutAnsi) {
  for (int mode : {0, 2}) {
    Door door;
    MakeTestDoor(door, true, mode);
    WriteLocal(door, "abc", 0);
    int row = 5, column = 5;
    MoveCursor(door, row, column);
    EXPECT_EQ("", Sent(door));
    int r, c;
    CursorPosition(door, r, c);
    EXPECT_EQ(1, r);
    EXPECT_EQ(4, c);
  }
}

TEST(EraseBackTo, RubsOutToTheColumn) {
  Door door;
  MakeTestDoor(door, true);
  WriteLocal(door, "abcdefghijklmn", 0);  // cursor in column 15
  EraseBackTo(door, 10);
  std::string triple = "\b \b";
  EXPECT_EQ(triple + triple + triple + triple + triple, Sent(door));
  int r, c;
  CursorPosition(door, r, c);
  EXPECT_EQ(10, c);
  EXPECT_EQ("abcdefghi ", ScreenRowText(door.screen, 1).substr(0, 10));

  Sent(door).clear();
  MoveCursorLocal(door, 1, 8);
  EraseBackTo(door, 10);
  EXPECT_EQ("", Sent(door));
}

TEST(EraseLine, BackToColumnOne) {
  Door door;
  MakeTestDoor(door, true);
  WriteLocal(door, "abc", 0);
  EraseLine(door);
  EXPECT_EQ("\b \b\b \b\b \b", Sent(door));
  EXPECT_EQ(std::string(80, ' '), ScreenRowText(door.screen, 1));
}

// An ANSI caller's terminal may be an xterm-type client, which takes form
// feed for a line feed: clear and home are spelt out after it.
TEST(ClearScreens, SendsFormFeedAndKeepsStatusRows) {
  const struct {
    int ansiMode;
    std::string sent;
  } cases[] = {{0, "\f"}, {1, "\f\x1b[2J\x1b[H"}, {2, "\f"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ansiMode);
    Door door;
    MakeTestDoor(door, true);
    door.caller.ansiMode = k.ansiMode;
    door.fw.minutesLeft = 45;
    WriteLocal(door, "junk", 1);
    ClearScreens(door);
    EXPECT_EQ(k.sent, Sent(door));
    EXPECT_EQ(std::string(80, ' '), ScreenRowText(door.screen, 1));
    EXPECT_NE(std::string::npos,
              ScreenRowText(door.screen, 24).find("JOHN DOE"));
    int r, c;
    CursorPosition(door, r, c);
    EXPECT_EQ(1, r);
    EXPECT_EQ(1, c);
  }
}

}  // namespace
}  // namespace keld
