// Files changed where they stand (an archive whose tail is rewritten):
// opened without ever waiting, read and written at any offset, cut, and
// changed with the signals that would end the program held back.
//
// Conventions: plain values, no exceptions.  A false answer leaves errno
// as the failing call set it, for the caller's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace keld {

// What OpenRegularFile found.
struct RegularFile {
  int fd = -1;           // open (the caller closes it) when `regular`
  uint64_t size = 0;     // its size when opened
  bool opened = false;   // the open itself worked, whatever the file is
  bool regular = false;  // it is a regular file, and stays open
  int error = 0;         // errno of the failed open or look at the file
};

// Opens a file that must be a regular file.  The open never waits: a named
// pipe, a device or a directory is opened without blocking (and never
// becomes the controlling terminal) and then refused.  `writable` opens it
// for reading and writing in place: never created, never emptied.
RegularFile OpenRegularFile(const std::string& path, bool writable);

// Reads exactly `length` bytes at `offset`; false on an error or when the
// file ends before.
bool ReadAllAt(int fd, uint64_t offset, size_t length, std::string& out);

// Reads from the descriptor's offset to its end, but at most `most` bytes;
// false on an error.
bool ReadToEnd(int fd, size_t most, std::string& data);

// Writes all of `data` at `offset`.
bool WriteAllAt(int fd, std::string_view data, uint64_t offset);

// Cuts (or extends) the file to `size` bytes.
bool CutFile(int fd, uint64_t size);

// Closes a descriptor that was written to; false when what was written
// could not be stored.
bool CloseWrittenFile(int fd);

// While one of these lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM wait, so
// that a caller hanging up (the BBS then ends the door's process group)
// cannot stop a change between its steps.  SIGXFSZ waits too: a file size
// limit then fails the write instead of ending the program, and such a
// pending signal is taken away before the others are let through.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace keld
