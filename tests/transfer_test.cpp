// A remote caller downloads tagged files: the door runs on COM1, a
// pseudo-terminal whose other side the test holds (as a device line, or as
// the door's standard input and output).  The caller picks the
// CD and its directory, tags three files in the file list (the second one
// is missing on the disc) and downloads them with "D"; while the door's
// Zmodem sender (lrzsz sz, the default) has the line, lrzsz rz receives on
// the caller's side.  Each file that arrives equals its source, the ZIP
// archive carries the comment file as its archive comment (with the
// arcnote beside keldoor, the default), the missing file is in the error
// log, and the door goes on talking afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/dir_listing.h"
#include "common/host/test_images.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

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

// One list line in the fixed columns: name 1-12, size 15-21, date 24-31,
// description from 34.
std::string ListLine(const std::string& name, size_t size,
                     const std::string& description) {
  std::string sizeText = std::to_string(size);
  return FixedWidth(name, 14) + std::string(7 - sizeText.size(), ' ') +
         sizeText + "  03-15-95  " + description;
}

// rz, once per Zmodem session, on the caller's side of the line.
// Runs the sessions' rz one after the other on `line`, in this process.
int StartReceiverOn(int line, const std::string& dir, int sessions) {
  if (chdir(dir.c_str()) != 0) return 3;
  int null = open("/dev/null", O_WRONLY);
  for (int i = 0; i < sessions; ++i) {
    pid_t child = fork();
    if (child == 0) {
      dup2(line, 0);
      dup2(line, 1);
      dup2(null, 2);
      execlp("rz", "rz", "-b", "-t", "20", static_cast<char*>(nullptr));
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return 0;
}

pid_t StartReceiver(int master, const std::string& dir, int sessions) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  _exit(StartReceiverOn(master, dir, sessions));
}

// Every file is complete once the door has logged it; what may still run
// is the last rz waiting for the sender's closing "OO", which sz can flush
// away when it restores a pseudo-terminal on exit.
// SIGKILL, not SIGTERM: rz's handler for catchable signals prints, and a
// signal that comes while rz prints its own last words deadlocks it.
void StopReceiver(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The pids of the processes whose command line holds `text`, one
// "pid: command" a line ("" when none).
std::string ProcessesNaming(const std::string& text) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string command;
    if (!ReadWholeFile(entry.path().string() + "/cmdline", command)) continue;
    if (command.find(text) == std::string::npos) continue;
    for (char& c : command)
      if (c == '\0') c = ' ';
    found += entry.path().filename().string() + ": " + command + "\n";
  }
  return found;
}

// Relays the door's side of the line (`line`) and the caller's
// connection (`caller`) both ways, as the terminal layer of some BBS does:
// every LF the door writes becomes CR LF; what the caller sends passes
// unchanged.  With a `hangUpAt`, the caller hangs up `hangUpAfter` bytes
// after the door first sends that text: the relay ends.  Never returns.
[[noreturn]] void RelayTurningLfIntoCrLf(int line, int caller,
                                         const std::string& hangUpAt,
                                         size_t hangUpAfter) {
  std::string tail;  // the last bytes seen, to find the text across reads
  bool seen = false;
  size_t since = 0;
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {caller, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[0].revents & POLLIN) {
      ssize_t n = read(line, buffer, sizeof buffer);
      if (n <= 0) _exit(0);
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') out += '\r';
        out += buffer[i];
      }
      if (!hangUpAt.empty() && !seen) {
        tail += std::string(buffer, static_cast<size_t>(n));
        seen = tail.find(hangUpAt) != std::string::npos;
        if (tail.size() > hangUpAt.size())
          tail.erase(0, tail.size() - hangUpAt.size());
      } else if (seen && (since += out.size()) >= hangUpAfter) {
        _exit(0);
      }
      if (write(caller, out.data(), out.size()) < 0) _exit(0);
    } else if (p[0].revents) {
      _exit(0);
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0 || write(line, buffer, static_cast<size_t>(n)) < 0) _exit(0);
    } else if (p[1].revents) {
      _exit(0);
    }
  }
}

