#include "server/toolkit/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace keld::toolkit {
namespace {

// The events a terminal's bytes give, one DecodeKey after another, as a
// text: "A-d" an Alt key, "M r,c" a click, "Esc", "Up", "Down", a plain
// key as its character.
std::string Decoded(const std::string& bytes) {
  std::string pending = bytes;
  const auto next = [&pending]() -> int {
    if (pending.empty()) return -1;
    const int c = static_cast<unsigned char>(pending[0]);
    pending.erase(0, 1);
    return c;
  };
  const auto unget = [&pending](int c) {
    pending.insert(pending.begin(), static_cast<char>(c));
  };
  std::string out;
  while (!pending.empty()) {
    const InputEvent e = DecodeKey(next(), next, unget);
    if (!out.empty()) out += ' ';
    if (char letter = AltLetter(e.key)) {
      out += std::string("A-") + letter;
    } else if (e.key == kKeyMouse) {
      out += "M " + std::to_string(e.row) + "," + std::to_string(e.column);
    } else if (e.key == kKeyEscape) {
      out += "Esc";
    } else if (e.key == kKeyUp) {
      out += "Up";
    } else if (e.key == kKeyDown) {
      out += "Down";
    } else if (e.key == kKeyNone) {
      out += "-";
    } else {
      out += static_cast<char>(e.key);
    }
  }
  return out;
}

// Alt and a letter in each form terminals send it; clicks in the SGR form
// as well as through curses.  The rest reads as it did.
TEST(DecodeKey, AltKeysAndSgrClicksInEachForm) {
  const struct {
    const char* name;
    std::string bytes;
    std::string events;
  } cases[] = {
      {"Escape and the letter",
       "\x1b"
       "d",
       "A-d"},
      {"8-bit meta (xterm, 8-bit mode)", "\xe4", "A-d"},
      {"meta in UTF-8 (xterm, UTF-8 mode)", "\xc3\xa4", "A-d"},
      {"Alt-X in UTF-8", "\xc3\xb8", "A-x"},
      {"a lone Escape", "\x1b", "Esc"},
      {"Escape, then a key that is no letter", "\x1b-", "Esc -"},
      {"a click of the first button, pressed and released",
       "\x1b[<0;20;1M\x1b[<0;20;1m", "M 1,20 -"},
      {"the wheel", "\x1b[<64;5;5M\x1b[<65;5;5M", "Up Down"},
      {"another button, a move", "\x1b[<2;5;5M\x1b[<32;5;5M", "- -"},
      {"not a report after all", "\x1b[<1x", "Esc [ < 1 x"},
      {"a plain key", "s", "s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.events, Decoded(c.bytes)) << c.name;
}

}  // namespace
}  // namespace keld::toolkit
