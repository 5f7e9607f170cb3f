// The file list browser: the chosen directory's file list, 14 lines a
// page, with the page commands that tag, download, view archives and view
// the tags (in request mode: record requests).  The text search draws its
// result pages and asks its commands through the same operations.
//
// File-list lines have fixed columns (1-based): name 1-12, size 15-21,
// date 24-31, description 34-79; a line whose first character is a blank
// is a continuation line of the previous description.  Page rows are 4-17
// (entry i on row i + 3), the letter in column 14.
#pragma once

#include <string>

#include "door/app/door_state.h"

namespace keld {

struct Door;

constexpr int kPageEntries = 14;

// Browses a file list (dirListFile, dirPath, dirDescription); returns to
// the main loop with the home directory current.
void BrowseFileList(Door& door, const std::string& listFile,
                    const std::string& path, const std::string& description);

// The full DOS name of the list file, cdListDir + "\" + dirListFile
// trimmed.  A missing list file is fatal for the call: the message, the
// error-log line, and CloseDoor.
std::string CheckListFile(Door& door);

// Draws the 14 entries of the page buffer on rows 4-17.
void DrawFilePage(Door& door);

// The command prompt of one shown page; the caller's last answer (upper
// case) is left in lastAnswer, "G" after a transfer or from the tag view
// (the screen must be drawn again), and "B" sets pageBack.
void PageCommands(Door& door);

// A page entry from a file-list line (name, size, date, description cut or
// blank padded to 12, 7, 8 and 46 bytes); letter and directory empty.
PageEntry PageEntryFromLine(const std::string& line);
// An entry of blanks (name 12, letter 1, size 7, date 8, description 46).
PageEntry BlankPageEntry();

}  // namespace keld
