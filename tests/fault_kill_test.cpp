// A door node stopped dead (SIGKILL, or the state such a kill leaves,
// made by hand) in the middle of its shared-file work: an off-line
// request pass and the request files' locks, the node's tag list, a
// transfer (a tagged download, a collection of waiting files) and the
// last-callers update.  After each: what is left on disk; the next
// caller's call on the same node and on another node ends with exit code
// 0 and writes its drop file back; the server's processing functions
// (run here in this process, as kelserv runs them below its screen) carry
// on; nothing already filed is lost or doubled; a stale lock is taken
// over by its rule; and at the end no lock or temporary is left.
//
// Conventions: each case prepares the sample board afresh in a directory
// of its own, with the off-line CD "Plain Text Shelf" made as a disc in
// drive E: for the server.  The door runs in stdio mode on a
// pseudo-terminal whose other side this test holds.  The Zmodem sender is
// a stand-in (HOST.CFG ZMODEM): it notes each file in SENDING and copies
// it to RECEIVED, or, for the file named in HOLD, notes its pid in HELD
// and sleeps, so the test knows the door is in the middle of that send.
// The passing of time is stood for by ageing a lock's modification time
// past its stale age, and the door's clock runs fast (KELD_CLOCK_RATE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/host_settings.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/processing.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

// Sets a file's modification time `seconds` before now (wall clock).
void Age(const std::string& path, int seconds) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[0].tv_sec -= seconds;
  times[1].tv_sec -= seconds;
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// The names of a directory's entries, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(dir, ignored))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Locks and temporaries of the home directory: none may be left when the
// board is at rest.
std::vector<std::string> Leftovers(const std::string& board) {
  static const std::regex left(
      "BUSY|MUOL\\.LOK|WAITREQF\\.NEW|USEROFRL\\.(TMP|NEW)|.*\\.OKT|.*\\.TMP|"
      "TEMP\\.OLR|TEMP_CDS\\.DAT|CURRENT\\.FIL|REST\\.REQ|CD\\.DAT|"
      "\\..*stale.*|.*\\.tmp-[0-9]+");
  std::vector<std::string> found;
  for (const std::string& name : Entries(board))
    if (std::regex_match(name, left)) found.push_back(name);
  return found;
}

// The date the door and the server write, and an earlier one for files
// made by hand as of a pass two days before.
const std::string kDate = TestDate();
const std::string kEarlier = TestDateAfter(-2);
const char kPoemsDir[] = "#:\\POEMS\\";

// One call: the door on its pseudo-terminal.
struct Call {
  PtyCaller pty;
  size_t mark = 0;  // what was received before the last keys
  std::string name, dropPath;
  std::vector<std::string> dropGiven;  // the drop file as the BBS wrote it
  ~Call() { ClosePty(pty); }
};

class FaultKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("zip").empty()) GTEST_SKIP() << "zip missing";
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    // A sender still held (a case that stopped early): it is the killed
    // door's child, so only its pid is known here.
    for (pid_t pid : held) kill(pid, SIGKILL);
    if (!HasFailure()) RemoveTree(root);
  }

  // A new board for one case: the sample board, the off-line CD's disc
  // in drive E: (its fingerprint in CD03.DAT), the stand-in sender, a
  // configuration per node.  The requests and waiting files of other
  // callers are the case's own.
  void NewBoard(const std::string& tag) {
    place = root + "/" + tag;
    board = place + "/board";
    received = place + "/RECEIVED";
    std::filesystem::create_directories(received);
    ASSERT_TRUE(PrepareSampleBoard(board));
    int status = -1;
    const std::string cd3 = board + "/discs/cd3";
    for (const char* dir : {"STORIES", "POEMS", "ESSAYS"})
      std::filesystem::create_directories(cd3 + "/" + dir);
    for (const char* name : {"POEMS01", "POEMS02", "POEMS03"}) {
      const std::string text = place + "/" + name + ".TXT";
      WriteFile(text, std::string(name) + "\r\nA lantern at the quay.\r\n");
      const std::string zipped = RunCapture(
          {"zip", "-q", "-X", "-j", cd3 + "/POEMS/" + name + ".ZIP", text},
          &status);
      ASSERT_EQ(0, status) << zipped;
    }
    ASSERT_TRUE(KeldcatFingerprint(cd3, discFingerprint));
    ASSERT_TRUE(PutFingerprint(board + "/CD03.DAT", "Plain Text Shelf",
                               "1029384", discFingerprint));

    const std::string sender = place + "/send.sh";
    WriteFile(sender,
              "#!/bin/sh\n"
              "for f in \"$@\"; do :; done\n"
              "name=$(basename \"$f\")\n"
              "echo \"$$ $name\" >> '" +
                  place +
                  "/SENDING'\n"
                  "if [ -f '" +
                  place + "/HOLD' ] && [ \"$(cat '" + place +
                  "/HOLD')\" = \"$name\" ]; then\n"
                  "  echo $$ > '" +
                  place +
                  "/HELD'\n"
                  "  exec sleep 120\n"
                  "fi\n"
                  "cp \"$f\" '" +
                  received + "/'\"$name\"\n");
    ASSERT_EQ(0, chmod(sender.c_str(), 0755));
    std::string host;
    ASSERT_TRUE(ReadWholeFile(board + "/HOST.CFG", host));
    WriteFile(board + "/HOST.CFG",
              host + "\nCOM1=stdio\nE=discs/cd3\nZMODEM=" + sender + "\n");

    drop = LinesOf(board + "/BBS/NODE1/DOOR.SYS");
    ASSERT_GE(drop.size(), 31u);
    std::vector<std::string> doorCfg = LinesOf(board + "/DOOR.CFG");
    for (int n = 1; n <= 2; ++n) {
      doorCfg[0] = "C:\\BBS\\NODE" + std::to_string(n) + "\\DOOR.SYS";
      ASSERT_TRUE(
          WriteLineFile(board + "/DOOR" + std::to_string(n) + ".CFG", doorCfg));
      std::filesystem::create_directories(board + "/BBS/NODE" +
                                          std::to_string(n));
    }
  }

  // ---- The door -----------------------------------------------------------

  void Start(Call& c, int node, const std::string& name,
             const std::string& rate = "20") {
    c.name = name;
    std::vector<std::string> lines = drop;
    lines[0] = "COM1:";
    lines[1] = "38400";
    lines[3] = std::to_string(node);
    lines[9] = name;
    lines[14] = "100";
    c.dropPath = board + "/BBS/NODE" + std::to_string(node) + "/DOOR.SYS";
    ASSERT_TRUE(WriteLineFile(c.dropPath, lines));
    c.dropGiven = lines;
    ASSERT_TRUE(OpenCallerPty(c.pty));
    ASSERT_TRUE(StartDoorProcess(
        c.pty, board,
        {bin + "/keldoor", "DOOR" + std::to_string(node) + ".CFG"},
        TestClockEnv(rate), true));
  }
  static std::string Since(const Call& c) {
    return c.mark < c.pty.received.size()
               ? StripAnsi(c.pty.received.substr(c.mark))
               : "";
  }
  // Waits for a text shown since the last keys.
  static ::testing::AssertionResult See(Call& c, const std::string& text,
                                        int timeoutMs = 15000) {
    if (ReadUntil(
            c.pty, [&] { return Since(c).find(text) != std::string::npos; },
            timeoutMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no \"" << text << "\"; seen since the last keys:\n"
           << Since(c);
  }
  // The main menu drawn again since the last keys, and its prompt: the
  // collection shows the minutes left beside each file it sends, so the
  // prompt's text alone can be seen before the collection is over.
  static ::testing::AssertionResult SeeMenu(Call& c, int timeoutMs = 15000) {
    if (ReadUntil(
            c.pty,
            [&] {
              const std::string since = Since(c);
              const size_t menu = since.find("Main Menu");
              return menu != std::string::npos &&
                     since.find("min. left >", menu) != std::string::npos;
            },
            timeoutMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no main menu; seen since the last keys:\n"
           << Since(c);
  }
  static void Type(Call& c, const std::string& keys) {
    WaitForOutput(c.pty, "\x01\x02", 0);
    c.mark = c.pty.received.size();
    SendToDoor(c.pty, keys);
  }
  // Log-in up to the main menu with the first CD selected.
  static ::testing::AssertionResult ToMenu(Call& c) {
    if (auto r = See(c, "<End of List>"); !r) return r;
    Type(c, "1\r");
    return See(c, "min. left >");
  }
  // "R", exit code 0, and the drop file written back whole.
  static ::testing::AssertionResult Leave(Call& c) {
    Type(c, "R\r");
    if (auto r = See(c, "Closing Door"); !r) return r;
    const int exit = WaitForDoorExit(c.pty, 20000);
    if (exit != 0) return ::testing::AssertionFailure() << "door exit " << exit;
    return DropFileKept(c.dropGiven, LinesOf(c.dropPath));
  }
  // A whole call that logs in and leaves at once.
  void PlainCall(int node, const std::string& name) {
    Call c;
    Start(c, node, name);
    ASSERT_TRUE(ToMenu(c));
    ASSERT_TRUE(Leave(c));
  }
  static void Kill(Call& c) {
    ASSERT_GT(c.pty.pid, 0);
    kill(c.pty.pid, SIGKILL);
    EXPECT_EQ(-1, WaitForDoorExit(c.pty, 5000));  // ended by the signal
  }
  // Waits until the stand-in sender holds the file named in HOLD; its pid
  // is kept to be ended after the door.
  pid_t WaitHeld(Call& c) {
    std::vector<std::string> lines;
    if (ReadUntil(
            c.pty,
            [&] {
              lines = LinesOf(place + "/HELD");
              return !lines.empty();
            },
            20000)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(lines[0].c_str()));
      held.push_back(pid);
      return pid;
    }
    ADD_FAILURE() << "the sender never held its file; seen:\n" << Since(c);
    return -1;
  }
  void EndHeldSender(pid_t pid) {
    if (pid > 0) kill(pid, SIGKILL);
    held.erase(std::remove(held.begin(), held.end(), pid), held.end());
    std::filesystem::remove(place + "/HELD");
    std::filesystem::remove(place + "/HOLD");
  }

  // The request form of the off-line CD's POEMS directory; an old request
  // is replaced ("N") when the door asks.
  static ::testing::AssertionResult EnterRequestForm(Call& c) {
    Type(c, "F\r");
    if (auto r = See(c, "Request Off-Line Files ?"); !r) return r;
    Type(c, "Y\r");
    std::string since;
    if (!ReadUntil(
            c.pty,
            [&] {
              since = Since(c);
              return since.find("Old Request") != std::string::npos ||
                     since.find("CD number, <Enter> or <M>ain") !=
                         std::string::npos;
            },
            15000))
      return ::testing::AssertionFailure() << "no request CD list:\n" << since;
    if (since.find("Old Request") != std::string::npos) Type(c, "N\r");
    if (auto r = See(c, "<End of List>"); !r) return r;
    Type(c, "3\r");
    if (auto r = See(c, "Directory number, <Enter> for more"); !r) return r;
    Type(c, "2\r");
    if (auto r = See(c, "ast or <S>tandard FREQ :"); !r) return r;
    Type(c, "F\r");
    return See(c, "ain, File Name:");
  }
  static ::testing::AssertionResult AskFor(Call& c, const std::string& name) {
    Type(c, name + "\r");
    if (auto r = See(c, name + " OK."); !r) return r;
    return See(c, "ain, File Name:");
  }
  static ::testing::AssertionResult EndPass(Call& c) {
    Type(c, "M\r");
    if (auto r = See(c, "More Requests ?"); !r) return r;
    Type(c, "N\r");
    return See(c, "min. left >");
  }
  // A whole request pass, from the menu back to it.
  static ::testing::AssertionResult RequestPass(
      Call& c, const std::vector<std::string>& names) {
    if (auto r = EnterRequestForm(c); !r) return r;
    for (const std::string& name : names)
      if (auto r = AskFor(c, name); !r) return r;
    return EndPass(c);
  }
  // Browse directory `dir` of the on-line CD and tag its first file.
  static ::testing::AssertionResult TagFirst(Call& c, int dir) {
    Type(c, "C\r");
    if (auto r = See(c, "<End of List>"); !r) return r;
    Type(c, std::to_string(dir) + "\r");
    if (auto r = See(c, "<Total Lines:"); !r) return r;
    Type(c, "T\r");
    if (auto r = See(c, "to TAG desired Archive"); !r) return r;
    Type(c, "A\r");
    return See(c, "min. left >");
  }
  // From the browser after TagFirst: the tagged files sent, back at the
  // main menu.
  static ::testing::AssertionResult DownloadTagged(Call& c) {
    Type(c, "V\r");
    if (auto r = See(c, "L tagged files ?"); !r) return r;
    Type(c, "D\r");
    std::string since;
    ReadUntil(
        c.pty,
        [&] {
          since = Since(c);
          return since.find("Main Menu") != std::string::npos ||
                 since.find("<Total Lines:") != std::string::npos;
        },
        20000);
    if (since.find("Main Menu") == std::string::npos &&
        since.find("<Total Lines:") != std::string::npos) {
      if (auto r = See(c, "min. left >"); !r) return r;
      Type(c, "M\r");
    }
    return See(c, "min. left >");
  }

  // ---- The files ------------------------------------------------------------

  std::string Home(const std::string& name) { return board + "/" + name; }
  std::string RequestLine(const std::string& file) {
    return discFingerprint + ",Plain Text Shelf," + kPoemsDir + file + "," +
           kDate;
  }
  // A request filed by an earlier caller, as his door filed it.
  void FiledRequest(const std::string& name, const std::string& file) {
    const std::string code = CodeOf(name);
    ASSERT_TRUE(AppendLine(Home(code + ".OLR"), RequestLine(file)));
    ASSERT_TRUE(
        AppendLine(Home("USEROFRL.DAT"), code + ".OLR," + name + "," + kDate));
  }
  // Files the server processed for a caller, waiting for him.
  void WaitingFiles(const std::string& name,
                    const std::vector<std::string>& files) {
    const std::string code = CodeOf(name);
    std::filesystem::create_directories(Home(code));
    std::vector<std::string> listed;
    for (const std::string& f : files) {
      WriteFile(Home(code + "/" + f), Delivered(name, f));
      listed.push_back("C:\\" + code + "\\" + f);
    }
    ASSERT_TRUE(WriteLineFile(Home(code + ".OK"), listed));
    ASSERT_TRUE(AppendLine(Home("WAITREQF.DAT"),
                           name + "," + code + ".OK," + kEarlier));
  }
  static std::string Delivered(const std::string& name, const std::string& f) {
    std::string data = name + " " + f + "\r\n";
    for (int i = 0; i < 2000; ++i) data += static_cast<char>((i * 13) & 0xFF);
    return data;
  }

  // ---- The server
  // -------------------------------------------------------------

  // One by-CD pass as kelserv's dialog makes it, then the register.  A
  // lock met on the way is aged past its stale age in the waiting hook:
  // that stands for the sysop's alert standing while the time passes.
  void ServerPass() {
    HostSettings host;
    std::string error;
    ASSERT_TRUE(LoadHostSettings(board, host, &error)) << error;
    keld::Clock clock = TestClock();
    Processing p = SampleProcessing(board, host, clock);
    p.hooks.waiting = [this](const std::string& lock) {
      serverWaited.push_back(lock);
      Age(Home(lock), kStaleLockSeconds + 100);
    };
    const CdGathering g = GatherCdRequests(p);
    ASSERT_TRUE(g.locked);
    EXPECT_TRUE(g.missingLists.empty());
    bool allDone = !g.found;
    for (std::vector<CdRequestRecord> cds;
         !allDone && !(cds = ReadCdRequests(board)).empty();) {
      ASSERT_EQ(DiscCheck::kMatch,
                CheckDisc(p, cds.front().fingerprint, &error))
          << error;
      const CdServed done = ServeCd(p, cds.front());
      for (const ServedFile& f : done.files) EXPECT_TRUE(f.copied) << f.source;
      ASSERT_NE(CdServing::kNoLock, done.result);
      ASSERT_NE(CdServing::kDirectoryError, done.result) << done.alertText;
      allDone = done.result == CdServing::kAllDone;
    }
    EXPECT_GE(RegisterWaitingLists(p), 0);
  }
  // What the server made of a caller's request: his waiting list.
  std::vector<std::string> ServedFor(const std::string& name) {
    return LinesOf(Home(CodeOf(name) + ".OK"));
  }
  std::string Listed(const std::string& name, const std::string& file) {
    return "C:\\" + CodeOf(name) + "\\" + file;
  }

  const std::string bin = KELD_BIN_DIR;
  std::string root, place, board, received, discFingerprint;
  std::vector<std::string> drop;
  std::vector<pid_t> held;
  std::vector<std::string> serverWaited;
};

const char kEarly[] = "Early Caller";
const char kCaller[] = "Fault Caller";
const char kOther[] = "Other Caller";

// ---- Request files --------------------------------------------------------

// A lock of the request files left by a stopped program, fresh or old, as
// the next caller of node 1 meets it on his request pass.  A half-written
// temporary (the lock of the door's rewrites is also the rewrite's
// temporary) stands beside the whole old file.  An old lock is taken over
// with a line in the node's error log; a fresh one refuses the pass and
// changes nothing.  The server then meets what is left, waits on a fresh
// lock until it is old, and serves every filed request once.
TEST_F(FaultKill, RequestFileLocksLeftByAStoppedProgram) {
  struct Case {
    const char* lock;
    const char* halfOf;  // the file whose cut copy the lock holds
    int age;
    bool takenOver;
  };
  const Case cases[] = {
      {"USEROFRL.TMP", "USEROFRL.DAT", 0, false},
      {"USEROFRL.TMP", "USEROFRL.DAT", kStaleLockSeconds + 100, true},
      {"MUOL.LOK", nullptr, kStaleLockSeconds + 100, true},
      {"WAITREQF.NEW", "WAITREQF.DAT", kStaleLockSeconds + 100, true},
  };
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.lock) + " aged " + std::to_string(k.age));
    NewBoard("locks" + std::to_string(++number));
    FiledRequest(kEarly, "POEMS03.ZIP");
    WaitingFiles(kOther, {"KEPT.TXT"});
    const std::string filedBefore = Read(Home("USEROFRL.DAT"));
    const std::string waitingBefore = Read(Home("WAITREQF.DAT"));
    std::string content;
    if (k.halfOf) {
      const std::string whole = Read(Home(k.halfOf));
      content = whole.substr(0, whole.size() / 2);
    }
    WriteFile(Home(k.lock), content);
    Age(Home(k.lock), k.age);

    {
      Call c;
      Start(c, 1, kCaller);
      ASSERT_TRUE(ToMenu(c));
      if (k.takenOver) {
        ASSERT_TRUE(RequestPass(c, {"POEMS01.ZIP"}));
      } else {
        Type(c, "F\r");
        ASSERT_TRUE(See(c, "Try Latter"));
        ASSERT_TRUE(See(c, "min. left >"));
      }
      ASSERT_TRUE(Leave(c));
    }
    const std::vector<std::string> errors = LinesOf(Home("ERROR01.LOG"));
    const std::string mine = CodeOf(kCaller) + ".OLR";
    EXPECT_EQ(waitingBefore, Read(Home("WAITREQF.DAT")));
    if (k.takenOver) {
      EXPECT_FALSE(Exists(Home(k.lock)));
      EXPECT_EQ(1u, CountWith(errors, "Stale lock " + std::string(k.lock)))
          << Read(Home("ERROR01.LOG"));
      EXPECT_EQ(std::vector<std::string>{RequestLine("POEMS01.ZIP")},
                OnStartDay(LinesOf(Home(mine))));
      EXPECT_EQ(filedBefore + mine + "," + kCaller + "," + kDate + "\r\n",
                OnStartDay(Read(Home("USEROFRL.DAT"))));
    } else {
      // A live lock as far as the door can tell: left to its owner.
      EXPECT_EQ(content, Read(Home(k.lock)));
      EXPECT_EQ(0u, CountWith(errors, "Stale lock"));
      EXPECT_FALSE(Exists(Home(mine)));
      EXPECT_EQ(filedBefore, Read(Home("USEROFRL.DAT")));
    }

    // The server: every filed request served once, nothing left.
    serverWaited.clear();
    ServerPass();
    EXPECT_EQ(k.takenOver ? std::vector<std::string>{}
                          : std::vector<std::string>{k.lock},
              serverWaited);
    EXPECT_EQ(std::vector<std::string>{Listed(kEarly, "POEMS03.ZIP")},
              ServedFor(kEarly));
    if (k.takenOver) {
      EXPECT_EQ(std::vector<std::string>{Listed(kCaller, "POEMS01.ZIP")},
                ServedFor(kCaller));
    }
    EXPECT_FALSE(Exists(Home("USEROFRL.DAT")));
    EXPECT_FALSE(Exists(Home(mine)));
    std::vector<std::string> waiting =
        OnStartDay(LinesOf(Home("WAITREQF.DAT")));
    std::sort(waiting.begin(), waiting.end());
    std::vector<std::string> expected = {
        std::string(kEarly) + "," + CodeOf(kEarly) + ".OK," + kDate,
        std::string(kOther) + "," + CodeOf(kOther) + ".OK," + kEarlier};
    if (k.takenOver)
      expected.push_back(std::string(kCaller) + "," + CodeOf(kCaller) + ".OK," +
                         kDate);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, waiting);
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));

    // The earlier caller collects what was served, on the other node.
    {
      Call c;
      Start(c, 2, kEarly);
      ASSERT_TRUE(ToMenu(c));
      Type(c, "F\r");
      ASSERT_TRUE(See(c, "Requested Files ?"));
      Type(c, "Y\r");
      ASSERT_TRUE(SeeMenu(c));
      ASSERT_TRUE(Leave(c));
    }
    EXPECT_EQ(std::vector<std::string>{}, Entries(Home(CodeOf(kEarly))));
    EXPECT_FALSE(Read(received + "/POEMS03.ZIP").empty());
    EXPECT_FALSE(Exists(Home(CodeOf(kEarly) + ".OK")));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
  }
}

