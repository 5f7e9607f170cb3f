/*
 * Checks the shared text conventions with fixed input and output pairs, byte-by-byte reference
 * scans, and real files and pipes. The search tests work out the expected position with a plain
 * loop and compare it with the function's answer from many start offsets. The file tests share a
 * fixture that sets up a temporary directory and removes it afterwards, and they read back through
 * one function what another wrote. The pipe test needs a second thread, because a writer facing a
 * full pipe can go on only when someone reads.
 */
#include "common/text/text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "common/text/errors.h"

namespace keld {
namespace {

TEST(NumericValue, Table) {
  // Hexadecimal input is expected as a signed 16-bit value, so &HFFFF gives -1 while &H2F8 stays
  // 760. An exponent without digits is dropped (1e gives 1), a number too large for a double gives
  // 0 rather than infinity, and a second sign ends the reading before a digit is seen, so --5 is
  // 0.
  struct {
    const char* text;
    double value;
  } const cases[] = {
      {"42", 42},     {"  -17xyz", -17}, {"", 0},         {"abc", 0},
      {"3.5", 3.5},   {"1E3", 1000},     {"2 400", 2400}, {"&H2F8", 0x2F8},
      {"&HFFFF", -1}, {"+7", 7},         {"12,34", 12},   {".25", 0.25},
      {"1e", 1},      {"1e999", 0},      {"--5", 0},      {"38400 ", 38400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, NumericValue(c.text)) << c.text;
}

TEST(NumberText, LeadingBlankRule) {
  EXPECT_EQ(" 42", NumberText(42));
  EXPECT_EQ("-1", NumberText(-1));
  EXPECT_EQ(" 0", NumberText(0));
  EXPECT_EQ(" .25", NumberText(0.25));
  EXPECT_EQ("-.5", NumberText(-0.5));
  EXPECT_EQ(" 3.5", NumberText(3.5));
  EXPECT_EQ(" 1234567", NumberText(1234567));
  EXPECT_EQ(" 12345678", NumberText(12345678));  // whole: in full
  // The default of seven significant digits rounds 1.2345678 here, while the eight-digit whole
  // number above is not cut by it.
  EXPECT_EQ(" 1.234568", NumberText(1.2345678));
  EXPECT_EQ(" 123456789012", NumberText(123456789012.0, 16));
  EXPECT_EQ("42", PlainNumberText(42));
  EXPECT_EQ(" 1E-05", NumberText(0.00001));
}

TEST(TrimAndCase, Table) {
  EXPECT_EQ("a b", TrimText("  a b  "));
  EXPECT_EQ("", TrimText("    "));
  EXPECT_EQ("a  ", TrimLeft("  a  "));
  EXPECT_EQ("  a", TrimRight("  a  "));
  EXPECT_EQ("ABC\x82", UpperCase("aBc\x82"));  // CP437 bytes stay
  EXPECT_TRUE(EqualsNoCase("Game.Zip", "GAME.ZIP"));
  EXPECT_FALSE(EqualsNoCase("GAME.ZIP", "GAME.ZI"));
  EXPECT_EQ("ab   ", FixedWidth("ab", 5));
  EXPECT_EQ("abc", FixedWidth("abcdef", 3));
  // Position 4 is one past the last byte of a three-byte text and gives an empty text, not an
  // error.
  EXPECT_EQ("", Mid("abc", 4));
  EXPECT_EQ("bc", Mid("abc", 2));
  EXPECT_EQ("abc", Right("abc", 10));
}

TEST(SplitLines, AnyLineEnd) {
  using V = std::vector<std::string>;
  EXPECT_EQ((V{"a", "b", "c"}), SplitLines("a\r\nb\nc"));
  // Two line ends make two lines: the first closes "a", the second closes an empty line.
  EXPECT_EQ((V{"a", ""}), SplitLines("a\r\n\r\n"));
  EXPECT_EQ((V{}), SplitLines(""));
  EXPECT_EQ((V{"a", "b"}), SplitLines("a\rb\r\n"));
}

// The line end found at every place of texts longer and shorter than the
// blocks the search compares at once, against a look at each byte.
TEST(LineEnds, FoundWhereverTheyStand) {
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      // The x must not be found, and with `at` equal to `size` no mark is placed; in both cases
      // the search has to run to the end and return the size.
      for (const char mark : {'\r', '\n', '\x1a', 'x'}) {
        std::string text(size, 'a');
        // Bytes that differ from the marks in one bit only, around them.
        for (size_t k = 0; k < size; k += 3) text[k] = k % 2 ? '\x0c' : '\x1b';
        // Set after the filler, so that a mark at a multiple of three, such as position 0,
        // replaces the filler byte there.
        if (at < size) text[at] = mark;
        // Starts behind the mark count too: with size 10, the mark at 3 and a start at 5, the
        // answer is 10.
        for (size_t from = 0; from <= size; from += 5) {
          size_t line = from, either = from;
          while (line < size && text[line] != '\r' && text[line] != '\n')
            ++line;
          while (either < size && text[either] != '\r' &&
                 text[either] != '\n' && text[either] != '\x1a')
            ++either;
          EXPECT_EQ(line, LineEndIn(text, from))
              << size << " " << at << " " << int(mark) << " " << from;
          EXPECT_EQ(either, LineOrTextEndIn(text, from))
              << size << " " << at << " " << int(mark) << " " << from;
        }
      }
    }
  }
}

TEST(ControlBytes, FoundWhereverTheyStand) {
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      // The first three marks are control bytes and must stop the search; blank is the lowest
      // value that must not.
      for (const char mark : {'\0', '\x1b', '\x1f', ' ', '\x7f', '\xff'}) {
        std::string text(size, 'a');
        for (size_t k = 0; k < size; k += 3) text[k] = k % 2 ? ' ' : '\x80';
        if (at < size) text[at] = mark;
        for (size_t from = 0; from <= size; from += 5) {
          // The scan compares as unsigned: where char is signed, the 0x80 filler and the 0xff mark
          // would otherwise count as below a blank.
          size_t control = from;
          while (control < size &&
                 static_cast<unsigned char>(text[control]) >= ' ')
            ++control;
          EXPECT_EQ(control, ControlByteIn(text, from))
              << size << " " << at << " " << int(mark) << " " << from;
        }
      }
    }
  }
}

