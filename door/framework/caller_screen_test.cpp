// The caller-screen model is free in how it encodes the door's output:
// these tests draw what it sends on a caller's terminal (the door's own
// ANSI parser and screen model, 24 and 25 rows) and compare that with
// what the door's own bytes draw there.  Byte counts are upper bounds, so
// a shorter encoding passes; bytes are compared only where a peer relies
// on them.
#include "door/framework/caller_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "door/framework/test_caller_terminal.h"

namespace keld {
namespace {

// A cleared screen with the cursor home and colour 0;32;40 set.
const std::string kCleared = "\x1b[0;32;40m\x1b[2J\x1b[H";

// The door's bytes after `before`, drawn as they stand and as the model
// sends them (Put, or PutChanges for a status text drawn again, or
// PutShownEnds for rows drawn over rows like them; then Settle), on
// terminals of both heights.
using How = void (CallerScreen::*)(std::string_view, std::string&);
struct Sending {
  Sending(const std::string& before, const std::string& door,
          How how = &CallerScreen::Put) {
    std::string out;
    model.Put(before, out);
    std::string sentBefore = out;
    out.clear();
    (model.*how)(door, out);
    model.Settle(out);
    sent = out;
    for (int rows : {24, 25}) {
      TestTerminal raw(rows), drawn(rows);
      raw.Draw(before);
      raw.Draw(door);
      drawn.Draw(sentBefore);
      drawn.Draw(sent);
      const std::string difference = ScreenDifference(raw, drawn);
      if (!difference.empty())
        differences += std::to_string(rows) + " rows: " + difference + "; ";
    }
  }
  CallerScreen model;
  std::string sent;
  std::string differences;  // "" when the screens are the same
};

TEST(CallerScreen, SendsTheSameScreenInFewerBytes) {
  const struct {
    const char* what;
    std::string door;
    size_t most;  // bytes sent at most
  } cases[] = {
      {"a move undone before any text costs nothing",
       "\x1b[5;1fAB\x1b[1;1f\x1b[6;1fCD", 10},
      {"the same colour twice is sent once, in short form",
       "\x1b[5;1f\x1b[0;30;40m\x1b[0;36;40mX\x1b[0;1;36;40mY", 15},
      {"a colour switched off needs a reset",
       "\x1b[5;1f\x1b[0;1;36;40mX\x1b[0;36;40mY", 23},
      {"blanks on the same background keep the colour",
       "\x1b[5;1fA\x1b[0;31;40m \x1b[0;32;40mB", 7},
      {"blanks on a cleared row are not written",
       "\x1b[5;1fA                    \x1b[9;1fB", 10},
      {"the cursor still goes where the door left it", "\x1b[5;1fA     ", 9},
      {"a line end inside the screen is CR LF", "\x1b[3;1fA\r\nB", 8},
      {"a row rubbed out leftwards over blank cells costs nothing",
       "\x1b[5;1fAB\x1b[5;10f\b \b\b \b\b \b\x1b[9;1fC", 11},
      {"a rubbed-out answer goes as one erase, not blank by blank",
       "\x1b[5;1fABCDEF\x1b[5;7f\b \b\b \b\b \b\b \b\x1b[9;1fC", 22},
      {"the blanks of a rub-out in the middle of a row are written once",
       "\x1b[5;1fABCDEFGH\x1b[5;7f\b \b\b \b\b \b\b \b\x1b[9;1fC", 25},
      {"blanks over text to the row's end are an erase",
       "\x1b[4;1fSOME TEXT HERE\x1b[4;1f              \x1b[10;1f", 26},
      {"a character in the last column of row 24 may scroll the screen",
       "\x1b[23;1fTEXT\x1b[24;80fZ\x1b[22;1f    \x1b[1;1f", 29},
      {"a colour part it does not know changes the colour set before",
       "\x1b[5;1f\x1b[0;36;40m\x1b[22mX", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Sending s(kCleared, c.door);
    EXPECT_EQ("", s.differences);
    EXPECT_LE(s.sent.size(), c.most) << s.sent;
  }
}

TEST(CallerScreen, AStatusTextDrawnAgainSendsWhatChanged) {
  const std::string status =
      kCleared + "\x1b[5;1f\x1b[0;34;40m< 60 min. left >";
  const struct {
    const char* what;
    std::string again;
    size_t most;
  } cases[] = {
      {"the same text and colour: only the cursor's return",
       "\x1b[5;1f\x1b[0;34;40m< 60 min. left >\x1b[9;1f", 4},
      {"a digit changed", "\x1b[5;1f\x1b[0;34;40m< 59 min. left >\x1b[9;1f",
       11},
      {"the same characters in another colour",
       "\x1b[5;1f\x1b[0;31;40m< 60\x1b[9;1f", 14},
      {"cells not known (after a form feed) are written",
       "\f\x1b[5;1f\x1b[0;34;40m< 60\x1b[9;1f", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Sending s(status, c.again, &CallerScreen::PutChanges);
    EXPECT_EQ("", s.differences);
    EXPECT_LE(s.sent.size(), c.most) << s.sent;
  }
}

TEST(CallerScreen, RowsDrawnOverRowsLikeThemLeaveOutTheEndsShown) {
  // A result page's row: the file's columns, then the text searched for.
  const std::string row = "\x1b[0;32;40mFIRST.ZIP  \x1b[1;37mA \x1b[0;32;40m";
  const std::string before =
      kCleared + "\x1b[5;1f" + row + "old words  QUASAR\x1b[20;1f";
  const struct {
    const char* what;
    std::string again;
    std::string end;  // the row's last characters
    bool endSent;     // sent again
  } cases[] = {
      {"the shown end is left out",
       "\x1b[5;1f" + row + "new words  QUASAR\x1b[20;1f", "QUASAR", false},
      {"text after the shown end on the row: the cursor moves over it",
       "\x1b[5;1f" + row + "new words  QUASAR\x1b[31m!\x1b[20;1f", "QUASAR",
       false},
      {"the same end in another colour is sent",
       "\x1b[5;1f" + row + "new words  \x1b[33mQUASAR\x1b[20;1f", "QUASAR",
       true},
      {"an end in other columns is sent",
       "\x1b[5;1f" + row + "new word  QUASAR\x1b[20;1f", "QUASAR", true},
      {"an end shown in part, too little to pay for the move, is sent",
       "\x1b[5;1f" + row + "new words  QUAxAR\x1b[20;1f", "xAR", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Sending s(before, c.again, &CallerScreen::PutShownEnds);
    EXPECT_EQ("", s.differences);
    EXPECT_EQ(c.endSent, s.sent.find(c.end) != std::string::npos) << s.sent;
    // Put itself sends every row whole.
    const Sending whole(before, c.again);
    EXPECT_EQ("", whole.differences);
    EXPECT_NE(std::string::npos, whole.sent.find(c.end)) << whole.sent;
  }
}

TEST(CallerScreen, ATextDrawnAgainOverItselfIsSentWhole) {
  // Scripts on the caller's side wait for the text: both times it must
  // arrive as it stands.
  const std::string text = "< 60 min. left >";
  const Sending s(kCleared, "\x1b[5;1f" + text + "\x1b[5;1f" + text);
  EXPECT_EQ("", s.differences);
  const size_t first = s.sent.find(text);
  ASSERT_NE(std::string::npos, first) << s.sent;
  EXPECT_NE(std::string::npos, s.sent.find(text, first + text.size()))
      << s.sent;
}

TEST(CallerScreen, PassedThroughBytesGoAsTheyStandAndLeaveItUnknown) {
  // The sysop's art and chat go unchanged; after them position and
  // colour are not known, so the door's next text must set both again.
  CallerScreen model;
  std::string before;
  model.Put(kCleared + "\x1b[4;1fA", before);
  std::string art;
  model.PassThrough("\x1b[1;31mART\x1b[0m\x1b[2;70H", art);
  EXPECT_EQ("\x1b[1;31mART\x1b[0m\x1b[2;70H", art);
  std::string after;
  model.Put("\x1b[4;5f\x1b[0;32;40mB", after);
  model.Settle(after);
  for (int rows : {24, 25}) {
    TestTerminal raw(rows), drawn(rows);
    raw.Draw(kCleared + "\x1b[4;1fA" + "\x1b[1;31mART\x1b[0m\x1b[2;70H" +
             "\x1b[4;5f\x1b[0;32;40mB");
    drawn.Draw(before + art + after);
    EXPECT_EQ("", ScreenDifference(raw, drawn)) << rows << " rows";
  }
}

TEST(CallerScreen, TheLastColumnLeavesThePlaceUnknown) {
  // One kind of terminal wraps as the last column is written, the other
  // at the next character; the screen model draws the first kind only, so
  // the bytes are what holds for both: CR LF goes as it stands.
  const Sending s(kCleared + "\x1b[4;80fZ", "\r\nX");
  EXPECT_EQ("", s.differences);
  EXPECT_EQ("\r\nX", s.sent);
}

TEST(CallerScreen, MovesAndColoursAsValuesSendWhatTheirTextSends) {
  // Each case: what comes before, then a move (row, column) or a colour
  // (bold, foreground, background: the ANSI numbers), then text; the
  // model given the move or colour as values sends the bytes of the one
  // given its text.
  const struct {
    const char* what;
    std::string before;
    bool move;
    int a, b, c;
    std::string after;
  } cases[] = {
      {"a move on the screen", kCleared + "AB", true, 5, 7, 0, "CD"},
      {"a move below the last row goes as it stands", kCleared, true, 26, 3, 0,
       "X"},
      {"a move past the last column goes as it stands", kCleared, true, 2, 81,
       0, "X"},
      {"a move among blanks still owed", kCleared + "A      ", true, 1, 4, 0,
       "B"},
      {"a colour from the plain pen", kCleared + "AB", false, 0, 3, 4, "CD"},
      {"bold over the colour set before", kCleared + "\x1b[7mAB", false, 1, 7,
       0, "CD"},
      {"bold while the colour is not known", "\x1b[7m", false, 1, 2, 0, "E"},
      {"blanks in a new background", kCleared + "A", false, 0, 7, 1, "   B"},
  };
  for (const auto& c : cases) {
    CallerScreen byValues, byText;
    std::string out, outByText;
    byValues.Put(c.before, out);
    byText.Put(c.before, outByText);
    if (c.move) {
      byValues.MoveTo(c.a, c.b, out);
      byText.Put(
          "\x1b[" + std::to_string(c.a) + ";" + std::to_string(c.b) + "f",
          outByText);
    } else {
      byValues.SetColour(c.a != 0, c.b, c.c, out);
      byText.Put("\x1b[" + std::to_string(c.a) + ";3" + std::to_string(c.b) +
                     ";4" + std::to_string(c.c) + "m",
                 outByText);
    }
    byValues.Put(c.after, out);
    byText.Put(c.after, outByText);
    byValues.Settle(out);
    byText.Settle(outByText);
    EXPECT_EQ(outByText, out) << c.what;
  }
}

}  // namespace
}  // namespace keld
