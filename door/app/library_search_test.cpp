#include "door/app/library_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/listindex/library_index.h"
#include "common/listindex/library_walk.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/browser.h"
#include "door/app/catalogue.h"
#include "door/app/cd_list.h"
#include "door/app/door_state.h"
#include "door/app/tag_list.h"
#include "door/app/text_search.h"
#include "door/app/toolbox.h"
#include "door/framework/local_console.h"
#include "door/framework/local_screen.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

std::string Line(const std::string& name, const std::string& description) {
  return FixedWidth(name, 12) + "     1000  01-02-95  " + description + "\r\n";
}

// Three CDs: One on-line, Two off-line, Three on-line but with the caller
// on its blacklist; each has one GAME file.
struct SearchEveryCdTest : ::testing::Test {
  void SetUp() override {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    savedDir = buffer;
    ASSERT_EQ(0, chdir(home.path.c_str()));
    MakeTestDoor(door, /*remote=*/true, 1);
    door.fw.displayNoAbort = 1;
    door.homeDir = home.path;
    home.Write("HOST.CFG", "C=" + home.path + "\nD=" + home.At("disc") +
                               "\nSEARCHALL=yes\n");
    ASSERT_TRUE(LoadHostSettings(home.path, door.host, nullptr));
    home.MakeDir("NODE01");
    home.Write("FILEDESC.ANS", "\x1b[2JFILE LIST\r\n");
    home.Write("FILEREQ.ANS", "\x1b[2JREQUEST LIST\r\n");
    home.Write("CDLIST.CFG",
               "D:\\,DL,One,CD01.DAT,,\r\n#:\\,RL,Two,CD02.DAT,,\r\n"
               "D:\\,DL,Three,CD03.DAT,,\r\n");
    home.Write("CD01.DAT", "One*CD*1*C:\\LISTS\r\nA.LST,GAMES,Games\r\n");
    home.Write("CD02.DAT", "Two*CD*2*C:\\LISTS\r\nB.LST,TEXT\\OLD,Text\r\n");
    home.Write("CD03.DAT", "Three*CD*3*C:\\LISTS\r\nC.LST,MORE,More\r\n");
    home.Write("CD03.BL", "  JOHN DOE  \r\n");
    home.Write("LISTS/A.LST", Line("GAME1.ZIP", "The first game of the lot") +
                                  Line("README.TXT", "Nothing to look for"));
    home.Write("LISTS/B.LST", Line("GAME2.ZIP", "The second game, off-line"));
    home.Write("LISTS/C.LST", Line("GAME3.ZIP", "The third game, not shown"));
    home.Write("disc/GAMES/GAME1.ZIP", "zip");
    DoorState& app = App(door);
    app.settings.homeDir = home.path;
    app.settings.cdCount = 3;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERROR.LOG";
    app.settings.byteAllowance = 10000000;
    app.settings.requestLevel = 10;
    door.caller.securityLevel = 20;
    app.cdListFile = home.path + "\\CDLIST.CFG";
    app.nodeDir = "\\NODE01";
    app.selectedCd = 1;
    app.cd = CdEntry{"D:\\", "DL", "One", "CD01.DAT", "", ""};
    app.callerCode = CallerCode(door.caller.userName);
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  void BuildIndex() {
    const LibraryCatalogue c =
        ReadLibraryCatalogue(door.host, home.At("CDLIST.CFG"), 3);
    LibraryIndex index;
    ASSERT_TRUE(
        OpenLibraryIndex(index, home.At(kLibraryIndexFile), true, nullptr));
    IndexUpdateResult r;
    ASSERT_TRUE(UpdateLibraryIndex(index, door.host, c.lists, {}, r, nullptr));
    ASSERT_EQ(3, r.listsIndexed);
  }

  void Search(const std::string& keys) {
    Sent(door).clear();
    InjectLocalKeys(door.console, keys);
    try {
      TextSearch(door);
    } catch (const ProgramEnd&) {
      ADD_FAILURE() << "the call ended";
    }
    EXPECT_TRUE(door.console.keys.empty()) << "keys left over";
    EXPECT_EQ(0, App(door).searchResults);
  }
  std::string ErrorLog() {
    std::string log;
    ReadWholeFile(home.At("ERROR01.LOG"), log);
    return log;
  }

  TestDir home;
  Door door;
  std::string savedDir;
};

// "*GAME": One's page (tag its file), then Two's (request its file);
// Three is left out.  The request list is filed as a request pass files
// it, and forgets the CD.
struct SearchEveryCdWays : SearchEveryCdTest,
                           ::testing::WithParamInterface<bool> {};

TEST_P(SearchEveryCdWays, TagsOnLineAndRequestsOffLine) {
  {
    const bool indexed = GetParam();
    if (indexed) BuildIndex();
    Search("*game\rT\rA\r\rT\rA\r\r");
    const std::string sent = PlainText(Sent(door));
    EXPECT_NE(std::string::npos, sent.find("<CD 001> One"));
    EXPECT_NE(std::string::npos, sent.find("<CD 002> Two"));
    EXPECT_EQ(std::string::npos, sent.find("GAME3.ZIP"));
    EXPECT_NE(std::string::npos, sent.find("TEXT\\OLD"));
    ASSERT_EQ(1, TagCount(door));
    TaggedFile file;
    ASSERT_TRUE(ReadTaggedFile(door, 1, file));
    EXPECT_EQ(FixedWidth("D:\\GAMES", 30), file.dirPath);
    EXPECT_EQ("GAME1.ZIP   ", file.name);
    std::string requests;
    ASSERT_TRUE(
        ReadWholeFile(home.At(App(door).callerCode + ".OLR"), requests));
    EXPECT_NE(std::string::npos, requests.find("Two")) << requests;
    EXPECT_NE(std::string::npos, requests.find("#:\\TEXT\\OLD")) << requests;
    EXPECT_NE(std::string::npos, requests.find("GAME2.ZIP")) << requests;
    std::string filed;
    ASSERT_TRUE(ReadWholeFile(home.At("USEROFRL.DAT"), filed));
    EXPECT_NE(std::string::npos, filed.find(App(door).callerCode + ".OLR"));
    EXPECT_EQ(0, App(door).selectedCd);
    EXPECT_EQ(indexed, ErrorLog().find("scanned") == std::string::npos)
        << ErrorLog();
  }
}
INSTANTIATE_TEST_SUITE_P(IndexOrScan, SearchEveryCdWays, ::testing::Bool());

// What the caller's request files are when the search of every CD meets
// its first off-line page, and what the off-line entry's questions then
// lead to: GAME2.ZIP of the off-line CD Two requested or not, the old
// request kept or replaced, waiting files declined (and deleted) first.
struct RequestEntryCase {
  const char* name;
  bool pending, waiting, locked;
  const char* keys;  // after "*GAME2\r"
  const char* shown;
  bool requested;  // GAME2.ZIP in the caller's request list
  bool oldKept;    // OLD.ZIP still in it
};

TEST_F(SearchEveryCdTest, RequestsFollowTheOffLineEntrysQuestions) {
  BuildIndex();
  const RequestEntryCase cases[] = {
      {"nothing pending or waiting: no question", false, false, false,
       "T\rA\r\r", "<CD 002> Two", true, false},
      {"old request kept", true, false, false, "E\rT\r",
       "Your Old Request still waiting. <E>xit or Delete Old & Make <N>ew "
       "Request ? ",
       false, true},
      {"old request replaced", true, false, false, "N\rT\rA\r\r",
       "Sorry, there are No Files waiting for you...", true, false},
      {"waiting files declined, then a request", false, true, false,
       "N\rT\rA\r\r",
       "OK, in that case, wait until DELETING Requested Files...", true, false},
      {"request files locked", false, false, true, "T\r",
       "Try Latter, Processing Data on other Node...", false, false},
  };
  DoorState& app = App(door);
  const std::string list = home.At(app.callerCode + ".OLR");
  const std::string waiting = home.At(app.callerCode + ".OK");
  for (const RequestEntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"USEROFRL.DAT", "WAITREQF.DAT", "MUOL.LOK"})
      unlink(home.At(f).c_str());
    unlink(list.c_str());
    unlink(waiting.c_str());
    if (c.pending) {
      home.Write(app.callerCode + ".OLR",
                 "1,One,D:\\GAMES\\OLD.ZIP,12-20-2026\r\n");
      home.Write("USEROFRL.DAT",
                 app.callerCode + ".OLR,JOHN DOE,12-20-2026\r\n");
    }
    const std::string delivered =
        home.Write(app.callerCode + "/READY.ZIP", "ready");
    if (c.waiting) {
      home.Write(app.callerCode + ".OK",
                 home.path + "/" + app.callerCode + "/READY.ZIP\r\n");
      home.Write("WAITREQF.DAT",
                 "JOHN DOE," + app.callerCode + ".OK,12-21-2026\r\n");
    }
    if (c.locked) home.Write("MUOL.LOK", "");
    app.selectedCd = 1;
    Search(std::string("*GAME2\r") + c.keys);
    const std::string sent = PlainText(Sent(door));
    EXPECT_NE(std::string::npos, sent.find(c.shown)) << sent;
    EXPECT_EQ(c.pending, sent.find("Old Request") != std::string::npos);
    EXPECT_EQ(!c.requested,
              sent.find("Sorry, Selected CD is Off-Line") != std::string::npos);
    std::string requests;
    ReadWholeFile(list, requests);
    EXPECT_EQ(c.requested, requests.find("GAME2.ZIP") != std::string::npos)
        << requests;
    EXPECT_EQ(c.oldKept, requests.find("OLD.ZIP") != std::string::npos)
        << requests;
    std::string filed;
    ReadWholeFile(home.At("USEROFRL.DAT"), filed);
    EXPECT_EQ(c.requested || c.oldKept ? 1u : 0u, SplitLines(filed).size())
        << filed;
    EXPECT_EQ(c.waiting, !HostFileExists(delivered)) << "declined: deleted";
    EXPECT_FALSE(HostFileExists(waiting));
  }
}

