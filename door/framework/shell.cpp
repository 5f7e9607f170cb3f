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
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The terminal as the shell needs it: the mode the door found, attributes
// reset, autowrap and cursor on, a clear screen.  Gives the raw mode to
// put back.
bool LeaveRawMode(LocalConsole& console, struct termios& rawMode) {
  if (!console.active) return false;
  WriteAll(console.outFd, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2J\x1b[H");
  if (tcgetattr(console.inFd, &rawMode) != 0) return false;
  if (console.savedModeValid)
    tcsetattr(console.inFd, TCSADRAIN, &console.savedMode);
  return true;
}

void ReturnToRawMode(LocalConsole& console, const struct termios& rawMode) {
  // A shell with job control may leave the terminal to another process
  // group; take it back (SIGTTOU blocked, or the request would stop us).
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  if (tcgetpgrp(console.inFd) != getpgrp())
    tcsetpgrp(console.inFd, getpgrp());
  tcsetattr(console.inFd, TCSADRAIN, &rawMode);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  WriteAll(console.outFd, "\x1b[0m\x1b[?7l\x1b[2J\x1b[H");
  console.shownValid = false;  // the shell drew over everything
}

// Runs the shell and waits.  Ctrl-C and Ctrl-\ typed in the shell reach
// the door's process group too; they are held back while the shell runs
// and dropped afterwards (the child starts with no signals blocked).
void RunShell(Door& door, const std::string& shell) {
  ProgramRun run;
  run.argv = {shell};
  int nullFd = -1;
  if (door.console.active) {
    run.inputFd = door.console.inFd;
    run.outputFd = door.console.outFd;
    run.errorFd = door.console.outFd;
  } else {
    nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    run.inputFd = nullFd;
    run.outputFd = nullFd;
    run.errorFd = nullFd;
  }

  sigset_t held, old;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGQUIT);
  sigprocmask(SIG_BLOCK, &held, &old);
  RunProgram(run);  // a shell that cannot start simply returns
  // Ignoring a blocked signal throws away what is pending of it.
  struct sigaction ignore {}, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);

  if (nullFd >= 0) close(nullFd);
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
  struct termios rawMode {};
  bool modeChanged = LeaveRawMode(door.console, rawMode);
  // The port stays quiet on hold; the door waits for the shell anyway, so
  // nothing reads or writes the line meanwhile.
  bool held = door.line.open && door.caller.portSpeed != 1 &&
              SerialHold(door.line.driver, door.line.port, true) == 0;
  RunShell(door, shell);
  if (held) SerialHold(door.line.driver, door.line.port, false);
  if (modeChanged) ReturnToRawMode(door.console, rawMode);

  door.screen = saved;
  door.screen.dirtyRows = (1u << kScreenRows) - 1;
  door.console.shownValid = false;
  RefreshLocalScreen(door);

  NewLines(door, 2);
  DisplayText(door, "Thank you for waiting!", 0, 1, 11);
}

}  // namespace keld
