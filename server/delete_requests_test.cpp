// Deleting a pending request and a caller's waiting files, on temporary
// home directories compared file by file, and the two dialogs on the test
// terminal.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/host/test_dir.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/housekeeping.h"
#include "server/screens.h"
#include "server/toolkit/test_screen.h"

namespace keld {
namespace {

using toolkit::CellsAt;
using toolkit::KeyF;
using toolkit::kKeyDown;
using toolkit::kKeyEnter;
using toolkit::kKeyEscape;
using toolkit::kKeyTab;
using toolkit::RowText;

// Every line gets its own CR LF, the last one too, so fixtures and expected contents built with it
// match to the final byte; an empty vector gives an empty string.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The result of ReadWholeFile is not looked at, so this is no test of whether a file exists; the
// tests ask HostFileExists for that.
std::string Contents(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

TEST(HousekeepingTextTest, EntriesAndCounts) {
  RequestRecord request{"2E6D5.OLR", "Tomas Velkar", "12-20-2026"};
  // The name fills columns 1-20, two blanks follow, "File: " takes 23-28, the file name is padded
  // through column 42, "Date: " takes 43-48 and the date ends at 58.
  EXPECT_EQ("Tomas Velkar          File: 2E6D5.OLR     Date: 12-20-2026",
            RequestEntry(request));
  // This name has 30 characters; the entry must cut it to 20, or the list name would no longer
  // start in column 29.
  WaitingFileRecord waiting{"A caller with a very long name", "1A2B3C4D.OK",
                            "12-21-2026"};
  const std::string entry = WaitingEntry(waiting);
  EXPECT_EQ("A caller with a very  File: 1A2B3C4D.OK   Date: 12-21-2026",
            entry);
  // The columns the confirmation reads: the name 1-20, the list 29-40.
  EXPECT_EQ("A caller with a very", EntryCallerName(entry));
  // Mid counts from 1. The list name has 11 characters, so a 12 character slice ends in one blank
  // of padding, which whoever takes a name from an entry has to expect.
  EXPECT_EQ("1A2B3C4D.OK ", Mid(entry, 29, 12));
  // The other way round, a 12 character name comes back without the 8 blanks that filled its
  // field.
  EXPECT_EQ("Tomas Velkar", EntryCallerName(RequestEntry(request)));

  // Two blanks precede the number whatever its digits (2 and 12 alike), so the count is not
  // right-aligned; the blank after it comes from the text passed in.
  EXPECT_EQ("  2 Requests Found.", CountText(2, " Requests Found."));
  EXPECT_EQ("  0 Record(s) Found.", CountText(0, " Record(s) Found."));
  EXPECT_EQ("  12 User(s) Found.", CountText(12, " User(s) Found."));
}

TEST(HousekeepingTextTest, SharedFilePresent) {
  TestDir home;
  EXPECT_FALSE(SharedFilePresent(home.At("USEROFRL.DAT")));
  home.Write("USEROFRL.DAT", "");
  // The question has a side effect: an empty file counts as absent and is removed by the asking,
  // which the next check shows. Two bytes of CR LF are enough to count as present.
  EXPECT_FALSE(SharedFilePresent(home.At("USEROFRL.DAT")));
  EXPECT_FALSE(HostFileExists(home.At("USEROFRL.DAT")));  // deleted
  home.Write("USEROFRL.DAT", "\r\n");
  EXPECT_TRUE(SharedFilePresent(home.At("USEROFRL.DAT")));
  EXPECT_TRUE(HostFileExists(home.At("USEROFRL.DAT")));
}

// The refused names fail for different reasons: sub/X.OLR exists but carries a separator in either
// spelling, KELD.CFG exists but lacks the wanted extension, and ".OLR" has nothing before it.
TEST(HousekeepingTextTest, FindSharedFileStaysInTheHomeDirectory) {
  TestDir home;
  home.Write("2E6D5.OLR", "x\r\n");
  home.Write("sub/X.OLR", "x\r\n");
  home.Write("KELD.CFG", "x\r\n");
  struct Case {
    const char* name;
    bool found;
  } const cases[] = {
      {"2E6D5.OLR", true},  {"2e6d5.olr", true},   {"MISSING.OLR", false},
      {"sub/X.OLR", false}, {"sub\\X.OLR", false}, {"..", false},
      {"KELD.CFG", false},  {".OLR", false},       {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string found = FindSharedFile(home.path, c.name, ".OLR");
    if (c.found) {
      // The match ignores case, but the path returned has the spelling on disk: asking for
      // 2e6d5.olr gives the path of 2E6D5.OLR.
      EXPECT_EQ(home.At("2E6D5.OLR"), found);
    } else {
      EXPECT_EQ("", found);
    }
  }
}

// ---- Deleting a pending request ------------------------------------------

struct DeleteRequestTest : ::testing::Test {
  TestDir home;
  Clock clock;
  std::vector<std::string> waitedFor;
  // Plays the program that holds the files. It notes which lock was waited for and then removes
  // it; nothing else in these tests would, so the wait could not end without it.
  ShowWaiting showWaiting = [this](const std::string& lock) {
    waitedFor.push_back(lock);
    DeleteHostFile(home.At(lock));  // the other program finishes
  };

  void SetUp() override {
    SetClock(clock, 2026, 12, 22, 10, 30, 0);
    // Four lines but three records: the damaged line must survive deletions without being listed.
    // The name with a semicolon checks that it is matched as stored.
    home.Write("USEROFRL.DAT",
               CrLf({"AAA.OLR,ANNA KOVACS,12-20-2026", "damaged line",
                     "BBB.OLR,PIET MOL,12-21-2026",
                     "CCC.OLR,Velkar; Tomas,12-22-2026"}));
    home.Write("AAA.OLR", "111,Games,#:\\A.ZIP,12-20-2026\r\n");
    home.Write("BBB.OLR", "111,Games,#:\\B.ZIP,12-21-2026\r\n");
    home.Write("CCC.OLR", "111,Games,#:\\C.ZIP,12-22-2026\r\n");
    home.Write("BBB.OK", "/board/BBB/OLD.ZIP\r\n");
  }
  // Lines that are no records are skipped, so an index here is not a line number: with the list
  // from SetUp, index 1 is BBB.OLR, which stands on the third line.
  std::vector<RequestRecord> Records() {
    std::vector<RequestRecord> records;
    ReadRecords(home.At("USEROFRL.DAT"), records);
    return records;
  }
};

TEST_F(DeleteRequestTest, RemovesTheChosenCallersLineByNameNotPosition) {
  // Read before the file is rewritten, as a dialog would hold it. Afterwards the records run BBB,
  // CCC, AAA, so a deletion by position 1 would hit CCC instead of the chosen BBB.
  const std::vector<RequestRecord> listed = Records();
  ASSERT_EQ(3u, listed.size());
  // While the sysop looks at the list a door replaces ANNA's request.
  home.Write("USEROFRL.DAT",
             CrLf({"damaged line", "BBB.OLR,PIET MOL,12-21-2026",
                   "CCC.OLR,Velkar; Tomas,12-22-2026",
                   "AAA.OLR,ANNA KOVACS,12-22-2026"}));
  RequestDeletion done =
      DeleteRequest(home.path, listed[1], clock, showWaiting);
  EXPECT_TRUE(done.locked);
  EXPECT_TRUE(done.listDeleted);
  // The remaining lines keep their order and bytes, the damaged one included; the deletion filters
  // the list and does not rebuild it from parsed records.
  EXPECT_EQ(CrLf({"damaged line", "CCC.OLR,Velkar; Tomas,12-22-2026",
                  "AAA.OLR,ANNA KOVACS,12-22-2026"}),
            Contents(home.At("USEROFRL.DAT")));
  EXPECT_FALSE(HostFileExists(home.At("BBB.OLR")));
  EXPECT_EQ("111,Games,#:\\A.ZIP,12-20-2026\r\n", Contents(home.At("AAA.OLR")));
  EXPECT_EQ("111,Games,#:\\C.ZIP,12-22-2026\r\n", Contents(home.At("CCC.OLR")));
  // The caller's waiting files are another matter.
  EXPECT_EQ("/board/BBB/OLD.ZIP\r\n", Contents(home.At("BBB.OK")));
  // Neither the lock nor the new copy of the list may outlive the call. No lock file stood in the
  // way here, so the waiting callback was not used.
  EXPECT_FALSE(HostFileExists(home.At("MUOL.LOK")));
  EXPECT_FALSE(HostFileExists(home.At("USEROFRL.NEW")));
  EXPECT_TRUE(waitedFor.empty());
}

TEST_F(DeleteRequestTest, CallerNameWithACommaAndEveryLineOfTheList) {
  // A second request pass of the same caller is a second line of his list.
  home.Write("USEROFRL.DAT",
             CrLf({"CCC.OLR,Velkar; Tomas,12-20-2026", "Velkar, Tomas,x,y",
                   "CCC.OLR,Velkar; Tomas,12-22-2026",
                   "AAA.OLR,ANNA KOVACS,12-20-2026"}));
  const std::vector<RequestRecord> listed = Records();
  ASSERT_EQ(3u, listed.size());
  EXPECT_EQ("Velkar; Tomas", listed[0].callerName);
  // The record passed is dated 12-20-2026, yet the line of 12-22-2026 goes as well: the date plays
  // no part in the match. Both lines name the one CCC.OLR being deleted, so a line left behind
  // would point to nothing.
  EXPECT_TRUE(
      DeleteRequest(home.path, listed[0], clock, showWaiting).listDeleted);
  // The line that is no record stays as it was.
  EXPECT_EQ(CrLf({"Velkar, Tomas,x,y", "AAA.OLR,ANNA KOVACS,12-20-2026"}),
            Contents(home.At("USEROFRL.DAT")));
  EXPECT_FALSE(HostFileExists(home.At("CCC.OLR")));
}

TEST_F(DeleteRequestTest, TheOnlyRequestAndAMissingList) {
  home.Write("USEROFRL.DAT", CrLf({"GONE.OLR,EVE,12-20-2026"}));
  RequestDeletion done =
      DeleteRequest(home.path, Records()[0], clock, showWaiting);
  // The two results are separate. The lock was obtained and the line removed, while listDeleted is
  // false because GONE.OLR was never there.
  EXPECT_TRUE(done.locked);
  EXPECT_FALSE(done.listDeleted);                         // " Not Found."
  EXPECT_FALSE(HostFileExists(home.At("USEROFRL.DAT")));  // left empty
}

TEST_F(DeleteRequestTest, NamesThatLeaveTheHomeDirectoryAreNeverDeleted) {
  TestDir outside;
  outside.Write("X.OLR", "keep\r\n");
  home.Write("sub/X.OLR", "keep\r\n");
  home.Write("KELD.CFG", "keep\r\n");
  // Four ways out: a subdirectory, a file in the home directory with another extension, a full
  // path into a different directory, and a parent step written with a backslash.
  for (const std::string& name :
       {std::string("sub/X.OLR"), std::string("KELD.CFG"), outside.At("X.OLR"),
        std::string("..\\X.OLR")}) {
    SCOPED_TRACE(name);
    // Written anew in each round, because the round before has removed its EVE line. The second
    // line shows that an ordinary neighbour stays.
    home.Write("USEROFRL.DAT", CrLf({name + ",EVE,12-20-2026",
                                     "AAA.OLR,ANNA KOVACS,12-20-2026"}));
    RequestDeletion done =
        DeleteRequest(home.path, Records()[0], clock, showWaiting);
    // The file is refused but its line still goes, so a bad name does not stay in the list.
    EXPECT_FALSE(done.listDeleted);
    EXPECT_EQ(CrLf({"AAA.OLR,ANNA KOVACS,12-20-2026"}),
              Contents(home.At("USEROFRL.DAT")));
  }
  // These three files really exist, so their survival shows a refusal and not merely a name that
  // was not found.
  EXPECT_EQ("keep\r\n", Contents(outside.At("X.OLR")));
  EXPECT_EQ("keep\r\n", Contents(home.At("sub/X.OLR")));
  EXPECT_EQ("keep\r\n", Contents(home.At("KELD.CFG")));
}

TEST_F(DeleteRequestTest, WaitsWhileADoorHoldsTheFiles) {
  home.Write("USEROFRL.TMP", "");  // a door removing its lines
  RequestDeletion done =
      DeleteRequest(home.path, Records()[0], clock, showWaiting);
  // Exactly one wait, reported with the bare file name. The callback removes that file, and the
  // deletion then runs to its end in the same call.
  EXPECT_EQ(std::vector<std::string>{"USEROFRL.TMP"}, waitedFor);
  EXPECT_TRUE(done.listDeleted);
  EXPECT_FALSE(HostFileExists(home.At("AAA.OLR")));
  EXPECT_FALSE(HostFileExists(home.At("MUOL.LOK")));
}

TEST_F(DeleteRequestTest, NoLockWithoutAHomeDirectory) {
  // The record comes from the real home directory; just the directory passed in does not exist. A
  // false locked tells the caller that nothing was deleted.
  RequestDeletion done =
      DeleteRequest(home.At("missing"), Records()[0], clock, showWaiting);
  EXPECT_FALSE(done.locked);
  EXPECT_TRUE(HostFileExists(home.At("AAA.OLR")));
}

// ---- Deleting waiting files ----------------------------------------------

struct DeleteOldFilesTest : ::testing::Test {
  TestDir root;  // drive C:
  TestDir outside;
  std::string home;
  // The same directory as `home`, spelled as the waiting lists spell it. DeleteWaitingFiles gets
  // both: this one to compare with listed paths, the other to reach the files.
  const std::string homeDos = "C:\\BOARD";
  HostSettings settings;
  Clock clock;
  // `home` is still empty when this is initialised. The lambda captures `this` and reads the
  // member when called, after SetUp has set it.
  ShowWaiting showWaiting = [this](const std::string& lock) {
    DeleteHostFile(home + "/" + lock);
  };

  void SetUp() override {
    SetClock(clock, 2026, 12, 22, 10, 30, 0);
    // Maps drive C: to the temporary directory, so C:\BOARD\AAA\A1.ZIP is BOARD/AAA/A1.ZIP under
    // root. It must be written before the settings are loaded.
    root.Write("HOST.CFG", "C=" + root.path + "\n");
    ASSERT_TRUE(LoadHostSettings(root.path, settings, nullptr));
    home = root.MakeDir("BOARD");
    root.Write("BOARD/AAA/A1.ZIP", "a1");
    root.Write("BOARD/AAA/A2.ZIP", "a2");
    root.Write("BOARD/BBB/B1.ZIP", "b1");
    root.Write("BOARD/KEEP.TXT", "keep");
    outside.Write("VICTIM.TXT", "victim");
    // AAA.OK is named here but not created: the tests that need it write their own, and the test
    // of a list already collected relies on its absence.
    root.Write("BOARD/WAITREQF.DAT", CrLf({"ANNA KOVACS,AAA.OK,12-20-2026",
                                           "PIET MOL,BBB.OK,12-21-2026"}));
    root.Write("BOARD/BBB.OK", CrLf({"C:\\BOARD\\BBB\\B1.ZIP"}));
    root.Write("BOARD/AAA.OLR", "111,Games,#:\\NEW.ZIP,12-22-2026\r\n");
  }
  std::vector<WaitingFileRecord> Records() {
    std::vector<WaitingFileRecord> records;
    ReadRecords(home + "/WAITREQF.DAT", records);
    return records;
  }
  OldFilesDeletion Delete(const WaitingFileRecord& record) {
    return DeleteWaitingFiles(home, homeDos, settings, record, clock,
                              showWaiting);
  }
};

TEST_F(DeleteOldFilesTest, DeletesOnlyInsideTheCallersDeliveryDirectory) {
  const std::vector<std::string> listed = {
      "C:\\BOARD\\AAA\\A1.ZIP",   "c:\\board\\aaa\\a2.zip",
      "C:\\BOARD\\AAA\\GONE.ZIP", "C:\\BOARD\\BBB\\B1.ZIP",
      "C:\\BOARD\\KEEP.TXT",      "C:\\BOARD\\AAA\\..\\KEEP.TXT",
      outside.At("VICTIM.TXT"),
  };
  // By index: 0 and 1 lie in the caller's directory, 2 would but does not exist, 3 is another
  // caller's file, 4 is outside any delivery directory, 5 begins with the right directory but
  // leaves it by "..", and 6 is a host path elsewhere.
  root.Write("BOARD/AAA.OK", CrLf(listed));
  OldFilesDeletion done = Delete(Records()[0]);
  EXPECT_TRUE(done.locked);
  EXPECT_TRUE(done.listFound);
  // Paths are reported as the list spells them, so the lower case entry comes back in lower case
  // although it deleted A2.ZIP.
  EXPECT_EQ((std::vector<std::string>{listed[0], listed[1]}), done.deleted);
  EXPECT_EQ(std::vector<std::string>{listed[2]}, done.missing);
  EXPECT_EQ(
      (std::vector<std::string>{listed[3], listed[4], listed[5], listed[6]}),
      done.kept);

  EXPECT_FALSE(HostFileExists(home + "/AAA/A1.ZIP"));
  EXPECT_FALSE(HostFileExists(home + "/AAA/A2.ZIP"));
  EXPECT_TRUE(HostDirectoryExists(home + "/AAA"));  // stays, empty
  // The list goes even though four of its files were kept, so those entries are not tried again;
  // KELSERV.ERR is where they stay on record.
  EXPECT_FALSE(HostFileExists(home + "/AAA.OK"));
  EXPECT_EQ("b1", Contents(home + "/BBB/B1.ZIP"));
  EXPECT_EQ("keep", Contents(home + "/KEEP.TXT"));
  EXPECT_EQ("victim", Contents(outside.At("VICTIM.TXT")));
  EXPECT_EQ(CrLf({"PIET MOL,BBB.OK,12-21-2026"}),
            Contents(home + "/WAITREQF.DAT"));
  EXPECT_EQ(CrLf({"C:\\BOARD\\BBB\\B1.ZIP"}), Contents(home + "/BBB.OK"));
  // The pending request is another matter.
  EXPECT_TRUE(HostFileExists(home + "/AAA.OLR"));
  std::vector<std::string> errors;
  // Starts at 3 because the kept files are logged and the missing one at index 2 is not: seven
  // entries give four lines, stamped with the fixture's clock.
  for (size_t i = 3; i < listed.size(); ++i)
    errors.push_back("12-22-2026 10:30:00 KELSERV v1.1: File " + listed[i] +
                     " ERROR: 5");
  EXPECT_EQ(CrLf(errors), Contents(home + "/KELSERV.ERR"));
  EXPECT_FALSE(HostFileExists(home + "/WAITREQF.NEW"));
}

TEST_F(DeleteOldFilesTest, DeletingTheOnlyWaitingCallerDeletesWaitreqf) {
  root.Write("BOARD/AAA.OK", CrLf({"C:\\BOARD\\AAA\\A1.ZIP"}));
  // Taken before the first deletion: that one shortens WAITREQF.DAT to a single record, and index
  // 1 would then be past the end.
  const WaitingFileRecord piet = Records()[1];
  ASSERT_TRUE(Delete(Records()[0]).listFound);
  EXPECT_EQ(CrLf({"PIET MOL,BBB.OK,12-21-2026"}),
            Contents(home + "/WAITREQF.DAT"));
  OldFilesDeletion done = Delete(piet);
  EXPECT_EQ(std::vector<std::string>{"C:\\BOARD\\BBB\\B1.ZIP"}, done.deleted);
  EXPECT_FALSE(HostFileExists(home + "/WAITREQF.DAT"));
  EXPECT_FALSE(HostFileExists(home + "/BBB.OK"));
  // Both lists named files inside their own caller's directory, so nothing was refused and no
  // error file was started.
  EXPECT_FALSE(HostFileExists(home + "/KELSERV.ERR"));
}

TEST_F(DeleteOldFilesTest, AWaitingListAlreadyCollected) {
  // No AAA.OK: the line goes all the same, then " Not Found.".
  OldFilesDeletion done = Delete(Records()[0]);
  EXPECT_TRUE(done.locked);
  EXPECT_FALSE(done.listFound);
  EXPECT_EQ(CrLf({"PIET MOL,BBB.OK,12-21-2026"}),
            Contents(home + "/WAITREQF.DAT"));
  // With no list to name them, files in the delivery directory are left alone; the directory is
  // not cleared wholesale.
  EXPECT_EQ("a1", Contents(home + "/AAA/A1.ZIP"));
}

TEST_F(DeleteOldFilesTest, WaitsForADownloadInProgress) {
  root.Write("BOARD/AAA.OK", CrLf({"C:\\BOARD\\AAA\\A1.ZIP"}));
  // The marker belongs to PIET while ANNA's files are being deleted, so a transfer to a different
  // caller holds up the deletion too.
  root.Write("BOARD/BBB.OKT", "");  // another node sends PIET his files
  std::vector<std::string> waitedFor;
  OldFilesDeletion done =
      DeleteWaitingFiles(home, homeDos, settings, Records()[0], clock,
                         [&](const std::string& lock) {
                           waitedFor.push_back(lock);
                           DeleteHostFile(home + "/" + lock);
                         });
  EXPECT_EQ(std::vector<std::string>{"BBB.OKT"}, waitedFor);
  EXPECT_EQ(std::vector<std::string>{"C:\\BOARD\\AAA\\A1.ZIP"}, done.deleted);
}

// ---- The dialogs ----------------------------------------------------------

struct HousekeepingScreenTest : ::testing::Test {
  TestDir home;
  Server server;
  toolkit::ScriptedKeys keys;
  std::vector<toolkit::ScreenShot> shots;

  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::string error;
    ASSERT_TRUE(LoadHostSettings(home.path, server.host, &error));
    server.state.homeDir = home.path;
    server.state.homeHostDir = home.path;
    SetClock(server.clock, 2026, 12, 22, 10, 30, 0);
    server.menus = BuildServerMenus(false);
    ASSERT_TRUE(toolkit::StartTestToolkit(server.ui, "tmux-256color", 25, 80,
                                          &keys, &error))
        << error;
    // One picture is taken before each key is read, so shots[n] is what the sysop sees when key n
    // (from 0) arrives, and the number of shots equals the number of keys used.
    keys.beforeEachEvent = [this]() {
      shots.push_back(toolkit::ScreenRows(server.ui));
    };
  }
  void TearDown() override { toolkit::StopToolkit(server.ui); }

  // The row of a list box entry (1-based) as shown.
  std::string ListRow(size_t shot, int entry) {
    // The geometry is worked out again from width 60, which has to agree with the width the
    // dialogs give their list box. Entry 2 is read one row below the top.
    const toolkit::ListBoxLayout box = toolkit::ListBoxGeometry(60);
    return CellsAt(shots.at(shot), box.entries.top + entry - 1,
                   box.entries.left, box.width);
  }
};

TEST_F(HousekeepingScreenTest, EmptyOrMissingFilesGiveEachFunctionsAlert) {
  struct Case {
    const char* name;
    void (*function)(Server&);
    const char* file;
    const char* alert;
  } const cases[] = {
      {"delete request", DeleteUserRequest, "USEROFRL.DAT",
       "No Request Found."},
      {"delete old files", DeleteOldFiles, "WAITREQF.DAT",
       "No Old Files Found."},
      {"statistic", ShowUserStatistic, "USERBASE.DAT", "No User Base Found."},
  };
  for (const Case& c : cases) {
    // Missing comes first, since the second round creates the file. Both must end in the same
    // alert.
    for (bool empty : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (empty ? " empty" : " missing"));
      if (empty) home.Write(c.file, "");
      shots.clear();
      keys.Key(kKeyEnter);
      c.function(server);
      // One key and one picture: the alert comes at once, with no list box before it.
      ASSERT_EQ(1u, shots.size());
      const std::string text = c.alert;
      // Centred inside columns 25 to 55 of row 10, OK on row 12.
      const int column = 25 + (31 - static_cast<int>(text.size())) / 2;
      // For the 17 characters of "No Request Found." the column is 25 + (31 - 17) / 2 = 32; the
      // two 19 character texts start at 31.
      EXPECT_EQ(text, CellsAt(shots[0], 10, column, text.size()));
      EXPECT_NE(std::string::npos, RowText(shots[0], 12).find("[ OK ]"));
      // Holds in the empty round as well, because looking at an empty file deletes it.
      EXPECT_FALSE(HostFileExists(home.At(c.file)));
    }
  }
}

TEST_F(HousekeepingScreenTest, DeleteOldFilesThroughTheList) {
  home.Write("WAITREQF.DAT", CrLf({"ANNA KOVACS,AAA.OK,12-20-2026",
                                   "Velkar; Tomas,2E6D5.OK,12-21-2026"}));
  home.Write("2E6D5/T.ZIP", "t");
  home.Write("2E6D5.OK", CrLf({home.path + "\\2E6D5\\T.ZIP"}));
  keys.Key(kKeyDown).Key(kKeyEnter);                 // Velkar
  keys.Key(kKeyTab).Key(kKeyEnter);                  // GO BACK: the list again
  keys.Key(kKeyEscape).Key(kKeyTab).Key(kKeyEnter);  // Cancel? GO BACK
  // Down is needed again: the list reopens with its first entry selected, not with the one chosen
  // before.
  keys.Key(kKeyDown).Key(kKeyEnter).Key(kKeyEnter);  // Velkar, OK
  DeleteOldFiles(server);
  // Ten keys, ten pictures: 0 is the list, 2 the question, 4 the list after GO BACK, 5 the cancel
  // question after Escape, 7 the list once more and 9 the final question.
  ASSERT_EQ(10u, shots.size());
  EXPECT_EQ("  2 Record(s) Found.", RowText(shots[0], 23));
  EXPECT_NE(std::string::npos, RowText(shots[0], 5).find(" Delete Files: "));
  EXPECT_EQ(FixedWidth("ANNA KOVACS           File: AAA.OK        Date: "
                       "12-20-2026",
                       57),
            ListRow(0, 1));
  EXPECT_EQ(FixedWidth("Velkar; Tomas         File: 2E6D5.OK      Date: "
                       "12-21-2026",
                       57),
            ListRow(0, 2));
  const std::string question = "Delete Velkar; Tomas Old Files ?";
  // The question has 32 characters in a field of 51 starting at column 15: 15 + 19 / 2, rounded
  // down, is 24, the column used for the last picture below.
  EXPECT_EQ(question, CellsAt(shots[2], 10, 15 + (51 - 32) / 2, 32));
  EXPECT_EQ("[ OK ]  [ GO BACK ]", CellsAt(shots[2], 12, 31, 19));
  EXPECT_EQ(ListRow(0, 1), ListRow(4, 1));
  EXPECT_EQ("Cancel Deleting ?", CellsAt(shots[5], 10, 32, 17));
  EXPECT_EQ("[ YES ]  [ GO BACK ]", CellsAt(shots[5], 12, 30, 20));
  EXPECT_EQ(question, CellsAt(shots[9], 10, 24, 32));

  EXPECT_EQ(CrLf({"ANNA KOVACS,AAA.OK,12-20-2026"}),
            Contents(home.At("WAITREQF.DAT")));
  EXPECT_FALSE(HostFileExists(home.At("2E6D5/T.ZIP")));
  EXPECT_FALSE(HostFileExists(home.At("2E6D5.OK")));
  EXPECT_EQ("", RowText(toolkit::ScreenRows(server.ui), 23));  // redrawn
}

TEST_F(HousekeepingScreenTest, TheMenuShortcutsReachTheFunctions) {
  home.Write("USEROFRL.DAT", CrLf({"AAA.OLR,ANNA KOVACS,12-20-2026"}));
  home.Write("AAA.OLR", "111,Games,#:\\A.ZIP,12-20-2026\r\n");
  keys.Key(kKeyEnter);                              // the start box
  keys.Key(KeyF(4)).Key(kKeyEnter);                 // no WAITREQF.DAT
  keys.Key(KeyF(3)).Key(kKeyEnter).Key(kKeyEnter);  // ANNA, OK
  keys.Key(toolkit::KeyAlt('x'));
  RunServer(server);
  // Seven keys: 0 is the start box, 2 the alert for F4, 4 the request list for F3, 5 its question,
  // and 6 the idle screen before Alt-X ends RunServer.
  ASSERT_EQ(7u, shots.size());
  EXPECT_EQ("No Old Files Found.", CellsAt(shots[2], 10, 31, 19));
  EXPECT_EQ("  1 Requests Found.", RowText(shots[4], 23));
  EXPECT_EQ("Delete ANNA KOVACS File Request ?", CellsAt(shots[5], 10, 24, 33));
  EXPECT_FALSE(HostFileExists(home.At("AAA.OLR")));
  EXPECT_FALSE(HostFileExists(home.At("USEROFRL.DAT")));
  // Taken after the deletion, so both the dialog's row and the count row must have been cleared on
  // the way back to the menu.
  EXPECT_EQ("", RowText(shots[6], 10));
  EXPECT_EQ("", RowText(shots[6], 23));
}

TEST_F(HousekeepingScreenTest, DeleteUserRequestAndItsNotFoundAlert) {
  home.Write("USEROFRL.DAT", CrLf({"GONE.OLR,EVE,12-20-2026"}));
  // The three keys choose EVE, confirm the question and dismiss the alert that GONE.OLR was not
  // found.
  keys.Key(kKeyEnter).Key(kKeyEnter).Key(kKeyEnter);
  DeleteUserRequest(server);
  ASSERT_EQ(3u, shots.size());
  EXPECT_EQ("  1 Requests Found.", RowText(shots[0], 23));
  EXPECT_NE(std::string::npos, RowText(shots[0], 5).find(" Delete Request: "));
  EXPECT_NE(std::string::npos,
            RowText(shots[1], 10).find("Delete EVE File Request ?"));
  EXPECT_NE(std::string::npos,
            RowText(shots[2], 10).find("GONE.OLR Not Found."));
  // The request's line is removed despite the alert, and as it was the last one the list file goes
  // with it.
  EXPECT_FALSE(HostFileExists(home.At("USEROFRL.DAT")));
}

}  // namespace
}  // namespace keld
