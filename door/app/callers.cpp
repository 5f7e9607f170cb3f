// Help by topic, the last callers of all nodes and the caller's own
// statistics, and the log-in update of the shared last-callers list.
//
// Conventions: positions are (row, column) from 1; file names are built as
// DOS strings from the home directory (KELD.CFG line 4, or the directory
// the door was started in before KELD.CFG is read) and resolved through
// the host's drive map where a file is opened.
//
// LAST10CA.LOG (home directory, shared by every node) holds one line per
// log-in, newest last, at most 10 lines: date "," time "," name "," node
// (with its leading blank).  It is rewritten as a whole through a
// temporary renamed into place, so a node killed in the middle leaves the
// old list or the new one (and its temporary, which the next update
// deletes).
//
// The BUSY lock (home directory) guards the rewrite.  It is created in one
// step that no other node can interleave (create-if-absent), and it holds
// one line naming its owner: "KELD v1.53 node N pid P #S since date time".
// A node that crashed while holding it must not stop every later log-in,
// so a waiting node takes the lock over, with a line in the error log,
// once it is stale.  A lock is stale (kBusyStaleSeconds, 60 seconds) when
//  - its date stamp is more than 60 seconds older than the real wall clock
//    (the file system's time; the door's own clock is not used for this,
//    since a test or KELD_CLOCK may set it to any moment), or
//  - this node has seen the very same lock (same owner line and date
//    stamp) stand for 60 seconds of the door's clock while waiting, which
//    bounds the wait even when the stamp cannot be trusted (a disk whose
//    clock is ahead of this machine's).
// An update holds the lock for milliseconds, so 60 seconds never cuts a
// live update short.  Two nodes that judge the same stale lock at once
// both try to move it aside; only one move finds the lock they judged,
// and a node that moved a newer, live lock by mistake puts it back.
// While waiting, the node looks again every kBusyPollMs of the door's
// clock and watches the carrier.
#include "door/app/callers.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/host/process.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "door/app/toolbox.h"
#include "door/framework/both_screens.h"
#include "door/framework/close_door.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr int kBusyStaleSeconds = 60;
constexpr int kBusyPollMs = 250;
constexpr size_t kLastCallersKept = 10;

// The home directory as the files name it.
std::string HomeDir(Door& door) {
  const std::string& home = App(door).settings.homeDir;
  return home.empty() ? door.homeDir : home;
}

// The host path of a name in the home directory ("" when the home
// directory cannot be resolved).
std::string HomeFile(Door& door, std::string_view name) {
  HostPath host =
      ResolveDosPath(door.host, HomeDir(door) + "\\" + std::string(name));
  return host.ok ? host.path : std::string();
}

// Makes the home directory current, as the screens' relative display-file
// names expect.
void EnterHomeDir(Door& door) {
  HostPath home = ResolveDosPath(door.host, HomeDir(door));
  if (home.ok) ChangeHostDirectory(home.path);
}

// ---- The BUSY lock --------------------------------------------------------

// One look at the lock: its owner line and its date stamp.  A lock that
// cannot be read (gone this moment, or not a plain file) is seen with no
// owner line and no stamp (known false).
struct LockSighting {
  std::string owner;
  FileStamp stamp;
  bool known = false;
};

LockSighting LookAtLock(const std::string& path) {
  LockSighting seen;
  seen.known = ReadSmallFile(path, kLockFileBytes, seen.owner, false).ok &&
               ReadFileStamp(path, seen.stamp).ok;
  if (!seen.known) seen = LockSighting{};
  return seen;
}

bool SameLock(const LockSighting& a, const LockSighting& b) {
  return a.known == b.known && a.owner == b.owner &&
         a.stamp.seconds == b.stamp.seconds &&
         a.stamp.nanoseconds == b.stamp.nanoseconds;
}

std::string OwnerLine(Door& door) {
  // The sequence number keeps the owner lines of one process apart.
  static std::atomic<unsigned> sequence{0};
  return Version(door) + " node " + PlainNumberText(door.caller.nodeNumber) +
         " pid " + std::to_string(ProcessId()) + " #" +
         std::to_string(++sequence) + " since " + LogStamp(door) + "\r\n";
}

// Moves the judged lock out of the way.  True when the lock that was moved
// is the one judged stale (it is then deleted); a newer lock moved by
// mistake is put back with its date stamp, unless yet another lock stands
// by then (that one is left alone: its owner made it atomically).
bool MoveStaleLockAside(Door& door, const std::string& busy,
                        const LockSighting& judged) {
  std::string aside =
      HomeFile(door, ".BUSY-stale-" + std::to_string(ProcessId()));
  if (aside.empty() || !MoveHostFile(busy, aside).ok) return false;
  LockSighting moved = LookAtLock(aside);
  bool same = SameLock(moved, judged);
  if (!same && CreateNewFile(busy, moved.owner).ok && moved.known)
    SetFileStamp(busy, moved.stamp);
  DeleteHostFile(aside);
  return same;
}

