/*
 * Checks the operations on files that the door and the server share in one home directory: request
 * lists, request and waiting records, user totals and server logs. The fixture tests seed a
 * directory, make a few calls and compare exact file bytes; many also compare the sorted listing,
 * so a leftover lock fails them. The last test forks writers and removers that compete for the
 * same files, then checks that nothing was lost, doubled or left locked.
 */
#include "common/requests/requests.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

std::string FileText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// A directory is listed in no fixed order, so names are sorted by byte value; expected lists must
// follow that order, digits before letters.
std::vector<std::string> HomeFiles(const TestDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest builds a new fixture for each test, so clock and log never carry over. The wait
// points at this object's clock and its callback captures this, so it must not outlive the
// fixture.
struct RequestsTest : ::testing::Test {
  RequestsTest() {
    SetClock(clock, 2024, 3, 14, 10, 0, 0);
    wait.clock = &clock;
    wait.log = [this](const std::string& text) { logged.push_back(text); };
    wait.waitMs = 500;
  }
  TestDir home;
  Clock clock;
  LockWait wait;
  std::vector<std::string> logged;
};

TEST_F(RequestsTest, RequestLinesAndTheRequestRecordAreAppended) {
  RequestedFileRecord a = MakeRequestedFile(
      "305419896", "GAMES", "#:\\GAMES\\ARCADE", "PACMAN.ZIP", "03-14-2024");
  // The blank after the name is trimmed, and one backslash joins directory and name.
  RequestedFileRecord b = MakeRequestedFile(
      "305419896", "GAMES", "#:\\GAMES\\DOS", "DOOM.ZIP ", "03-14-2024");
  ASSERT_TRUE(AppendRequestLine(home.path, "2E6D5.OLR", a, wait));
  ASSERT_TRUE(AppendRequestLine(home.path, "2E6D5.OLR", b, wait));
  ASSERT_TRUE(FileRequest(home.path,
                          {"2E6D5.OLR", "Tomas Velkar", "03-14-2024"}, wait));
  EXPECT_EQ(
      "305419896,GAMES,#:\\GAMES\\ARCADE\\PACMAN.ZIP,03-14-2024\r\n"
      "305419896,GAMES,#:\\GAMES\\DOS\\DOOM.ZIP,03-14-2024\r\n",
      FileText(home.At("2E6D5.OLR")));
  EXPECT_EQ("2E6D5.OLR,Tomas Velkar,03-14-2024\r\n",
            FileText(home.At("USEROFRL.DAT")));
  EXPECT_EQ((std::vector<std::string>{"2E6D5.OLR", "USEROFRL.DAT"}),
            HomeFiles(home));
}

TEST_F(RequestsTest, AppendsWaitForTheLocksAndGiveUpWithoutWriting) {
  // Each of these names alone must hold off both kinds of append. The files are fresh, so the
  // takeover of stale locks does not apply.
  for (const char* lock :
       {"MUOL.LOK", "WAITREQF.NEW", "USEROFRL.TMP", "CODE.OKT"}) {
    TestDir dir;
    dir.Write(lock, "");
    EXPECT_FALSE(AppendRequestLine(
        dir.path, "2E6D5.OLR", {"1", "GAMES", "#:\\A.ZIP", "03-14-2024"}, wait))
        << lock;
    EXPECT_FALSE(FileRequest(dir.path,
                             {"2E6D5.OLR", "Tomas Velkar", "03-14-2024"}, wait))
        << lock;
    // The refused calls neither removed the lock nor left one of their own, and created no data
    // file.
    EXPECT_EQ(std::vector<std::string>{lock}, HomeFiles(dir));
  }
}

TEST_F(RequestsTest, AnotherCallersDownloadDoesNotStallTheDoor) {
  // ABC12.OKT differs from the blocking CODE.OKT only in its base name and must not be taken for a
  // lock.
  home.Write("ABC12.OKT", "C:\\KELD\\ABC12\\A.ZIP\r\n");
  home.Write("USEROFRL.DAT", "A.OLR,Ann Ash,01-01-2024\r\n");
  int64_t start = ClockNowMs(clock);
  EXPECT_TRUE(AppendRequestLine(
      home.path, "2E6D5.OLR", {"1", "GAMES", "#:\\A.ZIP", "03-14-2024"}, wait));
  EXPECT_EQ(0, RemoveRequestRecords(home.path, "A.OLR", wait));
  EXPECT_EQ(start, ClockNowMs(clock));
  EXPECT_EQ((std::vector<std::string>{"2E6D5.OLR", "ABC12.OKT"}),
            HomeFiles(home));
}

TEST_F(RequestsTest, AppendTakesOverAStaleLock) {
  std::string stale = home.Write("MUOL.LOK", "");
  FileStamp old;
  // The stamp lies 100 seconds beyond the stale limit, counted from system time and not from the
  // fixture's clock, which is set to 2024.
  old.seconds = static_cast<int64_t>(time(nullptr)) - kStaleLockSeconds - 100;
  ASSERT_TRUE(SetFileStamp(stale, old));
  ASSERT_TRUE(FileRequest(home.path,
                          {"2E6D5.OLR", "Tomas Velkar", "03-14-2024"}, wait));
  EXPECT_EQ(1u, logged.size());
  EXPECT_EQ(std::vector<std::string>{"USEROFRL.DAT"}, HomeFiles(home));
}

TEST_F(RequestsTest, RemoveRequestRecords) {
  // For the text before, null writes no file, while "" writes an empty one, which the removal
  // deletes. A damaged line is matched by its first field alone, so "A.OLR,Ann" goes although it
  // has two fields, and "C.OLR,Cid" stays. A last line without an end gets CR LF.
  struct Case {
    const char* name;
    const char* before;  // nullptr: no USEROFRL.DAT
    const char* remove;
    const char* after;  // nullptr: no USEROFRL.DAT left
  } cases[] = {
      {"the caller's lines go, the others stay",
       "A.OLR,Ann Ash,01-01-2024\r\nB.OLR,Bob Bay,01-02-2024\r\n"
       "A.OLR,Ann Ash,01-05-2024\r\n",
       "A.OLR", "B.OLR,Bob Bay,01-02-2024\r\n"},
      {"the only record deletes the file", "A.OLR,Ann Ash,01-01-2024\r\n",
       "A.OLR", nullptr},
      {"no such record", "A.OLR,Ann Ash,01-01-2024\r\n", "Z.OLR",
       "A.OLR,Ann Ash,01-01-2024\r\n"},
      {"missing file skipped", nullptr, "A.OLR", nullptr},
      {"empty file deleted", "", "A.OLR", nullptr},
      {"fields trimmed, blank lines dropped, a lone LF read",
       "  B.OLR , Bob Bay ,01-02-2024\n\r\n\r\n", "A.OLR",
       "B.OLR,Bob Bay,01-02-2024\r\n"},
      {"damaged lines kept as they stand, unless they name the list",
       "B.OLR,Velkar,Tomas,01-02-2024\r\nC.OLR,Cid\r\nA.OLR,Ann\r\n"
       "D.OLR,Dan Dee,01-03-2024",
       "A.OLR",
       "B.OLR,Velkar,Tomas,01-02-2024\r\nC.OLR,Cid\r\n"
       "D.OLR,Dan Dee,01-03-2024\r\n"},
  };
  for (const Case& c : cases) {
    TestDir dir;
    if (c.before) dir.Write("USEROFRL.DAT", c.before);
    // The result is the size in bytes of what is left, 0 when no file remains. In the first case 6
    // + 8 + 10 characters, commas included, and CR LF make 26.
    int64_t size = RemoveRequestRecords(dir.path, c.remove, wait);
    if (c.after) {
      EXPECT_EQ(c.after, FileText(dir.At("USEROFRL.DAT"))) << c.name;
      EXPECT_EQ(static_cast<int64_t>(strlen(c.after)), size) << c.name;
      EXPECT_EQ(std::vector<std::string>{"USEROFRL.DAT"}, HomeFiles(dir))
          << c.name;
    } else {
      EXPECT_EQ(0, size) << c.name;
      EXPECT_EQ(std::vector<std::string>{}, HomeFiles(dir)) << c.name;
    }
  }
}

TEST_F(RequestsTest, RemoveRequestRecordsRefusedWhileLocked) {
  home.Write("USEROFRL.DAT", "A.OLR,Ann Ash,01-01-2024\r\n");
  home.Write("MUOL.LOK", "");
  // Refusal is -1, distinct from the 0 that means no records are left.
  EXPECT_EQ(-1, RemoveRequestRecords(home.path, "A.OLR", wait));
  EXPECT_EQ("A.OLR,Ann Ash,01-01-2024\r\n", FileText(home.At("USEROFRL.DAT")));
  EXPECT_EQ((std::vector<std::string>{"MUOL.LOK", "USEROFRL.DAT"}),
            HomeFiles(home));
}

TEST_F(RequestsTest, WithdrawRequestListTakesTheListAndItsRecords) {
  struct Case {
    const char* name;
    bool list;
    const char* before;  // nullptr: no USEROFRL.DAT
    const char* after;   // nullptr: no USEROFRL.DAT left
  } cases[] = {
      {"list and record go, the others stay", true,
       "B.OLR,Bob Bay,01-02-2024\r\nA.OLR,Ann Ash,01-01-2024\r\n",
       "B.OLR,Bob Bay,01-02-2024\r\n"},
      {"the only record deletes the file", true, "A.OLR,Ann Ash,01-01-2024\r\n",
       nullptr},
      {"a list never filed", true, nullptr, nullptr},
      {"a record without its list", false, "A.OLR,Ann Ash,01-01-2024\r\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    dir.Write("B.OLR", "1,CD,#:\\B.ZIP,01-02-2024\r\n");
    // A missing list is no failure: its record is still removed and the remaining size returned.
    if (c.list) dir.Write("A.OLR", "1,CD,#:\\A.ZIP,01-01-2024\r\n");
    if (c.before) dir.Write("USEROFRL.DAT", c.before);
    const int64_t size = WithdrawRequestList(dir.path, "A.OLR", wait);
    std::vector<std::string> left = {"B.OLR"};
    if (c.after) {
      left.push_back("USEROFRL.DAT");
      EXPECT_EQ(c.after, FileText(dir.At("USEROFRL.DAT")));
      EXPECT_EQ(static_cast<int64_t>(strlen(c.after)), size);
    } else {
      EXPECT_EQ(0, size);
    }
    EXPECT_EQ(left, HomeFiles(dir));
  }
}

TEST_F(RequestsTest, WithdrawRequestListChangesNothingWhenRefused) {
  home.Write("USEROFRL.DAT", "A.OLR,Ann Ash,01-01-2024\r\n");
  home.Write("A.OLR", "1,CD,#:\\A.ZIP,01-01-2024\r\n");
  home.Write("MUOL.LOK", "");
  EXPECT_EQ(-1, WithdrawRequestList(home.path, "A.OLR", wait));
  EXPECT_EQ((std::vector<std::string>{"A.OLR", "MUOL.LOK", "USEROFRL.DAT"}),
            HomeFiles(home));
  // A list that cannot be deleted keeps its record; the lock is given back.
  ReleaseLockFile(home.path, "MUOL.LOK");
  home.MakeDir("B.OLR");
  home.Write("USEROFRL.DAT", "B.OLR,Bob Bay,01-01-2024\r\n");
  // The record must outlast a failed deletion, here of a directory in the list's place, or the
  // list would stay without its record.
  EXPECT_EQ(-1, WithdrawRequestList(home.path, "B.OLR", wait));
  EXPECT_EQ("B.OLR,Bob Bay,01-01-2024\r\n", FileText(home.At("USEROFRL.DAT")));
  EXPECT_EQ((std::vector<std::string>{"A.OLR", "B.OLR", "USEROFRL.DAT"}),
            HomeFiles(home));
}

TEST_F(RequestsTest, RemoveWaitingRecords) {
  home.Write("WAITREQF.DAT",
             "Ann Ash,A.OK,01-01-2024\r\nTomas Velkar,2E6D5.OK,01-02-2024\r\n"
             "\r\nBob,2E6D5.OK\r\n");
  // The identifier comes without extension and is matched against the second field as 2E6D5.OK.
  // The two-field line goes as well and the blank one is dropped, leaving 8 + 5 + 10 characters
  // and CR LF, 25 bytes.
  EXPECT_EQ(25, RemoveWaitingRecords(home.path, "2E6D5", wait));
  EXPECT_EQ("Ann Ash,A.OK,01-01-2024\r\n", FileText(home.At("WAITREQF.DAT")));
  // Taking the last record deletes the file; the repeated call meets no file and also returns 0.
  EXPECT_EQ(0, RemoveWaitingRecords(home.path, "A", wait));
  EXPECT_EQ(0, RemoveWaitingRecords(home.path, "A", wait));
  EXPECT_EQ(std::vector<std::string>{}, HomeFiles(home));
  home.Write("WAITREQF.DAT", "Ann Ash,A.OK,01-01-2024\r\n");
  home.Write("USEROFRL.TMP", "");
  EXPECT_EQ(-1, RemoveWaitingRecords(home.path, "A", wait));
  EXPECT_EQ("Ann Ash,A.OK,01-01-2024\r\n", FileText(home.At("WAITREQF.DAT")));
}

TEST_F(RequestsTest, HeldRemovalsOfTheServer) {
  home.Write("MUOL.LOK", "");  // the server's own lock
  home.Write("USEROFRL.DAT",
             "A.OLR,Ann Ash,01-01-2024\r\nB.OLR,Bob Bay,01-02-2024\r\n");
  home.Write("WAITREQF.DAT", "Ann Ash,A.OK,01-01-2024\r\n");
  // The Held forms take no LockWait: the caller already owns MUOL.LOK, at which the ordinary
  // removal would give up with -1. They leave that lock in place.
  EXPECT_EQ(26, RemoveRequestRecordsHeld(home.path, "A.OLR"));
  EXPECT_EQ("B.OLR,Bob Bay,01-02-2024\r\n", FileText(home.At("USEROFRL.DAT")));
  EXPECT_EQ(0, RemoveWaitingRecordsHeld(home.path, "A"));
  EXPECT_EQ((std::vector<std::string>{"MUOL.LOK", "USEROFRL.DAT"}),
            HomeFiles(home));
}

TEST_F(RequestsTest, UserStatsStartWithTheFirstCallerAndGrow) {
  // With no USERBASE.DAT yet, the file starts with a fixed record for 2E6D5 and the caller's own
  // comes second; zero bytes leave both counters at 0.
  ASSERT_TRUE(UpdateUserStats(home.path, "Ann Ash", "A1", 0));
  EXPECT_EQ("Tomas Velkar,2E6D5,0,0\r\nAnn Ash,A1,0,0\r\n",
            FileText(home.At("USERBASE.DAT")));
  // For a caller on file, bytes raise the file count by one and the total by their number, giving
  // 1 and 1234; the zero-byte call after it changes neither.
  ASSERT_TRUE(UpdateUserStats(home.path, "Ann Ash", "A1", 1234));
  ASSERT_TRUE(UpdateUserStats(home.path, "Ann Ash", "A1", 0));
  EXPECT_EQ("Tomas Velkar,2E6D5,0,0\r\nAnn Ash,A1,1,1234\r\n",
            FileText(home.At("USERBASE.DAT")));
  // Totals beyond 32 bits and beyond seven digits stay exact integers.
  ASSERT_TRUE(UpdateUserStats(home.path, "Tomas Velkar", "2E6D5", 4000000000u));
  ASSERT_TRUE(UpdateUserStats(home.path, "Tomas Velkar", "2E6D5", 4000000000u));
  EXPECT_EQ("Tomas Velkar,2E6D5,2,8000000000\r\nAnn Ash,A1,1,1234\r\n",
            FileText(home.At("USERBASE.DAT")));
  EXPECT_EQ(std::vector<std::string>{"USERBASE.DAT"}, HomeFiles(home));
}

// A caller not yet on file is entered with the bytes but a count of 0. The comma in the name is
// stored as a semicolon, since a comma would split the record into one field too many.
TEST_F(RequestsTest, UserStatsOfANewCallerWithBytesStartAtFileCountZero) {
  ASSERT_TRUE(UpdateUserStats(home.path, "Velkar, Tomas", "B2", 500));
  EXPECT_EQ("Tomas Velkar,2E6D5,0,0\r\nVelkar; Tomas,B2,0,500\r\n",
            FileText(home.At("USERBASE.DAT")));
}

TEST_F(RequestsTest, UserStatsKeepDamagedLinesAndDropBlankOnes) {
  home.Write(
      "USERBASE.DAT",
      " Ann Ash , A1 , 2 , 10 \r\n\r\nVelkar,Tomas,2E6D5,1,5\r\nB2,x\r\n");
  // Only the matching record is updated: its fields are trimmed, 2 files become 3 and 10 bytes
  // become 15. The lines with five and two fields stay as they are.
  ASSERT_TRUE(UpdateUserStats(home.path, "Ann Ash", "A1", 5));
  EXPECT_EQ("Ann Ash,A1,3,15\r\nVelkar,Tomas,2E6D5,1,5\r\nB2,x\r\n",
            FileText(home.At("USERBASE.DAT")));
}

TEST_F(RequestsTest, ServerLogLines) {
  ASSERT_TRUE(WriteServerLog(
      home.path,
      ServerLogLine("03-14-2024", "10:00:00", "C:\\KELD\\2E6D5\\PACMAN.ZIP")));
  ASSERT_TRUE(WriteServerError(
      home.path,
      ServerErrorLine("03-14-2024", "10:00:01", "E:\\GAMES\\PACMAN.ZIP", 2)));
  EXPECT_EQ(
      "03-14-2024 10:00:00 KELSERV v1.1: File C:\\KELD\\2E6D5\\PACMAN.ZIP "
      "--> OK\r\n",
      FileText(home.At("KELSERV.LOG")));
  EXPECT_EQ(
      "03-14-2024 10:00:01 KELSERV v1.1: File E:\\GAMES\\PACMAN.ZIP ERROR: "
      "2\r\n",
      FileText(home.At("KELSERV.ERR")));
}

TEST_F(RequestsTest, WaitingPathsAreAppendedToTheWaitingList) {
  // The file name is the identifier plus .OK, the form that waiting records carry in their second
  // field.
  ASSERT_TRUE(AppendWaitingPath(home.path, "2E6D5", "C:\\KELD\\2E6D5\\A.ZIP"));
  ASSERT_TRUE(AppendWaitingPath(home.path, "2E6D5", "C:\\KELD\\2E6D5\\B.ZIP"));
  EXPECT_EQ("C:\\KELD\\2E6D5\\A.ZIP\r\nC:\\KELD\\2E6D5\\B.ZIP\r\n",
            FileText(home.At("2E6D5.OK")));
}

// ---- Many programs at once ----------------------------------------------

// Runs `body` in a child process once the parent opens the start gate
// (closes the pipe's writing end), so that all children run side by side;
// the child's exit code is 0 when the body returned true.
pid_t Spawn(const int gate[2], const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child must drop its own copy of the writing end: while a copy is open, read blocks
    // instead of reporting end of file, and the child would wait on itself.
    close(gate[1]);
    char c;
    // No byte is ever sent: read returns 0 once the gate opens, and only an interrupting signal
    // repeats the loop.
    while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
    }
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    // _exit ends the child without returning into the copied test, running exit handlers or
    // flushing stdio buffers inherited from the parent.
    _exit(ok ? 0 : 1);
  }
  return pid;
}

