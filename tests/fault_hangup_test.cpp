// Two faults of a remote call on the sample board (board/prepare, made once
// and copied for every case):
//
// FaultHangup: the caller hangs up at each kind of prompt the door has.  A
// case drives a caller on node 1 to its prompt, then drops the line as a
// modem hang-up looks on Linux: the caller's side of the pseudo-terminal
// closes (COM1 the terminal's device in HOST.CFG, or the terminal as the
// door's standard input and output), or, in stdio mode on pipes, both
// pipes close.  The door must end by itself (well before its keyboard
// time-out), with exit code 0, the drop file written back whole, the call
// in the activity log as a log-in without a log-off, no lock, temporary or
// work copy left in the home or node directory, and every file already
// filed unchanged: another caller's request and waiting files, and what
// the caller himself filed before he hung up (a request pass broken off
// by the hang-up is filed: its lines get their USEROFRL.DAT record).  The
// activity log has no line of its own for a lost carrier: the door ends
// from the carrier watch without its exit sequence, so the call shows as
// a log-in without a log-off.  The next call on the node then runs in
// order.
//
// FaultDisc: the disc of the on-line CD goes (its directory removed) while
// the caller browses it.  The caller goes on paging, tags, downloads, looks
// into an archive, downloads by name and searches; the door answers each
// with a message, logs the failed copy for the sysop and ends in order.
// The next caller (the drive now an empty mount point) sees the CD
// off-line and may request from it; with the disc back it is on-line
// again and its files are sent.
//
// Door time runs 20 times as fast as real time (KELD_CLOCK_RATE): the
// door's waits are short, and its keyboard time-out (300 s) is 15 s, far
// longer than a case waits for the door to end after a hang-up.  Zmodem
// and the archive lister are stand-ins set through HOST.CFG, so nothing
// here depends on the caller receiving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

using Clock = std::chrono::steady_clock;

const char kCaller[] = "Mira Oxlade";  // the sample board's caller

void MakeScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// ---- The caller's line ------------------------------------------------------

enum class LineKind { kDevice, kStdioPty, kStdioPipes };

struct Line {
  LineKind kind = LineKind::kDevice;
  PtyCaller pty;      // the terminal kinds
  int fromDoor = -1;  // pipes: what the door writes
  int toDoor = -1;    // pipes: the caller's keys
  pid_t pid = -1;
  std::string shown;  // everything the door sent
  size_t mark = 0;    // where the last keys were typed
  Clock::time_point hungUpAt;
};

int ReadSide(const Line& l) {
  return l.kind == LineKind::kStdioPipes ? l.fromDoor : l.pty.master;
}

void Pump(Line& l, int waitMs) {
  int fd = ReadSide(l);
  if (fd < 0) return;
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, waitMs) > 0) {
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    l.shown.append(buffer, static_cast<size_t>(n));
    waitMs = 0;
  }
}

// The COM1 line of HOST.CFG for the kind (the device is known once the
// terminal is open).
bool OpenLine(Line& l, LineKind kind, std::string* com1) {
  l.kind = kind;
  if (kind == LineKind::kStdioPipes) {
    *com1 = "stdio";
    return true;
  }
  if (!OpenCallerPty(l.pty)) return false;
  *com1 = kind == LineKind::kDevice ? l.pty.slavePath : "stdio";
  return true;
}

