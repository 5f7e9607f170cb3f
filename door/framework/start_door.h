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

}  // namespace keld
