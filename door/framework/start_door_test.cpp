#include "door/framework/start_door.h"

#include <gtest/gtest.h>

#include "door/framework/drop_files.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// The first word becomes the configuration file's name, kept in upper case. Words that no option
// claims end up in remainingTail: of "LOCKED:19200X WILDCAT PS2 junk" only JUNK is left, and the
// speed is read up to the X as 19200. With DOORSYS and RBBS both given RBBS wins; with no type
// word the type is PCB14.
TEST(ParseCommandLine, KeywordTail) {
  struct {
    const char* tail;
    const char* configFile;
    const char* bbsType;
    const char* irq;
    const char* addr;
    long locked;
    int network;
    const char* rest;
  } const cases[] = {
      {"X.CFG LOCAL IRQ=5 ADDR=&H2E8", "X.CFG", "LOCAL", "IRQ=5", "ADDR=&H2E8",
       0, 0, ""},
      {"x.cfg locked:38400", "X.CFG", "PCB14", "", "", 38400, 0, ""},
      {"X.CFG", "X.CFG", "PCB14", "", "", 0, 0, ""},
      {"  X.CFG PCB122 NETWORK", "X.CFG", "PCB122", "", "", 0, 1, ""},
      {"X.CFG LOCKED:19200X WILDCAT PS2 junk", "X.CFG", "WILDCAT", "", "",
       19200, 0, "JUNK"},
      {"X.CFG DOORSYS RBBS", "X.CFG", "RBBS", "", "", 0, 0, ""},
      {"", "", "PCB14", "", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    Door door;
    MakeTestDoor(door, false);
    ParseCommandLine(door, c.tail);
    const DoorConfig& k = door.config;
    EXPECT_EQ(c.configFile, k.configFile) << c.tail;
    EXPECT_EQ(c.bbsType, k.bbsType) << c.tail;
    EXPECT_EQ(c.irq, k.irqOption) << c.tail;
    EXPECT_EQ(c.addr, k.addressOption) << c.tail;
    EXPECT_EQ(c.locked, k.lockedSpeed) << c.tail;
    EXPECT_EQ(c.network, k.networkMode) << c.tail;
    EXPECT_EQ(c.rest, k.remainingTail) << c.tail;
  }
}

// Either kind of path separator may stand before the name, and DOOR.SYS must not be taken for
// DOOR32.SYS.
TEST(DropFileKind, ByNameInAnyLetterCase) {
  const char* const cases[][2] = {
      {"C:\\BBS\\NODE1\\DOOR.SYS", "DOORSYS"},
      {"/srv/bbs/node1/door.sys", "DOORSYS"},
      {"C:\\BBS\\door32.sys", "DOOR32"},
      {"C:\\BBS\\DOOR32.SYS", "DOOR32"},
      {"C:\\BBS\\callinfo.bbs", "WILDCAT"},
      {"C:\\BBS\\dorinfo1.def", "RBBS"},
      {"C:\\BBS\\PCBOARD.SYS", "PCB14"},
      {"C:\\BBS\\pcboard.sys", "PCB14"},
  };
  for (const auto& c : cases) EXPECT_EQ(c[1], DropFileKind(c[0])) << c[0];
}

TEST(SplitUserName, OneAndTwoWords) {
  Door door;
  MakeTestDoor(door, false);
  door.caller.userName = "ZORRO";
  door.caller.lastName = "";
  SplitUserName(door, true);
  EXPECT_EQ("ZORRO", door.caller.firstName);
  EXPECT_EQ("ZORRO", door.caller.lastName);
  // Cleared again, since the ZORRO copied by the call above would otherwise look like a copy made
  // with the flag off.
  door.caller.lastName = "";
  SplitUserName(door, false);
  EXPECT_EQ("", door.caller.lastName);
  // Only the first blank splits the name, so the last name keeps its own blank.
  door.caller.userName = "ANNA MARIA SMITH";
  SplitUserName(door, false);
  EXPECT_EQ("ANNA", door.caller.firstName);
  EXPECT_EQ("MARIA SMITH", door.caller.lastName);
}

TEST(LocalLogin, AsksBothQuestions) {
  Door door;
  MakeTestDoor(door, false);
  door.config.sysopFirstName = "John";
  door.config.sysopLastName = "Smith";
  // The backspace removes the X, so the name becomes "john smith". The first Enter ends it; Y and
  // the second Enter answer the other question.
  InjectLocalKeys(door.console, "john smitX\bh\rY\r");
  LocalLogin(door);
  const CallerInfo& c = door.caller;
  EXPECT_EQ("JOHN SMITH", c.userName);
  EXPECT_EQ("JOHN", c.firstName);
  EXPECT_EQ("SMITH", c.lastName);
  EXPECT_EQ(1, c.ansiMode);
  EXPECT_EQ(500, c.minutesAllowed);
  EXPECT_EQ(1, c.nodeNumber);
  EXPECT_EQ(1, c.portSpeed);
  EXPECT_EQ(-1, c.pageBellFlag);
  EXPECT_EQ(0, c.isSysop);  // "JOHN SMITH" is not "John Smith"
  // The account starts at 10:00, minute 600, and so ends at minute 1100: 1100 - 600 = 500. The 45
  // minutes set by MakeTestDoor are replaced.
  EXPECT_EQ(500, door.fw.minutesLeft);
  EXPECT_EQ(7, door.fw.currentForeground);
  // The screen shows the name as it was typed, although userName holds it in upper case. The
  // blanks that fill the row are cut off before the comparison.
  std::string row1 = ScreenRowText(door.screen, 1);
  EXPECT_EQ("Please enter your full complete name? john smith",
            row1.substr(0, row1.find_last_not_of(' ') + 1));
}

// Either the first name "Sysop" or a full name equal to sysopFullName makes the caller sysop.
// Letter case counts, so "SYSOP JONES" stays an ordinary caller.
TEST(CommonLoginEnd, SysopTests) {
  struct {
    const char* user;
    const char* first;
    int isSysop;
  } const cases[] = {
      {"Sysop Jones", "Sysop", 1},
      {"SYSOP JONES", "SYSOP", 0},
      {"John Smith", "John", 1},
  };
  for (const auto& c : cases) {
    Door door;
    MakeTestDoor(door, false);
    door.config.sysopFullName = "John Smith";
    door.caller.userName = c.user;
    door.caller.firstName = c.first;
    CommonLoginEnd(door);
    EXPECT_EQ(c.isSysop, door.caller.isSysop) << c.user;
  }
}

}  // namespace
}  // namespace keld
