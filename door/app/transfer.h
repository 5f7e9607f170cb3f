// Sending files to the caller: the transfer of the tagged files, and the
// two outside programs every download runs, the archive comment tool and
// the Zmodem sender.
//
// Conventions: paths given here are host paths (already resolved); the
// work copies lie in the node directory, home + nodeDir + "\" + name, and
// nothing is ever written anywhere else.  Both outside programs get an
// argument vector (never a shell string) and have their standard output
// and error sent to /dev/null, so neither can scribble on the sysop's
// screen or on the caller's line.
//
// HOST.CFG keys:
//   ZMODEM=   the sender with its fixed arguments; the file follows them as
//             one last argument.  Default "sz -b -r": lrzsz in binary mode
//             (no receiver may turn CR LF in an archive into anything else)
//             with crash recovery (a receiver that holds part of the file
//             resumes it); on a stdio line "sz -b -e -r", which also
//             escapes every control character, since a BBS that starts
//             the door on standard input and output may pass its output
//             through a terminal layer that turns LF into CR LF.  Its exit
//             code is looked at: 0 is a file sent.  A sender still running
//             when the caller hangs up is ended (see SendFileZmodem).
//   ARCNOTE=  the comment tool with fixed arguments; archive and comment
//             file follow.  Default: the arcnote beside the running door
//             binary, else "arcnote" from PATH.  Its result is ignored.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace keld {

struct Door;

// The sender's and the comment tool's argument vectors without the files.
std::vector<std::string> ZmodemCommand(Door& door);
std::vector<std::string> ArcnoteCommand(Door& door);

// Sends one file over the caller's line with the Zmodem sender.  The door
// leaves the line alone meanwhile: its output is sent first, the port is
// put on hold, the carrier watch is off, and the line's descriptors are
// the sender's standard input and output; afterwards all is put back, also
// when the sender fails.  True when the sender reports success; otherwise
// `failure` (when given) says why.  In local mode (portSpeed 1) there is
// no line and nothing is sent: the work copy in the node directory is what
// the local caller gets, so that counts as sent.  A remote door without an
// open port (tests) gives the sender /dev/null as its line.
// `whileSending`, when given, is called every minute while the sender
// runs (a lock held for the send is renewed from it).  The sender runs in
// a session of its own; when the carrier goes (a hang-up, SIGHUP or
// SIGTERM to the door) it gets SIGTERM, and SIGKILL 2 seconds later, so
// the door can close the call at once instead of waiting for the sender's
// own time-outs.
// The step each download flow sends one file with: SendFileZmodem, and
// on failure the error-log line "<what> failed: <file> (<why>)" and, while
// the caller is still there, one line that tells him the file did not
// go, on `row` where the flow shows its messages.  True when the file was
// sent.
bool SendAndReport(Door& door, const std::string& hostPath,
                   const std::string& what, const std::string& shownFile,
                   int row, std::function<void()> whileSending = {});

bool SendFileZmodem(Door& door, const std::string& hostPath,
                    std::string* failure = nullptr,
                    std::function<void()> whileSending = {});

// Runs the comment tool on an archive with KELD.CFG's comment file
// (line 7, resolved through the drive map; a relative name counts from
// the current directory, which is the node directory here).
void AttachComment(Door& door, const std::string& archiveHostPath);

// Sends every tagged file in record order and deletes the tag list.
void TransferTagged(Door& door);

}  // namespace keld
