// "Process Request by CD Name" (F2): the sysop puts one disc in a drive and
// every caller who asked for files of it is served.  Also the steps that
// the by-caller processing shares (see processing.h for the conventions).
//
// The work files (REQ_CDS.DAT, fingerprint + ".DAT") are the server's own
// and live only while this function runs; the shared request files are
// changed only while MUOL.LOK or WAITREQF.NEW is held, and an alert is
// never left open while a lock is held.
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/host/files.h"
#include "common/host/image_library.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "common/zipcomment/zip_comment.h"
#include "server/actions.h"
#include "server/processing.h"
#include "server/screens.h"
#include "server/serve_journal.h"

namespace keld {

namespace {

constexpr int kAccessDenied = 5;  // the DOS code of a refused path
constexpr int kDiskFull = 39;     // the DOS code of a full disk

// Lock waits take their time from the run's clock; the other LockWait fields keep their defaults.
LockWait WaitOf(const Processing& p) {
  LockWait wait;
  wait.clock = p.clock;
  return wait;
}

std::string Stamp(const Processing& p) {
  return DateText(*p.clock) + " " + TimeText(*p.clock);
}

// A file of a library image, as the sysop reads it: the image's host path
// and the path inside it, "/srv/cds/sound.iso:/SOUNDS/DRUMLOOP.ZIP", as
// the image reader names such a file.  The path the copy resolves runs the
// image's path and the DOS path together at a backslash, which reads as
// neither.  A file of a lettered drive ("E:\GAMES\A.ZIP") is shown as it is.
std::string ShownSource(const Processing& p, std::string_view realPath) {
  const std::string& drive = p.cdDrive;
  const bool letter = drive.size() == 3 && drive[1] == ':';
  if (letter || drive.size() < 2 || drive.back() != '\\' ||
      realPath.substr(0, drive.size()) != drive)
    return std::string(realPath);
  std::string inside(realPath.substr(drive.size() - 1));
  for (char& c : inside)
    if (c == '\\') c = '/';
  return drive.substr(0, drive.size() - 1) + ":" + inside;
}

void LogError(const Processing& p, std::string_view source, int dosError) {
  WriteServerError(p.homeDir,
                   ServerErrorLine(DateText(*p.clock), TimeText(*p.clock),
                                   ShownSource(p, source), dosError));
}

std::string DeliveryHostDir(const Processing& p, std::string_view code) {
  return HomeFile(p.homeDir, code);
}

// Built from the bare name of the source, not from the destination text, so WithdrawCopy and the
// statistics reach the same file that CopyRequestedFile wrote. For source "D:\GAMES\X.ZIP" it is
// X.ZIP in the caller's delivery directory.
std::string DeliveredHostFile(const Processing& p, std::string_view code,
                              const ServedFile& file) {
  return DeliveryHostDir(p, code) + "/" + BareFileName(file.source);
}

// Replaces the whole list with the given records. With no records the file is deleted instead of
// being left empty.
void WriteCdRequests(const std::string& homeDir,
                     const std::vector<CdRequestRecord>& cds) {
  const std::string file = HomeFile(homeDir, kCdRequestsFile);
  std::string data;
  for (const CdRequestRecord& cd : cds) data += RecordLine(cd) + "\r\n";
  if (data.empty()) {
    if (HostFileExists(file)) DeleteHostFile(file);
    return;
  }
  ReplaceFile(file, data);
}

}  // namespace

// ---- Shared steps ------------------------------------------------------

Processing ProcessingFor(Server& server) {
  Processing p;
  p.host = &server.host;
  p.clock = &server.clock;
  p.homeDir = server.state.homeHostDir;
  p.homeDos = server.state.homeDir;
  p.commentFile = server.state.commentFile;
  p.cdDrive = server.state.cdDrive;
  p.cdDriveRoot = server.state.cdDriveRoot;
  p.hooks.waiting = [&server](const std::string& lockName) {
    ServerAlert(server, LockedFileText(lockName), 10, 25, 12, 55, "OK");
  };
  p.hooks.processing = [&server](const std::string& destination) {
    ShowProcessing(server, destination);
  };
  p.hooks.commenting = [&server](const std::string& destination) {
    ShowCommenting(server, destination);
  };
  p.hooks.commented = [&server]() { RedrawScreen(server); };
  p.hooks.copyFailed = [&server](const std::string& text) {
    ServerAlert(server, text, 9, 10, 14, 70, "OK");
  };
  // A disc that lacks one requested file often lacks more: the sysop is
  // told once, and the run goes on (KELSERV.ERR has every one).
  p.hooks.notOnDisc =
      [&server, told = std::make_shared<bool>(false)](const std::string& text) {
        if (*told) return;
        *told = true;
        ServerAlert(server, text, 9, 10, 14, 70, "OK");
      };
  return p;
}

// Reads a decimal fingerprint as a 32-bit pattern, so that signed and unsigned spellings of one
// sum compare equal: "-1" and "4294967295" both give 0xFFFFFFFF. On false, for empty, non-digit or
// out-of-range text, `bits` is left untouched.
bool FingerprintPattern(std::string_view text, uint32_t& bits) {
  const std::string t = TrimText(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  const size_t digits = t.size() - i;
  // Ten digits are at most 9999999999, which fits int64_t, so the sum below cannot overflow before
  // its range is checked. Leading zeros count towards the ten.
  if (digits == 0 || digits > 10) return false;
  int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    value = value * 10 + (t[i] - '0');
  }
  // The lower limit is -2147483648 and the upper 4294967295, the two ends of what 32 bits can hold
  // in signed or unsigned form.
  if (negative ? value > 2147483648LL : value > 4294967295LL) return false;
  if (negative) value = -value;
  // The conversion is modulo 2^32, which turns -1 into 4294967295.
  bits = static_cast<uint32_t>(value);
  return true;
}

// Two texts that cannot be read as fingerprints are never the same, even when they are spelled
// alike.
bool SameFingerprint(std::string_view a, std::string_view b) {
  uint32_t x = 0, y = 0;
  return FingerprintPattern(a, x) && FingerprintPattern(b, y) && x == y;
}

// Judges the part of the path after its three-character drive prefix, so "D:\GAMES\X.ZIP" is
// checked as "GAMES\X.ZIP". What is left must be relative, without a colon or a ".." step, and
// must end in a plain file name.
bool RequestPathAllowed(std::string_view pathField) {
  const std::string rest = Mid(TrimText(pathField), 4);
  if (rest.empty() || rest[0] == '\\' || rest[0] == '/') return false;
  if (rest.find(':') != std::string::npos) return false;
  size_t start = 0;
  // Each part between separators is compared whole: "GAMES\..\X.ZIP" is refused at its second
  // part, while a name such as "A..B" passes. The last part sets start to size + 1, which ends the
  // loop.
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return IsPlainFileName(BareFileName(rest));
}

// Only the backslash separates here, and text without one comes back whole. This also works for a
// path into an image, where a host path stands before the first backslash.
std::string BareFileName(std::string_view realPath) {
  const size_t cut = realPath.rfind('\\');
  return std::string(cut == std::string_view::npos ? realPath
                                                   : realPath.substr(cut + 1));
}

// The dialog passes a whole list entry. CdListEntry gives the title 16 columns before the
// fingerprint, so a cut at 14 cannot take in any digit of the fingerprint.
std::string ShownCdName(std::string_view cdName) {
  return TrimRight(Left(cdName, 14));
}

// Identifies the disc by writing a listing of the drive into the home directory, summing it and
// deleting it again. `error` may be null and is filled only for kUnreadable.
DiscCheck CheckDisc(const Processing& p, std::string_view fingerprint,
                    std::string* error) {
  const std::string listing = HomeFile(p.homeDir, kCdListing);
  HostResult listed;
  if (p.cdDriveRoot.empty()) {
    listed.ok = false;
    listed.message = p.cdDrive + ": no drive";
  } else {
    listed = WriteDirListing(p.cdDriveRoot, listing);
  }
  if (!listed) {
    if (error) *error = listed.message;
    return DiscCheck::kUnreadable;
  }
  // The sum is taken from the file, so it must come before the deletion.
  const uint32_t sum = ListingFileFingerprint(listing);
  DeleteHostFile(listing);
  uint32_t wanted = 0;
  // A drive whose listing sums to 0 matches no CD, as for the door.
  if (!FingerprintPattern(fingerprint, wanted) || sum == 0 || sum != wanted)
    return DiscCheck::kWrongDisc;
  return DiscCheck::kMatch;
}

// The code is compared exactly and the first matching record wins. An unknown code gives "", which
// RegisterWaitingLists takes as a reason to skip the list.
std::string StatCallerName(const std::string& homeDir, std::string_view code) {
  std::vector<UserStatRecord> stats;
  ReadRecords(HomeFile(homeDir, kUserBaseFile), stats);
  for (const UserStatRecord& s : stats)
    if (s.callerCode == code) return s.callerName;
  return "";
}

// Only code 2 is put into words; for the others the number in parentheses is all the sysop sees.
std::string CopyErrorText(std::string_view realPath, int dosError) {
  return std::string(realPath) +
         "||ERROR: " + (dosError == 2 ? "File Not Exist" : "") + " (" +
         NumberText(dosError) + ")";
}

std::string DirectoryErrorText(std::string_view directory, int dosError) {
  return std::string(directory) + " ERROR:" + NumberText(dosError);
}

// On true the caller holds the lock and must give it back with ReleaseLockFile on every path out.
// While another program holds it, the waiting hook is passed on to be told the lock's name.
bool HoldRequestFiles(Processing& p, const std::string& lockName) {
  return WaitForRequestFiles(p.homeDir, WaitOf(p), p.hooks.waiting, lockName);
}

// A directory that is already there counts as success. The alert text names the directory as the
// DOS path, and a failure without a DOS code is shown as 5.
bool MakeDeliveryDirectory(Processing& p, std::string_view code,
                           std::string* alertText) {
  const std::string dir = DeliveryHostDir(p, code);
  if (HostDirectoryExists(dir)) return true;
  HostResult made = MakeHostDirectory(dir);
  if (made) return true;
  if (alertText)
    *alertText = DirectoryErrorText(DeliveryDirectoryText(p.homeDos, code),
                                    made.dosError ? made.dosError : 5);
  return false;
}

ServedFile CopyRequestedFile(Processing& p, std::string_view code,
                             const std::string& realPath, bool allowed) {
  ServedFile f;
  f.source = realPath;
  const std::string bare = BareFileName(realPath);
  if (!allowed || !IsPlainFileName(bare)) {
    f.refused = true;
    f.dosError = kAccessDenied;
    LogError(p, realPath, f.dosError);
    return f;
  }
  f.destination = DeliveredFileText(p.homeDos, code, bare);
  const std::string target = DeliveryHostDir(p, code) + "/" + bare;
  // The delivery directory is flat: a second file of the same name would
  // replace the one that waits, and the list would name it twice.
  std::vector<std::string> waiting;
  ReadWaitingList(HomeFile(p.homeDir, WaitingListName(code)), waiting);
  for (const std::string& listed : waiting) {
    if (EqualsNoCase(listed, f.destination)) {
      f.deferred = true;
      return f;
    }
  }
  // The disc's file must lie inside the drive and be a regular file: a
  // link out of the disc or a pipe is a file that is not there (2).
  // A file of a disc image goes straight from the image into the copy.
  // The copy is made, and a ZIP archive commented, under a temporary
  // name, and renamed into place whole: a run stopped in the middle never
  // leaves part of a file under the name the caller gets.
  const std::string temporary = CopyTemporary(target);
  HostResult copy = CopyDosFile(*p.host, realPath, temporary, true);
  if (!copy) {
    f.dosError = copy.dosError ? copy.dosError : 31;
    f.retry = f.dosError == kDiskFull;
    f.notOnDisc = f.dosError == 2 || f.dosError == 3;
    ReportCopyFailure(p, f);
    return f;
  }
  if (p.hooks.processing) p.hooks.processing(f.destination);
  // The door writes upper-case names; "zip" in lower case is left alone.
  if (Right(bare, 3) == "ZIP") {
    if (p.hooks.commenting) p.hooks.commenting(f.destination);
    HostPath comment = ResolveDosPath(*p.host, p.commentFile);
    std::string error;
    const CommentResult done =
        comment.ok && !p.commentFile.empty()
            ? AttachCommentFile(temporary, comment.path, &error)
            : CommentResult::kNoCommentFile;
    if (done != CommentResult::kDone) {
      // The archive is delivered all the same; the sysop learns why it
      // carries no comment.
      f.commentError =
          CommentResultText(done, f.destination, p.commentFile, error);
      WriteServerError(p.homeDir,
                       Stamp(p) + " KELSERV v1.1: " + f.commentError);
    }
    if (p.hooks.commented) p.hooks.commented();
  }
  const HostResult placed = MoveHostFile(temporary, target);
  if (!placed) {
    DeleteHostFile(temporary);
    f.dosError = placed.dosError ? placed.dosError : 31;
    f.retry = f.dosError == kDiskFull;
    ReportCopyFailure(p, f);
    return f;
  }
  f.copied = true;
  return f;
}

bool RecordServedFile(Processing& p, const std::string& callerName,
                      const std::string& code, const ServeEntry& request,
                      ServedFile& file, ServeEntry* noted,
                      std::map<std::string, UserStatRecord>* pendingStats) {
  if (!file.copied) return true;
  ServeEntry entry = request;
  entry.destination = file.destination;
  entry.code = code;
  entry.callerName = callerName;
  entry.date = DateText(*p.clock);
  entry.time = TimeText(*p.clock);
  const uint32_t bytes =
      static_cast<uint32_t>(HostFileSize(DeliveredHostFile(p, code, file)));
  UserStatRecord stats;
  const auto pending =
      pendingStats ? pendingStats->find(code) : decltype(pendingStats->end()){};
  if (pendingStats && pending != pendingStats->end()) {
    // As UserStatsAfter counts it once the pending record is put.
    stats = pending->second;
    auto files = static_cast<int64_t>(NumericValue(stats.fileCount));
    auto total = static_cast<int64_t>(NumericValue(stats.byteTotal));
    if (bytes != 0) ++files;
    stats.fileCount = std::to_string(files);
    stats.byteTotal = std::to_string(total + bytes);
  } else {
    stats = UserStatsAfter(p.homeDir, callerName, code, bytes);
  }
  entry.fileCount = stats.fileCount;
  entry.byteTotal = stats.byteTotal;
  const std::string list = HomeFile(p.homeDir, WaitingListName(code));
  const bool listed = HostFileExists(list);
  const int64_t size = HostFileSize(list);
  // The journal line first: whatever stops the run after it, the next run
  // finishes the serving or undoes it (serve_journal.h).
  const bool journaled = NoteServe(p.homeDir, entry);
  if (!journaled || !AppendWaitingPath(p.homeDir, code, file.destination)) {
    const int error = errno;
    // A line cut short by the full disk would run into the next one, and
    // an empty list would be registered for the caller: the list goes
    // back to what it was.
    std::error_code ignored;
    if (journaled) {
      if (listed)
        std::filesystem::resize_file(list, static_cast<uintmax_t>(size),
                                     ignored);
      else
        DeleteHostFile(list);
      ForgetServes(p.homeDir, {entry});
    }
    WithdrawCopy(p, code, file);
    file.dosError = error ? DosErrorCode(error) : 31;
    file.retry = true;
    return false;
  }
  if (pendingStats)
    (*pendingStats)[code] = stats;
  else
    PutUserStats(p.homeDir, stats);
  WriteServerLog(p.homeDir,
                 ServerLogLine(entry.date, entry.time, file.destination));
  if (noted) *noted = entry;
  return true;
}

// Clearing `copied` makes a second call harmless and lets ServeImages count the file as failed.
void WithdrawCopy(Processing& p, std::string_view code, ServedFile& file) {
  if (!file.copied) return;
  DeleteHostFile(DeliveredHostFile(p, code, file));
  file.copied = false;
}

void ReportCopyFailure(Processing& p, const ServedFile& file) {
  const std::string text =
      CopyErrorText(ShownSource(p, file.source), file.dosError);
  if (file.notOnDisc && p.hooks.notOnDisc)
    p.hooks.notOnDisc(text);
  else if (p.hooks.copyFailed)
    p.hooks.copyFailed(text);
  LogError(p, file.source, file.dosError);
}

void NoteNotOnDisc(Processing& p, std::string_view code, const ServedFile& file,
                   std::string_view pathRest, std::string_view cdName) {
  if (!file.notOnDisc) return;
  if (AddNotOnDiscLine(p.homeDir, p.homeDos, code,
                       NotOnDiscLine(pathRest, cdName)))
    return;
  WriteServerError(p.homeDir,
                   Stamp(p) + " KELSERV v1.1: File " +
                       DeliveredFileText(p.homeDos, code, kNotOnDiscNote) +
                       " ERROR:" + NumberText(DosErrorCode(errno)));
}

// Drops the lines for which `served` is true and returns how many are left; 0 means the list was
// deleted, -1 that it could not be read, rewritten or deleted. Three lines with one served give 2.
// Blank lines vanish, but a line that cannot be parsed is kept and counted, so it keeps the list
// alive. The caller must hold the lock on the request files.
int RemoveRequestLines(
    const std::string& listPath,
    const std::function<bool(const RequestedFileRecord& line)>& served) {
  std::vector<std::string> lines;
  if (!ReadLineFile(listPath, lines)) return -1;
  std::string data;
  int left = 0;
  for (const std::string& line : lines) {
    if (TrimText(line).empty()) continue;
    RequestedFileRecord r;
    if (ParseRecord(line, r) && served(r)) continue;
    data += line + "\r\n";
    ++left;
  }
  if (left == 0) return DeleteHostFile(listPath) ? 0 : -1;
  return ReplaceFile(listPath, data) ? left : -1;
}

// ---- By CD for all callers ---------------------------------------------

CdGathering GatherCdRequests(Processing& p) {
  CdGathering g;
  const std::string file = HomeFile(p.homeDir, kUserRequestsFile);
  if (!HoldRequestFiles(p, kServerLock)) {
    g.locked = false;
    return g;
  }
  // What a stopped run left half served is finished first,
  // also when it took the last request with it.
  g.halfServed = FinishHalfServed(p);
  // The work files of a stopped run would serve its requests a second
  // time, after they are served and collected.
  DiscardCdWork(p.homeDir);
  if (!HostFileExists(file)) {
    ReleaseLockFile(p.homeDir, kServerLock);
    return g;
  }
  std::vector<RequestRecord> records;
  if (SharedFilePresent(file)) ReadRecords(file, records);
  if (records.empty()) {
    ReleaseLockFile(p.homeDir, kServerLock);
    return g;
  }
  g.found = true;
  g.userRequests = CountRecords(file, 3);

  struct Cd {
    uint32_t bits;
    std::string fingerprint;  // as the first line of the CD wrote it
  };
  std::vector<Cd> cds;
  std::set<std::string> seen;  // list + CD + path: a line gathered once
  for (const RequestRecord& r : records) {
    const std::string list = FindSharedFile(p.homeDir, r.requestList, ".OLR");
    if (list.empty()) {
      g.missingLists.push_back(r.requestList);
      continue;
    }
    const std::string code = CallerCodeOfFile(r.requestList);
    UpdateUserStats(p.homeDir, r.callerName, code, 0);
    std::vector<RequestedFileRecord> lines;
    ReadRecords(list, lines);
    std::vector<RequestedFileRecord> refused;
    for (const RequestedFileRecord& line : lines) {
      const std::string realPath = RealRequestPath(p.cdDrive, line.path);
      uint32_t bits = 0;
      if (!FingerprintPattern(line.fingerprint, bits) ||
          !RequestPathAllowed(line.path)) {
        LogError(p, realPath, kAccessDenied);
        g.refused.push_back(realPath);
        refused.push_back(line);
        continue;
      }
      const Cd* cd = nullptr;
      for (const Cd& c : cds)
        if (c.bits == bits) cd = &c;
      if (!cd) {
        cds.push_back({bits, TrimText(line.fingerprint)});
        cd = &cds.back();
        AppendRecord(HomeFile(p.homeDir, kCdRequestsFile),
                     CdRequestRecord{cd->fingerprint, TrimText(line.cdName)});
      }
      // One path of two CDs is two requests.
      if (!seen.insert(UpperCase(r.requestList) + "," + std::to_string(bits) +
                       "," + UpperCase(realPath))
               .second)
        continue;
      AppendRecord(HomeFile(p.homeDir, CdWorkFileName(cd->fingerprint)),
                   CdWorkRecord{cd->fingerprint, r.requestList, realPath});
    }
    if (refused.empty()) continue;
    const int left =
        RemoveRequestLines(list, [&](const RequestedFileRecord& line) {
          for (const RequestedFileRecord& x : refused)
            if (line.fingerprint == x.fingerprint &&
                EqualsNoCase(line.path, x.path))
              return true;
          return false;
        });
    if (left == 0) RemoveRequestRecordsHeld(p.homeDir, r.requestList);
  }
  ReleaseLockFile(p.homeDir, kServerLock);
  return g;
}

std::vector<CdRequestRecord> ReadCdRequests(const std::string& homeDir) {
  std::vector<CdRequestRecord> cds;
  ReadRecords(HomeFile(homeDir, kCdRequestsFile), cds);
  return cds;
}

std::string CdListEntry(const CdRequestRecord& cd) {
  return FixedWidth(cd.cdName, 16) + cd.fingerprint;
}

namespace {

// A path gathered while no drive was known, on the drive it is served
// from.
std::string OnTheDrive(const Processing& p, const std::string& realPath) {
  // Swaps the three-character prefix: "#:\GAMES\X.ZIP" with cdDrive "D:\" becomes
  // "D:\GAMES\X.ZIP". The length test keeps substr(3) within the text.
  if (IsOfflinePath(realPath) && !IsOfflinePath(p.cdDrive) &&
      realPath.size() >= 3)
    return p.cdDrive + realPath.substr(3);
  return realPath;
}

}  // namespace

void ServeCds(std::vector<CdToServe>& cds) {
  if (cds.empty()) return;
  Processing& p = cds.front().p;  // the home directory, hooks and clock
  struct Item {
    size_t cd;
    std::string requestList, code, realPath;
    uint32_t bits = 0;
    ServedFile file;
  };
  std::vector<Item> items;
  std::vector<bool> stopped(cds.size(), false);
  // The destinations copied in this pass and not yet listed: a second
  // file of the same name waits as when the first were listed already.
  std::set<std::string> copiedNow;
  for (size_t i = 0; i < cds.size(); ++i) {
    Processing& q = cds[i].p;
    const CdRequestRecord& cd = cds[i].cd;
    cds[i].served = CdServed{};
    const std::string work =
        HomeFile(q.homeDir, CdWorkFileName(cd.fingerprint));
    std::vector<CdWorkRecord> records;
    uint32_t bits = 0;
    if (FingerprintPattern(cd.fingerprint, bits)) ReadRecords(work, records);
    for (const CdWorkRecord& w : records) {
      const std::string code = CallerCodeOfFile(w.requestList);
      if (!IsPlainFileName(w.requestList) || code.empty()) continue;
      if (!MakeDeliveryDirectory(q, code, &cds[i].served.alertText)) {
        cds[i].served.result = CdServing::kDirectoryError;
        stopped[i] = true;
        break;
      }
      Item item{i, w.requestList, code, OnTheDrive(q, w.realPath), bits, {}};
      const std::string key =
          code + "," +
          UpperCase(
              DeliveredFileText(q.homeDos, code, BareFileName(item.realPath)));
      if (copiedNow.count(key)) {
        item.file.source = item.realPath;
        item.file.destination =
            DeliveredFileText(q.homeDos, code, BareFileName(item.realPath));
        item.file.deferred = true;
      } else {
        item.file = CopyRequestedFile(q, code, item.realPath, true);
        if (item.file.copied) copiedNow.insert(key);
      }
      items.push_back(std::move(item));
    }
  }

  // The request files change once for all the pass copied, under one hold
  // of MUOL.LOK: the copies above took long and held nothing.
  bool toRecord = false;
  for (const Item& item : items) toRecord = toRecord || !item.file.deferred;
  if (toRecord && !HoldRequestFiles(p, kServerLock)) {
    for (Item& item : items) WithdrawCopy(cds[item.cd].p, item.code, item.file);
    for (size_t i = 0; i < cds.size(); ++i) {
      for (const Item& item : items)
        if (item.cd == i) cds[i].served.files.push_back(item.file);
      if (!stopped[i]) cds[i].served.result = CdServing::kNoLock;
    }
    return;
  }
  if (toRecord) {
    std::map<std::string, UserStatRecord> stats;
    std::map<std::string, std::string> names;  // caller code: name
    std::vector<ServeEntry> noted;
    std::vector<size_t> unrecorded;
    // The request lines served, by list, in the order the lists came.
    std::vector<std::string> lists;
    std::map<std::string, std::vector<const Item*>> served;
    for (size_t k = 0; k < items.size(); ++k) {
      Item& item = items[k];
      if (item.file.deferred) continue;
      Processing& q = cds[item.cd].p;
      auto name = names.find(item.code);
      if (name == names.end())
        name = names.emplace(item.code, StatCallerName(q.homeDir, item.code))
                   .first;
      ServeEntry request, one;
      request.requestList = item.requestList;
      request.fingerprint = cds[item.cd].cd.fingerprint;
      request.pathRest = item.realPath.substr(
          std::min(item.realPath.size(), q.cdDrive.size()));
      const bool recorded = RecordServedFile(q, name->second, item.code,
                                             request, item.file, &one, &stats);
      NoteNotOnDisc(q, item.code, item.file, request.pathRest,
                    cds[item.cd].cd.cdName);
      if (recorded && item.file.copied) noted.push_back(one);
      if (!recorded) unrecorded.push_back(k);
      // Copied or not, the line leaves the request list: a failure stays
      // in KELSERV.ERR and the caller never gets the file.  Only a file
      // the full disk kept out stays asked for, for the next pass.
      if (item.file.retry) continue;
      const std::string list = UpperCase(item.requestList);
      if (!served.count(list)) lists.push_back(list);
      served[list].push_back(&item);
    }
    for (const auto& [code, record] : stats) PutUserStats(p.homeDir, record);
    for (const std::string& list : lists) {
      const std::vector<const Item*>& lines = served[list];
      const std::string& requestList = lines.front()->requestList;
      const std::string path = FindSharedFile(p.homeDir, requestList, ".OLR");
      int left = 0;
      if (!path.empty()) {
        left = RemoveRequestLines(path, [&](const RequestedFileRecord& line) {
          uint32_t b = 0;
          if (!FingerprintPattern(line.fingerprint, b)) return false;
          for (const Item* item : lines)
            if (b == item->bits &&
                EqualsNoCase(
                    RealRequestPath(cds[item->cd].p.cdDrive, line.path),
                    item->realPath))
              return true;
          return false;
        });
      }
      if (left == 0) RemoveRequestRecordsHeld(p.homeDir, requestList);
    }
    // The servings are whole: their journal lines go.
    if (!noted.empty()) ForgetServes(p.homeDir, noted);
    ReleaseLockFile(p.homeDir, kServerLock);
    for (size_t k : unrecorded)
      ReportCopyFailure(cds[items[k].cd].p, items[k].file);
  }

  std::vector<CdRequestRecord> rest;
  for (const CdRequestRecord& other : ReadCdRequests(p.homeDir)) {
    bool done = false;
    for (size_t i = 0; i < cds.size(); ++i)
      if (!stopped[i] &&
          SameFingerprint(other.fingerprint, cds[i].cd.fingerprint))
        done = true;
    if (!done) rest.push_back(other);
  }
  for (size_t i = 0; i < cds.size(); ++i) {
    for (const Item& item : items)
      if (item.cd == i) cds[i].served.files.push_back(item.file);
    if (stopped[i]) continue;
    const std::string work =
        HomeFile(p.homeDir, CdWorkFileName(cds[i].cd.fingerprint));
    if (HostFileExists(work)) DeleteHostFile(work);
  }
  WriteCdRequests(p.homeDir, rest);

  if (!HoldRequestFiles(p, kServerLock)) {
    for (size_t i = 0; i < cds.size(); ++i)
      if (!stopped[i]) cds[i].served.result = CdServing::kNoLock;
    return;
  }
  const std::string users = HomeFile(p.homeDir, kUserRequestsFile);
  const bool allDone = HostFileSize(users) == 0;
  if (allDone) {
    if (HostFileExists(users)) DeleteHostFile(users);
    DiscardCdWork(p.homeDir);
  }
  for (size_t i = 0; i < cds.size(); ++i)
    if (!stopped[i])
      cds[i].served.result =
          allDone ? CdServing::kAllDone : CdServing::kMoreRequests;
  ReleaseLockFile(p.homeDir, kServerLock);
}

CdServed ServeCd(Processing& p, const CdRequestRecord& cd) {
  std::vector<CdToServe> one{{p, cd, {}}};
  ServeCds(one);
  return one.front().served;
}

void DiscardCdWork(const std::string& homeDir) {
  // The names of the work files are known only from the CD list, so the list itself is deleted
  // last.
  for (const CdRequestRecord& cd : ReadCdRequests(homeDir)) {
    uint32_t bits = 0;
    if (!FingerprintPattern(cd.fingerprint, bits)) continue;
    const std::string work = HomeFile(homeDir, CdWorkFileName(cd.fingerprint));
    if (HostFileExists(work)) DeleteHostFile(work);
  }
  const std::string file = HomeFile(homeDir, kCdRequestsFile);
  if (HostFileExists(file)) DeleteHostFile(file);
}

int RegisterWaitingLists(Processing& p) {
  std::vector<std::string> names;
  FindMatchingFiles(p.homeDir, "*.OK", names);
  // This first look takes no lock, so a run without waiting lists does not have to wait for
  // another program. The function returns the number of records added, or -1 when the lock could
  // not be had.
  if (names.empty()) return 0;
  if (!HoldRequestFiles(p, kWaitingLock)) return -1;
  // Looked for again under the lock: a door may have sent and deleted one.
  names.clear();
  FindMatchingFiles(p.homeDir, "*.OK", names);
  const std::string file = HomeFile(p.homeDir, kWaitingFile);
  std::vector<WaitingFileRecord> waiting;
  ReadRecords(file, waiting);
  int added = 0;
  for (const std::string& found : names) {
    const std::string name = TrimText(found);
    bool listed = false;
    for (const WaitingFileRecord& w : waiting)
      if (EqualsNoCase(w.waitingList, name)) listed = true;
    if (listed) continue;
    const std::string caller =
        StatCallerName(p.homeDir, CallerCodeOfFile(name));
    // A list whose caller is not in the statistics is left unregistered; a later run looks at it
    // again.
    if (caller.empty()) continue;
    WaitingFileRecord record{caller, name, DateText(*p.clock)};
    if (AppendRecord(file, record)) {
      // Keeps the records in memory up to date, so two names that differ only in letter case are
      // registered once.
      waiting.push_back(record);
      ++added;
    }
  }
  ReleaseLockFile(p.homeDir, kWaitingLock);
  return added;
}

// ---- Discs kept as images ----------------------------------------------

bool HostHasImages(const HostSettings& host) {
  // The IMAGES setting alone is enough; whether the library holds any image is not checked here.
  // Otherwise one drive letter set to an image file will do.
  if (!HostSetting(host, "IMAGES").empty()) return true;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!host.values.count(std::string(1, letter))) continue;
    HostPath root = DriveRoot(host, letter);
    if (root.ok && IsImageFile(root.path)) return true;
  }
  return false;
}

