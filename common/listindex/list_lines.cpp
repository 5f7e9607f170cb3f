/*
 * Decides which lines of a file list a search examines and whether they hold a text. LineCursor
 * splits the text, NextExamined drops lines by its rules, and both ExaminedLines and MatchingLines
 * go through it, so indexing and scanning agree on the lines. Results are offsets into the
 * caller's text, not copies.
 */
#include "common/listindex/list_lines.h"

namespace keld {

namespace {

constexpr size_t kShortLine = 36;

// Only spaces are trimmed, so a tab counts; a blank line has length 0.
size_t TrimmedLength(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && line[b] == ' ') ++b;
  while (e > b && line[e - 1] == ' ') --e;
  return e - b;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Reads the lines of a text one after the other.
struct LineCursor {
  std::string_view text;
  size_t position = 0;

  // CR LF is one line end, and so is a lone CR or LF. "A\r\n\r\nB" gives "A", an empty line and
  // "B"; an end at the very end adds no line.
  bool Next(std::string_view& line) {
    if (position >= text.size()) return false;
    size_t e = position;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    line = text.substr(position, e - position);
    position = e;
    if (position < text.size()) {
      if (text[position] == '\r' && position + 1 < text.size() &&
          text[position + 1] == '\n')
        position += 2;
      else
        ++position;
    }
    return true;
  }
};

// The two loops run in this order and are not repeated: once a short line has been skipped, a long
// enough continuation after it is examined.
bool NextExamined(LineCursor& cursor, std::string_view& line) {
  if (!cursor.Next(line)) return false;
  while (line.substr(0, 3) == "   ")
    if (!cursor.Next(line)) return false;
  while (TrimmedLength(line) < kShortLine)
    if (!cursor.Next(line)) return false;
  return true;
}

}  // namespace

std::string_view ListText(std::string_view data) {
  const size_t eof = data.find('\x1a');
  return eof == std::string_view::npos ? data : data.substr(0, eof);
}

std::vector<ExaminedLine> ExaminedLines(std::string_view text) {
  std::vector<ExaminedLine> lines;
  LineCursor cursor{text};
  std::string_view line;
  while (NextExamined(cursor, line))
    lines.push_back(
        {static_cast<size_t>(line.data() - text.data()), line.size()});
  return lines;
}

// upperText must already be upper case, as only the line's letters are raised; a small letter in
// it matches nothing.
bool LineHolds(std::string_view line, std::string_view upperText) {
  if (upperText.empty()) return true;
  if (upperText.size() > line.size()) return false;
  for (size_t at = 0; at + upperText.size() <= line.size(); ++at) {
    size_t k = 0;
    while (k < upperText.size() && Upper(line[at + k]) == upperText[k]) ++k;
    if (k == upperText.size()) return true;
  }
  return false;
}

std::vector<ExaminedLine> MatchingLines(std::string_view text,
                                        std::string_view upperText) {
  std::vector<ExaminedLine> found;
  // Raising case keeps every byte in place, so offsets in the copy fit the text. Searching within
  // one line's range keeps a match from crossing a line end.
  std::string upper(text);
  for (char& c : upper) c = Upper(c);
  const std::string_view all(upper);
  LineCursor cursor{text};
  std::string_view line;
  while (NextExamined(cursor, line)) {
    const size_t at = static_cast<size_t>(line.data() - text.data());
    if (all.substr(at, line.size()).find(upperText) != std::string_view::npos)
      found.push_back({at, line.size()});
  }
  return found;
}

// The key is as long as the line, with "?" for bytes outside printable ASCII: "\x82t\xe9" becomes
// "?T?". A key can therefore match where its line does not.
std::string LineKey(std::string_view line) {
  std::string key(line.size(), '?');
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 32 && c < 127) key[i] = Upper(static_cast<char>(c));
  }
  return key;
}

}  // namespace keld
