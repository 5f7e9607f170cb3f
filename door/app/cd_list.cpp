// The CD list screen and the per-CD blacklists.
//
// The screen lists the CDs of cdListFile 28 to a page: places 1-14 in the
// left column (rows 4-17, column 6), places 15-28 in the right column
// (rows 4-17, column 43); a new page is written over the old one at the
// same places.  Only the first cdCount entries of the file are ever
// listed, whatever the file holds beyond them.  Entry numbers are shown as
// three digits with leading zeros, every other number shown to the caller
// with its leading blank.
#include "door/app/cd_list.h"

#include <cstdio>
#include <string>

#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/catalogue.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/start_door.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr int kPageSize = 28;
constexpr int kColumnSize = 14;
constexpr int kFirstRow = 4;
constexpr char kOnLineMark = '\x10';  // CP437 right-pointing triangle

std::string EntryNumber(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", number);
  return text;
}

// One CD at place k (1-28) of the page.
void WriteCdPlace(Door& door, int place, int number, const CdEntry& cd) {
  const int row = kFirstRow + (place - 1) % kColumnSize;
  const int column = place <= kColumnSize ? 6 : 43;
  const std::string name = FixedWidth(cd.name, 16);
  if (cd.state == "DL") {
    std::string text = "@X0D";
    text += kOnLineMark;
    text += "@X0A" + EntryNumber(number) + "  " + name + "@X0D";
    text += kOnLineMark;
    text += "@X0A On-Line ";
    WriteAt(door, text, row, column, 2, 0);
  } else {
    WriteAt(door,
            "@X09 " + EntryNumber(number) + "@X07:@X09 " + name +
                "@X07:@X09 Off-Line",
            row, column, 12, 0);
  }
}

void BlankCdPlace(Door& door, int place) {
  const int row = kFirstRow + (place - 1) % kColumnSize;
  const int column = place <= kColumnSize ? 5 : 43;
  WriteAt(door, std::string(33, ' '), row, column, 7, 0);
}

// After the last CD at place k: the rest of its column and, from the left
// column, the whole right column.
void BlankPlacesAfter(Door& door, int place) {
  for (int k = place + 1; k <= kPageSize; ++k) BlankCdPlace(door, k);
}

std::string CdListMode(Door& door) {
  return App(door).settings.checkDrives == 0 ? "O" : "C";
}

// The six fields of the next entry of the open list; the first three go
// into DoorState.cd.  An entry cut short by the end of the file keeps
// what it has (a hand-written list often lacks the line end, and with it
// the empty sixth field, on its last line).
void ReadListedEntry(Door& door, int file) {
  CdEntry& cd = App(door).cd;
  std::string fields[6];
  for (std::string& f : fields) {
    if (EndOfFile(door, file)) break;
    f = InputItem(door, file);
  }
  cd.drivePath = fields[0];
  cd.state = fields[1];
  cd.name = fields[2];
}

// What the caller's answer to the question leads to.
enum class Next { kNextEntry, kListAgain, kEnd, kRestore };

// The question and what follows a valid number (i: the entry just
// listed).  A refused on-line CD in request mode asks again at once,
// without redrawing; the refusal also forgets the previous choice.
Next AskForCd(Door& door, int i, int& previous, const std::string& mode) {
  DoorState& app = App(door);
  const int cdCount = app.settings.cdCount;
  for (;;) {
    int row = 19, column = 34;
    InputAt(door, "", 3, row, column, 4, 0);
    const std::string answer = door.fw.lastAnswer;
    if (answer == "M" || answer == "m") return Next::kRestore;
    const double value = NumericValue(answer);
    // Three digits at most, so the value always fits.
    app.selectedCd = static_cast<int>(value);
    if (app.selectedCd == 0) {
      if (i < cdCount) return Next::kNextEntry;
      ShowMessage(door, "<More Select>", 0, 22, 63);
      return Next::kListAgain;
    }
    if (app.selectedCd > cdCount) return Next::kRestore;

    const int number = app.selectedCd;
    if (!ReadCdEntry(door, number, mode)) {
      // The list ends before the chosen entry.
      app.selectedCd = 0;
      return Next::kEnd;
    }
    CheckBlacklist(door);
    std::string prefix;
    if (app.requestMode == 1) {
      if (app.cd.state == "DL") {
        app.selectedCd = 0;
        previous = 0;
        ShowMessage(door,
                    "Selected CD is: @X0FOn-Line.@X0D Try again with "
                    "Off-Line CD...",
                    3, 21, 3);
        continue;
      }
      prefix = "OLR ";
    }
    if (app.blacklisted == 1) {
      app.selectedCd = 0;
      WriteActivityLog(
          door, LogPrefix(door, '!') + ", On BlackList for: " + app.cd.name);
      return Next::kEnd;
    }
    WriteActivityLog(door, LogPrefix(door, '*') + ", " + prefix +
                               "Selected CD: " + app.cd.name);
    ShowMessage(
        door,
        "Selected CD is: <@X0F" + NumberText(number) + "@X0C> " + app.cd.name,
        3, 21, 3);
    return Next::kEnd;
  }
}

