// A program that talks to the caller over his line (the Zmodem sender),
// with the door between the two.
//
// The program never gets the caller's terminal: its standard input and
// output are one end of a socket pair, and the door relays every byte
// both ways between that socket and the line (LineDevice, the same seam
// all its other output takes).  So nothing the program does to its
// terminal reaches the line: lrzsz's sz ends a session with "OO" and then
// flushes its terminal, which on a pseudo-terminal threw that "OO" away
// before the caller's side had read it.  Here the flush meets a socket and
// does nothing, and the door writes every byte the program wrote, in
// order, before anything of its own.
//
// Around the program's end the door sees to it that the caller's side
// ends its session too, whatever program it runs:
//  - a Zmodem sender that ended after its closing header (ZFIN) without
//    the "OO" that must follow (killed, or a sender that leaves it out)
//    gets its "OO" written by the door;
//  - then the door lets the line go quiet: what the caller's receiver
//    still says (a repeated ZFIN, its own "OO" handling) is dropped until
//    nothing has come for `quietMs`, at most `quietLimitMs` after the
//    program's last byte, so no late frame becomes a key at the next
//    prompt or the answer the next sender hears.
// The carrier is watched meanwhile: once it goes, the program gets
// SIGTERM (its whole process group) and SIGKILL `stopGraceMs` later, and
// its output is dropped.  A line on which nothing moves either way for
// `stallSeconds` (a caller whose side stopped reading and writing)
// counts as gone in the same way.
//
// These times run on the machine's steady clock: the peer on the line
// keeps real time, whatever the door's Clock shows.
#pragma once

#include <functional>

#include "common/host/child_process.h"

namespace keld {

struct Door;

struct LineRunTimes {
  int quietMs = 500;
  int quietLimitMs = 3000;
  int carrierCheckMs = 100;
  int stopGraceMs = 2000;
  int stallSeconds = 300;
};

struct LineRunResult {
  ProgramResult program;        // how the program ended (or did not start)
  bool carrierLost = false;     // the caller went while it ran: it was ended
  bool stalled = false;         // nothing moved for stallSeconds: it was ended
  long long toCaller = 0;       // the program's bytes the line took
  long long fromCaller = 0;     // the caller's bytes handed to the program
  bool closingWritten = false;  // the door wrote the session's "OO"
  long long dropped = 0;        // the caller's bytes dropped after the program
};

// Runs `run` on the caller's line as described above, and waits for it.
// The run's own descriptors for standard input and output are replaced by
// the relay's socket; its whileRunning hook is called as RunProgram calls
// it, its stopWhen is not used.  Without a line (a door before its port
// is open) the program's output is dropped and it hears nothing.
LineRunResult RunOnCallerLine(Door& door, ProgramRun run,
                              const LineRunTimes& times = {});

}  // namespace keld
