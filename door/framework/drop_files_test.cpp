// The drop-file formats: each fixture of testdata/dropfiles is read into
// CallerInfo, the door's changes are made, and the written-back file is
// compared byte for byte with its golden file (name.out).  The golden
// files are written by hand from the formats, never from this code.
#include "door/framework/drop_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/host/clock.h"
#include "common/host/test_dir.h"
#include "common/host/test_pty.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/door.h"
#include "door/framework/serial_port.h"
#include "door/framework/start_door.h"
#include "door/framework/time_account.h"

namespace keld {
namespace {

std::string Fixture(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path() / "testdata" /
          "dropfiles" / name)
      .string();
}

std::string FixtureData(const std::string& name) {
  std::string data;
  if (!ReadWholeFile(Fixture(name), data))
    ADD_FAILURE() << "missing fixture " << name;
  return data;
}

// Every CallerInfo field as text, so a table row can name what it expects.
std::map<std::string, std::string> Fields(const Door& door) {
  const CallerInfo& c = door.caller;
  auto n = [](double v) { return PlainNumberText(v, 16); };
  return {
      {"userName", c.userName},
      {"firstName", c.firstName},
      {"lastName", c.lastName},
      {"isSysop", n(c.isSysop)},
      {"portSpeed", n(c.portSpeed)},
      {"connectSpeed", n(c.connectSpeed)},
      {"comPortName", c.comPortName},
      {"comPortNumber", n(c.comPortNumber)},
      {"dataBits", n(c.dataBits)},
      {"ansiMode", n(c.ansiMode)},
      {"minutesAllowed", n(c.minutesAllowed)},
      {"nodeNumber", n(c.nodeNumber)},
      {"recordNumber", n(c.recordNumber)},
      {"displayFlag", n(c.displayFlag)},
      {"printerFlag", n(c.printerFlag)},
      {"pageBellFlag", n(c.pageBellFlag)},
      {"callerAlarmFlag", n(c.callerAlarmFlag)},
      {"sysopNextN", n(c.sysopNextN)},
      {"sysopNextX", n(c.sysopNextX)},
      {"city", c.city},
      {"password", c.password},
      {"dataPhone", c.dataPhone},
      {"homePhone", c.homePhone},
      {"lastDateOn", c.lastDateOn},
      {"expertFlag", c.expertFlag},
      {"defaultProtocol", c.defaultProtocol},
      {"callInfoItem21", c.callInfoItem21},
      {"securityLevel", n(c.securityLevel)},
      {"timesOn", n(c.timesOn)},
      {"pageLength", n(c.pageLength)},
      {"uploads", n(c.uploads)},
      {"downloads", n(c.downloads)},
      {"callInfoItem9", n(c.callInfoItem9)},
      {"conferences", c.conferences},
      {"downloadBytes", n(c.downloadBytes)},
      {"callTimeText", c.callTimeText},
      {"conferenceNumber", n(c.conferenceNumber)},
      {"pcbField121", n(c.pcbField121)},
      {"logonTimeText", c.logonTimeText},
      {"callInfoItem13", n(c.callInfoItem13)},
      {"callInfoItem14", n(c.callInfoItem14)},
      {"callInfoItem24", n(c.callInfoItem24)},
      {"byteLimit", n(c.byteLimit)},
      {"expirationDate", c.expirationDate},
      {"minutesLeft", n(door.fw.minutesLeft)},
      {"lineOpen", door.line.open ? "yes" : "no"},
  };
}

// Where two byte strings first differ, with the bytes around it.
std::string FirstDifference(const std::string& want, const std::string& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  auto around = [i](const std::string& s) {
    std::string out;
    size_t from = i > 8 ? i - 8 : 0;
    for (size_t k = from; k < s.size() && k < i + 16; ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(s[k]));
      out += hex;
    }
    return out;
  };
  return "first difference at byte " + std::to_string(i) + " (sizes " +
         std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ")\n  want: " + around(want) + "\n  got:  " + around(got);
}

struct DropCase {
  const char* bbsType;
  const char* fixture;   // in testdata/dropfiles
  const char* fileName;  // the name the BBS gave the file
  std::vector<std::pair<const char*, std::string>> expected;
  // The door's part before the write-back: minutes used, minutes added
  // or taken, changes to the caller.
  int minutesUsed = 0;
  int timeAdjustment = 0;
  std::function<void(CallerInfo&)> change;
  const char* golden = nullptr;  // in testdata/dropfiles
};

