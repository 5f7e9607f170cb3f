// KELD.CFG, the node directory and the CD catalogue.
//
// The master list CDLIST.CFG (home directory) is written by the sysop; at
// log-in the door copies it into the node's CDLIST.CFG with each CD marked
// on-line or off-line by comparing the fingerprint in its directory file's
// header with the fingerprints of the drives' root listings.  Both lists
// hold six comma-separated fields per CD, read as a stream of items.
//
// Fingerprints are 32-bit patterns: the listing gives an unsigned 32-bit
// sum, while a header may carry it as signed or as unsigned decimal, so
// both are reduced to the same 32 bits before they are compared.
#include "door/app/catalogue.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/host/image_library.h"
#include "common/host/paths.h"
#include "common/host/process.h"
#include "common/requests/requests.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/toolbox.h"
#include "door/framework/both_screens.h"
#include "door/framework/close_door.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/start_door.h"
#include "door/framework/time_account.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

// Opens a text file for input; a missing file (OpenFile has shown the
// file-not-found text) is error 53 for the error trap.
int OpenInput(Door& door, const std::string& name) {
  int number = OpenFile(door, name, "I", 1, 0);
  if (number < 0) throw RuntimeError(kFileNotFound, "File not found: " + name);
  return number;
}

// A numeric value stored in an integer field: rounded, and held to the
// field's range so that a wild value cannot overflow it.
long WholeValue(double value, long low, long high) {
  if (!std::isfinite(value)) return 0;
  double rounded = std::nearbyint(value);
  if (rounded < static_cast<double>(low)) return low;
  if (rounded > static_cast<double>(high)) return high;
  return static_cast<long>(rounded);
}

int SmallValue(std::string_view text) {
  return static_cast<int>(WholeValue(NumericValue(text), SHRT_MIN, SHRT_MAX));
}

std::string Field25(const std::string& line) {
  return TrimRight(Left(line, 25));
}

// Paths and file names are taken whole: 25 characters were enough for a
// DOS path but cut an ordinary Linux one ("/srv/bbs/doors/keld/...").
std::string PathField(const std::string& line) { return TrimRight(line); }

// The 32 bits of a fingerprint written as decimal, signed or unsigned.
int32_t FingerprintBits(double value) {
  if (!std::isfinite(value)) return 0;
  double whole = std::nearbyint(value);
  if (whole < -2147483648.0 || whole > 4294967295.0) return 0;
  int64_t v = static_cast<int64_t>(whole);
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string HostPathOf(Door& door, const std::string& dosPath) {
  HostPath p = ResolveDosPath(door.host, dosPath);
  return p.ok ? p.path : std::string();
}

// The part of a directory-file header before its n-th "*" (0 the name).
std::string HeaderPart(const std::string& header, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    start = header.find('*', start);
    if (start == std::string::npos || i == 3) return "";
    ++start;
  }
  const size_t end = n < 3 ? header.find('*', start) : std::string::npos;
  return header.substr(start, end == std::string::npos ? end : end - start);
}

[[noreturn]] void CloseWithMessage(Door& door, const std::string& logLine,
                                   const std::string& message) {
  WriteErrorLog(door, LogPrefix(door, '!') + ": " + logLine);
  ShowMessage(door, message, 5, 21, 3);
  CloseDoor(door);
}

std::string HostName() {
  const std::string name = MachineName();
  return name.empty() ? "?" : name;
}

// A node lock as a door writes it: one line of a few dozen bytes.  A
// larger file, or anything but a regular file, is no door's lock.
constexpr size_t kNodeLockBytes = 512;
// How long a door that was sent the hang-up signal has to end (real
// time: its shutdown is the machine's work, whatever the door's clock).
constexpr int64_t kHangUpGraceMs = 3000;

// What a NODE.LOK found in the node directory is.
struct NodeLockSeen {
  bool aLock = false;  // a regular file of at most kNodeLockBytes
  std::string why;     // why it is not, for the log
  std::string owner;   // its first line, printable only
  EntryFacts facts;    // the entry itself (a link not followed)
  bool factsKnown = false;
  long pid = 0;
  bool thisHost = false;
};

