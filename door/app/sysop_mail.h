// The mail to the sysop that lists every pending off-line request, sent
// each time a caller leaves the door in order.
//
// Conventions: the message file is "SYS" + node number + ".MSG" in the
// home directory and exists only while the mail is made and posted (one
// left over by an interrupted exit is appended to and posted with the new
// text).  The poster is the HOST.CFG program MSGPOST (no default), run with
// an argument vector: its own words, "-Cpost2sys.cfg" and "-T" + the
// message file's name, in the home directory, its input and output away
// from the caller's line.  Nothing is written and nothing is run unless
// USEROFRL.DAT, POST2SYS.CFG and the poster all exist.
#pragma once

#include <string>
#include <vector>

namespace keld {

struct Door;

// The message file's name for a node: "SYS1.MSG", "SYS12.MSG".
std::string SysopMailName(int nodeNumber);

// The lines of the mail for the pending requests of the home directory
// (host path) on `date`; a request list that cannot be read (or whose name
// is not a plain file name of the home directory) lists its caller with no
// file lines.
std::vector<std::string> SysopMailLines(const std::string& homeDir,
                                        const std::string& date);

// Writes the mail and hands it to the poster (see the header comment).
void MailSysop(Door& door);

}  // namespace keld
