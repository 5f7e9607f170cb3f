// The ANSI interpreter on display-file-like input, checked cell by cell.
#include "door/framework/ansi_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "door/framework/local_screen.h"

namespace keld {
namespace {

// Feeds byte strings to a fresh screen through ScreenWrite, then reads back characters, attributes
// and the cursor to see what the parser did with them. SetUp runs once per test, so the
// table-driven tests call InitLocalScreen again for every case; without that, cursor, attribute
// and parser state would leak from one case to the next. Write and ExpectCursor mean window 1
// unless told otherwise, and rows are screen rows in both windows, so window 2 starts at row 24.
// Expected attributes are PC attribute bytes, background in the high digit and foreground in the
// low one.
struct AnsiParserTest : ::testing::Test {
  LocalScreen screen;
  void SetUp() override { InitLocalScreen(screen); }

  void Write(std::string_view bytes, int window = 1) {
    ScreenWrite(screen, window, bytes);
  }
  // Trailing blanks are trimmed so that expectations can be short. On a blank row find_last_not_of
  // gives npos, npos + 1 wraps to 0, and the erase empties the string, so such a row compares
  // equal to "".
  std::string Row(int row) {
    std::string text = ScreenRowText(screen, row);
    return text.erase(text.find_last_not_of(' ') + 1);
  }
  void ExpectCursor(int row, int column, int window = 1) {
    const ScreenWindow& w = ScreenWindowOf(screen, window);
    EXPECT_EQ(row, w.row);
    EXPECT_EQ(column, w.column);
  }
};

TEST_F(AnsiParserTest, PlainTextAtTheCursorInTheWindowAttribute) {
  ScreenSetAttribute(screen, 1, 0x1E);
  Write("Hi");
  EXPECT_EQ('H', ScreenCharAt(screen, 1, 1));
  EXPECT_EQ('i', ScreenCharAt(screen, 1, 2));
  EXPECT_EQ(0x1E, ScreenAttrAt(screen, 1, 2));
  // Column 3 was never written and keeps the initial attribute 7: setting the window attribute
  // does not recolour existing cells.
  EXPECT_EQ(7, ScreenAttrAt(screen, 1, 3));
  ExpectCursor(1, 3);
}

TEST_F(AnsiParserTest, WrapsRightAfterColumn80) {
  Write(std::string(79, 'a'));
  ExpectCursor(1, 80);
  Write("b");  // column 80 written, the cursor goes on at once
  EXPECT_EQ('b', ScreenCharAt(screen, 1, 80));
  ExpectCursor(2, 1);
  Write("cd");
  EXPECT_EQ("cd", Row(2));
  // A full row and CR LF leave an empty row, as on the PC.
  Write("\r\n");
  // The 80th "e" already moves the cursor to row 4, so the CR LF after it goes on to row 5 and
  // leaves row 4 empty.
  Write(std::string(80, 'e') + "\r\nf");
  EXPECT_EQ(std::string(80, 'e'), Row(3));
  EXPECT_EQ("", Row(4));
  EXPECT_EQ("f", Row(5));
}

TEST_F(AnsiParserTest, WrapAtTheLastRowScrollsTheWindow) {
  ScreenMoveCursor(screen, 1, 23, 80);
  // The "x" lands on row 23, column 80; the wrap then scrolls the window, which is why it is
  // expected on row 22.
  Write("xy");
  EXPECT_EQ(std::string(79, ' ') + "x", Row(22));
  EXPECT_EQ("y", Row(23));
  ExpectCursor(23, 2);
}

TEST_F(AnsiParserTest, ScrollsInsideWindow1Only) {
  Write("status line", 2);
  Write("\r\nsecond", 2);
  // The first 22 line feeds bring the cursor to row 23 and the other 8 scroll, so row r ends up
  // with line r + 8.
  for (int i = 1; i <= 30; ++i) Write("Line " + std::to_string(i) + "\r\n");
  // Lines 9-30 on rows 1-22, the cursor on the empty row 23.
  for (int r = 1; r <= 22; ++r)
    EXPECT_EQ("Line " + std::to_string(r + 8), Row(r)) << "row " << r;
  EXPECT_EQ("", Row(23));
  ExpectCursor(23, 1);
  EXPECT_EQ("status line", Row(24));
  EXPECT_EQ("second", Row(25));
}

TEST_F(AnsiParserTest, ScrollsInsideWindow2Only) {
  Write("top");
  // Window 2 has two rows, so the second line feed scrolls "one" away. Row 23 is checked below
  // because a scroll reaching too far up would put it there.
  Write("one\r\ntwo\r\nthree", 2);
  EXPECT_EQ("two", Row(24));
  EXPECT_EQ("three", Row(25));
  EXPECT_EQ("top", Row(1));
  EXPECT_EQ("", Row(23));
}

TEST_F(AnsiParserTest, NewRowTakesTheWindowAttribute) {
  ScreenMoveCursor(screen, 1, 23, 1);
  Write("\x1b[44m\n");
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(0x17, ScreenAttrAt(screen, 23, c));
  EXPECT_EQ(7, ScreenAttrAt(screen, 22, 1));
  EXPECT_EQ(7, ScreenAttrAt(screen, 24, 1));
}

// The input runs from row 5, column 5 in window 1, or row 24, column 5 in window 2; row and column
// are where the cursor must end.
struct CursorCase {
  const char* name;
  int window;
  const char* input;
  int row, column;
};

TEST_F(AnsiParserTest, CursorMovesStayInsideTheWindow) {
  // The huge count saturates at 9999 while its digits are read, so it cannot overflow an int, and
  // the move then stops at column 80. The last case first steps down to row 25, so that going up
  // has a row to cross.
  const CursorCase cases[] = {
      {"up one", 1, "\x1b[A", 4, 5},
      {"up zero is one", 1, "\x1b[0A", 4, 5},
      {"up past the top", 1, "\x1b[99A", 1, 5},
      {"down", 1, "\x1b[2B", 7, 5},
      {"down past the bottom", 1, "\x1b[99B", 23, 5},
      {"right", 1, "\x1b[3C", 5, 8},
      {"right past 80", 1, "\x1b[99C", 5, 80},
      {"left", 1, "\x1b[4D", 5, 1},
      {"left past 1", 1, "\x1b[99D", 5, 1},
      {"huge count", 1, "\x1b[99999999999999999999C", 5, 80},
      {"position", 1, "\x1b[12;40H", 12, 40},
      {"position f", 1, "\x1b[12;40f", 12, 40},
      {"home", 1, "\x1b[H", 1, 1},
      {"row only", 1, "\x1b[7H", 7, 1},
      {"column only", 1, "\x1b[;7f", 1, 7},
      {"below the window", 1, "\x1b[25;90f", 23, 80},
      {"window 2 row 1", 2, "\x1b[1;1H", 24, 1},
      {"window 2 row 25", 2, "\x1b[25;10H", 25, 10},
      {"window 2 down", 2, "\x1b[99B", 25, 5},
      {"window 2 up", 2, "\x1b[B\x1b[99A", 24, 5},
  };
  for (const CursorCase& c : cases) {
    InitLocalScreen(screen);
    ScreenMoveCursor(screen, c.window, c.window == 1 ? 5 : 24, 5);
    Write(c.input, c.window);
    const ScreenWindow& w = ScreenWindowOf(screen, c.window);
    EXPECT_EQ(c.row, w.row) << c.name;
    EXPECT_EQ(c.column, w.column) << c.name;
  }
}

TEST_F(AnsiParserTest, SaveAndRestoreCursor) {
  Write("\x1b[5;5H\x1b[s\x1b[10;10Hx\x1b[uY");
  EXPECT_EQ('Y', ScreenCharAt(screen, 5, 5));
  EXPECT_EQ('x', ScreenCharAt(screen, 10, 10));
  // Each window keeps its own saved cursor.
  Write("\x1b[25;3H\x1b[s", 2);
  Write("\x1b[u");
  // This is the second restore from one save: restoring does not use up the saved position.
  ExpectCursor(5, 5);
}

TEST_F(AnsiParserTest, FormFeedClearsTheWindowAndHomes) {
  Write("status", 2);
  Write("\x1b[10;10Htext\x1b[41m\f");
  EXPECT_EQ("", Row(10));
  // The 41 before the form feed makes the attribute 0x47, and the cleared cells take it, even
  // where "text" stood in attribute 7.
  EXPECT_EQ(0x47, ScreenAttrAt(screen, 10, 10));
  ExpectCursor(1, 1);
  EXPECT_EQ("status", Row(24));
}

TEST_F(AnsiParserTest, EraseDisplay2ClearsTheWindowAndHomes) {
  Write("status", 2);
  Write("one\r\ntwo\x1b[44m\x1b[2J");
  EXPECT_EQ("", Row(1));
  EXPECT_EQ("", Row(2));
  EXPECT_EQ(0x17, ScreenAttrAt(screen, 23, 80));
  ExpectCursor(1, 1);
  EXPECT_EQ("status", Row(24));
  // Column 10 lies right of "status", so it would show 0x17 if the clear had run on into window 2.
  EXPECT_EQ(7, ScreenAttrAt(screen, 24, 10));
  // In window 2 it clears rows 24 and 25 only.
  Write("\x1b[2J", 2);
  EXPECT_EQ("", Row(24));
  ExpectCursor(24, 1, 2);
  EXPECT_EQ(0x17, ScreenAttrAt(screen, 23, 1));
}

struct EraseCase {
  const char* input;
  const char* row1;
  const char* row2;
  const char* row3;
};

TEST_F(AnsiParserTest, EraseParts) {
  const EraseCase cases[] = {
      {"\x1b[K", "ABCDEFGHIJ", "ABCD", "ABCDEFGHIJ"},
      {"\x1b[0K", "ABCDEFGHIJ", "ABCD", "ABCDEFGHIJ"},
      {"\x1b[1K", "ABCDEFGHIJ", "     FGHIJ", "ABCDEFGHIJ"},
      {"\x1b[2K", "ABCDEFGHIJ", "", "ABCDEFGHIJ"},
      {"\x1b[J", "ABCDEFGHIJ", "ABCD", ""},
      {"\x1b[1J", "", "     FGHIJ", "ABCDEFGHIJ"},
      {"\x1b[3J", "ABCDEFGHIJ", "ABCDEFGHIJ", "ABCDEFGHIJ"},  // unknown
  };
  for (const EraseCase& c : cases) {
    // The cursor's own cell belongs to both partial erases: from column 5, mode 0 leaves "ABCD"
    // and mode 1 blanks five columns, leaving "FGHIJ" in place. 2J is not in the table because it
    // homes the cursor, while these cases must all leave it at 2;5.
    InitLocalScreen(screen);
    Write("ABCDEFGHIJ\r\nABCDEFGHIJ\r\nABCDEFGHIJ\x1b[2;5H");
    Write(c.input);
    // Adding 1 skips the ESC, so a failure message prints readable text such as "[K".
    EXPECT_EQ(c.row1, Row(1)) << c.input + 1;
    EXPECT_EQ(c.row2, Row(2)) << c.input + 1;
    EXPECT_EQ(c.row3, Row(3)) << c.input + 1;
    ExpectCursor(2, 5);
  }
}

TEST_F(AnsiParserTest, ControlCharacters) {
  Write("ab\b\bX");  // BS does not erase
  EXPECT_EQ("Xb", Row(1));
  Write("\r\b\bY");  // BS stops at column 1
  EXPECT_EQ("Yb", Row(1));
  // Tab stops are eight columns apart: from column 2 the cursor goes to 9, and from column 10 to
  // 17.
  Write("\r\n1\t2\t3");
  EXPECT_EQ('2', ScreenCharAt(screen, 2, 9));
  EXPECT_EQ('3', ScreenCharAt(screen, 2, 17));
  Write("\x1b[3;75H\tZ");  // the last stop is column 80
  EXPECT_EQ('Z', ScreenCharAt(screen, 3, 80));
  Write("\x1b[4;1H\a\aQ");
  EXPECT_EQ(2, screen.bells);
  EXPECT_EQ("Q", Row(4));
  Write("\x1b[5;1Hab\ncd");  // LF keeps the column
  EXPECT_EQ("  cd", Row(6));
}

TEST_F(AnsiParserTest, OtherControlBytesShowTheirGlyph) {
  // The length 6 is needed because the text contains a NUL, at which a plain C string would end.
  // In plain text 0x1A shows as a glyph; inside a sequence it cancels.
  Write(std::string("\x01\x0b\x1a\x7f\x00|", 6));
  EXPECT_EQ(0x01, ScreenCharAt(screen, 1, 1));
  EXPECT_EQ(0x0B, ScreenCharAt(screen, 1, 2));
  EXPECT_EQ(0x1A, ScreenCharAt(screen, 1, 3));
  EXPECT_EQ(0x7F, ScreenCharAt(screen, 1, 4));
  EXPECT_EQ(0x00, ScreenCharAt(screen, 1, 5));
  EXPECT_EQ('|', ScreenCharAt(screen, 1, 6));
}

struct ColourCase {
  const char* input;
  uint8_t attr;
};

TEST_F(AnsiParserTest, GraphicRenditionColours) {
  // Parameters apply from left to right. "1;33;7" goes 0x0F, 0x0E, then swaps the colours but not
  // the bright bit, giving 0x68. "7;31" swaps first to 0x70, and the red foreground then goes into
  // the background bits, giving 0x40. The last case shows that bright survives into the next
  // sequence.
  const ColourCase cases[] = {
      {"\x1b[30m", 0x00},        {"\x1b[31m", 0x04},
      {"\x1b[32m", 0x02},        {"\x1b[33m", 0x06},
      {"\x1b[34m", 0x01},        {"\x1b[35m", 0x05},
      {"\x1b[36m", 0x03},        {"\x1b[37m", 0x07},
      {"\x1b[40m", 0x07},        {"\x1b[41m", 0x47},
      {"\x1b[42m", 0x27},        {"\x1b[43m", 0x67},
      {"\x1b[44m", 0x17},        {"\x1b[45m", 0x57},
      {"\x1b[46m", 0x37},        {"\x1b[47m", 0x77},
      {"\x1b[1;31m", 0x0C},      {"\x1b[0;1;37;44m", 0x1F},
      {"\x1b[1;33;40m", 0x0E},   {"\x1b[5;32m", 0x82},
      {"\x1b[31m\x1b[0m", 0x07}, {"\x1b[31m\x1b[m", 0x07},
      {"\x1b[1;31;22m", 0x04},   {"\x1b[5;25m", 0x07},
      {"\x1b[7m", 0x70},         {"\x1b[7;31m", 0x40},
      {"\x1b[1;33;7m", 0x68},    {"\x1b[7;27m", 0x07},
      {"\x1b[34;8m", 0x00},      {"\x1b[31;44;39;49m", 0x07},
      {"\x1b[99;4;31m", 0x04},   {"\x1b[1m\x1b[32m", 0x0A},
  };
  for (const ColourCase& c : cases) {
    InitLocalScreen(screen);
    Write(std::string(c.input) + "X");
    EXPECT_EQ('X', ScreenCharAt(screen, 1, 1)) << c.input + 1;
    EXPECT_EQ(c.attr, ScreenAttrAt(screen, 1, 1)) << c.input + 1;
  }
}

TEST_F(AnsiParserTest, SetAndResetModeAreIgnored) {
  Write("\x1b[?7h\x1b[=7h\x1b[7l\x1b[?25l\x1b[=3hA");
  EXPECT_EQ("A", Row(1));
  ExpectCursor(1, 2);
}

TEST_F(AnsiParserTest, DisplayFileBox) {
  // A framed title as a display file draws it, in CP437 box characters.
  Write(
      "\x1b[2J\x1b[3;10H\x1b[1;33;44m\xC9\xCD\xCD\xCD\xCD\xBB\x1b[4;10H\xBA"
      "\x1b[0;36;44mKELD\x1b[1;33m\xBA\x1b[5;10H\xC8\xCD\xCD\xCD\xCD\xBC"
      "\x1b[0m\r\n");
  EXPECT_EQ("         \xC9\xCD\xCD\xCD\xCD\xBB", Row(3));
  EXPECT_EQ("         \xBAKELD\xBA", Row(4));
  EXPECT_EQ("         \xC8\xCD\xCD\xCD\xCD\xBC", Row(5));
  EXPECT_EQ(0x1E, ScreenAttrAt(screen, 3, 10));
  EXPECT_EQ(0x1E, ScreenAttrAt(screen, 4, 10));
  EXPECT_EQ(0x13, ScreenAttrAt(screen, 4, 11));
  // The second 1;33 names no background; the blue from the earlier 44 is still in force, so the
  // frame is 0x1E again.
  EXPECT_EQ(0x1E, ScreenAttrAt(screen, 4, 15));
  EXPECT_EQ(0x07, ScreenAttrAt(screen, 5, 16));
  ExpectCursor(6, 1);
  EXPECT_EQ(7, ScreenWindowOf(screen, 1).attr);
}

TEST_F(AnsiParserTest, SequenceSplitBetweenWrites) {
  Write("\x1b");
  Write("[1");
  Write(";31mX");
  EXPECT_EQ("X", Row(1));
  EXPECT_EQ(0x0C, ScreenAttrAt(screen, 1, 1));
}

struct MalformedCase {
  const char* name;
  std::string input;
  const char* row1;
};

TEST_F(AnsiParserTest, MalformedSequencesAreDropped) {
  // Most inputs would shift the X if they were obeyed: 17 parameters ending in H would put it in
  // column 2. In the CR case the cursor returns to column 1 and then moves right by 2, so X
  // follows "ab". Some literals are split because a hex escape swallows any hex digits that follow
  // it.
  const MalformedCase cases[] = {
      {"17 parameters", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17HX",
       "X"},
      {"16 parameters are fine", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;4CX",
       " X"},
      {"intermediate byte", "\x1b[1;5$CX", "X"},
      {"marker after a parameter", "\x1b[5?CX", "X"},
      {"sub-parameter", "\x1b[3:1CX", "X"},
      {"unknown final byte", "\x1b[5zX", "X"},
      {"private marker on a move", "\x1b[?5CX", "X"},
      {"two-byte escape",
       "\x1b"
       "7X",
       "X"},
      {"escape with intermediate", "\x1b(BX", "X"},
      {"CAN cancels", "\x1b[5\x18X", "X"},
      {"SUB cancels", "\x1b[5\x1aX", "X"},
      {"ESC restarts", "\x1b[\x1b[2CX", "  X"},
      {"high byte ends it and shows", "\x1b[31\xB0X", "\xB0X"},
      {"CR inside is carried out", "ab\x1b[\r2CX", "abX"},
      {"other control inside is ignored",
       "\x1b[2\x01"
       "CX",
       "  X"},
      {"DEL inside is ignored",
       "\x1b[2\x7f"
       "CX",
       "  X"},
      {"lone ESC at the end", "X\x1b", "X"},
  };
  for (const MalformedCase& c : cases) {
    InitLocalScreen(screen);
    Write(c.input);
    EXPECT_EQ(c.row1, Row(1)) << c.name;
    EXPECT_EQ("", Row(2)) << c.name;
  }
}

TEST_F(AnsiParserTest, EndlessSequenceFallsBackToText) {
  Write("status", 2);
  // Parameters without an end: the parser gives up after kMaxLength bytes
  // and shows the rest; the state never grows.
  Write("\x1b[" + std::string(10000, '1') + "X");
  const AnsiParser& p = ScreenWindowOf(screen, 1).parser;
  EXPECT_EQ(AnsiParser::kGround, p.state);
  EXPECT_LE(p.paramCount, AnsiParser::kMaxParams);
  // The ESC itself is not counted and "[" is byte 1, so 63 digits fit before the limit of 64. The
  // next digit is shown as text, leaving 10000 - 63 = 9937 on screen; 9937 % 80 is 17, so the X
  // stands in column 18.
  int shown = 10000 - (AnsiParser::kMaxLength - 1);
  // The shown digits filled whole rows and scrolled; the X ends them.
  int row = 1 + shown / 80 >= 23 ? 23 : 1 + shown / 80;
  EXPECT_EQ('X', ScreenCharAt(screen, row, shown % 80 + 1));
  EXPECT_EQ("status", Row(24));

  InitLocalScreen(screen);
  // With no "[" the 64 counted bytes are all spaces, and 4936 are shown. That puts the X in column
  // 57 of row 23, and its red attribute proves that a new sequence works after the fallback.
  Write("\x1b" + std::string(5000, ' ') + "\x1b[31mX");
  EXPECT_EQ(AnsiParser::kGround, ScreenWindowOf(screen, 1).parser.state);
  EXPECT_EQ(0x04,
            ScreenAttrAt(screen, 23, (5000 - AnsiParser::kMaxLength) % 80 + 1));
}

// Pseudo-random bytes, biased towards ESC, "[" and digits, never write
// outside the window they are sent to and never leave its cursor outside.
TEST_F(AnsiParserTest, RandomInputStaysInsideTheWindow) {
  const char alphabet[] =
      "\x1b\x1b[[;;0123456789?=HfABCDJKmsuhl\r\n\b\t\a\f x\xB0";
  // A fixed seed makes a failure repeatable. The generator returns its upper 16 bits because the
  // low bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int window = 1; window <= 2; ++window) {
    InitLocalScreen(screen);
    ScreenWrite(screen, 3 - window, "\x1b[44m\f");  // mark the other window
    std::string bytes;
    for (int i = 0; i < 200000; ++i) {
      uint32_t r = next();
      // One byte in four is arbitrary; the others come from the alphabet, whose closing NUL is
      // left out by the - 1.
      bytes.push_back(r % 4 == 0 ? static_cast<char>(r >> 8)
                                 : alphabet[(r >> 2) % (sizeof alphabet - 1)]);
      // Sequences may straddle two chunks, so parser state carried between writes is exercised
      // too.
      if (bytes.size() == 1000) {
        Write(bytes, window);
        bytes.clear();
        const ScreenWindow& w = ScreenWindowOf(screen, window);
        ASSERT_GE(w.row, w.top);
        ASSERT_LE(w.row, w.bottom);
        ASSERT_GE(w.column, 1);
        ASSERT_LE(w.column, 80);
      }
    }
    // The other window must still be blank in 0x17 throughout; a stray blank in another attribute
    // would show up as well.
    const ScreenWindow& other = ScreenWindowOf(screen, 3 - window);
    for (int r = other.top; r <= other.bottom; ++r)
      for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(' ', ScreenCharAt(screen, r, c)) << r << "," << c;
        ASSERT_EQ(0x17, ScreenAttrAt(screen, r, c)) << r << "," << c;
      }
  }
}

}  // namespace
}  // namespace keld
