#include "common/host/disc_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"

namespace keld {
namespace {

// 2024-03-05 13:47:12 UTC, a stamp with seconds the listing drops.
constexpr int64_t kStamp = 1709646432;

// A failed ASSERT_TRUE leaves only this helper; the calling test runs on, marked as failed.
void Stamp(const std::string& path) {
  ASSERT_TRUE(SetFileStamp(path, FileStamp{kStamp, 0}));
}

// A disc laid out as a DOS disc is: 8.3 upper-case names, a list, a
// subfolder, a name without extension.
void MakeDosDisc(const TestDir& t, const std::string& name) {
  t.Write(name + "/GAMES/DOS/GAME.ZIP", "game bytes\n");
  t.Write(name + "/GAMES/DOS/FILES.BBS", "GAME.ZIP  A game\r\n");
  t.Write(name + "/README", "read me\r\n");
  // 5000 bytes are no multiple of 2048, so the last of the file's three blocks is only partly
  // used.
  t.Write(name + "/INDEX.TXT", std::string(5000, 'x'));
  // All stamps are set after the last write, because creating an entry moves the modification time
  // of the folder it is in.
  for (const char* p : {"GAMES/DOS/GAME.ZIP", "GAMES/DOS/FILES.BBS", "README",
                        "INDEX.TXT", "GAMES/DOS", "GAMES"})
    Stamp(t.At(name + "/" + p));
}

// Reads from the descriptor's current offset, so a caller gets the whole file only when the
// descriptor was handed over rewound. A read error ends the loop as the end of the file does and
// shows up as missing bytes.
std::string ReadFd(int fd) {
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, n);
  return data;
}

struct KindCase {
  ImageKind kind;
  const char* longName;  // what the lists call verylongname.html
};

class ImageKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ImageKinds, NamesLookUpAndBytes) {
  TestDir t;
  MakeDosDisc(t, "src");
  t.Write("src/verylongname.html", "<html>\n");
  std::string log;
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), GetParam().kind, &log))
      << log;
  HostResult r;
  auto image = DiscImage::Open(t.At("d.iso"), r);
  ASSERT_TRUE(image) << r.message;
  std::vector<ImageEntry> root;
  ASSERT_TRUE(image->List("", root));
  std::vector<std::string> names;
  for (const auto& e : root) names.push_back(e.name);
  // The image's own order is not under test. Both spellings of the long name sort after "README",
  // so the expected list has one order for all kinds.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GAMES", "INDEX.TXT", "README",
                                             GetParam().longName}));
  // Any letter case finds the file, and ";1" is no part of its name.
  for (const char* path : {"GAMES/DOS/GAME.ZIP", "games/dos/game.zip",
                           "/Games//./DOS/../DOS/Game.Zip"}) {
    // The third path has an empty component, a "." and a ".." and still comes down to Games, DOS,
    // Game.Zip.
    int fd = -1;
    ASSERT_TRUE(OpenFileBeneath(t.At("d.iso"), path, fd)) << path;
    EXPECT_EQ(ReadFd(fd), "game bytes\n");
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The stamp must survive the way from source file to image to descriptor, to the second.
    EXPECT_EQ(st.st_mtim.tv_sec, kStamp);
    close(fd);
  }
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso"), "index.txt"), 5000);
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso"), "GAME.ZIP;1"), -1);
  // A directory has no file size, so it answers as a missing name does.
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso"), "GAMES"), -1);
  // Both ".." are dropped at the image's root, which leaves "etc/passwd" to be looked for inside
  // the image, where there is none.
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso"), "../../etc/passwd"), -1);
  std::string data;
  ASSERT_TRUE(ReadFileBeneath(t.At("d.iso"),
                              std::string("GAMES/DOS/") + "files.bbs", data));
  EXPECT_EQ(data, "GAME.ZIP  A game\r\n");
}

