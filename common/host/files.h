// File operations of the host: the DOS file functions the programs need,
// on host paths (resolve DOS paths with ResolveDosPath first).
//
// Conventions:
//  - Operations that can fail give a HostResult: ok, the errno of the
//    failure, the DOS error code the programs report, and a message that
//    names the path.  The DOS codes used: 0 success, 2 file not found,
//    3 path not found, 4 too many open files, 5 access denied, 6 bad
//    handle, 17 not the same device, 19 write-protected, 21 drive not
//    ready, 31 general failure, 39 disk full, 80 file exists.
//  - A date stamp is the file's modification time as the file system
//    keeps it (seconds since 1970-01-01 00:00 UTC and nanoseconds).  Its
//    DOS texts ("MM-DD-YY", "HH:MM") show it in UTC: discs made on DOS
//    carry no time zone and Linux presents their times as UTC, so UTC shows
//    them as they were written and every process shows the same text
//    whatever its TZ.
//  - Names beginning with "." are hidden files (as DOS has hidden files):
//    the wildcard search does not find them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace keld {

struct HostResult {
  bool ok = true;
  int error = 0;     // errno of the failure
  int dosError = 0;  // the DOS error code of the failure
  std::string message;
  explicit operator bool() const { return ok; }
};

struct FileStamp {
  int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
  int64_t nanoseconds = 0;
};

// True when the path is a file (not a directory) that can be opened for
// reading.
bool HostFileExists(const std::string& path);
bool HostDirectoryExists(const std::string& path);

// The size in bytes; 0 when the file cannot be read or is a directory
// (the programs treat a missing and an empty file alike).
int64_t HostFileSize(const std::string& path);

HostResult ReadFileStamp(const std::string& path, FileStamp& stamp);
HostResult SetFileStamp(const std::string& path, const FileStamp& stamp);

// "MM-DD-YY" and "HH:MM" (24-hour) of a stamp, in UTC.
std::string StampDateText(const FileStamp& stamp);
std::string StampTimeText(const FileStamp& stamp);

HostResult DeleteHostFile(const std::string& path);

// Moves (or renames) a file to `to`, replacing a file of that name.  On
// one file system this is one rename(2), so a reader sees the old file or
// the new one.  Across file systems the data is copied to a hidden
// temporary in the destination directory, flushed and renamed into place
// (stamp kept), and only then is the source deleted: at no moment is the
// file in neither place.  Directories move only within a file system.
HostResult MoveHostFile(const std::string& from, const std::string& to);
// The cross-file-system half of MoveHostFile, usable on one file system
// so that it can be tested anywhere.  As with rename(2), moving a file
// onto itself (or onto another link of it) does nothing.
HostResult MoveHostFileByCopy(const std::string& from, const std::string& to);

// Copies a file's bytes exactly (copy_file_range, else read/write) into
// `to`, created with normal permissions or emptied; `keepStamp` gives the
// copy the source's date stamp.  Copying a file onto itself is refused.
// On failure the incomplete copy is removed.
HostResult CopyHostFile(const std::string& from, const std::string& to,
                        bool keepStamp = true);

// Files of directories whose content nobody here wrote (a disc, a folder
// a sysop maps as a drive) are opened only through OpenFileBeneath, so
// that what they hold can neither lead outside them nor stop the program:
//  - `relative` ("GAMES/GAME.ZIP", "/" between components) is looked up
//    from the directory `root` one component at a time; ".." never
//    climbs above root.
//  - A symbolic link is followed only when where it leads stays inside
//    root: a relative link from the directory that holds it, an absolute
//    one only when it names a place under root's own real path (the link
//    is then followed from root).  A link that leads anywhere else, or
//    links more than 40 deep, make the file "not there".  With
//    kNoLinks no link at all is followed.
//  - Only a regular file is opened.  A FIFO, a device, a socket or a
//    directory is refused without waiting: the entry is looked at before
//    it is opened, the open does not block, and the opened file is looked
//    at again (so nothing swapped in meanwhile gets through).
//  - Every refusal is "not there": ENOENT, DOS 2, with a message that
//    names the path and says why.
// The descriptor is blocking, close-on-exec; the caller closes it.  On
// success `resolved` (when given) is the host path of the file with
// every link taken out, for a child program that must be given a path.
enum class LinkRule { kInsideOnly, kNoLinks };
HostResult OpenFileBeneath(const std::string& root, std::string_view relative,
                           int& fd, std::string* resolved = nullptr,
                           LinkRule links = LinkRule::kInsideOnly);

// The size of a file as OpenFileBeneath finds it; -1 when it is not there.
int64_t FileSizeBeneath(const std::string& root, std::string_view relative,
                        LinkRule links = LinkRule::kInsideOnly);

// The entries of a host directory with the size FileSizeBeneath (dir,
// name) would give each, -1 for those it would not open (directories,
// pipes, devices, links that lead out of `dir`, files this process may
// not read), in the order the directory gives them: one look at each
// entry, and an open only for a symbolic link.
struct NamedSize {
  std::string name;
  int64_t size = -1;
};
HostResult ListFileSizes(const std::string& dir,
                         std::vector<NamedSize>& entries);

