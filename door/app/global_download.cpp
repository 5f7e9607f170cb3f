// Global download: the name prompts, DL.LST and the search of the CD's
// directories.
//
// The CD's directory file (its dirFile, relative to the home directory)
// is read as the directory screen reads it: the header item, then three
// items per directory (list file, path on the disc, description).  Only
// the file system is asked whether drivePath + path + "\" + name exists;
// the file lists are not read.  A record cut short at the end of the file
// ends the directories (its path, when it has one, is still looked in).
#include "door/app/global_download.h"

#include <string>

#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/app/transfer.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

void Finish(Door& door) {
  door.fw.lastAnswer.clear();
  ChangeToHomeDirectory(door);
}

enum class Outcome { kNextName, kStop };

// Looks for one name in every directory of the CD and sends the first
// copy; kStop when a limit ends the whole global download.
Outcome DownloadName(Door& door, const std::string& name) {
  DoorState& app = App(door);
  const std::string workCopy =
      JoinDosPath(app.settings.homeDir + app.nodeDir, name);
  const std::string workHost = HostPathOr(door, workCopy);
  bool notFound = true;

  ChangeToHomeDirectory(door);
  int file = OpenFile(door, app.cd.dirFile, "I", 1, 0);
  if (file == -1)
    throw RuntimeError(kFileNotFound, "File not found: " + app.cd.dirFile);
  if (!EndOfFile(door, file)) InputItem(door, file);  // the header

  // A name that could leave a directory is looked up in none.
  const bool plain = IsPlainFileName(name);
  for (int i = 1; plain && !EndOfFile(door, file); ++i) {
    InputItem(door, file);  // the list file
    if (EndOfFile(door, file)) break;
    const std::string path = app.cd.drivePath + InputItem(door, file);
    if (!EndOfFile(door, file)) InputItem(door, file);  // the description
    WriteAt(door, "<Dir: " + NumberText(i) + ">", 21, 65, 9, 0);
    const std::string source = TrimText(path) + "\\" + name;
    // What a drive holds counts only inside the drive and as a regular
    // file: a link out of it or a pipe is not there.
    if (!DosFileThere(door.host, source)) {
      notFound = true;
      continue;
    }
    notFound = false;

    if (CopyFile(door, source, workCopy) != 0) {
      WriteErrorLog(door, LogPrefix(door, '!') + ": " + source + " Not Exist.");
      ShowMessage(
          door, "Transfering Error: @X0F" + workCopy + "@X02 Not Exist...    ",
          3, 22, 3);
      continue;
    }

    app.fileSize = static_cast<long>(HostFileSize(workHost));
    const double minutes =
        NumericValue(FormatDownloadMinutes(door, app.fileSize));
    ShowTimeLeft(door, 14, 62);
    if (CheckDownloadLimits(door, minutes, app.fileSize,
                            {.texts = LimitTexts::kOneFile,
                             .row = 20,
                             .timeColumn = 3,
                             .bytesColumn = 3}) != DownloadLimit::kNone) {
      DeleteHostFile(workHost);
      CloseFile(door, file);
      return Outcome::kStop;
    }

    // The size counted is the one before the comment, as the allowance
    // check above saw it.
    if (Right(name, 3) == "ZIP") {
      ShowMessage(door,
                  "Attaching Comment to @X0F" + workCopy + "@X02 ...      ", 0,
                  22, 3);
      AttachComment(door, workHost);
    }

    ShowMessage(door,
                "Starting Zmodem DownLoad of @X0F" + workCopy + "@X02 ...", 0,
                22, 3);
    if (SendAndReport(door, workHost, "GlobalDownLoad", workCopy, 22)) {
      app.settings.byteAllowance -= app.fileSize;
      WriteActivityLog(door,
                       LogPrefix(door, '#') + ", GlobalDownLoad: " + workCopy);
    }
    if (door.caller.connectSpeed != 0) DeleteHostFile(workHost);
    ShowTimeLeft(door, 14, 62);
    break;
  }
  CloseFile(door, file);

  if (notFound)
    ShowMessage(
        door, "Global Download: Seems to be no " + Verbatim(name) + " here...",
        3, 21, 3);
  return Outcome::kNextName;
}

}  // namespace

void GlobalDownload(Door& door) {
  DoorState& app = App(door);
  FormatDownloadMinutes(door, 0);  // sets lineSpeed
  ShowTimeLeft(door, 14, 62);
  if (app.selectedCd == 0 || app.selectedCd > app.settings.cdCount) {
    ShowMessage(door, "You didn't select any available CD... ", 3, 21, 3);
    return;
  }

  const std::string nodeDos = app.settings.homeDir + app.nodeDir;
  const std::string listDos = nodeDos + "\\DL.LST";
  const std::string listHost = HostPathOr(door, listDos);
  ChangeHostDirectory(HostPathOr(door, nodeDos));
  if (HostFileExists(listHost)) DeleteHostFile(listHost);
  app.bytesTagged = 0;

  int n = 0;
  do {
    ++n;
    // A name, not a command: nothing but what a DOS file name holds.
    door.fw.keySet = FileNameKeys();
    int row = 21, column = 3;
    InputAt(door,
            "Archive Name @X02<" + NumberText(n) +
                ">@X04 to DL, <Enter for Start>: ",
            12, row, column, 4, 0);
    door.fw.lastAnswer = UpperCase(door.fw.lastAnswer);
    WriteAt(door, std::string(14, ' '), 21, 47, 0, 0);
    if (!door.fw.lastAnswer.empty()) {
      int list = OpenFile(door, listDos, "A", 1, 0);
      PrintToFile(door, list, door.fw.lastAnswer, 1);
      CloseFile(door, list);
    }
  } while (!door.fw.lastAnswer.empty());

  if (!HostFileExists(listHost)) {
    ShowMessage(door, "User aborted Global Download...                   ", 3,
                21, 3);
    Finish(door);
    return;
  }

  int list = OpenFile(door, listDos, "I", 1, 0);
  if (list == -1)
    throw RuntimeError(kFileNotFound, "File not found: " + listDos);
  while (!EndOfFile(door, list)) {
    const std::string name = TrimRight(LineInput(door, list));
    if (DownloadName(door, name) == Outcome::kStop) break;
    ChangeHostDirectory(HostPathOr(door, nodeDos));
  }
  CloseFile(door, list);
  Finish(door);
}

}  // namespace keld
