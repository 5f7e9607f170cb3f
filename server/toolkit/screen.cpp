/*
 * Puts the toolkit's 1-based cells and PC colours onto ncurses windows. Drawing calls change only
 * a window's contents; ShowScreen then stacks the base window and the open layers, lowest first,
 * and sends the result as one update. InitColourPairs, Rendition and CellColour share one
 * numbering of colour pairs and must be changed together. One of the two start functions has to
 * succeed before anything is drawn or read, and StopToolkit releases the layers, the ncurses
 * screen and the test files.
 */
#include "server/toolkit/screen.h"

#include <curses.h>
#include <langinfo.h>  // the terminal's character set, for the line characters
#include <unistd.h>  // ncurses owns this terminal; the toolkit checks it itself

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/host/child_process.h"
#include "common/text/cp437.h"

namespace keld::toolkit {

namespace {

// PC colour numbers to the terminal's.
const short kCursesColour[8] = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                COLOR_YELLOW, COLOR_WHITE};

// How colours reach the terminal: 2 = sixteen foregrounds as colours,
// 1 = eight colours with bold for the bright ones, 0 = no colours (light
// backgrounds shown reversed).  Pairs are numbered 1 + background * 16 +
// foreground (or * 8 with eight colours), so a cell's pair tells its PC
// colours back.  A terminal of eight colours has 64 pairs, 0 to 63, and
// pair 0 cannot be set (the Linux console, xterm, screen): there the
// numbers are background * 8 + foreground, and pair 0, black on black, is
// given its colours as the terminal's default.
int ColourModel() {
  if (!has_colors()) return 0;
  // The highest pair is 1 + 7 * 16 + 15 = 128, and since numbering starts at 0 that takes at least
  // 129 pairs.
  if (COLORS >= 16 && COLOR_PAIRS > 128) return 2;
  if (COLORS >= 8 && COLOR_PAIRS >= 64) return 1;
  return 0;
}

// The first pair number of the eight-colour model: 1, or 0 where the
// terminal has no 65th pair.
int EightColourBase() { return COLOR_PAIRS > 64 ? 1 : 0; }

void InitColourPairs() {
  if (!has_colors()) return;
  // start_color sets COLORS and COLOR_PAIRS, which ColourModel reads, so it has to come first.
  start_color();
  const int model = ColourModel();
  if (model == 1 && EightColourBase() == 0)
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < (model == 2 ? 16 : 8); ++fg) {
      // PC and terminal order the colours differently, so the low three bits go through the table
      // and brightness is added afterwards: PC colour 12 is red (4) made bright, which gives
      // COLOR_RED + 8 = 9.
      short f = kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0);
      if (model == 2) {
        init_pair(static_cast<short>(1 + bg * 16 + fg), f, kCursesColour[bg]);
      } else if (model == 1) {
        const int pair = EightColourBase() + bg * 8 + fg;
        if (pair > 0) init_pair(static_cast<short>(pair), f, kCursesColour[bg]);
      }
    }
  }
}

// Turns a PC colour into attributes and a pair number, clamping values out of range. For 15 on 1,
// sixteen colours give pair 1 + 16 + 15 = 32; eight colours with base 1 give pair 1 + 8 + 7 = 16
// plus bold.
void Rendition(Colour c, attr_t& attr, short& pair) {
  const int fg = std::clamp(c.foreground, 0, 15);
  const int bg = std::clamp(c.background, 0, 7);
  attr = A_NORMAL;
  pair = 0;
  switch (ColourModel()) {
    case 2:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case 1:
      pair = static_cast<short>(EightColourBase() + bg * 8 + (fg & 7));
      if (fg >= 8) attr |= A_BOLD;
      break;
    default:
      // Black and blue backgrounds count as dark and stay unreversed. That keeps a selected entry
      // (15 on 1) distinct from its neighbours (0 on 3) without any colour.
      if (bg >= 2) attr |= A_REVERSE;
      if (fg >= 8) attr |= A_BOLD;
      break;
  }
}

WINDOW* Layer(void* layer) {
  return layer ? static_cast<WINDOW*>(layer) : stdscr;
}

// The window position of a screen cell; false when it lies outside.
bool Place(WINDOW* w, int row, int column, int& y, int& x) {
  // Callers give screen positions for layers too, and the window's origin is subtracted here: in a
  // layer starting at screen row 5, getbegy is 4 and row 6 becomes y = 1.
  y = row - 1 - getbegy(w);
  x = column - 1 - getbegx(w);
  return y >= 0 && x >= 0 && y < getmaxy(w) && x < getmaxx(w);
}

