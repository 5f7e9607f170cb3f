/*
 * Checks the list converter at three depths: single conversions in memory against a small loaded
 * zip path, the whole program called in-process with string streams and a fixed clock, and the
 * built binary started as a child process. Most list tests share one fixture, which creates its
 * archives first and loads the directory table afterwards, because sizes are taken at loading and
 * not at lookup. Expected lines are spelled out blank by blank, since the door reads the list by
 * column. The program tests also compare the screen text, the messages and the exit code, and
 * check that a refused run leaves no output file behind.
 */
#include "tools/max2keld/max2keld.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/text/list_size.h"
#include "common/text/text.h"
#include "gtest/gtest.h"
#include "tools/lstfix/lstfix.h"

// Declared at global scope so that it names the C library's variable; inside the namespace it
// would be a different, undefined one. RunProgram hands it to execve after changing the child's
// settings.
extern char** environ;

namespace keld {
namespace {

namespace fs = std::filesystem;

std::string Blanks(size_t n) { return std::string(n, ' '); }

// Ends the last line too, and an empty string in the vector becomes a bare CR LF, which the
// converter reads as an empty line. An empty vector gives no bytes at all.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& line : lines) data += line + "\r\n";
  return data;
}

// Screen texts and reports end in a plain LF, unlike list lines, so the two joiners must not be
// swapped.
std::string ScreenText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A fresh directory per test, removed afterwards; `dir / "NAME"` names a
// file in it.
struct TempDir : TestDir {
  // Returns a plain string, so the result fits the program's argument vectors as well as the fs
  // calls. The name may hold a subdirectory, as in "ZIPS/GAME.ZIP".
  std::string operator/(const std::string& name) const { return At(name); }
};

// ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling test goes
// on. It also forces the return type to stay void.
void WriteFile(const std::string& path, const std::string& data) {
  ASSERT_TRUE(ReplaceFile(path, data)) << path;
}

// Only the size counts for the converter, so the file is created empty and then stretched; the
// 12345678 bytes of BIG.ZIP are never written out one by one. The bytes added read as zeros.
void WriteSizedFile(const std::string& path, size_t size) {
  WriteFile(path, "");
  fs::resize_file(path, size);
}

// The result of the read is not checked, so tests that must prove a file is absent ask fs::exists
// instead.
std::string FileText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// The zip path of the tests: GAME.ZIP of 123456 bytes, a lower-case name,
// an empty file, a directory with an archive's name, a file too big for
// the size column, and a file beside the zip path that no list line may
// reach.
struct ZipFixture {
  // Everything in ZIPS has to exist before LoadZipDirectory runs, because the table is not
  // refreshed later. Tests put their list files beside ZIPS, where they do not become entries of
  // it.
  ZipFixture() {
    fs::create_directory(dir / "ZIPS");
    WriteSizedFile(dir / "ZIPS/GAME.ZIP", 123456);
    WriteSizedFile(dir / "ZIPS/lower.zip", 100);
    WriteSizedFile(dir / "ZIPS/EMPTY.ZIP", 0);
    fs::create_directory(dir / "ZIPS/SUBDIR.ZIP");
    WriteSizedFile(dir / "ZIPS/BIG.ZIP", 12345678);
    WriteSizedFile(dir / "OUT.ZIP", 77);
    // Loads without error but has no entries, so every name looked up in it comes out as
    // "offline". That separates a missing archive from a missing directory.
    fs::create_directory(dir / "EMPTYDIR");
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function with a value
    // expression, which a constructor does not allow.
    EXPECT_TRUE(LoadZipDirectory(dir / "ZIPS", zip, &error)) << error;
    EXPECT_TRUE(LoadZipDirectory(dir / "EMPTYDIR", empty, &error)) << error;
  }
  TempDir dir;
  ZipDirectory zip, empty;
};

// ---- Line conversion ------------------------------------------------------

struct MaxCase {
  // Becomes the last part of the test's name, so it must be unique within its list and hold
  // letters and digits only.
  const char* name;
  bool withArchives;  // false: the zip path is an empty directory
  // Lines without their line ends; the test adds CR LF to the input and to the expected output
  // alike.
  std::vector<std::string> input;
  std::vector<std::string> expected;
  // File entries only: a continuation appears in the expected lines but does not raise this count.
  size_t entries;
};

// googletest finds this by argument lookup and prints the case name in its messages; without it a
// failing case would show as a dump of raw bytes.
void PrintTo(const MaxCase& c, std::ostream* os) { *os << c.name; }

class ConvertMaxTest : public testing::TestWithParam<MaxCase> {};

// Sixty digits that count their own columns, so a wrong cut shows at once: a description cut to 45
// ends in 5, a continuation cut to 46 ends in 6.
const std::string k60 =
    "123456789012345678901234567890123456789012345678901234567890";
// Passed in ready-made, so line conversion depends on no clock. FixedClock gives the same day to
// the runs of the whole program.
const std::string kToday = "03-04-96";

TEST_P(ConvertMaxTest, ConvertsLines) {
  const MaxCase& c = GetParam();
  ZipFixture fixture;
  ConvertedList list =
      ConvertMaxData(JoinCrLf(c.input),
                     c.withArchives ? fixture.zip : fixture.empty, kToday, "L");
  EXPECT_EQ(JoinCrLf(c.expected), list.data);
  // Counts lines read, dropped ones included, so it equals the input size even where fewer lines
  // are written.
  EXPECT_EQ(c.input.size(), list.lines);
  EXPECT_EQ(c.entries, list.entries);
  // These cases drop lines without a message; dropped names and cut names belong to
  // MaxProblemTest. The streamed part is evaluated only on failure, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(list.problems.empty()) << list.problems.front();
}

// GAME.ZIP takes 8 columns, 4 blanks pad the name to 12, 2 separate it, and 1 right-aligns 123456
// in its 7 columns: hence 7 blanks in the expected text. BIG.ZIP has 12345678 bytes, which is
// 12056.3 kibibytes and so "12057K". A continuation gets 46 characters, one more than a
// description, because 33 blanks and 46 make the 79 columns. "../OUT.ZIP" is offline although a
// file of 77 bytes lies there, since names are looked up in the table and not opened as paths.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConvertMaxTest,
    testing::Values(
        MaxCase{"FoundFile",
                true,
                {"GAME.ZIP  A very good game"},
                {"GAME.ZIP       123456  03-04-96  A very good game"},
                1},
        MaxCase{"MissingFile",
                false,
                {"GAME.ZIP  A very good game"},
                {"GAME.ZIP      offline            A very good game"},
                1},
        MaxCase{"DescriptionCutTo45",
                true,
                {"GAME.ZIP " + k60},
                {"GAME.ZIP       123456  03-04-96  " + k60.substr(0, 45)},
                1},
        MaxCase{"LineWithoutBlankAndEmptyLinesDropped",
                true,
                {"", "   ", "GAME.ZIP x"},
                {"GAME.ZIP       123456  03-04-96  x"},
                1},
        MaxCase{"Continuation",
                true,
                {"GAME.ZIP x", "     more text", " " + k60},
                {"GAME.ZIP       123456  03-04-96  x", Blanks(33) + "more text",
                 Blanks(33) + k60.substr(0, 46)},
                1},
        MaxCase{"NameFoundWithoutRegardToCase",
                true,
                {"LOWER.ZIP small one", "game.zip same file"},
                {"LOWER.ZIP         100  03-04-96  small one",
                 "game.zip       123456  03-04-96  same file"},
                2},
        MaxCase{"EmptyFileAndDirectoryAreOffline",
                true,
                {"EMPTY.ZIP e", "SUBDIR.ZIP d"},
                {"EMPTY.ZIP     offline            e",
                 "SUBDIR.ZIP    offline            d"},
                2},
        MaxCase{"NameCannotLeaveTheZipPath",
                true,
                {"../OUT.ZIP x"},
                {"../OUT.ZIP    offline            x"},
                1},
        MaxCase{"NoDescription",
                true,
                {"GAME.ZIP "},
                {"GAME.ZIP       123456  03-04-96  "},
                1},
        MaxCase{"TabAfterTheName",
                true,
                {"GAME.ZIP\tA very good game", "lower.zip\t\tsmall"},
                {"GAME.ZIP       123456  03-04-96  A very good game",
                 "lower.zip         100  03-04-96  small"},
                2},
        MaxCase{"TabIndentedContinuation",
                true,
                {"GAME.ZIP x", "\tmore text", "\t\tand more"},
                {"GAME.ZIP       123456  03-04-96  x", Blanks(33) + "more text",
                 Blanks(33) + "and more"},
                1},
        MaxCase{"BigFileInKibibytesRoundedUp",
                true,
                {"BIG.ZIP big"},
                {"BIG.ZIP        12057K  03-04-96  big"},
                1},
        // A continuation belongs to the entry right above it.
        MaxCase{"ContinuationAfterEmptyLineDropped",
                true,
                {"GAME.ZIP x", "", "   Utilities area", "\tfor DOS"},
                {"GAME.ZIP       123456  03-04-96  x"},
                1},
        MaxCase{"HeaderAndItsContinuationDropped",
                true,
                {"GAME.ZIP x", "--- Utilities ---", " for DOS",
                 "=== End ===", "LOWER.ZIP y", " its own"},
                {"GAME.ZIP       123456  03-04-96  x",
                 "LOWER.ZIP         100  03-04-96  y", Blanks(33) + "its own"},
                2},
        MaxCase{"Cp437BytesKept",
                true,
                {"GAME.ZIP \x84\x94\x81 caf\x82", " \xc9\xcd\xbb"},
                {"GAME.ZIP       123456  03-04-96  \x84\x94\x81 caf\x82",
                 Blanks(33) + "\xc9\xcd\xbb"},
                1}),
    [](const testing::TestParamInfo<MaxCase>& info) {
      return std::string(info.param.name);
    });

