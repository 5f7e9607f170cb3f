// The local screen's ANSI interpreter: display files and the door's own
// colour and cursor sequences, turned into operations on one window of the
// cell model.
//
// It follows the MS-DOS ANSI.SYS driver, the terminal that BBS display
// files are drawn for:
//   ESC [ n A / B / C / D   cursor up, down, right, left (n default 1)
//   ESC [ r ; c H  and  f   cursor position (default 1;1)
//   ESC [ s / u             save / restore the cursor
//   ESC [ n J               erase display: 0 to the end, 1 from the start,
//                           2 all and home the cursor (ANSI.SYS knows 2)
//   ESC [ n K               erase line: 0 to the end, 1 from the start, 2 all
//   ESC [ ... h / l         set / reset mode, also ESC [ ? 7 h and ESC [ = 7 h:
//                           accepted and ignored (our screen always wraps)
//   ESC [ ... m             graphic rendition: 0 reset to attribute 7,
//                           1 bright foreground, 5 blink (bit 7), 7 reverse,
//                           8 concealed, 30-37 foreground, 40-47 background
// Control characters: BEL counts a bell, BS one column left (never past
// column 1), TAB to the next tab stop, LF next row (scrolling at the last
// row), FF clears the window and homes, CR column 1.  Every other byte,
// control characters 0-31 and 127 included, is shown as its CP437 glyph,
// as the PC's video BIOS shows it.
//
// Deviations from ANSI.SYS, all about input that ANSI.SYS itself handles
// badly or not at all:
//   - Rows of a cursor position are screen rows: window 1 is rows 1-23, and
//     window 2 takes any row as the nearest of its rows 24-25.  Every cursor
//     move stays inside the window; nothing scrolls but text and LF.
//   - SGR 22, 25, 27 (bright, blink, reverse off), 39 and 49 (default
//     foreground, background) are understood too.
//   - Malformed input follows ECMA-48 parsing: BEL, BS, TAB, LF, FF and CR
//     inside a sequence are carried out, other control characters there
//     are ignored, CAN and SUB cancel the sequence, ESC starts a new one,
//     a byte of 128 or more ends the sequence and is shown.  A sequence with
//     intermediate bytes, more than 16 parameters, a marker after the first
//     parameter or an unknown final byte is dropped whole; so is a two-byte
//     escape (ESC and one character other than "[").
//   - A sequence longer than AnsiParser::kMaxLength bytes is dropped and
//     the parser goes back to plain text with the byte that made it too
//     long; parameters saturate at AnsiParser::kMaxParamValue.  Memory
//     never grows.
//   - TAB moves the cursor without writing blanks and stops at column 80.
//
// The parser is a state machine held in data: each state has a table of
// byte ranges, each range naming a handler and the next state; a finished
// control sequence is looked up in a table sorted by final byte and marker.
#include "door/framework/ansi_parser.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/text/text.h"

// The one include of the module above: the screen model keeps each
// window's parser state and hands its bytes here, and the parser acts on
// the model through its cell operations.  Parser and model are one thing
// seen from two sides, kept in two files for their size.
#include "door/framework/local_screen.h"

