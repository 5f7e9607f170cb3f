/*
 * Exercises the lock protocol of locks.cpp on real files in temporary directories, one fresh
 * directory per test. Two clocks are at work: lock ages come from file modification times against
 * the wall clock, so tests backdate files, while waits and grace periods are measured on the
 * fixture's own clock. Tests written from a door's side leave workCopies off, and those that play
 * the server turn it on or call WaitForRequestFiles, which sets it itself. Directory listings
 * after a call check that no lock or renamed stale file is left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/requests/requests.h"
#include "common/text/text.h"

namespace keld {
namespace {

// Makes a file look as if it was last written `seconds` ago.
void AgeFile(const std::string& path, int64_t seconds) {
  // The stamp is worked out from the real time, as LockAge measures against the wall clock; the
  // fixture's clock stands in 2024 and would give a wrong age. A failed assertion here leaves only
  // this helper, and the calling test goes on.
  FileStamp stamp;
  stamp.seconds = static_cast<int64_t>(time(nullptr)) - seconds;
  ASSERT_TRUE(SetFileStamp(path, stamp));
}

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a leftover
// ".MUOL.LOK.stale-<pid>" would show up too.
std::vector<std::string> HomeFiles(const TestDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct LockTest : ::testing::Test {
  LockTest() {
    SetClock(clock, 2024, 3, 14, 10, 0, 0);
    wait.clock = &clock;
    // Catching take-over messages here keeps LogTakeOver from appending them to the error file in
    // the home directory, which would spoil the listings.
    wait.log = [this](const std::string& text) { logged.push_back(text); };
    wait.waitMs = 1000;
  }
  TestDir home;
  Clock clock;
  LockWait wait;
  std::vector<std::string> logged;
};

TEST_F(LockTest, FreeWhenNoLockNameExists) {
  home.Write("USEROFRL.DAT", "A.OLR,Ann,01-01-2024\r\n");
  home.Write("2E6D5.OK", "x\r\n");
  // Starts non-empty to show that the name is overwritten even when no lock is found.
  std::string name = "junk";
  EXPECT_FALSE(RequestFilesBusy(home.path, wait, &name));
  EXPECT_EQ("", name);
}

// The result follows the order of kFixedLocks, not the order in which the files were made: with
// USEROFRL.TMP written before MUOL.LOK, MUOL.LOK is still the one reported.
TEST_F(LockTest, EachLockNameMakesTheFilesBusyInTheFixedOrder) {
  struct Case {
    std::vector<const char*> present;
    std::string found;
    std::string alert;
  } cases[] = {
      {{"MUOL.LOK"}, "MUOL.LOK", "File USEROFRL.DAT locked."},
      {{"WAITREQF.NEW"}, "WAITREQF.NEW", "File WAITREQF.DAT locked."},
      {{"USEROFRL.TMP"}, "USEROFRL.TMP", "File USEROFRL.DAT locked."},
      {{"CODE.OKT"}, "CODE.OKT", "File UserCode.OK locked."},
      {{"ABC12.OKT", "CODE.OKT"}, "CODE.OKT", "File UserCode.OK locked."},
      {{"ABC12.OKT", "USEROFRL.TMP", "WAITREQF.NEW"},
       "WAITREQF.NEW",
       "File WAITREQF.DAT locked."},
      {{"USEROFRL.TMP", "MUOL.LOK"}, "MUOL.LOK", "File USEROFRL.DAT locked."},
  };
  for (const Case& c : cases) {
    // A directory for each row, since a lock left from an earlier row could be found first.
    TestDir dir;
    for (const char* name : c.present) dir.Write(name, "");
    std::string found;
    EXPECT_TRUE(RequestFilesBusy(dir.path, wait, &found));
    EXPECT_EQ(c.found, found);
    EXPECT_EQ(c.alert, LockedFileText(found));
  }
  EXPECT_TRUE(logged.empty());
}

TEST_F(LockTest, AnyCallersWorkCopyIsALockForTheServerOnly) {
  home.Write("ABC12.OKT", "x\r\n");
  // Without workCopies the search ends after the fixed names, before it looks for "*.OKT".
  EXPECT_FALSE(RequestFilesBusy(home.path, wait));
  wait.workCopies = true;
  std::string found;
  EXPECT_TRUE(RequestFilesBusy(home.path, wait, &found));
  EXPECT_EQ("ABC12.OKT", found);
  EXPECT_EQ("File UserCode.OK locked.", LockedFileText(found));
}

TEST_F(LockTest, StaleLockIsTakenOverWithALogLine) {
  wait.workCopies = true;
  for (const char* name :
       {"MUOL.LOK", "WAITREQF.NEW", "USEROFRL.TMP", "CODE.OKT"}) {
    // Emptied for each name so that the count below covers one take-over alone.
    logged.clear();
    std::string path = home.Write(name, "old");
    AgeFile(path, kStaleLockSeconds + 60);
    EXPECT_FALSE(RequestFilesBusy(home.path, wait)) << name;
    EXPECT_FALSE(HostFileExists(path)) << name;
    ASSERT_EQ(1u, logged.size());
    // A second may pass between the ageing and the test.
    EXPECT_THAT(logged[0],
                ::testing::MatchesRegex(std::string("Stale lock ") + name +
                                        " \\(age 66[0-9] s\\) taken over"));
  }
  // Also proves that the renamed stale files were deleted and not just moved aside.
  EXPECT_EQ(std::vector<std::string>{}, HomeFiles(home));
}

TEST_F(LockTest, LockJustYoungerThanTheStaleAgeStays) {
  std::string path = home.Write("MUOL.LOK", "");
  // The margin of 30 s keeps the file below the limit even if the test runs slowly.
  AgeFile(path, kStaleLockSeconds - 30);
  // The program's clock plays no part: a clock set days ahead does not age
  // a lock.
  AdvanceClock(clock, 5 * 86400.0);
  EXPECT_TRUE(RequestFilesBusy(home.path, wait));
  EXPECT_TRUE(HostFileExists(path));
  EXPECT_TRUE(logged.empty());
}

TEST_F(LockTest, WithoutALogTheTakeOverGoesToTheServerErrorLog) {
  // With no log function LogTakeOver writes to the error file instead. The line mixes both clocks:
  // its date and time come from the fixture's clock, its age from the wall clock.
  wait.log = nullptr;
  AgeFile(home.Write("MUOL.LOK", ""), 3600);
  EXPECT_FALSE(RequestFilesBusy(home.path, wait));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(home.At("KELSERV.ERR"), data));
  EXPECT_THAT(data,
              ::testing::MatchesRegex("03-14-2024 10:00:00 Stale lock MUOL.LOK "
                                      "\\(age 360[0-9] s\\) taken over\r\n"));
}

TEST_F(LockTest, AnOldWorkCopyIsPassedOverButNeverDeleted) {
  std::string path = home.Write("ABC12.OKT", "C:\\KELD\\ABC12\\A.ZIP\r\n");
  // IsStale asks for an age above the limit, so one second more is the least that counts as old.
  AgeFile(path, kStaleLockSeconds + 1);
  wait.workCopies = true;
  EXPECT_FALSE(RequestFilesBusy(home.path, wait));
  EXPECT_TRUE(HostFileExists(path));
  EXPECT_TRUE(logged.empty());
}

// A work copy held past the stale age was passed over by a server that
// now holds MUOL.LOK: renewing it makes it count again and waits for the
// server's lock, and a work copy that went is made again.
TEST_F(LockTest, RenewingAnOldWorkCopyWaitsForTheServersLock) {
  const std::string work =
      home.Write("ABC12.OKT", "C:\\KELD\\ABC12\\A.ZIP\r\n");
  AgeFile(work, kStaleLockSeconds + 1);
  home.Write("MUOL.LOK", "");
  int64_t start = ClockNowMs(clock);
  // The copy is touched before other locks are looked for, so it is fresh again even though the
  // call gives up after waitMs with false.
  EXPECT_FALSE(RenewLockFile(home.path, "ABC12.OKT", wait));
  EXPECT_GE(ClockNowMs(clock) - start, wait.waitMs);
  ReleaseLockFile(home.path, "MUOL.LOK");
  // Fresh again: the server's next look finds it.
  LockWait server = wait;
  server.workCopies = true;
  EXPECT_EQ("ABC12.OKT", FindRequestLock(home.path, server));
  EXPECT_TRUE(RenewLockFile(home.path, "ABC12.OKT", wait));
  // With the file gone the touch fails, and RenewLockFile falls back to creating it.
  ReleaseLockFile(home.path, "ABC12.OKT");
  EXPECT_TRUE(RenewLockFile(home.path, "ABC12.OKT", wait));
  EXPECT_TRUE(HostFileExists(work));
}

TEST_F(LockTest, CreateLockFileCopiesTheMenuScreenAndIsCreateIfAbsent) {
  home.Write("KELDMAIN.ANS", "\x1b[2Jmenu");
  ASSERT_TRUE(CreateLockFile(home.path, "MUOL.LOK"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(home.At("MUOL.LOK"), data));
  EXPECT_EQ("\x1b[2Jmenu", data);
  // A changed screen would show in the lock if the second creation wrote over the existing file.
  home.Write("KELDMAIN.ANS", "changed");
  EXPECT_FALSE(CreateLockFile(home.path, "MUOL.LOK"));
  ASSERT_TRUE(ReadWholeFile(home.At("MUOL.LOK"), data));
  EXPECT_EQ("\x1b[2Jmenu", data);
  EXPECT_TRUE(ReleaseLockFile(home.path, "MUOL.LOK"));
  EXPECT_FALSE(HostFileExists(home.At("MUOL.LOK")));
}

TEST_F(LockTest, CreateLockFileWithoutAMenuScreenMakesAnEmptyLock) {
  ASSERT_TRUE(CreateLockFile(home.path, "WAITREQF.NEW"));
  EXPECT_TRUE(HostFileExists(home.At("WAITREQF.NEW")));
  // LockContent ignores a menu screen that cannot be read and leaves the content empty, so the
  // lock is still made.
  EXPECT_EQ(0, HostFileSize(home.At("WAITREQF.NEW")));
}

TEST_F(LockTest, TakingALockGivesUpWhileAnotherStaysAndLeavesNothing) {
  home.Write("WAITREQF.NEW", "");
  int64_t start = ClockNowMs(clock);
  EXPECT_FALSE(TakeLockFile(home.path, "USEROFRL.TMP", wait));
  EXPECT_GE(ClockNowMs(clock) - start, wait.waitMs);
  // Each attempt creates USEROFRL.TMP first and only then finds WAITREQF.NEW, so it has to delete
  // its own file again before the next try.
  EXPECT_EQ(std::vector<std::string>{"WAITREQF.NEW"}, HomeFiles(home));
}

TEST_F(LockTest, TakingALockHeldByAnotherProgramWaits) {
  home.Write("USEROFRL.TMP", "");
  // Here the creation itself fails because the name exists and is fresh; the search for other
  // locks skips the name being taken.
  EXPECT_FALSE(TakeLockFile(home.path, "USEROFRL.TMP", wait));
  ReleaseLockFile(home.path, "USEROFRL.TMP");
  EXPECT_TRUE(TakeLockFile(home.path, "USEROFRL.TMP", wait));
  EXPECT_TRUE(HostFileExists(home.At("USEROFRL.TMP")));
}

TEST_F(LockTest, TakingOverAStaleLockOfTheSameName) {
  AgeFile(home.Write("MUOL.LOK", "old"), kStaleLockSeconds + 5);
  EXPECT_TRUE(TakeLockFile(home.path, "MUOL.LOK", wait));
  EXPECT_EQ(1u, logged.size());
  std::string data;
  ReadWholeFile(home.At("MUOL.LOK"), data);
  // There is no menu screen in this directory, so an empty file shows that the lock was made anew
  // and the "old" one not kept.
  EXPECT_EQ("", data);
}

// Traces three rounds: USEROFRL.TMP is shown, then MUOL.LOK, which comes earlier in the fixed
// order, then USEROFRL.TMP again once MUOL.LOK is released. After the third call nothing is left
// and the wait ends with true.
TEST_F(LockTest, ServerWaitShowsTheLockAfterTheGraceAndTestsAgain) {
  home.Write("USEROFRL.TMP", "");
  std::vector<std::string> shown;
  std::vector<int64_t> at;
  int64_t start = ClockNowMs(clock);
  EXPECT_TRUE(
      WaitForRequestFiles(home.path, wait, [&](const std::string& name) {
        shown.push_back(name);
        at.push_back(ClockNowMs(clock) - start);
        // The sysop closes the box; the first time a second lock has come.
        if (shown.size() == 1) {
          home.Write("MUOL.LOK", "");
        } else if (shown.size() == 2) {
          ReleaseLockFile(home.path, "MUOL.LOK");
        } else {
          ReleaseLockFile(home.path, "USEROFRL.TMP");
        }
      }));
  EXPECT_EQ(
      (std::vector<std::string>{"USEROFRL.TMP", "MUOL.LOK", "USEROFRL.TMP"}),
      shown);
  ASSERT_EQ(3u, at.size());
  EXPECT_GE(at[0], kLockGraceMs);
  // The grace period starts over after each showing, so the second lock is not shown at once.
  EXPECT_GE(at[1] - at[0], kLockGraceMs);
  EXPECT_EQ(std::vector<std::string>{}, HomeFiles(home));
}

TEST_F(LockTest, ServerWaitReturnsAtOnceWhenFree) {
  int calls = 0;
  int64_t start = ClockNowMs(clock);
  EXPECT_TRUE(WaitForRequestFiles(home.path, wait,
                                  [&](const std::string&) { ++calls; }));
  EXPECT_EQ(0, calls);
  // The first look finds nothing and returns before any idling, so the clock has not moved.
  EXPECT_EQ(start, ClockNowMs(clock));
}

TEST_F(LockTest, ServerWaitWithAHoldNameLeavesTheLockHeld) {
  home.Write("KELDMAIN.ANS", "menu");
  // Holds up the wait although workCopies is off in the fixture, because WaitForRequestFiles turns
  // it on in its own copy of the settings.
  home.Write("ABC12.OKT", "");
  ASSERT_TRUE(WaitForRequestFiles(
      home.path, wait,
      [&](const std::string& name) {
        EXPECT_EQ("ABC12.OKT", name);
        std::filesystem::remove(home.At(name));
      },
      "MUOL.LOK"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(home.At("MUOL.LOK"), data));
  EXPECT_EQ("menu", data);
  // Held by the server: a door now finds the files busy.
  EXPECT_TRUE(RequestFilesBusy(home.path, wait));
  EXPECT_TRUE(TouchLockFile(home.path, "MUOL.LOK"));
  EXPECT_TRUE(ReleaseLockFile(home.path, "MUOL.LOK"));
  EXPECT_FALSE(RequestFilesBusy(home.path, wait));
}

TEST_F(LockTest, AHoldLockThatCannotBeMadeEndsTheWait) {
  std::string gone = home.At("NO_SUCH_DIR");
  // The missing directory holds no lock, so the wait goes straight to creating one. That fails
  // with an error other than EEXIST, which ends the loop; this wait has no time limit and would
  // otherwise go on for ever.
  EXPECT_FALSE(WaitForRequestFiles(gone, wait, {}, "MUOL.LOK"));
  EXPECT_FALSE(TakeLockFile(gone, "USEROFRL.TMP", wait));
  EXPECT_FALSE(AppendRequestLine(
      gone, "2E6D5.OLR", {"1", "GAMES", "#:\\A.ZIP", "03-14-2024"}, wait));
}

}  // namespace
}  // namespace keld
