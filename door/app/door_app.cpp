// The door application's main program: the start-up steps for one caller,
// the main menu loop, the error trap and the ordered exit.  The screens
// it calls share the operations of door/app/toolbox.h.
//
// Errors that no screen handles (RuntimeError) reach the error trap
// installed by RunDoorApplication.
#include "door/app/door_app.h"

#include <cmath>
#include <exception>

#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/browser.h"
#include "door/app/callers.h"
#include "door/app/catalogue.h"
#include "door/app/cd_list.h"
#include "door/app/directories.h"
#include "door/app/global_download.h"
#include "door/app/library_search.h"
#include "door/app/offline_menu.h"
#include "door/app/sysop_mail.h"
#include "door/app/text_search.h"
#include "door/app/toolbox.h"
#include "door/app/transfer.h"
#include "door/framework/both_screens.h"
#include "door/framework/close_door.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"
#include "door/framework/time_account.h"
#include "door/services/display_file.h"
#include "door/services/file_helpers.h"
#include "door/services/positioned_text.h"

namespace keld {

namespace {

bool CdSelected(Door& door) {
  const DoorState& app = App(door);
  return app.selectedCd >= 1 && app.selectedCd <= app.settings.cdCount;
}

// The level refusals of "G" and "F"; the level with its leading blank.
void RefuseLevel(Door& door, const std::string& what, const std::string& use,
                 int row, int column) {
  ShowMessage(door,
              "Your Level <@X0F" + NumberText(door.caller.securityLevel) +
                  "@X0C> is to LOW for " + what + "... @X0F" + use,
              5, row, column);
}

void PageSysop(Door& door) {
  ShowMessage(door, "10 sec. Paging SysOp, Wait...", 0, 15, 2);
  for (int i = 0; i < 10; ++i) {
    WaitSeconds(door, 1);
    RingBell(door);
  }
  ShowMessage(door, "Sorry, SysOp isn't available right now... Try later.", 4,
              15, 2);
}

// "C": the directory screen of the selected CD, then the chosen
// directory's file list.
void BrowseDirectories(Door& door) {
  DoorState& app = App(door);
  // In request mode "More Requests ? " brings the caller back here for the
  // next CD; a pass that ends any other way is ended too, so the off-line
  // CD marked "DL" for it is forgotten and its request filed.
  bool again = true;
  while (again) {
    again = false;
    ShowDisplayFile(door, "CDDIRS.ANS", 0, 0, 0);
    SelectDirectory(door);
    const double value = std::nearbyint(NumericValue(door.fw.lastAnswer));
    if (value < 1 || value > app.dirCount) {
      ShowMessage(door, "You didn't select any CD-Rom Directory... ", 3, 21, 3);
      if (app.requestMode == 1) EndRequestPass(door);
      return;
    }
    LoadChosenDirectory(door, static_cast<int>(value));
    WriteActivityLog(
        door, LogPrefix(door, '*') + ", Choosed Dir: " + app.dirDescription);
    if (!app.dirListFile.empty()) {
      if (app.requestMode != 1) {
        BrowseFileList(door, app.dirListFile, app.dirPath, app.dirDescription);
      } else {
        again = RunRequestForms(door);
      }
    } else if (app.requestMode == 1) {
      EndRequestPass(door);
    }
    app.dirListFile.clear();
  }
}

void StartUp(Door& door) {
  DoorState& app = App(door);
  door.caller.nodeNumber = 0;  // read again from the drop file
  door.fw.displayNoAbort = 1;
  app.doorName = "KELD-Rom Door";
  app.doorVersion = "v1.53";
  door.fw.doorName = app.doorName;
  door.fw.doorVersion = app.doorVersion;
  // What the framework meets that the sysop should read goes to the
  // node's error log like the door's own.
  door.fw.errorLog = [&door](const std::string& text) {
    WriteErrorLog(door, LogPrefix(door, '!') + ": " + text);
  };
  CloseFile(door, 1);
  // The door's screens are ANSI screens; the caller's flag is put back in
  // the exit sequence.
  if (door.caller.ansiMode == 0) {
    door.caller.ansiMode = 1;
    app.forcedAnsi = 1;
  }
  app.lastErrorText = "";
  app.requestsMade = 0;
  app.requestMode = 0;
  ClearScreens(door);
  LoadSettings(door);
  CheckNodeAndDropFile(door);
  const std::string charsetSetting = HostSetting(door.host, "CHARSET");
  CallerCharset charset;
  if (!ParseCallerCharset(charsetSetting, charset))
    WriteErrorLog(door, LogPrefix(door, '!') +
                            ": HOST.CFG CHARSET=" + charsetSetting +
                            " is none of CP437, UTF-8, AUTO; CP437 is used.");
  ChooseCallerCharset(door, charset);
  app.callerCode = CallerCode(door.caller.userName);
  BuildCdList(door);
  WriteActivityLog(door, LogPrefix(door, '+') +
                             ", Log-In: " + door.caller.userName +
                             " Speed: " + NumberText(door.caller.connectSpeed));
  UpdateLastCallers(door);
  SelectCd(door);
}

}  // namespace

void RunMainMenu(Door& door) {
  DoorState& app = App(door);
  for (;;) {
    app.requestsMade = 0;
    app.requestMode = 0;
    app.fastRequest = 0;
    ChangeToHomeDirectory(door);
    ClearScreens(door);
    ShowDisplayFile(door, "KELDMAIN.ANS", 1, 0, 0);
    int row = 2, column = 27;
    PrintAt(door, "@X0F" + app.doorVersion, row, column, 10, 0);
    ShowTimeLeft(door, 14, 62);
    door.fw.keySet = "SsCcPpLlGgRrTtHhUuFf";
    HostPath tagList = ResolveDosPath(
        door.host, app.settings.homeDir + app.nodeDir + "\\TAGED.LST");
    if (tagList.ok && HostFileExists(tagList.path)) {
      row = 10;
      column = 47;
      PrintAt(door, "@X4F D @X7F\xDD@X71DownLoad Tagged Files", row, column, 7,
              0);
      door.fw.keySet += "Dd";
    }
    row = 14;
    column = 15;
    InputAt(door, " ", 1, row, column, 3, 0);
    const std::string key = UpperCase(door.fw.lastAnswer);

    if (key == "S") {
      SelectCd(door);
    } else if (key == "C") {
      if (CdSelected(door)) {
        BrowseDirectories(door);
      } else {
        ShowMessage(door, "You didn't select any available CD... ", 3, 21, 2);
      }
    } else if (key == "D") {
      TransferTagged(door);
    } else if (key == "P") {
      PageSysop(door);
    } else if (key == "G") {
      if (door.caller.securityLevel >= app.settings.globalLevel) {
        GlobalDownload(door);
      } else {
        RefuseLevel(door, "Global DownLoad", "Use normal DownLoad.", 21, 5);
      }
    } else if (key == "T") {
      // With the search of every CD on, no CD is needed: the search then
      // looks through them all.
      if (CdSelected(door) || SearchEveryCdOn(door)) {
        TextSearch(door);
      } else {
        ShowMessage(door, "You didn't select any available CD... ", 3, 21, 3);
      }
    } else if (key == "H") {
      ShowHelp(door);
    } else if (key == "U") {
      ShowUserStats(door);
    } else if (key == "L") {
      ShowLastCallers(door);
    } else if (key == "F") {
      if (door.caller.securityLevel >= app.settings.requestLevel) {
        // The off-line request menu; when it comes back in request mode
        // the "C" flow follows for the CD chosen there.
        OfflineMenu(door);
        if (app.requestMode == 1) BrowseDirectories(door);
      } else {
        RefuseLevel(door, "Off-Line File Request", "Use On-Line Files.", 18, 3);
      }
    } else if (key == "R") {
      ExitSequence(door);
    }
  }
}

void ErrorTrap(Door& door, int errorNumber) {
  DoorState& app = App(door);
  // Nothing in here may start the trap again: a failure on the way out
  // skips to the next step.
  try {
    ClearScreens(door);
    ChangeToHomeDirectory(door);
  } catch (const RuntimeError&) {
  }
  app.lastErrorText = "Error: " + NumberText(errorNumber);
  try {
    WriteErrorLog(door, LogPrefix(door, '!') + ": System " + app.lastErrorText);
  } catch (const RuntimeError&) {
  }
  try {
    ShowMessage(door,
                Version(door) + ": System " + app.lastErrorText +
                    " - Report to your SysOp.",
                5, 21, 2);
  } catch (const RuntimeError&) {
  }
  ExitSequence(door);
}

void ExitSequence(Door& door) {
  DoorState& app = App(door);
  try {
    ClearScreens(door);
    ChangeToHomeDirectory(door);
  } catch (const RuntimeError&) {
  }
  try {
    WriteActivityLog(door, LogPrefix(door, '-') + ", " + app.lastErrorText +
                               " Log-Off: " + door.caller.userName);
  } catch (const RuntimeError&) {
  }
  if (app.forcedAnsi == 1) door.caller.ansiMode = 0;
  try {
    MailSysop(door);
  } catch (const RuntimeError&) {
  }
  CloseDoor(door);
}

namespace {

// A request pass that the call's end breaks off (a hang-up, the time
// running out, the sysop's return key: CloseDoor from anywhere) is filed
// as its own end would file it.  Its lines are in the caller's request
// list, each shown to him as accepted; without the record the server
// never sees them, and the caller's next call only offers to keep the
// list or throw it away.
struct FileBrokenRequestPass {
  Door& door;
  ~FileBrokenRequestPass() {
    if (App(door).requestsMade != 1) return;
    try {
      EndRequestPass(door);
    } catch (...) {
      // The program is ending; the list stays as it is.
    }
  }
};

}  // namespace

void RunDoorApplication(Door& door) {
  FileBrokenRequestPass filePass{door};
  int errorNumber = 0;
  try {
    StartUp(door);
    RunMainMenu(door);
  } catch (const RuntimeError& error) {
    errorNumber = error.number;
  } catch (const std::exception&) {
    // A failure no error number describes: 51, the internal error.
    errorNumber = 51;
  }
  ErrorTrap(door, errorNumber);
}

}  // namespace keld
