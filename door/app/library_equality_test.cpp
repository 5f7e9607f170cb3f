// The search of the whole library against the text search of one CD:
// for every CD of the fixtures, and for texts that hit names, sizes,
// dates, descriptions and continuation lines, the library index gives
// exactly the lines, in the same order and with the same directories,
// that the text search shows on its result pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/listindex/library_index.h"
#include "common/listindex/library_walk.h"
#include "common/text/errors.h"
#include "door/app/browser.h"
#include "door/app/door_state.h"
#include "door/app/text_search.h"
#include "door/app/toolbox.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// The test line of test_door.h, but one that hands the door its keys
// only when it waits for one: each time the door looks for a key and
// finds none, `waiting` is called and one more key comes.  The text
// search waits at each result page, so the page buffer can be read then.
struct WatchedLine final : LineDevice {
  std::string typed;
  size_t released = 0;  // of `typed`, what the door may read
  std::function<void()> waiting;
  int Send(std::string_view) override { return 0; }
  long WriteNow(std::string_view bytes) override {
    return static_cast<long>(bytes.size());
  }
  bool Pump() override { return false; }
  int WatchAndPump() override { return kModemCarrier; }
  int WatchAndReceive() override { return kModemCarrier; }
  int ModemStatus() override { return kModemCarrier; }
  bool Peek(char& byte) const override {
    if (released == 0) return false;
    byte = typed[0];
    return true;
  }
  bool Take(char& byte) override {
    if (!Peek(byte)) return false;
    typed.erase(0, 1);
    --released;
    return true;
  }
  int ReceiveCount(int* error) override {
    if (error) *error = 0;
    return ReceiveWaiting();
  }
  int ReceiveWaiting() const override {
    auto* self = const_cast<WatchedLine*>(this);
    if (released == 0 && !typed.empty()) {
      if (self->waiting) self->waiting();
      self->released = 1;
    }
    return static_cast<int>(released);
  }
  int TransmitStatus() override { return 0; }
  int TransmitRoom() const override { return kSerialRingSize; }
  bool Fds(int&, int&) const override { return false; }
  bool EndWakesWait() const override { return true; }
  bool ModelsScreen() const override { return false; }
};

std::string Line(const std::string& name, const std::string& description) {
  return FixedWidth(name, 12) + "     1000  01-02-95  " + description;
}

// One result as the page shows it.
std::string Shown(const PageEntry& e) {
  return e.dirPath + "|" + e.name + "|" + e.sizeText + "|" + e.dateText + "|" +
         e.description;
}

struct LibraryEqualityTest : ::testing::Test {
  void SetUp() override {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    savedDir = buffer;
    ASSERT_EQ(0, chdir(home.path.c_str()));
    home.Write("HOST.CFG", "C=" + home.path + "\n");
    ASSERT_TRUE(LoadHostSettings(home.path, settings, nullptr));
    home.Write("FILEDESC.ANS", "\x1b[2JFILE LIST\r\n");
    home.MakeDir("NODE01");
    // The sample board's two catalogued CDs, lists and all.
    namespace fs = std::filesystem;
    const std::string board = KELD_BOARD_DIR;
    for (const char* f : {"CD02.DAT", "CD03.DAT"})
      fs::copy_file(board + "/" + f, home.At(f));
    fs::copy(board + "/LISTS", home.At("LISTS"), fs::copy_options::recursive);
    // A CD of every kind of line the search tells apart.
    home.Write("CD04.DAT",
               "Odd Lines*CD*4*C:\\LISTS\\CD04\r\n"
               "A.LST,ODD,Odd\r\nB.LST,\"ODD\\MORE\",More\r\n");
    home.Write("LISTS/CD04/A.LST",
               Line("GAME.ZIP", "A game for the whole family") + "\r\n" +
                   "   continued GAME text that is never examined here\r\n" +
                   "SHORT.ZIP\r\n" +
                   "   a continuation after a short line: GAME examined\r\n" +
                   Line("game2.zip", "lower case, \x82t\xe9 bytes") + "\n" +
                   Line("TOOL.ZIP", "Has gAmE in the middle") + "\r" +
                   "TINY.TXT  12\r\n\r\n" +
                   // 35 characters: short; 36: examined.
                   Line("GAMEA.ZIP", "ab") + "\r\n" +
                   "   a continuation after GAMEA.ZIP, examined\r\n" +
                   Line("GAMEB.ZIP", "abc") + "\r\n" +
                   "   a continuation after GAMEB.ZIP, passed over\r\n" +
                   "  two blanks are no continuation: GAME examined\r\n" +
                   Line("LAST.ZIP", "the end, version 3.7") + "\r\n\x1a" +
                   Line("HIDDEN.ZIP", "GAME after Ctrl-Z") + "\r\n");
    home.Write("LISTS/CD04/B.LST",
               Line("STAR.ZIP", "Stars and notes, version 3.7") + "\r\n");
    home.Write("CDLIST.CFG",
               "#:\\,RL,Grand Mixed Bag,CD02.DAT,,\r\n"
               "#:\\,RL,Plain Text Shelf,CD03.DAT,,\r\n"
               "#:\\,RL,Odd Lines,CD04.DAT,,\r\n");
  }
  void TearDown() override { (void)chdir(savedDir.c_str()); }

