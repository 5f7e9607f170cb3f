#include "common/host/image_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"

namespace keld {
namespace {

struct ImageCacheTest : ::testing::Test {
  void SetUp() override {
    ForgetCachedImages();
    t.Write("disc/README.TXT", "read me\r\n");
    t.Write("disc/GAMES/DOS/PACMAN.ZIP", "waka");
    t.Write("disc/GAMES/Pacman.zip", "the other");
    t.Write("disc/GAMES/PACMAN.ZIP", "the first");
    ASSERT_TRUE(MakeImage(t.At("disc"), image, ImageKind::kRockRidge));
  }
  void TearDown() override { ForgetCachedImages(); }
  TestDir t;
  std::string image = t.At("disc.iso");
};

// What the cache finds and lists is what the adapter finds and lists, for
// every kind of path; the image is opened once for all of them.
TEST_F(ImageCacheTest, FindsAndListsAsTheAdapterDoes) {
  HostResult opened;
  std::unique_ptr<DiscImage> direct = DiscImage::Open(image, opened);
  ASSERT_TRUE(direct) << opened.message;
  const char* paths[] = {"",
                         "README.TXT",
                         "readme.txt",
                         "GAMES",
                         "games/pacman.zip",
                         "GAMES/Pacman.zip",
                         "GAMES/PACMAN.ZIP",
                         "GAMES/DOS/../PACMAN.ZIP",
                         "../../README.TXT",
                         "./GAMES//DOS/PACMAN.ZIP",
                         "NOSUCH.TXT",
                         "README.TXT/X",
                         "GAMES/NOSUCH/X.ZIP"};
  std::shared_ptr<const DiscImage> first;
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    ImageEntry want, got;
    const HostResult a = direct->Find(path, want);
    std::shared_ptr<const DiscImage> cached;
    const HostResult b = FindInCachedImage(image, path, cached, got);
    ASSERT_TRUE(cached);
    if (!first) first = cached;
    EXPECT_EQ(first.get(), cached.get()) << "the image was opened again";
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.dosError, b.dosError);
    EXPECT_EQ(a.message, b.message);
    if (!a.ok) continue;
    EXPECT_EQ(want.rawPath, got.rawPath);
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.size, got.size);
    EXPECT_EQ(want.directory, got.directory);
    if (!want.directory) continue;
    std::vector<ImageEntry> listed, cachedList;
    const HostResult l = direct->List(path, listed);
    const HostResult m = ListCachedImage(image, path, cachedList);
    EXPECT_EQ(l.ok, m.ok);
    ASSERT_EQ(listed.size(), cachedList.size());
    for (size_t i = 0; i < listed.size(); ++i)
      EXPECT_EQ(listed[i].rawPath, cachedList[i].rawPath);
  }
  // No image at all: the adapter's refusal.
  t.Write("text.iso", "no image");
  std::shared_ptr<const DiscImage> none;
  ImageEntry entry;
  EXPECT_FALSE(FindInCachedImage(t.At("text.iso"), "README.TXT", none, entry));
  EXPECT_FALSE(none);
}

// Another disc's image put in the place of the cached one, its date
// stamp set back: opened afresh, its own files found.
TEST_F(ImageCacheTest, AReplacedImageIsOpenedAgain) {
  std::shared_ptr<const DiscImage> before, after;
  ImageEntry entry;
  ASSERT_TRUE(FindInCachedImage(image, "README.TXT", before, entry));
  FileStamp stamp;
  ASSERT_TRUE(ReadFileStamp(image, stamp));
  t.Write("other/OTHER.TXT", "another disc");
  ASSERT_TRUE(MakeImage(t.At("other"), t.At("new.iso"), ImageKind::kPlain));
  std::filesystem::rename(t.At("new.iso"), image);
  ASSERT_TRUE(SetFileStamp(image, stamp));
  EXPECT_FALSE(FindInCachedImage(image, "README.TXT", after, entry));
  EXPECT_TRUE(FindInCachedImage(image, "OTHER.TXT", after, entry));
  EXPECT_NE(before.get(), after.get());
  std::vector<ImageEntry> root;
  ASSERT_TRUE(ListCachedImage(image, "", root));
  ASSERT_EQ(1u, root.size());
  EXPECT_EQ("OTHER.TXT", root[0].name);
  // A gone image is no image.
  std::filesystem::remove(image);
  EXPECT_FALSE(ListCachedImage(image, "", root));
}

// A .cue sheet's file of sectors replaced behind the unchanged sheet, its
// date stamp set back: the sheet's disc is opened afresh, and while the
// file is gone it is no image.
TEST_F(ImageCacheTest, ACueSheetWhoseFileOfSectorsIsReplacedIsOpenedAgain) {
  const std::string cue =
      t.Write("cds/disc.cue",
              "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2048\n"
              "    INDEX 01 00:00:00\n");
  std::filesystem::copy_file(image, t.At("cds/disc.bin"));
  std::shared_ptr<const DiscImage> before, after;
  ImageEntry entry;
  ASSERT_TRUE(FindInCachedImage(cue, "README.TXT", before, entry));
  FileStamp stamp;
  ASSERT_TRUE(ReadFileStamp(t.At("cds/disc.bin"), stamp));
  t.Write("other/OTHER.TXT", "another disc");
  ASSERT_TRUE(MakeImage(t.At("other"), t.At("new.bin"), ImageKind::kPlain));
  std::filesystem::rename(t.At("new.bin"), t.At("cds/disc.bin"));
  ASSERT_TRUE(SetFileStamp(t.At("cds/disc.bin"), stamp));
  EXPECT_FALSE(FindInCachedImage(cue, "README.TXT", after, entry));
  EXPECT_TRUE(FindInCachedImage(cue, "OTHER.TXT", after, entry));
  EXPECT_NE(before.get(), after.get());
  std::filesystem::remove(t.At("cds/disc.bin"));
  std::vector<ImageEntry> root;
  EXPECT_FALSE(ListCachedImage(cue, "", root));
}

}  // namespace
}  // namespace keld