// Below the request level an off-line CD's page is what it is when the CD
// is picked by hand: no requests, and no question is asked.
TEST_F(SearchEveryCdTest, NoRequestsWhereARequestPassWouldRefuse) {
  BuildIndex();
  door.caller.securityLevel = 5;
  Search("*GAME2\rT\r");
  EXPECT_NE(std::string::npos,
            PlainText(Sent(door)).find("Sorry, Selected CD is Off-Line"));
  EXPECT_FALSE(HostFileExists(home.At(App(door).callerCode + ".OLR")));
  EXPECT_EQ(1, App(door).selectedCd) << "the CD picked before stays";
}

// With no CD selected the prompt offers every CD and needs no "*"; the
// caller still may type one.  No CD is selected afterwards either.
TEST_F(SearchEveryCdTest, WithoutACdEveryCdIsSearched) {
  BuildIndex();
  for (const char* keys : {"game\r\r\r", "*game\r\r\r"}) {
    App(door).selectedCd = 0;
    Search(keys);
    const std::string sent = PlainText(Sent(door));
    EXPECT_NE(std::string::npos,
              sent.find("Enter TEXT <Max. 8 Char> to Search All CDs, <Enter "
                        "for Abort>:"))
        << keys;
    EXPECT_NE(std::string::npos, sent.find("<CD 001> One")) << keys;
    EXPECT_NE(std::string::npos, sent.find("GAME1.ZIP")) << keys;
    EXPECT_NE(std::string::npos, sent.find("<CD 002> Two")) << keys;
    EXPECT_NE(std::string::npos, sent.find("GAME2.ZIP")) << keys;
    EXPECT_EQ(0, App(door).selectedCd) << keys;
  }
}

