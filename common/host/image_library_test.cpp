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

// Of the six files in cds only A.ISO, b.iso and broken.iso qualify, which is the count of 3 that
// both tests expect.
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
  // Uses t in its initializer, so it must stay declared after t.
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
  EXPECT_EQ(PickLibraryImage(lib, b, nullptr).image, t.At("cds/b.iso"));
  EXPECT_EQ(PickLibraryImage(lib, 0, nullptr).image, "");
  EXPECT_EQ(PickLibraryImage(lib, 12345, nullptr).image, "");
  EXPECT_TRUE(PickLibraryImage(lib, 12345, nullptr).passedOver.empty());

  // The second look takes the cache's word while size and stamp agree:
  // a fingerprint changed in the cache alone shows that it was not read.
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  ASSERT_NE(text.find(std::to_string(a) + ","), std::string::npos) << text;
  std::string edited = text;
  ASSERT_EQ(edited.find(std::to_string(a) + ","), 0u) << text;
  edited.replace(0, std::to_string(a).size(), "77");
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

// Two discs whose root listings sum alike: AB.TXT and BA.TXT, of one
// size and date stamp.  Their images are of one size too.
struct Twins : Library {
  void SetUp() override {
    Library::SetUp();
    t.Write("x/AB.TXT", "1");
    t.Write("y/BA.TXT", "2");
    ASSERT_TRUE(SetFileStamp(t.At("x/AB.TXT"), FileStamp{800000000, 0}));
    ASSERT_TRUE(SetFileStamp(t.At("y/BA.TXT"), FileStamp{800000000, 0}));
    ASSERT_TRUE(DirectoryMarks(t.At("x"), fingerprint, keyX));
    uint32_t fy = 0;
    ASSERT_TRUE(DirectoryMarks(t.At("y"), fy, keyY));
    ASSERT_EQ(fingerprint, fy);
    ASSERT_NE(keyX, keyY);
    ASSERT_TRUE(MakeImage(t.At("x"), t.At("x.iso"), ImageKind::kPlain));
    ASSERT_TRUE(MakeImage(t.At("y"), t.At("y.iso"), ImageKind::kPlain));
  }
  uint32_t fingerprint = 0, keyX = 0, keyY = 0;
};

TEST_F(Twins, EqualFingerprintsAreTakenOnlyByTheKey) {
  std::filesystem::copy_file(t.At("x.iso"), t.At("cds/DISC3.ISO"));
  std::filesystem::copy_file(t.At("y.iso"), t.At("cds/DISC6.ISO"));
  const std::vector<LibraryImage> lib = LoadImageLibrary(t.At("cds"), cache);
  ASSERT_EQ(lib.size(), 5u);
  EXPECT_EQ(lib[1].fingerprint, fingerprint);
  EXPECT_EQ(lib[1].key, keyX);
  EXPECT_EQ(lib[2].fingerprint, fingerprint);
  EXPECT_EQ(lib[2].key, keyY);

  // Without a key neither is taken; both are named.
  LibraryPick pick = PickLibraryImage(lib, fingerprint, nullptr);
  EXPECT_EQ(pick.image, "");
  ASSERT_EQ(pick.passedOver.size(), 2u);
  EXPECT_EQ(PassedOverText(fingerprint, nullptr, pick),
            "Image library: fingerprint " + std::to_string(fingerprint) +
                " served by no image: no key in the CD's header to choose "
                "among DISC3.ISO " +
                ListingKeyText(keyX) + ", DISC6.ISO " + ListingKeyText(keyY));
  // Each key takes its own disc.
  EXPECT_EQ(PickLibraryImage(lib, fingerprint, &keyX).image,
            t.At("cds/DISC3.ISO"));
  EXPECT_EQ(PickLibraryImage(lib, fingerprint, &keyY).image,
            t.At("cds/DISC6.ISO"));
  // A key of neither: none, and the text says so.
  const uint32_t other = keyX ^ keyY ^ 1;
  pick = PickLibraryImage(lib, fingerprint, &other);
  EXPECT_EQ(pick.image, "");
  ASSERT_EQ(pick.passedOver.size(), 2u);
  EXPECT_NE(PassedOverText(fingerprint, &other, pick).find("fits none of"),
            std::string::npos);

  // One image of the fingerprint, but another disc's key: not taken.
  std::filesystem::remove(t.At("cds/DISC3.ISO"));
  const std::vector<LibraryImage> one = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(PickLibraryImage(one, fingerprint, &keyX).image, "");
  EXPECT_EQ(PickLibraryImage(one, fingerprint, &keyY).image,
            t.At("cds/DISC6.ISO"));
  EXPECT_EQ(PickLibraryImage(one, fingerprint, nullptr).image,
            t.At("cds/DISC6.ISO"));
  // Two copies of one image: one root listing, and no telling the discs
  // below it apart.
  std::filesystem::copy_file(t.At("y.iso"), t.At("cds/DISC7.ISO"));
  const std::vector<LibraryImage> copies = LoadImageLibrary(t.At("cds"), cache);
  pick = PickLibraryImage(copies, fingerprint, &keyY);
  EXPECT_EQ(pick.image, "");
  EXPECT_EQ(pick.passedOver.size(), 2u);
  EXPECT_NE(PassedOverText(fingerprint, &keyY, pick).find("more than one"),
            std::string::npos);
}

