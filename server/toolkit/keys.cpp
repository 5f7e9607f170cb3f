/*
 * Turns terminal input into the toolkit's own key codes and plays back scripted input through the
 * same interface. The terminal source loops until curses delivers something it can express,
 * handling Escape and mouse events itself and sending other keys through a translation switch. The
 * script is a queue that the chained calls fill and NextEvent empties from the front.
 */
#include "server/toolkit/keys.h"

#include <curses.h>

#include <cctype>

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

}  // namespace

InputEvent CursesKeySource::NextEvent() {
  while (true) {
    int key = getch();
    if (key == ERR) continue;
    if (key == 27) {
      // An Alt key arrives as Escape and the key in one burst; a lone
      // Escape has nothing behind it.
      nodelay(stdscr, TRUE);
      int next = getch();
      nodelay(stdscr, FALSE);
      if (next == ERR) return {kKeyEscape};
      if (next >= 0 && next < 256 && std::isalnum(next))
        return {KeyAlt(static_cast<char>(next))};
      // A key that is no letter or digit goes back for the next call, so Escape followed at once
      // by an arrow key gives both events.
      ungetch(next);
      return {kKeyEscape};
    }
    if (key == KEY_MOUSE) {
      MEVENT m;
      if (getmouse(&m) != OK) continue;
      // Curses counts cells from 0: a click at y 9, x 24 becomes row 10, column 25.
      if (m.bstate &
          (BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED))
        return {kKeyMouse, m.y + 1, m.x + 1};
      if (m.bstate & BUTTON4_PRESSED) return {kKeyUp};
#ifdef BUTTON5_PRESSED
      if (m.bstate & BUTTON5_PRESSED) return {kKeyDown};
#endif
      continue;
    }
    int ours = TranslateCursesKey(key);
    if (ours != kKeyNone) return {ours};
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