// The door killed at chosen moments of a request pass.  The lines asked
// for so far are in the caller's request list; the pass's USEROFRL.DAT
// record is written when the pass ends, so a pass cut short is not filed
// and the server does not see it yet.  No lock is left: the appends hold
// theirs for the moment of the write.  The other node works meanwhile.
// The caller's next call on the same node either replaces the old request
// with a new pass, filed once, or keeps it ("E"), which files the list
// the kill left; the server then serves both callers once.
TEST_F(FaultKill, DoorKilledInTheMiddleOfARequestPass) {
  struct Case {
    const char* when;
    bool oldRequest;  // he had a filed request, replaced in the killed pass
    int linesAsked;   // before the kill
    bool atMoreQuestion;
    bool keptNextCall;  // the next call keeps the old request
  };
  const Case cases[] = {
      {"after the first line of a first pass", false, 1, false, false},
      {"at More Requests after replacing an old request", true, 2, true, false},
      {"after two lines, kept on the next call", false, 2, false, true},
  };
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.when);
    NewBoard("pass" + std::to_string(++number));
    FiledRequest(kEarly, "POEMS03.ZIP");
    if (k.oldRequest) FiledRequest(kCaller, "POEMS03.ZIP");
    const std::string mine = CodeOf(kCaller) + ".OLR";
    const std::string early = CodeOf(kEarly) + ".OLR," + kEarly + "," + kDate;
    {
      Call c;
      Start(c, 1, kCaller);
      ASSERT_TRUE(ToMenu(c));
      ASSERT_TRUE(EnterRequestForm(c));
      const char* names[] = {"POEMS01.ZIP", "POEMS02.ZIP"};
      for (int i = 0; i < k.linesAsked; ++i) ASSERT_TRUE(AskFor(c, names[i]));
      if (k.atMoreQuestion) {
        Type(c, "M\r");
        ASSERT_TRUE(See(c, "More Requests ?"));
      }
      Kill(c);
    }
    // The state the kill left.
    std::vector<std::string> asked = {RequestLine("POEMS01.ZIP")};
    if (k.linesAsked == 2) asked.push_back(RequestLine("POEMS02.ZIP"));
    EXPECT_EQ(asked, OnStartDay(LinesOf(Home(mine))));
    EXPECT_EQ(std::vector<std::string>{early}, LinesOf(Home("USEROFRL.DAT")));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));

    // Another node works meanwhile, and so does the server: the filed
    // request is served, the unfiled list stays as it is.
    PlainCall(2, kOther);
    ServerPass();
    EXPECT_EQ(std::vector<std::string>{Listed(kEarly, "POEMS03.ZIP")},
              ServedFor(kEarly));
    EXPECT_EQ(asked, OnStartDay(LinesOf(Home(mine))));
    EXPECT_FALSE(Exists(Home(CodeOf(kCaller) + ".OK")));

    // His next call on node 1: a new pass in place of the old list, or
    // the old list kept.
    {
      Call c;
      Start(c, 1, kCaller);
      ASSERT_TRUE(ToMenu(c));
      if (k.keptNextCall) {
        Type(c, "F\r");
        ASSERT_TRUE(See(c, "Request Off-Line Files ?"));
        Type(c, "Y\r");
        ASSERT_TRUE(See(c, "Old Request"));
        Type(c, "E\r");
        ASSERT_TRUE(See(c, "min. left >"));
      } else {
        ASSERT_TRUE(RequestPass(c, {"POEMS02.ZIP"}));
        asked = {RequestLine("POEMS02.ZIP")};
      }
      ASSERT_TRUE(Leave(c));
    }
    EXPECT_EQ(asked, OnStartDay(LinesOf(Home(mine))));
    EXPECT_EQ(std::vector<std::string>{mine + "," + kCaller + "," + kDate},
              OnStartDay(LinesOf(Home("USEROFRL.DAT"))));
    ServerPass();
    std::vector<std::string> served = {Listed(kCaller, "POEMS02.ZIP")};
    if (k.keptNextCall)
      served = {Listed(kCaller, "POEMS01.ZIP"), Listed(kCaller, "POEMS02.ZIP")};
    EXPECT_EQ(served, ServedFor(kCaller));
    EXPECT_EQ(std::vector<std::string>{Listed(kEarly, "POEMS03.ZIP")},
              ServedFor(kEarly));
    EXPECT_FALSE(Exists(Home("USEROFRL.DAT")));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
  }
}

