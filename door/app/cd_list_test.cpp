#include "door/app/cd_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/host/test_dir.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/catalogue.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string Number2(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

std::string Number3(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", n);
  return text;
}

// CD n: on-line on D:\ when n is odd, off-line when even.
bool OnLine(int n) { return n % 2 == 1; }
std::string CdName(int n) { return "CD NAME " + Number2(n); }

std::string CdList(int entries) {
  std::string data;
  for (int n = 1; n <= entries; ++n) {
    data += std::string(OnLine(n) ? "D:\\,DL," : "#:\\,RL,") + CdName(n) +
            ",CD" + Number2(n) + ".DAT,X,\r\n";
  }
  return data;
}

// A row of the display file: '#' in columns 1-79, so that every cell the
// screen writes or blanks can be told from the picture beneath it.
const std::string kPictureRow = std::string(79, '#') + " ";

void Overlay(std::string& row, int column, const std::string& text) {
  row.replace(static_cast<size_t>(column - 1), text.size(), text);
}

// The text a CD shows at its place (32 columns).
std::string CdPlaceText(int n) {
  const std::string name = FixedWidth(CdName(n), 16);
  if (OnLine(n)) return "\x10" + Number3(n) + "  " + name + "\x10 On-Line ";
  return " " + Number3(n) + ": " + name + ": Off-Line";
}

// The expected row (4-17) after the pages `pages` were drawn one over the
// other; a page gives its 28 places: a CD number, 0 for a blanked place,
// -1 for a place never written.
std::string ExpectedRow(const std::vector<std::vector<int>>& pages, int row) {
  std::string text = kPictureRow;
  for (const std::vector<int>& cds : pages) {
    const int left = cds[static_cast<size_t>(row - 4)];
    const int right = cds[static_cast<size_t>(row - 4 + 14)];
    if (left > 0) Overlay(text, 6, CdPlaceText(left));
    if (left == 0) Overlay(text, 5, std::string(33, ' '));
    if (right > 0) Overlay(text, 43, CdPlaceText(right));
    if (right == 0) Overlay(text, 43, std::string(33, ' '));
  }
  return text;
}

// Places 1-28 holding first..last, the rest blanked.
std::vector<int> Page(int first, int last) {
  std::vector<int> cds(28, 0);
  for (int n = first; n <= last; ++n) cds[static_cast<size_t>(n - first)] = n;
  return cds;
}

struct CdListTest : ::testing::Test {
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
    ASSERT_EQ(chdir(dir().path.c_str()), 0);
    std::string picture = "\x1b[2J";
    // 79 columns: a full row would wrap at once and leave an empty one.
    for (int row = 1; row <= 18; ++row)
      picture += std::string(79, '#') + "\r\n";
    dir().Write("CDLIST.ANS", picture);

    DoorState& app = App(door);
    app.settings.homeDir = dir().path;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "KELD.ERR";
    app.settings.checkDrives = 0;
    app.nodeDir = "\\NODE01";
    app.cdListFile = dir().path + "\\CDLIST.CFG";
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  // A list of `entries` CDs of which the settings count `count`.
  void WriteList(int entries, int count) {
    dir().Write("CDLIST.CFG", CdList(entries));
    App(door).settings.cdCount = count;
  }
  // The caller types the keys (the display file shown first reads the
  // local keyboard after each line, so keys queued there would be gone).
  void Run(const std::string& keys) {
    Typed(door) = keys;
    SelectCd(door);
  }
  std::string Row(int row) const { return ScreenRowText(door.screen, row); }
  std::string RowPart(int row, int column, size_t length) const {
    return Row(row).substr(static_cast<size_t>(column - 1), length);
  }
  std::string Sent() const { return PlainText(keld::Sent(door)); }
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    ReadLineFile(dir().At("KELD01.LOG"), lines);
    return lines;
  }
  void ExpectPages(const std::vector<std::vector<int>>& pages) {
    for (int row = 4; row <= 17; ++row)
      EXPECT_EQ(ExpectedRow(pages, row), Row(row)) << "row " << row;
  }

  TestDir& dir() const { return *dirHolder; }
  std::unique_ptr<TestDir> dirHolder;
  Door door;
  std::string savedDir;
};

constexpr char kEndOfList[] = "<End of List>";
constexpr char kMoreSelect[] = "<More Select>";

