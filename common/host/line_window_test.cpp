#include "common/host/line_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

// The lines the item reader gives for the whole text, a Ctrl-Z ending
// it, each cut to `most` bytes.
std::vector<std::string> ReaderLines(std::string data, size_t most) {
  const size_t end = data.find('\x1a');
  if (end != std::string::npos) data.resize(end);
  ItemReader reader(std::move(data));
  std::vector<std::string> lines;
  std::string line;
  while (reader.NextLine(line)) lines.push_back(line.substr(0, most));
  return lines;
}

// Every line through the window, in the order given.
void ExpectLines(LineWindow& window, const std::vector<std::string>& want,
                 const std::vector<long>& order, size_t most) {
  ASSERT_EQ(static_cast<long>(want.size()), window.Lines());
  for (long n : order) {
    std::string line = "junk";
    ASSERT_TRUE(window.Line(n, line, most)) << "line " << n;
    EXPECT_EQ(want[static_cast<size_t>(n)], line) << "line " << n;
  }
  std::string line = "junk";
  EXPECT_FALSE(window.Line(window.Lines(), line, most));
  EXPECT_EQ("", line);
}

// A text of `count` lines of lengths that cross the window's edges, with
// every kind of line end and empty lines among them.
std::string LongText(int count) {
  static const char* const kEnds[] = {"\r\n", "\n", "\r", "\r\n\r\n"};
  std::string text;
  for (int n = 0; n < count; ++n) {
    text += "LINE" + std::to_string(n) + std::string(n * 37 % 300, 'x');
    text += kEnds[n % 4];
  }
  return text;
}

TEST(LineWindow, LinesAsTheItemReaderGivesThem) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one line without an end", "ONE"},
      {"CR LF, LF and a lone CR", "A\r\nB\nC\rD"},
      {"a final line end adds no line", "A\r\nB\r\n"},
      {"empty lines", "\r\n\r\n\n\rX\r\r"},
      {"a Ctrl-Z ends the text",
       "A\r\nB\r\n\x1a"
       "C\r\nD\r\n"},
      {"a CR LF split by a Ctrl-Z", "A\r\x1a\n"},
      {"lines past the window's edges", LongText(400)},
      {"a line longer than the window",
       "SHORT\r\n" + std::string(40000, 'L') + "\r\nAFTER"},
  };
  TestDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t most : {std::string::npos, size_t{79}, size_t{0}}) {
      const std::vector<std::string> want = ReaderLines(c.text, most);
      const std::string path = dir.Write("LIST.TXT", c.text);
      LineWindow window;
      ASSERT_TRUE(window.Open(path));
      std::vector<long> order;
      for (long n = 0; n < static_cast<long>(want.size()); ++n)
        order.push_back(n);
      // Forwards, then backwards, then jumping about.
      for (long n = static_cast<long>(want.size()) - 1; n >= 0; --n)
        order.push_back(n);
      for (long n = 0; n < static_cast<long>(want.size()); n += 7)
        order.push_back((n * 131) % static_cast<long>(want.size()));
      ExpectLines(window, want, order, most);
      EXPECT_FALSE(window.Stopped());
    }
  }
}

TEST(LineWindow, NoFileNoWindow) {
  TestDir dir;
  LineWindow window;
  EXPECT_FALSE(window.Open(dir.At("MISSING.LST")));
  EXPECT_FALSE(window.Open(dir.MakeDir("A.DIR")));
  const std::string fifo = dir.At("PIPE.LST");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(window.Open(fifo));  // refused, not waited on
  std::string line;
  EXPECT_FALSE(window.Line(0, line));
}

// Another node's keldcat writes a new list beside the old one and renames
// it into place: the window reads on in the file it opened.
TEST(LineWindow, AFileRenamedOverTheNameChangesNothing) {
  TestDir dir;
  const std::string text = LongText(400);
  const std::string path = dir.Write("LIST.TXT", text);
  LineWindow window;
  ASSERT_TRUE(window.Open(path));
  std::string line;
  ASSERT_TRUE(window.Line(0, line));
  const std::string other = dir.Write("NEW.TXT", LongText(20) + "NEW\r\n");
  ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
  const std::vector<std::string> want = ReaderLines(text, std::string::npos);
  std::vector<long> order;
  for (long n = static_cast<long>(want.size()) - 1; n >= 0; n -= 3)
    order.push_back(n);
  ExpectLines(window, want, order, std::string::npos);
}

// Written again where it stands, or cut: what the window still holds of
// the old text is given, nothing after the change is, and no line comes
// torn out of the new bytes.
TEST(LineWindow, AFileChangedInPlaceGivesNoTornLine) {
  const struct {
    const char* what;
    bool cut;
  } cases[] = {{"written again", false}, {"cut", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string text = LongText(400);
    ASSERT_GT(text.size(), 3 * LineWindow::kWindowBytes);
    const std::string path = dir.Write("LIST.TXT", text);
    LineWindow window;
    ASSERT_TRUE(window.Open(path));
    std::string line;
    ASSERT_TRUE(window.Line(0, line));
    EXPECT_EQ("LINE0", line);
    // The same size, other bytes, a moment later; or half of it.
    std::string changed(text.size(), 'Z');
    for (size_t at = 50; at < changed.size(); at += 50) changed[at] = '\n';
    {
      std::FILE* f = std::fopen(path.c_str(), "r+");
      ASSERT_NE(nullptr, f);
      if (c.cut) {
        ASSERT_EQ(0, ftruncate(fileno(f), static_cast<off_t>(text.size() / 2)));
      } else {
        ASSERT_EQ(changed.size(),
                  std::fwrite(changed.data(), 1, changed.size(), f));
      }
      std::fclose(f);
    }
    // A stamp that cannot come from the first writing, whatever the
    // clock's grain.
    struct timespec times[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    ASSERT_TRUE(window.Line(1, line));  // still in the window: the old text
    EXPECT_EQ(ReaderLines(text, std::string::npos)[1], line);
    line = "junk";
    EXPECT_FALSE(window.Line(window.Lines() - 1, line));
    EXPECT_EQ("", line);
    EXPECT_TRUE(window.Stopped());
    EXPECT_FALSE(window.Line(1, line));
  }
}

}  // namespace
}  // namespace keld
