// The running program and the machine it runs on: what the lock files
// record of their owner, and where a program finds its home and its
// neighbours.  Plain values; an answer that cannot be had is empty.
#pragma once

#include <string>

namespace keld {

// The number of this process.
long ProcessId();

// True when no process of this machine has the number any more.  A
// process that is there but may not be signalled by us counts as there.
bool ProcessGone(long pid);

// What a process of this machine runs: the file name of its program
// ("keldoor"), and its current directory; "" when it cannot be told (gone,
// or another user's).
std::string ProcessProgramName(long pid);
std::string ProcessDirectory(long pid);
// Sends a process the hang-up signal, as a BBS does when its caller is
// gone; false when it could not be sent.
bool SendHangUp(long pid);

// The machine's host name; "" when it cannot be told.
std::string MachineName();

// The current directory as an absolute path; "" when it cannot be read.
std::string CurrentDirectory();

// The directory of the running program's file; "" when it cannot be told.
std::string ProgramDirectory();

}  // namespace keld
