// max2keld: turns a file list that gives only names and descriptions
// ("NAME.ZIP  description", continuation lines starting with a blank) into
// the door's fixed-column list, taking each file's size from the directory
// that holds the archives (the zip path) and the date of the conversion.
//
// Output line of a file entry (columns 1-based):
//   1-12  file name as in the input, blank-padded or cut
//   15-21 size right-aligned (ListSizeText: from 10,000,000 bytes on
//         kibibytes rounded up, "12057K", or mebibytes, "2048M"),
//         24-31 today as mm-dd-yy
//         or "offline  " over 15-23 and blanks over 24-31 when the file is
//         missing, empty or unreadable
//   34-78 description, at most 45 characters
// A continuation line is 33 blanks and the text, cut to 79 columns.
//
// Input bytes are code page 437 and pass through untouched; input lines may
// end in CR LF, LF or nothing at all (the last one), and a DOS end-of-file
// mark (Ctrl-Z) at the very end is ignored.  Output lines end in CR LF and
// are appended to the output file, which keeps what it held before.
// Empty lines, headers, names without a description and continuation
// lines without their entry are dropped, counted and reported at the end
// with the lines read and written (ListReportLines).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/clock.h"
#include "tools/lstfix/list_report.h"

namespace keld {

// The entries of the zip path, found by name without regard to letter case
// (a disc mounted here shows game.zip where its list says GAME.ZIP).  Only
// names of the directory itself are found, so a list line can never reach
// a file outside it.  The directory is looked at once, when it is loaded:
// a table of its names and sizes, sorted by the upper-cased name, then
// the name.
struct ZipEntry {
  std::string upper;
  std::string name;
  int64_t size = -1;  // -1: nothing the door could send
};
struct ZipDirectory {
  std::string path;
  std::vector<ZipEntry> entries;
};

// False with a message when the directory cannot be read.
bool LoadZipDirectory(const std::string& path, ZipDirectory& directory,
                      std::string* error);

// Size of the named file of the zip path: the entry of exactly that name,
// else the first whose name differs only in letter case.  0 when there is
// none, it is no regular file, a link that leads out of the zip path, or
// it cannot be opened (as the table found it at loading).
int64_t ZipFileSize(const ZipDirectory& directory, std::string_view name);

// The date column of found files: "mm-dd-yy".
std::string ConversionDate(const Clock& clock);

// What became of an input line.
enum class MaxLineKind {
  kEntry,         // a file entry written
  kContinuation,  // a continuation line written
  kEmpty,         // dropped: empty or blanks only
  kHeader,        // dropped: a first word without letters or digits
                  // ("---", "=== Games ===")
  kNoBlank,       // dropped: a name with nothing after it
  kOrphan,        // dropped: a continuation without its entry above it
};

// Carried from line to line: a continuation line belongs to the entry
// right above it, so it is written only while the line above was a file
// entry or one of its continuations.
struct MaxState {
  bool entryAbove = false;
};

// Converts one input line into `output`; for an entry `name` is the file
// name.  A tab counts as a blank: the name ends at the first blank or tab,
// and a line starting with either is a continuation.  `problem` says why
// a line with a name was dropped or what was odd about an entry (left
// empty otherwise).
MaxLineKind ConvertMaxLine(std::string_view line, const ZipDirectory& zip,
                           const std::string& today, MaxState& state,
                           std::string& output, std::string& name,
                           std::string& problem);

struct ConvertedList {
  std::string data;                   // output lines, each ended by CR LF
  size_t lines = 0;                   // input lines read
  size_t entries = 0;                 // file entries (not continuations)
  size_t written = 0;                 // output lines: entries and continuations
  size_t entriesWithProblems = 0;     // entries written with a problem
  size_t roundedSizes = 0;            // sizes written as "12057K", "2048M"
  std::vector<std::string> problems;  // "<name>:<line>: <what>"
  DroppedLines dropped;               // the lines left out, by kind
};

// Converts list bytes; `name` prefixes the problem messages.  (The
// program itself converts a line at a time, with the same result.)
ConvertedList ConvertMaxData(std::string_view data, const ZipDirectory& zip,
                             const std::string& today, const std::string& name);

// The help screen (after the title).
std::vector<std::string> Max2keldHelp();

// The whole program: arguments without the program name (zip path, infile,
// outfile).  Screen texts go to `screen`, messages about bad lines and
// failures to `messages`, then the report of lines read, written and
// dropped; the date comes from `clock`.  Infile and outfile must be two
// files (device and inode): max.bbs and MAX.BBS are two files here.
// Paths on a drive ("E:\BBSUTIL") go through the drive map of HOST.CFG
// in `homeDir` (the current directory of the program); the zip path may
// be a directory of a disc image.
// With `inPlace` (a terminal) the counters are rewritten on one screen
// line.  Returns the
// exit code: 0 done (also with problems reported on single lines), 0 for
// the help asked for without arguments, 1 on every failure.
int RunMax2keld(const std::vector<std::string>& args, const Clock& clock,
                std::ostream& screen, std::ostream& messages, bool inPlace,
                const std::string& homeDir = ".");

}  // namespace keld
