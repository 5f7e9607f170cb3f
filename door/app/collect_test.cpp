#include "door/app/collect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/serial_device.h"
#include "common/host/test_dir.h"
#include "common/host/test_pty.h"
#include "common/requests/requests.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string ReadText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  ReadLineFile(path, lines);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A board in a temporary directory: the home directory K:\BOARD, the
// caller JOHN DOE with his delivery directory K:\BOARD\<code>.  The
// Zmodem sender is a stand-in that copies its last argument into RECEIVED
// and fails (exit 1) for names holding "FAIL".
struct CollectTest : ::testing::Test {
  void SetUp() override {
    savedCwd = std::filesystem::current_path();
    board = root.MakeDir("BOARD");
    received = root.MakeDir("RECEIVED");
    sender = root.Write("sender.sh",
                        "#!/bin/sh\nfor f; do :; done\n"
                        "printf '%s\\n' \"$f\" >> " +
                            root.At("sender.log") + "\ncp \"$f\" " + received +
                            "/ || exit 2\n"
                            "case \"$f\" in *FAIL*) exit 1;; esac\nexit 0\n");
    chmod(sender.c_str(), 0755);
    WriteHostCfg("ZMODEM=" + sender + "\n");
    MakeDoor(door);
    code = App(door).callerCode;
    delivery = root.MakeDir("BOARD/" + code);
    std::filesystem::current_path(board);
  }
  void TearDown() override { std::filesystem::current_path(savedCwd); }

  void WriteHostCfg(const std::string& extra) {
    root.Write("BOARD/HOST.CFG", "K=" + root.path + "\n" + extra);
  }

  // A remote caller at 14400 (1440 bytes a second) with 45 minutes left.
  void MakeDoor(Door& d) {
    MakeTestDoor(d, true);
    d.homeDir = board;
    ASSERT_TRUE(LoadHostSettings(board, d.host, nullptr));
    d.caller.connectSpeed = 14400;
    DoorState& app = App(d);
    app.settings.homeDir = "K:\\BOARD";
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERRORS.LOG";
    app.settings.byteAllowance = 1000000;
    app.nodeDir = "\\NODE01";
    app.callerCode = CallerCode(d.caller.userName);
  }

  // The DOS path the server lists for a delivered file.
  std::string Listed(const std::string& name) {
    return "K:\\BOARD\\" + code + "\\" + name;
  }
  std::string Delivered(const std::string& name, const std::string& data) {
    return root.Write("BOARD/" + code + "/" + name, data);
  }
  void WriteWaitingList(const std::vector<std::string>& paths) {
    ASSERT_TRUE(WriteLineFile(WaitingList(), paths));
  }
  void WriteWaitingRecords(bool others) {
    std::vector<std::string> lines = {"JOHN DOE," + code + ".OK,12-20-2026"};
    if (others) lines.insert(lines.begin(), "ANN SMITH,1A2B.OK,12-19-2026");
    ASSERT_TRUE(WriteLineFile(board + "/WAITREQF.DAT", lines));
  }
  std::string WaitingList() { return board + "/" + code + ".OK"; }
  std::string WorkCopy() { return board + "/" + code + ".OKT"; }
  std::string InDelivery(const std::string& name) {
    return delivery + "/" + name;
  }

  void Answer(const std::string& key) {
    InjectLocalKeys(door.console, key + "\r");
    CollectRequestedFiles(door);
  }

  std::vector<std::string> ActivityLog() {
    return Lines(board + "/KELD01.LOG");
  }
  std::vector<std::string> ErrorLog() { return Lines(board + "/ERRORS01.LOG"); }
  std::vector<std::string> SenderRuns() { return Lines(root.At("sender.log")); }
  bool Received(const std::string& name) {
    return HostFileExists(received + "/" + name);
  }
  std::string Shown() { return PlainText(Sent(door)); }

  TestDir root;
  std::string board, received, sender, code, delivery;
  std::filesystem::path savedCwd;
  Door door;
};

// Another node collecting for its caller at the same moment has its own
// temporary: this collection neither reads nor removes it.
TEST_F(CollectTest, AnotherNodesTemporaryIsLeftAlone) {
  Delivered("GAME.ZIP", "zip bytes");
  Delivered("README.TXT", "read me\r\n");
  WriteWaitingList({Listed("GAME.ZIP"), Listed("README.TXT")});
  WriteWaitingRecords(true);
  const std::vector<std::string> foreign = {"K:\\BOARD\\1A2B\\OTHER.ZIP"};
  ASSERT_TRUE(WriteLineFile(board + "/OKT.TMP", foreign));
  ASSERT_TRUE(WriteLineFile(board + "/1A2B.OKT.TMP", foreign));

  Answer("y");

  EXPECT_EQ("zip bytes", ReadText(received + "/GAME.ZIP"));
  EXPECT_EQ("read me\r\n", ReadText(received + "/README.TXT"));
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_FALSE(HostFileExists(WorkCopy() + ".TMP"));
  EXPECT_EQ(foreign, Lines(board + "/OKT.TMP"));
  EXPECT_EQ(foreign, Lines(board + "/1A2B.OKT.TMP"));
  EXPECT_TRUE(ErrorLog().empty());
}

