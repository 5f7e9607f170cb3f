// The off-line entry, the fast request form and the request branch of the
// "C" flow.
//
// Conventions: positions are (row, column) from 1; texts are coded text
// written with PrintAt and ShowMessage; prompts are InputAt with the key
// set given.  Byte counts are 32-bit values, which NumberText shows as
// full decimal text, never in the exponent form of single precision.
// A typed file name is looked up only in the chosen directory's list, and
// only a plain file name (no drive, no directory) is looked up at all.
#include "door/app/offline_menu.h"

#include <cmath>
#include <string>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/requests/requests.h"
#include "common/text/errors.h"
#include "common/text/list_size.h"
#include "common/text/text.h"
#include "door/app/browser.h"
#include "door/app/catalogue.h"
#include "door/app/cd_list.h"
#include "door/app/collect.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/door.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

constexpr char kBusyText[] =
    "Try Latter, @X0FProcessing@X0C Data on other Node...";

void Ask(Door& door, const std::string& prompt, int length, int row, int column,
         int colour, int background, const char* keys) {
  door.fw.keySet = keys;
  InputAt(door, prompt, length, row, column, colour, background);
  door.fw.lastAnswer = UpperCase(door.fw.lastAnswer);
}

bool HomeFileExists(Door& door, const std::string& name) {
  return HostFileExists(HomeFile(OfflineHomePath(door), name));
}

// True when the CD chosen last may take requests: one of the list, and
// off-line as the list has it.  A choice kept by "M" can be an on-line CD.
bool OfflineCdChosen(Door& door) {
  const DoorState& app = App(door);
  return app.selectedCd >= 1 && app.selectedCd <= app.settings.cdCount &&
         app.cd.state != "DL";
}

// The CD list in request mode; true (and the CD marked "DL" for the
// browser) when an off-line CD was chosen.
bool ChooseRequestCd(Door& door) {
  SelectCd(door);
  if (!OfflineCdChosen(door)) return false;
  App(door).cd.state = "DL";
  return true;
}

// One typed name looked up in the list and, when it fits the limits,
// recorded.  minutesTotal is the form's total of estimated minutes.
void RequestTypedName(Door& door, const std::string& listName,
                      const std::string& wanted, double& minutesTotal) {
  DoorState& app = App(door);
  std::string sizeText;
  bool found = false;
  if (IsPlainFileName(wanted)) {
    int file = OpenFile(door, listName, "I", 1, 0);
    if (file == -1)
      throw RuntimeError(kFileNotFound, "File not found: " + listName);
    while (!found && !EndOfFile(door, file)) {
      const std::string line = LineInput(door, file);
      if (UpperCase(TrimText(Left(line, 12))) == wanted) {
        found = true;
        sizeText = TrimText(Mid(line, 15, 7));
      }
    }
    CloseFile(door, file);
  }
  if (!found) {
    ShowMessage(door, wanted + " @X0DFile Not Found.", 3, 5, 23);
    return;
  }

  // ListSizeValue holds a broken size to 0 .. 2^31 - 1, so a broken list
  // can neither lower nor wrap the bytes requested.
  const long size = ListSizeValue(sizeText);
  app.fileSize = size;
  const double minutes =
      NumericValue(FormatDownloadMinutes(door, static_cast<double>(size)));
  minutesTotal += minutes;
  app.bytesTagged += size;
  ShowTimeLeft(door, 5, 62);

  switch (CheckDownloadLimits(door, minutesTotal, app.bytesTagged,
                              {.texts = LimitTexts::kRunningTotal,
                               .row = 6,
                               .timeColumn = 1,
                               .bytesColumn = 3})) {
    case DownloadLimit::kTime:
      minutesTotal -= minutes;
      app.bytesTagged -= size;
      return;
    case DownloadLimit::kBytes:
      // The form's minutes keep the file's share.
      app.bytesTagged -= size;
      return;
    case DownloadLimit::kNone:
      break;
  }
  const RequestedFileRecord record =
      MakeRequestedFile(std::to_string(app.cdFingerprint), app.cd.name,
                        app.dirPath, wanted, DateText(door.clock));
  if (!AppendRequestLine(OfflineHomePath(door), app.pendingRequestFile, record,
                         OfflineLockWait(door))) {
    // The request files stayed locked: nothing was recorded.
    ShowMessage(door, kBusyText, 3, 6, 3);
    minutesTotal -= minutes;
    app.bytesTagged -= size;
    return;
  }
  app.requestsMade = 1;
  ShowMessage(door, wanted + " @X0FOK.", 3, 5, 23);
}

}  // namespace