// Plain ISO 9660 cuts the name to 8.3, while the other kinds keep it whole. With both extensions
// present, Open finds Rock Ridge first and never turns to the Joliet tree.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ImageKinds,
    ::testing::Values(KindCase{ImageKind::kPlain, "VERYLONG.HTM"},
                      KindCase{ImageKind::kJoliet, "verylongname.html"},
                      KindCase{ImageKind::kRockRidge, "verylongname.html"},
                      KindCase{ImageKind::kRockRidgeJoliet,
                               "verylongname.html"}));

// A disc catalogued while mounted is recognised as its image, and the
// other way round: the listings are the same text.
TEST(DiscImage, ListsAsTheFolderItWasMadeFrom) {
  TestDir t;
  // The names are upper-case 8.3 ones, which even a plain image can hold unchanged; a longer name
  // would make its listing differ from the folder's.
  MakeDosDisc(t, "src");
  std::string folder;
  ASSERT_TRUE(DirListingText(t.At("src"), folder));
  for (ImageKind kind : {ImageKind::kPlain, ImageKind::kJoliet,
                         ImageKind::kRockRidge, ImageKind::kRockRidgeJoliet}) {
    ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), kind));
    std::string image;
    ASSERT_TRUE(DirListingText(t.At("d.iso"), image));
    EXPECT_EQ(image, folder) << static_cast<int>(kind);
    EXPECT_EQ(DirectoryFingerprint(t.At("d.iso")),
              DirectoryFingerprint(t.At("src")));
    // Two fingerprints of 0 would also be equal, so the match above proves something only when the
    // value is not 0.
    EXPECT_NE(DirectoryFingerprint(t.At("d.iso")), 0u);
    std::string sub, subFolder;
    // No such host path exists: the part after "d.iso" names a directory inside the image.
    ASSERT_TRUE(DirListingText(t.At("d.iso/GAMES/DOS"), sub));
    ASSERT_TRUE(DirListingText(t.At("src/GAMES/DOS"), subFolder));
    EXPECT_EQ(sub, subFolder);
    std::filesystem::remove(t.At("d.iso"));
  }
}

// A directory inside an image may be the root a file is looked up from;
// ".." does not climb above it.
TEST(DiscImage, RootInsideAnImage) {
  TestDir t;
  MakeDosDisc(t, "src");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kPlain));
  // "game bytes\n" is 11 bytes long. The root's "games" is matched without regard to case, like
  // the rest of the path.
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso/games/DOS"), "game.zip"), 11);
  // README does exist at the image's root, so -1 shows that ".." was held at GAMES/DOS.
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso/GAMES/DOS"), "../../README"), -1);
  std::string data;
  ASSERT_TRUE(
      ReadFileBeneath(t.At("d.iso/GAMES"), "DOS/../DOS/GAME.ZIP", data));
  EXPECT_EQ(data, "game bytes\n");
}

TEST(DiscImage, RockRidgeLinksAreNeverFollowed) {
  TestDir t;
  t.Write("outside/SECRET.TXT", "secret\n");
  t.Write("src/FILE.TXT", "file\n");
  // The links cover a target outside the source, a system file, a neighbour within the image and a
  // directory. Even IN.TXT, whose target is in the image, must be missing.
  std::filesystem::create_symlink(t.At("outside/SECRET.TXT"),
                                  t.At("src/OUT.TXT"));
  std::filesystem::create_symlink("/etc/passwd", t.At("src/PASSWD"));
  std::filesystem::create_symlink("FILE.TXT", t.At("src/IN.TXT"));
  std::filesystem::create_symlink("/etc", t.At("src/ETC"));
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kRockRidge));
  // "ETC/passwd" fails at its first component, since the link ETC is not listed at all.
  for (const char* name : {"OUT.TXT", "PASSWD", "IN.TXT", "ETC/passwd"}) {
    int fd = -1;
    HostResult r = OpenFileBeneath(t.At("d.iso"), name, fd);
    EXPECT_FALSE(r) << name;
    EXPECT_EQ(r.dosError, 2) << name;
    EXPECT_EQ(fd, -1);
  }
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ReadDirEntries(t.At("d.iso"), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "FILE.TXT");
}

