// Text files a line at a time, for programs whose files may be larger
// than what they should hold in memory (the list converters): reading
// splits lines as SplitLines does, writing appends lines each ended by
// CR LF.  Memory stays bounded by the longest line and a fixed buffer.
#pragma once

#include <string>
#include <string_view>

namespace keld {

struct LineReader {
  int fd = -1;
  std::string buffer;  // bytes read and not yet given out
  size_t at = 0;       // the next byte of buffer
  bool atEnd = false;  // nothing more to read from fd
  bool dropEndMark = false;
  int error = 0;  // errno of a failed read, 0 otherwise
};

// Opens a regular file for reading (a named pipe or a device in its place
// is not opened, and the open never waits).  With `dropEndMark` a DOS
// end-of-file mark (Ctrl-Z) that is the file's very last byte is no part
// of its text.  False with errno set.
bool OpenLineReader(const std::string& path, LineReader& reader,
                    bool dropEndMark);

// The next line without its end (CR LF, LF or a lone CR); a last line
// without an end is given too, a final line end adds no empty line.
// False at the end of the file or on a read error (reader.error).
bool NextLine(LineReader& reader, std::string& line);

void CloseLineReader(LineReader& reader);

struct LineWriter {
  int fd = -1;
  std::string pending;  // lines not yet written
  int error = 0;        // errno of the first failed write, 0 otherwise
};

// Opens a file for appending, created when missing.  False with errno.
bool OpenLineAppender(const std::string& path, LineWriter& writer);

// Appends the line and CR LF; written out in large pieces.
void WriteLine(LineWriter& writer, std::string_view line);

// Writes what is pending and closes; false (errno set) when any write or
// the close failed.
bool CloseLineWriter(LineWriter& writer);

}  // namespace keld
