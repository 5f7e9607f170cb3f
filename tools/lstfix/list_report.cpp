/*
 * Counts the lines dropped from a file list by reason and puts the results into words.
 * DroppedLines::Add is called once per dropped line; afterwards ListReportLines gives the full
 * account with the quoted lines, or DroppedLineWarnings a single line per reason with line
 * numbers. Both name the reasons in the order in which they first came up.
 */
#include "tools/lstfix/list_report.h"

#include <algorithm>

#include "common/text/list_size.h"

namespace keld {

namespace {

// A quoted line stays on one screen line: cut, control bytes shown as
// blanks.
constexpr size_t kQuoteWidth = 60;

std::string QuotedText(std::string_view text) {
  std::string quoted(text.substr(0, kQuoteWidth));
  for (char& c : quoted) {
    // Without the cast, bytes above 127 would be negative where char is signed, and would be
    // blanked too.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  }
  if (text.size() > kQuoteWidth) quoted += "...";
  return quoted;
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void DroppedLines::Add(const std::string& what, const std::string& listName,
                       size_t lineNumber, std::string_view text, bool quote) {
  auto kind = std::find_if(kinds.begin(), kinds.end(),
                           [&](const Kind& k) { return k.what == what; });
  if (kind == kinds.end()) {
    kinds.push_back(Kind{what, 0, {}, {}});
    // push_back may move the elements, so the iterator from the search is no longer valid and is
    // taken anew.
    kind = kinds.end() - 1;
  }
  ++kind->count;
  // Past kQuoted lines the count goes on but nothing more is kept, so quoted and quotedLines stay
  // short and of equal length.
  if (quote && kind->quoted.size() < kQuoted) {
    kind->quoted.push_back(listName + ":" + std::to_string(lineNumber) + ": " +
                           QuotedText(text));
    kind->quotedLines.push_back(lineNumber);
  }
}

size_t DroppedLines::Total() const {
  size_t total = 0;
  for (const auto& kind : kinds) total += kind.count;
  return total;
}

std::vector<std::string> ListReportLines(const std::string& listName,
                                         const ListTally& tally,
                                         const DroppedLines& dropped) {
  std::vector<std::string> lines;
  lines.push_back(listName + ": " + Count(tally.lines, "line", "lines") +
                  " read, " + Count(tally.written, "line", "lines") +
                  " written (" +
                  Count(tally.fileEntries, "file entry", "file entries") +
                  "), " + std::to_string(dropped.Total()) + " dropped");
  if (tally.withProblems > 0) {
    lines.push_back(listName + ": " +
                    Count(tally.withProblems, "entry", "entries") +
                    " written with a problem (see above)");
  }
  if (tally.roundedSizes > 0)
    lines.push_back(RoundedSizeNote(listName, tally.roundedSizes));
  for (const auto& kind : dropped.kinds) {
    lines.push_back(listName + ": dropped " + std::to_string(kind.count) +
                    ": " + kind.what);
    for (const auto& quoted : kind.quoted) lines.push_back("  " + quoted);
  }
  return lines;
}

// 2048M is 2097152K, which is 8 characters and too wide for the size column of 7.
std::string RoundedSizeNote(const std::string& listName, size_t count) {
  return listName + ": " + Count(count, "size", "sizes") +
         " of 10,000,000 bytes or more written in kibibytes rounded up "
         "(12057K: 12057 x 1024 bytes), or in mebibytes (2048M) where "
         "those do not fit";
}

void CountRoundedSize(std::string_view outputLine, size_t& count) {
  // The size stands in columns 14 to 20, counted from 0. The length check comes first because
  // substr throws when its start lies past the end of a short line.
  if (outputLine.size() >= 21 && ListSizeRounded(outputLine.substr(14, 7)))
    ++count;
}

std::vector<std::string> DroppedLineWarnings(const std::string& listName,
                                             const DroppedLines& dropped) {
  std::vector<std::string> warnings;
  for (const auto& kind : dropped.kinds) {
    // Reasons added without quoting have no line numbers and give no warning.
    if (kind.quotedLines.empty()) continue;
    std::string lines;
    for (size_t n : kind.quotedLines)
      lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    // The dots show that more lines were dropped than are numbered.
    if (kind.count > kind.quotedLines.size()) lines += ", ...";
    warnings.push_back(listName + ": dropped " + std::to_string(kind.count) +
                       ": " + kind.what + " (" +
                       (kind.count == 1 ? "line " : "lines ") + lines + ")");
  }
  return warnings;
}

}  // namespace keld
