// A scripted caller on a pseudo-terminal, for the benchmark's door cases:
//
//   keld_bench_pty page   KELDOOR BOARD CD SAVEFILE
//       logs in, picks CD number CD and its first directory, and presses
//       Enter at every page prompt of the file list until its last page;
//       the bytes of that paging are kept in SAVEFILE for the reference,
//       and where each page ends in SAVEFILE.pages
//   keld_bench_pty search KELDOOR BOARD CD TEXT [SAVEFILE]
//       logs in, picks CD number CD, starts the text search for TEXT and
//       presses Enter at every result page until the end of the search
//       (its bytes kept in SAVEFILE when one is given)
//   keld_bench_pty login  KELDOOR BOARD
//       starts the door and stops at the first page of the CD list
//   keld_bench_pty idle   KELDOOR BOARD SECONDS
//       starts the door with its clock at the real rate, and once it waits
//       at the first page of the CD list counts how often it wakes (its
//       context switches, voluntary and not) over SECONDS
//   keld_bench_pty browse KELDOOR BOARD CD DIR
//       logs in, picks CD number CD and its directory number DIR, and
//       hangs up at the first page of the file list (its peak memory is
//       what a list of that length costs)
//   keld_bench_pty pages  FILE
//       the pager's stand-in: a program that writes each page of FILE
//       (the bytes `page` kept, cut where FILE.pages says) in one write
//       when the caller's Enter arrives, driven by the same caller
//
// Every mode but idle prints one line
//
//   SECONDS MAXRSS_KB BYTES PROMPTS CPU_SECONDS SIMPLE_BYTES
//
// SECONDS the measured stretch (page: from the choice of the directory to
// the prompt of the last page; search: from the Enter after the text to
// the prompt of the last result page; login: from the start to the CD
// list's question; browse: from the choice of the directory to its first
// page's prompt; cat: the whole run; page, search and pages without the
// caller's own look for the first page's end, the 5 ms of quiet line he
// waits after its last byte while the door sits at its prompt), BYTES what
// the caller received in
// it, PROMPTS the page prompts answered, CPU_SECONDS the door's processor
// time (login and browse: up to that question or prompt; page and search:
// the whole call, user and system; pages: 0), MAXRSS_KB the program's
// peak memory (the door's: its own high-water mark at the end of the
// stretch, read from /proc, without the children it ran),
// SIMPLE_BYTES (page and search; 0 otherwise) what a simple encoder sends
// for the same changes of screen: the caller's screen is drawn from the
// bytes received, and from each screen the caller answered to the next
// the encoder writes, for every row that changed, one cursor move to the
// row's first changed cell, the cells up to its last change with a colour
// sequence (fewest parts) only where the colour changes, and erase to the
// end of the line for trailing blanks; then it puts the cursor where the
// door left it.  The door runs in BOARD with COM1 on the
// pseudo-terminal (HOST.CFG is written from BOARD/HOST.IN plus that line;
// BOARD's DOOR.SYS names COM1) and /dev/null as its own standard input and
// output, so its local picture stays in memory.  A step that does not come
// within a minute ends the run with exit code 1 and what was received on
// standard error.
//
// idle prints "SECONDS MAXRSS_KB WAKEUPS CPU_SECONDS": the stretch
// watched, the door's peak memory, its wake-ups and its processor time
// in that stretch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/host/test_pty.h"
#include "door/framework/local_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStepTimeoutMs = 60000;
// The main menu and the first page of the browser and of the search
// results show the minutes left right before they ask.
constexpr char kPrompt[] = "min. left >";

struct Session {
  int master = -1;
  int slave = -1;  // held open so the line is never hung up early
  std::string slavePath;
  pid_t pid = -1;
  std::string received;
  std::vector<size_t> answered;  // received.size() at each page's Enter
  // Seconds the caller waited, after the first page's last byte, to be
  // sure that page had ended: the door (or the stand-in) sat at its prompt
  // meanwhile, so they are not part of the measured stretch.
  double quietWait = 0;
  struct rusage usage {};
  bool exited = false;
};

