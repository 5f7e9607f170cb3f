/*
 * Drives the file list browser from typed answers to drawn screen. The fixture builds a throw-away
 * home directory with drives C: and D: mapped into it, and a test writes a list there, queues
 * local keys and runs the browser until it returns or ends the door. Checks then read the screen
 * rows, the text sent, the tag and listing files in the node directory, and the shared door state.
 * Keys must match the prompts exactly: one too few ends the door, one too many fails the run.
 * Table tests rebuild the fixture by hand for each case.
 */
#include "door/app/browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/host/child_process.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/text/errors.h"
#include "common/text/list_size.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/tag_list.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// Nothing here checks that the read worked, so a test that must prove a file is absent asks
// HostFileExists instead.
std::string ReadText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A file-list line in the fixed columns: name 1-12, size 15-21 (right
// aligned), date 24-31, description from 34.
std::string ListLine(const std::string& name, long size,
                     const std::string& description,
                     const std::string& date = "01-02-95") {
  // Seven digits is the width of the size column, so the parts add up to 12 + 2 + 7 + 2 + 8 + 2 =
  // 33 and the description starts in column 34. From 10,000,000 up the number would push the date
  // and description to the right; tests with such sizes build their line with ListSizeText.
  char sizeText[16];
  std::snprintf(sizeText, sizeof sizeText, "%7ld", size);
  return FixedWidth(name, 12) + "  " + sizeText + "  " + date + "  " +
         description;
}

std::string NumberedName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "FILE%02d.ZIP", n);
  return name;
}

// A list of `count` files FILE01.ZIP .. of 1000 bytes each.
std::vector<std::string> NumberedLines(int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n)
    lines.push_back(ListLine(NumberedName(n), 1000,
                             "Description of file " + std::to_string(n)));
  return lines;
}

// A home directory with HOST.CFG mapping C: to it and D: to its disc
// directory, the node directory, the screens, the CD's directory file and
// its list directory C:\LISTS.
struct BrowserFixture : ::testing::Test {
  // Also called by the table tests between cases, so it must leave nothing of the previous case
  // behind: the door is replaced by a new one and the home directory by an empty one before
  // anything is set.
  void SetUp() override {
    door = Door();
    home = std::make_unique<TestDir>();
    MakeTestDoor(door, remote, 1);
    door.fw.displayNoAbort = 1;
    door.homeDir = door.host.homeDir = home->path;
    char buffer[4096];
    // An ASSERT here leaves only SetUp. When a test calls SetUp itself, its body goes on after
    // such a failure.
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    // Taken before the chdir below, because TearDown needs the directory the test program started
    // in.
    savedDir = buffer;
    ASSERT_EQ(chdir(home->path.c_str()), 0);
    home->Write("HOST.CFG",
                "C=" + home->path + "\nD=" + home->At("disc") + "\n");
    // HOST.CFG must be on disc by now: the drive mappings that turn C:\LISTS and D:\GAMES into
    // directories under the home come from it.
    ASSERT_TRUE(LoadHostSettings(home->path, door.host, nullptr));
    home->MakeDir("NODE01");
    home->MakeDir("disc/games");
    // Each screen begins with the ANSI clear-screen code and has its own title, so a test can tell
    // from the text sent which screen was drawn and how often.
    home->Write("FILEDESC.ANS", "\x1b[2JFILE LIST\r\n");
    home->Write("FILEREQ.ANS", "\x1b[2JREQUEST LIST\r\n");
    home->Write("TFILES.ANS", "\x1b[2JTAGGED FILES\r\n");
    // The header line carries the disc's title, its number and its list directory. The request
    // test finds 12345 and TEST CD in the recorded line, and the list directory is where WriteList
    // puts GAMES.LST.
    home->Write("CD01.DAT",
                "TEST CD*CD*12345*C:\\LISTS\r\nGAMES.LST,GAMES,Games\r\n");

    DoorState& app = App(door);
    app.settings.homeDir = home->path;
    app.settings.cdCount = 1;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERROR.LOG";
    app.settings.byteAllowance = 10000000;
    app.nodeDir = "\\NODE01";
    app.selectedCd = 1;
    app.cd = CdEntry{"D:\\", "DL", "TEST CD", "CD01.DAT", "", ""};
    app.callerCode = CallerCode(door.caller.userName);
    // The request test reads the file back through this field, so the name is put together in this
    // one place.
    app.pendingRequestFile = app.callerCode + ".OLR";
  }
  // Leaves the home directory before it is replaced or destroyed; the next SetUp then records the
  // true starting directory and not a temporary one.
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  // The path is C:\LISTS\GAMES.LST seen from the host. Without a call to this, the list is
  // missing, which MissingListFileClosesTheDoor relies on.
  void WriteList(const std::vector<std::string>& lines) {
    std::string data;
    for (const std::string& line : lines) data += line + "\r\n";
    home->Write("LISTS/GAMES.LST", data);
  }

  // Runs the browser with the keys queued; false when the door closed
  // (a key was missing and the keyboard time-out struck, or a fatal
  // error).
  bool Browse(const std::string& keys) {
    // Emptied for each run, so searches and counts in the sent text cover the latest run only.
    keld::Sent(door).clear();
    // All answers are queued up front, as the browser reads them while it runs and does not return
    // between prompts.
    InjectLocalKeys(door.console, keys);
    try {
      BrowseFileList(door, "GAMES.LST", "D:\\GAMES", "Games");
    } catch (const ProgramEnd&) {
      return false;
    }
    // A key left over means the browser asked fewer questions than the test expects. This is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(door.console.keys.empty()) << "keys left over";
    return true;
  }