  // Today's text search of one CD, every result page answered by Enter.
  std::vector<std::string> TextSearchOf(const LibraryList& cd,
                                        const std::string& text) {
    Door door;
    MakeTestDoor(door, /*remote=*/true, 1);
    door.fw.displayNoAbort = 1;
    door.homeDir = door.host.homeDir = home.path;
    door.host = settings;
    auto line = std::make_unique<WatchedLine>();
    WatchedLine& watched = *line;
    door.line.device = std::move(line);
    DoorState& app = App(door);
    app.settings.homeDir = home.path;
    app.settings.activityLogName = "KELD.LOG";
    app.settings.errorLogName = "ERROR.LOG";
    app.nodeDir = "\\NODE01";
    app.selectedCd = cd.cdNumber;
    app.cd = CdEntry{"D:\\", "DL", cd.cdName, cd.dirFile, "", ""};
    // The pages the door waited at, each once.
    std::vector<std::vector<std::string>> pages;
    watched.waiting = [&] {
      std::vector<std::string> page;
      for (const PageEntry& e : app.page)
        if (!e.letter.empty() && e.letter != " ") page.push_back(Shown(e));
      if (!page.empty() && (pages.empty() || pages.back() != page))
        pages.push_back(page);
    };
    watched.typed = text + "\r" + std::string(400, '\r');
    try {
      TextSearch(door);
    } catch (const ProgramEnd&) {
      ADD_FAILURE() << "the search ended the call";
    }
    std::vector<std::string> found;
    for (size_t p = 0; p < pages.size(); ++p) {
      if (p + 1 < pages.size()) {
        EXPECT_EQ(static_cast<size_t>(kPageEntries), pages[p].size())
            << "page " << p + 1 << " is a whole page";
      }
      found.insert(found.end(), pages[p].begin(), pages[p].end());
    }
    return found;
  }

  TestDir home;
  HostSettings settings;
  std::string savedDir;
};

TEST_F(LibraryEqualityTest, EveryCdFindsWhatItsTextSearchFinds) {
  const LibraryCatalogue catalogue =
      ReadLibraryCatalogue(settings, home.At("CDLIST.CFG"), 3);
  ASSERT_TRUE(catalogue.problems.empty());
  LibraryIndex index;
  std::string error;
  ASSERT_TRUE(OpenLibraryIndex(index, home.At(kLibraryIndexFile), true, &error))
      << error;
  IndexUpdateResult built;
  ASSERT_TRUE(
      UpdateLibraryIndex(index, settings, catalogue.lists, {}, built, &error))
      << error;
  ASSERT_EQ(static_cast<int>(catalogue.lists.size()), built.listsIndexed);

  // The first list of each CD stands for the CD.
  std::vector<LibraryList> cds;
  for (const LibraryList& l : catalogue.lists)
    if (cds.empty() || cds.back().cdNumber != l.cdNumber) cds.push_back(l);
  ASSERT_EQ(3u, cds.size());

  size_t compared = 0;
  for (const char* text : {"ZIP", "GAME", "VERSION", "3.7", "NOTES", "ASTRO0",
                           "-93", "E", "1.", "STAR", "XYZZY", "&"}) {
    LibrarySearch search;
    StartLibrarySearch(search, settings, catalogue.lists, &index, text);
    std::vector<std::vector<std::string>> byCd(cds.size() + 1);
    LibraryHit hit;
    while (NextLibraryHit(search, hit)) {
      const LibraryList& l = search.lists[hit.list];
      PageEntry e = PageEntryFromLine(hit.line);
      e.dirPath = l.dirPath;
      byCd[static_cast<size_t>(l.cdNumber)].push_back(Shown(e));
    }
    EXPECT_TRUE(search.notes.empty()) << text << ": " << search.notes[0];
    for (const LibraryList& cd : cds) {
      SCOPED_TRACE(std::string(text) + " on " + cd.cdName);
      const std::vector<std::string> expected = TextSearchOf(cd, text);
      EXPECT_EQ(expected, byCd[static_cast<size_t>(cd.cdNumber)]);
      compared += expected.size();
    }
  }
  EXPECT_GT(compared, 500u) << "the texts found little: the test shows little";
}

}  // namespace
}  // namespace keld