// One pass over the list from its first entry, until the caller's answer
// ends the screen or asks for the list again.
Next ListCds(Door& door, int& file, int& previous, const std::string& mode) {
  DoorState& app = App(door);
  const int cdCount = app.settings.cdCount;
  CloseAllFiles(door);
  app.selectedCd = 0;
  int page = 0;
  file = OpenFile(door, app.cdListFile, "I", 1, 0);
  if (file == -1)
    throw RuntimeError(kFileNotFound, "File not found: " + app.cdListFile);
  int i = 0, k = 0;
  for (;;) {
    if (i >= cdCount || EndOfFile(door, file)) {
      // The list ends before its count: nothing can be chosen.
      app.selectedCd = 0;
      return Next::kEnd;
    }
    ++i;
    ++k;
    ReadListedEntry(door, file);
    WriteCdPlace(door, k, i, app.cd);
    if (i == cdCount) BlankPlacesAfter(door, k);

    bool ask = false;
    if (i == cdCount && k < kPageSize) {
      ShowMessage(door, "<End of List>", 0, 22, 63);
      ask = true;
    }
    if (k == kPageSize) {
      k = 0;
      ++page;
      ShowMessage(door,
                  "<Total CDs: " + NumberText(cdCount) +
                      ">, <Screen Page: " + NumberText(page) + ">",
                  0, 20, 3);
      if (i == cdCount) ShowMessage(door, "<End of List>", 0, 22, 63);
      ask = true;
    }
    if (!ask) continue;
    Next next = AskForCd(door, i, previous, mode);
    if (next != Next::kNextEntry) return next;
  }
}

}  // namespace

int FindNthChar(const std::string& text, char ch, int n) {
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ch && ++seen == n) return static_cast<int>(i) + 1;
  }
  return static_cast<int>(text.size()) + 1;
}

bool OnBlacklist(Door& door, const std::string& dirFile) {
  const std::string stem = Left(dirFile, FindNthChar(dirFile, '.', 1) - 1);
  const std::string name = App(door).settings.homeDir + "\\" + stem + ".BL";
  if (FileExists(door, name) != -1) return false;
  int file = OpenFile(door, name, "I", 1, 0);
  if (file == -1) return false;  // gone since the look
  bool named = false;
  while (!named && !EndOfFile(door, file))
    named = TrimText(LineInput(door, file)) == door.caller.userName;
  CloseFile(door, file);
  return named;
}

void CheckBlacklist(Door& door) {
  DoorState& app = App(door);
  app.blacklisted = 0;
  if (!OnBlacklist(door, app.cd.dirFile)) return;
  app.blacklisted = 1;
  ShowMessage(door, "You Have Not Access to " + app.cd.name, 3, 21, 3);
}

void SelectCd(Door& door) {
  DoorState& app = App(door);
  const std::string mode = CdListMode(door);

  door.fw.keySet = "1234567890Mm";
  ShowDisplayFile(door, "CDLIST.ANS", 0, 0, 0);
  WriteAt(door, "@X4A" + app.doorVersion + "@X04", 2, 73, 10, 4);
  int previous = app.selectedCd;

  int file = -1;
  Next next;
  do {
    next = ListCds(door, file, previous, mode);
  } while (next == Next::kListAgain);

  if (next == Next::kRestore) {
    app.selectedCd = previous;
    if (previous == 0 || !ReadCdEntry(door, previous, mode)) {
      app.selectedCd = 0;
      ShowMessage(door, "Selected CD is: @X0FNone.@X0C", 3, 21, 3);
    } else {
      ShowMessage(door,
                  "Pre-selected CD is: <@X0F" + NumberText(previous) +
                      "@X0C> " + app.cd.name,
                  3, 21, 3);
    }
  }
  CloseFile(door, file);
}

}  // namespace keld