void Setup(Toolkit& toolkit) {
  // nl_langinfo reports the locale the process has set, so setlocale must have run before the
  // toolkit starts for UTF-8 to be recognised.
  const char* codeset = nl_langinfo(CODESET);
  toolkit.unicode = codeset && std::strcmp(codeset, "UTF-8") == 0;
  raw();  // Ctrl-C is a key, not the end of a half-written file
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // ncurses waits this many milliseconds to tell a lone Escape from the start of a key sequence; a
  // short wait makes Escape respond promptly.
  set_escdelay(25);
  curs_set(0);
  InitColourPairs();
  // ncurses reports the mouse wheel as buttons 4 and 5, but not every build defines
  // BUTTON5_PRESSED.
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED |
                BUTTON4_PRESSED
#ifdef BUTTON5_PRESSED
                | BUTTON5_PRESSED
#endif
            ,
            nullptr);
  // With no click interval, a press is reported at once instead of being held back to see whether
  // it becomes a click.
  mouseinterval(0);
  toolkit.started = true;
  // A key source already set is kept. Otherwise keys points into this same Toolkit object, so the
  // object must not be copied or moved once started.
  toolkit.keys = toolkit.keys ? toolkit.keys : &toolkit.terminalKeys;
  erase();
  refresh();
}

void AppendUtf8(std::string& out, wchar_t wc) {
  unsigned long c = static_cast<unsigned long>(wc);
  // The length follows from the code's range. The horizontal line U+2500 takes three bytes: E2,
  // 94, 80.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The line characters of the terminal's alternate set, as Unicode.
wchar_t AlternateChar(wchar_t c) {
  switch (c) {
    case 'q':
      return 0x2500;
    case 'x':
      return 0x2502;
    case 'l':
      return 0x250C;
    case 'k':
      return 0x2510;
    case 'm':
      return 0x2514;
    case 'j':
      return 0x2518;
    case 't':
      return 0x251C;
    case 'u':
      return 0x2524;
    case 'w':
      return 0x252C;
    case 'v':
      return 0x2534;
    case 'n':
      return 0x253C;
    case '-':
      return 0x2191;
    case '.':
      return 0x2193;
    case ',':
      return 0x2190;
    case '+':
      return 0x2192;
    case 'a':
      return 0x2592;
    case '0':
      return 0x2588;
    default:
      return c;
  }
}

// Without a UTF-8 locale the CP437 line characters are drawn with the
// terminal's own line set.
const cchar_t* LineCharOfCp437(unsigned char byte) {
  // The three shades share one checkerboard. A null result sends PutText on to its ordinary path,
  // where other bytes outside printable ASCII, such as the double-line characters, become '?'.
  switch (byte) {
    case 0xB3:
      return WACS_VLINE;
    case 0xC4:
      return WACS_HLINE;
    case 0xDA:
      return WACS_ULCORNER;
    case 0xBF:
      return WACS_URCORNER;
    case 0xC0:
      return WACS_LLCORNER;
    case 0xD9:
      return WACS_LRCORNER;
    case 0xC3:
      return WACS_LTEE;
    case 0xB4:
      return WACS_RTEE;
    case 0xC2:
      return WACS_TTEE;
    case 0xC1:
      return WACS_BTEE;
    case 0xC5:
      return WACS_PLUS;
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return WACS_CKBOARD;
    case 0xDB:
      return WACS_BLOCK;
    default:
      return nullptr;
  }
}

void ShowTooSmall() {
  // Zero sizes make a window that covers the whole terminal. It is not entered in toolkit.layers,
  // and deleting it leaves the notice on the terminal until NextEvent repaints.
  WINDOW* notice = newwin(0, 0, 0, 0);
  if (!notice) return;
  attr_t attr = A_NORMAL;
  short pair = 0;
  Rendition(Colour{7, 0}, attr, pair);
  wattr_set(notice, attr, pair, nullptr);
  werase(notice);
  auto lines = AlertTextLines(ScreenTooSmallText(LINES, COLS),
                              std::max(1, COLS), std::max(1, LINES));
  for (size_t i = 0; i < lines.size(); ++i)
    mvwaddnstr(notice, static_cast<int>(i), 0, lines[i].c_str(), COLS);
  wrefresh(notice);
  delwin(notice);
}

}  // namespace

wchar_t Cp437Char(unsigned char byte) {
  return static_cast<wchar_t>(Cp437ToUnicode(byte));
}

