/*
 * Runs the built arcnote program as a child process in temporary directories and checks what a
 * caller can see of it: the exit code, the exact screen text and the bytes of the archive
 * afterwards. The expected archive is computed from the bytes read before the run, by rewriting
 * the comment length at the end of the end record and appending the text. Where arcnote refuses,
 * the archive must be byte for byte what it was. The zip and unzip programs serve as outside
 * judges, making the archives and reading the commented ones back.
 */
#include "tools/arcnote/arcnote.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "common/zipcomment/test_zip.h"

namespace keld {
namespace {

using testing::ReadBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteBytes;

// The leading line end leaves row 1 blank, so the titles fall on rows 2 and 3 and the cursor rests
// on row 4. The texts built on this one count their line ends from there: two more reach row 6 for
// the usage line.
const std::string kTitle =
    "\n"
    "    ARCNOTE v1.0 - ZIP archive comment tool\n"
    "    Puts the text of a comment file into a ZIP archive\n";
const std::string kUsage =
    kTitle + "\n\n    Sintax: ARCNOTE ARCHIVE.ZIP V-ZONE.TXT\n";

// Four line ends after the title go from row 4 to row 8. The text ends on row 9, so a test that
// expects a reason appends one more line end to reach row 10.
std::string Progress(const std::string& archive, const std::string& comment) {
  return kTitle + "\n\n\n\n    Commenting " + archive + " with " + comment +
         " ...\n";
}

// Low byte first, as ZIP stores its numbers: 17 becomes the bytes 11 00 in hex.
std::string Le16(size_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff)};
}

// The real program in a board's node directory: GAME.ZIP made by zip,
// comment files beside it, and a work directory below.
struct Arcnote : ::testing::Test {
  void SetUp() override {
    // Filling the fixture's list through this reference keeps the text for later: LIST.TXT gets
    // the same bytes and is compared with list after a run.
    std::string& text = list;
    for (int i = 0; i < 500; ++i)
      text += "member line " + std::to_string(i) + "\n";
    WriteBytes(dir.File("README.TXT"), text);
    std::string out;
    // zip runs inside the directory, so the member is stored as plain README.TXT and GAME.ZIP
    // lands beside the comment files.
    ASSERT_EQ(
        0, RunProgram({"zip", "-q", "GAME.ZIP", "README.TXT"}, &out, dir.path))
        << out;
    // The untouched bytes are the base for Commented() and for putting GAME.ZIP back between rows.
    game = ReadBytes(dir.File("GAME.ZIP"));
    WriteBytes(dir.File("AD.TXT"), "Call the board!\r\n");
    WriteBytes(dir.File("MY AD.TXT"), "Mine\n");
    // 40000 bytes is above the limit of 32767 that the refusal names, while the length would still
    // fit the 16-bit field.
    WriteBytes(dir.File("BIG.TXT"), std::string(40000, 'b'));
    // Four bytes are well within the length limit, so this file can be refused for its content
    // alone.
    WriteBytes(dir.File("SIG.TXT"), std::string("PK\x05\x06", 4));
    WriteBytes(dir.File("LIST.TXT"), text);
    std::filesystem::create_directory(dir.File("work"));
  }
  // GAME.ZIP as it is after its comment became `comment`.
  std::string Commented(const std::string& comment) const {
    // GAME.ZIP has no comment yet, so its last two bytes are the end record's comment length,
    // zero. They are replaced by the new length and the text follows: a 17-byte comment gives 11
    // 00 and then the 17 bytes. This holds only for an archive that starts without a comment.
    return game.substr(0, game.size() - 2) + Le16(comment.size()) + comment;
  }
  TempDir dir;
  std::string game, list;
};

