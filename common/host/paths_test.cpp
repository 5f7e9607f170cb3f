#include "common/host/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/host/test_dir.h"

namespace keld {
namespace {

struct PathsTest : ::testing::Test {
  void SetUp() override {
    // A disc as Linux shows it: lower-case names, one mixed-case name.
    dir.Write("cd/games/dos/game.zip", "x");
    dir.Write("cd/games/dos/Other.Zip", "x");
    dir.Write("cd/readme.txt", "x");
    dir.MakeDir("board");
    settings.homeDir = dir.At("board");
    settings.values["D"] = dir.At("cd");
  }
  TestDir dir;
  HostSettings settings;
};

TEST_F(PathsTest, ResolvesDrivePathsWithoutRegardToCase) {
  struct Case {
    const char* dos;
    const char* host;  // relative to the test directory
  } cases[] = {
      {"D:\\GAMES\\DOS\\GAME.ZIP", "cd/games/dos/game.zip"},
      {"d:\\games\\dos\\game.zip", "cd/games/dos/game.zip"},
      {"D:\\GAMES\\DOS\\OTHER.ZIP", "cd/games/dos/Other.Zip"},
      {"D:\\README.TXT", "cd/readme.txt"},
      {"D:README.TXT", "cd/readme.txt"},
      {"D:\\", "cd"},
      {"D:", "cd"},
      {"D:\\GAMES\\\\DOS\\.\\GAME.ZIP", "cd/games/dos/game.zip"},
      {"D:\\GAMES\\DOS\\", "cd/games/dos"},
      // Missing components keep the name as written, and so does all
      // below them.
      {"D:\\GAMES\\NEW.ZIP", "cd/games/NEW.ZIP"},
      {"D:\\NEWDIR\\GAMES\\DOS", "cd/NEWDIR/GAMES/DOS"},
  };
  for (const Case& c : cases) {
    HostPath r = ResolveDosPath(settings, c.dos);
    ASSERT_TRUE(r.ok) << c.dos << ": " << r.error;
    EXPECT_EQ(dir.At(c.host), r.path) << c.dos;
  }
}

TEST_F(PathsTest, ExactEntryWinsOverCaseVariants) {
  dir.Write("cd/games/dos/GAME.ZIP", "y");
  EXPECT_EQ(dir.At("cd/games/dos/GAME.ZIP"),
            ResolveDosPath(settings, "D:\\GAMES\\DOS\\GAME.ZIP").path);
  EXPECT_EQ(dir.At("cd/games/dos/game.zip"),
            ResolveDosPath(settings, "D:\\GAMES\\DOS\\game.zip").path);
  // Neither spelling is exact: the first in byte order ("GAME" < "game").
  EXPECT_EQ(dir.At("cd/games/dos/GAME.ZIP"),
            ResolveDosPath(settings, "D:\\GAMES\\DOS\\Game.zip").path);
}

TEST_F(PathsTest, HostPathsAndMixedSeparators) {
  // A home directory written as a host path, with DOS tails appended.
  std::string home = dir.At("cd");
  EXPECT_EQ(dir.At("cd/games/dos/game.zip"),
            ResolveDosPath(settings, home + "\\GAMES\\DOS\\GAME.ZIP").path);
  EXPECT_EQ(home, ResolveDosPath(settings, home).path);
  EXPECT_EQ("/", ResolveDosPath(settings, "/").path);
  EXPECT_EQ(dir.At("cd/readme.txt"),
            ResolveDosPath(settings, "\\" + dir.At("cd/README.TXT").substr(1)).path);
}

TEST_F(PathsTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(dir.At("cd").c_str()));
  HostPath a = ResolveDosPath(settings, "GAMES\\DOS\\GAME.ZIP");
  HostPath b = ResolveDosPath(settings, "NODE01\\CDLIST.CFG");
  HostPath c = ResolveDosPath(settings, ".");
  ASSERT_EQ(0, chdir(old));
  EXPECT_EQ("games/dos/game.zip", a.path);
  EXPECT_EQ("NODE01/CDLIST.CFG", b.path);
  EXPECT_EQ(".", c.path);
}

TEST_F(PathsTest, DriveMapDefaultsAndErrors) {
  HostSettings bare;
  bare.homeDir = "/srv/board";
  EXPECT_EQ("/", DriveRoot(bare, 'c').path);
  EXPECT_EQ("/media/cdrom0", DriveRoot(bare, 'D').path);
  EXPECT_EQ("/media/cdrom1", DriveRoot(bare, 'E').path);

  HostPath q = ResolveDosPath(bare, "Q:\\GAMES\\X.ZIP");
  EXPECT_FALSE(q.ok);
  EXPECT_EQ("Q:\\GAMES\\X.ZIP: drive Q: is not mapped (no Q= line in HOST.CFG)",
            q.error);

  // "D=" unmaps a default; a relative value is below the home directory;
  // trailing slashes go.
  bare.values["D"] = "";
  bare.values["F"] = "discs/f/";
  bare.values["G"] = "/mnt/g//";
  EXPECT_FALSE(DriveRoot(bare, 'D').ok);
  EXPECT_EQ("/srv/board/discs/f", DriveRoot(bare, 'F').path);
  EXPECT_EQ("/mnt/g", DriveRoot(bare, 'G').path);
  EXPECT_FALSE(DriveRoot(bare, '1').ok);
}

TEST_F(PathsTest, OfflinePlaceholderNeverResolves) {
  // Even when a directory named "#:" happens to exist.
  dir.MakeDir("board/#:");
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(dir.At("board").c_str()));
  HostPath r = ResolveDosPath(settings, "#:\\GAMES\\ARCADE\\PACMAN.ZIP");
  ASSERT_EQ(0, chdir(old));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("", r.path);
  EXPECT_EQ("#:\\GAMES\\ARCADE\\PACMAN.ZIP: the CD is off-line; #: names no file",
            r.error);
  EXPECT_TRUE(IsOfflinePath("#:\\"));
  EXPECT_FALSE(IsOfflinePath("D:\\"));
  EXPECT_FALSE(ResolveDosPath(settings, "").ok);
}

