/*
 * Drives the off-line request code against a real temporary home directory: keys are queued, then
 * the sent text, the DoorState fields and the files on disk are compared with what is expected.
 * One fixture serves three groups of tests: the entry (OfflineMenu), the form for typed names
 * (FastRequestForm), and the round of forms with its filing (RunRequestForms, EndRequestPass). Two
 * files carry the flow: the caller's .OLR list gains a line for a file as it is requested, and
 * USEROFRL.DAT gains the caller's record when the pass ends. Tests that loop over cases call
 * TearDown before SetUp, because SetUp remembers the current directory.
 */
#include "door/app/offline_menu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/requests/requests.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/test_door.h"
#include "door/services/positioned_text.h"

namespace keld {
namespace {

// Builds one directory list line in fixed columns: name 12, gap 2, size 7, gap 2, date 8, gap 2,
// so the description starts at offset 33. The text below a file in GAMES.LST is indented to
// continue that description.
std::string ListLine(const std::string& name, long size,
                     const std::string& description) {
  char sizeText[16];
  // Seven is a minimum width, not a limit: 1000 is padded with three blanks, 4320000 fills the
  // field exactly, and a longer number would push the later columns to the right.
  std::snprintf(sizeText, sizeof sizeText, "%7ld", size);
  return FixedWidth(name, 12) + "  " + sizeText + "  01-02-95  " + description;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) data += l + "\r\n";
  return data;
}

// Every file of a directory tree with its content, to show that nothing
// changed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string data;
    ReadWholeFile(entry.path().string(), data);
    files[entry.path().string().substr(dir.size())] = data;
  }
  return files;
}