  std::string Row(int row) const { return ScreenRowText(door.screen, row); }
  // Columns count from 1, as in the list format, so column 34 is offset 33.
  std::string RowPart(int row, int column, size_t length) const {
    return Row(row).substr(static_cast<size_t>(column - 1), length);
  }
  // This member hides the free function of the same name, which is why the raw buffer is reached
  // as keld::Sent inside the fixture and the tests.
  std::string Sent() const { return PlainText(keld::Sent(door)); }
  std::string Node(const std::string& name) const {
    return home->At("NODE01/" + name);
  }
  // The setting names ERROR.LOG, but the lines are looked for in ERROR01.LOG. If no log was
  // written the result is an empty list, which ListerMissingOrFailing takes to mean that nothing
  // was logged.
  std::vector<std::string> ErrorLog() const {
    std::vector<std::string> lines;
    ReadLineFile(home->At("ERROR01.LOG"), lines);
    return lines;
  }

  // The row DrawFilePage writes for a list line with this letter.
  static std::string PageRow(const std::string& line,
                             const std::string& letter) {
    // The list line is cut by PageEntryFromLine, the browser's own function, so a comparison with
    // this row proves the layout and not the cutting. The widths are 12 + 1 + 1 + 7 + 2 + 8 + 2 +
    // 46 + 1 = 80, a full screen row.
    const PageEntry e = PageEntryFromLine(line);
    return e.name + " " + letter + ShownListSize(e.sizeText) + "  " +
           e.dateText + "  " + e.description + " ";
  }
  static std::string BlankRow() { return std::string(80, ' '); }

  // Read by SetUp, so a derived fixture has to change it before it calls the base SetUp.
  bool remote = true;
  std::unique_ptr<TestDir> home;
  Door door;
  std::string savedDir;
};

using BrowserTest = BrowserFixture;

