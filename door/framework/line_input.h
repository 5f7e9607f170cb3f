// The line input: every wait for the caller runs InputLine, which reads a
// line or one key from either side (the local keyboard or the caller's
// line), watches the clock and the keyboard time-out, keeps the status
// line current and gives the sysop his keys, chat and shell.
//
// Keys are texts: an ordinary key is one byte, an extended key of the
// local keyboard is byte 0 followed by its PC scan code.  Only the local
// keyboard has extended keys; a NUL from the caller is an ordinary byte
// (and not in any key set).  The answer is left in fw.lastAnswer, as typed
// (nothing is upper-cased).
#pragma once

#include <string>
#include <string_view>

namespace keld {

struct Door;

// PC scan codes of the sysop's keys.
constexpr char kScanF3 = 61;
constexpr char kScanF4 = 62;
constexpr char kScanF5 = 63;
constexpr char kScanF7 = 65;
constexpr char kScanF8 = 66;
constexpr char kScanF10 = 68;
constexpr char kScanAltX = 45;
constexpr char kScanAltN = 49;

// The colour of the sysop's chat text (the caller's is fw.statusColour).
constexpr int kSysopChatColour = 10;

// Shows the prompt (coded text, in `colour`) and `lineEnds` line ends,
// then reads the answer into fw.lastAnswer.  maxLength: 0 no limit, n at
// most n characters, -1 the first accepted key answers at once.  Only keys
// of fw.keySet are taken.  A line end follows the answer unless
// fw.noLineEnd is 1 (which is then put back to 0); the carrier has just
// been looked at when it returns.  The door closes from
// in here on the keyboard time-out, the time running out, a lost carrier
// and the sysop's F8.
void InputLine(Door& door, std::string_view prompt, int lineEnds, int maxLength,
               int colour);

// One extended local key: F8 sends the caller back to the board, F3, F4
// and F7 toggle the printer, page-bell and caller-alarm flags, Alt-X and
// Alt-N the sysop's next-call marks, F5 shells out (and renews the
// keyboard deadline, seconds of the day).  Other keys are ignored.
void SysopKeys(Door& door, const std::string& key, int& deadline);

// Removes the last character of `text` and rubs it out on both sides;
// nothing happens for an empty text.
void RubOut(Door& door, std::string& text);
// Shows a typed key (or fw.echoMask when it is set) on both sides.
void EchoKey(Door& door, const std::string& key);
// The chat line reached column 79: its last unfinished word moves to the
// next line on both screens (fw.lastAnswer holds the line).
void ChatWrap(Door& door);

// F5: the sysop's shell on the local terminal while the caller waits.
void ShellToDos(Door& door);

}  // namespace keld
