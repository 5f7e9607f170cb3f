// PrintAt and InputAt share their frame: position, own background, the
// end position handed back, the cursor put back.  A PrintAt is one text for
// the caller (CallerText): one look at the carrier for all of it.  The
// cursor moves of an InputAt leave their looks to the input's key polls:
// the first comes right after the move there (the prompt's text leaves
// its look to it too), and the input ends with one right before the move
// back.
#include "door/services/positioned_text.h"

#include "door/framework/both_screens.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/line_input.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"

namespace keld {

namespace {

// A cursor move for the caller beside a key poll: a text of its own that
// leaves the look at the carrier to that poll.
void MoveBesideKeyPoll(Door& door, int& row, int& column) {
  CallerText move(door);
  MoveCursor(door, row, column);
  move.EndAtKeyPoll();
}

// Runs `show` at (row, column) with its own background, then reports where
// it ended and puts the cursor back on both sides.  `move` moves the
// cursor.
template <typename Move, typename Show>
void AtPosition(Door& door, int& row, int& column, int background, Move move,
                Show show) {
  if (door.caller.ansiMode == 0) return;
  int homeRow, homeColumn;
  CursorPosition(door, homeRow, homeColumn);
  move(row, column);
  int savedBackground = door.fw.currentBackground;
  door.fw.currentBackground = background;
  show();
  door.fw.currentBackground = savedBackground;
  CursorPosition(door, row, column);
  move(homeRow, homeColumn);
}

}  // namespace

void PrintAt(Door& door, std::string_view text, int& row, int& column,
             int colour, int background) {
  CallerText out(door);
  AtPosition(
      door, row, column, background,
      [&](int& r, int& c) { MoveCursor(door, r, c); },
      [&] { DisplayText(door, text, 0, 0, colour); });
  out.End();
}

void PrintColouredAt(Door& door, std::span<const ColouredText> parts, int& row,
                     int& column, int colour, int background) {
  CallerText out(door);
  AtPosition(
      door, row, column, background,
      [&](int& r, int& c) { MoveCursor(door, r, c); },
      [&] { DisplayColouredText(door, parts, colour); });
  out.End();
}

void InputAt(Door& door, std::string_view prompt, int maxLength, int& row,
             int& column, int colour, int background) {
  AtPosition(
      door, row, column, background,
      [&](int& r, int& c) { MoveBesideKeyPoll(door, r, c); },
      [&] { InputLine(door, prompt, 0, maxLength, colour); });
}

}  // namespace keld
