/*
 * Starts programs with fork and execve and collects how they ended. StartProgram prepares files,
 * arguments and environment in the parent, forks, and learns through a close-on-exec pipe whether
 * the exec worked. RunProgram adds the wait by way of StartAndWait, which uses WaitRunning when
 * the run has hooks; a caller of StartProgram polls ProgramEnded instead and may use
 * SignalProgram. A pid is signalled only while the child is still unreaped, so the number cannot
 * have passed to another process.
 */
#include "common/host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

extern char** environ;

namespace keld {

namespace {

// What the child reports through the pipe when it cannot start the
// program: the step that failed and its errno.
enum StartStep { kStepDescriptors = 1, kStepDirectory = 2, kStepExecute = 3 };
// Crosses the pipe as raw bytes, which works because the parent and its forked child share one
// memory layout. It is far smaller than PIPE_BUF, so the write is not split.
struct StartFailure {
  int step;
  int error;
};

// The regular-file test matters because directories usually pass X_OK as well. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

int OpenForOutput(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Without a "=", find gives npos and the whole entry is taken as the name.
std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// Entries of the caller whose name occurs in `extra` are left out and all of `extra` is appended.
// With HOME=/root and LANG=C inherited and HOME=/nowhere given, the result is LANG=C,
// HOME=/nowhere.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra)
      if (NameOf(x) == NameOf(entry)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Builds the null-terminated array execve expects. The pointers lead into `texts`, which must
// therefore outlive the result and stay unmodified.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Everything below runs in the child between fork and exec, so it keeps
// to async-signal-safe system calls.

void CloseRange(int first, int last) {
  // An empty range is normal: when the report pipe sits on descriptor 3, the caller asks for 3 to
  // 2.
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last),
                  0) == 0)
    return;
  // Fallback for when close_range fails, as on a kernel without it. The cap keeps the loop short
  // when the descriptor limit is huge or unknown: with a limit of 1024, a range from 6 upwards
  // closes 6 to 1023. Closing a number that is not open merely fails.
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  if (last >= max) last = static_cast<int>(max) - 1;
  for (int fd = first; fd <= last; ++fd) close(fd);
}

// errno is saved before write can change it. _exit skips the atexit handlers and stdio buffers
// copied from the parent, which would otherwise run or be flushed twice.
[[noreturn]] void FailInChild(int pipeFd, int step) {
  StartFailure f{step, errno};
  ssize_t ignored = write(pipeFd, &f, sizeof f);
  (void)ignored;
  _exit(127);
}

// Puts `source` on `target` (0, 1 or 2).  The sources were first copied
// to descriptors above 2, so one placement never overwrites another's
// source.
bool Place(int source, int target) {
  // A negative source leaves the target as inherited. dup2 clears close-on-exec on the target, so
  // the standard descriptors survive the exec although the copies carry that flag.
  return source < 0 || dup2(source, target) == target;
}

int CopyAbove2(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return "";
  // A name with a slash bypasses PATH altogether.
  if (name.find('/') != std::string::npos)
    return IsExecutableFile(name) ? name : "";
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The bound is <= so that the last entry ends the loop: in "/usr/bin:/bin" (13 characters) the
  // second entry ends at 13 and start becomes 14. A PATH that is set but empty yields one empty
  // entry, hence no program.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

namespace {

// Waits for the child as waitpid does, calling the run's hooks at their
// intervals meanwhile.  The child's end is watched through a pidfd, so the
// wait ends the moment it exits; without one (an old kernel) the door
// looks every 100 ms.  Once stopWhen has said so, the child's group gets
// SIGTERM, and SIGKILL after the grace.
pid_t WaitRunning(pid_t pid, int& status, const ProgramRun& run,
                  bool& stopped) {
  // A missing hook gets the largest interval, so it never shortens the sleep below. Intervals
  // under 1 ms are raised to 1.
  const int hookEvery = run.whileRunning ? std::max(1, run.whileRunningMs)
                                         : std::numeric_limits<int>::max();
  const int stopEvery = run.stopWhen ? std::max(1, run.stopCheckMs)
                                     : std::numeric_limits<int>::max();
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int sinceHook = 0, sinceStop = 0, sinceTerm = 0;
  bool killed = false;
  for (;;) {
    // This is the one place where the child is reaped, so `pid` is still valid for both kill calls
    // below. Zero means it is still running; EINTR just leads to another round.
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited != 0 && !(waited < 0 && errno == EINTR)) {
      if (pidFd >= 0) close(pidFd);
      return waited;
    }
    // Sleeps until the nearest deadline: the next hook, and either the next stopWhen question or,
    // after SIGTERM, the end of the grace. With intervals of 60000 and 100 ms it sleeps 100 ms at
    // a time and the hook comes due on the 600th sleep. After SIGKILL only the hook's deadline
    // remains.
    int step =
        std::min(hookEvery - sinceHook, killed ? std::numeric_limits<int>::max()
                                        : stopped ? run.stopGraceMs - sinceTerm
                                                  : stopEvery - sinceStop);
    if (pidFd < 0) step = std::min(100, step);
    step = std::max(1, step);
    int slept = step;
    if (pidFd >= 0) {
      pollfd p = {pidFd, POLLIN, 0};
      if (poll(&p, 1, step) > 0) slept = 0;  // it ended: reap it above
    } else {
      poll(nullptr, 0, step);
    }
    // The hook goes on being called during the grace too, since this comes before the `stopped`
    // branch; a lock renewed by it is held until the program is really gone.
    sinceHook += slept;
    if (run.whileRunning && sinceHook >= hookEvery) {
      sinceHook = 0;
      run.whileRunning();
    }
    if (stopped) {
      sinceTerm += slept;
      if (!killed && sinceTerm >= run.stopGraceMs) {
        // The negative pid addresses the whole process group. That group exists because
        // StartProgram calls setsid for each run with a stopWhen.
        kill(-pid, SIGKILL);
        killed = true;
      }
      continue;
    }
    sinceStop += slept;
    if (run.stopWhen && sinceStop >= stopEvery) {
      sinceStop = 0;
      if (run.stopWhen()) {
        stopped = true;
        kill(-pid, SIGTERM);
      }
    }
  }
}

}  // namespace

ProgramResult StartProgram(const ProgramRun& run, RunningProgram& program) {
  ProgramResult result;
  program = RunningProgram{};
  if (run.argv.empty() || run.argv[0].empty()) {
    result.error = "no program named";
    return result;
  }
  const std::string& name = run.argv[0];
  // A name with a slash is not checked here, so execve's own errno, such as "Permission denied",
  // reaches the caller. When relative, it is resolved after the child's chdir, thus against
  // workingDirectory.
  std::string path = name;
  if (name.find('/') == std::string::npos) {
    path = FindProgram(name);
    if (path.empty()) {
      result.error = name + ": program not found in PATH";
      return result;
    }
  }

  // Files are opened before the fork, so a failure can be reported by file name and relative paths
  // refer to the caller's directory. Each later failure must close what was opened earlier.
  int outFile = -1, errFile = -1;
  if (!run.outputFile.empty() &&
      (outFile = OpenForOutput(run.outputFile)) < 0) {
    result.error = run.outputFile + ": " + std::strerror(errno);
    return result;
  }
  if (!run.errorFile.empty() && (errFile = OpenForOutput(run.errorFile)) < 0) {
    result.error = run.errorFile + ": " + std::strerror(errno);
    if (outFile >= 0) close(outFile);
    return result;
  }
  int inFile = -1;
  if (!run.inputFile.empty() &&
      (inFile = open(run.inputFile.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    result.error = run.inputFile + ": " + std::strerror(errno);
    if (outFile >= 0) close(outFile);
    if (errFile >= 0) close(errFile);
    return result;
  }
  // A named file wins over a descriptor, and either wins over errorToOutput. A value still at -1
  // means the child inherits the caller's stream.
  int in = inFile >= 0 ? inFile : run.inputFd;
  int out = outFile >= 0 ? outFile : run.outputFd;
  int err = errFile >= 0 ? errFile : run.errorFd;
  bool errWithOut = err < 0 && run.errorToOutput;
  const bool ownSession = run.ownSession || static_cast<bool>(run.stopWhen);

  // All allocation happens before the fork: in the child another thread's heap lock could be held
  // forever.
  std::vector<std::string> args = run.argv;
  std::vector<std::string> env = ChildEnvironment(run.environment);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const char* dir =
      run.workingDirectory.empty() ? nullptr : run.workingDirectory.c_str();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    if (outFile >= 0) close(outFile);
    if (errFile >= 0) close(errFile);
    if (inFile >= 0) close(inFile);
    return result;
  }

  pid_t pid = fork();
  if (pid == 0) {
    // Without these copies, an inputFd of 1 with an outputFd of 0 would go wrong: placing the
    // input on 0 would destroy the output's source.
    int inCopy = CopyAbove2(in);
    int outCopy = CopyAbove2(out);
    int errCopy = CopyAbove2(err);
    if ((in >= 0 && inCopy < 0) || (out >= 0 && outCopy < 0) ||
        (err >= 0 && errCopy < 0))
      FailInChild(report[1], kStepDescriptors);
    if (!Place(inCopy, 0) || !Place(outCopy, 1) || !Place(errCopy, 2))
      FailInChild(report[1], kStepDescriptors);
    // Must follow the placement of standard output, as it duplicates whatever descriptor 1 is by
    // then.
    if (errWithOut && dup2(1, 2) != 2) FailInChild(report[1], kStepDescriptors);
    // Closes everything above 2 except the pipe's write end, which is still needed to report a
    // failure and closes itself on a successful exec.
    CloseRange(3, report[1] - 1);
    CloseRange(report[1] + 1, 0x7fffffff);
    if (dir && chdir(dir) != 0) FailInChild(report[1], kStepDirectory);
    if (ownSession && setsid() < 0) FailInChild(report[1], kStepDescriptors);
    // The door may ignore SIGPIPE or block signals; the child starts
    // with the defaults.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.c_str(), argp.data(), envp.data());
    FailInChild(report[1], kStepExecute);
  }

  // The closes below may overwrite errno, so fork's value is kept first.
  int forkError = errno;
  // Must precede the read: while the parent itself held a write end, the read would never see end
  // of file.
  close(report[1]);
  if (outFile >= 0) close(outFile);
  if (errFile >= 0) close(errFile);
  if (inFile >= 0) close(inFile);
  if (pid < 0) {
    close(report[0]);
    result.error = std::string("fork: ") + std::strerror(forkError);
    return result;
  }

  // Blocks until the child has executed the program or failed. A successful exec closes the last
  // write end and the read returns 0; a failure delivers one full record.
  StartFailure failure{0, 0};
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    // The child that failed to start is reaped here, so it does not remain as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string why = std::strerror(failure.error);
    if (failure.step == kStepDirectory)
      result.error = run.workingDirectory + ": " + why;
    else if (failure.step == kStepDescriptors)
      result.error = name + ": cannot set up its input and output: " + why;
    else
      result.error = path + ": " + why;
    return result;
  }
  result.started = true;
  program.pid = pid;
  program.name = name;
  program.ownGroup = ownSession;
  program.endFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return result;
}

namespace {

// The result of a program from its wait status.
void TakeStatus(int status, ProgramResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

void Forget(RunningProgram& program) {
  if (program.endFd >= 0) close(program.endFd);
  program.endFd = -1;
  program.pid = -1;
}

}  // namespace

bool ProgramEnded(RunningProgram& program, ProgramResult& result) {
  // Nothing to wait for, either because it never started or because an earlier call reaped it;
  // `result` is left untouched then.
  if (program.pid <= 0) return true;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(program.pid, &status, WNOHANG);
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) return false;
  if (waited < 0) {
    result.error =
        program.name + ": cannot wait for it: " + std::strerror(errno);
  } else {
    TakeStatus(status, result);
  }
  // After reaping, the pid may be reused by the system, so it is cleared before anyone can signal
  // it. A failed wait ends the tracking as well.
  Forget(program);
  return true;
}

void SignalProgram(const RunningProgram& program, bool killNow) {
  // This guard is vital: kill with -1 would signal every process the caller may signal, and with 0
  // the caller's own group.
  if (program.pid <= 0) return;
  const int sig = killNow ? SIGKILL : SIGTERM;
  if (program.ownGroup) kill(-program.pid, sig);
  kill(program.pid, sig);
}

namespace {

ProgramResult StartAndWait(const ProgramRun& run) {
  RunningProgram program;
  ProgramResult result = StartProgram(run, program);
  if (!result.started) return result;
  // WaitRunning opens a pidfd of its own, and the plain waitpid needs none.
  if (program.endFd >= 0) {
    close(program.endFd);
    program.endFd = -1;
  }
  int status = 0;
  pid_t waited;
  bool stopped = false;
  if (run.whileRunning || run.stopWhen) {
    waited = WaitRunning(program.pid, status, run, stopped);
  } else {
    do {
      waited = waitpid(program.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
  }
  result.stopped = stopped;
  // `started` stays true here: the program did run, only its end is unknown.
  if (waited < 0) {
    result.error =
        program.name + ": cannot wait for it: " + std::strerror(errno);
    return result;
  }
  TakeStatus(status, result);
  return result;
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  if (!run.holdInterrupts) return StartAndWait(run);
  sigset_t held, old;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGQUIT);
  // Blocked before the fork, so an interrupt at any moment of the run stays pending.
  // StartProgram's child clears its inherited mask before the exec.
  sigprocmask(SIG_BLOCK, &held, &old);
  ProgramResult result = StartAndWait(run);
  // Ignoring a blocked signal throws away what is pending of it.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The order matters: ignoring discards what is pending, then the caller's handlers return, and
  // the mask is restored last. Unblocking first would deliver the held signals.
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace keld
