#include "door/app/text_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/browser.h"
#include "door/app/door_state.h"
#include "door/app/tag_list.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/local_screen.h"
#include "door/framework/serial_port.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// Name 12, size 7 and date 8, each followed by two blanks, put the description at offset 33. With
// a name that starts the line, a description of 3 characters is enough to reach the 36 below which
// the search passes a line over.
std::string ListLine(const std::string& name, long size,
                     const std::string& description) {
  char sizeText[16];
  std::snprintf(sizeText, sizeof sizeText, "%7ld", size);
  return FixedWidth(name, 12) + "  " + sizeText + "  01-02-95  " + description;
}

// `count` archives PREFIXnn.ZIP and, after each, a line that does not
// match.
std::vector<std::string> Archives(const std::string& prefix, int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) {
    // The prefix GAME and number 1 give GAME01.ZIP, 10 characters, which fits the name field of
    // 12.
    char name[16];
    std::snprintf(name, sizeof name, "%s%02d.ZIP", prefix.c_str(), n);
    lines.push_back(ListLine(name, 1000, "An archive with a long description"));
    // Long enough to be examined but without "ZIP" in it, so a list made here ends with a line
    // that is no result, which decides whether the closing "Sorry" text appears.
    lines.push_back(
        ListLine("README.TXT", 50, "Read this before anything else"));
  }
  return lines;
}

// Both texts are without colour codes, as they are looked up in what Sent() returns; kSorry stops
// just before the searched text.
constexpr char kSorry[] = "Sorry, seems to be No or No More ";
constexpr char kEnd[] = "<End of Search>";