// A home directory (C: through HOST.CFG) with a CD list of an on-line CD
// (1) and an off-line one (2), the screens, the off-line CD's directory
// file and its list C:\LISTS\GAMES.LST.  The caller (JOHN DOE) is remote,
// so what he was sent is kept; he has 45 minutes left.
struct OfflineFixture : ::testing::Test {
  // Also called by hand inside tests that loop over cases. Door and home directory are both
  // replaced, so settings a test changes must be set after this call, not before it.
  void SetUp() override {
    door = Door();
    home = std::make_unique<TestDir>();
    MakeTestDoor(door, true, 1);
    door.fw.displayNoAbort = 1;
    door.homeDir = door.host.homeDir = home->path;
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    savedDir = buffer;
    ASSERT_EQ(chdir(home->path.c_str()), 0);
    // Maps C: to the temporary directory, so that "C:\LISTS" in the CD files below leads to LISTS
    // under home. The file has to exist before LoadHostSettings reads it.
    home->Write("HOST.CFG", "C=" + home->path + "\n");
    ASSERT_TRUE(LoadHostSettings(home->path, door.host, nullptr));
    home->MakeDir("NODE01");
    for (const char* screen : {"CDLIST.ANS", "CDDIRS.ANS", "FILEREQ.ANS",
                               "FILEDESC.ANS", "KELDMAIN.ANS"})
      home->Write(screen, std::string("\x1b[2J") + screen + "\r\n");
    // CD 1 is marked DL and has a real path; CD 2 is marked RL and has "#:\" in place of a drive.
    home->Write("CDLIST.CFG", CrLf({"C:\\DISC\\,DL,Online CD,CD01.DAT,,",
                                    "#:\\,RL,Offline CD,CD02.DAT,,"}));
    home->Write("CD01.DAT",
                CrLf({"Online CD*CD*111*C:\\LISTS", "GAMES.LST,GAMES,Games"}));
    home->Write("CD02.DAT", CrLf({"Offline CD*CD*12345*C:\\LISTS",
                                  "GAMES.LST,GAMES,Games"}));
    // The sizes are chosen against the allowance of 10000 and the 45 minutes left: 1000 + 9000
    // reaches the allowance exactly, another 2000 makes 12000, and 4320000 bytes count as 50
    // minutes, which is 1440 bytes a second. Two names are in lower case to show that matching
    // ignores case.
    home->Write("LISTS/GAMES.LST",
                CrLf({ListLine("FILE01.ZIP", 1000, "First file"),
                      "                                 more about it",
                      ListLine("EXACT.ZIP", 9000, "Fills the allowance"),
                      ListLine("long.zip", 4320000, "Fifty minutes"),
                      ListLine("file02.zip", 2000, "Second file")}));

    DoorState& app = App(door);
    app.settings.homeDir = home->path;
    app.settings.cdCount = 2;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERROR.LOG";
    app.settings.byteAllowance = 10000;
    app.settings.checkDrives = 0;
    app.nodeDir = "\\NODE01";
    app.cdListFile = home->path + "/CDLIST.CFG";
    // The same code names both of the caller's files: code + ".OLR" for files requested and code +
    // ".OK" for files waiting to be collected. It is worked out once here, so a test that changes
    // the user name later keeps these names.
    app.callerCode = CallerCode(door.caller.userName);
    requestList = app.callerCode + ".OLR";
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  // Runs an operation with the keys queued; false when the door closed
  // (a key was missing and the keyboard time-out struck).
  template <typename F>
  bool Run(const std::string& keys, F operation) {
    // Each run starts with no sent text, so a second run within one test cannot pass on the output
    // of the first. The qualified name is needed because the fixture has a member called Sent that
    // hides the function.
    keld::Sent(door).clear();
    InjectLocalKeys(door.console, keys);
    try {
      operation();
    } catch (const ProgramEnd&) {
      return false;
    }
    // Left-over keys mean the operation asked fewer questions than the test expected. This is
    // checked only after a normal return; a run that ends by ProgramEnd reports false instead.
    EXPECT_TRUE(door.console.keys.empty()) << "keys left over";
    return true;
  }
  bool Menu(const std::string& keys) {
    return Run(keys, [&] { OfflineMenu(door); });
  }
  // The state OfflineMenu leaves for the off-line CD 2, directory GAMES.
  void InRequestPass() {
    DoorState& app = App(door);
    app.requestMode = 1;
    app.selectedCd = 2;
    // The state is DL although CDLIST.CFG marks this CD as RL: choosing it in a request pass
    // leaves it so, as NewRequestReplacesTheOldOne checks.
    app.cd = CdEntry{"#:\\", "DL", "Offline CD", "CD02.DAT", "", ""};
    app.pendingRequestFile = requestList;
    app.dirListFile = "GAMES.LST";
    app.dirPath = "#:\\GAMES";
    app.dirDescription = "Games";
  }
  bool Fast(const std::string& keys) {
    return Run(keys, [&] {
      FastRequestForm(door, "GAMES.LST", "#:\\GAMES", "Games");
    });
  }

  std::string Sent() const { return PlainText(keld::Sent(door)); }
  // The result of the read is not looked at, so a missing file gives the same empty vector as an
  // empty one. Tests that care about absence ask HostFileExists as well.
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    ReadLineFile(home->At(name), lines);
    return lines;
  }
  // The line recorded for a file of CD 2: the CD's number from the head of CD02.DAT, its name, the
  // DOS path and the test door's date. File names are recorded in upper case, however they were
  // typed or listed.
  std::string RequestLine(const std::string& name) const {
    return "12345,Offline CD,#:\\GAMES\\" + name + ",12-22-2026";
  }

  // Declared before the door, so the door is destroyed first, while its directory still exists.
  std::unique_ptr<TestDir> home;
  Door door;
  std::string savedDir;
  std::string requestList;
};

using OfflineMenuTest = OfflineFixture;

TEST_F(OfflineMenuTest, AnyLockRefusesTheEntryAndChangesNothing) {
  for (const char* lock :
       {"MUOL.LOK", "WAITREQF.NEW", "USEROFRL.TMP", "CODE.OKT"}) {
    SCOPED_TRACE(lock);
    TearDown();
    SetUp();
    home->Write(lock, "busy");
    // A pending request and a waiting list: neither the collection nor
    // the request side may touch them.
    home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
    home->Write("USEROFRL.DAT", requestList + ",JOHN DOE,12-01-2026\r\n");
    home->Write(App(door).callerCode + ".OK", "C:\\X\\A.ZIP\r\n");
    // Taken after the lock file is written, so the lock itself must also survive the refused
    // entry.
    const auto before = Snapshot(home->path);
    // No keys are queued, so any question would run into the keyboard time-out and make Menu
    // return false. The refusal therefore has to come before the first question.
    ASSERT_TRUE(Menu(""));
    EXPECT_NE(Sent().find("Try Latter, Processing Data on other Node..."),
              std::string::npos)
        << Sent();
    EXPECT_EQ(Sent().find("Do you want"), std::string::npos);
    EXPECT_EQ(0, App(door).requestMode);
    EXPECT_EQ(before, Snapshot(home->path));
  }
}

