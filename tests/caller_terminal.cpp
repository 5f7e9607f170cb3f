// caller_terminal: the caller's terminal program of the process tests.  It
// runs in a tmux pane and joins the pane's terminal to a fresh
// pseudo-terminal whose other side is the door's line, as a caller's
// terminal program joins his screen and keyboard to the modem:
//
//   caller_terminal DIR
//
// DIR/LINE      the line's device path (the slave side), written once the
//               pair is open: a door is pointed at it through HOST.CFG
//               (COM1=...) or gets it as standard input and output
// DIR/RECEIVED  where downloads land
// DIR/line.rec  every byte the door sent, Zmodem sessions included
// DIR/events    two lines per Zmodem session: "start N at B", then
//               "end N ok at B" once the receiver acknowledged the sender's
//               end of session (every file of it is complete then), or
//               "end N failed S at B"; B counts the bytes the terminal had
//               written to its screen by then, so a reader of the screen
//               knows what was shown before and what after a session (and
//               the monotonic clock in milliseconds, for reading a log)
// DIR/rz.log    what rz reported
//
// What the door sends is shown as a BBS caller's terminal shows it: CP437
// bytes (the glyphs of control bytes too) become their Unicode
// characters, escape sequences pass through
// (form feed and ESC [ 2 J also put the cursor home, as ANSI.SYS did).
// With CALLER_TERMINAL_KIND=xterm in the environment it shows them as an
// xterm-type client (PuTTY, any VT100 kind) does instead: form feed is a
// line feed and ESC [ 2 J clears without moving the cursor.  With
// CALLER_TERMINAL_KIND=utf8 it is such a client set to UTF-8: the line's
// bytes reach the pane as they are (a control byte is no glyph then).
// Keys typed in the pane go to the door byte by byte (the pane's terminal
// is raw).  With CALLER_TERMINAL_KIND=xterm.js the screen is xterm.js, the
// terminal web BBS clients embed, run by the node script
// CALLER_TERMINAL_XTERMJS (tests/xtermjs/terminal.js): the line's bytes
// go to it decoded as for the xterm kind (CP437 to Unicode, as those
// clients decode), it draws its screen in the pane, and what it answers
// (its cursor position) goes back to the line; xterm.js-utf8 is such a
// client that hands the terminal the line's bytes as they are (UTF-8).
// With CALLER_TERMINAL_XTERMJS set for another kind, xterm.js is a second
// screen beside the pane: it gets what the pane gets, its answers are
// dropped (the pane's terminal answers), and its screen is kept in
// DIR/xterm.js as a picture (see tests/xtermjs/terminal.js).
// When the door starts a Zmodem send (the sender's ZRQINIT
// header "**" ZDLE "B00") the line is handed to lrzsz rz, through a socket
// the relay feeds, until the session is over; then the relay shows the
// line again.  The session counts as ended well only as a strict receiver
// (a web terminal's) ends it: once rz has answered the sender's ZFIN, the
// next two bytes on the line must be the sender's "OO".  Anything else
// there, or nothing within two seconds, ends it as "failed no OO" (what
// came instead goes to the screen), and an rz still waiting is killed.
//
// The line as a caller meets it behind a BBS, from the environment:
//   CALLER_TERMINAL_LATE_MS=N      each read of the line N ms after it
//                                  became readable (a loaded relay)
//   CALLER_TERMINAL_CRLF=1         every LF the door sends arrives as CR LF
//                                  (a BBS's terminal layer)
//   CALLER_TERMINAL_REENCODE=1     every byte above 127 the door sends
//                                  arrives as the UTF-8 of its CP437
//                                  glyph, the bytes below as they are (a
//                                  BBS that decodes a door's output as
//                                  CP437 and encodes it again as UTF-8)
//   CALLER_TERMINAL_RECEIVER=zmodem.js
//                                  zmodem.js (the receiver of web
//                                  terminals) instead of rz: the node
//                                  script CALLER_TERMINAL_ZMODEMJS gets the
//                                  whole line and writes DIR/events itself
//                                  (tests/zmodemjs/receiver.js); with
//                                  CALLER_TERMINAL_ZFIN_REPEATS=N it says
//                                  its ZFIN N more times after each
//                                  session, 100 ms apart
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/host/test_pty.h"

