// Serving the off-line requests below the screen: by CD for all callers
// (process_by_cd.cpp) and one caller CD by CD (process_by_user.cpp).
//
// Conventions:
//  - A Processing value says where the work happens: the HOST.CFG settings
//    and the run's Clock (dates, times, lock waits), the home directory as
//    a host path (`homeDir`) and as KELD.CFG line 4 writes it (`homeDos`,
//    the start of every path a waiting list holds), the comment file as
//    KELD.CFG line 7 writes it, and the drive the sysop named ("E:\") with
//    its host directory.  The hooks are the screen's part (the lock alert,
//    row 23, the error alert); any of them may be empty, and tests leave
//    them so.  No hook is ever called while a lock is held, so a sysop who
//    leaves an alert open never holds up a door.
//  - Fingerprints are decimal texts as the door writes them, signed or
//    unsigned; two are the same CD when their 32-bit patterns are equal.
//    A text that is no whole number of 32 bits names no CD.
//  - A request line is matched by the CD's fingerprint and its whole path
//    field, never by a prefix of the CD name or the end of the path, so
//    GAMES and GAMES2, or two PACMAN.ZIP of two directories, stay apart.
//  - Every change of USEROFRL.DAT, a request list or a waiting list holds
//    MUOL.LOK, and every change of WAITREQF.DAT holds WAITREQF.NEW (taken
//    with WaitForRequestFiles, which also waits for a door's download work
//    copy), so a door's append made meanwhile is kept.  Copies from the
//    disc run without a lock: they can take long.
//  - A file that cannot be delivered because the home directory's disk is
//    full (the copy gets DOS code 39, or its waiting list cannot take it)
//    leaves no copy behind and keeps its request line (and so its
//    USEROFRL.DAT line) for a pass after space is freed; any other failed
//    copy is logged and its line goes, as before.
//  - A request line whose path would leave the disc (a ".." component, a
//    path absolute after the drive, another drive, a file name that is not
//    a plain name) is refused: a KELSERV.ERR line with the DOS code 5
//    (access denied), and the line leaves the request list as a file whose
//    copy failed does.  A request list named in USEROFRL.DAT is used only
//    when it is a plain ".OLR" name of the home directory.  Nothing is
//    written outside the home directory and the callers' delivery
//    directories in it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/clock.h"
#include "common/host/host_settings.h"
#include "common/requests/requests.h"
#include "server/housekeeping.h"
#include "server/serve_journal.h"
#include "server/server.h"