// ---- The tag list ----------------------------------------------------------

// The node's tag list as a stopped call can leave it: killed with a file
// tagged; a count without its list (stopped between the two deletions);
// a record written and its count not yet; an untag stopped while moving
// the records down.  The next call on that node starts with no tags: the
// file it tags is the only one sent, no record of the old list comes
// back, and the tag files are gone at the end.  Another node is not
// touched.
TEST_F(FaultKill, TagListLeftByAStoppedCall) {
  const std::string maze = "MAZE.ZIP";  // first file of directory 1
  struct Case {
    const char* state;
    std::string list;   // TAGED.LST as left ("" none)
    std::string count;  // TAGED.NUM as left ("" none)
  };
  auto record = [](const std::string& dir, const std::string& name) {
    std::string r = dir;
    r.resize(30, ' ');
    std::string n = name;
    n.resize(12, ' ');
    return r + n + "12345  " + "      1" + "   ";
  };
  const std::string a = record("D:\\TEXT", "HARBOUR.DOC");
  const std::string b = record("D:\\PROGRAM", "SORTS.ZIP");
  const Case cases[] = {
      {"killed with a file tagged", "", ""},
      {"a count without its list", "", " 2    "},
      {"a record without its count", a + b, " 1    "},
      {"an untag cut short", a + b + b, " 3    "},
  };
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    NewBoard("tags" + std::to_string(++number));
    const std::string node = Home("NODE01");
    if (number == 1) {
      Call c;
      Start(c, 1, kCaller);
      ASSERT_TRUE(ToMenu(c));
      ASSERT_TRUE(TagFirst(c, 4));  // HARBOUR.DOC
      Kill(c);
      EXPECT_EQ(59u, Read(node + "/TAGED.LST").size());
      EXPECT_EQ(" 1    ", Read(node + "/TAGED.NUM"));
    } else {
      std::filesystem::create_directories(node);
      if (!k.list.empty()) WriteFile(node + "/TAGED.LST", k.list);
      if (!k.count.empty()) WriteFile(node + "/TAGED.NUM", k.count);
    }
    const std::vector<std::string> left = Entries(node);
    PlainCall(2, kOther);
    EXPECT_EQ(left, Entries(node));

    {
      Call c;
      Start(c, 1, kCaller);
      ASSERT_TRUE(See(c, "<End of List>"));
      // Log-in cleared the tags of the stopped call.
      EXPECT_FALSE(Exists(node + "/TAGED.LST"));
      EXPECT_FALSE(Exists(node + "/TAGED.NUM"));
      Type(c, "1\r");
      ASSERT_TRUE(See(c, "min. left >"));
      EXPECT_EQ(std::string::npos, Since(c).find("DownLoad Tagged Files"));
      ASSERT_TRUE(TagFirst(c, 1));
      ASSERT_TRUE(DownloadTagged(c));
      ASSERT_TRUE(Leave(c));
    }
    EXPECT_EQ(std::vector<std::string>{maze}, Entries(received));
    EXPECT_EQ(1u, LinesOf(place + "/SENDING").size())
        << Read(place + "/SENDING");
    EXPECT_EQ(1u, CountWith(LinesOf(place + "/SENDING"), " " + maze));
    // The node's own files, no tag file and no work copy.
    EXPECT_EQ((std::vector<std::string>{"CDLIST.CFG", "D.DAT"}), Entries(node));
    EXPECT_EQ(0u, CountWith(LinesOf(Home("ERROR01.LOG")), "Not Exist"))
        << Read(Home("ERROR01.LOG"));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
  }
}