TEST_F(OfflineMenuTest, WaitingFilesAreOfferedBeforeAnyRequest) {
  // An empty list is enough: the presence of the .OK file alone brings up the collection's
  // question.
  home->Write(App(door).callerCode + ".OK", "");
  home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
  // The collection's question takes the answer; the request side is never
  // reached.
  Menu("N\r");
  EXPECT_NE(Sent().find("Do you want DownLoad Requested Files ? "),
            std::string::npos)
      << Sent();
  EXPECT_EQ(Sent().find("Request Off-Line Files"), std::string::npos);
  EXPECT_EQ(Sent().find("No Files waiting"), std::string::npos);
  EXPECT_EQ(0, App(door).requestMode);
}

TEST_F(OfflineMenuTest, QuestionAnsweredNoLeavesTheRequestSide) {
  struct Case {
    const char* name;
    bool pending;
    const char* keys;
  } const cases[] = {
      {"no request", false, "N\r"},
      {"pending request", true, "N\r"},
      {"Enter", true, "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.pending) {
      home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
      home->Write("USEROFRL.DAT", requestList + ",JOHN DOE,12-01-2026\r\n");
    }
    const auto before = Snapshot(home->path);
    ASSERT_TRUE(Menu(c.keys));
    const std::string sent = Sent();
    const size_t question = sent.find("Do you want Request Off-Line Files ? ");
    ASSERT_NE(question, std::string::npos) << sent;
    const size_t pendingText =
        sent.find("Sorry, there are No Files waiting for you...");
    if (c.pending) {
      // A missing text also fails here, since npos is the largest size_t and cannot be less than
      // the question's position.
      EXPECT_LT(pendingText, question);
    } else {
      EXPECT_EQ(pendingText, std::string::npos);
    }
    EXPECT_EQ(sent.find("Old Request"), std::string::npos);
    EXPECT_EQ(0, App(door).requestMode);
    // The name of the request file is set even when the answer is no; only requestMode tells
    // whether a pass has begun.
    EXPECT_EQ(requestList, App(door).pendingRequestFile);
    EXPECT_EQ(before, Snapshot(home->path));
  }
}

TEST_F(OfflineMenuTest, OldRequestKeptWithExit) {
  home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
  home->Write("USEROFRL.DAT", requestList + ",JOHN DOE,12-01-2026\r\n");
  const auto before = Snapshot(home->path);
  // Enter alone counts as <E>xit, so an old request is dropped only on an explicit N. Both runs
  // share one directory because neither may change it.
  for (const char* keys : {"Y\rE\r", "Y\r\r"}) {
    ASSERT_TRUE(Menu(keys));
    EXPECT_NE(Sent().find("Your Old Request still waiting. <E>xit or Delete "
                          "Old & Make <N>ew Request ? "),
              std::string::npos)
        << Sent();
    EXPECT_EQ(0, App(door).requestMode);
    EXPECT_EQ(before, Snapshot(home->path));
  }
}

TEST_F(OfflineMenuTest, KeptListWithoutItsRecordIsFiledOnce) {
  // A call stopped in the middle of its pass left the list unfiled.
  for (const char* keys : {"Y\rE\r", "N\r"}) {
    SCOPED_TRACE(keys);
    TearDown();
    SetUp();
    home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
    home->Write("USEROFRL.DAT", "ABC.OLR,ANNA KOVACS,11-30-2026\r\n");
    ASSERT_TRUE(Menu(keys));
    // The second entry finds the record made by the first and must not add another. The record
    // carries the date of filing, 12-22-2026, since the date of the stopped call is not known from
    // it.
    ASSERT_TRUE(Menu(keys));
    EXPECT_EQ((std::vector<std::string>{"ABC.OLR,ANNA KOVACS,11-30-2026",
                                        requestList + ",JOHN DOE,12-22-2026"}),
              Lines("USEROFRL.DAT"));
    EXPECT_EQ(std::vector<std::string>{RequestLine("OLD.ZIP")},
              Lines(requestList));
    EXPECT_FALSE(HostFileExists(home->At("USEROFRL.TMP")));
  }
}