Scheme ColourScheme() {
  Scheme s;
  s.colour = true;
  // The values are positional, in the field order of MenuColours: black on cyan, access letter 15,
  // disabled 8, then highlighting in 15 on red with access letter 14. Reordering those fields
  // would change the scheme without a compile error.
  s.menu = {0, 3, 15, 8, 15, 4, 14};
  s.dialog = {0, 7};
  s.button = {0, 3};
  s.buttonFocus = {15, 1};
  s.listEntry = {0, 3};
  s.listSelected = {15, 1};
  s.scrollBar = {1, 7};
  return s;
}

Scheme MonochromeScheme() {
  Scheme s;
  s.colour = false;
  // Backgrounds are 0 or 7 throughout, so on a terminal without colours Rendition shows ordinary
  // items reversed and the highlighted one plain.
  s.menu = {0, 7, 15, 8, 7, 0, 15};
  s.dialog = {0, 7};
  s.button = {0, 7};
  s.buttonFocus = {15, 0};
  s.listEntry = {0, 7};
  s.listSelected = {15, 0};
  s.scrollBar = {0, 7};
  return s;
}

bool StartToolkit(Toolkit& toolkit, std::string* error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    if (error) *error = "the screen needs a terminal";
    return false;
  }
  // newterm returns null for an unknown terminal type, where initscr would end the process.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (!screen) {
    if (error) *error = "unknown terminal type (TERM)";
    return false;
  }
  set_term(screen);
  // The size is checked before the toolkit is touched, so after a failure started is still false
  // and StopToolkit does nothing.
  if (!ScreenLargeEnough(LINES, COLS)) {
    if (error) *error = ScreenTooSmallText(LINES, COLS);
    endwin();
    delscreen(screen);
    return false;
  }
  toolkit.screen = screen;
  Setup(toolkit);
  return true;
}

bool StartTestToolkit(Toolkit& toolkit, const char* terminalType, int rows,
                      int columns, KeySource* keys, std::string* error) {
  FILE* out = std::fopen(kNullDevice, "w");
  FILE* in = std::fopen(kNullDevice, "r");
  // newterm runs only when both files opened; the failure branch closes whichever one did.
  SCREEN* screen = out && in ? newterm(terminalType, out, in) : nullptr;
  if (!screen) {
    if (error) *error = std::string("cannot start terminal ") + terminalType;
    if (out) std::fclose(out);
    if (in) std::fclose(in);
    return false;
  }
  set_term(screen);
  // The null device has no window size to ask for, so the requested one is imposed before Setup
  // paints the first screen.
  resizeterm(rows, columns);
  toolkit.screen = screen;
  toolkit.output = out;
  toolkit.input = in;
  // Set before Setup, which would otherwise select the terminal's own key source; a null pointer
  // still leads to that.
  toolkit.keys = keys;
  Setup(toolkit);
  return true;
}

void StopToolkit(Toolkit& toolkit) {
  if (!toolkit.started) return;
  // Windows belong to the ncurses screen, so they are deleted while it still exists.
  for (void* layer : toolkit.layers) delwin(static_cast<WINDOW*>(layer));
  toolkit.layers.clear();
  mousemask(0, nullptr);
  attr_t attr = A_NORMAL;
  short pair = 0;
  Rendition(Colour{7, 0}, attr, pair);
  wattr_set(stdscr, attr, pair, nullptr);
  wbkgdset(stdscr, ' ');
  clear();
  refresh();
  curs_set(1);
  endwin();
  delscreen(static_cast<SCREEN*>(toolkit.screen));
  // The files are closed last because ncurses may still write to them while it shuts down. On a
  // real terminal both are null and standard input and output stay open.
  if (toolkit.output) std::fclose(static_cast<FILE*>(toolkit.output));
  if (toolkit.input) std::fclose(static_cast<FILE*>(toolkit.input));
  toolkit.screen = toolkit.output = toolkit.input = nullptr;
  toolkit.started = false;
}

void SetScheme(Toolkit& toolkit, const Scheme& scheme) {
  toolkit.scheme = scheme;
}

InputEvent NextEvent(Toolkit& toolkit) {
  InputEvent e = toolkit.keys->NextEvent();
  if (e.key != kKeyResize) return e;
  // Each event causes a new size check and is then dropped, so keys pressed while the notice is
  // showing do not reach the caller.
  while (!ScreenLargeEnough(LINES, COLS)) {
    ShowTooSmall();
    InputEvent next = toolkit.keys->NextEvent();
    (void)next;  // only a change of size matters while the screen is hidden
  }
  // The notice or the terminal's own reflow may have changed what is displayed, so ncurses is told
  // to repaint everything rather than send differences.
  clearok(curscr, TRUE);
  if (toolkit.redrawBase) toolkit.redrawBase();
  // Without this, lines of the base window that redrawBase left unchanged would not be copied over
  // the notice.
  touchwin(stdscr);
  ShowScreen(toolkit);
  return e;
}