TEST_F(BrowserTest, TwentyLinesMakeTwoPages) {
  const std::vector<std::string> lines = NumberedLines(20);
  struct Case {
    const char* name;
    const char* keys;
    int firstLine, lastLine;  // shown on the page left on the screen
    const char* totals;
    bool endOfList;
  };
  const Case cases[] = {
      {"M on page 1", "M\r", 1, 14, "<Total Lines:  20>, <Screen Page:  1>",
       false},
      {"Enter, Enter", "\r\r", 15, 20, "<Total Lines:  20>, <Screen Page:  2>",
       true},
      {"anything but B ends the last page", "\rM\r", 15, 20,
       "<Total Lines:  20>, <Screen Page:  2>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each case first undoes the previous one and
    // then starts afresh. The last case is cleaned up by the framework's own TearDown.
    TearDown();
    SetUp();
    WriteList(lines);
    ASSERT_TRUE(Browse(c.keys));
    for (int row = 4; row <= 17; ++row) {
      const int line = c.firstLine + row - 4;
      const std::string letter(1, static_cast<char>('A' + row - 4));
      EXPECT_EQ(
          line <= c.lastLine ? PageRow(lines[line - 1], letter) : BlankRow(),
          Row(row))
          << "row " << row;
    }
    // The text is 37 characters long; comparing 40 also catches leftovers right behind it.
    EXPECT_EQ(FixedWidth(c.totals, 40), RowPart(20, 1, 40));
    // Thirteen blanks are the width of the mark, so on page 1 its absence is checked and not just
    // skipped.
    EXPECT_EQ(c.endOfList ? "<End of List>" : std::string(13, ' '),
              RowPart(20, 63, 13));
  }
}

TEST_F(BrowserTest, AListLineKeepsItsColourCodesAndShowsEveryOtherAtSign) {
  // "@X0E" colours the rest of the description yellow; an address, a pair
  // of "@" and a macro a disc's list holds show as they stand (before, the
  // "@" and the character after it were dropped, and @CLS@ cleared the
  // screen in the middle of the page).
  WriteList({ListLine("MAIL.ZIP", 1000, "mail me@home or you@there"),
             ListLine("HOT.ZIP", 1000, "very @X0Ehot"),
             ListLine("PLAIN.ZIP", 1000, "no code here"),
             ListLine("CLS.ZIP", 1000, "a @CLS@ b @USER@ c@@d@"),
             ListLine("LAST.ZIP", 1000, "ends in @")});
  ASSERT_TRUE(Browse("\r"));
  EXPECT_EQ("mail me@home or you@there", RowPart(4, 34, 25));
  EXPECT_EQ("very hot  ", RowPart(5, 34, 10));
  // "very " fills columns 34-38, so the "h" in column 39 is the first yellow character. The colour
  // code itself takes up no column.
  EXPECT_EQ(0x02, ScreenAttrAt(door.screen, 5, 34));
  EXPECT_EQ(0x0E, ScreenAttrAt(door.screen, 5, 39));
  EXPECT_EQ(PageRow(ListLine("PLAIN.ZIP", 1000, "no code here"), "C"), Row(6));
  // The next row's size is still red: a colour set inside one description must not run on into the
  // following entry.
  EXPECT_EQ(0x0C, ScreenAttrAt(door.screen, 6, 15));
  EXPECT_EQ("a @CLS@ b @USER@ c@@d@", RowPart(7, 34, 22));
  EXPECT_EQ(
      PageRow(ListLine("MAIL.ZIP", 1000, "mail me@home or you@there"), "A"),
      Row(4));
  EXPECT_EQ("ends in @", RowPart(8, 34, 9));
}

TEST_F(BrowserTest, TitleAndScreen) {
  WriteList(NumberedLines(3));
  ASSERT_TRUE(Browse("\r"));
  EXPECT_NE(std::string::npos, Sent().find("FILE LIST"));
  // The title is the description handed to BrowseFileList, not something read from the list.
  EXPECT_EQ("Games", RowPart(2, 16, 5));
  EXPECT_EQ(0x4A, ScreenAttrAt(door.screen, 2, 16));
  // The letter is bright white, the name green, the size red.
  EXPECT_EQ(0x0F, ScreenAttrAt(door.screen, 4, 14));
  EXPECT_EQ(0x02, ScreenAttrAt(door.screen, 4, 1));
  EXPECT_EQ(0x0C, ScreenAttrAt(door.screen, 4, 21));
  EXPECT_EQ("<End of List>", RowPart(20, 63, 13));
}

TEST_F(BrowserTest, ExactlyOnePageIsOfferedTwice) {
  WriteList(NumberedLines(14));
  ASSERT_TRUE(Browse("\r\r"));
  EXPECT_EQ("<Total Lines:  14>, <Screen Page:  2>", RowPart(20, 1, 37));
  EXPECT_EQ(PageRow(NumberedLines(14)[13], "N"), Row(17));
}

// Unlike the 14-line list, 28 lines lead to a third page that is really drawn, with blank rows.
// The end is noticed only once there is nothing left to read, so a third Enter is needed.
TEST_F(BrowserTest, ListEndingAtAPageEndGetsAnEmptyPage) {
  WriteList(NumberedLines(28));
  ASSERT_TRUE(Browse("\r\r\r"));
  EXPECT_EQ("<Total Lines:  28>, <Screen Page:  3>", RowPart(20, 1, 37));
  for (int row = 4; row <= 17; ++row) EXPECT_EQ(BlankRow(), Row(row));
  EXPECT_EQ("<End of List>", RowPart(20, 63, 13));
}

// Letters count entries, not rows: row 4 is "A", the continuation in row 5 has none, and row 6 is
// "B". Thirty-three blanks put the continuation text in column 34, under the description above it.
TEST_F(BrowserTest, ContinuationLineHasNoLetter) {
  const std::vector<std::string> lines = {
      ListLine("FIRST.ZIP", 1000, "The first file"),
      std::string(33, ' ') + "its description goes on",
      ListLine("SECOND.ZIP", 2000, "The second file"),
  };
  WriteList(lines);
  // "C" names no entry; "B" is the second file.
  ASSERT_TRUE(Browse("T\rC\rT\rB\r\r"));
  EXPECT_EQ(PageRow(lines[0], "A"), Row(4));
  EXPECT_EQ(PageRow(lines[1], " "), Row(5));
  // A tagged entry has its letter replaced by "<" in another colour, and this happens on the page
  // already shown.
  EXPECT_EQ(PageRow(lines[2], "<"), Row(6));
  EXPECT_EQ(0x0D, ScreenAttrAt(door.screen, 6, 14));
  ASSERT_EQ(1, TagCount(door));
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 1, file));
  EXPECT_EQ("SECOND.ZIP  ", file.name);
  EXPECT_EQ(2000, App(door).bytesTagged);
}

TEST_F(BrowserTest, TaggedFilesBytesForBytes) {
  WriteList({ListLine("GAME.ZIP", 12345, "A game"),
             ListLine("OTHER.ZIP", 864000, "Ten minutes")});
  ASSERT_TRUE(Browse("T\rA\rT\rB\r\r"));
  // The count file and the record file are compared whole, since both have fixed widths. A record
  // is 30 + 12 + 7 + 7 + 3 = 59 bytes with no line end. The minutes are bytes / 1440 / 60: 12345
  // gives .14, and 864000 gives 600 seconds, shown as 10.
  EXPECT_EQ(" 2    ", ReadText(Node("TAGED.NUM")));
  // 14400 bps for a local log-in: 1440 characters a second.
  EXPECT_EQ(FixedWidth("D:\\GAMES", 30) + "GAME.ZIP    " + "  12345" +
                "    .14" + "   " + FixedWidth("D:\\GAMES", 30) +
                "OTHER.ZIP   " + " 864000" + "     10" + "   ",
            ReadText(Node("TAGED.LST")));
  EXPECT_EQ(12345 + 864000, App(door).bytesTagged);
}

TEST_F(BrowserTest, TheTwentyNinthTagIsRefused) {
  WriteList({ListLine("LAST.ZIP", 1000, "One too many"),
             ListLine("NEXT.ZIP", 500, "Fits")});
  for (int n = 1; n <= 27; ++n)
    ASSERT_TRUE(AddTag(door, "D:\\OLD", NumberedName(n), "   1000", " .01"));
  // The 27 tags were added without going through the browser, so the total is set by hand to match
  // them: 27 times 1000 bytes. NEXT.ZIP then becomes tag 28 and brings it to 27500, and the
  // refused LAST.ZIP must not change it.
  App(door).bytesTagged = 27000;
  ASSERT_TRUE(Browse("T\rB\rT\rA\r\r"));
  EXPECT_EQ(28, TagCount(door));
  EXPECT_EQ(27500, App(door).bytesTagged);
  EXPECT_NE(std::string::npos,
            Sent().find("Maximum number of Taged Files is 28..."));
  EXPECT_EQ("A", RowPart(4, 14, 1));
  EXPECT_EQ(0x0F, ScreenAttrAt(door.screen, 4, 14));
  EXPECT_EQ("<", RowPart(5, 14, 1));
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 28, file));
  EXPECT_EQ("NEXT.ZIP    ", file.name);
  EXPECT_FALSE(ReadTaggedFile(door, 29, file));
}