void LockError(Door& door, const std::string& what) {
  WriteErrorLog(door,
                LogPrefix(door, '!') + ": Last Callers Lock Error: " + what);
}

// Waits for the lock and creates it.  False when the lock cannot be made
// (the home directory is not writable, or a stale lock cannot be moved):
// logged, and the list is then left as it is.
bool TakeBusyLock(Door& door, const std::string& busy,
                  const std::string& owner) {
  LockSighting watched;
  bool watching = false;
  int64_t watchedSinceMs = 0;
  for (;;) {
    HostResult made = CreateNewFile(busy, owner);
    if (made.ok) return true;
    if (made.dosError != 80) {
      LockError(door, made.message);
      return false;
    }
    LockSighting seen = LookAtLock(busy);
    const int64_t nowMs = ClockNowMs(door.clock);
    if (!watching || !SameLock(seen, watched)) {
      watched = seen;
      watching = true;
      watchedSinceMs = nowMs;
    }
    const bool stale =
        (seen.known &&
         WallClockSeconds() - seen.stamp.seconds > kBusyStaleSeconds) ||
        nowMs - watchedSinceMs >= int64_t{kBusyStaleSeconds} * 1000;
    if (stale) {
      if (MoveStaleLockAside(door, busy, seen)) {
        std::vector<std::string> lines = SplitLines(seen.owner);
        WriteErrorLog(door, LogPrefix(door, '!') + ": Stale BUSY taken over (" +
                                (lines.empty() ? "" : TrimText(lines[0])) +
                                ")");
        watching = false;
        continue;
      }
      // Released or replaced meanwhile: wait on.  Still the same lock: it
      // cannot be moved, and waiting would never end.
      if (SameLock(LookAtLock(busy), seen)) {
        LockError(door, "BUSY cannot be taken over");
        return false;
      }
      watching = false;
    }
    if (!CarrierPresent(door)) CarrierLossShutdown(door);
    ClockIdle(door.clock, kBusyPollMs);
  }
}

// Removes the lock when the update ends, whichever way it ends; a lock
// that is no longer this node's (taken over while this node stood still)
// is left to its owner.
struct BusyRelease {
  std::string path;
  std::string owner;
  ~BusyRelease() {
    std::string standing;
    if (ReadSmallFile(path, kLockFileBytes, standing, false).ok &&
        standing == owner)
      DeleteHostFile(path);
  }
};

// The temporaries of the list's rewrite (its name + ".tmp-" + a pid) that
// a node stopped in the middle left behind.  Only the holder of BUSY
// writes one, so with the lock held every one of them is such a leftover.
void DeleteLeftTemporaries(const std::string& list) {
  const size_t slash = list.rfind('/');
  if (slash == std::string::npos) return;
  const std::string dir = list.substr(0, slash);
  std::vector<std::string> names;
  FindMatchingFiles(dir, list.substr(slash + 1) + ".tmp-*", names);
  for (const std::string& name : names) DeleteHostFile(dir + "/" + name);
}

}  // namespace

void UpdateLastCallers(Door& door) {
  EnterHomeDir(door);
  const std::string busy = HomeFile(door, "BUSY");
  const std::string list = HomeFile(door, "LAST10CA.LOG");
  if (busy.empty() || list.empty()) return;  // no home to keep a list in
  const std::string owner = OwnerLine(door);
  if (!TakeBusyLock(door, busy, owner)) return;
  BusyRelease release{busy, owner};
  DeleteLeftTemporaries(list);
  const std::string entry = DateText(door.clock) + "," + TimeText(door.clock) +
                            "," + NameField(door.caller.userName) + "," +
                            NumberText(door.caller.nodeNumber);
  std::vector<std::string> lines;
  ReadLineFile(list, lines);  // a missing list starts empty
  lines.push_back(entry);
  // The oldest lines go: at most ten stay after every update, even when
  // the list was made longer by hand.
  if (lines.size() > kLastCallersKept)
    lines.erase(lines.begin(), lines.end() - kLastCallersKept);
  WriteLineFile(list, lines);
}

// ---- Help -----------------------------------------------------------------

