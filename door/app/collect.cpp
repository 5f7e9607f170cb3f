// Collecting processed requests.
//
// The waiting list (code + ".OK") is the record of what the caller still
// has to get; while the files are sent, the work copy (code + ".OKT")
// lists what this call has not sent yet: a file leaves the work copy only
// once it has been sent (or refused).  The work copy is also what tells
// the request server to keep its hands off this caller's waiting list
// meanwhile (common/requests: the work copies count as locks for the
// server), so it is taken like a lock before the waiting list is read, by
// a download and by a decline alike, and kept until the waiting list has
// been dealt with.  At the end the lock is renewed and waited for like a
// new one (a server may have passed an old work copy over and added a
// file), and only the lines this call took off go from the waiting list:
// a line added meanwhile stays, with its file, for the next call.
//
// The delivery directory holds what the server copied into it: a listed
// entry that is a symbolic link (wherever it leads), a pipe or anything
// but a regular file is never sent; it is named in the error log and
// taken off the list.
//
// A file is deleted only when the sender reports it sent and the carrier
// is still there; a failed send leaves it listed and on disk for the next
// call, as a lost carrier does.  A listed path that does not lie directly
// in this caller's delivery directory is never sent and never deleted.
#include "door/app/collect.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/app/transfer.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/serial_port.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

void LogError(Door& door, const std::string& text) {
  WriteErrorLog(door, LogPrefix(door, '!') + ": " + text);
}

LockWait DoorLockWait(Door& door) {
  LockWait wait;
  wait.clock = &door.clock;
  wait.log = [&door](const std::string& text) { LogError(door, text); };
  return wait;
}

// The door's lock test with its refusal; true when the files are busy.
bool FilesBusy(Door& door, const std::string& home) {
  if (!RequestFilesBusy(home, DoorLockWait(door))) return false;
  ShowMessage(door, "Try Latter, @X0FProcessing@X0C Data on other Node...", 3,
              16, 2);
  return true;
}

// What the collection works on.
struct Collection {
  std::string home;      // host path of the home directory
  std::string homeDos;   // KELD.CFG line 4 as written
  std::string code;      // the caller code
  std::string waiting;   // host path of code + ".OK"
  std::string work;      // host path of code + ".OKT"
  std::string workTemp;  // host path of code + ".OKT.TMP"
};

// The host path of a listed file when the door may send or delete it;
// otherwise the refusal is logged and "" given back.
std::string AllowedFile(Door& door, const Collection& c,
                        const std::string& listed) {
  std::string hostPath;
  if (DeliveredFileAllowed(door.host, c.homeDos, c.code, listed, &hostPath))
    return hostPath;
  LogError(door, "ReqFile " + listed + " not in " +
                     DeliveryDirectoryText(c.homeDos, c.code) +
                     ", left alone.");
  return "";
}

// The server's note of the files that were not on their disc
// (requests.h): its lines shown to the caller, a few seconds each.  It
// goes as a sent file goes, without a transfer and without touching the
// byte allowance.
constexpr size_t kNoteBytes = 16384;
constexpr size_t kNoteLines = 30;

void ShowNotOnDiscNote(Door& door, const std::string& hostPath) {
  std::vector<std::string> lines;
  if (!ReadSmallLineFile(hostPath, kNoteBytes, lines, false)) return;
  size_t shown = 0;
  for (const std::string& line : lines) {
    const std::string text = Left(TrimText(WithoutControlBytes(line)), 74);
    if (text.empty()) continue;
    if (++shown > kNoteLines) break;
    ShowMessage(door, "@X0C" + Verbatim(text), 3, 20, 3);
  }
}

// Takes the caller's work copy as the lock that keeps the server from
// appending to the waiting list while the door works on it (see
// common/requests); the door's refusal and false when the files stayed
// busy.  A work copy left by an interrupted call is this caller's alone:
// it is deleted first.
bool TakeWorkCopy(Door& door, const Collection& c) {
  DeleteHostFile(c.work);
  if (TakeLockFile(c.home, WorkCopyName(c.code), DoorLockWait(door)))
    return true;
  ShowMessage(door, "Try Latter, @X0FProcessing@X0C Data on other Node...", 3,
              16, 2);
  return false;
}

