// The CD list screen and the per-CD blacklists.
#pragma once

#include <string>

namespace keld {

struct Door;

void SelectCd(Door& door);
void CheckBlacklist(Door& door);
// 1-based position of the n-th occurrence of ch in text, or length + 1.
int FindNthChar(const std::string& text, char ch, int n);

}  // namespace keld
