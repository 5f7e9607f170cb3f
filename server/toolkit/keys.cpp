#include "server/toolkit/keys.h"

#include <curses.h>

#include <cctype>
#include <string>

namespace keld::toolkit {

int KeyAlt(char letter) {
  return kKeyAltBase + std::tolower(static_cast<unsigned char>(letter));
}

char AltLetter(int key) {
  if (key > kKeyAltBase && key < kKeyAltBase + 256)
    return static_cast<char>(key - kKeyAltBase);
  return 0;
}

namespace {

int TranslateCursesKey(int key) {
  switch (key) {
    case '\n':
    case '\r':
    case KEY_ENTER:
      return kKeyEnter;
    case KEY_UP:
      return kKeyUp;
    case KEY_DOWN:
      return kKeyDown;
    case KEY_LEFT:
      return kKeyLeft;
    case KEY_RIGHT:
      return kKeyRight;
    case KEY_HOME:
      return kKeyHome;
    case KEY_END:
      return kKeyEnd;
    case KEY_PPAGE:
      return kKeyPageUp;
    case KEY_NPAGE:
      return kKeyPageDown;
    case KEY_BTAB:
      return kKeyBackTab;
    case KEY_RESIZE:
      return kKeyResize;
    default:
      break;
  }
  if (key >= KEY_F(1) && key <= KEY_F(12)) return KeyF(key - KEY_F(0));
  // Plain bytes keep their value, so Tab passes as 9; curses codes without a match yield kKeyNone,
  // which the loop in NextEvent skips.
  if (key >= 0 && key < 256) return key;
  return kKeyNone;
}

// An Alt key from its letter, or kKeyNone when `letter` is none.
int AltOf(int letter) {
  if (letter >= 0 && letter < 128 && std::isalnum(letter))
    return KeyAlt(static_cast<char>(letter));
  return kKeyNone;
}

// The rest of an SGR mouse report after ESC [ <: the event of a press of
// the first button (or the wheel), kKeyNone for anything else.  What does
// not read as a report goes back.
InputEvent SgrMouse(const std::function<int()>& next,
                    const std::function<void(int)>& unget) {
  std::string taken;
  int numbers[3] = {0, 0, 0};
  for (int n = 0; n < 3; ++n) {
    int digits = 0;
    for (;;) {
      const int c = next();
      if (c >= '0' && c <= '9' && digits < 5) {
        taken += static_cast<char>(c);
        numbers[n] = numbers[n] * 10 + (c - '0');
        ++digits;
        continue;
      }
      const bool last = n == 2;
      if (digits > 0 &&
          ((!last && c == ';') || (last && (c == 'M' || c == 'm')))) {
        taken += static_cast<char>(c);
        break;
      }
      if (c >= 0) unget(c);
      for (auto b = taken.rbegin(); b != taken.rend(); ++b)
        unget(static_cast<unsigned char>(*b));
      unget('<');
      unget('[');
      return {kKeyEscape};
    }
  }
  if (taken.back() == 'm') return {kKeyNone};  // a release
  const int button = numbers[0];
  if (button & 32) return {kKeyNone};  // a move with a button held
  if (button == 64) return {kKeyUp};
  if (button == 65) return {kKeyDown};
  if (button == 0) return {kKeyMouse, numbers[2], numbers[1]};
  return {kKeyNone};
}

}  // namespace

InputEvent DecodeKey(int first, const std::function<int()>& next,
                     const std::function<void(int)>& unget) {
  if (first == 27) {
    // An Alt key arrives as Escape and the key in one burst; a lone
    // Escape has nothing behind it.
    const int second = next();
    if (second < 0) return {kKeyEscape};
    if (const int alt = AltOf(second); alt != kKeyNone) return {alt};
    if (second == '[') {
      const int third = next();
      if (third == '<') return SgrMouse(next, unget);
      if (third >= 0) unget(third);
    }
    unget(second);
    return {kKeyEscape};
  }
  if (first >= 0x80 && first < 0x100) {
    // The two-byte UTF-8 form of a character from 0x80 to 0xFF, as a
    // UTF-8 terminal sends the meta form.
    if (first == 0xC2 || first == 0xC3) {
      const int second = next();
      if (second >= 0x80 && second < 0xC0) {
        const int character = ((first & 0x1F) << 6) | (second & 0x3F);
        if (const int alt = AltOf(character & 0x7F); alt != kKeyNone)
          return {alt};
        unget(second);
      } else if (second >= 0) {
        unget(second);
      }
    }
    if (const int alt = AltOf(first & 0x7F); alt != kKeyNone) return {alt};
  }
  const int ours = TranslateCursesKey(first);
  return {ours};
}

InputEvent CursesKeySource::NextEvent() {
  const auto next = [] {
    nodelay(stdscr, TRUE);
    const int c = getch();
    nodelay(stdscr, FALSE);
    return c == ERR ? -1 : c;
  };
  const auto unget = [](int c) { ungetch(c); };
  while (true) {
    int key = getch();
    if (key == ERR) continue;
    if (key == KEY_MOUSE) {
      MEVENT m;
      if (getmouse(&m) != OK) continue;
      if (m.bstate &
          (BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED))
        return {kKeyMouse, m.y + 1, m.x + 1};
      if (m.bstate & BUTTON4_PRESSED) return {kKeyUp};
#ifdef BUTTON5_PRESSED
      if (m.bstate & BUTTON5_PRESSED) return {kKeyDown};
#endif
      continue;
    }
    const InputEvent e = DecodeKey(key, next, unget);
    if (e.key != kKeyNone) return e;
  }
}

ScriptedKeys& ScriptedKeys::Key(int key) {
  events.push_back({key});
  return *this;
}

ScriptedKeys& ScriptedKeys::Text(const char* text) {
  for (; *text; ++text) events.push_back({static_cast<unsigned char>(*text)});
  return *this;
}

ScriptedKeys& ScriptedKeys::Click(int row, int column) {
  events.push_back({kKeyMouse, row, column});
  return *this;
}

InputEvent ScriptedKeys::NextEvent() {
  // The hook runs even when the queue is empty, so it also sees the screen just before ScriptEnded
  // is thrown.
  if (beforeEachEvent) beforeEachEvent();
  if (events.empty()) throw ScriptEnded();
  InputEvent e = events.front();
  events.pop_front();
  return e;
}

}  // namespace keld::toolkit
