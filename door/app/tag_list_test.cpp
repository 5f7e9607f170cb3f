#include "door/app/tag_list.h"

#include <gtest/gtest.h>

#include <string>

#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// Gives the bytes as they stand, so padding and the absence of line ends can be compared too.
std::string ReadText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

struct TagListTest : ::testing::Test {
  void SetUp() override {
    MakeTestDoor(door, /*remote=*/false);
    door.homeDir = door.host.homeDir = home.path;
    home.MakeDir("NODE01");
    App(door).settings.homeDir = home.path;
    // The leading backslash is needed because the file name is joined as home directory, nodeDir,
    // backslash and name, with nothing put between the first two.
    App(door).nodeDir = "\\NODE01";
  }
  std::string Node(const std::string& name) const {
    return home.At("NODE01/" + name);
  }
  // Record n's name field, trimmed.
  std::string NameOf(int n) {
    // A failed read is reported with its number but does not stop the test; ReadTaggedFile clears
    // the struct before reading, so the name is then empty.
    TaggedFile file;
    EXPECT_TRUE(ReadTaggedFile(door, n, file)) << n;
    return TrimText(file.name);
  }

  TestDir home;
  Door door;
};

// The places add up to 30 + 12 + 7 + 7 + 3 = 59. Minutes are the one field aligned right: " .14"
// has 4 characters and gets 3 more blanks in front.
TEST_F(TagListTest, RecordLayout) {
  struct Case {
    const char* name;
    TaggedFile file;
    std::string record;
  };
  const Case cases[] = {
      {"plain",
       {"D:\\GAMES\\DOS", "GAME.ZIP", "  12345", " .14"},
       FixedWidth("D:\\GAMES\\DOS", 30) + "GAME.ZIP    " + "  12345" +
           "    .14" + "   "},
      {"minutes fill their place",
       {"D:\\", "A", "1", " 123.45"},
       FixedWidth("D:\\", 30) + FixedWidth("A", 12) + "1      " + " 123.45" +
           "   "},
      // A text longer than its place is cut on the right, the minutes too.
      {"too long",
       {std::string(35, 'P'), "VERYLONGNAME.ZIP", "123456789", " 1234.567"},
       std::string(30, 'P') + "VERYLONGNAME" + "1234567" + " 1234.5" + "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record, TagRecordText(c.file));
    EXPECT_EQ(59u, TagRecordText(c.file).size());
  }
}

TEST_F(TagListTest, FilesByteForByte) {
  EXPECT_EQ(0, TagCount(door));
  EXPECT_FALSE(HostFileExists(TagListFile(door)));
  ASSERT_TRUE(AddTag(door, "D:\\GAMES", "ONE.ZIP", "   1000", " .01"));
  ASSERT_TRUE(AddTag(door, "D:\\UTILS", "TWO.ZIP", "  20000", " .23"));
  EXPECT_EQ(Node("TAGED.LST"), TagListFile(door));
  EXPECT_EQ(Node("TAGED.NUM"), TagCountFile(door));
  // NumberText(2) is " 2", padded to 4 bytes and then to the 6 of the record.
  EXPECT_EQ(" 2    ", ReadText(Node("TAGED.NUM")));
  EXPECT_EQ(FixedWidth("D:\\GAMES", 30) + "ONE.ZIP     " + "   1000" +
                "    .01   " + FixedWidth("D:\\UTILS", 30) + "TWO.ZIP     " +
                "  20000" + "    .23   ",
            ReadText(Node("TAGED.LST")));
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 2, file));
  EXPECT_EQ(FixedWidth("D:\\UTILS", 30), file.dirPath);
  EXPECT_EQ("TWO.ZIP     ", file.name);
  EXPECT_EQ("  20000", file.sizeText);
  EXPECT_EQ("    .23", file.minutesText);
  // Record 3 lies past the end of the two written; 0 is refused by the range check before the file
  // is read.
  EXPECT_FALSE(ReadTaggedFile(door, 3, file));
  EXPECT_FALSE(ReadTaggedFile(door, 0, file));
}

