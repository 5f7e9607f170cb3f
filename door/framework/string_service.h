// The string service: a small dispatcher of text commands shared by the
// display files, the coded text and the door's screens.
//
// The command is upper-cased and compared by its first four characters
// ("REVERSECHAR" by eleven), each test on its own:
//   LTRI  the argument without leading blanks
//   RTRI  the argument without trailing blanks
//   UPPE  the argument in upper case (a-z only)
//   LOWE  the argument in lower case (A-Z only)
//   DAYO  the day of the week, " 1" Sunday .. " 7" Saturday
//   MORE  the More prompt; the answer "Y", "N" or "C" (also in lastAnswer)
//   PRES  the press-any-key prompt; the result is left as it was
//   EXIS  "Y" when the argument names a file that can be read, else "N"
//   NAME  the argument in proper case (CapitaliseName)
//   REVERSECHAR  the argument's characters in reverse order
// A command that matches none leaves the result as it was.
#pragma once

#include <string>

namespace keld {

struct Door;

// Runs fw.serviceCommand on fw.serviceArgument into fw.serviceResult.
void StringService(Door& door);

// The same with the command and argument given: both are stored in the
// framework record as above, and the result (fw.serviceResult) returned.
std::string StringService(Door& door, const std::string& command,
                          const std::string& text);

}  // namespace keld
