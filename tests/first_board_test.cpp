// A sysop's own board: board/prepare --new writes an empty board with the
// board's name in every screen, columns kept, and refuses what it cannot
// write; and the README's "Your first board" runs as it stands, from an
// empty folder to the first call in the door.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/board_files.h"
#include "tests/pty_caller.h"
#include "tests/test_clock.h"
#include "tests/tmux_driver.h"

namespace keld::test {
namespace {

const std::string kSource = KELD_SOURCE_DIR;
const std::string kSampleName = "The Quillmoor Archive";

// The display and help files of the sample board, by name.
std::vector<std::string> SampleScreens() {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(kSource + "/board")) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".ANS" || ext == ".HLP") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of a file split at LF, each keeping its CR.
std::vector<std::string> RawLines(const std::string& data) {
  std::vector<std::string> lines;
  std::istringstream in(data);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The visible text with `name` blanked out (its first place).
std::string Blanked(std::string visible, const std::string& name) {
  const size_t at = visible.find(name);
  if (at != std::string::npos)
    visible.replace(at, name.size(), name.size(), ' ');
  return visible;
}

int Prepare(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"sh", kSource + "/board/prepare"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  *out = RunCapture(argv, &status);
  return status;
}

class NewBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir();
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { RemoveTree(root); }
  std::string root;
};

TEST_F(NewBoard, EveryScreenCarriesTheNameInTheSamplesColumnsAndColour) {
  // The name as typed (UTF-8) and as the screens carry it (code page 437).
  struct {
    const char* typed;
    const char* cp437;
  } const names[] = {
      {"My BBS", "My BBS"},
      {"A", "A"},
      {"The Twenty-Seven Char Board", "The Twenty-Seven Char Board"},
      {"Caf\xc3\xa9 \xc3\x9c"
       "ber",
       "Caf\x82 \x9a"
       "ber"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.typed);
    const std::string home = root + "/" + std::to_string(&n - names);
    std::string out;
    ASSERT_EQ(0, Prepare({"--new", home, "--name", n.typed}, &out)) << out;
    for (const std::string& screen : SampleScreens()) {
      SCOPED_TRACE(screen);
      const std::vector<std::string> sample =
          RawLines(Read(kSource + "/board/" + screen));
      const std::vector<std::string> made = RawLines(Read(home + "/" + screen));
      ASSERT_EQ(sample.size(), made.size());
      for (size_t i = 0; i < sample.size(); ++i) {
        if (sample[i].find(kSampleName) == std::string::npos) {
          EXPECT_EQ(sample[i], made[i]) << "line " << i + 1;
          continue;
        }
        // Everything but the name stands where it stood, in its colour.
        EXPECT_EQ(Blanked(StripAnsi(sample[i]), kSampleName),
                  Blanked(StripAnsi(made[i]), n.cp437))
            << "line " << i + 1;
        const std::vector<std::string> colours = ColoursOf(made[i], n.cp437);
        ASSERT_FALSE(colours.empty()) << made[i];
        EXPECT_EQ(std::vector<std::string>(
                      colours.size(), ColoursOf(sample[i], kSampleName)[0]),
                  colours);
      }
    }
    EXPECT_EQ(Read(home + "/KELDMAIN.ANS"), Read(home + "/KELDMAIN.ANSG"));
  }
}

TEST_F(NewBoard, AnEmptyBoardOfItsOwnWithADoorFilePerNode) {
  const std::string home = root + "/mybbs";
  std::string out;
  ASSERT_EQ(
      0, Prepare({"--new", home, "--name", "My BBS", "--nodes", "3", "--sysop",
                  "Ada Lovelace", "--drop-file", "/sbbs/node{N}/DOOR.SYS"},
                 &out))
      << out;
  for (int n = 1; n <= 3; ++n) {
    const std::string node = std::to_string(n);
    EXPECT_EQ((std::vector<std::string>{"/sbbs/node" + node + "/DOOR.SYS",
                                        "My BBS", "Ada", "Lovelace"}),
              LinesOf(home + "/DOOR" + node + ".CFG"));
  }
  EXPECT_FALSE(Exists(home + "/DOOR4.CFG"));
  EXPECT_EQ((std::vector<std::string>{"C:\\LOCAL\\DOOR.SYS", "My BBS", "Ada",
                                      "Lovelace"}),
            LinesOf(home + "/LOCAL.CFG"));
  const std::vector<std::string> local = LinesOf(home + "/LOCAL/DOOR.SYS");
  ASSERT_EQ(31u, local.size());
  EXPECT_EQ("COM0:", local[0]);
  EXPECT_EQ("1", local[3]);  // node 1
  EXPECT_EQ("Ada Lovelace", local[9]);
  EXPECT_EQ("100", local[14]);

  // No CD, the drives not yet checked, the allowance of today.
  const std::vector<std::string> keld = LinesOf(home + "/KELD.CFG");
  ASSERT_EQ(14u, keld.size());
  EXPECT_EQ("0", keld[2]);
  EXPECT_EQ("C:", keld[3]);
  EXPECT_EQ("50000", keld[7]);
  EXPECT_EQ("0", keld[13]);
  EXPECT_EQ("", Read(home + "/CDLIST.CFG"));
  EXPECT_EQ("", Read(home + "/LAST10CA.LOG"));
  EXPECT_NE(std::string::npos, Read(home + "/COMMENT.TXT").find("My BBS"));

  // HOST.CFG maps the home itself; every drive line waits, commented.
  std::vector<std::string> settings;
  for (const std::string& line : LinesOf(home + "/HOST.CFG"))
    if (!line.empty() && line[0] != '#') settings.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"C=."}), settings);
  EXPECT_NE(std::string::npos, Read(home + "/HOST.CFG").find("# D="));

  // Nothing of the sample's material.
  for (const char* sample : {"CD01.DAT", "CD02.DAT", "CD03.DAT", "CD02.BL",
                             "DOOR.CFG", "discs", "LISTS", "BBS"})
    EXPECT_FALSE(Exists(home + "/" + sample)) << sample;
}

