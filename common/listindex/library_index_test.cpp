/*
 * Each test compares the library index with the plain scan over a small home directory of real
 * files, the scan being the measure of a right answer. The fixture writes three CDs and their
 * lists, Build fills an index from them, and Hits runs one whole search and returns its matches as
 * strings, so that two ways of searching compare in a single EXPECT_EQ. A null index makes Hits
 * scan. Later tests change a list, kill a writer in mid-transaction, hold the write lock or damage
 * the file, and then check the hits again.
 */
#include "common/listindex/library_index.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/listindex/library_walk.h"
#include "common/listindex/list_lines.h"
#include "common/text/text.h"

namespace keld {
namespace {

// Name, size and date take 12 + 21 = 33 characters, so even the description "Both" makes a line of
// 37, just over the 36 below which a line is not examined.
std::string Line(const std::string& name, const std::string& description) {
  return FixedWidth(name, 12) + "     1000  01-02-95  " + description;
}

// A home with three CDs whose lists lie in C:\LISTS: lines of every kind
// the search tells apart (continuations, short lines, letter case, bytes
// above 127, LF and CR ends, a Ctrl-Z).
struct LibraryIndexTest : ::testing::Test {
  void SetUp() override {
    settings.homeDir = home.path;
    home.Write("HOST.CFG", "C=" + home.path + "\n");
    // The drive mapping must be loaded before a list is looked up: it is what turns C:\LISTS\A.LST
    // into LISTS/A.LST under the home directory.
    ASSERT_TRUE(LoadHostSettings(home.path, settings, nullptr));
    home.Write("CDLIST.CFG",
               "#:\\,RL,One,CD01.DAT,,\r\n#:\\,RL,Two,CD02.DAT,,\r\n"
               "#:\\,RL,Three,CD03.DAT,,\r\n");
    home.Write("CD01.DAT",
               "First Disc*CD*1*C:\\LISTS\r\n"
               "A.LST,GAMES,Games\r\nB.LST,UTILS,Utilities\r\n");
    home.Write("CD02.DAT", "Second Disc*CD*2*C:\\LISTS\r\nC.LST,TEXT,Text\r\n");
    // The third CD names A.LST again, so lists 0 and 3 share one host file: its hits are given out
    // twice, while its lines are indexed once.
    home.Write("CD03.DAT",
               "Third Disc*CD*3*C:\\LISTS\r\nA.LST,AGAIN,Again\r\n");
    // Five of these seven lines are examined: the first continuation and SHORT.ZIP are passed
    // over, and the line after SHORT.ZIP counts although it starts with blanks. Four of the five
    // hold GAME in some letter case.
    home.Write("LISTS/A.LST",
               Line("GAME.ZIP", "A game for the whole family") + "\r\n" +
                   "   continued GAME text that is never examined here\r\n" +
                   "SHORT.ZIP\r\n" +
                   "   a continuation after a short line: GAME examined\r\n" +
                   Line("game2.zip", "lower case name, \x82t\xe9 bytes") +
                   "\n" + Line("TOOL.ZIP", "Has gAmE in the middle") + "\r" +
                   Line("LAST.ZIP", "after the end") + "\r\n");
    home.Write("LISTS/B.LST", Line("UTIL.ZIP", "Utilities, no game") + "\r\n" +
                                  Line("GAMEUTIL.ZIP", "Both") + "\r\n\x1a" +
                                  Line("HIDDEN.ZIP", "GAME after Ctrl-Z") +
                                  "\r\n");
    std::string many;
    // Every third line from 0 to 39 holds GAME, which makes 14 matches among 40 lines.
    for (int i = 0; i < 40; ++i)
      many += Line("FILE" + std::to_string(i) + ".ZIP",
                   i % 3 ? "Plain text shelf" : "A GAME of words") +
              "\r\n";
    home.Write("LISTS/C.LST", many);
  }

  std::vector<LibraryList> Lists() {
    LibraryCatalogue c =
        ReadLibraryCatalogue(settings, home.At("CDLIST.CFG"), 3);
    EXPECT_TRUE(c.problems.empty());
    return c.lists;
  }