// The caller's end of a pseudo-terminal; the door's COM1 to COM4 are its
// other end, so a remote call opens a real line.
struct CallerSide {
  CallerSide() {
    const TestPty pty = OpenTestPty();
    if (pty.master < 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    master = pty.master;
    slavePath = pty.slavePath;
  }
  ~CallerSide() {
    if (master >= 0) close(master);
  }
  CallerSide(const CallerSide&) = delete;
  CallerSide& operator=(const CallerSide&) = delete;
  int master = -1;
  std::string slavePath;
};

// A door at 10:00 with the sysop "John Smith", no terminal.
void MakeDoor(Door& door, const std::string& bbsType,
              const std::string& dropFilePath,
              const CallerSide* caller = nullptr) {
  InitDoor(door);
  if (caller) {
    for (int port = 1; port <= 4; ++port)
      door.host.values["COM" + std::to_string(port)] = caller->slavePath;
  }
  door.useLocalTerminal = false;
  SetClock(door.clock, 2026, 12, 22, 10, 0, 0);
  door.config.bbsType = bbsType;
  door.config.sysopFirstName = "John";
  door.config.sysopLastName = "Smith";
  door.config.boardName = "The Test Board";
  door.config.dropFilePath = dropFilePath;
}

void RunCases(const std::vector<DropCase>& cases) {
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    TestDir dir;
    dir.Write(c.fileName, FixtureData(c.fixture));
    CallerSide caller;
    Door door;
    MakeDoor(door, c.bbsType, dir.At(c.fileName), &caller);
    ReadDropFile(door);

    std::map<std::string, std::string> fields = Fields(door);
    for (const auto& [name, value] : c.expected) {
      ASSERT_TRUE(fields.count(name)) << "no field " << name;
      EXPECT_EQ(value, fields[name]) << name;
    }

    AdvanceClock(door.clock, c.minutesUsed * 60.0);
    door.fw.timeAdjustment = c.timeAdjustment;
    if (c.change) c.change(door.caller);
    EXPECT_TRUE(WriteBackDropFile(door));
    std::string got, want = FixtureData(c.golden);
    ASSERT_TRUE(ReadWholeFile(dir.At(c.fileName), got));
    EXPECT_TRUE(want == got) << c.golden << ": " << FirstDifference(want, got);

    // Replaced under its own name, nothing left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{c.fileName}, names);
    CloseCommPort(door);
  }
}

TEST(DropFiles, DoorSys) {
  RunCases({
      {"DOORSYS",
       "doorsys_local.sys",
       "DOOR.SYS",
       {{"portSpeed", "1"},
        {"connectSpeed", "2400"},  // line 5 "Y" does not touch a local call
        {"comPortNumber", "0"},
        {"lineOpen", "no"},
        {"nodeNumber", "1"},
        {"displayFlag", "-1"},
        {"printerFlag", "0"},
        {"pageBellFlag", "-1"},
        {"callerAlarmFlag", "0"},
        {"userName", "ZORRO"},
        {"firstName", "ZORRO"},
        {"lastName", "ZORRO"},
        {"city", "Springfield, Somewhere V"},  // a whole line, cut to 24
        {"homePhone", "555-1234     "},
        {"dataPhone", "555-9876     "},
        {"password", "SECRETPASSWO"},
        {"securityLevel", "0"},  // "abc"
        {"timesOn", "12"},
        {"minutesAllowed", "60"},
        {"minutesLeft", "60"},
        {"ansiMode", "0"},
        {"expertFlag", "Y"},
        {"conferenceNumber", "0"},
        {"recordNumber", "17"},
        {"defaultProtocol", "Z    "},
        {"downloadBytes", "123456"},
        {"byteLimit", "1048576"}},
       15,
       0,
       nullptr,
       "doorsys_local.out"},
      {"DOORSYS",
       "doorsys_remote.sys",
       "DOOR.SYS",
       {{"portSpeed", "19200"},  // line 5 "Y": the port is locked
        {"connectSpeed", "2400"},
        {"comPortNumber", "2"},
        {"lineOpen", "yes"},
        {"ansiMode", "1"},
        {"firstName", "JOHN"},
        {"lastName", "DOE"},
        // Line 23 '1,2,3' is one field, and no later field moves.
        {"conferences", "1,2,3" + std::string(45, ' ')},
        {"conferenceNumber", "4"},
        {"expirationDate", "01/01/27  "},
        {"recordNumber", "9"},
        {"defaultProtocol", "X    "},
        {"uploads", "10"},
        {"downloads", "11"},
        {"downloadBytes", "5000"},
        {"byteLimit", "9000"}},
       10,
       0,
       [](CallerInfo& c) { c.pageBellFlag = 0; },
       "doorsys_remote.out"},
      // The 52-line file a Linux BBS writes: 57600 on lines 2 and 5, line
      // 23 '1,2,3,4,5,6,7'; nothing changed, so every line comes back as
      // it was.
      {"DOORSYS",
       "doorsys_52.sys",
       "DOOR.SYS",
       {{"userName", "Test Caller"},
        {"securityLevel", "30"},
        {"minutesAllowed", "256"},
        {"ansiMode", "1"},
        {"portSpeed", "57600"},
        {"connectSpeed", "57600"},
        {"comPortNumber", "1"},
        {"lineOpen", "yes"},
        {"conferences", "1,2,3,4,5,6,7" + std::string(37, ' ')},
        {"conferenceNumber", "1"},
        {"expirationDate", "01/01/99  "},
        {"recordNumber", "2"},
        {"defaultProtocol", "Z    "},
        {"uploads", "0"},
        {"downloads", "0"},
        {"downloadBytes", "0"},
        {"byteLimit", "999999"}},
       0,
       0,
       nullptr,
       "doorsys_52.out"},
      // 12 lines: the fields after them keep their start values, and no
      // line is added.
      {"DOORSYS",
       "doorsys_short.sys",
       "door.sys",
       {{"portSpeed", "9600"},
        {"dataBits", "7"},
        {"userName", "SHORT CALLER"},
        {"homePhone", "555-7777     "},
        {"dataPhone", "             "},
        {"minutesAllowed", "0"},
        {"ansiMode", "0"}},
       0,
       0,
       nullptr,
       "doorsys_short.out"},
  });
}