// ---- Transfers -------------------------------------------------------------

// The door killed while its Zmodem sender has a file: a tagged download
// (the work copy in the node directory, the tag list), and a collection of
// waiting files at the first or the second of two (the caller's work copy
// code + ".OKT" beside his waiting list).  A fresh work copy holds the
// server up; once old it is passed over, never deleted.  The next call
// sends what was not sent, once: a file already sent is not sent again,
// the one cut off is, and nothing is left behind.
TEST_F(FaultKill, DoorKilledWhileItsSenderRuns) {
  struct Case {
    const char* what;
    const char* hold;  // the file whose send the kill cuts off
    bool collect;
    int nextNode;
  };
  const Case cases[] = {
      {"a tagged download", "MAZE.ZIP", false, 1},
      {"a collection, at the first of two", "FIRST.TXT", true, 2},
      {"a collection, at the second of two", "SECOND.TXT", true, 1},
  };
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NewBoard("send" + std::to_string(++number));
    const std::string code = CodeOf(kCaller);
    const std::string node = Home("NODE01");
    if (k.collect) {
      WaitingFiles(kCaller, {"FIRST.TXT", "SECOND.TXT"});
      FiledRequest(kEarly, "POEMS03.ZIP");
    }
    const std::string waitingList = Read(Home(code + ".OK"));
    WriteFile(place + "/HOLD", k.hold);
    pid_t sender = -1;
    {
      Call c;
      Start(c, 1, kCaller);
      ASSERT_TRUE(ToMenu(c));
      if (k.collect) {
        Type(c, "F\r");
        ASSERT_TRUE(See(c, "Requested Files ?"));
        Type(c, "Y\r");
      } else {
        ASSERT_TRUE(TagFirst(c, 1));
        Type(c, "V\r");
        ASSERT_TRUE(See(c, "L tagged files ?"));
        Type(c, "D\r");
      }
      sender = WaitHeld(c);
      ASSERT_GT(sender, 0);
      Kill(c);
    }
    EndHeldSender(sender);

    // The state the kill left.
    if (!k.collect) {
      // The node lock too: a killed door leaves it for the next door on
      // its node to take over.
      EXPECT_EQ(
          (std::vector<std::string>{"CDLIST.CFG", "D.DAT", "MAZE.ZIP",
                                    "NODE.LOK", "TAGED.LST", "TAGED.NUM"}),
          Entries(node));
      EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
    } else {
      EXPECT_EQ(std::vector<std::string>{code + ".OKT"}, Leftovers(board));
      EXPECT_EQ(waitingList, Read(Home(code + ".OK")));
      const bool second = std::string(k.hold) == "SECOND.TXT";
      // The first file went whole before the kill: deleted, off the copy.
      EXPECT_EQ(second, Exists(received + "/FIRST.TXT"));
      EXPECT_EQ(!second, Exists(Home(code + "/FIRST.TXT")));
      EXPECT_TRUE(Exists(Home(code + "/SECOND.TXT")));
      EXPECT_EQ(second ? std::vector<std::string>{Listed(kCaller, "SECOND.TXT")}
                       : LinesOf(Home(code + ".OK")),
                LinesOf(Home(code + ".OKT")));
      EXPECT_EQ(second ? 1u : 0u,
                CountWith(LinesOf(Home("KELD01.LOG")), "ReqFile DL:"));

      // The server waits on the fresh work copy, passes over the old one
      // and serves the other caller; the work copy stays the door's.
      serverWaited.clear();
      ServerPass();
      EXPECT_EQ(std::vector<std::string>{code + ".OKT"}, serverWaited);
      EXPECT_EQ(std::vector<std::string>{Listed(kEarly, "POEMS03.ZIP")},
                ServedFor(kEarly));
      EXPECT_TRUE(Exists(Home(code + ".OKT")));
    }

    // The next call, on the other node or the same one.
    if (k.nextNode == 1) PlainCall(2, kOther);
    {
      Call c;
      Start(c, k.nextNode, kCaller);
      ASSERT_TRUE(ToMenu(c));
      if (k.collect) {
        Type(c, "F\r");
        ASSERT_TRUE(See(c, "Requested Files ?"));
        Type(c, "Y\r");
        ASSERT_TRUE(SeeMenu(c));
      } else {
        ASSERT_TRUE(TagFirst(c, 1));
        ASSERT_TRUE(DownloadTagged(c));
      }
      ASSERT_TRUE(Leave(c));
    }
    std::vector<std::string> activity = LinesOf(Home("KELD01.LOG"));
    for (const std::string& line : LinesOf(Home("KELD02.LOG")))
      activity.push_back(line);
    if (!k.collect) {
      EXPECT_EQ(std::vector<std::string>{"MAZE.ZIP"}, Entries(received));
      EXPECT_EQ(1u, CountWith(activity, "DownLoad: C:\\NODE01\\MAZE.ZIP"));
    } else {
      for (const char* f : {"FIRST.TXT", "SECOND.TXT"}) {
        EXPECT_EQ(Delivered(kCaller, f), Read(received + "/" + f)) << f;
        EXPECT_EQ(1u, CountWith(activity, "ReqFile DL: " + Listed(kCaller, f)))
            << f;
      }
      EXPECT_EQ(std::vector<std::string>{}, Entries(Home(code)));
      EXPECT_FALSE(Exists(Home(code + ".OK")));
      EXPECT_EQ((std::vector<std::string>{std::string(kEarly) + "," +
                                          CodeOf(kEarly) + ".OK," + kDate}),
                OnStartDay(LinesOf(Home("WAITREQF.DAT"))));
    }
    std::vector<std::string> nodeFiles = {"CDLIST.CFG", "D.DAT"};
    if (k.nextNode != 1) nodeFiles.push_back("NODE.LOK");  // nobody took it
    EXPECT_EQ(nodeFiles, Entries(node));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
  }
}

