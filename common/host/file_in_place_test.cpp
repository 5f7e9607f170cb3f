#include "common/host/file_in_place.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

// Only a regular file stays open; a FIFO (no writer) is refused without
// waiting, a directory too, and a missing file says why.
TEST(FileInPlaceTest, OpensOnlyRegularFilesWithoutWaiting) {
  TestDir dir;
  const std::string file = dir.Write("A.ZIP", "0123456789");
  const std::string fifo = dir.At("PIPE");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path;
    bool writable, opened, regular;
    int error;
  };
  const Case cases[] = {
      {file, true, true, true, 0},
      {file, false, true, true, 0},
      {fifo, false, true, false, 0},
      {dir.path, false, true, false, 0},
      {dir.path, true, false, false, EISDIR},
      {dir.At("NONE"), false, false, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.writable ? " rw" : " r"));
    RegularFile f = OpenRegularFile(c.path, c.writable);
    EXPECT_EQ(c.opened, f.opened);
    EXPECT_EQ(c.regular, f.regular);
    EXPECT_EQ(c.error, f.error);
    EXPECT_EQ(c.regular, f.fd >= 0);
    if (f.regular) {
      EXPECT_EQ(10u, f.size);
      CloseWrittenFile(f.fd);
    }
  }
}

TEST(FileInPlaceTest, ReadsWritesAndCutsAtOffsets) {
  TestDir dir;
  const std::string file = dir.Write("A.ZIP", "0123456789");
  RegularFile f = OpenRegularFile(file, true);
  ASSERT_TRUE(f.regular);
  std::string part;
  EXPECT_TRUE(ReadAllAt(f.fd, 3, 4, part));
  EXPECT_EQ("3456", part);
  EXPECT_FALSE(ReadAllAt(f.fd, 8, 4, part));  // the file ends before
  EXPECT_TRUE(WriteAllAt(f.fd, "ab", 8));
  EXPECT_TRUE(WriteAllAt(f.fd, "XY", 12));  // past the end: a gap of zeros
  EXPECT_TRUE(CutFile(f.fd, 13));
  EXPECT_TRUE(CloseWrittenFile(f.fd));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(file, data));
  EXPECT_EQ(std::string("01234567ab\0\0X", 13), data);

  RegularFile r = OpenRegularFile(file, false);
  ASSERT_TRUE(r.regular);
  std::string most;
  EXPECT_TRUE(ReadToEnd(r.fd, 5, most));
  EXPECT_EQ("01234", most);
  EXPECT_TRUE(ReadToEnd(r.fd, 100, most));  // on from where it stands
  EXPECT_EQ(std::string("567ab\0\0X", 8), most);
  CloseWrittenFile(r.fd);
}

// A file size limit met while the signals are held fails the write; the
// program lives on, and no SIGXFSZ is left pending.
TEST(FileInPlaceTest, FileSizeLimitFailsTheWriteAndLeavesNoSignal) {
  TestDir dir;
  const std::string file = dir.Write("A.ZIP", "");
  RegularFile f = OpenRegularFile(file, true);
  ASSERT_TRUE(f.regular);
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool written;
    {
      EndSignalsHeld held;
      written = WriteAllAt(f.fd, "0123456789", 0);
    }
    sigset_t pending;
    sigpending(&pending);
    _exit(!written && sigismember(&pending, SIGXFSZ) == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  CloseWrittenFile(f.fd);
}

}  // namespace
}  // namespace keld
