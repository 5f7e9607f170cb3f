// The sysop's housekeeping on the shared request files, below the screen:
// deleting a pending request or a caller's waiting files, the user
// statistic, and the mail to a caller whose files wait.
//
// Conventions:
//  - `homeDir` is the host path of the home directory, `homeDos` KELD.CFG
//    line 4 as written (the waiting lists' paths begin with it); settings
//    are the HOST.CFG settings of the run.
//  - The list entries are built from the records the shared request
//    library reads (a damaged line is no entry), and a chosen entry is
//    acted on by its record: a caller's lines are removed by the name of
//    his request list or waiting list, never by their position in the
//    file, so a door that adds or removes lines while the sysop looks at
//    the list loses nothing and keeps nothing it should not.
//  - A rewrite holds its lock, taken with WaitForRequestFiles: MUOL.LOK for
//    USEROFRL.DAT and the request lists, WAITREQF.NEW for WAITREQF.DAT and
//    the waiting lists.  `showWaiting` is called with the lock name met
//    while another program holds the files (the server's alert box).
//  - File names read from the shared files are used only when they are
//    plain names of the home directory with the right extension (".OLR",
//    ".OK"), and a file a waiting list names is deleted only when it lies
//    in that caller's delivery directory (DeliveredFileAllowed); a refused
//    path gets a KELSERV.ERR line with the DOS code 5 (access denied).
//  - Times of log lines and lock waits come from the run's Clock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/clock.h"
#include "common/host/host_settings.h"
#include "common/requests/requests.h"

namespace keld {

using ShowWaiting = std::function<void(const std::string& lockName)>;

// True when the shared file exists and is not empty; an empty one is
// deleted (an empty and a missing file mean the same to every reader).
bool SharedFilePresent(const std::string& path);

// The status-line count: " " + the number with its leading blank + what
// (" 2" + " Requests Found." gives "  2 Requests Found.").
std::string CountText(size_t count, std::string_view what);

// The list entries: the caller name cut or padded to 20, "  File: ", the
// list name to 12, "  Date: " and the date.
std::string RequestEntry(const RequestRecord& record);
std::string WaitingEntry(const WaitingFileRecord& record);
// Name to 20, " C: ", code to 8, " F: ", files to 6, " B: ", bytes to 10.
std::string UserStatEntry(const UserStatRecord& record);

// The home directory's file of that name, letter case ignored as on the
// board's DOS disks; "" when there is none or when the name is not a plain
// file name with that extension (".OLR"), so nothing read from a shared
// file can name a file elsewhere.
std::string FindSharedFile(const std::string& homeDir, std::string_view name,
                           std::string_view extension);

// The caller name as the confirmation shows it: the entry's first 20
// characters, right-trimmed.
std::string EntryCallerName(std::string_view entry);

// ---- Deleting a pending request --------------------------------------

struct RequestDeletion {
  bool locked = false;       // MUOL.LOK could be taken (else nothing done)
  bool listDeleted = false;  // false: the request list was not found
};

// Removes every USEROFRL.DAT line of the record's request list (a file
// left empty is deleted) and deletes the request list, holding MUOL.LOK.
RequestDeletion DeleteRequest(const std::string& homeDir,
                              const RequestRecord& record, Clock& clock,
                              const ShowWaiting& showWaiting);

// ---- Deleting a caller's waiting files -------------------------------

struct OldFilesDeletion {
  bool locked = false;     // WAITREQF.NEW could be taken (else nothing done)
  bool listFound = false;  // false: the waiting list was not found
  std::vector<std::string> deleted;  // listed paths whose files were deleted
  std::vector<std::string> missing;  // listed, already gone
  // Listed, not deleted: outside the delivery directory, or the deletion
  // failed; each has its KELSERV.ERR line.
  std::vector<std::string> kept;
};

// Removes the caller's WAITREQF.DAT line (WAITREQF.DAT is deleted when it
// is left empty), deletes every file the waiting list names inside the
// caller's delivery directory and then the waiting list, holding
// WAITREQF.NEW.  The delivery directory itself stays.
OldFilesDeletion DeleteWaitingFiles(const std::string& homeDir,
                                    const std::string& homeDos,
                                    const HostSettings& settings,
                                    const WaitingFileRecord& record,
                                    Clock& clock,
                                    const ShowWaiting& showWaiting);

// ---- The mail to a caller --------------------------------------------

inline constexpr const char* kMailFile = "MAIL.OUT";
inline constexpr const char* kUserPosterConfig = "POST2USR.CFG";

// The mail's lines (without line ends) for the caller, the date of his
// waiting record and the lines of his waiting list.
std::vector<std::string> UserMailLines(std::string_view callerName,
                                       std::string_view date,
                                       const std::vector<std::string>& files);

// The checks before the mail, in order, with their alert texts:
// "MSGPOST.EXE not Found.", "POST2USR.CFG not Found.", "No Processed Files
// Found." (an empty WAITREQF.DAT is deleted); "" when all is there.
std::string MailCheckText(const HostSettings& settings,
                          const std::string& homeDir);

enum class MailResult {
  kPosted,      // MAIL.OUT written, handed to the poster, deleted
  kNoPoster,    // MSGPOST not set or not found: nothing written
  kNoList,      // the waiting list is not there: nothing written
  kNotWritten,  // MAIL.OUT could not be written
};

// Writes the mail for the waiting record to MAIL.OUT in the home
// directory (a file left over by an interrupted run is appended to), runs
// the poster with its words, "-C" + the poster configuration's name and
// "-T" + "MAIL.OUT" in the home directory, its input and output away from
// the screen, waits for it (its result is not looked at) and deletes
// MAIL.OUT.
MailResult MailUser(const HostSettings& settings, const std::string& homeDir,
                    const WaitingFileRecord& record);

}  // namespace keld
