// The kinds of disc image beyond plain blocks of names: files stored
// compressed, files of several extents (4 GiB and more), raw CD sectors
// with and without their cue sheet, and the kinds that are not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/image_library.h"
#include "common/host/paths.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"

namespace keld {
namespace {

constexpr int64_t kStamp = 1709646432;
constexpr size_t kBlock = 2048;

void Stamp(const std::string& path) {
  ASSERT_TRUE(SetFileStamp(path, FileStamp{kStamp, 0}));
}

uint32_t Le32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Both byte orders, as ISO 9660 keeps its 32-bit numbers.
void PutBoth32(std::string& s, size_t at, uint32_t v) {
  PutLe32(s, at, v);
  for (int i = 0; i < 4; ++i)
    s[at + 4 + i] = static_cast<char>(v >> (8 * (3 - i)));
}

// A text that compresses well, `lines` lines of it.
std::string Text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "line " + std::to_string(i) + " of a text that compresses well\r\n";
  return text;
}

// ---------------------------------------------------------------- zisofs

// A disc whose files xorriso stored compressed lists, fingerprints and
// reads as the folder it was made from, as a mount shows it.
TEST(DiscImageKinds, CompressedFilesInflateAsAMountShowsThem) {
  TestDir t;
  const std::string text = Text(5000);  // seven blocks of 32 KiB and a bit
  t.Write("src/DOCS/BIG.TXT", text);
  t.Write("src/ZEROS.DAT", std::string(200000, '\0'));
  t.Write("src/SMALL.TXT", "too small to shrink\r\n");
  for (const char* p : {"DOCS/BIG.TXT", "ZEROS.DAT", "SMALL.TXT", "DOCS"})
    Stamp(t.At(std::string("src/") + p));
  std::string log;
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("z.iso"), ImageKind::kZisofs, &log))
      << log;
  // Stored compressed indeed, in fewer bytes than the file's.
  HostResult r;
  auto image = DiscImage::Open(t.At("z.iso"), r);
  ASSERT_TRUE(image) << r.message;
  ImageEntry big;
  ASSERT_TRUE(image->Find("DOCS/BIG.TXT", big));
  ASSERT_TRUE(big.compressed);
  ASSERT_EQ(big.extents.size(), 1u);
  ASSERT_LT(big.extents[0].bytes, text.size() / 4);

  for (const char* dir : {"", "/DOCS"}) {
    std::string folder, disc;
    ASSERT_TRUE(DirListingText(t.At("src") + dir, folder));
    ASSERT_TRUE(DirListingText(t.At("z.iso") + dir, disc));
    EXPECT_EQ(disc, folder) << dir;
  }
  EXPECT_EQ(DirectoryFingerprint(t.At("z.iso")),
            DirectoryFingerprint(t.At("src")));
  EXPECT_EQ(FileSizeBeneath(t.At("z.iso"), "docs/big.txt"),
            static_cast<int64_t>(text.size()));
  std::string data;
  ASSERT_TRUE(ReadFileBeneath(t.At("z.iso"), "docs/big.txt", data));
  EXPECT_TRUE(data == text);
  ASSERT_TRUE(ReadFileBeneath(t.At("z.iso"), "zeros.dat", data));
  EXPECT_TRUE(data == std::string(200000, '\0'));
  ASSERT_TRUE(ReadFileBeneath(t.At("z.iso"), "small.txt", data));
  EXPECT_EQ(data, "too small to shrink\r\n");
}