NodeLockSeen LookAtNodeLock(const std::string& lock) {
  NodeLockSeen seen;
  seen.factsKnown = ReadEntryFacts(lock, seen.facts).ok;
  std::string text;
  const HostResult read = ReadSmallFile(lock, kNodeLockBytes, text, false);
  if (!read) {
    seen.why = read.message;
    return seen;
  }
  seen.aLock = true;
  seen.owner = PrintableText(text);
  const size_t at = seen.owner.find(" pid ");
  const size_t on = seen.owner.find(" on ", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || on == std::string::npos) return seen;
  seen.pid = std::strtol(seen.owner.c_str() + at + 5, nullptr, 10);
  seen.thisHost = TrimText(seen.owner.substr(on + 4)) == HostName();
  return seen;
}

// True when the process is a door of this program working in `home` (its
// current directory is the home or below it).
bool DoorOfThisHome(long pid, const std::string& home) {
  if (ProcessProgramName(pid) != "keldoor") return false;
  std::error_code ignored;
  const std::string dir =
      std::filesystem::weakly_canonical(ProcessDirectory(pid), ignored)
          .string();
  const std::string root =
      std::filesystem::weakly_canonical(home, ignored).string();
  return !root.empty() &&
         (dir == root || dir.compare(0, root.size() + 1, root + "/") == 0);
}

// Deletes the lock when it is still the entry that was looked at.
HostResult RemoveSeenLock(const std::string& lock, const NodeLockSeen& seen) {
  EntryFacts now;
  if (seen.factsKnown && ReadEntryFacts(lock, now).ok &&
      (now.device != seen.facts.device || now.inode != seen.facts.inode)) {
    HostResult changed;
    changed.ok = false;
    changed.error = EAGAIN;
    changed.message = lock + " was replaced meanwhile";
    return changed;
  }
  return DeleteHostFile(lock);
}

void TakeNodeLock(Door& door, const std::string& nodePath) {
  DoorState& app = App(door);
  const std::string lock = nodePath + "/NODE.LOK";
  if (app.nodeLock == lock) return;
  const std::string owner = "KELD " + app.doorVersion + " pid " +
                            std::to_string(ProcessId()) + " on " + HostName() +
                            "\r\n";
  const std::string node = PlainNumberText(door.caller.nodeNumber);
  const std::string home = std::filesystem::path(nodePath).parent_path();
  const int64_t startMs = ClockNowMs(door.clock);
  int64_t hungUpAt = -1;  // steady time the holder was sent SIGHUP
  std::string signalled;  // ... and its lock's line
  std::string takenOver;  // the error-log line of a lock taken over
  bool told = false;
  for (;;) {
    const HostResult made = CreateNewFile(lock, owner);
    if (made.ok) {
      app.nodeLock = lock;
      app.nodeLockOwner = owner;
      if (!takenOver.empty())
        WriteErrorLog(door, LogPrefix(door, '!') + ": " + takenOver);
      return;
    }
    // A node directory that takes no lock (read-only, full) is worked in
    // as before; the sysop hears of it.
    if (made.dosError != 80) {
      WriteErrorLog(door, LogPrefix(door, '!') +
                              ": Node lock not taken: " + made.message);
      return;
    }
    const NodeLockSeen seen = LookAtNodeLock(lock);
    const std::string holder = seen.owner.empty() ? "NODE.LOK" : seen.owner;
    const int64_t age =
        seen.factsKnown ? WallClockSeconds() - seen.facts.stamp.seconds : 0;
    const bool here = seen.aLock && seen.thisHost && seen.pid > 0;
    // Why the lock may be taken over; "" while it must be waited for.
    std::string stale;
    if (hungUpAt >= 0 && (!here || ProcessGone(seen.pid))) {
      // The door that was sent the signal has gone, its lock with it or
      // not: the node is free.
      stale = "hung up";
      takenOver = "Node " + node + " taken from a door that had lost its " +
                  "caller (" + signalled + "), after a hang-up signal";
    } else if (!seen.aLock) {
      stale = "no door's lock: " + seen.why;
    } else if (here && (seen.pid == ProcessId() || ProcessGone(seen.pid))) {
      stale = "its process is gone";
    } else if (here && !DoorOfThisHome(seen.pid, home)) {
      stale = "its process is no door of this board";
    } else if (here) {
      // The BBS starts a door for a node it believes free: the door
      // there lost its caller without hearing of it.
      if (hungUpAt < 0) {
        SendHangUp(seen.pid);
        hungUpAt = SteadyMilliseconds();
        signalled = holder;
        takenOver = "Node " + node + " taken from a door that had lost its " +
                    "caller (" + signalled + "), after a hang-up signal";
      } else if (SteadyMilliseconds() - hungUpAt >= kHangUpGraceMs) {
        stale = "its door did not end within 3 s of a hang-up signal";
        takenOver = "Node " + node + " taken from a door that had lost its " +
                    "caller (" + signalled + "): " + stale;
      }
    } else if (age > kStaleLockSeconds) {
      stale =
          "older than " + PlainNumberText(kStaleLockSeconds / 60) + " minutes";
    }
    if (!stale.empty()) {
      // This very process's own number: an earlier door that had it.
      if (hungUpAt < 0 && !(here && seen.pid == ProcessId()))
        takenOver = "Stale node lock taken over (" + holder + "): " + stale;
      const HostResult removed = RemoveSeenLock(lock, seen);
      // Gone or replaced meanwhile (its door ended, another took it): the
      // next round looks again.
      if (!removed && removed.error != ENOENT && removed.error != EAGAIN) {
        CloseWithMessage(door,
                         "Node " + node + " lock cannot be taken over (" +
                             holder + ", " + stale + "): " + removed.message,
                         "Node busy, please call again in a minute...    ");
      }
      continue;
    }
    if (!told) {
      SetLocalColour(door, 14, 0);
      WriteLocal(door,
                 "Waiting for the door still ending on node " + node + " . . .",
                 1);
      RefreshLocalScreen(door);
      told = true;
    }
    // A caller who hangs up meanwhile is gone, whatever the node does.
    if (!CarrierPresent(door)) CarrierLossShutdown(door);
    if (hungUpAt < 0 &&
        ClockNowMs(door.clock) - startMs >= kNodeLockWaitSeconds * 1000LL)
      CloseWithMessage(door, "Node " + node + " still in use (" + holder + ")",
                       "Node busy, please call again in a minute...    ");
    ClockIdle(door.clock, 100);
  }
}

}  // namespace