bool StartDoor(Line& l, const std::string& board,
               const std::map<std::string, std::string>& env) {
  const std::vector<std::string> argv = {std::string(KELD_BIN_DIR) + "/keldoor",
                                         "DOOR.CFG"};
  if (l.kind != LineKind::kStdioPipes) {
    if (!StartDoorProcess(l.pty, board, argv, env,
                          l.kind == LineKind::kStdioPty))
      return false;
    l.pid = l.pty.pid;
    return true;
  }
  int keys[2], screen[2];
  if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(screen, O_CLOEXEC) != 0)
    return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setsid();
    if (chdir(board.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    dup2(keys[0], 0);
    dup2(screen[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(keys[0]);
  close(screen[1]);
  l.toDoor = keys[1];
  l.fromDoor = screen[0];
  l.pid = pid;
  return true;
}

void Type(Line& l, const std::string& keys) {
  Pump(l, 0);
  l.mark = l.shown.size();
  const int fd = l.kind == LineKind::kStdioPipes ? l.toDoor : l.pty.master;
  if (fd >= 0 && !keys.empty() && write(fd, keys.data(), keys.size()) < 0)
    ADD_FAILURE() << "the line is gone";
}

std::string Since(const Line& l) {
  return l.mark < l.shown.size() ? StripAnsi(l.shown.substr(l.mark)) : "";
}

// Waits until the texts were shown since the last keys, in this order.
::testing::AssertionResult Shows(Line& l, const std::vector<std::string>& texts,
                                 int timeoutMs = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string since = Since(l);
    size_t at = 0;
    bool all = true;
    for (const std::string& t : texts) {
      at = since.find(t, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += t.size();
    }
    if (all) return ::testing::AssertionSuccess();
    if (Clock::now() > end)
      return ::testing::AssertionFailure()
             << "not shown: \"" << texts.back() << "\"; shown since the keys:\n"
             << since;
    Pump(l, 50);
  }
}

// The modem hangs up: the caller's side of the line goes.
void HangUpLine(Line& l) {
  Pump(l, 0);
  if (l.kind == LineKind::kStdioPipes) {
    if (l.toDoor >= 0) close(l.toDoor);
    if (l.fromDoor >= 0) close(l.fromDoor);
    l.toDoor = l.fromDoor = -1;
  } else {
    HangUp(l.pty);
  }
  l.hungUpAt = Clock::now();
}

// The door's exit code; -1 when it did not end in time (it is killed).
int WaitDoor(Line& l, int timeoutMs) {
  if (l.pid < 0) return -1;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    Pump(l, 0);
    if (waitpid(l.pid, &status, WNOHANG) == l.pid) break;
    if (Clock::now() > end) {
      kill(l.pid, SIGKILL);
      waitpid(l.pid, &status, 0);
      l.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  l.pid = -1;
  l.pty.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CloseLine(Line& l) {
  if (l.pid > 0) WaitDoor(l, 0);
  HangUpLine(l);
}

// ---- The board -------------------------------------------------------------

// One prepared sample board, copied for every case.
std::string& PreparedBoard() {
  static std::string dir;
  return dir;
}

class BoardCase {
 public:
  bool Make(const std::string& root) {
    this->root = root;
    board = root + "/board";
    int status = -1;
    RunCapture({"cp", "-a", PreparedBoard(), board}, &status);
    if (status != 0) return false;
    if (!ReadWholeFile(board + "/HOST.CFG", hostCfg)) return false;
    hostCfg += "\n";
    drop = LinesOf(board + "/BBS/NODE1/DOOR.SYS");
    if (drop.size() < 31) return false;
    drop[0] = "COM1:";
    drop[1] = "38400";
    code = CodeOf(kCaller);
    // Filed before the call: another caller's request and his waiting
    // files; nothing a call of this caller does may touch them.
    WriteLineFile(board + "/1234ABC.OLR",
                  {"1029384,Plain Text Shelf,#:\\POEMS\\POEMS03.ZIP," +
                   TestDateAfter(-2)});
    WriteLineFile(board + "/USEROFRL.DAT",
                  {"1234ABC.OLR,Other Caller," + TestDateAfter(-2)});
    std::filesystem::create_directories(board + "/1234ABC");
    WriteFile(board + "/1234ABC/ESSAY.TXT", "an essay\r\n");
    WriteLineFile(board + "/1234ABC.OK", {"C:\\1234ABC\\ESSAY.TXT"});
    waiting = {"Other Caller,1234ABC.OK," + TestDateAfter(-2)};
    WriteLineFile(board + "/WAITREQF.DAT", waiting);
    return true;
  }

  // Files the caller has waiting, as the request server leaves them.
  void GiveWaitingFiles() {
    std::filesystem::create_directories(board + "/" + code);
    WriteFile(board + "/" + code + "/FIRST.ZIP", "first file\r\n");
    WriteFile(board + "/" + code + "/SECOND.TXT", "second file\r\n");
    WriteLineFile(board + "/" + code + ".OK", {"C:\\" + code + "\\FIRST.ZIP",
                                               "C:\\" + code + "\\SECOND.TXT"});
    waiting.push_back(std::string(kCaller) + "," + code + ".OK," +
                      TestDateAfter(-1));
    WriteLineFile(board + "/WAITREQF.DAT", waiting);
  }

  // A request the caller filed on an earlier call.
  void GiveOldRequest() {
    WriteLineFile(board + "/" + code + ".OLR",
                  {"1029384,Plain Text Shelf,#:\\ESSAYS\\ESSAY01.ZIP," +
                   TestDateAfter(-3)});
    WriteLineFile(board + "/USEROFRL.DAT",
                  {"1234ABC.OLR,Other Caller," + TestDateAfter(-2),
                   code + ".OLR," + kCaller + "," + TestDateAfter(-3)});
  }

  // Everything filed, as it stands now.
  std::map<std::string, std::string> Filed() {
    std::map<std::string, std::string> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(board)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      const std::string dir = entry.path().parent_path().filename().string();
      if (ext == ".OLR" || ext == ".OK" || name == "USEROFRL.DAT" ||
          name == "WAITREQF.DAT" || dir == code || dir == "1234ABC")
        files[entry.path().string().substr(board.size() + 1)] =
            Read(entry.path().string());
    }
    return files;
  }

  bool StartCall(Line& line, LineKind kind, const std::string& extraHost = "") {
    std::string com1;
    if (!OpenLine(line, kind, &com1)) return false;
    WriteFile(board + "/HOST.CFG", hostCfg + extraHost + "COM1=" + com1 + "\n");
    WriteLineFile(board + "/BBS/NODE1/DOOR.SYS", drop);
    return StartDoor(line, board, TestClockEnv());
  }

  // Locks, temporaries and work copies the door may have left.
  std::string Leftovers() {
    std::string found = RunCapture(
        {"find",         board,   "-maxdepth",    "1",     "(",
         "-name",        "BUSY",  "-o",           "-name", "MUOL.LOK",
         "-o",           "-name", "WAITREQF.NEW", "-o",    "-name",
         "USEROFRL.TMP", "-o",    "-name",        "*.OKT", "-o",
         "-name",        "*.TMP", "-o",           "-name", ".BUSY-stale-*",
         "-o",           "-name", "*.tmp*",       "-o",    "-name",
         "*.new",        ")"});
    // The node directory keeps only the door's own lists; a file of a
    // disc there is a work copy that a transfer left.
    const std::vector<std::string> own = {"CDLIST.CFG", "D.DAT",  "TAGED.LST",
                                          "TAGED.NUM",  "DL.LST", "VZIP.DAT"};
    const std::string node = board + "/NODE01";
    if (Exists(node))
      for (const auto& entry : std::filesystem::directory_iterator(node)) {
        const std::string name = entry.path().filename().string();
        if (std::find(own.begin(), own.end(), name) == own.end())
          found += entry.path().string() + "\n";
      }
    return found;
  }

  std::vector<std::string> ActivityLog() {
    return LinesOf(board + "/KELD01.LOG");
  }
  std::vector<std::string> ErrorLog() {
    return LinesOf(board + "/ERROR01.LOG");
  }

  // The drop file written back whole: the caller's, every line kept but
  // those the door changes.
  ::testing::AssertionResult DropWrittenBack() {
    return DropFileKept(drop, LinesOf(board + "/BBS/NODE1/DOOR.SYS"));
  }

  std::string root, board, hostCfg, code;
  std::vector<std::string> drop, waiting;
};

void PrepareBoardOnce() {
  if (!PreparedBoard().empty()) return;
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(PrepareSampleBoard(dir + "/board"));
  PreparedBoard() = dir + "/board";
}

void DropPreparedBoard() {
  if (PreparedBoard().empty()) return;
  RemoveTree(std::filesystem::path(PreparedBoard()).parent_path().string());
  PreparedBoard().clear();
}

// ---- Hanging up at every prompt
// ----------------------------------------------

struct Step {
  std::string keys;                // typed as they stand (with the Enter)
  std::vector<std::string> shown;  // shown after them, in this order
};

enum Setup {
  kPlain = 0,
  kWaitingFiles = 1,
  kOldRequest = 2,
  kSlowZmodem = 4,
  kLongListing = 8,
  kBusyHeld = 16
};

struct Prompt {
  const char* name;
  LineKind line;
  int setup;
  std::vector<Step> steps;  // after the CD list of the log-in
  // Filed by the caller himself before he hangs up (request lines).
  std::vector<std::string> ownRequest = {};
  // A stand-in sender must have started before the line drops.
  bool inTransfer = false;
};

const std::vector<Step> kToMenu = {{"1\r", {"min. left >"}}};

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

const std::vector<Step> kToList = Then(
    kToMenu,
    {{"C\r", {"<End of List>"}}, {"1\r", {"<Total Lines:", "min. left >"}}});
const std::vector<Step> kToFastForm =
    Then(kToMenu, {{"F\r", {"Request Off-Line Files ?"}},
                   {"Y\r", {"CD number, <Enter> or <M>ain", "<End of List>"}},
                   {"3\r", {"Directory number, <Enter> for more"}},
                   {"2\r", {"ast or <S>tandard FREQ :"}},
                   {"F\r", {"ain, File Name:"}},
                   {"POEMS01.ZIP\r", {"POEMS01.ZIP OK.", "ain, File Name:"}}});
const std::string kPoems01 =
    "1029384,Plain Text Shelf,#:\\POEMS\\POEMS01.ZIP," + TestDate();

std::vector<Prompt> Prompts() {
  using K = LineKind;
  return {
      // Another node updates the last callers: the log-in waits for it.
      {"LastCallersLockWait", K::kDevice, kBusyHeld, {}},
      {"CdListAtLogIn", K::kStdioPipes, kPlain, {}},
      {"MainMenuKey", K::kStdioPty, kPlain, kToMenu},
      {"PageSysopWait", K::kDevice, kPlain,
       Then(kToMenu, {{"P\r", {"Paging SysOp"}}})},
      {"DirectoryChoice", K::kDevice, kPlain,
       Then(kToMenu, {{"C\r", {"<End of List>"}}})},
      {"BrowserPage", K::kStdioPipes, kPlain, kToList},
      {"TagEntry", K::kDevice, kPlain,
       Then(kToList, {{"T\r", {"to TAG desired Archive"}}})},
      {"TagList", K::kDevice, kPlain,
       Then(kToList, {{"T\r", {"to TAG desired Archive"}},
                      {"A\r", {"min. left >"}},
                      {"V\r", {"L tagged files ?"}}})},
      {"ArchiveLetter", K::kDevice, kPlain,
       Then(kToList, {{"Z\r", {"to TAG desired Archive"}}})},
      {"ArchiveViewPause", K::kStdioPty, kPlain,
       Then(kToList, {{"Z\r", {"to TAG desired Archive"}},
                      {"A\r", {"MAZE", "to continue:"}}})},
      {"DisplayMorePrompt", K::kDevice, kLongListing,
       Then(kToList, {{"Z\r", {"to TAG desired Archive"}},
                      {"A\r", {"listed line 24", "ontinous?"}}})},
      {"TaggedZmodemSend",
       K::kDevice,
       kSlowZmodem,
       Then(kToList, {{"T\r", {"to TAG desired Archive"}},
                      {"A\r", {"min. left >"}},
                      {"D\r", {"Starting Zmodem DownLoad of"}}}),
       {},
       true},
      {"MenuDownloadTagged",
       K::kStdioPipes,
       kSlowZmodem,
       Then(kToList, {{"T\r", {"to TAG desired Archive"}},
                      {"A\r", {"min. left >"}},
                      {"M\r", {"min. left >", "DownLoad Tagged Files"}},
                      {"D\r", {"Starting Zmodem DownLoad of"}}}),
       {},
       true},
      {"GlobalFirstName", K::kDevice, kPlain,
       Then(kToMenu, {{"G\r", {"Archive Name < 1>"}}})},
      {"GlobalNextName", K::kStdioPty, kPlain,
       Then(kToMenu, {{"G\r", {"Archive Name < 1>"}},
                      {"TIMER.ZIP\r", {"Archive Name < 2>"}}})},
      {"GlobalZmodemSend",
       K::kDevice,
       kSlowZmodem,
       Then(kToMenu, {{"G\r", {"Archive Name < 1>"}},
                      {"TIMER.ZIP\r", {"Archive Name < 2>"}},
                      {"\r", {"Starting Zmodem DownLoad of"}}}),
       {},
       true},
      {"SearchText", K::kDevice, kPlain,
       Then(kToMenu, {{"T\r", {"Enter TEXT"}}})},
      {"SearchResults", K::kStdioPipes, kPlain,
       Then(kToMenu, {{"T\r", {"Enter TEXT"}},
                      {"riddle\r", {"Files found: < 1>", "min. left >"}}})},
      {"OffLineQuestion", K::kDevice, kPlain,
       Then(kToMenu, {{"F\r", {"Request Off-Line Files ?"}}})},
      {"RequestCdList", K::kDevice, kPlain,
       Then(kToMenu,
            {{"F\r", {"Request Off-Line Files ?"}},
             {"Y\r", {"CD number, <Enter> or <M>ain", "<End of List>"}}})},
      {"RequestDirectory", K::kStdioPty, kPlain,
       Then(kToMenu,
            {{"F\r", {"Request Off-Line Files ?"}},
             {"Y\r", {"CD number, <Enter> or <M>ain", "<End of List>"}},
             {"3\r", {"Directory number, <Enter> for more"}}})},
      {"RequestFormQuestion", K::kDevice, kPlain,
       Then(kToMenu,
            {{"F\r", {"Request Off-Line Files ?"}},
             {"Y\r", {"CD number, <Enter> or <M>ain", "<End of List>"}},
             {"3\r", {"Directory number, <Enter> for more"}},
             {"2\r", {"ast or <S>tandard FREQ :"}}})},
      {"FastFormName", K::kStdioPipes, kPlain, kToFastForm, {kPoems01}},
      {"MoreRequests",
       K::kDevice,
       kPlain,
       Then(kToFastForm, {{"M\r", {"More Requests ?"}}}),
       {kPoems01}},
      {"StandardFormPage",
       K::kDevice,
       kPlain,
       Then(kToMenu,
            {{"F\r", {"Request Off-Line Files ?"}},
             {"Y\r", {"CD number, <Enter> or <M>ain", "<End of List>"}},
             {"3\r", {"Directory number, <Enter> for more"}},
             {"2\r", {"ast or <S>tandard FREQ :"}},
             {"S\r", {"<Total Lines:", "min. left >"}},
             {"T\r", {"to TAG desired Archive"}},
             {"A\r", {"min. left >"}}}),
       {kPoems01}},
      {"OldRequestQuestion", K::kDevice, kOldRequest,
       Then(kToMenu, {{"F\r", {"No Files", "Request Off-Line Files ?"}},
                      {"Y\r", {"Old Request"}}})},
      {"CollectQuestion", K::kStdioPty, kWaitingFiles,
       Then(kToMenu, {{"F\r", {"Requested Files ?"}}})},
      {"CollectZmodemSend",
       K::kDevice,
       kWaitingFiles | kSlowZmodem,
       Then(kToMenu, {{"F\r", {"Requested Files ?"}},
                      {"Y\r", {"Starting Zmodem DownLoad of"}}}),
       {},
       true},
      {"LastCallersKey", K::kDevice, kPlain,
       Then(kToMenu, {{"L\r", {"The Last 10 Callers", "min. left >"}}})},
      {"StatisticsKey", K::kStdioPipes, kPlain,
       Then(kToMenu, {{"U\r", {kCaller}}})},
      {"HelpTopic", K::kDevice, kPlain,
       Then(kToMenu, {{"H\r", {"HELP on wich Topic"}}})},
      {"HelpFilePause", K::kDevice, kPlain,
       Then(kToMenu,
            {{"H\r", {"HELP on wich Topic"}}, {"S\r", {"to continue:"}}})},
  };
}

class FaultHangup : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareBoardOnce();
    ASSERT_FALSE(PreparedBoard().empty());
  }
  static void TearDownTestSuite() { DropPreparedBoard(); }
};

// Runs one case; failures are reported under its name.
void HangUpAt(const Prompt& prompt) {
  SCOPED_TRACE(prompt.name);
  const std::string root = MakeTempDir();
  ASSERT_FALSE(root.empty());
  BoardCase b;
  ASSERT_TRUE(b.Make(root));
  if (prompt.setup & kWaitingFiles) b.GiveWaitingFiles();
  if (prompt.setup & kOldRequest) b.GiveOldRequest();
  std::string extraHost;
  const std::string started = root + "/sender-started";
  if (prompt.setup & kSlowZmodem) {
    // A sender that holds the line until the line goes.
    // A sender that holds the line until the line goes, and then fails
    // as a sender fails whose receiver went before the session's end.
    MakeScript(root + "/slow-sz",
               "echo \"$@\" > '" + started + "'\ncat > /dev/null\nexit 1\n");
    extraHost += "ZMODEM=" + root + "/slow-sz\n";
  }
  if (prompt.setup & kLongListing) {
    MakeScript(root + "/long-list",
               "i=1\nwhile [ $i -le 40 ]; do echo \"listed line $i\"; "
               "i=$((i+1)); done\n");
    extraHost += "ARCLIST=" + root + "/long-list\n";
  }
  auto before = b.Filed();

  const std::string busy = b.board + "/BUSY";
  const std::string otherNode = "node 2 of this board\r\n";
  if (prompt.setup & kBusyHeld) WriteFile(busy, otherNode);

  Line line;
  ASSERT_TRUE(b.StartCall(line, prompt.line, extraHost));
  if (prompt.setup & kBusyHeld) {
    for (int waited = 0; waited < 5000 && b.ActivityLog().empty(); waited += 10)
      Pump(line, 10);
    ASSERT_EQ(1u, CountWith(b.ActivityLog(), "Log-In:"));
  } else {
    ASSERT_TRUE(Shows(line, {"<End of List>"}));
  }
  for (const Step& step : prompt.steps) {
    Type(line, step.keys);
    ASSERT_TRUE(Shows(line, step.shown)) << "after \"" << step.keys << "\"";
  }
  if (prompt.inTransfer) {
    for (int waited = 0; waited < 5000 && !Exists(started); waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Exists(started));
  }
  // The door is at the prompt now: the texts before it are out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HangUpLine(line);
  const int exit = WaitDoor(line, 8000);
  EXPECT_EQ(0, exit);
  // Ended by the hang-up: long before the keyboard time-out (15 s); in a
  // send within 3 s, though a closed line (a device line's hang-up) sends
  // no signal that would cut a wait short.
  EXPECT_LT(Clock::now() - line.hungUpAt,
            std::chrono::seconds(prompt.inTransfer ? 3 : 5));
  EXPECT_TRUE(b.DropWrittenBack());
  const std::vector<std::string> log = b.ActivityLog();
  EXPECT_EQ(1u, CountWith(log, std::string("Log-In: ") + kCaller));
  EXPECT_EQ(0u, CountWith(log, "Log-Off:")) << "the call ended in order?";
  EXPECT_EQ(0u, CountWith(b.ErrorLog(), "System Error"));
  if (prompt.setup & kBusyHeld) {
    // The other node's lock is its own to remove.
    EXPECT_EQ(otherNode, Read(busy));
    std::filesystem::remove(busy);
  }
  EXPECT_EQ("", b.Leftovers());

  // Nothing filed is lost: what stood before, and what the caller filed.
  auto after = b.Filed();
  const std::string ownList = b.code + ".OLR";
  if (!prompt.ownRequest.empty()) {
    // The pass the hang-up broke off is filed as its end would file it:
    // the lines the caller saw accepted get their record, so the server
    // serves them.
    EXPECT_EQ(prompt.ownRequest, OnStartDay(LinesOf(b.board + "/" + ownList)));
    EXPECT_EQ((std::vector<std::string>{
                  "1234ABC.OLR,Other Caller," + TestDateAfter(-2),
                  ownList + "," + kCaller + "," + TestDate()}),
              OnStartDay(LinesOf(b.board + "/USEROFRL.DAT")));
    after.erase(ownList);
    after.erase("USEROFRL.DAT");
    before.erase("USEROFRL.DAT");
  }
  EXPECT_EQ(before, after);
  if (prompt.setup & kWaitingFiles && prompt.inTransfer) {
    // The file being sent stays listed and on disc, and the sysop hears.
    EXPECT_EQ(1u, CountWith(b.ErrorLog(), "User Dropped Carrier."));
  }

  // The next call on the node.
  Line next;
  ASSERT_TRUE(b.StartCall(next, LineKind::kDevice));
  EXPECT_TRUE(Shows(next, {"<End of List>"}));
  Type(next, "1\r");
  EXPECT_TRUE(Shows(next, {"min. left >"}));
  Type(next, "R\r");
  EXPECT_TRUE(Shows(next, {"Closing Door"}));
  EXPECT_EQ(0, WaitDoor(next, 8000));
  EXPECT_TRUE(b.DropWrittenBack());
  EXPECT_EQ(1u, CountWith(b.ActivityLog(), "Log-Off:"));
  EXPECT_EQ("", b.Leftovers());
  CloseLine(line);
  CloseLine(next);
  if (!::testing::Test::HasFailure()) RemoveTree(root);
}

TEST_F(FaultHangup, AtEveryPromptKind) {
  for (const Prompt& prompt : Prompts()) HangUpAt(prompt);
}

// A door that waits for its node (another machine's door holds the lock,
// and the door's clock runs at the real pace, so the wait would last 15
// seconds): the caller hangs up, by a closed line or by the hang-up
// signal, and the door ends within 3 seconds, its drop file written back
// and the other door's lock left as it was.
TEST_F(FaultHangup, WhileWaitingForItsNode) {
  for (const LineKind kind : {LineKind::kDevice, LineKind::kStdioPty}) {
    SCOPED_TRACE(kind == LineKind::kDevice ? "device line" : "stdio line");
    const std::string root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    BoardCase b;
    ASSERT_TRUE(b.Make(root));
    std::filesystem::create_directories(b.board + "/NODE01");
    const std::string lock = b.board + "/NODE01/NODE.LOK";
    const std::string holder = "KELD v1.53 pid 77 on elsewhere\r\n";
    WriteFile(lock, holder);
    Line line;
    std::string com1;
    ASSERT_TRUE(OpenLine(line, kind, &com1));
    WriteFile(b.board + "/HOST.CFG", b.hostCfg + "COM1=" + com1 + "\n");
    WriteLineFile(b.board + "/BBS/NODE1/DOOR.SYS", b.drop);
    ASSERT_TRUE(StartDoor(line, b.board, TestClockEnv("1")));
    // The door is in its wait by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    HangUpLine(line);
    EXPECT_EQ(0, WaitDoor(line, 8000));
    EXPECT_LT(Clock::now() - line.hungUpAt, std::chrono::seconds(3));
    EXPECT_TRUE(b.DropWrittenBack());
    EXPECT_EQ(holder, Read(lock));
    CloseLine(line);
    if (!HasFailure()) RemoveTree(root);
  }
}

// ---- A disc that goes while it is browsed
// ------------------------------------

class FaultDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareBoardOnce();
    ASSERT_FALSE(PreparedBoard().empty());
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(b.Make(root));
    // The disc in a drive of its own, outside the board; a copy with the
    // same dates puts the same disc back.
    disc = root + "/cdrom";
    int status = -1;
    RunCapture({"cp", "-a", b.board + "/discs/cd1", disc}, &status);
    ASSERT_EQ(0, status);
    RunCapture({"cp", "-a", disc, root + "/cdrom.saved"}, &status);
    ASSERT_EQ(0, status);
    RemoveTree(b.board + "/discs");
    const std::string drive = "\nD=discs/cd1\r\n";
    const size_t at = b.hostCfg.find(drive);
    ASSERT_NE(std::string::npos, at);
    b.hostCfg.replace(at, drive.size(), "\nD=" + disc + "\n");
    sent = root + "/sent";
    MakeScript(root + "/sender", "echo \"$@\" >> '" + sent + "'\n");
  }
  void TearDown() override {
    if (!HasFailure()) RemoveTree(root);
  }
  static void TearDownTestSuite() { DropPreparedBoard(); }
  std::string Sender() { return "ZMODEM=" + root + "/sender\n"; }
  // The node's CD list entry of the disc's CD.
  std::string FirstCdOfNode() {
    const std::vector<std::string> list =
        LinesOf(b.board + "/NODE01/CDLIST.CFG");
    return list.empty() ? "" : list[0];
  }
  void Go(Line& line, const std::string& keys,
          const std::vector<std::string>& shown) {
    Type(line, keys);
    EXPECT_TRUE(Shows(line, shown)) << "after \"" << keys << "\"";
  }

  std::string root, disc, sent;
  BoardCase b;
};

