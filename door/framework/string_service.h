// The string service: small text commands shared by the display files and
// the coded text ("MORE" and "PRES" prompts, "NAME" capitalisation).
#pragma once

#include <string>

namespace keld {

struct Door;

// Runs one command on a text and returns the result ("" for the prompts).
std::string StringService(Door& door, const std::string& command,
                          const std::string& text);

}  // namespace keld
