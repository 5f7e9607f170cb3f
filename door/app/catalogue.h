// KELD.CFG, the node directory and the CD catalogue.
#pragma once

#include <string>

namespace keld {

struct Door;

void LoadSettings(Door& door);
void CheckNodeAndDropFile(Door& door);
void BuildCdList(Door& door);
// Loads CD number n (1-based) of the CD list into DoorState.cd; mode "O"
// reads the master CDLIST.CFG, "C" the node's copy.  False when the list
// ends before that entry.
bool ReadCdEntry(Door& door, int number, const std::string& mode);
void ParseDirHeader(Door& door, const std::string& header);

}  // namespace keld