TEST(DropFiles, PcboardSys14) {
  RunCases({
      {"PCB14",
       "pcb14_local.sys",
       "PCBOARD.SYS",
       {{"portSpeed", "1"},  // "L" at offset 18
        {"connectSpeed", "0"},
        {"lineOpen", "no"},
        {"comPortName", "COM1:"},
        {"comPortNumber", "1"},
        {"displayFlag", "-1"},
        {"printerFlag", "0"},
        {"pageBellFlag", "-1"},
        {"sysopNextN", "-1"},
        {"sysopNextX", "0"},
        {"ansiMode", "1"},
        {"dataBits", "8"},
        {"recordNumber", "42"},
        {"password", "SECRET      "},
        {"callInfoItem9", "60"},
        {"logonTimeText", "10:5 "},  // 605 minutes
        {"byteLimit", "2048"},
        {"conferenceNumber", "3"},
        {"userName", "ZORRO"},
        {"firstName", "ZORRO"},
        {"lastName", ""},
        {"minutesAllowed", "60"},
        {"nodeNumber", "2"},
        {"pcbField121", "123456"}},
       5,
       7,
       [](CallerInfo& c) {
         c.displayFlag = 0;
         c.sysopNextX = -1;
         c.password = FixedWidth("NEWPASS", 12);
         c.pcbField121 = -2;
       },
       "pcb14_local.out"},
      // DTE speed "0    ": the port runs at the connection speed.  The
      // bytes after the record stay.
      {"PCB145",
       "pcb14_remote.sys",
       "PCBOARD.SYS",
       {{"portSpeed", "2400"},
        {"connectSpeed", "2400"},
        {"lineOpen", "yes"},
        {"comPortName", "COM2:"},
        {"comPortNumber", "2"},
        {"ansiMode", "0"},
        {"dataBits", "7"},
        {"sysopNextN", "0"},
        {"callerAlarmFlag", "-1"},
        {"logonTimeText", "0:0  "},
        {"byteLimit", "-1"},
        {"userName", "JOHN Q PUBLIC"},
        {"firstName", "JOHN"},
        {"lastName", "Q PUBLIC"},
        {"minutesAllowed", "45"},
        {"nodeNumber", "1"}},
       0,
       -3,
       nullptr,
       "pcb14_remote.out"},
      // 100 bytes: the name is cut, the fields beyond keep their start
      // values; the write-back completes the record.
      {"PCB14",
       "pcb14_short.sys",
       "PCBOARD.SYS",
       {{"portSpeed", "1"},
        {"userName", "ZORRO"},
        {"password", "SECRET      "},
        {"minutesAllowed", "0"},
        {"nodeNumber", "0"},
        {"comPortName", ""},
        {"pcbField121", "0"}},
       0,
       0,
       nullptr,
       "pcb14_short.out"},
  });
}

TEST(DropFiles, PcboardSys12) {
  RunCases({
      // 10 minutes left and 5 added: 900 seconds at offset 76.
      {"PCB121",
       "pcb12.sys",
       "PCBOARD.SYS",
       {{"portSpeed", "2400"},
        {"connectSpeed", "2400"},
        {"comPortName", "COM1:"},
        {"comPortNumber", "1"},
        {"lineOpen", "yes"},
        {"displayFlag", "-1"},
        {"printerFlag", "0"},
        {"callerAlarmFlag", "-1"},
        {"userName", "JOHN DOE"},
        {"lastName", "DOE"},
        {"ansiMode", "1"},  // "Y " at offset 56
        {"recordNumber", "321"},
        {"minutesAllowed", "60"},
        {"nodeNumber", "0"}},
       50,
       5,
       nullptr,
       "pcb12.out"},
      // 0 minutes left and 3 taken: -180 seconds.
      {"PCB122",
       "pcb12_local.sys",
       "PCBOARD.SYS",
       {{"portSpeed", "1"},
        {"connectSpeed", "0"},
        {"comPortName", "COM2:"},
        {"lineOpen", "no"},
        {"sysopNextX", "-1"},  // " X" at offset 8
        {"ansiMode", "0"},
        {"userName", "ZORRO"},
        {"lastName", ""},
        {"minutesAllowed", "30"}},
       30,
       -3,
       nullptr,
       "pcb12_local.out"},
      {"PCB121",
       "pcb12_short.sys",
       "PCBOARD.SYS",
       {{"portSpeed", "2400"},
        {"userName", "JOHN DOE"},
        {"ansiMode", "1"},
        {"recordNumber", "0"},
        {"minutesAllowed", "0"}},
       0,
       0,
       nullptr,
       "pcb12_short.out"},
  });
}

