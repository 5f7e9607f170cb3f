// A remote caller downloads tagged files: the door runs on COM1, a
// pseudo-terminal whose other side the test holds.  The caller picks the
// CD and its directory, tags three files in the file list (the second one
// is missing on the disc) and downloads them with "D"; while the door's
// Zmodem sender (lrzsz sz, the default) has the line, lrzsz rz receives on
// the caller's side.  Each file that arrives equals its source, the ZIP
// archive carries the comment file as its archive comment (with the
// arcnote beside keldoor, the default), the missing file is in the error
// log, and the door goes on talking afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

namespace keld::test {
namespace {

std::string CrLf(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) data += l + "\r\n";
  return data;
}

void Write(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(ReplaceFile(path, data)) << path;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  ReadLineFile(path, lines);
  return lines;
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

// One list line in the fixed columns: name 1-12, size 15-21, date 24-31,
// description from 34.
std::string ListLine(const std::string& name, size_t size,
                     const std::string& description) {
  std::string sizeText = std::to_string(size);
  return FixedWidth(name, 14) + std::string(7 - sizeText.size(), ' ') +
         sizeText + "  03-15-95  " + description;
}

// rz, once per Zmodem session, on the caller's side of the line.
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

// Every file is complete once the door has logged it; what may still run
// is the last rz waiting for the sender's closing "OO", which sz can flush
// away when it restores a pseudo-terminal on exit.
void StopReceiver(pid_t pid) {
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(Transfer, RemoteCallerTagsAndReceivesWithRz) {
  for (const char* program : {"sz", "rz", "zip", "unzip"})
    ASSERT_FALSE(FindProgram(program).empty()) << program << " is missing";
  const std::string bin = KELD_BIN_DIR;
  ASSERT_EQ(0, access((bin + "/arcnote").c_str(), X_OK))
      << "arcnote is not built beside keldoor";

  char pattern[] = "/tmp/keld-transfer-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string root = pattern;
  const std::string board = root + "/BOARD";
  const std::string games = root + "/DISC/GAMES";
  const std::string received = root + "/RECEIVED";
  std::filesystem::create_directories(received);
  std::filesystem::create_directories(games);
  std::filesystem::create_directories(root + "/WORK");

  Write(root + "/DISC/README.TXT", "The games disc\r\n");
  Write(root + "/WORK/PLAY.EXE", std::string(3000, 'p') + "\r\n\x1a");
  ASSERT_TRUE(RunTool({"zip", "-q", games + "/GAME1.ZIP", "PLAY.EXE"},
                  root + "/WORK"));
  std::string notes;
  for (int i = 0; i < 256; ++i) notes += static_cast<char>(i);
  Write(games + "/NOTES.TXT", notes + "\r\n" + notes);
  const uint32_t fingerprint = DirectoryFingerprint(root + "/DISC");

  PtyCaller caller;
  ASSERT_TRUE(OpenCallerPty(caller));
  Write(board + "/HOST.CFG", "K=" + root + "\nE=" + root + "/DISC\nCOM1=" +
                                 caller.slavePath + "\n");
  Write(board + "/DOOR.CFG",
        CrLf({"K:\\BOARD\\DOOR.SYS", "The Test Board", "John", "Smith"}));
  const std::string comment = "Downloaded from The Test Board\r\n";
  Write(board + "/COMMENT.TXT", comment);
  Write(board + "/KELD.CFG",
        CrLf({"1", "E:\\", "1", "K:\\BOARD", "0", "", "K:\\BOARD\\COMMENT.TXT",
              "500", "20", "", "KELD.LOG", "ERROR.LOG", "30", "1"}));
  Write(board + "/CDLIST.CFG", CrLf({"D:\\,RL,Games,CD01.DAT,first,"}));
  Write(board + "/CD01.DAT",
        CrLf({"Games Disc*CD*" + std::to_string(fingerprint) +
                  "*K:\\BOARD\\LISTS",
              "GAMES.LST,GAMES,Games for DOS"}));
  Write(board + "/LISTS/GAMES.LST",
        CrLf({ListLine("GAME1.ZIP", std::filesystem::file_size(
                                        games + "/GAME1.ZIP"),
                       "A game to play"),
              ListLine("MISSING.ZIP", 1234, "Not on the disc"),
              ListLine("NOTES.TXT", 2 * 256 + 2, "Notes")}));
  const char* screens[][2] = {
      {"KELDMAIN.ANS", "MAIN MENU"},  {"CDCHECK.ANS", "CHECKING DRIVES"},
      {"CDLIST.ANS", "THE CD LIST"},  {"CDDIRS.ANS", "THE DIRECTORIES"},
      {"FILEDESC.ANS", "FILE LIST"},  {"TFILES.ANS", "TAGGED FILES"},
  };
  for (const auto& s : screens)
    Write(board + "/" + s[0], std::string("\x1b[2J") + s[1] + "\r\n");
  Write(board + "/DOOR.SYS",
        CrLf({"COM1:", "38400", "8", "1", "N", "Y", "N", "Y", "N",
              "ANNA KOVACS", "Springfield", "555-1234", "555-9876", "SECRET",
              "20", "12", "12/01/26", "3600", "60", "GR", "24", "Y", "1", "0",
              "12/31/99", "17", "Z", "3", "5", "123456", "1048576"}));

  ASSERT_TRUE(StartDoorProcess(
      caller, board, {bin + "/keldoor", "DOOR.CFG"},
      TestClockEnv(),
      false));
  ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
      << StripAnsi(caller.received);
  SendToDoor(caller, "1\r");
  ASSERT_TRUE(WaitForOutput(caller, "min. left >")) << StripAnsi(caller.received);
  caller.received.clear();
  SendToDoor(caller, "C\r");
  ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
      << StripAnsi(caller.received);
  caller.received.clear();
  SendToDoor(caller, "1\r");
  ASSERT_TRUE(WaitForOutput(caller, "<End of List>"))
      << StripAnsi(caller.received);
  for (const char* letter : {"A", "B", "C"}) {
    caller.received.clear();
    SendToDoor(caller, "T\r");
    ASSERT_TRUE(WaitForOutput(caller, "to TAG desired Archive : "))
        << StripAnsi(caller.received);
    SendToDoor(caller, std::string(letter) + "\r");
    ASSERT_TRUE(WaitForOutput(caller, "min. left >"))
        << StripAnsi(caller.received);
  }

  // "D": from here the line belongs to the Zmodem session, and rz reads it.
  SendToDoor(caller, "D\r");
  pid_t receiver = StartReceiver(caller.master, received, 2);
  const std::string activityLog = board + "/KELD01.LOG";
  for (int waited = 0; waited < 60000; waited += 50) {
    if (CountWith(Lines(activityLog), "DownLoad:") == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  StopReceiver(receiver);

  // Back in the door, "R" leaves.  The menu the door shows after the
  // transfer may have gone to the last rz (it reads the line until it is
  // stopped, and on a loaded machine the menu comes first), so the key is
  // typed without waiting for it: nothing else reads the line now.
  caller.received.clear();
  SendToDoor(caller, "R\r");
  ASSERT_TRUE(WaitForOutput(caller, "Closing Door", 20000))
      << StripAnsi(caller.received);
  EXPECT_EQ(0, WaitForDoorExit(caller, 20000));
  ClosePty(caller);

  EXPECT_EQ(notes + "\r\n" + notes, Read(received + "/NOTES.TXT"));
  EXPECT_FALSE(std::filesystem::exists(received + "/MISSING.ZIP"));
  const std::string zip = received + "/GAME1.ZIP";
  ASSERT_TRUE(std::filesystem::exists(zip));
  // The archive as sent is the disc's archive with the comment put in.
  const std::string expected = root + "/EXPECTED.ZIP";
  std::filesystem::copy_file(games + "/GAME1.ZIP", expected);
  ASSERT_TRUE(RunTool({bin + "/arcnote", expected, board + "/COMMENT.TXT"}, root));
  EXPECT_EQ(Read(expected), Read(zip));
  EXPECT_TRUE(RunTool({"unzip", "-tq", zip}, root));
  ASSERT_TRUE(RunTool({"unzip", "-z", zip}, root, root + "/comment.out"));
  EXPECT_NE(std::string::npos,
            Read(root + "/comment.out").find("Downloaded from The Test Board"));
  // The comment bytes stand at the archive's very end, CR LF included.
  const std::string got = Read(zip);
  EXPECT_EQ(comment, got.substr(got.size() - comment.size()));

  const std::vector<std::string> log = Lines(activityLog);
  EXPECT_EQ(1u, CountWith(log, ", DownLoad: K:\\BOARD\\NODE01\\GAME1.ZIP"));
  EXPECT_EQ(1u, CountWith(log, ", DownLoad: K:\\BOARD\\NODE01\\NOTES.TXT"));
  const std::vector<std::string> errors = Lines(board + "/ERROR01.LOG");
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos,
            errors[0].find(" KELD v1.53: E:\\GAMES\\MISSING.ZIP Not Exist."));
  // The work copies of a remote caller are gone, and so is the tag list.
  for (const char* name : {"GAME1.ZIP", "NOTES.TXT", "TAGED.LST", "TAGED.NUM"})
    EXPECT_FALSE(std::filesystem::exists(board + "/NODE01/" + name)) << name;

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace keld::test
