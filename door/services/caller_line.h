// The caller's line as the door sees it.
//
// Placeholder until the serial driver lands: sending is a no-op apart from
// an optional capture that tests read.
#pragma once

#include <string>

namespace keld {

struct CallerLine {
  bool open = false;
  bool capture = false;   // tests: keep every byte sent in `sent`
  std::string sent;
};

}  // namespace keld