// Home with C: mapped to it and D: to its disc, a CD with the two
// directories GAMES and UTILS whose lists lie in C:\LISTS.
struct TextSearchTest : ::testing::Test {
  void SetUp() override {
    // Door and directory are made anew here rather than only in the constructor, because LineRules
    // calls SetUp again for each of its cases.
    door = Door();
    home = std::make_unique<TestDir>();
    MakeTestDoor(door, /*remote=*/true, 1);
    door.fw.displayNoAbort = 1;
    door.homeDir = door.host.homeDir = home->path;
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    savedDir = buffer;
    ASSERT_EQ(chdir(home->path.c_str()), 0);
    home->Write("HOST.CFG",
                "C=" + home->path + "\nD=" + home->At("disc") + "\n");
    ASSERT_TRUE(LoadHostSettings(home->path, door.host, nullptr));
    home->MakeDir("NODE01");
    home->Write("FILEDESC.ANS", "\x1b[2JFILE LIST\r\n");
    // The header is one item and each directory adds three, so 7 items give (7 - 1) / 3 = 2
    // directories. The header's last part names the directory that holds the lists.
    home->Write("CD01.DAT",
                "TEST CD*CD*12345*C:\\LISTS\r\n"
                "GAMES.LST,GAMES,Games\r\nUTILS.LST,UTILS,Utilities\r\n");
    DoorState& app = App(door);
    app.settings.homeDir = home->path;
    app.settings.cdCount = 1;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERROR.LOG";
    app.settings.byteAllowance = 10000000;
    app.nodeDir = "\\NODE01";
    app.selectedCd = 1;
    app.cd = CdEntry{"D:\\", "DL", "TEST CD", "CD01.DAT", "", ""};
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  void WriteList(const std::string& name,
                 const std::vector<std::string>& lines) {
    std::string data;
    for (const std::string& line : lines) data += line + "\r\n";
    home->Write("LISTS/" + name, data);
  }

  // Returns false when the door ended the program, while a RuntimeError passes through to the
  // test. The fixture's own Sent hides the function of that name, hence the keld:: in front.
  // Earlier output is dropped first, so each call is judged by its own.
  bool Search(const std::string& keys) {
    keld::Sent(door).clear();
    InjectLocalKeys(door.console, keys);
    try {
      TextSearch(door);
    } catch (const ProgramEnd&) {
      return false;
    }
    // A key left over means the search asked for input fewer times than the test expected.
    EXPECT_TRUE(door.console.keys.empty()) << "keys left over";
    EXPECT_EQ(0, App(door).searchResults);
    return true;
  }

  std::string Row(int row) const { return ScreenRowText(door.screen, row); }
  std::string Sent() const { return PlainText(keld::Sent(door)); }

  // The line is taken apart by PageEntryFromLine, as the search does it, so what gets compared is
  // the placing of the fields and not the parsing. The letter stands directly before the size.
  static std::string PageRow(const std::string& line, char letter) {
    const PageEntry e = PageEntryFromLine(line);
    return e.name + " " + letter + e.sizeText + "  " + e.dateText + "  " +
           e.description + " ";
  }
  // The rows 4-17 show these lines with letters from A, then blanks.
  void ExpectPage(const std::vector<std::string>& lines) {
    for (int row = 4; row <= 17; ++row) {
      const size_t i = static_cast<size_t>(row - 4);
      EXPECT_EQ(i < lines.size() ? PageRow(lines[i], static_cast<char>('A' + i))
                                 : std::string(80, ' '),
                Row(row))
          << "row " << row;
    }
  }

  std::unique_ptr<TestDir> home;
  Door door;
  std::string savedDir;
};

// The matching lines of Archives(prefix, count), in order.
std::vector<std::string> Matches(const std::string& prefix, int count) {
  std::vector<std::string> all = Archives(prefix, count), matches;
  // Archives puts a match at each even index and its README.TXT line after it.
  for (size_t i = 0; i < all.size(); i += 2) matches.push_back(all[i]);
  return matches;
}

TEST_F(TextSearchTest, ZipMatchesFileNames) {
  WriteList("GAMES.LST",
            {ListLine("game.zip", 1000, "A game for the whole family"),
             ListLine("README.TXT", 50, "Read this before anything else")});
  WriteList("UTILS.LST",
            {ListLine("TOOL.ZIP", 2000, "Tools for every day of the week")});
  // Typed in lower case; the one page of results, then Enter.
  ASSERT_TRUE(Search("zip\r\r"));
  ExpectPage({ListLine("game.zip", 1000, "A game for the whole family"),
              ListLine("TOOL.ZIP", 2000, "Tools for every day of the week")});
  const std::string sent = Sent();
  EXPECT_EQ(1u, Occurrences(sent, kEnd));
  // NumberText puts a blank before a positive number, hence "< 2>".
  EXPECT_NE(std::string::npos, sent.find("Files found: < 2> "));
  EXPECT_NE(std::string::npos, sent.find("< 2>"));
  // The last line examined was a result: no "No More" text.
  EXPECT_EQ(std::string::npos, sent.find(kSorry));
}

TEST_F(TextSearchTest, FifteenMatches) {
  WriteList("GAMES.LST", Archives("GAME", 10));
  WriteList("UTILS.LST", Archives("UTIL", 5));
  // The first page holds all 10 of GAME and UTIL01 to UTIL04; UTIL05 is left for a second page,
  // where the letters start at A again.
  std::vector<std::string> first = Matches("GAME", 10);
  const std::vector<std::string> utils = Matches("UTIL", 5);
  first.insert(first.end(), utils.begin(), utils.begin() + 4);

  struct Case {
    const char* name;
    const char* keys;
    std::vector<std::string> page;
    size_t ends;
  };
  // M leaves at once, so the end text is never reached. B does not page back: it goes on like
  // Enter to the page with the one left-over result.
  const Case cases[] = {
      {"M on the first page", "ZIP\rM\r", first, 0},
      {"the last one on a page of its own", "ZIP\r\r\r", {utils[4]}, 1},
      {"B goes on with the search", "ZIP\rB\r\r", {utils[4]}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Search(c.keys));
    ExpectPage(c.page);
    EXPECT_EQ(c.ends, Occurrences(Sent(), kEnd));
    EXPECT_NE(std::string::npos, Sent().find("Files found: < 14> "));
  }
}

// An ANSI caller's running counts come as the page's last value, and of
// that only what changed: his screen is the sysop's, in a fraction of the
// redraws.
TEST_F(TextSearchTest, TheCallerGetsEachPagesLastCounts) {
  WriteList("GAMES.LST", Archives("GAME", 10));
  WriteList("UTILS.LST", Archives("UTIL", 5));
  TheTestLine(door).modelsScreen = true;
  ASSERT_TRUE(Search("ZIP\r\r\r"));
  FlushCallerOutput(door);  // what the model owes, as the next wait sends it
  ExpectPage({Matches("UTIL", 5)[4]});
  EXPECT_EQ(1u, Occurrences(Sent(), "Files found:"))
      << "drawn once, not once a match";
  // The bytes sent are played into a second screen, which must end up equal to the sysop's in text
  // and, where a character shows, in colour.
  LocalScreen caller;
  InitLocalScreen(caller);
  ScreenWrite(caller, 1, keld::Sent(door));
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(Row(row), ScreenRowText(caller, row)) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      // The colour of a blank cell is not compared, so the two screens may differ there.
      if (ScreenCharAt(caller, row, column) == ' ') continue;
      EXPECT_EQ(ScreenAttrAt(door.screen, row, column),
                ScreenAttrAt(caller, row, column))
          << row << "," << column;
    }
  }
}