// The blacklist of each CD, by the CD list screen's own check: CD Three's
// blacklist in many shapes, Three's page shown exactly when picking the
// CD by hand lets the caller in.
TEST_F(SearchEveryCdTest, BlacklistsHoldAsWhenTheCdIsPickedByHand) {
  BuildIndex();
  struct Case {
    const char* name;
    const char* dirFile;  // CD Three's directory file
    const char* blFile;   // its blacklist's name on disk
    std::string blacklist;
    bool blacklisted;
  };
  const std::string big(2 << 20, 'x');
  const Case cases[] = {
      {"blanks around the name", "CD03.DAT", "CD03.BL", "  JOHN DOE  \r\n",
       true},
      {"other letter case", "CD03.DAT", "CD03.BL", "john doe\r\n", false},
      {"last line without its end", "CD03.DAT", "CD03.BL",
       "SOMEONE\r\nJOHN DOE", true},
      {"LF line ends", "CD03.DAT", "CD03.BL", "SOMEONE\nJOHN DOE\n", true},
      {"the name cut in two", "CD03.DAT", "CD03.BL", "JOHN\r\nDOE\r\n", false},
      {"after 2 MB of other lines", "CD03.DAT", "CD03.BL",
       big + "\r\nJOHN DOE\r\n", true},
      {"blacklist named in lower case", "CD03.DAT", "cd03.bl", "JOHN DOE\r\n",
       true},
      {"stem before the first dot", "CD03.X.DAT", "CD03.BL", "JOHN DOE\r\n",
       true},
      {"directory file without a dot", "CD03", "CD03.BL", "JOHN DOE\r\n", true},
      {"another CD's blacklist", "CD03.DAT", "CD0.BL", "JOHN DOE\r\n", false},
      {"no blacklist", "CD03.DAT", "", "", false},
  };
  const std::string three = home.At("CD03.DAT");
  std::string header;
  ReadWholeFile(three, header);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"CD03.BL", "cd03.bl", "CD0.BL", "CD03.X.DAT", "CD03"})
      unlink(home.At(f).c_str());
    home.Write(c.dirFile, header);
    if (*c.blFile) home.Write(c.blFile, c.blacklist);
    home.Write("CDLIST.CFG",
               std::string("D:\\,DL,One,CD01.DAT,,\r\n#:\\,RL,Two,CD02.DAT,,"
                           "\r\nD:\\,DL,Three,") +
                   c.dirFile + ",,\r\n");
    // By hand: the CD list's check of the chosen CD.
    DoorState& app = App(door);
    const CdEntry saved = app.cd;
    app.cd = CdEntry{"D:\\", "DL", "Three", c.dirFile, "", ""};
    CheckBlacklist(door);
    EXPECT_EQ(c.blacklisted ? 1 : 0, app.blacklisted);
    app.cd = saved;
    // The search of every CD.
    Search(c.blacklisted ? "*GAME3\r" : "*GAME3\r\r");
    const std::string sent = PlainText(Sent(door));
    EXPECT_EQ(!c.blacklisted, sent.find("GAME3.ZIP") != std::string::npos);
    EXPECT_EQ(std::string::npos, sent.find("You Have Not Access"))
        << "the search leaves the CD out in silence";
  }
}

