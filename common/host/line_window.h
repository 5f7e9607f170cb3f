// A text file read by line number without holding it in memory: the file
// list browser pages through lists of any length this way.
//
// The lines are those the item reader (common/text/text.h) gives for the
// whole text: CR LF, LF or a lone CR end a line, a last line without an
// end counts, and a Ctrl-Z byte ends the text.  The file is looked through
// once when it is opened, for the count of its lines and the place where
// every kIndexEvery-th line starts (a few bits a line); a line is then
// read from the nearest such place through a window of kWindowBytes, and
// reading on from the line before costs no search at all.
//
// The window belongs to the file that was opened: its descriptor is kept,
// so a file renamed over the name (keldcat's new list, written beside it
// and renamed into place) changes nothing, and the old text is read to the
// end.  A file changed where it stands (cut, or written again in place) or
// one that can no longer be read (a disc taken out) would give lines that
// were never in it, cut at offsets of the old text: from the moment such a
// change is seen no line is given any more, never a torn one.  What was
// read before the change was the old text whole and is given from the
// window as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

class LineWindow {
 public:
  static constexpr long kIndexEvery = 32;
  static constexpr size_t kWindowBytes = 16384;

  LineWindow() = default;
  ~LineWindow();
  LineWindow(const LineWindow&) = delete;
  LineWindow& operator=(const LineWindow&) = delete;

  // Opens a regular file (the open never waits on a named pipe or a
  // device) and counts its lines; false (errno set) when it cannot be
  // opened or read.  A window already open is closed first.
  bool Open(const std::string& path);
  void Close();

  // The count of lines found when the file was opened.
  long Lines() const { return lines_; }

  // Line n (0 the first) without its end, at most `most` bytes of it;
  // false (and `line` empty) past the last line, and for every line once
  // the file was seen changed or unreadable.
  bool Line(long n, std::string& line, size_t most = std::string::npos);

  // True once a change of the file (or a failed read) has stopped it.
  bool Stopped() const { return stopped_; }

 private:
  // What tells the file changed where it stands: its size and its
  // modification time.  (Not its change time: the old file's moves when
  // a new one is renamed over its name, which unlinks it.)
  struct Facts {
    int64_t size = 0;
    int64_t modified = 0, modifiedNs = 0;
    bool operator==(const Facts&) const = default;
  };
  bool Look(Facts& facts) const;
  bool Index();
  // The window's bytes from `at` on, read into it when `at` lies outside;
  // empty at the text's end, or when the file can no longer be read as it
  // was (then stopped_).
  std::string_view From(uint64_t at);
  // The byte at `at`, -1 where From gives nothing.
  int ByteAt(uint64_t at);

  int fd_ = -1;
  Facts opened_;
  uint64_t end_ = 0;  // where the text ends (its size, or its Ctrl-Z)
  long lines_ = 0;
  std::vector<uint64_t> starts_;  // of lines 0, kIndexEvery, 2 kIndexEvery ..
  std::string window_;
  uint64_t windowAt_ = 0;
  // Where the line after the last one read starts.
  long nextLine_ = -1;
  uint64_t nextAt_ = 0;
  bool stopped_ = false;
};

}  // namespace keld
