// Console operations over the local screen model.  Everything local goes
// into the model; RefreshLocalScreen shows it on the sysop's terminal,
// which the output path calls at the end of each text and whenever input
// is polled, never per character.
#include "door/framework/local_ops.h"

#include <array>
#include <initializer_list>

#include "door/framework/door.h"

namespace keld {

namespace {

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

namespace {

std::string ColourSequenceOf(int foreground, int background) {
  int bold = 0;
  if (foreground > 7) {
    foreground -= 8;
    bold = 1;
  }
  if (foreground >= 0 && foreground <= 7)
    foreground = 30 + kAnsiColour[foreground];
  if (background >= 0 && background <= 7)
    background = 30 + kAnsiColour[background];
  background += 10;
  return Sequence({bold, foreground, background}, 'm');
}

}  // namespace

std::string AnsiColourSequence(int foreground, int background) {
  // The sixteen colours on the eight backgrounds are nearly all the door
  // ever asks for, several times a row: made once.
  static const auto kMade = [] {
    std::array<std::string, 16 * 8> made;
    for (int f = 0; f < 16; ++f)
      for (int b = 0; b < 8; ++b) made[f * 8 + b] = ColourSequenceOf(f, b);
    return made;
  }();
  if (foreground >= 0 && foreground < 16 && background >= 0 && background < 8)
    return kMade[static_cast<size_t>(foreground * 8 + background)];
  return ColourSequenceOf(foreground, background);
}

std::string AnsiCursorSequence(int row, int column) {
  return Sequence({row, column}, 'f');
}

void RubOutLocal(Door& door, int count) {
  const int window = WindowIndex(door);
  if (ScreenWindowOf(door.screen, window).parser.state == AnsiParser::kGround) {
    ScreenRubOut(door.screen, window, count);
    return;
  }
  // Inside a sequence the parser takes the bytes as they come.
  for (int i = 0; i < count; ++i) WriteLocal(door, "\b \b", 0);
}

void MoveCursorLocal(Door& door, int row, int column) {
  ScreenMoveCursor(door.screen, WindowIndex(door), row, column);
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
