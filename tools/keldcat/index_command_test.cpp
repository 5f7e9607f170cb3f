/*
 * Runs the whole keldcat command line in-process against a temporary home and compares exit code
 * and printed text. The fixture writes a fresh home for each test, with two CDs and three lists of
 * six lines in all, and the expected counts follow from those lists.
 */
#include "tools/keldcat/index_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/host/test_dir.h"
#include "common/listindex/library_index.h"
#include "tools/keldcat/keldcat.h"

namespace keld {
namespace {

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// The two streams are kept apart so that a test can compare the results exactly and merely search
// the messages.
ToolRun Keldcat(const std::vector<std::string>& args, const std::string& home) {
  std::ostringstream out, err;
  ToolRun r;
  r.code = RunKeldcat(args, home, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Each call gives one list line, so the number of calls is the line count a test expects.
std::string Line(const std::string& name) {
  return FixedWidth(name, 12) +
         "     1000  01-02-95  A file with a description\r\n";
}

// A home of two CDs (KELD.CFG line 3 counts them), lists in C:\LISTS.
struct IndexCommandTest : ::testing::Test {
  void SetUp() override {
    home.Write("HOST.CFG", "C=" + home.path + "\n");
    home.Write("KELD.CFG", "1\r\nD:\\\r\n2\r\nC:\r\n");
    home.Write("CDLIST.CFG",
               "#:\\,RL,One,CD01.DAT,,\r\n#:\\,RL,Two,CD02.DAT,,\r\n");
    home.Write("CD01.DAT", "One*CD*1*C:\\LISTS\r\nA.LST,A,A\r\nB.LST,B,B\r\n");
    home.Write("CD02.DAT", "Two*CD*2*C:\\LISTS\r\nC.LST,C,C\r\n");
    home.Write("LISTS/A.LST", Line("A1.ZIP") + Line("A2.ZIP"));
    home.Write("LISTS/B.LST", Line("B1.ZIP"));
    home.Write("LISTS/C.LST", Line("C1.ZIP") + Line("C2.ZIP") + Line("C3.ZIP"));
  }
  TestDir home;
};

TEST_F(IndexCommandTest, IndexesWhatChangedAndRebuildsWhenOutOfOrder) {
  struct Step {
    const char* change;  // list rewritten before the run, or none
    const char* says;
  };
  // The steps share one home and build on each other's index, so their order matters. In the last,
  // A goes from two lines to one: 6 - 2 + 1 = 5.
  const Step steps[] = {
      {nullptr, "keldcat: indexed 3 lists (6 lines)\n"},
      {nullptr, "keldcat: indexed 0 lists (0 lines)\n"},
      // A's new number comes after C's: the order is rebuilt.
      {"LISTS/A.LST",
       "keldcat: indexed 1 lists (1 lines)\n"
       "keldcat: rebuilt the index: 3 lists (5 lines)\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.says);
    if (s.change) home.Write(s.change, Line("NEW.ZIP"));
    const ToolRun r = Keldcat({"--index"}, home.path);
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(s.says, r.out);
  }
}

TEST_F(IndexCommandTest, ADamagedIndexIsReplaced) {
  // Content that is no index makes the first open fail, which leads IndexLibrary to delete the
  // file and start again.
  home.Write(kLibraryIndexFile, std::string(4096, 'x'));
  const ToolRun r = Keldcat({"--index"}, home.path);
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.err.find("making a new one")) << r.err;
  EXPECT_EQ("keldcat: indexed 3 lists (6 lines)\n", r.out);
  LibraryIndex index;
  // Opening the file once more shows that a usable index was left behind, beyond what the output
  // claims.
  EXPECT_TRUE(
      OpenLibraryIndex(index, home.At(kLibraryIndexFile), false, nullptr));
}

TEST_F(IndexCommandTest, RefusesADiscBesideIt) {
  const ToolRun r = Keldcat({"--index", "D:"}, home.path);
  EXPECT_EQ(2, r.code);
  EXPECT_NE(std::string::npos, r.err.find("--index takes no DISC"));
}

}  // namespace
}  // namespace keld
