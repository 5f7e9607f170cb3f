// The caller's terminal as the door's output leaves it: where its cursor
// is and which colour it writes in, and which rows end in blanks.  The
// door's own output (its cursor moves, colour sequences, text, line ends)
// goes through Put, which sends what makes the same screen in fewer bytes:
//
// - a cursor move only before output that depends on where the cursor is
//   (text, an erase) or when the door waits for a key (Settle); a move
//   made and undone before anything is written costs nothing, and a move
//   takes the shortest form (CR, CR LF, back space, a relative move, or
//   ESC [ row ; column H);
// - a colour only when it differs from the terminal's, as the fewest
//   changes of its parts (a reset only when a part must be switched off),
//   and none for blanks whose background stays;
// - blanks that reach the end of what is known blank on their row as an
//   erase to the end of the line, or nothing when the cells are blank
//   already; blanks written leftwards (back space, blank, back space: a
//   rubbed-out answer) are gathered into one run first;
// - in rows drawn over rows much like them (PutShownEnds, a search's
//   result pages), the end of a stretch of text that the terminal shows
//   there already, in the same colour, when it is long enough to pay for
//   the cursor's move over it.
//
// Output that must go out as it stands (the sysop's display files, chat,
// what the caller typed) goes through PassThrough: whatever is owed is
// sent first, then the bytes unchanged, and the model follows them as far
// as it can: text, CR, LF, back space.  Anything else in them (an escape
// sequence of the sysop's art) leaves position and colour unknown, so the
// door's next text sets them again in full.
//
// Only what both kinds of caller terminal do alike is relied on: no bare
// LF, no LF below row 23 (the screen may have 24 or 25 rows), nothing
// after a character in the last column (one terminal wraps at once, the
// other at the next character), a form feed or ESC [ 2 J leaves the
// cursor unknown.
#pragma once

#include <string>
#include <string_view>

namespace keld {

class CallerScreen {
 public:
  void Put(std::string_view bytes, std::string& out);
  // Put for a status text drawn again in place (a running count):
  // characters the terminal already shows there in the same colour are
  // not sent again, only the ones that changed.
  void PutChanges(std::string_view bytes, std::string& out);
  // Put for rows drawn over rows much like them (the pages of a search's
  // results, which often end alike): where a stretch of text ends in
  // characters the terminal shows there already, in the same colour, and
  // enough of them to pay for a move over them, those are not sent again.
  void PutShownEnds(std::string_view bytes, std::string& out);
  void PassThrough(std::string_view bytes, std::string& out);
  // What Put does with the door's own cursor move ESC [ row ; column f
  // and colour ESC [ bold ; 3fg ; 4bg m, taken as values: the door moves
  // and colours a hundred times a page, and formatting them only to
  // read them back costs more than the rest of the page.
  void MoveTo(int row, int column, std::string& out);
  void SetColour(bool bold, int fg, int bg, std::string& out);
  // The blanks and the cursor move still owed, sent now.
  void Settle(std::string& out);
  // Nothing known of the terminal (a new call, after another program had
  // the line).
  void Forget();

  struct Pen {
    int fg = -1, bg = -1;  // 0-7 as in ESC [ 3x m; -1 the default
    bool bold = false, blink = false, reverse = false;
    bool operator==(const Pen&) const = default;
  };

 private:
  enum class Next { kGlyph, kMove, kStep };
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  void Glyph(char c, std::string& out);
  void Glyphs(std::string_view text, std::string& out);
  size_t Direct(std::string_view text, std::string& out);
  bool RubOuts(std::string_view bytes, size_t& i);
  void Control(std::string_view sequence, char final, std::string& out);
  void Want(int r, int c, std::string& out);
  void FlushBlanks(Next next, std::string& out);
  void FlushRun(Next next, int n, int r, int c0, int end, std::string& out);
  void EmitMove(std::string& out);
  void EmitPen(const Pen& to, std::string& out);
  void Wrote(int count, bool blank, char glyph = 0);
  void ForgetRows();

  // The terminal's cursor and pen.
  bool placeKnown = false;
  int row = 1, column = 1;
  bool penKnown = false;
  Pen pen;
  // Where the door's next text goes, and in which colour.
  bool wantKnown = false;  // false: where the terminal's cursor is
  int wantRow = 1, wantColumn = 1;
  bool colourKnown = false;  // false: the terminal's pen, whatever it is
  Pen colour;
  // Blanks not yet sent: `blanks` of them from (blankRow, blankColumn) in
  // the background of blankPen.
  int blanks = 0, blankRow = 1, blankColumn = 1;
  Pen blankPen;
  // The background of cell (r, c) when it is known to be blank (-1 the
  // default), kNotBlank when it holds something or nothing is known of it.
  static constexpr signed char kNotBlank = -2;
  signed char cellBg[kRows + 1][kColumns + 1];
  // The character a cell shows and its colour, 0 when not known (or
  // blank: cellBg knows those).
  char cellGlyph[kRows + 1][kColumns + 1];
  Pen cellPen[kRows + 1][kColumns + 1];
  bool changesOnly = false;  // inside PutChanges
  bool shownEnds = false;    // inside PutShownEnds
  // How many characters at the end of `text`, written at the wanted
  // place, the terminal shows already.
  size_t ShownEnd(std::string_view text) const;
  // Cells [from, to) of row r all known blank in background bg.
  bool BlankCells(int r, int from, int to, int bg) const;
  void MarkCells(int r, int from, int to, int bg);

 public:
  CallerScreen() { ForgetRows(); }
};

}  // namespace keld
