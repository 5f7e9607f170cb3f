/*
 * Checks the listing text character by character and the two marks taken from it. MakeDisc creates
 * the items of kDisc with fixed time stamps, and kListing holds the exact text they must give, so
 * a change to one needs the matching change in the other. Other tests feed hand-made listings to
 * the fingerprint and key functions, where the expected sums can be worked out on paper, or try
 * missing and empty directories.
 */
#include "common/host/dir_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

// 1995-01-02 13:45 UTC and 1996-11-30 08:05 UTC.
const FileStamp kOld{789054300, 0};
const FileStamp kNew{849341100, 0};

struct Item {
  const char* name;  // ending in "/" for a directory
  const char* data;
  FileStamp stamp;
};

// Deliberately out of listing order, with a name and an extension that are too long, a name
// without extension, and GAME beside GAMES to test sorting by padded columns.
const Item kDisc[] = {
    {"games/", "", kOld},
    {"readme.txt", "hello", kNew},
    {"game.zip", "0123456789", kOld},
    {"VeryLongName.html", "<p>", kNew},
    {"noext", "", kOld},
};

// The ASSERT inside ends only this helper, not the test that called it; a failed stamp is still
// reported as a failure.
void MakeDisc(const TestDir& dir, const std::string& under, bool reverse) {
  std::vector<Item> items(std::begin(kDisc), std::end(kDisc));
  if (reverse) std::reverse(items.begin(), items.end());
  for (const Item& item : items) {
    std::string name = under + "/" + item.name;
    std::string path;
    if (name.back() == '/') {
      name.pop_back();
      path = dir.MakeDir(name);
    } else {
      path = dir.Write(name, item.data);
    }
    // Stamped after creation, which would otherwise leave the current time. The directory item
    // stays empty, so nothing written later moves its stamp.
    ASSERT_TRUE(SetFileStamp(path, item.stamp));
  }
}

// The totals follow from kDisc: files of 10, 0, 5 and 3 bytes make 4 files and 18 bytes, and the
// directory counts only in the second line.
const char kListing[] =
    "\r\n"
    " Volume has no label\r\n"
    " Directory of \\\r\n"
    "\r\n"
    "GAME     ZIP        10 01-02-95  13:45\r\n"
    "GAMES        <DIR>     01-02-95  13:45\r\n"
    "NOEXT                0 01-02-95  13:45\r\n"
    "README   TXT         5 11-30-96  08:05\r\n"
    "VERYLONG HTM         3 11-30-96  08:05\r\n"
    "        4 file(s)             18 bytes\r\n"
    "        1 dir(s)               0 bytes free\r\n";

TEST(DirListingTest, ColumnLayout) {
  TestDir dir;
  MakeDisc(dir, "cd", false);
  std::string text;
  ASSERT_TRUE(DirListingText(dir.At("cd"), text));
  EXPECT_EQ(kListing, text);
}

TEST(DirListingTest, SameWhateverTheMountAndCreationOrder) {
  TestDir dir;
  MakeDisc(dir, "first", false);
  std::string a, b, c;
  ASSERT_TRUE(DirListingText(dir.At("first"), a));
  // A second reading of the unchanged directory would reveal anything in the text that varies from
  // call to call.
  ASSERT_TRUE(DirListingText(dir.At("first"), b));
  EXPECT_EQ(a, b);

  // The same contents re-created in the opposite order, elsewhere.
  TestDir other;
  // The deeper path would show up in the text if any part of the directory's location leaked into
  // it.
  MakeDisc(other, "mnt/cdrom9", true);
  ASSERT_TRUE(DirListingText(other.At("mnt/cdrom9"), c));
  EXPECT_EQ(a, c);

  // Written to a file, it reads back with the same fingerprint.
  std::string file = dir.At("D.DAT");
  // The file lies beside "first", not in it, so writing it does not change what is listed.
  ASSERT_TRUE(WriteDirListing(dir.At("first"), file));
  std::string written;
  ASSERT_TRUE(ReadWholeFile(file, written));
  EXPECT_EQ(a, written);
  EXPECT_EQ(ListingFingerprint(a), ListingFileFingerprint(file));
  EXPECT_EQ(ListingFingerprint(c),
            DirectoryFingerprint(other.At("mnt/cdrom9")));
}