TEST_F(NewBoard, RefusesWhatItCannotWriteAndWritesNothingThen) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{"--name", "The Twenty-Eight Char Board!"},
       "has 28 characters; the screens have room for 27"},
      {{"--name", "Smile \xf0\x9f\x98\x80"},
       "has a character that code page 437 has not got"},
      {{"--name", "Bell\x07"}, "a name with a control character"},
      {{"--name", "My BBS", "--nodes", "0"}, "--nodes: 0 is no number"},
      {{"--name", "My BBS", "--nodes", "four"}, "--nodes: four is no number"},
      {{}, "--name: give the board's name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string home = root + "/" + std::to_string(&c - cases);
    std::vector<std::string> args = {"--new", home};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out;
    EXPECT_EQ(1, Prepare(args, &out));
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    EXPECT_FALSE(Exists(home));
  }

  // A board that is there is left as it is.
  const std::string home = root + "/board";
  std::filesystem::create_directories(home);
  WriteFile(home + "/DOOR2.CFG", "mine\r\n");
  std::string out;
  EXPECT_EQ(1,
            Prepare({"--new", home, "--name", "My BBS", "--nodes", "2"}, &out));
  EXPECT_NE(std::string::npos,
            out.find("already holds DOOR2.CFG; --new starts a board only "
                     "where there is none"))
      << out;
  EXPECT_EQ("mine\r\n", Read(home + "/DOOR2.CFG"));
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(home),
                              std::filesystem::directory_iterator()));
}

// ---- The README's walk-through ----------------------------------------------

// The commands of a part of the README: the code lines between its
// markers, indented as `indent`, as a shell reads them.
std::string ReadmeCommands(const std::string& part, const std::string& indent) {
  std::istringstream readme(Read(kSource + "/README.md"));
  std::string commands;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "<!-- " + part + ": begin -->") inside = true;
    if (line == "<!-- " + part + ": end -->") inside = false;
    if (inside && line.compare(0, indent.size(), indent) == 0)
      commands += line.substr(indent.size()) + "\n";
  }
  return commands;
}

// "Your first board": code blocks in list items.
std::string WalkThroughCommands() {
  return ReadmeCommands("first-board", "       ");
}

