// lstfix: turns the FILES.BBS lists that come with CD collections into the
// fixed-column list that the door's file browser pages through.
//
// Output line of a file entry (columns 1-based):
//   1-12  file name, upper case, blank-padded     13-14 two blanks
//   15-21 size in bytes, digits, right-aligned    22-23 two blanks
//   24-31 the date as it stood in the input       32-33 two blanks
//   34-   description (not cut)
// A continuation line is 33 blanks and the text, cut to 79 columns.
//
// Input bytes are code page 437 and pass through untouched; input lines may
// end in CR LF, LF or nothing at all (the last one), and a DOS end-of-file
// mark (Ctrl-Z) at the very end is ignored.  Output lines end in CR LF and
// are appended to the output file, which keeps what it held before.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

// The file types whose lines are file entries; in directory mode files of
// these types are archives, not lists, and are left alone.
extern const std::vector<std::string> kListedFileTypes;

// True when the text, upper-cased, holds "." followed by one of the types
// ("GAME.ZIP", "readme.doc").
bool HasListedType(std::string_view head);

// True when the extension of a directory entry's name (the text after its
// last ".") is one of the types, without regard to letter case.
bool IsArchiveFileName(std::string_view name);

// Carried from line to line: continuation lines are dropped until the
// first file entry has been seen.
struct CleanState {
  bool skipContinuation = true;
};

// Converts one input line.  Returns true with `output` set when the line
// gives an output line, false when it is dropped (empty line, header,
// comment, file of another type, continuation before the first entry).
// A file entry whose layout is broken (no size, no date, a size that is no
// number, a size too long for its 7 columns) is still written with what it
// has; `problem` then says what is wrong (left empty otherwise).
bool CleanListLine(std::string_view line, CleanState& state,
                   std::string& output, std::string& problem);

// The result of converting a whole list held in memory.
struct CleanedList {
  std::string data;                   // output lines, each ended by CR LF
  size_t lines = 0;                   // input lines read
  size_t entries = 0;                 // output lines written
  std::vector<std::string> problems;  // "<name>:<line>: <what>"
};

// Converts list bytes; `name` prefixes the problem messages.
CleanedList CleanListData(std::string_view data, const std::string& name);

// The names of the list files in a directory, sorted: regular files only
// (no directories, no hidden dot files), none of the listed types.  False
// with a message when the directory cannot be read.
bool FindListFiles(const std::string& directory,
                   std::vector<std::string>& names, std::string* error);

// The help screen shown without arguments (after the title).
std::vector<std::string> LstfixHelp();

// The whole program: arguments without the program name.  Screen texts go
// to `screen`, messages about bad input and failures to `messages`.  With
// `inPlace` (a terminal) the line counter is rewritten on one screen line;
// otherwise only its last value is shown.  Returns the exit code: 0 done
// (also with problems reported on single lines), 1 when the command line
// is wrong or a list could not be read or written.
int RunLstfix(const std::vector<std::string>& args, std::ostream& screen,
              std::ostream& messages, bool inPlace);

}  // namespace keld
