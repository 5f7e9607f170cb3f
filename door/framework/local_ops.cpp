// Console operations over the local screen model and the caller's line.
// Everything local goes into the model; RefreshLocalScreen shows it on the
// sysop's terminal, which the output path calls at the end of each text and
// whenever input is polled, never per character.
#include "door/framework/local_ops.h"

#include <initializer_list>

#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/serial_port.h"
#include "door/framework/time_account.h"

namespace keld {

namespace {

bool CallerOnLine(const Door& door) { return door.caller.portSpeed != 1; }

ScreenWindow& Current(Door& door) {
  return door.screen.windows[door.fw.currentWindow == 2 ? 1 : 0];
}

int WindowIndex(const Door& door) { return door.fw.currentWindow == 2 ? 2 : 1; }

// Decimal digits of a number (a minus sign first when negative) written at
// `out`, as std::to_string writes them; the end of what was written.  The
// sequences are built in place: they go out for every colour change and
// cursor move, a hundred times a screen page.
char* PutNumber(char* out, int value) {
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// ESC "[" a ";" b ... final: the sequence of up to three numbers.
std::string Sequence(std::initializer_list<int> numbers, char final) {
  char text[48];
  char* at = text;
  *at++ = '\x1b';
  *at++ = '[';
  for (const int* n = numbers.begin(); n != numbers.end(); ++n) {
    if (n != numbers.begin()) *at++ = ';';
    at = PutNumber(at, *n);
  }
  *at++ = final;
  return std::string(text, static_cast<size_t>(at - text));
}

// The rub-out of `count` characters: BS, blank, BS each, on both sides,
// sent as one text.
void RubOut(Door& door, int count) {
  if (count <= 0) return;
  std::string rubOut;
  rubOut.reserve(static_cast<size_t>(count) * 3);
  for (int i = 0; i < count; ++i) rubOut += "\b \b";
  ScreenWrite(door.screen, WindowIndex(door), rubOut);
  if (CallerOnLine(door)) SendToCaller(door, rubOut);
}

}  // namespace

void WriteLocal(Door& door, std::string_view text, int lineEnd) {
  ScreenWrite(door.screen, WindowIndex(door), text);
  if (lineEnd == 1) ScreenWrite(door.screen, WindowIndex(door), "\r\n");
}

void SetLocalColour(Door& door, int foreground, int background) {
  if (foreground >= 16 && foreground <= 31) {
    foreground -= 16;
    background += 8;
  }
  int attr = background * 16 + foreground;
  ScreenSetAttribute(door.screen, WindowIndex(door),
                     static_cast<uint8_t>(attr & 0xFF));
}

std::string AnsiColourSequence(int foreground, int background) {
  static constexpr int kAnsi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
  int bold = 0;
  if (foreground > 7) {
    foreground -= 8;
    bold = 1;
  }
  if (foreground >= 0 && foreground <= 7) foreground = kAnsi[foreground];
  if (background >= 0 && background <= 7) background = kAnsi[background];
  background += 10;
  return Sequence({bold, foreground, background}, 'm');
}

void MoveCursorLocal(Door& door, int row, int column) {
  ScreenMoveCursor(door.screen, WindowIndex(door), row, column);
}

void MoveCursor(Door& door, int& row, int& column) {
  if (door.caller.ansiMode != 1) return;
  std::string sequence = Sequence({row, column}, 'f');
  if (row > 23) row = 23;
  if (column > 80) column = 80;
  MoveCursorLocal(door, row, column);
  if (CallerOnLine(door)) SendToCaller(door, sequence);
}

void ClearScreens(Door& door) {
  if (CallerOnLine(door)) WaitOutputSent(door);
  door.fw.currentWindow = 1;
  door.screen.activeWindow = 1;
  ApplyColour(door, door.fw.currentForeground, door.fw.currentBackground);
  ScreenClearWindow(door.screen, 1);
  if (CallerOnLine(door)) {
    // Form feed clears and homes an ANSI-BBS terminal; xterm-type clients
    // (PuTTY, any VT100 kind) take it as a line feed and clear without
    // homing, so an ANSI caller also gets clear and home spelt out.
    SendToCaller(door, door.caller.ansiMode == 1 ? "\f\x1b[2J\x1b[H" : "\f");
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

std::string ReadLocalKey(Door& door) {
  PollLocalKeyboard(door.console, door.clock);
  return NextLocalKey(door.console);
}

void CursorPosition(Door& door, int& row, int& column) {
  const ScreenWindow& w = Current(door);
  row = w.row;
  column = w.column;
}

void RefreshLocalScreen(Door& door) {
  if (door.console.active) RenderLocalScreen(door.console, door.screen);
}

}  // namespace keld
