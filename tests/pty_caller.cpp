/*
 * Runs a door program against a pseudo-terminal and plays the caller at its master end.
 * OpenCallerPty fills a PtyCaller, StartDoorProcess forks the door, and the waiting functions pull
 * output through Drain into `received`, which only grows, so searches cover the whole call.
 * Reading happens only inside those waits; no background thread empties the line. ClosePty ends
 * the door first and then closes the descriptors. The remaining functions work on plain text: they
 * strip or interpret escape sequences and prepare or read the caller terminal's xterm.js side.
 */
#include "tests/pty_caller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/host/child_process.h"
#include "common/host/test_pty.h"

namespace keld::test {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
      .count();
}

// Only the first poll may wait `waitMs`; after a read the wait drops to 0, so the loop takes what
// is already there and returns. End of file or a read error just ends the loop.
void Drain(PtyCaller& caller, int waitMs) {
  if (caller.master < 0) return;
  struct pollfd p = {caller.master, POLLIN, 0};
  while (poll(&p, 1, waitMs) > 0) {
    char buffer[4096];
    ssize_t n = read(caller.master, buffer, sizeof buffer);
    if (n <= 0) break;
    caller.received.append(buffer, static_cast<size_t>(n));
    waitMs = 0;
  }
}

}  // namespace

bool OpenCallerPty(PtyCaller& caller) {
  // Keep one slave descriptor open so the pty does not report a hang-up
  // before the door has opened its side.
  const TestPty pty = OpenTestPty(true);
  caller.master = pty.master;
  caller.slavePath = pty.slavePath;
  caller.slaveFd = pty.slave;
  return pty.master >= 0;
}

// True means only that the fork worked. A failed chdir, slave open or exec shows up later as exit
// code 127 from WaitForDoorExit.
bool StartDoorProcess(PtyCaller& caller, const std::string& dir,
                      const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      bool onStdio) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // TIOCSCTTY below needs a session leader without a controlling terminal, which setsid
    // provides.
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int in, out;
    if (onStdio) {
      int fd = open(caller.slavePath.c_str(), O_RDWR);
      if (fd < 0) _exit(127);
      ioctl(fd, TIOCSCTTY, 0);
      in = out = fd;
    } else {
      in = out = open("/dev/null", O_RDWR);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, and a relative argv[0] is resolved from `dir`, since chdir has
    // already happened.
    execv(args[0], args.data());
    _exit(127);
  }
  caller.pid = pid;
  return true;
}

// Text received before the call also counts, so waiting again for a repeated prompt returns at
// once.
bool WaitForOutput(PtyCaller& caller, const std::string& text, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    if (caller.received.find(text) != std::string::npos) return true;
    int64_t left = end - NowMs();
    if (left <= 0) return false;
    Drain(caller, static_cast<int>(left < 50 ? left : 50));
  }
}

bool ReadUntil(PtyCaller& caller, const std::function<bool()>& done,
               int timeoutMs) {
  const int64_t end = NowMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    const int64_t left = end - NowMs();
    if (left <= 0) return done();
    const int step = static_cast<int>(left < 25 ? left : 25);
    if (caller.master >= 0)
      Drain(caller, step);
    else
      poll(nullptr, 0, step);  // nothing to read: only the time passes
  }
}

