#include "common/host/descriptors.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "common/host/test_pty.h"

namespace keld {
namespace {

TEST(DescriptorsTest, TerminalsAndOtherDescriptors) {
  TestPty pty = OpenTestPty(true);
  ASSERT_GE(pty.master, 0);
  ASSERT_GE(pty.slave, 0);
  EXPECT_EQ(0u, pty.slavePath.rfind("/dev/pts/", 0));
  // The slave comes in its default cooked mode with echo.
  struct termios mode;
  ASSERT_EQ(0, tcgetattr(pty.slave, &mode));
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  EXPECT_TRUE(IsTerminal(pty.slave));
  EXPECT_FALSE(IsTerminal(pipeFds[0]));
  EXPECT_FALSE(IsTerminal(-1));

  ASSERT_EQ(2, write(pipeFds[1], "ab", 2));
  char c = 0;
  EXPECT_TRUE(ReadOneByte(pipeFds[0], c));
  EXPECT_EQ('a', c);
  EXPECT_TRUE(ReadOneByte(pipeFds[0], c));
  EXPECT_EQ('b', c);
  close(pipeFds[1]);
  EXPECT_FALSE(ReadOneByte(pipeFds[0], c));  // its end
  close(pipeFds[0]);
  close(pty.slave);
  close(pty.master);
}

// Nothing to read: the time passes; bytes there: ready; the other side
// gone: hung up, and it stays so.
TEST(DescriptorsTest, WaitForSeveral) {
  TestPty pty = OpenTestPty(true);
  ASSERT_GE(pty.master, 0);
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  DescriptorWatch watch[2] = {{pty.master, false}, {pipeFds[0], false}};
  EXPECT_EQ(WaitEnd::kNothing, WaitForDescriptors(watch, 2, 0));
  ASSERT_EQ(1, write(pipeFds[1], "x", 1));
  EXPECT_EQ(WaitEnd::kReady, WaitForDescriptors(watch, 2, 0));
  DescriptorWatch writable = {pipeFds[1], true};
  EXPECT_EQ(WaitEnd::kReady, WaitForDescriptors(&writable, 1, 0));
  close(pty.slave);  // the far side hangs up
  EXPECT_EQ(WaitEnd::kHungUp, WaitForDescriptors(watch, 1, 0));
  EXPECT_EQ(WaitEnd::kHungUp, WaitForDescriptors(watch, 1, 0));
  close(pty.master);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace keld
