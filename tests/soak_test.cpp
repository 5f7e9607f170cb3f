// Several door nodes at once on the sample board, and the request server
// serving their requests meanwhile.  Each node is a thread of this test
// that plays one BBS line, calling again and again with its own caller,
// until the time is up.  A call starts the caller's terminal
// (caller_terminal, here on pipes instead of a tmux pane: the same relay,
// the same rz for downloads), starts keldoor for the node in stdio mode as
// a Linux BBS does, and walks the menus at random: browse a directory and
// download a tagged file, download by name, search, request off-line
// files, collect the files waiting for the caller, look at the last
// callers, leave with "R" or hang up at a prompt.
//
// The server is one more thread: the server's processing functions, as
// the by-CD dialog of kelserv calls them below its screen, run in a loop
// on a clock started at the test moment: gather the requests by CD, check each
// CD's disc, serve it, register the waiting lists; once the nodes have stopped,
// one last pass.  The requests are for the off-line CD "Plain Text Shelf": the
// sample board has no disc for it, so the test makes one in its copy of the
// board (the files the callers ask for), writes its real fingerprint into
// CD03.DAT and maps it to drive E:, which the door does not look at.
//
// At the start every caller has two processed files waiting (as the
// request server leaves them), so the nodes' collections rewrite
// WAITREQF.DAT at the same time as other nodes file requests and update
// the last-callers list, and as the server appends to waiting lists and
// takes lines off request lists.
//
// Invariants checked at the end, for each caller and file name: no request
// line lost or doubled (the lines filed are the lines still in his request
// list plus the files served, less at most the lines of lists he threw
// away with a new pass; his list holds only lines of his last pass, each
// once); every file the server logged in KELSERV.LOG was collected whole
// by his terminal or is still in his waiting list, and nothing else was
// (KELSERV.ERR stays empty: every file asked for is on the disc); every
// file listed in a waiting list exists and every file of his delivery
// directory is listed; USEROFRL.DAT holds one record for each request list
// and WAITREQF.DAT one line for each waiting list; no lock file is left;
// every call's door ended with exit code 0 and wrote its drop file back
// whole; LAST10CA.LOG has 10 well-formed lines.
//
// KELD_SOAK_NODES (8) and KELD_SOAK_SECONDS (6) set the size of the run,
// KELD_SOAK_SEED its random walks (fixed unless set); tests/soak runs a
// long one with a new seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/clock.h"
#include "common/host/host_settings.h"
#include "common/text/text.h"
#include "server/processing.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

using Clock = std::chrono::steady_clock;

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// The caller's terminal on pipes: keys in, the shown screen out.
struct Terminal {
  pid_t pid = -1;
  int keys = -1;
  int screen = -1;
  std::string dir, line;
  std::string shown;  // everything shown so far
  size_t mark = 0;    // what was shown before the last keys
};