// A damaged compressed file fails its read with what is wrong: never its
// compressed bytes, never wrong bytes as a good file.  The rest of the
// disc reads on.
TEST(DiscImageKinds, DamagedCompressedFileFailsItsRead) {
  TestDir t;
  const std::string text = Text(5000);
  t.Write("src/BIG.TXT", text);
  t.Write("src/SMALL.TXT", "small\r\n");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("good.iso"), ImageKind::kZisofs));
  std::string good;
  ASSERT_TRUE(ReadWholeFile(t.At("good.iso"), good));
  HostResult r;
  auto image = DiscImage::Open(t.At("good.iso"), r);
  ASSERT_TRUE(image) << r.message;
  ImageEntry big;
  ASSERT_TRUE(image->Find("BIG.TXT", big));
  ASSERT_TRUE(big.compressed);
  const size_t file = static_cast<size_t>(big.lsn) * kBlock;
  const size_t pointers = file + 16;
  const size_t zf = good.find(std::string("ZF\x10\x01pz", 6));
  ASSERT_NE(zf, std::string::npos);
  ASSERT_EQ(good.find(std::string("ZF\x10\x01pz", 6), zf + 1),
            std::string::npos);  // BIG.TXT's alone

  struct Case {
    const char* name;
    void (*damage)(std::string& image, size_t file, size_t pointers, size_t zf);
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a byte of a block's stream changed",
       [](std::string& s, size_t, size_t p, size_t) {
         s[(p - 16) + Le32At(s, p) + 20] ^= 0x55;
       },
       "compressed file with a block that does not inflate to its size"},
      {"a block pointer past the file's end",
       [](std::string& s, size_t, size_t p, size_t) {
         PutLe32(s, p + 4, 0xfffffff0u);
       },
       "compressed file with a block pointer out of place"},
      {"block pointers running backwards",
       [](std::string& s, size_t, size_t p, size_t) {
         PutLe32(s, p + 8, Le32At(s, p + 4) - 1);
       },
       "compressed file with a block pointer out of place"},
      {"a first block pointer inside the header",
       [](std::string& s, size_t, size_t p, size_t) { PutLe32(s, p, 4); },
       "compressed file with a block pointer out of place"},
      {"a block size of 2^30",
       [](std::string& s, size_t f, size_t, size_t z) {
         s[z + 7] = 30;
         s[f + 13] = 30;
       },
       "compressed file with a block size of 2^30"},
      {"a header that does not match the entry",
       [](std::string& s, size_t f, size_t, size_t) { s[f + 8] ^= 1; },
       "compressed file whose header does not match its Rock Ridge entry"},
      {"an inflated size larger than the blocks give",
       [](std::string& s, size_t f, size_t, size_t z) {
         PutBoth32(s, z + 8, Le32At(s, z + 8) + 1);
         PutLe32(s, f + 8, Le32At(s, f + 8) + 1);
       },
       "compressed file with a block that does not inflate to its size"},
      {"a table of pointers longer than the file",
       [](std::string& s, size_t f, size_t, size_t z) {
         PutBoth32(s, z + 8, 0xf0000000u);
         PutLe32(s, f + 8, 0xf0000000u);
       },
       "compressed file shorter than its block pointers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes, file, pointers, zf);
    const std::string path = t.Write("d.iso", bytes);
    std::string data = "unchanged";
    r = ReadFileBeneath(path, "BIG.TXT", data);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.dosError, 2);
    EXPECT_EQ(r.message, path + ": /BIG.TXT: " + c.why + " (damaged image)");
    auto damaged = DiscImage::Open(path, r);
    ASSERT_TRUE(damaged) << r.message;
    ImageEntry entry;
    ASSERT_TRUE(damaged->Find("BIG.TXT", entry));
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_FALSE(damaged->CopyTo(entry, out));
    close(out);
    ASSERT_TRUE(ReadFileBeneath(path, "SMALL.TXT", data));
    EXPECT_EQ(data, "small\r\n");
  }
}

