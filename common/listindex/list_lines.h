// The lines of a file list that the text search looks at, and how a
// search text is found in one of them.  The search of one CD and the
// search of the whole library both take their lines from here, so that
// the index and the scan agree line for line.
//
// A list's text ends at its first Ctrl-Z.  Lines end at CR LF, CR or LF.
// A continuation line (three leading blanks) is passed over, then every
// line whose text without its outer blanks is shorter than 36 characters
// (a file line without a description), whatever it is; the line reached
// is examined whole.  A search text (the caller's, upper case) is found
// in a line when it is a part of the line upper-cased (a-z only; other
// bytes compare as they are).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

// The part of a list file's bytes that the searches read: up to the
// first Ctrl-Z.
std::string_view ListText(std::string_view data);

// Where each examined line of a list's text starts and how long it is.
struct ExaminedLine {
  size_t offset = 0;
  size_t length = 0;
};
std::vector<ExaminedLine> ExaminedLines(std::string_view text);

// The examined lines of a list's text that hold `upperText`, in order.
std::vector<ExaminedLine> MatchingLines(std::string_view text,
                                        std::string_view upperText);

// True when the line holds the (upper-case) text.
bool LineHolds(std::string_view line, std::string_view upperText);

// The form of a line that the index keeps: upper-cased as the search
// compares, and every byte that no search text can hold (controls, bytes
// 127-255) made "?", so the index sees plain ASCII.  A search text is
// found in a line exactly when it is found in its key.
std::string LineKey(std::string_view line);

}  // namespace keld