TEST_F(CdListTest, TwentyCdsFillOnePageAndBlankTheRest) {
  WriteList(20, 20);
  Run("5\r");
  // 1-14 on the left, 15-20 on the right, right places 7-14 blanked.
  ExpectPages({Page(1, 20)});
  EXPECT_EQ(kEndOfList, RowPart(22, 63, 13));
  // No totals line for a list that fits one page.
  EXPECT_EQ(std::string(80, ' '), Row(20));
  EXPECT_EQ(std::string::npos, Sent().find("<Total CDs:"));
  EXPECT_EQ(5, App(door).selectedCd);
  EXPECT_EQ(CdName(5), App(door).cd.name);
  EXPECT_EQ("CD05.DAT", App(door).cd.dirFile);
  EXPECT_NE(std::string::npos,
            Sent().find("Selected CD is: < 5> " + CdName(5)));
  EXPECT_NE(std::string::npos, Sent().find("v1.53"));
}

struct PagingCase {
  const char* name;
  const char* keys;
  std::string pages;    // drawn one over the other: "1" 1-28, "2" 29-30
  const char* message;  // at (22, 63): "" for none
  int selected;
};

TEST_F(CdListTest, ThirtyCdsPageOnAndStartAgain) {
  const PagingCase cases[] = {
      {"first page", "5\r", "1", "", 5},
      {"Enter pages on", "\r30\r", "12", kEndOfList, 30},
      {"0 acts like Enter", "0\r29\r", "12", kEndOfList, 29},
      {"000 too", "000\r29\r", "12", kEndOfList, 29},
      // Page 1 again over page 2: the blanks of page 2 that reach beyond
      // an entry (column 5, column 75) stay.
      {"after the last page", "\r\r7\r", "121", kMoreSelect, 7},
      {"0 after the last page", "\r0\r7\r", "121", kMoreSelect, 7},
      {"round again", "\r\r\r12\r", "1212", kEndOfList, 12},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteList(30, 30);
    Run(c.keys);
    std::vector<std::vector<int>> pages;
    for (char p : c.pages)
      pages.push_back(p == '1' ? Page(1, 28) : Page(29, 30));
    ExpectPages(pages);
    const std::string totals = "<Total CDs:  30>, <Screen Page:  1>";
    EXPECT_EQ(totals, RowPart(20, 3, totals.size()));
    if (*c.message) {
      EXPECT_EQ(c.message, RowPart(22, 63, 13));
    } else {
      EXPECT_EQ(std::string(13, ' '), RowPart(22, 63, 13));
    }
    EXPECT_EQ(c.selected, App(door).selectedCd);
    // Never a second page number: the second page is not full.
    EXPECT_EQ(std::string::npos, Sent().find("<Screen Page:  2>"));
  }
}

TEST_F(CdListTest, FiftySixCdsCountTheSecondPage) {
  WriteList(56, 56);
  Run("\r40\r");
  ExpectPages({Page(1, 28), Page(29, 56)});
  const std::string totals = "<Total CDs:  56>, <Screen Page:  2>";
  EXPECT_EQ(totals, RowPart(20, 3, totals.size()));
  EXPECT_EQ(kEndOfList, RowPart(22, 63, 13));
  EXPECT_EQ(40, App(door).selectedCd);
}

struct KeepCase {
  const char* name;
  int previous;
  const char* keys;
  int selected;
  const char* text;
};

TEST_F(CdListTest, NoNewChoiceKeepsThePreviousOne) {
  const KeepCase cases[] = {
      {"above the count", 5, "21\r", 5, "Pre-selected CD is: < 5> CD NAME 05"},
      {"above the count, none before", 0, "999\r", 0, "Selected CD is: None."},
      {"M", 12, "M\r", 12, "Pre-selected CD is: < 12> CD NAME 12"},
      {"m", 0, "m\r", 0, "Selected CD is: None."},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteList(20, 20);
    App(door).selectedCd = c.previous;
    Run(c.keys);
    EXPECT_EQ(c.selected, App(door).selectedCd);
    EXPECT_NE(std::string::npos, Sent().find(c.text));
    if (c.selected > 0) {
      EXPECT_EQ(CdName(c.selected), App(door).cd.name);
      EXPECT_EQ("CD" + Number2(c.selected) + ".DAT", App(door).cd.dirFile);
    }
    EXPECT_TRUE(Log().empty());
  }
}