[[noreturn]] void Fail(const Session& s, const std::string& what) {
  std::fprintf(
      stderr, "keld_bench_pty: %s\n--- received (last 2000 bytes):\n%s\n",
      what.c_str(),
      s.received.substr(s.received.size() > 2000 ? s.received.size() - 2000 : 0)
          .c_str());
  if (s.pid > 0 && !s.exited) kill(s.pid, SIGKILL);
  std::exit(1);
}

bool OpenPty(Session& s) {
  const keld::TestPty pty = keld::OpenTestPty(true);
  s.master = pty.master;
  s.slave = pty.slave;
  s.slavePath = pty.slavePath;
  return pty.master >= 0;
}

// Reads what has arrived, waiting up to waitMs for the first bytes.
// False when the other side has gone (every slave closed).
bool Pump(Session& s, int waitMs) {
  struct pollfd p = {s.master, POLLIN, 0};
  int ready = poll(&p, 1, waitMs);
  if (ready <= 0) return true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(s.master, buffer, sizeof buffer);
    if (n > 0) {
      s.received.append(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Waits until `text` has arrived at or after `from`; its position.
size_t WaitFor(Session& s, const std::string& text, size_t from) {
  const auto end = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
  size_t scanned = from;
  for (;;) {
    size_t at = s.received.find(text, scanned);
    if (at != std::string::npos) return at;
    if (s.received.size() >= text.size())
      scanned = std::max(scanned, s.received.size() - text.size() + 1);
    if (Clock::now() > end) Fail(s, "no \"" + text + "\" in time");
    if (!Pump(s, 50)) Fail(s, "the door hung up before \"" + text + "\"");
  }
}

void Send(Session& s, const std::string& bytes) {
  if (write(s.master, bytes.data(), bytes.size()) !=
      static_cast<ssize_t>(bytes.size()))
    Fail(s, "cannot type on the line");
}

pid_t Start(const std::string& dir, const std::vector<std::string>& argv,
            int outFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(outFd >= 0 ? outFd : null, 1);
  dup2(null, 2);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Waits for the program's end (killed after the step time), reading on.
void Reap(Session& s) {
  const auto end = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = wait4(s.pid, &status, WNOHANG, &s.usage);
    if (r == s.pid) {
      s.exited = true;
      return;
    }
    if (Clock::now() > end) {
      kill(s.pid, SIGKILL);
      wait4(s.pid, &status, 0, &s.usage);
      s.exited = true;
      Fail(s, "the door did not end");
    }
    if (s.master >= 0) {
      if (!Pump(s, 20)) {
        close(s.master);
        s.master = -1;
      }
    } else {
      usleep(20000);
    }
  }
}

// Processor time of the process so far, from the scheduler's nanosecond
// account of each of its threads.
// The door has one thread, so its main thread's account is all of it.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" +
                     std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  return stat >> ns ? static_cast<double>(ns) / 1e9 : 0;
}

// True once the process sleeps (it waits for the caller's key).
bool Sleeping(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)),
                  std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() &&
         all[close + 2] == 'S';
}

// The door's own peak resident size so far (VmHWM), while it still runs:
// what wait4 gives at its end counts in the largest child it waited for
// too (the Zmodem sender, which maps the whole file it sends).
long OwnPeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void StartDoor(Session& s, const std::string& keldoor, const std::string& board,
               const char* rate = "20") {
  if (!OpenPty(s)) Fail(s, "no pseudo-terminal");
  // HOST.CFG is the board's HOST.IN and COM1 on this run's line.
  std::ifstream in(board + "/HOST.IN", std::ios::binary);
  std::ofstream out(board + "/HOST.CFG", std::ios::binary | std::ios::trunc);
  out << in.rdbuf() << "COM1=" << s.slavePath << "\n";
  out.close();
  if (!out) Fail(s, "cannot write " + board + "/HOST.CFG");
  setenv("KELD_CLOCK", "2026-12-22 10:00:00", 1);
  setenv("KELD_CLOCK_RATE", rate, 1);
  s.pid = Start(board, {keldoor, "DOOR.CFG"}, -1);
  if (s.pid < 0) Fail(s, "cannot start the door");
}