// rz as in StartReceiver, behind a relay that does to the door's output
// what the terminal layer of some BBS does: every LF becomes CR LF.  What
// rz answers passes unchanged.
pid_t StartReceiverBehindCrLf(int master, const std::string& dir,
                              int sessions) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
  if (fork() == 0) {
    close(pair[0]);
    _exit(static_cast<int>(StartReceiverOn(pair[1], dir, sessions)));
  }
  close(pair[1]);
  RelayTurningLfIntoCrLf(master, pair[0], "", 0);
}

// The board of the transfer tests: a games disc in drive E: with an
// archive and a text of every byte value, its list, and a remote caller
// on COM1 (a device line, or the door's standard input and output).
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"sz", "rz", "zip", "unzip"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    ASSERT_EQ(0, access((bin + "/arcnote").c_str(), X_OK))
        << "arcnote is not built beside keldoor";
    char pattern[] = "/tmp/keld-transfer-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    board = root + "/BOARD";
    games = root + "/DISC/GAMES";
    received = root + "/RECEIVED";
    std::filesystem::create_directories(received);
    std::filesystem::create_directories(games);
    std::filesystem::create_directories(root + "/WORK");

    PutFile(root + "/DISC/README.TXT", "The games disc\r\n");
    PutFile(root + "/WORK/PLAY.EXE", std::string(3000, 'p') + "\r\n\x1a");
    ASSERT_TRUE(RunTool({"zip", "-q", games + "/GAME1.ZIP", "PLAY.EXE"},
                        root + "/WORK"));
    for (int i = 0; i < 256; ++i) notes += static_cast<char>(i);
    PutFile(games + "/NOTES.TXT", notes + "\r\n" + notes);
    // A megabyte of every byte value in no order: long enough to hang up
    // in the middle of its send.
    uint32_t seed = 12345;
    for (int i = 0; i < (1 << 20); ++i) {
      seed = seed * 1103515245u + 12345u;
      big += static_cast<char>(seed >> 24);
    }
    PutFile(games + "/BIG.BIN", big);
    fingerprint = DirectoryFingerprint(root + "/DISC");
    ASSERT_TRUE(OpenCallerPty(caller));
  }
  void TearDown() override {
    ClosePty(caller);
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(root, ignored);
  }

  // Writes the board (with `hostLines` added to HOST.CFG) and starts the
  // door; it stops at the CD list.  The drop file is `dropName` with the
  // lines `dropData`, or a DOOR.SYS of 31 lines.
  void Start(bool stdio, const std::string& hostLines = "",
             const std::string& dropName = "DOOR.SYS",
             const std::string& dropData = "") {
    PutFile(board + "/HOST.CFG", "K=" + root + "\nE=" + root + "/DISC\nCOM1=" +
                                     (stdio ? "stdio" : caller.slavePath) +
                                     "\n" + hostLines);
    PutFile(board + "/DOOR.CFG", CrLf({"K:\\BOARD\\" + dropName,
                                       "The Test Board", "John", "Smith"}));
    PutFile(board + "/COMMENT.TXT", comment);
    PutFile(
        board + "/KELD.CFG",
        CrLf({"1", "E:\\", "1", "K:\\BOARD", "0", "", "K:\\BOARD\\COMMENT.TXT",
              "500", "20", "", "KELD.LOG", "ERROR.LOG", "30", "1"}));
    PutFile(board + "/CDLIST.CFG", CrLf({"D:\\,RL,Games,CD01.DAT,first,"}));
    PutFile(board + "/CD01.DAT",
            CrLf({"Games Disc*CD*" + std::to_string(fingerprint) +
                      "*K:\\BOARD\\LISTS",
                  "GAMES.LST,GAMES,Games for DOS"}));
    PutFile(board + "/LISTS/GAMES.LST",
            CrLf({ListLine("GAME1.ZIP",
                           std::filesystem::file_size(games + "/GAME1.ZIP"),
                           "A game to play"),
                  ListLine("MISSING.ZIP", 1234, "Not on the disc"),
                  ListLine("NOTES.TXT", 2 * 256 + 2, "Notes")}) +
                CrLf(extraList));
    const char* screens[][2] = {
        {"KELDMAIN.ANS", "MAIN MENU"}, {"CDCHECK.ANS", "CHECKING DRIVES"},
        {"CDLIST.ANS", "THE CD LIST"}, {"CDDIRS.ANS", "THE DIRECTORIES"},
        {"FILEDESC.ANS", "FILE LIST"}, {"TFILES.ANS", "TAGGED FILES"},
    };
    for (const auto& s : screens)
      PutFile(board + "/" + s[0], std::string("\x1b[2J") + s[1] + "\r\n");
    drop = CrLf(KovacsDropFile());
    if (!dropData.empty()) drop = dropData;
    PutFile(board + "/" + dropName, drop);
    ASSERT_TRUE(StartDoorProcess(caller, board, {bin + "/keldoor", "DOOR.CFG"},
                                 TestClockEnv(), stdio));
    ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
        << StripAnsi(caller.received);
  }
  // Picks the CD and its first directory, to the end of its file list.
  void OpenFileList() {
    SendToDoor(caller, "1\r");
    ASSERT_TRUE(WaitForOutput(caller, "min. left >"))
        << StripAnsi(caller.received);
    caller.received.clear();
    SendToDoor(caller, "C\r");
    ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
        << StripAnsi(caller.received);
    caller.received.clear();
    SendToDoor(caller, "1\r");
    ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
        << StripAnsi(caller.received);
  }
  // Picks the CD and its directory, tags the files by letter and presses
  // "D": from then on the line belongs to the Zmodem session.
  void TagAndDownload(const std::vector<std::string>& letters) {
    ASSERT_NO_FATAL_FAILURE(OpenFileList());
    for (const std::string& letter : letters) {
      caller.received.clear();
      SendToDoor(caller, "T\r");
      ASSERT_TRUE(WaitForOutput(caller, "to TAG desired Archive : "))
          << StripAnsi(caller.received);
      SendToDoor(caller, letter + "\r");
      // The tag's mark: the minutes left at the page prompt are drawn
      // again only when they change.
      ASSERT_TRUE(WaitForOutput(caller, "<")) << StripAnsi(caller.received);
    }
    caller.received.clear();
    SendToDoor(caller, "D\r");
  }
  // Waits until the activity log holds `count` downloads.
  void WaitForDownloads(size_t count) {
    WaitUntil(
        [&] {
          return CountWith(LinesOf(board + "/KELD01.LOG"), "DownLoad:") ==
                 count;
        },
        60000);
  }
  // After the transfer "R" leaves.  The menu the door shows after it may
  // have gone to the last rz (it reads the line until it is stopped, and
  // on a loaded machine the menu comes first), so the key is typed without
  // waiting for it: nothing else reads the line now.
  void Leave() {
    caller.received.clear();
    SendToDoor(caller, "R\r");
    ASSERT_TRUE(WaitForOutput(caller, "Closing Door", 20000))
        << StripAnsi(caller.received);
    EXPECT_EQ(0, WaitForDoorExit(caller, 20000));
  }
  // The two files as the caller must have them: the disc's text byte for
  // byte, the archive with the board's comment put in.
  void ExpectReceivedWhole() {
    EXPECT_EQ(notes + "\r\n" + notes, Read(received + "/NOTES.TXT"));
    const std::string zip = received + "/GAME1.ZIP";
    ASSERT_TRUE(std::filesystem::exists(zip));
    const std::string expected = root + "/EXPECTED.ZIP";
    std::filesystem::copy_file(
        games + "/GAME1.ZIP", expected,
        std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(
        RunTool({bin + "/arcnote", expected, board + "/COMMENT.TXT"}, root));
    EXPECT_EQ(Read(expected), Read(zip));
    EXPECT_TRUE(RunTool({"unzip", "-tq", zip}, root));
  }

  const std::string bin = KELD_BIN_DIR;
  const std::string comment = "Downloaded from The Test Board\r\n";
  std::string root, board, games, received, notes, big, drop;
  std::vector<std::string> extraList;  // list lines after the three
  uint32_t fingerprint = 0;
  PtyCaller caller;
};

