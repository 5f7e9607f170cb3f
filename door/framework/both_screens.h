// What the door does to the sysop's screen and the caller's at once.  Rows
// and columns count from 1.
#pragma once

#include <string>

namespace keld {

struct Door;

// A colour argument that leaves the colour as it is.
constexpr int kColourUnchanged = -5;

// Both sides, for an ANSI caller only; row and column are limited to 23
// and 80 afterwards (the caller's variables change).
void MoveCursor(Door& door, int& row, int& column);
// Both screens cleared and homed (the caller's with form feed, and an
// ANSI caller's with clear and home spelt out too); the status line drawn.
void ClearScreens(Door& door);
// Rubs out the current row up to the cursor, or back to `column`.
void EraseLine(Door& door);
void EraseBackTo(Door& door, int column);
// Sets the colour on the local side and returns the caller's ANSI sequence
// (empty without ANSI; empty and nothing changed for kColourUnchanged).
std::string ApplyColour(Door& door, int foreground, int background);
// ApplyColour, and its sequence sent to the caller.
void SetColours(Door& door, int foreground, int background);

}  // namespace keld