// The page is shown as soon as it is full and the count goes back to 0. The README.TXT line after
// UTIL04 is then examined without a match, so the search closes with "Sorry" and not with the end
// text.
TEST_F(TextSearchTest, ExactlyFourteenMatches) {
  WriteList("GAMES.LST", Archives("GAME", 10));
  WriteList("UTILS.LST", Archives("UTIL", 4));
  std::vector<std::string> page = Matches("GAME", 10);
  for (const std::string& line : Matches("UTIL", 4)) page.push_back(line);
  ASSERT_TRUE(Search("ZIP\r\r"));
  ExpectPage(page);
  const std::string sent = Sent();
  EXPECT_EQ(0u, Occurrences(sent, kEnd));
  EXPECT_NE(std::string::npos,
            sent.find("Sorry, seems to be No or No More ZIP here..."));
}

TEST_F(TextSearchTest, TagOnAResultPageTakesTheResultsDirectory) {
  WriteList("GAMES.LST", Archives("GAME", 10));
  WriteList("UTILS.LST", Archives("UTIL", 5));
  // A is from GAMES, K (the eleventh) from UTILS.
  ASSERT_TRUE(Search("ZIP\rT\rA\rT\rK\rM\r"));
  ASSERT_EQ(2, TagCount(door));
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 1, file));
  EXPECT_EQ(FixedWidth("D:\\GAMES", 30), file.dirPath);
  EXPECT_EQ("GAME01.ZIP  ", file.name);
  ASSERT_TRUE(ReadTaggedFile(door, 2, file));
  EXPECT_EQ(FixedWidth("D:\\UTILS", 30), file.dirPath);
  EXPECT_EQ("UTIL01.ZIP  ", file.name);
  // K is on row 4 + 10 = 14, and index 13 follows the 12 characters of name and one blank. A
  // tagged file shows "<" there instead of its letter.
  EXPECT_EQ("<", Row(14).substr(13, 1));
}