TEST_F(Transfer, RemoteCallerTagsAndReceivesWithRz) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  ASSERT_NO_FATAL_FAILURE(TagAndDownload({"A", "B", "C"}));
  pid_t receiver = StartReceiver(caller.master, received, 2);
  WaitForDownloads(2);
  StopReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(Leave());

  ASSERT_NO_FATAL_FAILURE(ExpectReceivedWhole());
  EXPECT_FALSE(std::filesystem::exists(received + "/MISSING.ZIP"));
  const std::string zip = received + "/GAME1.ZIP";
  ASSERT_TRUE(RunTool({"unzip", "-z", zip}, root, root + "/comment.out"));
  EXPECT_NE(std::string::npos,
            Read(root + "/comment.out").find("Downloaded from The Test Board"));
  // The comment bytes stand at the archive's very end, CR LF included.
  const std::string got = Read(zip);
  EXPECT_EQ(comment, got.substr(got.size() - comment.size()));

  const std::vector<std::string> log = LinesOf(board + "/KELD01.LOG");
  EXPECT_EQ(1u, CountWith(log, ", DownLoad: K:\\BOARD\\NODE01\\GAME1.ZIP"));
  EXPECT_EQ(1u, CountWith(log, ", DownLoad: K:\\BOARD\\NODE01\\NOTES.TXT"));
  const std::vector<std::string> errors = LinesOf(board + "/ERROR01.LOG");
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos,
            errors[0].find(" KELD v1.53: E:\\GAMES\\MISSING.ZIP Not Exist."));
  // The work copies of a remote caller are gone, and so is the tag list.
  for (const char* name : {"GAME1.ZIP", "NOTES.TXT", "TAGED.LST", "TAGED.NUM"})
    EXPECT_FALSE(std::filesystem::exists(board + "/NODE01/" + name)) << name;
}

