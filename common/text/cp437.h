// Code page 437, the character set of the PC screen that callers' terminals
// and the board's files expect: each byte's character as the PC shows it,
// bytes 1-31 and 127 as their glyphs, 0 as a blank.  The door's local
// screen and the server's screen draw CP437 bytes through this one table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keld {

// The UTF-8 form of a CP437 byte.
const char* Cp437ToUtf8(uint8_t ch);
// Its Unicode code point.
char32_t Cp437ToUnicode(uint8_t ch);
// CP437 text for a UTF-8 terminal: the bytes above 127, DEL and the control
// bytes a PC screen shows as glyphs become their characters; NUL, bell,
// back space, tab, line feed, form feed, carriage return and escape (so
// escape sequences too) stay as they are.
std::string Cp437TextToUtf8(std::string_view text);
// The length of the UTF-8 character that `lead` starts (2-4), or 0 when it
// starts none.
int Utf8Length(uint8_t lead);
// The CP437 byte (128-255) of one UTF-8 character; false when it has none.
bool Cp437FromUtf8(std::string_view utf8, uint8_t& ch);

}  // namespace keld
