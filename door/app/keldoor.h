// The door program as main runs it, callable from tests in-process.
#pragma once

#include <string>
#include <vector>

namespace keld {

struct Door;

// Runs one call: start-up, the visit, the close.  Returns the exit code.
int RunKeldoor(Door& door);

}  // namespace keld
