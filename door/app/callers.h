// Help by topic, the last callers of all nodes and the caller's statistics.
#pragma once

namespace keld {

struct Door;

// Adds the caller to LAST10CA.LOG under the BUSY lock.
void UpdateLastCallers(Door& door);
void ShowHelp(Door& door);
void ShowLastCallers(Door& door);
void ShowUserStats(Door& door);

}  // namespace keld