TEST_F(CdListTest, SelectionIsLogged) {
  WriteList(20, 20);
  Run("4\r");
  std::vector<std::string> log = Log();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("* 12-22-2026 10:00:00 KELD v1.53, Selected CD: CD NAME 04",
            log[0]);
}

struct BlacklistCase {
  const char* name;
  const char* dirFile;   // of CD 3
  const char* listName;  // the blacklist file written
  const char* contents;
  int blacklisted;
};

TEST_F(CdListTest, BlacklistedCallerGetsNoCd) {
  const std::string longLine(5000, 'Z');
  const BlacklistCase cases[] = {
      {"blanks around the name", "CD03.DAT", "CD03.BL",
       "SOMEONE ELSE\r\n   JOHN DOE   \r\n", 1},
      {"other letter case", "CD03.DAT", "CD03.BL", "John Doe\r\njohn doe\r\n",
       0},
      {"dirFile without a dot", "CD03", "CD03.BL", "JOHN DOE", 1},
      {"cut at the first dot", "CD03.X.DAT", "CD03.BL", "JOHN DOE\r\n", 1},
      {"a longer name", "CD03.DAT", "CD03.BL", "JOHN DOE JR\r\n", 0},
      {"another CD's list", "CD03.DAT", "CD04.BL", "JOHN DOE\r\n", 0},
  };
  for (const BlacklistCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string list = CdList(20);
    size_t at = list.find("CD03.DAT");
    list.replace(at, 8, c.dirFile);
    dir().Write("CDLIST.CFG", list);
    App(door).settings.cdCount = 20;
    dir().Write(c.listName, longLine + "\r\n" + c.contents);
    App(door).selectedCd = 7;
    Run("3\r");
    EXPECT_EQ(c.blacklisted, App(door).blacklisted);
    std::vector<std::string> log = Log();
    ASSERT_EQ(1u, log.size());
    if (c.blacklisted) {
      EXPECT_EQ(0, App(door).selectedCd);
      EXPECT_NE(std::string::npos,
                Sent().find("You Have Not Access to CD NAME 03"));
      EXPECT_EQ(std::string::npos, Sent().find("Selected CD is:"));
      EXPECT_EQ(
          "! 12-22-2026 10:00:03 KELD v1.53, On BlackList for: "
          "CD NAME 03",
          log[0]);
    } else {
      EXPECT_EQ(3, App(door).selectedCd);
      EXPECT_EQ(std::string::npos, Sent().find("You Have Not Access"));
      EXPECT_EQ("* 12-22-2026 10:00:00 KELD v1.53, Selected CD: CD NAME 03",
                log[0]);
    }
  }
}

TEST_F(CdListTest, CheckBlacklistWithoutAList) {
  App(door).cd.dirFile = "CD09.DAT";
  App(door).blacklisted = 1;
  CheckBlacklist(door);
  EXPECT_EQ(0, App(door).blacklisted);
  EXPECT_EQ("", keld::Sent(door));
}

struct RequestCase {
  const char* name;
  const char* keys;
  int selected;
  const char* logLine;  // "" for none
  const char* text;     // shown at the end
};

