// The file operations on the request files that the door and the server
// share: appends under the lock, rewrites through a temporary renamed into
// place, the user statistics and the server's logs.
#include "common/requests/requests.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/host/child_process.h"
#include "common/host/files.h"
#include "common/host/process.h"
#include "common/text/text.h"

namespace keld {

namespace {

struct Rewrite {
  bool ok = false;
  bool missing = false;
  int64_t size = 0;  // of the new file; 0 when it was deleted
  int lines = 0;     // lines kept
};

bool WriteTemporary(const std::string& temp, const std::string& path,
                    std::string_view data) {
  // The temporary may be a lock this program created: it is written in
  // place, not made anew, so that the lock stays until the rename.
  return static_cast<bool>(WriteWholeFile(temp, data, path));
}

// Rewrites `path` through `temp`: `edit` gives for each line of the file
// the line to keep, or nothing to drop it.  The new content is written to
// the temporary and renamed over the file; a file left empty is deleted
// (and the temporary with it).  A missing file is left alone.  On any
// failure the file is as it was and the temporary is gone, so a lock that
// doubles as the temporary is released either way.
Rewrite RewriteLines(
    const std::string& path, const std::string& temp,
    const std::function<std::optional<std::string>(const std::string&)>& edit) {
  Rewrite r;
  std::vector<std::string> lines;
  const HostResult read = ReadSmallLineFile(path, kRequestFileBytes, lines);
  if (!read) {
    r.missing = read.error == ENOENT && !HostFileExists(path);
    DeleteHostFile(temp);
    return r;
  }
  std::string data;
  for (const std::string& line : lines) {
    std::optional<std::string> kept = edit(line);
    if (!kept) continue;
    data += *kept;
    data += "\r\n";
    ++r.lines;
  }
  if (data.empty()) {
    HostResult deleted = DeleteHostFile(path);
    r.ok = deleted || deleted.error == ENOENT;
    DeleteHostFile(temp);
    return r;
  }
  if (!WriteTemporary(temp, path, data) || !MoveHostFile(temp, path)) {
    DeleteHostFile(temp);
    return r;
  }
  r.ok = true;
  r.size = static_cast<int64_t>(data.size());
  return r;
}

// Keeps a well-formed record in its written form (its fields trimmed and
// joined again), a damaged line as it stands, and drops blank lines and
// every line whose field `matchField` is `target` (letter case ignored).
template <typename Record>
std::function<std::optional<std::string>(const std::string&)> KeepRecords(
    size_t matchField, std::string target) {
  return [matchField,
          target](const std::string& line) -> std::optional<std::string> {
    std::vector<std::string> fields = RecordFields(line);
    if (fields.empty()) return std::nullopt;
    if (fields.size() > matchField && EqualsNoCase(fields[matchField], target))
      return std::nullopt;
    Record record;
    if (ParseRecord(line, record)) return RecordLine(record);
    return line;
  };
}

std::string PidTemporary(const std::string& path) {
  return path + ".tmp-" + std::to_string(ProcessId());
}

int64_t SizeOf(const Rewrite& r) { return r.ok || r.missing ? r.size : -1; }

bool AppendUnderLock(const std::string& homeDir, const std::string& fileName,
                     const std::string& line, const LockWait& wait) {
  if (!TakeLockFile(homeDir, kUserRequestsTemp, wait)) return false;
  bool ok = AppendLine(HomeFile(homeDir, fileName), line);
  ReleaseLockFile(homeDir, kUserRequestsTemp);
  return ok;
}

}  // namespace

RequestedFileRecord MakeRequestedFile(std::string_view fingerprint,
                                      std::string_view cdName,
                                      std::string_view dirPath,
                                      std::string_view fileName,
                                      std::string_view date) {
  RequestedFileRecord r;
  r.fingerprint = std::string(fingerprint);
  r.cdName = std::string(cdName);
  r.path = std::string(dirPath) + "\\" + TrimText(fileName);
  r.date = std::string(date);
  return r;
}

bool AppendRequestLine(const std::string& homeDir,
                       const std::string& requestFile,
                       const RequestedFileRecord& record,
                       const LockWait& wait) {
  return AppendUnderLock(homeDir, requestFile, RecordLine(record), wait);
}

bool FileRequest(const std::string& homeDir, const RequestRecord& record,
                 const LockWait& wait) {
  return AppendUnderLock(homeDir, kUserRequestsFile, RecordLine(record), wait);
}

bool FileRequestOnce(const std::string& homeDir, const RequestRecord& record,
                     const LockWait& wait) {
  if (!TakeLockFile(homeDir, kUserRequestsTemp, wait)) return false;
  std::vector<RequestRecord> filed;
  ReadRecords(HomeFile(homeDir, kUserRequestsFile), filed);
  bool ok = true;
  if (std::none_of(filed.begin(), filed.end(), [&](const RequestRecord& r) {
        return EqualsNoCase(r.requestList, record.requestList);
      }))
    ok = AppendLine(HomeFile(homeDir, kUserRequestsFile), RecordLine(record));
  ReleaseLockFile(homeDir, kUserRequestsTemp);
  return ok;
}

int64_t RemoveRequestRecords(const std::string& homeDir,
                             const std::string& requestFile,
                             const LockWait& wait) {
  std::string path = HomeFile(homeDir, kUserRequestsFile);
  if (!TakeLockFile(homeDir, kUserRequestsTemp, wait)) return -1;
  // The lock is the temporary: the rename that puts the new file in place
  // releases it.
  return SizeOf(RewriteLines(path, HomeFile(homeDir, kUserRequestsTemp),
                             KeepRecords<RequestRecord>(0, requestFile)));
}

int64_t WithdrawRequestList(const std::string& homeDir,
                            const std::string& requestFile,
                            const LockWait& wait) {
  if (!TakeLockFile(homeDir, kUserRequestsTemp, wait)) return -1;
  HostResult deleted = DeleteHostFile(HomeFile(homeDir, requestFile));
  if (!deleted && deleted.error != ENOENT) {
    ReleaseLockFile(homeDir, kUserRequestsTemp);
    return -1;
  }
  // The list goes before its record (the server passes over a record whose
  // list is missing); the rename below releases the lock.
  return SizeOf(RewriteLines(HomeFile(homeDir, kUserRequestsFile),
                             HomeFile(homeDir, kUserRequestsTemp),
                             KeepRecords<RequestRecord>(0, requestFile)));
}

int64_t RemoveWaitingRecords(const std::string& homeDir,
                             const std::string& code, const LockWait& wait) {
  std::string path = HomeFile(homeDir, kWaitingFile);
  if (!TakeLockFile(homeDir, kWaitingLock, wait)) return -1;
  return SizeOf(
      RewriteLines(path, HomeFile(homeDir, kWaitingLock),
                   KeepRecords<WaitingFileRecord>(1, WaitingListName(code))));
}

int64_t RemoveRequestRecordsHeld(const std::string& homeDir,
                                 const std::string& requestFile) {
  return SizeOf(RewriteLines(HomeFile(homeDir, kUserRequestsFile),
                             HomeFile(homeDir, kUserRequestsNew),
                             KeepRecords<RequestRecord>(0, requestFile)));
}

int64_t RemoveWaitingRecordsHeld(const std::string& homeDir,
                                 const std::string& code) {
  std::string path = HomeFile(homeDir, kWaitingFile);
  return SizeOf(
      RewriteLines(path, PidTemporary(path),
                   KeepRecords<WaitingFileRecord>(1, WaitingListName(code))));
}

bool AppendWaitingPath(const std::string& homeDir, std::string_view code,
                       std::string_view dosPath) {
  return AppendLine(HomeFile(homeDir, WaitingListName(code)), dosPath);
}

std::string NotOnDiscLine(std::string_view pathRest, std::string_view cdName) {
  return WithoutControlBytes(std::string(pathRest) + " was not on the CD " +
                             TrimText(cdName) + ".");
}

bool IsNotOnDiscNote(std::string_view listedPath) {
  const std::string path = TrimText(listedPath);
  const size_t cut = path.find_last_of("\\/");
  return EqualsNoCase(cut == std::string::npos ? path : path.substr(cut + 1),
                      kNotOnDiscNote);
}

bool AddNotOnDiscLine(const std::string& homeDir, std::string_view homeDos,
                      std::string_view code, std::string_view line) {
  const std::string note = HomeFile(homeDir, code) + "/" + kNotOnDiscNote;
  std::vector<std::string> lines;
  if (HostFileExists(note) && !ReadLineFile(note, lines)) return false;
  bool known = false;
  for (const std::string& l : lines) known = known || TrimRight(l) == line;
  if (!known && !AppendLine(note, line)) return false;
  const std::string listed = DeliveredFileText(homeDos, code, kNotOnDiscNote);
  std::vector<std::string> waiting;
  ReadWaitingList(HomeFile(homeDir, WaitingListName(code)), waiting);
  for (const std::string& w : waiting)
    if (EqualsNoCase(w, listed)) return true;
  return AppendWaitingPath(homeDir, code, listed);
}

UserStatRecord UserStatsAfter(const std::string& homeDir,
                              const std::string& callerName,
                              const std::string& code, uint32_t bytes) {
  std::vector<UserStatRecord> stats;
  const std::string path = HomeFile(homeDir, kUserBaseFile);
  // A missing USERBASE.DAT is made with its first line (PutUserStats).
  if (!HostFileExists(path)) {
    UserStatRecord first;
    if (ParseRecord(kFirstUserStat, first)) stats.push_back(first);
  } else {
    ReadRecords(path, stats);
  }
  for (UserStatRecord s : stats) {
    if (s.callerCode != code) continue;
    auto files = static_cast<int64_t>(NumericValue(s.fileCount));
    auto total = static_cast<int64_t>(NumericValue(s.byteTotal));
    if (bytes != 0) ++files;
    total += bytes;
    s.fileCount = std::to_string(files);
    s.byteTotal = std::to_string(total);
    return s;
  }
  return UserStatRecord{callerName, code, "0", std::to_string(bytes)};
}

bool PutUserStats(const std::string& homeDir, const UserStatRecord& record) {
  std::string path = HomeFile(homeDir, kUserBaseFile);
  std::string first = std::string(kFirstUserStat) + "\r\n";
  // Only the server writes USERBASE.DAT; create-if-absent all the same, so
  // a file that appears meanwhile is never overwritten.
  if (!HostFileExists(path)) CreateNewFile(path, first);
  bool found = false;
  Rewrite r =
      RewriteLines(path, HomeFile(homeDir, kUserBaseNew),
                   [&](const std::string& line) -> std::optional<std::string> {
                     UserStatRecord s;
                     if (!ParseRecord(line, s)) {
                       if (TrimText(line).empty()) return std::nullopt;
                       return line;
                     }
                     if (s.callerCode == record.callerCode) {
                       found = true;
                       s.fileCount = record.fileCount;
                       s.byteTotal = record.byteTotal;
                     }
                     return RecordLine(s);
                   });
  if (!r.ok) return false;
  if (found) return true;
  return AppendRecord(path, record);
}

bool UpdateUserStats(const std::string& homeDir, const std::string& callerName,
                     const std::string& code, uint32_t bytes) {
  return PutUserStats(homeDir,
                      UserStatsAfter(homeDir, callerName, code, bytes));
}

std::string ServerLogLine(std::string_view date, std::string_view time,
                          std::string_view destination) {
  return std::string(date) + " " + std::string(time) + " KELSERV v1.1: File " +
         std::string(destination) + " --> OK";
}

std::string ServerErrorLine(std::string_view date, std::string_view time,
                            std::string_view source, int errorCode) {
  return std::string(date) + " " + std::string(time) + " KELSERV v1.1: File " +
         std::string(source) + " ERROR:" + NumberText(errorCode);
}

bool WriteServerLog(const std::string& homeDir, std::string_view line) {
  return AppendLine(HomeFile(homeDir, kServerLogFile), line);
}

bool WriteServerError(const std::string& homeDir, std::string_view line) {
  return AppendLine(HomeFile(homeDir, kServerErrorFile), line);
}

std::vector<std::string> MessagePoster(const HostSettings& settings,
                                       const std::string& homeDir) {
  std::vector<std::string> argv =
      SplitProgramSetting(HostSetting(settings, "MSGPOST"));
  if (argv.empty() || argv[0].empty()) return {};
  std::string& program = argv[0];
  if (program.find('/') != std::string::npos && program[0] != '/')
    program = homeDir + "/" + program;
  program = FindProgram(program);
  if (program.empty()) return {};
  return argv;
}

bool PostMessage(std::vector<std::string> poster, const std::string& homeDir,
                 const std::string& configName,
                 const std::string& messageName) {
  if (poster.empty()) return false;
  poster.push_back("-C" + configName);
  poster.push_back("-T" + messageName);
  ProgramRun run;
  run.argv = std::move(poster);
  run.workingDirectory = homeDir;
  run.inputFile = kNullDevice;
  run.outputFile = kNullDevice;
  run.errorFile = kNullDevice;
  return RunProgram(run).started;
}

}  // namespace keld