// Four spellings of the same two lines must give identical bytes, always with CR LF in the output
// whatever the input used. Only the data is compared here, not the counters.
TEST(ConvertMaxData, AnyLineEndAndNoLastLineEnd) {
  ZipFixture fixture;
  const std::string expected =
      "GAME.ZIP       123456  03-04-96  A game\r\n" + Blanks(33) + "more\r\n";
  for (const std::string data :
       {"GAME.ZIP A game\r\n more\r\n", "GAME.ZIP A game\n more\n",
        "GAME.ZIP A game\n more", "GAME.ZIP A game\r\n more\r\n\x1a"}) {
    EXPECT_EQ(expected, ConvertMaxData(data, fixture.zip, kToday, "L").data)
        << data;
  }
}

struct MaxProblemCase {
  const char* name;
  std::string line;
  std::string expectedOutput;  // empty: the line is dropped
  std::string expectedProblem;
};

void PrintTo(const MaxProblemCase& c, std::ostream* os) { *os << c.name; }

class MaxProblemTest : public testing::TestWithParam<MaxProblemCase> {};

// The good line after the bad one proves that conversion goes on. The README case holds a line
// feed of its own and so makes two bad lines, yet one problem is expected: the continuation of a
// dropped name goes without a message. VERYLONGNAME.ZIP is still written, cut to its first 12
// characters, and is offline because no such archive exists.
TEST_P(MaxProblemTest, ReportsAndGoesOn) {
  const MaxProblemCase& c = GetParam();
  ZipFixture fixture;
  ConvertedList list = ConvertMaxData(c.line + "\nGAME.ZIP next\n", fixture.zip,
                                      kToday, "LIST/FILES.BBS");
  // A dropped line must leave nothing, not even a bare CR LF.
  std::string expected =
      c.expectedOutput.empty() ? "" : c.expectedOutput + "\r\n";
  EXPECT_EQ(expected + "GAME.ZIP       123456  03-04-96  next\r\n", list.data);
  // Fatal on purpose: the next check reads problems[0], which must exist.
  ASSERT_EQ(1u, list.problems.size());
  EXPECT_EQ("LIST/FILES.BBS:1: " + c.expectedProblem, list.problems[0]);
}

