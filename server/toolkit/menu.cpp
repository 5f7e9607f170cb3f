#include "server/toolkit/menu.h"

#include <algorithm>
#include <cctype>

#include "server/toolkit/layout.h"

namespace keld::toolkit {

namespace {

bool Selectable(const MenuItem& item) {
  return !item.separator && item.enabled;
}

bool SameLetter(int key, char letter) {
  // Key codes from 256 up must not reach std::tolower, which is defined only for unsigned char
  // values and EOF.
  return letter != 0 && key > 0 && key < 256 &&
         std::tolower(key) == std::tolower(static_cast<unsigned char>(letter));
}

std::vector<std::string> Titles(const MenuBar& bar) {
  std::vector<std::string> titles;
  for (const auto& m : bar.menus) titles.push_back(m.title);
  return titles;
}

// The next selectable item from `from` in direction `step`, wrapping;
// -1 when the menu has none.
int StepItem(const Menu& menu, int from, int step) {
  const int n = static_cast<int>(menu.items.size());
  for (int i = 1; i <= n; ++i) {
    // Adding n keeps the remainder from being negative: with 5 items, from 0 and step -1 the first
    // try is (-1 + 5) % 5 = 4. The last try, i = n, is the starting item itself, so a sole
    // selectable item keeps the highlight. An empty menu skips the loop and with it the division
    // by zero.
    int k = ((from + step * i) % n + n) % n;
    if (Selectable(menu.items[k])) return k;
  }
  return -1;
}

void DrawAccessText(Toolkit& toolkit, void* layer, int row, int column,
                    const std::string& text, char access, Colour normal,
                    Colour letter) {
  // The whole text goes first and the access letter is then drawn over its own cell; with no
  // letter or a negative index the text stays in one colour.
  PutText(toolkit, layer, row, column, text, normal);
  int at = access ? AccessIndex(text, access) : -1;
  if (at >= 0)
    PutText(toolkit, layer, row, column + at, text.substr(at, 1), letter);
}

Box MenuBox(const MenuBar& bar, int menu) {
  const Menu& m = bar.menus[menu - 1];
  const int column = MenuTitleColumns(Titles(bar))[menu - 1];
  return PullDownBox(column, static_cast<int>(m.items.size()),
                     PullDownInside(m));
}

// Item i lies on row box.top + 1 + i, which RunMenuBar inverts for clicks. A highlighted index of
// -1 matches no item, so nothing is lit.
void DrawPullDown(Toolkit& toolkit, void* layer, const MenuBar& bar, int menu,
                  int highlighted) {
  const Menu& m = bar.menus[menu - 1];
  const MenuColours& c = toolkit.scheme.menu;
  const Colour normal{c.normalText, c.background};
  const Colour hot{c.highlightText, c.highlightBackground};
  const Box box = MenuBox(bar, menu);
  FillBox(toolkit, layer, box, normal);
  DrawFrame(toolkit, layer, box, normal);
  for (size_t i = 0; i < m.items.size(); ++i) {
    const MenuItem& item = m.items[i];
    const int row = box.top + 1 + static_cast<int>(i);
    if (item.separator) {
      DrawSeparator(toolkit, layer, box, row, normal);
      continue;
    }
    const bool lit = static_cast<int>(i) == highlighted;
    Colour text = lit ? hot : normal;
    Colour letter = lit ? Colour{c.highlightAccess, c.highlightBackground}
                        : Colour{c.accessLetter, c.background};
    // The access letter of a disabled item loses its contrast too; the row's background is kept.
    if (!item.enabled) text = letter = {c.disabled, text.background};
    FillBox(toolkit, layer, {row, box.left + 1, row, box.right - 1}, text);
    if (item.checked)
      PutGlyph(toolkit, layer, row, box.left + 1, Glyph::kCheckMark, text);
    DrawAccessText(toolkit, layer, row, box.left + 2, item.text, item.access,
                   text, letter);
    if (!item.shortcutText.empty()) {
      // Right-aligned with one blank before the frame: with the frame at column 30, "F1" starts at
      // 30 - 1 - 2 = 27 and column 29 stays empty.
      PutText(toolkit, layer, row,
              box.right - 1 - static_cast<int>(item.shortcutText.size()),
              item.shortcutText, text);
    }
  }
}

}  // namespace

MenuItem Separator() {
  MenuItem item;
  item.separator = true;
  item.enabled = false;
  return item;
}

int PullDownInside(const Menu& menu) {
  // The widest text and the widest shortcut are taken separately, as they may belong to different
  // items. Texts of up to 8 and shortcuts of up to 2 characters give 1 + 8 + 2 + 2 + 1 = 14;
  // without shortcuts it is 10.
  size_t text = 0, shortcut = 0;
  for (const auto& item : menu.items) {
    text = std::max(text, item.text.size());
    shortcut = std::max(shortcut, item.shortcutText.size());
  }
  // Check-mark column, text, two blanks and the shortcut, one blank.
  return static_cast<int>(1 + text + (shortcut ? 2 + shortcut : 0) + 1);
}

void DrawMenuBar(Toolkit& toolkit, const MenuBar& bar, int open) {
  const MenuColours& c = toolkit.scheme.menu;
  const auto columns = MenuTitleColumns(Titles(bar));
  for (size_t i = 0; i < bar.menus.size(); ++i) {
    const Menu& m = bar.menus[i];
    const bool lit = static_cast<int>(i) + 1 == open;
    const Colour text = lit ? Colour{c.highlightText, c.highlightBackground}
                            : Colour{c.normalText, c.background};
    const Colour letter = lit ? Colour{c.highlightAccess, c.highlightBackground}
                              : Colour{c.accessLetter, c.background};
    // The blanks on both sides take the title's colour and belong to its clickable range in
    // RunMenuBar.
    PutText(toolkit, nullptr, kMenuBarRow, columns[i] - 1, " ", text);
    DrawAccessText(toolkit, nullptr, kMenuBarRow, columns[i], m.title, m.access,
                   text, letter);
    PutText(toolkit, nullptr, kMenuBarRow,
            columns[i] + static_cast<int>(m.title.size()), " ", text);
  }
}

// The loop ends only through chosen; Escape or a click elsewhere closes the pull-down and the wait
// goes on. The title columns are computed once, so the titles must not change while this runs.
MenuChoice RunMenuBar(Toolkit& toolkit, const MenuBar& bar) {
  const int menus = static_cast<int>(bar.menus.size());
  const auto columns = MenuTitleColumns(Titles(bar));
  int open = 0;   // 1-based menu shown, 0 none
  int item = -1;  // 0-based highlighted item of the open menu
  void* layer = nullptr;

  auto close = [&]() {
    if (layer) CloseLayer(toolkit, layer);
    layer = nullptr;
    open = 0;
    item = -1;
  };
  // Closing first keeps at most one pull-down layer alive. A number out of range leaves the bar
  // closed, which covers F10 on a bar without menus.
  auto openMenu = [&](int menu) {
    close();
    if (menu < 1 || menu > menus) return;
    open = menu;
    item = StepItem(bar.menus[menu - 1], -1, 1);
    layer = OpenLayer(toolkit, MenuBox(bar, menu));
  };
  // The layer is removed and the title redrawn unlit before returning, so the caller can draw its
  // next window without the pull-down in the way.
  auto chosen = [&](int menu, int index) {
    close();
    DrawMenuBar(toolkit, bar, 0);
    ShowScreen(toolkit);
    return MenuChoice{menu, index + 1};
  };
  auto menuOfLetter = [&](int key) {
    for (int m = 0; m < menus; ++m)
      if (SameLetter(key, bar.menus[m].access)) return m + 1;
    return 0;
  };

  while (true) {
    DrawMenuBar(toolkit, bar, open);
    if (open) DrawPullDown(toolkit, layer, bar, open, item);
    ShowScreen(toolkit);
    InputEvent e = NextEvent(toolkit);
    // NextEvent has already repainted the base layer; the top of the loop puts the bar and
    // pull-down back over it.
    if (e.key == kKeyResize) continue;

    // Shortcuts come before all other handling, so they also work while a different menu is open.
    // If two selectable items share a key, the first in menu order wins.
    for (int m = 0; m < menus; ++m) {
      const auto& items = bar.menus[m].items;
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].shortcut != kKeyNone && items[i].shortcut == e.key &&
            Selectable(items[i]))
          return chosen(m + 1, static_cast<int>(i));
      }
    }

    if (e.key == kKeyMouse) {
      if (e.row == kMenuBarRow) {
        int hit = 0;
        for (int m = 0; m < menus; ++m) {
          const int first = columns[m] - 1;
          // A title "File" at column 3 takes clicks on columns 2 to 7, its four letters and the
          // blank at each end.
          const int last =
              columns[m] + static_cast<int>(bar.menus[m].title.size());
          if (e.column >= first && e.column <= last) hit = m + 1;
        }
        if (hit && hit != open) {
          openMenu(hit);
        } else {
          close();
        }
        continue;
      }
      if (open) {
        const Box box = MenuBox(bar, open);
        // The frame's top row gives -1 and its bottom row items.size(), so both fail the range
        // test below. Clicks on the frame, a separator or a disabled item leave the menu open.
        const int index = e.row - box.top - 1;
        const auto& items = bar.menus[open - 1].items;
        if (box.Contains(e.row, e.column)) {
          if (index >= 0 && index < static_cast<int>(items.size()) &&
              Selectable(items[index]))
            return chosen(open, index);
          continue;
        }
        close();
      }
      continue;
    }

    if (!open) {
      if (e.key == KeyF(10)) {
        openMenu(1);
      } else if (int m = menuOfLetter(AltLetter(e.key) ? AltLetter(e.key)
                                                       : e.key)) {
        openMenu(m);
      }
      continue;
    }

    const Menu& menu = bar.menus[open - 1];
    switch (e.key) {
      case kKeyEscape:
        close();
        continue;
      case kKeyLeft:
        openMenu(open == 1 ? menus : open - 1);
        continue;
      case kKeyRight:
        openMenu(open == menus ? 1 : open + 1);
        continue;
      case kKeyUp:
        item = StepItem(menu, item, -1);
        continue;
      case kKeyDown:
        item = StepItem(menu, item, 1);
        continue;
      case kKeyHome:
        item = StepItem(menu, -1, 1);
        continue;
      case kKeyEnd:
        // Stepping back from 0 tries the last item first.
        item = StepItem(menu, 0, -1);
        continue;
      case kKeyEnter:
        if (item >= 0) return chosen(open, item);
        continue;
      default:
        break;
    }
    // Alt with a letter is dealt with before the item letters, so it switches menus and cannot
    // choose an item; without a match the open menu stays.
    if (char letter = AltLetter(e.key)) {
      if (int m = menuOfLetter(letter)) openMenu(m);
      continue;
    }
    for (size_t i = 0; i < menu.items.size(); ++i) {
      if (Selectable(menu.items[i]) && SameLetter(e.key, menu.items[i].access))
        return chosen(open, static_cast<int>(i));
    }
  }
}

}  // namespace keld::toolkit
