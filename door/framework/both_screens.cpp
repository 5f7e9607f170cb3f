// What the door does to the sysop's screen and the caller's at once:
// cursor moves, clearing, rubbing out, colours.  The caller's side goes
// through the line, so this sits above it.
#include "door/framework/both_screens.h"

#include <string>

#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/time_account.h"

namespace keld {

namespace {

bool CallerOnLine(const Door& door) { return door.caller.portSpeed != 1; }

// The rub-out of `count` characters: BS, blank, BS each, on both sides,
// sent as one text.
void RubOut(Door& door, int count) {
  if (count <= 0) return;
  RubOutLocal(door, count);
  if (!CallerOnLine(door)) return;
  // A row's worth at a time, from one text made once.
  static const std::string kRow = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\b \b";
    return s;
  }();
  std::string rubOut;
  if (count > 80) {
    for (int i = 0; i < count; ++i) rubOut += "\b \b";
    SendToCaller(door, rubOut);
    return;
  }
  SendToCaller(
      door, std::string_view(kRow).substr(0, static_cast<size_t>(count) * 3));
}

}  // namespace

void MoveCursor(Door& door, int& row, int& column) {
  if (door.caller.ansiMode != 1) return;
  const int asked = row, askedColumn = column;
  if (row > 23) row = 23;
  if (column > 80) column = 80;
  MoveCursorLocal(door, row, column);
  if (CallerOnLine(door)) SendCursorToCaller(door, asked, askedColumn);
}

void ClearScreens(Door& door) {
  if (CallerOnLine(door)) WaitOutputSent(door);
  door.fw.currentWindow = 1;
  door.screen.activeWindow = 1;
  const std::string colour =
      ApplyColour(door, door.fw.currentForeground, door.fw.currentBackground);
  ScreenClearWindow(door.screen, 1);
  if (CallerOnLine(door)) {
    // Form feed clears and homes an ANSI-BBS terminal; xterm-type clients
    // (PuTTY, any VT100 kind) take it as a line feed and clear without
    // homing, so an ANSI caller also gets clear and home spelt out.  The
    // colour goes first: a terminal clears in its pen's background, and
    // one with its own default colours (black on white) would otherwise
    // show every cleared cell white.
    SendToCaller(door, door.caller.ansiMode == 1 ? colour + "\f\x1b[2J\x1b[H"
                                                 : std::string("\f"));
    WaitOutputSent(door);
  }
  DrawStatusLine(door);
}

void EraseLine(Door& door) {
  int row, column;
  CursorPosition(door, row, column);
  RubOut(door, column - 1);
}

void EraseBackTo(Door& door, int column) {
  int row, at;
  CursorPosition(door, row, at);
  RubOut(door, at - column);
}

std::string ApplyColour(Door& door, int foreground, int background) {
  if (foreground == kColourUnchanged) return "";
  std::string sequence = AnsiColourSequence(foreground, background);
  SetLocalColour(door, foreground, background);
  if (door.caller.ansiMode == 0) sequence.clear();
  door.fw.currentForeground = foreground;
  door.fw.currentBackground = background;
  return sequence;
}

void SetColours(Door& door, int foreground, int background) {
  if (foreground == kColourUnchanged) return;
  SetLocalColour(door, foreground, background);
  door.fw.currentForeground = foreground;
  door.fw.currentBackground = background;
  if (door.caller.ansiMode != 0)
    SendColourToCaller(door, foreground, background);
}

}  // namespace keld
