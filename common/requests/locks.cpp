// The lock protocol of the request files (see requests.h): lock names
// created atomically, the others tested after the creation, stale locks
// taken over.
#include <cerrno>
#include <random>

#include "common/host/clock.h"
#include "common/host/files.h"
#include "common/host/process.h"
#include "common/requests/requests.h"
#include "common/text/text.h"

namespace keld {

namespace {

// The fixed lock names in the order they are tested; the work copies
// ("*.OKT") come last.  CODE.OKT can never be a caller's work copy (codes
// are hexadecimal), so it is a plain lock name that may be taken over.
const char* const kFixedLocks[] = {kServerLock, kWaitingLock, kUserRequestsTemp,
                                   kFixedWorkLock};

// The age of a file in seconds by its modification time; false when it
// is gone.  Both sides are the wall clock, whatever the program's clock
// shows (a test clock set to another day must not age a fresh lock).
bool LockAge(const std::string& path, EntryFacts& facts, int64_t& age) {
  if (!ReadEntryFacts(path, facts)) return false;
  age = WallClockSeconds() - facts.stamp.seconds;
  return true;
}

bool IsStale(int64_t age) { return age > kStaleLockSeconds; }

// Runs `f` with the wait's clock, or with a real clock of its own.
template <typename F>
auto WithClock(const LockWait& wait, F f) {
  if (wait.clock) return f(*wait.clock);
  Clock own;
  return f(own);
}

void LogTakeOver(const std::string& homeDir, const LockWait& wait,
                 const std::string& text) {
  if (wait.log) {
    wait.log(text);
    return;
  }
  WithClock(wait, [&](Clock& clock) {
    return AppendLine(HomeFile(homeDir, kServerErrorFile),
                      DateText(clock) + " " + TimeText(clock) + " " + text);
  });
}

// Deletes a stale lock; true when the name is free afterwards (taken over
// or gone), false when it is a live lock.  The stale file is first
// renamed aside and checked to be the very file that was found old: if
// another program took the name over in between, its fresh lock must not
// be deleted, and it is put back under the name.
bool TakeOverStaleLock(const std::string& homeDir, const std::string& name,
                       const LockWait& wait) {
  std::string path = HomeFile(homeDir, name);
  EntryFacts found;
  int64_t age = 0;
  if (!LockAge(path, found, age)) return true;
  if (!IsStale(age)) return false;
  std::string aside =
      HomeFile(homeDir, "." + name + ".stale-" + std::to_string(ProcessId()));
  HostResult movedAside = MoveHostFile(path, aside);
  if (!movedAside) return movedAside.error == ENOENT;
  EntryFacts moved;
  if (ReadEntryFacts(aside, moved) && moved.inode == found.inode &&
      moved.device == found.device) {
    DeleteHostFile(aside);
    LogTakeOver(homeDir, wait,
                "Stale lock " + name + " (age " + std::to_string(age) +
                    " s) taken over");
    return true;
  }
  // The link is made only while the name is still free.
  LinkHostFile(aside, path);
  DeleteHostFile(aside);
  return false;
}

// The first lock present other than `except`.
std::string FindLockExcept(const std::string& homeDir, const LockWait& wait,
                           std::string_view except) {
  for (const char* name : kFixedLocks) {
    if (name == except) continue;
    EntryFacts facts;
    if (!ReadEntryFacts(HomeFile(homeDir, name), facts)) continue;
    if (!TakeOverStaleLock(homeDir, name, wait)) return name;
  }
  if (!wait.workCopies) return "";
  std::vector<std::string> copies;
  FindMatchingFiles(homeDir, "*.OKT", copies);
  for (const std::string& name : copies) {
    if (EqualsNoCase(name, except) || name == kFixedWorkLock) continue;
    // A work copy is the door's own data: an old one is passed over, never
    // deleted by another program.
    EntryFacts facts;
    int64_t age = 0;
    if (LockAge(HomeFile(homeDir, name), facts, age) && !IsStale(age))
      return name;
  }
  return "";
}

int PollStep() {
  // A random share keeps two programs that keep meeting each other's fresh
  // lock from retrying in step for ever.
  static std::minstd_rand random(static_cast<unsigned>(ProcessId()) * 7919u +
                                 static_cast<unsigned>(WallClockSeconds()));
  return kLockPollMs / 2 + static_cast<int>(random() % kLockPollMs);
}

std::string LockContent(const std::string& homeDir, const std::string& name) {
  std::string content;
  if (name == kServerLock || name == kWaitingLock)
    ReadSmallFile(HomeFile(homeDir, kLockContentFile), kLockFileBytes, content,
                  false);
  return content;
}

enum class Attempt { kTaken, kBusy, kFailed };

// One attempt: create the name, then make sure that no other lock exists.
// kFailed when the lock file cannot be made at all (no such directory, no
// permission): waiting would not help.
Attempt TryTakeLock(const std::string& homeDir, const std::string& name,
                    const LockWait& wait) {
  std::string path = HomeFile(homeDir, name);
  std::string content = LockContent(homeDir, name);
  HostResult made = CreateNewFile(path, content);
  if (!made && made.error == EEXIST && TakeOverStaleLock(homeDir, name, wait))
    made = CreateNewFile(path, content);
  if (!made) return made.error == EEXIST ? Attempt::kBusy : Attempt::kFailed;
  if (!FindLockExcept(homeDir, wait, name).empty()) {
    DeleteHostFile(path);
    return Attempt::kBusy;
  }
  return Attempt::kTaken;
}

}  // namespace

std::string FindRequestLock(const std::string& homeDir, const LockWait& wait) {
  return FindLockExcept(homeDir, wait, "");
}

bool RequestFilesBusy(const std::string& homeDir, const LockWait& wait,
                      std::string* lockName) {
  std::string found = FindRequestLock(homeDir, wait);
  if (lockName) *lockName = found;
  return !found.empty();
}

std::string LockedFileText(std::string_view lockName) {
  if (lockName == kServerLock || lockName == kUserRequestsTemp)
    return "File USEROFRL.DAT locked.";
  if (lockName == kWaitingLock) return "File WAITREQF.DAT locked.";
  return "File UserCode.OK locked.";
}

bool WaitForRequestFiles(
    const std::string& homeDir, const LockWait& wait,
    const std::function<void(const std::string& lockName)>& showWaiting,
    const std::string& holdName) {
  LockWait server = wait;
  server.workCopies = true;
  return WithClock(server, [&](Clock& clock) {
    int64_t since = ClockNowMs(clock);
    for (;;) {
      std::string found = FindRequestLock(homeDir, server);
      if (found.empty()) {
        if (holdName.empty()) return true;
        Attempt a = TryTakeLock(homeDir, holdName, server);
        if (a != Attempt::kBusy) return a == Attempt::kTaken;
      } else if (showWaiting && ClockNowMs(clock) - since >= kLockGraceMs) {
        showWaiting(found);
        since = ClockNowMs(clock);
        continue;
      }
      ClockIdle(clock, PollStep());
    }
  });
}

bool CreateLockFile(const std::string& homeDir, const std::string& name) {
  return static_cast<bool>(
      CreateNewFile(HomeFile(homeDir, name), LockContent(homeDir, name)));
}

bool TakeLockFile(const std::string& homeDir, const std::string& name,
                  const LockWait& wait) {
  return WithClock(wait, [&](Clock& clock) {
    int64_t start = ClockNowMs(clock);
    for (;;) {
      Attempt a = TryTakeLock(homeDir, name, wait);
      if (a != Attempt::kBusy) return a == Attempt::kTaken;
      if (ClockNowMs(clock) - start >= wait.waitMs) return false;
      ClockIdle(clock, PollStep());
    }
  });
}

bool ReleaseLockFile(const std::string& homeDir, const std::string& name) {
  return static_cast<bool>(DeleteHostFile(HomeFile(homeDir, name)));
}

bool TouchLockFile(const std::string& homeDir, const std::string& name) {
  return static_cast<bool>(TouchHostFile(HomeFile(homeDir, name)));
}

bool RenewLockFile(const std::string& homeDir, const std::string& name,
                   const LockWait& wait) {
  if (!TouchLockFile(homeDir, name) && !CreateLockFile(homeDir, name))
    return false;
  return WithClock(wait, [&](Clock& clock) {
    int64_t start = ClockNowMs(clock);
    for (;;) {
      if (FindLockExcept(homeDir, wait, name).empty()) return true;
      if (ClockNowMs(clock) - start >= wait.waitMs) return false;
      ClockIdle(clock, PollStep());
    }
  });
}

}  // namespace keld