namespace keld {
namespace {

struct Context {
  LocalScreen& screen;
  int window;
  AnsiParser& parser;
};

using Handler = void (*)(Context&, uint8_t);

struct ByteRange {
  uint8_t first, last;
  Handler handler;
  AnsiParser::State next;
};

// ---- handlers -------------------------------------------------------------

void Print(Context& c, uint8_t ch) {
  char byte = static_cast<char>(ch);
  ScreenPutText(c.screen, c.window, std::string_view(&byte, 1));
}

void Execute(Context& c, uint8_t ch) {
  switch (ch) {
    case 7:
      c.screen.bells++;
      break;
    case 8:
      ScreenBackspace(c.screen, c.window);
      break;
    case 9:
      ScreenTab(c.screen, c.window);
      break;
    case 10:
      ScreenLineFeed(c.screen, c.window);
      break;
    case 12:
      ScreenEraseDisplay(c.screen, c.window, 2);
      break;
    case 13:
      ScreenCarriageReturn(c.screen, c.window);
      break;
    default:
      break;  // other controls do nothing inside a sequence
  }
}

void Ignore(Context&, uint8_t) {}

void Clear(AnsiParser& p) {
  p.paramCount = 0;
  std::fill(std::begin(p.params), std::end(p.params), 0);
  p.privateMarker = false;
  p.discard = false;
  p.length = 0;
}

void StartSequence(Context& c, uint8_t) { Clear(c.parser); }

// "[" after ESC.  The length counted so far stays.
void StartCsi(Context& c, uint8_t) {
  int length = c.parser.length;
  Clear(c.parser);
  c.parser.length = length;
}

void Param(Context& c, uint8_t ch) {
  AnsiParser& p = c.parser;
  if (p.paramCount == 0) p.paramCount = 1;
  int& value = p.params[p.paramCount - 1];
  value = std::min(value * 10 + (ch - '0'), AnsiParser::kMaxParamValue);
}

void Separator(Context& c, uint8_t) {
  AnsiParser& p = c.parser;
  if (p.paramCount == 0) p.paramCount = 1;  // an empty first parameter
  if (p.paramCount == AnsiParser::kMaxParams) {
    p.discard = true;
    return;
  }
  p.params[p.paramCount++] = 0;
}

void Marker(Context& c, uint8_t) {
  AnsiParser& p = c.parser;
  if (p.paramCount == 0 && !p.privateMarker)
    p.privateMarker = true;
  else
    p.discard = true;
}

void Discard(Context& c, uint8_t) { c.parser.discard = true; }

void DispatchCsi(Context& c, uint8_t final);

// ---- the state tables -------------------------------------------------------

using S = AnsiParser::State;

constexpr ByteRange kGroundRanges[] = {
    {0x00, 0x06, Print, S::kGround}, {0x07, 0x0A, Execute, S::kGround},
    {0x0B, 0x0B, Print, S::kGround}, {0x0C, 0x0D, Execute, S::kGround},
    {0x0E, 0x1A, Print, S::kGround}, {0x1B, 0x1B, StartSequence, S::kEscape},
    {0x1C, 0xFF, Print, S::kGround},
};

constexpr ByteRange kEscapeRanges[] = {
    {0x00, 0x17, Execute, S::kEscape},
    {0x18, 0x18, Ignore, S::kGround},  // CAN
    {0x19, 0x19, Execute, S::kEscape},
    {0x1A, 0x1A, Ignore, S::kGround},  // SUB
    {0x1B, 0x1B, StartSequence, S::kEscape},
    {0x1C, 0x1F, Execute, S::kEscape},
    {0x20, 0x2F, Discard, S::kEscape},  // intermediates
    {0x30, 0x5A, Ignore, S::kGround},   // two-byte escapes: unknown
    {0x5B, 0x5B, StartCsi, S::kCsi},
    {0x5C, 0x7E, Ignore, S::kGround},
    {0x7F, 0x7F, Ignore, S::kEscape},
    {0x80, 0xFF, Print, S::kGround},
};

constexpr ByteRange kCsiRanges[] = {
    {0x00, 0x17, Execute, S::kCsi},
    {0x18, 0x18, Ignore, S::kGround},
    {0x19, 0x19, Execute, S::kCsi},
    {0x1A, 0x1A, Ignore, S::kGround},
    {0x1B, 0x1B, StartSequence, S::kEscape},
    {0x1C, 0x1F, Execute, S::kCsi},
    {0x20, 0x2F, Discard, S::kCsi},  // intermediates
    {0x30, 0x39, Param, S::kCsi},
    {0x3A, 0x3A, Discard, S::kCsi},  // sub-parameters
    {0x3B, 0x3B, Separator, S::kCsi},
    {0x3C, 0x3F, Marker, S::kCsi},
    {0x40, 0x7E, DispatchCsi, S::kGround},
    {0x7F, 0x7F, Ignore, S::kCsi},
    {0x80, 0xFF, Print, S::kGround},
};

struct Entry {
  Handler handler = Ignore;
  S next = S::kGround;
};
using StateTable = std::array<Entry, 256>;

// The ranges of a state must cover bytes 0-255 in order, without gaps.
constexpr bool CoversAllBytes(std::span<const ByteRange> ranges) {
  int expected = 0;
  for (const ByteRange& r : ranges) {
    if (r.first != expected || r.last < r.first) return false;
    expected = r.last + 1;
  }
  return expected == 256;
}
static_assert(CoversAllBytes(kGroundRanges));
static_assert(CoversAllBytes(kEscapeRanges));
static_assert(CoversAllBytes(kCsiRanges));

// One lookup per byte: the range tables expanded to 256 entries.
constexpr StateTable Expand(std::span<const ByteRange> ranges) {
  StateTable table{};
  for (const ByteRange& r : ranges)
    for (int b = r.first; b <= r.last; ++b) table[b] = {r.handler, r.next};
  return table;
}

constexpr std::array<StateTable, 3> kStates = {
    Expand(kGroundRanges), Expand(kEscapeRanges), Expand(kCsiRanges)};
static_assert(S::kGround == 0 && S::kEscape == 1 && S::kCsi == 2);

// The bytes the ground state prints, a flag each: a run of text is found
// with one small lookup a byte, not a look at each byte's handler.
struct TextBytes {
  bool is[256] = {};
};
constexpr TextBytes TextBytesOf(const StateTable& table) {
  TextBytes text;
  for (int b = 0; b < 256; ++b) text.is[b] = table[b].handler == Print;
  return text;
}
constexpr TextBytes kGroundText = TextBytesOf(kStates[S::kGround]);
// Runs of text are looked through for control bytes first (ControlByteIn).
constexpr bool PrintsFromBlank(const TextBytes& text) {
  for (int b = ' '; b < 256; ++b)
    if (!text.is[b]) return false;
  return true;
}
static_assert(PrintsFromBlank(kGroundText));

// ---- control sequences ------------------------------------------------------

// Parameter i; a missing or zero parameter gives the default.
int CountParam(const AnsiParser& p, int i, int fallback) {
  return i < p.paramCount && p.params[i] != 0 ? p.params[i] : fallback;
}
int ModeParam(const AnsiParser& p) {
  return p.paramCount > 0 ? p.params[0] : 0;
}

void CursorUp(Context& c) {
  ScreenMoveCursorBy(c.screen, c.window, -CountParam(c.parser, 0, 1), 0);
}
void CursorDown(Context& c) {
  ScreenMoveCursorBy(c.screen, c.window, CountParam(c.parser, 0, 1), 0);
}
void CursorRight(Context& c) {
  ScreenMoveCursorBy(c.screen, c.window, 0, CountParam(c.parser, 0, 1));
}
void CursorLeft(Context& c) {
  ScreenMoveCursorBy(c.screen, c.window, 0, -CountParam(c.parser, 0, 1));
}
void CursorPosition(Context& c) {
  ScreenMoveCursor(c.screen, c.window, CountParam(c.parser, 0, 1),
                   CountParam(c.parser, 1, 1));
}
void EraseDisplay(Context& c) {
  int mode = ModeParam(c.parser);
  if (mode >= 0 && mode <= 2) ScreenEraseDisplay(c.screen, c.window, mode);
}
void EraseLine(Context& c) {
  int mode = ModeParam(c.parser);
  if (mode >= 0 && mode <= 2) ScreenEraseLine(c.screen, c.window, mode);
}
void SaveCursor(Context& c) { ScreenSaveCursor(c.screen, c.window); }
void RestoreCursor(Context& c) { ScreenRestoreCursor(c.screen, c.window); }
void SetMode(Context&) {}  // wrapping and screen modes: ours are fixed

// ANSI colour number (30-37 minus 30) to PC colour, and back: the same
// swap of red and blue, cyan and yellow.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t SwapColours(uint8_t attr) {
  return static_cast<uint8_t>((attr & 0x88) | ((attr & 0x07) << 4) |
                              ((attr >> 4) & 0x07));
}

void GraphicRendition(Context& c) {
  ScreenWindow& w = ScreenWindowOf(c.screen, c.window);
  const AnsiParser& p = c.parser;
  uint8_t a = w.attr;
  // In reverse video the colours sit swapped in the attribute.
  auto setForeground = [&](uint8_t pc) {
    a = w.inverse ? static_cast<uint8_t>((a & 0x8F) | (pc << 4))
                  : static_cast<uint8_t>((a & 0xF8) | pc);
  };
  auto setBackground = [&](uint8_t pc) {
    a = w.inverse ? static_cast<uint8_t>((a & 0xF8) | pc)
                  : static_cast<uint8_t>((a & 0x8F) | (pc << 4));
  };
  int count = std::max(p.paramCount, 1);  // ESC[m is ESC[0m
  for (int i = 0; i < count; ++i) {
    int n = i < p.paramCount ? p.params[i] : 0;
    if (n == 0) {
      a = 7;
      w.inverse = false;
    } else if (n == 1) {
      a |= 0x08;
    } else if (n == 5) {
      a |= 0x80;
    } else if (n == 7) {
      if (!w.inverse) a = SwapColours(a);
      w.inverse = true;
    } else if (n == 8) {  // concealed: foreground as the background
      a = static_cast<uint8_t>((a & 0xF0) | ((a >> 4) & 0x07));
    } else if (n == 22) {
      a &= 0xF7;
    } else if (n == 25) {
      a &= 0x7F;
    } else if (n == 27) {
      if (w.inverse) a = SwapColours(a);
      w.inverse = false;
    } else if (n >= 30 && n <= 37) {
      setForeground(kAnsiToPc[n - 30]);
    } else if (n == 39) {
      setForeground(7);
    } else if (n >= 40 && n <= 47) {
      setBackground(kAnsiToPc[n - 40]);
    } else if (n == 49) {
      setBackground(0);
    }
    // Anything else (underline, fonts, 90-97...) is ignored.
  }
  w.attr = a;
}

struct CsiCommand {
  uint8_t final;
  bool privateMarker;
  void (*operation)(Context&);
};

constexpr bool operator<(const CsiCommand& a, const CsiCommand& b) {
  return a.final != b.final ? a.final < b.final
                            : a.privateMarker < b.privateMarker;
}

// Sorted by final byte, then marker.
constexpr CsiCommand kCsiCommands[] = {
    {'A', false, CursorUp},         {'B', false, CursorDown},
    {'C', false, CursorRight},      {'D', false, CursorLeft},
    {'H', false, CursorPosition},   {'J', false, EraseDisplay},
    {'K', false, EraseLine},        {'f', false, CursorPosition},
    {'h', false, SetMode},          {'h', true, SetMode},
    {'l', false, SetMode},          {'l', true, SetMode},
    {'m', false, GraphicRendition}, {'s', false, SaveCursor},
    {'u', false, RestoreCursor},
};
static_assert(std::is_sorted(std::begin(kCsiCommands), std::end(kCsiCommands)));

void DispatchCsi(Context& c, uint8_t final) {
  if (c.parser.discard) return;
  CsiCommand key{final, c.parser.privateMarker, nullptr};
  const CsiCommand* found =
      std::lower_bound(std::begin(kCsiCommands), std::end(kCsiCommands), key);
  if (found == std::end(kCsiCommands) || found->final != final ||
      found->privateMarker != key.privateMarker)
    return;  // unknown: dropped
  found->operation(c);
}

}  // namespace

void AnsiParse(LocalScreen& screen, int window, std::string_view bytes) {
  AnsiParser& parser = ScreenWindowOf(screen, window).parser;
  Context context{screen, window, parser};
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (parser.state == S::kGround) {
      // Text comes in runs; hand a whole run to the screen at once.
      if (kGroundText.is[b]) {
        // What it does not print are all control bytes.
        size_t end = ControlByteIn(bytes, i + 1);
        while (end < bytes.size() &&
               kGroundText.is[static_cast<uint8_t>(bytes[end])])
          end = ControlByteIn(bytes, end + 1);
        ScreenPutText(screen, window, bytes.substr(i, end - i));
        i = end;
        continue;
      }
    } else if (++parser.length > AnsiParser::kMaxLength) {
      parser.state = S::kGround;  // too long: back to plain text
      continue;                   // this byte again, as text
    }
    const Entry& entry = kStates[parser.state][b];
    entry.handler(context, b);
    parser.state = entry.next;
    ++i;
  }
}

}  // namespace keld