TEST_F(FaultDisc, RemovedWhileBrowsed) {
  Line line;
  ASSERT_TRUE(b.StartCall(line, LineKind::kDevice, Sender()));
  ASSERT_TRUE(Shows(line, {"Quillmoor Vol. 1", "On-Line", "<End of List>"}));
  Go(line, "1\r", {"min. left >"});
  // The texts directory: a list of two pages.
  Go(line, "C\r", {"<End of List>"});
  Go(line, "4\r", {"<Screen Page:  1>", "min. left >"});
  ASSERT_FALSE(HasFailure());

  RemoveTree(disc);
  ASSERT_FALSE(Exists(disc));
  // Paging and tagging read the lists on the hard disk: they go on.
  Go(line, "\r", {"<Screen Page:  2>", "min. left >"});
  Go(line, "T\r", {"to TAG desired Archive"});
  Go(line, "A\r", {"min. left >"});
  // The download finds no file: the caller is told, the sysop logs it.
  Go(line, "D\r", {"Transfering Error:", "Not Exist", "min. left >"});
  // The archive view.
  Go(line, "C\r", {"<End of List>"});
  Go(line, "4\r", {"<Screen Page:  1>", "min. left >"});
  Go(line, "Z\r", {"to TAG desired Archive"});
  Go(line, "A\r", {"Sorry, HARBOUR.DOC Not Exist...", "min. left >"});
  Go(line, "M\r", {"min. left >"});
  // By name.
  Go(line, "G\r", {"Archive Name < 1>"});
  Go(line, "TIMER.ZIP\r", {"Archive Name < 2>"});
  Go(line, "\r", {"Seems to be no TIMER.ZIP here...", "min. left >"});
  // The search reads the lists: it finds, and its hit cannot be sent.
  Go(line, "T\r", {"Enter TEXT"});
  Go(line, "riddle\r", {"Files found: < 1>", "min. left >"});
  Go(line, "T\r", {"to TAG desired Archive"});
  Go(line, "A\r", {"min. left >"});
  Go(line, "D\r", {"Transfering Error:", "Not Exist", "min. left >"});
  Go(line, "M\r", {"Main Menu", "min. left >"});
  Go(line, "R\r", {"Closing Door"});
  EXPECT_EQ(0, WaitDoor(line, 8000));
  EXPECT_TRUE(b.DropWrittenBack());
  EXPECT_FALSE(Exists(sent)) << Read(sent);
  EXPECT_EQ(1u, CountWith(b.ActivityLog(), "Log-Off:"));
  const std::vector<std::string> errors = b.ErrorLog();
  EXPECT_EQ(1u, CountWith(errors, "D:\\TEXT\\RIVERS.DOC Not Exist."))
      << Read(b.board + "/ERROR01.LOG");
  EXPECT_EQ(1u, CountWith(errors, "D:\\GAMES\\PUZZLE\\RIDDLES.ZIP Not Exist."))
      << Read(b.board + "/ERROR01.LOG");
  EXPECT_EQ(0u, CountWith(errors, "System Error"));
  EXPECT_EQ("", b.Leftovers());

  // The next caller finds the CD off-line, and may request from it.  The
  // drive is an empty mount point now, as after an unmount.
  std::filesystem::create_directories(disc);
  Line next;
  ASSERT_TRUE(b.StartCall(next, LineKind::kStdioPty, Sender()));
  ASSERT_TRUE(Shows(next, {"Quillmoor Vol. 1", "Off-Line", "<End of List>"}));
  EXPECT_EQ("#:\\,RL,Quillmoor Vol. 1,CD01.DAT,,", FirstCdOfNode());
  Go(next, "M\r", {"min. left >"});
  Go(next, "F\r", {"Request Off-Line Files ?"});
  Go(next, "Y\r", {"CD number, <Enter> or <M>ain", "<End of List>"});
  Go(next, "1\r", {"Directory number, <Enter> for more"});
  EXPECT_EQ(1u,
            CountWith(b.ActivityLog(), "OLR Selected CD: Quillmoor Vol. 1"));
  Go(next, "M\r", {"min. left >"});
  Go(next, "R\r", {"Closing Door"});
  EXPECT_EQ(0, WaitDoor(next, 8000));
  EXPECT_TRUE(b.DropWrittenBack());

  // The disc back in its drive: on-line again, and its files are sent.
  RemoveTree(disc);
  int status = -1;
  RunCapture({"cp", "-a", root + "/cdrom.saved", disc}, &status);
  ASSERT_EQ(0, status);
  Line back;
  ASSERT_TRUE(b.StartCall(back, LineKind::kDevice, Sender()));
  ASSERT_TRUE(Shows(back, {"Quillmoor Vol. 1", "On-Line", "<End of List>"}));
  EXPECT_EQ("D:\\,DL,Quillmoor Vol. 1,CD01.DAT,,", FirstCdOfNode());
  Go(back, "1\r", {"min. left >"});
  Go(back, "G\r", {"Archive Name < 1>"});
  Go(back, "TIMER.ZIP\r", {"Archive Name < 2>"});
  Go(back, "\r", {"Starting Zmodem DownLoad of", "min. left >"});
  Go(back, "R\r", {"Closing Door"});
  EXPECT_EQ(0, WaitDoor(back, 8000));
  EXPECT_EQ(
      1u, CountWith(b.ActivityLog(), "GlobalDownLoad: C:\\NODE01\\TIMER.ZIP"));
  EXPECT_NE(std::string::npos, Read(sent).find("TIMER.ZIP"));
  EXPECT_EQ("", b.Leftovers());
  for (Line* l : {&line, &next, &back}) CloseLine(*l);
}

}  // namespace
}  // namespace keld::test
