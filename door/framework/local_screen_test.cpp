// The cell model: windows, cursor limits, clearing, dirty rows, the dump.
#include "door/framework/local_screen.h"

#include <gtest/gtest.h>

namespace keld {
namespace {

// Each test gets a fresh screen, already initialised, with all its rows marked dirty; tests of
// dirtyRows therefore clear them first.
struct LocalScreenTest : ::testing::Test {
  LocalScreen screen;
  void SetUp() override { InitLocalScreen(screen); }
};

TEST_F(LocalScreenTest, InitDefinesTheTwoWindows) {
  // Spoils a cell and an attribute first, so that the second initialisation has something to undo.
  // Indexes 3 and 3 are row 4, column 4, which is read back below.
  screen.cells[3][3] = {'x', 0x1F};
  screen.windows[0].attr = 0x4E;
  InitLocalScreen(screen);
  const ScreenWindow& one = screen.windows[0];
  const ScreenWindow& two = screen.windows[1];
  EXPECT_EQ(1, one.top);
  EXPECT_EQ(23, one.bottom);
  EXPECT_EQ(1, one.row);
  EXPECT_EQ(1, one.column);
  EXPECT_EQ(7, one.attr);
  EXPECT_EQ(24, two.top);
  EXPECT_EQ(25, two.bottom);
  EXPECT_EQ(24, two.row);
  EXPECT_EQ(1, two.column);
  EXPECT_EQ(24, two.savedRow);
  EXPECT_EQ(' ', ScreenCharAt(screen, 4, 4));
  EXPECT_EQ(7, ScreenAttrAt(screen, 4, 4));
  EXPECT_EQ((1u << 25) - 1, screen.dirtyRows);
  EXPECT_EQ(1, screen.activeWindow);
  EXPECT_TRUE(screen.cursorVisible);
}

struct MoveCase {
  int window, row, column;
  int expectedRow, expectedColumn;
};

// Row 24 asked of window 1 gives 23, and row 1 asked of window 2 gives 24: neither cursor can
// enter the other window's rows.
TEST_F(LocalScreenTest, MoveCursorTakesTheNearestPlaceInTheWindow) {
  const MoveCase cases[] = {
      {1, 10, 40, 10, 40}, {1, 0, 0, 1, 1},     {1, -5, 81, 1, 80},
      {1, 24, 90, 23, 80}, {1, 23, 80, 23, 80}, {2, 1, 1, 24, 1},
      {2, 24, 5, 24, 5},   {2, 25, 80, 25, 80}, {2, 99, 99, 25, 80},
      {3, 30, 3, 23, 3},  // an unknown window number is window 1
  };
  for (const MoveCase& c : cases) {
    InitLocalScreen(screen);
    ScreenMoveCursor(screen, c.window, c.row, c.column);
    const ScreenWindow& w = ScreenWindowOf(screen, c.window);
    EXPECT_EQ(c.expectedRow, w.row)
        << c.window << ":" << c.row << "," << c.column;
    EXPECT_EQ(c.expectedColumn, w.column)
        << c.window << ":" << c.row << "," << c.column;
  }
}

TEST_F(LocalScreenTest, ClearWindowTouchesOnlyThatWindow) {
  ScreenWrite(screen, 1, "\x1b[23;1Hbottom of one");
  ScreenWrite(screen, 2, "status\r\nline two");
  // Set before the clear, which fills with the window's current attribute; row 25, column 80 was
  // never written and so shows that the fill reached the last cell.
  ScreenSetAttribute(screen, 2, 0x70);
  ScreenClearWindow(screen, 2);
  EXPECT_EQ(' ', ScreenCharAt(screen, 24, 1));
  EXPECT_EQ(0x70, ScreenAttrAt(screen, 25, 80));
  EXPECT_EQ('b', ScreenCharAt(screen, 23, 1));
  // The last cell before window 2 begins, where a fill starting one row early would show.
  EXPECT_EQ(7, ScreenAttrAt(screen, 23, 80));
  EXPECT_EQ(24, screen.windows[1].row);
  EXPECT_EQ(1, screen.windows[1].column);
}

TEST_F(LocalScreenTest, SetAttributeEndsReverseVideo) {
  ScreenWrite(screen, 1, "\x1b[7m");
  ScreenSetAttribute(screen, 1, 0x1E);
  ScreenWrite(screen, 1, "\x1b[31mX");
  // Red is colour 4 on the PC, and the bright bit of E stays, which makes C on background 1. Were
  // reverse video still on, the red would have gone to the background half.
  EXPECT_EQ(0x1C, ScreenAttrAt(screen, 1, 1));
}

TEST_F(LocalScreenTest, DirtyRowsMarkWhatChanged) {
  screen.dirtyRows = 0;
  ScreenMoveCursor(screen, 1, 5, 1);
  EXPECT_EQ(0u, screen.dirtyRows);  // a cursor move changes no cell
  ScreenWrite(screen, 1, "x");
  // Row 5 is bit 4.
  EXPECT_EQ(1u << 4, screen.dirtyRows);
  screen.dirtyRows = 0;
  ScreenWrite(screen, 2, "\x1b[2K");
  // Window 2's cursor is still on row 24, its first, hence bit 23.
  EXPECT_EQ(1u << 23, screen.dirtyRows);
  screen.dirtyRows = 0;
  ScreenScrollUp(screen, 2);
  // A scroll marks the window's whole range, here rows 24 and 25, though their cells were blank
  // before and after: marks follow the operation, not a comparison.
  EXPECT_EQ(3u << 23, screen.dirtyRows);
  screen.dirtyRows = 0;
  ScreenScrollUp(screen, 1);
  EXPECT_EQ((1u << 23) - 1, screen.dirtyRows);
}

TEST_F(LocalScreenTest, TextInOneWriteAsCharacterByCharacter) {
  // Runs across rows, the wrap at column 80 and scrolls of either window.
  struct {
    int window, row, column;
    size_t length;
  } const cases[] = {
      {1, 1, 1, 80},  {1, 5, 70, 11}, {1, 21, 75, 250},
      {1, 23, 1, 81}, {2, 24, 80, 3}, {2, 25, 2, 170},
  };
  // The case of 250 characters from row 21, column 75 puts 6 there and 80 on each of rows 22 and
  // 23, scrolls, fills row 23 again, scrolls once more and leaves 4, with the cursor in column 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window * 1000 + c.column);
    std::string text;
    // The 90 characters run from '!' to 'z' without a blank, which the dump could trim. As 90 is
    // not a multiple of 80, neighbouring full rows differ, and a row put in the wrong place shows.
    for (size_t i = 0; i < c.length; ++i)
      text += static_cast<char>('!' + i % 90);
    LocalScreen whole, single;
    InitLocalScreen(whole);
    InitLocalScreen(single);
    for (LocalScreen* s : {&whole, &single}) {
      ScreenWrite(*s, 1, "first row\r\nsecond");
      ScreenSetAttribute(*s, c.window, 0x1E);
      ScreenMoveCursor(*s, c.window, c.row, c.column);
      // Clears the marks of the set-up, so that the comparison at the end covers the text alone.
      s->dirtyRows = 0;
    }
    ScreenPutText(whole, c.window, text);
    for (char ch : text)
      ScreenPutText(single, c.window, std::string_view(&ch, 1));
    EXPECT_EQ(ScreenDump(single), ScreenDump(whole));
    // The dump holds no attributes, so they are compared cell by cell; ASSERT stops at the first
    // difference.
    for (int r = 1; r <= kScreenRows; ++r)
      for (int col = 1; col <= kScreenColumns; ++col)
        ASSERT_EQ(ScreenAttrAt(single, r, col), ScreenAttrAt(whole, r, col))
            << r << "," << col;
    const ScreenWindow& a = ScreenWindowOf(whole, c.window);
    const ScreenWindow& b = ScreenWindowOf(single, c.window);
    EXPECT_EQ(b.row, a.row);
    EXPECT_EQ(b.column, a.column);
    EXPECT_EQ(single.dirtyRows, whole.dirtyRows);
  }
}

TEST_F(LocalScreenTest, RubOutInOneStepAsItsBytes) {
  // Back space, blank, back space over and over, as the parser takes
  // them: within the row, back to column 1 and past it, from the last
  // column, in either window.
  struct {
    int window, row, column, count;
  } const cases[] = {
      {1, 5, 30, 10},  {1, 5, 30, 29}, {1, 5, 30, 30}, {1, 5, 30, 45},
      {1, 23, 80, 79}, {1, 1, 1, 3},   {2, 24, 12, 5}, {2, 25, 80, 100},
  };
  // Counts 29 and 30 from column 30 lie on either side of the limit in ScreenRubOut: the first is
  // done in one step, the second round by round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window * 100000 + c.column * 100 + c.count);
    LocalScreen once, bytes;
    for (LocalScreen* s : {&once, &bytes}) {
      InitLocalScreen(*s);
      ScreenSetAttribute(*s, c.window, 0x1E);
      ScreenMoveCursor(*s, c.window, c.row, 1);
      // The eightieth x wraps the cursor, so it is placed again below. On a window's last row this
      // also scrolls: the x's move up one row, and blanks rubbed out show only by their attribute.
      ScreenPutText(*s, c.window, std::string(80, 'x'));
      // Differs from the attribute of the filled row, so that a blank written by the rub-out can
      // be told from a cell it left alone.
      ScreenSetAttribute(*s, c.window, 0x4A);
      ScreenMoveCursor(*s, c.window, c.row, c.column);
      s->dirtyRows = 0;
    }
    ScreenRubOut(once, c.window, c.count);
    for (int i = 0; i < c.count; ++i) ScreenWrite(bytes, c.window, "\b \b");
    EXPECT_EQ(ScreenDump(bytes), ScreenDump(once));
    for (int r = 1; r <= kScreenRows; ++r)
      for (int col = 1; col <= kScreenColumns; ++col)
        ASSERT_EQ(ScreenAttrAt(bytes, r, col), ScreenAttrAt(once, r, col))
            << r << "," << col;
    const ScreenWindow& a = ScreenWindowOf(once, c.window);
    const ScreenWindow& b = ScreenWindowOf(bytes, c.window);
    EXPECT_EQ(b.row, a.row);
    EXPECT_EQ(b.column, a.column);
    EXPECT_EQ(bytes.dirtyRows, once.dirtyRows);
  }
}