TEST(ItemReader, CommasQuotesAndLines) {
  // Text after a closing quote is dropped up to the comma, the blank line yields one empty item,
  // and a quote left open ends with its line, so "last" is still an item of its own.
  ItemReader r(
      "COM1:,57600\r\n  John Doe  \r\n\"Smith, Jr.\" junk,next\r\n"
      "\r\n\"open quote\nlast");
  std::vector<std::string> items;
  std::string item;
  while (r.NextItem(item)) items.push_back(item);
  EXPECT_EQ(
      (std::vector<std::string>{"COM1:", "57600", "John Doe", "Smith, Jr.",
                                "next", "", "open quote", "last"}),
      items);
  EXPECT_THROW(r.Item(), RuntimeError);
}

TEST(ItemReader, WholeLines) {
  ItemReader r("a, b ,c\r\nsecond\n");
  EXPECT_EQ("a, b ,c", r.Line());
  EXPECT_EQ("second", r.Line());
  EXPECT_TRUE(r.AtEnd());
  try {
    r.Line();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(62, e.number);
  }
}

// Lines are found several bytes at a time: every position of the line end
// within a word, each kind of line end, and bytes next to CR and LF in
// value (and CP437 bytes) that must not end a line.
TEST(ItemReader, LineEndsAtEveryPosition) {
  // The index i % 7 stops at 6, which keeps the closing CR and LF out. 0x8d and 0x8a are CR and LF
  // with the top bit set, so a search that ignored that bit would fail here.
  const std::string filler = "\x0c\x0b\x0e\x8d\x8a\xdb\x09\x0d\x0a";
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    for (size_t length = 0; length <= 19; ++length) {
      std::string line;
      for (size_t i = 0; i < length; ++i)
        line += filler[i % 7];  // never CR or LF itself
      SCOPED_TRACE(testing::Message()
                   << length << " bytes, end " << end.size());
      // The x keeps the second line from being empty at length 0, where Line() would otherwise
      // find no data left and throw.
      ItemReader r(line + end + line + "x");
      std::string_view view;
      ASSERT_TRUE(r.NextLineView(view));
      EXPECT_EQ(line, view);
      EXPECT_EQ(line + "x", r.Line());
      EXPECT_TRUE(r.AtEnd());
      EXPECT_FALSE(r.NextLineView(view));
      EXPECT_TRUE(view.empty());
    }
  }
}

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() /
          ("keld-text-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Path(const char* name) { return (dir / name).string(); }
  std::filesystem::path dir;
};

