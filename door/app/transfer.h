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
//             resumes it); on a stdio line "sz -b -e -r -w 65536", which
//             also escapes every control character, since a BBS that
//             starts the door on standard input and output may pass its
//             output through a terminal layer that turns LF into CR LF, and
//             keeps at most 64 KiB in flight: such a BBS may read the door's
//             output as fast as it comes and queue it for a slow caller
//             without limit, and a sender that streams would run so far
//             ahead that it gives up waiting for the caller's receiver.
//             A 64 KiB window lets a caller reach about 64 KiB per round
//             trip (1 MiB/s at 50 ms), and drains within the sender's
//             minute-long wait for callers down to about 9600 bps.
//             Its exit code is looked at: 0 is a file sent.  The sender
//             runs on the door's relay (door/framework/line_relay.h), never
//             on the caller's terminal itself; when the caller hangs up it
//             is ended.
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

// The step each download flow sends one file with: SendFileZmodem, and
// on failure the error-log line "<what> failed: <file> (<why>)" and, while
// the caller is still there, one line that tells him the file did not
// go, by its name alone ("Transfer of NAME failed."), on `row` where the
// flow shows its messages, cleared first.  True when the file was sent.
bool SendAndReport(Door& door, const std::string& hostPath,
                   const std::string& what, const std::string& shownFile,
                   int row, std::function<void()> whileSending = {});

// Sends one file over the caller's line with the Zmodem sender, run on
// the door's relay (RunOnCallerLine): the door's output is sent first,
// then every byte goes between the sender and the line through the door,
// with the carrier watched; the session's closing "OO" reaches the caller
// whatever the sender did to its terminal, and the caller's receiver has
// said its last before the door talks again.  True when the sender
// reports success; otherwise `failure` (when given) says why.  In local
// mode (portSpeed 1) there is no line and nothing is sent: the work copy
// in the node directory is what the local caller gets, so that counts as
// sent.  A remote door without an open port (tests) drops what the sender
// writes and gives it nothing to read.  `whileSending`, when given, is
// called every minute while the sender runs (a lock held for the send is
// renewed from it).  When the carrier goes (a hang-up, SIGHUP or SIGTERM
// to the door) the sender gets SIGTERM, and SIGKILL 2 seconds later, so
// the door can close the call at once instead of waiting for the sender's
// own time-outs.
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
