// The text search over the file lists of the selected CD.
//
// The CD's directory file (relative to the home directory) is read as the
// directory screen reads it: the header, then three items per directory
// (list file, path on the disc, description), the number of directories
// being the item count less the header divided by 3 and rounded, so one
// left-over item is never read and two make a record whose reading runs
// past the end (RuntimeError 62 for the error trap).
//
// Lines of a list: continuation lines (three leading blanks) are passed
// over, then lines shorter than 36 characters without their blanks (a file
// line without a description) whatever they are; the line reached is
// examined whole, name, size, date and description, letter case ignored
// (a-z only; CP437 bytes compare as they are).  Results fill the browser's
// page buffer with their own directory path, and every full page of 14 is
// shown at once through the browser's page drawing and commands.
//
// The scan is the hot path of the search (hundreds of thousands of lines):
// each list is read whole and upper-cased once, lines are looked at in
// place and only results are copied; the list directory is resolved once
// per search, and the home directory is made current again only after a
// result page (whose commands may leave it) rather than for every list.
// A list that cannot be read so (another letter case on the disc, missing)
// takes the door's ordinary open, with its message and error.
#include "door/app/text_search.h"

#include <cmath>
#include <string>
#include <vector>

#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/browser.h"
#include "door/app/catalogue.h"
#include "door/app/library_search.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/framework/serial_port.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr char kSearchKeys[] =
    "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwYyXxZz1234567890_-.!#$%&`~";
constexpr size_t kShortLine = 36;

struct DirectoryRecord {
  std::string listFile, path, description;
};

int OpenInput(Door& door, const std::string& name) {
  int file = OpenFile(door, name, "I", 1, 0);
  if (file == -1) throw RuntimeError(kFileNotFound, "File not found: " + name);
  return file;
}

// The CD's directories; the header is parsed on the way (cdListDir).
std::vector<DirectoryRecord> ReadDirectories(Door& door) {
  int file = OpenInput(door, App(door).cd.dirFile);
  std::vector<std::string> items;
  while (!EndOfFile(door, file)) items.push_back(InputItem(door, file));
  CloseFile(door, file);
  ParseDirHeader(door, items.empty() ? std::string() : items[0]);
  const long count = items.empty() ? 0 : std::lround((items.size() - 1) / 3.0);
  std::vector<DirectoryRecord> records;
  for (long j = 0; j < count; ++j) {
    const size_t at = 1 + 3 * static_cast<size_t>(j);
    if (at + 2 >= items.size())
      throw RuntimeError(kInputPastEnd,
                         "Input past end of " + App(door).cd.dirFile);
    records.push_back({items[at], items[at + 1], items[at + 2]});
  }
  return records;
}

// A list's text as the door's "I" open holds it: read whole, a Ctrl-Z
// ending it.  The direct read of hostDir/listFile is what resolving the
// full DOS name finds when the entry is there under that very name;
// otherwise the ordinary open decides (another letter case, or its
// message and RuntimeError for a list that is not there).
std::string ReadList(Door& door, const std::string& hostDir,
                     const std::string& dosName, const std::string& listFile) {
  std::string data;
  if (hostDir.empty() || !IsPlainFileName(listFile) ||
      !ReadWholeFile(hostDir + "/" + listFile, data)) {
    const int file = OpenInput(door, dosName);
    const std::string path = OpenFilePath(door, file);
    CloseFile(door, file);
    if (!ReadWholeFile(path, data))
      throw RuntimeError(kFileNotFound, "File not found: " + dosName);
  }
  const size_t eof = data.find('\x1a');
  if (eof != std::string::npos) data.resize(eof);
  return data;
}

size_t TrimmedLength(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && line[b] == ' ') ++b;
  while (e > b && line[e - 1] == ' ') --e;
  return e - b;
}

// The next line of a list to examine; false at the end.
bool NextExaminedLine(ItemReader& list, std::string_view& line) {
  if (!list.NextLineView(line)) return false;
  while (line.substr(0, 3) == "   ")
    if (!list.NextLineView(line)) return false;
  while (TrimmedLength(line) < kShortLine)
    if (!list.NextLineView(line)) return false;
  return true;
}

// Finds the text in the examined lines of one upper-cased list: the first
// occurrence at or after a line's start is kept and looked up again only
// once the lines have passed it, so the list is searched in one sweep.
struct ListMatcher {
  std::string_view upper, text;
  size_t next = 0;
  bool known = false;

  // Whether upper[begin, begin + length) holds the text.
  bool Holds(size_t begin, size_t length) {
    if (!known || next < begin) {
      next = upper.find(text, begin);
      known = true;
    }
    return next != std::string_view::npos &&
           next + text.size() <= begin + length;
  }
};

void ShowSearchScreen(Door& door) {
  ChangeToHomeDirectory(door);
  ShowDisplayFile(door, "FILEDESC.ANS", 0, 0, 0);
}

