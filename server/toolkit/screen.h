// The toolkit's screen: ncurses (wide-character build) started on the
// sysop's terminal or, for tests, on a terminal type writing into a file;
// the colour schemes; drawing of texts, fills and frames; and a text dump
// of the screen as the terminal shows it.
//
// Conventions: rows and columns are 1-based; colours are the 16 PC text
// colours (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 white, 8-15 their bright forms) on backgrounds 0-7; texts are CP437
// bytes, shown as the matching Unicode characters on a UTF-8 terminal.
// Line drawing uses ncurses' own line characters, which every terminal
// type knows how to show.
//
// The desktop (what lies under the dialogs) is drawn on the base layer;
// menus and dialogs draw in windows of their own above it, and closing one
// shows the base layer again.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/toolkit/keys.h"
#include "server/toolkit/layout.h"

namespace keld::toolkit {

struct Colour {
  int foreground = 7;
  int background = 0;
  bool operator==(const Colour&) const = default;
};

// The seven menu colours: normal text, background, access letter,
// disabled item, highlight text, highlight background, highlighted access
// letter.
struct MenuColours {
  int normalText = 0, background = 7, accessLetter = 15, disabled = 8;
  int highlightText = 7, highlightBackground = 0, highlightAccess = 15;
};

struct Scheme {
  bool colour = false;
  MenuColours menu;
  Colour dialog;        // alert and list box body and frame
  Colour button;        // a button without the focus
  Colour buttonFocus;   // the button Enter chooses
  Colour listEntry;     // list entries
  Colour listSelected;  // the selected list entry
  Colour scrollBar;
};

Scheme ColourScheme();
Scheme MonochromeScheme();

struct Toolkit {
  bool started = false;
  void* screen = nullptr;  // the ncurses SCREEN
  void* output = nullptr;  // FILE* opened for a test terminal
  void* input = nullptr;
  bool unicode = false;  // the locale is UTF-8: CP437 shown as Unicode
  KeySource* keys = nullptr;
  CursesKeySource terminalKeys;
  Scheme scheme = MonochromeScheme();
  std::vector<void*> layers;  // open windows above the base layer, lowest first
  // Repaints the base layer (after a change of the terminal's size).
  std::function<void()> redrawBase;
};

// Starts ncurses on the process's terminal (standard input and output).
// False with a message when there is no terminal or it is smaller than
// 80 x 25; the terminal is then left as it was.
bool StartToolkit(Toolkit& toolkit, std::string* error);
// Starts ncurses on a terminal of the given type and size whose output
// goes nowhere (tests read the screen back with ScreenRows); keys come
// from `keys`.
bool StartTestToolkit(Toolkit& toolkit, const char* terminalType, int rows,
                      int columns, KeySource* keys, std::string* error);
// Clears the screen in colour 7 on 0, hides the mouse and gives the
// terminal back as it was.
void StopToolkit(Toolkit& toolkit);

void SetScheme(Toolkit& toolkit, const Scheme& scheme);

// Reads the next event.  A change of size is handled here: while the
// terminal is too small the screen says so and waits; then the base layer
// is repainted and kKeyResize is returned so the caller repaints its own
// window.
InputEvent NextEvent(Toolkit& toolkit);

// ---- Drawing ----------------------------------------------------------
// `layer` is the window to draw in: nullptr for the base layer.

void PutText(Toolkit& toolkit, void* layer, int row, int column,
             std::string_view text, Colour colour);
void FillBox(Toolkit& toolkit, void* layer, const Box& box, Colour colour);
// A single-line frame around the edge of `box`.
void DrawFrame(Toolkit& toolkit, void* layer, const Box& box, Colour colour);
// A horizontal line across `box` at `row`, joined to the frame.
void DrawSeparator(Toolkit& toolkit, void* layer, const Box& box, int row,
                   Colour colour);
enum class Glyph {
  kVerticalLine,
  kUpArrow,
  kDownArrow,
  kTrack,
  kThumb,
  kCheckMark
};
void PutGlyph(Toolkit& toolkit, void* layer, int row, int column, Glyph glyph,
              Colour colour);

// A window above the base layer covering `box`, and its removal (which
// shows what lies under it again).
void* OpenLayer(Toolkit& toolkit, const Box& box);
void CloseLayer(Toolkit& toolkit, void* layer);
// Sends what was drawn to the terminal.
void ShowScreen(Toolkit& toolkit);

// ---- Reading the screen back (tests) ----------------------------------

// The screen as the terminal shows it, one text per row, UTF-8, line
// characters as Unicode box-drawing characters.
std::vector<std::string> ScreenRows(Toolkit& toolkit);
// The colour of one cell as the terminal shows it.
Colour CellColour(Toolkit& toolkit, int row, int column);
// The colours of the whole screen, one row per screen row.
std::vector<std::vector<Colour>> ScreenColours(Toolkit& toolkit);

// The Unicode character of a CP437 byte.
wchar_t Cp437Char(unsigned char byte);

}  // namespace keld::toolkit
