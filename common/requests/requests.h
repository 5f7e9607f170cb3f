// The off-line request files that the door nodes and the request server
// share in the home directory, their records and their lock protocol.
//
// Conventions:
//  - `homeDir` is always the host path of the home directory (KELD.CFG
//    line 4 resolved through HOST.CFG), without a trailing "/".  Files are
//    named inside it by their bare names (HomeFile).  Paths written into
//    the files (waiting lists) are DOS texts as the programs write them.
//  - A record is one line ending in CR LF: the fields joined by a single
//    ",", no quotes, no filler.  Numbers are decimal text without blanks.
//    Dates ("MM-DD-YYYY") and times ("HH:MM:SS") are handed in by the
//    caller, who reads its own clock.
//  - No field can hold a comma, a double quote, a line end or another
//    control byte: the writers replace "," by ";", '"' by "'" and CR or
//    LF by a blank, and take the other control bytes out (RecordField,
//    CsvField of common/text), so a caller named "Velkar, Tomas" is filed
//    as "Velkar; Tomas" and his record keeps its fields.  A caller's name
//    is also trimmed and cut to 30 characters (NameField).  The caller
//    code is computed from the real name, so nothing that matches by code
//    changes.
//  - Readers go line by line: a line is split into fields by the system's
//    item reader (common/text ItemReader), each field trimmed on both
//    sides.  A blank line, or a line with another number of fields than
//    its record has, is no record: readers skip it, and a rewrite keeps it
//    as it stands (unless it names what is being removed), so a damaged
//    line neither shifts the records after it nor gets lost.
//  - Record counts for the server's screens follow the files' old rule:
//    the items of the whole file divided by the record's field count,
//    rounded to the nearest integer (halves up) -- CountRecords.
//  - A file left empty by a rewrite is deleted.  Every rewrite writes the
//    new content to a temporary beside the file and renames it into
//    place, so a program stopped in the middle leaves the old file or the
//    new one, never half of one.  Rewriting a missing file does nothing.
//
// The lock protocol.  The lock names are MUOL.LOK, WAITREQF.NEW,
// USEROFRL.TMP and CODE.OKT, all in the home directory; the request files
// are locked while a file of one of these names exists.
//  - What the fourth name covers: for the server's wait
//    (WaitForRequestFiles) it is the download work copy of any caller,
//    every "*.OKT" of the home directory.  A door that sends a caller's
//    waiting files takes what it sent off that caller's waiting list when
//    it ends, so the server must not append to or delete waiting lists
//    meanwhile; should it have (the work copy grew old and was passed
//    over), the door renews its work copy and waits for the server's lock
//    first (RenewLockFile), and a line the server added stays.  For the door
//    (RequestFilesBusy, its appends and rewrites) it is the fixed name
//    CODE.OKT, which only a sysop creates: nothing the door does touches
//    another caller's waiting list, and counting other callers' downloads would
//    refuse every off-line entry and stall every request for as long as anyone
//    downloads.
//  - A lock is taken by creating its name atomically (create-if-absent)
//    and then testing the other names: when another one exists, the new
//    lock is deleted again and the taker waits and retries.  Two programs
//    can therefore never both believe they hold the files.
//  - Every writer holds a lock: the door's appends (AppendRequestLine,
//    FileRequest) hold USEROFRL.TMP for the moment of the append, the
//    door's RemoveRequestRecords and WithdrawRequestList (which deletes the
//    request list too) hold USEROFRL.TMP and RemoveWaitingRecords
//    WAITREQF.NEW (each lock is also the temporary that is renamed into
//    place, which releases the lock in the same step), the server holds
//    MUOL.LOK for the request files and WAITREQF.NEW for WAITREQF.DAT
//    (WaitForRequestFiles with a hold name), and appends or rewrites
//    with the functions below that take no lock.
//  - A door that collects or deletes a caller's waiting files takes that
//    caller's work copy code + ".OKT" like any lock (TakeLockFile: created
//    first, then the fixed names tested) before it reads the waiting list,
//    and holds it until the waiting list has been rewritten or deleted.  The
//    server creates MUOL.LOK first and then looks for work copies, so
//    either it sees the door's work copy or the door sees MUOL.LOK: a path
//    the server appends is never in a list the door has already read.  The
//    work copy gets the time it was written, never the waiting list's
//    stamp, or an old list would make it count as stale from the start.
//  - A lock whose file is older than kStaleLockSeconds (by its
//    modification time against the wall clock, not the program's clock)
//    was left by a program that stopped: it is taken over (deleted) with a
//    log line.  A caller's work copy is never deleted by anyone but its
//    own door: an old one merely stops counting as a lock.  A program that
//    holds a lock longer than the stale age refreshes it (TouchLockFile);
//    a door renews its work copy every minute while a file is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/clock.h"
#include "common/host/host_settings.h"

