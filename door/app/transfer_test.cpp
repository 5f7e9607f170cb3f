#include "door/app/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/host/test_pty.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/tag_list.h"
#include "door/app/toolbox.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string ReadText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  ReadLineFile(path, lines);
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Script(const TestDir& dir, const std::string& name,
                   const std::string& body) {
  std::string path = dir.Write(name, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// A board in a temporary directory: the home directory K:\BOARD, the disc
// in drive E: with its files in E:\GAMES, node 1.  The Zmodem sender is a
// stand-in that copies its last argument into RECEIVED and fails (exit 1)
// for names holding "FAIL"; the comment tool is a stand-in that records
// its arguments and appends "+COMMENT" to the archive.
struct TransferTest : ::testing::Test {
  void SetUp() override {
    savedCwd = std::filesystem::current_path();
    board = root.MakeDir("BOARD");
    disc = root.MakeDir("DISC");
    received = root.MakeDir("RECEIVED");
    root.MakeDir("BOARD/NODE01");
    sender = Script(root, "sender.sh",
                    "for f; do :; done\n"
                    "printf '%s\\n' \"$*\" >> " +
                        root.At("sender.log") +
                        "\n"
                        "cp \"$f\" " +
                        received +
                        "/ || exit 2\n"
                        "case \"$f\" in *FAIL*) exit 1;; esac\nexit 0\n");
    arcnote = Script(root, "arcnote.sh",
                     "printf '%s\\n' \"$*\" >> " + root.At("arcnote.log") +
                         "\nprintf '+COMMENT' >> \"$1\"\n");
    WriteHostCfg("");
    MakeDoor(door);
    std::filesystem::current_path(board);
  }
  void TearDown() override { std::filesystem::current_path(savedCwd); }

  void WriteHostCfg(const std::string& extra) {
    root.Write("BOARD/HOST.CFG", "K=" + root.path + "\nE=" + disc +
                                     "\nZMODEM=" + sender +
                                     "\nARCNOTE=" + arcnote + "\n" + extra);
  }

  // A remote caller at 14400 with a large allowance.
  void MakeDoor(Door& d) {
    MakeTestDoor(d, true);
    d.homeDir = board;
    ASSERT_TRUE(LoadHostSettings(board, d.host, nullptr));
    d.caller.connectSpeed = 14400;
    DoorState& app = App(d);
    app.settings.homeDir = "K:\\BOARD";
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERRORS.LOG";
    app.settings.commentFile = "K:\\BOARD\\COMMENT.TXT";
    app.settings.byteAllowance = 1000000;
    app.nodeDir = "\\NODE01";
  }

  std::string DiscFile(const std::string& name, const std::string& data) {
    return root.Write("DISC/GAMES/" + name, data);
  }
  void Tag(const std::string& name, const std::string& dir = "E:\\GAMES") {
    ASSERT_TRUE(AddTag(door, dir, name, "   1000", " .01"));
  }
  std::string Node(const std::string& name) {
    return board + "/NODE01/" + name;
  }
  std::vector<std::string> ActivityLog() {
    return Lines(board + "/KELD01.LOG");
  }
  std::vector<std::string> ErrorLog() { return Lines(board + "/ERRORS01.LOG"); }
  std::vector<std::string> SenderRuns() { return Lines(root.At("sender.log")); }
  bool Received(const std::string& name) {
    return HostFileExists(received + "/" + name);
  }
  std::string Shown() { return PlainText(Sent(door)); }

  TestDir root;
  std::string board, disc, received, sender, arcnote;
  std::filesystem::path savedCwd;
  Door door;
};

TEST_F(TransferTest, MissingFileLoggedAndSkippedOthersSent) {
  DiscFile("README.TXT", "read me\r\n");
  DiscFile("GAME.ZIP", "PK zip bytes");
  Tag("README.TXT");
  Tag("MISSING.TXT");
  Tag("GAME.ZIP");

  TransferTagged(door);

  EXPECT_EQ("read me\r\n", ReadText(received + "/README.TXT"));
  EXPECT_EQ("PK zip bytes+COMMENT", ReadText(received + "/GAME.ZIP"));
  EXPECT_FALSE(Received("MISSING.TXT"));
  const std::vector<std::string> errors = ErrorLog();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(
      "! 12-22-2026 10:00:00 KELD v1.53: E:\\GAMES\\MISSING.TXT "
      "Not Exist.",
      errors[0]);
  EXPECT_NE(std::string::npos,
            Shown().find("Transfering Error: E:\\GAMES\\MISSING.TXT Not "
                         "Exist..."));
  const std::vector<std::string> log = ActivityLog();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(
      "# 12-22-2026 10:00:00 KELD v1.53, DownLoad: "
      "K:\\BOARD\\NODE01\\README.TXT",
      log[0]);
  EXPECT_EQ(0u, log[1].find("# 12-22-2026 10:00:"));
  EXPECT_TRUE(EndsWith(log[1],
                       " KELD v1.53, DownLoad: "
                       "K:\\BOARD\\NODE01\\GAME.ZIP"));
  // The allowance loses what was sent, the comment included.
  EXPECT_EQ(1000000 - 9 - 20, App(door).settings.byteAllowance);
  // A remote caller's work copies are gone, and so is the tag list.
  EXPECT_FALSE(HostFileExists(Node("README.TXT")));
  EXPECT_FALSE(HostFileExists(Node("GAME.ZIP")));
  EXPECT_FALSE(HostFileExists(TagListFile(door)));
  EXPECT_FALSE(HostFileExists(TagCountFile(door)));
}

TEST_F(TransferTest, CommentToolRunsOnZipFilesOnly) {
  DiscFile("A.ZIP", "a");
  DiscFile("B.TXT", "b");
  DiscFile("C.ARJ", "c");
  DiscFile("d.zip", "d");  // the list says "d.zip": not upper case "ZIP"
  Tag("A.ZIP");
  Tag("B.TXT");
  Tag("C.ARJ");
  Tag("d.zip");
  root.Write("BOARD/COMMENT.TXT", "comment");

  TransferTagged(door);

  const std::vector<std::string> runs = Lines(root.At("arcnote.log"));
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(Node("A.ZIP") + " " + board + "/COMMENT.TXT", runs[0]);
  EXPECT_NE(std::string::npos,
            Shown().find("Attaching Comment to A.ZIP        ..."));
  EXPECT_EQ("a+COMMENT", ReadText(received + "/A.ZIP"));
  EXPECT_EQ("b", ReadText(received + "/B.TXT"));
  EXPECT_EQ("c", ReadText(received + "/C.ARJ"));
  EXPECT_EQ("d", ReadText(received + "/d.zip"));
  // The sender gets the work copy as its one argument.
  const std::vector<std::string> sends = SenderRuns();
  ASSERT_EQ(4u, sends.size());
  EXPECT_EQ(Node("A.ZIP"), sends[0]);
}

TEST_F(TransferTest, FailedSendNeitherLoggedNorCountedNextFileGoesOn) {
  DiscFile("ONE.TXT", "1111");
  DiscFile("FAIL.TXT", "2222222");
  DiscFile("TWO.TXT", "33");
  Tag("ONE.TXT");
  Tag("FAIL.TXT");
  Tag("TWO.TXT");

  TransferTagged(door);

  EXPECT_EQ(3u, SenderRuns().size());
  const std::vector<std::string> log = ActivityLog();
  ASSERT_EQ(2u, log.size());
  EXPECT_TRUE(EndsWith(log[0], "DownLoad: K:\\BOARD\\NODE01\\ONE.TXT"));
  EXPECT_TRUE(EndsWith(log[1], "DownLoad: K:\\BOARD\\NODE01\\TWO.TXT"));
  EXPECT_EQ(1000000 - 4 - 2, App(door).settings.byteAllowance);
  const std::vector<std::string> errors = ErrorLog();
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos,
            errors[0].find("DownLoad failed: K:\\BOARD\\NODE01\\FAIL.TXT"));
  EXPECT_NE(std::string::npos, errors[0].find("exit code 1"));
  // The caller reads the name he tagged, on a row of its own: the longer
  // text that began the send is gone from it.
  const std::string sent = Sent(door);
  const size_t told = sent.find("failed.");
  ASSERT_NE(std::string::npos, told) << PlainText(sent);
  LocalScreen caller;
  InitLocalScreen(caller);
  ScreenWrite(caller, 1, std::string_view(sent).substr(0, told + 7));
  EXPECT_EQ("  Transfer of FAIL.TXT failed.",
            TrimRight(ScreenRowText(caller, 21)));
  EXPECT_FALSE(HostFileExists(Node("FAIL.TXT")));
  EXPECT_FALSE(HostFileExists(TagListFile(door)));
}

TEST_F(TransferTest, LimitStopsTheTransferAndEndsTheTagList) {
  struct {
    const char* what;
    long connectSpeed;
    int minutesLeft;
    long allowance;
    const char* text;
  } const cases[] = {
      // 30000 bytes at 240 cps take 2.08 minutes; 2 are left.
      {"time", 2400, 2, 1000000,
       "Transfer Time < 2.08> exceeded Remaining Time < 2>"},
      {"bytes", 14400, 45, 30003,
       "Size of this File < 30000> exceeded Remaining Bytes < 29999>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Door d;
    MakeDoor(d);
    d.caller.connectSpeed = c.connectSpeed;
    d.fw.timeEndMinute = 10 * 60 + c.minutesLeft;
    App(d).settings.byteAllowance = c.allowance;
    std::filesystem::remove(root.At("sender.log"));
    std::filesystem::remove_all(received);
    std::filesystem::create_directory(received);
    DiscFile("SMALL.TXT", "1234");
    DiscFile("BIG.TXT", std::string(30000, 'x'));
    DiscFile("AFTER.TXT", "after");
    for (const char* name : {"SMALL.TXT", "BIG.TXT", "AFTER.TXT"})
      ASSERT_TRUE(AddTag(d, "E:\\GAMES", name, "   1000", " .01"));

    TransferTagged(d);

    EXPECT_TRUE(Received("SMALL.TXT"));
    EXPECT_FALSE(Received("BIG.TXT"));
    EXPECT_FALSE(Received("AFTER.TXT"));
    EXPECT_EQ(1u, SenderRuns().size());
    EXPECT_NE(std::string::npos, PlainText(Sent(d)).find(c.text));
    EXPECT_FALSE(HostFileExists(Node("BIG.TXT")));
    EXPECT_FALSE(HostFileExists(Node("AFTER.TXT")));
    EXPECT_FALSE(HostFileExists(TagListFile(d)));
    EXPECT_FALSE(HostFileExists(TagCountFile(d)));
    EXPECT_EQ(c.allowance - 4, App(d).settings.byteAllowance);
  }
}

TEST_F(TransferTest, LocalLogInKeepsWorkCopiesAndSendsNothing) {
  Door local;
  MakeDoor(local);
  local.caller.portSpeed = 1;  // the sysop at the keyboard: no line
  local.caller.connectSpeed = 0;
  DiscFile("KEEP.TXT", "keep");
  ASSERT_TRUE(AddTag(local, "E:\\GAMES", "KEEP.TXT", "      4", " 0"));

  TransferTagged(local);

  EXPECT_EQ("keep", ReadText(Node("KEEP.TXT")));
  EXPECT_TRUE(SenderRuns().empty());
  ASSERT_EQ(1u, ActivityLog().size());
  EXPECT_TRUE(
      EndsWith(ActivityLog()[0], "DownLoad: K:\\BOARD\\NODE01\\KEEP.TXT"));
  EXPECT_FALSE(HostFileExists(TagListFile(local)));
}

TEST_F(TransferTest, RemoteCallerOnALocalLogInKeepsWorkCopies) {
  door.caller.connectSpeed = 0;  // a local log-in
  DiscFile("KEEP.TXT", "keep");
  Tag("KEEP.TXT");
  TransferTagged(door);
  EXPECT_TRUE(Received("KEEP.TXT"));
  EXPECT_EQ("keep", ReadText(Node("KEEP.TXT")));
}

TEST_F(TransferTest, CountZeroSendsNothingAndDeletesTheList) {
  DiscFile("A.TXT", "a");
  Tag("A.TXT");
  // Everything untagged in the tag view: the count is 0, a blank record.
  ASSERT_TRUE(WriteRecord(TagCountFile(door), 6, 1, " 0    "));
  ASSERT_TRUE(WriteRecord(TagListFile(door), 59, 1, std::string(59, ' ')));

  TransferTagged(door);

  EXPECT_TRUE(SenderRuns().empty());
  EXPECT_TRUE(ErrorLog().empty());
  EXPECT_FALSE(HostFileExists(TagListFile(door)));
  EXPECT_FALSE(HostFileExists(TagCountFile(door)));
}

TEST_F(TransferTest, NameThatWouldLeaveTheNodeDirectoryIsNotCopied) {
  root.Write("DISC/ESC.TXT", "escape");
  Tag("..\\ESC.TXT");
  Tag("../ESC.TXT", "E:\\GAMES\\X");

  TransferTagged(door);

  EXPECT_TRUE(SenderRuns().empty());
  EXPECT_FALSE(HostFileExists(board + "/ESC.TXT"));
  EXPECT_FALSE(HostFileExists(root.At("ESC.TXT")));
  const std::vector<std::string> errors = ErrorLog();
  ASSERT_EQ(2u, errors.size());
  EXPECT_TRUE(EndsWith(errors[0], ": E:\\GAMES\\..\\ESC.TXT Not Exist."))
      << errors[0];
}

TEST_F(TransferTest, TagListFileOnTheDiscDoesNotReplaceTheList) {
  // A disc file called TAGED.LST lands in the node directory as a work
  // copy; the files tagged after it are still the ones sent.
  DiscFile("TAGED.LST", std::string(59 * 3, 'Z'));
  DiscFile("AFTER.TXT", "after");
  Tag("TAGED.LST");
  Tag("AFTER.TXT");
  TransferTagged(door);
  EXPECT_TRUE(Received("TAGED.LST"));
  EXPECT_EQ("after", ReadText(received + "/AFTER.TXT"));
  EXPECT_FALSE(HostFileExists(TagListFile(door)));
}

TEST(ZmodemCommand, DefaultsAndSettings) {
  Door door;
  MakeTestDoor(door, true);
  EXPECT_EQ((std::vector<std::string>{"sz", "-b", "-r"}), ZmodemCommand(door));
  door.host.values["ZMODEM"] = "/opt/bin/sender --quiet";
  EXPECT_EQ((std::vector<std::string>{"/opt/bin/sender", "--quiet"}),
            ZmodemCommand(door));
  door.host.values["ARCNOTE"] = "/opt/bin/note";
  EXPECT_EQ((std::vector<std::string>{"/opt/bin/note"}), ArcnoteCommand(door));
}

TEST(SendFileZmodem, MissingSenderIsAFailureAndTheWatchComesBack) {
  TestDir dir;
  Door door;
  MakeTestDoor(door, true);
  door.host.values["ZMODEM"] = dir.At("no-such-sender");
  std::string failure;
  EXPECT_FALSE(SendFileZmodem(door, dir.Write("F.TXT", "f"), &failure));
  EXPECT_NE(std::string::npos, failure.find("not started")) << failure;
  EXPECT_EQ(0, door.fw.carrierWatchOff);
}

// ---- Over a real pseudo-terminal with lrzsz's receiver -----------------

// The suite's own programs lie in bin/ beside the tests/ folder of this
// test program.
std::string BuiltProgram(const std::string& name) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::filesystem::path exe(std::string(buffer, static_cast<size_t>(n)));
  std::filesystem::path program =
      exe.parent_path().parent_path() / "bin" / name;
  return access(program.c_str(), X_OK) == 0 ? program.string() : "";
}

bool RunTool(const std::vector<std::string>& argv, const std::string& dir,
             const std::string& output = "/dev/null") {
  ProgramRun run;
  run.argv = argv;
  run.workingDirectory = dir;
  run.outputFile = output;
  run.errorToOutput = true;
  ProgramResult result = RunProgram(run);
  return result.started && result.exited && result.exitCode == 0;
}

// The caller's side: `sessions` runs of rz, one after the other, on the
// pty master, receiving into `dir` (each Zmodem session ends its rz).  A
// 2-second timeout keeps a lost closing "OO" (see StopReceiver) from
// holding up the next session for long.
pid_t StartReceiver(int master, const std::string& dir, int sessions) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  if (chdir(dir.c_str()) != 0) _exit(3);
  int null = open("/dev/null", O_WRONLY);
  for (int i = 0; i < sessions; ++i) {
    pid_t child = fork();
    if (child == 0) {
      dup2(master, 0);
      dup2(master, 1);
      dup2(null, 2);
      execlp("rz", "rz", "-b", "-t", "20", static_cast<char*>(nullptr));
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  _exit(0);
}

// Reads the line until `text` has come (false when the line ends first).
bool ReadUntil(int fd, std::string& seen, size_t from,
               const std::string& text) {
  char buffer[256];
  while (seen.find(text, from) == std::string::npos) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// A receiver that cancels: it waits for the first sender's opening
// ("rz" CR and its first header), sends Zmodem's abort (CAN bytes),
// swallows what that sender still says, and receives the file of the next
// sender with rz.
pid_t StartCancellingReceiver(int master, const std::string& dir) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  if (chdir(dir.c_str()) != 0) _exit(3);
  std::string seen;
  if (!ReadUntil(master, seen, 0, "rz\r")) _exit(5);
  const size_t first = seen.find("rz\r");
  if (!ReadUntil(master, seen, first,
                 "\x18"
                 "B00"))
    _exit(5);
  const std::string abort = std::string(10, '\x18') + std::string(10, '\b');
  if (write(master, abort.data(), abort.size()) < 0) _exit(6);
  if (!ReadUntil(master, seen, first + 3, "rz\r")) _exit(5);
  int null = open("/dev/null", O_WRONLY);
  dup2(master, 0);
  dup2(master, 1);
  dup2(null, 2);
  execlp("rz", "rz", "-b", "-t", "20", static_cast<char*>(nullptr));
  _exit(4);
}

// Ends the receiver once the door is through.  Every file sent is
// complete by then (rz closes a file before it confirms its end, and the
// sender succeeds only after that); what may still run is the last rz
// waiting for the sender's closing "OO", which sz can flush away when it
// restores a pseudo-terminal on exit.
void StopReceiver(pid_t pid) {
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(TransferTest, RemoteCallerReceivesWithRzOverAPseudoTerminal) {
  const std::string realArcnote = BuiltProgram("arcnote");
  const std::string rz = FindProgram("rz");
  if (realArcnote.empty() || rz.empty() || FindProgram("sz").empty() ||
      FindProgram("zip").empty() || FindProgram("unzip").empty())
    GTEST_SKIP() << "needs the built arcnote and lrzsz, zip and unzip";

  const TestPty pty = OpenTestPty();
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  const std::string slave = pty.slavePath;

  // The real sender (lrzsz's sz by default) and the real comment tool.
  root.Write("BOARD/HOST.CFG", "K=" + root.path + "\nE=" + disc + "\nCOM1=" +
                                   slave + "\nARCNOTE=" + realArcnote + "\n");
  const std::string comment = "Sent by The Test Board\r\nCall again!\r\n";
  root.Write("BOARD/COMMENT.TXT", comment);
  const std::string games = root.MakeDir("DISC/GAMES");
  root.Write("WORK/ONE.TXT", "first member\n");
  root.Write("WORK/TWO.TXT", std::string(5000, 'q'));
  ASSERT_TRUE(
      RunTool({"zip", "-q", games + "/GAME1.ZIP", "ONE.TXT"}, root.At("WORK")));
  ASSERT_TRUE(RunTool({"zip", "-q", games + "/GAME2.ZIP", "ONE.TXT", "TWO.TXT"},
                      root.At("WORK")));
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  DiscFile("BINARY.DAT", binary + "\r\n\x18\x18\x18" + binary);

  Door d;
  MakeDoor(d);
  DropTestLine(d);
  d.caller.comPortNumber = 1;
  d.caller.portSpeed = 38400;
  d.caller.connectSpeed = 38400;
  OpenCommPort(d, "", "");
  ASSERT_TRUE(d.line.open);
  for (const char* name :
       {"GAME1.ZIP", "MISSING.ZIP", "BINARY.DAT", "GAME2.ZIP"})
    ASSERT_TRUE(AddTag(d, "E:\\GAMES", name, "   1000", " .01"));

  pid_t receiver = StartReceiver(master, received, 3);
  TransferTagged(d);
  // The door has its line back and talks on.
  EXPECT_EQ(0, d.fw.carrierWatchOff);
  EXPECT_TRUE(CarrierPresent(d));
  SendToCaller(d, "Back in the door.\r\n");
  WaitOutputSent(d);
  StopReceiver(receiver);
  CloseCommPort(d);
  close(master);

  EXPECT_EQ(binary + "\r\n\x18\x18\x18" + binary,
            ReadText(received + "/BINARY.DAT"));
  EXPECT_FALSE(Received("MISSING.ZIP"));
  for (const char* name : {"GAME1.ZIP", "GAME2.ZIP"}) {
    SCOPED_TRACE(name);
    const std::string got = received + "/" + name;
    ASSERT_TRUE(HostFileExists(got));
    // The same archive commented here by arcnote is what arrived.
    const std::string expected = root.At(std::string("EXPECTED-") + name);
    ASSERT_TRUE(CopyHostFile(games + "/" + name, expected).ok);
    RunTool({realArcnote, expected, board + "/COMMENT.TXT"}, root.path);
    EXPECT_EQ(ReadText(expected), ReadText(got));
    EXPECT_TRUE(RunTool({"unzip", "-tq", got}, root.path));
    const std::string zOutput = root.At("unzip-z.txt");
    ASSERT_TRUE(RunTool({"unzip", "-z", got}, root.path, zOutput));
    // unzip shows the comment after the archive's name line.
    EXPECT_NE(std::string::npos, ReadText(zOutput).find("Call again!"));
  }
  const std::vector<std::string> log = Lines(board + "/KELD01.LOG");
  ASSERT_EQ(3u, log.size());
  EXPECT_TRUE(EndsWith(log[2], "DownLoad: K:\\BOARD\\NODE01\\GAME2.ZIP"));
  ASSERT_EQ(1u, Lines(board + "/ERRORS01.LOG").size());
  EXPECT_FALSE(HostFileExists(Node("GAME1.ZIP")));
  EXPECT_FALSE(HostFileExists(TagListFile(d)));
}

}  // namespace
}  // namespace keld

namespace keld {
namespace {

TEST_F(TransferTest, ReceiverThatCancelsCountsAsNotSent) {
  if (FindProgram("rz").empty() || FindProgram("sz").empty())
    GTEST_SKIP() << "needs lrzsz";
  const TestPty pty = OpenTestPty();
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  root.Write("BOARD/HOST.CFG", "K=" + root.path + "\nE=" + disc +
                                   "\nCOM1=" + pty.slavePath + "\n");
  DiscFile("FIRST.DAT", std::string(20000, 'f'));
  DiscFile("SECOND.DAT", "second");

  Door d;
  MakeDoor(d);
  DropTestLine(d);
  d.caller.comPortNumber = 1;
  d.caller.portSpeed = 38400;
  d.caller.connectSpeed = 38400;
  OpenCommPort(d, "", "");
  ASSERT_TRUE(d.line.open);
  ASSERT_TRUE(AddTag(d, "E:\\GAMES", "FIRST.DAT", "  20000", " .08"));
  ASSERT_TRUE(AddTag(d, "E:\\GAMES", "SECOND.DAT", "      6", " .04"));

  pid_t receiver = StartCancellingReceiver(master, received);
  TransferTagged(d);
  StopReceiver(receiver);
  CloseCommPort(d);
  close(master);

  EXPECT_EQ("second", ReadText(received + "/SECOND.DAT"));
  const std::vector<std::string> log = Lines(board + "/KELD01.LOG");
  ASSERT_EQ(1u, log.size());
  EXPECT_TRUE(EndsWith(log[0], "DownLoad: K:\\BOARD\\NODE01\\SECOND.DAT"));
  EXPECT_EQ(1000000 - 6, App(d).settings.byteAllowance);
  const std::vector<std::string> errors = Lines(board + "/ERRORS01.LOG");
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("DownLoad failed: "));
  EXPECT_FALSE(HostFileExists(Node("FIRST.DAT")));
}

}  // namespace
}  // namespace keld