TEST_F(BrowserTest, AllowancesRefuseAndLaterFilesStillFit) {
  struct Case {
    const char* name;
    long allowance;
    int minutesLeft;
    long bigSize;
    const char* refusal;
  };
  const Case cases[] = {
      {"bytes", 50000, 45, 60000,
       "Total Bytes for DL < 60000> exceeded Remaining Bytes < 50000>"},
      // 5 000 000 bytes at 1440 a second: 57.87 minutes.
      {"time", 10000000, 45, 5000000,
       "Transfer Time < 57.87> exceeded Remaining Time < 45>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    App(door).settings.byteAllowance = c.allowance;
    // The test clock stands at 10:00, so the end is given in minutes after midnight: 600 + 45 =
    // 645 leaves 45 minutes.
    door.fw.timeEndMinute = 10 * 60 + c.minutesLeft;
    WriteList({ListLine("BIG.ZIP", c.bigSize, "Too big"),
               ListLine("SMALL.ZIP", 20000, "Small enough")});
    ASSERT_TRUE(Browse("T\rA\rT\rB\r\r"));
    EXPECT_NE(std::string::npos, Sent().find(c.refusal));
    EXPECT_EQ("A", RowPart(4, 14, 1));
    EXPECT_EQ("<", RowPart(5, 14, 1));
    ASSERT_EQ(1, TagCount(door));
    TaggedFile file;
    ASSERT_TRUE(ReadTaggedFile(door, 1, file));
    EXPECT_EQ("SMALL.ZIP   ", file.name);
    // A refused file must leave no trace in the total. Had the 60000 bytes been counted, SMALL.ZIP
    // would make 80000 and be refused as well.
    EXPECT_EQ(20000, App(door).bytesTagged);
  }
}

TEST_F(BrowserTest, PagingBack) {
  const std::vector<std::string> lines = NumberedLines(42);
  struct Case {
    const char* name;
    const char* keys;
    int firstLine;
    int page;
  };
  // Forty-two lines are three full pages. On page 1 there is nothing to go back to, so "B" acts
  // like Enter there; the closing "M" leaves the browser with the wanted page still on the screen.
  const Case cases[] = {
      {"B on page 1 shows page 2", "B\rM\r", 15, 2},
      {"B on page 3 shows page 2", "\r\rB\rM\r", 15, 2},
      {"B on page 2 shows page 1", "\rB\rM\r", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteList(lines);
    ASSERT_TRUE(Browse(c.keys));
    EXPECT_EQ(FixedWidth("<Total Lines:  42>, <Screen Page: " +
                             NumberText(c.page) + ">",
                         37),
              RowPart(20, 1, 37));
    for (int row = 4; row <= 17; ++row) {
      const std::string letter(1, static_cast<char>('A' + row - 4));
      EXPECT_EQ(PageRow(lines[c.firstLine + row - 5], letter), Row(row))
          << "row " << row;
    }
    // "B" sets this flag, and the browser has to clear it once it has gone back, or later pages
    // would be taken for going back too.
    EXPECT_EQ(0, App(door).pageBack);
  }
}

// The list is read by line number as the pages need it: every kind of
// line end, empty and continuation lines, lines longer than a page shows,
// a Ctrl-Z ending the text, and pages back that start at any line.
TEST_F(BrowserTest, PagesOfAListOfAnyShape) {
  // The order matters. A line ending in a bare "\r" is followed here by one ending in "\r\n", so
  // an empty line in between keeps its own end. With "\n" after "\r", an empty line would merge
  // the two into a single "\r\n" and be lost.
  static const char* const kEnds[] = {"\r\n", "\n", "\r"};
  std::string data;
  for (int n = 1; n <= 60; ++n) {
    std::string line =
        n % 10 == 5 ? std::string(33, ' ') + "goes on " + std::to_string(n)
        : n % 17 == 0
            ? std::string()
            : ListLine(NumberedName(n), 1000L * n,
                       "Description of file " + std::to_string(n) +
                           (n % 9 == 0 ? std::string(20000, 'd') : ""));
    data += line + kEnds[n % 3];
  }
  data += "\x1a" + ListLine("HIDDEN.ZIP", 1, "behind the end") + "\r\n";
  // The expected lines come from the text before the Ctrl-Z only. The count of 60 below guards
  // against two line ends having run together.
  ItemReader reader(data.substr(0, data.find('\x1a')));
  std::vector<std::string> lines;
  for (std::string line; reader.NextLine(line);) lines.push_back(line);
  ASSERT_EQ(60u, lines.size());

  struct Case {
    const char* name;
    const char* keys;
    int firstLine;
    int page;
  };
  const Case cases[] = {
      {"the fourth page", "\r\r\rM\r", 43, 4},
      {"B on the last page", "\r\r\r\rB\rM\r", 33, 4},
      {"B on the third page", "\r\rB\rM\r", 15, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    home->Write("LISTS/GAMES.LST", data);
    ASSERT_TRUE(Browse(c.keys));
    EXPECT_EQ(FixedWidth("<Total Lines:  60>, <Screen Page: " +
                             NumberText(c.page) + ">",
                         37),
              RowPart(20, 1, 37));
    char letter = 'A';
    for (int row = 4; row <= 17; ++row) {
      const std::string& line = lines[c.firstLine + row - 5];
      const bool lettered = !line.empty() && line[0] != ' ';
      EXPECT_EQ(PageRow(line, lettered ? std::string(1, letter++) : " "),
                Row(row))
          << "row " << row;
    }
  }
  EXPECT_EQ(std::string::npos, Sent().find("HIDDEN"));
}

// Page 1 is also the last page here, so "B" ends the list, while in PagingBack, with more lines to
// come, it went on to page 2. The single totals line shows that no second page was drawn.
TEST_F(BrowserTest, BackOnTheLastPageOfAShortListEnds) {
  WriteList(NumberedLines(5));
  ASSERT_TRUE(Browse("B\r"));
  EXPECT_EQ(1, Occurrences(Sent(), "<Total Lines:"));
}

// A size of 10,000,000 bytes or more stands in the list rounded up to
// kibibytes: with the disc in its drive the allowance counts the file
// to the byte, callers see megabytes.
TEST_F(BrowserTest, LargeSizesCountToTheByte) {
  // The size has eight digits and would not fit the column, so the line holds it rounded up:
  // 12345678 / 1024 is 12056.3, written as 12057 kibibytes or 12346368 bytes. Counted that way,
  // the file would be refused in the second case as well; only its real length fits the allowance
  // exactly.
  const std::string big = FixedWidth("BIG.ZIP", 12) + "  " +
                          ListSizeText(12345678) + "  01-02-95  Big";
  struct Case {
    const char* name;
    long allowance;
    bool tagged;
  } const cases[] = {{"one byte short", 12345677, false},
                     {"exactly the allowance", 12345678, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    App(door).settings.byteAllowance = c.allowance;
    // At 1440 bytes a second the file takes about 143 minutes, so the time left is raised to 600
    // to make the byte allowance the only limit in play.
    door.fw.timeEndMinute = 10 * 60 + 600;
    home->Write("disc/games/BIG.ZIP", "");
    // Sets the exact length without writing any contents; only the length matters here.
    std::filesystem::resize_file(home->At("disc/games/BIG.ZIP"), 12345678);
    WriteList({big});
    ASSERT_TRUE(Browse("T\rA\r\r"));
    EXPECT_EQ("BIG.ZIP      " + std::string(c.tagged ? "<" : "A") + " 12.3MB",
              RowPart(4, 1, 21));
    const bool refused =
        Sent().find(
            "Total Bytes for DL < 12345678> exceeded Remaining "
            "Bytes < 12345677>") != std::string::npos;
    EXPECT_EQ(!c.tagged, refused) << Sent();
    EXPECT_EQ(c.tagged ? 1 : 0, TagCount(door));
    EXPECT_EQ(c.tagged ? 12345678 : 0, App(door).bytesTagged);
  }
  // The door still holds the state of the last case, in which the file was tagged, and the second
  // run below views that same tag.
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 1, file));
  // The record's size field has seven bytes, too few for the eight digits, so the exact count is
  // kept in the "#" form that LargeSizesWithoutTheirFile reads back as 12345678.
  EXPECT_EQ(" #7CLZI", file.sizeText);
  // No Enter follows the "G": once the tag view is left, a list of one page is over.
  InjectLocalKeys(door.console, "V\rG\r");
  keld::Sent(door).clear();
  try {
    BrowseFileList(door, "GAMES.LST", "D:\\GAMES", "Games");
  } catch (const ProgramEnd&) {
    FAIL() << "door closed";
  }
  EXPECT_NE(std::string::npos, Sent().find("BIG.ZIP       12.3MB"));
  EXPECT_NE(std::string::npos, Sent().find("Total for DL:  12345678 Bytes"));
}

// Without the file to look at, the list's size counts: a rounded one as
// the whole kibibytes, the "#" form of earlier lists to the byte.
TEST_F(BrowserTest, LargeSizesWithoutTheirFile) {
  struct Case {
    std::string sizeText;
    long bytes;
  } const cases[] = {{ListSizeText(12345678), 12057 * 1024},
                     {" #7CLZI", 12345678}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeText);
    TearDown();
    SetUp();
    App(door).settings.byteAllowance = 20000000;
    door.fw.timeEndMinute = 10 * 60 + 600;
    // The disc directory holds no BIG.ZIP, so the size text is all there is to go by. Both forms
    // show as 12.3MB, but the rounded one counts 12346368 bytes, 690 more than the other.
    WriteList(
        {FixedWidth("BIG.ZIP", 12) + "  " + c.sizeText + "  01-02-95  Big"});
    ASSERT_TRUE(Browse("T\rA\r\r"));
    EXPECT_EQ("BIG.ZIP      < 12.3MB", RowPart(4, 1, 21));
    EXPECT_EQ(c.bytes, App(door).bytesTagged);
    TaggedFile file;
    ASSERT_TRUE(ReadTaggedFile(door, 1, file));
    // With no file to measure, the record keeps the list's own size text unchanged.
    EXPECT_EQ(c.sizeText, file.sizeText);
  }
}

TEST_F(BrowserTest, ViewTagsAndUntag) {
  WriteList(NumberedLines(20));
  ASSERT_TRUE(AddTag(door, "D:\\GAMES", "FIRST.ZIP", "   1000", " .01"));
  ASSERT_TRUE(AddTag(door, "D:\\UTILS", "SECOND.ZIP", "  20000", " .23"));
  App(door).bytesTagged = 21000;
  // 1 untags the first, 5 (beyond the count) asks again, G goes back.
  ASSERT_TRUE(Browse("V\r1\r5\rG\r\r"));
  EXPECT_EQ(" 1    ", ReadText(Node("TAGED.NUM")));
  // The second record moves up into the first place and its old place is filled with 59 blanks:
  // the file keeps its length, and only the count in TAGED.NUM says how many records are valid.
  EXPECT_EQ(FixedWidth("D:\\UTILS", 30) + "SECOND.ZIP  " + "  20000" +
                "    .23" + "   " + std::string(59, ' '),
            ReadText(Node("TAGED.LST")));
  EXPECT_EQ(21000, App(door).bytesTagged);  // untagging leaves the total
  const std::string sent = Sent();
  // The totals in the view are added up from the records, so they drop from 21000 to 20000 bytes
  // after the untagging although bytesTagged stays. The times follow: 21000 / 1440 / 60 is .24
  // minutes and 20000 gives .23.
  EXPECT_NE(std::string::npos, sent.find("TAGGED FILES"));
  EXPECT_NE(std::string::npos,
            sent.find("Total for DL:  21000 Bytes,  Approx. DL Time:  .24 "
                      "minutes."));
  EXPECT_NE(std::string::npos,
            sent.find("Total for DL:  20000 Bytes,  Approx. DL Time:  .23 "
                      "minutes."));
  // One prompt on entry, one after "1" and one after the refused "5"; "G" leaves without another.
  EXPECT_EQ(3, Occurrences(sent, "L tagged files ? "));
  // After "G" the browser's screen comes again, and page 2 follows.
  EXPECT_EQ(2, Occurrences(sent, "FILE LIST"));
}

TEST_F(BrowserTest, TagViewShowsRecordsInTwoColumns) {
  WriteList(NumberedLines(3));
  for (int n = 1; n <= 15; ++n)
    ASSERT_TRUE(AddTag(door, "D:\\GAMES", NumberedName(n), "   1000", " .01"));
  keld::Sent(door).clear();
  InjectLocalKeys(door.console, "V\rM\r");
  // "M" is no answer of the tag view: it asks again until "G".
  InjectLocalKeys(door.console, "G\r");
  try {
    BrowseFileList(door, "GAMES.LST", "D:\\GAMES", "Games");
  } catch (const ProgramEnd&) {
    FAIL() << "door closed";
  }
  const std::string sent = Sent();
  // The name is padded to 12 and followed by one blank, then come size and minutes of 7 characters
  // each, which gives the runs of blanks in this text.
  EXPECT_NE(std::string::npos, sent.find("FILE01.ZIP      1000    .01"));
  EXPECT_NE(std::string::npos, sent.find("FILE15.ZIP      1000    .01"));
  EXPECT_NE(std::string::npos, sent.find("Total for DL:  15000 Bytes"));
}

TEST_F(BrowserTest, NoTagsToViewOrDownload) {
  WriteList(NumberedLines(3));
  // Both commands are refused with a message and leave the caller on the same page, so the last
  // Enter is still needed to end the list.
  ASSERT_TRUE(Browse("V\rD\r\r"));
  EXPECT_NE(std::string::npos,
            Sent().find("Sorry, seems to be no Taged Files here... "));
  EXPECT_NE(std::string::npos, Sent().find("You didn't TAG any File... "));
}

TEST_F(BrowserTest, RequestModeTakesOnlyPagingAndTags) {
  const std::vector<std::string> lines = {ListLine("GAME.ZIP", 1000, "A game")};
  struct Case {
    const char* key;
    const char* sign;  // what the key would have shown outside request mode
  };
  const Case cases[] = {
      {"D", "You didn't TAG any File"},
      {"V", "Sorry, seems to be no Taged"},
      {"Z", "Enter LETTER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TearDown();
    SetUp();
    App(door).requestMode = 1;
    WriteList(lines);
    // The key is not taken; Enter alone then ends the one page.
    ASSERT_TRUE(Browse(std::string(c.key) + "\r"));
    // An empty answer proves that the letter was dropped at the keyboard by the key set checked
    // below, and not read and then refused.
    EXPECT_EQ("", door.fw.lastAnswer);
    EXPECT_EQ(std::string::npos, Sent().find(c.sign));
    EXPECT_NE(std::string::npos, Sent().find("REQUEST LIST"));
    EXPECT_EQ("MmTtBb", door.fw.keySet);
  }
}

TEST_F(BrowserTest, RequestModeRecordsARequest) {
  App(door).requestMode = 1;
  WriteList({ListLine("GAME.ZIP", 1000, "A game")});
  // The same keys that tag a file outside request mode. Here the entry goes to the caller's
  // request file, and no tag file may appear.
  ASSERT_TRUE(Browse("T\rA\r\r"));
  EXPECT_EQ(0, TagCount(door));
  EXPECT_FALSE(HostFileExists(Node("TAGED.LST")));
  EXPECT_EQ(1, App(door).requestsMade);
  std::vector<std::string> request;
  ASSERT_TRUE(ReadLineFile(home->At(App(door).pendingRequestFile), request));
  // The header's name and fingerprint, read again by the browser.
  EXPECT_EQ(std::vector<std::string>{"12345,TEST CD,D:\\GAMES\\GAME.ZIP,"
                                     "12-22-2026"},
            request);
}

// The refusal comes before an entry letter is asked for, so "T" uses up one answer and works like
// Enter: page 2 follows.
TEST_F(BrowserTest, OfflineCdPagesOnly) {
  App(door).cd.state = "RL";
  WriteList(NumberedLines(20));
  // T is refused (and the page is left), Enter on page 2 ends.
  ASSERT_TRUE(Browse("T\r\r"));
  EXPECT_NE(std::string::npos,
            Sent().find("Sorry, Selected CD is Off-Line... "));
  EXPECT_EQ("<Total Lines:  20>, <Screen Page:  2>", RowPart(20, 1, 37));
  EXPECT_EQ(0, TagCount(door));
}

TEST_F(BrowserTest, MissingListFileClosesTheDoor) {
  // Running out of keys would give false as well, so the message and the log line below are what
  // prove the reason.
  EXPECT_FALSE(Browse(""));
  EXPECT_NE(std::string::npos,
            Sent().find("Fatal error: File C:\\LISTS\\GAMES.LST Not Exist."));
  EXPECT_EQ(std::vector<std::string>{"! 12-22-2026 10:00:00 KELD v1.53: Fatal "
                                     "error: DIR File C:\\LISTS\\GAMES.LST "
                                     "Not Exist."},
            ErrorLog());
}

TEST_F(BrowserTest, ListsFoundWithoutRegardToCase) {
  // The list directory on disc is lower case, the header upper case.
  home->Write("lists/games.lst", ListLine("GAME.ZIP", 1000, "A game") + "\r\n");
  ASSERT_TRUE(Browse("\r"));
  EXPECT_EQ(PageRow(ListLine("GAME.ZIP", 1000, "A game"), "A"), Row(4));
}

TEST_F(BrowserTest, BadListLines) {
  const std::vector<std::string> lines = {
      "SHORT.ZIP",         // name only
      "HALF.ZIP      12",  // cut in the size
      ListLine("NOSIZE.ZIP", 0, "Size is text").replace(14, 7, "ABCDEFG"),
      ListLine("MY FILE.ZIP", 3000, "Blank in the name"),
      ListLine("\x8e\x99RGER.ZIP", 4000, "Bytes above 127"),
      ListLine("HUGE.ZIP", 9999999, "Too big for the time left"),
      ListLine("MINUS.ZIP", 0, "Negative").replace(14, 7, "-500000"),
      "",
  };
  WriteList(lines);
  ASSERT_TRUE(Browse("T\rA\rT\rB\rT\rC\rT\rD\rT\rE\rT\rF\rT\rG\rT\rH\r\r"));
  EXPECT_EQ(PageRow(lines[0], "<"), Row(4));
  // Spelled out in full because PageRow uses the same cutting function as the page: 12 for the
  // name, a blank, the mark and 66 blanks make 80.
  EXPECT_EQ("SHORT.ZIP    <" + std::string(66, ' '), Row(4));
  EXPECT_EQ(PageRow(lines[1], "<"), Row(5));
  EXPECT_EQ("HALF.ZIP     <12", RowPart(5, 1, 16));
  EXPECT_EQ("\x8e\x99RGER.ZIP", RowPart(8, 1, 10));
  EXPECT_EQ(BlankRow(), Row(11));  // the empty line: no letter
  // The big file takes too long; the others are tagged, the sizes
  // that are no numbers (or negative) as 0 bytes.
  EXPECT_EQ("F", RowPart(9, 14, 1));
  EXPECT_EQ(6, TagCount(door));
  // Only "12", cut short but still a number, and the two proper sizes count: 7012 bytes in all.
  EXPECT_EQ(12 + 3000 + 4000, App(door).bytesTagged);
  const std::string names[] = {"SHORT.ZIP   ",       "HALF.ZIP    ",
                               "NOSIZE.ZIP  ",       "MY FILE.ZIP ",
                               "\x8e\x99RGER.ZIP  ", "MINUS.ZIP   "};
  // Records stand in the order of tagging, so MINUS.ZIP is number 6 because the refused HUGE.ZIP
  // takes no place.
  for (int n = 1; n <= 6; ++n) {
    TaggedFile file;
    ASSERT_TRUE(ReadTaggedFile(door, n, file));
    EXPECT_EQ(names[n - 1], file.name);
  }
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 1, file));
  EXPECT_EQ("       ", file.sizeText);
  EXPECT_EQ("      0", file.minutesText);
  EXPECT_EQ(59u * 6, ReadText(Node("TAGED.LST")).size());
}

