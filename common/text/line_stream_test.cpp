/*
 * Compares reading a line at a time with SplitLines over the same bytes, and checks that appended
 * lines reach the file complete and in order. Each input is written to a temporary file and read
 * twice, with and without dropping a final end mark.
 */
#include "common/text/line_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text/text.h"

namespace keld {
namespace {

class LineStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs running at the same time apart.
    dir = std::filesystem::temp_directory_path() /
          ("keld-lines-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Path(const char* name) { return (dir / name).string(); }
  std::filesystem::path dir;
};

std::vector<std::string> ReadLines(const std::string& path, bool dropMark) {
  LineReader reader;
  EXPECT_TRUE(OpenLineReader(path, reader, dropMark));
  std::vector<std::string> lines;
  for (std::string line; NextLine(reader, line);) lines.push_back(line);
  EXPECT_EQ(0, reader.error);
  CloseLineReader(reader);
  return lines;
}

// A line at a time gives the lines SplitLines gives of the whole file,
// also where a line end or the end mark falls on the edge of a read.
TEST_F(LineStream, ReadsAsSplitLines) {
  // One byte short of the reader's 65536-byte chunk: after it a CR ends the first read, and its LF
  // arrives only with the next.
  const std::string longLine(65535, 'x');
  const std::string cases[] = {
      "",
      "one",
      "one\r\ntwo\r\n",
      "one\ntwo",
      "one\rtwo\r",
      "\r\n\r\n\n",
      "a\r\r\nb",
      "list\r\n\x1a",
      "list\x1a",
      "\x1a",
      "mid\x1a line\r\n",
      "a\r\x1a",
      longLine + "\r\nnext",
      longLine + "\r",
      longLine + "\x1a",
      std::string(200000, 'y') + "\nz\n",
  };
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.substr(0, 20));
    const std::string path = Path("IN");
    ASSERT_TRUE(ReplaceFile(path, data));
    std::string marked = data;
    if (!marked.empty() && marked.back() == '\x1a') marked.pop_back();
    EXPECT_EQ(SplitLines(marked), ReadLines(path, true));
    EXPECT_EQ(SplitLines(data), ReadLines(path, false));
  }
  LineReader reader;
  EXPECT_FALSE(OpenLineReader(Path("MISSING"), reader, true));
  EXPECT_FALSE(OpenLineReader(dir.string(), reader, true));
}

TEST_F(LineStream, AppendsCrLfLines) {
  const std::string path = Path("OUT");
  ASSERT_TRUE(ReplaceFile(path, "old\r\n"));
  LineWriter writer;
  ASSERT_TRUE(OpenLineAppender(path, writer));
  // Larger than the writer's 65536-byte threshold, so this line is written out at once together
  // with "one", while the empty line after it waits for CloseLineWriter.
  const std::string big(70000, 'b');
  WriteLine(writer, "one");
  WriteLine(writer, big);
  WriteLine(writer, "");
  ASSERT_TRUE(CloseLineWriter(writer));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ("old\r\none\r\n" + big + "\r\n\r\n", data);
  // Opening creates a missing file but not a missing directory.
  EXPECT_FALSE(OpenLineAppender(Path("NO/SUCH"), writer));
}

}  // namespace
}  // namespace keld
