// The search of every CD, end to end: the sample board (board/prepare in
// a temporary directory) grown to five CDs, two of them on-line as images
// of the board's image library and three off-line, with the search of
// every CD on (SEARCHALL=YES) and the library index made by keldcat
// --index.  A file FINDME.ZIP is on three of them: off-line CD 2, on-line
// CD 4 and off-line CD 5.  The caller searches "*findme", requests the
// file of CD 2 from its result page, tags and downloads the one of CD 4
// (received by rz in the caller's terminal), and pages past CD 5.  The
// sysop serves the request with kelserv (CD 2's disc in drive E:), and the
// caller's next call collects the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/host/dir_listing.h"
#include "common/host/test_images.h"
#include "common/text/text.h"
#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/sample_board.h"
#include "tests/terminal_call.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

constexpr int kServing = 2 * 3600;
constexpr int kSecondCall = 4 * 3600;

std::string ListLine(const std::string& name, size_t size,
                     const std::string& description) {
  char text[128];
  std::snprintf(text, sizeof text, "%-12s  %7zu  03-15-95  %s", name.c_str(),
                size, description.c_str());
  return text;
}

class LibrarySearchBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "sz", "rz", "zip", "unzip", "xorriso"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    board = root + "/board";
    ASSERT_TRUE(PrepareSampleBoard(board));
  }
  void TearDown() override {
    for (TerminalCall* call : {&first, &second}) {
      ClosePty(call->door);
      StopTmux(call->tmux);
    }
    StopTmux(server);
    if (!HasFailure()) RemoveTree(root);
  }

  void StartDoor(TerminalCall& call, int clockOffset) {
    std::vector<std::string> drop = LinesOf(board + "/BBS/NODE1/DOOR.SYS");
    ASSERT_GE(drop.size(), 31u);
    drop[0] = "COM1:";
    drop[1] = "38400";
    ASSERT_TRUE(StartNodeDoor(call, board, hostCfg, drop, false, clockOffset));
  }
  // A disc folder with FINDME.ZIP in `dir` and its FILES.BBS.
  std::string MakeDisc(const std::string& name, const std::string& dir,
                       const std::string& text) {
    const std::string disc = root + "/discs/" + name;
    std::filesystem::create_directories(disc + "/" + dir);
    WriteFile(root + "/FINDME.TXT", text);
    int status = -1;
    const std::string zipped =
        RunCapture({"zip", "-q", "-X", "-j", disc + "/" + dir + "/FINDME.ZIP",
                    root + "/FINDME.TXT"},
                   &status);
    EXPECT_EQ(0, status) << zipped;
    const size_t size =
        std::filesystem::file_size(disc + "/" + dir + "/FINDME.ZIP");
    WriteFile(
        disc + "/" + dir + "/FILES.BBS",
        ListLine("FINDME.ZIP", size, "The file to find, " + name) + "\r\n" +
            ListLine("OTHER.ZIP", 100, "Another file of the disc") + "\r\n");
    return disc;
  }

  const std::string bin = KELD_BIN_DIR;
  std::string root, board, hostCfg;
  TerminalCall first, second;
  TmuxSession server;
};