TEST_F(CdListTest, RequestModeRefusesOnLineCds) {
  const RequestCase cases[] = {
      {"another number at once", "1\r2\r", 2,
       "* 12-22-2026 10:00:03 KELD v1.53, OLR Selected CD: CD NAME 02",
       "Selected CD is: < 2> CD NAME 02"},
      // The refusal forgets the CD chosen before the screen.
      {"then M", "3\rM\r", 0, "", "Selected CD is: None."},
      {"then above the count", "3\r50\r", 0, "", "Selected CD is: None."},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteList(20, 20);
    App(door).requestMode = 1;
    App(door).selectedCd = 6;
    Run(c.keys);
    EXPECT_EQ(c.selected, App(door).selectedCd);
    const std::string sent = Sent();
    EXPECT_NE(std::string::npos,
              sent.find("Selected CD is: On-Line. Try again with Off-Line "
                        "CD..."));
    EXPECT_NE(std::string::npos, sent.find(c.text));
    // Asked again without redrawing the list.
    EXPECT_EQ(sent.find("CD NAME 20"), sent.rfind("CD NAME 20"));
    std::vector<std::string> log = Log();
    if (*c.logLine) {
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(c.logLine, log[0]);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
}

TEST_F(CdListTest, EntriesBeyondTheCountAreNeverShown) {
  WriteList(25, 20);
  Run("\r\r9\r");
  ExpectPages({Page(1, 20)});
  // The list drawn again brings its "<End of List>" again.
  EXPECT_EQ(kEndOfList, RowPart(22, 63, 13));
  EXPECT_NE(std::string::npos, Sent().find(kMoreSelect));
  EXPECT_EQ(std::string::npos, Sent().find("CD NAME 21"));
  EXPECT_EQ(9, App(door).selectedCd);
}

TEST_F(CdListTest, ListShorterThanItsCountEndsAtOnce) {
  WriteList(10, 20);
  App(door).selectedCd = 4;
  // No key is queued: a question would wait for the keyboard time-out.
  SelectCd(door);
  EXPECT_EQ(0, App(door).selectedCd);
  ExpectPages({{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, -1, -1, -1, -1,
                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}});
  EXPECT_EQ(std::string::npos, Sent().find("Selected CD is"));
  EXPECT_TRUE(Log().empty());
}

TEST_F(CdListTest, LastLineWithoutItsLineEnd) {
  std::string list = CdList(3);
  list.resize(list.size() - 3);  // ",\r\n" of the last line
  dir().Write("CDLIST.CFG", list);
  App(door).settings.cdCount = 3;
  Run("3\r");
  EXPECT_EQ(CdPlaceText(3), RowPart(6, 6, 32));
  EXPECT_EQ(3, App(door).selectedCd);
  EXPECT_EQ(CdName(3), App(door).cd.name);
}

TEST_F(CdListTest, MissingListIsAnError) {
  App(door).settings.cdCount = 3;
  try {
    SelectCd(door);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(53, e.number);
  }
}

TEST_F(CdListTest, NodeListWhenDrivesAreChecked) {
  // The node's list names CD 2 on-line; the master list says off-line.
  dir().Write("CDLIST.CFG", CdList(3));
  std::string nodeList = CdList(3);
  nodeList.replace(nodeList.find("#:\\,RL"), 6, "E:\\,DL");
  dir().Write("NODE01/CDLIST.CFG", nodeList);
  App(door).settings.cdCount = 3;
  App(door).settings.checkDrives = 1;
  App(door).cdListFile = dir().path + "\\NODE01\\CDLIST.CFG";
  Run("2\r");
  EXPECT_EQ(
      "\x10"
      "002",
      RowPart(5, 6, 4));
  EXPECT_EQ(2, App(door).selectedCd);
  EXPECT_EQ("E:\\", App(door).cd.drivePath);
  EXPECT_EQ("DL", App(door).cd.state);
}

// A board of no CD shows the same empty list whether the drives are
// checked at log-in (the node's list, made by the check) or not (the
// master list as the sysop wrote it).
TEST_F(CdListTest, NoCdShowsAnEmptyListWithOrWithoutTheDriveCheck) {
  std::vector<std::string> screens[2];
  for (int check = 0; check <= 1; ++check) {
    SCOPED_TRACE(check);
    TearDown();
    SetUp();
    dir().Write("CDLIST.CFG", "");
    dir().MakeDir("NODE01");
    App(door).settings.cdCount = 0;
    App(door).settings.driveCount = 0;
    App(door).settings.checkDrives = check;
    App(door).selectedCd = 4;
    BuildCdList(door);
    EXPECT_EQ(dir().path + (check ? "\\NODE01\\CDLIST.CFG" : "\\CDLIST.CFG"),
              App(door).cdListFile);
    SelectCd(door);
    EXPECT_EQ(0, App(door).selectedCd);
    for (int row = 1; row <= 24; ++row) screens[check].push_back(Row(row));
    EXPECT_EQ(kPictureRow, Row(4));
    EXPECT_TRUE(Log().empty());
  }
  EXPECT_EQ(screens[0], screens[1]);
}

TEST(FindNthCharTest, Positions) {
  struct Case {
    const char* text;
    char ch;
    int n;
    int position;
  };
  const Case cases[] = {
      {"CD01.DAT", '.', 1, 5}, {"CD01", '.', 1, 5}, {"A.B.C", '.', 2, 4},
      {"A.B.C", '.', 3, 6},    {"", '.', 1, 1},     {".X", '.', 1, 1},
      {"A,B,,C", ',', 3, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.position, FindNthChar(c.text, c.ch, c.n)) << c.text;
}

}  // namespace
}  // namespace keld