LockWait OfflineLockWait(Door& door) {
  LockWait wait;
  wait.clock = &door.clock;
  wait.log = [&door](const std::string& text) {
    WriteErrorLog(door, LogPrefix(door, '!') + ": " + text);
  };
  return wait;
}

std::string OfflineHomePath(Door& door) {
  const std::string& home = App(door).settings.homeDir;
  HostPath path = ResolveDosPath(door.host, home.empty() ? door.homeDir : home);
  if (!path.ok) throw RuntimeError(kPathNotFound, path.error);
  return path.path;
}

bool OfflineFilesBusy(Door& door) {
  if (!RequestFilesBusy(OfflineHomePath(door), OfflineLockWait(door)))
    return false;
  ShowMessage(door, kBusyText, 3, 16, 2);
  return true;
}

namespace {

// A list without its record was left by a call stopped in the middle of
// its pass (each line shown to the caller as accepted).  When the caller
// keeps it, it is filed now and the server serves it like any other.
void KeepOldRequest(Door& door) {
  DoorState& app = App(door);
  FileRequestOnce(OfflineHomePath(door),
                  RequestRecord{app.pendingRequestFile, door.caller.userName,
                                DateText(door.clock)},
                  OfflineLockWait(door));
}

}  // namespace

void OfflineMenu(Door& door) {
  DoorState& app = App(door);
  if (OfflineFilesBusy(door)) return;
  FormatDownloadMinutes(door, 0);  // the line speed for the estimates
  app.pendingRequestFile = RequestListName(app.callerCode);
  ChangeToHomeDirectory(door);

  if (HomeFileExists(door, WaitingListName(app.callerCode))) {
    CollectRequestedFiles(door);
    return;
  }
  if (OfflineFilesBusy(door)) return;
  const bool pending = HomeFileExists(door, app.pendingRequestFile);
  if (pending)
    ShowMessage(door, "Sorry, there are @X0FNo Files@X0C waiting for you...", 5,
                15, 2);
  Ask(door, "@X02Do you want @X0FRequest@X02 Off-Line Files ? ", 1, 15, 2, 2, 0,
      "YyNn");
  if (door.fw.lastAnswer != "Y") {
    if (pending) KeepOldRequest(door);
    return;
  }

  if (pending) {
    Ask(door,
        "@X02Your @X0FOld Request@X02 still waiting. @X0C<@X0FE@X0C>xit or "
        "Delete Old & Make <@X0FN@X0C>ew Request ? ",
        1, 15, 2, 2, 0, "NnEe");
    // Only an explicit "N" throws the old request away.
    if (door.fw.lastAnswer != "N") {
      app.requestMode = 0;
      KeepOldRequest(door);
      return;
    }
    if (OfflineFilesBusy(door)) return;
    // The list and its record go under one hold of the request lock: when
    // the files stay locked nothing changes, and a server rewrite of the
    // list can never bring it back under the new pass.
    if (WithdrawRequestList(OfflineHomePath(door), app.pendingRequestFile,
                            OfflineLockWait(door)) < 0) {
      ShowMessage(door, kBusyText, 3, 16, 2);
      return;
    }
  }

  ShowMessage(door,
              "Your Request is limited to @X0F" +
                  std::to_string(app.settings.byteAllowance) + "@X0C Bytes...",
              5, 16, 2);
  app.requestMode = 1;
  if (!ChooseRequestCd(door)) app.requestMode = 0;
}

