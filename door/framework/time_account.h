// The caller's time account and the status line.  It sits below the
// line: the line's waits ask it whether the caller's time is up.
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
// Redraws the two status rows (window 2); nothing goes to the caller.
void DrawStatusLine(Door& door);

}  // namespace keld
