// kelserv, the sysop's request server: its run state, start-up, menus
// and their dispatch.
//
// The server starts in the directory that holds KELD.CFG (and HOST.CFG);
// it takes the door's home directory and the ZIP comment file from
// KELD.CFG and works on the request files of the home directory.  One
// Server value holds everything a run needs; the functions behind the menus
// take it and work on the shared files, so that tests can run them on a
// temporary home directory with a test terminal and a key script.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/host_settings.h"
#include "server/toolkit/menu.h"
#include "server/toolkit/screen.h"

namespace keld {

struct ServerState {
  std::string homeDir;      // KELD.CFG line 4, as written (DOS or host path)
  std::string homeHostDir;  // the host directory it names
  std::string commentFile;  // KELD.CFG line 7: comment for ZIP archives
  bool colourMode = false;
  std::string cdDrive;      // "E:\", empty when the question was cancelled
  std::string cdDriveRoot;  // the host directory of the CD drive
  std::string callerName, callerCode, requestListName;
  int requestDone = 0;    // 0 more requests left, 1 all done, 2 list missing
  std::string listTitle;  // title of the next list box
};

struct Server {
  ServerState state;
  toolkit::Toolkit ui;
  toolkit::MenuBar menus;
  HostSettings host;
  Clock clock;
  std::string startDir;  // where kelserv was started (KELD.CFG, HOST.CFG)
};

// The menus and their items, numbered as the menu bar shows them.
enum ServerMenu { kServerMenu = 1, kDisplayMenu = 2, kHelpMenu = 3 };
enum ServerMenuItem {
  kProcessByUserItem = 1,
  kProcessByCdItem = 2,
  kDeleteUserRequestItem = 3,
  kDeleteOldFilesItem = 4,
  kShowUserStatisticItem = 5,
  kSendMailToUserItem = 6,
  kExitItem = 8,  // after the separator
  kColorItem = 1,
  kMonochromeItem = 2,
  kAboutServerItem = 6,  // the five "About ..." items before it do nothing
};

std::string UsageText();

// KELD.CFG of `dir`: the home directory (line 4) and the comment file
// (line 7), each without trailing blanks; the home directory resolved
// through HOST.CFG.  False with a message naming the file and line.
bool ReadServerConfig(Server& server, const std::string& dir,
                      std::string* error);

toolkit::MenuBar BuildServerMenus(bool colourMode);

// Colour or monochrome: the check mark, the menus' colours and the screen.
void SelectDisplayMode(Server& server, bool colour);
void ShowAboutBox(Server& server);

// Start-up steps 2 to 7 on a started toolkit: the start box, the screen
// and the menu loop until Exit is chosen.
void RunServer(Server& server);
// Carries out a menu choice; false for Exit.
bool DispatchMenuChoice(Server& server, toolkit::MenuChoice choice);

// The whole program: arguments (without the program name), the usage
// text, the configuration, the screen, the run and the clean terminal.
int KelservMain(const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);

}  // namespace keld