// Shows the page buffer and asks for a command, again after a transfer or
// the tag view ("G").  "B" does not page back here: the search goes on.
void ShowResultPage(Door& door) {
  DoorState& app = App(door);
  for (;;) {
    DrawFilePage(door);
    PageCommands(door);
    app.pageBack = 0;
    if (door.fw.lastAnswer != "G") return;
    ShowSearchScreen(door);
    door.fw.lastAnswer.clear();
  }
}

}  // namespace

void TextSearch(Door& door) {
  DoorState& app = App(door);
  std::string& answer = door.fw.lastAnswer;
  ShowSearchScreen(door);
  door.fw.keySet = kSearchKeys;
  int row = 20, column = 2;
  const bool everyCd = SearchEveryCdOn(door);
  const bool cdSelected =
      app.selectedCd >= 1 && app.selectedCd <= app.settings.cdCount;
  if (everyCd && !cdSelected) {
    // No CD to search alone: every CD it is, and the prompt says so ("*"
    // is still taken, as on the prompt with a CD selected).
    door.fw.keySet += "*";
    InputAt(door,
            "Enter TEXT @X02<Max. 8 Char>@X04 to Search @X0FAll CDs@X04, "
            "@X05<Enter for Abort>:@X04 ",
            9, row, column, 4, 0);
  } else if (everyCd) {
    door.fw.keySet += "*";
    InputAt(door,
            "Enter TEXT @X02<Max. 8 Char, *All CDs>@X04 to Search, @X05<Enter "
            "for Abort>:@X04 ",
            9, row, column, 4, 0);
  } else {
    InputAt(door,
            "Enter TEXT @X02<Max. 8 Char>@X04 to Search, @X05<Enter for "
            "Abort>:@X04 ",
            8, row, column, 4, 0);
  }
  std::string text = TrimText(UpperCase(answer));
  if (everyCd && !cdSelected) {
    answer.clear();
    if (!text.empty() && text[0] == '*') text.erase(0, 1);
    SearchEveryCd(door, TrimText(text.substr(0, 8)));
    return;
  }
  if (everyCd && !text.empty() && text[0] == '*') {
    answer.clear();
    SearchEveryCd(door, TrimText(text.substr(1, 8)));
    return;
  }
  if (everyCd) text = TrimText(text.substr(0, 8));
  if (text.empty()) return;
  answer.clear();
  int found = 0;
  int letterCode = 64;
  app.searchResults = 0;
  bool lastWasResult = false;

  const std::vector<DirectoryRecord> directories = ReadDirectories(door);
  std::string hostDir;
  bool leftHome = true;  // not yet made current by the search
  for (size_t j = 0; j < directories.size(); ++j) {
    const DirectoryRecord& record = directories[j];
    if (leftHome) {
      ChangeToHomeDirectory(door);
      if (j == 0) {
        // Resolved with the home directory current, as each list's full
        // name would be.
        const HostPath listDir = ResolveDosPath(door.host, app.cdListDir);
        if (listDir.ok) hostDir = listDir.path;
      }
    }
    leftHome = false;
    int r = 2, c = 15;
    {
      LiveText count(door, r, c);
      PrintAt(door, "<" + NumberText(static_cast<double>(j + 1)) + ">", r, c,
              10, 4);
    }
    ItemReader list(ReadList(door, hostDir,
                             app.cdListDir + "\\" + record.listFile,
                             record.listFile));
    const std::string upper = UpperCase(list.data);
    ListMatcher matcher{upper, text};
    std::string_view line;
    while (NextExaminedLine(list, line)) {
      const size_t begin = static_cast<size_t>(line.data() - list.data.data());
      lastWasResult = matcher.Holds(begin, line.size());
      if (!lastWasResult) continue;
      ++found;
      ++letterCode;
      r = 2;
      c = 23;
      {
        LiveText count(door, r, c);
        PrintAt(door, "@X4FFiles found:@X4A <" + NumberText(found) + "> ", r, c,
                10, 4);
      }
      PageEntry entry = PageEntryFromLine(std::string(line));
      entry.letter = std::string(1, static_cast<char>(letterCode));
      entry.dirPath = record.path;
      app.page[static_cast<size_t>(found - 1)] = entry;
      app.searchResults = 1;
      if (found < kPageEntries) continue;

      letterCode = 64;
      found = 0;
      ShowResultPage(door);
      leftHome = true;
      if (answer == "M") {
        app.searchResults = 0;
        ChangeToHomeDirectory(door);
        return;
      }
    }
  }

  if (found >= 1) {
    app.searchResults = 1;
    ShowMessage(door, "@X02<End of Search>@X04", 0, 19, 64);
    for (int k = found + 1; k <= kPageEntries; ++k)
      app.page[static_cast<size_t>(k - 1)] = BlankPageEntry();
    found = 0;
    ShowResultPage(door);
    if (answer == "M") {
      app.searchResults = 0;
      ChangeToHomeDirectory(door);
      return;
    }
  }
  if (found == 0 && !lastWasResult)
    ShowMessage(door,
                "Sorry, seems to be No or No More @X02" + text + "@X04 here...",
                3, 21, 2);
  app.searchResults = 0;
  ChangeToHomeDirectory(door);
}

}  // namespace keld
