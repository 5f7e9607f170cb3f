// The menu bar on row 1 with its pull-down menus.
//
// Keys while no menu is open: the access letter of a menu (alone or with
// Alt) or F10 opens one; shortcut keys choose their item at once.  With a
// menu open: Up and Down move the highlight over the items (separators and
// disabled items are skipped), Left and Right go to the neighbouring menu,
// Enter or the item's access letter chooses, Escape closes the menu.  The
// mouse: a click on a title opens (or closes) its menu, a click on an item
// chooses it, a click elsewhere closes the menu.
//
// Menus and items are numbered from 1 in the order they are listed,
// separators included.
#pragma once

#include <string>
#include <vector>

#include "server/toolkit/keys.h"
#include "server/toolkit/screen.h"

namespace keld::toolkit {

struct MenuItem {
  std::string text;
  char access = 0;           // the underlined letter (0: none)
  int shortcut = kKeyNone;   // a key that chooses the item from anywhere
  std::string shortcutText;  // shown at the right of the item ("F1")
  bool checked = false;
  bool enabled = true;
  bool separator = false;
};

struct Menu {
  std::string title;
  char access = 0;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Menu> menus;
};

struct MenuChoice {
  int menu = 0;  // 1-based; 0 when nothing was chosen
  int item = 0;
};

MenuItem Separator();

// The width inside the frame of a menu's pull-down.
int PullDownInside(const Menu& menu);

// Draws the titles on row 1 of the base layer (the rest of the row is
// left as it is); `open` is the 1-based menu shown highlighted, 0 none.
void DrawMenuBar(Toolkit& toolkit, const MenuBar& bar, int open = 0);

// Runs the menu bar until an item is chosen; the pull-down is closed
// again when this returns.
MenuChoice RunMenuBar(Toolkit& toolkit, const MenuBar& bar);

}  // namespace keld::toolkit
