// The console operations on the local screen (the sysop's), nothing of
// them to the caller; door/framework/both_screens.h does what goes to both.
// Rows and columns count from 1.
#pragma once

#include <string>
#include <string_view>

namespace keld {

struct Door;

// Text to the current window, CR LF after it when lineEnd is 1.  Local only.
void WriteLocal(Door& door, std::string_view text, int lineEnd);
// Attribute of the current window; a foreground of 16-31 blinks.
void SetLocalColour(Door& door, int foreground, int background);
// ESC "[" bold ";" fg ";" bg "m" for the caller's terminal.
std::string AnsiColourSequence(int foreground, int background);
// The ANSI number (the x of ESC [ 3x m) of each of the door's eight
// colours, which count as the PC's do (1 blue, 4 red).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// ESC "[" row ";" column "f" for the caller's terminal.
std::string AnsiCursorSequence(int row, int column);
void MoveCursorLocal(Door& door, int row, int column);
// WriteLocal of back space, blank, back space `count` times.
void RubOutLocal(Door& door, int count);
// The next local key without waiting; "" when none (an extended key is
// byte 0 and the scan code).
std::string ReadLocalKey(Door& door);
void CursorPosition(Door& door, int& row, int& column);
// Shows the local screen model on the sysop's terminal (what changed).
void RefreshLocalScreen(Door& door);

}  // namespace keld
