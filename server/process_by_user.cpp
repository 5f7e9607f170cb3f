// "Process Request by User Name" (F1): the sysop picks one caller's
// pending request and serves it CD by CD, one disc a pass, until the
// request list is empty.  The copy, the comment and the logs are those of
// the by-CD processing (processing.h).
//
// A caller's lines are taken by the CD's fingerprint, so the lines of
// another CD whose name begins with the chosen one stay in his list; his
// USEROFRL.DAT line goes by his request list's name, not by where it stood
// when the sysop chose it, since doors add and remove lines meanwhile.
#include <set>
#include <string>
#include <vector>

#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/processing.h"
#include "server/screens.h"

namespace keld {

namespace {

// Both list boxes are asked for this width. The box clamps it to 57 columns, so the end of a
// longer entry is cut off on the screen.
constexpr int kListWidth = 60;

}  // namespace

// The column layout is a contract: ProcessCallerRequest cuts the CD name back out of the entry
// from its fifth character on, so the four characters of "CD: " must stay. With "E:\", a path
// field of "#:\GAMES\PACMAN.ZIP" shows as "E:\GAMES\PACMAN.ZIP", and the blank a door leaves after
// a fingerprint is dropped.
std::string CallerFileEntry(std::string_view cdDrive,
                            const RequestedFileRecord& line) {
  return "CD: " + FixedWidth(line.cdName, 16) +
         "  File: " + FixedWidth(RealRequestPath(cdDrive, line.path), 36) +
         TrimRight(line.fingerprint);
}

// True also covers the cases with nothing to add, a caller without a waiting list or one listed
// already; false speaks of the lock alone.
bool RegisterCallerWaitingList(Processing& p, const RequestRecord& caller) {
  const std::string code = CallerCodeOfFile(caller.requestList);
  const std::string name = WaitingListName(code);
  // Looked at before the lock is taken, so a caller to whom nothing was delivered costs no wait
  // for WAITREQF.NEW.
  if (FindSharedFile(p.homeDir, name, ".OK").empty()) return true;
  if (!HoldRequestFiles(p, kWaitingLock)) return false;
  const std::string file = HomeFile(p.homeDir, kWaitingFile);
  std::vector<WaitingFileRecord> waiting;
  ReadRecords(file, waiting);
  bool listed = false;
  for (const WaitingFileRecord& w : waiting)
    if (EqualsNoCase(w.waitingList, name)) listed = true;
  // The waiting list is looked for a second time because it may have gone while the lock was
  // waited for; a line added then would name a list that no longer exists.
  if (!listed && !FindSharedFile(p.homeDir, name, ".OK").empty())
    AppendRecord(file, WaitingFileRecord{TrimRight(caller.callerName), name,
                                         DateText(*p.clock)});
  ReleaseLockFile(p.homeDir, kWaitingLock);
  return true;
}

// True means that the lock was had, not that a line was found. The lock is taken here, so the
// caller must not hold MUOL.LOK already.
bool RemoveServedRequest(Processing& p, const std::string& requestList) {
  if (!HoldRequestFiles(p, kServerLock)) return false;
  RemoveRequestRecordsHeld(p.homeDir, requestList);
  ReleaseLockFile(p.homeDir, kServerLock);
  return true;
}

// MUOL.LOK is taken anew for each short change and given back before the next copy starts. An
// early return leaves requestDone at 0, so the caller's request is kept. The disc is not checked
// here; that has to be done before the call.
CallerServed ServeCallerCd(Processing& p, const RequestRecord& caller,
                           const RequestedFileRecord& chosen) {
  CallerServed out;
  const std::string code = CallerCodeOfFile(caller.requestList);
  out.deliveryDirectory = DeliveryDirectoryText(p.homeDos, code);
  // This comes before any lock or change of a request file, so a directory that cannot be made
  // leaves the request as it was.
  if (!MakeDeliveryDirectory(p, code, &out.alertText)) {
    out.directoryError = true;
    return out;
  }
  uint32_t bits = 0;
  // Patterns are compared instead of texts, so "-1" and "4294967295" pick the same CD. When the
  // chosen fingerprint is no number, `known` is false and no line matches, not even the chosen
  // one.
  const bool known = FingerprintPattern(chosen.fingerprint, bits);
  auto ofTheCd = [&](const RequestedFileRecord& line) {
    uint32_t b = 0;
    return known && FingerprintPattern(line.fingerprint, b) && b == bits;
  };

  // What a stopped run left half served is finished first.
  if (!HoldRequestFiles(p, kServerLock)) {
    out.noLock = true;
    return out;
  }
  // It runs before the list is read below, so `current` is taken from the list as the finished
  // servings leave it.
  FinishHalfServed(p);
  ReleaseLockFile(p.homeDir, kServerLock);

  // The lines of this CD, each path once.
  std::vector<RequestedFileRecord> current;
  {
    const std::string list =
        FindSharedFile(p.homeDir, caller.requestList, ".OLR");
    std::vector<RequestedFileRecord> lines;
    if (!list.empty()) ReadRecords(list, lines);
    std::set<std::string> seen;
    // The key is the trimmed path in upper case: "#:\GAMES\PACMAN.ZIP" and "#:\games\pacman.zip "
    // give one copy, and the removal below, which compares the same way, takes both lines.
    for (const RequestedFileRecord& line : lines)
      if (ofTheCd(line) && seen.insert(UpperCase(TrimText(line.path))).second)
        current.push_back(line);
  }

  std::set<std::string> kept;      // deferred, or kept out by the full disk
  std::vector<ServeEntry> served;  // journaled until their lines are off
  for (const RequestedFileRecord& line : current) {
    const std::string realPath = RealRequestPath(p.cdDrive, line.path);
    // The path is judged as the list holds it, with its placeholder, while the copy uses the real
    // path. No lock is held here, since a copy can take long.
    ServedFile f =
        CopyRequestedFile(p, code, realPath, RequestPathAllowed(line.path));
    if (f.copied) {
      // Without the lock the copy cannot be entered in the waiting list, so it is taken back and
      // its line brings it again on a later pass. Files recorded earlier in this pass keep their
      // journal entries, which FinishHalfServed picks up.
      if (!HoldRequestFiles(p, kServerLock)) {
        WithdrawCopy(p, code, f);
        out.files.push_back(f);
        out.noLock = true;
        return out;
      }
      ServeEntry request, noted;
      request.requestList = caller.requestList;
      request.fingerprint = TrimText(line.fingerprint);
      // Positions count from 1, so starting at 4 drops the three characters of the placeholder:
      // "#:\GAMES\PACMAN.ZIP" becomes "GAMES\PACMAN.ZIP", whatever drive the disc is in.
      request.pathRest = Mid(TrimText(line.path), 4);
      const bool recorded =
          RecordServedFile(p, caller.callerName, code, request, f, &noted);
      if (recorded) served.push_back(noted);
      ReleaseLockFile(p.homeDir, kServerLock);
      // Told only after the release, because the alert may stay open as long as the sysop likes
      // and would hold up the doors.
      if (!recorded) ReportCopyFailure(p, f);
    } else if (f.notOnDisc) {
      if (!HoldRequestFiles(p, kServerLock)) {
        out.files.push_back(f);
        out.noLock = true;
        return out;
      }
      NoteNotOnDisc(p, code, f, Mid(TrimText(line.path), 4), line.cdName);
      ReleaseLockFile(p.homeDir, kServerLock);
    }
    out.files.push_back(f);
    // Must follow the recording, since RecordServedFile can still set `retry` on a file that was
    // copied well.
    if (f.deferred || f.retry) kept.insert(UpperCase(TrimText(line.path)));
  }

  // Copied, failed or refused, the CD's lines leave the list; lines the
  // door added meanwhile stay, and so do the deferred ones and those the
  // full disk kept out, for the next pass.
  if (!HoldRequestFiles(p, kServerLock)) {
    out.noLock = true;
    return out;
  }
  const std::string list =
      FindSharedFile(p.homeDir, caller.requestList, ".OLR");
  int left = 0;
  if (!list.empty()) {
    left = RemoveRequestLines(list, [&](const RequestedFileRecord& line) {
      if (!ofTheCd(line) || kept.count(UpperCase(TrimText(line.path))))
        return false;
      // Only paths read at the start of the pass are taken off; a path of this CD that a door
      // appended during the copying was never tried and has to stay.
      for (const RequestedFileRecord& c : current)
        if (EqualsNoCase(TrimText(c.path), TrimText(line.path))) return true;
      return false;
    });
  }
  // Every serving of the pass is whole now: its journal lines go.
  if (!served.empty()) ForgetServes(p.homeDir, served);
  ReleaseLockFile(p.homeDir, kServerLock);
  // A list that is gone counts as served, but the -1 of a list that could not be read or written
  // does not. With two of three lines served, `left` is 1 and the result 0.
  out.requestDone = left == 0 ? 1 : 0;
  // Done after every pass, even with lines left, so the caller can collect what he has so far.
  // MUOL.LOK is given back first, so the two locks are not held together.
  if (!RegisterCallerWaitingList(p, caller)) out.noLock = true;
  return out;
}

// The outcome goes back in st.requestDone: 1 for a list served whole, 2 for a missing one, and the
// 0 set by ProcessByUser when the sysop stops or a pass fails, which keeps the request.
void ProcessCallerRequest(Server& server, const RequestRecord& caller,
                          const std::string& shownName) {
  ServerState& st = server.state;
  while (true) {
    const std::string list =
        FindSharedFile(st.homeHostDir, caller.requestList, ".OLR");
    if (list.empty()) {
      ServerAlert(server, "Can't find " + caller.requestList, 10, 25, 12, 55,
                  "OK");
      st.requestDone = 2;
      return;
    }
    const size_t count = CountRecords(list, 4);
    // With images the drive is asked for only for a CD without one.
    const bool images = HostHasImages(server.host);
    if (!images) {
      AskCdDrive(server);
      if (st.cdDrive.empty()) return;
    }
    Processing p = ProcessingFor(server);
    if (images) {
      // The drive is not known until a CD is chosen, so the entries show the placeholder path
      // meanwhile.
      p.cdDrive = "#:\\";
      p.cdDriveRoot.clear();
    }
    std::vector<RequestedFileRecord> lines;
    ReadRecords(list, lines);
    StatusLine(server, CountText(count, " Record(s) Found."));
    std::vector<std::string> entries;
    for (const RequestedFileRecord& line : lines)
      entries.push_back(CallerFileEntry(p.cdDrive, line));
    st.listTitle = "File Request:";

    const RequestedFileRecord* chosen = nullptr;
    std::string shownCd;
    while (true) {
      const int index = ServerListBox(server, entries, kListWidth);
      if (index == 0) {
        // 2 is the second button, GO BACK; YES and an alert left without a choice both stop the
        // processing.
        if (ServerAlert(server, "Cancel Processing ?", 10, 25, 12, 55, "YES",
                        "GO BACK") == 2)
          continue;
        return;
      }
      shownCd = TrimRight(Mid(entries[index - 1], 5, 14));
      const int answer = ServerAlert(
          server, "Process '" + shownCd + "-CD' for " + shownName + " ?", 10,
          15, 12, 65, "YES", "GO BACK");
      if (answer == 2) continue;
      if (answer == 0) return;
      chosen = &lines[index - 1];
      break;
    }

    std::string passedOver;
    // When an image is found, its drive and root are written straight into `p`, and the check and
    // the copies below use them.
    const bool found =
        images && FindCdImage(server.host, chosen->fingerprint, p.cdDrive,
                              p.cdDriveRoot, &passedOver);
    if (!passedOver.empty())
      WriteServerError(p.homeDir, DateText(*p.clock) + " " +
                                      TimeText(*p.clock) +
                                      " KELSERV v1.1: " + passedOver);
    if (images && !found) {
      AskCdDrive(server);
      if (st.cdDrive.empty()) return;
      p.cdDrive = st.cdDrive;
      p.cdDriveRoot = st.cdDriveRoot;
    }
    std::string error;
    // Checked on every pass, as each may need another disc, and before anything is written for the
    // caller.
    const DiscCheck disc = CheckDisc(p, chosen->fingerprint, &error);
    if (disc != DiscCheck::kMatch) {
      if (disc == DiscCheck::kUnreadable)
        ServerAlert(server, error, 9, 10, 14, 70, "OK");
      else
        ServerAlert(server, "As you know, it isn't '" + shownCd + "-CD'.", 10,
                    15, 12, 65, "Smart Boy !");
      RedrawScreen(server);
      return;
    }
    const CallerServed served = ServeCallerCd(p, caller, *chosen);
    if (served.directoryError) {
      ServerAlert(server, served.alertText, 9, 10, 14, 70, "OK");
      return;
    }
    if (served.noLock) {
      NoLockAlert(server, kServerLock);
      return;
    }
    if (served.requestDone == 0) {
      ServerAlert(server, "More Requests Found !", 9, 10, 14, 70, "OK");
    } else {
      ServerAlert(server,
                  "All Requests Processed in:||" + served.deliveryDirectory, 9,
                  10, 14, 70, "OK");
    }
    st.requestDone = served.requestDone;
    if (st.requestDone != 0) return;
    RedrawScreen(server);
  }
}

// One caller is served per call: the loop goes round only for GO BACK. The records are those read
// at the start, so entry n stays record n - 1 whatever doors do to the file.
void ProcessByUser(Server& server) {
  ServerState& st = server.state;
  const std::string file = HomeFile(st.homeHostDir, kUserRequestsFile);
  std::vector<RequestRecord> records;
  if (!SharedFilePresent(file) || !ReadRecords(file, records) ||
      records.empty()) {
    ServerAlert(server, "No Request Found.", 10, 25, 12, 55, "OK");
    RedrawScreen(server);
    return;
  }
  StatusLine(server, CountText(CountRecords(file, 3), " Request(s) Found."));
  std::vector<std::string> entries;
  for (const RequestRecord& r : records) entries.push_back(RequestEntry(r));
  st.listTitle = "Process User:";

  while (true) {
    const int chosen = ServerListBox(server, entries, kListWidth);
    if (chosen == 0) {
      if (ServerAlert(server, "Cancel Processing ?", 10, 25, 12, 55, "YES",
                      "GO BACK") == 2)
        continue;
      break;
    }
    const RequestRecord& record = records[chosen - 1];
    const std::string shownName = EntryCallerName(entries[chosen - 1]);
    const int answer =
        ServerAlert(server, "Process File Request for " + shownName + " ?", 10,
                    10, 12, 70, "OK", "GO BACK");
    if (answer == 2) continue;
    if (answer == 0) break;
    st.callerName = record.callerName;
    st.requestListName = record.requestList;
    st.callerCode = CallerCodeOfFile(record.requestList);
    UpdateUserStats(st.homeHostDir, record.callerName, st.callerCode, 0);
    // Cleared first, because ProcessCallerRequest returns from a cancel or an alert without
    // setting it, and an old 1 or 2 would remove this caller's request unserved.
    st.requestDone = 0;
    ProcessCallerRequest(server, record, shownName);
    // A missing list (2) takes the request away like a served one, since no later pass could serve
    // it.
    if (st.requestDone == 1 || st.requestDone == 2) {
      Processing p = ProcessingFor(server);
      if (!RemoveServedRequest(p, record.requestList))
        NoLockAlert(server, kServerLock);
      st.requestDone = 0;
    }
    break;
  }
  SharedFilePresent(file);
  RedrawScreen(server);
}

}  // namespace keld
