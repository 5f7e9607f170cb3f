// The caller's side of a door's line in process tests: a pseudo-terminal
// whose other side the door opens as its COM port (a device path in
// HOST.CFG) or inherits as standard input and output (stdio mode).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace keld::test {

struct PtyCaller {
  int master = -1;
  std::string slavePath;
  int slaveFd = -1;  // kept open in stdio mode until the door starts
  pid_t pid = -1;
  std::string received;  // everything the door sent so far
  int exitStatus = -1;
};

// Opens a new pseudo-terminal pair (the slave in its default cooked mode
// with echo, as a BBS hands it to a door).
bool OpenCallerPty(PtyCaller& caller);
// Starts the program in dir with the extra environment; with onStdio the
// slave becomes its standard input, output and error and its controlling
// terminal, otherwise those are /dev/null.
bool StartDoorProcess(PtyCaller& caller, const std::string& dir,
                      const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      bool onStdio);
// Reads what has arrived until `text` is among it (or the time runs out).
bool WaitForOutput(PtyCaller& caller, const std::string& text,
                   int timeoutMs = 10000);
// Reads what arrives until `done` says yes (true) or the time runs out
// (false, after one last look); `done` is asked at least every 25 ms.
bool ReadUntil(PtyCaller& caller, const std::function<bool()>& done,
               int timeoutMs);
void SendToDoor(PtyCaller& caller, const std::string& bytes);
// Hangs up: closes the caller's side.
void HangUp(PtyCaller& caller);
// Waits for the door to end; its exit code, or -1 when it does not end in
// time (it is killed then) or ends by a signal.
int WaitForDoorExit(PtyCaller& caller, int timeoutMs = 10000);
void ClosePty(PtyCaller& caller);

// The environment of tests/caller_terminal in a pane, as a terminal of
// `kind` ("ansi-bbs", "xterm", "utf8", "xterm.js", "xterm.js-utf8"); with
// `xtermJsBeside`, xterm.js is a second screen beside the pane, its
// picture in the terminal's directory (XtermJsPicture).
std::map<std::string, std::string> CallerTerminalEnv(
    const std::string& kind, bool xtermJsBeside = false);
// Why xterm.js cannot run on this machine ("" when it can): it needs node
// and tests/xtermjs/node_modules.
std::string XtermJsMissing();
// The picture of xterm.js beside the pane of the terminal in `dir`, as it
// stands ("" before its first drawing): "cursor X,Y", then the 25 rows
// with their colours, as tmux's capture-pane -e writes them.
std::string XtermJsPicture(const std::string& dir);

// The bytes with ANSI escape sequences removed, for reading texts.
std::string StripAnsi(const std::string& bytes);
// The colour in which the caller's terminal writes each character of the
// first `text` among the bytes' texts, in the door's full form ("1;32;40":
// bold or not, blink and reverse when on, foreground, background); empty
// when the text is not there.  Colours are read from the terminal's state,
// not from the form of the sequences that set it.
std::vector<std::string> ColoursOf(const std::string& bytes,
                                   const std::string& text);

}  // namespace keld::test