TEST(DiscImage, DeepTreeAndLargeFile) {
  TestDir t;
  std::string deep = "src";
  // Twelve folders and the file make 13 components, beyond the eight directory levels of plain ISO
  // 9660 and well below kMaxImageDepth.
  for (int i = 0; i < 12; ++i) deep += "/LEVEL" + std::to_string(i);
  t.Write(deep + "/DEEP.TXT", "deep\n");
  // 100 MB and a bit, with every block different.
  const int64_t size = 100 * 1024 * 1024 + 1234;
  {
    std::string chunk(1 << 20, '\0');
    int out = open(t.At("src/BIG.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(out, 0);
    for (int64_t done = 0; done < size; done += chunk.size()) {
      // Every 512 bytes start with their own file offset, 15 digits and a NUL, so a block that is
      // lost, doubled or out of place changes the comparison.
      for (size_t i = 0; i < chunk.size(); i += 512)
        std::snprintf(chunk.data() + i, 16, "%015lld",
                      static_cast<long long>(done + i));
      size_t n =
          static_cast<size_t>(std::min<int64_t>(chunk.size(), size - done));
      ASSERT_EQ(write(out, chunk.data(), n), static_cast<ssize_t>(n));
    }
    close(out);
  }
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kRockRidge));
  std::filesystem::remove(t.At("src/BIG.DAT.copy"));
  int fd = -1;
  ASSERT_TRUE(OpenFileBeneath(t.At("d.iso"), "big.dat", fd));
  ASSERT_TRUE(CopyOpenedFile(fd, "BIG.DAT", t.At("copy.dat")));
  close(fd);
  std::string a, b;
  ASSERT_TRUE(ReadWholeFile(t.At("copy.dat"), a));
  ASSERT_TRUE(ReadWholeFile(t.At("src/BIG.DAT"), b));
  EXPECT_EQ(static_cast<int64_t>(a.size()), size);
  // Compared as a bool, so that a failure does not print two strings of 100 MB.
  EXPECT_TRUE(a == b);
  std::string data;
  ASSERT_TRUE(
      ReadFileBeneath(t.At("d.iso"), deep.substr(4) + "/deep.txt", data));
  EXPECT_EQ(data, "deep\n");
}

// A damaged image or a file that is no image at all has no files and a
// fingerprint of 0 (the CD is off-line), and nothing crashes or waits.
TEST(DiscImage, TruncatedAndNonImages) {
  TestDir t;
  MakeDosDisc(t, "src");
  t.Write("src/BIG.DAT", std::string(300000, 'b'));
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kRockRidge));
  std::string whole;
  ASSERT_TRUE(ReadWholeFile(t.At("d.iso"), whole));
  struct Case {
    const char* name;
    std::string data;
  };
  // The first two are below Open's minimum of 17 blocks. "zeros.iso" and "head.iso" pass that
  // test, the latter exactly, and must fail later. "cut.iso" still holds half of BIG.DAT, yet the
  // file must be refused whole, not returned short.
  const std::vector<Case> cases = {
      {"empty.iso", ""},
      {"text.iso", "This is no image at all.\n"},
      {"zeros.iso", std::string(40 * 2048, '\0')},
      {"head.iso", whole.substr(0, 17 * 2048)},
      {"half.iso", whole.substr(0, whole.size() / 2)},
      // Cut inside the last file's bytes.
      {"cut.iso",
       whole.substr(0, whole.find(std::string(300000, 'b')) + 150000)},
  };
  for (const Case& c : cases) {
    std::string path = t.Write(c.name, c.data);
    std::string text;
    DirListingText(path, text);  // may list a part, never crashes
    int fd = -1;
    HostResult r = OpenFileBeneath(path, "BIG.DAT", fd);
    EXPECT_FALSE(r) << c.name;
    // OpenImageFile reports an unreadable image as DOS 2, not 21.
    EXPECT_EQ(r.dosError, 2) << c.name;
    // These two may still have a readable root directory, so their fingerprint is left open.
    if (std::string(c.name) != "cut.iso" && std::string(c.name) != "half.iso") {
      EXPECT_EQ(DirectoryFingerprint(path), 0u) << c.name;
    }
  }
}