INSTANTIATE_TEST_SUITE_P(
    BadLines, MaxProblemTest,
    testing::Values(
        MaxProblemCase{"NoBlank", "GAME.ZIP", "",
                       "no blank after the file name; line dropped"},
        MaxProblemCase{"LongName", "VERYLONGNAME.ZIP x",
                       "VERYLONGNAME  offline            x",
                       "file name VERYLONGNAME.ZIP is longer than 12 "
                       "characters; cut"},
        MaxProblemCase{"ContinuationOfANameAloneDropped",
                       "README\n about the readme", "",
                       "no blank after the file name; line dropped"}),
    [](const testing::TestParamInfo<MaxProblemCase>& info) {
      return std::string(info.param.name);
    });

// The door's browser reads the list by columns: name 1-12, size 15-21,
// date 24-31, description 34-79; a line starting with a blank carries no
// file.
TEST(ConvertMaxData, ReadsBackInTheBrowsersColumns) {
  ZipFixture fixture;
  std::vector<std::string> lines = SplitLines(
      ConvertMaxData("GAME.ZIP  A very good game\n  second line\nNONE.ZIP x\n",
                     fixture.zip, kToday, "L")
          .data);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("GAME.ZIP    ", Mid(lines[0], 1, 12));
  // Mid takes a 1-based start and a length, so 15 and 7 cover columns 15 to 21, the blank in front
  // of the right-aligned number included.
  EXPECT_EQ(123456, NumericValue(Mid(lines[0], 15, 7)));
  EXPECT_EQ("03-04-96", Mid(lines[0], 24, 8));
  // The browser's field is 46 wide (34 to 79) while the converter writes at most 45 characters.
  EXPECT_EQ("A very good game", Mid(lines[0], 34, 46));
  EXPECT_EQ(' ', lines[1][0]);
  EXPECT_EQ("second line", Mid(lines[1], 34, 46));
  EXPECT_EQ("NONE.ZIP    ", Mid(lines[2], 1, 12));
  // The word "offline" starts in the size column and reads as the number 0, so a missing archive
  // has no size for the reader.
  EXPECT_EQ(0, NumericValue(Mid(lines[2], 15, 7)));
  EXPECT_EQ("x", Mid(lines[2], 34, 46));
}