TEST_F(LocalScreenTest, CursorSetByHandIsKeptInside) {
  screen.windows[1].row = 3;
  screen.windows[1].column = 200;
  // The cursor is first brought to row 24, column 80. The 'a' goes there and wraps, so the 'b'
  // starts row 25.
  ScreenWrite(screen, 2, "ab");
  EXPECT_EQ('a', ScreenCharAt(screen, 24, 80));
  EXPECT_EQ('b', ScreenCharAt(screen, 25, 1));
  EXPECT_EQ(' ', ScreenCharAt(screen, 3, 80));
}

TEST_F(LocalScreenTest, RowTextAndDump) {
  ScreenWrite(screen, 1, "Hello  \r\n\r\n  world");
  ScreenWrite(screen, 2, "\x1b[25;79Hst");
  // Row text keeps its trailing blanks, unlike the dump, which drops those written after "Hello"
  // too.
  EXPECT_EQ(80u, ScreenRowText(screen, 1).size());
  EXPECT_EQ("Hello", ScreenRowText(screen, 1).substr(0, 5));
  EXPECT_EQ("", ScreenRowText(screen, 0));
  EXPECT_EQ("", ScreenRowText(screen, 26));
  EXPECT_EQ(0, ScreenCharAt(screen, 0, 1));
  EXPECT_EQ(0, ScreenAttrAt(screen, 1, 81));
  // Three rows of text, then the 20 empty rows 4 to 23 that finish window 1.
  std::string expected = "Hello\n\n  world\n" + std::string(20, '\n');
  // Writing column 80 of row 25 scrolled window 2: "st" moved to row 24.
  expected += std::string(78, ' ') + "st\n\n";
  EXPECT_EQ(expected, ScreenDump(screen));
}

}  // namespace
}  // namespace keld