// The bytes of an image, to damage by hand.  A record of a directory is
// `length` bytes (33 fixed, then the name, then the system-use area); the
// root directory's record sits in the primary volume descriptor (block
// 16) at byte 156.
constexpr size_t kBlock = 2048;
constexpr size_t kPvdRoot = 16 * kBlock + 156;

uint32_t Le32At(const std::string& image, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(image[at + i]);
  return v;
}

// A directory record of `length` bytes for a file whose name is
// `nameLength` bytes long: the record holds as much of `name` as fits, a
// longer name length runs on past it.
std::string Record(size_t length, size_t nameLength, const std::string& name,
                   const std::string& systemUse = "") {
  std::string r(length, '\0');
  r[0] = static_cast<char>(length);
  r[32] = static_cast<char>(nameLength);
  std::string body = name;
  if ((33 + body.size()) % 2) body += '\0';
  body += systemUse;
  r.replace(33, std::min(body.size(), length - 33), body, 0, length - 33);
  return r;
}

// Records of 34 to 255 bytes (files named "F") filling `bytes` (0 or at
// least 34).
std::string Filler(size_t bytes) {
  std::string out;
  while (bytes > 0) {
    size_t n = std::min<size_t>(bytes, 255);
    // What is left must still make a record.
    if (bytes - n > 0 && bytes - n < 34) n = bytes - 34;
    out += Record(n, 1, "F");
    bytes -= n;
  }
  return out;
}

// An image of the DOS disc with plain names whose root directory (one
// block) keeps its "." and ".." records, then holds fillers and `tail`,
// which ends `end` bytes into the block (cut off at the block's end when
// it would run on).
std::string DamagedRoot(const TestDir& t, const std::string& tail, size_t end) {
  MakeDosDisc(t, "src");
  std::string whole;
  if (!MakeImage(t.At("src"), t.At("good.iso"), ImageKind::kPlain) ||
      !ReadWholeFile(t.At("good.iso"), whole))
    return "";
  const size_t root = Le32At(whole, kPvdRoot + 2) * kBlock;
  const size_t dots = 68;  // "." and "..", 34 bytes each
  std::string block = whole.substr(root, dots);
  block += Filler(end - dots - tail.size()) + tail;
  block.resize(kBlock, '\0');
  whole.replace(root, kBlock, block);
  return t.Write("d.iso", whole);
}

// A record that would have the library read past the directory's buffer,
// or skip records without a word, refuses the directory with what is
// wrong: never a read out of bounds (AddressSanitizer), never a listing
// that leaves records out.
TEST(DiscImage, DamagedRecordsRefuseTheirDirectory) {
  struct Case {
    const char* name;
    std::string tail;
    size_t end;  // where the tail ends in the root's block
    const char* why;
  };
  const std::vector<Case> cases = {
      // The name's 255 bytes run 93 past the sector, which ends the
      // directory: the reproducer of fuzz/corpus/disc_image/name_past_sector.
      {"name past the sector", Record(195, 255, std::string(162, 'A')), kBlock,
       "a name runs past its directory record"},
      {"name past the record", Record(40, 30, "SHORT.TXT;1"), kBlock - 100,
       "a name runs past its directory record"},
      {"record across the sector's end", Record(120, 5, "CROSS"), kBlock + 80,
       "a directory record crosses the end of its sector"},
      {"record shorter than its fixed part", std::string(1, '\x14'),
       kBlock - 200, "a directory record is shorter than its fixed part"},
      {"Rock Ridge name past the record",
       Record(60, 1, "X", std::string("NM\xc8\x01\x00NAME", 9)), kBlock - 100,
       "a Rock Ridge entry runs past its directory record"},
      {"Rock Ridge PX too short",
       Record(60, 1, "X", std::string("PX\x08\x01\xff\xa1\x00\x00", 8)),
       kBlock - 100, "a Rock Ridge PX entry is too short"},
  };
  for (const Case& c : cases) {
    TestDir t;
    const std::string image = DamagedRoot(t, c.tail, c.end);
    ASSERT_NE(image, "") << c.name;
    HostResult r;
    EXPECT_FALSE(DiscImage::Open(image, r)) << c.name;
    EXPECT_EQ(r.message, image + ": /: " + c.why + " (damaged image)")
        << c.name;
    EXPECT_EQ(r.dosError, 21) << c.name;
    EXPECT_EQ(DirectoryFingerprint(image), 0u) << c.name;
    std::string text;
    EXPECT_FALSE(DirListingText(image, text)) << c.name;
    EXPECT_EQ(FileSizeBeneath(image, "README"), -1) << c.name;
  }
}

