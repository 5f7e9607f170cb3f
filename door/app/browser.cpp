// The file list browser and its page commands.
//
// Conventions: positions are (row, column) from 1; texts are coded text
// (colour codes, macros) written with PrintAt.  The browser keeps the home
// directory current and opens the list by its full DOS name (cdListDir +
// "\" + list file), which ResolveDosPath matches without regard to case,
// so a disc or a list directory that shows "game.zip" serves the list's
// "GAME.ZIP".  The list is not read whole: a window (common/host/
// line_window.h) counts its lines once when the browser starts and then
// reads the lines of each page, and of each page back, by their number,
// the shown columns of each; the lists of a large disc hold hundreds of
// thousands of lines.  The window keeps the file it opened, so a list
// replaced meanwhile is paged to its end as it was.
//
// Sizes in a list are read by ListSizeValue (common/text/list_size.h):
// numbers as the system reads them, or the "#" form of sizes of 10,000,000
// bytes and more; a size that is no number counts 0, and one outside the
// 32-bit file size (negative, or too large) is held to 0 .. 2147483647, so
// that a broken list can neither wrap the byte total nor lower it.
#include "door/app/browser.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "common/host/child_process.h"
#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/line_window.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/errors.h"
#include "common/text/list_size.h"
#include "common/text/text.h"
#include "door/app/catalogue.h"
#include "door/app/tag_list.h"
#include "door/app/toolbox.h"
#include "door/app/transfer.h"
#include "door/framework/both_screens.h"
#include "door/framework/close_door.h"
#include "door/framework/door.h"
#include "door/framework/drop_files.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/start_door.h"
#include "door/framework/time_account.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr char kLetterKeys[] = "AaBbCcDdEeFfGgHhIiJjKkLlMmNn";
// The last column of a list line that a page shows (the description's).
constexpr size_t kShownColumns = 79;
constexpr char kLetterPrompt[] =
    "Enter @X0FLETTER@X02 (white colored) to TAG desired Archive : ";

// Rubs a row out from `from` back to `to` (the cursor ends at `to`).
void RubOutRow(Door& door, int row, int from, int to) {
  int r = row, c = from;
  MoveCursor(door, r, c);
  EraseBackTo(door, to);
}

// The browser's screen with the directory's title.
void ShowBrowserScreen(Door& door) {
  DoorState& app = App(door);
  ChangeToHomeDirectory(door);
  ShowDisplayFile(door, app.requestMode == 1 ? "FILEREQ.ANS" : "FILEDESC.ANS",
                  0, 0, 0);
  WriteAt(door, "@X4A" + app.dirDescription, 2, 16, 0, 0);
}

std::string NodeFileDos(Door& door, const std::string& name) {
  const DoorState& app = App(door);
  return app.settings.homeDir + app.nodeDir + "\\" + name;
}

bool TagListExists(Door& door) {
  const std::string path = TagListFile(door);
  return !path.empty() && HostFileExists(path);
}

// The letter prompt of "T" and "Z": the index (1-14) of the entry whose
// letter was typed, 0 when none has it.
int PickEntry(Door& door) {
  door.fw.keySet = kLetterKeys;
  int row = 21, column = 1;
  InputAt(door, kLetterPrompt, 1, row, column, 2, 0);
  door.fw.lastAnswer = UpperCase(door.fw.lastAnswer);
  const std::string& answer = door.fw.lastAnswer;
  if (answer.empty()) return 0;
  const DoorState& app = App(door);
  for (int i = 1; i <= kPageEntries; ++i)
    if (app.page[i - 1].letter == answer) return i;
  return 0;
}

void DrawLetter(Door& door, int i, const std::string& letter, int colour) {
  WriteAt(door, letter, i + 3, 14, colour, 0);
}

// Result pages hold files of several directories: the entry's own.
void TakeEntryDirectory(Door& door, int i) {
  DoorState& app = App(door);
  if (app.searchResults == 1)
    app.dirPath = app.cd.drivePath + TrimRight(app.page[i - 1].dirPath);
}

// Request mode: one line for the file in the caller's request list, under
// the request files' lock.  False when the lock could not be had (or the
// list cannot be written): nothing was recorded.
bool RecordRequest(Door& door, const std::string& name) {
  DoorState& app = App(door);
  HostPath home = ResolveDosPath(door.host, app.settings.homeDir);
  if (!home.ok) return false;
  LockWait wait;
  wait.clock = &door.clock;
  wait.log = [&door](const std::string& text) {
    WriteErrorLog(door, LogPrefix(door, '!') + ": " + text);
  };
  return AppendRequestLine(
      home.path, app.pendingRequestFile,
      MakeRequestedFile(std::to_string(app.cdFingerprint), app.cd.name,
                        app.dirPath, name, DateText(door.clock)),
      wait);
}