TEST(DropFiles, Dorinfo) {
  RunCases({
      {"RBBS",
       "dorinfo1_local.def",
       "DORINFO1.DEF",
       {{"portSpeed", "1"},  // '0 BAUD,N,8,1'
        {"connectSpeed", "0"},
        {"comPortNumber", "0"},
        {"lineOpen", "no"},
        {"firstName", "ANNA"},
        {"lastName", "LEE"},
        {"userName", "ANNA LEE"},
        {"city", "A City Name That Is Far "},
        {"ansiMode", "1"},
        {"securityLevel", "100"},
        {"minutesAllowed", "60"},
        {"nodeNumber", "1"},
        {"pageBellFlag", "0"}},
       15,
       0,
       nullptr,
       "dorinfo1_local.out"},
      {"RBBS",
       "dorinfo2.def",
       "DORINFO2.DEF",
       {{"portSpeed", "9600"},
        {"connectSpeed", "9600"},
        {"comPortNumber", "2"},
        {"dataBits", "7"},
        {"lineOpen", "yes"},
        {"userName", "BOB VAN DYKE"},
        {"ansiMode", "2"},
        {"securityLevel", "20"}},
       0,
       0,
       [](CallerInfo& c) {
         c.firstName = "CHANGED";
         c.ansiMode = 0;
       },
       "dorinfo2.out"},
      {"RBBS",
       "dorinfo_short.def",
       "DORINFO1.DEF",
       {{"portSpeed", "2400"},
        {"userName", "CAROL KING"},
        {"city", std::string(24, ' ')},
        {"minutesAllowed", "0"}},
       0,
       0,
       nullptr,
       "dorinfo_short.out"},
  });
}

TEST(DropFiles, Callinfo) {
  RunCases({
      // 35 lines come back as 35, lines 11, 29 and 30-35 as they were.
      {"WILDCAT",
       "callinfo35.bbs",
       "CALLINFO.BBS",
       {{"userName", "JOHN DOE"},
        {"portSpeed", "19200"},  // speed code 4
        {"connectSpeed", "19200"},
        {"lineOpen", "yes"},
        {"city", "Anytown, USA            "},
        {"securityLevel", "50"},
        {"minutesAllowed", "60"},
        {"ansiMode", "1"},
        {"password", "PASSWORD    "},
        {"recordNumber", "77"},
        {"callInfoItem9", "3"},
        {"callTimeText", "09:15"},
        {"logonTimeText", "09:14"},
        {"callInfoItem13", "5"},
        {"callInfoItem14", "123.5"},
        {"byteLimit", "1000000"},
        {"downloadBytes", "20000"},
        {"expertFlag", "Y"},
        {"defaultProtocol", "Z    "},
        {"callInfoItem21", "ITEM21    "},
        {"timesOn", "42"},
        {"pageLength", "24"},
        {"callInfoItem24", "6"},
        {"uploads", "7"},
        {"downloads", "8"},
        {"dataBits", "7"},  // item 27 "7"
        {"comPortNumber", "1"},
        {"nodeNumber", "1"}},
       20,
       0,
       nullptr,
       "callinfo35.out"},
      {"WILDCAT",
       "callinfo_local.bbs",
       "callinfo.bbs",
       {{"userName", "ZORRO"},
        {"lastName", "ZORRO"},
        {"portSpeed", "1"},  // "LOCAL" wins over code 0 and "COM2"
        {"connectSpeed", "0"},
        {"comPortNumber", "0"},
        {"lineOpen", "no"},
        {"ansiMode", "0"},
        {"expertFlag", "N"},
        {"dataBits", "8"}},
       0,
       0,
       [](CallerInfo& c) {
         c.ansiMode = 1;
         c.expertFlag = "Y";
       },
       "callinfo_local.out"},
      // 28 lines: the port line 29 is rebuilt for the BBS.
      {"WILDCAT",
       "callinfo_28.bbs",
       "CALLINFO.BBS",
       {{"userName", "SHORT ONE"},
        {"portSpeed", "1"},
        {"lineOpen", "no"},
        {"minutesAllowed", "20"},
        {"callTimeText", "11:11"},
        {"logonTimeText", "11:10"}},
       0,
       0,
       nullptr,
       "callinfo_28.out"},
  });
}

// ---- Bad input
// ----------------------------------------------------------------

// Reads `data` as the drop file of `bbsType` and writes it back; the
// caller and the written file for the checks.
// A remote call whose line cannot be opened (no port, no rate) ends at
// the open, as the serial layer decides: then nothing is written back.
struct RoundTrip {
  CallerSide caller;
  Door door;
  bool endedAtOpen = false;
  bool writtenBack = false;
  std::string written;
  ~RoundTrip() { CloseCommPort(door); }
};

