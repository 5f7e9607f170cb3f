// The text conventions that every file of the system follows.
//
// Texts are byte strings: code page 437 bytes are kept as they are, never
// translated.  Line files end their lines with CR LF; readers accept CR LF
// or a lone LF, and a last line without a line end.  Every reader and writer
// of the suite builds on these functions and writes none of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

// The numeric value of a text, read as the system's files expect: leading
// blanks skipped, an optional sign, digits with an optional decimal point
// and exponent (E or D); reading stops at the first character that cannot
// continue the number, and a text with no number is 0.  "&H" introduces a
// hexadecimal number.  Blanks inside the number are skipped as well.
double NumericValue(std::string_view text);

// Decimal text of a number as the system shows it: one leading blank for
// zero or more, "-" for negative values, no trailing blank, no decimal
// point for whole values (shown in full), at most `digits` significant
// digits otherwise (7 for single precision, 16 for double precision).
// NumberText(42) is " 42", NumberText(-1) is "-1", NumberText(0.25) is " .25".
std::string NumberText(double value, int digits = 7);

// The same without the leading blank for non-negative values ("42").
std::string PlainNumberText(double value, int digits = 7);

// The text without leading and trailing blanks (byte 32 only).
std::string TrimText(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Letters a-z to upper case; other bytes, CP437 included, unchanged.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The text cut or blank-padded on the right to exactly `width` bytes.
std::string FixedWidth(std::string_view text, size_t width);

// The safe forms of outside text (a caller's name from the drop file, a
// name typed at a prompt) that reaches a shared file or another caller's
// screen, the same in every program:
//  - WithoutControlBytes: bytes 0-31 and 127 taken out (no escape
//    sequence, bell or line end is part of a name);
//  - CsvField: a field of a comma-separated file as written: "," becomes
//    ";", "\"" becomes "'", CR and LF a blank, every other control byte
//    is taken out (no field separator, quoted item or line end left raw);
//  - NameField: a caller's name as such a field, trimmed and at most
//    kNameFieldLength characters;
// and the door shows such text in coded text only through Verbatim
// (door/framework/coded_text.h), so that no "@" in it is a code or a
// macro.
std::string WithoutControlBytes(std::string_view text);
std::string CsvField(std::string_view text);
inline constexpr size_t kNameFieldLength = 30;
std::string NameField(std::string_view name);

// Substring helpers that never read past the text (1-based like the
// system's own descriptions): Left(t, n), Right(t, n), Mid(t, p, n).
std::string Left(std::string_view text, size_t n);
std::string Right(std::string_view text, size_t n);
std::string Mid(std::string_view text, size_t position,
                size_t n = std::string_view::npos);

// Splits a byte buffer into lines: CR LF, LF or a lone CR end a line; a
// last line without a line end is kept; a final line end adds no empty
// line.
std::vector<std::string> SplitLines(std::string_view data);

// The first CR or LF in `data` at or after `from`; LineOrTextEndIn also
// stops at the text's end mark, Ctrl-Z.  data.size() when there is none.
size_t LineEndIn(std::string_view data, size_t from);
size_t LineOrTextEndIn(std::string_view data, size_t from);
// The first byte below a blank (a control byte) in `data` at or after
// `from`; data.size() when there is none.  Text for a screen is looked
// through for the few control bytes it acts on with it.
size_t ControlByteIn(std::string_view data, size_t from);

// The comma- and line-separated item reader.
//
// An item ends at a comma or at a line end (CR LF, CR or LF).  Leading
// blanks are skipped; unquoted items lose their trailing blanks.  An item
// that starts with a double quote runs to the next double quote (commas
// included) and whatever follows it up to the next comma or line end is
// dropped.  A line with commas therefore yields several items, shifting
// every later item of the file.
struct ItemReader {
  explicit ItemReader(std::string data) : data(std::move(data)) {}

  // True when no further item can be read.
  bool AtEnd() const { return position >= data.size(); }
  // The next item; false at the end of the data.
  bool NextItem(std::string& item);
  // The rest of the current line as one text (no item splitting); false
  // at the end of the data.
  bool NextLine(std::string& line);
  // As NextLine, the line seen in place (valid until `data` changes), for
  // readers that look at every line of a long file and keep few of them.
  bool NextLineView(std::string_view& line);
  // As NextItem/NextLine, but reading past the end throws RuntimeError 62.
  std::string Item();
  std::string Line();

  std::string data;
  size_t position = 0;
};

// ---- Files -------------------------------------------------------------

// Opens a regular file to read, never waiting in the open (a named pipe
// or a device in a file's place is not opened); -1 with errno EISDIR for
// a directory, ENOENT for anything else that is no regular file.
int OpenRegularForReading(const std::string& path);

// Whole file into `data`; false (and `data` empty) when it cannot be read
// or is no regular file (the open never waits on a named pipe).
bool ReadWholeFile(const std::string& path, std::string& data);

// Tests: `watch` is called with the path before every read of a whole
// file (ReadWholeFile, and the host's ReadSmallFile), so that a test can
// act at the very moment a program reads a shared file; empty: none.
void SetFileReadWatch(std::function<void(const std::string& path)> watch);
void WatchFileRead(const std::string& path);

// Writes all of `data` to a descriptor, again after a signal interrupted
// the write.  A descriptor that is non-blocking and full (EAGAIN) is
// waited on for up to roomWaitMs milliseconds at a time; with 0 it fails
// at once.  False with errno set on failure.
bool WriteAll(int fd, std::string_view data, int roomWaitMs = 0);

// Replaces the file with `data`: written to a temporary beside it and
// renamed into place, so that a reader (or a crash) sees the old file or
// the new one, never half of one.  False with errno kept on failure.
bool ReplaceFile(const std::string& path, std::string_view data);

// Appends bytes to a file, creating it when missing.
bool AppendToFile(const std::string& path, std::string_view data);

// Line files: read with any line end, written with CR LF.
bool ReadLineFile(const std::string& path, std::vector<std::string>& lines);
bool WriteLineFile(const std::string& path,
                   const std::vector<std::string>& lines);
bool AppendLine(const std::string& path, std::string_view line);

// Fixed-length record files: record n (1-based) lies at (n-1)*length.
// A short last record is padded with blanks when read.  Only a regular
// file is read or written, and the open never waits on a named pipe.
bool ReadRecord(const std::string& path, size_t length, size_t number,
                std::string& record);
bool WriteRecord(const std::string& path, size_t length, size_t number,
                 std::string_view record);

}  // namespace keld
