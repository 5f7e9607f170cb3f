// The small operations every screen of the door application uses: the
// run state, the timed message, the time left, the logs and the download
// estimate.  It includes no screen, so that every screen can include it.
// Positions are (row, column), counted from 1.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "door/app/door_state.h"
#include "door/framework/coded_text.h"

namespace keld {

struct Door;

// The application's run state of a door (created on first use).
DoorState& App(Door& door);

// The keys of a prompt for a file name: the characters of DOS file names
// (the CP437 letters above 127 among them), without "@" (a typed name is
// shown again in coded text, where "@" would start a colour code or a
// macro), and no control byte.
const std::string& FileNameKeys();

// The timed message: the text at (row, column) in colour 12 on 0; with
// seconds > 0 a wait, then the text rubbed out again.
void ShowMessage(Door& door, std::string_view text, int seconds, int row,
                 int column);
// "< 45 min. left >" at (row, column) in colour 9 on 0; sets minutesShown.
void ShowTimeLeft(Door& door, int row, int column);
// PrintAt at a place given by value, for texts after which nothing
// continues where they ended.
void WriteAt(Door& door, std::string_view text, int row, int column, int colour,
             int background);
// WriteAt of a text of several colours, its parts as values.
void WriteColouredAt(Door& door, std::span<const ColouredText> parts, int row,
                     int column, int colour, int background);
// The host path of a DOS path, or the text itself when it cannot be
// resolved (the program that gets it then fails on it, which the door
// ignores).
std::string HostPathOr(Door& door, const std::string& dosPath);

// The two limits of a download: the minutes left in the call as last
// shown (minutesShown) and the bytes left of the day's allowance
// (byteAllowance).
enum class DownloadLimit { kNone, kTime, kBytes };
// The wording of a refusal.  A file about to be sent is refused by its
// own size, the numbers in white; a file tagged or requested for later by
// the running total of the page or form, in the message's colour only.
enum class LimitTexts { kOneFile, kRunningTotal };
struct LimitRefusal {
  LimitTexts texts;
  int row;          // the refusals are shown on this row for 3 seconds,
  int timeColumn;   // the one of the time from this column
  int bytesColumn;  // and the one of the bytes from this one
};
// Checks minutes (of a file, or the running total) against minutesShown,
// then bytes against byteAllowance; a limit passed over is refused with
// "Transfer Time <..> exceeded Remaining Time <..>" or the bytes' text as
// `refusal` says, and returned.  beforeRefusal, when given, runs just
// before the refusal is shown (the browser draws the letter back).
DownloadLimit CheckDownloadLimits(
    Door& door, double minutes, long bytes, const LimitRefusal& refusal,
    const std::function<void()>& beforeRefusal = nullptr);
// Append a line to the node's activity log / error log in the home
// directory (name from KELD.CFG lines 11 and 12 and the node number).
void WriteActivityLog(Door& door, const std::string& line);
void WriteErrorLog(Door& door, const std::string& line);
// The per-node log file name: "KELD.LOG" on node 1 gives "KELD01.LOG".
std::string NodeLogName(const std::string& logName, int nodeNumber);
// The download-time estimate in minutes as text, also left in
// downloadMinutesText.
std::string FormatDownloadMinutes(Door& door, double bytes);
// The caller code of a name (upper-case hexadecimal).
std::string CallerCode(const std::string& userName);
// "MM-DD-YYYY HH:MM:SS" of the clock, as every log line has it.
std::string LogStamp(Door& door);
// The door's name and version as the logs give it: "KELD v1.53".
std::string Version(Door& door);
// The start of a log line: its kind ('!' an error, '#' a download, '$' a
// collection, '*' a choice, '+' log-in, '-' log-off), the stamp and the
// version: "! 12-22-2026 10:00:00 KELD v1.53".
std::string LogPrefix(Door& door, char kind);

// Changes the current directory to the home directory (KELD.CFG line 4;
// the directory the door was started in until KELD.CFG is read).  A
// directory that cannot be entered is error 76 for the error trap.
void ChangeToHomeDirectory(Door& door);

}  // namespace keld