// The levels: an on-line file is tagged within the allowance of the
// caller's level exactly when the CD's own page tags it, an off-line one
// requested only from the request level on and within the allowance, as
// the off-line entry and the request pass allow.
TEST_F(SearchEveryCdTest, LevelsHoldAsWhenTheCdIsPickedByHand) {
  BuildIndex();
  struct Case {
    int level;
    long allowance;
    bool online;  // GAME1.ZIP of One, else GAME2.ZIP of Two
    bool recorded;
  };
  const Case cases[] = {
      {5, 0, true, false},          {20, 999, true, false},
      {20, 1000, true, true},       {9, 10000000, false, false},
      {10, 999, false, false},      {10, 1000, false, true},
      {255, 10000000, false, true},
  };
  DoorState& app = App(door);
  const std::string requests = home.At(app.callerCode + ".OLR");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.level << " " << c.allowance << " " << c.online);
    door.caller.securityLevel = c.level;
    const CdEntry one{"D:\\", "DL", "One", "CD01.DAT", "", ""};
    const CdEntry two{"#:\\", "DL", "Two", "CD02.DAT", "", ""};
    // By hand: the CD's own page (an off-line CD in a request pass, which
    // "F" lets only the request level start).
    bool byHand = false;
    if (c.online || c.level >= app.settings.requestLevel) {
      unlink(home.At("NODE01/TAGED.LST").c_str());
      unlink(requests.c_str());
      app.settings.byteAllowance = c.allowance;
      app.bytesTagged = 0;
      app.cd = c.online ? one : two;
      app.requestMode = c.online ? 0 : 1;
      InjectLocalKeys(door.console, "T\rA\r\r");
      try {
        BrowseFileList(door, c.online ? "A.LST" : "B.LST",
                       c.online ? "D:\\GAMES" : "#:\\TEXT\\OLD", "x");
      } catch (const ProgramEnd&) {
        ADD_FAILURE() << "the call ended";
      }
      EXPECT_TRUE(door.console.keys.empty());
      byHand = c.online ? TagCount(door) == 1 : HostFileExists(requests);
      app.requestMode = 0;
      app.requestsMade = 0;
    }
    EXPECT_EQ(c.recorded, byHand);
    // The search of every CD.
    unlink(home.At("NODE01/TAGED.LST").c_str());
    unlink(requests.c_str());
    unlink(home.At("USEROFRL.DAT").c_str());
    app.settings.byteAllowance = c.allowance;
    app.bytesTagged = 0;
    app.selectedCd = 1;
    app.cd = one;
    Search(std::string("*") + (c.online ? "GAME1" : "GAME2") +
           (c.recorded || c.online || c.level >= app.settings.requestLevel
                ? "\rT\rA\r\r"
                : "\rT\r"));
    EXPECT_EQ(c.recorded,
              c.online ? TagCount(door) == 1 : HostFileExists(requests));
  }
}