// A disc kept as an image file: the drive check finds the CD by the
// fingerprint the folder had, and the files reach the caller through the
// real rz exactly as from the mounted disc, the comment put in.
struct ImageTransfer : Transfer, ::testing::WithParamInterface<bool> {};

TEST_P(ImageTransfer, ImageServesTheCallerWithRz) {
  const bool library = GetParam();
  std::filesystem::create_directories(root + "/CDS");
  const std::string image = root + "/CDS/GAMES1.ISO";
  std::string log;
  ASSERT_TRUE(
      MakeImage(root + "/DISC", image, ImageKind::kRockRidgeJoliet, &log))
      << log;
  // Nothing of the folder is left to read.
  std::filesystem::rename(root + "/DISC", root + "/MADE-FROM");
  games = root + "/MADE-FROM/GAMES";
  ASSERT_EQ(fingerprint, DirectoryFingerprint(image));
  // The drive names the image, or is empty and the library has it.
  ASSERT_NO_FATAL_FAILURE(
      Start(false, library ? "E=" + root + "/EMPTY\nIMAGES=" + root + "/CDS\n"
                           : "E=" + image + "\n"));
  ASSERT_NO_FATAL_FAILURE(TagAndDownload({"A", "B", "C"}));
  pid_t receiver = StartReceiver(caller.master, received, 2);
  WaitForDownloads(2);
  StopReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(Leave());

  ASSERT_NO_FATAL_FAILURE(ExpectReceivedWhole());
  const std::string zip = received + "/GAME1.ZIP";
  const std::string got = Read(zip);
  EXPECT_EQ(comment, got.substr(got.size() - comment.size()));
  EXPECT_FALSE(std::filesystem::exists(received + "/MISSING.ZIP"));
  const std::vector<std::string> errors = LinesOf(board + "/ERROR01.LOG");
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(
      std::string::npos,
      errors[0].find(std::string(" KELD v1.53: ") + (library ? "1:" : "E:") +
                     "\\GAMES\\MISSING.ZIP Not Exist."));
}

INSTANTIATE_TEST_SUITE_P(DriveOrLibrary, ImageTransfer, ::testing::Bool());

