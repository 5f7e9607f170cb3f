// The coded-text scanner (ShowCodedText, DisplayText) and StripCodes on a
// door of a remote caller without ANSI, whose line output is captured.
//
// The first byte picks the entry: bit 0 clear runs ShowCodedText, set runs
// DisplayText with the bell (bit 1), 0-3 line ends (bits 2-3) and a
// centring column and colour from the high nibble.  The rest is the text.
// The caller "types" Enter for every prompt an @MORE@ or @WAIT@ raises.
// Invariants: without ANSI and without the action macros (@BEEP@, @CLS@,
// @MORE@, @WAIT@) the caller is sent exactly what StripCodes gives; the
// local screen's cursors stay inside their windows; StripCodes of a text
// without "@" is the text.
#include <memory>
#include <string>
#include <string_view>

#include "common/text/errors.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"
#include "fuzz/fuzz_support.h"

namespace {

bool HasActionMacro(std::string_view text) {
  for (std::string_view token : {"@BEEP@", "@CLS@", "@MORE@", "@WAIT@"})
    if (text.find(token) != std::string_view::npos) return true;
  return false;
}

void CheckCursors(const keld::LocalScreen& screen) {
  for (const keld::ScreenWindow& w : screen.windows) {
    FUZZ_CHECK(w.row >= w.top && w.row <= w.bottom);
    FUZZ_CHECK(w.column >= 1 && w.column <= keld::kScreenColumns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = keld::fuzz::Bytes(data + 1, size - 1);

  auto owner = std::make_unique<keld::Door>();  // large: not on the stack
  keld::Door& door = *owner;
  keld::MakeTestDoor(door, true, 0);
  keld::Typed(door).assign(text.size() + 1, '\r');

  const std::string stripped = keld::StripCodes(door, text);
  if (text.find('@') == std::string_view::npos) FUZZ_CHECK(stripped == text);

  try {
    if ((mode & 1) == 0) {
      keld::ShowCodedText(door, text);
      if (!HasActionMacro(text)) FUZZ_CHECK(keld::Sent(door) == stripped);
    } else {
      keld::DisplayText(door, text, (mode >> 1) & 1, (mode >> 2) & 3,
                        mode >> 4);
    }
  } catch (const keld::ProgramEnd&) {
    // The door closed (a prompt timed out): a way out, not a fault.
  }
  CheckCursors(door.screen);
  return 0;
}
