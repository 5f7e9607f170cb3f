// A caller's life on the sample board, end to end, as a person at a
// terminal lives it.  The board is the one `make demo` runs (board/prepare
// in a temporary directory).  The caller's terminal is caller_terminal in a
// tmux pane: it owns the caller's side of a pseudo-terminal and shows the
// door's screens as a BBS terminal does; the test reads them with
// capture-pane and types with send-keys; downloads arrive through lrzsz rz
// in the terminal's RECEIVED directory.
//
// First call: node 1 started as a BBS starts it, a DOOR.SYS for COM1 and
// COM1 the line's device in HOST.CFG.  The caller picks the on-line CD,
// browses a directory, tags two files and downloads them, downloads one
// more by name (global download), searches the CD's lists for a text and
// downloads the hit, requests a file of an off-line CD with the fast form
// and leaves.  Then the sysop puts that CD in a drive and kelserv, in an
// 80 x 25 tmux window, serves the request by CD name.  Second call: the
// door on the line as standard input and output (COM1=stdio) with the
// 52-line DOOR.SYS a Linux BBS writes; the caller collects the file the
// server put aside for him and leaves.  At the end the received files, the
// logs of door and server, the drop file written back, LAST10CA.LOG, the
// caller's statistic and the request files are checked.
//
// The sample board has no disc for its off-line CD "Plain Text Shelf"
// (CD03.DAT carries a made-up fingerprint): the test makes one in its copy
// of the board, with the file the caller asks for in the directories
// CD03.DAT lists, writes the disc's real fingerprint into CD03.DAT and maps
// it to drive E: in HOST.CFG, a drive the door does not look at (KELD.CFG
// has it check D: only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/terminal_call.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

// The caller's two calls and the sysop's serving, in seconds after the
// test moment: the first call at once, the server two hours later, the
// second call two hours after that.
constexpr int kServing = 2 * 3600;
constexpr int kSecondCall = 4 * 3600;

class CallerLife : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "sz", "rz", "zip", "unzip"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/board";
    ASSERT_TRUE(PrepareSampleBoard(board));
    // A stand-in message poster keeps the sysop's mail.
    ASSERT_TRUE(ReadWholeFile(board + "/HOST.CFG", hostCfg));
    hostCfg += "\nMSGPOST=./post.sh\n";
    WriteFile(board + "/POST2SYS.CFG", "to the sysop\r\n");
    WriteFile(board + "/post.sh",
              "#!/bin/sh\n"
              "for a in \"$@\"; do\n"
              "  case $a in -T*) cp \"${a#-T}\" POSTED.MSG ;; esac\n"
              "done\n");
    ASSERT_EQ(0, chmod((board + "/post.sh").c_str(), 0755));
  }
  void TearDown() override {
    for (TerminalCall* call : {&first, &second}) {
      ClosePty(call->door);
      StopTmux(call->tmux);
    }
    StopTmux(server);
    if (!HasFailure()) RemoveTree(root);
  }

  std::vector<std::string> Lines(const std::string& name) {
    return LinesOf(board + "/" + name);
  }
  // The tail of each log line after its tag, date and time.
  std::vector<std::string> LogEvents() {
    std::vector<std::string> events;
    for (const std::string& l : Lines("KELD01.LOG"))
      events.push_back(l.substr(0, 1) +
                       l.substr(std::min<size_t>(l.size(), 21)));
    return events;
  }
  // The disc's archive as the door sends it: the board's comment put in.
  std::string Commented(const std::string& discFile) {
    const std::string copy = root + "/expected.zip";
    std::filesystem::copy_file(
        discFile, copy, std::filesystem::copy_options::overwrite_existing);
    int status = -1;
    RunCapture({bin + "/arcnote", copy, board + "/COMMENT.TXT"}, &status);
    EXPECT_EQ(0, status);
    return Read(copy);
  }
  void ExpectReceivedArchive(const std::string& received,
                             const std::string& discPath,
                             const std::string& disc = "cd1") {
    SCOPED_TRACE(received);
    ASSERT_TRUE(Exists(received));
    EXPECT_EQ(Commented(board + "/discs/" + disc + "/" + discPath),
              Read(received));
    int status = -1;
    const std::string test = RunCapture({"unzip", "-tq", received}, &status);
    EXPECT_EQ(0, status) << test;
    const std::string comment = RunCapture({"unzip", "-z", received}, &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos,
              comment.find(" This archive came from The Quillmoor Archive,"))
        << comment;
    EXPECT_NE(
        std::string::npos,
        comment.find(" a sample board of the KELD-Rom Door.  Call again!"))
        << comment;
  }

  const std::string bin = KELD_BIN_DIR;
  std::string root, board, hostCfg;
  TerminalCall first, second;
  TmuxSession server;  // kelserv's window
};