void LoadSettings(Door& door) {
  DoorState& app = App(door);
  int file = OpenInput(door, "KELD.CFG");
  std::vector<std::string> lines;
  for (int i = 0; i < 14; ++i) lines.push_back(LineInput(door, file));
  CloseFile(door, file);

  CdSettings& s = app.settings;
  s.driveCount = SmallValue(Left(lines[0], 1));
  s.firstDrive = Left(lines[1], 3);
  s.cdCount = SmallValue(Left(lines[2], 2));
  s.homeDir = PathField(lines[3]);
  s.line5 = SmallValue(Left(lines[4], 1));
  s.line6 = PathField(lines[5]);
  s.commentFile = PathField(lines[6]);
  const double perLevel = NumericValue(Field25(lines[7]));
  const double level = std::floor(door.caller.securityLevel / 7.0);
  s.byteAllowance = WholeValue(perLevel * level * 1000.0, INT32_MIN, INT32_MAX);
  s.globalLevel = SmallValue(Field25(lines[8]));
  s.reserved = PathField(lines[9]);
  s.activityLogName = PathField(lines[10]);
  s.errorLogName = PathField(lines[11]);
  s.requestLevel = SmallValue(Field25(lines[12]));
  s.checkDrives = SmallValue(Field25(lines[13]));
}