TEST_F(LibrarySearchBoard, FindTagRequestServeCollect) {
  const std::string code = CodeOf("Mira Oxlade");
  int status = -1;

  // The images: the sample disc (CD 1) and a new disc (CD 4), both in the
  // board's library; no CD-ROM drive holds anything.
  std::filesystem::create_directories(board + "/CDS");
  std::filesystem::create_directories(board + "/EMPTY");
  std::string log;
  ASSERT_TRUE(MakeImage(board + "/discs/cd1", board + "/CDS/QUILL1.ISO",
                        ImageKind::kRockRidgeJoliet, &log))
      << log;
  const std::string cd4 = MakeDisc("cd4", "GAMES", "The image's FINDME.\r\n");
  // keldcat works in the home directory.
  std::string made = RunCapture({"env", "-C", board, bin + "/keldcat", cd4,
                                 "Image Games", "CD04.DAT", "C:\\LISTS\\CD04"},
                                &status);
  ASSERT_EQ(0, status) << made;
  ASSERT_TRUE(MakeImage(cd4, board + "/CDS/GAMES4.ISO",
                        ImageKind::kRockRidgeJoliet, &log))
      << log;
  // CD 2's disc, for the sysop: its fingerprint into CD02.DAT, FINDME.ZIP
  // into the list of its first directory.
  const std::string cd2 = MakeDisc("cd2", "ASTRO", "Off-line FINDME.\r\n");
  const std::string fingerprint = std::to_string(DirectoryFingerprint(cd2));
  ASSERT_TRUE(PutFingerprint(board + "/CD02.DAT", "Grand Mixed Bag", "918273",
                             fingerprint));
  const size_t size2 = std::filesystem::file_size(cd2 + "/ASTRO/FINDME.ZIP");
  WriteFile(board + "/LISTS/CD02/DIR001.LST",
            Read(board + "/LISTS/CD02/DIR001.LST") +
                ListLine("FINDME.ZIP", size2, "The file to find, cd2") +
                "\r\n");
  // CD 5, off-line, catalogued by hand.
  std::filesystem::create_directories(board + "/LISTS/CD05");
  WriteFile(board + "/CD05.DAT",
            "Old Backups*CD*55555*C:\\LISTS\\CD05\r\nDIR001.LST,OLD,Old\r\n");
  WriteFile(board + "/LISTS/CD05/DIR001.LST",
            ListLine("FINDME.ZIP", 999, "The file to find, cd5") + "\r\n");
  WriteFile(board + "/CDLIST.CFG", Read(board + "/CDLIST.CFG") +
                                       "#:\\,RL,Image Games,CD04.DAT,,\r\n"
                                       "#:\\,RL,Old Backups,CD05.DAT,,\r\n");
  std::vector<std::string> cfg = LinesOf(board + "/KELD.CFG");
  cfg[2] = "5";
  ASSERT_TRUE(WriteLineFile(board + "/KELD.CFG", cfg));
  hostCfg = "C=.\nD=EMPTY\nE=" + cd2 + "\nIMAGES=CDS\nSEARCHALL=YES\n";
  WriteFile(board + "/HOST.CFG", hostCfg);
  made = RunCapture({"env", "-C", board, bin + "/keldcat", "--index"}, &status);
  ASSERT_EQ(0, status) << made;

  // ---- The first call.
  ASSERT_TRUE(StartCallerTerminal(first, root + "/call1"));
  ASSERT_NO_FATAL_FAILURE(StartDoor(first, 0));
  ASSERT_TRUE(See(first, "<End of List>"));
  std::string screen = CaptureScreen(first.tmux);
  EXPECT_NE(std::string::npos, screen.find("001  Quillmoor Vol. 1")) << screen;
  EXPECT_NE(std::string::npos, screen.find("004  Image Games")) << screen;
  EXPECT_NE(std::string::npos, screen.find("005: Old Backups")) << screen;
  Answer(first, "1");
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));

  Answer(first, "T");
  ASSERT_TRUE(See(first, "<Max. 8 Char, *All CDs>"));
  Answer(first, "*findme");
  // CD 2, off-line: "T" requests.
  ASSERT_TRUE(See(first, "<CD 002> Grand Mixed Bag"));
  ASSERT_TRUE(See(first, "FINDME.ZIP   A"));
  EXPECT_NE(std::string::npos, CaptureScreen(first.tmux).find("ASTRO"));
  ASSERT_TRUE(TagOnPage(first, "A"));
  Answer(first, "");
  // CD 4, on-line from its image: tag and download.
  ASSERT_TRUE(See(first, "<CD 004> Image Games"));
  ASSERT_TRUE(TagOnPage(first, "A"));
  Answer(first, "D");
  ASSERT_TRUE(Downloaded(first, 1));
  ASSERT_TRUE(SentAfterDownload(first, "<CD 004> Image Games"));
  Answer(first, "");
  // CD 5 last; then the menu.
  ASSERT_TRUE(See(first, "<CD 005> Old Backups"));
  ASSERT_TRUE(See(first, "The file to find, cd5"));
  Answer(first, "");
  ASSERT_TRUE(See(first, "Main Menu"));
  ASSERT_TRUE(See(first, "min. left >"));
  ASSERT_NO_FATAL_FAILURE(LeaveDoor(first));

  const std::string received = Read(first.dir + "/RECEIVED/FINDME.ZIP");
  ASSERT_FALSE(received.empty());
  const std::string request =
      fingerprint + ",Grand Mixed Bag,#:\\ASTRO\\FINDME.ZIP," + TestDate();
  EXPECT_EQ(std::vector<std::string>{request},
            OnStartDay(LinesOf(board + "/" + code + ".OLR")));
  EXPECT_EQ(std::vector<std::string>{code + ".OLR,Mira Oxlade," + TestDate()},
            OnStartDay(LinesOf(board + "/USEROFRL.DAT")));
  EXPECT_TRUE(LinesOf(board + "/ERROR01.LOG").empty())
      << Read(board + "/ERROR01.LOG");

  // ---- kelserv serves CD 2 from drive E:.
  ASSERT_TRUE(StartKelservWindow(server, board, kServing));
  // With an image library kelserv asks for the CD first, then, as the
  // disc is in no image, for its drive.
  SendKey(server, "F2");
  ASSERT_TRUE(See(server, "CD Title(s):"));
  EXPECT_NE(std::string::npos, CaptureScreen(server).find("Grand Mixed Bag"));
  SendKey(server, "Enter");
  ASSERT_TRUE(See(server, "for All Users ?"));
  SendKey(server, "Enter");
  ASSERT_TRUE(See(server, "CD Drive:"));
  SendKey(server, "e");
  SendKey(server, "Enter");
  ASSERT_TRUE(See(server, "Your CD is in Drive E:\\ ?"));
  SendKey(server, "Enter");
  ASSERT_NO_FATAL_FAILURE(EndKelservWindow(server));
  EXPECT_EQ(std::vector<std::string>{"C:\\" + code + "\\FINDME.ZIP"},
            LinesOf(board + "/" + code + ".OK"));

  // ---- The next call collects it.
  ASSERT_TRUE(StartCallerTerminal(second, root + "/call2"));
  ASSERT_NO_FATAL_FAILURE(StartDoor(second, kSecondCall));
  ASSERT_TRUE(See(second, "<End of List>"));
  Answer(second, "1");
  ASSERT_TRUE(See(second, "min. left >"));
  ASSERT_TRUE(CollectServedFiles(second));
  ASSERT_NO_FATAL_FAILURE(LeaveDoor(second));
  const std::string collected = Read(second.dir + "/RECEIVED/FINDME.ZIP");
  ASSERT_FALSE(collected.empty());
  int unzipped = -1;
  const std::string inside = RunCapture(
      {"unzip", "-p", second.dir + "/RECEIVED/FINDME.ZIP"}, &unzipped);
  EXPECT_EQ("Off-line FINDME.\r\n", inside);
  EXPECT_FALSE(Exists(board + "/" + code + ".OK"));
}

}  // namespace
}  // namespace keld::test
