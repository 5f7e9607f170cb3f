#include "common/host/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/host/test_dir.h"
#include "common/host/test_images.h"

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
  EXPECT_EQ(
      dir.At("cd/readme.txt"),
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
  EXPECT_EQ(
      "#:\\GAMES\\ARCADE\\PACMAN.ZIP: the CD is off-line; #: names no file",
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

// A drive that names an image file: its files open through the same
// calls, in any letter case, and nothing leads out of it.
TEST_F(PathsTest, ImageDriveOpensItsFiles) {
  dir.Write("src/GAMES/DOS/GAME.ZIP", "zip bytes");
  ASSERT_TRUE(MakeImage(dir.At("src"), dir.At("g.iso"), ImageKind::kJoliet));
  settings.values["E"] = dir.At("g.iso");
  int fd = -1;
  std::string host = "unchanged";
  ASSERT_TRUE(OpenDosFile(settings, "E:\\games\\dos\\Game.Zip", fd, &host));
  char buf[32] = {};
  EXPECT_EQ(9, read(fd, buf, sizeof buf));
  EXPECT_STREQ("zip bytes", buf);
  close(fd);
  EXPECT_EQ("", host);  // no host path: readers take the descriptor
  EXPECT_TRUE(DosFileThere(settings, "E:\\GAMES\\DOS\\GAME.ZIP"));
  EXPECT_FALSE(DosFileThere(settings, "E:\\GAMES\\DOS"));
  EXPECT_FALSE(
      DosFileThere(settings, "E:\\GAMES\\..\\..\\src\\GAMES\\DOS\\GAME.ZIP"));
  EXPECT_FALSE(DosFileThere(settings, "E:\\NOSUCH.ZIP"));
  HostResult r = OpenDosFile(settings, "E:\\NOSUCH.ZIP", fd);
  EXPECT_EQ(2, r.dosError);
}

// A copy out of a drive, an image's or a folder's: the bytes and the date
// stamp; a file that is not there leaves no copy, and a full disk is DOS
// 39 with the incomplete copy removed (the full disk is /dev/full behind a
// link, so the removal takes the link only).
TEST_F(PathsTest, CopyDosFileFromAnImageOrAFolder) {
  const std::string big(300000, 'b');
  dir.Write("src/GAMES/GAME.ZIP", big);
  ASSERT_TRUE(MakeImage(dir.At("src"), dir.At("g.iso"), ImageKind::kPlain));
  settings.values["E"] = dir.At("g.iso");
  settings.values["F"] = dir.At("src");
  FileStamp folderStamp;
  ASSERT_TRUE(ReadFileStamp(dir.At("src/GAMES/GAME.ZIP"), folderStamp));
  for (const char* drive : {"E", "F"}) {
    SCOPED_TRACE(drive);
    const std::string to = dir.At(std::string("COPY") + drive);
    ASSERT_TRUE(
        CopyDosFile(settings, std::string(drive) + ":\\GAMES\\GAME.ZIP", to));
    std::string copied;
    ASSERT_TRUE(ReadWholeFile(to, copied));
    EXPECT_EQ(big, copied);
    FileStamp stamp;
    ASSERT_TRUE(ReadFileStamp(to, stamp));
    EXPECT_EQ(folderStamp.seconds / 2, stamp.seconds / 2);

    const std::string none = dir.At(std::string("NONE") + drive);
    HostResult r =
        CopyDosFile(settings, std::string(drive) + ":\\NOSUCH.ZIP", none);
    EXPECT_EQ(2, r.dosError);
    EXPECT_FALSE(HostFileExists(none));

    const std::string full = dir.At(std::string("FULL") + drive);
    ASSERT_EQ(0, symlink("/dev/full", full.c_str()));
    r = CopyDosFile(settings, std::string(drive) + ":\\GAMES\\GAME.ZIP", full);
    EXPECT_EQ(39, r.dosError) << r.message;
    struct stat st;
    EXPECT_NE(0, lstat(full.c_str(), &st));
    EXPECT_EQ(0, stat("/dev/full", &st));
  }
}

// A copy that fails half-way stays where it is when asked, from an image
// and from a folder alike; a source that is not there makes no copy.
TEST_F(PathsTest, CopyDosFileCanLeaveAFailedCopy) {
  dir.Write("src/GAMES/GAME.ZIP", std::string(300000, 'b'));
  ASSERT_TRUE(MakeImage(dir.At("src"), dir.At("g.iso"), ImageKind::kPlain));
  settings.values["E"] = dir.At("g.iso");
  settings.values["F"] = dir.At("src");
  for (const char* drive : {"E", "F"}) {
    SCOPED_TRACE(drive);
    const std::string full = dir.At(std::string("FULL") + drive);
    ASSERT_EQ(0, symlink("/dev/full", full.c_str()));
    HostResult r =
        CopyDosFile(settings, std::string(drive) + ":\\GAMES\\GAME.ZIP", full,
                    true, FailedCopy::kLeave);
    EXPECT_EQ(39, r.dosError) << r.message;
    struct stat st;
    EXPECT_EQ(0, lstat(full.c_str(), &st));  // left, not removed
    const std::string none = dir.At(std::string("NONE") + drive);
    r = CopyDosFile(settings, std::string(drive) + ":\\NOSUCH.ZIP", none, true,
                    FailedCopy::kLeave);
    EXPECT_EQ(2, r.dosError);
    EXPECT_FALSE(HostFileExists(none));
  }
}

// The library's numbered drives: only a number the door mapped resolves.
TEST_F(PathsTest, NumberedDrives) {
  settings.values["12"] = dir.At("cd");
  HostPath p = ResolveDosPath(settings, "12:\\GAMES\\DOS\\GAME.ZIP");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(dir.At("cd/games/dos/game.zip"), p.path);
  EXPECT_TRUE(DosFileThere(settings, "12:\\games\\dos\\game.zip"));
  EXPECT_FALSE(ResolveDosPath(settings, "13:\\GAMES").ok);
  EXPECT_FALSE(ResolveDosPath(settings, "1:\\GAMES").ok);
  EXPECT_EQ(3u, DrivePrefixLength("12:\\X"));
  EXPECT_EQ(2u, DrivePrefixLength("E:\\X"));
  EXPECT_EQ(0u, DrivePrefixLength("012:\\X"));
  EXPECT_EQ(0u, DrivePrefixLength("1234:\\X"));
  EXPECT_EQ(0u, DrivePrefixLength("GAMES"));
}

TEST(PlainFileNameTest, Table) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"GAME.ZIP", true},      {"game", true},    {"A B.TXT", true},
      {"\x82T\x90.DOC", true}, {"", false},       {".", false},
      {"..", false},           {"A..B", false},   {"../X", false},
      {"SUB/X", false},        {"SUB\\X", false}, {"C:X", false},
      {"X\tY", false},         {"X\x7fY", false}, {"/etc/passwd", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.plain, IsPlainFileName(c.name)) << c.name;
}

}  // namespace
}  // namespace keld