void CheckNodeAndDropFile(Door& door) {
  DoorState& app = App(door);
  ChangeToHomeDirectory(door);
  const std::string& drop = door.config.dropFilePath;
  if (UpperCase(Left(door.config.bbsType, 3)) != "DOO") {
    CloseWithMessage(door, "Only DOOR.SYS Support.",
                     "KELD System Error: Only @X0FDOOR.SYS@X02 Support.");
  }
  if (FileExists(door, drop) != -1) {
    CloseWithMessage(door, drop + " Not Exist.",
                     "BBS System Error: @X0F" + drop + "@X02 Not Exist...    ");
  }
  const std::string home = app.settings.homeDir;
  // The node number: line 4 of DOOR.SYS, line 11 of DOOR32.SYS.
  const bool door32 = door.config.bbsType == "DOOR32";
  if (door32 || UpperCase(Right(drop, 8)) == "DOOR.SYS") {
    int file = OpenInput(door, drop);
    std::string line;
    for (int i = 0; i < (door32 ? 11 : 4); ++i) line = LineInput(door, file);
    door.caller.nodeNumber = SmallValue(TrimText(line));
    // Below a host path of the home directory the node's paths are host
    // paths too: the logs name one form.
    app.nodeDir = PathSeparatorOf(home) +
                  ("NODE0" + PlainNumberText(door.caller.nodeNumber));
    // The node directory is made on the node's first call.
    const std::string nodePath = HostPathOf(door, home + app.nodeDir);
    if (!HostDirectoryExists(nodePath)) {
      HostResult made = MakeHostDirectory(nodePath);
      if (!made && !HostDirectoryExists(nodePath))
        throw RuntimeError(kPathNotFound, made.message);
    }
    CloseFile(door, file);
    TakeNodeLock(door, nodePath);
  }
  // Tags and the archive listing never survive from one call to the next.
  // Either tag file may be there alone: a call stopped between the two
  // deletions leaves one of them.
  for (const char* name : {"\\TAGED.NUM", "\\TAGED.LST"}) {
    const std::string tagFile = HostPathOf(door, home + app.nodeDir + name);
    if (HostFileExists(tagFile)) DeleteHostFile(tagFile);
  }
  const std::string zipList =
      HostPathOf(door, home + app.nodeDir + "\\VZIP.DAT");
  if (HostFileExists(zipList)) DeleteHostFile(zipList);
  ChangeToHomeDirectory(door);
}

void ReleaseNodeLock(Door& door) {
  DoorState& app = App(door);
  if (app.nodeLock.empty()) return;
  // A door that was taken for one that had lost its caller may end after
  // its successor took the node: the lock there is the successor's.
  std::string now;
  if (ReadSmallFile(app.nodeLock, kNodeLockBytes, now, false).ok &&
      now == app.nodeLockOwner)
    DeleteHostFile(app.nodeLock);
  app.nodeLock.clear();
}

bool ReadCdEntry(Door& door, int number, const std::string& mode) {
  DoorState& app = App(door);
  if (number < 1) return false;
  const std::string name =
      mode == "C" ? app.settings.homeDir + app.nodeDir + "\\CDLIST.CFG"
                  : std::string("CDLIST.CFG");
  int file = OpenInput(door, name);
  bool found = true;
  for (long skip = (static_cast<long>(number) - 1) * 6; skip > 0; --skip) {
    if (EndOfFile(door, file)) {
      found = false;
      break;
    }
    InputItem(door, file);
  }
  if (found && EndOfFile(door, file)) found = false;
  if (found) {
    // An entry cut short by the end of the file keeps what it has: the
    // last line of a hand-written list often lacks its line end, and with
    // it the empty sixth field.
    std::string fields[6];
    for (std::string& f : fields) {
      if (EndOfFile(door, file)) break;
      f = InputItem(door, file);
    }
    app.cd = CdEntry{fields[0], fields[1], fields[2],
                     fields[3], fields[4], fields[5]};
  }
  CloseFile(door, file);
  return found;
}

void ParseDirHeader(Door& door, const std::string& header) {
  DoorState& app = App(door);
  // A header with fewer than three "*" leaves the missing parts empty
  // (kind none, fingerprint 0, no list directory).
  std::string parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t star = i < 3 ? header.find('*', start) : std::string::npos;
    if (star == std::string::npos) {
      parts[i] = header.substr(start);
      break;
    }
    parts[i] = header.substr(start, star - start);
    start = star + 1;
  }
  app.cd.name = parts[0];
  app.cdKind = TrimText(parts[1]);
  app.cdFingerprint = FingerprintBits(NumericValue(TrimText(parts[2])));
  app.cdListDir = TrimText(parts[3]);
}

void ReparseDirHeader(Door& door) {
  const std::string& name = App(door).cd.dirFile;
  int file = OpenFile(door, name, "I", 1, 0);
  if (file == -1) throw RuntimeError(kFileNotFound, "File not found: " + name);
  const std::string header = EndOfFile(door, file) ? "" : InputItem(door, file);
  CloseFile(door, file);
  ParseDirHeader(door, header);
}

