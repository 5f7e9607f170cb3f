// KELD.CFG, the node directory and the CD catalogue.
#pragma once

#include <string>

namespace keld {

struct Door;

void LoadSettings(Door& door);
// Reads the node number from the drop file, makes the node directory and
// takes the node's lock (NODE.LOK in it, one line naming the door's
// process and host): one door at a time works with a node's files.  A
// door started while the node's previous door is still ending (a BBS
// hands the node to its next caller at once) waits for it, with a line
// on the local screen, up to kNodeLockWaitSeconds of the door's clock,
// then ends the call.  A lock whose process is gone (this host), or that
// is older than the request files' stale age, is taken over with an
// error-log line.  Then the node's tag and archive-listing files of the
// earlier call are deleted.
void CheckNodeAndDropFile(Door& door);
inline constexpr int kNodeLockWaitSeconds = 15;
// Deletes the node lock this door holds (the door's last step).
void ReleaseNodeLock(Door& door);
void BuildCdList(Door& door);
// Loads CD number n (1-based) of the CD list into DoorState.cd; mode "O"
// reads the master CDLIST.CFG, "C" the node's copy.  False when the list
// ends before that entry.
bool ReadCdEntry(Door& door, int number, const std::string& mode);
void ParseDirHeader(Door& door, const std::string& header);
// Reads the chosen CD's directory file's header again and parses it: the
// CD list may have renamed the CD or moved its lists since the CD was
// chosen.  A missing directory file is error 53.
void ReparseDirHeader(Door& door);

}  // namespace keld