// The first page of the CD list at log-in: its question comes after the
// page's footer.
size_t WaitForCdList(Session& s) {
  const auto end = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
  for (;;) {
    size_t at = s.received.find("<Total CDs:");
    if (at == std::string::npos) at = s.received.find("<End of List>");
    if (at != std::string::npos) return at;
    if (Clock::now() > end) Fail(s, "no CD list in time");
    if (!Pump(s, 20)) Fail(s, "the door hung up before the CD list");
  }
}

// From the CD list to the main menu with CD number `cd`.
size_t ChooseCd(Session& s, const std::string& cd) {
  size_t at = WaitForCdList(s);
  Send(s, cd + "\r");
  return WaitFor(s, kPrompt, at);
}

// --- the simple encoder -------------------------------------------------

// The caller's screen drawn from his bytes: 25 rows, all of them one
// window, so that rows 24 and 25 are drawn where the door puts them.
struct CallerScreen {
  CallerScreen() {
    keld::InitLocalScreen(screen);
    screen.windows[0].bottom = keld::kScreenRows;
  }
  void See(std::string_view bytes) { keld::ScreenWrite(screen, 1, bytes); }
  keld::LocalScreen screen;
};

bool SameScreen(const keld::LocalScreen& a, const keld::LocalScreen& b) {
  for (int r = 0; r < keld::kScreenRows; ++r)
    for (int c = 0; c < keld::kScreenColumns; ++c)
      if (!(a.cells[r][c] == b.cells[r][c])) return false;
  return true;
}

// Enter at every prompt until the prompt of the page that shows `last`
// (the footer of the final page): where that page ends, and the count of
// prompts answered.  The first page ends with the minutes left; a later
// page is there once the door has put the cursor back at that prompt with
// the screen changed, as the minutes are drawn again only where they
// change.
size_t AnswerPages(Session& s, size_t from, const std::string& last,
                   int& prompts) {
  WaitFor(s, kPrompt, from);
  // The move to the prompt comes with the minutes, or right behind them:
  // the first page has ended once the line stays quiet for 5 ms.
  auto lastByte = Clock::now();
  for (size_t had = 0; had != s.received.size();) {
    had = s.received.size();
    if (!Pump(s, 5)) Fail(s, "the door hung up at its first page");
    if (s.received.size() != had) lastByte = Clock::now();
  }
  s.quietWait += std::chrono::duration<double>(Clock::now() - lastByte).count();
  CallerScreen screen;
  screen.See(s.received);
  size_t seen = s.received.size();
  const int promptRow = screen.screen.windows[0].row;
  const int promptColumn = screen.screen.windows[0].column;
  size_t page = from;
  for (;;) {
    ++prompts;
    // Only this page's bytes are searched: the caller's own work must not
    // grow with the pages behind it.
    if (s.received.find(last, page) != std::string::npos) return seen;
    s.answered.push_back(seen);
    const keld::LocalScreen answered = screen.screen;
    page = seen;
    Send(s, "\r");
    const auto end = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    for (;;) {
      if (!Pump(s, 50)) Fail(s, "the door hung up before its next page");
      screen.See(std::string_view(s.received).substr(seen));
      seen = s.received.size();
      const keld::ScreenWindow& w = screen.screen.windows[0];
      if (w.row == promptRow && w.column == promptColumn &&
          !SameScreen(answered, screen.screen))
        break;
      if (Clock::now() > end) Fail(s, "no next page in time");
    }
  }
}

struct SimpleEncoder {
  int pen = -1;  // attribute the terminal writes in; -1 unknown
  size_t bytes = 0;