// The other disc's image put in the place of one, of the same size, its
// date stamp set back to the old one's (touch -r): read again.
TEST_F(Twins, AReplacedImageIsReadAgainWhateverItsDateStamp) {
  ASSERT_EQ(std::filesystem::file_size(t.At("x.iso")),
            std::filesystem::file_size(t.At("y.iso")));
  std::filesystem::copy_file(t.At("x.iso"), t.At("cds/DISC3.ISO"));
  FileStamp old;
  ASSERT_TRUE(ReadFileStamp(t.At("cds/DISC3.ISO"), old));
  std::vector<LibraryImage> lib = LoadImageLibrary(t.At("cds"), cache);
  ASSERT_EQ(lib[1].key, keyX);
  std::filesystem::copy_file(t.At("y.iso"), t.At("cds/new.tmp"));
  std::filesystem::rename(t.At("cds/new.tmp"), t.At("cds/DISC3.ISO"));
  ASSERT_TRUE(SetFileStamp(t.At("cds/DISC3.ISO"), old));
  lib = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(lib[1].key, keyY);
}

// A .cue sheet's disc lies in the file of sectors it names: that file
// replaced behind the unchanged sheet (of the same size, its date stamp
// set back) is another disc, read again.  Each of the file's numbers in
// the sheet's line counts, and a .cue line of an earlier version (without
// them) is read again, never misread.
TEST_F(Twins, ACueSheetIsReadAgainWhenItsFileOfSectorsIsReplaced) {
  std::string x, y;
  ASSERT_TRUE(ReadWholeFile(t.At("x.iso"), x));
  ASSERT_TRUE(ReadWholeFile(t.At("y.iso"), y));
  ASSERT_EQ(x.size(), y.size());
  t.Write("cds/DISC3.CUE",
          "FILE \"disc3.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
          "    INDEX 01 00:00:00\r\n");
  t.Write("cds/disc3.bin", RawSectors(x, 1));
  FileStamp old;
  ASSERT_TRUE(ReadFileStamp(t.At("cds/disc3.bin"), old));
  std::vector<LibraryImage> lib = LoadImageLibrary(t.At("cds"), cache);
  ASSERT_EQ(lib.size(), 4u);  // the .bin is no member of its own
  ASSERT_EQ(lib[1].path, t.At("cds/DISC3.CUE"));
  EXPECT_EQ(lib[1].fingerprint, fingerprint);
  EXPECT_EQ(lib[1].key, keyX);

  t.Write("cds/new.tmp", RawSectors(y, 1));
  std::filesystem::rename(t.At("cds/new.tmp"), t.At("cds/disc3.bin"));
  ASSERT_TRUE(SetFileStamp(t.At("cds/disc3.bin"), old));
  lib = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(lib[1].key, keyY);

  // The file gone: no disc; back again: read again.
  std::filesystem::rename(t.At("cds/disc3.bin"), t.At("disc3.bin"));
  lib = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(lib[1].fingerprint, 0u);
  std::filesystem::rename(t.At("disc3.bin"), t.At("cds/disc3.bin"));
  lib = LoadImageLibrary(t.At("cds"), cache);
  EXPECT_EQ(lib[1].key, keyY);

  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  std::string line;
  for (const std::string& l : SplitLines(text))
    if (l.find(",DISC3.CUE") != std::string::npos) line = l;
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos;
       start = comma + 1)
    fields.push_back(line.substr(start, comma - start));
  ASSERT_EQ(fields.size(), 14u) << line;
  // The fingerprint of the line made 77: it shows whether the line was
  // taken (77) or the image read again.
  struct Case {
    int field;  // -1: the sheet's line as an earlier version wrote it
    uint32_t seen;
  } const cases[] = {{-2, 77},          {8, fingerprint},  {9, fingerprint},
                     {10, fingerprint}, {11, fingerprint}, {12, fingerprint},
                     {13, fingerprint}, {-1, fingerprint}};
  for (const Case& c : cases) {
    std::vector<std::string> f = fields;
    f[0] = "77";
    if (c.field == -1) f.resize(8);
    if (c.field >= 0) f[c.field] = f[c.field] == "1" ? "2" : "1";
    std::string edited;
    for (const std::string& n : f) edited += n + ",";
    ASSERT_TRUE(ReplaceFile(cache, edited + "DISC3.CUE\r\n"));
    lib = LoadImageLibrary(t.At("cds"), cache);
    EXPECT_EQ(lib[1].fingerprint, c.seen) << "field " << c.field;
  }
}