TEST_F(PathsTest, OpensDriveFilesOnlyInsideTheDrive) {
  dir.Write("secret.txt", "secret");
  ASSERT_EQ(0, symlink(dir.At("secret.txt").c_str(),
                       dir.At("cd/games/dos/link.zip").c_str()));
  ASSERT_EQ(0, symlink("game.zip", dir.At("cd/games/dos/same.zip").c_str()));
  std::string host;
  int fd = -1;
  ASSERT_TRUE(OpenDosFile(settings, "D:\\GAMES\\DOS\\SAME.ZIP", fd, &host).ok);
  close(fd);
  EXPECT_EQ(dir.At("cd/games/dos/game.zip"), host);
  HostResult r = OpenDosFile(settings, "D:\\GAMES\\DOS\\LINK.ZIP", fd);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(2, r.dosError);
  EXPECT_FALSE(DosFileThere(settings, "D:\\GAMES\\DOS\\LINK.ZIP"));
  EXPECT_FALSE(DosFileThere(settings, "D:\\GAMES\\..\\..\\secret.txt"));
  EXPECT_FALSE(DosFileThere(settings, "D:\\GAMES"));
  EXPECT_FALSE(DosFileThere(settings, "#:\\GAMES\\DOS\\GAME.ZIP"));
  EXPECT_TRUE(DosFileThere(settings, "d:\\games\\dos\\game.zip"));
  // A host path has the host's root for its drive.
  EXPECT_TRUE(DosFileThere(settings, dir.At("cd/games/dos/link.zip")));
}

TEST(PlainFileNameTest, Table) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"GAME.ZIP", true},       {"game", true},        {"A B.TXT", true},
      {"\x82T\x90.DOC", true},  {"", false},           {".", false},
      {"..", false},            {"A..B", false},       {"../X", false},
      {"SUB/X", false},         {"SUB\\X", false},     {"C:X", false},
      {"X\tY", false},          {"X\x7fY", false},     {"/etc/passwd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.plain, IsPlainFileName(c.name)) << c.name;
}

}  // namespace
}  // namespace keld