namespace keld {

struct ProcessingHooks {
  ShowWaiting waiting;  // another program holds the files
  // Row 23: a file was copied; a ZIP archive gets its comment; it has it.
  std::function<void(const std::string& destination)> processing;
  std::function<void(const std::string& destination)> commenting;
  std::function<void()> commented;
  // An error alert (rows 9 to 14): a copy that failed.
  std::function<void(const std::string& text)> copyFailed;
  // A requested file that is not on its disc (DOS code 2 or 3): the
  // screen alerts the first of a run only, so that the run goes on by
  // itself.  Empty: copyFailed tells it.
  std::function<void(const std::string& text)> notOnDisc;
};

struct Processing {
  const HostSettings* host = nullptr;
  Clock* clock = nullptr;
  std::string homeDir;      // host path, no trailing "/"
  std::string homeDos;      // KELD.CFG line 4 as written
  std::string commentFile;  // KELD.CFG line 7 as written
  std::string cdDrive;      // "E:\"
  std::string cdDriveRoot;  // its host directory
  ProcessingHooks hooks;
};

// The processing place of a server run, its hooks on the server's screen.
Processing ProcessingFor(Server& server);

// ---- Shared steps ------------------------------------------------------

// The 32-bit pattern of a fingerprint text; false when it is not a
// decimal whole number (optional sign, 1 to 10 digits) of 32 bits.
bool FingerprintPattern(std::string_view text, uint32_t& bits);
bool SameFingerprint(std::string_view a, std::string_view b);

// True when a request line's path field stays on the disc once its first
// three characters (the "#:\" placeholder) are replaced by the drive.
bool RequestPathAllowed(std::string_view pathField);

// The file name of a real path: everything after its last "\".  (The
// whole last component: a disc's long names are not cut to 12.)
std::string BareFileName(std::string_view realPath);

// The CD's name as the confirmations show it: cut to 14, right-trimmed.
std::string ShownCdName(std::string_view cdName);

enum class DiscCheck {
  kMatch,
  kWrongDisc,   // another disc, or the fingerprint names no CD
  kUnreadable,  // the drive's root cannot be listed
};

// The identity check: the drive root listed into CD.DAT of the home
// directory, its fingerprint compared with `fingerprint`, CD.DAT deleted.
// `error` gets the reason for kUnreadable.
DiscCheck CheckDisc(const Processing& p, std::string_view fingerprint,
                    std::string* error);

// The caller name of USERBASE.DAT for a code; "" when there is none.
std::string StatCallerName(const std::string& homeDir, std::string_view code);

// What happened to one requested file.
struct ServedFile {
  std::string source;       // the real path on the drive
  std::string destination;  // DOS text, as the waiting list holds it
  bool copied = false;
  bool refused = false;  // the path would leave the disc
  // A file of that name waits for the caller already (the same file asked
  // for again, or one of the same name from another directory): nothing
  // is copied and the line stays for a pass after he has collected it.
  bool deferred = false;
  // Nothing was delivered for a reason a later pass can mend (the disk
  // full, the file not taken into the waiting list): the line stays too.
  bool retry = false;
  // The file is not on its disc (DOS code 2 or 3): the line leaves the
  // request list as a failed copy's does, and the caller's note of such
  // files (requests.h) tells him at collection.
  bool notOnDisc = false;
  int dosError = 0;          // of the failed copy or refusal
  std::string commentError;  // a ZIP archive that could not be commented
};

// The alert of a failed copy: real path + "||ERROR: " + "File Not Exist"
// (code 2, else nothing) + " (" + the code with its leading blank + ")".
std::string CopyErrorText(std::string_view realPath, int dosError);
// The alert of a delivery directory that cannot be made.
std::string DirectoryErrorText(std::string_view directory, int dosError);

// The steps both functions share.  A lock is taken with HoldRequestFiles
// (the lock alert hook while another program holds the files) and given
// back with ReleaseLockFile.
bool HoldRequestFiles(Processing& p, const std::string& lockName);

// The caller's delivery directory made when it is missing; false with the
// alert text when it cannot be made.
bool MakeDeliveryDirectory(Processing& p, std::string_view code,
                           std::string* alertText);

// Copies one requested file into the caller's delivery directory and
// comments a ZIP archive (an upper-case "ZIP" ending), with the hooks; a
// failed or refused copy gets its alert (a failure only) and its
// KELSERV.ERR line; a copy the full disk stopped is marked `retry` (the
// copy removes what it wrote).  A file whose destination the caller's
// waiting list holds already is deferred.  Takes no lock.
ServedFile CopyRequestedFile(Processing& p, std::string_view code,
                             const std::string& realPath, bool allowed);

// With MUOL.LOK held: a copied file goes into the waiting list, KELSERV.LOG
// and the caller's statistic.  When the waiting list cannot take it (its
// disk full) the list is put back as it was and the copy withdrawn: false,
// the file marked `retry` with the DOS code, to be told with
// ReportCopyFailure once the lock is given back.
// The serving is journaled first (server/serve_journal.h): `request`
// gives the request line (requestList, fingerprint, pathRest), and
// `noted` gets the journal entry, which the caller forgets (ForgetServes)
// once the request line is off its list.
// With `pendingStats` the statistic is not put: it is kept there by
// caller code (and counted on from there) for the caller to put once for
// many files.
bool RecordServedFile(
    Processing& p, const std::string& callerName, const std::string& code,
    const ServeEntry& request, ServedFile& file, ServeEntry* noted,
    std::map<std::string, UserStatRecord>* pendingStats = nullptr);

// A copy that cannot be recorded (no lock, no room in the waiting list)
// is deleted again: it would wait in the delivery directory unlisted, and
// its line, left in the request list, brings it again on a later pass.
void WithdrawCopy(Processing& p, std::string_view code, ServedFile& file);

// The copy-failed alert and the KELSERV.ERR line of a file not delivered.
void ReportCopyFailure(Processing& p, const ServedFile& file);

// With MUOL.LOK held: a file not on its disc goes into the caller's note
// (requests.h), `pathRest` being its path on the disc.  A note that cannot
// be written is logged in KELSERV.ERR.
void NoteNotOnDisc(Processing& p, std::string_view code, const ServedFile& file,
                   std::string_view pathRest, std::string_view cdName);

// With MUOL.LOK held: rewrites a request list without the lines `served`
// picks (damaged lines stay as they are); a list left empty is deleted.
// The number of lines left, -1 when the list cannot be read or written.
int RemoveRequestLines(
    const std::string& listPath,
    const std::function<bool(const RequestedFileRecord& line)>& served);

// ---- By CD for all callers ---------------------------------------------

struct CdGathering {
  bool found = false;  // false: "No Request Found." (an empty file deleted)
  bool locked = true;  // false: MUOL.LOK could not be made
  size_t userRequests = 0;                // records of USEROFRL.DAT
  std::vector<std::string> missingLists;  // "Can't find " + each
  std::vector<std::string> refused;       // real paths refused (logged)
  HalfServed halfServed;                  // what a stopped run left, finished
};

// The gathering, holding MUOL.LOK: first what a stopped run left half
// served is finished (FinishHalfServed), then REQ_CDS.DAT with one line per CD
// and the work file fingerprint + ".DAT" of each CD, built from scratch from
// USEROFRL.DAT and the request lists (work files left by a stopped run are
// discarded first); each caller's USERBASE.DAT record started.  Refused
// lines leave their request list here (an emptied list takes its
// USEROFRL.DAT line with it).
CdGathering GatherCdRequests(Processing& p);

// The CDs of REQ_CDS.DAT, and the list entry of one: the CD name padded or
// cut to 16, then the fingerprint.
std::vector<CdRequestRecord> ReadCdRequests(const std::string& homeDir);
std::string CdListEntry(const CdRequestRecord& cd);

enum class CdServing {
  kAllDone,         // USEROFRL.DAT is gone: "All Requests Processed."
  kMoreRequests,    // "More Requests Found."
  kDirectoryError,  // a delivery directory could not be made
  kNoLock,          // MUOL.LOK could not be made
};

struct CdServed {
  CdServing result = CdServing::kMoreRequests;
  std::string alertText;  // kDirectoryError
  std::vector<ServedFile> files;
};

// Serves the CD (its disc checked before) to every caller of its work
// file: each file copied into the caller's delivery directory, a ZIP
// archive commented, the destination added to the waiting list, logged in
// KELSERV.LOG (or the failure in KELSERV.ERR), the caller's statistic
// grown, and the line taken off the request list unless the file is
// deferred or kept for a retry; an emptied list goes with its USEROFRL.DAT
// line.  Then the work file goes and the
// CD leaves REQ_CDS.DAT; when USEROFRL.DAT is left empty every work file
// and REQ_CDS.DAT go as well.
CdServed ServeCd(Processing& p, const CdRequestRecord& cd);

// Several CDs (each checked before, each with its drive in its
// Processing) served as ServeCd serves one, in one pass: every copy is
// made first, then the request files are changed once for all of them,
// under one hold of MUOL.LOK (each request list rewritten once, the
// statistic put once a caller).  What the files hold in the end is what
// serving the CDs one by one leaves.
struct CdToServe {
  Processing p;
  CdRequestRecord cd;
  CdServed served;  // filled in
};
void ServeCds(std::vector<CdToServe>& cds);

// Cancel: the work file of every CD of REQ_CDS.DAT, and REQ_CDS.DAT.
void DiscardCdWork(const std::string& homeDir);

// The register: a WAITREQF.DAT line (caller name of USERBASE.DAT, list
// name, today) for every "*.OK" of the home directory that has none and
// whose code has a USERBASE.DAT record, holding WAITREQF.NEW.  The
// number of lines added; -1 when the lock could not be made.
int RegisterWaitingLists(Processing& p);

// ---- Discs kept as images ----------------------------------------------
//
// A CD whose disc is an image needs no disc in a drive: a drive letter of
// HOST.CFG that names an image file with the CD's fingerprint, or else an
// image of the library (IMAGES=, image_library.h) with it, holds the CD.
// When HOST.CFG names any image, processing gathers the requests with the
// off-line drive "#:\" and gives each CD its drive when it is served: an
// image's drive ("E:\", or the image's host path and "\"), or the one
// the sysop is asked for.

// True when HOST.CFG maps a drive letter to an image file or names a
// library.
bool HostHasImages(const HostSettings& host);

// The image that holds the CD of `fingerprint` (the request field); its
// drive and root (the image file).  False when there is none.  Among
// library images that share the fingerprint the listing key of the CD's
// header in the CD list (image_library.h) chooses; where nothing chooses
// none is taken, and `passedOver` gets the KELSERV.ERR text naming them.
bool FindCdImage(const HostSettings& host, std::string_view fingerprint,
                 std::string& drive, std::string& root,
                 std::string* passedOver = nullptr);

// The batch form: every pending CD that has an image is served as
// processing by CD serves it (same files, logs, waiting lists); the other
// CDs' requests stay pending.
struct ImageServing {
  bool locked = true;  // false: the request files could not be locked
  int cdsServed = 0;
  int cdsPending = 0;  // CDs without an image, or whose image failed
  int filesCopied = 0;
  int filesFailed = 0;
  int filesDeferred = 0;   // a file of that name waits for the caller
  int filesKept = 0;       // kept for a later pass (the disk full)
  int filesNotOnDisc = 0;  // of the failed: not on their disc
};
ImageServing ServeImages(Processing& p);

// ---- One caller, CD by CD ----------------------------------------------

// The list entry of one request line: "CD: " + the CD name to 16 +
// "  File: " + the real path to 36 + the fingerprint.
std::string CallerFileEntry(std::string_view cdDrive,
                            const RequestedFileRecord& line);

struct CallerServed {
  // 0 lines are left, 1 the request list is served whole.
  int requestDone = 0;
  bool directoryError = false;    // nothing changed
  bool noLock = false;            // MUOL.LOK could not be made
  std::string alertText;          // the directory error
  std::string deliveryDirectory;  // DOS text, for "All Requests Processed in:"
  std::vector<ServedFile> files;
};

// Serves every line of the caller's request list that belongs to the CD
// of `chosen` (the same fingerprint; the disc checked before), as ServeCd
// does, and registers his waiting list in WAITREQF.DAT.
CallerServed ServeCallerCd(Processing& p, const RequestRecord& caller,
                           const RequestedFileRecord& chosen);

// WAITREQF.DAT gets the caller's line when his waiting list exists and no
// line names it yet (by the list's name, not the caller's: a name that
// begins another caller's name is a caller of its own), holding
// WAITREQF.NEW.  False when the lock could not be made.
bool RegisterCallerWaitingList(Processing& p, const RequestRecord& caller);

// The caller's USEROFRL.DAT line goes, by his request list's name and
// holding MUOL.LOK; a file left empty is deleted.  False when the lock
// could not be made.
bool RemoveServedRequest(Processing& p, const std::string& requestList);

// The by-caller function of the menu: one pass per CD until the request
// list is served, missing or the sysop stops (server.state.requestDone).
void ProcessCallerRequest(Server& server, const RequestRecord& caller,
                          const std::string& shownName);

}  // namespace keld