TEST_F(CallerLife, TwoCallsThroughTheWholeDoor) {
  const std::string code = CodeOf("Mira Oxlade");

  // The disc of the off-line CD: its directories, the archive the caller
  // will ask for, its fingerprint in the board's copy of CD03.DAT, and
  // drive E: for it.
  const std::string cd3 = board + "/discs/cd3";
  for (const char* dir : {"STORIES", "POEMS", "ESSAYS"})
    std::filesystem::create_directories(cd3 + "/" + dir);
  WriteFile(root + "/POEMS02.TXT",
            "Poems Light, version 1.7\r\nThe lantern keeps the harbour.\r\n");
  int status = -1;
  const std::string zipped =
      RunCapture({"zip", "-q", "-X", "-j", cd3 + "/POEMS/POEMS02.ZIP",
                  root + "/POEMS02.TXT"},
                 &status);
  ASSERT_EQ(0, status) << zipped;
  std::string fingerprint;
  ASSERT_TRUE(KeldcatFingerprint(cd3, fingerprint));
  ASSERT_TRUE(PutFingerprint(board + "/CD03.DAT", "Plain Text Shelf", "1029384",
                             fingerprint));
  hostCfg += "E=discs/cd3\n";

  // ---- The first call: COM1 is the line's device.
  ASSERT_TRUE(StartCallerTerminal(first, root + "/call1"));
  std::vector<std::string> drop = LinesOf(board + "/BBS/NODE1/DOOR.SYS");
  ASSERT_GE(drop.size(), 31u);
  drop[0] = "COM1:";
  drop[1] = "38400";
  ASSERT_TRUE(StartNodeDoor(first, board, hostCfg, drop, false, 0));

  // The CD list at log-in: the disc in the drive on-line, two off-line.
  ASSERT_TRUE(See(first, "<End of List>"));
  std::string screen = CaptureScreen(first.tmux);
  EXPECT_NE(std::string::npos,
            screen.find("CD-ROM List of The Quillmoor Archive"))
      << screen;
  EXPECT_NE(std::string::npos, screen.find("001  Quillmoor Vol. 1")) << screen;
  EXPECT_NE(std::string::npos, screen.find("002: Grand Mixed Bag : Off-Line"))
      << screen;
  EXPECT_NE(std::string::npos, screen.find("003: Plain Text Shelf: Off-Line"))
      << screen;
  Answer(first, "1");
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));
  EXPECT_NE(std::string::npos,
            CaptureScreen(first.tmux).find("KELD-Rom Door v1.53"));

  // Browse: the directories of the CD, then the first one's file list.
  Answer(first, "C");
  ASSERT_TRUE(See(first, "Directories of Quillmoor Vol. 1"));
  ASSERT_TRUE(See(first, "005  Small utilities"));
  Answer(first, "1");
  ASSERT_TRUE(See(first, "<Total Lines:  4>"));
  screen = CaptureScreen(first.tmux);
  EXPECT_NE(std::string::npos, screen.find("Files in »   Games for DOS"))
      << screen;
  EXPECT_NE(std::string::npos,
            screen.find("MAZE.ZIP     A    457  03-15-95  Maze walker"))
      << screen;
  EXPECT_NE(std::string::npos, screen.find("draws with box characters"));
  EXPECT_NE(std::string::npos,
            screen.find("GAMES.DOC    C     71  03-15-95  How to start"))
      << screen;

  // Tag the archive and the text file; the tag view shows both.
  for (const char* letter : {"A", "C"}) ASSERT_TRUE(TagOnPage(first, letter));
  EXPECT_TRUE(Exists(board + "/NODE01/TAGED.LST"));
  Answer(first, "V");
  ASSERT_TRUE(See(first, "Your Tagged Files"));
  screen = CaptureScreen(first.tmux);
  EXPECT_NE(std::string::npos, screen.find("01:  MAZE.ZIP         457"))
      << screen;
  EXPECT_NE(std::string::npos, screen.find("02:  GAMES.DOC         71"))
      << screen;
  EXPECT_NE(std::string::npos, screen.find("Total for DL:  528 Bytes"))
      << screen;

  // Download: two Zmodem sessions, received by rz, then the menu again.
  Answer(first, "D");
  ASSERT_TRUE(Downloaded(first, 2));
  ASSERT_TRUE(SentAfterDownload(first, "min. left >"));
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));
  const std::string received = first.dir + "/RECEIVED/";
  ExpectReceivedArchive(received + "MAZE.ZIP", "GAMES/DOS/MAZE.ZIP");
  EXPECT_EQ(Read(board + "/discs/cd1/GAMES/DOS/GAMES.DOC"),
            Read(received + "GAMES.DOC"));
  EXPECT_FALSE(Exists(board + "/NODE01/TAGED.LST"));
  EXPECT_EQ(std::string::npos,
            CaptureScreen(first.tmux).find("DownLoad Tagged"));

  // Global download of an archive of another directory, by its name.
  Answer(first, "G");
  ASSERT_TRUE(See(first, "Archive Name < 1> to DL, <Enter for Start>:"));
  Answer(first, "timer.zip");
  ASSERT_TRUE(See(first, "Archive Name < 2> to DL, <Enter for Start>:"));
  Answer(first, "");
  ASSERT_TRUE(Downloaded(first, 3));
  ASSERT_TRUE(SentAfterDownload(first, "min. left >"));
  ASSERT_TRUE(See(first, "Main Menu"));
  ExpectReceivedArchive(received + "TIMER.ZIP", "UTILS/TIMER.ZIP");

  // Text search over the CD's lists: one hit, tagged and downloaded from
  // the result page, then back to the menu.
  Answer(first, "T");
  ASSERT_TRUE(See(first, "Enter TEXT <Max. 8 Char> to Search"));
  Answer(first, "riddle");
  ASSERT_TRUE(See(first, "Files found: < 1>"));
  ASSERT_TRUE(See(first, "RIDDLES.ZIP  A    203  03-15-95  Forty riddles"));
  ASSERT_TRUE(TagOnPage(first, "A"));
  Answer(first, "D");
  ASSERT_TRUE(Downloaded(first, 4));
  ExpectReceivedArchive(received + "RIDDLES.ZIP", "GAMES/PUZZLE/RIDDLES.ZIP");
  ASSERT_TRUE(SentAfterDownload(first, "min. left >"));
  ASSERT_TRUE(See(first, "<T>ag  <D>ownload"));
  Answer(first, "M");
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));

  // An off-line request: the third CD, its poems, the fast form.
  Answer(first, "F");
  ASSERT_TRUE(See(first, "Request Off-Line Files ?"));
  Answer(first, "Y");
  ASSERT_TRUE(See(first, "CD number, <Enter> or <M>ain"));
  ASSERT_TRUE(See(first, "<End of List>"));
  Answer(first, "3");
  ASSERT_TRUE(See(first, "Directory number, <Enter> for more"));
  ASSERT_TRUE(See(first, "Poems & songs"));
  Answer(first, "2");
  ASSERT_TRUE(See(first, "ast or <S>tandard FREQ :"));
  Answer(first, "F");
  ASSERT_TRUE(See(first, "FAST OL FREQ FROM"));
  ASSERT_TRUE(See(first, "ain, File Name:"));
  Answer(first, "poems02.zip");
  ASSERT_TRUE(See(first, "POEMS02.ZIP OK."));
  ASSERT_TRUE(Gone(first, "POEMS02.ZIP OK."));
  Answer(first, "M");
  ASSERT_TRUE(See(first, "More Requests ?"));
  Answer(first, "N");
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));

  // The last callers: the three of the sample board and this call.
  Answer(first, "L");
  ASSERT_TRUE(See(first, "Mira Oxlade"));
  EXPECT_NE(std::string::npos,
            CaptureScreen(first.tmux).find("Perrin Oakhollow"));
  Answer(first, "M");
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));

  ASSERT_NO_FATAL_FAILURE(LeaveDoor(first));

  // What the first call left: the request, the sysop's mail, the logs.
  const std::string request =
      fingerprint + ",Plain Text Shelf,#:\\POEMS\\POEMS02.ZIP," + TestDate();
  EXPECT_EQ(std::vector<std::string>{request},
            OnStartDay(Lines(code + ".OLR")));
  EXPECT_EQ(std::vector<std::string>{code + ".OLR,Mira Oxlade," + TestDate()},
            OnStartDay(Lines("USEROFRL.DAT")));
  const std::vector<std::string> mail = Lines("POSTED.MSG");
  EXPECT_EQ(1u, CountWith(mail, "1. Mira Oxlade"))
      << Read(board + "/POSTED.MSG");
  EXPECT_EQ(1u, CountWith(OnStartDay(mail), "   " + request));
  const std::vector<std::string> firstCall = {
      "+ KELD v1.53, Log-In: Mira Oxlade Speed:  38400",
      "* KELD v1.53, Selected CD: Quillmoor Vol. 1",
      "* KELD v1.53, Choosed Dir: Games for DOS",
      "# KELD v1.53, DownLoad: C:\\NODE01\\MAZE.ZIP",
      "# KELD v1.53, DownLoad: C:\\NODE01\\GAMES.DOC",
      "# KELD v1.53, GlobalDownLoad: C:\\NODE01\\TIMER.ZIP",
      "# KELD v1.53, DownLoad: C:\\NODE01\\RIDDLES.ZIP",
      "* KELD v1.53, OLR Selected CD: Plain Text Shelf",
      "* KELD v1.53, Choosed Dir: Poems & songs",
      "- KELD v1.53,  Log-Off: Mira Oxlade",
  };
  EXPECT_EQ(firstCall, LogEvents());
  EXPECT_TRUE(Lines("ERROR01.LOG").empty());
  EXPECT_TRUE(DropFileKept(drop, Lines("BBS/NODE1/DOOR.SYS")));
  drop = Lines("BBS/NODE1/DOOR.SYS");
  // The node's work copies are gone.
  for (const char* name : {"MAZE.ZIP", "GAMES.DOC", "TIMER.ZIP", "RIDDLES.ZIP",
                           "TAGED.LST", "TAGED.NUM"})
    EXPECT_FALSE(Exists(board + "/NODE01/" + name)) << name;

  // ---- The sysop serves the requests for the third CD with kelserv: its
  // disc is in drive E:.
  ASSERT_TRUE(StartKelservWindow(server, board, kServing));
  SendKey(server, "F2");
  ASSERT_TRUE(See(server, "CD Drive:"));
  SendKey(server, "e");
  SendKey(server, "Enter");
  ASSERT_TRUE(See(server, "Your CD is in Drive E:\\ ?"));
  SendKey(server, "Enter");
  ASSERT_TRUE(See(server, "CD Title(s):"));
  screen = CaptureScreen(server);
  EXPECT_NE(std::string::npos, screen.find("1  CD Title(s) Found.")) << screen;
  // The one CD asked for; the box's 15 columns show its name only.
  EXPECT_NE(std::string::npos, screen.find("│Plain Text Shel↑")) << screen;
  SendKey(server, "Enter");
  ASSERT_TRUE(See(server, "Process 'Plain Text She-CD' for All Users ?"));
  SendKey(server, "Enter");
  ASSERT_NO_FATAL_FAILURE(EndKelservWindow(server));

  // What the server left: the archive, commented, in the caller's
  // directory, his waiting list and its record; the request is gone.
  const std::string delivered = "C:\\" + code + "\\POEMS02.ZIP";
  EXPECT_EQ(Commented(cd3 + "/POEMS/POEMS02.ZIP"),
            Read(board + "/" + code + "/POEMS02.ZIP"));
  EXPECT_EQ(std::vector<std::string>{delivered}, Lines(code + ".OK"));
  EXPECT_EQ(std::vector<std::string>{"Mira Oxlade," + code + ".OK," +
                                     TestDateAt(kServing)},
            Lines("WAITREQF.DAT"));
  EXPECT_FALSE(Exists(board + "/" + code + ".OLR"));
  EXPECT_FALSE(Exists(board + "/USEROFRL.DAT"));
  EXPECT_FALSE(Exists(board + "/KELSERV.ERR")) << Read(board + "/KELSERV.ERR");

  // ---- The next call: the door on standard input and output, with the
  // 52-line drop file of a Linux BBS.
  ASSERT_TRUE(StartCallerTerminal(second, root + "/call2"));
  drop = LinesOf(std::string(KELD_SOURCE_DIR) +
                 "/door/framework/testdata/dropfiles/doorsys_52.sys");
  ASSERT_EQ(52u, drop.size());
  drop[9] = "Mira Oxlade";
  drop[14] = "100";
  ASSERT_TRUE(StartNodeDoor(second, board, hostCfg, drop, true, kSecondCall));
  ASSERT_TRUE(See(second, "<End of List>"));
  Answer(second, "1");
  ASSERT_TRUE(See(second, "Main Menu"));
  ASSERT_TRUE(See(second, "min. left >"));

  // The processed request: the file waits and is downloaded.
  ASSERT_TRUE(CollectServedFiles(second));
  ASSERT_TRUE(See(second, "Main Menu"));
  ASSERT_TRUE(See(second, "min. left >"));
  ExpectReceivedArchive(second.dir + "/RECEIVED/POEMS02.ZIP",
                        "POEMS/POEMS02.ZIP", "cd3");

  ASSERT_NO_FATAL_FAILURE(LeaveDoor(second));
  // The terminal is back in the mode the BBS handed over.
  {
    int fd = open(second.line.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios mode;
    ASSERT_EQ(0, tcgetattr(fd, &mode));
    EXPECT_TRUE(mode.c_lflag & ECHO);
    EXPECT_TRUE(mode.c_lflag & ICANON);
    close(fd);
  }

  // ---- At the end.
  std::vector<std::string> expected = firstCall;
  expected.insert(expected.end(),
                  {"+ KELD v1.53, Log-In: Mira Oxlade Speed:  57600",
                   "* KELD v1.53, Selected CD: Quillmoor Vol. 1",
                   "$ KELD v1.53, ReqFile DL: " + delivered,
                   "- KELD v1.53,  Log-Off: Mira Oxlade"});
  EXPECT_EQ(expected, LogEvents());
  EXPECT_TRUE(Lines("ERROR01.LOG").empty());
  const std::vector<std::string> log = Lines("KELD01.LOG");
  ASSERT_EQ(expected.size(), log.size());
  EXPECT_EQ("+ ", log.front().substr(0, 2));
  EXPECT_TRUE(StampWithin(log.front().substr(2), 0, 600));
  EXPECT_EQ("- ", log.back().substr(0, 2));
  EXPECT_TRUE(
      StampWithin(log.back().substr(2), kSecondCall, kSecondCall + 3600));

  // The drop file written back whole, in the format it came in.
  EXPECT_TRUE(DropFileKept(drop, Lines("BBS/NODE1/DOOR.SYS")));

  // The last callers: the sample's three, then both calls on node 1.
  const std::vector<std::string> last = Lines("LAST10CA.LOG");
  ASSERT_EQ(5u, last.size());
  EXPECT_EQ("03-14-1995,21:05:11,Perrin Oakhollow, 1", last[2]);
  EXPECT_TRUE(StampWithin(last[3], 0, 600));
  EXPECT_EQ(",Mira Oxlade, 1", last[3].substr(19));
  EXPECT_TRUE(StampWithin(last[4], kSecondCall, kSecondCall + 600));
  EXPECT_EQ(",Mira Oxlade, 1", last[4].substr(19));

  // Nothing waits any more: the request, the waiting list, its record
  // and the delivered copy are gone.
  for (const std::string& name :
       {code + ".OLR", std::string("USEROFRL.DAT"), code + ".OK", code + ".OKT",
        code + "/POEMS02.ZIP", std::string("REQ_CDS.DAT"), fingerprint + ".DAT",
        std::string("CD.DAT")})
    EXPECT_FALSE(Exists(board + "/" + name)) << name;
  EXPECT_EQ(0u, CountWith(Lines("WAITREQF.DAT"), "Mira Oxlade"));
  // The server's statistic (its first line is the one every new file
  // starts with) and its log of the one file served.
  const std::string size = std::to_string(
      std::filesystem::file_size(second.dir + "/RECEIVED/POEMS02.ZIP"));
  EXPECT_EQ((std::vector<std::string>{"Tomas Velkar,2E6D5,0,0",
                                      "Mira Oxlade," + code + ",1," + size}),
            Lines("USERBASE.DAT"));
  const std::vector<std::string> served = Lines("KELSERV.LOG");
  ASSERT_EQ(1u, served.size()) << Read(board + "/KELSERV.LOG");
  EXPECT_TRUE(StampWithin(served[0], kServing, kServing + 600));
  EXPECT_EQ(" KELSERV v1.1: File " + delivered + " --> OK",
            served[0].substr(std::min<size_t>(served[0].size(), 19)));
  // No lock or temporary is left behind.
  for (const char* name : {"BUSY", "MUOL.LOK", "WAITREQF.NEW", "USEROFRL.TMP"})
    EXPECT_FALSE(Exists(board + "/" + name)) << name;
  EXPECT_EQ("", RunCapture({"find", board, "-name", "*.tmp*", "-o", "-name",
                            "*.TMP", "-o", "-name", "*.new"}));
}

}  // namespace
}  // namespace keld::test
