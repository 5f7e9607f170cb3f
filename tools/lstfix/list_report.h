// The end-of-run report of the list converters (lstfix, max2keld, and
// keldcat's lists): lines read, lines written, and the lines left out by
// kind, each kind with its first few lines, so that a sysop sees what a
// list lost without reading the output line by line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

// Lines left out of one list, by kind in the order the kinds first came.
struct DroppedLines {
  // Lines of each kind quoted in the report.
  static constexpr size_t kQuoted = 3;

  struct Kind {
    std::string what;  // "headers and comments"
    size_t count = 0;
    std::vector<std::string> quoted;  // "<list>:<line>: <text>"
    std::vector<size_t> quotedLines;  // their line numbers
  };

  // Counts a line of a kind; the first kQuoted of it are quoted, unless
  // `quote` is false (empty lines have nothing to show).
  void Add(const std::string& what, const std::string& listName,
           size_t lineNumber, std::string_view text, bool quote = true);
  size_t Total() const;

  std::vector<Kind> kinds;
};

// What became of one list.
struct ListTally {
  size_t lines = 0;         // input lines read
  size_t written = 0;       // output lines: entries and continuations
  size_t fileEntries = 0;   // of those, file entries
  size_t withProblems = 0;  // entries written with a problem reported
  size_t roundedSizes = 0;  // sizes written as "12057K" or "2048M"
};

// The note of a list whose sizes of 10,000,000 bytes and more were
// written in the rounded form (common/text/list_size.h), so that the
// sysop learns the form once per list: "<list>: 2 sizes of ...".
std::string RoundedSizeNote(const std::string& listName, size_t count);

// Counts the output line's size column (15-21) among the rounded ones.
void CountRoundedSize(std::string_view outputLine, size_t& count);

// The report's lines (without line ends), the first one
// "<list>: N lines read, M lines written (F file entries), D dropped",
// the rounded sizes' note among them.
std::vector<std::string> ListReportLines(const std::string& listName,
                                         const ListTally& tally,
                                         const DroppedLines& dropped);

// One line per kind of dropped lines other than empty ones, for programs
// that show warnings one to a line:
// "<list>: dropped 2: files of types outside the list (lines 4, 6)".
std::vector<std::string> DroppedLineWarnings(const std::string& listName,
                                             const DroppedLines& dropped);

}  // namespace keld