// What max2keld writes, lstfix reads as it is, large sizes included, and
// the door counts a rounded size as no less than the file.
TEST(ConvertMaxData, ListCleanerKeepsWhatItWrites) {
  ZipFixture fixture;
  const ConvertedList list = ConvertMaxData(
      "GAME.ZIP  A game\nBIG.ZIP  Big\n  more\n", fixture.zip, kToday, "L");
  // Only BIG.ZIP reaches 10,000,000 bytes; GAME.ZIP keeps its exact byte count.
  EXPECT_EQ(1u, list.roundedSizes);
  // The cleaner has to return the list byte for byte. A change to the column layout in either tool
  // shows up here.
  EXPECT_EQ(list.data, CleanListData(list.data, "L").data);
  const std::vector<std::string> lines = SplitLines(list.data);
  ASSERT_EQ(3u, lines.size());
  // 12057 * 1024 is 12346368, which is 690 more than the 12345678 bytes of the file. Rounding down
  // would give 12345344 and understate it.
  EXPECT_EQ(12057 * 1024, ListSizeValue(Mid(lines[1], 15, 7)));
}

// The zip path is a folder nobody here wrote: a name that links out of
// it or is a named pipe has no size (it is "offline"), and the pipe is
// never waited on; a link to a file of the folder gives that file's size.
TEST(ZipFileSize, OnlyRegularFilesInsideTheZipPath) {
  TestDir dir;
  dir.Write("OUTSIDE.TXT", "outside the zip path");
  dir.Write("zips/GAME.ZIP", "12345");
  // An absolute target outside the zip path; the file has content, so a size of 0 can only come
  // from refusing the link.
  ASSERT_EQ(0, symlink(dir.At("OUTSIDE.TXT").c_str(),
                       dir.At("zips/LINK.ZIP").c_str()));
  // A relative target is resolved from the directory of the link, so this one stays inside zips.
  ASSERT_EQ(0, symlink("GAME.ZIP", dir.At("zips/SAME.ZIP").c_str()));
  ASSERT_EQ(0, mkfifo(dir.At("zips/PIPE.ZIP").c_str(), 0644));
  ZipDirectory zips;
  // The error pointer may be null. The pipe has no writer yet at this point, so a blocking open
  // for reading during the load would hang the test here.
  ASSERT_TRUE(LoadZipDirectory(dir.At("zips"), zips, nullptr));
  FifoFeeder pipe(dir.At("zips/PIPE.ZIP"));
  EXPECT_EQ(0, ZipFileSize(zips, "PIPE.ZIP"));
  // Finish must be called after the lookup, as its answer tells whether anything read from the
  // pipe in the meantime.
  EXPECT_FALSE(pipe.Finish()) << "the pipe was read";
  EXPECT_EQ(5, ZipFileSize(zips, "GAME.ZIP"));
  EXPECT_EQ(5, ZipFileSize(zips, "SAME.ZIP"));
  EXPECT_EQ(0, ZipFileSize(zips, "LINK.ZIP"));
}

// The zip path may lie on a drive that is a disc image.
TEST(ZipFileSize, ZipPathInsideAnImage) {
  TestDir dir;
  dir.Write("src/FILES/GAME.ZIP", "12345");
  dir.Write("src/FILES/sub/OTHER.ZIP", "1");
  ASSERT_TRUE(MakeImage(dir.At("src"), dir.At("d.iso"), ImageKind::kPlain));
  ZipDirectory zips;
  // The path runs on through the image file as if it were a directory, and "files" finds FILES:
  // letter case does not matter inside the image either.
  ASSERT_TRUE(LoadZipDirectory(dir.At("d.iso/files"), zips, nullptr));
  EXPECT_EQ(5, ZipFileSize(zips, "game.zip"));
  // OTHER.ZIP lies one level deeper and SUB is a directory, so neither counts as a file of the zip
  // path.
  EXPECT_EQ(0, ZipFileSize(zips, "OTHER.ZIP"));
  EXPECT_EQ(0, ZipFileSize(zips, "SUB"));
  EXPECT_FALSE(LoadZipDirectory(dir.At("d.iso/NOSUCH"), zips, nullptr));
}

// Day and month differ in both dates, so swapping them would fail; 3 and 4 need their leading
// zeros, and 2001 must shrink to "01".
TEST(ConversionDate, MonthDayYear) {
  Clock clock;
  SetClock(clock, 2001, 12, 9, 23, 59, 0);
  EXPECT_EQ("12-09-01", ConversionDate(clock));
  SetClock(clock, 1996, 3, 4, 0, 0, 0);
  EXPECT_EQ("03-04-96", ConversionDate(clock));
}