namespace keld {

// ---- Records -------------------------------------------------------------

// One line of USEROFRL.DAT: a caller with a pending request list.
struct RequestRecord {
  std::string requestList;  // code + ".OLR"
  std::string callerName;
  std::string date;  // the request pass was filed
};

// One line of a caller's request list code + ".OLR".
struct RequestedFileRecord {
  std::string fingerprint;  // the CD fingerprint, decimal text
  std::string cdName;
  std::string path;  // "#:\GAMES\ARCADE\PACMAN.ZIP"
  std::string date;
};

// One line of WAITREQF.DAT: a caller whose processed files wait.
struct WaitingFileRecord {
  std::string callerName;
  std::string waitingList;  // code + ".OK"
  std::string date;         // the server processed the request
};

// One line of the server's REQ_CDS.DAT: a CD with pending requests.
struct CdRequestRecord {
  std::string fingerprint;
  std::string cdName;
};

// One line of the server's work file fingerprint + ".DAT".
struct CdWorkRecord {
  std::string fingerprint;
  std::string requestList;  // code + ".OLR" the line came from
  std::string realPath;     // the file on the drive the sysop chose
};

// One line of USERBASE.DAT.
struct UserStatRecord {
  std::string callerName;
  std::string callerCode;
  std::string fileCount;  // decimal
  std::string byteTotal;  // decimal
};

// ---- File names ----------------------------------------------------------

inline constexpr const char* kUserRequestsFile = "USEROFRL.DAT";
inline constexpr const char* kUserRequestsTemp = "USEROFRL.TMP";  // lock
inline constexpr const char* kUserRequestsNew = "USEROFRL.NEW";   // server
inline constexpr const char* kWaitingFile = "WAITREQF.DAT";
inline constexpr const char* kWaitingLock = "WAITREQF.NEW";  // lock
inline constexpr const char* kServerLock = "MUOL.LOK";       // lock
inline constexpr const char* kFixedWorkLock = "CODE.OKT";    // lock
inline constexpr const char* kUserBaseFile = "USERBASE.DAT";
inline constexpr const char* kUserBaseNew = "USERBASE.NEW";
inline constexpr const char* kCdRequestsFile = "REQ_CDS.DAT";
inline constexpr const char* kCdRequestsTemp = "TEMP_CDS.DAT";
inline constexpr const char* kCurrentFiles = "CURRENT.FIL";
inline constexpr const char* kRestRequests = "REST.REQ";
inline constexpr const char* kCdListing = "CD.DAT";
inline constexpr const char* kWorkCopyTemp = "OKT.TMP";
inline constexpr const char* kServerLogFile = "KELSERV.LOG";
inline constexpr const char* kServerErrorFile = "KELSERV.ERR";
inline constexpr const char* kLockContentFile = "KELDMAIN.ANS";
// The first line of a new USERBASE.DAT.
inline constexpr const char* kFirstUserStat = "Tomas Velkar,2E6D5,0,0";

// The per-caller files: request list, waiting list, download work copy.
std::string RequestListName(std::string_view code);  // code + ".OLR"
std::string WaitingListName(std::string_view code);  // code + ".OK"
std::string WorkCopyName(std::string_view code);     // code + ".OKT"
// The server's work file of one CD: fingerprint + ".DAT".
std::string CdWorkFileName(std::string_view fingerprint);
// The caller code of a per-caller file name: the part before the first ".".
std::string CallerCodeOfFile(std::string_view name);
// Host path of a file in the home directory.
std::string HomeFile(const std::string& homeDir, std::string_view name);

// The caller's delivery directory and a delivered file as DOS texts, the
// form the waiting lists hold: homeDos + "\" + code (+ "\" + file name),
// with "/" instead of "\" when homeDos is a host path ("/srv/keld").
// `homeDos` is KELD.CFG line 4 as written (a trailing "\" is dropped).
std::string DeliveryDirectoryText(std::string_view homeDos,
                                  std::string_view code);
std::string DeliveredFileText(std::string_view homeDos, std::string_view code,
                              std::string_view fileName);

// True when a path listed in a caller's waiting list names a file directly
// inside that caller's delivery directory (after resolving both through
// HOST.CFG); the file's host path is given back.  Anything else (another
// directory, "..", a bare name, an unmapped drive) is refused: the door
// and the server never send or delete such a file.
bool DeliveredFileAllowed(const HostSettings& settings,
                          std::string_view homeDos, std::string_view code,
                          std::string_view listedPath, std::string* hostPath);

// The real path of a request line on the chosen drive: the drive root
// ("E:\") + the path field, right-trimmed, without its first three
// characters (the "#:\" placeholder).
std::string RealRequestPath(std::string_view driveRoot,
                            std::string_view pathField);

// ---- Record text ---------------------------------------------------------

// A field text as the writers put it into a record (see the header).
std::string RecordField(std::string_view text);

// The record's line without its CR LF: fields cleaned and joined by ",".
std::string RecordLine(const RequestRecord& r);
std::string RecordLine(const RequestedFileRecord& r);
std::string RecordLine(const WaitingFileRecord& r);
std::string RecordLine(const CdRequestRecord& r);
std::string RecordLine(const CdWorkRecord& r);
std::string RecordLine(const UserStatRecord& r);

// The fields of one line (item reader, trimmed on both sides); a blank line
// gives none.
std::vector<std::string> RecordFields(std::string_view line);

// One line into a record; false (record untouched) for a line that is not
// one: blank, or another number of fields.
bool ParseRecord(std::string_view line, RequestRecord& r);
bool ParseRecord(std::string_view line, RequestedFileRecord& r);
bool ParseRecord(std::string_view line, WaitingFileRecord& r);
bool ParseRecord(std::string_view line, CdRequestRecord& r);
bool ParseRecord(std::string_view line, CdWorkRecord& r);
bool ParseRecord(std::string_view line, UserStatRecord& r);

// Every record of a file, bad lines skipped; false (and none) when the
// file cannot be read.
bool ReadRecords(const std::string& path, std::vector<RequestRecord>& out);
bool ReadRecords(const std::string& path,
                 std::vector<RequestedFileRecord>& out);
bool ReadRecords(const std::string& path, std::vector<WaitingFileRecord>& out);
bool ReadRecords(const std::string& path, std::vector<CdRequestRecord>& out);
bool ReadRecords(const std::string& path, std::vector<CdWorkRecord>& out);
bool ReadRecords(const std::string& path, std::vector<UserStatRecord>& out);

// The paths of a waiting list (or its work copy): one per line, trimmed
// on both sides, blank lines skipped.  False when it cannot be read.
bool ReadWaitingList(const std::string& path, std::vector<std::string>& out);

// The number of items of the whole file by the item reader (a blank line
// is one empty item); 0 for a missing file.
size_t CountFields(const std::string& path);
// Records = fields / fieldsPerRecord rounded to the nearest (halves up).
size_t CountRecords(const std::string& path, size_t fieldsPerRecord);

// Appends one record line (CR LF) to a file, creating it.  These take no
// lock: for the server's own files, or with the lock already held.
bool AppendRecord(const std::string& path, const RequestRecord& r);
bool AppendRecord(const std::string& path, const RequestedFileRecord& r);
bool AppendRecord(const std::string& path, const WaitingFileRecord& r);
bool AppendRecord(const std::string& path, const CdRequestRecord& r);
bool AppendRecord(const std::string& path, const CdWorkRecord& r);
bool AppendRecord(const std::string& path, const UserStatRecord& r);

// ---- Locks ---------------------------------------------------------------

// A lock file older than this (seconds, by its modification time against
// the wall clock) was left by a program that stopped; it is taken over.
inline constexpr int kStaleLockSeconds = 600;
// The most of a lock file that is read (its content is a line, or the
// bytes of KELDMAIN.ANS for the request locks): a larger file, or one
// that is no regular file, is no lock's content.
inline constexpr size_t kLockFileBytes = 65536;
// The most of a shared request file (a request list, USEROFRL.DAT,
// WAITREQF.DAT, a waiting list, USERBASE.DAT) that is read: thousands of
// lines.  A larger one is not read (as if it could not be opened).
inline constexpr size_t kRequestFileBytes = 16 << 20;
// How long a door's append or rewrite waits for the other locks to go
// before it gives up (milliseconds of its clock), and the poll step.
inline constexpr int kLockWaitMs = 30000;
inline constexpr int kLockPollMs = 100;
// The server polls this long before it tells the sysop that it waits, so
// the short locks of a door's append never bring up the alert.
inline constexpr int kLockGraceMs = 2000;

// How a program takes part in the lock protocol.
struct LockWait {
  // Polling while a lock is held; null: a real clock of its own.
  Clock* clock = nullptr;
  // Gets the text of each take-over ("Stale lock MUOL.LOK (age 734 s)
  // taken over"), for the program's own log.  When empty the line goes to
  // KELSERV.ERR of the home directory with the date and time in front.
  std::function<void(const std::string& text)> log;
  // Whether every caller's work copy "*.OKT" counts as a lock (the
  // server's wait sets it itself); otherwise only the name CODE.OKT does.
  bool workCopies = false;
  // Bounded waits (door appends and rewrites); see kLockWaitMs.
  int waitMs = kLockWaitMs;
};

// The first lock name that is present, tested in the order MUOL.LOK,
// WAITREQF.NEW, USEROFRL.TMP, CODE.OKT, then (wait.workCopies) every other
// "*.OKT" by name; "" when the files are free.  Stale locks met on the way
// are taken over (work copies passed over) first.
std::string FindRequestLock(const std::string& homeDir, const LockWait& wait);

// The door's test: true (and the lock's name) when one of the lock names
// is present.  The door then shows its "Try Latter" message and abandons
// the operation.
bool RequestFilesBusy(const std::string& homeDir, const LockWait& wait,
                      std::string* lockName = nullptr);

// The server's alert text for a lock name: "File USEROFRL.DAT locked."
// (MUOL.LOK, USEROFRL.TMP), "File WAITREQF.DAT locked." (WAITREQF.NEW),
// "File UserCode.OK locked." (a work copy).
std::string LockedFileText(std::string_view lockName);

// The server's wait: returns only when none of the lock names exists,
// work copies included.  Never call it while holding a lock: it would
// wait for itself.  While one exists, the lock names are polled for
// kLockGraceMs, then `showWaiting` (the server's alert box; may be empty) is
// called with the name found, and the tests start again with the first name.
// With a `holdName` (MUOL.LOK or WAITREQF.NEW) that lock is taken before it
// returns, atomically as described above; release it with ReleaseLockFile.
// False only when the hold lock cannot be created at all (the home
// directory missing or not writable): waiting would never end.
bool WaitForRequestFiles(
    const std::string& homeDir, const LockWait& wait,
    const std::function<void(const std::string& lockName)>& showWaiting,
    const std::string& holdName = "");

// Creates the lock file `name` in the home directory if it does not exist
// yet (create-if-absent), with a copy of KELDMAIN.ANS as its content
// (empty when there is none).  False when it exists or cannot be made.
// This alone does not test the other names: WaitForRequestFiles with a
// hold name does both.
bool CreateLockFile(const std::string& homeDir, const std::string& name);
// Takes a lock within wait.waitMs: false when the other locks stayed or
// the file cannot be created.
bool TakeLockFile(const std::string& homeDir, const std::string& name,
                  const LockWait& wait);
// Deletes a lock the program holds.
bool ReleaseLockFile(const std::string& homeDir, const std::string& name);
// Renews a held lock's modification time, for holds that may outlast
// kStaleLockSeconds.
bool TouchLockFile(const std::string& homeDir, const std::string& name);
// Makes a lock held for long (a door's work copy while files are sent)
// a full lock again before the holder writes what it covers: its time is
// renewed (the file made again if it went), then, as when a lock is
// taken, the other names are tested until none is present, within
// wait.waitMs.  A program that passed the lock over as stale meanwhile
// and still holds its own lock is so waited for; one that comes after
// sees the fresh lock.  False when other locks stayed or the lock cannot
// be renewed (it stays held either way).
bool RenewLockFile(const std::string& homeDir, const std::string& name,
                   const LockWait& wait);

// ---- File operations of the door -------------------------------------------

// A request line for a file: the path is the directory path + "\" + the
// file name trimmed on both sides.
RequestedFileRecord MakeRequestedFile(std::string_view fingerprint,
                                      std::string_view cdName,
                                      std::string_view dirPath,
                                      std::string_view fileName,
                                      std::string_view date);

// Appends one RequestedFileRecord to the request list `requestFile`
// (code + ".OLR") in the home directory, holding USEROFRL.TMP for the
// moment of the append.  False when the lock could not be had within
// wait.waitMs or the file cannot be written: nothing was written, and the
// door tells the caller that the files are busy.  (Setting requestsMade
// is the door's.)
bool AppendRequestLine(const std::string& homeDir,
                       const std::string& requestFile,
                       const RequestedFileRecord& record,
                       const LockWait& wait = {});

// Appends one RequestRecord to USEROFRL.DAT, as AppendRequestLine does.
bool FileRequest(const std::string& homeDir, const RequestRecord& record,
                 const LockWait& wait = {});

// Files the record unless USEROFRL.DAT names its request list already
// (letter case ignored), under the same hold of USEROFRL.TMP, so a list is
// never filed twice.  A door stopped in the middle of a pass leaves its
// list without a record; the caller's next visit files it this way.  True
// when the list is filed (now or before); false as FileRequest.
bool FileRequestOnce(const std::string& homeDir, const RequestRecord& record,
                     const LockWait& wait = {});

// Removes every USEROFRL.DAT line whose first field is `requestFile`,
// holding USEROFRL.TMP (the temporary that is renamed into place).  The
// size of the new USEROFRL.DAT (0 when it was left empty and deleted, or
// when there is no such file: nothing to do); -1 when the lock could not
// be had (nothing changed).
int64_t RemoveRequestRecords(const std::string& homeDir,
                             const std::string& requestFile,
                             const LockWait& wait = {});

// Throws a caller's request away: deletes the request list `requestFile`
// (code + ".OLR") and then removes its USEROFRL.DAT lines as
// RemoveRequestRecords does, both under one hold of USEROFRL.TMP.  The
// server rewrites a request list through a temporary of its own, so a
// list deleted without the lock could come back from a rewrite that read
// it just before.  Results as RemoveRequestRecords; -1 also when the list
// exists but cannot be deleted (the lock is given back, nothing changed).
int64_t WithdrawRequestList(const std::string& homeDir,
                            const std::string& requestFile,
                            const LockWait& wait = {});

// Removes every WAITREQF.DAT line whose second field is code + ".OK", the
// same way, holding WAITREQF.NEW.  Results as RemoveRequestRecords.
int64_t RemoveWaitingRecords(const std::string& homeDir,
                             const std::string& code,
                             const LockWait& wait = {});

// ---- File operations of the server -----------------------------------------
// These take no lock: the server calls them while it holds MUOL.LOK (or
// WAITREQF.NEW for WAITREQF.DAT), taken with WaitForRequestFiles.

// RemoveRequestRecords for a program that already holds a lock; the
// temporary is USEROFRL.NEW.  Results as RemoveRequestRecords (no -1).
int64_t RemoveRequestRecordsHeld(const std::string& homeDir,
                                 const std::string& requestFile);
// RemoveWaitingRecords for a program that holds WAITREQF.NEW itself.
int64_t RemoveWaitingRecordsHeld(const std::string& homeDir,
                                 const std::string& code);

// Appends a delivered file's DOS path to the caller's waiting list.
bool AppendWaitingPath(const std::string& homeDir, std::string_view code,
                       std::string_view dosPath);

// The note of the files a caller asked for that were not on their disc:
// a text file of his delivery directory, one line a file, listed in his
// waiting list as a delivered file is (the lists keep their form).  The
// door shows its lines at collection instead of sending it; a door that
// knows no note sends it as the text file it is.
inline constexpr const char* kNotOnDiscNote = "NOT-ON-CD.TXT";
// "GAMES\PACMAN.ZIP was not on the CD GAMES." (the path without "#:\").
std::string NotOnDiscLine(std::string_view pathRest, std::string_view cdName);
// True when a waiting list's path names the note (by its file name).
bool IsNotOnDiscNote(std::string_view listedPath);
// With MUOL.LOK held: the line goes into the caller's note (once), and the
// note into his waiting list (once).  False when either cannot be written.
bool AddNotOnDiscLine(const std::string& homeDir, std::string_view homeDos,
                      std::string_view code, std::string_view line);

// Adds `bytes` to the caller's USERBASE.DAT record (and 1 to its file
// count when bytes is not 0), starting USERBASE.DAT with kFirstUserStat
// when it is missing; a caller not found gets a new record with the file
// count 0.  Rewritten through USERBASE.NEW.  False when it cannot be
// written.
bool UpdateUserStats(const std::string& homeDir, const std::string& callerName,
                     const std::string& code, uint32_t bytes);
// The two halves of UpdateUserStats: the caller's record as it would
// leave it, and that record put into USERBASE.DAT (the caller's record
// replaced, or the record appended).  Putting the same record twice
// changes nothing, so a step that is done again after a kill is not
// counted twice.
UserStatRecord UserStatsAfter(const std::string& homeDir,
                              const std::string& callerName,
                              const std::string& code, uint32_t bytes);
bool PutUserStats(const std::string& homeDir, const UserStatRecord& record);

// The server's log lines:
//   date + " " + time + " KELSERV v1.1: File " + destination + " --> OK"
//   date + " " + time + " KELSERV v1.1: File " + source + " ERROR:" +
//     the error code with its leading blank
std::string ServerLogLine(std::string_view date, std::string_view time,
                          std::string_view destination);
std::string ServerErrorLine(std::string_view date, std::string_view time,
                            std::string_view source, int errorCode);
// Append one line to KELSERV.LOG or KELSERV.ERR of the home directory.
bool WriteServerLog(const std::string& homeDir, std::string_view line);
bool WriteServerError(const std::string& homeDir, std::string_view line);

// ---- The board's message poster -----------------------------------------

// The poster's words from HOST.CFG key MSGPOST, its program found (a
// relative path is the home directory's, a bare name is looked up in
// PATH); empty when it is not set or not there.  The door mails the sysop
// with it, the server the callers.
std::vector<std::string> MessagePoster(const HostSettings& settings,
                                       const std::string& homeDir);
// Posts the home directory's message file `messageName` with the
// poster's configuration `configName` (both named as they stand on disk:
// the poster opens them on a file system that minds letter case): the
// poster's words, then "-C<config>" and "-T<message>", run in the home
// directory with its input, output and error on the null device, so its
// chatter reaches neither a caller's line nor the sysop's screen.  False
// when it could not be started.
bool PostMessage(std::vector<std::string> poster, const std::string& homeDir,
                 const std::string& configName, const std::string& messageName);

}  // namespace keld