// A BBS that starts the door on standard input and output may pass the
// door's output through a terminal layer that turns every LF into CR LF,
// Zmodem bytes included.  The default sender on such a line escapes
// control characters, so both files still arrive whole.
TEST_F(Transfer, StdioLineThatTurnsLfIntoCrLfStillCarriesTheFiles) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ASSERT_NO_FATAL_FAILURE(TagAndDownload({"A", "C"}));
  pid_t receiver = StartReceiverBehindCrLf(caller.master, received, 2);
  WaitForDownloads(2);
  StopReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(Leave());
  ASSERT_NO_FATAL_FAILURE(ExpectReceivedWhole());
  EXPECT_EQ(2u, CountWith(LinesOf(board + "/KELD01.LOG"), "DownLoad:"));
  EXPECT_EQ(0u, CountWith(LinesOf(board + "/ERROR01.LOG"), "failed"));
}

// A sender that fails with the caller still there: he is told in one
// line, the error log names the file, and the door goes on.
TEST_F(Transfer, FailedSendIsToldAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Start(false, "ZMODEM=false\n"));
  ASSERT_NO_FATAL_FAILURE(TagAndDownload({"C"}));
  ASSERT_TRUE(WaitForOutput(caller, "failed.")) << StripAnsi(caller.received);
  EXPECT_NE(std::string::npos,
            StripAnsi(caller.received).find("Transfer of NOTES.TXT failed."));
  ASSERT_NO_FATAL_FAILURE(Leave());
  const std::vector<std::string> errors = LinesOf(board + "/ERROR01.LOG");
  EXPECT_EQ(1u, CountWith(errors,
                          ": DownLoad failed: K:\\BOARD\\NODE01\\"
                          "NOTES.TXT (false exit code 1)"))
      << Read(board + "/ERROR01.LOG");
  EXPECT_EQ(0u, CountWith(LinesOf(board + "/KELD01.LOG"), "DownLoad:"));
}

// The BBS signals the door alone when the caller hangs up in the middle
// of a send, and keeps its side of the line open until the door has gone.
// The door ends its sender (which would wait a minute for a receiver that
// is gone), writes the drop file back and leaves with exit code 0 within
// 3 seconds.
TEST_F(Transfer, HangUpDuringASendEndsTheSenderAndTheCall) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ASSERT_NO_FATAL_FAILURE(TagAndDownload({"C"}));
  // The sender's first header: it now waits for a receiver.
  ASSERT_TRUE(WaitForOutput(caller, std::string("**\x18") + "B00", 20000));
  kill(caller.pid, SIGHUP);
  const auto hungUp = std::chrono::steady_clock::now();
  EXPECT_EQ(0, WaitForDoorExit(caller, 3000));
  EXPECT_LE(std::chrono::steady_clock::now() - hungUp, std::chrono::seconds(3));
  // No sender of this board is left.
  EXPECT_EQ("", ProcessesNaming(board + "/NODE01/NOTES.TXT"));
  // The drop file is written back whole.
  EXPECT_TRUE(DropFileKept(SplitLines(drop), LinesOf(board + "/DOOR.SYS")));
  EXPECT_EQ(1u, CountWith(LinesOf(board + "/ERROR01.LOG"),
                          "DownLoad failed: K:\\BOARD\\NODE01\\NOTES.TXT"))
      << Read(board + "/ERROR01.LOG");
}