// `during` is the door's part between reading and writing back.
void ReadAndWriteBack(RoundTrip& r, const std::string& bbsType,
                      const std::string& name, const std::string& data,
                      const std::function<void(Door&)>& during = {}) {
  TestDir dir;
  dir.Write(name, data);
  MakeDoor(r.door, bbsType, dir.At(name), &r.caller);
  try {
    ReadDropFile(r.door);
  } catch (const ProgramEnd&) {
    r.endedAtOpen = true;
  }
  if (during && !r.endedAtOpen) during(r.door);
  if (!r.endedAtOpen) r.writtenBack = WriteBackDropFile(r.door);
  ReadWholeFile(dir.At(name), r.written);
}

// The 52-line DOOR.SYS of a Linux BBS with LF line ends: the lines whose
// values the door changed (the page bell the sysop turned off, the time
// left) are rewritten with their LF; every other line, the 21 after the
// door's 31 included, comes back byte for byte.
TEST(DropFiles, DoorSysKeepsEveryLineItDidNotChange) {
  std::string crlf = FixtureData("doorsys_52.sys"), lf;
  for (char ch : crlf)
    if (ch != '\r') lf += ch;
  std::vector<std::string> lines = SplitLines(lf);
  ASSERT_EQ(52u, lines.size());
  RoundTrip r;
  ReadAndWriteBack(r, "DOORSYS", "DOOR.SYS", lf, [](Door& door) {
    door.caller.pageBellFlag = 0;
    AdvanceClock(door.clock, 6 * 60.0);
  });
  ASSERT_TRUE(r.writtenBack);
  ASSERT_EQ("Y", lines[7]);
  lines[7] = "N";
  lines[17] = " 15000 ";  // 256 minutes less 6
  lines[18] = " 250 ";
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  EXPECT_EQ(expected, r.written) << FirstDifference(expected, r.written);
}

