/*
 * Checks the layout functions against positions worked out by hand, without a terminal or a
 * Toolkit object. Tests with many inputs walk a table and use SCOPED_TRACE to name the failing
 * input. The expected numbers depend on the 25 x 80 screen, the twelve list rows and the label
 * format, so a change to one of those shows up here.
 */
#include "server/toolkit/layout.h"

#include <gtest/gtest.h>

namespace keld::toolkit {
namespace {

// 24 x 80 and 25 x 79 each miss one limit by one, so both halves of the condition are tested. The
// text names columns before rows, the reverse of the argument order.
TEST(LayoutTest, ScreenSize) {
  EXPECT_TRUE(ScreenLargeEnough(25, 80));
  EXPECT_TRUE(ScreenLargeEnough(50, 132));
  EXPECT_FALSE(ScreenLargeEnough(24, 80));
  EXPECT_FALSE(ScreenLargeEnough(25, 79));
  EXPECT_EQ(
      "This screen needs a terminal of at least 80 x 25 characters; this one "
      "is 70 x 20.",
      ScreenTooSmallText(20, 70));
}

// Widths 0 and 60 lie outside the limits of 14 and 57 and must give the same box as the nearer
// limit.
TEST(LayoutTest, ListBoxGeometry) {
  struct Case {
    int width, clamped, left, right;
  } cases[] = {
      {0, 14, 26, 53},                     // 28 wide: 40 - 14
      {14, 14, 26, 53}, {15, 15, 26, 54},  // 29 wide: 40 - 14.5 rounds to 26
      {57, 57, 5, 75},                     // 71 wide: 40 - 35.5 rounds to 5
      {60, 57, 5, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ListBoxLayout l = ListBoxGeometry(c.width);
    EXPECT_EQ(c.clamped, l.width);
    EXPECT_EQ(c.left, l.box.left);
    EXPECT_EQ(c.right, l.box.right);
    EXPECT_EQ(c.clamped + 14, l.box.Width());
    // Twelve entries and two frames make 16 rows and leave 9 of 25 free; half of that, rounded
    // down, puts the top at 5 and the bottom at 20.
    EXPECT_EQ(5, l.box.top);
    EXPECT_EQ(20, l.box.bottom);
    EXPECT_EQ(7, l.entries.top);
    EXPECT_EQ(18, l.entries.bottom);
    EXPECT_EQ(kListVisible, l.entries.Height());
    EXPECT_EQ(c.left + 3, l.entries.left);
    EXPECT_EQ(c.clamped, l.entries.Width());
    EXPECT_EQ(l.entries.right + 1, l.scrollColumn);
    // The 8-column buttons end just inside the frame.
    EXPECT_EQ(l.box.right - 1, l.buttonColumn + 7);
    EXPECT_EQ(8, l.okRow);
    EXPECT_EQ(10, l.cancelRow);
  }
}

TEST(LayoutTest, ListEntryText) {
  EXPECT_EQ("abc   ", ListEntryText("abc", 6));
  EXPECT_EQ("abcdef", ListEntryText("abcdefgh", 6));
  EXPECT_EQ("", ListEntryText("abc", 0));
}

TEST(LayoutTest, AlertTextLines) {
  struct Case {
    const char* text;
    int width, maxLines;
    std::vector<std::string> lines;
  } cases[] = {
      {"Cancel ?", 29, 2, {"Cancel ?"}},
      {"", 29, 2, {""}},
      {"a|b", 10, 5, {"a", "b"}},
      {"v1.1||<press TAB>", 40, 5, {"v1.1", "", "<press TAB>"}},
      {"All Requests Processed in:||C:\\KELD\\1A2B",
       60,
       5,
       {"All Requests Processed in:", "", "C:\\KELD\\1A2B"}},
      {"one two three", 8, 5, {"one two", "three"}},  // at a blank
      {"abcdefghij", 4, 5, {"abcd", "efgh", "ij"}},   // hard
      {"a|b|c|d", 10, 2, {"a", "b"}},                 // rows run out
      {"x|", 10, 5, {"x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.lines, AlertTextLines(c.text, c.width, c.maxLines));
  }
}

TEST(LayoutTest, PlaceButtons) {
  // "[ YES ]" (7) + 2 + "[ GO BACK ]" (11) = 20 in columns 25..55 (31).
  auto b = PlaceButtons({"YES", "GO BACK", ""}, 25, 55);
  ASSERT_EQ(2u, b.size());
  EXPECT_EQ(1, b[0].number);
  EXPECT_EQ("[ YES ]", b[0].label);
  // The 11 spare columns halve to 5, so the first label starts at 25 + 5 = 30 and the second at 30
  // + 7 + 2 = 39.
  EXPECT_EQ(30, b[0].column);
  EXPECT_EQ(2, b[1].number);
  EXPECT_EQ(39, b[1].column);
  EXPECT_EQ(0, ButtonAt(b, 29));
  EXPECT_EQ(1, ButtonAt(b, 30));
  EXPECT_EQ(1, ButtonAt(b, 36));
  EXPECT_EQ(0, ButtonAt(b, 37));
  EXPECT_EQ(2, ButtonAt(b, 39));
  EXPECT_EQ(2, ButtonAt(b, 49));
  EXPECT_EQ(0, ButtonAt(b, 50));

  auto ok = PlaceButtons({"", "", ""}, 25, 55);
  ASSERT_EQ(1u, ok.size());
  EXPECT_EQ("[ OK ]", ok[0].label);
  EXPECT_EQ(1, ok[0].number);
  EXPECT_EQ(37, ok[0].column);

  // An empty caption is left out; the others keep their numbers.
  auto gap = PlaceButtons({"", "B", "C"}, 1, 40);
  ASSERT_EQ(2u, gap.size());
  EXPECT_EQ(2, gap[0].number);
  EXPECT_EQ(3, gap[1].number);
}

// The last of 26 entries must reach offset 9, the end of a 10-cell track. Indexes outside the list
// are pulled to its ends, and a list of one or none gives 0.
TEST(LayoutTest, ScrollThumbOffset) {
  struct Case {
    int selected, count, track, offset;
  } cases[] = {
      {0, 26, 10, 0},  {25, 26, 10, 9}, {12, 26, 10, 4},
      {1, 2, 10, 9},   {0, 1, 10, 0},   {0, 0, 10, 0},
      {99, 26, 10, 9}, {-3, 26, 10, 0}, {5, 26, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    EXPECT_EQ(c.offset, ScrollThumbOffset(c.selected, c.count, c.track));
  }
}

// Index 11 is the last that fits a window starting at 0; 12 pushes the window down by one. Going
// up from a window at 10 to entry 5 puts that entry on the first row.
TEST(LayoutTest, FirstVisibleEntry) {
  EXPECT_EQ(0, FirstVisibleEntry(0, 11, 26, 12));
  EXPECT_EQ(1, FirstVisibleEntry(0, 12, 26, 12));
  EXPECT_EQ(14, FirstVisibleEntry(0, 25, 26, 12));
  EXPECT_EQ(5, FirstVisibleEntry(10, 5, 26, 12));
  EXPECT_EQ(10, FirstVisibleEntry(10, 15, 26, 12));
  EXPECT_EQ(0, FirstVisibleEntry(3, 5, 8, 12));      // all fit
  EXPECT_EQ(14, FirstVisibleEntry(20, 20, 26, 12));  // no room past the end
}

TEST(LayoutTest, AccessIndex) {
  struct Case {
    const char* text;
    char letter;
    int index;
  } cases[] = {
      {"Process Request by User Name", 'U', 19},  // not the u of Request
      {"Process Request by CD Name", 'C', 19},
      {"CD File Server", 'S', 8},
      {"Exit                   Alt-X", 'x', 1},
      {"Display", 'd', 0},  // either case when no exact match
      {"Help", 'Q', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.index, AccessIndex(c.text, c.letter));
  }
}

TEST(LayoutTest, MenuTitlesAndPullDowns) {
  // Each column is the one before plus the title's length and 2: 3 + 14 + 2 = 19, then 19 + 7 + 2
  // = 28.
  EXPECT_EQ((std::vector<int>{3, 19, 28}),
            MenuTitleColumns({"CD File Server", "Display", "Help"}));
  Box first = PullDownBox(3, 8, 34);
  EXPECT_EQ(2, first.top);
  EXPECT_EQ(2, first.left);
  EXPECT_EQ(11, first.bottom);  // frame, 8 items, frame
  EXPECT_EQ(37, first.right);
  // A menu near the right edge is moved left to stay on the screen.
  Box edge = PullDownBox(75, 2, 20);
  // Unmoved, the box would run from 74 to 95; it is 22 columns wide with its frame, so ending at
  // 80 means starting at 59.
  EXPECT_EQ(80, edge.right);
  EXPECT_EQ(59, edge.left);
}

TEST(LayoutTest, AlertFrameLiesOutside) {
  Box frame = AlertFrame({10, 25, 12, 55});
  EXPECT_EQ(9, frame.top);
  EXPECT_EQ(24, frame.left);
  EXPECT_EQ(13, frame.bottom);
  EXPECT_EQ(56, frame.right);
}

}  // namespace
}  // namespace keld::toolkit