// A long Rock Ridge name leaves no room in the record: xorriso puts the
// ZF entry into the continuation area, where it is found all the same.
// A continuation area outside its block refuses the directory: what it
// holds cannot be known.
TEST(DiscImageKinds, CompressedFileWithItsEntryContinuedElsewhere) {
  TestDir t;
  const std::string text = Text(2000);
  t.Write("src/" + std::string(200, 'n') + ".txt", text);
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("z.iso"), ImageKind::kZisofs));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(t.At("z.iso"), bytes));
  // The file's CE entry is the last before the ZF entry (the root's own
  // record may have one too, for its ER entry).
  const size_t zf = bytes.find(std::string("ZF\x10\x01pz", 6));
  ASSERT_NE(zf, std::string::npos);
  const size_t ce = bytes.rfind(std::string("CE\x1c\x01", 4), zf);
  ASSERT_NE(ce, std::string::npos);
  ASSERT_GT(zf / kBlock, ce / kBlock);  // the ZF entry in another block
  HostResult r;
  auto image = DiscImage::Open(t.At("z.iso"), r);
  ASSERT_TRUE(image) << r.message;
  std::vector<ImageEntry> root;
  ASSERT_TRUE(image->List("", root));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_TRUE(root[0].compressed);
  EXPECT_EQ(root[0].size, static_cast<int64_t>(text.size()));
  std::string data;
  ASSERT_TRUE(ReadFileBeneath(t.At("z.iso"), root[0].name, data));
  EXPECT_TRUE(data == text);

  PutBoth32(bytes, ce + 12, 4000);  // the area's offset past its block
  const std::string path = t.Write("d.iso", bytes);
  EXPECT_FALSE(DiscImage::Open(path, r));
  EXPECT_EQ(r.message, path +
                           ": /: a Rock Ridge continuation area lies outside "
                           "its block or the image (damaged image)");
}

// An algorithm other than zisofs's is refused by name, never sent as it
// is stored.
TEST(DiscImageKinds, UnknownCompressionIsRefused) {
  TestDir t;
  t.Write("src/BIG.TXT", Text(5000));
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("good.iso"), ImageKind::kZisofs));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(t.At("good.iso"), bytes));
  const size_t zf = bytes.find(std::string("ZF\x10\x01pz", 6));
  ASSERT_NE(zf, std::string::npos);
  bytes.replace(zf + 4, 2, "xz");
  const std::string path = t.Write("d.iso", bytes);
  std::string data;
  HostResult r = ReadFileBeneath(path, "BIG.TXT", data);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.message, path +
                           ": /BIG.TXT: compressed by \"xz\", which is "
                           "not read");
}

// ---------------------------------------------------- extents and sizes

// The root directory of a plain image with the record of `name` (";1"
// included) replaced by one record per extent: each a copy of the old
// record with its block, its size and, on all but the last, the flag that
// more extents follow.
struct Extent {
  uint32_t lsn;
  uint32_t bytes;
  bool more;
};

bool ReplaceRecord(std::string& image, const std::string& name,
                   const std::vector<Extent>& extents) {
  const size_t root = Le32At(image, 16 * kBlock + 156 + 2) * kBlock;
  size_t at = root;
  while (at < root + kBlock && image[at] != 0) {
    const size_t len = static_cast<unsigned char>(image[at]);
    const size_t nameLength = static_cast<unsigned char>(image[at + 32]);
    if (image.compare(at + 33, nameLength, name) == 0 &&
        nameLength == name.size()) {
      const std::string old = image.substr(at, len);
      std::string records;
      for (const Extent& x : extents) {
        std::string r = old;
        PutBoth32(r, 2, x.lsn);
        PutBoth32(r, 10, x.bytes);
        r[25] = static_cast<char>(x.more ? (r[25] | 0x80) : (r[25] & 0x7f));
        records += r;
      }
      std::string block = image.substr(root, kBlock);
      const size_t in = at - root;
      block.replace(in, len, records);
      // The records must still fit the directory's one block.
      if (block.find_last_not_of('\0') >= kBlock) return false;
      block.resize(kBlock, '\0');
      image.replace(root, kBlock, block);
      return true;
    }
    at += len;
  }
  return false;
}