TEST(DirListingTest, ContentChangesChangeTheFingerprint) {
  TestDir dir;
  MakeDisc(dir, "cd", false);
  uint32_t before = DirectoryFingerprint(dir.At("cd"));
  // Only the stamp differs. The digits of "01-02-95  13:45" add up to 30 and those of "11-30-96
  // 08:05" to 33, so the sum moves by 3; a stamp with equal digits in another order would not move
  // it.
  ASSERT_TRUE(SetFileStamp(dir.At("cd/noext"), kNew));
  EXPECT_NE(before, DirectoryFingerprint(dir.At("cd")));
}

TEST(DirListingTest, HiddenAndSpecialEntriesAreLeftOut) {
  TestDir dir;
  MakeDisc(dir, "cd", false);
  std::string plain;
  ASSERT_TRUE(DirListingText(dir.At("cd"), plain));
  dir.Write("cd/.hidden", "x");
  dir.MakeDir("cd/.git");
  // Neither a file nor a directory, so it is skipped by type, while the dangling link below is
  // skipped because stat fails on it.
  ASSERT_EQ(0, mkfifo(dir.At("cd/pipe").c_str(), 0600));
  ASSERT_EQ(0, symlink("nowhere", dir.At("cd/dangling").c_str()));
  std::string text;
  ASSERT_TRUE(DirListingText(dir.At("cd"), text));
  EXPECT_EQ(plain, text);

  // A link to a file shows as the file.
  ASSERT_EQ(0, symlink("readme.txt", dir.At("cd/link.txt").c_str()));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ReadDirEntries(dir.At("cd"), entries));
  // The five items of kDisc and the link, which sorts third, after GAME and GAMES. Its size of 5
  // is that of readme.txt; the link itself holds the 10 characters of the target's name.
  ASSERT_EQ(6u, entries.size());
  EXPECT_EQ("LINK     TXT         5 11-30-96  08:05", DirEntryLine(entries[2]));
}

// Among the cases, only the last dot splits, so the one before "tar" becomes "_"; bytes from 128
// up pass unchanged while the "t" between them is upper-cased; and a closing dot leaves the
// extension empty.
TEST(DirListingTest, ShownNames) {
  struct Case {
    const char* host;
    const char* name;
    const char* ext;
  } cases[] = {
      {"game.zip", "GAME", "ZIP"},
      {"README", "README", ""},
      {"VeryLongName.html", "VERYLONG", "HTM"},
      {"a b+c.tar.gz", "AB_C_TAR", "GZ"},
      {"x;1", "X_1", ""},
      {"\x82t\x90.doc", "\x82T\x90", "DOC"},
      {"trailing.", "TRAILING", ""},
      {"   .txt", "_", "TXT"},
  };
  for (const Case& c : cases) {
    std::string name, ext;
    ShownDosName(c.host, name, ext);
    EXPECT_EQ(c.name, name) << c.host;
    EXPECT_EQ(c.ext, ext) << c.host;
  }
}

TEST(DirListingTest, EqualShownNamesSortByHostName) {
  TestDir dir;
  for (const char* name : {"LongNameB.txt", "longnamea.txt", "LONGNAMEC.TXT"}) {
    ASSERT_TRUE(SetFileStamp(dir.Write(std::string("cd/") + name, "x"), kOld));
  }
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ReadDirEntries(dir.At("cd"), entries));
  ASSERT_EQ(3u, entries.size());
  // All three show as "LONGNAME TXT", so the host names decide, byte by byte. Capitals come before
  // small letters: "LO" precedes "Lo", and "L" precedes "l".
  EXPECT_EQ("LONGNAMEC.TXT", entries[0].name);
  EXPECT_EQ("LongNameB.txt", entries[1].name);
  EXPECT_EQ("longnamea.txt", entries[2].name);
}

TEST(DirListingTest, FingerprintOfAKnownListing) {
  // The first four lines never count, nor do line ends; bytes count
  // unsigned.
  std::string listing =
      "\r\nVolume\r\nDirectory\r\n\r\n"
      "AB\r\n"
      "\xff\r\n"
      " \n"
      "z";
  // The sum is 540. The line holding one blank adds 32 although it is no entry line, since one
  // entry line anywhere makes every line from the fifth on count. The last line counts without a
  // line end.
  EXPECT_EQ(65u + 66u + 255u + 32u + 122u, ListingFingerprint(listing));
  EXPECT_EQ(0u, ListingFingerprint("a\r\nb\r\nc\r\nd\r\n"));
  EXPECT_EQ(0u, ListingFingerprint(""));

  // One entry line of the known layout.
  std::string line = "GAME     ZIP        10 01-02-95  13:45";
  uint32_t sum = 0;
  for (char c : line) sum += static_cast<unsigned char>(c);
  // Four empty lines serve as the header, because only their number matters.
  EXPECT_EQ(sum, ListingFingerprint("\r\n\r\n\r\n\r\n" + line + "\r\n"));
}

