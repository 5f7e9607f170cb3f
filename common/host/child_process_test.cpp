#include "common/host/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

std::string Contents(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// A name that a shell would split, quote, chain and expand.
const char kNastyName[] = "my file; rm -rf x 'a' \"b\" $(id) `id` > y &";

TEST(ChildProcessTest, ArgumentsReachTheProgramUnchanged) {
  TestDir dir;
  ProgramRun run;
  run.argv = {"/bin/echo", kNastyName, "*", ""};
  run.outputFile = dir.At("OUT.TXT");
  ProgramResult r = RunProgram(run);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ(std::string(kNastyName) + " * \n", Contents(run.outputFile));
  EXPECT_NE(0, access(dir.At("y").c_str(), F_OK));
}

TEST(ChildProcessTest, ProgramWithANastyNameFoundByPathAndDirectly) {
  TestDir dir;
  std::string script = dir.Write(std::string("bin/") + kNastyName,
                                 "#!/bin/sh\nprintf '%s|' \"$@\"\n");
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  ProgramRun run;
  run.argv = {script, "a;b", "c d"};
  run.outputFile = dir.At("OUT.TXT");
  ASSERT_TRUE(RunProgram(run).started);
  EXPECT_EQ("a;b|c d|", Contents(run.outputFile));

  // Through PATH, with empty entries skipped.
  std::string oldPath = getenv("PATH");
  setenv("PATH", ("::" + dir.At("bin") + ":/bin").c_str(), 1);
  EXPECT_EQ(script, FindProgram(kNastyName));
  run.argv[0] = kNastyName;
  ProgramResult r = RunProgram(run);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ("a;b|c d|", Contents(run.outputFile));
}

TEST(ChildProcessTest, ExitCodesAndSignals) {
  ProgramRun run;
  run.argv = {"false"};
  ProgramResult r = RunProgram(run);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(1, r.exitCode);

  run.argv = {"/bin/sh", "-c", "exit 7"};
  EXPECT_EQ(7, RunProgram(run).exitCode);

  run.argv = {"/bin/sh", "-c", "kill -TERM $$"};
  r = RunProgram(run);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(SIGTERM, r.signal);
}

TEST(ChildProcessTest, HookRunsWhileTheProgramRunsAndNotAfter) {
  TestDir dir;
  // The program waits for GO, which the hook makes on its third call; a
  // child that ends at once must end the wait at once, not after the
  // hook's interval.
  ProgramRun run;
  run.argv = {"/bin/sh", "-c",
              "while [ ! -e GO ]; do sleep 0.01; done; exit 3"};
  run.workingDirectory = dir.path;
  int calls = 0;
  run.whileRunningMs = 10;
  run.whileRunning = [&] {
    if (++calls == 3) dir.Write("GO", "");
  };
  ProgramResult r = RunProgram(run);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(3, r.exitCode);
  EXPECT_GE(calls, 3);
  const int atEnd = calls;

  run.argv = {"true"};
  run.whileRunningMs = 600000;
  r = RunProgram(run);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ(atEnd, calls);
}

// A program asked to stop: its whole group gets SIGTERM, and what
// ignores that gets SIGKILL after the grace.  A grandchild (as a sender
// may start) ends with it.
TEST(ChildProcessTest, StopEndsTheProgramsGroupTermThenKill) {
  TestDir dir;
  struct Case {
    const char* script;
    int signal;  // the signal the program ends by
  } cases[] = {
      {"sleep 30 & echo $! > GRANDCHILD; wait", SIGTERM},
      {"trap '' TERM; sh -c 'trap \"\" TERM; sleep 30' & echo $! > GRANDCHILD; "
       "while :; do sleep 1; done",
       SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(dir.At("GRANDCHILD"));
    ProgramRun run;
    run.argv = {"/bin/sh", "-c", c.script};
    run.workingDirectory = dir.path;
    run.stopCheckMs = 10;
    run.stopGraceMs = 300;
    run.stopWhen = [&] {
      return std::filesystem::exists(dir.At("GRANDCHILD"));
    };
    const ProgramResult r = RunProgram(run);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(c.signal, r.signal);
    std::string pid;
    ASSERT_TRUE(ReadWholeFile(dir.At("GRANDCHILD"), pid));
    // The grandchild got the same signal: gone, or a zombie left for
    // whoever reaps orphans here.
    const pid_t grandchild = std::stoi(pid);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::string stat;
      gone = kill(grandchild, 0) != 0 ||
             !ReadWholeFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat",
                            stat) ||
             stat.find(") Z ") != std::string::npos;
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " still runs";
  }
}

volatile sig_atomic_t interrupts = 0;
void CountInterrupt(int) { interrupts = interrupts + 1; }

// Ctrl-C and Ctrl-\ meant for a program on a shared terminal reach its
// caller too: held, they are dropped when the program ends, and the
// caller's own handlers stay as they were.  Unheld, they arrive.
TEST(ChildProcessTest, HeldInterruptsAreDroppedAfterTheProgram) {
  struct sigaction count {
  }, oldInt{}, oldQuit{};
  count.sa_handler = CountInterrupt;
  sigemptyset(&count.sa_mask);
  sigaction(SIGINT, &count, &oldInt);
  sigaction(SIGQUIT, &count, &oldQuit);
  ProgramRun run;
  run.argv = {"/bin/sh", "-c", "kill -INT $PPID; kill -QUIT $PPID"};
  for (bool hold : {true, false}) {
    SCOPED_TRACE(hold);
    interrupts = 0;
    run.holdInterrupts = hold;
    ProgramResult r = RunProgram(run);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(0, r.exitCode);
    // Sent before the program ended, so pending before RunProgram returns.
    EXPECT_EQ(hold ? 0 : 2, static_cast<int>(interrupts));
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(&CountInterrupt),
              reinterpret_cast<void*>(now.sa_handler));
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
}

TEST(ChildProcessTest, ProgramsThatCannotStart) {
  TestDir dir;
  std::string plain = dir.Write("NOTEXEC", "#!/bin/sh\n");
  struct Case {
    std::vector<std::string> argv;
    std::string workingDirectory;
    std::string error;
  } cases[] = {
      {{"keld-no-such-program"},
       "",
       "keld-no-such-program: program not found in PATH"},
      {{dir.At("NONE")}, "", dir.At("NONE") + ": No such file or directory"},
      {{plain}, "", plain + ": Permission denied"},
      {{"/bin/echo"},
       dir.At("NODIR"),
       dir.At("NODIR") + ": No such file or directory"},
      {{}, "", "no program named"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    run.argv = c.argv;
    run.workingDirectory = c.workingDirectory;
    ProgramResult r = RunProgram(run);
    EXPECT_FALSE(r.started) << c.error;
    EXPECT_EQ(c.error, r.error);
  }

  ProgramRun run;
  run.argv = {"/bin/echo"};
  run.outputFile = dir.At("NODIR/OUT.TXT");
  ProgramResult r = RunProgram(run);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(run.outputFile + ": No such file or directory", r.error);
}

TEST(ChildProcessTest, WorkingDirectoryAndEnvironment) {
  TestDir dir;
  ProgramRun run;
  run.argv = {"/bin/sh", "-c", "pwd; printf '%s|%s\\n' \"$KELD_A\" \"$HOME\""};
  run.workingDirectory = dir.MakeDir("NODE01");
  run.environment = {"KELD_A=a b;c", "HOME=/nowhere"};
  run.outputFile = dir.At("OUT.TXT");
  ASSERT_TRUE(RunProgram(run).started);
  EXPECT_EQ(dir.At("NODE01") + "\na b;c|/nowhere\n", Contents(run.outputFile));
}

TEST(ChildProcessTest, ErrorOutput) {
  TestDir dir;
  ProgramRun run;
  run.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
  run.outputFile = dir.At("OUT.TXT");
  run.errorFile = dir.At("ERR.TXT");
  ASSERT_TRUE(RunProgram(run).started);
  EXPECT_EQ("out\n", Contents(run.outputFile));
  EXPECT_EQ("err\n", Contents(run.errorFile));

  run.errorFile.clear();
  run.errorToOutput = true;
  ASSERT_TRUE(RunProgram(run).started);
  EXPECT_EQ("out\nerr\n", Contents(run.outputFile));
}

// Input from a file, the null device among them: a program that reads
// its input gets the file, or nothing at once; a missing file is no start.
TEST(ChildProcessTest, InputFromAFile) {
  TestDir dir;
  const std::string given = dir.Write("IN.TXT", "given\n");
  ProgramRun run;
  run.argv = {"cat"};
  run.outputFile = dir.At("OUT.TXT");
  for (const std::string& input : {given, std::string(kNullDevice)}) {
    run.inputFile = input;
    ProgramResult r = RunProgram(run);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(input == kNullDevice ? "" : "given\n", Contents(run.outputFile));
  }
  run.inputFile = dir.At("MISSING.TXT");
  ProgramResult r = RunProgram(run);
  EXPECT_FALSE(r.started);
  EXPECT_NE(std::string::npos, r.error.find("MISSING.TXT")) << r.error;
}

TEST(ChildProcessTest, GivenDescriptorsAsTheLine) {
  // The caller's line: one descriptor for both directions, as the Zmodem
  // sender gets it.
  int line[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, line));
  ASSERT_EQ(5, write(line[0], "hello", 5));
  ASSERT_EQ(0, shutdown(line[0], SHUT_WR));
  ProgramRun run;
  run.argv = {"cat"};
  run.inputFd = line[1];
  run.outputFd = line[1];
  ProgramResult r = RunProgram(run);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(0, r.exitCode);
  char buffer[16] = {};
  EXPECT_EQ(5, read(line[0], buffer, sizeof buffer));
  EXPECT_STREQ("hello", buffer);
  close(line[0]);
  close(line[1]);
}

TEST(ChildProcessTest, DescriptorsAsInputAndOutputOthersClosed) {
  TestDir dir;
  std::string input = dir.Write("IN.TXT", "data\n");
  int in = open(input.c_str(), O_RDONLY);  // deliberately inheritable
  int out = open(dir.At("OUT.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 3);
  ASSERT_GE(out, 3);
  ProgramRun run;
  run.argv = {"/bin/sh", "-c",
              "cat; test -e /proc/self/fd/" + std::to_string(in) +
                  " && echo leaked; exit 0"};
  run.inputFd = in;
  run.outputFd = out;
  ProgramResult r = RunProgram(run);
  close(in);
  close(out);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ("data\n", Contents(dir.At("OUT.TXT")));
}

}  // namespace
}  // namespace keld
