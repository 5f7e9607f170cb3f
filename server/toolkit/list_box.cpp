/*
 * Shows a modal list with OK and Cancel and returns the 1-based number of the chosen entry, or 0.
 * Each pass of the loop redraws the whole box from the selection, the first visible entry and the
 * focus, then handles one event. Changes of the selection go through one helper that also scrolls
 * the window, so the selected entry stays in view. ListBoxGeometry supplies the cells both for
 * drawing and for finding what a click hit.
 */
#include "server/toolkit/list_box.h"

#include <algorithm>
#include <cctype>

#include "common/text/text.h"
#include "server/toolkit/layout.h"

namespace keld::toolkit {

namespace {

// The order is the Tab order, and the steps modulo 3 in ListBox rely on these values.
enum Focus { kList, kOk, kCancel };

// Both labels must stay eight columns wide: ListBoxGeometry reserves that much, and clicks on
// either button are tested against the width of this one.
const char kOkLabel[] = "[  OK  ]";
const char kCancelLabel[] = "[Cancel]";

void DrawListBox(Toolkit& toolkit, void* layer, const ListBoxLayout& l,
                 const std::string& title,
                 const std::vector<std::string>& entries, int first,
                 int selected, int focus) {
  const Scheme& s = toolkit.scheme;
  const Box& box = l.box;
  FillBox(toolkit, layer, box, s.dialog);
  DrawFrame(toolkit, layer, box, s.dialog);
  const std::string heading = " " + title + " ";
  PutText(toolkit, layer, box.top,
          box.left +
              std::max(1, (box.Width() - static_cast<int>(heading.size())) / 2),
          Left(heading, box.Width() - 2), s.dialog);
  DrawFrame(toolkit, layer,
            {l.entries.top - 1, l.entries.left - 1, l.entries.bottom + 1,
             l.scrollColumn},
            s.dialog);

  const int count = static_cast<int>(entries.size());
  for (int r = 0; r < kListVisible; ++r) {
    const int index = first + r;
    // In an empty list selected stays 0, and the second test keeps the blank first row from being
    // lit.
    const bool lit = index == selected && index < count;
    PutText(toolkit, layer, l.entries.top + r, l.entries.left,
            ListEntryText(index < count ? entries[index] : "", l.width),
            lit ? s.listSelected : s.listEntry);
  }

  PutGlyph(toolkit, layer, l.entries.top, l.scrollColumn, Glyph::kUpArrow,
           s.scrollBar);
  PutGlyph(toolkit, layer, l.entries.bottom, l.scrollColumn, Glyph::kDownArrow,
           s.scrollBar);
  const int track = kListVisible - 2;
  const int thumb = ScrollThumbOffset(selected, count, track);
  for (int r = 0; r < track; ++r) {
    PutGlyph(toolkit, layer, l.entries.top + 1 + r, l.scrollColumn,
             count > 0 && r == thumb ? Glyph::kThumb : Glyph::kTrack,
             s.scrollBar);
  }

  PutText(toolkit, layer, l.okRow, l.buttonColumn, kOkLabel,
          focus == kOk ? s.buttonFocus : s.button);
  PutText(toolkit, layer, l.cancelRow, l.buttonColumn, kCancelLabel,
          focus == kCancel ? s.buttonFocus : s.button);
}

int NextWithLetter(const std::vector<std::string>& entries, int selected,
                   int key) {
  const int count = static_cast<int>(entries.size());
  // The search begins after the selected entry and reaches that entry last, so repeating a letter
  // steps through its matches: in Alpha, Beta, Apple, the key A goes from 0 to 2 and then back to
  // 0.
  for (int i = 1; i <= count; ++i) {
    const int k = (selected + i) % count;
    const std::string text = TrimLeft(entries[k]);
    if (!text.empty() &&
        std::tolower(static_cast<unsigned char>(text[0])) == std::tolower(key))
      return k;
  }
  return selected;
}

}  // namespace

int ListBox(Toolkit& toolkit, const std::string& title,
            const std::vector<std::string>& entries, int width) {
  const ListBoxLayout l = ListBoxGeometry(width);
  const int count = static_cast<int>(entries.size());
  const int track = kListVisible - 2;
  int selected = 0, first = 0, focus = kList;
  int lastClicked = -1;  // the entry a first click selected

  void* layer = OpenLayer(toolkit, l.box);
  auto finish = [&](int result) {
    CloseLayer(toolkit, layer);
    return result;
  };
  auto chooseSelected = [&]() { return finish(count > 0 ? selected + 1 : 0); };
  auto moveTo = [&](int index) {
    // An empty list would give clamp an upper bound of -1, below its lower bound, which is
    // undefined.
    if (count == 0) return;
    selected = std::clamp(index, 0, count - 1);
    first = FirstVisibleEntry(first, selected, count, kListVisible);
  };

  while (true) {
    DrawListBox(toolkit, layer, l, title, entries, first, selected, focus);
    ShowScreen(toolkit);
    const InputEvent e = NextEvent(toolkit);
    // A key between two clicks breaks the pair, so the next click on the entry selects it again
    // and does not choose it.
    if (e.key != kKeyMouse) lastClicked = -1;
    switch (e.key) {
      case kKeyEscape:
        return finish(0);
      case kKeyEnter:
        return focus == kCancel ? finish(0) : chooseSelected();
      case kKeyTab:
        focus = (focus + 1) % 3;
        continue;
      case kKeyBackTab:
        // Two steps forward among three are one step back.
        focus = (focus + 2) % 3;
        continue;
      case kKeyUp:
        moveTo(selected - 1);
        continue;
      case kKeyDown:
        moveTo(selected + 1);
        continue;
      case kKeyPageUp:
        moveTo(selected - kListVisible);
        continue;
      case kKeyPageDown:
        moveTo(selected + kListVisible);
        continue;
      case kKeyHome:
        moveTo(0);
        continue;
      case kKeyEnd:
        moveTo(count - 1);
        continue;
      case kKeyMouse:
        break;
      default:
        if (e.key > 32 && e.key < 127 && count > 0)
          moveTo(NextWithLetter(entries, selected, e.key));
        continue;
    }

    // A click.
    const int okEnd = l.buttonColumn + static_cast<int>(sizeof kOkLabel) - 2;
    // okEnd is the last column of the label: sizeof counts the closing null, so 9 - 2 = 7 is added
    // to the first column.
    if (e.column >= l.buttonColumn && e.column <= okEnd) {
      if (e.row == l.okRow) return chooseSelected();
      if (e.row == l.cancelRow) return finish(0);
    }
    if (l.entries.Contains(e.row, e.column)) {
      // The row is taken relative to the scrolled window: with first at 3 and entries from row 7,
      // a click on row 9 gives index 5.
      const int index = first + e.row - l.entries.top;
      if (index < count) {
        if (index == lastClicked) return chooseSelected();
        focus = kList;
        moveTo(index);
        lastClicked = index;
      }
      continue;
    }
    lastClicked = -1;
    if (e.column == l.scrollColumn && e.row >= l.entries.top &&
        e.row <= l.entries.bottom) {
      // The arrows take the end rows, so the track begins one row lower. Index 12 of 26 entries
      // puts the thumb on row 7 + 1 + 4 = 12, and a click right on it moves nothing.
      const int thumbRow =
          l.entries.top + 1 + ScrollThumbOffset(selected, count, track);
      if (e.row == l.entries.top) {
        moveTo(selected - 1);
      } else if (e.row == l.entries.bottom) {
        moveTo(selected + 1);
      } else if (e.row < thumbRow) {
        moveTo(selected - kListVisible);
      } else if (e.row > thumbRow) {
        moveTo(selected + kListVisible);
      }
    }
  }
}

}  // namespace keld::toolkit