TEST_F(TextFiles, LineFilesWriteCrLfAndReplaceWhole) {
  std::string p = Path("LIST.DAT");
  ASSERT_TRUE(WriteLineFile(p, {"one", "two"}));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(p, data));
  EXPECT_EQ("one\r\ntwo\r\n", data);
  ASSERT_TRUE(AppendLine(p, "three"));
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadLineFile(p, lines));
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), lines);
  ASSERT_TRUE(ReplaceFile(p, "x"));
  ASSERT_TRUE(ReadWholeFile(p, data));
  EXPECT_EQ("x", data);
  // No temporary is left beside it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(1, files);
  EXPECT_FALSE(ReadWholeFile(Path("MISSING"), data));
}

TEST_F(TextFiles, FixedRecords) {
  std::string p = Path("TAGED.LST");
  // Record 2 goes first, at offset 10 of a file that does not exist yet; writing record 1
  // afterwards must leave it as it was.
  ASSERT_TRUE(WriteRecord(p, 10, 2, "second"));
  ASSERT_TRUE(WriteRecord(p, 10, 1, "first-long-name"));
  std::string r;
  ASSERT_TRUE(ReadRecord(p, 10, 1, r));
  EXPECT_EQ("first-long", r);
  ASSERT_TRUE(ReadRecord(p, 10, 2, r));
  EXPECT_EQ("second    ", r);
  // Record 3 would start at offset 20, where the file has no bytes; that is a failure, not a blank
  // record.
  EXPECT_FALSE(ReadRecord(p, 10, 3, r));
}

// Everything written reaches a pipe that takes it in pieces; a full
// non-blocking pipe fails at once without a wait, and with one the write
// goes on when a reader makes room.
TEST(WriteAll, WholeDataAndAFullPipe) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  const std::string data(1 << 20, 'x');  // more than a pipe holds
  std::string got;
  // The reader must already run while WriteAll writes, or the blocking write would wait forever on
  // the full pipe.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteAll(fds[1], data));
  ::close(fds[1]);
  // The read loop ends once the write end is closed, and `got` may be looked at only after the
  // join.
  reader.join();
  EXPECT_EQ(data, got);
  ::close(fds[0]);

  ASSERT_EQ(0, ::pipe(fds));
  ASSERT_EQ(0, ::fcntl(fds[1], F_SETFL, O_NONBLOCK));  // the writer's end
  const std::string block(4096, 'y');
  size_t held = 0;
  // Fills the pipe until a write is refused; `held` then tells how many bytes the drain has to
  // take out.
  for (ssize_t n; (n = ::write(fds[1], block.data(), block.size())) > 0;)
    held += static_cast<size_t>(n);
  errno = 0;
  EXPECT_FALSE(WriteAll(fds[1], "z"));
  EXPECT_EQ(EAGAIN, errno);
  std::thread drain([&] {
    char buffer[4096];
    // One more than was held, for the "z". The write end stays open meanwhile, so the drain cannot
    // rely on an end of file and stops by count.
    size_t left = held + 1;
    for (ssize_t n;
         left > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
      left -= static_cast<size_t>(n);
  });
  EXPECT_TRUE(WriteAll(fds[1], "z", 60 * 1000));
  drain.join();
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(WriteAll(fds[1], "z"));
  EXPECT_EQ(EBADF, errno);
}

}  // namespace
}  // namespace keld