// The BBS writes the next caller's drop file where this one was while the
// door still ends (a new file renamed into place, or the same file
// written over): the write-back leaves the next caller's file as the BBS
// wrote it, and the door's error log gets one line.  The file the door
// read is written back as ever.
TEST(DropFiles, ADropFileReplacedSinceItWasReadIsLeftAlone) {
  const std::string given = FixtureData("doorsys_remote.sys");
  std::string next = given;
  next.replace(next.find("JOHN"), 4, "MARY");
  const struct {
    const char* name;
    bool replaced, inPlace;
  } cases[] = {
      {"the same file", false, false},
      {"a new file in its place", true, false},
      {"written over in place", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> logged;
    RoundTrip r;
    ReadAndWriteBack(r, "DOORSYS", "DOOR.SYS", given, [&](Door& door) {
      door.fw.errorLog = [&](const std::string& text) {
        logged.push_back(text);
      };
      door.caller.pageBellFlag = 0;  // a change to write back
      if (!c.replaced) return;
      const std::string path = door.config.dropFilePath;
      if (c.inPlace) {
        ASSERT_TRUE(WriteWholeFile(path, next).ok);
      } else {
        ASSERT_TRUE(ReplaceFile(path, next));
      }
    });
    ASSERT_TRUE(r.writtenBack);
    if (c.replaced) {
      EXPECT_EQ(next, r.written);
      ASSERT_EQ(1u, logged.size());
      EXPECT_NE(std::string::npos, logged[0].find("was replaced since it "
                                                  "was read"));
    } else {
      EXPECT_NE(given, r.written);  // the bell's line changed
      EXPECT_TRUE(logged.empty());
    }
  }
}

// A file of another kind than its name says: the call ends with a
// message that names the file and the kinds the door reads, and the file
// is not written back.
TEST(DropFiles, FileOfAnotherShapeIsRefusedAndLeftAlone) {
  std::string record = FixtureData("pcb14_remote.sys");
  const std::string doorSys = FixtureData("doorsys_remote.sys");
  const struct {
    const char* bbsType;
    const char* name;
    std::string data;
    const char* why;
  } cases[] = {
      {"DOORSYS", "DOOR.SYS", record, "DOOR.SYS: it holds binary bytes"},
      {"DOORSYS", "DOOR.SYS", "2\r\n5\r\n38400\r\n",
       "DOOR.SYS: line 1 is no COM port"},
      {"DOOR32", "DOOR32.SYS", doorSys, "DOOR32.SYS: line 1 is no comm type"},
      {"PCB14", "PCBOARD.SYS", doorSys,
       "PCBOARD.SYS: it holds text lines, not a 128-byte record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TestDir dir;
    dir.Write(c.name, c.data);
    CallerSide caller;
    Door door;
    MakeDoor(door, c.bbsType, dir.At(c.name), &caller);
    testing::internal::CaptureStderr();
    EXPECT_THROW(ReadDropFile(door), ProgramEnd);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find(dir.At(c.name) + " is no " + c.why))
        << said;
    EXPECT_NE(std::string::npos,
              said.find("The door reads DOOR.SYS, DOOR32.SYS"))
        << said;
    std::string after;
    ASSERT_TRUE(ReadWholeFile(dir.At(c.name), after));
    EXPECT_EQ(c.data, after);
    EXPECT_FALSE(door.line.open);
  }
}

// A DORINFO1.DEF of 13 lines, as one Linux BBS writes it: the 13th comes
// back as it was.
TEST(DropFiles, DorinfoKeepsItsExtraLines) {
  std::string data = FixtureData("dorinfo2.def");
  ASSERT_EQ(12u, SplitLines(data).size());
  data += "-1\r\n";
  RoundTrip r;
  ReadAndWriteBack(r, "RBBS", "DORINFO1.DEF", data);
  ASSERT_TRUE(r.writtenBack);
  const std::vector<std::string> back = SplitLines(r.written);
  ASSERT_EQ(13u, back.size());
  EXPECT_EQ("-1", back[12]);
}

// DOOR32.SYS: a telnet call on COM1's line, a local call, and a telnet
// call on a board whose HOST.CFG names no line for it.  The write-back
// changes the minutes left and nothing else.
TEST(DropFiles, Door32Sys) {
  const std::string telnet =
      "2\r\n5\r\n38400\r\nThe Board\r\n42\r\nMira Oxlade\r\nmira\r\n30\r\n"
      "45\r\n1\r\n3\r\n";
  {
    RoundTrip r;
    ReadAndWriteBack(r, "DOOR32", "DOOR32.SYS", telnet, [](Door& door) {
      EXPECT_TRUE(door.line.open);
      AdvanceClock(door.clock, 5 * 60.0);
    });
    std::map<std::string, std::string> fields = Fields(r.door);
    const std::map<std::string, std::string> expected = {
        {"userName", "Mira Oxlade"}, {"firstName", "Mira"},
        {"lastName", "Oxlade"},      {"securityLevel", "30"},
        {"minutesAllowed", "45"},    {"ansiMode", "1"},
        {"nodeNumber", "3"},         {"recordNumber", "42"},
        {"portSpeed", "38400"},      {"comPortNumber", "1"}};
    for (const auto& [name, value] : expected)
      EXPECT_EQ(value, fields[name]) << name;
    std::vector<std::string> lines = SplitLines(telnet);
    lines[8] = "40";
    std::string back;
    for (const std::string& l : lines) back += l + "\r\n";
    EXPECT_EQ(back, r.written);
  }
  {
    const std::string local =
        "0\n0\n0\nThe Board\n1\nSysop Here\nsysop\n255\n60\n0\n1\n";
    RoundTrip r;
    ReadAndWriteBack(r, "DOOR32", "DOOR32.SYS", local);
    EXPECT_EQ(1, r.door.caller.portSpeed);
    EXPECT_FALSE(r.door.line.open);
    EXPECT_EQ(0, r.door.caller.ansiMode);
    EXPECT_EQ(local, r.written);
  }
  {
    TestDir dir;
    dir.Write("DOOR32.SYS", telnet);
    Door door;
    MakeDoor(door, "DOOR32", dir.At("DOOR32.SYS"));
    testing::internal::CaptureStderr();
    EXPECT_THROW(ReadDropFile(door), ProgramEnd);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find("set COM1=stdio in HOST.CFG"))
        << said;
    std::string after;
    ASSERT_TRUE(ReadWholeFile(dir.At("DOOR32.SYS"), after));
    EXPECT_EQ(telnet, after);
  }
}

// A caller's name is the whole of its line, commas and all: no later
// field moves, so the security level stays the one of line 15.
TEST(DropFiles, DoorSysNameWithCommasMovesNoField) {
  std::vector<std::string> lines = {
      "COM1:", "38400",    "8",    "1",  "N",
      "Y",     "N",        "Y",    "N",  "Evil,X,1,2,PW,255",
      "Town",  "555",      "555",  "PW", "5",
      "3",     "12/01/26", "3600", "60", "GR",
      "24",    "N",        "1",    "1",  "12/31/99",
      "7",     "Z",        "0",    "0",  "0",
      "0"};
  std::string data;
  for (const std::string& line : lines) data += line + "\r\n";
  RoundTrip r;
  ReadAndWriteBack(r, "DOORSYS", "DOOR.SYS", data);
  EXPECT_EQ("Evil,X,1,2,PW,255", r.door.caller.userName);
  EXPECT_EQ(5, r.door.caller.securityLevel);
  EXPECT_EQ("555          ", r.door.caller.homePhone);
  EXPECT_EQ(60, r.door.caller.minutesAllowed);
  EXPECT_EQ(data, r.written);
}

