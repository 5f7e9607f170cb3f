// The server's own screen: the desktop, the bar on row 22, the status line
// on row 23 and the dialogs with the server's conventions.
//
// Conventions: rows and columns 1-based, texts CP437 bytes (179 is the
// vertical line), colours the PC's (see server/toolkit/screen.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"

namespace keld {

// The rows as RedrawScreen and the status functions write them, each 80
// characters.
std::string MenuBarLine();
std::string BarLine();
std::string StatusText(std::string_view text);
std::string ProcessingText(std::string_view path);
std::string CommentingText(std::string_view destination,
                           std::string_view commentFile);

// The menu bar, the blue desktop with the bar on row 22, and the menus.
void RedrawScreen(Server& server);
// Row 23: the text in white on green (colour) or white on black.
void StatusLine(Server& server, std::string_view text);
// Row 23: "  Processing " + path + " --> OK" in blue (black) on white.
void ShowProcessing(Server& server, std::string_view path);
// Row 23 while the comment goes into a ZIP archive.
void ShowCommenting(Server& server, std::string_view destination);

// An alert of the server (style 4); the rows and columns are the inside
// of the box.  The number of the chosen button, 0 for Escape.
int ServerAlert(Server& server, std::string_view text, int top, int left,
                int bottom, int right, const std::string& button1 = "",
                const std::string& button2 = "",
                const std::string& button3 = "");
// The alert that a request file's lock cannot be made in the home
// directory: it is missing or not writable, and waiting would never end.
void NoLockAlert(Server& server, const std::string& lockName);
// A list box titled with the list title, in the mode's list colours.  The
// 1-based index of the chosen entry, 0 for Cancel or Escape.
int ServerListBox(Server& server, const std::vector<std::string>& entries,
                  int width);

// The drive question: the 26 drives, the confirmation and the cancel
// question.  Sets cdDrive ("E:\") and cdDriveRoot (its host directory
// from HOST.CFG), or empties both when the sysop cancels.
void AskCdDrive(Server& server);
// The 26 entries of the drive list: six blanks, the letter and ":\".
std::vector<std::string> DriveEntries();

}  // namespace keld
