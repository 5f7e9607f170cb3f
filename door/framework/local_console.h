// The sysop's terminal: shows the local screen model and reads the local
// keyboard.
//
// When the door has a terminal of its own (standard input and output are a
// terminal and not the caller's line) the console puts it into raw mode,
// draws the 80x25 model on it (CP437 to UTF-8, PC colours to ANSI colours,
// only the cells that changed since the last frame, in one write) and
// decodes its keys: plain keys as their byte, function and Alt keys as the
// extended form, byte 0 followed by the PC scan code (F3 0x3D, F4 0x3E,
// F5 0x3F, F7 0x41, F8 0x42, F10 0x44, Alt-X 0x2D, Alt-N 0x31).  Without a
// terminal the console is inactive: nothing is drawn and keys come only
// from InjectLocalKeys (tests).
#pragma once

#include <termios.h>  // the console keeps the terminal modes it sets and restores

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/text/cp437.h"
#include "door/framework/local_screen.h"

namespace keld {

struct Clock;

struct LocalConsole {
  bool active = false;
  int inFd = -1, outFd = -1;
  bool savedModeValid = false;
  struct termios savedMode {};
  struct termios lentMode {};  // the raw mode, while the terminal is lent
  // What the terminal shows now, for drawing only the changes.
  Cell shown[kScreenRows][kScreenColumns];
  bool shownValid = false;
  int shownRow = 0, shownColumn = 0;  // the terminal's cursor; row 0: unknown
  int shownAttr = -1;
  bool shownCursorVisible = true;
  int shownBells = 0;
  // Key decoding.
  std::string pendingBytes;  // a half-received escape sequence
  int64_t pendingSinceMs = 0;
  std::deque<std::string> keys;  // decoded keys, oldest first
  // The frame being built, kept to reuse its memory.
  std::string frame;
};

// Keys waiting beyond this many are dropped, as a full keyboard buffer
// drops them.
constexpr size_t kMaxLocalKeys = 64;
// A half-received escape sequence is given up after this long.
constexpr int64_t kEscapeWaitMs = 50;

// Takes over the terminal on inFd/outFd when both are terminals: raw mode,
// screen cleared.  Returns false (console inactive) otherwise.
bool OpenLocalConsole(LocalConsole& console, int inFd, int outFd);
// Restores the terminal's mode and leaves the cursor below the picture.
void CloseLocalConsole(LocalConsole& console);

// Lends the terminal to a program of the sysop's (his shell): the mode the
// door found, attributes reset, autowrap and cursor on, a clear screen.
// False (nothing to take back) when the console is inactive or its mode
// cannot be read.
bool LendLocalConsole(LocalConsole& console);
// Takes a lent terminal back: into the foreground again (a shell with job
// control may leave it to another process group), raw mode, a clear
// screen, and everything to be drawn anew.
void TakeBackLocalConsole(LocalConsole& console);

// Draws what changed in the model since the last call (one write).
void RenderLocalScreen(LocalConsole& console, LocalScreen& screen);

// Reads whatever the keyboard has sent, without waiting, and decodes it.
// A lone ESC is taken as the Escape key once 50 ms pass without more.
void PollLocalKeyboard(LocalConsole& console, const Clock& clock);

// Decodes bytes as if the keyboard had sent them at nowMs (what
// PollLocalKeyboard does with what it reads; tests call it directly).
void FeedLocalKeyboard(LocalConsole& console, std::string_view bytes,
                       int64_t nowMs);

// The next decoded key ("" when none): one byte, or byte 0 and a scan
// code for an extended key.
std::string NextLocalKey(LocalConsole& console);

// Tests: queue keys as if typed (already in the decoded form).
void InjectLocalKeys(LocalConsole& console, const std::string& keys);

}  // namespace keld
