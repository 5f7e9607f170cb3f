// DOS paths to host paths.
//
// The configuration files, catalogues and request files hold DOS paths
// ("D:\GAMES\DOS\GAME.ZIP", home + "\NODE01").  ResolveDosPath turns one
// into the path the host opens:
//  - "X:\..." and "X:..." (drive letter, either case): the drive's host
//    directory from the HOST.CFG drive map (key "X").  Defaults when the
//    key is not set: C = "/" (the system disk, as C:\ is on a PC),
//    D = "/media/cdrom0" and E = "/media/cdrom1" (Debian's mount points
//    of the first two optical drives).  Every other letter is unmapped
//    until HOST.CFG names it; "X=" with no value unmaps a default.  A
//    relative value is taken relative to the home directory.
//  - "#:\..." is the off-line placeholder of a CD that is in no drive: it
//    never resolves (an error, so nothing is ever opened through it).
//  - "/..." and "\..." start at the host's root ("/srv/board" is accepted
//    as it is; a leading backslash is the same, since DOS's "root of the
//    current drive" has no other counterpart here).
//  - anything else is relative to the current directory and stays
//    relative.
//  - "N:\..." with a number N of 1 to 999 is a numbered drive: the CD
//    numbered N in the door's CD list when it is served from the image
//    library (image_library.h); the door maps the number to the image
//    (key "N") for the session.  A number nobody mapped never resolves.
// Every backslash becomes "/" (a host file name with a backslash in it
// cannot be named).  Each component is then looked up: an exact entry
// wins; otherwise an entry that differs only in letter case (a-z/A-Z) is
// taken, the first one in byte order when there are several, so a disc
// that shows "game.zip" serves the list's "GAME.ZIP".  A component with no
// such entry keeps the name as written, and so does everything below it:
// files the programs create get the name the program writes.  "." is
// dropped, ".." is kept as written, repeated separators collapse, a
// trailing separator is dropped.
//
// Results are values: ok, the host path, and a message naming the path
// when it cannot be resolved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/host/files.h"
#include "common/host/host_settings.h"

namespace keld {

struct HostPath {
  bool ok = false;
  std::string path;   // the host path (when ok)
  std::string error;  // why not (when not ok), naming the DOS path
};

// The host directory of a DOS drive letter ('D' or 'd'), through the
// drive map; an error naming the drive when it is not mapped.
HostPath DriveRoot(const HostSettings& settings, char driveLetter);

// The length of a path's drive ("E:" 2, "12:" 3), 0 when it names none.
size_t DrivePrefixLength(std::string_view path);

// The host path of a DOS path (or of a host path), as described above.
HostPath ResolveDosPath(const HostSettings& settings, std::string_view dosPath);

// Opens the file of a DOS path for reading (OpenFileBeneath, files.h).  A
// path on a drive ("X:...") is looked up from the drive's host directory
// and must stay inside it: a link that leads out of the drive, a FIFO, a
// device or a directory is "not there" (DOS 2).  Any other path (a host
// path, a relative one) gets the same rule with the host's root as its
// drive.  `hostPath`, when given, is the link-free host path of the file.
HostResult OpenDosFile(const HostSettings& settings, std::string_view dosPath,
                       int& fd, std::string* hostPath = nullptr);

// When the file of a DOS path lies in a disc image, copies its bytes
// straight from the image onto `out` (OpenDosFile would first copy it into
// memory) and gives its date stamp; `inImage` says whether it did lie in
// one.  A file not there is DOS 2, as for OpenDosFile.
HostResult CopyDosImageFile(const HostSettings& settings,
                            std::string_view dosPath, int out, FileStamp& stamp,
                            bool& inImage);

// Copies the file of a DOS path into the host file `to` (created or
// emptied; `keepStamp` gives it the source's date stamp): a file of a disc
// image straight from the image, any other under OpenDosFile's rules.  On
// failure the incomplete copy is removed (kLeave: it stays, as a DOS copy
// leaves it); a full disk is DOS 39, a file that is not there DOS 2.  A
// file that is not there, or is the destination itself, leaves the
// destination untouched.
enum class FailedCopy { kRemove, kLeave };
HostResult CopyDosFile(const HostSettings& settings, std::string_view dosPath,
                       const std::string& to, bool keepStamp = true,
                       FailedCopy failed = FailedCopy::kRemove);

// True when a DOS path names a place inside a disc image.
bool DosPathInImage(const HostSettings& settings, std::string_view dosPath);

// The separator a path below `dir` takes in the texts the programs write
// (logs, waiting lists, the server's screen): "/" after a host path
// ("/srv/keld", as KELD.CFG line 4 may give the home directory), "\"
// after a DOS one ("C:\KELD"), so that one path never mixes the two.
char PathSeparatorOf(std::string_view dir);

// dir, without its trailing separators, + PathSeparatorOf(dir) + name.
std::string JoinDosPath(std::string_view dir, std::string_view name);

// True when OpenDosFile would open the file.
bool DosFileThere(const HostSettings& settings, std::string_view dosPath);

// The size in bytes of the file OpenDosFile would open (a file of a disc
// image looked up in the image); -1 when it is not there.
int64_t DosFileSize(const HostSettings& settings, std::string_view dosPath);

// True for paths on the off-line placeholder drive "#:".
bool IsOfflinePath(std::string_view dosPath);

// True when a name typed by a caller is a plain file name that cannot
// leave the directory it is looked up in: not empty, no "/", "\" or ":"
// (so no drive), no "..", no control characters (below 32 and 127).
bool IsPlainFileName(std::string_view name);

}  // namespace keld