void BuildCdList(Door& door) {
  DoorState& app = App(door);
  const CdSettings& s = app.settings;
  const std::string home = s.homeDir;
  ClearScreens(door);
  const std::string nodeList = home + app.nodeDir + "\\CDLIST.CFG";
  const std::string nodeListPath = HostPathOf(door, nodeList);
  if (HostFileExists(nodeListPath)) DeleteHostFile(nodeListPath);
  if (s.checkDrives == 0) {
    app.cdListFile = home + "\\CDLIST.CFG";
    return;
  }
  app.cdListFile = nodeList;
  ShowDisplayFile(door, "CDCHECK.ANS", 0, 0, 0);
  int row = 2, column = 27;
  PrintAt(door, "@X0F" + app.doorVersion, row, column, 10, 0);

  // Each drive's root listing stays in the node directory as <letter>.DAT;
  // the host's listing stands in for the command interpreter's DIR.
  std::vector<std::string> driveRoot(s.driveCount + 1);
  std::vector<uint32_t> fingerprint(s.driveCount + 1, 0);
  const int first =
      s.firstDrive.empty() ? 0 : static_cast<unsigned char>(s.firstDrive[0]);
  for (int d = 1; d <= s.driveCount; ++d) {
    const char letter = static_cast<char>(first - 1 + d);
    driveRoot[d] = std::string(1, letter) + ":\\";
    // Past "Z" (or a line 2 that names no drive) there is nothing to list.
    const bool isLetter =
        (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!isLetter) continue;
    const std::string listing =
        HostPathOf(door, home + app.nodeDir + "\\" + letter + ".DAT");
    if (listing.empty()) continue;
    if (HostFileExists(listing)) DeleteHostFile(listing);
    HostPath root = DriveRoot(door.host, letter);
    // A drive spinning up can take seconds: the screen so far goes first.
    FlushCallerOutput(door);
    if (root.ok) WriteDirListing(root.path, listing);
    fingerprint[d] = ListingFileFingerprint(listing);
  }

  // The node's list grows by a line per CD below; made empty here first,
  // it is there for a board of no CD too, whose list is then as empty as
  // the master list.
  CloseFile(door, OpenFile(door, nodeList, "O", 1, 0));
  std::vector<LibraryImage> library;
  bool libraryRead = false;
  for (int c = 1; c <= s.cdCount; ++c) {
    // A master list shorter than its count is read past its end.
    if (!ReadCdEntry(door, c, "O"))
      throw RuntimeError(kInputPastEnd,
                         "CDLIST.CFG ends before CD " + PlainNumberText(c));
    int file = OpenInput(door, app.cd.dirFile);
    const std::string header = InputItem(door, file);
    CloseFile(door, file);
    ParseDirHeader(door, header);
    if (app.cdKind != "HD") {
      bool online = false;
      const uint32_t wanted = static_cast<uint32_t>(app.cdFingerprint);
      for (int d = 1; d <= s.driveCount; ++d) {
        // A drive without a listing, or an empty one (both 0), matches no
        // CD, whatever a broken header says.
        if (fingerprint[d] != 0 && fingerprint[d] == wanted) {
          online = true;
          app.cd.drivePath = driveRoot[d];  // the last match wins
        }
      }
      // A CD in no drive may be in the image library: its drive is then
      // the image's host path, which every path of the CD starts with.
      if (!online && wanted != 0) {
        if (!libraryRead) {
          library = HostImageLibrary(door.host);
          libraryRead = true;
        }
        // Near-identical discs can share a fingerprint: the CD's listing
        // key, when its header has one, says which image is its disc, and
        // where nothing says it the CD stays off-line.
        uint32_t key = 0;
        const bool keyed = HeaderListingKey(HeaderPart(header, 2), key);
        const LibraryPick pick =
            PickLibraryImage(library, wanted, keyed ? &key : nullptr);
        if (!pick.passedOver.empty())
          WriteErrorLog(
              door, LogPrefix(door, '!') + ": CD " + app.cd.name + ": " +
                        PassedOverText(wanted, keyed ? &key : nullptr, pick));
        const std::string& image = pick.image;
        if (!image.empty() && c <= 999) {
          // Numbered by its place in the list: a drive name as short as a
          // letter, so that the CD's paths fit where drive paths go.
          online = true;
          const std::string number = PlainNumberText(c);
          door.host.values[number] = image;
          app.cd.drivePath = number + ":\\";
        }
      }
      app.cd.state = online ? "DL" : "RL";
      if (!online) app.cd.drivePath = "#:\\";
    }
    int out = OpenFile(door, nodeList, "A", 1, 0);
    PrintToFile(door, out,
                app.cd.drivePath + "," + app.cd.state + "," + app.cd.name +
                    "," + app.cd.dirFile + "," + app.cd.extra + ",",
                1);
    CloseFile(door, out);
  }
}

}  // namespace keld
