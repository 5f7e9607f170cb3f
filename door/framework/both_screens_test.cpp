#include "door/framework/both_screens.h"

#include <gtest/gtest.h>

#include "door/framework/local_ops.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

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
// feed for a line feed: clear and home are spelt out after it.  The door's
// colour goes first, so that a terminal with its own default colours
// (black on white) clears to the door's black.
TEST(ClearScreens, SendsFormFeedAndKeepsStatusRows) {
  const struct {
    int ansiMode;
    std::string sent;
  } cases[] = {{0, "\f"}, {1, "\x1b[0;30;40m\f\x1b[2J\x1b[H"}, {2, "\f"}};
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
