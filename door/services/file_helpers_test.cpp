/*
 * Checks the door's file numbers and CopyFile against real files in a temporary directory, looking
 * at the results on the host, the text sent to the caller and the local screen. The first tests
 * follow a number from OpenFile through reading or writing to CloseFile, and cover the errors
 * thrown on the way. The CopyFile tests compare bytes and date stamps for plain files, files
 * inside a disc image and kernel pseudo-files, and check that a failure is only a return value.
 * The last test runs on a serial line, because the moment at which text leaves matters there.
 */
#include "door/services/file_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/framework/coded_text.h"
#include "door/framework/local_screen.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_caller_line.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

constexpr char kNotFound[] = "File not found - Please report to sysop!";

std::string Contents(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// Gives 0 when the action throws nothing, so a missing error shows up as a wrong number.
// Exceptions of another type are not caught and fail the test by themselves.
int ErrorNumberOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& e) {
    return e.number;
  }
  return 0;
}

// Each test gets a new door and directory. door is declared after dir and so is destroyed first:
// files a test left open are closed by the door's table while dir still exists.
struct FileHelpersTest : ::testing::Test {
  void SetUp() override { MakeTestDoor(door, /*remote=*/true); }
  TestDir dir;
  Door door;
};

TEST_F(FileHelpersTest, MissingInputFileShowsMessageOnceAndGivesMinusOne) {
  EXPECT_EQ(-1, OpenFile(door, dir.At("NOSUCH.DAT"), "I", 1, 0));
  // Colour 12 is bright red, sent as 1;31 on black; the bell and the line end follow the text.
  EXPECT_EQ(std::string("\x1b[1;31;40m") + kNotFound + "\a\r\n", Sent(door));
  EXPECT_EQ(kNotFound, ScreenRowText(door.screen, 1).substr(0, 40));
  EXPECT_FALSE(HostFileExists(dir.At("NOSUCH.DAT")));
  // Nothing was opened: the next open takes number 1.
  EXPECT_EQ(1, OpenFile(door, dir.At("NEW.DAT"), "O", 1, 0));
}

TEST_F(FileHelpersTest, WritingModesCreateEmptyAndAppend) {
  std::string path = dir.At("LOG.TXT");
  int n = OpenFile(door, path, "A", 1, 0);  // created when missing
  PrintToFile(door, n, "one");
  CloseFile(door, n);
  n = OpenFile(door, path, "A", 1, 0);
  PrintToFile(door, n, "two,");
  PrintToFile(door, n, "three", 0);
  CloseFile(door, n);
  EXPECT_EQ("one\r\ntwo,\r\nthree", Contents(path));

  n = OpenFile(door, path, "O", 1, 0);  // an existing file is emptied
  // The size is read before anything is printed, which shows that the open itself empties the
  // file.
  EXPECT_EQ(0, HostFileSize(path));
  PrintToFile(door, n, "new");
  CloseFile(door, n);
  EXPECT_EQ("new\r\n", Contents(path));
  EXPECT_EQ("", Sent(door));
}

// Items and lines are taken from one reader and share its position. The third item is quoted, so
// its comma does not split it, and reading it also uses up the line end; the next LineInput
// therefore starts at "second line".
TEST_F(FileHelpersTest, InputReadsLinesAndItems) {
  dir.Write("CD.CFG", "D:\\,DL,\"Games, Vol 1\"\r\nsecond line\nlast\x1aJUNK");
  int n = OpenFile(door, dir.At("cd.cfg"), "I", 1, 0);  // any letter case
  ASSERT_EQ(1, n);
  EXPECT_NE("", OpenFilePath(door, n));
  EXPECT_EQ("D:\\", InputItem(door, n));
  EXPECT_EQ("DL", InputItem(door, n));
  EXPECT_EQ("Games, Vol 1", InputItem(door, n));
  EXPECT_EQ("second line", LineInput(door, n));
  EXPECT_FALSE(EndOfFile(door, n));
  EXPECT_EQ("last", LineInput(door, n));  // Ctrl-Z ends the text
  EXPECT_TRUE(EndOfFile(door, n));
  // Reading on after the end throws instead of giving an empty line, so callers have to ask
  // EndOfFile first.
  EXPECT_EQ(kInputPastEnd, ErrorNumberOf([&] { LineInput(door, n); }));
  CloseFile(door, n);
  EXPECT_EQ("", OpenFilePath(door, n));
}

