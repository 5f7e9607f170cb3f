// Modal list boxes: a titled frame centred on the screen with the entries,
// 12 at a time, a scroll bar and the buttons OK and Cancel (geometry in
// layout.h: ListBoxGeometry).
//
// Up, Down, Page Up, Page Down, Home and End move the selection; a letter
// moves it to the next entry that begins with the letter (blanks before
// it not counted).  Tab moves the focus list, OK, Cancel.  Enter chooses
// the selected entry (or Cancel when Cancel has the focus), Escape
// cancels.  The mouse: a click on an entry selects it and a second click
// on it chooses it; OK and Cancel are buttons; the scroll bar's arrows move
// by one entry, the track above or below the thumb by a page.
#pragma once

#include <string>
#include <vector>

#include "server/toolkit/screen.h"

namespace keld::toolkit {

// The 1-based index of the chosen entry; 0 for Cancel or Escape (and for
// a list without entries).
int ListBox(Toolkit& toolkit, const std::string& title,
            const std::vector<std::string>& entries, int width);

}  // namespace keld::toolkit