// Reads the whole file that OpenFileBeneath opens.
HostResult ReadFileBeneath(const std::string& root, std::string_view relative,
                           std::string& data);

// CopyHostFile from a descriptor opened for reading (at its start), as
// OpenFileBeneath gives one; `what` names the source in messages.  The
// descriptor stays open.  With removeFailed false an incomplete copy
// stays where it is.
HostResult CopyOpenedFile(int in, const std::string& what,
                          const std::string& to, bool keepStamp = true,
                          bool removeFailed = true);

// Creates a file that must not exist yet, with the given bytes, in one
// step that no other process can interleave (create-if-absent): the lock
// files of the request protocol.  An existing file is an error (EEXIST,
// DOS 80) and is left alone; a file that cannot be written completely is
// removed again.
HostResult CreateNewFile(const std::string& path, std::string_view data);

// What a directory entry itself is (a symbolic link is not followed): its
// identity and its date stamp.  Two entries of one identity are one file
// under two names.
struct EntryFacts {
  uint64_t device = 0;
  uint64_t inode = 0;
  FileStamp stamp;
};
HostResult ReadEntryFacts(const std::string& path, EntryFacts& facts);

// What a file the program reads was when it was read: the same device
// and inode, size and modification time are the same file unchanged.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  FileStamp stamp;
  bool SameAs(const FileIdentity& other) const {
    return known && other.known && device == other.device &&
           inode == other.inode && size == other.size &&
           stamp.seconds == other.stamp.seconds &&
           stamp.nanoseconds == other.stamp.nanoseconds;
  }
};
// The identity of the file a path names now (a link followed); not known
// when there is none.
FileIdentity ReadFileIdentity(const std::string& path);

// The one reader of the small files that another process or a sysop can
// replace while a program runs (lock files, drop files, tag files, the
// request files, the image cache): it reads only a regular file, never
// waits in its open (a named pipe is refused, not waited on), reads at
// most `maxBytes` (a larger file is refused: a lock linked to /dev/zero
// or a list that grows without end must not fill the memory), and with
// `followLinks` false refuses a symbolic link itself.  On a refusal the
// result's message names the path and says why; `identity`, when given,
// is the file's as it was read.
HostResult ReadSmallFile(const std::string& path, size_t maxBytes,
                         std::string& data, bool followLinks = true,
                         FileIdentity* identity = nullptr);
// The same file as lines without their ends (CR LF, LF or CR; a last line
// without one counts), as ReadLineFile splits them.
HostResult ReadSmallLineFile(const std::string& path, size_t maxBytes,
                             std::vector<std::string>& lines,
                             bool followLinks = true);
// A text from such a file fit to be shown or logged: its first line,
// every byte outside printable ASCII as "?", at most `maxChars` long.
std::string PrintableText(std::string_view text, size_t maxChars = 80);

// True when both paths lead to one file (one file under two names, or
// through a link); false when either is not there.
bool SameHostFile(const std::string& a, const std::string& b);

// Gives a file a second name.  The name is made only while it is free: an
// existing name is an error (EEXIST, DOS 80) and is left alone.
HostResult LinkHostFile(const std::string& existing, const std::string& name);

// Sets a file's date stamp (and its access time) to now.
HostResult TouchHostFile(const std::string& path);

// Writes `data` as the whole content of `path`, created (0644 less the
// umask) or emptied in place, so that a file already there (a lock this
// program made) stays the same file.  When `permissionsOf` names a file
// that exists, the written file gets its permissions.  A write that
// cannot be completed is an error; what was written stays.
HostResult WriteWholeFile(const std::string& path, std::string_view data,
                          const std::string& permissionsOf = "");

// Opens a file for reading and writing at any place, as a stdio stream
// that the caller closes: created when missing (0666 less the umask),
// never emptied.  Only a regular file is opened, and the open never waits
// (a named pipe or a device put in a file's place is refused).
HostResult OpenUpdateStream(const std::string& path, std::FILE*& stream);
// The same for writing: emptied, or appended to with `append`.
HostResult OpenOutputStream(const std::string& path, bool append,
                            std::FILE*& stream);

// The size in bytes of an opened file; 0 when it cannot be looked at.
int64_t OpenedFileSize(int fd);

// Closes a descriptor that the host opened (OpenFileBeneath, OpenDosFile).
void CloseHostFile(int fd);

// True when the path is a file this program may run.
bool HostFileExecutable(const std::string& path);

// Makes one directory (its parent must exist); an existing directory is
// an error, as on DOS (5).  A missing parent is "path not found" (3).
HostResult MakeHostDirectory(const std::string& path);
HostResult ChangeHostDirectory(const std::string& path);

// The DOS wildcard match of one name, without regard to letter case: "?"
// is any one character, "*" any run of characters (none included), and
// "*.*" matches every name, with or without an extension.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// The files (not directories, not hidden names) of `dir` that match the
// pattern, sorted by their upper-cased names (then by the names).
HostResult FindMatchingFiles(const std::string& dir, std::string_view pattern,
                             std::vector<std::string>& names);

// The DOS error code for an errno value, for the operations on files
// (ENOENT is 2, file not found).
int DosErrorCode(int errnoValue);

}  // namespace keld