TEST_F(FileHelpersTest, NumbersAreTheLowestFree) {
  int a = OpenFile(door, dir.At("A"), "O", 1, 0);
  int b = OpenFile(door, dir.At("B"), "O", 1, 0);
  int c = OpenFile(door, dir.At("C"), "O", 1, 0);
  EXPECT_EQ(1, a);
  EXPECT_EQ(2, b);
  EXPECT_EQ(3, c);
  CloseFile(door, b);
  CloseFile(door, b);  // closing a closed number is no error
  EXPECT_EQ(2, OpenFile(door, dir.At("D"), "O", 1, 0));
  CloseAllFiles(door);
  EXPECT_EQ(1, OpenFile(door, dir.At("E"), "O", 1, 0));
}

// The number is given without a table entry, so it stays free and every round of the loop gets 1
// again. Lower-case letters count as unknown, and so does a mode of two valid letters.
TEST_F(FileHelpersTest, UnknownLetterOpensNothingButGivesNumber) {
  for (const char* mode : {"X", "i", "o", "", "IO"}) {
    EXPECT_EQ(1, OpenFile(door, dir.At("NONE.DAT"), mode, 1, 0)) << mode;
    EXPECT_EQ("", OpenFilePath(door, 1)) << mode;
  }
  EXPECT_FALSE(HostFileExists(dir.At("NONE.DAT")));
  // Number 1 has no entry, so the lookup fails before any mode is compared: bad file number, not
  // bad file mode.
  EXPECT_EQ(kBadFileNumber, ErrorNumberOf([&] { LineInput(door, 1); }));
}

TEST_F(FileHelpersTest, SharedOpenOnlyWithShareFlagInNetworkMode) {
  struct ShareCase {
    int networkMode, shareFlag;
    bool shared;
  };
  const ShareCase cases[] = {
      {1, 1, true}, {1, 0, false}, {1, 2, false}, {0, 1, false}, {0, 0, false},
  };
  for (const ShareCase& c : cases) {
    door.config.networkMode = c.networkMode;
    int n = OpenFile(door, dir.At("SHARE.DAT"), "A", c.shareFlag, 0);
    EXPECT_EQ(c.shared, OpenFileShared(door, n))
        << c.networkMode << "/" << c.shareFlag;
    PrintToFile(door, n, "x");
    CloseFile(door, n);
  }
  // Each of the five cases appends "x" with CR LF, 3 bytes, so the file ends at 15 whether or not
  // the shared open was asked for.
  EXPECT_EQ(5 * 3, HostFileSize(dir.At("SHARE.DAT")));
}

TEST_F(FileHelpersTest, RecordsAndBytes) {
  std::string path = dir.At("USERS.DAT");
  int n = OpenFile(door, path, "R", 1, 8);  // created when missing
  ASSERT_TRUE(HostFileExists(path));
  // The number is open, but LineInput accepts only "I" files, so the mode is what gets refused.
  EXPECT_EQ(kBadFileMode, ErrorNumberOf([&] { LineInput(door, n); }));
  CloseFile(door, n);

  dir.Write("USERS.DAT", "first resecond  ");
  // The record length 99 has no effect here: PutBytes counts its offset in bytes from 0. Offset 5
  // is the blank after "first", so "XY" replaces " r" and the rest stays.
  n = OpenFile(door, path, "B", 1, 99);
  PutBytes(door, n, 5, "XY");
  CloseFile(door, n);
  EXPECT_EQ("firstXYesecond  ", Contents(path));
}