bool StartRequestsFromSearch(Door& door, bool& asked) {
  DoorState& app = App(door);
  asked = true;
  if (OfflineFilesBusy(door)) return false;
  FormatDownloadMinutes(door, 0);  // the line speed for the estimates
  app.pendingRequestFile = RequestListName(app.callerCode);
  ChangeToHomeDirectory(door);
  const std::string waiting = WaitingListName(app.callerCode);
  if (HomeFileExists(door, waiting)) {
    // What "F" would do first; requests follow only once nothing waits
    // (all sent or declined), as they would at the next "F".
    CollectRequestedFiles(door);
    ChangeToHomeDirectory(door);
    if (HomeFileExists(door, waiting)) return false;
    if (OfflineFilesBusy(door)) return false;
  }
  if (!HomeFileExists(door, app.pendingRequestFile)) {
    asked = false;
    return true;
  }
  ShowMessage(door, "Sorry, there are @X0FNo Files@X0C waiting for you...", 5,
              15, 2);
  Ask(door,
      "@X02Your @X0FOld Request@X02 still waiting. @X0C<@X0FE@X0C>xit or "
      "Delete Old & Make <@X0FN@X0C>ew Request ? ",
      1, 15, 2, 2, 0, "NnEe");
  if (door.fw.lastAnswer != "N") {
    KeepOldRequest(door);
    return false;
  }
  if (OfflineFilesBusy(door)) return false;
  if (WithdrawRequestList(OfflineHomePath(door), app.pendingRequestFile,
                          OfflineLockWait(door)) < 0) {
    ShowMessage(door, kBusyText, 3, 16, 2);
    return false;
  }
  return true;
}

void FastRequestForm(Door& door, const std::string& listFile,
                     const std::string& path, const std::string& description) {
  DoorState& app = App(door);
  app.dirListFile = listFile;
  app.dirPath = path;
  app.dirDescription = description;
  door.fw.lastAnswer.clear();
  ChangeToHomeDirectory(door);
  ReparseDirHeader(door);

  for (int row = 3; row <= 22; ++row)
    WriteAt(door, std::string(78, ' '), row, 3, 7, 0);  // to column 80
  WriteAt(door, "@X4F FAST OL FREQ FROM ", 2, 4, 7, 0);
  WriteAt(door, description, 3, 23, 2, 0);

  const std::string listName = CheckListFile(door);
  ChangeToHomeDirectory(door);
  double minutesTotal = 0;
  for (;;) {
    WriteAt(door, "@X1F             ", 5, 22, 7, 0);
    ShowTimeLeft(door, 5, 62);
    Ask(door, "@X0D<@X0BM@X0D>@X0Bain, @X0AFile Name: @X1F", 12, 5, 4, 0, 0,
        FileNameKeys().c_str());
    const std::string wanted = UpperCase(TrimText(door.fw.lastAnswer));
    if (wanted.empty() || wanted == "M") break;
    RequestTypedName(door, listName, wanted, minutesTotal);
  }
  ChangeToHomeDirectory(door);
}

bool RunRequestForms(Door& door) {
  DoorState& app = App(door);
  Ask(door, "<@X0FF@X03>ast or <@X0FS@X03>tandard FREQ : ", 1, 21, 3, 3, 0,
      "FfSs");
  if (door.fw.lastAnswer == "S") {
    app.fastRequest = 0;
    BrowseFileList(door, app.dirListFile, app.dirPath, app.dirDescription);
  } else if (door.fw.lastAnswer == "F") {
    app.fastRequest = 1;
    FastRequestForm(door, app.dirListFile, app.dirPath, app.dirDescription);
  }
  const bool formRan = door.fw.lastAnswer == "S" || door.fw.lastAnswer == "F";
  if (app.fastRequest == 1) {
    ShowTimeLeft(door, 5, 62);
    Ask(door, "More Requests ? ", 1, 6, 4, 3, 0, "YyNn");
  } else {
    // Without a form the directories are still on the screen: the
    // question's row is cleared first, or it stands in a directory's text.
    if (!formRan) WriteAt(door, std::string(79, ' '), 19, 1, 12, 0);
    ShowTimeLeft(door, 19, 62);
    Ask(door, "More Requests ? ", 1, 19, 1, 12, 0, "YyNn");
  }
  if (door.fw.lastAnswer == "Y") {
    // A CD list without an off-line choice ends the pass as "N" would.
    if (ChooseRequestCd(door)) return true;
  }
  EndRequestPass(door);
  return false;
}

void EndRequestPass(Door& door) {
  DoorState& app = App(door);
  if (app.requestsMade == 1) {
    const RequestRecord record{app.pendingRequestFile, door.caller.userName,
                               DateText(door.clock)};
    if (!FileRequestOnce(OfflineHomePath(door), record, OfflineLockWait(door)))
      WriteErrorLog(door, LogPrefix(door, '!') + ": Request " +
                              app.pendingRequestFile +
                              " not filed, request files locked.");
    app.requestsMade = 0;
  }
  app.bytesTagged = 0;
  app.selectedCd = 0;
}

}  // namespace keld