// A file of two extents, out of order on the disc, reads whole and in
// order; the listing shows it once, with the extents' sum.  Extents that
// do not end, or end in another file, refuse their directory.
TEST(DiscImageKinds, FileOfTwoExtentsReadsWhole) {
  TestDir t;
  t.Write("src/TWO.DAT", std::string(2048, 'a') + std::string(2048, 'b'));
  t.Write("src/ZZZ.TXT", "after\r\n");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("good.iso"), ImageKind::kPlain));
  std::string plain;
  ASSERT_TRUE(ReadWholeFile(t.At("good.iso"), plain));
  HostResult r;
  auto good = DiscImage::Open(t.At("good.iso"), r);
  ASSERT_TRUE(good) << r.message;
  ImageEntry two, zzz;
  ASSERT_TRUE(good->Find("TWO.DAT", two));
  ASSERT_TRUE(good->Find("ZZZ.TXT", zzz));
  std::string bytes = plain;
  ASSERT_TRUE(ReplaceRecord(
      bytes, "TWO.DAT;1", {{two.lsn + 1, 2048, true}, {two.lsn, 1000, false}}));
  const std::string path = t.Write("d.iso", bytes);
  auto image = DiscImage::Open(path, r);
  ASSERT_TRUE(image) << r.message;
  std::vector<ImageEntry> root;
  ASSERT_TRUE(image->List("", root));
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].name, "TWO.DAT");
  EXPECT_EQ(root[0].size, 3048);
  std::string data;
  ASSERT_TRUE(ReadFileBeneath(path, "two.dat", data));
  EXPECT_TRUE(data == std::string(2048, 'b') + std::string(1000, 'a'));
  ASSERT_TRUE(ReadFileBeneath(path, "zzz.txt", data));
  EXPECT_EQ(data, "after\r\n");

  struct Case {
    const char* name;
    const char* record;
    std::vector<Extent> extents;
    const char* why;
  };
  const std::vector<Case> damaged = {
      {"extents running into the next file",
       "TWO.DAT;1",
       {{two.lsn, 2048, true}},
       "/TWO.DAT;1: the extents of a file do not follow one another"},
      {"one extent repeated past the image's size", "TWO.DAT;1",
       std::vector<Extent>(5, {two.lsn, 0xfffff800u, true}),
       "/TWO.DAT;1: a file's extents add up to more than the image"},
      {"the last extent missing",
       "ZZZ.TXT;1",
       {{zzz.lsn, 7, false}, {zzz.lsn, 7, true}},
       "/ZZZ.TXT;1: a file's last extent is missing"},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    bytes = plain;
    ASSERT_TRUE(ReplaceRecord(bytes, c.record, c.extents));
    const std::string p = t.Write("bad.iso", bytes);
    EXPECT_FALSE(DiscImage::Open(p, r));
    EXPECT_EQ(r.message, p + ": " + c.why + " (damaged image)");
    EXPECT_EQ(DirectoryFingerprint(p), 0u);
  }
}