// ---- The program ----------------------------------------------------------

const std::vector<std::string> kTitle = {
    "",
    "    MAX2KELD - name-and-description list converter for the KELD-Rom Door",
    "    Adds each file's size from the zip path and today's date"};

// An independent copy of the help text, compared character by character, so a change of wording in
// the program has to be repeated here, odd spellings and trailing blanks included. Neighbouring
// literals without a comma between them form one screen line; a lost comma would silently join two
// lines.
std::vector<std::string> HelpScreen() {
  std::vector<std::string> lines = kTitle;
  for (const char* line :
       {"",
        "Converts Maximus-style (without file size and date) FILES.BBS an "
        "fits it ",
        "for using with KELD-Rom Door. ",
        "MAX2KELD supports multi-line descriptions, not long-line file "
        "descriptions.",
        "File description, which is longer than 45 characters, (starting "
        "with",
        "col. 34 to col. 79), will be cutted to 45 characters length.",
        "",
        "Convention: [file_name] starts at col.:  1, length: 12, space: 2 "
        "chr.",
        "            [file_size] ..............: 15, ......:  7, .....: 2 "
        "chr.",
        "            [file_date] ..............: 24, ......:  8, .....: 2 "
        "chr.",
        "            [file_desc] ..............: 34, ......: 45 "
        "characters.",
        "Sizes of 10,000,000 bytes and more: kibibytes, rounded up (12057K "
        "= 12057 x",
        "1024 bytes), or mebibytes where those do not fit (2048M).",
        "",
        "Syntax: MAX2KELD zip_path [path]infile [path]outfile",
        "        (Single FILES.BBS processing only.)",
        "        MAX2KELD E:\\GAMES C:\\LIST\\FILES.BBS "
        "D:\\NEWLIST\\FILES.XXX",
        "",
        "Use only different infile and outfile names, or different paths.",
        ""}) {
    lines.push_back(line);
  }
  return lines;
}

// The same day as kToday, so in-process runs write 03-04-96 on any day the tests are run.
Clock FixedClock() {
  Clock clock;
  SetClock(clock, 1996, 3, 4, 10, 0, 0);
  return clock;
}

// A zip path on a drive that HOST.CFG maps to an image is read from the
// image, the directory once.
TEST(RunMax2keld, ZipPathOnAnImageDrive) {
  TestDir dir;
  dir.Write("src/FILES/GAME.ZIP", "12345");
  ASSERT_TRUE(MakeImage(dir.At("src"), dir.At("d.iso"), ImageKind::kPlain));
  // Maps the drive to the image file itself, so E:\FILES means the directory FILES inside it. The
  // last argument of RunMax2keld points to this directory; with the default, HOST.CFG would be
  // looked for in the current directory of the test.
  dir.Write("HOST.CFG", "E=" + dir.At("d.iso") + "\n");
  dir.Write("FILES.BBS", "GAME.ZIP x\r\nGONE.ZIP y\r\n");
  std::ostringstream out, err;
  EXPECT_EQ(0, RunMax2keld({"E:\\FILES", dir.At("FILES.BBS"), dir.At("OUT")},
                           FixedClock(), out, err, false, dir.path))
      << err.str();
  EXPECT_EQ(
      "GAME.ZIP            5  03-04-96  x\r\n"
      "GONE.ZIP      offline            y\r\n",
      FileText(dir.At("OUT")));
}

TEST(RunMax2keld, HelpWithoutArguments) {
  // Without arguments the help comes for a mistake (1); asked for, it is
  // an answer (0).
  struct {
    std::vector<std::string> args;
    int status;
  } const cases[] = {{{}, 1}, {{"--help"}, 0}, {{"-h"}, 0}};
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(c.status, RunMax2keld(c.args, FixedClock(), out, err, false));
    // Screen and messages are the same in all three cases; only the exit status tells them apart.
    EXPECT_EQ(ScreenText(HelpScreen()), out.str());
    EXPECT_EQ("", err.str());
  }
}

struct MaxRefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the temporary directory
  std::vector<std::string> expectedScreen;  // after the title; {} = help
  // Empty where the screen text alone explains the refusal, as for a missing or empty infile.
  std::string expectedMessage;
};

void PrintTo(const MaxRefusalCase& c, std::ostream* os) { *os << c.name; }

class MaxRefusalTest : public testing::TestWithParam<MaxRefusalCase> {};