  static bool Blank(const keld::Cell& c) { return c.ch == ' ' || c.ch == 0; }
  // The same look: blanks need only the background.
  static bool Same(const keld::Cell& a, const keld::Cell& b) {
    if (Blank(a) && Blank(b)) return (a.attr & 0x70) == (b.attr & 0x70);
    return a == b;
  }
  void Move(int row, int column) {
    std::string m = "\x1b[" + std::to_string(row);
    if (column != 1) m += ";" + std::to_string(column);
    bytes += m.size() + 1;
  }
  // A colour sequence of the fewest parts from the pen to attr; a blank
  // needs only the background.
  void Colour(int attr, bool blank) {
    if (blank && pen >= 0) attr = (pen & ~0x70) | (attr & 0x70);
    if (pen == attr) return;
    std::string params;
    auto add = [&](int n) {
      if (!params.empty()) params += ';';
      params += std::to_string(n);
    };
    int from = pen;
    if (pen < 0 || ((pen & 8) && !(attr & 8)) ||
        ((pen & 0x80) && !(attr & 0x80))) {
      params = "0";
      from = 0x07;
    }
    if ((attr & 8) && !(from & 8)) add(1);
    if ((attr & 0x80) && !(from & 0x80)) add(5);
    if ((attr & 7) != (from & 7)) add(30 + (attr & 7));
    if ((attr & 0x70) != (from & 0x70)) add(40 + ((attr >> 4) & 7));
    bytes += 3 + params.size();
    pen = attr;
  }
  void Change(const keld::LocalScreen& was, const keld::LocalScreen& now) {
    for (int r = 0; r < keld::kScreenRows; ++r) {
      const keld::Cell* a = was.cells[r];
      const keld::Cell* b = now.cells[r];
      int first = -1, last = -1;
      for (int c = 0; c < keld::kScreenColumns; ++c)
        if (!Same(a[c], b[c])) {
          if (first < 0) first = c;
          last = c;
        }
      if (first < 0) continue;
      // Trailing blanks of one background.
      int tail = keld::kScreenColumns;
      while (tail > 0 && Blank(b[tail - 1]) &&
             (b[tail - 1].attr & 0x70) ==
                 (b[keld::kScreenColumns - 1].attr & 0x70))
        --tail;
      Move(r + 1, first + 1);
      const int stop = last >= tail ? tail : last + 1;
      for (int c = first; c < stop; ++c) {
        Colour(b[c].attr, Blank(b[c]));
        ++bytes;
      }
      if (last >= tail) {
        Colour(b[keld::kScreenColumns - 1].attr, true);
        bytes += 3;  // ESC [ K
      }
    }
    const keld::ScreenWindow& w = now.windows[0];
    Move(w.row, w.column);
  }
};

// The simple encoder's bytes for the screens the caller answered between
// `from` and `end` of what he received.
size_t SimpleBytes(const Session& s, size_t from, size_t end) {
  CallerScreen screen;
  screen.See(std::string_view(s.received).substr(0, from));
  keld::LocalScreen was = screen.screen;
  SimpleEncoder encoder;
  std::vector<size_t> cuts;
  for (size_t at : s.answered)
    if (at > from && at < end) cuts.push_back(at);
  cuts.push_back(end);
  size_t at = from;
  for (size_t cut : cuts) {
    screen.See(std::string_view(s.received).substr(at, cut - at));
    encoder.Change(was, screen.screen);
    was = screen.screen;
    at = cut;
  }
  return encoder.bytes;
}

void Leave(Session& s, size_t from) {
  WaitFor(s, kPrompt, from);
  Send(s, "R\r");
  Reap(s);
}

double UsageSeconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(double seconds, long maxrss, size_t bytes, int prompts, double cpu,
            size_t simple = 0) {
  std::printf("%.6f %ld %zu %d %.6f %zu\n", seconds, maxrss, bytes, prompts,
              cpu, simple);
}

