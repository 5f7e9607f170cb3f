/*
 * Starts the request server and runs it from the menus or as one batch pass without a screen.
 * KelservMain fills a single Server value step by step: the start directory, the clock, the host
 * settings, then KELD.CFG, whose home directory can be resolved only once the host settings are
 * loaded. After that it either serves the CD images and returns, or starts the toolkit and enters
 * RunServer, which feeds each menu choice to DispatchMenuChoice until that returns false. The
 * display mode is held in the state, the menus' check marks and the toolkit's scheme, and
 * SelectDisplayMode changes all three together.
 */
#include "server/server.h"

#include <exception>
#include <ostream>

#include "common/host/files.h"
#include "common/host/paths.h"
#include "common/host/process.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/processing.h"
#include "server/screens.h"
#include "server/toolkit/terminal.h"

namespace keld {

using toolkit::KeyAlt;
using toolkit::KeyF;
using toolkit::MenuItem;

namespace {

// The check mark is left for BuildServerMenus to set. The shortcut's key and its text are
// independent: Exit has Alt-X spelled out in its label and so passes a key without a text.
MenuItem Item(const char* text, char access, int shortcut = toolkit::kKeyNone,
              const char* shortcutText = "") {
  MenuItem item;
  item.text = text;
  item.access = access;
  item.shortcut = shortcut;
  item.shortcutText = shortcutText;
  return item;
}

}  // namespace

std::string UsageText() {
  return "KELD-Rom Off-Line File Server v1.1\n\nSyntax: KELSERV DOOR.CFG\n"
         "        KELSERV --serve-images DOOR.CFG\n"
         "          (no screen: serves the requests of every CD whose image\n"
         "          HOST.CFG names, for cron; prints one line)\n";
}

bool ReadServerConfig(Server& server, const std::string& dir,
                      std::string* error) {
  // Returns false so that each failure is a single return statement; a caller that wants no
  // message may pass a null error.
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  HostPath file = ResolveDosPath(server.host, dir + "/KELD.CFG");
  std::vector<std::string> lines;
  if (!file.ok || !ReadLineFile(file.path, lines))
    return fail("KELD.CFG: cannot be read in " + dir);
  // Guards the reads of lines[3] and lines[6] below. The number reported is the first line that is
  // absent: a file of 5 lines gives KELD.CFG:6.
  if (lines.size() < 7) {
    return fail("KELD.CFG:" + std::to_string(lines.size() + 1) +
                ": missing (the home directory is line 4, the comment file "
                "line 7)");
  }
  ServerState& st = server.state;
  // Whole lines, as the door takes them: a Linux path is often longer than
  // the 25 characters a DOS path needed.
  st.homeDir = TrimRight(lines[3]);
  st.commentFile = TrimRight(lines[6]);
  if (st.homeDir.empty()) return fail("KELD.CFG:4: no home directory");
  HostPath home = ResolveDosPath(server.host, st.homeDir);
  if (!home.ok) return fail("KELD.CFG:4: " + home.error);
  // A relative home directory is taken from the directory of KELD.CFG, so BOARD becomes dir/BOARD.
  // An absolute path stays as it is, and so does an empty one, which is tested first because
  // path[0] is read next.
  st.homeHostDir = home.path.empty() || home.path[0] == '/'
                       ? home.path
                       : dir + "/" + home.path;
  return true;
}

// The order of the items is a contract with ServerMenuItem, whose numbers are positions counted
// from 1. The separator takes position 7, so an item added or moved here needs the enum changed
// with it.
toolkit::MenuBar BuildServerMenus(bool colourMode) {
  toolkit::MenuBar bar;
  toolkit::Menu server{"CD File Server", 'S', {}};
  server.items = {
      Item("Process Request by User Name", 'U', KeyF(1), "F1"),
      Item("Process Request by CD Name", 'C', KeyF(2), "F2"),
      Item("Delete User Request", 'D', KeyF(3), "F3"),
      Item("Delete Old Files", 'F', KeyF(4), "F4"),
      Item("Show User Statistic", 'S'),
      Item("Send Mail to User", 'M'),
      toolkit::Separator(),
      Item("Exit                   Alt-X", 'x', KeyAlt('x')),
  };
  toolkit::Menu display{"Display", 'D', {}};
  display.items = {Item("Color", 'C'), Item("Monochrome", 'M')};
  // The enum counts from 1 and the vector from 0. Exactly one of the two items carries the mark.
  display.items[kColorItem - 1].checked = colourMode;
  display.items[kMonochromeItem - 1].checked = !colourMode;
  toolkit::Menu help{"Help", 'H', {}};
  help.items = {
      Item("About Processing by User Name", 'U'),
      Item("About Processing by CD Name", 'C'),
      Item("About Deleting User Request", 'D'),
      Item("About Deleting Old Files", 'F'),
      Item("About User Statistic", 'S'),
      Item("KELD-Rom OLFR Server", 'K'),
  };
  bar.menus = {server, display, help};
  return bar;
}

// The redraw comes last because it has to show the new menus in the new scheme.
void SelectDisplayMode(Server& server, bool colour) {
  server.state.colourMode = colour;
  server.menus = BuildServerMenus(colour);
  toolkit::SetScheme(server.ui, colour ? toolkit::ColourScheme()
                                       : toolkit::MonochromeScheme());
  RedrawScreen(server);
}

void ShowAboutBox(Server& server) {
  ServerAlert(server, "KELD-Rom Off-Line File Server, v1.1", 9, 10, 14, 70,
              "OK");
}

// Only Exit returns false. A number that matches no case does nothing and keeps the menu loop
// running.
bool DispatchMenuChoice(Server& server, toolkit::MenuChoice choice) {
  switch (choice.menu) {
    case kServerMenu:
      switch (choice.item) {
        case kProcessByUserItem:
          ProcessByUser(server);
          break;
        case kProcessByCdItem:
          ProcessByCd(server);
          break;
        case kDeleteUserRequestItem:
          DeleteUserRequest(server);
          break;
        case kDeleteOldFilesItem:
          DeleteOldFiles(server);
          break;
        case kShowUserStatisticItem:
          ShowUserStatistic(server);
          break;
        case kSendMailToUserItem:
          SendMailToUser(server);
          break;
        case kExitItem:
          return false;
        default:
          break;
      }
      break;
    case kDisplayMenu:
      if (choice.item == kColorItem) SelectDisplayMode(server, true);
      if (choice.item == kMonochromeItem) SelectDisplayMode(server, false);
      break;
    case kHelpMenu:
      if (choice.item == kAboutServerItem) ShowAboutBox(server);
      break;
    default:
      break;
  }
  return true;
}

// The start box itself is shown in monochrome, since the sysop has not yet chosen a mode.
void RunServer(Server& server) {
  server.state.requestDone = 0;
  server.state.colourMode = false;
  server.menus = BuildServerMenus(false);
  toolkit::SetScheme(server.ui, toolkit::MonochromeScheme());
  const int button = ServerAlert(
      server,
      "KELD-Rom Off-Line File Server, v1.1||<press TAB> or <click MOUSE>", 9,
      10, 15, 70, "Color Display", "Mono Display");
  // Set only after the start box is answered, so that box stands on a screen without a menu bar.
  // The lambda keeps a reference, so the Server must outlive the toolkit's use of it.
  server.ui.redrawBase = [&server]() { RedrawScreen(server); };
  // Button 1 is Color Display; any other result gives monochrome.
  SelectDisplayMode(server, button == 1);
  // The loop body is empty because the condition does the work: RunMenuBar waits for a choice and
  // DispatchMenuChoice carries it out.
  while (DispatchMenuChoice(server,
                            toolkit::RunMenuBar(server.ui, server.menus))) {
  }
}

namespace {

// kelserv --serve-images: what processing by CD does for every CD that has
// an image, with the screen's alerts going to standard error instead.
int ServeImagesBatch(Server& server, std::ostream& out, std::ostream& err) {
  // The toolkit is not started in a batch run, so the hooks set below write to standard error or
  // are left empty instead of drawing.
  Processing p = ProcessingFor(server);
  p.hooks.waiting = [&err](const std::string& lockName) {
    err << "kelserv: waiting for " << lockName << "\n";
  };
  p.hooks.processing = nullptr;
  p.hooks.commenting = nullptr;
  p.hooks.commented = nullptr;
  // Every failed copy, a file not on its disc too, is a line on standard
  // error, and the run goes on.
  p.hooks.notOnDisc = nullptr;
  p.hooks.copyFailed = [&err](const std::string& text) {
    std::string line = text;
    // A bar begins a new row in an alert box; here it becomes a blank, so one failure stays one
    // line.
    for (char& c : line)
      if (c == '|') c = ' ';
    err << "kelserv: " << line << "\n";
  };
  const ImageServing served = ServeImages(p);
  out << "kelserv: " << served.filesCopied << " file(s) served from "
      << served.cdsServed << " CD image(s), " << served.filesFailed
      << " failed";
  if (served.filesDeferred > 0)
    out << ", " << served.filesDeferred
        << " deferred (a file of that name waits for its caller)";
  if (served.filesKept > 0)
    out << ", " << served.filesKept << " kept for a later pass (disk full)";
  if (served.filesNotOnDisc > 0)
    out << ", " << served.filesNotOnDisc
        << " not on their disc (the callers are told)";
  out << "; " << served.cdsPending << " CD(s) without an image left pending"
      << (served.locked ? "" : "; the request files could not be locked")
      << "\n";
  // The status reports the lock alone: failed, deferred or kept files show in the summary but
  // still give 0.
  return served.locked ? 0 : 1;
}

}  // namespace

// Returns 0 for a completed run or requested help, 1 when start-up or the run fails, and 2 for a
// batch call with the wrong number of arguments.
int KelservMain(const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  if (args.empty()) {
    toolkit::ClearTerminal();
    out << UsageText();
    out.flush();
    return 1;
  }
  // Asked for, the usage is an answer, not a mistake.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << UsageText();
    return 0;
  }
  // The batch form for cron: no screen, one summary line.
  const bool batch = args[0] == "--serve-images";
  if (batch && args.size() != 2) {
    err << "kelserv: --serve-images takes the door configuration file\n";
    return 2;
  }
  const std::string doorConfigArg = batch ? args[1] : args[0];
  Server server;
  server.startDir = CurrentDirectory();
  if (server.startDir.empty()) {
    err << "kelserv: the current directory cannot be read\n";
    return 1;
  }
  std::string error;
  // A clock setting that cannot be used is reported, but unlike the failures below it does not end
  // the run.
  if (!ClockFromEnvironment(server.clock, &error))
    err << "kelserv: " << error << "\n";
  if (!LoadHostSettings(server.startDir, server.host, &error)) {
    err << "kelserv: " << error << "\n";
    return 1;
  }
  for (const auto& w : server.host.warnings) err << "kelserv: " << w << "\n";
  HostPath doorConfig = ResolveDosPath(server.host, doorConfigArg);
  if (!doorConfig.ok || !HostFileExists(doorConfig.path)) {
    err << "kelserv: " << doorConfigArg << ": cannot be opened\n";
    return 1;
  }
  if (!ReadServerConfig(server, server.startDir, &error)) {
    err << "kelserv: " << error << "\n";
    return 1;
  }
  // Must come before StartToolkit, so that a cron job needs no terminal.
  if (batch) return ServeImagesBatch(server, out, err);
  if (!toolkit::StartToolkit(server.ui, &error)) {
    err << "kelserv: " << error << "\n";
    return 1;
  }
  int status = 0;
  try {
    RunServer(server);
  } catch (const std::exception& e) {
    // The screen is given up first, so that the message is written to the ordinary terminal.
    toolkit::StopToolkit(server.ui);
    err << "kelserv: " << e.what() << "\n";
    return 1;
  }
  toolkit::StopToolkit(server.ui);
  return status;
}

}  // namespace keld