TEST_F(Arcnote, RunsAsTheDoorRunsIt) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string screen;
    int code;
    std::string gameAfter;  // "" when GAME.ZIP must stay as it was
  } rows[] = {
      {"no arguments", {}, kUsage, kArcnoteUsage, ""},
      {"one argument", {"GAME.ZIP"}, kUsage, kArcnoteUsage, ""},
      {"empty archive name", {"", "AD.TXT"}, kUsage, kArcnoteUsage, ""},
      {"archive and comment",
       {"GAME.ZIP", "AD.TXT"},
       Progress("GAME.ZIP", "AD.TXT"),
       kArcnoteDone,
       Commented("Call the board!\r\n")},
      {"comment name with a blank",
       {"GAME.ZIP", "MY", "AD.TXT"},
       Progress("GAME.ZIP", "MY AD.TXT"),
       kArcnoteDone,
       Commented("Mine\n")},
      {"comment file missing",
       {"GAME.ZIP", "NONE.TXT"},
       kTitle + "\n\n\n\n\n\n    Cannot read comment file NONE.TXT\n",
       kArcnoteFailed,
       ""},
      {"archive missing",
       {"NONE.ZIP", "AD.TXT"},
       Progress("NONE.ZIP", "AD.TXT") +
           "\n    Cannot open NONE.ZIP (No such file or directory)\n",
       kArcnoteFailed,
       ""},
      {"not an archive",
       {"LIST.TXT", "AD.TXT"},
       Progress("LIST.TXT", "AD.TXT") +
           "\n    LIST.TXT is not a ZIP archive (no valid end of central "
           "directory record); left unchanged\n",
       kArcnoteFailed,
       ""},
      {"comment too long",
       {"GAME.ZIP", "BIG.TXT"},
       Progress("GAME.ZIP", "BIG.TXT") +
           "\n    BIG.TXT is longer than 32767 bytes; GAME.ZIP left "
           "unchanged\n",
       kArcnoteFailed,
       ""},
      {"comment with the end signature",
       {"GAME.ZIP", "SIG.TXT"},
       Progress("GAME.ZIP", "SIG.TXT") +
           "\n    SIG.TXT holds the ZIP end record signature (PK 05 06); "
           "GAME.ZIP left unchanged\n",
       kArcnoteFailed,
       ""},
  };
  for (const auto& row : rows) {
    // Rows that succeed change GAME.ZIP, and Commented() expects the archive without a comment, so
    // each row starts from the saved bytes.
    WriteBytes(dir.File("GAME.ZIP"), game);
    std::vector<std::string> argv = {ARCNOTE_PROGRAM};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string screen;
    EXPECT_EQ(row.code, RunProgram(argv, &screen, dir.path)) << row.name;
    EXPECT_EQ(row.screen, screen) << row.name;
    // An empty gameAfter selects the original bytes, so a refused run is checked for leaving the
    // archive alone.
    EXPECT_EQ(row.gameAfter.empty() ? game : row.gameAfter,
              ReadBytes(dir.File("GAME.ZIP")))
        << row.name;
    // One row passes LIST.TXT as the archive; it must come out unchanged too.
    EXPECT_EQ(list, ReadBytes(dir.File("LIST.TXT"))) << row.name;
  }
}

// Run from another directory, on an archive given by a relative path: the
// archive is changed where it lies and nothing is written anywhere else.
TEST_F(Arcnote, WorksFromAnotherDirectory) {
  std::string screen;
  ASSERT_EQ(kArcnoteDone,
            RunProgram({ARCNOTE_PROGRAM, "../GAME.ZIP", "../AD.TXT"}, &screen,
                       dir.File("work")))
      << screen;
  // Both the current directory and the archive's own directory are checked for leftovers.
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("work")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("TEMP.$$$")));
  std::string out;
  EXPECT_EQ(0, RunProgram({"unzip", "-t", "GAME.ZIP"}, &out, dir.path)) << out;
  EXPECT_EQ(0, RunProgram({"unzip", "-z", "GAME.ZIP"}, &out, dir.path));
  // unzip shows the comment without its carriage return, so the stored CR LF is checked on the raw
  // bytes below.
  EXPECT_EQ("Archive:  GAME.ZIP\nCall the board!\n", out);
  EXPECT_EQ(Commented("Call the board!\r\n"), ReadBytes(dir.File("GAME.ZIP")));
}

// Cuts the text at line ends into a set, so the order of a listing does not matter. Text after the
// last line end is dropped: "a\nb\n" gives a and b, with no empty entry.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.insert(text.substr(start, end - start));
  return lines;
}

