// A remote caller collects the files the request server processed for
// him: the door runs on COM1, a pseudo-terminal whose other side the test
// holds.  The caller logs in, picks the CD, presses "F" (the off-line
// entry, which finds his waiting list) and answers the download question.
// While the door's Zmodem sender (lrzsz sz, the default) has the line,
// lrzsz rz receives on the caller's side through a relay that keeps a copy
// of every byte the door sent, so the door's texts between the Zmodem
// sessions can be read afterwards (rz itself swallows what arrives while
// it waits for the end of a session).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/dir_listing.h"
#include "common/host/test_images.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

// The caller code of ANNA KOVACS, the caller of the DOOR.SYS below.
const char kCode[] = "1A637";

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One rz session, its standard input and output a socket that the relay
// joins to the line; every byte from the line also goes to `record` and
// to `seen`.  False when the line ended.
bool RelayOneSession(int master, int record, std::string& seen) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  pid_t rz = fork();
  if (rz == 0) {
    close(pair[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(null, 2);
    execlp("rz", "rz", "-b", "-t", "20", static_cast<char*>(nullptr));
    _exit(4);
  }
  close(pair[1]);
  // An rz that has finished its session reads no more: a write to it that
  // waits 2 s ends the session here, so the relay goes on recording what
  // the door says instead of waiting for ever (and one to an rz that has
  // gone fails instead of killing the relay with SIGPIPE).
  struct timeval patience = {2, 0};
  setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  bool lineOpen = true;
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{master, POLLIN, 0}, {pair[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) break;
    if (p[0].revents) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) {
        lineOpen = false;
        break;
      }
      WriteAll(record, buffer, static_cast<size_t>(n));
      seen.append(buffer, static_cast<size_t>(n));
      if (!WriteAll(pair[0], buffer, static_cast<size_t>(n))) break;
    }
    if (p[1].revents) {
      ssize_t n = read(pair[0], buffer, sizeof buffer);
      if (n <= 0) break;  // rz has ended its session
      if (!WriteAll(master, buffer, static_cast<size_t>(n))) {
        lineOpen = false;
        break;
      }
    }
  }
  close(pair[0]);
  // The session is over; an rz still there is killed outright (see
  // StopCaller).
  kill(rz, SIGKILL);
  int status = 0;
  waitpid(rz, &status, 0);
  return lineOpen;
}

// The caller's side once the download has been asked for: `sessions` rz
// sessions one after the other, then, with `hangUp`, the opening of the
// next sender ("rz" CR and its first Zmodem header) and the hang-up in its
// middle; otherwise it keeps recording what the door says.  The next
// opening may have come while the last rz still waited for its session's
// end, so every byte of the line counts in looking for it.
pid_t StartCaller(int master, const std::string& dir,
                  const std::string& recordPath, int sessions, bool hangUp) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  signal(SIGPIPE, SIG_IGN);
  if (chdir(dir.c_str()) != 0) _exit(3);
  int record = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::string seen;
  for (int i = 0; i < sessions; ++i)
    if (!RelayOneSession(master, record, seen)) _exit(0);
  char buffer[4096];
  for (;;) {
    if (hangUp) {
      // The opening of sender number sessions + 1.
      size_t opening = std::string::npos;
      for (int i = 0, from = 0; i <= sessions; ++i) {
        opening = seen.find("rz\r", from);
        if (opening == std::string::npos) break;
        from = static_cast<int>(opening) + 1;
      }
      if (opening != std::string::npos &&
          seen.find("B00", opening) != std::string::npos)
        _exit(0);  // the last copy of the line's master goes with us
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) _exit(0);
    seen.append(buffer, static_cast<size_t>(n));
    WriteAll(record, buffer, static_cast<size_t>(n));
  }
}

// SIGKILL, not SIGTERM: rz's handler for catchable signals prints, and a
// signal that comes while rz prints its own last words deadlocks it, so
// the wait below would never end.
void StopCaller(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
  return WaitUntil(done, timeoutMs);
}