// ---- The last callers ------------------------------------------------------

// The well-formed lines of LAST10CA.LOG; a bad line fails the test.
std::vector<std::string> LastCallers(const std::string& board) {
  static const std::regex form(
      "[0-9]{2}-[0-9]{2}-[0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2},[^,]+, [0-9]+");
  const std::vector<std::string> lines = LinesOf(board + "/LAST10CA.LOG");
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_LE(lines.size(), 10u);
  return lines;
}

// What a node killed in its log-in update can leave: its BUSY lock, fresh
// (taken over once the waiting door has seen it stand for 60 seconds of
// its own clock, here run 60 times fast) or old by its date stamp (taken
// over at once, with the door's clock at nearly its real pace), and a
// half-written temporary of the list beside it.  The list is whole
// afterwards, with the caller's line added once, and nothing is left.
TEST_F(FaultKill, LastCallersUpdateLeftByAKilledNode) {
  struct Case {
    const char* state;
    int busyAge;  // -1: no BUSY
    bool temporary;
    const char* rate;
  };
  const Case cases[] = {
      {"a fresh BUSY, the door's clock fast", 0, false, "60"},
      // At this pace the door's own rule would need 20 s, more than See
      // waits: the take-over can only come from the date stamp.
      {"a BUSY old by its date stamp", 120, false, "3"},
      {"a half-written temporary beside the list", -1, true, "20"},
  };
  const std::string owner =
      "KELD v1.53 node 7 pid 999999 #1 since 12-22-2026 09:58:00";
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    NewBoard("busy" + std::to_string(++number));
    const std::vector<std::string> before = LastCallers(board);
    if (k.busyAge >= 0) {
      WriteFile(Home("BUSY"), owner + "\r\n");
      Age(Home("BUSY"), k.busyAge);
    }
    if (k.temporary) {
      const std::string whole = Read(Home("LAST10CA.LOG"));
      WriteFile(Home("LAST10CA.LOG.tmp-999999"), whole.substr(0, 30));
    }
    {
      Call c;
      Start(c, 1, kCaller, k.rate);
      ASSERT_TRUE(ToMenu(c));
      ASSERT_TRUE(Leave(c));
    }
    const std::vector<std::string> after = LastCallers(board);
    ASSERT_EQ(before.size() + 1, after.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_NE(std::string::npos,
              after.back().find(std::string(",") + kCaller + ", 1"));
    EXPECT_EQ(k.busyAge >= 0 ? 1u : 0u,
              CountWith(LinesOf(Home("ERROR01.LOG")),
                        "Stale BUSY taken over (" + owner + ")"))
        << Read(Home("ERROR01.LOG"));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
    PlainCall(2, kOther);
    EXPECT_EQ(before.size() + 2, LastCallers(board).size());
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
  }
}

