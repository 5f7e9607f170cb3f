/*
 * Checks that positioned output and input land at the given place, hand back where they ended and
 * leave the cursor where it was. The plain tests run on a test door and compare its local screen
 * model with the bytes captured for the caller. Those on the serial line open the port and let a
 * CallerView draw what arrives, so they also cover when output leaves and what a lost carrier
 * does. Row and column are both input and result, so a test that wants the same place again has to
 * set them again.
 */
#include "door/services/positioned_text.h"

#include <gtest/gtest.h>

#include <string>

#include "door/framework/coded_text.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_caller_line.h"
#include "door/framework/test_door.h"
#include "door/framework/time_account.h"

namespace keld {
namespace {

// Gives the local cursor as "row,column", so that one comparison covers both and a failure shows
// both.
std::string Cursor(Door& door) {
  int row, column;
  CursorPosition(door, row, column);
  return std::to_string(row) + "," + std::to_string(column);
}

TEST(PrintAt, ShowsTheTextThereAndPutsTheCursorBack) {
  Door door;
  MakeTestDoor(door, true);
  DisplayText(door, "abc", 0, 0, 7);
  // Drops the bytes of "abc", so the searches below see only what PrintAt sent.
  Sent(door).clear();
  int row = 5, column = 10;
  PrintAt(door, "Hello", row, column, 15, 0);
  EXPECT_EQ("Hello", ScreenRowText(door.screen, 5).substr(9, 5));
  EXPECT_EQ(5, row);
  // Column 10 plus the five characters of "Hello" gives 15, the first free column.
  EXPECT_EQ(15, column);
  EXPECT_EQ("1,4", Cursor(door));
  const std::string& sent = Sent(door);
  size_t there = sent.find("\x1b[5;10f");
  size_t text = sent.find("Hello");
  size_t back = sent.find("\x1b[1;4f");
  // The npos checks must come first: npos is the largest size_t, so a missing move back would
  // still pass as "later than the text".
  ASSERT_NE(std::string::npos, there);
  ASSERT_NE(std::string::npos, text);
  ASSERT_NE(std::string::npos, back);
  EXPECT_LT(there, text);
  EXPECT_LT(text, back);
  // The next plain output goes on where the cursor was.
  DisplayText(door, "d", 0, 0, -5);
  EXPECT_EQ("abcd", ScreenRowText(door.screen, 1).substr(0, 4));
}

TEST(PrintAt, SecondCallWithTheSameVariablesFollowsTheFirst) {
  Door door;
  MakeTestDoor(door, false);
  int row = 3, column = 7;
  PrintAt(door, "one", row, column, 14, 0);
  PrintAt(door, "@X0Ctwo", row, column, 14, 0);
  EXPECT_EQ("onetwo", ScreenRowText(door.screen, 3).substr(6, 6));
  EXPECT_EQ(3, row);
  // The code @X0C only sets a colour and takes no column: 7 + 3 + 3 = 13.
  EXPECT_EQ(13, column);
  EXPECT_EQ("1,1", Cursor(door));
}

TEST(PrintAt, BackgroundAppliesToThisOutputOnly) {
  Door door;
  MakeTestDoor(door, true);
  int row = 2, column = 1;
  PrintAt(door, "blue", row, column, 15, 1);
  // The attribute is background * 16 + colour: 1 * 16 + 15 = 0x1F. For the caller the same pair is
  // bold (1), white (37) on blue (44).
  EXPECT_EQ(0x1F, ScreenAttrAt(door.screen, 2, 1));
  EXPECT_NE(std::string::npos, Sent(door).find("\x1b[1;37;44mblue"));
  EXPECT_EQ(0, door.fw.currentBackground);
  DisplayText(door, "x", 0, 0, 14);
  EXPECT_EQ(0x0E, ScreenAttrAt(door.screen, 1, 1));
}

TEST(PrintAt, RowAndColumnAreLimitedToTheMainWindow) {
  Door door;
  MakeTestDoor(door, true);
  int row = 25, column = 90;
  PrintAt(door, "", row, column, 14, 0);
  // The caller is sent the move as asked, while the local cursor stops at the window's edge. Row
  // and column are read back from that cursor, hence 23 and 80.
  EXPECT_NE(std::string::npos, Sent(door).find("\x1b[25;90f"));
  EXPECT_EQ(23, row);
  EXPECT_EQ(80, column);
}

TEST(PositionedText, NothingForACallerWithoutAnsi) {
  Door door;
  MakeTestDoor(door, true, 0);
  DisplayText(door, "abc", 0, 0, 7);
  std::string screen = ScreenDump(door.screen);
  Sent(door).clear();
  int row = 5, column = 10;
  PrintAt(door, "Hello", row, column, 15, 1);
  door.fw.lastAnswer = "before";
  // These keys must still be waiting after InputAt; reading "B" at the end shows that none was
  // taken.
  InjectLocalKeys(door.console, "Bob\r");
  InputAt(door, "Name: ", 10, row, column, 14, 0);
  EXPECT_EQ(screen, ScreenDump(door.screen));
  EXPECT_EQ("", Sent(door));
  EXPECT_EQ(5, row);
  EXPECT_EQ(10, column);
  EXPECT_EQ("before", door.fw.lastAnswer);  // no input was read
  EXPECT_EQ("B", ReadLocalKey(door));
}

TEST(InputAt, AsksThereAndPutsTheCursorBack) {
  Door door;
  MakeTestDoor(door, true);
  DisplayText(door, "top", 0, 0, 7);
  Typed(door) = "Bob\r";
  int row = 10, column = 5;
  InputAt(door, "Name: ", 10, row, column, 14, 0);
  EXPECT_EQ("Bob", door.fw.lastAnswer);
  EXPECT_EQ("Name: Bob", ScreenRowText(door.screen, 10).substr(4, 9));
  // The prompt's six characters fill columns 5 to 10, so the answer starts at column 11.
  EXPECT_EQ(0x0B, ScreenAttrAt(door.screen, 10, 11));  // typed: statusColour
  // The answer's line end leaves the position at the next row.
  EXPECT_EQ(11, row);
  EXPECT_EQ(1, column);
  EXPECT_EQ("1,4", Cursor(door));
  EXPECT_NE(std::string::npos, Sent(door).find("\x1b[10;5f"));
  // The move back is six bytes long and has to be the very last thing sent.
  EXPECT_EQ("\x1b[1;4f", Sent(door).substr(Sent(door).size() - 6));
}

TEST(InputAt, OneKeyWithoutLineEnd) {
  Door door;
  MakeTestDoor(door, false);
  door.fw.keySet = "YyNn";
  door.fw.noLineEnd = 1;
  // "q" is not in keySet and is passed over; "n" is taken without Enter.
  InjectLocalKeys(door.console, "qn");
  int row = 4, column = 20;
  InputAt(door, "Sure? ", -1, row, column, 14, 0);
  EXPECT_EQ("n", door.fw.lastAnswer);
  EXPECT_EQ(4, row);
  // Column 20 + 6 for the prompt + 1 for the echoed "n" = 27; an echoed "q" would make it 28.
  EXPECT_EQ(27, column);
  EXPECT_EQ("1,1", Cursor(door));
}

// Positioned text on a real serial line.
using PositionedTextOnTheLine = SerialPortTest;

TEST_F(PositionedTextOnTheLine, WatchesTheCarrier) {
  ExpectTheCarrierWatched([](Door& d) {
    int row = 3, column = 1;
    PrintAt(d, "@X0Fa @X0Eb @X0Dc", row, column, 0, 0);
  });
}

constexpr int kBrightYellow = 0x0E, kBrightCyan = 0x0B;

TEST_F(PositionedTextOnTheLine, WaitsInTheRingWithOtherTextsUntilTheDoorWaits) {
  const struct {
    const char* name;
    void (*wait)(Door&);
    // A key read that finds no key sends nothing: the wait that follows
    // sends the texts and the cursor's way back in one write.
    bool held;
  } cases[] = {
      {"AwaitCallerInput", [](Door& d) { AwaitCallerInput(d, 10); }, false},
      {"GetCallerKey", [](Door& d) { GetCallerKey(d); }, true},
      {"WaitSeconds", [](Door& d) { WaitSeconds(d, 1); }, false},
      {"WaitOutputSent", [](Door& d) { WaitOutputSent(d); }, false},
  };
  OpenCommPort(door, "", "");
  // One view serves all rounds, as the door's screen and cursor also carry on from one case to the
  // next.
  CallerView view;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The line end puts the cursor at column 1 of the next row, so "first" stands on row home - 1.
    // The four rounds use rows 1 to 4; a fifth would put it on row 5, where "second" is drawn over
    // it.
    DisplayText(door, "first", 0, 1, 14);
    int home, column = 1;
    CursorPosition(door, home, column);
    int row = 5;
    PrintAt(door, "@X0Bsecond", row, column, 0, 0);
    // Both texts are still in the ring: one write for all of them later.
    EXPECT_EQ("", caller.Pending());
    c.wait(door);
    std::string got = caller.Pending();
    // For a held case the key read must send nothing, and the wait after it must bring out the
    // texts.
    if (c.held) {
      EXPECT_EQ("", got);
      AwaitCallerInput(door, 10);
      got = caller.Pending();
    }
    EXPECT_NE("", got);
    view.See(got);
    EXPECT_EQ("first", view.Text(home - 1, 1, 5));
    EXPECT_EQ(kBrightYellow, view.Attr(home - 1, 1, 5));
    EXPECT_EQ("second", view.Text(5, 1, 6));
    EXPECT_EQ(kBrightCyan, view.Attr(5, 1, 6));
    // The cursor is back where the positioned text found it.
    EXPECT_EQ(home, view.Row());
    EXPECT_EQ(1, view.Column());
  }
}

TEST_F(PositionedTextOnTheLine, InputAtSeesTheCarrierGoAndTakesTheCallersLine) {
  // The caller answers: he sees the question and his answer, and the
  // carrier is still looked at by the key polls.
  OpenCommPort(door, "", "");
  caller.Type("ok\r");
  AwaitInput(door);
  int row = 5, column = 10;
  InputAt(door, "Name: ", 10, row, column, 14, 0);
  EXPECT_EQ("ok", door.fw.lastAnswer);
  WaitOutputSent(door);
  CallerView view;
  view.See(caller.Pending());
  EXPECT_EQ("Name: ", view.Text(5, 10, 6));
  EXPECT_EQ(kBrightYellow, view.Attr(5, 10, 5));
  // The answer follows the six-character prompt: 10 + 6 = 16.
  EXPECT_EQ("ok", view.Text(5, 16, 2));
  EXPECT_EQ(kBrightCyan, view.Attr(5, 16, 2));
  EXPECT_EQ(1, view.Row());
  EXPECT_EQ(1, view.Column());

  // He hangs up while asked: the first key poll ends the call.
  caller.Hangup();
  // The first InputAt left its end position in both variables, so they are set back to ask at the
  // same place.
  row = 5;
  column = 10;
  EXPECT_EQ(0, Ends([&] { InputAt(door, "Name: ", 10, row, column, 14, 0); }));
  // Tells this end of the call from others, such as the caller's time running out.
  EXPECT_EQ(1, door.fw.carrierLost);
  EXPECT_FALSE(door.line.open);
}

}  // namespace
}  // namespace keld
