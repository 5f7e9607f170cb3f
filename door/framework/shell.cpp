// The sysop's shell (F5): his own shell ($SHELL, else /bin/sh) runs on the
// local terminal while the caller waits.
//
// The local screen is kept in memory across the shell (there is no screen
// memory here for a child to overwrite, so no image file is needed); the
// terminal goes back to the mode the door found it in for the shell and
// into raw mode again afterwards, and is then redrawn in full.  The
// caller's port is put on hold, and the door, single-threaded, waits for
// the shell: the line is neither read nor written meanwhile (what the
// caller types waits in the line for the input after the shell).
//
// The shell only ever gets the sysop's terminal: without one (the door's
// own standard input and output may be the caller's line) it runs with
// /dev/null, so a caller can never end up talking to it.
#include <cstdlib>
#include <string>

#include "common/host/child_process.h"
#include "common/host/serial_device.h"
#include "door/framework/coded_text.h"
#include "door/framework/door.h"
#include "door/framework/line_input.h"
#include "door/framework/local_ops.h"
#include "door/framework/serial_port.h"

namespace keld {

namespace {

// Runs the shell and waits.  Ctrl-C and Ctrl-\ typed in the shell reach
// the door's process group too; they are held back while the shell runs
// and dropped afterwards (the child starts with no signals blocked).
void RunShell(Door& door, const std::string& shell) {
  ProgramRun run;
  run.argv = {shell};
  if (door.console.active) {
    run.inputFd = door.console.inFd;
    run.outputFd = door.console.outFd;
    run.errorFd = door.console.outFd;
  } else {
    run.inputFile = kNullDevice;
    run.outputFile = kNullDevice;
    run.errorFile = kNullDevice;
  }
  run.holdInterrupts = true;
  RunProgram(run);  // a shell that cannot start simply returns
}

}  // namespace

void ShellToDos(Door& door) {
  NewLines(door, 2);
  DisplayText(door, "Sysop has exited to DOS, please wait...", 0, 1, 11);
  // The caller must have the message before the line goes quiet.
  WaitOutputSent(door);
  RefreshLocalScreen(door);
  LocalScreen saved = door.screen;

  const char* fromEnvironment = std::getenv("SHELL");
  std::string shell = fromEnvironment != nullptr && *fromEnvironment != '\0'
                          ? fromEnvironment
                          : "/bin/sh";
  bool modeChanged = LendLocalConsole(door.console);
  // The port stays quiet on hold; the door waits for the shell anyway, so
  // nothing reads or writes the line meanwhile.
  bool held = door.line.open && door.caller.portSpeed != 1 &&
              SerialHold(door.line.driver, door.line.port, true) == 0;
  RunShell(door, shell);
  if (held) SerialHold(door.line.driver, door.line.port, false);
  if (modeChanged) TakeBackLocalConsole(door.console);

  door.screen = saved;
  door.screen.dirtyRows = (1u << kScreenRows) - 1;
  door.console.shownValid = false;
  RefreshLocalScreen(door);

  NewLines(door, 2);
  DisplayText(door, "Thank you for waiting!", 0, 1, 11);
}

}  // namespace keld