// Files of 2 to 4 GiB and of more than 4 GiB (two extents), sparse in a
// sparse image: their sizes, the listing and the fingerprint are those of
// the folder, and a copy reads every byte.
TEST(DiscImageKinds, FilesOfGigabytesKeepTheirSize) {
  // A folder of memory reads the holes of a sparse file fast.
  struct stat shm;
  const bool memory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
                      access("/dev/shm", W_OK) == 0;
  TestDir t(memory ? "/dev/shm" : "");
  const int64_t large = 3000000000;          // above 2^31, below 2^32
  const int64_t huge = 4700000000;           // above 2^32
  const uint32_t firstExtent = 0xfffff800u;  // 4 GiB less a block
  t.Write("src/HUGE.DAT", "h");
  t.Write("src/LARGE.DAT", "l");
  t.Write("src/README.TXT", "read me\r\n");
  for (const char* p : {"HUGE.DAT", "LARGE.DAT", "README.TXT"})
    Stamp(t.At(std::string("src/") + p));
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("big.iso"), ImageKind::kPlain));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(t.At("big.iso"), bytes));
  const uint32_t end = static_cast<uint32_t>(bytes.size() / kBlock);
  const uint32_t largeAt = end;
  const uint32_t hugeAt = largeAt + static_cast<uint32_t>(large / kBlock) + 1;
  const uint32_t secondAt = hugeAt + firstExtent / kBlock;
  ASSERT_TRUE(ReplaceRecord(bytes, "LARGE.DAT;1",
                            {{largeAt, static_cast<uint32_t>(large), false}}));
  ASSERT_TRUE(ReplaceRecord(
      bytes, "HUGE.DAT;1",
      {{hugeAt, firstExtent, true},
       {secondAt, static_cast<uint32_t>(huge - firstExtent), false}}));
  const std::string path = t.Write("big.iso", bytes);
  const int64_t imageBytes =
      (static_cast<int64_t>(secondAt) * kBlock) + (huge - firstExtent);
  ASSERT_EQ(truncate(path.c_str(), imageBytes), 0);
  // The folder's files at the same sizes, sparse too, with their stamps.
  for (auto [name, size] :
       {std::pair{"src/LARGE.DAT", large}, std::pair{"src/HUGE.DAT", huge}}) {
    ASSERT_EQ(truncate(t.At(name).c_str(), size), 0);
    Stamp(t.At(name));
  }

  EXPECT_EQ(FileSizeBeneath(path, "LARGE.DAT"), large);
  EXPECT_EQ(FileSizeBeneath(path, "HUGE.DAT"), huge);
  std::string folder, disc;
  ASSERT_TRUE(DirListingText(t.At("src"), folder));
  ASSERT_TRUE(DirListingText(path, disc));
  EXPECT_EQ(disc, folder);
  EXPECT_NE(disc.find("4700000000"), std::string::npos) << disc;
  EXPECT_EQ(DirectoryFingerprint(path), DirectoryFingerprint(t.At("src")));

  if (!memory) GTEST_SKIP() << "no /dev/shm: the gigabytes are not copied";
  HostResult r;
  auto image = DiscImage::Open(path, r);
  ASSERT_TRUE(image) << r.message;
  for (const char* name : {"LARGE.DAT", "HUGE.DAT"}) {
    ImageEntry e;
    ASSERT_TRUE(image->Find(name, e)) << name;
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_TRUE(image->CopyTo(e, out)) << name;
    close(out);
  }
  // One block short of its second extent: the copy fails, never cut short
  // and reported good.
  ASSERT_EQ(truncate(path.c_str(), imageBytes - kBlock), 0);
  image = DiscImage::Open(path, r);
  ASSERT_TRUE(image) << r.message;
  ImageEntry e;
  ASSERT_TRUE(image->Find("HUGE.DAT", e));
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_FALSE(image->CopyTo(e, out));
  close(out);
}

// ------------------------------------------------------- raw CD sectors

