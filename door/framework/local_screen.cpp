// The cell model of the local screen and its window operations.  Every
// operation keeps a window's cursor inside the window's rows and columns
// 1-80, and touches no cell outside the window; rows it changes are marked
// in dirtyRows for the renderer.
#include "door/framework/local_screen.h"

#include <algorithm>
#include <cstring>

namespace keld {
namespace {

// Row 1 is bit 0 and row 25 bit 24. The row must already be valid, as a negative shift is
// undefined.
uint32_t RowBit(int row) { return 1u << (row - 1); }

void MarkRows(LocalScreen& screen, int first, int last) {
  for (int r = first; r <= last; ++r) screen.dirtyRows |= RowBit(r);
}

// Both columns count from 1 and are included: 1 to 80 fills indexes 0 to 79. Nothing is clamped
// here, so callers put the cursor inside first.
void FillCells(LocalScreen& screen, int row, int firstColumn, int lastColumn,
               uint8_t attr) {
  Cell* cells = screen.cells[row - 1];
  std::fill(cells + firstColumn - 1, cells + lastColumn, Cell{' ', attr});
  screen.dirtyRows |= RowBit(row);
}

// A cursor moved by hand (a field set directly) is put back inside.
void KeepInside(ScreenWindow& w) {
  w.row = std::clamp(w.row, w.top, w.bottom);
  w.column = std::clamp(w.column, 1, kScreenColumns);
}

// The column is left alone; a caller that wraps sets it to 1 itself. On the last row the cells
// move up and the cursor stays.
void NextRow(LocalScreen& screen, int window, ScreenWindow& w) {
  if (w.row < w.bottom)
    ++w.row;
  else
    ScreenScrollUp(screen, window);
}

}  // namespace

ScreenWindow& ScreenWindowOf(LocalScreen& screen, int window) {
  return screen.windows[window == 2 ? 1 : 0];
}

void InitLocalScreen(LocalScreen& screen) {
  // The struct's defaults already describe window 1, so only window 2 needs its rows set
  // afterwards.
  screen = LocalScreen{};
  ScreenWindow& status = screen.windows[1];
  status.top = status.row = status.savedRow = 24;
  status.bottom = 25;
  // Bits 0 to 24, so that the renderer takes all 25 rows as changed after a reset.
  screen.dirtyRows = (1u << kScreenRows) - 1;
}

void ScreenWrite(LocalScreen& screen, int window, std::string_view bytes) {
  AnsiParse(screen, window, bytes);
}

void ScreenSetAttribute(LocalScreen& screen, int window, uint8_t attr) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  w.attr = attr;
  // The attribute given is in plain order. With the flag left on, later colour changes would go to
  // the swapped halves.
  w.inverse = false;
}

void ScreenMoveCursor(LocalScreen& screen, int window, int row, int column) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  w.row = row;
  w.column = column;
  KeepInside(w);
}

void ScreenClearWindow(LocalScreen& screen, int window) {
  ScreenEraseDisplay(screen, window, 2);
}

void ScreenPutText(LocalScreen& screen, int window, std::string_view text) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  KeepInside(w);
  // A row's share of the text at a time: the cells up to column 80, then
  // the wrap.
  while (!text.empty()) {
    // At least 1, because the column is never above 80 here, so each pass takes some text. From
    // column 75 there is room for 6 characters.
    const size_t room = static_cast<size_t>(kScreenColumns - w.column + 1);
    const size_t n = std::min(room, text.size());
    Cell* cell = screen.cells[w.row - 1] + (w.column - 1);
    for (size_t i = 0; i < n; ++i)
      cell[i] = Cell{static_cast<uint8_t>(text[i]), w.attr};
    screen.dirtyRows |= RowBit(w.row);
    text.remove_prefix(n);
    w.column += static_cast<int>(n);
    // Column 81 is never left standing: the wrap comes with the character in column 80, even when
    // no text follows.
    if (w.column > kScreenColumns) {
      w.column = 1;
      NextRow(screen, window, w);
    }
  }
}

void ScreenCarriageReturn(LocalScreen& screen, int window) {
  ScreenWindowOf(screen, window).column = 1;
}

void ScreenLineFeed(LocalScreen& screen, int window) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  KeepInside(w);
  NextRow(screen, window, w);
}

// Moves only, erasing nothing; in column 1 it stays there and does not go up a row.
void ScreenBackspace(LocalScreen& screen, int window) {
  ScreenMoveCursorBy(screen, window, 0, -1);
}

