// The door's request side: the off-line entry of the main menu ("F"),
// the fast request form, and the request branch of the main loop's "C"
// flow (the choice of form and "More Requests ? ").
//
// Conventions: the current directory is the home directory whenever these
// return.  The request files lie in the home directory (KELD.CFG line 4,
// resolved through HOST.CFG) and are written only through the shared
// request library, which holds its lock for every append and rewrite.  A
// request pass runs from OfflineMenu to the answer to "More Requests ? ":
// bytesTagged totals the bytes requested in it, requestsMade says whether
// a line was recorded, and the pass files one RequestRecord at its end.
// While a pass runs the chosen off-line CD carries the state "DL" in
// memory (the browser tags its files then); the end of a pass forgets the
// CD (selectedCd 0), so that state never outlives the pass.
#pragma once

#include <string>

#include "common/requests/requests.h"

namespace keld {

struct Door;

// The lock protocol as the door takes part in it: the door's clock for the
// waits, take-overs of stale locks in the node's error log.
LockWait OfflineLockWait(Door& door);

// The host path of the home directory; error 76 for the error trap when
// KELD.CFG line 4 does not resolve.
std::string OfflineHomePath(Door& door);

// RequestFilesBusy with the door's refusal: when a lock name is present,
// "Try Latter, ..." for 3 seconds at (16, 2) and true.
bool OfflineFilesBusy(Door& door);

// "F": collection of waiting files, or the start of a request pass.  On
// return requestMode is 1 when an off-line CD was chosen for requests (its
// state is then "DL"); the main loop goes on with the directory selection.
void OfflineMenu(Door& door);

// The off-line entry's questions for requests from a search of every CD,
// asked before its first off-line page: files waiting are offered for
// collection first (as "F" offers them), and an old request still pending
// is kept ("E") or deleted for a new one ("N").  True when the caller may
// request from the search (pendingRequestFile set); `asked` is true when
// anything was written over the search screen.
bool StartRequestsFromSearch(Door& door, bool& asked);

// The fast request form for the chosen directory: file names typed one by
// one, each looked up in the directory's file list.
void FastRequestForm(Door& door, const std::string& listFile,
                     const std::string& path, const std::string& description);

// The request branch of the "C" flow, once a directory was chosen: "Fast
// or Standard FREQ", the form, "More Requests ? ".  True when the caller
// wants more and has chosen the next off-line CD (the flow starts again
// with the directory selection); false when the pass has ended.
bool RunRequestForms(Door& door);

// Ends the request pass: files the request list (FileRequest) when a line
// was recorded, then clears bytesTagged and selectedCd.
void EndRequestPass(Door& door);

}  // namespace keld