// Declining holds the (empty) work copy from before the waiting list is
// read until it is deleted, so a file the server delivers meanwhile goes
// into a new list; the work copy goes however the door leaves.
struct DropWorkCopy {
  const Collection& c;
  ~DropWorkCopy() { DeleteHostFile(c.work); }
};

void Decline(Door& door, const Collection& c) {
  if (FilesBusy(door, c.home)) return;
  if (!TakeWorkCopy(door, c)) return;
  DropWorkCopy drop{c};
  ShowMessage(
      door, "OK, in that case, wait until @X0FDELETING@X0C Requested Files...",
      5, 15, 2);
  // Without the caller's WAITREQF.DAT line gone, deleting the files would
  // leave a record that points at nothing: keep everything for next time.
  if (RemoveWaitingRecords(c.home, c.code, DoorLockWait(door)) < 0) {
    ShowMessage(door, "Try Latter, @X0FProcessing@X0C Data on other Node...", 3,
                16, 2);
    return;
  }
  std::vector<std::string> listed;
  ReadWaitingList(c.waiting, listed);
  for (const std::string& path : listed) {
    const std::string file = AllowedFile(door, c, path);
    if (file.empty()) continue;
    // What was not on the disc he learns all the same.
    if (IsNotOnDiscNote(path)) ShowNotOnDiscNote(door, file);
    DeleteHostFile(file);
  }
  DeleteHostFile(c.waiting);
}

// Takes a line off the work copy and notes it as taken off by this call;
// a work copy that cannot be rewritten would list a deleted file, so that
// is logged.
void Unlist(Door& door, const Collection& c, const std::string& path,
            std::vector<std::string>& taken) {
  taken.push_back(path);
  if (!RemoveSentLine(c.work, path, c.workTemp))
    LogError(door, "ReqFile " + path + " could not be taken off " +
                       WorkCopyName(c.code) + ".");
}

// Opens a listed file of the delivery directory for sending: a regular
// file directly in it, reached through no symbolic link; otherwise the
// refusal is logged with the path and -1 given back.
int OpenDelivered(Door& door, const Collection& c, const std::string& listed,
                  const std::string& hostPath) {
  int fd = -1;
  HostResult opened;
  if (hostPath.compare(0, c.home.size() + 1, c.home + "/") == 0) {
    opened = OpenFileBeneath(c.home, hostPath.substr(c.home.size() + 1), fd,
                             nullptr, LinkRule::kNoLinks);
  } else {
    opened.ok = false;
    opened.message = hostPath + ": not in the home directory";
  }
  if (opened) return fd;
  // A file gone since the server delivered it is the ordinary case and
  // keeps its own line; anything else there is not the server's.
  EntryFacts facts;
  HostResult entry = ReadEntryFacts(hostPath, facts);
  if (!entry && entry.error == ENOENT)
    LogError(door, listed + " Not Exist.");
  else
    LogError(door, "ReqFile " + listed + " not sent: " + opened.message);
  return -1;
}

// The last step once nothing is left to send: the caller's WAITREQF.DAT
// line goes (waiting, without a limit, while another program rewrites
// that file), then the waiting list, then the work copy that kept the
// server away from it.
void FinishEmpty(Door& door, const Collection& c) {
  LockWait wait = DoorLockWait(door);
  wait.waitMs = 0;  // the waiting is the loop below, with its message
  while (RemoveWaitingRecords(c.home, c.code, wait) < 0)
    ShowMessage(door, "Stay tuned, @X0FProcessingG@X0C Data on other Node...",
                3, 15, 2);
  DeleteHostFile(c.waiting);
  DeleteHostFile(c.work);
}

// The waiting list without one line for each path this call took off
// (a path listed twice was delivered twice: one of them stays).  False
// when the waiting list cannot be rewritten.
bool TakeOffWaitingList(const Collection& c,
                        const std::vector<std::string>& taken, bool& empty) {
  std::vector<std::string> lines;
  ReadLineFile(c.waiting, lines);  // a missing list is an empty one
  std::vector<std::string> off;
  for (const std::string& path : taken) off.push_back(TrimText(path));
  std::vector<std::string> kept;
  empty = true;
  for (const std::string& line : lines) {
    const std::string text = TrimRight(line);
    auto found = std::find(off.begin(), off.end(), TrimLeft(text));
    if (found != off.end()) {
      off.erase(found);
      continue;
    }
    kept.push_back(text);
    if (!TrimText(text).empty()) empty = false;
  }
  if (empty) return true;  // the caller deletes it with its record
  if (!WriteLineFile(c.workTemp, kept)) {
    DeleteHostFile(c.workTemp);
    return false;
  }
  return static_cast<bool>(MoveHostFile(c.workTemp, c.waiting));
}