TEST_F(TagListTest, AtMost28) {
  for (int n = 1; n <= kMaxTags; ++n)
    ASSERT_TRUE(AddTag(door, "D:\\", "F" + std::to_string(n), "1", " 0"));
  const std::string before = ReadText(Node("TAGED.LST"));
  // The 29th tag is turned down before anything is written, so both files must stay as they were.
  EXPECT_FALSE(AddTag(door, "D:\\", "F29", "1", " 0"));
  EXPECT_EQ(28, TagCount(door));
  EXPECT_EQ(" 28   ", ReadText(Node("TAGED.NUM")));
  EXPECT_EQ(before, ReadText(Node("TAGED.LST")));
}

// Removing 1 of A B C copies B to record 1 and C to record 2, blanks record 3 and sets the count
// to 2. Removing 3 copies nothing and just blanks the last record.
TEST_F(TagListTest, RemoveTag) {
  struct Case {
    int remove;
    bool removed;
    const char* left;  // names left, in order
  };
  const Case cases[] = {
      {1, true, "B C"},    {2, true, "A C"},    {3, true, "A B"},
      {4, false, "A B C"}, {0, false, "A B C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    // Clears what the case before left, so A, B and C become records 1 to 3 again.
    DeleteTagList(door);
    for (const char* name : {"A", "B", "C"})
      ASSERT_TRUE(AddTag(door, "D:\\", name, "1", " 0"));
    EXPECT_EQ(c.removed, RemoveTag(door, c.remove));
    std::string left;
    for (int n = 1; n <= TagCount(door); ++n)
      left += (n > 1 ? " " : "") + NameOf(n);
    EXPECT_EQ(c.left, left);
    // The file keeps its three records; a freed one is blank.
    const std::string list = ReadText(Node("TAGED.LST"));
    // Must stop the test on a shorter file, because substr throws when its start, 118, lies past
    // the end.
    ASSERT_EQ(3u * 59, list.size());
    if (c.removed) {
      EXPECT_EQ(std::string(59, ' '), list.substr(2 * 59));
    }
  }
}

TEST_F(TagListTest, CountFileDamaged) {
  struct Case {
    const char* name;
    std::string data;
    int count;
  };
  // Only the first 4 bytes are read as the number. " 99" is held to 28, and a file of 2 bytes
  // instead of 6 still gives its 4.
  const Case cases[] = {
      {"letters", "ABCDEF", 0},
      {"negative", "-3    ", 0},
      {"too many", " 99   ", kMaxTags},
      {"short", " 4", 4},
  };
  // The list has to exist, or TagCount returns 0 without looking at the count. One blank record is
  // enough, as its length is not compared with the count.
  home.Write("NODE01/TAGED.LST", std::string(59, ' '));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.Write("NODE01/TAGED.NUM", c.data);
    EXPECT_EQ(c.count, TagCount(door));
  }
}

// A count left without its list (a call stopped between the deletions)
// counts nothing: the next tag is record 1 again.
TEST_F(TagListTest, CountWithoutItsList) {
  home.Write("NODE01/TAGED.NUM", " 2    ");
  EXPECT_EQ(0, TagCount(door));
  ASSERT_TRUE(AddTag(door, "D:\\", "A", "1", " 0"));
  EXPECT_EQ(1, TagCount(door));
  // Had the stale 2 been believed, the tag would have gone to record 3 and the list would be 177
  // bytes long.
  EXPECT_EQ(59u, ReadText(Node("TAGED.LST")).size());
}

TEST_F(TagListTest, DeleteTagList) {
  ASSERT_TRUE(AddTag(door, "D:\\", "A", "1", " 0"));
  DeleteTagList(door);
  EXPECT_FALSE(HostFileExists(Node("TAGED.LST")));
  EXPECT_FALSE(HostFileExists(Node("TAGED.NUM")));
  EXPECT_EQ(0, TagCount(door));
  DeleteTagList(door);  // nothing there: no harm
}

}  // namespace
}  // namespace keld