void ScreenRubOut(LocalScreen& screen, int window, int count) {
  if (count <= 0) return;
  ScreenWindow& w = ScreenWindowOf(screen, window);
  KeepInside(w);
  // Smaller than the column means the first blanked column is at least 1: from column 30, a count
  // of 10 blanks columns 20-29 and leaves the cursor on 20.
  if (count < w.column) {
    // Each back space stays on the row and no blank reaches the last
    // column's wrap: the cells left of the cursor blanked, the cursor on
    // the first of them.
    const int from = w.column - count;
    Cell* cell = screen.cells[w.row - 1] + (from - 1);
    for (int i = 0; i < count; ++i) cell[i] = Cell{' ', w.attr};
    screen.dirtyRows |= RowBit(w.row);
    w.column = from;
    return;
  }
  // The count reaches past column 1, where a back space has no effect. From column 30 with a count
  // of 30, the last round blanks column 1 a second time and ends there.
  for (int i = 0; i < count; ++i) {
    ScreenBackspace(screen, window);
    ScreenPutText(screen, window, " ");
    ScreenBackspace(screen, window);
  }
}

void ScreenTab(LocalScreen& screen, int window) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  KeepInside(w);
  // Column 8 goes to 9 and column 9 to 17. From 73 on the sum is 81, cut to 80, so a tab never
  // wraps. No cell is written.
  w.column = std::min(((w.column - 1) / 8 + 1) * 8 + 1, kScreenColumns);
}

void ScreenMoveCursorBy(LocalScreen& screen, int window, int rows,
                        int columns) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  w.row += rows;
  w.column += columns;
  KeepInside(w);
}

// Works on the cells alone: the cursor keeps its row, which NextRow relies on. The move is a
// memmove because source and target rows overlap, and a window of one row has nothing to move.
void ScreenScrollUp(LocalScreen& screen, int window) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  if (w.bottom > w.top)
    std::memmove(screen.cells[w.top - 1], screen.cells[w.top],
                 sizeof screen.cells[0] * (w.bottom - w.top));
  FillCells(screen, w.bottom, 1, kScreenColumns, w.attr);
  // Every row of the window now shows its neighbour's text, while FillCells has marked just the
  // last.
  MarkRows(screen, w.top, w.bottom);
}

// The cursor's own cell is erased in modes 0 and 1 alike. Any other mode than 0, 1 and 2 erases
// nothing.
void ScreenEraseDisplay(LocalScreen& screen, int window, int mode) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  KeepInside(w);
  if (mode == 0) {
    FillCells(screen, w.row, w.column, kScreenColumns, w.attr);
    for (int r = w.row + 1; r <= w.bottom; ++r)
      FillCells(screen, r, 1, kScreenColumns, w.attr);
  } else if (mode == 1) {
    for (int r = w.top; r < w.row; ++r)
      FillCells(screen, r, 1, kScreenColumns, w.attr);
    FillCells(screen, w.row, 1, w.column, w.attr);
  } else if (mode == 2) {
    for (int r = w.top; r <= w.bottom; ++r)
      FillCells(screen, r, 1, kScreenColumns, w.attr);
    w.row = w.top;
    w.column = 1;
  }
}

void ScreenEraseLine(LocalScreen& screen, int window, int mode) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  KeepInside(w);
  if (mode == 0)
    FillCells(screen, w.row, w.column, kScreenColumns, w.attr);
  else if (mode == 1)
    FillCells(screen, w.row, 1, w.column, w.attr);
  else if (mode == 2)
    FillCells(screen, w.row, 1, kScreenColumns, w.attr);
}

// One place per window, overwritten by the next save; the attribute is not kept with it.
void ScreenSaveCursor(LocalScreen& screen, int window) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  w.savedRow = w.row;
  w.savedColumn = w.column;
}

// With no save before it, this goes to the window's top left, as InitLocalScreen set it.
void ScreenRestoreCursor(LocalScreen& screen, int window) {
  ScreenWindow& w = ScreenWindowOf(screen, window);
  w.row = w.savedRow;
  w.column = w.savedColumn;
  KeepInside(w);
}

// The bytes are the stored CP437 characters, not converted. A row outside 1-25 gives an empty
// string instead of 80 bytes.
std::string ScreenRowText(const LocalScreen& screen, int row) {
  std::string text;
  if (row < 1 || row > kScreenRows) return text;
  text.reserve(kScreenColumns);
  for (const Cell& cell : screen.cells[row - 1])
    text.push_back(static_cast<char>(cell.ch));
  return text;
}

uint8_t ScreenCharAt(const LocalScreen& screen, int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
    return 0;
  return screen.cells[row - 1][column - 1].ch;
}

// 0 is also a real attribute, black on black, so the result alone does not tell a position outside
// the screen.
uint8_t ScreenAttrAt(const LocalScreen& screen, int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
    return 0;
  return screen.cells[row - 1][column - 1].attr;
}

std::string ScreenDump(const LocalScreen& screen) {
  std::string dump;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string line = ScreenRowText(screen, r);
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    dump += line;
    dump += '\n';
  }
  return dump;
}

}  // namespace keld
