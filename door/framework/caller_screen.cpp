#include "door/framework/caller_screen.h"

#include <algorithm>
#include <cstdlib>

#include "common/text/text.h"

namespace keld {

namespace {

// The bytes refused here are the same eight that Put handles outside Glyph, so the two lists must
// stay alike. Other control bytes and those above 127 count as characters one column wide.
bool IsGlyph(unsigned char c) {
  return !(c == 0 || c == 7 || c == 8 || c == 9 || c == 10 || c == 12 ||
           c == 13 || c == 27);
}

// The bytes Put takes apart from text, looked up: Put asks of every byte.
struct SpecialBytes {
  bool is[256] = {};
  constexpr SpecialBytes() {
    for (char c : {'\x1b', '\b', '\r', '\n', '\a', '\0', '\f', '\t'})
      is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr SpecialBytes kSpecial;
// Runs of text are looked through for control bytes first (ControlByteIn).
constexpr bool NoneFromBlank(const SpecialBytes& special) {
  for (int b = ' '; b < 256; ++b)
    if (special.is[b]) return false;
  return true;
}
static_assert(NoneFromBlank(kSpecial));
bool IsSpecial(char c) { return kSpecial.is[static_cast<unsigned char>(c)]; }

// The numbers of ESC [ p ; p ... final (-1 for one left out); false when
// one is no number, has more than four digits, or there are more than
// `most`.
bool Numbers(std::string_view params, int* values, int& count, int most) {
  count = 0;
  int value = 0;
  bool digits = false;
  for (size_t i = 0;; ++i) {
    if (i == params.size() || params[i] == ';') {
      if (count == most) return false;
      values[count++] = digits ? value : -1;
      if (i == params.size()) return true;
      value = 0;
      digits = false;
      continue;
    }
    const char c = params[i];
    if (c < '0' || c > '9' || value > 999) return false;
    value = value * 10 + (c - '0');
    digits = true;
  }
}

// A sequence being built where it cannot need the heap: the door sends
// one for every colour change and cursor move.
struct Sequence {
  char text[32];
  size_t size = 0;
  void Add(char c) { text[size++] = c; }
  void Add(std::string_view s) {
    for (char c : s) Add(c);
  }
  // The decimal digits of n, as std::to_string writes them.
  void Number(int n) {
    unsigned magnitude = static_cast<unsigned>(n);
    if (n < 0) {
      Add('-');
      magnitude = 0u - magnitude;
    }
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) Add(digits[--count]);
  }
  // ESC [ n final, n left out when it is 1.
  static Sequence Csi(int n, char final) {
    Sequence s;
    s.Add("\x1b[");
    if (n != 1) s.Number(n);
    s.Add(final);
    return s;
  }
  std::string_view View() const { return {text, size}; }
};

}  // namespace

// Row 0 is no row of the screen but is marked too, which is why MarkCells lets it through while
// BlankCells refuses it.
void CallerScreen::ForgetRows() {
  for (int r = 0; r <= kRows; ++r) MarkCells(r, 1, kColumns + 1, kNotBlank);
}

// An empty range counts as blank: for a run that ends in column 80, FlushRun asks about the cells
// from 81 on and gets true.
bool CallerScreen::BlankCells(int r, int from, int to, int bg) const {
  if (r < 1 || r > kRows) return false;
  if (to > kColumns + 1) to = kColumns + 1;
  for (int c = from < 1 ? 1 : from; c < to; ++c)
    if (cellBg[r][c] != bg) return false;
  return true;
}

void CallerScreen::MarkCells(int r, int from, int to, int bg) {
  if (r < 0 || r > kRows) return;
  if (to > kColumns + 1) to = kColumns + 1;
  for (int c = from < 1 ? 1 : from; c < to; ++c) {
    cellBg[r][c] = static_cast<signed char>(bg);
    // A glyph left here would make PutChanges take an erased or overwritten cell for one that
    // still shows its old character.
    cellGlyph[r][c] = 0;
  }
}

// Owed blanks are dropped, not sent, so Control settles before it calls this, and so does
// PassThrough.
void CallerScreen::Forget() {
  placeKnown = penKnown = wantKnown = colourKnown = false;
  blanks = 0;
  ForgetRows();
}

void CallerScreen::EmitPen(const Pen& to, std::string& out) {
  if (penKnown && pen == to) return;
  Sequence s;
  s.Add("\x1b[");
  bool first = true;
  auto add = [&](int n) {
    if (!first) s.Add(';');
    first = false;
    s.Number(n);
  };
  const bool reset = !penKnown || (pen.bold && !to.bold) ||
                     (pen.blink && !to.blink) || (pen.reverse && !to.reverse) ||
                     (pen.fg >= 0 && to.fg < 0) || (pen.bg >= 0 && to.bg < 0);
  const Pen from = reset ? Pen{} : pen;
  if (reset) add(0);
  if (to.bold && !from.bold) add(1);
  if (to.blink && !from.blink) add(5);
  if (to.reverse && !from.reverse) add(7);
  if (to.fg != from.fg) add(30 + to.fg);
  if (to.bg != from.bg) add(40 + to.bg);
  s.Add('m');
  out.append(s.View());
  pen = to;
  penKnown = true;
}

void CallerScreen::EmitMove(std::string& out) {
  if (!wantKnown) return;
  if (placeKnown && row == wantRow && column == wantColumn) return;
  Sequence best;
  best.Add("\x1b[");
  if (wantRow != 1 || wantColumn != 1) best.Number(wantRow);
  if (wantColumn != 1) {
    best.Add(';');
    best.Number(wantColumn);
  }
  best.Add('H');
  auto consider = [&](const Sequence& s) {
    if (s.size < best.size) best = s;
  };
  auto plain = [](std::string_view text) {
    Sequence s;
    s.Add(text);
    return s;
  };
  auto returnAnd = [](const Sequence& then) {
    Sequence s;
    s.Add('\r');
    s.Add(then.View());
    return s;
  };
  if (placeKnown) {
    if (wantRow == row) {
      if (wantColumn == 1)
        consider(plain("\r"));
      else if (wantColumn >= column - 3 && wantColumn < column)
        consider(
            plain(std::string_view("\b\b\b", 3)
                      .substr(0, static_cast<size_t>(column - wantColumn))));
      else if (wantColumn < column)
        consider(Sequence::Csi(column - wantColumn, 'D'));
      else
        consider(Sequence::Csi(wantColumn - column, 'C'));
      if (wantColumn > 1 && wantColumn < column)
        consider(returnAnd(Sequence::Csi(wantColumn - 1, 'C')));
    } else if (wantColumn == column) {
      consider(wantRow < row ? Sequence::Csi(row - wantRow, 'A')
                             : Sequence::Csi(wantRow - row, 'B'));
    }
    if (wantRow == row + 1 && row <= 23) {
      Sequence down = plain("\r\n");
      if (wantColumn != 1) down.Add(Sequence::Csi(wantColumn - 1, 'C').View());
      consider(down);
    }
  }
  out.append(best.View());
  placeKnown = true;
  row = wantRow;
  column = wantColumn;
}

// `count` characters written at the cursor, in `pen`.
void CallerScreen::Wrote(int count, bool blank, char glyph) {
  blank = blank && penKnown;
  if (!placeKnown) {
    ForgetRows();
    wantKnown = false;
    return;
  }
  const int end = column + count;  // the column after them
  MarkCells(row, column, end, blank && !pen.reverse ? pen.bg : kNotBlank);
  if (count == 1 && !blank && glyph != 0 && glyph != ' ' && penKnown &&
      row >= 1 && row <= kRows && column <= kColumns) {
    cellGlyph[row][column] = glyph;
    cellPen[row][column] = pen;
  }
  column = end;
  if (column > kColumns) {
    // In the last column: terminals differ in where the next one goes.
    placeKnown = false;
    wantKnown = false;
    // On the last row of a 24-row screen one that wraps at once has
    // scrolled already.
    if (row >= 24) ForgetRows();
  } else {
    wantRow = row;
    wantColumn = column;
    wantKnown = true;
  }
}

void CallerScreen::FlushBlanks(Next next, std::string& out) {
  if (blanks == 0) return;
  const int n = blanks, r = blankRow, c0 = blankColumn, end = c0 + n;
  blanks = 0;
  // Where the door's next text goes, when it is not right after the
  // blanks (they were written leftwards, as back space and blank).
  const bool restore = wantKnown && !(wantRow == r && wantColumn == end);
  const int row0 = wantRow, column0 = wantColumn;
  FlushRun(next, n, r, c0, end, out);
  // FlushRun leaves the wanted place at the end of the run. After a rub-out of columns 6 down to 3
  // that would be column 7, while the door stands at 3.
  if (restore) {
    wantKnown = true;
    wantRow = row0;
    wantColumn = column0;
  }
}

void CallerScreen::FlushRun(Next next, int n, int r, int c0, int end,
                            std::string& out) {
  // A run that takes in column 80 has no column after it to move to. Unless a cursor move follows,
  // it must be written out, so that the terminal ends where the door's own bytes would have put
  // it.
  const bool edge = end > kColumns;
  const int bg = blankPen.bg;
  wantKnown = true;
  wantRow = r;
  // A few blanks before text cost less than the move over them.
  const bool few = next == Next::kGlyph && n <= 3;
  if (!(edge && next != Next::kMove) && !few && BlankCells(r, c0, end, bg)) {
    wantColumn = end;  // blank already
    return;
  }
  wantColumn = c0;
  // The erase clears to the end of the row, so whatever lies behind the run must be blank in the
  // same background. It costs three bytes, and text behind it needs a move of up to five more,
  // hence the higher limit before a glyph.
  const bool erase = !(edge && next != Next::kMove) &&
                     BlankCells(r, end, kColumns + 1, bg) &&
                     n > (next == Next::kGlyph ? 8 : 3);
  EmitMove(out);
  Pen blankIn = blankPen;
  // Blanks show only their background, so the terminal's present pen serves if that matches, and
  // no colour change is sent.
  if (penKnown && !pen.reverse && pen.bg == blankPen.bg) blankIn = pen;
  EmitPen(blankIn, out);
  if (erase) {
    out += "\x1b[K";
    MarkCells(r, c0, kColumns + 1, pen.bg);
    // An erase does not move the terminal's cursor: it stays at c0, and only the wanted place goes
    // on to the end of the run.
    wantColumn = end;
    return;
  }
  out.append(static_cast<size_t>(n), ' ');
  Wrote(n, true);
}

void CallerScreen::Glyph(char c, std::string& out) {
  const bool blank = c == ' ';
  if (blank && wantKnown && colourKnown && !colour.reverse &&
      wantRow <= kRows) {
    // With one blank owed at column 6, back space, back space, blank puts the next at column 5:
    // the run now starts at 5 with two blanks, and the wanted column is 6 again.
    if (blanks > 0 && blankPen.bg == colour.bg && blankRow == wantRow &&
        wantColumn == blankColumn - 1) {
      // A blank just left of those owed (a row rubbed out leftwards).
      --blankColumn;
      ++blanks;
      ++wantColumn;
      return;
    }
    if (blanks > 0 && (blankPen.bg != colour.bg || blankRow != wantRow ||
                       blankColumn + blanks != wantColumn))
      FlushBlanks(Next::kGlyph, out);
    if (blanks == 0) {
      blankRow = wantRow;
      blankColumn = wantColumn;
      blankPen = colour;
    }
    ++blanks;
    ++wantColumn;
    // Column 81 can't be held as a wanted place, so a run that reaches the edge is sent at once.
    if (blankColumn + blanks > kColumns) FlushBlanks(Next::kGlyph, out);
    return;
  }
  // Column 80 is left out because passing over it would need a wanted column of 81.
  if (changesOnly && !blank && wantKnown && colourKnown && wantRow >= 1 &&
      wantRow <= kRows && wantColumn >= 1 && wantColumn < kColumns &&
      cellGlyph[wantRow][wantColumn] == c &&
      cellPen[wantRow][wantColumn] == colour) {
    // Shown there already: the cursor just passes over it.
    FlushBlanks(Next::kMove, out);
    ++wantColumn;
    return;
  }
  FlushBlanks(Next::kGlyph, out);
  EmitMove(out);
  if (colourKnown && !(blank && penKnown && !pen.reverse && !colour.reverse &&
                       pen.bg == colour.bg))
    EmitPen(colour, out);
  out += c;
  Wrote(1, blank, c);
}

// Glyphs where the terminal's cursor is, in the pen it writes in, need
// nothing but themselves: such a stretch is sent and marked at once, with
// what Glyph would find for each of them one by one.  It takes text and
// the runs of up to three blanks between it (those Glyph gathers and then
// writes as they stand before the next character), and stops before the
// last column, before blanks it would gather for longer, and where the
// pen or the place is not the text's.  What is left goes through Glyph.
void CallerScreen::Glyphs(std::string_view text, std::string& out) {
  if (shownEnds) {
    // Fewer than that cost as much as the move over them, and the move is
    // owed only when more text follows on the row.
    constexpr size_t kWorthSkipping = 6;
    const size_t shown = ShownEnd(text);
    if (shown >= kWorthSkipping) {
      shownEnds = false;
      Glyphs(text.substr(0, text.size() - shown), out);
      shownEnds = true;
      // The cursor passes over them.
      FlushBlanks(Next::kMove, out);
      wantColumn += static_cast<int>(shown);
      return;
    }
  }
  size_t i = 0;
  while (i < text.size()) {
    const size_t taken = Direct(text.substr(i), out);
    if (taken > 0) {
      i += taken;
      continue;
    }
    if (text[i] != ' ' && !changesOnly) {
      // A character of text where the cursor or the pen is not yet its
      // own (the first after a colour change or a move): what Glyph does
      // before it, then it and the text behind it go out in one stretch.
      FlushBlanks(Next::kGlyph, out);
      EmitMove(out);
      if (colourKnown) EmitPen(colour, out);
      const size_t stretch = Direct(text.substr(i), out);
      if (stretch > 0) {
        i += stretch;
        continue;
      }
      out += text[i];
      Wrote(1, false, text[i]);
      ++i;
      continue;
    }
    Glyph(text[i++], out);
    // The blanks behind a gathered one join it, as Glyph would take them
    // one by one, up to the last column (where Glyph sends them).
    if (i < text.size() && text[i] == ' ' && blanks > 0 && wantKnown &&
        colourKnown && !colour.reverse && blankPen.bg == colour.bg &&
        blankRow == wantRow && blankColumn + blanks == wantColumn &&
        wantRow <= kRows && wantColumn < kColumns) {
      size_t run = 0;
      const size_t most = static_cast<size_t>(kColumns - wantColumn);
      while (run < most && i + run < text.size() && text[i + run] == ' ') ++run;
      blanks += static_cast<int>(run);
      wantColumn += static_cast<int>(run);
      i += run;
    }
  }
}

size_t CallerScreen::Direct(std::string_view text, std::string& out) {
  if (changesOnly || blanks != 0 || !placeKnown || !wantKnown || !penKnown ||
      !colourKnown || !(pen == colour) || row != wantRow ||
      column != wantColumn || row < 1 || row > kRows || column >= kColumns)
    return 0;
  const size_t limit =
      std::min(text.size(), static_cast<size_t>(kColumns - column));
  size_t k = 0;
  while (k < limit) {
    if (text[k] != ' ') {
      ++k;
      continue;
    }
    if (pen.reverse) break;
    size_t b = k;
    while (b < limit && text[b] == ' ') ++b;
    if (b - k > 3 || b >= limit) break;
    k = b + 1;  // the blanks and the character after them
  }
  if (k == 0) return 0;
  out.append(text.data(), k);
  const auto bg = static_cast<signed char>(pen.bg);
  const Pen writing = pen;
  signed char* bgs = cellBg[row] + column;
  char* glyphs = cellGlyph[row] + column;
  Pen* pens = cellPen[row] + column;
  // Without branches, so that the compiler does many cells at once; the
  // pen of a blank cell is never looked at (its glyph is none).
  for (size_t m = 0; m < k; ++m) {
    const bool blank = text[m] == ' ';
    bgs[m] = blank ? bg : kNotBlank;
    glyphs[m] = blank ? '\0' : text[m];
  }
  std::fill_n(pens, k, writing);
  column += static_cast<int>(k);
  wantColumn = column;
  return k;
}

void CallerScreen::Control(std::string_view sequence, char final,
                           std::string& out) {
  const std::string_view params = sequence.substr(2, sequence.size() - 3);
  int v[16];
  int count = 0;
  const bool plain = Numbers(params, v, count, 16);
  if (plain && (final == 'H' || final == 'f') && count <= 2) {
    const int r = v[0] <= 0 ? 1 : v[0];
    const int c = count < 2 || v[1] <= 0 ? 1 : v[1];
    if (r <= 24 && c <= kColumns) {
      Want(r, c, out);
      return;
    }
  } else if (plain && final == 'm') {
    Pen p = colour;
    bool known = colourKnown;
    bool understood = true;
    for (int i = 0; i < count; ++i) {
      const int n = v[i] < 0 ? 0 : v[i];
      if (n == 0) {
        p = Pen{};
        known = true;
      } else if (n == 1) {
        p.bold = true;
      } else if (n == 5) {
        p.blink = true;
      } else if (n == 7) {
        p.reverse = true;
      } else if (n >= 30 && n <= 37) {
        p.fg = n - 30;
      } else if (n >= 40 && n <= 47) {
        p.bg = n - 40;
      } else {
        understood = false;
      }
    }
    if (understood && known) {
      colour = p;
      colourKnown = true;
      return;
    }
    // A change of a colour not known: as it stands, after the blanks that
    // are still to be written in the old one and the colour it changes.
    FlushBlanks(Next::kStep, out);
    EmitMove(out);
    if (colourKnown) EmitPen(colour, out);
    out.append(sequence);
    penKnown = colourKnown = false;
    return;
  } else if (plain && final == 'J' && count == 1 && v[0] == 2) {
    blanks = 0;  // all of it cleared
    if (colourKnown) EmitPen(colour, out);
    out.append(sequence);
    placeKnown = wantKnown = false;
    ForgetRows();
    if (penKnown && !pen.reverse)
      for (int r = 1; r <= kRows; ++r) MarkCells(r, 1, kColumns + 1, pen.bg);
    return;
  } else if (plain && final == 'K' && count == 1 && v[0] <= 0) {
    FlushBlanks(Next::kGlyph, out);
    EmitMove(out);
    if (colourKnown) EmitPen(colour, out);
    out.append(sequence);
    if (placeKnown && penKnown && !pen.reverse) {
      MarkCells(row, column, kColumns + 1, pen.bg);
    } else if (placeKnown) {
      MarkCells(row, column, kColumns + 1, kNotBlank);
    } else {
      ForgetRows();
    }
    return;
  } else if (plain && final == 'n') {
    Settle(out);
    out.append(sequence);
    return;
  }
  // Anything else goes as it stands, and leaves the terminal unknown.
  Settle(out);
  if (colourKnown) EmitPen(colour, out);
  out.append(sequence);
  Forget();
}

void CallerScreen::Want(int r, int c, std::string& out) {
  FlushBlanks(Next::kMove, out);
  wantKnown = true;
  wantRow = r;
  wantColumn = c;
}

void CallerScreen::MoveTo(int r, int c, std::string& out) {
  if (r >= 1 && r <= 24 && c >= 1 && c <= kColumns) {
    Want(r, c, out);
    return;
  }
  Sequence s;
  s.Add("\x1b[");
  s.Number(r);
  s.Add(';');
  s.Number(c);
  s.Add('f');
  Put(s.View(), out);
}

void CallerScreen::SetColour(bool bold, int fg, int bg, std::string& out) {
  if (fg < 0 || fg > 7 || bg < 0 || bg > 7 || (bold && !colourKnown)) {
    // What the values alone do not settle goes the way of its text.
    Sequence s;
    s.Add("\x1b[");
    s.Number(bold ? 1 : 0);
    s.Add(';');
    s.Number(30 + fg);
    s.Add(';');
    s.Number(40 + bg);
    s.Add('m');
    Put(s.View(), out);
    return;
  }
  // ESC [ 0 ; ... starts from the plain pen, ESC [ 1 ; ... from the one
  // set before.
  Pen p = bold ? colour : Pen{};
  if (bold) p.bold = true;
  p.fg = fg;
  p.bg = bg;
  colour = p;
  colourKnown = true;
}

void CallerScreen::Put(std::string_view bytes, std::string& out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      size_t end = i + 1;
      if (end < bytes.size() && bytes[end] == '[') {
        ++end;
        while (end < bytes.size() &&
               ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
          ++end;
        if (end < bytes.size() && bytes[end] >= 0x40 && bytes[end] <= 0x7E) {
          Control(bytes.substr(i, end - i + 1), bytes[end], out);
          i = end;
          continue;
        }
      }
      // No sequence of the door's: the rest goes as it stands.
      PassThrough(bytes.substr(i), out);
      return;
    }
    switch (c) {
      case '\b':
        if (RubOuts(bytes, i)) break;
        // The blanks owed stay owed: a blank to their left joins them.
        if (wantKnown && blanks > 0 && wantColumn > 1) {
          --wantColumn;
          break;
        }
        [[fallthrough]];
      case '\r':
        if (wantKnown) {
          FlushBlanks(Next::kStep, out);
          if (wantKnown) {
            if (c == '\r')
              wantColumn = 1;
            else if (wantColumn > 1)
              --wantColumn;
            break;
          }
        }
        Settle(out);
        out += c;
        if (placeKnown && c == '\r') column = 1;
        if (placeKnown && c == '\b' && column > 1) --column;
        break;
      case '\n':
        if (wantKnown && wantRow <= 23) {
          FlushBlanks(Next::kStep, out);
          if (wantKnown && wantRow <= 23) {
            ++wantRow;
            break;
          }
        }
        Settle(out);
        if (colourKnown) EmitPen(colour, out);
        out += c;
        placeKnown = wantKnown = false;
        ForgetRows();
        break;
      case '\a':
      case '\0':
        out += c;
        break;
      case '\f':
        blanks = 0;
        if (colourKnown) EmitPen(colour, out);
        out += c;
        placeKnown = wantKnown = false;
        ForgetRows();
        break;
      case '\t':
        Settle(out);
        out += c;
        placeKnown = wantKnown = false;
        ForgetRows();
        break;
      default: {
        // The bytes Put takes apart are all control bytes.
        size_t end = ControlByteIn(bytes, i + 1);
        while (end < bytes.size() && !IsSpecial(bytes[end]))
          end = ControlByteIn(bytes, end + 1);
        Glyphs(bytes.substr(i, end - i), out);
        i = end - 1;
        break;
      }
    }
  }
}

bool CallerScreen::RubOuts(std::string_view bytes, size_t& i) {
  // Back space, blank, back space over and over (a rubbed-out answer)
  // where the last of them left the gathered blanks just right of the
  // cursor: each one more joins them on their left, as Put would take it
  // byte by byte.
  if (!(wantKnown && blanks > 0 && colourKnown && !colour.reverse &&
        wantRow <= kRows && blankPen.bg == colour.bg && blankRow == wantRow &&
        wantColumn == blankColumn))
    return false;
  size_t count = 0;
  const size_t most = static_cast<size_t>(wantColumn - 1);
  for (size_t at = i; count < most && at + 3 <= bytes.size() &&
                      bytes.compare(at, 3, "\b \b") == 0;
       at += 3)
    ++count;
  if (count == 0) return false;
  blankColumn -= static_cast<int>(count);
  blanks += static_cast<int>(count);
  wantColumn -= static_cast<int>(count);
  i += count * 3 - 1;
  return true;
}

size_t CallerScreen::ShownEnd(std::string_view text) const {
  if (!wantKnown || !colourKnown || colour.reverse || wantRow < 1 ||
      wantRow > kRows || wantColumn < 1 ||
      wantColumn + static_cast<int>(text.size()) > kColumns)
    return 0;
  size_t shown = 0;
  for (size_t k = text.size(); k > 0; --k, ++shown) {
    const int c = wantColumn + static_cast<int>(k) - 1;
    const char ch = text[k - 1];
    if (ch == ' '
            ? cellBg[wantRow][c] != colour.bg
            : cellGlyph[wantRow][c] != ch || !(cellPen[wantRow][c] == colour))
      break;
  }
  return shown;
}

void CallerScreen::PutShownEnds(std::string_view bytes, std::string& out) {
  shownEnds = true;
  Put(bytes, out);
  shownEnds = false;
}

void CallerScreen::PutChanges(std::string_view bytes, std::string& out) {
  changesOnly = true;
  Put(bytes, out);
  changesOnly = false;
}

// Sends place and blanks but not the wanted colour, which waits for the next output that needs it.
void CallerScreen::Settle(std::string& out) {
  FlushBlanks(Next::kGlyph, out);
  EmitMove(out);
}

void CallerScreen::PassThrough(std::string_view bytes, std::string& out) {
  Settle(out);
  if (colourKnown) EmitPen(colour, out);
  out.append(bytes);
  // Follows the bytes already sent, with the wanted place kept equal to the terminal's. The first
  // byte that can't be followed, such as ESC, ends this, and the rest of the text is not looked
  // at.
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      if (placeKnown) column = 1;
    } else if (c == '\b') {
      if (placeKnown && column > 1) --column;
    } else if (c == '\n') {
      if (placeKnown && row <= 23) {
        ++row;
      } else {
        placeKnown = false;
        ForgetRows();
      }
    } else if (c == '\a' || c == '\0') {
    } else if (IsGlyph(u)) {
      Wrote(1, c == ' ', c);
    } else {
      Forget();
      return;
    }
    wantKnown = placeKnown;
    wantRow = row;
    wantColumn = column;
  }
}

}  // namespace keld