TEST(DropFiles, ShortAndEmptyFilesAreReadAsFarAsTheyGo) {
  struct {
    const char* bbsType;
    const char* name;
    std::string data;
    size_t writtenLines;  // 0: a binary record, 0 and 0: ends at the open
    size_t writtenBytes;
    bool keptAsItWas = false;
  } const cases[] = {
      // DOOR.SYS gets no line it did not have: a door that changed
      // nothing leaves it as it was.
      {"DOORSYS", "DOOR.SYS", "", 0, 0, true},
      {"DOORSYS", "DOOR.SYS", "COM1:", 0, 0, true},
      {"DOORSYS", "DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\nN\r\nY\r\nY", 0, 0,
       true},
      // Garbage: no port, no rate, but a remote call.
      {"DOORSYS", "DOOR.SYS", "\n\n\n,,,,\"unclosed\r\n", 0, 0},
      {"RBBS", "DORINFO1.DEF", "", 12, 0},
      {"RBBS", "DORINFO1.DEF", "B\r\nJ\r\nS\r\nCOM1\r\n2400", 12, 0},
      {"WILDCAT", "CALLINFO.BBS", "", 29, 0},
      // Remote (no "LOCAL" line) on port 0: the line cannot be opened.
      {"WILDCAT", "CALLINFO.BBS", "NAME\r\n4\r\n", 0, 0},
      {"PCB14", "PCBOARD.SYS", "", 0, 128},
      {"PCB14", "PCBOARD.SYS", "-1", 0, 128},
      {"PCB14", "PCBOARD.SYS", std::string(200, '\xFF'), 0, 0},
      {"PCB121", "PCBOARD.SYS", "", 0, 128},
      {"PCB121", "PCBOARD.SYS", "-1-1-1-1  2400JOHN", 0, 128},
      // Speed 9999 is no rate.
      {"PCB122", "PCBOARD.SYS", std::string(77, '9'), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bbsType) + " " + std::to_string(c.data.size()));
    RoundTrip r;
    ReadAndWriteBack(r, c.bbsType, c.name, c.data);
    if (c.keptAsItWas) {
      EXPECT_TRUE(r.writtenBack);
      EXPECT_EQ(c.data, r.written);
    } else if (c.writtenLines) {
      EXPECT_TRUE(r.writtenBack);
      EXPECT_EQ(c.writtenLines, SplitLines(r.written).size());
      EXPECT_EQ("\r\n", Right(r.written, 2));
    } else if (c.writtenBytes) {
      EXPECT_TRUE(r.writtenBack);
      EXPECT_EQ(c.writtenBytes, r.written.size());
    } else {
      EXPECT_TRUE(r.endedAtOpen);
      EXPECT_EQ(c.data, r.written);
    }
  }
}

TEST(DropFiles, EmptyTextFilesGiveALocalCallWithStartValues) {
  for (const char* type : {"DOORSYS", "RBBS", "WILDCAT"}) {
    SCOPED_TRACE(type);
    RoundTrip r;
    ReadAndWriteBack(r, type, "DROP", "");
    const CallerInfo& c = r.door.caller;
    EXPECT_EQ(1, c.portSpeed);
    EXPECT_FALSE(r.door.line.open);
    EXPECT_EQ(8, c.dataBits);
    EXPECT_EQ(std::string(24, ' '), c.city);
    EXPECT_EQ(0, c.minutesAllowed);
  }
}

TEST(DropFiles, OverlongFieldsAreCut) {
  std::string lines[31] = {"COM1:",
                           "2400",
                           "8",
                           "1",
                           "N",
                           "Y",
                           "Y",
                           "Y",
                           "Y",
                           std::string(300, 'N'),
                           std::string(300, 'C'),
                           std::string(40, '1'),
                           std::string(40, '2'),
                           std::string(40, 'P'),
                           "99999999999999999999",
                           "-99999999999999999999",
                           std::string(40, 'D'),
                           "0",
                           "1E30",
                           "GR",
                           "24",
                           "EXPERT",
                           std::string(80, 'K'),
                           "1",
                           std::string(20, 'E'),
                           "1",
                           "ZMODEM",
                           "1",
                           "1",
                           "1E300",
                           "1"};
  std::string data;
  for (const std::string& line : lines) data += line + "\r\n";
  RoundTrip r;
  ReadAndWriteBack(r, "DOORSYS", "DOOR.SYS", data);
  const CallerInfo& c = r.door.caller;
  EXPECT_EQ(std::string(300, 'N'), c.userName);
  EXPECT_EQ(std::string(24, 'C'), c.city);
  EXPECT_EQ(std::string(13, '1'), c.homePhone);
  EXPECT_EQ(std::string(12, 'P'), c.password);
  EXPECT_EQ(INT32_MAX, c.securityLevel);
  EXPECT_EQ(INT32_MIN, c.timesOn);
  EXPECT_EQ(INT32_MAX, c.minutesAllowed);
  EXPECT_EQ("E", c.expertFlag);
  EXPECT_EQ(std::string(50, 'K'), c.conferences);
  EXPECT_EQ("ZMODE", c.defaultProtocol);
  EXPECT_EQ(1e300, c.downloadBytes);
  // The door changed none of them, so the BBS gets its lines back as
  // they were, overlong or not.
  EXPECT_EQ(data, r.written);
}