// "Z": the archive lister's listing of the entry's archive.
struct ArchiveViewTest : BrowserFixture {
  // Builds the archive with the host's zip program, so that must be installed. "-j" stores the
  // file without its directory. The archive's name is lower case on disc while the lists say
  // GAME.ZIP, so each view also has to find it regardless of case.
  void MakeZip() {
    home->Write("work/readme.txt", "Read me first.\r\n");
    ProgramRun run;
    run.argv = {"zip", "-q", "-j", home->At("disc/games/game.zip"),
                home->At("work/readme.txt")};
    ProgramResult result = RunProgram(run);
    ASSERT_TRUE(result.started && result.exited && result.exitCode == 0)
        << result.error;
  }
};

TEST_F(ArchiveViewTest, ListsARealZip) {
  MakeZip();
  WriteList({ListLine("GAME.ZIP", 200, "A game")});
  // The pause at the end takes one key of "YyNnCc" at once.
  ASSERT_TRUE(Browse("Z\rA\rC"));
  const std::string listing = ReadText(Node("VZIP.DAT"));
  EXPECT_NE(std::string::npos, listing.find("readme.txt"));
  EXPECT_NE(std::string::npos, Sent().find("readme.txt"));
  EXPECT_NE(std::string::npos, Sent().find("Press [ANY KEY] to continue:"));
  EXPECT_EQ("", door.fw.lastAnswer);
  // The archive by the name the caller picked, not where the board has it.
  EXPECT_NE(std::string::npos, Sent().find("Archive:  GAME.ZIP"));
  EXPECT_EQ(std::string::npos, Sent().find(home->At("disc")));
}