namespace {

// The listing key the CD list gives the CDs of a fingerprint: the key in
// the header of each such CD's directory file (CDLIST.CFG of the home
// directory, six items a CD).  kDiffer when two such CDs differ in it
// (one with a key and one without included): the requests of the
// fingerprint are then of more than one disc, and no image is all of them.
enum class CdListKey { kNone, kKey, kDiffer };

CdListKey KeyOfCdList(const HostSettings& host, uint32_t bits, uint32_t& key) {
  std::string data;
  if (!ReadWholeFile(HomeFile(host.homeDir, "CDLIST.CFG"), data))
    return CdListKey::kNone;
  ItemReader list(std::move(data));
  bool anyKey = false, anyBare = false, differ = false;
  std::string fields[6];
  while (!list.AtEnd()) {
    for (std::string& f : fields)
      if (!list.NextItem(f)) f.clear();
    std::string dirFile = TrimText(fields[3]);
    if (dirFile.empty()) continue;
    if (DrivePrefixLength(dirFile) == 0 && dirFile[0] != '\\' &&
        dirFile[0] != '/')
      dirFile = host.homeDir + "/" + dirFile;
    const HostPath path = ResolveDosPath(host, dirFile);
    std::string text, header;
    if (!path.ok || !ReadWholeFile(path.path, text)) continue;
    ItemReader items(std::move(text));
    if (!items.NextItem(header)) continue;
    // name*kind*fingerprint*list directory
    std::vector<std::string> parts;
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t star = header.find('*', start);
      if (star == std::string::npos) break;
      parts.push_back(header.substr(start, star - start));
      start = star + 1;
    }
    if (parts.size() < 3 || TrimText(parts[1]) == "HD") continue;
    uint32_t fingerprint = 0;
    if (!FingerprintPattern(
            std::to_string(static_cast<int64_t>(NumericValue(parts[2]))),
            fingerprint) ||
        fingerprint != bits)
      continue;
    uint32_t k = 0;
    if (HeaderListingKey(parts[2], k)) {
      if (anyKey && k != key) differ = true;
      key = k;
      anyKey = true;
    } else {
      anyBare = true;
    }
  }
  if (differ || (anyKey && anyBare)) return CdListKey::kDiffer;
  return anyKey ? CdListKey::kKey : CdListKey::kNone;
}

}  // namespace