namespace {

struct HelpTopic {
  char key;
  const char* file;
};

constexpr HelpTopic kHelpTopics[] = {
    {'S', "SELECT.HLP"}, {'C', "CHOOSE.HLP"}, {'F', "OFFLIN.HLP"},
    {'G', "GLOBDL.HLP"}, {'T', "TXTSRC.HLP"}, {'H', "HELPON.HLP"},
    {'P', "PAGSYS.HLP"}, {'L', "LSTCLL.HLP"}, {'U', "USRSTA.HLP"},
    {'R', "RETBBS.HLP"},
};

}  // namespace

void ShowHelp(Door& door) {
  door.fw.keySet = "SsCcPpLlGgRrTtHhUuMmFf";
  int row = 15, column = 2;
  InputAt(door,
          "@X02HELP on wich Topic <@X0FS,C,F,G,T,H,U,P,L,R@X02> or "
          "<@X0DM@X02>ain ? ",
          1, row, column, 3, 0);
  const std::string key = UpperCase(door.fw.lastAnswer);
  if (key.empty() || key == "M") return;
  std::string name;
  for (const HelpTopic& topic : kHelpTopics)
    if (key[0] == topic.key) name = HomeDir(door) + "\\" + topic.file;
  if (name.empty()) return;  // not a topic key (the key set lets none by)
  HostPath host = ResolveDosPath(door.host, name);
  if (!host.ok || !HostFileExists(host.path)) {
    WriteErrorLog(door, LogPrefix(door, '!') + ": Help File Error: " + name);
    ShowMessage(door, "KELD: Help File Error - Report to your SysOp.", 5, 21,
                2);
    return;
  }
  ClearScreens(door);
  door.fw.keySet =
      "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwYyXxZz1234567890_-.!#$%&`"
      "~";
  ShowDisplayFile(door, name, 0, 0, 1);
}

// ---- Last callers -----------------------------------------------------------

void ShowLastCallers(Door& door) {
  EnterHomeDir(door);
  ShowDisplayFile(door, "LAST10C.ANS", 0, 0, 0);
  ShowTimeLeft(door, 15, 62);
  // A missing list is reported by OpenFile; reading through the number it
  // gives (-1) then reaches the error trap.
  const int file = OpenFile(door, HomeDir(door) + "\\LAST10CA.LOG", "I", 1, 0);
  for (int n = 1; !EndOfFile(door, file); ++n) {
    const std::string date = InputItem(door, file);
    const std::string time = InputItem(door, file);
    const std::string name = InputItem(door, file);
    const std::string node = InputItem(door, file);
    int row = n + 3, column = 11;
    // Another caller's name, and whatever hands have put in the list,
    // shows as it stands: nothing in it is a colour code or a macro.
    PrintAt(door,
            "@X03 Node:@X13" + Verbatim(Left(node, 6)) + "@X02  " +
                Verbatim(Left(date, 10)) + "  @X0F" + Verbatim(Left(time, 8)) +
                "  @X1F" + Verbatim(FixedWidth(NameField(name), 27)),
            row, column, 10, 0);
  }
  CloseFile(door, file);
  door.fw.lastAnswer.clear();
  door.fw.keySet = "Mm";
  int row = 15, column = 12;
  InputAt(door, "", 1, row, column, 4, 0);
  door.fw.lastAnswer = UpperCase(door.fw.lastAnswer);
}

// ---- User statistics --------------------------------------------------------

void ShowUserStats(Door& door) {
  DoorState& app = App(door);
  door.fw.lastAnswer.clear();
  ShowDisplayFile(door, "KELDST.ANS", 0, 0, 0);
  int row = 2, column = 27;
  PrintAt(door, "@X0F" + app.doorVersion, row, column, 10, 0);
  const CallerInfo& c = door.caller;
  const std::string rows[5][2] = {
      {Verbatim(c.userName), std::to_string(c.nodeNumber)},
      {std::to_string(c.securityLevel), std::to_string(c.comPortNumber)},
      {c.callTimeText, std::to_string(door.config.networkMode)},
      {std::to_string(app.minutesShown), std::to_string(c.connectSpeed)},
      {std::to_string(app.settings.byteAllowance),
       std::to_string(door.config.lockedSpeed)},
  };
  for (int i = 0; i < 5; ++i) {
    int r = 6 + i, left = 29, right = 71;
    PrintAt(door, rows[i][0], r, left, 1, 7);
    r = 6 + i;
    PrintAt(door, rows[i][1], r, right, 4, 7);
  }
  door.fw.keySet = "";
  row = 13;
  column = 10;
  InputAt(door, "", 0, row, column, 4, 0);
}

}  // namespace keld