TEST_F(ArchiveViewTest, ListerMissingOrFailing) {
  struct Case {
    const char* name;
    const char* lister;
    const char* message;
    bool logged;
  };
  // A lister that cannot be started is a fault of the set-up and goes to the error log. One that
  // starts but exits with a failure, as "false" does, only gives the caller a message about this
  // archive.
  const Case cases[] = {
      {"missing", "/nonexistent/lister -v",
       "Sorry, Archive Viewer not available... Report to your SysOp.", true},
      {"failing", "false", "Sorry, can't view GAME.ZIP... ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    MakeZip();
    // Has to come after SetUp, which replaces the door and its host values with it.
    door.host.values["ARCLIST"] = c.lister;
    WriteList({ListLine("GAME.ZIP", 200, "A game")});
    // The page stays and asks again.
    ASSERT_TRUE(Browse("Z\rA\rM\r"));
    EXPECT_NE(std::string::npos, Sent().find(c.message));
    EXPECT_EQ("A", RowPart(4, 14, 1));
    EXPECT_EQ(c.logged, !ErrorLog().empty());
    if (c.logged) {
      EXPECT_NE(std::string::npos,
                ErrorLog()[0].find("Archive lister /nonexistent/lister"));
    }
  }
}

// The lister needs a path: an archive in a disc image is listed from a
// copy in the node directory, which is gone afterwards.
TEST_F(ArchiveViewTest, ListsAZipInsideAnImage) {
  MakeZip();
  ASSERT_TRUE(
      MakeImage(home->At("disc"), home->At("disc.iso"), ImageKind::kRockRidge));
  // With the directory gone and D: pointed at the image, the archive can come from nowhere but the
  // image. The image therefore has to be made first.
  std::filesystem::remove_all(home->At("disc"));
  door.host.values["D"] = home->At("disc.iso");
  WriteList({ListLine("GAME.ZIP", 200, "A game")});
  ASSERT_TRUE(Browse("Z\rA\rC"));
  EXPECT_NE(std::string::npos, ReadText(Node("VZIP.DAT")).find("readme.txt"));
  EXPECT_FALSE(HostFileExists(Node("VZIP.ARC")));
  EXPECT_NE(std::string::npos, Sent().find("Archive:  GAME.ZIP"));
  EXPECT_EQ(std::string::npos, Sent().find("VZIP.ARC"));
}

TEST_F(ArchiveViewTest, ArchiveMissingOnTheDisc) {
  WriteList({ListLine("GONE.ZIP", 200, "Not on the disc")});
  ASSERT_TRUE(Browse("Z\rA\rM\r"));
  EXPECT_NE(std::string::npos, Sent().find("Sorry, GONE.ZIP Not Exist... "));
  // No listing file means that the check for the archive came before the lister was run.
  EXPECT_FALSE(HostFileExists(Node("VZIP.DAT")));
}

TEST_F(ArchiveViewTest, ZWithoutAnEntryAsksAgain) {
  WriteList({ListLine("GAME.ZIP", 200, "A game")});
  // "B" names no entry on a page with one line, so the command is dropped without a listing and
  // the page prompt takes the "M".
  ASSERT_TRUE(Browse("Z\rB\rM\r"));
  EXPECT_EQ("M", door.fw.lastAnswer);
}

// "D" on a page runs the transfer of the tagged files; in a local log-in
// the work copy stays in the node directory.
struct LocalBrowserTest : BrowserFixture {
  void SetUp() override {
    // Set before the base SetUp, which passes it to MakeTestDoor; changed afterwards it would have
    // no effect on the door.
    remote = false;
    BrowserFixture::SetUp();
  }
};

TEST_F(LocalBrowserTest, DownloadFromThePage) {
  home->Write("disc/games/notes.txt", "Some notes.\r\n");
  WriteList({ListLine("NOTES.TXT", 13, "Notes")});
  // After the transfer the screen comes again and the list goes on.
  ASSERT_TRUE(Browse("T\rA\rD\r"));
  EXPECT_FALSE(HostFileExists(Node("TAGED.LST")));
  EXPECT_FALSE(HostFileExists(Node("TAGED.NUM")));
  // The work copy carries the name from the list in upper case, although the file on the disc is
  // notes.txt.
  EXPECT_EQ("Some notes.\r\n", ReadText(Node("NOTES.TXT")));
  EXPECT_EQ(0, App(door).bytesTagged);
  EXPECT_EQ("G", door.fw.lastAnswer);
}

}  // namespace
}  // namespace keld
