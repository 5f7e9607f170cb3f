/*
 * Checks the process and machine queries against the system's own answers, using a forked child as
 * a process that has surely ended.
 */
#include "common/host/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace keld {
namespace {

TEST(ProcessTest, ThisProcessAndOneThatEnded) {
  EXPECT_EQ(static_cast<long>(getpid()), ProcessId());
  EXPECT_FALSE(ProcessGone(ProcessId()));
  EXPECT_FALSE(ProcessGone(1));  // there, though not ours to signal
  pid_t child = fork();
  // _exit leaves the child without running the exit handlers and buffers it inherited from the
  // test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  // Until it is waited for, an ended child keeps its number as a zombie and ProcessGone would
  // still find it.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(ProcessGone(child));
}

TEST(ProcessTest, WhereTheProgramRuns) {
  EXPECT_EQ(std::filesystem::current_path().string(), CurrentDirectory());
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").parent_path().string(),
            ProgramDirectory());
  char name[256] = {};
  ASSERT_EQ(0, gethostname(name, sizeof name - 1));
  EXPECT_EQ(std::string(name), MachineName());
}

}  // namespace
}  // namespace keld
