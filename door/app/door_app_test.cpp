#include "door/app/door_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/catalogue.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// A small board for whole runs of the application in-process.
struct Board {
  explicit Board(
      const std::string& checkDrives = "0",
      const std::string& cdList = "D:\\,DL,First CD,CD01.DAT,x,\r\n") {
    Write("KELD.CFG",
          {"1", "D:\\", "1", home.path, "0", "", "COMMENT.TXT", "500", "20", "",
           "KELD.LOG", "ERROR.LOG", "30", checkDrives});
    home.Write("CDLIST.CFG", cdList);
    home.Write("CD01.DAT", "First Disc*CD*12345*" + home.path +
                               "\\LISTS\r\n"
                               "FILES01.LST,GAMES,Games for DOS\r\n");
    // The fourth line is the node number. StartUp sets the number to 0 and has it read again from
    // here, which is why the logs end in "01".
    home.Write("DOOR.SYS", "COM0:\r\n0\r\n8\r\n1\r\nN\r\n");
    MakeTestDoor(door, true);
    door.homeDir = door.host.homeDir = home.path;
    door.config.bbsType = "DOORSYS";
    door.config.dropFilePath = home.At("DOOR.SYS");
    door.caller.securityLevel = 20;
    door.caller.connectSpeed = 0;
    door.caller.ansiMode = 0;
    // The application changes the current directory of the whole test process, so the old one is
    // kept for the destructor to restore.
    EXPECT_NE(nullptr, getcwd(saved, sizeof saved));
    EXPECT_EQ(0, chdir(home.path.c_str()));
  }
  // Runs before the members are destroyed, so the process has left the home directory by the time
  // its TestDir goes.
  ~Board() { (void)chdir(saved); }
  void Write(const std::string& name, const std::vector<std::string>& lines) {
    std::string data;
    for (const std::string& l : lines) data += l + "\r\n";
    home.Write(name, data);
  }
  // Runs the application until it ends; the error number of a RuntimeError
  // that got out (there should be none), or -1 for an orderly end.
  int Run() {
    // ProgramEnd passes through the handlers of RunDoorApplication. A RuntimeError arrives here
    // only if it escapes the error trap, which runs outside that function's try block.
    try {
      RunDoorApplication(door);
    } catch (const ProgramEnd&) {
      return -1;
    } catch (const RuntimeError& e) {
      return e.number;
    }
    return 0;
  }
  // Callers check the count with ASSERT_EQ before they index, so a short log stops the test
  // instead of reading past the end of the vector.
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(home.At(name), lines);
    return lines;
  }

  TestDir home{"/tmp"};
  Door door;
  char saved[4096] = {};
};

TEST(RunDoorApplication, MenuRefusalsAndExit) {
  Board board;
  Door& door = board.door;
  // CD list: "M" (none chosen).  Menu: "C" without a CD, "D" refused
  // without TAGED.LST (the "R" after it is the answer), so the door ends.
  InjectLocalKeys(door.console, "M\rC\rG\rDR\r");
  door.caller.securityLevel = 19;
  EXPECT_EQ(-1, board.Run());
  const std::string seen = PlainText(Sent(door));
  EXPECT_NE(std::string::npos,
            seen.find("You didn't select any available CD... "));
  EXPECT_NE(std::string::npos,
            seen.find("Your Level < 19> is to LOW for Global DownLoad... "
                      "Use normal DownLoad."));
  EXPECT_EQ(std::string::npos, seen.find("DownLoad Tagged Files"));
  EXPECT_EQ(std::string::npos, seen.find("Not available yet"));

  std::vector<std::string> log = board.Lines("KELD01.LOG");
  // Only the log-in and the log-off are logged; refusals at the menu leave no line.
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("+ 12-22-2026 10:00:00 KELD v1.53, Log-In: JOHN DOE Speed:  0",
            log[0]);
  // The stamp is copied from the line itself, 19 characters from index 2, because the timed
  // messages have moved the clock on. The two blanks before "Log-Off" stand around an empty
  // lastErrorText.
  EXPECT_EQ("- " + log[1].substr(2, 19) + " KELD v1.53,  Log-Off: JOHN DOE",
            log[1]);
  // The door switched ANSI on for its screens and put it back.
  EXPECT_EQ(0, door.caller.ansiMode);
  EXPECT_EQ(1, App(door).forcedAnsi);
  EXPECT_EQ("2E6D5", CallerCode("Tomas Velkar"));
  EXPECT_EQ(CallerCode("JOHN DOE"), App(door).callerCode);
}

TEST(RunMainMenu, TaggedFilesEntryAndLevelsAtTheMinimum) {
  Board board;
  Door& door = board.door;
  // StartUp does not run here, so the settings and the node directory that the TAGED.LST path is
  // built from must be set by hand.
  LoadSettings(door);
  App(door).nodeDir = "\\NODE01";
  door.caller.ansiMode = 1;  // the start-up switches ANSI on
  board.home.Write("NODE01/TAGED.LST", "GAME.ZIP\r\n");
  // Levels equal to KELD.CFG lines 9 and 13 are allowed.
  door.caller.securityLevel = 30;
  // Raised from the file's 20 to meet the caller's level exactly; the menu compares with >=.
  App(door).settings.globalLevel = 30;
  // "G" is let in (global download itself then asks for a CD), then "R".
  InjectLocalKeys(door.console, "G\rR\r");
  try {
    RunMainMenu(door);
  } catch (const ProgramEnd&) {
  }
  const std::string seen = PlainText(Sent(door));
  // The literal is split because a hex escape takes every hex digit after it, and the "D" of
  // "DownLoad" would be read as part of it.
  EXPECT_NE(std::string::npos, seen.find(" D \xDD"
                                         "DownLoad Tagged Files"));
  EXPECT_EQ(std::string::npos, seen.find("is to LOW"));
  EXPECT_NE(std::string::npos, seen.find("You didn't select any available CD"));
}

