/*
 * Checks the exact bytes CallerScreen sends, not just the picture they make. Each test first
 * brings a new model to a known state with a colour and ESC [ 2 J, throws those bytes away, and
 * then compares what the next calls add. Sent wraps this for the table of plain Put cases; the
 * other tests drive PutChanges, PassThrough and the last column directly.
 */
#include "door/framework/caller_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace keld {
namespace {

// What the model sends for the door's bytes, from a cleared screen with
// the cursor home and colour 0;32;40 set.
std::string Sent(const std::string& door) {
  CallerScreen screen;
  std::string out;
  // The clear makes all cells known blank in background 0 but leaves the terminal's cursor
  // unknown, so the first move in each expected text is an absolute one.
  screen.Put("\x1b[0;32;40m\x1b[2J\x1b[H", out);
  out.clear();
  screen.Put(door, out);
  // Without this an owed move would not show: five blanks after A on a cleared row appear only as
  // ESC [ 5 C.
  screen.Settle(out);
  return out;
}

TEST(CallerScreen, SendsTheSameScreenInFewerBytes) {
  const struct {
    const char* what;
    std::string door, sent;
  } cases[] = {
      {"a move undone before any text costs nothing",
       "\x1b[5;1fAB\x1b[1;1f\x1b[6;1fCD", "\x1b[5HAB\r\nCD"},
      {"the same colour twice is sent once, in short form",
       "\x1b[5;1f\x1b[0;30;40m\x1b[0;36;40mX\x1b[0;1;36;40mY",
       "\x1b[5H\x1b[36mX\x1b[1mY"},
      {"a colour switched off needs a reset",
       "\x1b[5;1f\x1b[0;1;36;40mX\x1b[0;36;40mY",
       "\x1b[5H\x1b[1;36mX\x1b[0;36;40mY"},
      {"blanks on the same background keep the colour",
       "\x1b[5;1fA\x1b[0;31;40m \x1b[0;32;40mB", "\x1b[5HA B"},
      {"blanks on a cleared row are not written",
       "\x1b[5;1fA                    \x1b[9;1fB", "\x1b[5HA\x1b[9HB"},
      {"the cursor still goes where the door left it", "\x1b[5;1fA     ",
       "\x1b[5HA\x1b[5C"},
      {"a line end inside the screen is CR LF", "\x1b[3;1fA\r\nB",
       "\x1b[3HA\r\nB"},
      {"a row rubbed out leftwards over blank cells costs nothing",
       "\x1b[5;1fAB\x1b[5;10f\b \b\b \b\b \b\x1b[9;1fC", "\x1b[5HAB\x1b[9HC"},
      {"a rubbed-out answer goes as one erase, not blank by blank",
       "\x1b[5;1fABCDEF\x1b[5;7f\b \b\b \b\b \b\b \b\x1b[9;1fC",
       "\x1b[5HABCDEF\x1b[4D\x1b[K\x1b[9HC"},
      {"a text drawn again over itself is sent whole: scripts wait for it",
       "\x1b[5;1f< 60 min. left >\x1b[5;1f< 60 min. left >",
       "\x1b[5H< 60 min. left >\r< 60 min. left >"},
      {"the blanks of a rub-out in the middle of a row are written once",
       "\x1b[5;1fABCDEFGH\x1b[5;7f\b \b\b \b\b \b\b \b\x1b[9;1fC",
       "\x1b[5HABCDEFGH\x1b[6D    \x1b[9HC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sent, Sent(c.door)) << c.what;
}

// For the changed digit the cursor stands in column 17 and < is skipped. The blank in column 2 is
// owed when 5 differs from 6, and a single blank before text is written, not moved over; hence CR,
// ESC [ C and then blank, 5, 9. The rest matches and costs nothing.
TEST(CallerScreen, AStatusTextDrawnAgainSendsWhatChanged) {
  const struct {
    const char* what;
    std::string again, sent;
  } cases[] = {
      {"the same text and colour: only the cursor's return",
       "\x1b[5;1f\x1b[0;34;40m< 60 min. left >\x1b[9;1f", "\x1b[9H"},
      {"a digit changed", "\x1b[5;1f\x1b[0;34;40m< 59 min. left >\x1b[9;1f",
       "\r\x1b[C 59\x1b[9H"},
      {"the same characters in another colour",
       "\x1b[5;1f\x1b[0;31;40m< 60\x1b[9;1f", "\r\x1b[31m< 60\x1b[9H"},
      {"cells not known (after a form feed) are written",
       "\f\x1b[5;1f\x1b[0;34;40m< 60\x1b[9;1f", "\f\x1b[5H< 60\x1b[9H"},
  };
  for (const auto& c : cases) {
    // A new model for each case, as the cells recorded by one would decide what the next one
    // skips.
    CallerScreen screen;
    std::string out;
    screen.Put("\x1b[0;32;40m\x1b[2J\x1b[5;1f\x1b[0;34;40m< 60 min. left >",
               out);
    out.clear();
    screen.PutChanges(c.again, out);
    screen.Settle(out);
    EXPECT_EQ(c.sent, out) << c.what;
  }
}

// The 14 blanks cover the whole text and columns 15 to 80 are blank already, so the erase may run
// to the end of the row. It leaves the cursor in column 1, where ESC [ 6 B is one byte shorter
// than ESC [ 10 H.
TEST(CallerScreen, BlanksOverTextToTheRowsEndAreAnErase) {
  CallerScreen screen;
  std::string out;
  screen.Put("\x1b[0;32;40m\x1b[2J\x1b[4;1fSOME TEXT HERE", out);
  out.clear();
  screen.Put("\x1b[4;1f              \x1b[10;1f", out);
  screen.Settle(out);
  // Back to the row's start, erase, and straight down six rows.
  EXPECT_EQ("\r\x1b[K\x1b[6B", out);
}

TEST(CallerScreen, PassedThroughBytesGoAsTheyStandAndLeaveItUnknown) {
  CallerScreen screen;
  std::string out;
  screen.Put("\x1b[0;32;40m\x1b[2J\x1b[4;1fA", out);
  out.clear();
  // Nothing is owed and the pen is already right, so no byte is added in front. The ESC makes the
  // model forget everything, though the art ends in a reset.
  screen.PassThrough("\x1b[1;31mART\x1b[0m", out);
  EXPECT_EQ("\x1b[1;31mART\x1b[0m", out);
  out.clear();
  // Position and colour are set in full again.
  screen.Put("\x1b[4;5f\x1b[0;32;40mB", out);
  EXPECT_EQ("\x1b[4;5H\x1b[0;32;40mB", out);
}

TEST(CallerScreen, TheLastColumnLeavesThePlaceUnknown) {
  CallerScreen screen;
  std::string out;
  // Z fills column 80, which clears both the terminal's place and the wanted one, so CR and LF
  // can't be held back as a move. The pen stays known, so X needs no colour.
  screen.Put("\x1b[0;32;40m\x1b[2J\x1b[4;80fZ", out);
  out.clear();
  screen.Put("\r\nX", out);
  // Terminals differ after the last column: CR LF goes as it stands and
  // the next text is placed in full.
  EXPECT_EQ("\r\nX", out);
}

}  // namespace
}  // namespace keld
