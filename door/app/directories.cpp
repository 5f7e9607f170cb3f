// The directory screen of the selected CD.
//
// The CD's directory file (its dirFile, relative to the home directory,
// which is the current directory) is a stream of comma/line items: the
// header, then three items per directory (list file, path on the disc,
// description).  Directories are numbered from 1; dirCount is the item
// count less the header, divided by 3 and rounded, so one left-over item
// is never read and two make one more record whose reading runs past the
// end of the file (RuntimeError 62 for the error trap).
//
// The screen lists 28 directories to a page: places 1-14 in the left
// column (rows 4-17, number at column 6, description at column 11),
// places 15-28 in the right column (number at column 42, description at
// column 47); a new page is written over the old one.
#include "door/app/directories.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/catalogue.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr int kPageSize = 28;
constexpr int kColumnSize = 14;
constexpr int kFirstRow = 4;
constexpr size_t kDescriptionWidth = 28;

int OpenDirectoryFile(Door& door) {
  const std::string& name = App(door).cd.dirFile;
  int file = OpenFile(door, name, "I", 1, 0);
  if (file == -1) throw RuntimeError(kFileNotFound, "File not found: " + name);
  return file;
}

// Place k (1-28): a number and a description, or blanks for both.
void WriteDirectoryPlace(Door& door, int place, const std::string& number,
                         const std::string& description) {
  const int row = kFirstRow + (place - 1) % kColumnSize;
  const bool left = place <= kColumnSize;
  WriteAt(door, number, row, left ? 6 : 42, 2, 0);
  WriteAt(door, FixedWidth(description, kDescriptionWidth), row, left ? 11 : 47,
          3, 0);
}

void BlankDirectoryPlace(Door& door, int place) {
  WriteDirectoryPlace(door, place, std::string(3, ' '), "");
}

std::string EntryNumber(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", number);
  return text;
}

// Opens the file, counts its items, parses the header and sets dirCount.
void CountDirectories(Door& door) {
  DoorState& app = App(door);
  int file = OpenDirectoryFile(door);
  const std::string header = InputItem(door, file);
  int items = 1;
  while (!EndOfFile(door, file)) {
    InputItem(door, file);
    ++items;
  }
  ParseDirHeader(door, header);
  CloseFile(door, file);
  app.dirCount = static_cast<int>(std::lround((items - 1) / 3.0));
}

enum class Next { kListAgain, kReturn };

// One pass over the records from the first, until the caller answers
// with something other than Enter or asks for the list again.
Next ListDirectories(Door& door) {
  DoorState& app = App(door);
  door.fw.keySet = "1234567890Mm";
  CountDirectories(door);
  const int dirCount = app.dirCount;

  int file = OpenDirectoryFile(door);
  InputItem(door, file);  // the header
  int page = 0;
  int k = 0;
  for (int p = 1; p <= dirCount; ++p) {
    ++k;
    InputItem(door, file);  // the list file
    InputItem(door, file);  // the path
    const std::string description = InputItem(door, file);
    WriteDirectoryPlace(door, k, EntryNumber(p), description);
    if (p == dirCount)
      for (int place = k + 1; place <= kPageSize; ++place)
        BlankDirectoryPlace(door, place);

    bool ask = false;
    if (p == dirCount && k < kPageSize) {
      ShowMessage(door, "<End of List>", 0, 20, 63);
      ask = true;
    }
    if (k == kPageSize) {
      k = 0;
      ++page;
      ShowMessage(door,
                  "<Total DIRs: " + NumberText(dirCount) +
                      ">, <Screen Page: " + NumberText(page) + ">",
                  0, 20, 3);
      if (p == dirCount) ShowMessage(door, "<End of List>", 0, 20, 63);
      ask = true;
    }
    if (!ask) continue;

    int row = 19, column = 57;
    InputAt(door, "", 3, row, column, 4, 0);
    const std::string& answer = door.fw.lastAnswer;
    const double n = NumericValue(answer);
    if (answer == "M" || answer == "m") break;
    if (n == 0 && p == dirCount) {
      ShowMessage(door, "<More Select>", 0, 20, 63);
      CloseFile(door, file);
      return Next::kListAgain;
    }
    // An empty answer pages on; any other (a number, or text such as "0"
    // whose value is 0 while more records follow) is the caller's choice
    // for the main loop to judge.
    if (!answer.empty()) break;
  }
  CloseFile(door, file);
  return Next::kReturn;
}

}  // namespace

void SelectDirectory(Door& door) {
  DoorState& app = App(door);
  door.fw.lastAnswer.clear();
  WriteAt(door, app.cd.name + ":", 2, 23, 10, 4);
  CloseAllFiles(door);
  while (ListDirectories(door) == Next::kListAgain) {
  }
}

void LoadChosenDirectory(Door& door, int number) {
  DoorState& app = App(door);
  int file = OpenDirectoryFile(door);
  InputItem(door, file);  // the header
  for (int skip = 0; skip < 3 * (number - 1); ++skip) InputItem(door, file);
  app.dirListFile = InputItem(door, file);
  const std::string path = InputItem(door, file);
  app.dirDescription = InputItem(door, file);
  app.dirPath = app.cd.drivePath + path;
  CloseFile(door, file);
}

}  // namespace keld
