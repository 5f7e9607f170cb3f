/*
 * Converts between CP437 bytes and UTF-8 or Unicode through one constant table indexed by byte
 * value, so both directions agree on the glyphs. Going out, a byte picks its entry directly, and
 * the code point is decoded from that entry's UTF-8 bytes. Coming back, the upper half of the
 * table is searched for an exact match.
 */
#include "common/text/cp437.h"

namespace keld {

namespace {

// An entry's position is its byte value, so none may be moved or dropped. Each is one character of
// one to three UTF-8 bytes, which Cp437ToUnicode relies on: it has no four-byte case.
const char* const kCp437[256] = {
    " ", "☺", "☻",  "♥", "♦",  "♣", "♠", "•",
    "◘", "○", "◙",  "♂", "♀",  "♪", "♫", "☼",  // 00
    "►", "◄", "↕",  "‼", "¶",  "§", "▬", "↨",
    "↑", "↓", "→",  "←", "∟",  "↔", "▲", "▼",  // 10
    " ", "!", "\"", "#", "$",  "%", "&", "'",
    "(", ")", "*",  "+", ",",  "-", ".", "/",  // 20
    "0", "1", "2",  "3", "4",  "5", "6", "7",
    "8", "9", ":",  ";", "<",  "=", ">", "?",  // 30
    "@", "A", "B",  "C", "D",  "E", "F", "G",
    "H", "I", "J",  "K", "L",  "M", "N", "O",  // 40
    "P", "Q", "R",  "S", "T",  "U", "V", "W",
    "X", "Y", "Z",  "[", "\\", "]", "^", "_",  // 50
    "`", "a", "b",  "c", "d",  "e", "f", "g",
    "h", "i", "j",  "k", "l",  "m", "n", "o",  // 60
    "p", "q", "r",  "s", "t",  "u", "v", "w",
    "x", "y", "z",  "{", "|",  "}", "~", "⌂",  // 70
    "Ç", "ü", "é",  "â", "ä",  "à", "å", "ç",
    "ê", "ë", "è",  "ï", "î",  "ì", "Ä", "Å",  // 80
    "É", "æ", "Æ",  "ô", "ö",  "ò", "û", "ù",
    "ÿ", "Ö", "Ü",  "¢", "£",  "¥", "₧", "ƒ",  // 90
    "á", "í", "ó",  "ú", "ñ",  "Ñ", "ª", "º",
    "¿", "⌐", "¬",  "½", "¼",  "¡", "«", "»",  // A0
    "░", "▒", "▓",  "│", "┤",  "╡", "╢", "╖",
    "╕", "╣", "║",  "╗", "╝",  "╜", "╛", "┐",  // B0
    "└", "┴", "┬",  "├", "─",  "┼", "╞", "╟",
    "╚", "╔", "╩",  "╦", "╠",  "═", "╬", "╧",  // C0
    "╨", "╤", "╥",  "╙", "╘",  "╒", "╓", "╫",
    "╪", "┘", "┌",  "█", "▄",  "▌", "▐", "▀",  // D0
    "α", "ß", "Γ",  "π", "Σ",  "σ", "µ", "τ",
    "Φ", "Θ", "Ω",  "δ", "∞",  "φ", "ε", "∩",  // E0
    "≡", "±", "≥",  "≤", "⌠",  "⌡", "÷", "≈",
    "°", "∙", "·",  "√", "ⁿ",  "²", "■", "\xC2\xA0",  // F0
};

}  // namespace

const char* Cp437ToUtf8(uint8_t ch) { return kCp437[ch]; }

char32_t Cp437ToUnicode(uint8_t ch) {
  const auto* u = reinterpret_cast<const unsigned char*>(kCp437[ch]);
  if (u[0] < 0x80) return u[0];
  // Byte 0x82 is "é", stored as C3 A9: (0x03 << 6) | 0x29 gives U+00E9.
  if (u[0] < 0xE0) return ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
  return ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    const bool acted = byte == 0 || byte == 7 || byte == 8 || byte == 9 ||
                       byte == 10 || byte == 12 || byte == 13 || byte == 27;
    // NUL must be caught here, because its table entry is a blank.
    if ((byte >= 0x20 && byte < 0x7F) || acted)
      out += c;
    else
      out += kCp437[byte];
  }
  return out;
}

int Utf8Length(uint8_t lead) {
  // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF, so both
  // give 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool Cp437FromUtf8(std::string_view utf8, uint8_t& ch) {
  // Starting at 128 keeps ASCII and the control glyphs from matching; on failure `ch` is left
  // untouched.
  for (int b = 128; b < 256; ++b) {
    if (utf8 == kCp437[b]) {
      ch = static_cast<uint8_t>(b);
      return true;
    }
  }
  return false;
}

}  // namespace keld