// Runs each refused command line against the same set of files. An empty expectedScreen means the
// full help; otherwise the title is followed by the lines given.
TEST_P(MaxRefusalTest, StopsInOrderWithoutOutput) {
  ZipFixture fixture;
  const TempDir& dir = fixture.dir;
  WriteFile(dir / "FILES.BBS", "GAME.ZIP x\r\n");
  WriteFile(dir / "EMPTY.BBS", "");
  fs::create_symlink("FILES.BBS", dir / "LINK.BBS");
  // Replaces one "@" after another, searching from the start each time. This ends only if the
  // temporary path itself contains no "@".
  auto expand = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, dir.path);
    }
    return text;
  };
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) args.push_back(expand(a));
  std::vector<std::string> screen = HelpScreen();
  if (!GetParam().expectedScreen.empty()) {
    screen = kTitle;
    for (const auto& line : GetParam().expectedScreen) {
      screen.push_back(expand(line));
    }
  }
  std::ostringstream out, err;
  EXPECT_EQ(1, RunMax2keld(args, FixedClock(), out, err, false));
  EXPECT_EQ(ScreenText(screen), out.str());
  EXPECT_EQ(expand(GetParam().expectedMessage), err.str());
  // The refusal has to come before the output file is opened, as opening it for appending would
  // already create it.
  EXPECT_FALSE(fs::exists(dir / "OUT.LST"));
  // Matters most where infile and outfile are one file: appending would have added converted lines
  // to the user's own list.
  EXPECT_EQ("GAME.ZIP x\r\n", FileText(dir / "FILES.BBS"));
}

// Wrong argument counts, a blank outfile, an outfile on an unmapped drive and infile equal to
// outfile bring the help; a bad zip path or infile brings the title and a "Can't find" line. The
// three same-file cases reach one file by equal names, a link and a path through "..", so
// comparing names would catch only the first. A regular file as zip path is tried as a disc image,
// hence the message about its length. An infile of 0 bytes is refused like a missing one.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, MaxRefusalTest,
    testing::Values(
        MaxRefusalCase{"OneWord",
                       {"@/ZIPS"},
                       {},
                       "max2keld: missing arguments: zip_path, infile and "
                       "outfile are needed\n"},
        MaxRefusalCase{"TwoWords",
                       {"@/ZIPS", "@/FILES.BBS"},
                       {},
                       "max2keld: missing arguments: zip_path, infile and "
                       "outfile are needed\n"},
        MaxRefusalCase{"FourWords",
                       {"@/ZIPS", "@/FILES.BBS", "@/OUT.LST", "X"},
                       {},
                       "max2keld: too many arguments: zip_path, infile and "
                       "outfile are needed\n"},
        MaxRefusalCase{"OutfileEmpty", {"@/ZIPS", "@/FILES.BBS", " "}, {}, ""},
        MaxRefusalCase{"InfileIsOutfile",
                       {"@/ZIPS", "@/FILES.BBS", "@/FILES.BBS"},
                       {},
                       "max2keld: @/FILES.BBS: infile and outfile are the same "
                       "file\n"},
        MaxRefusalCase{"InfileIsOutfileByALink",
                       {"@/ZIPS", "@/FILES.BBS", "@/LINK.BBS"},
                       {},
                       "max2keld: @/FILES.BBS: infile and outfile are the same "
                       "file\n"},
        MaxRefusalCase{"InfileIsOutfileByAnotherPath",
                       {"@/ZIPS", "@/FILES.BBS", "@/ZIPS/../FILES.BBS"},
                       {},
                       "max2keld: @/FILES.BBS: infile and outfile are the same "
                       "file\n"},
        MaxRefusalCase{"ZipPathMissing",
                       {"@/NOZIPS", "@/FILES.BBS", "@/OUT.LST"},
                       {"", "", "Can't find @/NOZIPS path."},
                       "max2keld: @/NOZIPS: no such directory\n"},
        MaxRefusalCase{"ZipPathIsAFile",
                       {"@/FILES.BBS", "@/FILES.BBS", "@/OUT.LST"},
                       {"", "", "Can't find @/FILES.BBS path."},
                       "max2keld: @/FILES.BBS: too short for an ISO 9660 "
                       "image\n"},
        MaxRefusalCase{"ZipPathWithWildcard",
                       {"@/ZIP*", "@/FILES.BBS", "@/OUT.LST"},
                       {"", "", "Can't find @/ZIP* path."},
                       "max2keld: @/ZIP*: a zip path takes no wildcards\n"},
        MaxRefusalCase{"ZipPathOnAnUnmappedDrive",
                       {"Q:\\ZIPS", "@/FILES.BBS", "@/OUT.LST"},
                       {"", "", "Can't find Q:\\ZIPS path."},
                       "max2keld: Q:\\ZIPS: drive Q: is not mapped (no Q= line "
                       "in HOST.CFG)\n"},
        MaxRefusalCase{"OutfileOnAnUnmappedDrive",
                       {"@/ZIPS", "@/FILES.BBS", "Q:\\OUT.LST"},
                       {},
                       "max2keld: Q:\\OUT.LST: drive Q: is not mapped (no Q= "
                       "line in HOST.CFG)\n"},
        MaxRefusalCase{"InfileMissing",
                       {"@/ZIPS", "@/NOFILE.BBS", "@/OUT.LST"},
                       {"", "",
                        "Can't find @/NOFILE.BBS - try to specify path and "
                        "file name."},
                       ""},
        MaxRefusalCase{"InfileEmpty",
                       {"@/ZIPS", "@/EMPTY.BBS", "@/OUT.LST"},
                       {"", "",
                        "Can't find @/EMPTY.BBS - try to specify path and "
                        "file name."},
                       ""}),
    [](const testing::TestParamInfo<MaxRefusalCase>& info) {
      return std::string(info.param.name);
    });