TEST(DropFiles, PcboardSys14BadBytes) {
  // A record of 0xFF bytes with a local call's speed: flags are no
  // numbers, the binary fields are -1, a byte is its code.
  std::string record(128, '\xFF');
  record.replace(18, 5, "Local");
  RoundTrip r;
  ReadAndWriteBack(r, "PCB14", "PCBOARD.SYS", record);
  const CallerInfo& c = r.door.caller;
  EXPECT_EQ(0, c.displayFlag);
  EXPECT_EQ(1, c.portSpeed);
  EXPECT_EQ(-1, c.recordNumber);
  EXPECT_EQ(-3, c.callInfoItem9);
  EXPECT_EQ("0:-1 ", c.logonTimeText);
  EXPECT_EQ(-1, c.byteLimit);
  EXPECT_EQ(255, c.conferenceNumber);
  EXPECT_EQ(-1, c.minutesAllowed);
  EXPECT_EQ(0, r.door.fw.minutesLeft);
  EXPECT_EQ(255, c.nodeNumber);
  EXPECT_EQ(-1, c.pcbField121);
  EXPECT_EQ("COM\xFF:", c.comPortName);
  EXPECT_EQ(std::string(25, '\xFF'), c.userName);
  ASSERT_TRUE(r.writtenBack);
  // Offset 78 held -1 and moves by nothing.
  EXPECT_EQ("\xFF\xFF", r.written.substr(78, 2));
}

TEST(DropFiles, DorinfoSpeedLine) {
  struct {
    const char* line5;
    long portSpeed;
    int dataBits;
  } const cases[] = {
      {"2400 BAUD,N,8,1", 2400, 8},
      {"38400 BAUD,E,7,1", 38400, 7},
      {"0 BAUD,N,8,1", 1, 8},
      {"19200", 19200, 8},            // no blank: all speed
      {"19200 BPS,N,8,1", 19200, 8},  // no data bits at their place
      {"", 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line5);
    RoundTrip r;
    ReadAndWriteBack(r, "RBBS", "DORINFO1.DEF",
                     std::string("B\r\nJ\r\nS\r\nCOM1\r\n") + c.line5 +
                         "\r\n0\r\nA\r\nB\r\nC\r\n1\r\n10\r\n60\r\n");
    EXPECT_EQ(c.portSpeed, r.door.caller.portSpeed);
    EXPECT_EQ(c.dataBits, r.door.caller.dataBits);
    EXPECT_EQ(c.line5, SplitLines(r.written)[4]);
  }
}

TEST(DropFiles, CallinfoKeepsEveryLineBeyondForty) {
  std::string data = FixtureData("callinfo35.bbs");
  for (int n = 36; n <= 45; ++n) data += "line " + std::to_string(n) + "\r\n";
  RoundTrip r;
  ReadAndWriteBack(r, "WILDCAT", "CALLINFO.BBS", data);
  std::vector<std::string> in = SplitLines(data), out = SplitLines(r.written);
  ASSERT_EQ(45u, out.size());
  for (size_t i = 29; i < 45; ++i) EXPECT_EQ(in[i], out[i]) << i;
  EXPECT_EQ(in, r.door.caller.callInfoLines);
}

TEST(DropFiles, DosPathAndTheNameOnDisk) {
  // The BBS's DOS path goes through the drive map and finds the file
  // whatever its letter case; the write-back keeps the name on disk.
  TestDir dir;
  dir.Write("bbs/node1/door.sys", FixtureData("doorsys_52.sys"));
  Door door;
  MakeDoor(door, "DOORSYS", "C:\\BBS\\NODE1\\DOOR.SYS");
  door.host.values["C"] = dir.path;
  ReadDropFile(door);
  EXPECT_EQ("Test Caller", door.caller.userName);
  EXPECT_TRUE(WriteBackDropFile(door));
  std::string got;
  ASSERT_TRUE(ReadWholeFile(dir.At("bbs/node1/door.sys"), got));
  EXPECT_EQ(FixtureData("doorsys_52.out"), got);
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir.At("bbs/node1")))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"door.sys"}, names);
}

TEST(DropFiles, MissingFiles) {
  TestDir dir;
  // At start: the common start's message ends the program.
  Door door;
  MakeDoor(door, "DOORSYS", dir.At("DOOR.SYS"));
  EXPECT_THROW(ReadDropFile(door), ProgramEnd);
  // At close: nothing is written, nothing is created.
  for (const char* type : {"DOORSYS", "PCB14", "PCB121", "RBBS", "WILDCAT"}) {
    Door closing;
    MakeDoor(closing, type, dir.At("GONE"));
    EXPECT_FALSE(WriteBackDropFile(closing)) << type;
    EXPECT_FALSE(std::filesystem::exists(dir.At("GONE"))) << type;
  }
}

TEST(DropFiles, LocalModeWritesNothing) {
  TestDir dir;
  std::string path = dir.Write("DOOR.SYS", "unchanged");
  Door door;
  MakeDoor(door, "LOCAL", path);
  EXPECT_TRUE(WriteBackDropFile(door));
  std::string got;
  ReadWholeFile(path, got);
  EXPECT_EQ("unchanged", got);
}

}  // namespace
}  // namespace keld
