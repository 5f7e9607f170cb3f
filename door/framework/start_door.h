// Start-up of the door: command line, the four-line door configuration
// file, the kind of BBS, the log-in and the time account.
#pragma once

#include <string>

namespace keld {

struct Door;

// Reads door.commandLine and the configuration file, logs the caller in
// (drop file or local questions), opens the line for a remote caller and
// starts the time account.  Ends the program (ProgramEnd, exit code 0)
// with the failure messages of a bad command line or a missing file.
void StartDoor(Door& door);

// The parts of StartDoor, for tests.
void ParseCommandLine(Door& door, const std::string& commandTail);
void LocalLogin(Door& door);
void ReadDropFile(Door& door);
// The kind of drop file its name tells (without regard to letter case):
// "DOORSYS", "DOOR32", "WILDCAT", "RBBS", else "PCB14".
std::string DropFileKind(const std::string& dropFilePath);

// Steps every drop-file reader starts with (data bits 8, the sysop's full
// name, the drop file must exist: else "Could not find ( path )!" and the
// program ends) and ends with (port opened for a remote caller, time
// account, log-in time, sysop test, local display on, colour 7).
void CommonDropFileStart(Door& door);
void CommonLoginEnd(Door& door);

// userName split at its first blank; without a blank firstName is the
// whole name and lastName becomes the whole name too when
// copyWholeNameToLast is set (DOOR.SYS, CALLINFO.BBS), else stays.
void SplitUserName(Door& door, bool copyWholeNameToLast);

// A failure found before the call could start: shown on the local screen
// and, when no terminal shows it, on standard error for the BBS's log;
// then the program ends.
[[noreturn]] void LocalFailure(Door& door, const std::string& text);

// -1 when the file can be opened for reading, else 0.
int FileExists(Door& door, const std::string& path);

}  // namespace keld