// "T" for entry i; minutesTotal is the page's total of estimated minutes.
void TagEntry(Door& door, int i, double& minutesTotal) {
  DoorState& app = App(door);
  PageEntry& entry = app.page[i - 1];
  const std::string letter = entry.letter;
  entry.letter = "<";
  DrawLetter(door, i, "<", 13);
  TakeEntryDirectory(door, i);

  const std::string sizeText =
      app.requestMode == 1
          ? entry.sizeText
          : TagSizeText(door, app.dirPath, entry.name, entry.sizeText);
  app.fileSize = ListSizeValue(sizeText);
  FormatDownloadMinutes(door, static_cast<double>(app.fileSize));
  const double minutes = NumericValue(app.downloadMinutesText);
  const long bytes = app.fileSize;
  minutesTotal += minutes;
  app.bytesTagged += bytes;
  ShowTimeLeft(door, 19, 62);

  auto untag = [&] {
    entry.letter = letter;
    DrawLetter(door, i, letter, 15);
  };
  auto takeOff = [&] {
    minutesTotal -= minutes;
    app.bytesTagged -= bytes;
  };

  if (CheckDownloadLimits(door, minutesTotal, app.bytesTagged,
                          {.texts = LimitTexts::kRunningTotal,
                           .row = 22,
                           .timeColumn = 1,
                           .bytesColumn = 1},
                          untag) != DownloadLimit::kNone) {
    takeOff();
  } else if (app.requestMode == 1) {
    if (RecordRequest(door, entry.name)) {
      app.requestsMade = 1;
    } else {
      untag();
      ShowMessage(door, "Try Latter, @X0FProcessing@X0C Data on other Node...",
                  3, 22, 1);
      takeOff();
    }
  } else if (!AddTag(door, app.dirPath, entry.name, sizeText,
                     app.downloadMinutesText)) {
    if (TagCount(door) >= kMaxTags)
      ShowMessage(door,
                  "Maximum number of Taged Files is 28...                  ", 3,
                  21, 3);
    untag();
    takeOff();
  }
}

// "D": true when the transfer ran (the answer is then "G").
bool DownloadTagged(Door& door) {
  DoorState& app = App(door);
  if (!TagListExists(door)) {
    ShowMessage(door, "You didn't TAG any File... ", 3, 21, 1);
    return false;
  }
  TransferTagged(door);
  app.bytesTagged = 0;
  door.fw.lastAnswer = "G";
  return true;
}

// The lister names the archive by the path it was given (unzip's
// "Archive:" line, its complaints): the caller sees the name he picked
// instead, and nothing of where the board keeps its discs or its copies.
void ShowArchiveByItsName(const std::string& listingPath,
                          const std::string& archivePath,
                          const std::string& name) {
  std::string text;
  if (!ReadWholeFile(listingPath, text)) return;
  std::string shown;
  size_t from = 0;
  for (size_t at = text.find(archivePath); at != std::string::npos;
       at = text.find(archivePath, from)) {
    shown.append(text, from, at - from);
    shown += name;
    from = at + archivePath.size();
  }
  if (from == 0) return;
  shown.append(text, from, std::string::npos);
  WriteWholeFile(listingPath, shown);
}

