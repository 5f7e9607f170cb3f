// Parser state of the local screen's ANSI interpreter (see
// ansi_parser.cpp for the sequences it understands).
#pragma once

#include <cstdint>
#include <string_view>

namespace keld {

struct LocalScreen;

struct AnsiParser {
  enum State : uint8_t { kGround, kEscape, kCsi } state = kGround;
  static constexpr int kMaxParams = 16;
  // A parameter never exceeds this (more digits saturate).
  static constexpr int kMaxParamValue = 9999;
  // A sequence longer than this is dropped and the parser goes back to
  // plain text, so a broken or endless sequence swallows little.
  static constexpr int kMaxLength = 64;
  int params[kMaxParams] = {};
  int paramCount = 0;
  bool privateMarker = false;  // "?" or "=" before the parameters
  bool discard = false;        // too many parameters: drop the sequence
  int length = 0;              // bytes in the sequence so far
};

// Runs bytes through the parser of a window (1 or 2): text and control
// characters go to the window at its cursor, sequences act on it.  The
// parser state carries over to the next call, so a sequence may be split
// between writes.
void AnsiParse(LocalScreen& screen, int window, std::string_view bytes);

}  // namespace keld