// After the last page of a measured paging (`from` to `end`): the door's
// peak memory, Enter, the call left by "R", and the line, with the
// processor time of the whole call.
int ReportPaging(Session& s, size_t from, size_t end, double seconds,
                 int prompts) {
  const long peak = OwnPeakKb(s.pid);
  Send(s, "\r");
  Leave(s, end);
  Report(seconds, peak, end - from, prompts, UsageSeconds(s.usage),
         SimpleBytes(s, from, end));
  return 0;
}

// Hanging up ends the call the quickest way.
void HangUpAndReap(Session& s) {
  close(s.slave);
  s.slave = -1;
  close(s.master);
  s.master = -1;
  Reap(s);
}

// Once the CD list is out: until the door sleeps and sends nothing more,
// which is when it waits for the caller's answer.
void WaitAsleep(Session& s) {
  const auto end = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
  for (;;) {
    const size_t before = s.received.size();
    Pump(s, 20);
    if (s.received.size() == before && Sleeping(s.pid)) break;
    if (Clock::now() > end) Fail(s, "the door does not wait at the CD list");
  }
}

int Page(const std::string& keldoor, const std::string& board,
         const std::string& cd, const std::string& saveFile) {
  Session s;
  StartDoor(s, keldoor, board);
  size_t at = ChooseCd(s, cd);
  Send(s, "C\r");
  at = WaitFor(s, "<End of List>", at);
  const size_t from = s.received.size();
  const auto start = Clock::now();
  Send(s, "1\r");
  WaitFor(s, "<Total Lines:", from);
  int prompts = 0;
  const size_t end = AnswerPages(s, from, "<End of List>", prompts);
  const double seconds = Since(start) - s.quietWait;
  std::ofstream(saveFile, std::ios::binary)
      << s.received.substr(from, end - from);
  // Where each page the caller answered ends, for the stand-in.
  std::ofstream cuts(saveFile + ".pages");
  for (size_t at : s.answered)
    if (at > from && at < end) cuts << at - from << "\n";
  return ReportPaging(s, from, end, seconds, prompts);
}

int Search(const std::string& keldoor, const std::string& board,
           const std::string& cd, const std::string& text,
           const std::string& saveFile) {
  Session s;
  StartDoor(s, keldoor, board);
  size_t at = ChooseCd(s, cd);
  Send(s, "T\r");
  at = WaitFor(s, "to Search", at);
  const size_t from = s.received.size();
  const auto start = Clock::now();
  Send(s, text + "\r");
  int prompts = 0;
  const size_t end = AnswerPages(s, from, "<End of Search>", prompts);
  const double seconds = Since(start) - s.quietWait;
  if (!saveFile.empty())
    std::ofstream(saveFile, std::ios::binary)
        << s.received.substr(from, end - from);
  return ReportPaging(s, from, end, seconds, prompts);
}

int Browse(const std::string& keldoor, const std::string& board,
           const std::string& cd, const std::string& dir) {
  Session s;
  StartDoor(s, keldoor, board);
  size_t at = ChooseCd(s, cd);
  Send(s, "C\r");
  at = WaitFor(s, "<End of List>", at);
  const size_t from = s.received.size();
  const auto start = Clock::now();
  Send(s, dir + "\r");
  WaitFor(s, "<Total Lines:", from);
  WaitFor(s, kPrompt, from);
  const double seconds = Since(start);
  const double cpu = CpuSeconds(s.pid);
  const long peak = OwnPeakKb(s.pid);
  const size_t bytes = s.received.size() - from;
  HangUpAndReap(s);
  Report(seconds, peak, bytes, 1, cpu);
  return 0;
}

int Login(const std::string& keldoor, const std::string& board) {
  Session s;
  const auto start = Clock::now();
  StartDoor(s, keldoor, board);
  WaitForCdList(s);
  const double seconds = Since(start);
  WaitAsleep(s);
  const double cpu = CpuSeconds(s.pid);
  const long peak = OwnPeakKb(s.pid);
  const size_t bytes = s.received.size();
  HangUpAndReap(s);
  Report(seconds, peak, bytes, 0, cpu);
  return 0;
}

