// Downloads as real receivers end them.  The caller's side is the
// project's caller terminal (tests/caller_terminal.cpp), run here without
// a pane: keys through a pipe, the screen into a file.  It receives with
// lrzsz rz or with zmodem.js, the receiver web terminals embed, and both
// are strict about a session's end: the sender's "OO" must follow the
// closing ZFIN exchange, and only then is the door's next screen shown.
// The line is one a caller meets behind a BBS: read 50 ms late (a loaded
// relay), with every LF turned into CR LF (a BBS's terminal layer), or
// with a receiver that repeats its ZFIN after each session.
//
// Each call tags three files and downloads them; the global download and
// the collection of served requests go through the same sending step.
// Every session ends well, every file arrives whole, the door's screens
// after each session reach the caller's screen and no frame of a
// receiver reaches a prompt, and the next file starts without a pause
// beyond the door's quiet time.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/dir_listing.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

const char kCode[] = "1A637";  // the caller code of ANNA KOVACS
const std::string kZfin = std::string("**\x18") + "B08";

std::string ZmodemJs() {
  return std::string(KELD_SOURCE_DIR) + "/tests/zmodemjs/receiver.js";
}

bool ZmodemJsInstalled() {
  return Exists(std::string(KELD_SOURCE_DIR) +
                "/tests/zmodemjs/node_modules/zmodem.js") &&
         !FindProgram("node").empty();
}

// The caller's terminal on a line of its own, its screen in DIR/screen.out.
struct Terminal {
  std::string dir;
  pid_t pid = -1;
  int keys = -1;
  std::string line;  // the line's device, for the door
  size_t seen = 0;   // screen text already waited past