// Real kills in the log-in: one while the door waits for another node's
// BUSY, then a few at random moments of the start-up (a fixed seed), each
// followed by a look at what it left: the list whole and grown by at most
// the killed call's line, a BUSY only of the killed door.  The next calls
// take over what was left and end the series with nothing left.
TEST_F(FaultKill, NodesKilledAroundTheLastCallersUpdate) {
  NewBoard("kills");
  const std::string owner =
      "KELD v1.53 node 7 pid 999999 #1 since 12-22-2026 09:58:00";
  WriteFile(Home("BUSY"), owner + "\r\n");
  const std::vector<std::string> first = LastCallers(board);
  {
    Call c;
    Start(c, 1, kCaller, "1");
    ReadUntil(
        c.pty,
        [&] { return CountWith(LinesOf(Home("KELD01.LOG")), "Log-In: ") > 0; },
        15000);
    WaitForOutput(c.pty, "\x01\x02", 100);  // now in the wait for BUSY
    Kill(c);
  }
  EXPECT_EQ(owner + "\r\n", Read(Home("BUSY")));
  EXPECT_EQ(first, LastCallers(board));
  EXPECT_EQ(std::vector<std::string>{"BUSY"}, Leftovers(board));
  PlainCall(2, kOther);  // takes the BUSY over
  std::vector<std::string> last = LastCallers(board);
  EXPECT_EQ(first.size() + 1, last.size());

  // Killed while it holds BUSY: a list made long by hand keeps the update
  // reading it for a while, and the test kills the door once BUSY is its.
  std::string longList;
  for (int i = 0; i < 200000; ++i)
    longList += "03-14-1995,08:15:33,Odile Marsh, 2\r\n";
  WriteFile(Home("LAST10CA.LOG"), longList);
  {
    Call c;
    Start(c, 1, kCaller, "60");
    const std::string mark = " pid " + std::to_string(c.pty.pid) + " ";
    bool holding = false;
    for (int i = 0; i < 50000 && !holding; ++i) {
      holding = Read(Home("BUSY")).find(mark) != std::string::npos;
      if (!holding) usleep(100);
    }
    ASSERT_TRUE(holding);
    Kill(c);
    EXPECT_NE(std::string::npos, Read(Home("BUSY")).find(mark));
    const std::vector<std::string> left = LinesOf(Home("LAST10CA.LOG"));
    EXPECT_TRUE(left.size() == 200000u || left.size() == 10u) << left.size();
  }
  PlainCall(2, kOther);  // the door's clock rule takes the lock over
  EXPECT_EQ(1u, CountWith(LinesOf(Home("ERROR02.LOG")),
                          "Stale BUSY taken over (KELD v1.53 node 1 pid "));
  last = LastCallers(board);
  EXPECT_EQ(10u, last.size());
  EXPECT_NE(std::string::npos, last.back().find(kOther));
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));

  // A BUSY or temporary left by one attempt may still be there after the
  // next (killed while it waited on that BUSY), so what is left must be
  // one killed door's, not necessarily the last one's.
  std::mt19937 random(20261222);
  int grown = 0, busyLeft = 0;
  std::vector<pid_t> killedDoors;
  auto leftByAKilledDoor = [&](const std::string& text,
                               const std::string& before,
                               const std::string& after) {
    for (pid_t pid : killedDoors)
      if (text.find(before + std::to_string(pid) + after) != std::string::npos)
        return true;
    return false;
  };
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    {
      Call c;
      Start(c, 1, kCaller, "60");
      killedDoors.push_back(c.pty.pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
      Kill(c);
    }
    const std::vector<std::string> now = LastCallers(board);
    const size_t expected = std::min<size_t>(10, last.size() + 1);
    EXPECT_TRUE(now == last || now.size() == expected);
    if (now != last) {
      ++grown;
      EXPECT_NE(std::string::npos, now.back().find(kCaller));
    }
    for (const std::string& name : Leftovers(board)) {
      if (name == "BUSY") {
        ++busyLeft;
        // Empty when the kill came between creating the lock and writing
        // its owner line (a loaded machine can stop a door there).
        const std::string owner = Read(Home("BUSY"));
        EXPECT_TRUE(owner.empty() || leftByAKilledDoor(owner, " pid ", " "))
            << owner;
      } else {
        EXPECT_TRUE(leftByAKilledDoor(name, "LAST10CA.LOG.tmp-", "")) << name;
      }
    }
    last = now;
  }
  std::printf("last-callers kills: %d of 6 after the update, %d left BUSY\n",
              grown, busyLeft);

  {
    Call c;
    Start(c, 1, kCaller, "60");
    ASSERT_TRUE(ToMenu(c));
    ASSERT_TRUE(Leave(c));
  }
  PlainCall(2, kOther);
  const std::vector<std::string> end = LastCallers(board);
  EXPECT_EQ(std::min<size_t>(10, last.size() + 2), end.size());
  EXPECT_NE(std::string::npos, end.back().find(kOther));
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(board));
}

}  // namespace
}  // namespace keld::test
