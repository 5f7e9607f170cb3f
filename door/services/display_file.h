// Display files: the sysop's prepared screens (CP437 text with ANSI
// sequences, "@X" colour codes and @-macros), shown line by line to the
// caller and on the local screen.
#pragma once

#include <string>

namespace keld {

struct Door;

// Lines after which the More prompt asks whether to go on.
constexpr int kDisplayPageLines = 24;

// Shows a display file (a DOS or host path).
//  - ansiVariant 1 and an ANSI caller (ansiMode 1): the variant
//    name + "G" is shown instead when it exists ("NEWS" -> "NEWSG",
//    "MAIN.ANS" -> "MAIN.ANSG").  DOS appended "G." and folded the name
//    into 8.3 form; here the trailing dot (no further extension) is all
//    that goes.
//  - paging other than 0: the More prompt after every 24 lines; "N" stops
//    the file, "C" shows the rest without asking again.
//  - while fw.displayNoAbort is 0 a blank, Ctrl-K or Ctrl-X from either
//    side stops the file after the current line.
//  - pauseAtEnd 1: the press-any-key prompt at the end (after the
//    missing-file text too).
// A missing file shows fw.fileNotFoundText in colour 12 with the bell.
void ShowDisplayFile(Door& door, const std::string& name, int ansiVariant,
                     int paging, int pauseAtEnd);

}  // namespace keld