// Only a missing "I" file is answered with a message and -1; the writing modes throw. A missing
// directory becomes kPathNotFound, while opening a directory as a file matches none of the
// specially mapped errors and becomes kAccessError.
TEST_F(FileHelpersTest, FailedOpenReachesTheErrorTrap) {
  EXPECT_EQ(kPathNotFound, ErrorNumberOf([&] {
              OpenFile(door, dir.At("NODIR/NEW.DAT"), "O", 1, 0);
            }));
  EXPECT_EQ(kAccessError,
            ErrorNumberOf([&] { OpenFile(door, dir.path, "A", 1, 0); }));
  EXPECT_EQ(kPathNotFound, ErrorNumberOf([&] {
              OpenFile(door, "#:\\GAMES\\X.ZIP", "O", 1, 0);
            }));
}

// ---- CopyFile --------------------------------------------------------

std::string RandomBytes(size_t n, unsigned seed) {
  // The generator is seeded by the caller, so the same size and seed give the same bytes again.
  // The image test relies on this to rebuild the expected contents instead of keeping them.
  std::mt19937 random(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// The sizes lie just below, on and just above 2048 bytes, the usual block of a data CD, with an
// empty file and 3 MiB as the extremes. DST.BIN is reused, so each later round also overwrites an
// existing copy.
TEST_F(FileHelpersTest, CopyFileSizes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048},
                      size_t{2049}, size_t{4096}, size_t{3} << 20}) {
    std::string data = RandomBytes(size, static_cast<unsigned>(size));
    std::string from = dir.Write("SRC.BIN", data);
    std::string to = dir.At("DST.BIN");
    EXPECT_EQ(0, CopyFile(door, from, to)) << size;
    EXPECT_EQ(data, Contents(to)) << size;
  }
}

TEST_F(FileHelpersTest, CopyFileEmptiesALongerDestination) {
  std::string from = dir.Write("SHORT.TXT", "abc");
  // With 5000 bytes already there, a copy that only overwrote the start would leave 4997 old ones
  // behind "abc".
  std::string to = dir.Write("LONG.TXT", std::string(5000, 'x'));
  EXPECT_EQ(0, CopyFile(door, from, to));
  EXPECT_EQ("abc", Contents(to));
}

// From an image the bytes go straight into the copy, sizes across block
// ends, stamp kept; a file not in the image leaves no copy behind.
TEST_F(FileHelpersTest, CopyFileOutOfAnImage) {
  const std::vector<size_t> sizes = {0, 1, 2047, 2048, 2049, size_t{3} << 20};
  for (size_t size : sizes)
    dir.Write("src/F" + std::to_string(size) + ".BIN",
              RandomBytes(size, static_cast<unsigned>(size)));
  // The stamp has to be set before MakeImage runs, since the image is built from the files as they
  // stand then.
  ASSERT_TRUE(SetFileStamp(dir.At("src/F1.BIN"), FileStamp{981173106, 0}));
  ASSERT_TRUE(MakeImage(dir.At("src"), dir.At("d.iso"), ImageKind::kJoliet));
  // Drive Q is mapped to the image file itself rather than to a directory, which sends CopyFile
  // down the image path.
  door.host.values["Q"] = dir.At("d.iso");
  for (size_t size : sizes) {
    const std::string to = dir.At("DST.BIN");
    ASSERT_EQ(0, CopyFile(door, "Q:\\f" + std::to_string(size) + ".bin", to));
    EXPECT_EQ(RandomBytes(size, static_cast<unsigned>(size)), Contents(to));
  }
  ASSERT_EQ(0, CopyFile(door, "Q:\\F1.BIN", dir.At("ONE.BIN")));
  FileStamp copied;
  ASSERT_TRUE(ReadFileStamp(dir.At("ONE.BIN"), copied));
  // Only whole seconds are compared, as ISO 9660 directory records hold no fractions of a second.
  EXPECT_EQ(981173106, copied.seconds);
  EXPECT_EQ(1, CopyFile(door, "Q:\\NOSUCH.BIN", dir.At("NONE.BIN")));
  EXPECT_FALSE(HostFileExists(dir.At("NONE.BIN")));
}