// A board in a temporary directory (home K:\BOARD) with ANNA KOVACS's
// delivered files in K:\BOARD\1A637, her waiting list and WAITREQF.DAT.
// Her level 20 gives her 500 * 2 * 1000 bytes.
struct CollectBoard : ::testing::Test {
  void SetUp() override {
    for (const char* program : {"sz", "rz"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    char pattern[] = "/tmp/keld-collect-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    board = root + "/BOARD";
    received = root + "/RECEIVED";
    delivery = board + "/" + kCode;
    std::filesystem::create_directories(received);
    std::filesystem::create_directories(delivery);
    std::filesystem::create_directories(root + "/DISC");
    PutFile(root + "/DISC/README.TXT", "The disc\r\n");

    ASSERT_TRUE(OpenCallerPty(caller));
    PutFile(board + "/HOST.CFG", "K=" + root + "\nE=" + root +
                                     "/DISC\nCOM1=" + caller.slavePath + "\n");
    PutFile(board + "/DOOR.CFG",
            CrLf({"K:\\BOARD\\DOOR.SYS", "The Test Board", "John", "Smith"}));
    PutFile(board + "/KELD.CFG",
            CrLf({"1", "E:\\", "1", "K:\\BOARD", "0", "", "", "500", "20", "",
                  "KELD.LOG", "ERROR.LOG", "10", "1"}));
    PutFile(board + "/CDLIST.CFG", CrLf({"#:\\,RL,Games,CD01.DAT,first,"}));
    PutFile(board + "/CD01.DAT", CrLf({"Games Disc*CD*12345*K:\\BOARD\\LISTS",
                                       "GAMES.LST,GAMES,Games for DOS"}));
    PutFile(board + "/LISTS/GAMES.LST", "");
    for (const char* s : {"KELDMAIN.ANS", "CDCHECK.ANS", "CDLIST.ANS",
                          "CDDIRS.ANS", "FILEDESC.ANS", "FILEREQ.ANS"})
      PutFile(board + "/" + s, std::string("\x1b[2J") + s + "\r\n");
    PutFile(board + "/DOOR.SYS", CrLf(KovacsDropFile()));
  }
  void TearDown() override {
    ClosePty(caller);
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  std::string Listed(const std::string& name) {
    return std::string("K:\\BOARD\\") + kCode + "\\" + name;
  }
  void Deliver(const std::string& name, const std::string& data) {
    PutFile(delivery + "/" + name, data);
  }
  void WaitingList(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(Listed(n));
    PutFile(WaitingListPath(), CrLf(paths));
  }
  void WaitingRecords(bool others) {
    std::vector<std::string> lines;
    if (others) lines.push_back(JohnsRecord());
    lines.push_back(std::string("ANNA KOVACS,") + kCode + ".OK," +
                    TestDateAfter(-2));
    PutFile(board + "/WAITREQF.DAT", CrLf(lines));
  }
  static std::string JohnsRecord() {
    return "JOHN SMITH,2B3C.OK," + TestDateAfter(-3);
  }
  std::string WaitingListPath() { return board + "/" + kCode + ".OK"; }
  std::string WorkCopyPath() { return board + "/" + kCode + ".OKT"; }
  std::string Record() { return StripAnsi(Read(root + "/line.out")); }
  std::vector<std::string> ActivityLog() {
    return LinesOf(board + "/KELD01.LOG");
  }

  // Logs in, picks the CD, presses "F" and gives the answer to the
  // download question; the caller's side is then `sessions` of rz.
  pid_t StartCollection(const std::string& answer, int sessions, bool hangUp) {
    const std::string bin = KELD_BIN_DIR;
    EXPECT_TRUE(StartDoorProcess(caller, board, {bin + "/keldoor", "DOOR.CFG"},
                                 TestClockEnv(), false));
    EXPECT_TRUE(WaitForOutput(caller, "<End of List>"))
        << StripAnsi(caller.received);
    SendToDoor(caller, "1\r");
    EXPECT_TRUE(WaitForOutput(caller, "min. left >"))
        << StripAnsi(caller.received);
    caller.received.clear();
    SendToDoor(caller, "F\r");
    EXPECT_TRUE(WaitForOutput(caller, "Requested Files ? "))
        << StripAnsi(caller.received);
    caller.received.clear();
    SendToDoor(caller, answer + "\r");
    return StartCaller(caller.master, received, root + "/line.out", sessions,
                       hangUp);
  }
  // The door back at its main menu (seen by the relay), then "R".
  void Leave(pid_t callerSide) {
    EXPECT_TRUE(WaitFor([&] {
      return Record().find("KELDMAIN.ANS") != std::string::npos;
    })) << Record();
    SendToDoor(caller, "R\r");
    // The caller's side reads the line; a read of ours as well could lose
    // the race for the door's last bytes and wait for ever.
    close(caller.master);
    caller.master = -1;
    EXPECT_EQ(0, WaitForDoorExit(caller, 20000));
    StopCaller(callerSide);
  }

  PtyCaller caller;
  std::string root, board, received, delivery;
};

TEST_F(CollectBoard, EveryListedFileReceivedAndDeleted) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  Deliver("BINARY.DAT", binary + "\r\n\x18\x18" + binary);
  Deliver("GAME.ZIP", std::string(50000, 'g'));
  Deliver("README.TXT", "read me\r\n");
  WaitingList({"BINARY.DAT", "GAME.ZIP", "README.TXT"});
  WaitingRecords(false);
  // Left by an earlier call that was cut off: rebuilt from the list.
  PutFile(WorkCopyPath(), CrLf({Listed("OLD.ZIP"), "junk"}));

  pid_t side = StartCollection("Y", 3, false);
  ASSERT_TRUE(WaitFor([&] {
    return CountWith(ActivityLog(), "ReqFile DL:") == 3;
  })) << Record();
  Leave(side);

  EXPECT_EQ(binary + "\r\n\x18\x18" + binary, Read(received + "/BINARY.DAT"));
  EXPECT_EQ(std::string(50000, 'g'), Read(received + "/GAME.ZIP"));
  EXPECT_EQ("read me\r\n", Read(received + "/README.TXT"));
  for (const char* name : {"BINARY.DAT", "GAME.ZIP", "README.TXT"})
    EXPECT_FALSE(Exists(delivery + "/" + name)) << name;
  EXPECT_TRUE(Exists(delivery));
  EXPECT_FALSE(Exists(WaitingListPath()));
  EXPECT_FALSE(Exists(WorkCopyPath()));
  EXPECT_FALSE(Exists(board + "/WAITREQF.DAT"));  // its last line went
  const std::vector<std::string> log = ActivityLog();
  for (const char* name : {"BINARY.DAT", "GAME.ZIP", "README.TXT"})
    EXPECT_EQ(1u, CountWith(log, " KELD v1.53, ReqFile DL: " + Listed(name)))
        << name;
  EXPECT_EQ(3u, CountWith(OnStartDay(log), "$ " + TestDate() + " "));
}

// A requested file that is not on its disc: kelserv --serve-images logs
// it and goes on, and the caller reads at collection that it was not on
// the disc, while the file that was comes by Zmodem.
TEST_F(CollectBoard, AFileNotOnTheDiscIsToldAtCollection) {
  std::filesystem::create_directories(root + "/CDS");
  std::string log;
  ASSERT_TRUE(MakeImage(root + "/DISC", root + "/CDS/GAMES.ISO",
                        ImageKind::kJoliet, &log))
      << log;
  PutFile(board + "/HOST.CFG", "K=" + root + "\nIMAGES=" + root +
                                   "/CDS\nCOM1=" + caller.slavePath + "\n");
  const std::string fingerprint = std::to_string(
      static_cast<int32_t>(DirectoryFingerprint(root + "/DISC")));
  for (const char* name : {"README.TXT", "GONE.ZIP"})
    ASSERT_TRUE(AppendRequestLine(
        board, RequestListName(kCode),
        MakeRequestedFile(fingerprint, "Games Disc", "#:", name, TestDate())));
  ASSERT_TRUE(FileRequest(
      board, RequestRecord{RequestListName(kCode), "ANNA KOVACS", TestDate()}));

  ProgramRun serve;
  serve.argv = {std::string(KELD_BIN_DIR) + "/kelserv", "--serve-images",
                "DOOR.CFG"};
  serve.workingDirectory = board;
  serve.outputFile = root + "/serve.out";
  serve.errorFile = root + "/serve.err";
  serve.inputFile = kNullDevice;
  for (const auto& [k, v] : TestClockEnv())
    serve.environment.push_back(k + "=" + v);
  const ProgramResult ran = RunProgram(serve);
  ASSERT_TRUE(ran.exited && ran.exitCode == 0)
      << ran.error << ran.exitCode << ran.signal << Read(root + "/serve.out")
      << Read(root + "/serve.err");
  ASSERT_EQ(
      "kelserv: 1 file(s) served from 1 CD image(s), 1 failed, 1 not on "
      "their disc (the callers are told); 0 CD(s) without an image left "
      "pending\n",
      Read(root + "/serve.out"));
  EXPECT_NE(std::string::npos,
            Read(board + "/KELSERV.ERR").find("GONE.ZIP ERROR: 2"));

  pid_t side = StartCollection("Y", 1, false);
  ASSERT_TRUE(WaitFor([&] {
    return CountWith(ActivityLog(), "ReqFile DL:") == 1;
  })) << Record();
  Leave(side);
  EXPECT_NE(std::string::npos,
            Record().find("GONE.ZIP was not on the CD Games Disc."))
      << Record();
  EXPECT_EQ("The disc\r\n", Read(received + "/README.TXT"));
  EXPECT_FALSE(Exists(received + "/" + kNotOnDiscNote));
  EXPECT_FALSE(Exists(delivery + "/" + kNotOnDiscNote));
  EXPECT_FALSE(Exists(WaitingListPath()));
  EXPECT_FALSE(Exists(board + "/WAITREQF.DAT"));
}

TEST_F(CollectBoard, FileOfExactlyTheAllowanceSentTheNextRefused) {
  Deliver("EXACT.ZIP", std::string(1000000, 'x'));
  Deliver("NEXT.ZIP", "12345");
  WaitingList({"EXACT.ZIP", "NEXT.ZIP"});
  WaitingRecords(true);

  pid_t side = StartCollection("Y", 1, false);
  ASSERT_TRUE(WaitFor([&] {
    return Record().find("Size of this File <") != std::string::npos;
  })) << Record();
  Leave(side);

  EXPECT_EQ(std::string(1000000, 'x'), Read(received + "/EXACT.ZIP"));
  EXPECT_FALSE(Exists(delivery + "/EXACT.ZIP"));
  EXPECT_NE(std::string::npos,
            Record().find("Size of this File < 5> exceeded Remaining Bytes "
                          "< 0>"))
      << Record();
  EXPECT_NE(std::string::npos,
            Record().find("Don't forget to DL your FILES next time..."));
  EXPECT_FALSE(Exists(received + "/NEXT.ZIP"));
  EXPECT_EQ("12345", Read(delivery + "/NEXT.ZIP"));
  EXPECT_EQ((std::vector<std::string>{Listed("NEXT.ZIP")}),
            LinesOf(WaitingListPath()));
  EXPECT_EQ(2u, LinesOf(board + "/WAITREQF.DAT").size());
}

TEST_F(CollectBoard, HangUpDuringTheSecondOfThreeKeepsItAndTheThird) {
  Deliver("FIRST.ZIP", std::string(3000, '1'));
  Deliver("SECOND.ZIP", std::string(400000, '2'));
  Deliver("THIRD.ZIP", std::string(3000, '3'));
  WaitingList({"FIRST.ZIP", "SECOND.ZIP", "THIRD.ZIP"});
  WaitingRecords(true);

  pid_t side = StartCollection("Y", 1, true);
  // The caller's process holds the only copy of the line's master now.
  close(caller.master);
  caller.master = -1;
  EXPECT_EQ(0, WaitForDoorExit(caller, 30000));
  StopCaller(side);

  EXPECT_EQ(std::string(3000, '1'), Read(received + "/FIRST.ZIP"));
  EXPECT_FALSE(Exists(delivery + "/FIRST.ZIP"));
  EXPECT_EQ(std::string(400000, '2'), Read(delivery + "/SECOND.ZIP"));
  EXPECT_EQ(std::string(3000, '3'), Read(delivery + "/THIRD.ZIP"));
  EXPECT_EQ(
      (std::vector<std::string>{Listed("SECOND.ZIP"), Listed("THIRD.ZIP")}),
      LinesOf(WaitingListPath()));
  EXPECT_FALSE(Exists(WorkCopyPath()));
  EXPECT_EQ(2u, LinesOf(board + "/WAITREQF.DAT").size());
  const std::vector<std::string> log = ActivityLog();
  EXPECT_EQ(1u, CountWith(log, "ReqFile DL: " + Listed("FIRST.ZIP")));
  EXPECT_EQ(1u, CountWith(log, "ReqFile DL:"));
  EXPECT_EQ(1u, CountWith(LinesOf(board + "/ERROR01.LOG"),
                          " KELD v1.53: User Dropped Carrier."));
}

TEST_F(CollectBoard, DecliningDeletesEverythingListed) {
  Deliver("A.ZIP", "a");
  Deliver("B.ZIP", "b");
  WaitingList({"A.ZIP", "B.ZIP"});
  WaitingRecords(true);

  pid_t side = StartCollection("N", 0, false);
  ASSERT_TRUE(WaitFor([&] {
    return Record().find("DELETING Requested Files...") != std::string::npos;
  })) << Record();
  Leave(side);

  EXPECT_FALSE(Exists(delivery + "/A.ZIP"));
  EXPECT_FALSE(Exists(delivery + "/B.ZIP"));
  EXPECT_TRUE(Exists(delivery));
  EXPECT_FALSE(Exists(WaitingListPath()));
  EXPECT_EQ((std::vector<std::string>{JohnsRecord()}),
            LinesOf(board + "/WAITREQF.DAT"));
  EXPECT_EQ(0u, CountWith(ActivityLog(), "ReqFile DL:"));
}

}  // namespace
}  // namespace keld::test