// Archives made by zip whose last member's data holds an end record
// look-alike.  The comment goes after the true end record and every member
// stays; with the true directory spoilt, nothing is taken for it and the
// archive stays as it was.
TEST_F(Arcnote, LookAlikeEndRecords) {
  const std::string noDirectory =
      "\n    ZIPS.ZIP has no end of central directory record that matches its "
      "central directory (damaged, cut off or spanned); left unchanged\n";
  struct Row {
    const char* name;
    std::function<std::string(const testing::TempDir&, const std::string&)>
        make;
    std::vector<std::string> members;
    bool spoil;
  } rows[] = {
      {"zip of zips", testing::MakeZipOfZips, testing::kZipOfZipsMembers,
       false},
      {"stored blob", testing::MakeStoredBlobZip, testing::kStoredBlobMembers,
       false},
      {"zip of zips, directory spoilt", testing::MakeZipOfZips, {}, true},
      {"stored blob, directory spoilt", testing::MakeStoredBlobZip, {}, true},
  };
  const std::string comment = "Call the board!\r\n";
  for (const auto& row : rows) {
    // The rows share the name ZIPS.ZIP, so each works in its own directory.
    TempDir zips;
    ASSERT_EQ("", row.make(zips, "ZIPS.ZIP")) << row.name;
    WriteBytes(zips.File("AD.TXT"), comment);
    std::string before = ReadBytes(zips.File("ZIPS.ZIP"));
    if (row.spoil) {
      // The bytes are spoilt in memory and then written out, which leaves before equal to the file
      // that arcnote must not change.
      testing::SpoilLastDirectory(before);
      WriteBytes(zips.File("ZIPS.ZIP"), before);
    }
    std::string screen;
    const int code =
        RunProgram({ARCNOTE_PROGRAM, "ZIPS.ZIP", "AD.TXT"}, &screen, zips.path);
    if (row.spoil) {
      EXPECT_EQ(kArcnoteFailed, code) << row.name;
      EXPECT_EQ(Progress("ZIPS.ZIP", "AD.TXT") + noDirectory, screen)
          << row.name;
      EXPECT_EQ(before, ReadBytes(zips.File("ZIPS.ZIP"))) << row.name;
      continue;
    }
    EXPECT_EQ(kArcnoteDone, code) << row.name << "\n" << screen;
    // The outer archive's end record is the last signature in it.
    const size_t end = before.rfind(std::string("PK\x05\x06", 4));
    // The end record is 22 bytes long without a comment and its last two hold the comment length.
    // Keeping 20 bytes from the signature and adding the new length and text gives the whole
    // expected file.
    EXPECT_EQ(before.substr(0, end + 20) + Le16(comment.size()) + comment,
              ReadBytes(zips.File("ZIPS.ZIP")))
        << row.name;
    std::string out;
    EXPECT_EQ(0, RunProgram({"unzip", "-t", "ZIPS.ZIP"}, &out, zips.path))
        << row.name << "\n"
        << out;
    EXPECT_EQ(0, RunProgram({"unzip", "-Z1", "ZIPS.ZIP"}, &out, zips.path));
    EXPECT_EQ(std::set<std::string>(row.members.begin(), row.members.end()),
              Lines(out))
        << row.name;
    for (const auto& member : row.members) {
      EXPECT_EQ(
          0, RunProgram({"unzip", "-p", "ZIPS.ZIP", member}, &out, zips.path));
      // The member as unpacked is compared with the file of that name beside the archive.
      EXPECT_EQ(ReadBytes(zips.File(member)), out) << row.name << member;
    }
  }
}

// A comment file that is a pipe, a device or larger than a comment can be
// is refused before anything is read from it: the program neither waits
// for a writer nor holds the file in memory.
TEST_F(Arcnote, CommentFileThatIsNoTextFile) {
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a program that simply opened it would hang.
  ASSERT_EQ(0, ::mkfifo(dir.File("PIPE.TXT").c_str(), 0600));
  WriteBytes(dir.File("LARGE.TXT"), "");
  // Growing an empty file to 300 MiB gives it the size without writing the data out.
  std::filesystem::resize_file(dir.File("LARGE.TXT"), 300u << 20);
  struct Row {
    std::string file;
    std::string reason;
  } rows[] = {
      {"LARGE.TXT",
       "LARGE.TXT is longer than 32767 bytes; GAME.ZIP left "
       "unchanged"},
      {"PIPE.TXT",
       "PIPE.TXT is not a regular file (a pipe, a device or a "
       "directory); GAME.ZIP left unchanged"},
      {"/dev/zero",
       "/dev/zero is not a regular file (a pipe, a device or a "
       "directory); GAME.ZIP left unchanged"},
  };
  for (const auto& row : rows) {
    std::string screen;
    long peakKb = 0;
    EXPECT_EQ(kArcnoteFailed,
              RunProgram({ARCNOTE_PROGRAM, "GAME.ZIP", row.file}, &screen,
                         dir.path, "/dev/null", &peakKb))
        << row.file;
    EXPECT_EQ(Progress("GAME.ZIP", row.file) + "\n    " + row.reason + "\n",
              screen);
    EXPECT_EQ(game, ReadBytes(dir.File("GAME.ZIP"))) << row.file;
    // The bound is 100 MiB, a third of LARGE.TXT, so reading that file whole into memory would
    // break it.
    EXPECT_LT(peakKb, 100 * 1024) << row.file;
  }
}

}  // namespace
}  // namespace keld