// write may take only part of the bytes, so the loop goes on from `done`; an error ends it
// silently.
void SendToDoor(PtyCaller& caller, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(caller.master, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void HangUp(PtyCaller& caller) {
  if (caller.slaveFd >= 0) close(caller.slaveFd);
  caller.slaveFd = -1;
  if (caller.master >= 0) close(caller.master);
  caller.master = -1;
}

int WaitForDoorExit(PtyCaller& caller, int timeoutMs) {
  // Once the door has been reaped, pid is -1 and a further call returns the stored status.
  if (caller.pid < 0) return caller.exitStatus;
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    // Keeps emptying the line, because a door blocked on a full pty buffer would never exit.
    Drain(caller, 0);
    int status = 0;
    pid_t r = waitpid(caller.pid, &status, WNOHANG);
    if (r == caller.pid) {
      caller.pid = -1;
      caller.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Picks up what the door wrote between the previous drain and its exit.
      Drain(caller, 0);
      return caller.exitStatus;
    }
    if (NowMs() > end) {
      kill(caller.pid, SIGKILL);
      waitpid(caller.pid, &status, 0);
      caller.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ClosePty(PtyCaller& caller) {
  // Must precede HangUp, as the drain needs the master open. With a timeout of 0, a door still
  // running is killed after roughly one 20 ms sleep.
  if (caller.pid > 0) WaitForDoorExit(caller, 0);
  HangUp(caller);
}

std::string StripAnsi(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Steps over ESC and '[' first, since '[' itself lies in the '@' to '~' range that ends a
      // sequence. `i` stops on the final byte and the loop's ++i passes it; a sequence cut off at
      // the end swallows the rest.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

std::vector<std::string> ColoursOf(const std::string& bytes,
                                   const std::string& text) {
  bool bold = false, blink = false, reverse = false;
  int fg = 7, bg = 0;
  // `seen` and `colours` grow together, one entry per visible byte, so an offset in one is valid
  // in the other.
  std::string seen;
  std::vector<std::string> colours;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~'))
        ++end;
      if (end < bytes.size() && bytes[end] == 'm') {
        std::string params = bytes.substr(i + 2, end - i - 2);
        size_t at = 0;
        for (;;) {
          size_t semi = params.find(';', at);
          const std::string item = params.substr(at, semi - at);
          // An empty parameter counts as 0, so ESC[m resets. For "0;1;32" the passes reset, set
          // bold and set fg to 2, giving "1;32;40" for the bytes that follow.
          const int n = item.empty() ? 0 : std::atoi(item.c_str());
          if (n == 0) {
            bold = blink = reverse = false;
            fg = 7;
            bg = 0;
          } else if (n == 1) {
            bold = true;
          } else if (n == 5) {
            blink = true;
          } else if (n == 7) {
            reverse = true;
          } else if (n >= 30 && n <= 37) {
            fg = n - 30;
          } else if (n >= 40 && n <= 47) {
            bg = n - 40;
          }
          if (semi == std::string::npos) break;
          at = semi + 1;
        }
      }
      // Sequences other than 'm' are skipped without effect, so text on either side of a cursor
      // move is adjacent in `seen`.
      i = end;
      continue;
    }
    seen += bytes[i];
    std::string colour = bold ? "1" : "0";
    if (blink) colour += ";5";
    if (reverse) colour += ";7";
    colour += ";3" + std::to_string(fg) + ";4" + std::to_string(bg);
    colours.push_back(colour);
  }
  const size_t at = seen.find(text);
  if (at == std::string::npos) return {};
  return {colours.begin() + static_cast<long>(at),
          colours.begin() + static_cast<long>(at + text.size())};
}

std::map<std::string, std::string> CallerTerminalEnv(const std::string& kind,
                                                     bool xtermJsBeside) {
  std::map<std::string, std::string> env = {{"TERM", "tmux-256color"},
                                            {"CALLER_TERMINAL_KIND", kind}};
  if (xtermJsBeside || kind == "xterm.js" || kind == "xterm.js-utf8")
    env["CALLER_TERMINAL_XTERMJS"] =
        std::string(KELD_SOURCE_DIR) + "/tests/xtermjs/terminal.js";
  return env;
}

std::string XtermJsMissing() {
  if (FindProgram("node").empty()) return "node missing";
  if (!std::filesystem::exists(std::string(KELD_SOURCE_DIR) +
                               "/tests/xtermjs/node_modules/@xterm/headless"))
    return "tests/xtermjs/node_modules missing (scripts/install-deps)";
  return "";
}

std::string XtermJsPicture(const std::string& dir) {
  // If the file cannot be opened nothing is copied, and the result is the empty string.
  std::ifstream in(dir + "/xterm.js", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace keld::test