  bool Start(const std::string& at,
             const std::map<std::string, std::string>& env) {
    dir = at;
    std::filesystem::create_directories(dir);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      dup2(pipeFds[0], 0);
      int out = open((dir + "/screen.out").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((dir + "/terminal.err").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      close(pipeFds[1]);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execl(KELD_CALLER_TERMINAL, KELD_CALLER_TERMINAL, dir.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[0]);
    keys = pipeFds[1];
    if (!WaitUntil([&] { return Exists(dir + "/LINE"); }, 10000)) return false;
    line = TrimText(LinesOf(dir + "/LINE").at(0));
    return true;
  }
  void Stop() {
    if (keys >= 0) close(keys);
    keys = -1;
    if (pid > 0) {
      kill(-pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    pid = -1;
  }
  void Type(const std::string& text) {
    if (write(keys, text.data(), text.size()) < 0) ADD_FAILURE() << "keys";
  }
  std::string Screen() const { return StripAnsi(Read(dir + "/screen.out")); }
  // Waits until the screen shows `text` after what was waited for before.
  ::testing::AssertionResult Await(const std::string& text,
                                   int timeoutMs = 30000) {
    size_t at = std::string::npos;
    WaitUntil(
        [&] {
          at = Screen().find(text, seen);
          return at != std::string::npos;
        },
        timeoutMs);
    if (at == std::string::npos)
      return ::testing::AssertionFailure()
             << "no \"" << text << "\" on the screen:\n"
             << Screen().substr(seen) << "\nevents:\n"
             << Read(dir + "/events");
    seen = at + text.size();
    return ::testing::AssertionSuccess();
  }
  std::vector<std::string> Events() const { return LinesOf(dir + "/events"); }
  // What the door sent after its last sender's session had ended.
  std::string AfterLastSession() const {
    const std::string record = Read(dir + "/line.rec");
    const size_t zfin = record.rfind(kZfin);
    if (zfin == std::string::npos) return "";
    const size_t oo = record.find("OO", zfin);
    return oo == std::string::npos ? "" : StripAnsi(record.substr(oo + 2));
  }
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// The milliseconds an event line "... (N ms)" was noted at.
int64_t EventMs(const std::string& event) {
  const size_t open = event.rfind('(');
  return open == std::string::npos ? -1 : std::atoll(event.c_str() + open + 1);
}

// The sessions of the events that ended well, and whether every session
// that started ended so; `gaps` gets the milliseconds from each session's
// end to the next one's start.
::testing::AssertionResult SessionsEndedWell(
    const std::vector<std::string>& events, size_t sessions,
    std::vector<int64_t>* gaps = nullptr) {
  size_t started = 0, ended = 0;
  int64_t lastEnd = -1;
  std::string all;
  for (const std::string& e : events) {
    all += e + "\n";
    if (e.rfind("start ", 0) == 0) {
      ++started;
      if (gaps && lastEnd >= 0) gaps->push_back(EventMs(e) - lastEnd);
    }
    if (e.rfind("end ", 0) == 0 && e.find(" ok") != std::string::npos) {
      ++ended;
      lastEnd = EventMs(e);
    }
  }
  if (started == sessions && ended == sessions &&
      CountWith(events, "failed") == 0 && CountWith(events, "error") == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sessions:\n" << all;
}

// One list line in the fixed columns: name 1-12, size 15-21, date 24-31,
// description from 34.
std::string ListLine(const std::string& name, size_t size,
                     const std::string& description) {
  std::string sizeText = std::to_string(size);
  return FixedWidth(name, 14) + std::string(7 - sizeText.size(), ' ') +
         sizeText + "  03-15-95  " + description;
}

struct LineKind {
  const char* name;
  friend void PrintTo(const LineKind& kind, std::ostream* os) {
    *os << kind.name;
  }
  bool zmodemJs;    // else lrzsz rz
  bool stdio;       // the door on its standard input and output
  int lateMs;       // the caller's side reads the line this late
  bool crLf;        // a BBS turns every LF into CR LF
  int zfinRepeats;  // the receiver repeats its ZFIN after each session
};

// The board: a games disc in drive E: with an archive, a text of every
// byte value and a block of random bytes, its list, display files that
// name themselves, and ANNA KOVACS calling on COM1.
class Receivers : public ::testing::TestWithParam<LineKind> {
 protected:
  void SetUp() override {
    for (const char* program : {"sz", "rz", "zip", "unzip"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    if (GetParam().zmodemJs && !ZmodemJsInstalled())
      GTEST_FAIL() << "zmodem.js is not installed (scripts/install-deps)";
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/BOARD";
    games = root + "/DISC/GAMES";
    std::filesystem::create_directories(games);
    std::filesystem::create_directories(board + "/LISTS");
    std::filesystem::create_directories(board + "/" + kCode);
    std::filesystem::create_directories(root + "/WORK");
    WriteFile(root + "/DISC/README.TXT", "The games disc\r\n");
    WriteFile(root + "/WORK/PLAY.EXE", std::string(3000, 'p') + "\r\n\x1a");
    ASSERT_EQ("", RunCapture({"zip", "-q", "-j", games + "/GAME1.ZIP",
                              root + "/WORK/PLAY.EXE"}));
    for (int i = 0; i < 256; ++i) notes += static_cast<char>(i);
    notes += "\r\n" + notes;
    WriteFile(games + "/NOTES.TXT", notes);
    uint32_t seed = 4711;
    for (int i = 0; i < 100000; ++i) {
      seed = seed * 1103515245u + 12345u;
      data += static_cast<char>(seed >> 24);
    }
    WriteFile(games + "/DATA.BIN", data);
    fingerprint = DirectoryFingerprint(root + "/DISC");
  }
  void TearDown() override {
    terminal.Stop();
    if (door.pid > 0) WaitForDoorExit(door, 1000);
    if (!HasFailure() && !root.empty()) RemoveTree(root);
  }

  // The caller's terminal and the door on its line (or on `doorLine`,
  // which something joins to the terminal's); the door shows its CD list.
  void Call(const LineKind& kind, const std::string& doorLine = "") {
    std::map<std::string, std::string> env = {
        {"CALLER_TERMINAL_LATE_MS", std::to_string(kind.lateMs)},
        {"CALLER_TERMINAL_CRLF", kind.crLf ? "1" : "0"},
        {"CALLER_TERMINAL_ZFIN_REPEATS", std::to_string(kind.zfinRepeats)}};
    if (kind.zmodemJs) {
      env["CALLER_TERMINAL_RECEIVER"] = "zmodem.js";
      env["CALLER_TERMINAL_ZMODEMJS"] = ZmodemJs();
    }
    if (terminal.pid < 0) {
      ASSERT_TRUE(terminal.Start(root + "/TERMINAL", env));
    }
    door.slavePath = doorLine.empty() ? terminal.line : doorLine;
    WriteFile(board + "/HOST.CFG",
              "K=" + root + "\nE=" + root + "/DISC\nCOM1=" +
                  (kind.stdio ? std::string("stdio") : door.slavePath) + "\n");
    WriteFile(board + "/DOOR.CFG",
              CrLf({"K:\\BOARD\\DOOR.SYS", "The Test Board", "John", "Smith"}));
    WriteFile(board + "/COMMENT.TXT", "Downloaded from The Test Board\r\n");
    WriteFile(
        board + "/KELD.CFG",
        CrLf({"1", "E:\\", "1", "K:\\BOARD", "0", "", "K:\\BOARD\\COMMENT.TXT",
              "10000", "20", "", "KELD.LOG", "ERROR.LOG", "10", "1"}));
    WriteFile(board + "/CDLIST.CFG", CrLf({"D:\\,RL,Games,CD01.DAT,first,"}));
    WriteFile(board + "/CD01.DAT",
              CrLf({"Games Disc*CD*" + std::to_string(fingerprint) +
                        "*K:\\BOARD\\LISTS",
                    "GAMES.LST,GAMES,Games for DOS"}));
    WriteFile(board + "/LISTS/GAMES.LST",
              CrLf({ListLine("GAME1.ZIP",
                             std::filesystem::file_size(games + "/GAME1.ZIP"),
                             "A game to play"),
                    ListLine("NOTES.TXT", notes.size(), "Notes"),
                    ListLine("DATA.BIN", data.size(), "Random bytes")}) +
                  extraList);
    for (const char* screen :
         {"KELDMAIN.ANS", "CDCHECK.ANS", "CDLIST.ANS", "CDDIRS.ANS",
          "FILEDESC.ANS", "TFILES.ANS", "FILEREQ.ANS"})
      WriteFile(board + "/" + screen,
                std::string("\x1b[2J") + "SCREEN " + screen + "\r\n");
    WriteFile(board + "/DOOR.SYS", CrLf(KovacsDropFile()));
    ASSERT_TRUE(StartDoorProcess(
        door, board, {std::string(KELD_BIN_DIR) + "/keldoor", "DOOR.CFG"},
        TestClockEnv(), kind.stdio));
    ASSERT_TRUE(terminal.Await("<End of List>"));
    terminal.Type("1\r");
    ASSERT_TRUE(terminal.Await("min. left >"));
  }
  void TagThreeAndDownload() {
    terminal.Type("C\r");
    ASSERT_TRUE(terminal.Await("<End of List>"));
    terminal.Type("1\r");
    ASSERT_TRUE(terminal.Await("<End of List>"));
    for (const char* letter : {"A", "B", "C"}) {
      terminal.Type("T\r");
      ASSERT_TRUE(terminal.Await("to TAG desired Archive : "));
      terminal.Type(std::string(letter) + "\r");
      ASSERT_TRUE(terminal.Await("<"));  // the tag's mark
    }
    terminal.Type("D\r");
  }
  // Waits for `sessions` to end, then for the door's main menu after the
  // last of them, and leaves.
  void AfterSessions(size_t sessions, const std::string& nextText) {
    WaitUntil([&] { return CountWith(terminal.Events(), "end ") >= sessions; },
              60000);
    ASSERT_TRUE(SessionsEndedWell(terminal.Events(), sessions));
    ASSERT_TRUE(terminal.Await(nextText));
    ASSERT_TRUE(terminal.Await("min. left >"));
    terminal.Type("R\r");
    ASSERT_TRUE(terminal.Await("Closing Door", 20000));
    EXPECT_EQ(0, WaitForDoorExit(door, 20000));
  }
  std::string Received(const std::string& name) {
    return Read(root + "/TERMINAL/RECEIVED/" + name);
  }
  // The door's main menu, drawn once after the last session, reached the
  // screen: no frame of a receiver became a key that redrew it, and no
  // receiver swallowed it.
  void ExpectOneMenuAfterTheLastSession() {
    const std::string menu = "SCREEN KELDMAIN.ANS";
    const std::string after = terminal.AfterLastSession();
    EXPECT_EQ(1u, Occurrences(after, menu)) << after;
    const std::string screen = terminal.Screen();
    EXPECT_EQ(Occurrences(StripAnsi(Read(terminal.dir + "/line.rec")), menu),
              Occurrences(screen, menu))
        << screen;
  }

  std::string root, board, games, notes, data;
  std::string extraList;  // list lines after the three
  uint32_t fingerprint = 0;
  Terminal terminal;
  PtyCaller door;
};

TEST_P(Receivers, ThreeTaggedFilesEachSessionEndsOnTheCallersSide) {
  ASSERT_NO_FATAL_FAILURE(Call(GetParam()));
  ASSERT_NO_FATAL_FAILURE(TagThreeAndDownload());
  ASSERT_NO_FATAL_FAILURE(AfterSessions(3, "SCREEN KELDMAIN.ANS"));

  EXPECT_EQ(notes, Received("NOTES.TXT"));
  EXPECT_EQ(data, Received("DATA.BIN"));
  const std::string zip = root + "/TERMINAL/RECEIVED/GAME1.ZIP";
  EXPECT_EQ("", RunCapture({"unzip", "-tqq", zip}));
  const std::string comment = "Downloaded from The Test Board\r\n";
  const std::string got = Read(zip);
  ASSERT_GE(got.size(), comment.size());
  EXPECT_EQ(comment, got.substr(got.size() - comment.size()));
  EXPECT_EQ(3u, CountWith(LinesOf(board + "/KELD01.LOG"), "DownLoad:"));
  EXPECT_EQ(0u, CountWith(LinesOf(board + "/ERROR01.LOG"), "failed"))
      << Read(board + "/ERROR01.LOG");
  ExpectOneMenuAfterTheLastSession();
  // The next file starts once the line is quiet, not after a receiver's or
  // a sender's time-out.
  std::vector<int64_t> gaps;
  ASSERT_TRUE(SessionsEndedWell(terminal.Events(), 3, &gaps));
  for (int64_t gap : gaps)
    EXPECT_LT(gap, 3000) << Read(terminal.dir + "/events");
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, Receivers,
    ::testing::Values(LineKind{"RzLateReader", false, false, 50, false, 0},
                      LineKind{"ZmodemJsLateReader", true, false, 50, false, 0},
                      LineKind{"RzBbsStandIn", false, true, 50, true, 0},
                      LineKind{"ZmodemJsBbsStandIn", true, true, 50, true, 0},
                      LineKind{"ZmodemJsRepeatsItsZfin", true, true, 0, true,
                               3}),
    [](const ::testing::TestParamInfo<LineKind>& info) {
      return std::string(info.param.name);
    });

// The global download and the collection send through the same step:
// with the strict receiver behind a late reader, each session ends, and
// the door's texts after them reach the caller's screen.
class OtherDownloads : public Receivers {};

TEST_P(OtherDownloads, GlobalDownloadThenTheMissingNameIsTold) {
  ASSERT_NO_FATAL_FAILURE(Call(GetParam()));
  terminal.Type("G\r");
  for (const char* name : {"GAME1.ZIP", "NOTES.TXT", "NOPE.ZIP", ""}) {
    ASSERT_TRUE(terminal.Await("to DL, <Enter for Start>: "));
    terminal.Type(std::string(name) + "\r");
  }
  ASSERT_NO_FATAL_FAILURE(AfterSessions(2, "Seems to be no NOPE.ZIP here..."));
  EXPECT_EQ(notes, Received("NOTES.TXT"));
  EXPECT_EQ(2u, CountWith(LinesOf(board + "/KELD01.LOG"), "GlobalDownLoad:"));
}

TEST_P(OtherDownloads, CollectionOfServedFiles) {
  const std::string delivery = board + "/" + kCode;
  WriteFile(delivery + "/NOTES.TXT", notes);
  WriteFile(delivery + "/DATA.BIN", data);
  const std::string listed = std::string("K:\\BOARD\\") + kCode + "\\";
  WriteFile(board + "/" + kCode + ".OK",
            CrLf({listed + "NOTES.TXT", listed + "DATA.BIN"}));
  WriteFile(board + "/WAITREQF.DAT", CrLf({std::string("ANNA KOVACS,") + kCode +
                                           ".OK," + TestDateAfter(-2)}));
  ASSERT_NO_FATAL_FAILURE(Call(GetParam()));
  terminal.Type("F\r");
  ASSERT_TRUE(terminal.Await("Requested Files ? "));
  terminal.Type("Y\r");
  ASSERT_NO_FATAL_FAILURE(AfterSessions(2, "SCREEN KELDMAIN.ANS"));
  EXPECT_EQ(notes, Received("NOTES.TXT"));
  EXPECT_EQ(data, Received("DATA.BIN"));
  EXPECT_EQ(2u, CountWith(LinesOf(board + "/KELD01.LOG"), "ReqFile DL:"));
  EXPECT_FALSE(Exists(board + "/" + kCode + ".OK"));
}

INSTANTIATE_TEST_SUITE_P(Downloads, OtherDownloads,
                         ::testing::Values(LineKind{"ZmodemJsLateReader", true,
                                                    false, 50, false, 0}),
                         [](const ::testing::TestParamInfo<LineKind>& info) {
                           return std::string(info.param.name);
                         });

// A BBS that reads the door's pseudo-terminal (`doorSide`, its master) as
// fast as it comes and queues it for a caller who takes `rate` bytes a
// second from it (through `callerLine`), with no limit to the queue; what
// the caller sends passes at once.  The largest the queue grew is written
// to `maxFile` as it grows.  Ends when either side ends.
pid_t StartBufferingBbs(int doorSide, const std::string& callerLine, long rate,
                        const std::string& maxFile) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  const int caller = open(callerLine.c_str(), O_RDWR | O_NOCTTY);
  if (caller < 0) _exit(3);
  struct termios raw;
  if (tcgetattr(caller, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(caller, TCSANOW, &raw);
  }
  std::string queue;
  size_t largest = 0;
  double budget = 0;
  auto last = std::chrono::steady_clock::now();
  char buffer[65536];
  for (;;) {
    const bool owed = !queue.empty() && budget >= 1;
    pollfd p[2] = {
        {doorSide, POLLIN, 0},
        {caller, static_cast<short>(POLLIN | (owed ? POLLOUT : 0)), 0}};
    if (poll(p, 2, queue.empty() ? -1 : 5) < 0 && errno != EINTR) _exit(0);
    const auto now = std::chrono::steady_clock::now();
    budget = std::min<double>(
        budget + rate * std::chrono::duration<double>(now - last).count(),
        static_cast<double>(rate) / 10);
    last = now;
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(doorSide, buffer, sizeof buffer);
      if (n <= 0) _exit(0);
      queue.append(buffer, static_cast<size_t>(n));
      if (queue.size() > largest + 1024) {
        largest = queue.size();
        WriteFile(maxFile, std::to_string(largest) + "\n");
      }
    } else if (p[0].revents) {
      _exit(0);
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0 || write(doorSide, buffer, static_cast<size_t>(n)) < 0)
        _exit(0);
    }
    if (!queue.empty() && budget >= 1) {
      const size_t give = std::min(queue.size(), static_cast<size_t>(budget));
      const ssize_t n = write(caller, queue.data(), give);
      if (n < 0 && errno != EAGAIN) _exit(0);
      if (n > 0) {
        queue.erase(0, static_cast<size_t>(n));
        budget -= static_cast<double>(n);
      }
    }
  }
}

// Behind such a BBS the door's sender keeps what is in flight within its
// window, so a slow caller's queue stays small (without the window the
// sender would pour the whole file into it, and give up waiting for the
// caller's receiver), and the file arrives whole.
class SlowCaller : public Receivers {
 protected:
  void DownloadBehindABufferingBbs(size_t size, long rate) {
    std::string big;
    uint32_t seed = 99;
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      big += static_cast<char>(seed >> 24);
    }
    WriteFile(games + "/BIG.BIN", big);
    fingerprint = DirectoryFingerprint(root + "/DISC");
    extraList = CrLf({ListLine("BIG.BIN", big.size(), "A big file")});
    PtyCaller bbsSide;
    ASSERT_TRUE(OpenCallerPty(bbsSide));
    std::map<std::string, std::string> env;
    ASSERT_TRUE(terminal.Start(root + "/TERMINAL", env));
    const std::string maxFile = root + "/queue.max";
    const pid_t bbs =
        StartBufferingBbs(bbsSide.master, terminal.line, rate, maxFile);
    ASSERT_GT(bbs, 0);
    ASSERT_NO_FATAL_FAILURE(Call(GetParam(), bbsSide.slavePath));
    close(bbsSide.slaveFd);
    bbsSide.slaveFd = -1;
    terminal.Type("C\r");
    ASSERT_TRUE(terminal.Await("<End of List>"));
    terminal.Type("1\r");
    ASSERT_TRUE(terminal.Await("<End of List>"));
    terminal.Type("T\r");
    ASSERT_TRUE(terminal.Await("to TAG desired Archive : "));
    terminal.Type("D\r");  // BIG.BIN, the fourth line
    ASSERT_TRUE(terminal.Await("<"));
    terminal.Type("D\r");
    const int timeoutMs = static_cast<int>(size * 1000 / rate) * 2 + 30000;
    WaitUntil([&] { return CountWith(terminal.Events(), "end ") >= 1; },
              timeoutMs);
    ASSERT_TRUE(SessionsEndedWell(terminal.Events(), 1));
    EXPECT_EQ(big, Received("BIG.BIN"));
    const long largest = std::atol(Read(maxFile).c_str());
    EXPECT_LT(largest, 160 * 1024) << "bytes queued for the caller at most";
    terminal.Stop();
    kill(-bbs, SIGKILL);
    int status = 0;
    waitpid(bbs, &status, 0);
    ClosePty(bbsSide);
  }
};

TEST_P(SlowCaller, AMegabyteAt400KilobytesASecond) {
  DownloadBehindABufferingBbs(1 << 20, 400 * 1024);
}

// The trial as a loaded board has it: 8 MB for a caller reading 20 KB a
// second, close to seven minutes (tests/long-downloads runs it).
TEST_P(SlowCaller, DISABLED_EightMegabytesAt20KilobytesASecond) {
  DownloadBehindABufferingBbs(8 << 20, 20 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Downloads, SlowCaller,
                         ::testing::Values(LineKind{"RzBehindABufferingBbs",
                                                    false, true, 0, false, 0}),
                         [](const ::testing::TestParamInfo<LineKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace keld::test