// A disc's content is nobody's here: a link on it that leads to a file
// outside the disc, and a named pipe.  Neither is sent, listed or
// waited on by the tagged download, the archive view or the global
// download: each is not there, and the door goes on to its end.
TEST_F(Transfer, LinksOutOfTheDiscAndPipesOnItAreNotThere) {
  PutFile(root + "/SECRET.TXT", "not for callers\r\n");
  ASSERT_EQ(0, symlink((root + "/SECRET.TXT").c_str(),
                       (games + "/LINK.ZIP").c_str()));
  ASSERT_EQ(0, mkfifo((games + "/PIPE.ZIP").c_str(), 0644));
  extraList = {ListLine("LINK.ZIP", 17, "A link out of the disc"),
               ListLine("PIPE.ZIP", 10, "A named pipe")};
  // A sender that copies the file it is given: what the caller gets.
  PutFile(root + "/send.sh",
          "#!/bin/sh\nfor f; do :; done\ncp \"$f\" " + received + "/\n");
  chmod((root + "/send.sh").c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(Start(false, "ZMODEM=" + root + "/send.sh\n"));

  ASSERT_NO_FATAL_FAILURE(OpenFileList());
  for (const char* view : {"D", "E"}) {
    caller.received.clear();
    SendToDoor(caller, "Z\r");
    ASSERT_TRUE(WaitForOutput(caller, "to TAG desired Archive : "))
        << StripAnsi(caller.received);
    SendToDoor(caller, std::string(view) + "\r");
    ASSERT_TRUE(WaitForOutput(caller, "Not Exist..."))
        << view << ": " << StripAnsi(caller.received);
  }
  EXPECT_FALSE(std::filesystem::exists(board + "/NODE01/VZIP.DAT"));
  for (const char* tag : {"D", "E", "C"}) {
    caller.received.clear();
    SendToDoor(caller, "T\r");
    ASSERT_TRUE(WaitForOutput(caller, "to TAG desired Archive : "))
        << StripAnsi(caller.received);
    SendToDoor(caller, std::string(tag) + "\r");
    ASSERT_TRUE(WaitForOutput(caller, "<"))
        << StripAnsi(caller.received);  // the mark
  }
  caller.received.clear();
  SendToDoor(caller, "D\r");
  WaitForDownloads(1);
  ASSERT_TRUE(WaitForOutput(caller, "min. left >"))
      << StripAnsi(caller.received);

  caller.received.clear();
  SendToDoor(caller, "G\r");
  for (const char* name : {"PIPE.ZIP", "LINK.ZIP", ""}) {
    ASSERT_TRUE(WaitForOutput(caller, "to DL, <Enter for Start>: "))
        << StripAnsi(caller.received);
    caller.received.clear();
    SendToDoor(caller, std::string(name) + "\r");
  }
  ASSERT_TRUE(WaitForOutput(caller, "Seems to be no LINK.ZIP here..."))
      << StripAnsi(caller.received);
  ASSERT_NO_FATAL_FAILURE(Leave());

  std::vector<std::string> got;
  for (const auto& e : std::filesystem::directory_iterator(received))
    got.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"NOTES.TXT"}, got);
  const std::vector<std::string> errors = LinesOf(board + "/ERROR01.LOG");
  EXPECT_EQ(1u, CountWith(errors, "E:\\GAMES\\LINK.ZIP Not Exist."))
      << Read(board + "/ERROR01.LOG");
  EXPECT_EQ(1u, CountWith(errors, "E:\\GAMES\\PIPE.ZIP Not Exist."))
      << Read(board + "/ERROR01.LOG");
  EXPECT_TRUE(DropFileKept(SplitLines(drop), LinesOf(board + "/DOOR.SYS")));
}

// A Linux BBS between the door and the caller, as one of them was seen to
// be: the door on a pseudo-terminal as its standard input and output (the
// test holds the other side), the BBS relaying that side to the caller's
// connection (here a socket), turning every LF the door writes into CR LF
// on the way.  The caller hangs up `hangUpAfter` bytes after the door
// first sends the name `hangUpAt` (a Zmodem file header names the file):
// the BBS closes his connection and relays no more, but keeps its side of
// the pseudo-terminal open (the test still holds it), as it does until it
// has signalled the door.  Returns the relay's pid; `callerSide` is the
// caller's end of the connection.
pid_t StartBbsRelay(int ptyMaster, const std::string& hangUpAt,
                    size_t hangUpAfter, int& callerSide) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(pair[0]);
    callerSide = pair[1];
    return pid;
  }
  close(pair[1]);
  RelayTurningLfIntoCrLf(ptyMaster, pair[0], hangUpAt, hangUpAfter);
}

// The 52-line DOOR.SYS of a Linux BBS with LF line ends, and a DOOR32.SYS
// of a telnet caller, each under the name that BBS gives it.
struct StandInDrop {
  const char* name;
  std::string data;
};