enum class Settled { kFilesLeft, kNothingLeft, kNotDone };

// The end of a download: under the renewed work copy, the lines this call
// took off go from the waiting list.  `patient` waits as long as the
// other locks stay, with the door's message; otherwise one bounded wait
// (the door is closing) after which the waiting list stays as it was.
// kNothingLeft leaves the work copy held for FinishEmpty.
Settled SettleWaitingList(Door& door, const Collection& c,
                          const std::vector<std::string>& taken, bool patient) {
  const std::string lock = WorkCopyName(c.code);
  while (!RenewLockFile(c.home, lock, DoorLockWait(door))) {
    if (!patient) {
      LogError(door, "ReqFile list " + WaitingListName(c.code) +
                         " not updated (files busy); what was sent is taken "
                         "off on the next call.");
      DeleteHostFile(c.work);
      return Settled::kNotDone;
    }
    ShowMessage(door, "Stay tuned, @X0FProcessingG@X0C Data on other Node...",
                3, 15, 2);
  }
  bool empty = false;
  if (!TakeOffWaitingList(c, taken, empty)) {
    LogError(door, "ReqFile list " + WaitingListName(c.code) +
                       " could not be rewritten; what was sent is taken off "
                       "on the next call.");
    DeleteHostFile(c.work);
    return Settled::kNotDone;
  }
  if (empty) return Settled::kNothingLeft;
  DeleteHostFile(c.work);
  return Settled::kFilesLeft;
}

// The door can be closed from anywhere while the files are sent (the
// carrier lost between two files, the time running out at a message): the
// waiting list then still loses what was sent, and nothing else.
struct SettleOnClose {
  Door& door;
  const Collection& c;
  const std::vector<std::string>& taken;
  bool armed = true;
  ~SettleOnClose() {
    if (!armed) return;
    try {
      if (SettleWaitingList(door, c, taken, false) == Settled::kNothingLeft) {
        // The record goes with the list when it can; otherwise an empty
        // list stays with it, and the next call clears both.
        if (RemoveWaitingRecords(c.home, c.code, DoorLockWait(door)) >= 0)
          DeleteHostFile(c.waiting);
        else
          WriteLineFile(c.waiting, {});
        DeleteHostFile(c.work);
      }
    } catch (...) {
      // Closing already; the work copy must not stay a lock.
      DeleteHostFile(c.work);
    }
  }
};