// Each part of a cache line's key (size, date stamp, change time, inode)
// found different makes the image read again, and a line of an earlier
// version (four numbers) is read again, never misread.
TEST_F(Library, EveryPartOfTheCacheKeyCounts) {
  const uint32_t a = DirectoryFingerprint(t.At("a"));
  LoadImageLibrary(t.At("cds"), cache);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  const std::string line = SplitLines(text)[0];
  ASSERT_NE(line.find(",A.ISO"), std::string::npos) << line;
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos;
       start = comma + 1)
    fields.push_back(line.substr(start, comma - start));
  ASSERT_EQ(fields.size(), 8u) << line;
  // The fingerprint of the line made 77: it shows whether the line was
  // taken (77) or the image read again (a).
  struct Case {
    int field;  // -1: the line of an earlier version
    uint32_t seen;
  } cases[] = {{-2, 77}, {2, a}, {3, a}, {4, a},
               {5, a},   {6, a}, {7, a}, {-1, a}};
  for (const Case& c : cases) {
    std::vector<std::string> f = fields;
    f[0] = "77";
    std::string edited;
    if (c.field == -1) {
      edited = "77," + f[2] + "," + f[3] + "," + f[4] + ",A.ISO\r\n";
    } else {
      if (c.field >= 0) f[c.field] = f[c.field] == "1" ? "2" : "1";
      for (const std::string& x : f) edited += x + ",";
      edited += "A.ISO\r\n";
    }
    ASSERT_TRUE(ReplaceFile(cache, edited));
    const std::vector<LibraryImage> lib = LoadImageLibrary(t.At("cds"), cache);
    EXPECT_EQ(lib[0].fingerprint, c.seen) << "field " << c.field;
  }
}

TEST_F(Library, FromHostSettings) {
  HostSettings settings;
  settings.homeDir = t.path;
  EXPECT_TRUE(HostImageLibrary(settings).empty());
  settings.values["IMAGES"] = "cds/";
  // The relative folder is taken from homeDir, and its trailing slash is dropped.
  EXPECT_EQ(HostImageLibrary(settings).size(), 3u);
  EXPECT_TRUE(HostFileExists(t.At("IMAGES.DAT")));
  settings.values["IMAGES"] = t.At("nosuch");
  EXPECT_TRUE(HostImageLibrary(settings).empty());
}

}  // namespace
}  // namespace keld
