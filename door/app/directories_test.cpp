/*
 * Runs the directory screen and the record loader against generated directory files, then checks
 * the screen, the text sent to the caller and the door state. The fixture gives each case a new
 * door and a new test directory, made the current one because dirFile is a relative name. Screen
 * cases write CD01.DAT, queue the caller's keys, let SelectDirectory run to its end, and compare
 * rows built by the same numbering as the data. Table tests call TearDown and SetUp themselves
 * between cases, so nothing carries over from one to the next.
 */
#include "door/app/directories.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/host/test_dir.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"
#include "door/services/display_file.h"

namespace keld {
namespace {

std::string Number3(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", n);
  return text;
}

// Directory n: list file LISTnnn.TXT, path GAMES\DIRnnn, a description
// longer than the 28 characters shown.
std::string Description(int n) {
  // "Description of directory " is 25 characters and the number 3, so the 28 shown end exactly
  // after the number and " and more" is the part cut off.
  return "Description of directory " + Number3(n) + " and more";
}

std::string DirectoryFile(int directories, const std::string& leftOver = "") {
  // The header holds no comma, so it counts as a single item, as the count and the skipping of the
  // header need.
  std::string data = "HEADER NAME * CD * 12345 * C:\\LISTS\\CD01\r\n";
  for (int n = 1; n <= directories; ++n)
    data += "LIST" + Number3(n) + ".TXT,GAMES\\DIR" + Number3(n) + "," +
            Description(n) + "\r\n";
  // The left-over text follows a complete record, so its items start a record that is not
  // finished.
  return data + leftOver;
}

// A row of the display file: '#' in columns 1-79.
const std::string kPictureRow = std::string(79, '#') + " ";

// Columns count from 1. The text replaces as many characters as it has, so the row keeps its
// width.
void Overlay(std::string& row, int column, const std::string& text) {
  row.replace(static_cast<size_t>(column - 1), text.size(), text);
}

// Rows 4-17 of a page whose places hold directories first..last, the
// places after them blanked.
std::string ExpectedRow(int first, int last, int row) {
  std::string text = kPictureRow;
  // On the page 29-40, row 15 has 40 on the left and 54 on the right, which is past the end and
  // blank; row 16 starts at 41 and is blank on both sides.
  const int left = first + row - 4;
  const int right = left + 14;
  if (left <= last) {
    Overlay(text, 6, Number3(left));
    Overlay(text, 11, Description(left).substr(0, 28));
  } else {
    Overlay(text, 6, "   ");
    Overlay(text, 11, std::string(28, ' '));
  }
  if (right <= last) {
    Overlay(text, 42, Number3(right));
    Overlay(text, 47, Description(right).substr(0, 28));
  } else {
    Overlay(text, 42, "   ");
    Overlay(text, 47, std::string(28, ' '));
  }
  return text;
}

struct DirectoriesTest : ::testing::Test {
  void SetUp() override {
    // Each case of a table starts afresh: a new door, an empty directory.
    door = Door();
    dirHolder = std::make_unique<TestDir>();
    MakeTestDoor(door, /*remote=*/true, 1);
    door.fw.displayNoAbort = 1;
    door.homeDir = door.host.homeDir = dir().path;
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    savedDir = buffer;
    // savedDir must be read before this change, or TearDown could not go back.
    ASSERT_EQ(chdir(dir().path.c_str()), 0);
    std::string picture = "\x1b[2J";
    // 79 columns: a full row would wrap at once and leave an empty one.
    for (int row = 1; row <= 18; ++row)
      picture += std::string(79, '#') + "\r\n";
    dir().Write("CDDIRS.ANS", picture);

    DoorState& app = App(door);
    app.settings.homeDir = dir().path;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "KELD.ERR";
    app.selectedCd = 1;
    app.cd.drivePath = "D:\\";
    app.cd.state = "DL";
    app.cd.name = "MASTER NAME";
    app.cd.dirFile = "CD01.DAT";
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  // The main loop shows CDDIRS.ANS right before the screen runs.
  void Run(const std::string& keys) {
    ShowDisplayFile(door, "CDDIRS.ANS", 0, 0, 0);
    // Drops what the picture sent, so that Sent() holds only the output of the screen itself. The
    // qualifier is needed because the fixture's own Sent() hides the free function.
    keld::Sent(door).clear();
    // The keys are queued beforehand because SelectDirectory returns only once it has its answer.
    InjectLocalKeys(door.console, keys);
    SelectDirectory(door);
  }
  std::string Row(int row) const { return ScreenRowText(door.screen, row); }
  std::string RowPart(int row, int column, size_t length) const {
    return Row(row).substr(static_cast<size_t>(column - 1), length);
  }
  std::string Sent() const { return PlainText(keld::Sent(door)); }
  void ExpectPage(int first, int last) {
    for (int row = 4; row <= 17; ++row)
      EXPECT_EQ(ExpectedRow(first, last, row), Row(row)) << "row " << row;
  }

  TestDir& dir() const { return *dirHolder; }
  std::unique_ptr<TestDir> dirHolder;
  Door door;
  std::string savedDir;
};

constexpr char kEndOfList[] = "<End of List>";
constexpr char kMoreSelect[] = "<More Select>";

struct ScreenCase {
  const char* name;
  int directories;
  const char* keys;
  int first, last;      // the page left on the screen
  const char* totals;   // at (20, 3): "" for none
  const char* message;  // at (20, 63): "" for none
  bool moreSelect;      // "<More Select>" was shown on the way
  const char* answer;
};

// Enter or 0 at the last page lists again from the first, while 0 with more records to come is
// returned as the answer. With 40 directories the second page holds 12, so the totals line is not
// rewritten and still says page 1; with 56 it is full and says page 2.
TEST_F(DirectoriesTest, PagesOfDirectories) {
  const ScreenCase cases[] = {
      {"3 directories", 3, "2\r", 1, 3, "", kEndOfList, false, "2"},
      // The list drawn again brings its "<End of List>" again.
      {"3, Enter at the end", 3, "\r2\r", 1, 3, "", kEndOfList, true, "2"},
      {"3, 0 at the end", 3, "0\r3\r", 1, 3, "", kEndOfList, true, "3"},
      {"3, M", 3, "M\r", 1, 3, "", kEndOfList, false, "M"},
      {"3, beyond the list", 3, "9\r", 1, 3, "", kEndOfList, false, "9"},
      {"40, first page", 40, "5\r", 1, 28,
       "<Total DIRs:  40>, <Screen Page:  1>", "", false, "5"},
      {"40, 0 while more follow", 40, "0\r", 1, 28,
       "<Total DIRs:  40>, <Screen Page:  1>", "", false, "0"},
      {"40, second page", 40, "\r33\r", 29, 40,
       "<Total DIRs:  40>, <Screen Page:  1>", kEndOfList, false, "33"},
      {"40, round again", 40, "\r\r7\r", 1, 28,
       "<Total DIRs:  40>, <Screen Page:  1>", kMoreSelect, true, "7"},
      {"56, second page full", 56, "\r50\r", 29, 56,
       "<Total DIRs:  56>, <Screen Page:  2>", kEndOfList, false, "50"},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before SetUp, which would otherwise save the previous case's directory as the one
    // to return to.
    TearDown();
    SetUp();
    dir().Write("CD01.DAT", DirectoryFile(c.directories));
    Run(c.keys);
    EXPECT_EQ(c.answer, door.fw.lastAnswer);
    EXPECT_EQ(c.directories, App(door).dirCount);
    ExpectPage(c.first, c.last);
    // The title is the name from the CD list, the header renames the CD.
    EXPECT_EQ("MASTER NAME:", RowPart(2, 23, 12));
    EXPECT_EQ("HEADER NAME ", App(door).cd.name);
    // The totals text is 36 characters long; an empty one expects 36 blanks.
    EXPECT_EQ(FixedWidth(c.totals, 36), RowPart(20, 3, 36));
    // Looks in the sent text, since a later "<End of List>" is written over the same place on the
    // screen.
    EXPECT_EQ(c.moreSelect, Sent().find(kMoreSelect) != std::string::npos);
    const std::string message = c.message;
    EXPECT_EQ(message.empty() ? std::string(13, ' ') : message,
              RowPart(20, 63, 13));
    if (!message.empty()) {
      EXPECT_NE(std::string::npos, Sent().find(message));
    }
    EXPECT_NE(std::string::npos,
              Sent().find(Description(c.first).substr(0, 28)));
    // Nothing past 28 characters of a description reaches the caller.
    EXPECT_EQ(std::string::npos, Sent().find(" and more"));
    EXPECT_EQ("1234567890Mm", door.fw.keySet);
  }
}

// Three records and the header are 10 items. One more gives 10 / 3, rounded to 3; two more give 11
// / 3, rounded to 4, and the fourth record lacks its description.
TEST_F(DirectoriesTest, LeftOverItems) {
  struct Case {
    const char* name;
    const char* leftOver;
    int dirCount;
    int error;  // 0: the screen runs
  };
  const Case cases[] = {
      {"whole records", "", 3, 0},
      {"one left over", "EXTRA.TXT\r\n", 3, 0},
      {"two left over", "EXTRA.TXT,GAMES\\EXTRA\r\n", 4, 62},
      {"two on one line", "EXTRA.TXT,\r\n", 4, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    dir().Write("CD01.DAT", DirectoryFile(3, c.leftOver));
    int error = 0;
    try {
      // With a count of 4 the third record is not the last, so no question is asked and the keys
      // stay unread when the error comes.
      Run("\r2\r");
    } catch (const RuntimeError& e) {
      error = e.number;
    }
    EXPECT_EQ(c.error, error);
    // Holds after an error too, because the count is stored before the listing pass starts.
    EXPECT_EQ(c.dirCount, App(door).dirCount);
    if (c.error == 0) {
      EXPECT_EQ("2", door.fw.lastAnswer);
      EXPECT_EQ(kEndOfList, RowPart(20, 63, 13));
      EXPECT_NE(std::string::npos, Sent().find(kMoreSelect));
      EXPECT_EQ(std::string::npos, Sent().find("EXTRA"));
    }
  }
}

TEST_F(DirectoriesTest, HeaderOnlyFileAsksNothing) {
  dir().Write("CD01.DAT", DirectoryFile(0));
  // No key is queued: a question would wait for the keyboard time-out.
  Run("");
  // With a count of 0 the loop body never runs, and the answer stays as SelectDirectory cleared
  // it.
  EXPECT_EQ(0, App(door).dirCount);
  EXPECT_EQ("", door.fw.lastAnswer);
}

TEST_F(DirectoriesTest, MissingDirectoryFileIsAnError) {
  // CD01.DAT is not written here, so the opening for the count already fails.
  int error = 0;
  try {
    Run("1\r");
  } catch (const RuntimeError& e) {
    error = e.number;
  }
  EXPECT_EQ(53, error);
}

TEST_F(DirectoriesTest, LoadChosenDirectory) {
  dir().Write("CD01.DAT", DirectoryFile(40));
  // Record n is reached by skipping 3 * (n - 1) items after the header, 84 for 29; 40 is the last
  // record. No listing has to run first.
  for (int n : {1, 2, 29, 40}) {
    SCOPED_TRACE(n);
    LoadChosenDirectory(door, n);
    EXPECT_EQ("LIST" + Number3(n) + ".TXT", App(door).dirListFile);
    EXPECT_EQ("D:\\GAMES\\DIR" + Number3(n), App(door).dirPath);
    // The description is kept whole; only the screen cuts it to 28 characters.
    EXPECT_EQ(Description(n), App(door).dirDescription);
  }
  // Not logged here: the main loop logs the chosen directory.
  std::vector<std::string> log;
  EXPECT_FALSE(ReadLineFile(dir().At("KELD01.LOG"), log));
}

TEST_F(DirectoriesTest, LoadPastTheEndIsAnError) {
  dir().Write("CD01.DAT", DirectoryFile(3, "EXTRA.TXT,GAMES\\EXTRA\r\n"));
  int error = 0;
  try {
    // Nine items are skipped, the list file and path of record 4 are read, and the read of its
    // description meets the end of the file.
    LoadChosenDirectory(door, 4);
  } catch (const RuntimeError& e) {
    error = e.number;
  }
  EXPECT_EQ(62, error);
}

}  // namespace
}  // namespace keld
