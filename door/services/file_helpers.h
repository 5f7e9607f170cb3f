// The door's file numbers: every data file the door touches is opened
// through OpenFile and used by the number it gives, and CopyFile copies a
// file from a disc to the hard disk.
//
// Conventions:
//  - Names are DOS paths (or host paths), resolved through the host's
//    drive map with letter case ignored (ResolveDosPath).
//  - File numbers are 1..255; each open takes the lowest free one.
//  - Mode letters (upper case only): "I" text read from the start, "O"
//    text write (emptied or created), "A" text append (created when
//    missing), "R" records of recordLength bytes (read and write, created
//    when missing), "B" bytes at any offset (read and write, created when
//    missing).  Any other letter opens nothing and still gives a number.
//  - The host has no sharing modes: the shared (deny-none) open that
//    shareFlag 1 asks for in network mode is a plain open; OpenFileShared
//    tells which one was asked for.
//  - An "I" file is read whole when it is opened: lines end with CR LF, LF
//    or a lone CR, and a Ctrl-Z byte ends the text, as DOS's text reading
//    stops there (display files often carry a picture record behind it).
//  - Unforeseen failures throw RuntimeError for the error trap: 52 a file
//    number that is not open, 54 an operation the mode does not allow,
//    62 reading past the end, 67 too many files, 75/76 an open that
//    failed (access, path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keld {

struct Door;
class LineWindow;

constexpr int kBadFileMode = 54;
constexpr int kTooManyFiles = 67;
constexpr int kMaxFileNumber = 255;

// Opens a file and gives its number.  A missing "I" file shows
// fileNotFoundText in colour 12 with the bell and one line end, opens
// nothing and gives -1.
int OpenFile(Door& door, const std::string& name, const std::string& mode,
             int shareFlag, int recordLength);
// Closes one file number (a number that is not open is no error), or all.
void CloseFile(Door& door, int number);
void CloseAllFiles(Door& door);

// What an open number is: whether the shared open was asked for, and its
// host path ("" when not open).
bool OpenFileShared(const Door& door, int number);
std::string OpenFilePath(const Door& door, int number);

// "I" files: the next whole line, the next comma/line item, and whether
// nothing more can be read.
std::string LineInput(Door& door, int number);
std::string InputItem(Door& door, int number);
bool EndOfFile(Door& door, int number);

// A text file read by line number rather than whole (common/host/
// line_window.h), opened as an "I" file is: a missing file shows
// fileNotFoundText and gives false; a path that leads nowhere, or a file
// that cannot be read, throws RuntimeError.
bool OpenLineWindow(Door& door, const std::string& name, LineWindow& window);

// "O" and "A" files: the text, then CR LF when lineEnd is 1.
void PrintToFile(Door& door, int number, std::string_view text,
                 int lineEnd = 1);

// "B" files: bytes written at offset.
void PutBytes(Door& door, int number, int64_t offset, std::string_view data);

// Copies source to destination (emptied or created) with the source's
// date stamp: 0 on success, 1 on any failure, never a message or a
// prompt.  A destination already created when the failure came stays as
// it is.  A file is never copied onto itself (that would empty it): 1.
// The source is opened as a drive's file (OpenDosFile): a link that
// leads out of its drive, a pipe or a device is a missing file (1).
int CopyFile(Door& door, const std::string& source,
             const std::string& destination);

}  // namespace keld
