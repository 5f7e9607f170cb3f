// The server's start-up, screen, menus and drive question on a test
// terminal driven by key scripts, with a temporary start directory.
#include "server/server.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "common/host/test_dir.h"
#include "common/text/text.h"
#include "server/screens.h"
#include "server/toolkit/test_screen.h"

namespace keld {
namespace {

using toolkit::CellsAt;
using toolkit::Colour;
using toolkit::KeyAlt;
using toolkit::KeyF;
using toolkit::RowText;

// These argument lists return before the current directory or a configuration file is read, so the
// test needs no temporary directory. Comparing find with 0 checks that the text begins this way
// and leaves its remaining lines open.
TEST(ServerTextTest, Usage) {
  EXPECT_EQ(0u, UsageText().find("KELD-Rom Off-Line File Server v1.1\n\n"
                                 "Syntax: KELSERV DOOR.CFG\n"
                                 "        KELSERV --serve-images DOOR.CFG\n"));
  // Without an argument the usage is a mistake; asked for, an answer.
  struct {
    std::vector<std::string> args;
    int status;
  } const cases[] = {{{}, 1}, {{"--help"}, 0}, {{"-h"}, 0}};
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(c.status, KelservMain(c.args, out, err));
    EXPECT_EQ(UsageText(), out.str());
    EXPECT_EQ("", err.str());
  }
}

// The rows are built from one-byte characters, so their size is also their width on the screen.
// StartBoxAndColourScreen finds the byte B3 drawn as a vertical line.
TEST(ServerTextTest, Rows) {
  const std::string menu = MenuBarLine();
  ASSERT_EQ(80u, menu.size());
  // The titles take 31 columns and 23 blanks follow, which fills the 54 columns before the bar; 54
  // + 1 + 25 makes 80.
  EXPECT_EQ("  CD File Server  Display  Help" + std::string(23, ' '),
            menu.substr(0, 54));
  EXPECT_EQ('\xB3', menu[54]);  // column 55
  EXPECT_EQ(std::string(25, ' '), menu.substr(55));

  const std::string bar = BarLine();
  ASSERT_EQ(80u, bar.size());
  // 62 blanks and the 18 characters from the bar onwards make 80.
  EXPECT_EQ(std::string(62, ' '), bar.substr(0, 62));
  EXPECT_EQ("\xB3  KELSERV v1.1   ", bar.substr(62));  // from column 63

  EXPECT_EQ(FixedWidth("  3 User Request(s) Found.", 80),
            StatusText("  3 User Request(s) Found."));
  // Text longer than the row is cut at 80 characters, so it cannot run on into the next row.
  EXPECT_EQ(std::string(80, 'x'), StatusText(std::string(90, 'x')));
  EXPECT_EQ(FixedWidth("  Processing C:\\KELD\\1A2B\\GAME.ZIP --> OK", 80),
            ProcessingText("C:\\KELD\\1A2B\\GAME.ZIP"));
  EXPECT_EQ(80u, ProcessingText(std::string(100, 'p')).size());
  EXPECT_EQ(
      FixedWidth("  Commenting C:\\K\\A.ZIP with C:\\K\\NOTE.TXT ...", 80),
      CommentingText("C:\\K\\A.ZIP", "C:\\K\\NOTE.TXT"));
}

// An entry's index is its letter's distance from A, so E is entry 4 and Z entry 25.
TEST(ServerTextTest, DriveEntries) {
  auto entries = DriveEntries();
  ASSERT_EQ(26u, entries.size());
  EXPECT_EQ("      A:\\", entries[0]);
  EXPECT_EQ("      E:\\", entries[4]);
  EXPECT_EQ("      Z:\\", entries[25]);
}

// Ties the menus to the numbers in ServerMenu and ServerMenuItem: the cases use positions counted
// from 1, as DispatchMenuChoice receives them, and subtract 1 to index the vectors.
TEST(ServerMenuTest, Menus) {
  toolkit::MenuBar bar = BuildServerMenus(false);
  ASSERT_EQ(3u, bar.menus.size());
  EXPECT_EQ("CD File Server", bar.menus[0].title);
  EXPECT_EQ('S', bar.menus[0].access);
  EXPECT_EQ("Display", bar.menus[1].title);
  EXPECT_EQ("Help", bar.menus[2].title);
  struct Case {
    int menu, item;
    const char* text;
    char access;
    int shortcut;
  } cases[] = {
      {1, 1, "Process Request by User Name", 'U', KeyF(1)},
      {1, 2, "Process Request by CD Name", 'C', KeyF(2)},
      {1, 3, "Delete User Request", 'D', KeyF(3)},
      {1, 4, "Delete Old Files", 'F', KeyF(4)},
      {1, 5, "Show User Statistic", 'S', toolkit::kKeyNone},
      {1, 6, "Send Mail to User", 'M', toolkit::kKeyNone},
      {1, 8, "Exit                   Alt-X", 'x', KeyAlt('x')},
      {2, 1, "Color", 'C', toolkit::kKeyNone},
      {2, 2, "Monochrome", 'M', toolkit::kKeyNone},
      {3, 1, "About Processing by User Name", 'U', toolkit::kKeyNone},
      {3, 5, "About User Statistic", 'S', toolkit::kKeyNone},
      {3, 6, "KELD-Rom OLFR Server", 'K', toolkit::kKeyNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto& item = bar.menus[c.menu - 1].items[c.item - 1];
    EXPECT_EQ(c.text, item.text);
    EXPECT_EQ(c.access, item.access);
    EXPECT_EQ(c.shortcut, item.shortcut);
  }
  // Index 6 is position 7, the separator that makes Exit number 8.
  EXPECT_TRUE(bar.menus[0].items[6].separator);
  EXPECT_EQ("F1", bar.menus[0].items[0].shortcutText);
  EXPECT_FALSE(bar.menus[1].items[0].checked);
  EXPECT_TRUE(bar.menus[1].items[1].checked);
  toolkit::MenuBar colour = BuildServerMenus(true);
  EXPECT_TRUE(colour.menus[1].items[0].checked);
  EXPECT_FALSE(colour.menus[1].items[1].checked);
}

// Read replaces KELD.CFG and parses it at once. Server and error last for the whole test, so after
// several calls error holds the message of the latest failure.
struct ConfigTest : ::testing::Test {
  TestDir dir;
  Server server;
  std::string error;

  bool Read(const std::string& keldCfg) {
    dir.Write("KELD.CFG", keldCfg);
    return ReadServerConfig(server, dir.path, &error);
  }
};

std::string KeldCfg(const std::string& home, const std::string& comment) {
  return "1\r\nE\r\n1\r\n" + home + "\r\n0\r\nx\r\n" + comment +
         "\r\n10\r\n10\r\nx\r\nA.LOG\r\nE.LOG\r\n10\r\n0\r\n";
}

// Both values are written with trailing blanks that must go. With no drive map loaded, an absolute
// host path resolves to itself, so homeDir and homeHostDir are equal.
TEST_F(ConfigTest, HomeDirectoryAndCommentFile) {
  ASSERT_TRUE(Read(KeldCfg(dir.path + "   ", dir.path + "/COMMENT.TXT  ")))
      << error;
  EXPECT_EQ(dir.path, server.state.homeDir);
  EXPECT_EQ(dir.path, server.state.homeHostDir);
  EXPECT_EQ(dir.path + "/COMMENT.TXT", server.state.commentFile);
}

// The comment file names drive C although no map is loaded, and the read still succeeds: that line
// is stored as written and not resolved.
TEST_F(ConfigTest, LongPathsAreKeptWhole) {
  const std::string home = dir.path + "/a-rather-long-directory-name/board";
  ASSERT_TRUE(Read(KeldCfg(home, "C:\\KELD\\NOTE.TXT"))) << error;
  EXPECT_EQ(home, server.state.homeDir);
  EXPECT_EQ("C:\\KELD\\NOTE.TXT", server.state.commentFile);
}

// With C mapped to the test directory, C:\BOARD becomes BOARD below it. The state keeps both
// forms, the DOS path as written and the host path.
TEST_F(ConfigTest, DosHomeDirectoryResolvedThroughTheDriveMap) {
  dir.Write("HOST.CFG", "C=" + dir.path + "\n");
  ASSERT_TRUE(LoadHostSettings(dir.path, server.host, &error));
  ASSERT_TRUE(Read(KeldCfg("C:\\BOARD", "C:\\NOTE.TXT"))) << error;
  EXPECT_EQ("C:\\BOARD", server.state.homeDir);
  EXPECT_EQ(dir.path + "/BOARD", server.state.homeHostDir);
}

TEST_F(ConfigTest, Failures) {
  EXPECT_FALSE(ReadServerConfig(server, dir.path, &error));
  EXPECT_EQ("KELD.CFG: cannot be read in " + dir.path, error);
  EXPECT_FALSE(Read("1\r\nE\r\n1\r\n/x\r\n0\r\n"));
  EXPECT_EQ(
      "KELD.CFG:6: missing (the home directory is line 4, the comment file "
      "line 7)",
      error);
  EXPECT_FALSE(Read(KeldCfg("   ", "x")));
  EXPECT_EQ("KELD.CFG:4: no home directory", error);
  EXPECT_FALSE(Read(KeldCfg("#:\\KELD", "x")));
  EXPECT_EQ(0u, error.find("KELD.CFG:4: "));
}

// ---- The screen --------------------------------------------------------

struct ServerScreenTest : ::testing::Test {
  TestDir dir;
  Server server;
  // The toolkit is given this object's address; TearDown stops the toolkit before the fixture's
  // members are destroyed.
  toolkit::ScriptedKeys keys;
  // One picture is taken before each input event, so shots[n] shows the screen after the first n
  // events, and the number of shots equals the number of events read. The colours are kept under
  // the same index.
  std::vector<toolkit::ScreenShot> shots;
  std::vector<std::vector<std::vector<Colour>>> colours;

  // The locale is set before the toolkit starts because the tests compare frames and check marks
  // as UTF-8 text. Only drive E is mapped, which UnmappedDriveIsRefused relies on.
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    dir.Write("HOST.CFG", "E=" + dir.path + "/disc\n");
    std::string error;
    ASSERT_TRUE(LoadHostSettings(dir.path, server.host, &error));
    ASSERT_TRUE(
        toolkit::StartTestToolkit(server.ui, Terminal(), 25, 80, &keys, &error))
        << error;
    keys.beforeEachEvent = [this]() {
      shots.push_back(toolkit::ScreenRows(server.ui));
      colours.push_back(toolkit::ScreenColours(server.ui));
    };
  }
  void TearDown() override { toolkit::StopToolkit(server.ui); }
  // SetUp asks for the terminal through this virtual method, so a derived fixture can run the same
  // set-up on another terminal type.
  virtual const char* Terminal() { return "tmux-256color"; }

  // Rows and columns count from 1 as on the screen. With at(), a shot that was never taken throws
  // instead of reading past the end.
  Colour ShotColour(size_t shot, int row, int column) {
    return colours.at(shot).at(row - 1).at(column - 1);
  }
};

// Enter takes the first button, Color Display. Two events give two shots: the start box and the
// finished screen.
TEST_F(ServerScreenTest, StartBoxAndColourScreen) {
  keys.Key(toolkit::kKeyEnter).Key(KeyAlt('x'));
  RunServer(server);
  ASSERT_EQ(2u, shots.size());
  const auto& start = shots[0];
  // Inside rows 9 to 15, columns 10 to 70; the frame one outside.
  EXPECT_EQ("┌", CellsAt(start, 8, 9, 1));
  EXPECT_EQ("┘", CellsAt(start, 16, 71, 1));
  // Texts are centred in the 61 columns from 10 to 70: 35 characters leave 26 free, 13 on each
  // side, so this one begins in column 23.
  EXPECT_EQ("KELD-Rom Off-Line File Server, v1.1", CellsAt(start, 9, 23, 35));
  EXPECT_EQ(std::string(61, ' '), CellsAt(start, 10, 10, 61));
  EXPECT_EQ("<press TAB> or <click MOUSE>", CellsAt(start, 11, 26, 28));
  EXPECT_EQ("[ Color Display ]  [ Mono Display ]", CellsAt(start, 15, 23, 35));
  EXPECT_EQ("", RowText(start, 1));  // no menu bar yet

  EXPECT_TRUE(server.state.colourMode);
  const auto& screen = shots[1];
  EXPECT_EQ("  CD File Server  Display  Help", CellsAt(screen, 1, 1, 31));
  EXPECT_EQ("│", CellsAt(screen, 1, 55, 1));
  EXPECT_EQ("│  KELSERV v1.1", CellsAt(screen, 22, 63, 15));
  EXPECT_EQ((Colour{0, 3}), ShotColour(1, 1, 40));   // menu bar
  // After two blanks the title begins in column 3, which puts the S of Server in column 11.
  EXPECT_EQ((Colour{15, 3}), ShotColour(1, 1, 11));  // access letter S
  EXPECT_EQ((Colour{7, 1}), ShotColour(1, 2, 1));    // desktop
  EXPECT_EQ((Colour{7, 1}), ShotColour(1, 23, 80));
  EXPECT_EQ((Colour{0, 3}), ShotColour(1, 22, 1));  // the bar
  EXPECT_EQ((Colour{0, 3}), ShotColour(1, 22, 70));
}

// The Linux console, xterm and screen have eight colours and 64 colour
// pairs: the colour scheme shows there too.
struct EightColourScreenTest : ServerScreenTest,
                               ::testing::WithParamInterface<const char*> {
  const char* Terminal() override { return GetParam(); }
};

// The expected numbers are the same as in StartBoxAndColourScreen, the bright 15 of the access
// letter included, although these terminals have fewer colours.
TEST_P(EightColourScreenTest, ColourSchemeShows) {
  keys.Key(toolkit::kKeyEnter).Key(KeyAlt('x'));
  RunServer(server);
  ASSERT_EQ(2u, shots.size());
  EXPECT_TRUE(server.state.colourMode);
  EXPECT_EQ((Colour{0, 3}), ShotColour(1, 1, 40));   // menu bar
  EXPECT_EQ((Colour{15, 3}), ShotColour(1, 1, 11));  // access letter S
  EXPECT_EQ((Colour{7, 1}), ShotColour(1, 2, 1));    // desktop
  EXPECT_EQ((Colour{0, 3}), ShotColour(1, 22, 1));   // the bar
}

INSTANTIATE_TEST_SUITE_P(Terminals, EightColourScreenTest,
                         ::testing::Values("linux", "xterm", "screen"));

// Tab moves to Mono Display before Enter, so the finished screen is shot 2 here and not shot 1.
TEST_F(ServerScreenTest, MonochromeScreen) {
  keys.Key(toolkit::kKeyTab).Key(toolkit::kKeyEnter).Key(KeyAlt('x'));
  RunServer(server);
  EXPECT_FALSE(server.state.colourMode);
  EXPECT_EQ((Colour{0, 7}), ShotColour(2, 1, 40));
  EXPECT_EQ((Colour{7, 0}), ShotColour(2, 2, 1));
  EXPECT_EQ((Colour{0, 7}), ShotColour(2, 22, 1));
  EXPECT_TRUE(server.menus.menus[1].items[1].checked);
}

// Nine events give nine shots. Shot 2 is the first full screen, 3, 5 and 7 show the open Display
// menu, and 4, 6 and 8 show the screen after each choice. The mark must follow the choice, and
// choosing the current mode again must change nothing.
TEST_F(ServerScreenTest, DisplayModes) {
  // Monochrome again while monochrome, then Color, then Monochrome.
  keys.Key(toolkit::kKeyTab).Key(toolkit::kKeyEnter);
  keys.Text("dm").Key('d');  // shot 5: the Display menu after Monochrome
  keys.Key('c').Key('d');    // shot 7: after Color
  keys.Key('m').Key(KeyAlt('x'));
  RunServer(server);
  ASSERT_EQ(9u, shots.size());
  EXPECT_EQ("│ Color      │", CellsAt(shots[3], 3, 18, 14));
  EXPECT_EQ("│√Monochrome │", CellsAt(shots[3], 4, 18, 14));
  EXPECT_EQ("│ Color      │", CellsAt(shots[5], 3, 18, 14));
  EXPECT_EQ("│√Monochrome │", CellsAt(shots[5], 4, 18, 14));
  EXPECT_EQ((Colour{7, 0}), ShotColour(4, 12, 1));
  EXPECT_EQ("│√Color      │", CellsAt(shots[7], 3, 18, 14));
  EXPECT_EQ("│ Monochrome │", CellsAt(shots[7], 4, 18, 14));
  EXPECT_EQ((Colour{7, 1}), ShotColour(6, 12, 1));
  EXPECT_FALSE(server.state.colourMode);
  EXPECT_EQ((Colour{7, 0}), ShotColour(8, 12, 1));
}

// Shot 3 follows the "hu" choice and must show no box in row 9. Shot 5 shows the about box opened
// by "hk", and shot 6 shows that Enter has removed it.
TEST_F(ServerScreenTest, HelpMenu) {
  keys.Key(toolkit::kKeyEnter);
  keys.Text("hu");  // "About ..." does nothing
  keys.Text("hk");  // the about box
  keys.Key(toolkit::kKeyEnter).Key(KeyAlt('x'));
  RunServer(server);
  ASSERT_EQ(7u, shots.size());
  EXPECT_EQ("", RowText(shots[3], 9));
  EXPECT_EQ("KELD-Rom Off-Line File Server, v1.1",
            CellsAt(shots[5], 9, 23, 35));
  EXPECT_EQ("[ OK ]", CellsAt(shots[5], 14, 37, 6));
  EXPECT_EQ("", RowText(shots[6], 9));
}

// F2 opens the drive list, Escape asks whether to cancel, and Enter answers YES. Shot 4 must be
// the plain screen again: with no drive chosen, processing by CD returns to the menu.
TEST_F(ServerScreenTest, CancelledDriveQuestionEndsProcessingByCd) {
  keys.Key(toolkit::kKeyEnter);
  keys.Key(KeyF(2)).Key(toolkit::kKeyEscape).Key(toolkit::kKeyEnter);
  keys.Key(KeyAlt('x'));
  RunServer(server);
  ASSERT_EQ(5u, shots.size());
  EXPECT_EQ("Cancel ?", CellsAt(shots[3], 10, 36, 8));
  EXPECT_EQ("", RowText(shots[4], 10));
  EXPECT_EQ("", server.state.cdDrive);
}

// The flag is set directly, without SelectDisplayMode, because the two status functions choose
// their colours from colourMode at each call. Looking at column 80 shows that the colour fills the
// row beyond the end of the text.
TEST_F(ServerScreenTest, StatusLineAndProcessing) {
  server.state.colourMode = true;
  RedrawScreen(server);
  StatusLine(server, " 2 User Request(s) Found.");
  EXPECT_EQ(" 2 User Request(s) Found.",
            RowText(toolkit::ScreenRows(server.ui), 23));
  EXPECT_EQ((Colour{15, 2}), toolkit::CellColour(server.ui, 23, 80));
  ShowProcessing(server, "C:\\KELD\\1A2B\\GAME.ZIP");
  EXPECT_EQ("  Processing C:\\KELD\\1A2B\\GAME.ZIP --> OK",
            RowText(toolkit::ScreenRows(server.ui), 23));
  EXPECT_EQ((Colour{1, 7}), toolkit::CellColour(server.ui, 23, 3));
  server.state.colourMode = false;
  ShowProcessing(server, "X");
  EXPECT_EQ((Colour{0, 7}), toolkit::CellColour(server.ui, 23, 3));
  StatusLine(server, "x");
  EXPECT_EQ((Colour{15, 0}), toolkit::CellColour(server.ui, 23, 1));
}

// ---- The drive question ------------------------------------------------

TEST_F(ServerScreenTest, DriveChosenAndConfirmed) {
  // The letter moves to its drive, the first Enter picks it and the second answers YES to the
  // confirmation.
  keys.Key('e').Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);
  AskCdDrive(server);
  EXPECT_EQ("E:\\", server.state.cdDrive);
  EXPECT_EQ(dir.path + "/disc", server.state.cdDriveRoot);
  // The drive list: width 9 clamped to 14, centred (columns 26 to 53).
  const auto& list = shots[1];
  EXPECT_EQ("┌", CellsAt(list, 5, 26, 1));
  EXPECT_EQ("┐", CellsAt(list, 5, 53, 1));
  // The entries begin in row 7, so a drive's row is 7 plus its distance from A: E stands in row 7
  // + 4 = 11.
  EXPECT_EQ("      A:\\     ", CellsAt(list, 7, 29, 14));
  EXPECT_EQ("      E:\\     ", CellsAt(list, 11, 29, 14));
  EXPECT_EQ("Your CD is in Drive E:\\ ?", CellsAt(shots[2], 10, 28, 25));
  EXPECT_EQ("[ YES ]  [ GO BACK ]", CellsAt(shots[2], 12, 30, 20));
}