TEST_F(CollectTest, EveryFileSentDeletedAndTheRecordGone) {
  Delivered("GAME.ZIP", "zip bytes");
  Delivered("README.TXT", "read me\r\n");
  WriteWaitingList({Listed("GAME.ZIP"), Listed("README.TXT")});
  WriteWaitingRecords(true);

  Answer("y");

  EXPECT_EQ("zip bytes", ReadText(received + "/GAME.ZIP"));
  EXPECT_EQ("read me\r\n", ReadText(received + "/README.TXT"));
  EXPECT_FALSE(HostFileExists(InDelivery("GAME.ZIP")));
  EXPECT_FALSE(HostFileExists(InDelivery("README.TXT")));
  EXPECT_TRUE(HostDirectoryExists(delivery));  // the directory stays
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_FALSE(HostFileExists(board + "/OKT.TMP"));
  EXPECT_EQ((std::vector<std::string>{"ANN SMITH,1A2B.OK,12-19-2026"}),
            Lines(board + "/WAITREQF.DAT"));
  EXPECT_EQ(
      (std::vector<std::string>{
          "$ 12-22-2026 10:00:00 KELD v1.53, ReqFile DL: " + Listed("GAME.ZIP"),
          "$ 12-22-2026 10:00:00 KELD v1.53, ReqFile DL: " +
              Listed("README.TXT")}),
      ActivityLog());
  EXPECT_EQ(1000000 - 9 - 9, App(door).settings.byteAllowance);
  const std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, "Do you want DownLoad Requested Files ? "));
  EXPECT_TRUE(Contains(
      shown, "Starting Zmodem DownLoad of " + Listed("GAME.ZIP") + " ..."));
  EXPECT_FALSE(Contains(shown, "Don't forget"));
  EXPECT_FALSE(Contains(shown, "Stay tuned"));
  EXPECT_TRUE(ErrorLog().empty());
}

TEST_F(CollectTest, TheLastWaitingRecordDeletesWaitingFile) {
  Delivered("A.TXT", "a");
  WriteWaitingList({Listed("A.TXT")});
  WriteWaitingRecords(false);
  Answer("Y");
  EXPECT_TRUE(Received("A.TXT"));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
  EXPECT_FALSE(HostFileExists(WaitingList()));
}