namespace {

// The sender's ZRQINIT and a ZFIN header, both in hex form.
const std::string kZrqinit = std::string("**\x18") + "B00";
const std::string kZfin = std::string("**\x18") + "B08";

// Unicode code points of the CP437 glyphs of control bytes 1 to 31; 0
// marks the bytes a BBS terminal acts on (bell, back space, tab, line
// feed, form feed, carriage return, escape).
const char16_t kCp437Low[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0,
    0,      0,      0,      0x2642, 0,      0,      0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0,      0x221F, 0x2194, 0x25B2, 0x25BC};

// Unicode code points of CP437 bytes 128 to 255.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

struct Terminal {
  std::string dir;
  int master = -1;
  int record = -1;
  int sessions = 0;
  size_t shownBytes = 0;       // written to the screen so far
  std::string pending;         // line bytes that may be the start of a ZRQINIT
  bool xterm = false;          // shows as an xterm-type client, not ANSI-BBS
  bool utf8 = false;           // ... set to UTF-8
  int lateMs = 0;              // CALLER_TERMINAL_LATE_MS
  bool crLf = false;           // CALLER_TERMINAL_CRLF
  bool reencode = false;       // CALLER_TERMINAL_REENCODE
  int screen = STDOUT_FILENO;  // where what is shown goes
  int answers = -1;  // what the screen answers, for the line (xterm.js)
  int beside = -1;   // a second screen that is shown the same (xterm.js)
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  return WriteAll(fd, data.data(), data.size());
}

void AppendEvent(const Terminal& t, const std::string& line) {
  int fd = open((t.dir + "/events").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  WriteAll(fd, line + " at " + std::to_string(t.shownBytes) + " (" +
                   std::to_string(ms) + " ms)\n");
  close(fd);
}

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// What the line brings now, as the caller's side gets it: read late, with
// every LF turned into CR LF, and re-encoded, as the terminal's settings
// say (the record keeps what the door sent).  False when the line has
// ended.
bool ReadLine(Terminal& t, std::string& bytes) {
  if (t.lateMs > 0) usleep(static_cast<useconds_t>(t.lateMs) * 1000);
  char buffer[8192];
  ssize_t n;
  do {
    n = read(t.master, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  WriteAll(t.record, buffer, static_cast<size_t>(n));
  bytes.clear();
  for (ssize_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(buffer[i]);
    if (t.crLf && c == '\n') bytes += '\r';
    if (t.reencode && c >= 0x80)
      AppendUtf8(bytes, kCp437High[c - 0x80]);
    else
      bytes += buffer[i];
  }
  return true;
}

// Where the escape sequence being shown stands: its bytes so far.
std::string escape;

// Shows line bytes in the pane, as a BBS caller's terminal does: form
// feed and ESC [ 2 J clear the screen and put the cursor home (the pane,
// like every VT100-style terminal, would leave the cursor where it was).
// As an xterm-type client they reach the pane as they are.
void Show(Terminal& t, const std::string& bytes) {
  const bool ansiBbs = !t.xterm;
  std::string out;
  for (unsigned char c : bytes) {
    if (!escape.empty()) {
      escape += static_cast<char>(c);
      const bool introducer = escape.size() == 2 && c == '[';
      if (!introducer && (escape.size() == 2 || (c >= 0x40 && c <= 0x7E))) {
        out += escape;
        if (ansiBbs && escape == "\x1b[2J") out += "\x1b[H";
        escape.clear();
      }
      continue;
    }
    if (c == 0x1B) {
      escape = "\x1b";
    } else if (c == 0x0C) {
      out += ansiBbs ? "\x1b[2J\x1b[H" : "\f";
    } else if (t.utf8 || (c < 0x20 && kCp437Low[c] == 0) ||
               (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, c < 0x20    ? kCp437Low[c]
                      : c == 0x7F ? 0x2302
                                  : kCp437High[c - 0x80]);
    }
  }
  WriteAll(t.screen, out);
  if (t.beside >= 0) WriteAll(t.beside, out);
  t.shownBytes += out.size();
}

// One Zmodem session: rz on a socket, fed first with `opening` (the line
// bytes from the ZRQINIT on).  The bytes of the line that came after the
// session are left in t.pending.  False when the line ended.
bool ReceiveSession(Terminal& t, const std::string& opening) {
  const int number = ++t.sessions;
  AppendEvent(t, "start " + std::to_string(number));
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return false;
  pid_t rz = fork();
  if (rz == 0) {
    if (chdir((t.dir + "/RECEIVED").c_str()) != 0) _exit(3);
    int log =
        open((t.dir + "/rz.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    if (log >= 0) dup2(log, 2);
    execlp("rz", "rz", "-b", "-v", static_cast<char*>(nullptr));
    _exit(4);
  }
  close(pair[1]);
  WriteAll(pair[0], opening);

  bool lineOpen = true;
  bool acknowledged = false;  // rz has answered the sender's ZFIN
  bool closed = false;        // ... and the sender's "OO" followed
  int oLeft = 2;              // the "OO" that must follow
  std::string fromRz;         // rz's output, to see its ZFIN
  std::string after;          // line bytes that belong to the screen
  char buffer[8192];
  for (;;) {
    pollfd p[2] = {{t.master, POLLIN, 0}, {pair[0], POLLIN, 0}};
    // Once acknowledged, the "OO" has this long to come.
    int ready = poll(p, 2, acknowledged ? 2000 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p[0].revents) {
      std::string bytes;
      if (!ReadLine(t, bytes)) {
        lineOpen = false;
        break;
      }
      if (!acknowledged) {
        WriteAll(pair[0], bytes);
      } else {
        size_t used = 0;
        while (used < bytes.size() && oLeft > 0 && bytes[used] == 'O') {
          ++used;
          --oLeft;
        }
        if (used > 0) WriteAll(pair[0], bytes.substr(0, used));
        closed = oLeft == 0;
        if (closed || used < bytes.size()) {
          after = bytes.substr(used);
          break;
        }
      }
    }
    if (p[1].revents) {
      ssize_t n = read(pair[0], buffer, sizeof buffer);
      if (n <= 0) break;  // rz has ended
      if (!WriteAll(t.master, buffer, static_cast<size_t>(n))) {
        lineOpen = false;
        break;
      }
      fromRz.append(buffer, static_cast<size_t>(n));
      if (fromRz.find(kZfin) != std::string::npos) acknowledged = true;
    }
  }
  // rz ends by itself once the session is over; one that still waits
  // (for an "OO" that was lost) is killed outright: its handler for
  // catchable signals prints, and a signal that comes while rz is printing
  // its own last words deadlocks it.
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 2000 && ended == 0; waited += 10) {
    ended = waitpid(rz, &status, WNOHANG);
    if (ended == 0) usleep(10000);
  }
  if (ended == 0) {
    kill(rz, SIGKILL);
    waitpid(rz, &status, 0);
  }
  close(pair[0]);
  if (closed) {
    AppendEvent(t, "end " + std::to_string(number) + " ok");
  } else if (acknowledged) {
    AppendEvent(t, "end " + std::to_string(number) + " failed no OO");
  } else {
    AppendEvent(t, "end " + std::to_string(number) + " failed " +
                       std::to_string(status));
  }
  t.pending = after;
  return lineOpen;
}

// Line bytes to the screen, up to a ZRQINIT; a tail that may begin one is
// kept back.  True when a ZRQINIT was found: t.pending then starts with it.
bool ShowUpToZmodem(Terminal& t) {
  const size_t at = t.pending.find(kZrqinit);
  if (at != std::string::npos) {
    Show(t, t.pending.substr(0, at));
    t.pending.erase(0, at);
    return true;
  }
  size_t keep = 0;
  for (size_t n = kZrqinit.size() - 1; n > 0; --n) {
    if (t.pending.size() >= n &&
        t.pending.compare(t.pending.size() - n, n, kZrqinit, 0, n) == 0) {
      keep = n;
      break;
    }
  }
  Show(t, t.pending.substr(0, t.pending.size() - keep));
  t.pending.erase(0, t.pending.size() - keep);
  return false;
}

// The whole call with zmodem.js as the receiver: the line (as the caller's
// side gets it) goes to the node script, its answers back to the line,
// and what it would show to the screen.  Keys go to the line.
void RunWithZmodemJs(Terminal& t, const char* script) {
  int pair[2], shown[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      pipe2(shown, O_CLOEXEC) != 0)
    return;
  pid_t node = fork();
  if (node == 0) {
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(shown[1], 3);
    execlp("node", "node", script, t.dir.c_str(), static_cast<char*>(nullptr));
    _exit(4);
  }
  close(pair[1]);
  close(shown[1]);
  char buffer[8192];
  for (;;) {
    pollfd p[4] = {{t.master, POLLIN, 0},
                   {STDIN_FILENO, POLLIN, 0},
                   {pair[0], POLLIN, 0},
                   {shown[0], POLLIN, 0}};
    int ready = poll(p, 4, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (p[0].revents) {
      std::string bytes;
      if (!ReadLine(t, bytes)) break;
      WriteAll(pair[0], bytes);
    }
    if (p[1].revents) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      if (!WriteAll(t.master, buffer, static_cast<size_t>(n))) break;
    }
    if (p[2].revents) {
      ssize_t n = read(pair[0], buffer, sizeof buffer);
      if (n <= 0) break;
      if (!WriteAll(t.master, buffer, static_cast<size_t>(n))) break;
    }
    if (p[3].revents) {
      ssize_t n = read(shown[0], buffer, sizeof buffer);
      if (n <= 0) break;
      Show(t, std::string(buffer, static_cast<size_t>(n)));
    }
  }
  // The script ends at the end of its input, with what it still shows.
  shutdown(pair[0], SHUT_WR);
  ssize_t n;
  while ((n = read(shown[0], buffer, sizeof buffer)) > 0)
    Show(t, std::string(buffer, static_cast<size_t>(n)));
  int status = 0;
  waitpid(node, &status, 0);
  close(pair[0]);
  close(shown[0]);
}

// xterm.js as the screen: the node script reads what is shown, draws in
// the pane itself and answers on a pipe.  Beside the pane instead, it
// draws into DIR/xterm.js and its answers go nowhere.  False when it
// cannot start.
bool StartXtermJs(Terminal& t, const char* script, bool beside) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  const std::string picture = t.dir + "/xterm.js";
  pid_t node = fork();
  if (node < 0) return false;
  if (node == 0) {
    const int pane = fcntl(STDOUT_FILENO, F_DUPFD, 10);
    dup2(in[0], 0);
    if (beside) {
      const int nowhere = open("/dev/null", O_WRONLY);
      dup2(nowhere, 1);
      execlp("node", "node", script, picture.c_str(),
             static_cast<char*>(nullptr));
    } else {
      dup2(out[1], 1);
      dup2(pane, 3);
      execlp("node", "node", script, static_cast<char*>(nullptr));
    }
    _exit(4);
  }
  close(in[0]);
  close(out[1]);
  if (beside) {
    close(out[0]);
    t.beside = in[1];
  } else {
    t.screen = in[1];
    t.answers = out[0];
  }
  return true;
}

int EnvNumber(const char* name) {
  const char* value = getenv(name);
  return value ? atoi(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: caller_terminal DIR\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  Terminal t;
  t.dir = argv[1];
  const char* kind = getenv("CALLER_TERMINAL_KIND");
  const std::string kindName = kind != nullptr ? kind : "";
  const bool xtermJs = kindName == "xterm.js" || kindName == "xterm.js-utf8";
  t.utf8 = kindName == "utf8" || kindName == "xterm.js-utf8";
  t.xterm = t.utf8 || xtermJs || kindName == "xterm";
  t.lateMs = EnvNumber("CALLER_TERMINAL_LATE_MS");
  t.crLf = EnvNumber("CALLER_TERMINAL_CRLF") == 1;
  t.reencode = EnvNumber("CALLER_TERMINAL_REENCODE") == 1;
  const char* receiver = getenv("CALLER_TERMINAL_RECEIVER");
  const char* script = getenv("CALLER_TERMINAL_ZMODEMJS");
  const bool zmodemJs =
      receiver != nullptr && strcmp(receiver, "zmodem.js") == 0;
  if (zmodemJs && script == nullptr) {
    fprintf(stderr, "caller_terminal: CALLER_TERMINAL_ZMODEMJS not set\n");
    return 2;
  }
  const char* xtermScript = getenv("CALLER_TERMINAL_XTERMJS");
  if (xtermJs && xtermScript == nullptr) {
    fprintf(stderr, "caller_terminal: CALLER_TERMINAL_XTERMJS not set\n");
    return 2;
  }
  if (xtermScript != nullptr && !StartXtermJs(t, xtermScript, !xtermJs)) {
    perror("caller_terminal: xterm.js");
    return 1;
  }
  // One slave descriptor stays open, so the line does not read as hung up
  // between the door's calls or before the door has opened it.
  const keld::TestPty pty = keld::OpenTestPty(true);
  if (pty.master < 0) {
    perror("caller_terminal: pseudo-terminal");
    return 1;
  }
  t.master = pty.master;
  const std::string slave = pty.slavePath;
  int keep = pty.slave;
  t.record = open((t.dir + "/line.rec").c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  mkdir((t.dir + "/RECEIVED").c_str(), 0755);
  {
    const std::string temp = t.dir + "/LINE.new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteAll(fd, slave + "\n")) return 1;
    close(fd);
    if (rename(temp.c_str(), (t.dir + "/LINE").c_str()) != 0) return 1;
  }

  struct termios pane;
  const bool paneIsTerminal = tcgetattr(STDIN_FILENO, &pane) == 0;
  if (paneIsTerminal) {
    struct termios raw = pane;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }

  char buffer[8192];
  bool lineOpen = !zmodemJs;
  if (zmodemJs) RunWithZmodemJs(t, script);
  while (lineOpen) {
    pollfd p[3] = {{t.master, POLLIN, 0},
                   {STDIN_FILENO, POLLIN, 0},
                   {t.answers, POLLIN, 0}};
    int ready = poll(p, t.answers >= 0 ? 3 : 2, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Nothing more came: a held-back tail was no ZRQINIT after all.
      Show(t, t.pending);
      t.pending.clear();
      continue;
    }
    if (p[0].revents) {
      std::string bytes;
      if (!ReadLine(t, bytes)) break;
      t.pending += bytes;
      while (lineOpen && ShowUpToZmodem(t)) {
        const std::string opening = t.pending;
        t.pending.clear();
        lineOpen = ReceiveSession(t, opening);
      }
    }
    if (p[1].revents) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      if (!WriteAll(t.master, buffer, static_cast<size_t>(n))) break;
    }
    if (t.answers >= 0 && p[2].revents) {
      ssize_t n = read(t.answers, buffer, sizeof buffer);
      if (n <= 0) break;
      if (!WriteAll(t.master, buffer, static_cast<size_t>(n))) break;
    }
  }
  if (t.answers >= 0 || t.beside >= 0) {
    // xterm.js draws its last screen and ends.
    close(t.answers >= 0 ? t.screen : t.beside);
    while (t.answers >= 0 && read(t.answers, buffer, sizeof buffer) > 0) {
    }
    if (t.answers >= 0) close(t.answers);
    wait(nullptr);
  }
  if (paneIsTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &pane);
  close(keep);
  close(t.master);
  return 0;
}