bool FindCdImage(const HostSettings& host, std::string_view fingerprint,
                 std::string& drive, std::string& root,
                 std::string* passedOver) {
  uint32_t bits = 0;
  if (!FingerprintPattern(fingerprint, bits) || bits == 0) return false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!host.values.count(std::string(1, letter))) continue;
    HostPath r = DriveRoot(host, letter);
    if (r.ok && IsImageFile(r.path) && DirectoryFingerprint(r.path) == bits) {
      drive = std::string(1, letter) + ":\\";
      root = r.path;
      return true;
    }
  }
  const std::vector<LibraryImage> library = HostImageLibrary(host);
  bool any = false;
  for (const LibraryImage& image : library)
    any = any || image.fingerprint == bits;
  if (!any) return false;
  uint32_t key = 0;
  const CdListKey known = KeyOfCdList(host, bits, key);
  if (known == CdListKey::kDiffer) {
    if (passedOver)
      *passedOver = "Image library: fingerprint " + std::to_string(bits) +
                    " is of more than one CD of CDLIST.CFG, and their keys "
                    "differ: no image serves them";
    return false;
  }
  const uint32_t* wanted = known == CdListKey::kKey ? &key : nullptr;
  const LibraryPick pick = PickLibraryImage(library, bits, wanted);
  if (pick.image.empty()) {
    if (passedOver && !pick.passedOver.empty())
      *passedOver = PassedOverText(bits, wanted, pick);
    return false;
  }
  drive = pick.image + "\\";
  root = pick.image;
  return true;
}

