// "Delete User Request" (F3) and "Delete Old Files" (F4): the sysop throws
// away a caller's pending request or the processed files that wait for
// him.  "Old" carries no age rule: the sysop picks the caller.
//
// Conventions: the work on the files is in the functions of
// housekeeping.h, the dialogs here; every alert is at rows 10 to 12, the
// confirmations at columns 15 to 65, the others at 25 to 55.  Each
// function ends with RedrawScreen.
#include <optional>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/housekeeping.h"
#include "server/screens.h"

namespace keld {

namespace {

constexpr int kListWidth = 60;

std::string Entry(std::string_view name, std::string_view list,
                  std::string_view date) {
  return FixedWidth(name, 20) + "  File: " + FixedWidth(list, 12) +
         "  Date: " + std::string(date);
}

}  // namespace

bool SharedFilePresent(const std::string& path) {
  if (HostFileSize(path) > 0) return true;
  if (HostFileExists(path)) DeleteHostFile(path);
  return false;
}

std::string CountText(size_t count, std::string_view what) {
  return " " + NumberText(static_cast<double>(count)) + std::string(what);
}

std::string RequestEntry(const RequestRecord& r) {
  return Entry(r.callerName, r.requestList, r.date);
}

std::string WaitingEntry(const WaitingFileRecord& r) {
  return Entry(r.callerName, r.waitingList, r.date);
}

std::string EntryCallerName(std::string_view entry) {
  return TrimRight(Left(entry, 20));
}

std::string FindSharedFile(const std::string& homeDir, std::string_view name,
                           std::string_view extension) {
  const std::string plain(name);
  if (!IsPlainFileName(plain) || plain.size() <= extension.size() ||
      !EqualsNoCase(Right(plain, extension.size()), extension))
    return "";
  std::string path = HomeFile(homeDir, plain);
  if (HostFileExists(path)) return path;
  // The resolver matches each component without regard to letter case.
  HostPath found = ResolveDosPath(HostSettings{}, path);
  return found.ok && HostFileExists(found.path) ? found.path : "";
}

RequestDeletion DeleteRequest(const std::string& homeDir,
                              const RequestRecord& record, Clock& clock,
                              const ShowWaiting& showWaiting) {
  RequestDeletion result;
  LockWait wait;
  wait.clock = &clock;
  // MUOL.LOK keeps the doors' appends out while USEROFRL.DAT is rewritten
  // and the request list goes.
  if (!WaitForRequestFiles(homeDir, wait, showWaiting, kServerLock))
    return result;
  result.locked = true;
  RemoveRequestRecordsHeld(homeDir, record.requestList);
  const std::string list = FindSharedFile(homeDir, record.requestList, ".OLR");
  if (!list.empty()) result.listDeleted = DeleteHostFile(list).ok;
  ReleaseLockFile(homeDir, kServerLock);
  return result;
}

OldFilesDeletion DeleteWaitingFiles(const std::string& homeDir,
                                    const std::string& homeDos,
                                    const HostSettings& settings,
                                    const WaitingFileRecord& record,
                                    Clock& clock,
                                    const ShowWaiting& showWaiting) {
  OldFilesDeletion result;
  LockWait wait;
  wait.clock = &clock;
  if (!WaitForRequestFiles(homeDir, wait, showWaiting, kWaitingLock))
    return result;
  result.locked = true;
  const std::string code = CallerCodeOfFile(record.waitingList);
  RemoveWaitingRecordsHeld(homeDir, code);

  const std::string list = FindSharedFile(homeDir, record.waitingList, ".OK");
  std::vector<std::string> paths;
  if (!list.empty() && ReadWaitingList(list, paths)) {
    result.listFound = true;
    for (const std::string& listed : paths) {
      std::string file;
      int dosError = 0;
      if (!DeliveredFileAllowed(settings, homeDos, code, listed, &file)) {
        dosError = 5;  // access denied: never outside the delivery directory
      } else if (!HostFileExists(file)) {
        result.missing.push_back(listed);
        continue;
      } else if (HostResult gone = DeleteHostFile(file); !gone) {
        dosError = gone.dosError;
      } else {
        result.deleted.push_back(listed);
        continue;
      }
      result.kept.push_back(listed);
      WriteServerError(
          homeDir,
          ServerErrorLine(DateText(clock), TimeText(clock), listed, dosError));
    }
    DeleteHostFile(list);
  }
  ReleaseLockFile(homeDir, kWaitingLock);
  return result;
}

// ---- The dialogs -------------------------------------------------------

namespace {

ShowWaiting LockAlerts(Server& server) {
  return [&server](const std::string& lockName) {
    ServerAlert(server, LockedFileText(lockName), 10, 25, 12, 55, "OK");
  };
}

// What both deletion dialogs share: the records of `file` ("none" alerted
// when there are none; a file of damaged lines alone has nothing to choose
// from and is kept), the wait for the request files, the count on the
// status line, the list box and its confirmation "Delete <name><what> ?".
// The record confirmed with OK, or none when the sysop cancels.
template <typename Record>
std::optional<Record> ChooseRecord(Server& server, const std::string& file,
                                   const std::string& none,
                                   const std::string& found,
                                   const std::string& title,
                                   std::string (*entryOf)(const Record&),
                                   const std::string& what) {
  std::vector<Record> records;
  if (!SharedFilePresent(file) || !ReadRecords(file, records) ||
      records.empty()) {
    ServerAlert(server, none, 10, 25, 12, 55, "OK");
    return std::nullopt;
  }
  LockWait wait;
  wait.clock = &server.clock;
  WaitForRequestFiles(server.state.homeHostDir, wait, LockAlerts(server));
  StatusLine(server, CountText(CountRecords(file, 3), found));
  records.clear();
  ReadRecords(file, records);
  std::vector<std::string> entries;
  for (const Record& r : records) entries.push_back(entryOf(r));

  server.state.listTitle = title;
  while (true) {
    const int chosen = ServerListBox(server, entries, kListWidth);
    if (chosen > 0) {
      const std::string name = EntryCallerName(entries[chosen - 1]);
      const int answer = ServerAlert(server, "Delete " + name + what, 10, 15,
                                     12, 65, "OK", "GO BACK");
      if (answer == 2) continue;
      if (answer == 1) return records[chosen - 1];
      return std::nullopt;
    }
    if (ServerAlert(server, "Cancel Deleting ?", 10, 25, 12, 55, "YES",
                    "GO BACK") != 2)
      return std::nullopt;
  }
}

}  // namespace

void DeleteUserRequest(Server& server) {
  const std::string home = server.state.homeHostDir;
  const std::optional<RequestRecord> record = ChooseRecord<RequestRecord>(
      server, HomeFile(home, kUserRequestsFile), "No Request Found.",
      " Requests Found.", "Delete Request:", RequestEntry, " File Request ?");
  if (record) {
    server.state.callerName = record->callerName;
    server.state.requestListName = record->requestList;
    RequestDeletion done =
        DeleteRequest(home, *record, server.clock, LockAlerts(server));
    if (!done.locked) {
      NoLockAlert(server, kServerLock);
    } else if (!done.listDeleted) {
      ServerAlert(server, record->requestList + " Not Found.", 10, 25, 12, 55,
                  "OK");
    }
  }
  RedrawScreen(server);
}

void DeleteOldFiles(Server& server) {
  const std::string home = server.state.homeHostDir;
  const std::optional<WaitingFileRecord> record =
      ChooseRecord<WaitingFileRecord>(
          server, HomeFile(home, kWaitingFile), "No Old Files Found.",
          " Record(s) Found.", "Delete Files:", WaitingEntry, " Old Files ?");
  if (record) {
    server.state.callerName = record->callerName;
    server.state.callerCode = CallerCodeOfFile(record->waitingList);
    OldFilesDeletion done =
        DeleteWaitingFiles(home, server.state.homeDir, server.host, *record,
                           server.clock, LockAlerts(server));
    if (!done.locked) {
      NoLockAlert(server, kWaitingLock);
    } else if (!done.listFound) {
      ServerAlert(server, record->waitingList + " Not Found.", 10, 25, 12, 55,
                  "OK");
    } else {
      for (const std::string& path : done.deleted) ShowProcessing(server, path);
    }
  }
  RedrawScreen(server);
}

}  // namespace keld