// A CD whose lists lie in its disc image: the index leaves them out, the
// search reads them through the image while it is on-line, finds and tags
// as on any CD, and says nothing about it to the caller or the log.
TEST_F(SearchEveryCdTest, ListsInAnImageAreScannedInSilence) {
  home.Write("image/LISTS/D.LST",
             Line("GAME4.ZIP", "The fourth game of the lot"));
  home.Write("image/FILES/GAME4.ZIP", "zip4");
  ASSERT_TRUE(
      MakeImage(home.At("image"), home.At("four.iso"), ImageKind::kRockRidge));
  home.Write("HOST.CFG", "C=" + home.path + "\nD=" + home.At("disc") + "\nE=" +
                             home.At("four.iso") + "\nSEARCHALL=YES\n");
  ASSERT_TRUE(LoadHostSettings(home.path, door.host, nullptr));
  home.Write("CDLIST.CFG",
             "D:\\,DL,One,CD01.DAT,,\r\n#:\\,RL,Two,CD02.DAT,,\r\n"
             "D:\\,DL,Three,CD03.DAT,,\r\nE:\\,DL,Four,CD04.DAT,,\r\n");
  home.Write("CD04.DAT", "Four*CD*4*E:\\LISTS\r\nD.LST,FILES,Files\r\n");
  App(door).settings.cdCount = 4;
  const LibraryCatalogue c =
      ReadLibraryCatalogue(door.host, home.At("CDLIST.CFG"), 4);
  ASSERT_EQ(4u, c.lists.size());
  EXPECT_TRUE(c.lists[3].inImage);
  {
    LibraryIndex index;
    ASSERT_TRUE(
        OpenLibraryIndex(index, home.At(kLibraryIndexFile), true, nullptr));
    IndexUpdateResult r;
    ASSERT_TRUE(UpdateLibraryIndex(index, door.host, c.lists, {}, r, nullptr));
    EXPECT_EQ(3, r.listsIndexed);
    EXPECT_EQ(1, r.listsUnreadable);
  }
  Search("*game\r\r\rT\rA\r\r");  // One's page, Two's, Four's
  const std::string sent = PlainText(Sent(door));
  EXPECT_NE(std::string::npos, sent.find("<CD 004> Four"));
  EXPECT_NE(std::string::npos, sent.find("GAME4.ZIP"));
  for (const char* word : {"image", "index", "scanned", "cannot"})
    EXPECT_EQ(std::string::npos, sent.find(word)) << word;
  EXPECT_EQ("", ErrorLog());
  TaggedFile file;
  ASSERT_TRUE(ReadTaggedFile(door, 1, file));
  EXPECT_EQ(FixedWidth("E:\\FILES", 30), file.dirPath);
  EXPECT_EQ("GAME4.ZIP   ", file.name);
}

// Without the setting the prompt takes no "*" and asks as it always did.
TEST_F(SearchEveryCdTest, OffTheTextPromptIsAsBefore) {
  home.Write("HOST.CFG", "C=" + home.path + "\n");
  ASSERT_TRUE(LoadHostSettings(home.path, door.host, nullptr));
  EXPECT_FALSE(SearchEveryCdOn(door));
  Search("*\r");
  const std::string sent = PlainText(Sent(door));
  EXPECT_NE(std::string::npos, sent.find("<Max. 8 Char> to Search"));
  EXPECT_EQ(std::string::npos, sent.find("All CDs"));
}

}  // namespace
}  // namespace keld
