// The local screen's ANSI parser on an 80x25 model.
//
// The first byte says how the rest is written: in writes of (low six bits
// + 1) bytes, all to window 1, or (bit 6) to both windows by turns, the
// first one to window 2 when bit 7 is set.  So a display file behind one
// byte is a seed, and sequences are split between writes while both
// windows' parsers run side by side.  After every write: both cursors
// (and saved cursors) lie inside their windows, the windows keep their
// rows, the parser's counters stay in their bounds, and the rows of the
// other window have not changed.
#include <algorithm>
#include <cstring>

#include "door/framework/local_screen.h"
#include "fuzz/fuzz_support.h"

namespace {

using keld::LocalScreen;
using keld::ScreenWindow;

void CheckWindow(const ScreenWindow& w, int top, int bottom) {
  FUZZ_CHECK(w.top == top && w.bottom == bottom);
  FUZZ_CHECK(w.row >= top && w.row <= bottom);
  FUZZ_CHECK(w.column >= 1 && w.column <= keld::kScreenColumns);
  FUZZ_CHECK(w.savedRow >= top && w.savedRow <= bottom);
  FUZZ_CHECK(w.savedColumn >= 1 && w.savedColumn <= keld::kScreenColumns);
  const keld::AnsiParser& p = w.parser;
  FUZZ_CHECK(p.paramCount >= 0 && p.paramCount <= keld::AnsiParser::kMaxParams);
  // The count is left over after a sequence that grew too long; only a
  // sequence in progress has to respect it.
  if (p.state != keld::AnsiParser::kGround)
    FUZZ_CHECK(p.length >= 0 && p.length <= keld::AnsiParser::kMaxLength);
  for (int v : p.params)
    FUZZ_CHECK(v >= 0 && v <= keld::AnsiParser::kMaxParamValue);
}

bool SameRows(const LocalScreen& a, const LocalScreen& b, int top, int bottom) {
  return std::memcmp(
             a.cells[top - 1], b.cells[top - 1],
             sizeof a.cells[0] * static_cast<size_t>(bottom - top + 1)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static LocalScreen screen;  // large: kept out of the stack frame
  static LocalScreen before;
  keld::InitLocalScreen(screen);
  const uint8_t how = data[0];
  const size_t chunk = (how & 0x3F) + 1u;
  int window = (how & 0x80) ? 2 : 1;
  for (size_t at = 1; at < size; at += chunk) {
    const size_t length = std::min(chunk, size - at);
    before = screen;
    keld::ScreenWrite(screen, window, keld::fuzz::Bytes(data + at, length));
    CheckWindow(screen.windows[0], 1, 23);
    CheckWindow(screen.windows[1], 24, 25);
    if (window == 1) {
      FUZZ_CHECK(SameRows(screen, before, 24, 25));
    } else {
      FUZZ_CHECK(SameRows(screen, before, 1, 23));
    }
    if (how & 0x40) window = 3 - window;
  }
  return 0;
}