TEST_F(OfflineMenuTest, NewRequestReplacesTheOldOne) {
  struct Case {
    const char* name;
    std::vector<std::string> others;  // other callers' lines
  } const cases[] = {
      {"last record", {}},
      {"other callers stay",
       {"ABC.OLR,ANNA KOVACS,11-30-2026", "DEF.OLR,PIET MOL,12-02-2026"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
    std::vector<std::string> records = c.others;
    // With other callers present the record goes to index 1, between the two, so its removal must
    // join the lines on either side and keep their order. With none it is the only record.
    records.insert(records.begin() + (records.empty() ? 0 : 1),
                   requestList + ",JOHN DOE,12-01-2026");
    home->Write("USEROFRL.DAT", CrLf(records));
    // "N" to the old request, then the CD list: the on-line CD 1 is
    // refused, the off-line CD 2 taken.
    ASSERT_TRUE(Menu("Y\rN\r1\r2\r"));
    const std::string sent = Sent();
    EXPECT_NE(sent.find("Your Request is limited to 10000 Bytes..."),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("Selected CD is: On-Line. Try again with Off-Line "
                        "CD..."),
              std::string::npos)
        << sent;
    EXPECT_FALSE(HostFileExists(home->At(requestList)));
    // Taking out the last record removes the file rather than leaving it empty. MailSysop decides
    // by the file's existence alone whether there is a request to mail.
    if (c.others.empty()) {
      EXPECT_FALSE(HostFileExists(home->At("USEROFRL.DAT")));
    } else {
      EXPECT_EQ(c.others, Lines("USEROFRL.DAT"));
    }
    const DoorState& app = App(door);
    EXPECT_EQ(1, app.requestMode);
    EXPECT_EQ(2, app.selectedCd);
    // The state no longer tells the CDs apart, since the on-line CD is DL as well; the "#:\" path
    // below is what marks this one as off-line.
    EXPECT_EQ("DL", app.cd.state);
    EXPECT_EQ("#:\\", app.cd.drivePath);
  }
}

// The server rewrites a request list through a temporary of its own: had
// it read the list just before the door deleted it, the rename would bring
// the old lines back under the new pass.  So the list is gone before the
// door lets go of the request lock.  The test's side runs at the moment
// the door reads USEROFRL.DAT to rewrite it, holding the lock.
TEST_F(OfflineMenuTest, OldRequestListGoesWhileTheLockIsHeld) {
  home->Write(requestList, RequestLine("OLD.ZIP") + "\r\n");
  const std::string records = home->At("USEROFRL.DAT");
  home->Write("USEROFRL.DAT", CrLf({"ABC.OLR,ANNA KOVACS,11-30-2026",
                                    requestList + ",JOHN DOE,12-01-2026"}));
  // The last two start with the failing values, so a callback that stops short cannot make the
  // test pass.
  bool met = false, listThen = true, serverTook = true;
  SetFileReadWatch([&](const std::string& path) {
    // Acts on the first read of USEROFRL.DAT only; other files and later reads go through without
    // a check.
    if (met || path != records) return;
    met = true;
    listThen = std::filesystem::exists(home->At(requestList));
    // The server's take of its lock, tried once.
    Clock clock;
    SetClock(clock, 2026, 12, 22, 10, 0, 0);
    LockWait wait;
    wait.clock = &clock;
    wait.workCopies = true;
    // One try without waiting: the callback runs inside the door's own read, so the door could not
    // release its lock while this side waited.
    wait.waitMs = 0;
    serverTook = TakeLockFile(home->path, kServerLock, wait);
    if (serverTook) ReleaseLockFile(home->path, kServerLock);
  });
  const bool ran = Menu("Y\rN\r2\r");
  // The watch is removed before any ASSERT can return, because its lambda refers to local
  // variables of this test and must not outlive them.
  SetFileReadWatch({});

  ASSERT_TRUE(ran);
  ASSERT_TRUE(met);
  EXPECT_FALSE(listThen);
  EXPECT_FALSE(serverTook);
  EXPECT_FALSE(HostFileExists(home->At(requestList)));
  EXPECT_EQ(std::vector<std::string>{"ABC.OLR,ANNA KOVACS,11-30-2026"},
            Lines("USEROFRL.DAT"));
  EXPECT_FALSE(HostFileExists(home->At("USEROFRL.TMP")));
  EXPECT_EQ(1, App(door).requestMode);
}

TEST_F(OfflineMenuTest, NoOfflineCdChosenEndsTheEntry) {
  // "M" keeps the earlier choice, here the on-line CD: no request pass.
  App(door).selectedCd = 1;
  ASSERT_TRUE(Menu("Y\rM\r"));
  EXPECT_EQ(0, App(door).requestMode);
  EXPECT_EQ(1, App(door).selectedCd);
  EXPECT_EQ("DL", App(door).cd.state);
  EXPECT_EQ("Online CD", App(door).cd.name);
}

using FastRequestTest = OfflineFixture;

TEST_F(FastRequestTest, TypedNamesFoundMissingAndOverTheAllowance) {
  InRequestPass();
  ASSERT_TRUE(
      Fast("file01.zip\rnothere.zip\r..\rEXACT.ZIP\rfile02.zip\r m \r"));
  const std::string sent = Sent();
  EXPECT_NE(sent.find("FAST OL FREQ FROM Games"), std::string::npos);
  EXPECT_NE(sent.find("<M>ain, File Name: "), std::string::npos);
  EXPECT_NE(sent.find("FILE01.ZIP OK."), std::string::npos) << sent;
  EXPECT_NE(sent.find("NOTHERE.ZIP File Not Found."), std::string::npos);
  EXPECT_NE(sent.find(".. File Not Found."), std::string::npos);
  EXPECT_NE(sent.find("EXACT.ZIP OK."), std::string::npos);
  EXPECT_NE(sent.find("Total Bytes for DL < 12000> exceeded Remaining "
                      "Bytes < 10000>"),
            std::string::npos)
      << sent;
  EXPECT_EQ((std::vector<std::string>{RequestLine("FILE01.ZIP"),
                                      RequestLine("EXACT.ZIP")}),
            Lines(requestList));
  const DoorState& app = App(door);
  // A mark that the pass has recorded something, not a count: two files were taken and it is still
  // 1.
  EXPECT_EQ(1, app.requestsMade);
  EXPECT_EQ(10000, app.bytesTagged);
  // The pass is filed by the request flow, not by the form.
  EXPECT_FALSE(HostFileExists(home->At("USEROFRL.DAT")));
}

// A total equal to the allowance passes and only a greater one is refused: 1000 + 9000 = 10000 is
// recorded, 1001 + 9000 = 10001 is not. After a refusal neither the list nor the byte count may
// move. The third case has an allowance far above the file's size, so only the time limit can stop
// it.
TEST_F(FastRequestTest, LimitsAreStrict) {
  struct Case {
    const char* name;
    long allowance;
    long bytesBefore;
    const char* keys;
    std::vector<std::string> lines;
    long bytesAfter;
    const char* message;
  } const cases[] = {
      {"exactly the allowance",
       10000,
       1000,
       "exact.zip\r\r",
       {"EXACT.ZIP"},
       10000,
       "EXACT.ZIP OK."},
      {"one byte more",
       10000,
       1001,
       "exact.zip\r\r",
       {},
       1001,
       "Total Bytes for DL < 10001> exceeded Remaining Bytes < 10000>"},
      {"time before bytes",
       99999999,
       0,
       "long.zip\r\r",
       {},
       0,
       "Transfer Time < 50> exceeded Remaining Time < 45>"},
      {"lower-case list name",
       10000,
       0,
       "FILE02.ZIP\rM\r",
       {"FILE02.ZIP"},
       2000,
       "FILE02.ZIP OK."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    App(door).settings.byteAllowance = c.allowance;
    InRequestPass();
    App(door).bytesTagged = c.bytesBefore;
    ASSERT_TRUE(Fast(c.keys));
    EXPECT_NE(Sent().find(c.message), std::string::npos) << Sent();
    std::vector<std::string> expected;
    for (const std::string& name : c.lines)
      expected.push_back(RequestLine(name));
    EXPECT_EQ(expected, Lines(requestList));
    EXPECT_EQ(c.bytesAfter, App(door).bytesTagged);
  }
}

// The lock appears after the pass has begun, so it is met at the moment of recording. The bytes
// must not be counted when the line could not be written, or the caller would lose allowance for
// nothing.
TEST_F(FastRequestTest, LockedFilesRecordNothing) {
  InRequestPass();
  home->Write("MUOL.LOK", "busy");
  ASSERT_TRUE(Fast("FILE01.ZIP\r\r"));
  EXPECT_NE(Sent().find("Try Latter, Processing Data on other Node..."),
            std::string::npos)
      << Sent();
  EXPECT_FALSE(HostFileExists(home->At(requestList)));
  EXPECT_EQ(0, App(door).requestsMade);
  EXPECT_EQ(0, App(door).bytesTagged);
}

using RequestFormsTest = OfflineFixture;

// A key that is neither F nor S runs no form; the question that follows
// stands on a row of its own, not over the directory shown there.
TEST_F(RequestFormsTest, NoFormAsksOnAClearedRow) {
  InRequestPass();
  int row19 = 19, column1 = 1;
  PrintAt(door, "19 A directory whose text fills the row up to the end", row19,
          column1, 7, 0);
  // Set to the opposite of the expected result, here and in the tests below, so the check shows
  // that RunRequestForms really returned a value.
  bool again = true;
  ASSERT_TRUE(Run("\rN\r", [&] { again = RunRequestForms(door); }));
  EXPECT_FALSE(again);
  const std::string row = ScreenRowText(door.screen, 19);
  EXPECT_EQ(0u, row.find("More Requests ? N")) << row;
  // Blank up to the minutes left at column 62.
  EXPECT_EQ(std::string(44, ' '), row.substr(17, 44)) << row;
}

TEST_F(RequestFormsTest, NoMoreRequestsFilesThePass) {
  InRequestPass();
  bool again = true;
  // F picks the fast form, the empty name after the two files leaves it, and N ends the pass,
  // which files the list and resets the counters and the chosen CD.
  ASSERT_TRUE(Run("F\rFILE01.ZIP\rfile02.zip\r\rN\r",
                  [&] { again = RunRequestForms(door); }));
  EXPECT_FALSE(again);
  EXPECT_NE(Sent().find("<F>ast or <S>tandard FREQ : "), std::string::npos);
  EXPECT_NE(Sent().find("More Requests ? "), std::string::npos);
  EXPECT_EQ((std::vector<std::string>{RequestLine("FILE01.ZIP"),
                                      RequestLine("FILE02.ZIP")}),
            Lines(requestList));
  EXPECT_EQ(std::vector<std::string>{requestList + ",JOHN DOE,12-22-2026"},
            Lines("USEROFRL.DAT"));
  const DoorState& app = App(door);
  EXPECT_EQ(1, app.fastRequest);
  EXPECT_EQ(0, app.requestsMade);
  EXPECT_EQ(0, app.bytesTagged);
  EXPECT_EQ(0, app.selectedCd);
}

// A caller's name with commas (DOOR.SYS holds it whole) is filed with
// ";" for each comma, the one form the door and the server both write, so
// the record keeps its three fields.
TEST_F(RequestFormsTest, NameWithCommasKeepsTheRecordsFields) {
  // Changed after SetUp, so the request list keeps the name made from JOHN DOE. With its five
  // commas left in, the record would split into eight fields instead of three.
  door.caller.userName = "Evil,X,1,2,PW,255";
  InRequestPass();
  ASSERT_TRUE(Run("F\rFILE01.ZIP\r\rN\r", [&] { RunRequestForms(door); }));
  const std::vector<std::string> filed = Lines("USEROFRL.DAT");
  ASSERT_EQ(1u, filed.size());
  EXPECT_EQ(requestList + ",Evil;X;1;2;PW;255,12-22-2026", filed[0]);
  EXPECT_EQ(3u, RecordFields(filed[0]).size());
}

TEST_F(RequestFormsTest, APassFiledAlreadyIsNotFiledTwice) {
  InRequestPass();
  home->Write(requestList, RequestLine("FILE01.ZIP") + "\r\n");
  home->Write("USEROFRL.DAT", requestList + ",JOHN DOE,12-22-2026\r\n");
  // Marks the pass as having recorded something, since a pass without requests is not filed and
  // would leave USEROFRL.DAT unchanged for another reason.
  App(door).requestsMade = 1;
  EndRequestPass(door);
  EXPECT_EQ(std::vector<std::string>{requestList + ",JOHN DOE,12-22-2026"},
            Lines("USEROFRL.DAT"));
  EXPECT_EQ(0, App(door).requestsMade);
}

TEST_F(RequestFormsTest, NothingRequestedFilesNothing) {
  InRequestPass();
  // A byte count left standing must be cleared at the end even though the pass has nothing to
  // file.
  App(door).bytesTagged = 5;
  bool again = true;
  ASSERT_TRUE(
      Run("F\rnothere.zip\r\rN\r", [&] { again = RunRequestForms(door); }));
  EXPECT_FALSE(again);
  EXPECT_FALSE(HostFileExists(home->At("USEROFRL.DAT")));
  EXPECT_FALSE(HostFileExists(home->At(requestList)));
  EXPECT_EQ(0, App(door).bytesTagged);
  EXPECT_EQ(0, App(door).selectedCd);
}

TEST_F(RequestFormsTest, MoreRequestsChoosesTheNextCd) {
  InRequestPass();
  bool again = false;
  // After Y the next key answers the CD list, and true tells the caller of RunRequestForms to go
  // round again with that CD.
  ASSERT_TRUE(
      Run("F\rFILE01.ZIP\r\rY\r2\r", [&] { again = RunRequestForms(door); }));
  EXPECT_TRUE(again);
  const DoorState& app = App(door);
  EXPECT_EQ(2, app.selectedCd);
  EXPECT_EQ("DL", app.cd.state);
  // The pass goes on: nothing filed yet, the bytes still counted.
  EXPECT_EQ(1, app.requestsMade);
  EXPECT_EQ(1000, app.bytesTagged);
  EXPECT_FALSE(HostFileExists(home->At("USEROFRL.DAT")));
}

TEST_F(RequestFormsTest, StandardFormTagsInTheBrowser) {
  InRequestPass();
  // "S": the browser in request mode; "T" and letter A record FILE01.ZIP,
  // "M" leaves the list.
  bool again = true;
  ASSERT_TRUE(Run("S\rT\rA\rM\rN\r", [&] { again = RunRequestForms(door); }));
  EXPECT_FALSE(again);
  EXPECT_EQ(0, App(door).fastRequest);
  EXPECT_EQ(std::vector<std::string>{RequestLine("FILE01.ZIP")},
            Lines(requestList));
  EXPECT_EQ(std::vector<std::string>{requestList + ",JOHN DOE,12-22-2026"},
            Lines("USEROFRL.DAT"));
}

// The pass is closed even though its record could not be written: the counters and the CD are
// reset and the error log names the list. A list left like this gets its record at a later entry,
// as KeptListWithoutItsRecordIsFiledOnce shows.
TEST_F(RequestFormsTest, LockedAtTheEndLeavesTheListUnfiledAndLogged) {
  InRequestPass();
  App(door).requestsMade = 1;
  home->Write("MUOL.LOK", "busy");
  EndRequestPass(door);
  EXPECT_FALSE(HostFileExists(home->At("USEROFRL.DAT")));
  // The node's two-digit number is put into the log's name, so the ERROR.LOG of the settings
  // becomes ERROR01.LOG.
  const std::vector<std::string> log = Lines("ERROR01.LOG");
  ASSERT_EQ(1u, log.size());
  EXPECT_NE(log[0].find("Request " + requestList + " not filed"),
            std::string::npos)
      << log[0];
  EXPECT_EQ(0, App(door).requestsMade);
  EXPECT_EQ(0, App(door).selectedCd);
}

}  // namespace
}  // namespace keld