TEST_F(CollectTest, FileOfExactlyTheAllowanceSentTheNextRefused) {
  Delivered("EXACT.ZIP", std::string(500, 'x'));
  Delivered("NEXT.ZIP", "12345");
  Delivered("EMPTY.TXT", "");
  WriteWaitingList(
      {Listed("EXACT.ZIP"), Listed("NEXT.ZIP"), Listed("EMPTY.TXT")});
  WriteWaitingRecords(false);
  App(door).settings.byteAllowance = 500;

  Answer("Y");

  EXPECT_TRUE(Received("EXACT.ZIP"));
  EXPECT_FALSE(HostFileExists(InDelivery("EXACT.ZIP")));
  EXPECT_EQ(0, App(door).settings.byteAllowance);
  EXPECT_TRUE(Contains(Shown(),
                       "Size of this File < 5> exceeded Remaining Bytes < 0>"));
  EXPECT_FALSE(Received("NEXT.ZIP"));
  EXPECT_EQ("12345", ReadText(InDelivery("NEXT.ZIP")));
  // An empty file passes the limit at 0.
  EXPECT_TRUE(Received("EMPTY.TXT"));
  EXPECT_EQ((std::vector<std::string>{Listed("NEXT.ZIP")}),
            Lines(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_TRUE(Contains(Shown(), "Don't forget to DL your FILES next time..."));
  // Something is left: the caller's record stays.
  EXPECT_EQ(1u, Lines(board + "/WAITREQF.DAT").size());
}

TEST_F(CollectTest, FileTooLongForTheTimeLeftStaysListed) {
  // 1440 bytes a second: 3 minutes are 259200 bytes; 45 minutes are left.
  Delivered("BIG.ZIP", std::string(46 * 86400, 'b'));
  Delivered("SMALL.ZIP", "s");
  WriteWaitingList({Listed("BIG.ZIP"), Listed("SMALL.ZIP")});
  WriteWaitingRecords(false);
  Answer("Y");
  EXPECT_TRUE(
      Contains(Shown(), "Transfer Time < 46> exceeded Remaining Time < 45>"));
  EXPECT_FALSE(Received("BIG.ZIP"));
  EXPECT_TRUE(HostFileExists(InDelivery("BIG.ZIP")));
  EXPECT_TRUE(Received("SMALL.ZIP"));
  EXPECT_EQ((std::vector<std::string>{Listed("BIG.ZIP")}),
            Lines(WaitingList()));
}

TEST_F(CollectTest, DoorClosedBetweenFilesKeepsWhatWasNotSent) {
  // Less than a minute left: the refusal's wait uses it up, and the next
  // text ends the call from inside the collection.
  SetClock(door.clock, 2026, 12, 22, 10, 44, 58);
  Delivered("FIRST.ZIP", "1");
  Delivered("BIG.ZIP", std::string(200000, 'b'));
  Delivered("THIRD.ZIP", "3");
  WriteWaitingList(
      {Listed("FIRST.ZIP"), Listed("BIG.ZIP"), Listed("THIRD.ZIP")});
  WriteWaitingRecords(false);
  InjectLocalKeys(door.console, "Y\r");
  EXPECT_THROW(CollectRequestedFiles(door), ProgramEnd);
  EXPECT_TRUE(Received("FIRST.ZIP"));
  EXPECT_FALSE(Received("THIRD.ZIP"));
  EXPECT_EQ((std::vector<std::string>{Listed("BIG.ZIP"), Listed("THIRD.ZIP")}),
            Lines(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_EQ(1u, Lines(board + "/WAITREQF.DAT").size());
}

TEST_F(CollectTest, FailedSendStaysListedAndOnDisk) {
  Delivered("FAIL.ZIP", "f");
  Delivered("GOOD.ZIP", "g");
  WriteWaitingList({Listed("FAIL.ZIP"), Listed("GOOD.ZIP")});
  WriteWaitingRecords(false);
  Answer("Y");
  EXPECT_EQ("f", ReadText(InDelivery("FAIL.ZIP")));
  EXPECT_FALSE(HostFileExists(InDelivery("GOOD.ZIP")));
  EXPECT_EQ((std::vector<std::string>{Listed("FAIL.ZIP")}),
            Lines(WaitingList()));
  EXPECT_EQ(1000000 - 1, App(door).settings.byteAllowance);
  ASSERT_EQ(1u, ActivityLog().size());
  EXPECT_TRUE(Contains(ActivityLog()[0], Listed("GOOD.ZIP")));
  const std::vector<std::string> errors = ErrorLog();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0u, errors[0].find("! 12-22-2026 10:00:00 KELD v1.53: ReqFile DL "
                               "failed: " +
                               Listed("FAIL.ZIP") + " ("))
      << errors[0];
}

TEST_F(CollectTest, MissingFileIsTakenOffWithoutATransfer) {
  Delivered("HERE.TXT", "h");
  WriteWaitingList({Listed("GONE.TXT"), Listed("HERE.TXT")});
  WriteWaitingRecords(false);
  Answer("Y");
  EXPECT_EQ((std::vector<std::string>{InDelivery("HERE.TXT")}), SenderRuns());
  EXPECT_TRUE(Received("HERE.TXT"));
  EXPECT_EQ((std::vector<std::string>{"! 12-22-2026 10:00:00 KELD v1.53: " +
                                      Listed("GONE.TXT") + " Not Exist."}),
            ErrorLog());
  EXPECT_EQ(1u, ActivityLog().size());
  // Nothing is left: the list and the record are gone.
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
}

// Paths that do not lie directly in the caller's delivery directory.
struct OutsideCase {
  const char* name;
  const char* listedTail;  // after "K:\"
};

const OutsideCase kOutside[] = {
    {"home directory", "BOARD\\KELD.CFG"},
    {"another caller", "BOARD\\1A2B\\KELD.CFG"},
    {"climbing out", "BOARD\\CODE\\..\\KELD.CFG"},
    {"below the delivery directory", "BOARD\\CODE\\SUB\\KELD.CFG"},
};

std::string OutsidePath(const OutsideCase& c, const std::string& code) {
  std::string tail = c.listedTail;
  size_t at = tail.find("CODE");
  if (at != std::string::npos) tail.replace(at, 4, code);
  return "K:\\" + tail;
}

// The server's note of the files that were not on their disc is shown,
// not sent: its lines on the screen (an "@" in them is no code), the note
// deleted as a sent file is, the allowance untouched.  Declining shows it
// too.
TEST_F(CollectTest, TheNoteOfFilesNotOnTheDiscIsShownNotSent) {
  for (const char* answer : {"y", "n"}) {
    SCOPED_TRACE(answer);
    MakeDoor(door);
    std::filesystem::remove(received + "/GAME.ZIP");
    Delivered("GAME.ZIP", "zip bytes");
    Delivered(kNotOnDiscNote,
              "GAMES\\GONE.ZIP was not on the CD GAMES.\r\n"
              "MAIL\\ME@X0F.TXT was not on the CD GAMES.\r\n");
    WriteWaitingList({Listed(kNotOnDiscNote), Listed("GAME.ZIP")});
    WriteWaitingRecords(false);

    Answer(answer);

    const std::string shown = Shown();
    EXPECT_TRUE(Contains(shown, "GAMES\\GONE.ZIP was not on the CD GAMES."))
        << shown;
    EXPECT_TRUE(Contains(shown, "MAIL\\ME@X0F.TXT was not on the CD GAMES."));
    EXPECT_FALSE(Contains(shown, "DownLoad of " + Listed(kNotOnDiscNote)));
    EXPECT_FALSE(Received(kNotOnDiscNote));
    EXPECT_FALSE(HostFileExists(InDelivery(kNotOnDiscNote)));
    EXPECT_EQ(answer[0] == 'y', Received("GAME.ZIP"));
    EXPECT_EQ(answer[0] == 'y' ? 1000000 - 9 : 1000000,
              App(door).settings.byteAllowance);
    EXPECT_FALSE(HostFileExists(WaitingList()));
    EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
    EXPECT_TRUE(ErrorLog().empty());
  }
}

TEST_F(CollectTest, PathsOutsideTheDeliveryDirectoryAreNeverTouched) {
  for (const char* answer : {"Y", "N"}) {
    for (const OutsideCase& c : kOutside) {
      SCOPED_TRACE(std::string(answer) + ": " + c.name);
      const std::string listed = OutsidePath(c, code);
      std::string tail = c.listedTail;
      tail = tail.substr(0, tail.rfind('\\'));
      for (char& ch : tail)
        if (ch == '\\') ch = '/';
      size_t at = tail.find("CODE");
      if (at != std::string::npos) tail.replace(at, 4, code);
      const std::string target = root.Write(tail + "/KELD.CFG", "keep me");
      Delivered("OK.TXT", "ok");
      WriteWaitingList({listed, Listed("OK.TXT")});
      WriteWaitingRecords(false);
      std::filesystem::remove(root.At("sender.log"));

      Answer(answer);

      EXPECT_EQ("keep me", ReadText(target));
      EXPECT_FALSE(HostFileExists(InDelivery("OK.TXT")));
      for (const std::string& run : SenderRuns())
        EXPECT_TRUE(Contains(run, "/OK.TXT")) << run;
      EXPECT_FALSE(HostFileExists(WaitingList()));
      EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
      ASSERT_FALSE(ErrorLog().empty());
      EXPECT_TRUE(Contains(ErrorLog().back(), listed + " not in K:\\BOARD\\" +
                                                  code + ", left alone."));
    }
  }
}

TEST_F(CollectTest, DecliningDeletesEveryListedFileTheListAndTheRecord) {
  Delivered("A.ZIP", "a");
  Delivered("B.ZIP", "b");
  WriteWaitingList({Listed("A.ZIP"), Listed("B.ZIP"), Listed("GONE.ZIP")});
  WriteWaitingRecords(true);
  ASSERT_TRUE(WriteLineFile(WorkCopy(), {Listed("OLD.ZIP")}));

  Answer("N");

  EXPECT_TRUE(Contains(Shown(),
                       "OK, in that case, wait until DELETING "
                       "Requested Files..."));
  EXPECT_FALSE(HostFileExists(InDelivery("A.ZIP")));
  EXPECT_FALSE(HostFileExists(InDelivery("B.ZIP")));
  EXPECT_TRUE(HostDirectoryExists(delivery));
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_EQ((std::vector<std::string>{"ANN SMITH,1A2B.OK,12-19-2026"}),
            Lines(board + "/WAITREQF.DAT"));
  EXPECT_TRUE(SenderRuns().empty());
  EXPECT_TRUE(ActivityLog().empty());
}

TEST_F(CollectTest, AnyAnswerButYDeclines) {
  Delivered("A.ZIP", "a");
  WriteWaitingList({Listed("A.ZIP")});
  WriteWaitingRecords(false);
  Answer("");
  EXPECT_FALSE(HostFileExists(InDelivery("A.ZIP")));
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
}

TEST_F(CollectTest, DecliningWhileTheFilesAreBusyChangesNothing) {
  for (const char* lock :
       {"MUOL.LOK", "WAITREQF.NEW", "USEROFRL.TMP", "CODE.OKT"}) {
    SCOPED_TRACE(lock);
    Delivered("A.ZIP", "a");
    WriteWaitingList({Listed("A.ZIP")});
    WriteWaitingRecords(false);
    root.Write(std::string("BOARD/") + lock, "");
    Sent(door).clear();

    Answer("N");

    EXPECT_TRUE(Contains(Shown(),
                         "Try Latter, Processing Data on other "
                         "Node..."));
    EXPECT_FALSE(Contains(Shown(), "DELETING"));
    EXPECT_EQ("a", ReadText(InDelivery("A.ZIP")));
    EXPECT_EQ((std::vector<std::string>{Listed("A.ZIP")}),
              Lines(WaitingList()));
    EXPECT_EQ(1u, Lines(board + "/WAITREQF.DAT").size());
    std::filesystem::remove(board + "/" + lock);
  }
}

TEST_F(CollectTest, LeftoverWorkCopyIsRebuiltFromTheWaitingList) {
  Delivered("KEEP.ZIP", "12345");
  Delivered("SENT.ZIP", "s");
  WriteWaitingList({Listed("KEEP.ZIP"), Listed("SENT.ZIP")});
  WriteWaitingRecords(false);
  ASSERT_TRUE(WriteLineFile(WorkCopy(), {Listed("OLD.ZIP"), "junk"}));
  App(door).settings.byteAllowance = 1;
  Answer("Y");
  EXPECT_EQ((std::vector<std::string>{Listed("KEEP.ZIP")}),
            Lines(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_TRUE(Received("SENT.ZIP"));
}

TEST_F(CollectTest, StaleWaitingLockIsTakenOverAtTheEnd) {
  Delivered("A.ZIP", "a");
  WriteWaitingList({Listed("A.ZIP")});
  WriteWaitingRecords(true);
  const std::string lock = root.Write("BOARD/WAITREQF.NEW", "");
  FileStamp old;
  old.seconds = time(nullptr) - kStaleLockSeconds - 60;
  ASSERT_TRUE(SetFileStamp(lock, old));
  Answer("Y");
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_EQ((std::vector<std::string>{"ANN SMITH,1A2B.OK,12-19-2026"}),
            Lines(board + "/WAITREQF.DAT"));
  ASSERT_EQ(1u, ErrorLog().size());
  EXPECT_TRUE(Contains(ErrorLog()[0], "WAITREQF.NEW")) << ErrorLog()[0];
}

// ---- The work copy as the lock against the server --------------------------

// The server's take of MUOL.LOK (every caller's work copy counts), tried
// once without waiting.
bool ServerTakesItsLock(const std::string& home) {
  Clock clock;
  SetClock(clock, 2026, 12, 22, 10, 0, 0);
  LockWait wait;
  wait.clock = &clock;
  wait.log = [](const std::string&) {};
  wait.workCopies = true;
  wait.waitMs = 0;
  return TakeLockFile(home, kServerLock, wait);
}

// The server lists a file it has delivered while it holds MUOL.LOK.  A
// collection started meanwhile would send the old list and then rename its
// work copy over the new one, or delete it: the door waits for the lock
// and, when it stays, changes nothing.
TEST_F(CollectTest, CollectionWaitsForTheServersLock) {
  Delivered("OLD.ZIP", "o");
  WriteWaitingList({Listed("OLD.ZIP")});
  WriteWaitingRecords(false);
  // Should the door send anything now, the sender does what the server may
  // do under its lock at that moment: list the file it has delivered.
  Delivered("NEW.ZIP", "n");
  const std::string newLine = root.Write("NEWLINE", Listed("NEW.ZIP") + "\r\n");
  root.Write("sender.sh", "#!/bin/sh\nfor f; do :; done\nif [ -f " + newLine +
                              " ]; then cat " + newLine + " >> " +
                              WaitingList() + "; rm " + newLine +
                              "; fi\ncp \"$f\" " + received + "/ || exit 2\n");
  chmod(sender.c_str(), 0755);
  root.Write("BOARD/MUOL.LOK", "");
  const int64_t asked = ClockNowMs(door.clock);

  EXPECT_NO_THROW(Answer("Y"));

  EXPECT_TRUE(Contains(Shown(), "Try Latter, Processing Data on other Node..."))
      << Shown();
  EXPECT_FALSE(Contains(Shown(), "Starting Zmodem"));
  EXPECT_GE(ClockNowMs(door.clock) - asked, kLockWaitMs);
  EXPECT_FALSE(Received("OLD.ZIP"));
  EXPECT_EQ((std::vector<std::string>{Listed("OLD.ZIP")}),
            Lines(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));

  // The server lists its file and lets go: the next collection sends both.
  ASSERT_TRUE(AppendWaitingPath(board, code, Listed("NEW.ZIP")));
  std::filesystem::remove(newLine);
  ASSERT_TRUE(ReleaseLockFile(board, kServerLock));
  Sent(door).clear();
  Answer("Y");
  EXPECT_TRUE(Received("OLD.ZIP"));
  EXPECT_TRUE(Received("NEW.ZIP"));
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
}

// While a file is sent the work copy must count as a lock for the server:
// it carries the time it was made, never the stamp of the (old) waiting
// list, which would make it stale from the start.
TEST_F(CollectTest, WorkCopyIsAFreshLockWhileTheFilesAreSent) {
  Delivered("A.ZIP", "a");
  WriteWaitingList({Listed("A.ZIP")});
  WriteWaitingRecords(false);
  FileStamp old;
  old.seconds = time(nullptr) - 2 * kStaleLockSeconds;
  ASSERT_TRUE(SetFileStamp(WaitingList(), old));
  const std::string stamps = root.At("stamps");
  root.Write("sender.sh", "#!/bin/sh\nfor f; do :; done\nstat -c %Y " +
                              WorkCopy() + " >> " + stamps + "\ncp \"$f\" " +
                              received + "/\n");
  chmod(sender.c_str(), 0755);

  Answer("Y");

  EXPECT_TRUE(Received("A.ZIP"));
  const std::vector<std::string> seen = Lines(stamps);
  ASSERT_EQ(1u, seen.size());
  EXPECT_LT(static_cast<double>(time(nullptr)) - NumericValue(seen[0]),
            kStaleLockSeconds)
      << seen[0];
  EXPECT_FALSE(HostFileExists(WorkCopy()));
}

// Declining: from the moment the door reads the waiting list until it has
// deleted it, the server cannot take its lock, so a file it delivers then
// goes into a new list instead of one about to be deleted.  The test's
// side runs at the moment the door reads the list.
TEST_F(CollectTest, DecliningHoldsOffTheServerUntilTheListIsGone) {
  Delivered("A.ZIP", "a");
  WriteWaitingRecords(false);
  WriteWaitingList({Listed("A.ZIP")});
  bool met = false, serverTook = false;
  const std::string list = WaitingList();
  SetFileReadWatch([&](const std::string& path) {
    if (met || path != list) return;
    met = true;
    serverTook = ServerTakesItsLock(board);
    if (serverTook) ReleaseLockFile(board, kServerLock);
  });
  Answer("N");
  SetFileReadWatch({});

  ASSERT_TRUE(met);
  EXPECT_FALSE(serverTook);
  EXPECT_TRUE(Contains(Shown(), "DELETING"));
  EXPECT_FALSE(HostFileExists(InDelivery("A.ZIP")));
  EXPECT_FALSE(std::filesystem::exists(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
  // Now the server gets its lock; what it lists starts a new list.
  ASSERT_TRUE(ServerTakesItsLock(board));
  ASSERT_TRUE(AppendWaitingPath(board, code, Listed("NEW.ZIP")));
  ReleaseLockFile(board, kServerLock);
  EXPECT_EQ((std::vector<std::string>{Listed("NEW.ZIP")}),
            Lines(WaitingList()));
}

// A server that took the caller's lock over after its age (or one on
// another machine whose clock is out of step) adds a file to the waiting
// list while the collection sends: the collection takes off only what it
// sent, so the new line and its file wait for the next call.
TEST_F(CollectTest, LineAddedWhileTheFilesAreSentStaysForTheNextCall) {
  Delivered("A.ZIP", "a");
  Delivered("B.ZIP", "b");
  WriteWaitingList({Listed("A.ZIP"), Listed("B.ZIP")});
  WriteWaitingRecords(false);
  root.Write("sender.sh", "#!/bin/sh\nfor f; do :; done\ncp \"$f\" " +
                              received +
                              "/ || exit 2\n"
                              "case \"$f\" in *A.ZIP) printf new > " +
                              InDelivery("NEW.ZIP") + "; printf '%s\\r\\n' '" +
                              Listed("NEW.ZIP") + "' >> " + WaitingList() +
                              ";; esac\nexit 0\n");
  chmod(sender.c_str(), 0755);

  Answer("Y");

  EXPECT_TRUE(Received("A.ZIP"));
  EXPECT_TRUE(Received("B.ZIP"));
  EXPECT_FALSE(Received("NEW.ZIP"));
  EXPECT_EQ((std::vector<std::string>{Listed("NEW.ZIP")}),
            Lines(WaitingList()));
  EXPECT_EQ("new", ReadText(InDelivery("NEW.ZIP")));
  EXPECT_EQ(1u, Lines(board + "/WAITREQF.DAT").size());
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_TRUE(Contains(Shown(), "Don't forget to DL your FILES next time..."));
}

// The delivery directory holds what the server copied there; anything
// else is not sent: a link (wherever it leads) or a named pipe, each
// named in the error log and taken off the list, left where it is, and
// the pipe never waited on.
TEST_F(CollectTest, LinksAndPipesInTheDeliveryDirectoryAreNotSent) {
  const std::string secret = root.Write("SECRET.TXT", "not for callers");
  Delivered("OK.TXT", "ok");
  ASSERT_EQ(0, symlink(secret.c_str(), InDelivery("LINK.ZIP").c_str()));
  ASSERT_EQ(0, symlink("OK.TXT", InDelivery("SAME.TXT").c_str()));
  ASSERT_EQ(0, mkfifo(InDelivery("PIPE.ZIP").c_str(), 0644));
  WriteWaitingList({Listed("LINK.ZIP"), Listed("SAME.TXT"), Listed("PIPE.ZIP"),
                    Listed("OK.TXT")});
  WriteWaitingRecords(false);
  FifoFeeder pipe(InDelivery("PIPE.ZIP"));

  Answer("Y");

  EXPECT_FALSE(pipe.Finish()) << "the pipe was read";
  EXPECT_EQ((std::vector<std::string>{InDelivery("OK.TXT")}), SenderRuns());
  const std::vector<std::string> errors = ErrorLog();
  for (const char* name : {"LINK.ZIP", "SAME.TXT", "PIPE.ZIP"}) {
    size_t lines = 0;
    for (const std::string& line : errors)
      if (Contains(line, Listed(name) + " not sent")) ++lines;
    EXPECT_EQ(1u, lines) << name << "\n" << ReadText(board + "/ERRORS01.LOG");
  }
  EXPECT_EQ("not for callers", ReadText(secret));
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
}

TEST(RemoveSentLine, TakesOffEveryLineOfThePathOnly) {
  TestDir dir;
  const std::string work = dir.Write(
      "2E6D5.OKT",
      "K:\\B\\2E6D5\\A.ZIP   \r\nK:\\B\\2E6D5\\B.ZIP\r\n"
      "  K:\\B\\2E6D5\\A.ZIP\r\nK:\\B\\2E6D5\\a.zip\r\nK:\\B\\X\\A.ZIP\r\n");
  const std::string temp = dir.At("OKT.TMP");
  ASSERT_TRUE(RemoveSentLine(work, "K:\\B\\2E6D5\\A.ZIP ", temp));
  EXPECT_EQ("K:\\B\\2E6D5\\B.ZIP\r\nK:\\B\\2E6D5\\a.zip\r\nK:\\B\\X\\A.ZIP\r\n",
            ReadText(work));
  EXPECT_FALSE(HostFileExists(temp));
  // The last line going leaves an empty work copy, not none.
  const std::string one = dir.Write("ONE.OKT", "K:\\B\\C\\Z.ZIP\r\n");
  ASSERT_TRUE(RemoveSentLine(one, "K:\\B\\C\\Z.ZIP", temp));
  EXPECT_TRUE(HostFileExists(one));
  EXPECT_EQ("", ReadText(one));
  EXPECT_FALSE(RemoveSentLine(dir.At("NONE.OKT"), "K:\\B\\C\\Z.ZIP", temp));
  EXPECT_FALSE(HostFileExists(temp));
}

TEST(CarrierLost, LocalLogInsAndAPresentCarrierAreNotALoss) {
  TestDir dir;
  Door door;
  MakeTestDoor(door, true);
  door.homeDir = dir.path;
  App(door).settings.homeDir = dir.path;
  App(door).settings.errorLogName = "ERRORS.LOG";
  door.caller.connectSpeed = 0;
  EXPECT_FALSE(CarrierLost(door));
  door.caller.connectSpeed = 14400;
  EXPECT_FALSE(CarrierLost(door));  // no port open: the carrier counts
  EXPECT_EQ(0, door.fw.carrierLost);
  EXPECT_FALSE(HostFileExists(dir.At("ERRORS01.LOG")));
}

// ---- Over a real pseudo-terminal -------------------------------------------

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    const TestPty pty = OpenTestPty();
    master = pty.master;
    slave = pty.slavePath;
  }
  ~Pty() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

// Reads the line until `text` has come after `from` (false when the line
// ends first).
bool ReadUntil(int fd, std::string& seen, size_t from,
               const std::string& text) {
  char buffer[512];
  while (seen.find(text, from) == std::string::npos) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void RunRz(int master, const std::string& dir) {
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(3);
    int null = open("/dev/null", O_WRONLY);
    dup2(master, 0);
    dup2(master, 1);
    dup2(null, 2);
    execlp("rz", "rz", "-b", "-t", "20", static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// The caller's side: `sessions` runs of lrzsz's rz one after the other
// (each Zmodem session ends its rz); with `hangUp` the caller then waits
// for the next sender's opening and hangs up in the middle of it.
pid_t StartCaller(int master, const std::string& dir, int sessions,
                  bool hangUp) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  for (int i = 0; i < sessions; ++i) RunRz(master, dir);
  if (hangUp) {
    std::string seen;
    // The sender's opening: "rz" CR, then its first Zmodem header.
    if (!ReadUntil(master, seen, 0, "rz\r")) _exit(5);
    if (!ReadUntil(master, seen, seen.find("rz\r"), "B00")) _exit(5);
  }
  _exit(0);  // the last copy of the master closes: the line is gone
}

void StopCaller(pid_t pid) {
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The same board with lrzsz's sz as the sender (the default) on COM1, a
// pseudo-terminal whose master is the caller's side.
struct CollectPtyTest : CollectTest {
  void SetUp() override {
    CollectTest::SetUp();
    if (FindProgram("rz").empty() || FindProgram("sz").empty())
      GTEST_SKIP() << "needs lrzsz";
    ASSERT_FALSE(pty.slave.empty());
    WriteHostCfg("COM1=" + pty.slave + "\n");
    ASSERT_TRUE(LoadHostSettings(board, door.host, nullptr));
    DropTestLine(door);
    door.caller.comPortNumber = 1;
    door.caller.portSpeed = 38400;
    door.caller.connectSpeed = 38400;
    OpenCommPort(door, "", "");
    ASSERT_TRUE(door.line.open);
  }
  void TearDown() override {
    if (door.line.open) CloseCommPort(door);
    SerialClearHangupSignal();
    CollectTest::TearDown();
  }
  Pty pty;
};

TEST_F(CollectPtyTest, EveryListedFileReceivedWithRz) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  Delivered("BINARY.DAT", binary + "\r\n\x18\x18" + binary);
  Delivered("GAME.ZIP", std::string(40000, 'g'));
  Delivered("README.TXT", "read me\r\n");
  WriteWaitingList(
      {Listed("BINARY.DAT"), Listed("GAME.ZIP"), Listed("README.TXT")});
  WriteWaitingRecords(false);

  pid_t caller = StartCaller(pty.master, received, 3, false);
  InjectLocalKeys(door.console, "Y\r");
  CollectRequestedFiles(door);
  EXPECT_TRUE(CarrierPresent(door));
  StopCaller(caller);

  EXPECT_EQ(binary + "\r\n\x18\x18" + binary,
            ReadText(received + "/BINARY.DAT"));
  EXPECT_EQ(std::string(40000, 'g'), ReadText(received + "/GAME.ZIP"));
  EXPECT_EQ("read me\r\n", ReadText(received + "/README.TXT"));
  for (const char* name : {"BINARY.DAT", "GAME.ZIP", "README.TXT"})
    EXPECT_FALSE(HostFileExists(InDelivery(name))) << name;
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_FALSE(HostFileExists(board + "/WAITREQF.DAT"));
  EXPECT_EQ(3u, ActivityLog().size());
  EXPECT_EQ(0, door.fw.carrierLost);
}

TEST_F(CollectPtyTest, HangUpDuringTheSecondOfThreeKeepsItAndTheThird) {
  Delivered("FIRST.ZIP", std::string(3000, '1'));
  Delivered("SECOND.ZIP", std::string(400000, '2'));
  Delivered("THIRD.ZIP", std::string(3000, '3'));
  WriteWaitingList(
      {Listed("FIRST.ZIP"), Listed("SECOND.ZIP"), Listed("THIRD.ZIP")});
  WriteWaitingRecords(false);

  pid_t caller = StartCaller(pty.master, received, 1, true);
  pty.CloseMaster();  // the caller's process holds the only copy
  InjectLocalKeys(door.console, "Y\r");
  CollectRequestedFiles(door);
  StopCaller(caller);

  EXPECT_TRUE(Received("FIRST.ZIP"));
  EXPECT_FALSE(HostFileExists(InDelivery("FIRST.ZIP")));
  EXPECT_EQ(std::string(400000, '2'), ReadText(InDelivery("SECOND.ZIP")));
  EXPECT_EQ(std::string(3000, '3'), ReadText(InDelivery("THIRD.ZIP")));
  EXPECT_EQ(
      (std::vector<std::string>{Listed("SECOND.ZIP"), Listed("THIRD.ZIP")}),
      Lines(WaitingList()));
  EXPECT_FALSE(HostFileExists(WorkCopy()));
  EXPECT_EQ(1u, Lines(board + "/WAITREQF.DAT").size());
  EXPECT_EQ(1, door.fw.carrierLost);
  ASSERT_EQ(1u, ActivityLog().size());
  EXPECT_TRUE(Contains(ActivityLog()[0], Listed("FIRST.ZIP")));
  ASSERT_FALSE(ErrorLog().empty());
  EXPECT_TRUE(Contains(ErrorLog().back(), " KELD v1.53: User Dropped Carrier."))
      << ErrorLog().back();
}

TEST_F(CollectPtyTest, FinishWaitsWhileAnotherProgramRewritesWaitingFile) {
  Delivered("A.ZIP", "a");
  WriteWaitingList({Listed("A.ZIP")});
  WriteWaitingRecords(true);
  const std::string lock = board + "/WAITREQF.NEW";
  // The door's clock runs on while it waits; the call must not end.
  door.fw.timeEndMinute = 23 * 60 + 59;

  // The other program takes its lock once the send has begun (a door
  // meeting it before would not start), the caller receives the file, and
  // the lock goes once the door has said that it waits.
  std::thread callerSide([this, lock] {
    std::string opening;
    if (ReadUntil(pty.master, opening, 0, "Starting Zmodem DownLoad")) {
      EXPECT_TRUE(CreateNewFile(lock, ""));
    }
    RunRz(pty.master, received);
    std::string seen;
    if (ReadUntil(pty.master, seen, 0, "Stay tuned")) unlink(lock.c_str());
    char buffer[512];
    while (read(pty.master, buffer, sizeof buffer) > 0) {
    }
  });
  InjectLocalKeys(door.console, "Y\r");
  CollectRequestedFiles(door);
  CloseCommPort(door);  // ends the reader
  callerSide.join();

  EXPECT_TRUE(Received("A.ZIP"));
  EXPECT_FALSE(HostFileExists(WaitingList()));
  EXPECT_EQ((std::vector<std::string>{"ANN SMITH,1A2B.OK,12-19-2026"}),
            Lines(board + "/WAITREQF.DAT"));
}

}  // namespace
}  // namespace keld
