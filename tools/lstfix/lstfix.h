// lstfix: turns the FILES.BBS lists that come with CD collections into the
// fixed-column list that the door's file browser pages through.
//
// Output line of a file entry (columns 1-based):
//   1-12  file name, upper case, blank-padded     13-14 two blanks
//   15-21 size in bytes, right-aligned (ListSizeText: decimal digits, or
//         from 10,000,000 bytes on kibibytes rounded up, "12057K", and
//         mebibytes where those do not fit, "2048M"; a size of the input
//         in one of these forms or the "#" form of earlier lists is read
//         as the size it stands for)                      22-23 blanks
//   24-31 the date as it stood in the input, a four-digit year cut to
//         two; blank when the line has none              32-33 two blanks
//   34-   description (not cut)
// A continuation line is 33 blanks and the text, cut to 79 columns.
//
// Input bytes are code page 437 and pass through untouched; input lines may
// end in CR LF, LF or nothing at all (the last one), and a DOS end-of-file
// mark (Ctrl-Z) at the very end is ignored.  Output lines end in CR LF and
// are appended to the output file, which keeps what it held before.
// At the end of each list a report on the message stream gives the lines
// read and written and the lines dropped by kind (ListReportLines).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lstfix/list_report.h"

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

// Carried from line to line: a continuation line belongs to the entry
// right above it, so it is written only while the line above was a file
// entry or one of its continuations.
struct CleanState {
  bool entryAbove = false;
};

// What became of an input line.
enum class ListLineKind {
  kEntry,         // a file entry written
  kContinuation,  // a continuation line written
  kEmpty,         // dropped: empty or blanks only
  kHeader,        // dropped: no file name first (area headers, "--" lines)
  kOtherType,     // dropped: a file of a type outside kListedFileTypes
  kLongName,      // dropped: a name longer than the 12 columns
  kOrphan,        // dropped: a continuation without its entry above it
};

// Converts one input line; `output` is set for kEntry and kContinuation.
// A tab counts as a blank.  Input line shapes:
//   entry         NAME.EXT  size  date  description   (name in column 1)
//   continuation  a line that starts with a tab, is indented 12 columns
//                 or more, or whose first non-blank is "|"
// The size may have thousands separators ("1,234,567"); the date is
// mm-dd-yy, mm/dd/yy or a four-digit year (01/02/1999 is written
// 01/02/99: the column holds 8 characters).  A file entry whose layout is
// broken (no size, no date, a size that is no number, a name not in
// column 1) is still written with what it has, the missing columns blank;
// `problem` then says what is wrong (left empty otherwise).
ListLineKind CleanListLine(std::string_view line, CleanState& state,
                           std::string& output, std::string& problem);

// The result of converting a whole list held in memory.
struct CleanedList {
  std::string data;                   // output lines, each ended by CR LF
  size_t lines = 0;                   // input lines read
  size_t entries = 0;                 // output lines written
  size_t fileEntries = 0;             // of those, file entries
  size_t roundedSizes = 0;            // sizes written as "12057K", "2048M"
  std::vector<std::string> problems;  // "<name>:<line>: <what>"
  size_t problemLines = 0;            // lines with a problem reported
  DroppedLines dropped;               // the lines left out, by kind
};

// Converts list bytes; `name` prefixes the problem messages.  (The
// program itself converts a line at a time, with the same result.)
CleanedList CleanListData(std::string_view data, const std::string& name);

// The end-of-run report of a cleaned list (tools/lstfix/list_report.h).
std::vector<std::string> CleanReport(const CleanedList& list,
                                     const std::string& name);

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