// "Z": true when the listing was shown (the browser goes on with the next
// page), false to ask for a command again on this page.
bool ViewArchive(Door& door) {
  DoorState& app = App(door);
  const std::string listingDos = NodeFileDos(door, "VZIP.DAT");
  HostPath listing = ResolveDosPath(door.host, listingDos);
  if (listing.ok && HostFileExists(listing.path)) DeleteHostFile(listing.path);

  const int i = PickEntry(door);
  if (i > 0) {
    DrawLetter(door, i, "<", 13);
    TakeEntryDirectory(door, i);
  }
  RubOutRow(door, 21, 77, 1);
  if (i == 0) return false;

  const PageEntry& entry = app.page[i - 1];
  const std::string name = TrimText(entry.name);
  auto refuse = [&](const std::string& text) {
    DrawLetter(door, i, entry.letter, 15);
    ShowMessage(door, text, 3, 21, 1);
    return false;
  };
  // The lister is handed the archive's link-free path inside its drive;
  // a link out of the drive or a pipe is not there.  An archive inside a
  // disc image has no host path: the lister gets a copy in the node
  // directory, made straight from the image and removed once listed.
  const std::string dosPath = TrimRight(app.dirPath) + "\\" + name;
  if (name.empty() || !DosFileThere(door.host, dosPath))
    return refuse("Sorry, @X0F" + name + "@X0C Not Exist... ");
  if (!listing.ok) return refuse("Sorry, can't view @X0F" + name + "@X0C... ");
  std::string archivePath, copyPath;
  if (DosPathInImage(door.host, dosPath)) {
    HostPath copy = ResolveDosPath(door.host, NodeFileDos(door, "VZIP.ARC"));
    if (!copy.ok || !CopyDosFile(door.host, dosPath, copy.path, false))
      return refuse("Sorry, can't view @X0F" + name + "@X0C... ");
    archivePath = copyPath = copy.path;
  } else {
    int archiveFd = -1;
    if (!OpenDosFile(door.host, dosPath, archiveFd, &archivePath))
      return refuse("Sorry, @X0F" + name + "@X0C Not Exist... ");
    CloseHostFile(archiveFd);
  }
  struct RemoveCopy {
    std::string path;
    ~RemoveCopy() {
      if (!path.empty()) DeleteHostFile(path);
    }
  } removeCopy{copyPath};

  // The lister gets the archive as one argument after its own words; a
  // relative path is anchored so that it can never read as an option.
  ProgramRun run;
  run.argv = SplitProgramSetting(HostSetting(door.host, "ARCLIST", "unzip -v"));
  if (archivePath.front() != '/') archivePath = "./" + archivePath;
  run.argv.push_back(archivePath);
  run.outputFile = listing.path;
  run.errorToOutput = true;  // its complaints go to the listing, not the line
  run.inputFile = kNullDevice;
  FlushCallerOutput(door);  // the lister may take long on a large archive
  const ProgramResult result = RunProgram(run);
  if (!result.started) {
    WriteErrorLog(door, LogPrefix(door, '!') + ": Archive lister " +
                            run.argv.front() + " not started: " + result.error);
    return refuse(
        "Sorry, Archive Viewer not available... Report to your "
        "SysOp. ");
  }
  const bool failed = !result.exited || result.exitCode != 0;
  if (failed && HostFileSize(listing.path) == 0)
    return refuse("Sorry, can't view @X0F" + name + "@X0C... ");
  ShowArchiveByItsName(listing.path, archivePath, name);

  ClearScreens(door);
  const std::string savedKeys = door.fw.keySet;
  door.fw.keySet = "YyNnCc";
  ShowDisplayFile(door, listingDos, 0, 1, 1);
  ClearScreens(door);
  door.fw.keySet = savedKeys;
  ShowDisplayFile(door, app.settings.homeDir + "\\FILEDESC.ANS", 0, 0, 0);
  door.fw.lastAnswer.clear();
  return true;
}

enum class TagView { kNoTags, kGo, kDownload };

// "V": the tag view with untagging.
TagView ViewTags(Door& door) {
  if (!TagListExists(door)) {
    ShowMessage(door, "Sorry, seems to be no Taged Files here... ", 3, 21, 1);
    return TagView::kNoTags;
  }
  ChangeToHomeDirectory(door);
  ShowDisplayFile(door, "TFILES.ANS", 0, 0, 0);
  for (;;) {
    const int count = TagCount(door);
    double bytes = 0, minutes = 0;
    for (int n = 1; n <= kMaxTags; ++n) {
      TaggedFile file;
      std::string text(27, ' ');
      if (ReadTaggedFile(door, n, file)) {
        text =
            file.name + " " + ShownListSize(file.sizeText) + file.minutesText;
        bytes += ListSizeValue(file.sizeText);
        minutes += NumericValue(file.minutesText);
      }
      const int row = n <= 14 ? n + 3 : n - 11;
      const int column = n <= 14 ? 11 : 47;
      WriteAt(door, std::string(28, ' '), row, column, 2, 0);
      WriteAt(door, text, row, column, 2, 0);
    }
    ShowMessage(door,
                "Total for DL: @X0F" + NumberText(bytes) +
                    "@X02 Bytes,  Approx. DL Time: @X0F" + NumberText(minutes) +
                    "@X02 minutes.",
                0, 20, 3);
    for (;;) {
      door.fw.keySet = "0123456789GgDd";
      int row = 19, column = 51;
      InputAt(door, "@X03, <@X0AD@X03>L tagged files ? ", 2, row, column, 4, 0);
      door.fw.lastAnswer = UpperCase(door.fw.lastAnswer);
      const std::string& answer = door.fw.lastAnswer;
      if (answer == "G") return TagView::kGo;
      if (answer == "D") return TagView::kDownload;
      const double n = NumericValue(answer);
      if (n >= 1 && n <= count && n == std::floor(n)) {
        RemoveTag(door, static_cast<int>(n));
        break;
      }
    }
  }
}

}  // namespace