void PutText(Toolkit& toolkit, void* layer, int row, int column,
             std::string_view text, Colour colour) {
  WINDOW* w = Layer(layer);
  attr_t attr;
  short pair;
  Rendition(colour, attr, pair);
  wattr_set(w, attr, pair, nullptr);
  for (size_t i = 0; i < text.size(); ++i) {
    int y, x;
    // Clipping is done cell by cell, so a text that starts left of the window still shows the part
    // that falls inside.
    if (!Place(w, row, column + static_cast<int>(i), y, x)) continue;
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (!toolkit.unicode) {
      if (const cchar_t* line = LineCharOfCp437(byte)) {
        mvwadd_wch(w, y, x, line);
        continue;
      }
    }
    wchar_t wc[2] = {byte, 0};
    if (byte < 32 || byte >= 127)
      wc[0] = toolkit.unicode ? Cp437Char(byte) : '?';
    cchar_t cell;
    // The cell carries no attributes or pair of its own, so ncurses applies those set on the
    // window above.
    setcchar(&cell, wc, A_NORMAL, 0, nullptr);
    mvwadd_wch(w, y, x, &cell);
  }
}

void FillBox(Toolkit& toolkit, void* layer, const Box& box, Colour colour) {
  // A box whose width is zero or less gives an empty string and draws nothing.
  const std::string blanks(std::max(0, box.Width()), ' ');
  for (int row = box.top; row <= box.bottom; ++row)
    PutText(toolkit, layer, row, box.left, blanks, colour);
}

namespace {

void PutLineChar(void* layer, int row, int column, const cchar_t* glyph,
                 Colour colour) {
  WINDOW* w = Layer(layer);
  attr_t attr;
  short pair;
  Rendition(colour, attr, pair);
  wattr_set(w, attr, pair, nullptr);
  int y, x;
  if (Place(w, row, column, y, x)) mvwadd_wch(w, y, x, glyph);
}

}  // namespace

// Only the edge cells are written, so the inside has to be filled separately. The corners go last
// and sit where the edge lines end.
void DrawFrame(Toolkit&, void* layer, const Box& box, Colour colour) {
  for (int c = box.left + 1; c < box.right; ++c) {
    PutLineChar(layer, box.top, c, WACS_HLINE, colour);
    PutLineChar(layer, box.bottom, c, WACS_HLINE, colour);
  }
  for (int r = box.top + 1; r < box.bottom; ++r) {
    PutLineChar(layer, r, box.left, WACS_VLINE, colour);
    PutLineChar(layer, r, box.right, WACS_VLINE, colour);
  }
  PutLineChar(layer, box.top, box.left, WACS_ULCORNER, colour);
  PutLineChar(layer, box.top, box.right, WACS_URCORNER, colour);
  PutLineChar(layer, box.bottom, box.left, WACS_LLCORNER, colour);
  PutLineChar(layer, box.bottom, box.right, WACS_LRCORNER, colour);
}

void DrawSeparator(Toolkit&, void* layer, const Box& box, int row,
                   Colour colour) {
  // The tees replace the side lines of the frame, so the frame must be drawn before its
  // separators.
  PutLineChar(layer, row, box.left, WACS_LTEE, colour);
  for (int c = box.left + 1; c < box.right; ++c)
    PutLineChar(layer, row, c, WACS_HLINE, colour);
  PutLineChar(layer, row, box.right, WACS_RTEE, colour);
}

void PutGlyph(Toolkit& toolkit, void* layer, int row, int column, Glyph glyph,
              Colour colour) {
  // On a UTF-8 terminal the PC's own characters; elsewhere the terminal's
  // line set (which has no check mark).
  struct Form {
    const char* cp437;
    const cchar_t* line;
  };
  Form form{};
  switch (glyph) {
    case Glyph::kVerticalLine:
      form = {"\xB3", WACS_VLINE};
      break;
    case Glyph::kUpArrow:
      form = {"\x18", WACS_UARROW};
      break;
    case Glyph::kDownArrow:
      form = {"\x19", WACS_DARROW};
      break;
    case Glyph::kTrack:
      form = {"\xB1", WACS_CKBOARD};
      break;
    case Glyph::kThumb:
      form = {"\xDB", WACS_BLOCK};
      break;
    case Glyph::kCheckMark:
      form = {"\xFB", nullptr};
      break;
  }
  // Outside UTF-8 the arrow bytes would come out of PutText as '?', which is why those glyphs use
  // the line set instead; the check mark becomes an asterisk.
  if (toolkit.unicode) {
    PutText(toolkit, layer, row, column, form.cp437, colour);
  } else if (form.line) {
    PutLineChar(layer, row, column, form.line, colour);
  } else {
    PutText(toolkit, layer, row, column, "*", colour);
  }
}