// A disc kept as raw sectors, Mode 1 or Mode 2 Form 1, with a cue sheet
// or alone, reads as the folder: as a drive of HOST.CFG naming the cue
// sheet (or the .bin) and as a member of the image library.
TEST(DiscImageKinds, RawSectorsReadAsTheFolder) {
  TestDir t;
  t.Write("src/GAMES/GAME.ZIP", std::string(100000, 'g'));
  t.Write("src/README.TXT", "read me\r\n");
  t.Write("src/verylongname.html", "<html>\n");
  // Rock Ridge names, and Joliet names (whose tree the reader finds in
  // the raw sectors by itself, the library not opening them).
  std::string rock, joliet;
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("r.iso"), ImageKind::kRockRidge));
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("j.iso"), ImageKind::kJoliet));
  ASSERT_TRUE(ReadWholeFile(t.At("r.iso"), rock));
  ASSERT_TRUE(ReadWholeFile(t.At("j.iso"), joliet));
  const uint32_t fingerprint = DirectoryFingerprint(t.At("src"));
  ASSERT_EQ(DirectoryFingerprint(t.At("r.iso")), fingerprint);
  ASSERT_EQ(DirectoryFingerprint(t.At("j.iso")), fingerprint);
  struct Case {
    const char* name;
    int mode;         // 0: blocks of 2048 bytes
    const char* cue;  // "" for a .bin alone
    bool joliet = false;
  };
  const std::vector<Case> cases = {
      {"Mode 1 with its cue sheet", 1,
       "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
       "    INDEX 01 00:00:00\r\n"},
      {"Mode 2 Form 1 with its cue sheet", 2,
       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
       "00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 10:00:00\n"},
      {"a cue sheet naming the file in another letter case", 1,
       "FILE \"DISC.BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 "
       "00:00:00\n"},
      {"a cue sheet of a name without quotes", 1,
       "FILE disc.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"Mode 1 alone", 1, ""},
      {"Mode 2 Form 1 alone", 2, ""},
      {"Joliet names, Mode 1 with its cue sheet", 1,
       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 "
       "00:00:00\n",
       true},
      {"Joliet names, Mode 2 Form 1 alone", 2, "", true},
      {"plain blocks with their cue sheet", 0,
       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 "
       "00:00:00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir cds;
    const std::string& blocks = c.joliet ? joliet : rock;
    cds.Write("disc.bin", c.mode ? RawSectors(blocks, c.mode) : blocks);
    const std::string image =
        *c.cue ? cds.Write("disc.cue", c.cue) : cds.At("disc.bin");
    HostResult r;
    ASSERT_TRUE(DiscImage::Open(image, r)) << r.message;
    EXPECT_EQ(DirectoryFingerprint(image), fingerprint);
    std::string folder, disc;
    ASSERT_TRUE(DirListingText(t.At("src/GAMES"), folder));
    ASSERT_TRUE(DirListingText(image + "/GAMES", disc));
    EXPECT_EQ(disc, folder);
    HostSettings settings;
    settings.homeDir = cds.path;
    settings.values["E"] = image;
    ASSERT_TRUE(CopyDosFile(settings, "E:\\GAMES\\GAME.ZIP", cds.At("copy")));
    std::string data;
    ASSERT_TRUE(ReadWholeFile(cds.At("copy"), data));
    EXPECT_TRUE(data == std::string(100000, 'g'));
    ASSERT_TRUE(ReadFileBeneath(image, "verylongname.html", data));
    EXPECT_EQ(data, "<html>\n");
    if (*c.cue) {
      // In the library the cue sheet is the disc; its .bin is no member.
      std::vector<LibraryImage> lib =
          LoadImageLibrary(cds.path, cds.At("IMAGES.DAT"));
      ASSERT_EQ(lib.size(), 1u);
      EXPECT_EQ(lib[0].path, image);
      EXPECT_EQ(lib[0].fingerprint, fingerprint);
    }
  }
}

// A cue sheet is read from a disc's archive as the sysop got it: the file
// it names must lie beside it, and what it does not hold is refused with
// what is wrong.
TEST(DiscImageKinds, CueSheetsThatAreNotRead) {
  TestDir t;
  t.Write("src/README.TXT", "read me\r\n");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kPlain));
  std::string iso;
  ASSERT_TRUE(ReadWholeFile(t.At("d.iso"), iso));
  t.Write("outside.bin", RawSectors(iso, 1));
  t.Write("cds/sub/inner.bin", RawSectors(iso, 1));
  t.Write("cds/disc.bin", RawSectors(iso, 1));
  const std::string track = "\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FILE \"../outside.bin\" BINARY" + track,
       "the cue sheet's file \"../outside.bin\" is not in the cue sheet's "
       "folder; the file of sectors must lie beside its cue sheet, named "
       "without a path"},
      {"FILE \"sub/inner.bin\" BINARY" + track,
       "the cue sheet's file \"sub/inner.bin\" is not in the cue sheet's "
       "folder; the file of sectors must lie beside its cue sheet, named "
       "without a path"},
      {"FILE \"C:\\CDS\\DISC.BIN\" BINARY" + track,
       "the cue sheet's file \"C:\\CDS\\DISC.BIN\" is not in the cue sheet's "
       "folder; the file of sectors must lie beside its cue sheet, named "
       "without a path"},
      {"FILE \"gone.bin\" BINARY" + track,
       "the cue sheet's file \"gone.bin\" is not there"},
      {"FILE \"disc.bin\" WAVE" + track,
       "the cue sheet's file is of type WAVE, not BINARY: no data track is "
       "read from it"},
      {"FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       "the first track is audio: an audio CD has no files"},
      {"FILE \"disc.bin\" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n",
       "the first track's mode CDG is not read (MODE1/2352, MODE2/2352, "
       "MODE2/2336 and MODE1/2048 are); convert the image to .iso, for "
       "example with bchunk"},
      {"REM nothing here\n", "a cue sheet without a FILE and a TRACK"},
      {"FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 1:2\n",
       "a cue sheet's INDEX 01 is no time"},
      {"FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
       "00:00:00\n",
       "raw sectors that hold no ISO 9660 file system"},
  };
  for (const auto& [cue, why] : cases) {
    SCOPED_TRACE(cue);
    const std::string path = t.Write("cds/disc.cue", cue);
    HostResult r;
    EXPECT_FALSE(DiscImage::Open(path, r));
    EXPECT_EQ(r.message, path + ": " + why);
    EXPECT_EQ(r.dosError, 21);
    EXPECT_EQ(DirectoryFingerprint(path), 0u);
  }
}

