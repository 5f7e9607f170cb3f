// Modal alert boxes: a framed box with a text and up to three buttons.
//
// The rows and columns given are the inside of the box (the frame lies
// one row and column outside them, see layout.h).  The text fills the
// rows above the last one, each line centred; "|" starts a new line.
// The buttons lie centred on the last row.  Tab and Right move to the next
// button, Shift-Tab and Left back; Enter chooses the button that has the
// focus (the first at the start), the first letter of a caption chooses
// its button, so does a mouse click; Escape leaves the box with 0.
#pragma once

#include <string>
#include <string_view>

#include "server/toolkit/screen.h"

namespace keld::toolkit {

// The result: the number (1..3) of the chosen button, 0 for Escape.  The
// style is accepted for the callers' sake; every box is drawn the same.
int AlertBox(Toolkit& toolkit, int style, std::string_view text, int top,
             int left, int bottom, int right, const std::string& button1 = "",
             const std::string& button2 = "", const std::string& button3 = "");

}  // namespace keld::toolkit