// Damage below the root refuses that directory alone.
TEST(DiscImage, DamagedSubdirectoryIsRefusedAlone) {
  TestDir t;
  MakeDosDisc(t, "src");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("d.iso"), ImageKind::kRockRidge));
  std::string whole;
  ASSERT_TRUE(ReadWholeFile(t.At("d.iso"), whole));
  HostResult r;
  auto good = DiscImage::Open(t.At("d.iso"), r);
  ASSERT_TRUE(good) << r.message;
  ImageEntry dos;
  ASSERT_TRUE(good->Find("GAMES/DOS", dos));
  // The name length of the second file's record in GAMES/DOS, past the
  // records ".", ".." and the first file's.
  size_t at = static_cast<size_t>(dos.lsn) * kBlock;
  for (int record = 0; record < 3; ++record)
    at += static_cast<unsigned char>(whole[at]);
  whole[at + 32] = static_cast<char>(250);
  ASSERT_TRUE(ReplaceFile(t.At("d.iso"), whole));
  auto image = DiscImage::Open(t.At("d.iso"), r);
  ASSERT_TRUE(image) << r.message;
  std::vector<ImageEntry> entries;
  r = image->List("games/dos", entries);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.message, t.At("d.iso") +
                           ": /GAMES/DOS: a name runs past its directory "
                           "record (damaged image)");
  EXPECT_TRUE(entries.empty());
  std::string text;
  EXPECT_FALSE(DirListingText(t.At("d.iso/GAMES/DOS"), text));
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso"), "GAMES/DOS/GAME.ZIP"), -1);
  EXPECT_EQ(FileSizeBeneath(t.At("d.iso"), "README"), 9);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// A Rock Ridge link entry in the root's record of the volume descriptor
// (where no system-use area belongs) changes nothing, and leaks nothing:
// the library's look-up freed that record's stat without its link text
// (LeakSanitizer in the sanitizer build, the heap's figure in the plain
// one).  The reproducer of fuzz/corpus/disc_image/root_record_sl.
TEST(DiscImage, LinkEntryInTheRootRecordLeaksNothing) {
  TestDir t;
  MakeDosDisc(t, "src");
  ASSERT_TRUE(MakeImage(t.At("src"), t.At("good.iso"), ImageKind::kPlain));
  std::string whole;
  ASSERT_TRUE(ReadWholeFile(t.At("good.iso"), whole));
  const std::string link(
      "SL\x0a\x01\x00\x00\x03"
      "etc",
      10);
  whole[kPvdRoot] = static_cast<char>(34 + link.size());
  whole.replace(kPvdRoot + 34, link.size(), link);
  const std::string image = t.Write("d.iso", whole);
  std::string good, damaged;
  ASSERT_TRUE(DirListingText(t.At("good.iso"), good));
  ASSERT_TRUE(DirListingText(image, damaged));
  EXPECT_EQ(damaged, good);
  auto openAndList = [&] {
    HostResult r;
    auto disc = DiscImage::Open(image, r);
    ASSERT_TRUE(disc) << r.message;
    std::vector<ImageEntry> entries;
    ASSERT_TRUE(disc->List("GAMES/DOS", entries));
    EXPECT_EQ(entries.size(), 2u);
  };
  openAndList();
  const size_t before = HeapInUse();
  for (int i = 0; i < 50; ++i) openAndList();
  // Less than one small block a round: no leak, only the allocator's
  // own bookkeeping.
  EXPECT_LT(HeapInUse(), before + 1024);
}

}  // namespace
}  // namespace keld