TEST(RunMainMenu, CdChecksAndRequestLevel) {
  Board board;
  Door& door = board.door;
  LoadSettings(door);
  App(door).nodeDir = "\\NODE01";
  door.caller.ansiMode = 1;  // the start-up switches ANSI on
  door.caller.securityLevel = 29;
  App(door).selectedCd = 2;  // above the CD count of 1
  InjectLocalKeys(door.console, "T\rF\rR\r");
  try {
    RunMainMenu(door);
  } catch (const ProgramEnd&) {
  }
  const std::string seen = PlainText(Sent(door));
  EXPECT_NE(std::string::npos,
            seen.find("You didn't select any available CD... "));
  EXPECT_NE(std::string::npos,
            seen.find("Your Level < 29> is to LOW for Off-Line File "
                      "Request... Use On-Line Files."));
}

// With the search of every CD on, "T" needs no CD: the text prompt says
// that every CD is searched.  Off, "T" without a CD is refused as always.
TEST(RunMainMenu, TextSearchWithoutACd) {
  for (const bool everyCd : {false, true}) {
    Board board;
    Door& door = board.door;
    board.home.Write("HOST.CFG", std::string("C=") + board.home.path +
                                     (everyCd ? "\nSEARCHALL=YES\n" : "\n"));
    ASSERT_TRUE(LoadHostSettings(board.home.path, door.host, nullptr));
    LoadSettings(door);
    App(door).nodeDir = "\\NODE01";
    door.caller.ansiMode = 1;
    App(door).selectedCd = 0;
    InjectLocalKeys(door.console, everyCd ? "T\r\rR\r" : "T\rR\r");
    try {
      RunMainMenu(door);
    } catch (const ProgramEnd&) {
    }
    EXPECT_TRUE(door.console.keys.empty()) << everyCd;
    const std::string seen = PlainText(Sent(door));
    EXPECT_EQ(everyCd, seen.find("You didn't select any available CD") ==
                           std::string::npos)
        << everyCd;
    EXPECT_EQ(everyCd, seen.find("to Search All CDs, <Enter for Abort>:") !=
                           std::string::npos)
        << everyCd;
  }
}

// An empty log name and node 0 make "0" + "0" + ".LOG" for both logs. The trap's error line and
// the exit's log-off line therefore share one file, in that order.
TEST(RunDoorApplication, ShortSettingsFileEndsInTheErrorTrap) {
  Board board;
  board.Write("KELD.CFG", {"1", "D:\\", "1", board.home.path, "0"});
  EXPECT_EQ(-1, board.Run());
  EXPECT_EQ("Error:  62", App(board.door).lastErrorText);
  // Before KELD.CFG is read there is no log name and no node number.
  std::vector<std::string> log = board.Lines("00.LOG");
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("! 12-22-2026 10:00:00 KELD v1.53: System Error:  62", log[0]);
  EXPECT_NE(std::string::npos, log[1].find(", Error:  62 Log-Off: JOHN DOE"));
}

// LOST.DAT is never written, and BuildCdList runs after the settings and drop file are read but
// before the log-in line. So the logs have their proper names, and the activity log holds the
// log-off alone.
TEST(RunDoorApplication, MissingDirectoryFileEndsInTheErrorTrap) {
  Board board("1", "D:\\,DL,Lost CD,LOST.DAT,,\r\n");
  EXPECT_EQ(-1, board.Run());
  EXPECT_EQ("Error:  53", App(board.door).lastErrorText);
  std::vector<std::string> errors = board.Lines("ERROR01.LOG");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("! 12-22-2026 10:00:00 KELD v1.53: System Error:  53", errors[0]);
  std::vector<std::string> log = board.Lines("KELD01.LOG");
  ASSERT_EQ(1u, log.size());
  EXPECT_NE(std::string::npos,
            log[0].find(" KELD v1.53, Error:  53 Log-Off: JOHN DOE"));
  EXPECT_NE(std::string::npos,
            PlainText(Sent(board.door))
                .find("KELD v1.53: System Error:  53 - Report to your SysOp."));
}

// Here the settings are read but the node number is not, hence "ERROR00.LOG". Each case has its
// own block so that one Board restores the current directory before the next one saves it.
TEST(RunDoorApplication, OnlyDoorSysAndAMissingDropFile) {
  {
    Board board;
    board.door.config.bbsType = "PCB14";
    EXPECT_EQ(-1, board.Run());
    std::vector<std::string> errors = board.Lines("ERROR00.LOG");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("! 12-22-2026 10:00:00 KELD v1.53: Only DOOR.SYS Support.",
              errors[0]);
    EXPECT_NE(std::string::npos,
              PlainText(Sent(board.door))
                  .find("KELD System Error: Only DOOR.SYS Support."));
  }
  {
    Board board;
    const std::string drop = board.home.At("GONE/DOOR.SYS");
    board.door.config.dropFilePath = drop;
    EXPECT_EQ(-1, board.Run());
    std::vector<std::string> errors = board.Lines("ERROR00.LOG");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("! 12-22-2026 10:00:00 KELD v1.53: " + drop + " Not Exist.",
              errors[0]);
    EXPECT_NE(std::string::npos,
              PlainText(Sent(board.door))
                  .find("BBS System Error: " + drop + " Not Exist...    "));
  }
}

}  // namespace
}  // namespace keld