bool StartTerminal(Terminal& t, const std::string& dir) {
  t.dir = dir;
  std::filesystem::create_directories(dir);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  t.pid = fork();
  if (t.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execl(KELD_CALLER_TERMINAL, "caller_terminal", dir.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  t.keys = in[1];
  t.screen = out[0];
  for (int waited = 0; waited < 10000; waited += 20) {
    std::vector<std::string> lines = LinesOf(dir + "/LINE");
    if (!lines.empty()) {
      t.line = TrimText(lines[0]);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Pump(Terminal& t, int waitMs) {
  if (t.screen < 0) return;
  pollfd p = {t.screen, POLLIN, 0};
  while (poll(&p, 1, waitMs) > 0) {
    char buffer[8192];
    ssize_t n = read(t.screen, buffer, sizeof buffer);
    if (n <= 0) {
      close(t.screen);
      t.screen = -1;
      return;
    }
    t.shown.append(buffer, static_cast<size_t>(n));
    waitMs = 0;
  }
}

void Type(Terminal& t, const std::string& keys) {
  Pump(t, 0);
  t.mark = t.shown.size();
  if (t.keys >= 0 && write(t.keys, keys.data(), keys.size()) < 0) {
    close(t.keys);
    t.keys = -1;
  }
}

std::string Since(const Terminal& t) {
  return t.mark < t.shown.size() ? StripAnsi(t.shown.substr(t.mark)) : "";
}

// Waits until one of the texts was shown since the last keys: its index,
// or -1.
int ExpectAny(Terminal& t, const std::vector<std::string>& texts,
              int timeoutMs = 20000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string since = Since(t);
    for (size_t i = 0; i < texts.size(); ++i)
      if (since.find(texts[i]) != std::string::npos) return static_cast<int>(i);
    if (Clock::now() > end || t.screen < 0) return -1;
    Pump(t, 50);
  }
}

// Waits until `first` was shown since the last keys and `then` after it.
bool ExpectAfter(Terminal& t, const std::string& first, const std::string& then,
                 int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string since = Since(t);
    const size_t at = since.find(first);
    if (at != std::string::npos &&
        since.find(then, at + first.size()) != std::string::npos)
      return true;
    if (Clock::now() > end || t.screen < 0) return false;
    Pump(t, 50);
  }
}

// One Zmodem session as the terminal noted it.
struct Session {
  bool ok = false;
  size_t shownAtEnd = 0;  // screen bytes written before the end was noted
};

std::map<size_t, Session> EndedSessions(const Terminal& t) {
  std::map<size_t, Session> ended;
  for (const std::string& line : LinesOf(t.dir + "/events")) {
    if (line.rfind("end ", 0) != 0) continue;
    const size_t number = std::strtoul(line.c_str() + 4, nullptr, 10);
    const size_t at = line.rfind(" at ");
    if (at == std::string::npos) continue;
    ended[number] = {line.find(" ok ") != std::string::npos,
                     std::strtoul(line.c_str() + at + 4, nullptr, 10)};
  }
  return ended;
}

// Waits for Zmodem sessions number done + 1 to `count` to end well; the
// next expectations then see only what the terminal showed after the last
// of them (a menu drawn before a transfer must not pass for the one after
// it, and keys typed while the sender still has the line are lost).
bool WaitSessions(Terminal& t, size_t done, size_t count) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  std::map<size_t, Session> ended = EndedSessions(t);
  while (!ended.count(count) && Clock::now() < end) {
    Pump(t, 20);
    ended = EndedSessions(t);
  }
  for (size_t k = done + 1; k <= count; ++k)
    if (!ended.count(k) || !ended[k].ok) return false;
  t.mark = ended[count].shownAtEnd;
  return true;
}

// Hangs up: the terminal goes, and with it the line's other side.
void StopTerminal(Terminal& t) {
  if (t.keys >= 0) close(t.keys);
  t.keys = -1;
  if (t.pid > 0) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(t.pid, &status, WNOHANG) == 0) {
      Pump(t, 20);
      if (Clock::now() > end) {
        kill(t.pid, SIGKILL);
        waitpid(t.pid, &status, 0);
        break;
      }
    }
    t.pid = -1;
  }
  if (t.screen >= 0) close(t.screen);
  t.screen = -1;
}

// The archives of the on-line CD: the first file of each directory and
// where it lies on the disc.
struct DiscFile {
  const char* name;
  const char* path;
};
const DiscFile kFirstOfDirectory[] = {
    {"MAZE.ZIP", "GAMES/DOS/MAZE.ZIP"},
    {"RIDDLES.ZIP", "GAMES/PUZZLE/RIDDLES.ZIP"},
    {"SORTS.ZIP", "PROGRAM/SORTS.ZIP"},
    {"HARBOUR.DOC", "TEXT/HARBOUR.DOC"},
    {"TIMER.ZIP", "UTILS/TIMER.ZIP"}};

struct Totals {
  std::atomic<int> calls{0}, hangUps{0}, downloads{0}, requestPasses{0},
      collections{0}, collected{0}, busy{0};
};

// What the server thread did.
struct ServerTotals {
  int passes = 0, cds = 0, served = 0, deferred = 0, registered = 0;
  std::string failures;
};

// The files of the off-line CD the callers ask for.
const char* const kPoems[] = {"POEMS01.ZIP", "POEMS02.ZIP", "POEMS03.ZIP",
                              "POEMS04.ZIP", "POEMS05.ZIP"};

