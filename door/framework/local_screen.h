// The sysop's local screen: an 80x25 cell model (CP437 character and
// attribute byte) with two windows, fed by an ANSI parser.
//
// Rows and columns are screen coordinates counted from 1.  Window 1 holds
// rows 1-23, window 2 rows 24-25; each has its own cursor, attribute,
// saved cursor and parser state, wraps at column 80 and scrolls inside its
// own rows only.  Attribute = background * 16 + foreground; bit 7 blinks.
// The model never touches a terminal: the renderer of local_console.h
// shows it, and tests read it cell by cell.
//
// Wrapping is immediate, as on the PC: the character written in column 80
// moves the cursor to column 1 of the next row at once (scrolling the
// window when that row was its last), so a full 80-column row followed by
// CR LF leaves an empty row.  A window number other than 2 means window 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/framework/ansi_parser.h"

namespace keld {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

struct ScreenWindow {
  int top = 1, bottom = 23;  // rows of the window
  int row = 1, column = 1;   // cursor
  uint8_t attr = 7;
  int savedRow = 1, savedColumn = 1;
  // Reverse video (SGR 7) is on: attr holds foreground and background
  // swapped, so that colour changes go to the swapped places and SGR 27
  // can swap them back.
  bool inverse = false;
  AnsiParser parser;
};

struct LocalScreen {
  Cell cells[kScreenRows][kScreenColumns];
  ScreenWindow windows[2];
  bool cursorVisible = true;
  int bells = 0;           // BEL characters met (the local beep)
  uint32_t dirtyRows = 0;  // bit r-1 set when row r changed
  int activeWindow = 1;    // whose cursor the renderer shows
};

// Clears the screen, defines window 1 (rows 1-23) and window 2 (24-25),
// attribute 7, cursors at the top left of each window.
void InitLocalScreen(LocalScreen& screen);

// Writes bytes to a window (1 or 2) at its cursor in its attribute, with
// control characters and ANSI sequences interpreted.
void ScreenWrite(LocalScreen& screen, int window, std::string_view bytes);

void ScreenSetAttribute(LocalScreen& screen, int window, uint8_t attr);
// Moves a window's cursor; a row outside the window becomes the nearest
// row of the window, a column outside 1-80 the nearest of 1 and 80.
void ScreenMoveCursor(LocalScreen& screen, int window, int row, int column);
// Clears a window in its current attribute and homes its cursor.
void ScreenClearWindow(LocalScreen& screen, int window);

// The cell operations that the ANSI parser (ansi_parser.cpp) calls; they
// act on one window and never leave its rows.
ScreenWindow& ScreenWindowOf(LocalScreen& screen, int window);
// Puts characters at the cursor as they are (no control characters
// interpreted) and moves the cursor on, wrapping and scrolling.
void ScreenPutText(LocalScreen& screen, int window, std::string_view text);
void ScreenCarriageReturn(LocalScreen& screen, int window);
// Next row; at the window's last row the window scrolls up one row.
void ScreenLineFeed(LocalScreen& screen, int window);
void ScreenBackspace(LocalScreen& screen, int window);
// What back space, blank, back space `count` times do, in one step (an
// answer rubbed out).
void ScreenRubOut(LocalScreen& screen, int window, int count);
// To the next tab stop (columns 9, 17, ... 73), at most column 80.
void ScreenTab(LocalScreen& screen, int window);
// Moves the cursor by a number of rows and columns, stopping at the edges
// of the window (no scrolling).
void ScreenMoveCursorBy(LocalScreen& screen, int window, int rows, int columns);
// Scrolls the window's rows up by one; the new last row is blank in the
// window's attribute.
void ScreenScrollUp(LocalScreen& screen, int window);
// Erase in display: 0 cursor to end of window, 1 start of window to the
// cursor, 2 whole window (and home the cursor).  The cursor stays
// otherwise.  Blanks in the window's attribute.
void ScreenEraseDisplay(LocalScreen& screen, int window, int mode);
// Erase in line: 0 cursor to end of row, 1 start of row to the cursor,
// 2 the whole row.  The cursor stays.
void ScreenEraseLine(LocalScreen& screen, int window, int mode);
void ScreenSaveCursor(LocalScreen& screen, int window);
void ScreenRestoreCursor(LocalScreen& screen, int window);

// Test and renderer helpers.
std::string ScreenRowText(const LocalScreen& screen, int row);  // 80 bytes
// Character and attribute of a cell, 0 for a position outside the screen.
uint8_t ScreenCharAt(const LocalScreen& screen, int row, int column);
uint8_t ScreenAttrAt(const LocalScreen& screen, int row, int column);
// The whole screen as 25 lines of text, each ended by "\n", trailing
// blanks removed.
std::string ScreenDump(const LocalScreen& screen);

}  // namespace keld