ImageServing ServeImages(Processing& p) {
  ImageServing out;
  p.cdDrive = "#:\\";
  p.cdDriveRoot.clear();
  const CdGathering g = GatherCdRequests(p);
  if (!g.locked) {
    out.locked = false;
    return out;
  }
  // Every CD that has its image is served in one pass: the copies first,
  // then the request files changed once for all of them.
  std::vector<CdToServe> cds;
  for (const CdRequestRecord& cd : ReadCdRequests(p.homeDir)) {
    Processing q = p;
    std::string passedOver;
    const bool found = FindCdImage(*p.host, cd.fingerprint, q.cdDrive,
                                   q.cdDriveRoot, &passedOver);
    if (!passedOver.empty())
      WriteServerError(p.homeDir, Stamp(p) + " KELSERV v1.1: " + passedOver);
    if (!found || CheckDisc(q, cd.fingerprint, nullptr) != DiscCheck::kMatch) {
      ++out.cdsPending;
      continue;
    }
    cds.push_back({q, cd, {}});
  }
  ServeCds(cds);
  for (const CdToServe& one : cds) {
    const CdServed& served = one.served;
    int copied = 0;
    for (const ServedFile& f : served.files) {
      if (f.copied)
        ++copied;
      else if (f.deferred)
        ++out.filesDeferred;
      else if (f.retry)
        ++out.filesKept;
      else
        ++out.filesFailed;
      if (f.notOnDisc) ++out.filesNotOnDisc;
    }
    out.filesCopied += copied;
    // A CD counts as served once a file of it was; one that ended before
    // any (its delivery directory could not be made) is still pending.
    if (copied > 0) ++out.cdsServed;
    if (served.result == CdServing::kNoLock) out.locked = false;
    if (served.result == CdServing::kDirectoryError && copied == 0)
      ++out.cdsPending;
  }
  // The requests of the CDs left are still in their callers' lists; the
  // next run gathers them again.
  DiscardCdWork(p.homeDir);
  if (RegisterWaitingLists(p) < 0) out.locked = false;
  return out;
}