namespace {

// Columns [from, from + width) of a line (from 1), blank padded, into
// `field` where it already has room.
void TakeColumns(std::string_view line, size_t from, size_t width,
                 std::string& field) {
  const std::string_view part =
      from - 1 < line.size() ? line.substr(from - 1, width) : "";
  field.assign(part.data(), part.size());
  field.resize(width, ' ');
}

}  // namespace

PageEntry PageEntryFromLine(const std::string& line) {
  PageEntry entry;
  TakeColumns(line, 1, 12, entry.name);
  TakeColumns(line, 15, 7, entry.sizeText);
  TakeColumns(line, 24, 8, entry.dateText);
  TakeColumns(line, 34, 46, entry.description);
  return entry;
}

PageEntry BlankPageEntry() {
  return PageEntry{std::string(12, ' '), " ",
                   std::string(7, ' '),  std::string(8, ' '),
                   std::string(46, ' '), ""};
}

std::string CheckListFile(Door& door) {
  DoorState& app = App(door);
  const std::string name = app.cdListDir + "\\" + TrimText(app.dirListFile);
  if (FileExists(door, name) != -1) {
    ClearScreens(door);
    ShowMessage(door, "Fatal error: File " + name + " Not Exist.", 0, 15, 2);
    WriteErrorLog(door, LogPrefix(door, '!') + ": Fatal error: DIR File " +
                            name + " Not Exist.");
    CloseDoor(door);
  }
  return name;
}

void DrawFilePage(Door& door) {
  const DoorState& app = App(door);
  // The rows of a search's result pages often end alike (in the text
  // searched for): what the caller's screen shows there already stays.
  ShownEndsText ends(door, app.searchResults == 1);
  // One row's text built in place, its room kept from row to row, and
  // handed over as its coloured parts: name and blank in 02, the tag
  // letter in 0D when tagged (else 0F), the size in 0C, the date in 03,
  // the description in 02.
  std::string row;
  row.reserve(128);
  auto field = [&row](std::string_view text, size_t width) {
    const std::string_view part = text.substr(0, width);
    row.append(part);
    row.append(width - part.size(), ' ');
  };
  std::string coded;
  for (int i = 1; i <= kPageEntries; ++i) {
    const PageEntry& e = app.page[i - 1];
    const bool tagged = e.letter == "<";
    row.clear();
    field(e.name, 12);
    row.append(" ");
    const size_t letter = row.size();
    field(e.letter, 1);
    const size_t size = row.size();
    field(ShownListSize(e.sizeText), 7);
    const size_t date = row.size();
    row.append("  ");
    field(e.dateText, 8);
    const size_t description = row.size();
    row.append("  ");
    field(e.description, 46);
    const std::string_view text = row;
    if (text.find('@') != std::string_view::npos) {
      // A list's line may colour its description with codes: such a row
      // goes as coded text, with every other "@" shown as it stands.
      coded.assign("@X02");
      coded.append(text.substr(0, letter));
      coded.append(tagged ? "@X0D" : "@X0F");
      coded.append(text.substr(letter, size - letter));
      coded.append("@X0C");
      coded.append(text.substr(size, date - size));
      coded.append("@X03");
      coded.append(text.substr(date, description - date));
      coded.append("@X02");
      coded.append(text.substr(description));
      WriteAt(door, ListLineText(coded), i + 3, 1, 0, 0);
      continue;
    }
    const ColouredText parts[] = {
        {2, 0, text.substr(0, letter)},
        {tagged ? 13 : 15, 0, text.substr(letter, size - letter)},
        {12, 0, text.substr(size, date - size)},
        {3, 0, text.substr(date, description - date)},
        {2, 0, text.substr(description)},
    };
    WriteColouredAt(door, parts, i + 3, 1, 0, 0);
  }
}

