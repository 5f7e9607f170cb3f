#include "common/host/image_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/text/text.h"

namespace keld {
namespace {

struct Library : ::testing::Test {
  void SetUp() override {
    t.Write("a/README.TXT", "disc a\r\n");
    t.Write("b/GAMES/GAME.ZIP", "disc b");
    t.MakeDir("cds");
    ASSERT_TRUE(MakeImage(t.At("a"), t.At("cds/A.ISO"), ImageKind::kPlain));
    ASSERT_TRUE(MakeImage(t.At("b"), t.At("cds/b.iso"), ImageKind::kRockRidge));
    t.Write("cds/broken.iso", "no image");
    t.Write("cds/NOTES.TXT", "not an image by its name");
    t.Write("cds/.hidden.iso", "hidden");
    t.Write("cds/comma,name.iso", "cannot be named in a CD list");
  }
  TestDir t;
  std::string cache = t.At("IMAGES.DAT");
};

TEST_F(Library, FingerprintsEachImageOnceAndKeepsThemInTheCache) {
  const uint32_t a = DirectoryFingerprint(t.At("a"));
  const uint32_t b = DirectoryFingerprint(t.At("b"));
  std::vector<LibraryImage> lib = LoadImageLibrary(t.At("cds"), cache);
  ASSERT_EQ(lib.size(), 3u);
  EXPECT_EQ(lib[0].path, t.At("cds/A.ISO"));
  EXPECT_EQ(lib[0].fingerprint, a);
  EXPECT_EQ(lib[1].path, t.At("cds/b.iso"));
  EXPECT_EQ(lib[1].fingerprint, b);
  EXPECT_EQ(lib[2].fingerprint, 0u);  // broken.iso matches no CD
  EXPECT_EQ(LibraryImageFor(lib, b), t.At("cds/b.iso"));
  EXPECT_EQ(LibraryImageFor(lib, 0), "");
  EXPECT_EQ(LibraryImageFor(lib, 12345), "");

  // The second look takes the cache's word while size and stamp agree:
  // a fingerprint changed in the cache alone shows that it was not read.
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  ASSERT_NE(text.find(std::to_string(a) + ","), std::string::npos) << text;
  std::string edited = text;
  edited.replace(edited.find(std::to_string(a) + ","), std::to_string(a).size(),
                 "77");
  ASSERT_TRUE(ReplaceFile(cache, edited));
  lib = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(lib[0].fingerprint, 77u);
  // A new date stamp makes the image read again.
  ASSERT_TRUE(SetFileStamp(t.At("cds/A.ISO"), FileStamp{1700000000, 0}));
  lib = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(lib[0].fingerprint, a);
  // A gone image leaves the cache; a damaged cache is read around.
  std::filesystem::remove(t.At("cds/b.iso"));
  // Numbers of 19 digits would overflow a 64-bit reader (undefined
  // behaviour, caught by the sanitizer build): they are junk too.
  ASSERT_TRUE(
      AppendToFile(cache,
                   "junk line\r\n1,2,3\r\n,,,,x.iso\r\n"
                   "1,9999999999999999999,9999999999999999999,1,A.ISO\r\n"));
  lib = LoadImageLibrary(t.At("cds"), cache);
  ASSERT_EQ(lib.size(), 2u);
  ASSERT_TRUE(ReadWholeFile(cache, text));
  EXPECT_EQ(text.find("b.iso"), std::string::npos) << text;
  EXPECT_EQ(text.find("junk"), std::string::npos) << text;
}

TEST_F(Library, FromHostSettings) {
  HostSettings settings;
  settings.homeDir = t.path;
  EXPECT_TRUE(HostImageLibrary(settings).empty());
  settings.values["IMAGES"] = "cds/";
  EXPECT_EQ(HostImageLibrary(settings).size(), 3u);
  EXPECT_TRUE(HostFileExists(t.At("IMAGES.DAT")));
  settings.values["IMAGES"] = t.At("nosuch");
  EXPECT_TRUE(HostImageLibrary(settings).empty());
}

}  // namespace
}  // namespace keld