void Download(Door& door, const Collection& c) {
  DoorState& app = App(door);
  if (!TakeWorkCopy(door, c)) return;
  // The copy's own time: the waiting list's stamp would make the work copy
  // a stale lock that the server passes over.
  HostResult copied = CopyHostFile(c.waiting, c.work, false);
  if (!copied) {
    // Without the work copy nothing could record what was sent.
    DeleteHostFile(c.work);
    LogError(door, "ReqFile DL not started: " + copied.message);
    ShowMessage(door, "Try Latter, @X0FProcessing@X0C Data on other Node...", 3,
                16, 2);
    return;
  }

  std::vector<std::string> taken;  // the lines this call took off
  SettleOnClose settle{door, c, taken};
  std::vector<std::string> listed;
  ReadWaitingList(c.waiting, listed);
  bool lost = false;
  for (const std::string& path : listed) {
    const std::string file = AllowedFile(door, c, path);
    if (file.empty()) {
      // Never sent, never deleted; kept listed it would bring this
      // caller back here on every visit without an end.
      Unlist(door, c, path, taken);
      continue;
    }
    // Gone since the server delivered it, or not the server's (a link, a
    // pipe): nothing to send, nothing deleted.
    const int fd = OpenDelivered(door, c, path, file);
    if (fd < 0) {
      Unlist(door, c, path, taken);
      continue;
    }
    if (IsNotOnDiscNote(path)) {
      CloseHostFile(fd);
      ShowNotOnDiscNote(door, file);
      Unlist(door, c, path, taken);
      DeleteHostFile(file);
      continue;
    }
    app.fileSize = static_cast<long>(OpenedFileSize(fd));
    CloseHostFile(fd);
    const double minutes =
        NumericValue(FormatDownloadMinutes(door, app.fileSize));
    ShowTimeLeft(door, 14, 62);
    if (CheckDownloadLimits(door, minutes, app.fileSize,
                            {.texts = LimitTexts::kOneFile,
                             .row = 20,
                             .timeColumn = 3,
                             .bytesColumn = 3}) != DownloadLimit::kNone)
      continue;

    ShowMessage(door, "Starting Zmodem DownLoad of @X0F" + path + "@X02 ...", 0,
                22, 3);
    // The work copy is this caller's lock on his waiting list: a send
    // longer than the stale age must not let it look abandoned.
    const bool sent = SendAndReport(door, file, "ReqFile DL", path, 22, [&c] {
      TouchLockFile(c.home, WorkCopyName(c.code));
    });
    if (CarrierLost(door)) {
      lost = true;
      break;
    }
    if (!sent) continue;
    Unlist(door, c, path, taken);
    app.settings.byteAllowance -= app.fileSize;
    WriteActivityLog(door, LogPrefix(door, '$') + ", ReqFile DL: " + path);
    ShowTimeLeft(door, 14, 62);
    DeleteHostFile(file);
  }

  if (lost) return;  // the carrier watch closes the door; settle runs
  settle.armed = false;
  switch (SettleWaitingList(door, c, taken, true)) {
    case Settled::kFilesLeft:
      ShowMessage(door, "Don't forget to DL your @X0FFILES@X02 next time...", 5,
                  22, 3);
      return;
    case Settled::kNothingLeft:
      FinishEmpty(door, c);
      return;
    case Settled::kNotDone:
      return;
  }
}

}  // namespace

bool RemoveSentLine(const std::string& workCopy, const std::string& sentPath,
                    const std::string& tempName) {
  std::vector<std::string> lines;
  if (!ReadLineFile(workCopy, lines)) return false;
  // Both sides trimmed: the waiting list is read with its paths trimmed,
  // so a line with leading blanks must still find its path.
  const std::string sent = TrimText(sentPath);
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    const std::string text = TrimRight(line);
    if (TrimLeft(text) != sent) kept.push_back(text);
  }
  if (!WriteLineFile(tempName, kept)) {
    DeleteHostFile(tempName);
    return false;
  }
  return static_cast<bool>(MoveHostFile(tempName, workCopy));
}

bool CarrierLost(Door& door) {
  if (door.caller.connectSpeed == 0 || CarrierPresent(door)) return false;
  door.fw.carrierLost = 1;
  WriteErrorLog(door, LogPrefix(door, '!') + ": User Dropped Carrier.");
  return true;
}

void CollectRequestedFiles(Door& door) {
  DoorState& app = App(door);
  if (app.callerCode.empty()) app.callerCode = CallerCode(door.caller.userName);
  FormatDownloadMinutes(door, 0);  // the line speed for the estimates

  Collection c;
  c.homeDos = app.settings.homeDir;
  HostPath home = ResolveDosPath(door.host, c.homeDos);
  if (!home.ok) {
    LogError(door, home.error);
    return;
  }
  c.home = home.path;
  c.code = app.callerCode;
  c.waiting = HomeFile(c.home, WaitingListName(c.code));
  c.work = HomeFile(c.home, WorkCopyName(c.code));
  // The temporary of the work copy's rewrites is the caller's own: one
  // name for every node (OKT.TMP) lets two nodes that collect at the same
  // time move each other's lines into their work copies.
  c.workTemp = HomeFile(c.home, WorkCopyName(c.code) + ".TMP");

  int row = 15, column = 2;
  const std::string savedKeys = door.fw.keySet;
  door.fw.keySet = "YyNn";
  InputAt(door, "@X02Do you want @X0FDownLoad@X02 Requested Files ? ", 1, row,
          column, 2, 0);
  door.fw.keySet = savedKeys;
  if (UpperCase(TrimText(door.fw.lastAnswer)) != "Y") {
    Decline(door, c);
    return;
  }
  Download(door, c);
}

}  // namespace keld
