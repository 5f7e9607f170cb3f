/*
 * Checks the two colour paths by table: the escape sequence made as text for the caller's
 * terminal, and the attribute byte, read back from a cell of the local model.
 */
#include "door/framework/local_ops.h"

#include <gtest/gtest.h>

#include "door/framework/test_door.h"

namespace keld {
namespace {

TEST(AnsiColourSequence, Table) {
  // Only 0-7 are mapped: 20 on 9 gives bold 1, then 20 - 8 = 12 and 9 + 10 = 19.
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
    // The attribute is kept by the window; a cell shows it only once a character is written.
    WriteLocal(door, "x", 0);
    EXPECT_EQ(c.attr, ScreenAttrAt(door.screen, 1, 1)) << c.fg << "," << c.bg;
  }
}

}  // namespace
}  // namespace keld