TEST_F(TextSearchTest, LineRules) {
  // 33 blanks line the text up with the descriptions, and its 45 characters are more than the 36
  // needed, so its length never decides a case.
  const std::string continuation =
      std::string(33, ' ') + "with ZIP support and a long text that runs on";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* text;
    std::vector<std::string> results;
  };
  // Continuation lines are skipped first and short lines after them, without looking for
  // continuations again. That is why the same continuation is passed over after GAME.EXE but
  // examined after the short TOOLS.EXE.
  const Case cases[] = {
      {"a continuation line is passed over",
       {ListLine("GAME.EXE", 1000, "A game that is long enough"), continuation},
       "ZIP\r",
       {}},
      {"a short line is passed over",
       {"SHORT.ZIP      1000", ListLine("GAME.EXE", 1000, "A game, long")},
       "ZIP\r",
       {}},
      {"a continuation after a short line is examined",
       {"TOOLS.EXE", continuation},
       "ZIP\r",
       {continuation}},
      {"size and date count",
       {ListLine("GAME.EXE", 1000, "A game, long")},
       "02-95\r",
       {ListLine("GAME.EXE", 1000, "A game, long")}},
      {"letter case is ignored",
       {ListLine("GAME.EXE", 1000, "Has a zip inside it")},
       "ZIP\r",
       {ListLine("GAME.EXE", 1000, "Has a zip inside it")}},
      {"empty lines and a list ending in a continuation",
       {"", ListLine("GAME.ZIP", 1000, "A game, long"), continuation},
       "ZIP\r",
       {ListLine("GAME.ZIP", 1000, "A game, long")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown leaves the old directory before SetUp replaces it with a new one.
    TearDown();
    SetUp();
    WriteList("GAMES.LST", c.lines);
    // Empty but present, since a list that cannot be found would end the search with an error.
    WriteList("UTILS.LST", {});
    // Only a result page asks for another key; a second Enter without results would stay in the
    // queue and fail the check in Search.
    const std::string keys =
        std::string(c.text) + (c.results.empty() ? "" : "\r");
    ASSERT_TRUE(Search(keys));
    if (c.results.empty()) {
      EXPECT_NE(std::string::npos, Sent().find(kSorry));
    } else {
      ExpectPage(c.results);
      EXPECT_EQ(1u, Occurrences(Sent(), kEnd));
    }
  }
}

TEST_F(TextSearchTest, EmptyAnswerOpensNothing) {
  // Reading the directories would raise an error for this name, so a normal return shows that an
  // empty text ends the search before that.
  App(door).cd.dirFile = "MISSING.DAT";
  ASSERT_TRUE(Search("\r"));
  EXPECT_EQ(std::string::npos, Sent().find(kSorry));
  EXPECT_NE(std::string::npos,
            Sent().find("Enter TEXT <Max. 8 Char> to Search"));
}

TEST_F(TextSearchTest, KeysOutsideTheSetAreNotTaken) {
  const std::string line = ListLine("GAME.ZIP", 1000, "A game for the family");
  WriteList("GAMES.LST", {line});
  WriteList("UTILS.LST", {});
  // "@", blanks and "*" are no search characters; at most 8 are taken, so
  // the text is "GAME.ZIP".
  ASSERT_TRUE(Search(" @*GAME.ZIPXYZ\r\r"));
  ExpectPage({line});
  // Characters after the eighth are not echoed to the caller either.
  EXPECT_EQ(std::string::npos, Sent().find("XYZ"));
}

// A list named in another letter case than on the disc is found all the
// same; a Ctrl-Z ends a list's text, and a lone CR ends a line.
TEST_F(TextSearchTest, ListNamesAndTextEnds) {
  home->Write("CD01.DAT",
              "TEST CD*CD*12345*C:\\LISTS\r\n"
              "games.lst,GAMES,Games\r\nUTILS.LST,UTILS,Utilities\r\n");
  const std::string first = ListLine("GAME01.ZIP", 1000, "A game, long enough");
  const std::string second = ListLine("GAME02.ZIP", 1000, "Another game here");
  const std::string hidden = ListLine("GAME03.ZIP", 1000, "Behind the end");
  // The lone CR parts the first two lines, and the third stands behind the Ctrl-Z, where the
  // list's text is cut off.
  home->Write("LISTS/GAMES.LST",
              first + "\r" + second + "\r\n\x1a" + hidden + "\r\n");
  WriteList("UTILS.LST", {});
  ASSERT_TRUE(Search("ZIP\r\r"));
  ExpectPage({first, second});
  EXPECT_EQ(std::string::npos, Sent().find("GAME03"));
}

TEST_F(TextSearchTest, MissingListFileIsAnError) {
  // UTILS.LST is not written. GAMES.LST gives one result, but the second list is opened before any
  // page is shown, so the error leaves Search before its own checks and the last Enter is never
  // used.
  WriteList("GAMES.LST", Archives("GAME", 1));
  int error = 0;
  try {
    Search("ZIP\r\r");
  } catch (const RuntimeError& e) {
    error = e.number;
  }
  // 53 is the number of the "File not found" error.
  EXPECT_EQ(53, error);
}

}  // namespace
}  // namespace keld
