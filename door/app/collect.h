// Collecting processed requests: the download of the files the request
// server copied into the caller's delivery directory and listed in the
// caller's waiting list (caller code + ".OK").
//
// Conventions: the current directory is the home directory; the per-caller
// files (waiting list, work copy code + ".OKT" and its temporary code +
// ".OKT.TMP", the caller's own so that nodes collecting at the same time
// never share it) lie in it.  The
// paths inside a waiting list are DOS texts (home + "\" + code + "\" +
// name); a path that does not resolve to a file directly inside this
// caller's delivery directory is never sent and never deleted.
#pragma once

#include <string>

namespace keld {

struct Door;

// Offers the waiting files and sends them, or deletes them when the caller
// declines.  Called by the off-line menu when the waiting list exists.
void CollectRequestedFiles(Door& door);

// Takes one sent path off the work copy: every line that equals `sentPath`
// once both are right-trimmed goes; the rest is written through the
// temporary `tempName` (code + ".OKT.TMP") back to the work copy.  All three
// are host paths.  False (work copy untouched) when it cannot be read or
// rewritten.
bool RemoveSentLine(const std::string& workCopy, const std::string& sentPath,
                    const std::string& tempName);

// True when the caller's carrier is gone (never in a local log-in): then
// the door's carrier-lost flag is set and "! date time KELD v1.53: User
// Dropped Carrier." goes to the error log.
bool CarrierLost(Door& door);

}  // namespace keld