// The context switches of the process so far: each is a wake-up (or a
// preemption, which only a process awake can suffer).
long ContextSwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::atol(line.c_str() + line.find(':') + 1);
  }
  return total;
}

int Idle(const std::string& keldoor, const std::string& board,
         double watchSeconds) {
  Session s;
  StartDoor(s, keldoor, board, "1");
  WaitForCdList(s);
  WaitAsleep(s);
  const long switches = ContextSwitches(s.pid);
  const double cpu = CpuSeconds(s.pid);
  const auto start = Clock::now();
  const auto stop =
      start + std::chrono::milliseconds(static_cast<long>(watchSeconds * 1000));
  // Whatever the door sends meanwhile (its clock's minute) is read, as a
  // caller's terminal would.
  for (auto now = start; now < stop; now = Clock::now()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(stop - now);
    if (!Pump(s, static_cast<int>(left.count()) + 1))
      Fail(s, "the door hung up while it waited");
  }
  const double seconds = Since(start);
  const long wakeups = ContextSwitches(s.pid) - switches;
  const double idleCpu = CpuSeconds(s.pid) - cpu;
  const long peak = OwnPeakKb(s.pid);
  HangUpAndReap(s);
  std::printf("%.6f %ld %ld %.6f\n", seconds, peak, wakeups, idleCpu);
  return 0;
}

// The stand-in on the line: each page in one write, when a CR arrives.
[[noreturn]] void StandIn(int line, const std::vector<std::string>& pages) {
  for (const std::string& page : pages) {
    for (;;) {
      char key;
      const ssize_t n = read(line, &key, 1);
      if (n <= 0) _exit(n == 0 ? 0 : 1);
      if (key == '\r') break;
    }
    size_t done = 0;
    while (done < page.size()) {
      const ssize_t n = write(line, page.data() + done, page.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
  }
  _exit(0);
}

int Pages(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  std::vector<std::string> pages;
  std::ifstream cuts(file + ".pages");
  size_t at = 0;
  for (size_t cut; cuts >> cut && cut > at && cut <= all.size(); at = cut)
    pages.push_back(all.substr(at, cut - at));
  if (at < all.size()) pages.push_back(all.substr(at));
  Session s;
  if (pages.empty()) Fail(s, "no pages in " + file);
  if (!OpenPty(s)) Fail(s, "no pseudo-terminal");
  // Raw, as the door sets its line.
  struct termios raw;
  tcgetattr(s.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(s.slave, TCSANOW, &raw);
  s.pid = fork();
  if (s.pid == 0) {
    close(s.master);
    StandIn(s.slave, pages);
  }
  if (s.pid < 0) Fail(s, "cannot start the stand-in");
  const auto start = Clock::now();
  Send(s, "1\r");
  int prompts = 0;
  const size_t bytes = AnswerPages(s, 0, "<End of List>", prompts);
  const double seconds = Since(start) - s.quietWait;
  HangUpAndReap(s);
  Report(seconds, s.usage.ru_maxrss, bytes, prompts, 0);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: keld_bench_pty page KELDOOR BOARD CD SAVEFILE\n"
               "       keld_bench_pty search KELDOOR BOARD CD TEXT [SAVEFILE]\n"
               "       keld_bench_pty login KELDOOR BOARD\n"
               "       keld_bench_pty idle KELDOOR BOARD SECONDS\n"
               "       keld_bench_pty browse KELDOOR BOARD CD DIR\n"
               "       keld_bench_pty pages FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "page" && argc == 6)
    return Page(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "search" && (argc == 6 || argc == 7))
    return Search(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
  if (mode == "login" && argc == 4) return Login(argv[2], argv[3]);
  if (mode == "idle" && argc == 5)
    return Idle(argv[2], argv[3], std::atof(argv[4]));
  if (mode == "browse" && argc == 6)
    return Browse(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "pages" && argc == 3) return Pages(argv[2]);
  return Usage();
}
