// The CD list screen and the per-CD blacklists.
#pragma once

#include <string>

namespace keld {

struct Door;

void SelectCd(Door& door);
// Sets blacklisted for DoorState.cd and, when the caller is on the CD's
// blacklist, says so for 3 seconds.
void CheckBlacklist(Door& door);
// Whether the blacklist of the CD whose directory file is dirFile names
// the caller, told to no one (the search of every CD leaves such a CD out
// by the very rule of the CD list screen).
bool OnBlacklist(Door& door, const std::string& dirFile);
// 1-based position of the n-th occurrence of ch in text, or length + 1.
int FindNthChar(const std::string& text, char ch, int n);

}  // namespace keld