  // Every hit as "list:line".
  std::vector<std::string> Hits(LibraryIndex* index, const std::string& text,
                                std::vector<std::string>* notes = nullptr) {
    LibrarySearch search;
    StartLibrarySearch(search, settings, Lists(), index, text);
    std::vector<std::string> hits;
    LibraryHit hit;
    while (NextLibraryHit(search, hit))
      hits.push_back(std::to_string(hit.list) + ":" + hit.line);
    // Copied after the last hit, so that notes made while the search ran are included.
    if (notes) *notes = search.notes;
    return hits;
  }

  // Returns void because ASSERT_TRUE may only stand in a function that does.
  void Build(LibraryIndex& index) {
    ASSERT_TRUE(OpenLibraryIndex(index, IndexPath(), true, nullptr));
    IndexUpdateResult result;
    std::string error;
    ASSERT_TRUE(
        UpdateLibraryIndex(index, settings, Lists(), {}, result, &error))
        << error;
  }
  std::string IndexPath() const { return home.At(kLibraryIndexFile); }

  TestDir home;
  HostSettings settings;
};

TEST_F(LibraryIndexTest, TheCatalogueInListOrder) {
  const std::vector<LibraryList> lists = Lists();
  ASSERT_EQ(4u, lists.size());
  EXPECT_EQ("First Disc", lists[0].cdName);
  EXPECT_EQ("GAMES", lists[0].dirPath);
  EXPECT_EQ("UTILS", lists[1].dirPath);
  EXPECT_EQ(2, lists[2].cdNumber);
  EXPECT_EQ("C:\\LISTS\\C.LST", lists[2].listDos);
  EXPECT_EQ(home.At("LISTS/C.LST"), lists[2].hostPath);
  EXPECT_EQ(3, lists[3].cdNumber);
}

// The scan is the rule of the text search; the index finds the same lines
// in the same order, for texts short and long, found and not.
TEST_F(LibraryIndexTest, TheIndexFindsWhatTheScanFinds) {
  LibraryIndex index;
  Build(index);
  const std::vector<std::string> scanGame = Hits(nullptr, "GAME");
  const std::vector<std::string> expected = {
      "0:" + Line("GAME.ZIP", "A game for the whole family"),
      "0:   a continuation after a short line: GAME examined",
      "0:" + Line("game2.zip", "lower case name, \x82t\xe9 bytes"),
      "0:" + Line("TOOL.ZIP", "Has gAmE in the middle"),
      "1:" + Line("UTIL.ZIP", "Utilities, no game"),
      "1:" + Line("GAMEUTIL.ZIP", "Both"),
  };
  ASSERT_GE(scanGame.size(), expected.size());
  EXPECT_EQ(expected,
            std::vector<std::string>(scanGame.begin(), scanGame.begin() + 6));
  for (const char* text : {"GAME", "ZIP", "GAMEUTIL", "E.Z", "NOTHERE", "GA",
                           "A", "-95", "FILE3", "\x82T\xe9", "??", "T?"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> notes;
    EXPECT_EQ(Hits(nullptr, text), Hits(&index, text, &notes));
    // The message is evaluated only when the check fails, so notes[0] is not touched while the
    // vector is empty.
    EXPECT_TRUE(notes.empty()) << notes[0];
  }
}

// A list that changed is indexed anew at the next search; the others keep
// their rows.
TEST_F(LibraryIndexTest, AChangedListIsIndexedAtTheNextSearch) {
  LibraryIndex index;
  Build(index);
  // The new content is one line instead of several, so the size differs and the change shows even
  // if the date stamp stays the same.
  home.Write("LISTS/B.LST", Line("NEWGAME.ZIP", "Just added") + "\r\n");
  const std::vector<std::string> hits = Hits(&index, "NEWGAME");
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("1:" + Line("NEWGAME.ZIP", "Just added"), hits[0]);
  EXPECT_EQ(Hits(nullptr, "GAME"), Hits(&index, "GAME"));
  IndexShape shape;
  ASSERT_TRUE(ReadIndexShape(index, Lists(), shape, nullptr));
  // The two examined lines of the old B.LST are the dead rows. The new B.LST was numbered after
  // C.LST, which follows it in the catalogue, so the numbers no longer rise.
  EXPECT_EQ(2, shape.deadLines);
  EXPECT_FALSE(shape.inListOrder);
  IndexUpdateResult result;
  ASSERT_TRUE(
      RebuildLibraryIndex(index, settings, Lists(), {}, result, nullptr));
  ASSERT_TRUE(ReadIndexShape(index, Lists(), shape, nullptr));
  EXPECT_EQ(0, shape.deadLines);
  EXPECT_TRUE(shape.inListOrder);
  EXPECT_EQ(Hits(nullptr, "GAME"), Hits(&index, "GAME"));
}

// A writer killed inside a list's transaction: the index opens, holds the
// lists committed before, and the next update completes it.
TEST_F(LibraryIndexTest, AWriterKilledInTheMiddleLeavesAUsableIndex) {
  {
    LibraryIndex index;
    ASSERT_TRUE(OpenLibraryIndex(index, IndexPath(), true, nullptr));
  }
  // The block above has closed its connection by now: an open SQLite connection must not be
  // carried across a fork, so parent and child each open their own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LibraryIndex index;
    if (!OpenLibraryIndex(index, IndexPath(), false, nullptr)) _exit(3);
    int lists = 0;
    IndexUpdateOptions options;
    // The second call comes with the second list's lines inserted but not committed. SIGKILL
    // cannot be caught, so no destructor or rollback runs in the child.
    options.beforeCommit = [&](size_t) {
      if (++lists == 2) kill(getpid(), SIGKILL);
    };
    IndexUpdateResult result;
    UpdateLibraryIndex(index, settings, Lists(), options, result, nullptr);
    // Reached only if the kill did not happen; the parent then sees a normal exit and fails at
    // WIFSIGNALED. _exit keeps the child from running the rest of the test or the exit handlers it
    // shares with the parent.
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(SIGKILL, WTERMSIG(status));

  LibraryIndex index;
  std::string error;
  ASSERT_TRUE(OpenLibraryIndex(index, IndexPath(), false, &error)) << error;
  IndexShape shape;
  // The shape has to be read before any search, because the search itself indexes the lists that
  // are left.
  ASSERT_TRUE(ReadIndexShape(index, Lists(), shape, &error)) << error;
  EXPECT_EQ(5, shape.liveLines) << "the first list only";
  // Searches stay right: the lists not indexed are indexed now.
  std::vector<std::string> notes;
  EXPECT_EQ(Hits(nullptr, "GAME"), Hits(&index, "GAME", &notes));
  EXPECT_TRUE(notes.empty());
  ASSERT_TRUE(ReadIndexShape(index, Lists(), shape, &error)) << error;
  // A.LST, B.LST and C.LST; the third CD's A.LST adds nothing, being the same host file.
  EXPECT_EQ(5 + 2 + 40, shape.liveLines);
}

// Another writer at work: the search does not wait, scans the lists it
// could not index and says so.
TEST_F(LibraryIndexTest, ASearchDoesNotWaitForAWriter) {
  LibraryIndex index;
  Build(index);
  home.Write("LISTS/C.LST", Line("FRESH.ZIP", "A GAME of the day") + "\r\n");
  LibraryIndex writer;
  ASSERT_TRUE(OpenLibraryIndex(writer, IndexPath(), false, nullptr));
  // BEGIN IMMEDIATE takes the write lock at once, without a change to write, so this connection
  // stands for a writer at work until the ROLLBACK.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer.db, "BEGIN IMMEDIATE", nullptr,
                                    nullptr, nullptr));
  std::vector<std::string> notes;
  EXPECT_EQ(Hits(nullptr, "GAME"), Hits(&index, "GAME", &notes));
  // Only C.LST changed, so it alone needs the writer's place and gets a note; the other lists are
  // still read through the index.
  ASSERT_EQ(1u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find("busy"));
  sqlite3_exec(writer.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A file that is no index, or none at all: no open, and the search scans.
TEST_F(LibraryIndexTest, AMissingOrDamagedIndexIsRefused) {
  LibraryIndex index;
  std::string error;
  EXPECT_FALSE(OpenLibraryIndex(index, IndexPath(), false, &error));
  EXPECT_NE(std::string::npos, error.find(kLibraryIndexFile));
  // An SQLite file starts with a fixed signature, which a run of x does not have.
  home.Write(kLibraryIndexFile, std::string(8192, 'x'));
  EXPECT_FALSE(OpenLibraryIndex(index, IndexPath(), false, &error));
  EXPECT_NE(std::string::npos, error.find(kLibraryIndexFile));
  // GAME matches 4 lines in A.LST, 2 in B.LST, 14 in C.LST and the same 4 again through the third
  // CD.
  EXPECT_EQ(24u, Hits(nullptr, "GAME").size());
}

}  // namespace
}  // namespace keld
