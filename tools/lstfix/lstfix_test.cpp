/*
 * Checks the list converter at three levels. Lists held in memory go through CleanListData and
 * CleanReport, whole command lines go through RunLstfix with string streams in place of screen and
 * messages, and the built program runs as a child process in a temporary directory. The line tests
 * are tables of cases: a parameterized test joins a case's lines, converts them and compares
 * output, counts and problems. Expected texts are spelled out to the blank, because the columns
 * are what the reader of the list depends on. Output files are appended to, so the tests that
 * touch files start from a fresh directory.
 */
#include "tools/lstfix/lstfix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/host/test_dir.h"
#include "common/text/text.h"
#include "gtest/gtest.h"

namespace keld {
namespace {

namespace fs = std::filesystem;

// Makes column widths readable in the expected texts: 33 is the indent of a continuation line, 7
// an empty size column and 8 an empty date column.
std::string Blanks(size_t n) { return std::string(n, ' '); }

// Ends the last line as well, as the converter does with its output. No lines give an empty
// string, which is what a case expects when all its input is dropped.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& line : lines) data += line + "\r\n";
  return data;
}

// A fresh directory per test, removed afterwards; `dir / "NAME"` names a
// file in it.
struct TempDir : TestDir {
  // Gives a plain string, ready to be a program argument. "/" binds tighter than "+", so dir /
  // "IN" + ":2: " is the file's path followed by the text, with no parentheses needed.
  std::string operator/(const std::string& name) const { return At(name); }
};

// An ASSERT needs a function returning void, hence the helper's type. When it fails it leaves this
// helper only; the calling test runs on with the failure recorded.
void WriteFile(const std::string& path, const std::string& data) {
  ASSERT_TRUE(ReplaceFile(path, data)) << path;
}

std::string FileText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

struct ProgramRun {
  // Stays -1 when the child was ended by a signal; a real exit status is 0 to 255, so the two
  // cannot be confused.
  int exitCode = -1;
  std::string out, err;
};

// Runs the real program with an argument vector in `cwd`.
ProgramRun RunProgram(const std::vector<std::string>& args,
                      const std::string& cwd) {
  // The child's streams are caught in files rather than pipes, so it cannot block on a full pipe
  // while the parent waits. The leading dot makes them hidden names, which FindListFiles passes
  // over.
  std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before the chdir below, so both paths are still resolved against the directory the
    // parent built them for.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 marks a failed setup and 127 below a failed execv, both apart from the program's own 0
    // and 1. _exit is used because exit would run the test process's exit handlers and flush its
    // copied stdio buffers a second time.
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string program = LSTFIX_BIN;
    argv.push_back(program.data());
    // execv wants pointers to writable characters, so the arguments are copied. argv points into
    // `program` and `copies`; both must stay alive and unchanged until the call. No shell is
    // involved, so a "*.*" argument arrives as written.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  // The wait comes before the reads below: only when the child has ended are its two files
  // complete.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = FileText(outPath);
  run.err = FileText(errPath);
  // Removed once read, so that the directory is left with what the test and the program put there.
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

// ---- Line conversion ------------------------------------------------------

struct CleanCase {
  // Becomes part of the test's name, so it must be unique within its table and made of letters and
  // digits.
  const char* name;
  // One element for each line, without line ends: the test adds those and also compares the number
  // of elements with the lines counted.
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

// googletest finds this by argument type when it prints a parameter. Without it a failing case
// would be shown as a dump of the struct's bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanListTest : public testing::TestWithParam<CleanCase> {};

// The lines go through as one list, so the state carried from an entry to its continuations is
// tested too. `entries` counts output lines, continuations included, which is why it must equal
// the number of expected lines.
TEST_P(CleanListTest, ConvertsLines) {
  const CleanCase& c = GetParam();
  CleanedList list = CleanListData(JoinCrLf(c.input), "FILES.BBS");
  EXPECT_EQ(JoinCrLf(c.expected), list.data);
  EXPECT_EQ(c.input.size(), list.lines);
  EXPECT_EQ(c.expected.size(), list.entries);
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(list.problems.empty()) << list.problems.front();
}

// Long enough to pass the line width: after the 33 blanks of a continuation 79 - 33 = 46
// characters fit, so 14 of the 60 are cut. The running digits show where the cut fell.
const std::string k60 =
    "123456789012345678901234567890123456789012345678901234567890";

// None of these lines may report a problem; broken layouts have their own table below. The sizes
// show both sides of the limit: 9999999 still fits the seven columns as digits, while 12,345,678 /
// 1024 = 12056.3 is rounded up to 12057K. "12k" is read as 12 x 1024 = 12288 and, being small,
// written as digits. NOTYPE has no extension but a size after it, so it counts as a file of
// another type. Cases about continuations put a dropped line between entry and text, since any
// such line clears `entryAbove`.
INSTANTIATE_TEST_SUITE_P(
    Lines, CleanListTest,
    testing::Values(
        CleanCase{"SizeWithCommas",
                  {"GAME.ZIP   1,234,567  01-02-95  A game"},
                  {"GAME.ZIP      1234567  01-02-95  A game"}},
        CleanCase{"PipeContinuation",
                  {"GAME.ZIP   1,234,567  01-02-95  A game",
                   Blanks(30) + "| more text"},
                  {"GAME.ZIP      1234567  01-02-95  A game",
                   Blanks(33) + "more text"}},
        CleanCase{"HeaderAndEmptyLinesDropped",
                  {"=== Games ===", "", "GAME.ZIP 100 01-02-95 A game", "",
                   "   ", "--- Utilities ---"},
                  {"GAME.ZIP          100  01-02-95  A game"}},
        CleanCase{"SmallSizeRightAligned",
                  {"A.EXE 5 12-31-99 Tool"},
                  {"A.EXE               5  12-31-99  Tool"}},
        CleanCase{"TwelveCharacterName",
                  {"LONGNAME.ZIP 5 01-02-95 d"},
                  {"LONGNAME.ZIP        5  01-02-95  d"}},
        CleanCase{"NameUpperCasedTypeInAnyCase",
                  {"game.zip 100 01-02-95 Mixed Case"},
                  {"GAME.ZIP          100  01-02-95  Mixed Case"}},
        CleanCase{"OtherTypesDropped",
                  {"README.TXT 100 01-02-95 text", "NOTYPE 100 01-02-95 x"},
                  {}},
        CleanCase{
            "EveryListedType",
            {"A.GIF 1 01-02-95 a", "A.MOD 1 01-02-95 a", "A.WAV 1 01-02-95 a",
             "A.VOC 1 01-02-95 a", "A.ARJ 1 01-02-95 a", "A.LHA 1 01-02-95 a",
             "A.RAR 1 01-02-95 a", "A.PRG 1 01-02-95 a", "A.DOC 1 01-02-95 a",
             "A.JPG 1 01-02-95 a", "A.COM 1 01-02-95 a", "A.DLL 1 01-02-95 a",
             "A.PIF 1 01-02-95 a", "A.FLY 1 01-02-95 a", "A.SYS 1 01-02-95 a",
             "A.BAT 1 01-02-95 a"},
            {"A.GIF               1  01-02-95  a",
             "A.MOD               1  01-02-95  a",
             "A.WAV               1  01-02-95  a",
             "A.VOC               1  01-02-95  a",
             "A.ARJ               1  01-02-95  a",
             "A.LHA               1  01-02-95  a",
             "A.RAR               1  01-02-95  a",
             "A.PRG               1  01-02-95  a",
             "A.DOC               1  01-02-95  a",
             "A.JPG               1  01-02-95  a",
             "A.COM               1  01-02-95  a",
             "A.DLL               1  01-02-95  a",
             "A.PIF               1  01-02-95  a",
             "A.FLY               1  01-02-95  a",
             "A.SYS               1  01-02-95  a",
             "A.BAT               1  01-02-95  a"}},
        CleanCase{"ContinuationBeforeFirstEntryDropped",
                  {Blanks(31) + "| orphan", "GAME.ZIP 1 01-02-95 x"},
                  {"GAME.ZIP            1  01-02-95  x"}},
        CleanCase{
            "ContinuationWithoutPipeTrimmed",
            {"GAME.ZIP 1 01-02-95 x", Blanks(14) + "second line  "},
            {"GAME.ZIP            1  01-02-95  x", Blanks(33) + "second line"}},
        CleanCase{"PipeKeepsFurtherIndentAndGluedText",
                  {"GAME.ZIP 1 01-02-95 x", Blanks(31) + "|   - item",
                   Blanks(31) + "|glued"},
                  {"GAME.ZIP            1  01-02-95  x",
                   Blanks(33) + "  - item", Blanks(33) + "glued"}},
        CleanCase{"ContinuationCutTo79",
                  {"GAME.ZIP 1 01-02-95 x", Blanks(31) + "| " + k60},
                  {"GAME.ZIP            1  01-02-95  x",
                   Blanks(33) + k60.substr(0, 46)}},
        CleanCase{"FirstDescriptionNotCut",
                  {"GAME.ZIP 1 01-02-95 " + k60},
                  {"GAME.ZIP            1  01-02-95  " + k60}},
        CleanCase{"Cp437BytesKept",
                  {"GAME.ZIP 1 01-02-95 \x84\x94\x81 caf\x82 \xb0\xdb",
                   Blanks(31) + "| \xc9\xcd\xbb"},
                  {"GAME.ZIP            1  01-02-95  \x84\x94\x81 caf\x82 "
                   "\xb0\xdb",
                   Blanks(33) + "\xc9\xcd\xbb"}},
        CleanCase{"LineEndingAfterDate",
                  {"GAME.ZIP 1 01-02-95"},
                  {"GAME.ZIP            1  01-02-95  "}},
        // Lists as BBS packages write them.
        CleanCase{
            "TabsCountAsBlanks",
            {"GAME.ZIP\t12,345\t01-02-95\tA game", "a.exe\t1\t01-02-95\tb"},
            {"GAME.ZIP        12345  01-02-95  A game",
             "A.EXE               1  01-02-95  b"}},
        CleanCase{"TabInDescriptionIsABlank",
                  {"GAME.ZIP 1 01-02-95 A\tgame"},
                  {"GAME.ZIP            1  01-02-95  A game"}},
        CleanCase{
            "TabIndentedContinuations",
            {"GAME.ZIP 1 01-02-95 x", "\t\t\t\t| more text", "\tsecond line",
             "  \t|\tthird"},
            {"GAME.ZIP            1  01-02-95  x", Blanks(33) + "more text",
             Blanks(33) + "second line", Blanks(33) + "third"}},
        CleanCase{"PipeAtAnyIndent",
                  {"GAME.ZIP 1 01-02-95 x", "| first", "    | second"},
                  {"GAME.ZIP            1  01-02-95  x", Blanks(33) + "first",
                   Blanks(33) + "second"}},
        CleanCase{
            "PipeInsideAContinuationKept",
            {"GAME.ZIP 1 01-02-95 x", Blanks(14) + "either | or"},
            {"GAME.ZIP            1  01-02-95  x", Blanks(33) + "either | or"}},
        CleanCase{"FourDigitYearReadWhole",
                  {"GAME.ZIP 1 01/02/1999 A game", "B.ZIP 2 12-31-2001 b"},
                  {"GAME.ZIP            1  01/02/99  A game",
                   "B.ZIP               2  12-31-01  b"}},
        CleanCase{"OneDigitMonthAndDay",
                  {"GAME.ZIP 1 1/2/95 A game"},
                  {"GAME.ZIP            1  01/02/95  A game"}},
        CleanCase{
            "LargeSizesInKibibytesRoundedUp",
            {"BIG.ZIP 12,345,678 01-02-95 Big", "TOP.ZIP 9999999 01-02-95 Top",
             "OLD.ZIP #7CLZI 01-02-95 Old", "ISO.ZIP 2147483648 01-02-95 Iso",
             "SMALL.ZIP 12k 01-02-95 Small"},
            {"BIG.ZIP        12057K  01-02-95  Big",
             "TOP.ZIP       9999999  01-02-95  Top",
             "OLD.ZIP        12057K  01-02-95  Old",
             "ISO.ZIP         2048M  01-02-95  Iso",
             "SMALL.ZIP       12288  01-02-95  Small"}},
        // A continuation belongs to the entry right above it.
        CleanCase{"ContinuationOfAnotherTypeDropped",
                  {"GAME.ZIP 1 01-02-95 x", "README.TXT 5 01-02-95 text",
                   Blanks(31) + "| about the text"},
                  {"GAME.ZIP            1  01-02-95  x"}},
        CleanCase{"ContinuationOfALongNameDropped",
                  {"GAME.ZIP 1 01-02-95 x", "VERYLONGNAME.ZIP 5 01-02-95 y",
                   Blanks(31) + "| about it"},
                  {"GAME.ZIP            1  01-02-95  x"}},
        CleanCase{"IndentedHeaderAfterEmptyLineDropped",
                  {"GAME.ZIP 1 01-02-95 x", "", Blanks(20) + "Utilities area",
                   "\tFor DOS"},
                  {"GAME.ZIP            1  01-02-95  x"}},
        CleanCase{
            "ContinuationAfterHeaderDropped",
            {"GAME.ZIP 1 01-02-95 x", "--- Utilities ---",
             Blanks(14) + "for DOS", "TOOL.EXE 2 01-02-95 t",
             Blanks(14) + "its own"},
            {"GAME.ZIP            1  01-02-95  x",
             "TOOL.EXE            2  01-02-95  t", Blanks(33) + "its own"}}),
    [](const testing::TestParamInfo<CleanCase>& info) {
      // Names a case by its text instead of its index, as in
      // Lines/CleanListTest.ConvertsLines/SizeWithCommas, so one case can be picked with a test
      // filter.
      return std::string(info.param.name);
    });

TEST(CleanListData, AnyLineEndAndNoLastLineEnd) {
  const std::string expected =
      "GAME.ZIP          100  01-02-95  A game\r\n" + Blanks(33) + "more\r\n";
  // The same two lines with CR LF, with LF, with no end on the last line, and with a Ctrl-Z at the
  // very end. The mark is taken off before the data is split; left in, it would form a third line.
  // The 12 blanks before "|" are also just enough to make a continuation by indent alone.
  for (const std::string data :
       {"GAME.ZIP 100 01-02-95 A game\r\n            | more\r\n",
        "GAME.ZIP 100 01-02-95 A game\n            | more\n",
        "GAME.ZIP 100 01-02-95 A game\n            | more",
        "GAME.ZIP 100 01-02-95 A game\r\n            | more\r\n\x1a"}) {
    EXPECT_EQ(expected, CleanListData(data, "L").data) << data;
  }
}

// Every line left out is counted by its kind, the first few quoted with
// the list's name and line, so that the report shows what a list lost.
TEST(CleanListData, CountsDroppedLinesByKind) {
  // Each line is dropped for its own reason. "===", "**" and "::" hold characters no file name may
  // have; "--" and "##" consist of allowed ones but have no letter or digit. NOTYPE is taken for a
  // file because a size follows it. The tabbed line is an orphan, as the README.TXT above it was
  // dropped. TOOL.EXE 1234 is written, with a problem for its missing date.
  CleanedList list = CleanListData(
      JoinCrLf({"=== Games ===", "", "GAME.ZIP 1 01-02-95 x",
                "README.TXT 5 01-02-95 text", "\t\t| about the text",
                "NOTYPE 100 01-02-95 x", "VERYLONGNAME.ZIP 5 01-02-95 y",
                "-- Utilities --", "   ", "** new **", "## x ##",
                "::", "TOOL.EXE 1234"}),
      "L");
  EXPECT_EQ(2u, list.fileEntries);
  EXPECT_EQ(
      (std::vector<std::string>{
          "L: 13 lines read, 2 lines written (2 file entries), 11 dropped",
          "L: 1 entry written with a problem (see above)",
          "L: dropped 5: headers and comments (no file name first)",
          "  L:1: === Games ===", "  L:8: -- Utilities --", "  L:10: ** new **",
          "L: dropped 2: empty lines",
          "L: dropped 2: files of types outside the list",
          "  L:4: README.TXT 5 01-02-95 text", "  L:6: NOTYPE 100 01-02-95 x",
          "L: dropped 1: continuation lines without their entry above "
          "them",
          "  L:5:   | about the text",
          "L: dropped 1: file names longer than 12 characters",
          "  L:7: VERYLONGNAME.ZIP 5 01-02-95 y"}),
      CleanReport(list, "L"));
}

// Broken entries are written with what they have and reported with the
// list's name and line; the lines after them are still converted.
struct ProblemCase {
  const char* name;
  std::string line;
  std::string expectedOutput;
  // The message without the "<list>:<line>: " prefix, which the test adds.
  std::string expectedProblem;
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class CleanProblemTest : public testing::TestWithParam<ProblemCase> {};

// The good line that follows shows that a problem does not leak into the next line: the message is
// cleared for each line, so exactly one may be reported. The count is an ASSERT because the first
// problem is indexed right after it.
TEST_P(CleanProblemTest, ReportsAndGoesOn) {
  const ProblemCase& c = GetParam();
  CleanedList list = CleanListData(c.line + "\r\nNEXT.ZIP 1 01-02-95 next\r\n",
                                   "CD/FILES.BBS");
  EXPECT_EQ(c.expectedOutput + "\r\nNEXT.ZIP            1  01-02-95  next\r\n",
            list.data);
  ASSERT_EQ(1u, list.problems.size());
  EXPECT_EQ("CD/FILES.BBS:1: " + c.expectedProblem, list.problems[0]);
}

// Missing columns stay blank at full width, so a lone GAME.ZIP still gives 14 + 7 + 2 + 8 + 2 = 33
// characters and later columns never shift. "12KB" is called a bad size only because a date
// follows it; in "A very good game" the second word is no date, so the whole rest becomes the
// description. The largest size is 999999 x 1048576 = 1048574951424 bytes. Two leading blanks put
// the name in column 3, well short of the 12 that would make the line a continuation.
INSTANTIATE_TEST_SUITE_P(
    BadLines, CleanProblemTest,
    testing::Values(
        ProblemCase{"EndsAfterName", "GAME.ZIP",
                    "GAME.ZIP      " + Blanks(7) + "  " + Blanks(8) + "  ",
                    "no size, date or description after the file name"},
        ProblemCase{"EndsAfterNameAndBlanks", "GAME.ZIP    ",
                    "GAME.ZIP      " + Blanks(7) + "  " + Blanks(8) + "  ",
                    "no size, date or description after the file name"},
        ProblemCase{"EndsAfterSize", "GAME.ZIP 1,234",
                    "GAME.ZIP         1234  " + Blanks(8) + "  ",
                    "no date or description after the size"},
        ProblemCase{"SizeAboveTheColumn",
                    "HUGE.ZIP 2,000,000,000,000 01-02-95 Huge",
                    "HUGE.ZIP      999999M  01-02-95  Huge",
                    "size 2000000000000 is larger than the size column holds; "
                    "written as 999999M (1048574951424)"},
        ProblemCase{"SizeNotANumber", "GAME.ZIP 12KB 01-02-95 A game",
                    "GAME.ZIP       " + Blanks(6) + "  01-02-95  A game",
                    "size \"12KB\" is not a number"},
        ProblemCase{"NoSizeNoDate", "GAME.ZIP  A very good game",
                    "GAME.ZIP      " + Blanks(7) + "  " + Blanks(8) +
                        "  A very good game",
                    "no size or date after the file name; the rest is taken "
                    "as the description"},
        ProblemCase{
            "NoDate", "GAME.ZIP 1234 Description of the game",
            "GAME.ZIP         1234  " + Blanks(8) + "  Description of the game",
            "no date after the size; date column left blank"},
        ProblemCase{"NoSize", "GAME.ZIP 01-02-95 A game",
                    "GAME.ZIP      " + Blanks(7) + "  01-02-95  A game",
                    "no size before the date; size column left blank"},
        ProblemCase{"NameNotInColumnOne", "  GAME.ZIP 1 01-02-95 x",
                    "GAME.ZIP            1  01-02-95  x",
                    "file name not in column 1; taken from column 3"}),
    [](const testing::TestParamInfo<ProblemCase>& info) {
      return std::string(info.param.name);
    });

// A list converted again is the list converted once, whatever form its
// sizes took; the rounded form is reported once for the list.
TEST(CleanListData, ConvertedTwiceAsOnce) {
  // The sizes sit around the changes of form: 9999999 is the last one written in digits, and
  // 999999K is 1023998976 bytes, so 1023998977 is one byte too many for kibibytes and becomes
  // 977M. The four-digit year is cut in the first pass and must be accepted with two digits in the
  // second.
  std::string input;
  for (const char* size :
       {"0", "1,234", "9999999", "10,000,000", "12345678", "999999K",
        "1023998977", "2,147,483,647", "5000000000", "#7CLZI", "#zzzzzz",
        "12057k", "977M", "1"}) {
    input += std::string("GAME.ZIP ") + size + " 01/02/1999 A game\r\n";
    input += Blanks(20) + "| more about it\r\n";
  }
  const CleanedList once = CleanListData(input, "FILES.BBS");
  EXPECT_TRUE(once.problems.empty());
  // Ten of the fourteen: all but 0, 1,234, 9999999 and 1, which keep their digits.
  EXPECT_EQ(10u, once.roundedSizes);
  // Rounding must not add up from pass to pass. 12345678 becomes 12057K, which is read back as
  // 12057 x 1024 = 12346368 and gives 12057K again. The 33 blanks of a written continuation mark
  // it as one without its "|".
  const CleanedList twice = CleanListData(once.data, "FILES.BBS");
  EXPECT_EQ(once.data, twice.data);
  EXPECT_TRUE(twice.problems.empty());
  const std::vector<std::string> report = CleanReport(once, "FILES.BBS");
  // Counted over the whole report, since a note for each size would also contain the text looked
  // for.
  size_t notes = 0;
  for (const auto& line : report)
    if (line.find("sizes of 10,000,000 bytes or more written in kibibytes") !=
        std::string::npos)
      ++notes;
  EXPECT_EQ(1u, notes);
  // The note comes right after the line with the counts, which is report[0].
  EXPECT_EQ(
      "FILES.BBS: 10 sizes of 10,000,000 bytes or more written in kibibytes "
      "rounded up (12057K: 12057 x 1024 bytes), or in mebibytes (2048M) "
      "where those do not fit",
      report[1]);
}

// The door's browser reads the list by columns: name 1-12, size 15-21,
// date 24-31, description 34-79; a line starting with a blank carries no
// file.
TEST(CleanListData, ReadsBackInTheBrowsersColumns) {
  // Covers the three line shapes a reader meets: an entry, its continuation, and an entry given in
  // lower case with bare single blanks. The header in front must leave no line behind.
  CleanedList list = CleanListData(
      "=== CD 1 ===\r\nGAME.ZIP   1,234,567  01-02-95  A game\r\n" +
          Blanks(30) + "| more text\r\ntool.exe 42 12-31-99 A tool\r\n",
      "L");
  std::vector<std::string> lines = SplitLines(list.data);
  // An ASSERT, because the checks below index the three lines.
  ASSERT_EQ(3u, lines.size());
  // Mid counts columns from 1, like the layout. The name is compared with its padding, since a
  // reader taking columns 1-12 gets the blanks too.
  EXPECT_EQ("GAME.ZIP    ", Mid(lines[0], 1, 12));
  EXPECT_EQ(1234567, NumericValue(Mid(lines[0], 15, 7)));
  EXPECT_EQ("01-02-95", Mid(lines[0], 24, 8));
  EXPECT_EQ("A game", Mid(lines[0], 34, 46));
  // The blank in column 1 is what tells a continuation from an entry.
  EXPECT_EQ(' ', lines[1][0]);
  EXPECT_EQ("more text", Mid(lines[1], 34, 46));
  EXPECT_EQ("TOOL.EXE    ", Mid(lines[2], 1, 12));
  EXPECT_EQ(42, NumericValue(Mid(lines[2], 15, 7)));
  EXPECT_EQ("12-31-99", Mid(lines[2], 24, 8));
  EXPECT_EQ("A tool", Mid(lines[2], 34, 46));
}

// Decides which directory entries are skipped as archives. The whole text after the last dot must
// match: "a.b.Exe" gives "Exe", and "ZIPX" is no match, although HasListedType would find ".ZIP"
// in that name. A name without a dot is not an archive, so README is taken as a list.
TEST(IsArchiveFileName, ExtensionWithoutRegardToCase) {
  EXPECT_TRUE(IsArchiveFileName("GAME.ZIP"));
  EXPECT_TRUE(IsArchiveFileName("game.zip"));
  EXPECT_TRUE(IsArchiveFileName("a.b.Exe"));
  EXPECT_FALSE(IsArchiveFileName("FILES.BBS"));
  EXPECT_FALSE(IsArchiveFileName("README"));
  EXPECT_FALSE(IsArchiveFileName("GAME.ZIPX"));
}

// ---- The program ----------------------------------------------------------

const std::vector<std::string> kTitle = {
    "", "    LSTFIX - FILES.BBS list cleaner for the KELD-Rom Door",
    "    Fits CD-ROM file lists into the door's fixed-column format"};

// Screen lines end in a bare LF, unlike the lines of the converted lists, which end in CR LF.
std::string ScreenText(std::vector<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(RunLstfix, HelpWithoutArguments) {
  // Asked for, the help is an answer (0); without arguments a mistake (1).
  for (const std::string asked : {"--help", "-h"}) {
    // Both calls must show the same screen and differ only in the exit code, so that a script with
    // an empty variable stops while a request for help succeeds.
    std::ostringstream helpOut, helpErr;
    EXPECT_EQ(0, RunLstfix({asked}, helpOut, helpErr, false));
    std::ostringstream bareOut, bareErr;
    EXPECT_EQ(1, RunLstfix({}, bareOut, bareErr, false));
    EXPECT_EQ(bareOut.str(), helpOut.str());
    // The two texts are joined, so the check passes only when both are empty.
    EXPECT_EQ("", helpErr.str() + bareErr.str());
  }
  std::ostringstream out, err;
  EXPECT_EQ(1, RunLstfix({}, out, err, false));
  // The title is printed before the arguments are looked at, so it comes first here and in every
  // other screen.
  std::vector<std::string> expected = kTitle;
  for (const char* line :
       {"",
        "LSTFIX takes the place of the list fixer of earlier KELD-Rom Door "
        "releases.",
        "",
        "Converts single & multi-line description FILES.BBS for using with "
        "KELD-Rom ",
        "Door. Filters pipe-line char ('|') from FILES.BBS, empty lines, (if "
        "exist) ",
        "commas ('1,234,567') from file size and area-headers. LSTFIX "
        "recognize your ",
        "messy-FILES.BBS and fits it for using with KELD-Rom Door. ",
        "",
        "Convert all of yours FILES.BBS if you want your KELD works fine. ",
        "",
        "Convention: [file_name] starts at col.:  1, lenght: 12, space: 2 "
        "chr.",
        "            [file_size] ..............: 15, ......:  7, .....: 2 "
        "chr.",
        "            [file_date] ..............: 24, ......:  8, .....: 2 "
        "chr.",
        "            [file_desc] ..............: 34, ......: 46 "
        "characters.",
        "Sizes of 10,000,000 bytes and more: kibibytes, rounded up (12057K "
        "= 12057 x",
        "1024 bytes), or mebibytes where those do not fit (2048M).",
        "",
        "Syntax: LSTFIX infile outfile         (Single file processing)",
        "Syntax: LSTFIX D:\\CD\\MGAM\\*.* D:\\TEST (Multi file proc.: use "
        "diff. paths !)",
        ""}) {
    expected.push_back(line);
  }
  EXPECT_EQ(ScreenText(expected), out.str());
  EXPECT_EQ("", err.str());
}

TEST(RunLstfix, SingleListScreenAndTwoRunsAppendTwice) {
  TempDir dir;
  // One line to write and one to drop, so that the counter (2 lines read) differs from the number
  // of lines written (1).
  WriteFile(dir / "FILES.BBS",
            "GAME.ZIP   1,234,567  01-02-95  A game\r\n=== x ===\r\n");
  WriteFile(dir / "OUT.LST", "KEPT\r\n");
  std::ostringstream out, err;
  ASSERT_EQ(0,
            RunLstfix({dir / "FILES.BBS", dir / "OUT.LST"}, out, err, false));
  ASSERT_EQ(0,
            RunLstfix({dir / "FILES.BBS", dir / "OUT.LST"}, out, err, false));
  const std::string entry = "GAME.ZIP      1234567  01-02-95  A game\r\n";
  // The earlier content stays in front and each run adds its entry: a second run does not replace
  // the first one's output.
  EXPECT_EQ("KEPT\r\n" + entry + entry, FileText(dir / "OUT.LST"));
  std::vector<std::string> screen = kTitle;
  // The counter is the label "Lines: ", the number with its own leading blank, and seven blanks,
  // hence two blanks before the 2. Without a terminal it is shown once, with the last value.
  screen.insert(screen.end(),
                {"", "Converting...", "InFile  : " + (dir / "FILES.BBS"),
                 "OutFile : " + (dir / "OUT.LST"), "", "Lines:  2" + Blanks(7),
                 "", "End."});
  EXPECT_EQ(ScreenText(screen) + ScreenText(screen), out.str());
  const std::string report =
      dir / "FILES.BBS" +
      ": 2 lines read, 1 line written (1 file entry), 1 dropped\n" +
      dir / "FILES.BBS" +
      ": dropped 1: headers and comments (no file name first)\n  " +
      dir / "FILES.BBS" + ":2: === x ===\n";
  // Both runs write to the same streams, so the report is expected twice, as the screen is above.
  EXPECT_EQ(report + report, err.str());
}

// With `inPlace` set each count starts with a carriage return and overwrites the one before. The
// line feed comes once, after the last count; the next one is the empty line before "End.".
TEST(RunLstfix, CounterStaysOnOneTerminalLine) {
  TempDir dir;
  WriteFile(dir / "IN", "A.ZIP 1 01-02-95 a\r\nB.ZIP 2 01-02-95 b\r\n");
  std::ostringstream out, err;
  ASSERT_EQ(0, RunLstfix({dir / "IN", dir / "OUT"}, out, err, true));
  EXPECT_NE(std::string::npos,
            out.str().find("\n\rLines:  1       \rLines:  2       \n\nEnd.\n"))
      << out.str();
}

TEST(RunLstfix, CreatesMissingOutput) {
  TempDir dir;
  // The input also lacks its last line end; the output gets CR LF all the same.
  WriteFile(dir / "IN", "A.ZIP 1 01-02-95 a");
  std::ostringstream out, err;
  ASSERT_EQ(0, RunLstfix({dir / "IN", dir / "NEW.LST"}, out, err, false));
  EXPECT_EQ("A.ZIP               1  01-02-95  a\r\n",
            FileText(dir / "NEW.LST"));
}

// A broken line is no failure of the run, so the exit code stays 0. Its message is written while
// the list is being converted and therefore stands before the report.
TEST(RunLstfix, ProblemsNameFileAndLineOnMessages) {
  TempDir dir;
  WriteFile(dir / "IN", "A.ZIP 1 01-02-95 a\nB.ZIP\nC.ZIP 3 01-02-95 c\n");
  std::ostringstream out, err;
  EXPECT_EQ(0, RunLstfix({dir / "IN", dir / "OUT"}, out, err, false));
  EXPECT_EQ(dir / "IN" +
                ":2: no size, date or description after the file name\n" +
                dir / "IN" +
                ": 3 lines read, 3 lines written (3 file entries), 0 "
                "dropped\n" +
                dir / "IN" + ": 1 entry written with a problem (see above)\n",
            err.str());
  // The lone B.ZIP is written too, with blank columns.
  EXPECT_EQ(3u, SplitLines(FileText(dir / "OUT")).size());
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the temporary directory
  std::string expectedMessage;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LstfixRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Each case must fail with exit code 1 and leave the files as they were. The directory IN exists
// and OUT does not, so the same setup serves single lists and directories, and an OUT found at the
// end means that something was written too early.
TEST_P(LstfixRefusalTest, StopsWithMessageAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "FILES.BBS", "A.ZIP 1 01-02-95 a\r\n");
  fs::create_directory(dir / "IN");
  WriteFile(dir / "IN/FILES.BBS", "A.ZIP 1 01-02-95 a\r\n");
  // Puts the test's directory in place of every "@", in arguments and expected message alike, as
  // the path is known only at run time. The search starts over after each replacement, so the path
  // itself must not contain an "@".
  auto expand = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, dir.path);
    }
    return text;
  };
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) args.push_back(expand(a));
  std::ostringstream out, err;
  EXPECT_EQ(1, RunLstfix(args, out, err, false));
  EXPECT_EQ(expand(GetParam().expectedMessage), err.str());
  // Since output is appended, a list converted into itself would have grown; an unchanged text
  // shows that the run stopped before opening it.
  EXPECT_EQ("A.ZIP 1 01-02-95 a\r\n", FileText(dir / "FILES.BBS"));
  EXPECT_EQ("A.ZIP 1 01-02-95 a\r\n", FileText(dir / "IN/FILES.BBS"));
  EXPECT_FALSE(fs::exists(dir / "OUT"));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LstfixRefusalTest,
    testing::Values(
        RefusalCase{"OneWord",
                    {"@/FILES.BBS"},
                    "lstfix: an outfile or output directory must follow "
                    "@/FILES.BBS\n"},
        RefusalCase{"ThreeWords",
                    {"@/IN/A", "@/IN/B", "@/OUT"},
                    "lstfix: too many arguments; put a *.* pattern in quotes "
                    "so that the shell leaves it alone\n"},
        RefusalCase{"MissingInput",
                    {"@/NOFILE.BBS", "@/OUT"},
                    "lstfix: @/NOFILE.BBS: cannot read the list: No such file "
                    "or directory\n"},
        RefusalCase{"InfileIsOutfile",
                    {"@/FILES.BBS", "@/./FILES.BBS"},
                    "lstfix: @/FILES.BBS: infile and outfile are the same "
                    "file\n"},
        RefusalCase{"OutputDirectoryIsInputDirectory",
                    {"@/IN/*.*", "@/IN/."},
                    "lstfix: @/IN/.: output directory is the input directory; "
                    "use different paths\n"},
        RefusalCase{"OutputDirectoryMissing",
                    {"@/IN/*.*", "@/OUT"},
                    "lstfix: @/OUT: no such output directory\n"},
        RefusalCase{"InputDirectoryMissing",
                    {"@/NODIR/*.*", "@/IN"},
                    "lstfix: @/NODIR/: no such directory\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.name);
    });

// The real program in directory mode: lists are converted under their own
// names, archives and subdirectories are left alone, and no work file is
// left in the current directory.
TEST(LstfixProgram, DirectoryModeConvertsListsNotArchives) {
  TempDir dir;
  fs::create_directory(dir / "CD");
  // Its extension would pass as a list, so only the test for regular files keeps it out.
  fs::create_directory(dir / "CD/SUBDIR.BBS");
  fs::create_directory(dir / "NEW");
  const std::string list = "GAME.ZIP   1,234,567  01-02-95  A game\r\n";
  WriteFile(dir / "CD/FILES.BBS", list);
  // The archives hold valid list text on purpose: if one were taken for a list, it would show up
  // in NEW and in the report.
  WriteFile(dir / "CD/GAME.ZIP", list);
  WriteFile(dir / "CD/tool.exe", list);
  WriteFile(dir / "CD/README", "TOOL.EXE 42 12-31-99 A tool");
  WriteFile(dir / "NEW/FILES.BBS", "OLD\r\n");

  ProgramRun run = RunProgram({"CD/*.*", "NEW"}, dir.path);
  EXPECT_EQ(0, run.exitCode) << run.err;
  // The names are sorted before converting, so the reports come in a fixed order whatever order
  // the directory gives.
  EXPECT_EQ(
      "CD/FILES.BBS: 1 line read, 1 line written (1 file entry), 0 dropped\n"
      "CD/README: 1 line read, 1 line written (1 file entry), 0 dropped\n",
      run.err);
  EXPECT_EQ("OLD\r\nGAME.ZIP      1234567  01-02-95  A game\r\n",
            FileText(dir / "NEW/FILES.BBS"));
  EXPECT_EQ("TOOL.EXE           42  12-31-99  A tool\r\n",
            FileText(dir / "NEW/README"));
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir / "NEW")) {
    written.push_back(e.path().filename().string());
  }
  // A directory iterator gives entries in no set order, so the names are sorted before comparing.
  std::sort(written.begin(), written.end());
  EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "README"}), written);
  EXPECT_FALSE(fs::exists(dir / "ALLDIR.DAT"));
  EXPECT_FALSE(fs::exists(dir / "ALLDIR.NEW"));

  // In directory mode 37 blanks follow each path, so that a shorter name covers a longer one shown
  // earlier; converting a single list adds none. The counter's label here is "Line: ", not "Lines:
  // ".
  const std::string wipe = Blanks(37);
  std::vector<std::string> screen = kTitle;
  screen.insert(
      screen.end(),
      {"", "Converting...", "InFile  : CD/FILES.BBS" + wipe,
       "OutFile : NEW/FILES.BBS" + wipe, "", "Line:  1" + Blanks(7),
       "Converting...", "InFile  : CD/README" + wipe,
       "OutFile : NEW/README" + wipe, "", "Line:  1" + Blanks(7), "", "End."});
  EXPECT_EQ(ScreenText(screen), run.out);
}

// An existing directory as input works like the pattern, and a slash is put between it and the
// list's name. The list ends its line in LF only and is still written with CR LF.
TEST(LstfixProgram, DirectoryGivenWithoutPattern) {
  TempDir dir;
  fs::create_directory(dir / "CD");
  fs::create_directory(dir / "NEW");
  WriteFile(dir / "CD/FILES.BBS", "A.ZIP 1 01-02-95 a\n");
  ProgramRun run = RunProgram({"CD", "NEW"}, dir.path);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("A.ZIP               1  01-02-95  a\r\n",
            FileText(dir / "NEW/FILES.BBS"));
}

// Compares the messages only: the title has already gone to the screen by the time the arguments
// are counted.
TEST(LstfixProgram, OneWordStopsBeforeConverting) {
  TempDir dir;
  WriteFile(dir / "FILES.BBS", "A.ZIP 1 01-02-95 a\n");
  ProgramRun run = RunProgram({"FILES.BBS"}, dir.path);
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("lstfix: an outfile or output directory must follow FILES.BBS\n",
            run.err);
}

}  // namespace
}  // namespace keld