// Lines whose bytes sum alike (names swapped between two entries) share
// the fingerprint; the key tells them apart, and it too looks at the
// lines from the fifth on only.
TEST(DirListingTest, KeySeparatesListingsOfEqualSum) {
  const std::string head = "\r\nVolume\r\nDirectory\r\n\r\n";
  const std::string one = head + "AB\r\n", other = head + "BA\r\n";
  EXPECT_EQ(ListingFingerprint(one), ListingFingerprint(other));
  EXPECT_NE(ListingKey(one), ListingKey(other));
  EXPECT_EQ(327400576u, ListingKey(one));  // FNV-1a of "AB\n"
  // Other header words and bare line feeds give the same key, so neither the header nor the style
  // of line end enters it.
  EXPECT_EQ(ListingKey(one), ListingKey("\r\nother\r\nhead\r\n\r\nAB\n"));
  EXPECT_EQ(0u, ListingKey(head));
  EXPECT_EQ(0u, ListingKey(""));

  TestDir dir;
  dir.Write("cd/AB.TXT", "x");
  // Starting at 1 shows that both values are really written, and the failing call further down
  // must reset them to 0.
  uint32_t fingerprint = 1, key = 1;
  ASSERT_TRUE(DirectoryMarks(dir.At("cd"), fingerprint, key));
  std::string text;
  ASSERT_TRUE(DirListingText(dir.At("cd"), text));
  EXPECT_EQ(ListingFingerprint(text), fingerprint);
  EXPECT_EQ(ListingKey(text), key);
  EXPECT_FALSE(DirectoryMarks(dir.At("nodisc"), fingerprint, key));
  EXPECT_EQ(0u, fingerprint);
  EXPECT_EQ(0u, key);
}

TEST(DirListingTest, FingerprintWrapsAt32Bits) {
  // 16843010 bytes of 255 sum to 2^32 + 254.
  std::string listing = "\n\n\n\n" + std::string(16843010, '\xff');
  // The four line feeds make the long run the fifth line, and as it does not begin with a blank it
  // passes for an entry line.
  EXPECT_EQ(254u, ListingFingerprint(listing));
}

TEST(DirListingTest, MissingDirectoryWritesNothing) {
  TestDir dir;
  std::string file = dir.At("E.DAT");
  HostResult r = WriteDirListing(dir.At("nodisc"), file);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(3, r.dosError);
  // Not even an empty file may be left behind, as the directory is read before the file is opened.
  EXPECT_FALSE(access(file.c_str(), F_OK) == 0);
  EXPECT_EQ(0u, ListingFileFingerprint(file));
  EXPECT_EQ(0u, DirectoryFingerprint(dir.At("nodisc")));

  // An empty directory (a mount point without a disc) lists only totals.
  std::string text;
  ASSERT_TRUE(DirListingText(dir.MakeDir("empty"), text));
  EXPECT_EQ(
      "\r\n Volume has no label\r\n Directory of \\\r\n\r\n"
      "        0 file(s)              0 bytes\r\n"
      "        0 dir(s)               0 bytes free\r\n",
      text);
  // Every empty directory lists so: its fingerprint is 0, which matches
  // no CD; one entry makes it a disc again.
  EXPECT_EQ(0u, ListingFingerprint(text));
  // The totals lines alone would give a sum other than 0; the missing entry line is what forces it
  // to 0.
  EXPECT_EQ(0u, DirectoryFingerprint(dir.At("empty")));
  dir.Write("empty/.hidden", "x");
  EXPECT_EQ(0u, DirectoryFingerprint(dir.At("empty")));
  // A subdirectory is enough to count as contents; no file is needed.
  dir.MakeDir("empty/SUB");
  EXPECT_NE(0u, DirectoryFingerprint(dir.At("empty")));
}

}  // namespace
}  // namespace keld
