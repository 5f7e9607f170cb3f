// Positioned text: coded text and prompts at a row and column of the
// 80x25 screen, with the cursor put back where it was afterwards.
//
// Rows and columns count from 1 (MoveCursor limits rows to 23 and columns
// to 80).  Both operations hand back, through row and column, the place
// where their output ended, so a second call with the same variables
// continues right after the first.  For a caller without ANSI
// (ansiMode 0) nothing is shown on either side, InputAt does not wait, and
// row and column stay as they were.
#pragma once

#include <span>
#include <string_view>

#include "door/framework/coded_text.h"

namespace keld {

struct Door;

// Shows a coded text at (row, column) in `colour` on `background`; the
// background applies to this text only.
void PrintAt(Door& door, std::string_view text, int& row, int& column,
             int colour, int background);
// PrintAt of a text of several colours, its parts as values.
void PrintColouredAt(Door& door, std::span<const ColouredText> parts, int& row,
                     int& column, int colour, int background);
// Asks for input at (row, column): InputLine with the prompt, no line ends
// after it, maxLength as there; the answer is left in fw.lastAnswer.
void InputAt(Door& door, std::string_view prompt, int maxLength, int& row,
             int& column, int colour, int background);

}  // namespace keld
