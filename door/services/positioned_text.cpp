// PrintAt and InputAt share their frame: position, own background, the
// end position handed back, the cursor put back.  A PrintAt is one text for
// the caller (CallerText): one look at the carrier for all of it.
#include "door/services/positioned_text.h"

#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/services/coded_text.h"
#include "door/services/line_input.h"
#include "door/services/serial_port.h"

namespace keld {

namespace {

// Runs `show` at (row, column) with its own background, then reports where
// it ended and puts the cursor back on both sides.
template <typename Show>
void AtPosition(Door& door, int& row, int& column, int background,
                Show show) {
  if (door.caller.ansiMode == 0) return;
  int homeRow, homeColumn;
  CursorPosition(door, homeRow, homeColumn);
  MoveCursor(door, row, column);
  int savedBackground = door.fw.currentBackground;
  door.fw.currentBackground = background;
  show();
  door.fw.currentBackground = savedBackground;
  CursorPosition(door, row, column);
  MoveCursor(door, homeRow, homeColumn);
}

}  // namespace

void PrintAt(Door& door, std::string_view text, int& row, int& column,
             int colour, int background) {
  CallerText out(door);
  AtPosition(door, row, column, background,
             [&] { DisplayText(door, text, 0, 0, colour); });
  out.End();
}

void InputAt(Door& door, std::string_view prompt, int maxLength, int& row,
             int& column, int colour, int background) {
  AtPosition(door, row, column, background,
             [&] { InputLine(door, prompt, 0, maxLength, colour); });
}

}  // namespace keld