TEST(RequestsConcurrencyTest, ManyWritersLoseNoLineAndLeaveNoLock) {
  TestDir home;
  const int kWriters = 3;
  const int kPasses = 40;
  const int kRemovals = 10;
  const int kRounds = 40;  // rewrites by each remover
  // Records that the removers take out again, present from the start.
  std::string before;
  // Ten records of each kind exist while the removers make 40 rounds, so rounds 10 to 39 find
  // nothing to take out but still compete with the writers.
  for (int k = 0; k < kRemovals; ++k) {
    before += "DOOR" + std::to_string(k) + ".OLR,Gone,01-01-2024\r\n";
    before += "SERV" + std::to_string(k) + ".OLR,Gone,01-01-2024\r\n";
  }
  home.Write("USEROFRL.DAT", before);
  std::string waiting;
  for (int k = 0; k < kRemovals; ++k)
    waiting += "Gone,W" + std::to_string(k) + ".OK,01-01-2024\r\n";
  // No process removes STAY.OK, so its record shows whether a removal drops more than its own.
  home.Write("WAITREQF.DAT", waiting + "Stay,STAY.OK,01-01-2024\r\n");
  home.Write("KELDMAIN.ANS", "menu");

  LockWait real;  // a real clock: the processes really run side by side
  real.waitMs = 60000;
  int gate[2];
  ASSERT_EQ(0, pipe(gate));
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(Spawn(gate, [&, w] {
      std::string list = "C" + std::to_string(w) + ".OLR";
      for (int i = 0; i < kPasses; ++i) {
        RequestedFileRecord r =
            MakeRequestedFile("7", "GAMES", "#:\\DIR" + std::to_string(i),
                              "F" + std::to_string(i) + ".ZIP", "03-14-2024");
        if (!AppendRequestLine(home.path, list, r, real)) return false;
        // The names run from W0_0.OLR to W2_39.OLR, so each of the 120 records is unique and a
        // lost or doubled one shows.
        RequestRecord rec{
            "W" + std::to_string(w) + "_" + std::to_string(i) + ".OLR",
            "Writer " + std::to_string(w), "03-14-2024"};
        if (!FileRequest(home.path, rec, real)) return false;
      }
      return true;
    }));
  }
  // A door removing old requests and collected waiting records.
  children.push_back(Spawn(gate, [&] {
    for (int k = 0; k < kRounds; ++k) {
      if (RemoveRequestRecords(home.path, "DOOR" + std::to_string(k) + ".OLR",
                               real) < 0)
        return false;
      if (RemoveWaitingRecords(home.path, "W" + std::to_string(k), real) < 0)
        return false;
    }
    return true;
  }));
  // The server removing requests while it holds MUOL.LOK.
  children.push_back(Spawn(gate, [&] {
    for (int k = 0; k < kRounds; ++k) {
      if (!WaitForRequestFiles(home.path, real, {}, kServerLock)) return false;
      int64_t size = RemoveRequestRecordsHeld(
          home.path, "SERV" + std::to_string(k) + ".OLR");
      // The release is evaluated first, so the lock is given back even when the removal failed.
      if (!ReleaseLockFile(home.path, kServerLock) || size < 0) return false;
      // Registering a caller with waiting files, holding WAITREQF.NEW.
      if (!WaitForRequestFiles(home.path, real, {}, kWaitingLock)) return false;
      // AppendRecord is given no LockWait, so the lock is held around it; otherwise a removal by
      // the door could rewrite the file meanwhile and lose the record.
      bool added = AppendRecord(
          home.At(kWaitingFile),
          WaitingFileRecord{"Served", "S" + std::to_string(k) + ".OK",
                            "03-14-2024"});
      if (!ReleaseLockFile(home.path, kWaitingLock) || !added) return false;
    }
    return true;
  }));
  close(gate[0]);
  // All children are forked by now. The gate opens once the parent's copy of the writing end and
  // the children's own copies are closed.
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::vector<RequestRecord> records;
  ASSERT_TRUE(ReadRecords(home.At("USEROFRL.DAT"), records));
  std::set<std::string> lists;
  for (const RequestRecord& r : records) lists.insert(r.requestList);
  std::set<std::string> expected;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kPasses; ++i)
      expected.insert("W" + std::to_string(w) + "_" + std::to_string(i) +
                      ".OLR");
  EXPECT_EQ(expected, lists);
  // The set hides repeats, so the count, 3 * 40 = 120, shows that no record was written twice.
  // Order is not compared, since the writers interleave.
  EXPECT_EQ(expected.size(), records.size());
  for (int w = 0; w < kWriters; ++w) {
    std::vector<RequestedFileRecord> lines;
    ASSERT_TRUE(ReadRecords(home.At("C" + std::to_string(w) + ".OLR"), lines));
    // This must hold before lines[i] is read below. Each list has a single writer, so its lines
    // come in pass order.
    ASSERT_EQ(static_cast<size_t>(kPasses), lines.size());
    for (int i = 0; i < kPasses; ++i)
      EXPECT_EQ(
          "#:\\DIR" + std::to_string(i) + "\\F" + std::to_string(i) + ".ZIP",
          lines[i].path);
  }
  // The order is fixed here: STAY.OK was present from the start and a single process appends S0 to
  // S39.
  std::string served = "Stay,STAY.OK,01-01-2024\r\n";
  for (int k = 0; k < kRounds; ++k)
    served += "Served,S" + std::to_string(k) + ".OK,03-14-2024\r\n";
  EXPECT_EQ(served, FileText(home.At("WAITREQF.DAT")));
  std::vector<std::string> files = HomeFiles(home);
  std::vector<std::string> left{"C0.OLR",       "C1.OLR",       "C2.OLR",
                                "KELDMAIN.ANS", "USEROFRL.DAT", "WAITREQF.DAT"};
  EXPECT_EQ(left, files);
}

}  // namespace
}  // namespace keld