struct Node {
  int number = 0;
  std::string name, code, dir;
  std::mt19937 random;
  std::string failures;
  // The request lines of the caller's last pass, in order.
  std::vector<std::string> requests;
  // By file name: the lines filed in all his passes; the lines of the
  // lists he threw away for a new pass (some may have been served first);
  // the files his terminal received whole in collections.
  std::map<std::string, int> filed, thrownAway, received;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"sz", "rz", "zip", "unzip"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    nodes = EnvNumber("KELD_SOAK_NODES", 8);
    seconds = EnvNumber("KELD_SOAK_SECONDS", 6);
    // make test walks the same paths every time; tests/soak picks a new
    // seed for each long run.
    seed = EnvNumber("KELD_SOAK_SEED", 20261222);
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/board";
    ASSERT_TRUE(PrepareSampleBoard(board));
    int status = -1;
    // The disc of the off-line CD: the files asked for, its fingerprint
    // in CD03.DAT, drive E: for it.
    const std::string cd3 = board + "/discs/cd3";
    for (const char* dir : {"STORIES", "POEMS", "ESSAYS"})
      std::filesystem::create_directories(cd3 + "/" + dir);
    for (const char* name : kPoems) {
      const std::string text = root + "/" + std::string(name, 7) + ".TXT";
      WriteFile(text,
                std::string(name) + "\r\nThe lantern keeps the harbour.\r\n");
      const std::string zipped = RunCapture(
          {"zip", "-q", "-X", "-j", cd3 + "/POEMS/" + name, text}, &status);
      ASSERT_EQ(0, status) << zipped;
      // As the caller gets it: the board's comment put in.
      const std::string copy = root + "/" + name;
      std::filesystem::copy_file(cd3 + "/POEMS/" + name, copy);
      const std::string noted =
          RunCapture({bin + "/arcnote", copy, board + "/COMMENT.TXT"}, &status);
      ASSERT_EQ(0, status) << noted;
      poems[name] = Read(copy);
    }
    ASSERT_TRUE(KeldcatFingerprint(cd3, discFingerprint));
    ASSERT_TRUE(PutFingerprint(board + "/CD03.DAT", "Plain Text Shelf",
                               "1029384", discFingerprint));
    std::string host;
    ASSERT_TRUE(ReadWholeFile(board + "/HOST.CFG", host));
    WriteFile(board + "/HOST.CFG", host + "\nCOM1=stdio\nE=discs/cd3\n");
    template_ = LinesOf(board + "/BBS/NODE1/DOOR.SYS");
    ASSERT_GE(template_.size(), 31u);
    std::vector<std::string> doorCfg = LinesOf(board + "/DOOR.CFG");
    std::vector<std::string> waiting;
    std::set<std::string> codes;
    for (int n = 1; n <= nodes; ++n) {
      Node node;
      node.number = n;
      node.name = "Soak Caller " + std::to_string(n);
      node.code = CodeOf(node.name);
      ASSERT_TRUE(codes.insert(node.code).second) << node.name;
      node.dir = root + "/node" + std::to_string(n);
      node.random.seed(static_cast<unsigned>(seed + n));
      doorCfg[0] = "C:\\BBS\\NODE" + std::to_string(n) + "\\DOOR.SYS";
      ASSERT_TRUE(WriteLineFile(ConfigFile(n), doorCfg));
      std::filesystem::create_directories(board + "/BBS/NODE" +
                                          std::to_string(n));
      // Two processed files wait for him.
      std::filesystem::create_directories(board + "/" + node.code);
      std::vector<std::string> listed;
      for (const char* file : {"FIRST.ZIP", "SECOND.TXT"}) {
        WriteFile(board + "/" + node.code + "/" + file, Delivered(node, file));
        listed.push_back("C:\\" + node.code + "\\" + file);
      }
      ASSERT_TRUE(WriteLineFile(board + "/" + node.code + ".OK", listed));
      waiting.push_back(node.name + "," + node.code + ".OK," +
                        TestDateAfter(-2));
      all.push_back(std::move(node));
    }
    ASSERT_TRUE(WriteLineFile(board + "/WAITREQF.DAT", waiting));
  }
  void TearDown() override {
    if (!HasFailure()) RemoveTree(root);
  }

  std::string ConfigFile(int n) {
    return board + "/DOOR" + std::to_string(n) + ".CFG";
  }
  static std::string Delivered(const Node& node, const std::string& file) {
    std::string data = node.name + " " + file + "\r\n";
    for (int i = 0; i < 3000; ++i)
      data += static_cast<char>((i * 7 + node.number) & 0xFF);
    return data;
  }
  void Fail(Node& node, const std::string& what, Terminal& t) {
    node.failures += "node " + std::to_string(node.number) + ": " + what +
                     "\n--- seen since the last keys:\n" + Since(t) + "\n";
  }

  // One call of the node's caller.  False when the walk went wrong (the
  // node stops calling then).
  bool RunCall(Node& node, int callNumber) {
    Terminal t;
    const std::string callDir = node.dir + "/call" + std::to_string(callNumber);
    if (!StartTerminal(t, callDir)) {
      node.failures += "terminal did not start\n";
      return false;
    }
    std::vector<std::string> drop = template_;
    drop[0] = "COM1:";
    drop[1] = "38400";
    drop[3] = std::to_string(node.number);
    drop[9] = node.name;
    drop[14] = "100";
    const std::string dropPath =
        board + "/BBS/NODE" + std::to_string(node.number) + "/DOOR.SYS";
    WriteLineFile(dropPath, drop);
    PtyCaller door;
    door.slavePath = t.line;
    StartDoorProcess(
        door, board,
        {bin + "/keldoor", "DOOR" + std::to_string(node.number) + ".CFG"},
        TestClockEnv(), true);
    ++totals.calls;
    bool walked = Walk(node, t);
    bool hungUp = false;
    if (walked && !t.shown.empty() && t.keys >= 0) {
      // Leave with "R", or hang up at the menu now and then.
      if (node.random() % 5 == 0) {
        hungUp = true;
        ++totals.hangUps;
      } else {
        Type(t, "R\r");
        if (ExpectAny(t, {"Closing Door"}) < 0) {
          Fail(node, "no farewell", t);
          walked = false;
        }
      }
    }
    if (hungUp || !walked) StopTerminal(t);
    const int exit = WaitForDoorExit(door, 20000);
    StopTerminal(t);
    if (exit != 0) {
      node.failures += "node " + std::to_string(node.number) + " call " +
                       std::to_string(callNumber) + ": door exit " +
                       std::to_string(exit) + "\n";
      return false;
    }
    if (const auto kept = DropFileKept(drop, LinesOf(dropPath)); !kept) {
      node.failures += std::string("drop file not written back whole: ") +
                       kept.message() + "\n";
      return false;
    }
    return walked;
  }

  bool BackAtMenu(Node& node, Terminal& t, const std::string& after) {
    if (ExpectAny(t, {"min. left >"}) >= 0) return true;
    Fail(node, "no menu after " + after, t);
    return false;
  }

  bool Walk(Node& node, Terminal& t) {
    if (ExpectAny(t, {"<End of List>"}) < 0) {
      Fail(node, "no CD list", t);
      return false;
    }
    Type(t, "1\r");
    if (!BackAtMenu(node, t, "the CD choice")) return false;
    std::set<std::string> downloaded;  // this call's files: rz keeps names
    size_t sessions = 0;
    bool selected = true;  // a request pass ends with no CD selected
    const int actions = 1 + static_cast<int>(node.random() % 4);
    for (int a = 0; a < actions; ++a) {
      const unsigned pick = node.random() % 100;
      if (pick < 55 && !selected) {
        Type(t, "S\r");
        if (ExpectAny(t, {"<End of List>"}) < 0)
          return Fail(node, "no CD list", t), false;
        Type(t, "1\r");
        if (!BackAtMenu(node, t, "the CD choice")) return false;
        selected = true;
      }
      if (pick < 25) {
        // Browse a directory, tag its first file and download it.
        const unsigned d = node.random() % 5;
        if (downloaded.count(kFirstOfDirectory[d].name)) continue;
        Type(t, "C\r");
        if (ExpectAny(t, {"<End of List>"}) < 0)
          return Fail(node, "no dirs", t), false;
        Type(t, std::to_string(d + 1) + "\r");
        if (ExpectAny(t, {"<Total Lines:"}) < 0)
          return Fail(node, "no list", t), false;
        Type(t, "T\r");
        if (ExpectAny(t, {"to TAG desired Archive"}) < 0)
          return Fail(node, "no tag", t), false;
        Type(t, "A\r");
        if (!BackAtMenu(node, t, "tagging")) return false;
        Type(t, "V\r");
        if (ExpectAny(t, {"L tagged files ?"}) < 0)
          return Fail(node, "no tag view", t), false;
        Type(t, "D\r");
        if (!WaitSessions(t, sessions, sessions + 1))
          return Fail(node, "download failed", t), false;
        ++sessions;
        // A list longer than a page goes on after the transfer.
        const int where = ExpectAny(t, {"Main Menu", "<Total Lines:"});
        if (where == 1) {
          if (ExpectAny(t, {"min. left >"}) < 0)
            return Fail(node, "no page", t), false;
          Type(t, "M\r");
        }
        if (!BackAtMenu(node, t, "the download")) return false;
        downloaded.insert(kFirstOfDirectory[d].name);
        ++totals.downloads;
      } else if (pick < 40) {
        // Download by name.
        const char* name = node.random() % 2 ? "TIMER.ZIP" : "SORTS.ZIP";
        if (downloaded.count(name)) continue;
        Type(t, "G\r");
        if (ExpectAny(t, {"Archive Name < 1>"}) < 0)
          return Fail(node, "no G", t), false;
        Type(t, std::string(name) + "\r");
        if (ExpectAny(t, {"Archive Name < 2>"}) < 0)
          return Fail(node, "no 2nd name", t), false;
        Type(t, "\r");
        if (!WaitSessions(t, sessions, sessions + 1))
          return Fail(node, "global download failed", t), false;
        ++sessions;
        if (!BackAtMenu(node, t, "the global download")) return false;
        downloaded.insert(name);
        ++totals.downloads;
      } else if (pick < 55) {
        Type(t, "T\r");
        if (ExpectAny(t, {"Enter TEXT"}) < 0)
          return Fail(node, "no search", t), false;
        Type(t, "riddle\r");
        if (ExpectAny(t, {"Files found: < 1>"}) < 0)
          return Fail(node, "no hit", t), false;
        if (ExpectAny(t, {"min. left >"}) < 0)
          return Fail(node, "no page", t), false;
        Type(t, "M\r");
        if (!BackAtMenu(node, t, "the search")) return false;
      } else if (pick < 80) {
        if (!OffLine(node, t, sessions, selected)) return false;
      } else {
        Type(t, "L\r");
        // The list may have moved past this call already.
        if (ExpectAny(t, {"The Last 10 Callers of all Nodes"}) < 0)
          return Fail(node, "no last callers", t), false;
        if (ExpectAny(t, {"Mira Oxlade", "Soak Caller"}) < 0)
          return Fail(node, "no caller in the list", t), false;
        Type(t, "M\r");
        if (!BackAtMenu(node, t, "the last callers")) return false;
      }
    }
    return true;
  }

  // The collection: as many files as the waiting list held when the door
  // took it (the server may have added some since the menu), one Zmodem
  // session each, then the main menu.  Each file is checked and taken out
  // of the terminal's directory, so that one call can collect a file of
  // the same name again.
  bool Collect(Node& node, Terminal& t, size_t& sessions) {
    Type(t, "Y\r");
    if (!ExpectAfter(t, "Main Menu", "min. left >", 60000))
      return Fail(node, "no menu after the collection", t), false;
    std::vector<std::string> got;
    const std::string received = t.dir + "/RECEIVED";
    if (std::filesystem::exists(received))
      for (const auto& e : std::filesystem::directory_iterator(received)) {
        const std::string name = e.path().filename().string();
        if (name == "FIRST.ZIP" || name == "SECOND.TXT" || poems.count(name))
          got.push_back(name);
      }
    if (!got.empty() && !WaitSessions(t, sessions, sessions + got.size()))
      return Fail(node, "collection failed", t), false;
    sessions += got.size();
    if (EndedSessions(t).count(sessions + 1))
      return Fail(node, "a session without its file", t), false;
    for (const std::string& name : got) {
      const std::string path = received + "/" + name;
      const std::string want =
          poems.count(name) ? poems[name] : Delivered(node, name);
      if (Read(path) != want)
        node.failures += "collected " + name + " differs\n";
      std::filesystem::remove(path);
      ++node.received[name];
      ++totals.collected;
    }
    t.mark = t.shown.size();
    ++totals.collections;
    return true;
  }

  // "F": collects the waiting files, or makes a request pass.
  bool OffLine(Node& node, Terminal& t, size_t& sessions, bool& selected) {
    Type(t, "F\r");
    const int seen = ExpectAny(
        t, {"Requested Files ?", "Request Off-Line Files ?", "Try Latter"});
    if (seen == 2) {
      ++totals.busy;
      return BackAtMenu(node, t, "the busy refusal");
    }
    if (seen == 0) return Collect(node, t, sessions);
    if (seen < 0) return Fail(node, "no off-line question", t), false;
    Type(t, "Y\r");
    int next = ExpectAny(t, {"Old Request still waiting",
                             "CD number, <Enter> or <M>ain", "Try Latter"});
    // No old list: the server served it whole.
    if (next == 1) node.requests.clear();
    if (next == 0) {
      // The old list and its record go before the new pass.
      Type(t, "N\r");
      next = 1 + ExpectAny(t, {"CD number, <Enter> or <M>ain", "Try Latter"});
      if (next == 1) {
        for (const std::string& line : node.requests)
          ++node.thrownAway[line.substr(line.rfind('\\') + 1, 11)];
        node.requests.clear();
      }
    }
    if (next == 2) {
      ++totals.busy;
      return BackAtMenu(node, t, "the busy refusal");
    }
    if (next != 1) return Fail(node, "no request CD list", t), false;
    if (ExpectAny(t, {"<End of List>"}) < 0)
      return Fail(node, "no CD list end", t), false;
    Type(t, "3\r");
    if (ExpectAny(t, {"Directory number, <Enter> for more"}) < 0)
      return Fail(node, "no request dirs", t), false;
    Type(t, "2\r");
    if (ExpectAny(t, {"ast or <S>tandard FREQ :"}) < 0)
      return Fail(node, "no form question", t), false;
    Type(t, "F\r");
    if (ExpectAny(t, {"ain, File Name:"}) < 0)
      return Fail(node, "no fast form", t), false;
    const int first = 1 + static_cast<int>(node.random() % 4);
    for (int k = first; k <= first + static_cast<int>(node.random() % 2); ++k) {
      const std::string name = "POEMS0" + std::to_string(k) + ".ZIP";
      Type(t, name + "\r");
      if (ExpectAny(t, {name + " OK."}) < 0)
        return Fail(node, "not requested", t), false;
      if (ExpectAny(t, {"ain, File Name:"}) < 0)
        return Fail(node, "no next name", t), false;
      node.requests.push_back(discFingerprint +
                              ",Plain Text Shelf,#:\\POEMS\\" + name + "," +
                              TestDate());
      ++node.filed[name];
    }
    Type(t, "M\r");
    if (ExpectAny(t, {"More Requests ?"}) < 0)
      return Fail(node, "no more question", t), false;
    Type(t, "N\r");
    if (!BackAtMenu(node, t, "the request")) return false;
    selected = false;
    ++totals.requestPasses;
    return true;
  }

  // One pass of the by-CD processing as kelserv's dialog makes it, each
  // CD served when its disc is in the drive.
  void ServerPass(Processing& p, ServerTotals& server) {
    ++server.passes;
    const CdGathering g = GatherCdRequests(p);
    if (!g.locked) server.failures += "gathering: no lock\n";
    for (const std::string& list : g.missingLists)
      server.failures += "can't find " + list + "\n";
    bool allDone = false;
    for (std::vector<CdRequestRecord> cds;
         g.found && !allDone && !(cds = ReadCdRequests(board)).empty();) {
      const CdRequestRecord cd = cds.front();
      std::string error;
      if (CheckDisc(p, cd.fingerprint, &error) != DiscCheck::kMatch) {
        server.failures +=
            "not the disc of " + cd.fingerprint + ": " + error + "\n";
        break;
      }
      ++server.cds;
      const CdServed done = ServeCd(p, cd);
      for (const ServedFile& f : done.files) {
        if (f.copied)
          ++server.served;
        else if (f.deferred)
          ++server.deferred;
        else
          server.failures += "not served: " + f.source + "\n";
      }
      if (done.result == CdServing::kDirectoryError ||
          done.result == CdServing::kNoLock) {
        server.failures += "serving stopped: " + done.alertText + "\n";
        break;
      }
      allDone = done.result == CdServing::kAllDone;
    }
    if (!allDone) DiscardCdWork(board);
    const int added = RegisterWaitingLists(p);
    if (added < 0)
      server.failures += "register: no lock\n";
    else
      server.registered += added;
  }

  const std::string bin = KELD_BIN_DIR;
  int nodes = 8, seconds = 6, seed = 1;
  std::string root, board, discFingerprint;
  std::map<std::string, std::string> poems;  // name: as delivered
  std::vector<std::string> template_;
  std::vector<Node> all;
  Totals totals;
};