void PageCommands(Door& door) {
  DoorState& app = App(door);
  std::string& answer = door.fw.lastAnswer;
  double minutesTotal = 0;
  for (;;) {
    door.fw.keySet = app.requestMode == 1 ? "MmTtBb" : "DdMmTtVvZzBb";
    {
      CallerText out(door);
      ShowTimeLeft(door, 19, 62);
      RubOutRow(door, 19, 58, 4);
      out.EndAtKeyPoll();  // the prompt's key poll follows at once
    }
    int row = 19, column = 58;
    InputAt(door, "", 1, row, column, 4, 0);
    answer = UpperCase(answer);

    if (app.cd.state != "DL") {
      // Off-line outside request mode: paging only.
      if (answer == "B") app.pageBack = 1;
      if (!answer.empty() && answer != "M" && answer != "B")
        ShowMessage(door, "Sorry, Selected CD is Off-Line... ", 3, 21, 1);
      return;
    }
    if (answer == "B") {
      app.pageBack = 1;
      return;
    }
    if (answer == "T") {
      const int i = PickEntry(door);
      if (i > 0) TagEntry(door, i, minutesTotal);
      RubOutRow(door, 21, 77, 1);
      continue;
    }
    if (answer == "D") {
      if (DownloadTagged(door)) return;
      continue;
    }
    if (answer == "Z") {
      if (ViewArchive(door)) return;
      continue;
    }
    if (answer == "V") {
      const TagView view = ViewTags(door);
      if (view == TagView::kGo) return;  // answer "G": the screen again
      if (view == TagView::kDownload && DownloadTagged(door)) return;
      continue;
    }
    return;  // "M" or Enter
  }
}

void BrowseFileList(Door& door, const std::string& listFile,
                    const std::string& path, const std::string& description) {
  DoorState& app = App(door);
  app.dirListFile = listFile;
  app.dirPath = path;
  app.dirDescription = description;
  std::string& answer = door.fw.lastAnswer;
  answer.clear();
  ChangeToHomeDirectory(door);
  ReparseDirHeader(door);
  ShowBrowserScreen(door);
  const std::string listName = CheckListFile(door);

  LineWindow list;
  if (!OpenLineWindow(door, listName, list))
    throw RuntimeError(kFileNotFound, "File not found: " + listName);
  const long total = list.Lines();

  auto showPage = [&](int page, long consumed) {
    {
      // The page is one text for the caller: one look at the carrier.
      CallerText out(door);
      ShowMessage(door,
                  "<Total Lines: " + NumberText(total) +
                      ">, <Screen Page: " + NumberText(page) + ">",
                  0, 20, 1);
      DrawFilePage(door);
      if (consumed == total) ShowMessage(door, "<End of List>", 0, 20, 63);
      out.EndAtKeyPoll();  // only the prompt's texts come before its poll
    }
    PageCommands(door);
  };
  // Back a page: two pages' worth of lines less, and from the first page
  // on to the second.
  auto pageBack = [](long& consumed, int& page) {
    consumed -= 2 * kPageEntries;
    page -= 2;
    if (consumed < 0) {
      consumed = kPageEntries;
      page = 1;
    }
  };

  long consumed = 0;
  int page = 0;
  app.pageBack = 0;
  long next = 0;  // the next line to read
  for (;;) {
    int e = 0;
    int letterCode = 64;
    bool again = false;
    std::string line;
    while (next < total) {
      // A line the list no longer holds as it did (changed where it
      // stands, or a disc taken out) is shown as an empty one.
      list.Line(next++, line, kShownColumns);
      ++e;
      ++consumed;
      PageEntry entry = PageEntryFromLine(line);
      // Continuation lines (and empty ones) get no letter.
      entry.letter = !line.empty() && line[0] != ' '
                         ? std::string(1, static_cast<char>(++letterCode))
                         : " ";
      app.page[static_cast<size_t>(e - 1)] = entry;
      if (e < kPageEntries) continue;

      ++page;
      showPage(page, consumed);
      if (app.pageBack == 1) {
        pageBack(consumed, page);
        again = true;
        break;
      }
      if (answer == "G") {
        ShowBrowserScreen(door);
        answer.clear();
      }
      if (answer == "M") {
        app.pageBack = 0;
        ChangeToHomeDirectory(door);
        return;
      }
      // A list of one page is offered once more as page 2.
      if (total == kPageEntries) break;
      e = 0;
      letterCode = 64;
    }
    if (!again) {
      for (int k = e + 1; k <= kPageEntries; ++k)
        app.page[static_cast<size_t>(k - 1)] = BlankPageEntry();
      ++page;
      showPage(page, consumed);
      if (app.pageBack == 1 && page > 1) {
        pageBack(consumed, page);
        again = true;
      }
    }
    if (!again) break;
    app.pageBack = 0;
    next = consumed < total ? consumed : total;
    app.linesConsumed = static_cast<int>(consumed);
  }
  app.pageBack = 0;
  app.linesConsumed = static_cast<int>(consumed);
  ChangeToHomeDirectory(door);
}

}  // namespace keld