TEST_F(FileHelpersTest, CopyFileKeepsTheDateStamp) {
  std::string from = dir.Write("OLD.ZIP", "PK data");
  // The half second is there to show that the nanoseconds are carried over too, not just the
  // seconds.
  FileStamp stamp{981173106, 500000000};  // 2001-02-03 04:05:06.5 UTC
  ASSERT_TRUE(SetFileStamp(from, stamp));
  std::string to = dir.At("COPY.ZIP");
  ASSERT_EQ(0, CopyFile(door, from, to));
  FileStamp copied;
  ASSERT_TRUE(ReadFileStamp(to, copied));
  EXPECT_EQ(stamp.seconds, copied.seconds);
  EXPECT_EQ(stamp.nanoseconds, copied.nanoseconds);
  EXPECT_EQ("02-03-01", StampDateText(copied));
}

TEST_F(FileHelpersTest, CopyFileFailuresGiveOneAndShowNothing) {
  std::string source = dir.Write("HERE.TXT", "here");
  struct FailCase {
    const char* name;
    std::string from, to;
  };
  // The last case names the source in lower case. Names are resolved without regard to case, so
  // here.txt is HERE.TXT, and the copy has to be refused before the destination is emptied.
  const FailCase cases[] = {
      {"missing source", dir.At("MISSING.ZIP"), dir.At("OUT1.ZIP")},
      {"source is a directory", dir.path, dir.At("OUT2.ZIP")},
      {"no such destination directory", source, dir.At("NODIR/OUT3.ZIP")},
      {"off-line disc", "#:\\GAMES\\X.ZIP", dir.At("OUT4.ZIP")},
      {"onto itself", source, dir.At("here.txt")},
  };
  for (const FailCase& c : cases) {
    EXPECT_EQ(1, CopyFile(door, c.from, c.to)) << c.name;
  }
  EXPECT_EQ("", Sent(door));
  EXPECT_EQ(std::string(80, ' '), ScreenRowText(door.screen, 1));
  EXPECT_FALSE(HostFileExists(dir.At("OUT1.ZIP")));
  EXPECT_EQ("here", Contents(source));  // not emptied by copying onto itself
}

TEST_F(FileHelpersTest, CopyFileLeavesTheDestinationOfAFailedRead) {
  // The memory file of a process opens, but reading at offset 0 fails:
  // the failure comes after the destination was made.
  std::string to = dir.At("PART.BIN");
  EXPECT_EQ(1, CopyFile(door, "/proc/self/mem", to));
  // CopyFile passes FailedCopy::kLeave, so the destination stays although the copy reports 1.
  EXPECT_TRUE(HostFileExists(to));
  EXPECT_EQ("", Sent(door));
}

TEST_F(FileHelpersTest, CopyFileOfPseudoFileWithoutSize) {
  // The kernel announces size 0 for /proc files; the copy goes on to the
  // real end.
  std::string to = dir.At("VERSION.TXT");
  EXPECT_EQ(0, CopyFile(door, "/proc/self/status", to));
  // The contents of this file differ from run to run, so the test looks for one field name and not
  // for an exact text.
  EXPECT_NE(std::string::npos, Contents(to).find("Name:"));
}

// The file helpers on a real serial line.
using FileHelpersOnTheLine = SerialPortTest;

TEST_F(FileHelpersOnTheLine, TextsGoOutBeforeACopyThatMayTakeLong) {
  // "Copying..." must reach the caller before a copy from a slow disc
  // starts, not when it is over.
  TestDir dir;
  const std::string source = dir.Write("SOURCE.ZIP", "data");
  OpenCommPort(door, "", "");
  DisplayText(door, "first", 0, 1, 14);
  // The text is still held back at this point. Without this check the test could not tell whether
  // CopyFile's flush sent it or DisplayText had done so already.
  EXPECT_EQ("", caller.Pending());
  EXPECT_EQ(0, CopyFile(door, source, dir.At("COPY.ZIP")));
  const std::string expected = "\x1b[1;33;40mfirst\r\n";
  EXPECT_EQ(expected, caller.Read(expected.size()));
}

}  // namespace
}  // namespace keld