std::string WithLfEnds(const std::string& crLf) {
  std::string lf;
  for (char c : crLf)
    if (c != '\r') lf += c;
  return lf;
}

class BbsStandIn : public Transfer,
                   public ::testing::WithParamInterface<int> {};

// Through the stand-in a caller logs in, tags three files and downloads
// them with rz; he hangs up 64 KB into the third.  The BBS sends SIGHUP to
// the door alone.  The first two files are whole, the door and its sender
// are gone within 3 seconds, and the drop file is the BBS's but for the
// lines the door changed, each with the line end it had.
TEST_P(BbsStandIn, TwoFilesThenAHangUpDuringTheThird) {
  std::string door52;
  ASSERT_TRUE(ReadWholeFile(std::string(KELD_SOURCE_DIR) +
                                "/door/framework/testdata/dropfiles/"
                                "doorsys_52.sys",
                            door52));
  const StandInDrop drops[] = {
      {"door.sys", WithLfEnds(door52)},
      {"DOOR32.SYS",
       WithLfEnds(CrLf({"2", "0", "38400", "The Test Board", "42",
                        "Anna Kovacs", "anna", "30", "60", "1", "1"}))},
  };
  const StandInDrop& given = drops[GetParam()];
  extraList = {ListLine("BIG.BIN", big.size(), "Every byte, a megabyte")};
  ASSERT_NO_FATAL_FAILURE(Start(true, "", given.name, given.data));
  // From here the caller talks through the BBS: the test's side of the
  // pseudo-terminal is the BBS's, and the caller has the connection.
  const int ptyMaster = caller.master;
  int callerSide = -1;
  const pid_t bbs = StartBbsRelay(ptyMaster, "BIG.BIN", 64 * 1024, callerSide);
  ASSERT_GT(bbs, 0);
  caller.master = callerSide;
  ASSERT_NO_FATAL_FAILURE(TagAndDownload({"A", "C", "D"}));
  const pid_t receiver = StartReceiver(callerSide, received, 3);
  // The caller hangs up: the relay has ended.
  int status = 0;
  WaitUntil([&] { return waitpid(bbs, &status, WNOHANG) == bbs; }, 60000, 20);
  StopReceiver(receiver);
  kill(caller.pid, SIGHUP);
  const auto hungUp = std::chrono::steady_clock::now();
  EXPECT_EQ(0, WaitForDoorExit(caller, 5000));
  EXPECT_LE(std::chrono::steady_clock::now() - hungUp, std::chrono::seconds(3));
  close(ptyMaster);
  EXPECT_EQ("", ProcessesNaming(board + "/NODE01/"));

  ASSERT_NO_FATAL_FAILURE(ExpectReceivedWhole());
  EXPECT_NE(big, Read(received + "/BIG.BIN"));
  EXPECT_EQ(2u, CountWith(LinesOf(board + "/KELD01.LOG"), "DownLoad:"));
  EXPECT_EQ(1u, CountWith(LinesOf(board + "/ERROR01.LOG"),
                          "DownLoad failed: K:\\BOARD\\NODE01\\BIG.BIN"))
      << Read(board + "/ERROR01.LOG");

  const std::string back = Read(board + "/" + given.name);
  EXPECT_EQ(std::string::npos, back.find('\r')) << "LF ends kept";
  const std::vector<std::string> givenLines = SplitLines(given.data);
  const std::vector<std::string> backLines = SplitLines(back);
  if (GetParam() == 0) {
    EXPECT_TRUE(DropFileKept(givenLines, backLines));
    EXPECT_EQ("1,2,3,4,5,6,7", backLines.at(22));
  } else {
    // DOOR32.SYS has one field the door writes: the minutes left.
    ASSERT_EQ(givenLines.size(), backLines.size());
    for (size_t i = 0; i < givenLines.size(); ++i)
      if (i != 8) {
        EXPECT_EQ(givenLines[i], backLines[i]) << "line " << i + 1;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(DropFiles, BbsStandIn, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "DoorSys52Lf"
                                                              : "Door32Sys");
                         });

}  // namespace
}  // namespace keld::test
