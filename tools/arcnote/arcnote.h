// arcnote: puts the text of a comment file into the archive comment of a
// ZIP file ("arcnote ARCHIVE.ZIP V-ZONE.TXT").  The door runs it on every
// ZIP file before sending it.
//
// The screen is plain text, each line at a fixed row (1-based) in column 5:
// the two title lines on rows 2 and 3, the usage line on row 6, the
// progress line on row 8 and, when the archive was not commented, the
// reason on row 10.  Rows are reached with line ends only, so the output
// reads the same on a terminal, in a pipe and in a log.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace keld {

// Exit codes: the door ignores them; scripts need not.
inline constexpr int kArcnoteDone = 0;
inline constexpr int kArcnoteFailed = 1;  // the archive was not commented
inline constexpr int kArcnoteUsage = 2;   // fewer than two arguments

// Runs the program on its arguments (without the program name): the
// archive, then the comment file; further arguments are joined to the
// comment file's name with blanks, as the rest of a command tail would be.
int RunArcnote(const std::vector<std::string>& args, std::ostream& screen);

}  // namespace keld
