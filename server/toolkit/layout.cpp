/*
 * Computes where boxes, text lines, buttons, list entries and menu titles go, and maps a column
 * back to a button, from the arguments and the layout constants alone. No state is kept between
 * calls, so a caller holds values such as the first visible entry and passes them in again. Screen
 * cells count from 1, while entry indexes, text positions and thumb offsets count from 0.
 */
#include "server/toolkit/layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/text/text.h"

namespace keld::toolkit {

bool ScreenLargeEnough(int rows, int columns) {
  return rows >= kScreenRows && columns >= kScreenColumns;
}

std::string ScreenTooSmallText(int rows, int columns) {
  return "This screen needs a terminal of at least " +
         std::to_string(kScreenColumns) + " x " + std::to_string(kScreenRows) +
         " characters; this one is " + std::to_string(columns) + " x " +
         std::to_string(rows) + ".";
}

Box AlertFrame(const Box& inside) {
  return {inside.top - 1, inside.left - 1, inside.bottom + 1, inside.right + 1};
}

std::vector<std::string> AlertTextLines(std::string_view text, int width,
                                        int maxLines) {
  std::vector<std::string> lines;
  // With a width of 0 the hard break below would remove nothing and loop forever.
  if (width < 1 || maxLines < 1) return lines;
  const size_t w = static_cast<size_t>(width);
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    std::string_view piece = text.substr(start, bar == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : bar - start);
    // Break a long piece at its last blank within the width.
    do {
      // The loop body runs once even for an empty piece, which is how "||" gives an empty line.
      if (piece.size() <= w) {
        lines.emplace_back(piece);
        piece = {};
        break;
      }
      // The search starts at index w, one past the width, because the blank itself is not kept:
      // "one two" at width 3 finds index 3 and keeps "one". A blank at index 0 would give an empty
      // line, so it counts as none.
      size_t cut = piece.rfind(' ', w);
      if (cut == std::string_view::npos || cut == 0) {
        lines.emplace_back(piece.substr(0, w));
        piece.remove_prefix(w);
      } else {
        lines.emplace_back(piece.substr(0, cut));
        piece.remove_prefix(cut + 1);
      }
    } while (!piece.empty());
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (lines.size() > static_cast<size_t>(maxLines)) lines.resize(maxLines);
  return lines;
}

std::string ButtonLabel(std::string_view caption) {
  return "[ " + std::string(caption) + " ]";
}

std::vector<ButtonPlace> PlaceButtons(const std::vector<std::string>& captions,
                                      int left, int right) {
  std::vector<ButtonPlace> buttons;
  for (size_t i = 0; i < captions.size() && i < 3; ++i) {
    if (!captions[i].empty())
      buttons.push_back({static_cast<int>(i) + 1, ButtonLabel(captions[i]), 0});
  }
  if (buttons.empty()) buttons.push_back({1, ButtonLabel("OK"), 0});
  int total = 0;
  for (const auto& b : buttons) total += static_cast<int>(b.label.size());
  total += 2 * (static_cast<int>(buttons.size()) - 1);
  // YES and NO take 7 + 2 + 6 = 15 columns; within 1 to 40 they begin at 1 + 25 / 2 = 13 and at
  // 22. A row wider than the box starts at left and runs past right.
  int column = left + std::max(0, (right - left + 1 - total) / 2);
  for (auto& b : buttons) {
    b.column = column;
    column += static_cast<int>(b.label.size()) + 2;
  }
  return buttons;
}

int ButtonAt(const std::vector<ButtonPlace>& buttons, int column) {
  for (const auto& b : buttons) {
    if (column >= b.column &&
        column < b.column + static_cast<int>(b.label.size()))
      return b.number;
  }
  return 0;
}

int ClampListWidth(int width) {
  return std::clamp(width, kListMinWidth, kListMaxWidth);
}

ListBoxLayout ListBoxGeometry(int width) {
  ListBoxLayout l;
  l.width = ClampListWidth(width);
  // The 14 extra columns are three before the entries and eleven after them. Width 20 gives a box
  // from 23 to 56, entries from 26 to 45, the scroll bar at 46 and buttons from 48 to 55.
  const int boxWidth = l.width + 14;
  // Centred: 40 minus half the width, rounded half away from zero.
  const int left = static_cast<int>(std::lround(40.0 - boxWidth / 2.0));
  const int height = kListVisible + 4;
  const int top = (kScreenRows - height) / 2 + 1;
  l.box = {top, left, top + height - 1, left + boxWidth - 1};
  // Columns: frame, blank, inner frame, entries, scroll bar, blank,
  // buttons (8 columns), frame.
  l.entries = {top + 2, left + 3, top + 1 + kListVisible, left + 2 + l.width};
  l.scrollColumn = l.entries.right + 1;
  l.buttonColumn = l.scrollColumn + 2;
  l.okRow = top + 3;
  l.cancelRow = top + 5;
  return l;
}

std::string ListEntryText(std::string_view entry, int width) {
  return FixedWidth(entry, static_cast<size_t>(std::max(0, width)));
}

int FirstVisibleEntry(int first, int selected, int count, int visible) {
  if (count <= visible) return 0;
  if (selected < first) first = selected;
  if (selected >= first + visible) first = selected - visible + 1;
  // With 26 entries and 12 rows the window may start at 14 at the latest, so that no blank rows
  // follow the last entry.
  return std::clamp(first, 0, count - visible);
}

int ScrollThumbOffset(int selected, int count, int track) {
  if (track <= 1 || count <= 1) return 0;
  selected = std::clamp(selected, 0, count - 1);
  // Multiplying before dividing keeps the precision: index 12 of 26 entries on 10 cells gives 12 *
  // 9 / 25 = 4, and the last index lands exactly on track - 1.
  return static_cast<int>(static_cast<long>(selected) * (track - 1) /
                          (count - 1));
}

int AccessIndex(std::string_view text, char letter) {
  // The exact match comes first so that a capital in a later word wins over the same small letter
  // earlier in the text.
  size_t exact = text.find(letter);
  if (exact != std::string_view::npos) return static_cast<int>(exact);
  const int want = std::tolower(static_cast<unsigned char>(letter));
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) == want)
      return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> MenuTitleColumns(const std::vector<std::string>& titles) {
  std::vector<int> columns;
  int column = 3;
  for (const auto& t : titles) {
    columns.push_back(column);
    column += static_cast<int>(t.size()) + 2;
  }
  return columns;
}

Box PullDownBox(int titleColumn, int itemCount, int inside) {
  const int width = inside + 2;
  int left = std::max(1, titleColumn - 1);
  if (left + width - 1 > kScreenColumns)
    left = std::max(1, kScreenColumns - width + 1);
  return {kMenuBarRow + 1, left, kMenuBarRow + 2 + itemCount, left + width - 1};
}

}  // namespace keld::toolkit