void* OpenLayer(Toolkit& toolkit, const Box& box) {
  const int top = std::max(0, box.top - 1);
  const int left = std::max(0, box.left - 1);
  // The layer is cut off at the screen's edge: on 80 columns a box of width 20 at column 70 gets
  // left = 69 and width 80 - 69 = 11.
  const int height = std::min(box.Height(), LINES - top);
  const int width = std::min(box.Width(), COLS - left);
  // newwin reads a size of 0 as "up to the edge of the screen", hence the minimum of 1. A new
  // layer is added last and so lies on top.
  WINDOW* w = newwin(std::max(1, height), std::max(1, width), top, left);
  if (w) toolkit.layers.push_back(w);
  return w;
}

void CloseLayer(Toolkit& toolkit, void* layer) {
  if (!layer) return;
  auto& layers = toolkit.layers;
  // The layer leaves the list before it is deleted, because ShowScreen below walks that list. It
  // need not be the topmost one.
  layers.erase(std::remove(layers.begin(), layers.end(), layer), layers.end());
  delwin(static_cast<WINDOW*>(layer));
  touchwin(stdscr);
  ShowScreen(toolkit);
}

void ShowScreen(Toolkit& toolkit) {
  wnoutrefresh(stdscr);
  for (void* layer : toolkit.layers) {
    // wnoutrefresh copies only lines marked as changed. Marking the whole layer puts it back over
    // anything the base window or a lower layer has just written there.
    touchwin(static_cast<WINDOW*>(layer));
    wnoutrefresh(static_cast<WINDOW*>(layer));
  }
  doupdate();
}

std::vector<std::string> ScreenRows(Toolkit&) {
  std::vector<std::string> rows;
  for (int y = 0; y < LINES; ++y) {
    std::string row;
    for (int x = 0; x < COLS; ++x) {
      cchar_t cell;
      wchar_t wc[CCHARW_MAX + 1] = {0};
      attr_t attr = 0;
      short pair = 0;
      // curscr is ncurses' record of what the terminal shows, so drawing appears here only after
      // ShowScreen. Cells that cannot be read count as blanks.
      if (mvwin_wch(curscr, y, x, &cell) == ERR ||
          getcchar(&cell, wc, &attr, &pair, nullptr) == ERR) {
        row += ' ';
        continue;
      }
      wchar_t c = wc[0] ? wc[0] : L' ';
      // Cells from the alternate set hold a letter code such as 'q' for a horizontal line, which
      // has to be translated to be readable in the dump.
      if (attr & A_ALTCHARSET) c = AlternateChar(c);
      AppendUtf8(row, c);
    }
    rows.push_back(row);
  }
  return rows;
}

Colour CellColour(Toolkit&, int row, int column) {
  cchar_t cell;
  wchar_t wc[CCHARW_MAX + 1] = {0};
  attr_t attr = 0;
  short pair = 0;
  if (mvwin_wch(curscr, row - 1, column - 1, &cell) == ERR ||
      getcchar(&cell, wc, &attr, &pair, nullptr) == ERR)
    return {};
  const int model = ColourModel();
  // Pair 0 stands for real colours only where numbering starts at 0; elsewhere it means an
  // uncoloured cell, reported as 7 on 0.
  if (pair <= 0 && !(model == 1 && EightColourBase() == 0)) return {7, 0};
  switch (model) {
    case 2:
      // Reverses Rendition: pair 32 gives 31 % 16 = 15 on 31 / 16 = 1.
      return {(pair - 1) % 16, (pair - 1) / 16};
    case 1: {
      // The pair holds only the low three bits of the foreground and bold supplies the rest: pair
      // 16 with base 1 gives n = 15, so 7 + 8 = 15 on 1 when bold.
      const int n = pair - EightColourBase();
      return {n % 8 + ((attr & A_BOLD) ? 8 : 0), n / 8};
    }
    default:
      return {7, 0};
  }
}

std::vector<std::vector<Colour>> ScreenColours(Toolkit& toolkit) {
  // The result is indexed from 0, so rows[0][0] is the cell at row 1, column 1.
  std::vector<std::vector<Colour>> rows(LINES);
  for (int r = 0; r < LINES; ++r)
    for (int c = 0; c < COLS; ++c)
      rows[r].push_back(CellColour(toolkit, r + 1, c + 1));
  return rows;
}

}  // namespace keld::toolkit
