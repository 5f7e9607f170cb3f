// For the tests of what reaches the caller's screen: his terminal drawn by
// the door's own ANSI parser and screen model (local_screen.h), 80
// columns by 24 or 25 rows, and what two such screens show differently.
// Two screens show the same when every cell has the same character in the
// same colours (a blank only its background: its foreground, brightness
// and blink do not show) and the cursor is in the same place.
#pragma once

#include <string>
#include <string_view>

#include "door/framework/local_screen.h"

namespace keld {

struct TestTerminal {
  explicit TestTerminal(int rows = 24) : rows(rows) {
    InitLocalScreen(screen);
    screen.windows[0].bottom = rows;
  }
  void Draw(std::string_view bytes) { ScreenWrite(screen, 1, bytes); }
  int Row() const { return screen.windows[0].row; }
  int Column() const { return screen.windows[0].column; }
  int rows;
  LocalScreen screen;
};

// The first difference between what two terminals show, "" when none.
inline std::string ScreenDifference(const TestTerminal& a,
                                    const TestTerminal& b) {
  auto blank = [](uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; };
  auto at = [](int row, int column) {
    return "(" + std::to_string(row) + "," + std::to_string(column) + ")";
  };
  for (int r = 1; r <= a.rows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell& x = a.screen.cells[r - 1][c - 1];
      const Cell& y = b.screen.cells[r - 1][c - 1];
      const bool same = blank(x.ch) && blank(y.ch)
                            ? (x.attr & 0x70) == (y.attr & 0x70)
                            : x.ch == y.ch && x.attr == y.attr;
      if (!same)
        return "cell " + at(r, c) + ": '" + std::string(1, char(x.ch)) +
               "' in " + std::to_string(x.attr) + " against '" +
               std::string(1, char(y.ch)) + "' in " + std::to_string(y.attr);
    }
  }
  if (a.Row() != b.Row() || a.Column() != b.Column())
    return "cursor " + at(a.Row(), a.Column()) + " against " +
           at(b.Row(), b.Column());
  return "";
}

}  // namespace keld
