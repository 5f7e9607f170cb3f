// Serving a requested file as one step that a kill at any instant leaves
// done or not done: KELSERV.JNL in the home directory.
//
// Serving a file changes four files: the copy in the caller's delivery
// directory, his waiting list, KELSERV.LOG with USERBASE.DAT, and his
// request list.  No one write covers them, so the server notes what it is
// about to do first.  With MUOL.LOK held it appends one journal line per
// file (the request's list, CD and path, the delivered name, the log
// line's date and time, the caller's statistic as it will stand), then
// lists the file, puts the statistic, writes the log line, takes the
// request line off, and only then forgets the journal line.  The copy
// itself is made before, under a temporary name, and renamed into place
// whole.
//
// The next run, before it serves anything, finishes what a stopped run
// left (FinishHalfServed).  The copy was whole under its name before the
// journal line was written, so every journaled file was delivered: one
// its waiting list does not name and that is still in the delivery
// directory is listed now (the caller never saw it); one that is gone has
// reached him.  Then the statistic is put (putting it twice counts
// nothing twice), the log line written unless KELSERV.LOG holds it
// already, and the request line taken off.  So every requested file is
// delivered once, logged once and counted once.  A copy broken off before
// its journal line is under a temporary name, deleted by the next run;
// one renamed into place just before is unlisted and is copied over when
// its request, still there, is served again.
#pragma once

#include <string>
#include <vector>

namespace keld {

struct Processing;

inline constexpr char kServeJournal[] = "KELSERV.JNL";

struct ServeEntry {
  std::string requestList;  // "1A2B.OLR"
  std::string fingerprint;  // the request line's CD
  std::string pathRest;     // its path after the drive ("GAMES\X.ZIP")
  std::string destination;  // the waiting list's line
  std::string code;         // the caller code
  std::string callerName;
  std::string date, time;            // of the log line
  std::string fileCount, byteTotal;  // the statistic as it will stand
};

// The line of an entry, and back; false for a line that is no entry (one
// a kill cut short).
std::string ServeEntryLine(const ServeEntry& entry);
bool ParseServeEntry(const std::string& line, ServeEntry& entry);

// With MUOL.LOK held.  Appends an entry; false when it cannot be written
// (the disk full: nothing may be served then).
bool NoteServe(const std::string& homeDir, const ServeEntry& entry);
// Forgets entries whose serving is complete (the journal deleted when
// none is left); false when the journal cannot be rewritten (the next run
// finishes those entries again, which changes nothing).
bool ForgetServes(const std::string& homeDir,
                  const std::vector<ServeEntry>& done);
std::vector<ServeEntry> ReadServeJournal(const std::string& homeDir);

// With MUOL.LOK held: every entry a stopped run left is finished (see the
// header), temporaries of copies it broke off are deleted from the
// delivery directories, and the journal goes.  The number of entries
// finished.
struct HalfServed {
  int finished = 0;
};
HalfServed FinishHalfServed(Processing& p);

// The temporary a copy is made under in the delivery directory, renamed
// to `target` once whole: a hidden name no request can give.
std::string CopyTemporary(const std::string& target);

}  // namespace keld