// ---- The dialogs -------------------------------------------------------

void ProcessByCd(Server& server) {
  // With images the drive is asked for only when a CD without one is
  // chosen: no disc needs to be swapped in for the others.
  const bool images = HostHasImages(server.host);
  if (!images) {
    AskCdDrive(server);
    if (server.state.cdDrive.empty()) {
      RedrawScreen(server);
      return;
    }
  }
  Processing p = ProcessingFor(server);
  if (images) {
    p.cdDrive = "#:\\";
    p.cdDriveRoot.clear();
  }
  const CdGathering g = GatherCdRequests(p);
  if (!g.locked) {
    NoLockAlert(server, kServerLock);
    RedrawScreen(server);
    return;
  }
  if (!g.found) {
    ServerAlert(server, "No Request Found.", 10, 25, 12, 55, "OK");
    RedrawScreen(server);
    return;
  }
  StatusLine(server, CountText(g.userRequests, " User Request(s) Found."));
  for (const std::string& list : g.missingLists)
    ServerAlert(server, "Can't find " + list, 10, 25, 12, 55, "OK");

  bool cancelled = true;
  while (true) {
    const std::vector<CdRequestRecord> cds = ReadCdRequests(p.homeDir);
    // Nothing left to choose (every list missing, or only new requests
    // that came in meanwhile): the register still runs.
    if (cds.empty()) break;
    StatusLine(server,
               CountText(CountRecords(HomeFile(p.homeDir, kCdRequestsFile), 2),
                         "  CD Title(s) Found."));
    std::vector<std::string> entries;
    for (const CdRequestRecord& cd : cds) entries.push_back(CdListEntry(cd));
    server.state.listTitle = "CD Title(s):";
    const int chosen = ServerListBox(server, entries, 15);
    if (chosen == 0) {
      if (ServerAlert(server, "Cancel Processing ?", 10, 25, 12, 55, "YES",
                      "GO BACK") == 2)
        continue;
      break;
    }
    const CdRequestRecord& cd = cds[chosen - 1];
    const std::string shown = ShownCdName(entries[chosen - 1]);
    const int answer =
        ServerAlert(server, "Process '" + shown + "-CD' for All Users ?", 10,
                    15, 12, 65, "YES", "GO BACK");
    if (answer == 2) continue;
    if (answer == 0) break;
    Processing q = p;
    std::string passedOver;
    const bool found =
        images && FindCdImage(server.host, cd.fingerprint, q.cdDrive,
                              q.cdDriveRoot, &passedOver);
    if (!passedOver.empty())
      WriteServerError(p.homeDir, Stamp(p) + " KELSERV v1.1: " + passedOver);
    if (images && !found) {
      AskCdDrive(server);
      if (server.state.cdDrive.empty()) break;
      q.cdDrive = server.state.cdDrive;
      q.cdDriveRoot = server.state.cdDriveRoot;
    }
    std::string error;
    const DiscCheck disc = CheckDisc(q, cd.fingerprint, &error);
    if (disc == DiscCheck::kUnreadable) {
      ServerAlert(server, error, 9, 10, 14, 70, "OK");
      RedrawScreen(server);
      break;
    }
    if (disc == DiscCheck::kWrongDisc) {
      ServerAlert(server, "As you know, it isn't '" + shown + "-CD'.", 10, 15,
                  12, 65, "Smart Boy !");
      RedrawScreen(server);
      break;
    }
    const CdServed served = ServeCd(q, cd);
    if (served.result == CdServing::kDirectoryError) {
      ServerAlert(server, served.alertText, 9, 10, 14, 70, "OK");
      break;
    }
    if (served.result == CdServing::kNoLock) {
      NoLockAlert(server, kServerLock);
      break;
    }
    if (served.result == CdServing::kAllDone) {
      ServerAlert(server, "All Requests Processed.", 10, 25, 12, 55, "OK");
      cancelled = false;
      break;
    }
    ServerAlert(server, "More Requests Found.", 10, 25, 12, 55, "OK");
  }
  if (cancelled) DiscardCdWork(p.homeDir);
  if (RegisterWaitingLists(p) < 0) NoLockAlert(server, kWaitingLock);
  RedrawScreen(server);
}

}  // namespace keld