// With inPlace set, each counter text starts with a carriage return and overwrites the one before.
// The second line is a continuation, so the line number moves on to 2 while the file name stays.
TEST(RunMax2keld, CountersOnOneTerminalLine) {
  ZipFixture fixture;
  const TempDir& dir = fixture.dir;
  WriteFile(dir / "FILES.BBS", "GAME.ZIP x\n more\n");
  std::ostringstream out, err;
  ASSERT_EQ(0, RunMax2keld({dir / "ZIPS", dir / "FILES.BBS", dir / "OUT"},
                           FixedClock(), out, err, true));
  EXPECT_NE(std::string::npos,
            out.str().find("\n\rLine:  1       File: GAME.ZIP          "
                           "\rLine:  2       File: GAME.ZIP          \n\n"))
      << out.str();
}

struct ProgramRun {
  // Stays -1 when the child was ended by a signal, so it cannot be taken for an exit code of the
  // program.
  int exitCode = -1;
  std::string out, err;
};

// Runs the real program with an argument vector in `cwd`, its clock set
// through the test setting.
ProgramRun RunProgram(const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& clock) {
  // Output goes to files and not to pipes, so the parent can simply wait and read afterwards; a
  // full pipe would block a child that nobody reads.
  std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before chdir, so their paths still hold if cwd is relative. 126 marks a
    // failed setup and 127 a failed start, both distinct from the program's 0 and 1. _exit leaves
    // without flushing the stream buffers copied from the test process.
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    // Changes the child's environment only, and must come before execve, which receives environ.
    setenv("KELD_CLOCK", clock.c_str(), 1);
    // A value inherited from the shell that runs the tests must not influence the clock.
    unsetenv("KELD_CLOCK_RATE");
    std::string program = MAX2KELD_BIN;
    // execve wants writable char pointers, so the arguments are copied. The copies must be
    // complete before their addresses are taken and must live until the call.
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (auto& a : copies) argv.push_back(a.data());
    // execve finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  // Both output files are complete only once the child has ended, so the wait comes before reading
  // them.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = FileText(outPath);
  run.err = FileText(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

// A drive path goes through the drive map of HOST.CFG in the current
// directory, as for the door; the screen names it as typed.
TEST(Max2keldProgram, DrivePathsThroughHostCfg) {
  ZipFixture fixture;
  const TempDir& dir = fixture.dir;
  WriteFile(dir / "HOST.CFG", "E=" + dir.path + "\n");
  WriteFile(dir / "FILES.BBS", "GAME.ZIP  A very good game\r\n");
  // The lower-case "zips" must find ZIPS through the mapped drive, while OUT.LST has no drive and
  // lands in the working directory.
  ProgramRun run = RunProgram({"E:\\zips", "E:\\FILES.BBS", "OUT.LST"},
                              dir.path, "2001-12-09 23:00:00");
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("GAME.ZIP       123456  12-09-01  A very good game\r\n",
            FileText(dir / "OUT.LST"));
  EXPECT_NE(std::string::npos, run.out.find("FilePath: E:\\zips\n"));
}

TEST(Max2keldProgram, ConvertsWithTodaysDateAndAppendsOnEveryRun) {
  ZipFixture fixture;
  const TempDir& dir = fixture.dir;
  WriteFile(dir / "FILES.BBS",
            "GAME.ZIP  A very good game\r\n  by somebody\r\nGONE.ZIP  Not "
            "here\r\nREADME\r\n");
  const std::vector<std::string> args = {"ZIPS", "FILES.BBS", "OUT.LST"};
  ProgramRun first = RunProgram(args, dir.path, "2001-12-09 23:00:00");
  // The same command again: the second result is appended to the first, so the file holds the
  // converted lines twice.
  ProgramRun second = RunProgram(args, dir.path, "2001-12-09 23:00:00");
  EXPECT_EQ(0, first.exitCode) << first.err;
  EXPECT_EQ(0, second.exitCode) << second.err;
  const std::string converted =
      "GAME.ZIP       123456  12-09-01  A very good game\r\n" + Blanks(33) +
      "by somebody\r\nGONE.ZIP      offline            Not here\r\n";
  EXPECT_EQ(converted + converted, FileText(dir / "OUT.LST"));
  // Of 4 lines, 3 are written: two entries and one continuation. GONE.ZIP counts as an entry
  // although it is offline. README is dropped and reported, yet the exit code stays 0.
  EXPECT_EQ(
      "FILES.BBS:4: no blank after the file name; line dropped\n"
      "FILES.BBS: 4 lines read, 3 lines written (2 file entries), 1 dropped\n"
      "FILES.BBS: dropped 1: names without a blank and description after "
      "them\n"
      "  FILES.BBS:4: README\n",
      first.err);

  std::vector<std::string> screen = kTitle;
  screen.insert(screen.end(),
                {"", "Converting...", "FilePath: ZIPS", "InFile  : FILES.BBS",
                 "OutFile : OUT.LST", "", "Line:  4" + Blanks(7),
                 "File: GONE.ZIP" + Blanks(10), "", "Total Lines/Files:  4/ 2",
                 "", "End."});
  EXPECT_EQ(ScreenText(screen), first.out);
}

// Names that differ only in letter case are two files on this host: the
// list is converted from one into the other, which keeps what it held.
TEST(Max2keldProgram, InfileAndOutfileDifferingInCaseAreTwoFiles) {
  ZipFixture fixture;
  const TempDir& dir = fixture.dir;
  WriteFile(dir / "max.bbs", "GAME.ZIP\tA game\n");
  WriteFile(dir / "MAX.BBS", "KEPT\r\n");
  ProgramRun run = RunProgram({"ZIPS", "max.bbs", "MAX.BBS"}, dir.path,
                              "2001-12-09 23:00:00");
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("KEPT\r\nGAME.ZIP       123456  12-09-01  A game\r\n",
            FileText(dir / "MAX.BBS"));
  EXPECT_EQ("GAME.ZIP\tA game\n", FileText(dir / "max.bbs"));
  // Counts of one take the singular here, unlike "3 lines written (2 file entries)" in the test
  // above.
  EXPECT_EQ("max.bbs: 1 line read, 1 line written (1 file entry), 0 dropped\n",
            run.err);
}

// The report at the end counts each kind of dropped line and quotes the
// first three of it.
TEST(ConvertMaxData, CountsDroppedLinesByKind) {
  ZipFixture fixture;
  // Written are GAME.ZIP, its continuation and the cut VERYLONGNAME; the other 9 are one header,
  // one continuation below that header, three empty lines and four names alone.
  ConvertedList list =
      ConvertMaxData(JoinCrLf({"--- Games ---", " for DOS", "", "GAME.ZIP x",
                               " more", "VERYLONGNAME.ZIP y", "README", "NOTES",
                               "ME", "YOU", "", "   "}),
                     fixture.zip, kToday, "L");
  // The four counts are given by position and share one type, so a swapped pair would still
  // compile.
  ListTally tally{list.lines, list.written, list.entries,
                  list.entriesWithProblems};
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas. YOU
  // is the fourth name alone and so is counted but not quoted; empty lines are counted without any
  // quote.
  EXPECT_EQ((std::vector<std::string>{
                "L: 12 lines read, 3 lines written (2 file entries), 9 dropped",
                "L: 1 entry written with a problem (see above)",
                "L: dropped 1: rules and frames (no file name first)",
                "  L:1: --- Games ---",
                "L: dropped 1: continuation lines without their entry above "
                "them",
                "  L:2:  for DOS", "L: dropped 3: empty lines",
                "L: dropped 4: names without a blank and description after "
                "them",
                "  L:7: README", "  L:8: NOTES", "  L:9: ME"}),
            ListReportLines("L", tally, list.dropped));
}

// An unreadable clock setting must end the run before the output file is created, or lines with a
// wrong date could be appended to a list.
TEST(Max2keldProgram, BadClockSettingStops) {
  ZipFixture fixture;
  WriteFile(fixture.dir / "FILES.BBS", "GAME.ZIP x\n");
  ProgramRun run = RunProgram({"ZIPS", "FILES.BBS", "OUT.LST"},
                              fixture.dir.path, "tomorrow");
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("max2keld: KELD_CLOCK: not a date and time: tomorrow\n", run.err);
  EXPECT_FALSE(fs::exists(fixture.dir / "OUT.LST"));
}

}  // namespace
}  // namespace keld
