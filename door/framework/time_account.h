// The caller's time account, the carrier-watching wait, the status line
// and closing the door.
#pragma once

namespace keld {

struct Door;

// Minutes left now (timeEndMinute is kept below 1440, so the count runs on
// across midnight and falls to 0 when the granted minutes are used up).
int MinutesLeft(Door& door);
// Starts the account: timeEndMinute = now + minutes, minutesLeft stored.
void StartTimeAccount(Door& door, int minutesAllowed);
// Gives back the whole minutes since startSeconds (seconds of the day).
void CreditElapsed(Door& door, int startSeconds);
// Waits while watching the carrier; a lost carrier closes the door.
void WaitSeconds(Door& door, int seconds);
// Redraws the two status rows (window 2); nothing goes to the caller.
void DrawStatusLine(Door& door);
// Farewell lines, drop-file write-back, port released, program ended with
// exitCode (throws ProgramEnd).
[[noreturn]] void CloseDoor(Door& door);

}  // namespace keld