TEST(FirstBoard, TheReadmeWalkThroughRunsToTheFirstCall) {
  const std::string commands = WalkThroughCommands();
  ASSERT_NE(std::string::npos, commands.find("board/prepare --new"))
      << commands;
  ASSERT_NE(std::string::npos, commands.find("keldoor LOCAL.CFG")) << commands;

  // The sysop's home: the suite's source in ~/keld, a copy of a disc in
  // ~/cds/disc1 with a FILES.BBS in each of its two areas.
  const std::string home = MakeTempDir();
  ASSERT_FALSE(home.empty());
  std::filesystem::create_directory_symlink(kSource, home + "/keld");
  const std::string disc = home + "/cds/disc1";
  std::filesystem::create_directories(disc + "/UTILS");
  std::filesystem::create_directories(disc + "/GAMES");
  WriteFile(disc + "/UTILS/FILES.BBS",
            "PKTOOL.ZIP    12345  03-14-95  A packer of files\r\n"
            "              | and its manual\r\n");
  WriteFile(disc + "/UTILS/PKTOOL.ZIP", std::string(12345, 'p'));
  // A file of today's size (sparse): the sysop's own call may tag it.
  WriteFile(disc + "/UTILS/FILES.BBS",
            Read(disc + "/UTILS/FILES.BBS") +
                "BIGSUITE.ZIP  20000000  01/20/1996  An office suite\r\n");
  WriteFile(disc + "/UTILS/BIGSUITE.ZIP", "");
  std::filesystem::resize_file(disc + "/UTILS/BIGSUITE.ZIP", 20000000);
  WriteFile(disc + "/GAMES/FILES.BBS",
            "=== Games ===\r\nMAZE.ZIP  2000  01/02/1999  A maze game\r\n");
  WriteFile(disc + "/GAMES/MAZE.ZIP", std::string(2000, 'm'));
  WriteFile(home + "/walk.sh", "set -e\n" + commands);

  // The programs as installed, on the PATH (given by env: tmux puts its
  // own PATH in front of a session's).
  std::map<std::string, std::string> env = TestClockEnv();
  env["TERM"] = "tmux-256color";
  const std::string path =
      std::string(KELD_BIN_DIR) + ":" + std::getenv("PATH");
  TmuxSession tmux;
  ASSERT_TRUE(
      StartTmux(tmux, home,
                {"env", "HOME=" + home, "PATH=" + path, "sh", "walk.sh"}, env));

  // The first screen: the CD list of the new board, its disc on-line.
  ASSERT_TRUE(WaitForText(tmux, "CD-ROM List of My BBS"))
      << CaptureScreen(tmux);
  ASSERT_TRUE(WaitForText(tmux, "Shareware One   \xe2\x96\xba On-Line"))
      << CaptureScreen(tmux);
  SendText(tmux, "1");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "Main Menu")) << CaptureScreen(tmux);
  EXPECT_NE(std::string::npos, CaptureScreen(tmux).find("My BBS \xe2\x95\x91"));
  // The disc's list as keldcat converted it.
  SendText(tmux, "c");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "Directories of Shareware One"))
      << CaptureScreen(tmux);
  SendText(tmux, "2");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "and its manual")) << CaptureScreen(tmux);
  EXPECT_NE(std::string::npos,
            CaptureScreen(tmux).find(
                "PKTOOL.ZIP   A  12345  03-14-95  A packer of files"));
  // 20 MB take 231 minutes at the door's local 14400 bps: the sysop's
  // visit has the time to tag it.
  SendText(tmux, "t");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "to TAG desired Archive"))
      << CaptureScreen(tmux);
  SendText(tmux, "b");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "BIGSUITE.ZIP <")) << CaptureScreen(tmux);
  SendText(tmux, "m");
  SendKey(tmux, "Enter");
  ASSERT_TRUE(WaitForText(tmux, "Command")) << CaptureScreen(tmux);
  SendText(tmux, "r");
  SendKey(tmux, "Enter");
  EXPECT_EQ(0, WaitForExit(tmux)) << CaptureScreen(tmux);

  const std::string board = home + "/mybbs";
  // The drive check found the disc in D: by its fingerprint.
  EXPECT_EQ((std::vector<std::string>{"D:\\,DL,Shareware One,CD01.DAT,,"}),
            LinesOf(board + "/NODE01/CDLIST.CFG"));
  EXPECT_EQ(1u, CountWith(LinesOf(board + "/LAST10CA.LOG"), "Ada Lovelace"));
  EXPECT_EQ("", Read(board + "/ERROR01.LOG"));
  StopTmux(tmux);

  // The README's call on the line: the terminal is the caller's, its
  // frames in UTF-8 as the terminal answered.
  const std::string online = ReadmeCommands("on-line-call", "    ");
  ASSERT_NE(std::string::npos, online.find("keldoor ON-LINE.CFG")) << online;
  WriteFile(board + "/on-line.sh", "set -e\n" + online);
  TmuxSession line;
  ASSERT_TRUE(StartTmux(
      line, board, {"env", "HOME=" + home, "PATH=" + path, "sh", "on-line.sh"},
      env));
  ASSERT_TRUE(WaitForText(line, "CD-ROM List of My BBS"))
      << CaptureScreen(line);
  EXPECT_EQ(0u, CaptureScreen(line).find("\xe2\x94\x8c\xe2\x94\x80"))
      << CaptureScreen(line);
  SendText(line, "m");
  SendKey(line, "Enter");
  ASSERT_TRUE(WaitForText(line, "Command")) << CaptureScreen(line);
  SendText(line, "r");
  SendKey(line, "Enter");
  EXPECT_EQ(0, WaitForExit(line)) << CaptureScreen(line);
  EXPECT_EQ(1u, CountWith(LinesOf(board + "/KELD01.LOG"), "Speed:  38400"));
  EXPECT_EQ("", Read(board + "/ERROR01.LOG"));
  StopTmux(line);
  RemoveTree(home);
}

}  // namespace
}  // namespace keld::test