// Shot 2 is the confirmation, shot 4 the list shown again after GO BACK, and shot 5 the cancel
// question.
TEST_F(ServerScreenTest, GoBackShowsTheListAgain) {
  keys.Key('e').Key(toolkit::kKeyEnter);
  keys.Key(toolkit::kKeyTab).Key(toolkit::kKeyEnter);  // GO BACK
  keys.Key(toolkit::kKeyEscape);                       // the list again
  keys.Key(toolkit::kKeyEnter);                        // "Cancel ?" YES
  // An earlier drive is put in so that the empty result proves that cancelling clears it; an
  // untouched field would be empty anyway.
  server.state.cdDrive = "D:\\";
  AskCdDrive(server);
  EXPECT_EQ("", server.state.cdDrive);
  EXPECT_EQ("", server.state.cdDriveRoot);
  // The list starts from A again, not from the E chosen before.
  EXPECT_EQ("      A:\\", CellsAt(shots[4], 7, 29, 9));
  EXPECT_EQ("Cancel ?", CellsAt(shots[5], 10, 36, 8));
}

// Escape has the effect of YES in both boxes: on "Cancel ?" it ends the question without a drive,
// and on the confirmation it accepts the drive. GO BACK on "Cancel ?" returns to the list, where a
// drive can still be chosen.
TEST_F(ServerScreenTest, CancelQuestion) {
  struct Case {
    const char* name;
    std::vector<toolkit::InputEvent> script;
    const char* drive;
  } cases[] = {
      {"escape on the question",
       {{toolkit::kKeyEscape}, {toolkit::kKeyEscape}},
       ""},
      {"go back, then a drive",
       {{toolkit::kKeyEscape},
        {toolkit::kKeyTab},
        {toolkit::kKeyEnter},
        {'e'},
        {toolkit::kKeyEnter},
        {toolkit::kKeyEscape}},  // Escape on the confirmation keeps it
       "E:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both scripts run on the same toolkit, so each must be used up completely, as the last check
    // demands; a key left over would mean that the dialog ended early.
    keys.events.assign(c.script.begin(), c.script.end());
    AskCdDrive(server);
    EXPECT_EQ(c.drive, server.state.cdDrive);
    EXPECT_TRUE(keys.events.empty());
  }
}

// The drive is resolved only after YES, so the error is shot 3, after the list, the moved
// selection and the confirmation. Once it is closed the list returns in shot 4, and cancelling
// there leaves no drive set.
TEST_F(ServerScreenTest, UnmappedDriveIsRefused) {
  keys.Key('q').Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);  // Q:\ YES
  keys.Key(toolkit::kKeyEnter);                                   // the error
  keys.Key(toolkit::kKeyEscape).Key(toolkit::kKeyEnter);          // cancel
  AskCdDrive(server);
  EXPECT_EQ("", server.state.cdDrive);
  EXPECT_NE(std::string::npos, RowText(shots[3], 9).find("Q"));
  EXPECT_EQ("      A:\\", CellsAt(shots[4], 7, 29, 9));
}

// AskCdDrive shows its list under its own title but must put the caller's back, since listTitle is
// shared state that names the next list box.
TEST_F(ServerScreenTest, DriveListKeepsTheListTitle) {
  server.state.listTitle = "CD Title(s):";
  keys.Key(toolkit::kKeyEscape).Key(toolkit::kKeyEnter);
  AskCdDrive(server);
  EXPECT_NE(std::string::npos, RowText(shots[0], 5).find(" CD Drive: "));
  EXPECT_EQ("CD Title(s):", server.state.listTitle);
}

}  // namespace
}  // namespace keld