TEST_F(Soak, NodesAtOnce) {
  // The server's place: the board's home directory, the disc in drive E:.
  HostSettings host;
  std::string error;
  ASSERT_TRUE(LoadHostSettings(board, host, &error)) << error;
  keld::Clock clock = TestClock();
  Processing p = SampleProcessing(board, host, clock);
  ServerTotals server;

  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (Node& node : all) {
    Node* playing = &node;
    threads.emplace_back([this, playing, deadline] {
      for (int call = 1; Clock::now() < deadline; ++call)
        if (!RunCall(*playing, call)) break;
    });
  }
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) {
      ServerPass(p, server);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ServerPass(p, server);  // what came in at the end
  });
  for (std::thread& th : threads) th.join();
  stop = true;
  serving.join();

  for (const Node& node : all) EXPECT_EQ("", node.failures);
  EXPECT_EQ("", server.failures);
  EXPECT_FALSE(Exists(board + "/KELSERV.ERR")) << Read(board + "/KELSERV.ERR");
  const std::vector<std::string> served = LinesOf(board + "/KELSERV.LOG");
  EXPECT_EQ(static_cast<size_t>(server.served), served.size());

  std::vector<std::string> records, lists;
  size_t requestLines = 0, waitingFiles = 0;
  for (Node& node : all) {
    SCOPED_TRACE(node.name);
    // His request list: lines of his last pass, in order, each once.
    const std::vector<std::string> left =
        OnStartDay(LinesOf(board + "/" + node.code + ".OLR"));
    requestLines += left.size();
    size_t at = 0;
    for (const std::string& line : left) {
      while (at < node.requests.size() && node.requests[at] != line) ++at;
      EXPECT_LT(at, node.requests.size()) << "not of his last pass: " << line;
      ++at;
    }
    if (!left.empty())
      records.push_back(node.code + ".OLR," + node.name + "," + TestDate());

    // His waiting list: each file once, on disk; nothing else delivered.
    const std::vector<std::string> listed =
        LinesOf(board + "/" + node.code + ".OK");
    waitingFiles += listed.size();
    std::map<std::string, int> waiting;
    for (const std::string& path : listed) {
      const std::string prefix = "C:\\" + node.code + "\\";
      ASSERT_EQ(0u, path.find(prefix)) << path;
      const std::string name = path.substr(prefix.size());
      EXPECT_EQ(1, ++waiting[name]) << "listed twice: " << path;
      const std::string file = board + "/" + node.code + "/" + name;
      EXPECT_TRUE(Exists(file)) << path;
      EXPECT_EQ(poems.count(name) ? poems[name] : Delivered(node, name),
                Read(file))
          << path;
    }
    if (!listed.empty()) lists.push_back(node.name + "," + node.code + ".OK");
    if (Exists(board + "/" + node.code)) {
      for (const auto& e :
           std::filesystem::directory_iterator(board + "/" + node.code))
        EXPECT_TRUE(waiting.count(e.path().filename().string()))
            << "delivered, not listed: " << e.path();
    }

    // The two files waiting at the start: collected once or still there.
    for (const char* name : {"FIRST.ZIP", "SECOND.TXT"})
      EXPECT_EQ(1, node.received[name] + waiting[name]) << name;
    // Each request line: still asked for, or served; a served file was
    // collected or still waits.
    for (const char* name : kPoems) {
      SCOPED_TRACE(name);
      const int logged =
          static_cast<int>(CountWith(served, "C:\\" + node.code + "\\" + name));
      const int asked = static_cast<int>(
          CountWith(left, std::string("\\POEMS\\") + name + ","));
      EXPECT_EQ(logged, node.received[name] + waiting[name]);
      EXPECT_LE(logged + asked, node.filed[name]) << "doubled";
      EXPECT_GE(logged + asked, node.filed[name] - node.thrownAway[name])
          << "lost";
    }
  }
  std::vector<std::string> filed = OnStartDay(LinesOf(board + "/USEROFRL.DAT"));
  std::sort(filed.begin(), filed.end());
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, filed);
  // WAITREQF.DAT: one line for each waiting list (its date is the day the
  // list was registered).
  std::vector<std::string> registered;
  for (const std::string& line : LinesOf(board + "/WAITREQF.DAT"))
    registered.push_back(line.substr(0, line.rfind(',')));
  std::sort(registered.begin(), registered.end());
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists, registered);

  // No lock or temporary left, nor the server's work files.
  EXPECT_EQ("", RunCapture({"find",
                            board,
                            "-maxdepth",
                            "1",
                            "(",
                            "-name",
                            "BUSY",
                            "-o",
                            "-name",
                            "MUOL.LOK",
                            "-o",
                            "-name",
                            "WAITREQF.NEW",
                            "-o",
                            "-name",
                            "USEROFRL.TMP",
                            "-o",
                            "-name",
                            "USEROFRL.NEW",
                            "-o",
                            "-name",
                            "*.OKT*",
                            "-o",
                            "-name",
                            "*.TMP",
                            "-o",
                            "-name",
                            "CD.DAT",
                            "-o",
                            "-name",
                            "REQ_CDS.DAT",
                            "-o",
                            "-name",
                            discFingerprint + ".DAT",
                            "-o",
                            "-name",
                            ".BUSY-stale-*",
                            "-o",
                            "-name",
                            "*.tmp*",
                            ")"}));

  // The last callers: ten well-formed lines.
  const std::vector<std::string> last = LinesOf(board + "/LAST10CA.LOG");
  EXPECT_EQ(std::min<size_t>(10, 3 + static_cast<size_t>(totals.calls)),
            last.size());
  const std::regex form(
      "[0-9]{2}-[0-9]{2}-[0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2},[^,]+, [0-9]+");
  for (const std::string& line : last)
    EXPECT_TRUE(std::regex_match(line, form)) << line;

  // Every call logged in once; nothing reached the error trap.
  int logIns = 0;
  for (const Node& node : all) {
    const std::string n = std::to_string(node.number);
    logIns += static_cast<int>(CountWith(LinesOf(board + "/KELD0" + n + ".LOG"),
                                         "Log-In: " + node.name));
    const std::vector<std::string> errors =
        LinesOf(board + "/ERROR0" + n + ".LOG");
    EXPECT_EQ(0u, CountWith(errors, "System Error"))
        << Read(board + "/ERROR0" + n + ".LOG");
  }
  EXPECT_EQ(totals.calls.load(), logIns);

  std::printf(
      "soak: %d nodes, %d s, seed %d: %d calls, %d hang-ups, %d downloads, "
      "%d request passes, %d collections (%d files), %d busy refusals; "
      "server: %d passes, %d CDs, %d files served, %d deferred, %d waiting "
      "lists registered; left: %zu request lines, %zu waiting files\n",
      nodes, seconds, seed, totals.calls.load(), totals.hangUps.load(),
      totals.downloads.load(), totals.requestPasses.load(),
      totals.collections.load(), totals.collected.load(), totals.busy.load(),
      server.passes, server.cds, server.served, server.deferred,
      server.registered, requestLines, waitingFiles);
}

}  // namespace
}  // namespace keld::test