// A Nero image of one data track, its sectors after the 150 blocks of
// the first pause, plain or raw, reads as the folder, as a drive and in
// the library.
TEST(DiscImageKinds, NeroImageOfOneDataTrackReadsAsTheFolder) {
  TestDir t;
  t.Write("src/GAMES/GAME.ZIP", std::string(50000, 'g'));
  t.Write("src/README.TXT", "read me\r\n");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kJoliet));
  std::string iso;
  ASSERT_TRUE(ReadWholeFile(t.At("d.iso"), iso));
  const uint32_t fingerprint = DirectoryFingerprint(t.At("src"));
  // The chunks that describe the tracks, then the footer naming them.
  auto nero = [](const std::string& track, size_t pause) {
    std::string image = std::string(pause, '\0') + track;
    const uint64_t chunks = image.size();
    image += std::string("END!\0\0\0\0", 8) + "NER5";
    for (int i = 7; i >= 0; --i) image += static_cast<char>(chunks >> (8 * i));
    return image;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain blocks", nero(iso, 150 * 2048)},
      {"raw Mode 1 sectors", nero(RawSectors(iso, 1), 150 * 2352)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TestDir cds;
    const std::string path = cds.Write("disc.nrg", bytes);
    HostResult r;
    ASSERT_TRUE(DiscImage::Open(path, r)) << r.message;
    EXPECT_EQ(DirectoryFingerprint(path), fingerprint);
    std::string data;
    ASSERT_TRUE(ReadFileBeneath(path, "games/game.zip", data));
    EXPECT_TRUE(data == std::string(50000, 'g'));
    std::vector<LibraryImage> lib =
        LoadImageLibrary(cds.path, cds.At("IMAGES.DAT"));
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_EQ(lib[0].fingerprint, fingerprint);
  }
}

// The kinds that are not read say what they are and what to do.
TEST(DiscImageKinds, KindsNotReadSayWhatToDo) {
  TestDir t;
  // Nero's footer names its chunks; UDF alone has its recognition
  // sequence where the ISO 9660 descriptors would be.
  std::string nero(40 * kBlock, '\0');
  nero.replace(nero.size() - 12, 4, "NER5");
  std::string udf(40 * kBlock, '\0');
  udf.replace(16 * kBlock, 6, std::string("\0BEA01", 6));
  udf.replace(17 * kBlock, 6, std::string("\0NSR02", 6));
  const std::string nrg =
      "a Nero image (.nrg) whose layout is not read (one data track after "
      "the first pause is): convert it to .iso, for example with nrg2iso";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {t.Write("disc.nrg", nero), "not an ISO 9660 image: " + nrg},
      {t.Write("nero.iso", nero), "not an ISO 9660 image: " + nrg},
      {t.Write("udf.iso", udf),
       "not an ISO 9660 image: a UDF image without ISO 9660 directories, "
       "which is not read: make an ISO 9660 image of its files, for example "
       "with xorriso"},
      {t.Write("disc.mdf", std::string(40 * kBlock, 'x')),
       "not an ISO 9660 image: an image of a kind that is not read: convert "
       "it to .iso (a .bin with a .cue sheet is read too)"},
  };
  for (const auto& [path, why] : cases) {
    HostResult r;
    EXPECT_FALSE(DiscImage::Open(path, r)) << path;
    EXPECT_EQ(r.message, path + ": " + why);
  }
}

}  // namespace
}  // namespace keld
