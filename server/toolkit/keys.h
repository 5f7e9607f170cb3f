// What the toolkit's event loops read: keys and mouse clicks, as our own
// codes (no ncurses header needed), from a source that is either the real
// terminal or a script handed in by a test.
//
// Conventions: printable keys are their byte; Tab 9, Enter 13, Escape 27;
// Alt + letter is KeyAlt(letter) (lower case); function keys KeyF(n).
// A mouse click is kKeyMouse with the 1-based row and column of the cell.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>

namespace keld::toolkit {

enum : int {
  kKeyNone = -1,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEscape = 27,
  kKeyUp = 0x1001,
  kKeyDown,
  kKeyLeft,
  kKeyRight,
  kKeyHome,
  kKeyEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyBackTab,
  kKeyResize,  // the terminal changed its size
  kKeyMouse,   // a click of the first button
  kKeyF1 = 0x1101,
  kKeyAltBase = 0x1200,
};

constexpr int KeyF(int n) { return kKeyF1 + n - 1; }
int KeyAlt(char letter);
// The letter of an Alt key, 0 for other keys.
char AltLetter(int key);

struct InputEvent {
  int key = kKeyNone;
  int row = 0, column = 0;  // kKeyMouse only
};

// The interface where the toolkit touches the terminal's input, so that
// tests can feed a script.
struct KeySource {
  virtual ~KeySource() = default;
  // Waits for the next key or click.
  virtual InputEvent NextEvent() = 0;
};

// Keys of the terminal the toolkit was started on (see screen.h).
struct CursesKeySource : KeySource {
  InputEvent NextEvent() override;
};

// What a terminal sends for one key, as bytes (and the curses key codes
// of keys curses has recognised) arrive: `first` and then, for a key of
// several bytes, `next()`, which gives the next byte already sent or -1
// when none is there yet.  Alt and a letter arrive as Escape and the
// letter, or in the 8-bit meta form a stock xterm sends (the letter with
// bit 7 set: one byte, or its two-byte UTF-8 form in a UTF-8 locale).  A
// click arrives as curses's KEY_MOUSE or as an SGR (1006) report, ESC [ <
// button ; column ; row M.  Bytes read ahead and not used go back through
// `unget`, last first.  kKeyNone: nothing to act on (a release, an
// unknown report).
InputEvent DecodeKey(int first, const std::function<int()>& next,
                     const std::function<void(int)>& unget);

// A test's script.  Reading past its end throws ScriptEnded, so a loop
// that does not end on the script fails the test instead of hanging it.
struct ScriptEnded : std::runtime_error {
  ScriptEnded() : std::runtime_error("key script ended") {}
};

struct ScriptedKeys : KeySource {
  std::deque<InputEvent> events;
  // Called before each event is handed out, e.g. to take a screen shot of
  // what the user sees when he presses the key.
  std::function<void()> beforeEachEvent;

  ScriptedKeys& Key(int key);
  ScriptedKeys& Text(const char* text);  // each byte a key
  ScriptedKeys& Click(int row, int column);
  InputEvent NextEvent() override;
};

}  // namespace keld::toolkit
