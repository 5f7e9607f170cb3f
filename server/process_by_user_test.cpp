// Processing one caller's request CD by CD, below the screen on a
// temporary board (outcomes compared file by file) and through its
// dialogs on a test terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/processing.h"
#include "server/screens.h"
#include "server/test_processing.h"

namespace keld {
namespace {

using processing_test::ProcessingFixture;
using processing_test::RowWith;
using processing_test::StoredZip;

// The list name must fit the code "2E6D5" that the tests give to Request. The date here is the
// request's own; waiting lines get theirs from the run's clock.
const RequestRecord kTomas{"2E6D5.OLR", "Tomas Velkar", "03-05-2024"};

struct ProcessByUserTest : ProcessingFixture {
  // The caller's request lines as the list holds them now.
  std::vector<RequestedFileRecord> Lines() {
    std::vector<RequestedFileRecord> lines;
    // The file is read again at each call, so after a pass Lines().at(0) is the first line still
    // waiting, not the one just served.
    ReadRecords(HomeFile(home, "2E6D5.OLR"), lines);
    return lines;
  }
};

// "GAMES" is padded to 16 and followed by the two blanks of "  File: ", which makes 13 blanks in
// all. The trailing blanks of the path and the fingerprint must not show.
TEST_F(ProcessByUserTest, EntryOfARequestLine) {
  EXPECT_EQ(
      "CD: GAMES             File: " + FixedWidth("E:\\GAMES\\PACMAN.ZIP", 36) +
          "-123",
      CallerFileEntry(
          "E:\\", {"-123 ", "GAMES", "#:\\GAMES\\PACMAN.ZIP ", "03-05-2024"}));
}

TEST_F(ProcessByUserTest, CdsAreTakenByFingerprintNotByNamePrefix) {
  DiscFile("GAMES/PACMAN.ZIP", "pacman");
  DiscFile("GAMES/README.TXT", "read me");
  DiscFile("DOOM/DOOM.ZIP", "doom", "GAMES2");
  const std::string games = Fingerprint();
  const std::string games2 = Fingerprint("GAMES2");
  // The GAMES2 line stands between the two GAMES lines, so a removal that went by position or by
  // the beginning of the name would leave the wrong lines.
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "PACMAN.ZIP"},
           {"GAMES2", games2, "#:\\DOOM", "DOOM.ZIP"},
           {"GAMES", games, "#:\\GAMES", "README.TXT"}});
  // Kept for comparison: ServeCallerCd must leave USEROFRL.DAT alone, even when it empties the
  // request list, as taking that line off is the work of RemoveServedRequest.
  const std::string users = Read("USEROFRL.DAT");

  CallerServed served = ServeCallerCd(p, kTomas, Lines().at(0));
  EXPECT_EQ(0, served.requestDone);
  EXPECT_FALSE(served.directoryError);
  EXPECT_EQ("C:\\HOME\\2E6D5", served.deliveryDirectory);
  EXPECT_EQ(games2 + ",GAMES2,#:\\DOOM\\DOOM.ZIP,03-05-2024\r\n",
            Read("2E6D5.OLR"));
  EXPECT_EQ("C:\\HOME\\2E6D5\\PACMAN.ZIP\r\nC:\\HOME\\2E6D5\\README.TXT\r\n",
            Read("2E6D5.OK"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  EXPECT_EQ(users, Read("USEROFRL.DAT"));
  // Two files and their bytes: "pacman" has 6 and "read me" has 7, together 13.
  EXPECT_EQ("Tomas Velkar,2E6D5,2,13\r\n", Read("USERBASE.DAT"));

  ChangeDisc("GAMES", "GAMES2");
  // ServeCallerCd does not look at the disc itself, so the test makes the check that
  // ProcessCallerRequest makes before each pass.
  ASSERT_EQ(DiscCheck::kMatch, CheckDisc(p, games2, nullptr));
  served = ServeCallerCd(p, kTomas, Lines().at(0));
  EXPECT_EQ(1, served.requestDone);
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_EQ(
      "C:\\HOME\\2E6D5\\PACMAN.ZIP\r\nC:\\HOME\\2E6D5\\README.TXT\r\n"
      "C:\\HOME\\2E6D5\\DOOM.ZIP\r\n",
      Read("2E6D5.OK"));
  // The comment went into the ZIP archives that were real ones only; a
  // file that is not an archive is delivered as it was.
  EXPECT_EQ("doom", Read("2E6D5/DOOM.ZIP"));
  // The second pass finds the list named already and adds no second line.
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  EXPECT_TRUE(RemoveServedRequest(p, "2E6D5.OLR"));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
}

TEST_F(ProcessByUserTest, CallerNamedLikeTheBeginningOfAnotherGetsHisOwnLine) {
  DiscFile("GAMES/PACMAN.ZIP", "pacman");
  // "Tomas Velkar" is the beginning of this caller's name. A search by name prefix would take
  // Tomas for listed and leave him without a line of his own.
  root.Write("HOME/WAITREQF.DAT", "Tomas Velkar Senior,ABCD.OK,03-01-2024\r\n");
  root.Write("HOME/ABCD.OK", "C:\\HOME\\ABCD\\OLD.ZIP\r\n");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", Fingerprint(), "#:\\GAMES", "PACMAN.ZIP"}});
  ASSERT_EQ(1, ServeCallerCd(p, kTomas, Lines().at(0)).requestDone);
  EXPECT_EQ(
      "Tomas Velkar Senior,ABCD.OK,03-01-2024\r\n"
      "Tomas Velkar,2E6D5.OK,03-05-2024\r\n",
      Read("WAITREQF.DAT"));
  // Once listed, he is not listed again.
  EXPECT_TRUE(RegisterCallerWaitingList(p, kTomas));
  // 0 means that no line was missing; a lock that could not be made would give -1. The by-CD
  // register thus accepts the line written by the by-caller one.
  EXPECT_EQ(0, RegisterWaitingLists(p));
  std::vector<WaitingFileRecord> waiting;
  ReadRecords(HomeFile(home, "WAITREQF.DAT"), waiting);
  EXPECT_EQ(2u, waiting.size());
}

TEST_F(ProcessByUserTest, FailedAndRefusedFilesLeaveTheListAllTheSame) {
  DiscFile("GAMES/PACMAN.ZIP", StoredZip("PACMAN.EXE", "waka"));
  // The file really exists outside the disc, so only the check of the path can keep it from being
  // delivered.
  root.Write("ESCAPE.TXT", "outside the disc");
  const std::string fp = Fingerprint();
  // One line for each outcome: not on the disc, refused and copied. The results come in list
  // order, whichever line was chosen, so served.files[0] is GONE.ZIP although the call names the
  // third line.
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "GONE.ZIP"},
           {"GAMES", fp, "#:\\..", "ESCAPE.TXT"},
           {"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  const CallerServed served = ServeCallerCd(p, kTomas, Lines().at(2));
  EXPECT_EQ(1, served.requestDone);
  ASSERT_EQ(3u, served.files.size());
  EXPECT_EQ(2, served.files[0].dosError);
  EXPECT_TRUE(served.files[1].refused);
  EXPECT_TRUE(served.files[2].copied);
  const std::string stamp = "03-05-2024 10:20:30 KELSERV v1.1: File ";
  EXPECT_EQ(stamp + "E:\\GAMES\\GONE.ZIP ERROR: 2\r\n" + stamp +
                "E:\\..\\ESCAPE.TXT ERROR: 5\r\n",
            Read("KELSERV.ERR"));
  EXPECT_EQ(stamp + "C:\\HOME\\2E6D5\\PACMAN.ZIP --> OK\r\n",
            Read("KELSERV.LOG"));
  // The refused file is missing here on purpose: it gets its KELSERV.ERR line but no alert. The
  // commenting events come because PACMAN.ZIP is a real archive this time.
  EXPECT_EQ((std::vector<std::string>{
                "alert E:\\GAMES\\GONE.ZIP||ERROR: File Not Exist ( 2)",
                "processing C:\\HOME\\2E6D5\\PACMAN.ZIP",
                "commenting C:\\HOME\\2E6D5\\PACMAN.ZIP", "commented"}),
            events);
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_FALSE(Exists("2E6D5/ESCAPE.TXT"));
}

// Nothing delivered: a file refused gives the caller no waiting line; a
// file not on the disc gives him his note, and with it a waiting line.
TEST_F(ProcessByUserTest, AllCopiesFailedGivesAWaitingLineForTheNoteOnly) {
  struct Case {
    const char* dirPath;
    bool noted;
  } cases[] = {{"#:\\..", false}, {"#:\\GAMES", true}};
  // The refused case has to run first, since the case with the note leaves 2E6D5.OK and
  // WAITREQF.DAT behind and "<missing>" would no longer hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirPath);
    // Any whole number serves as the fingerprint, because the line is only compared with itself
    // and no disc is checked.
    Request("2E6D5", "Tomas Velkar", {{"GAMES", "7", c.dirPath, "GONE.ZIP"}});
    EXPECT_EQ(1, ServeCallerCd(p, kTomas, Lines().at(0)).requestDone);
    EXPECT_EQ(c.noted ? "C:\\HOME\\2E6D5\\NOT-ON-CD.TXT\r\n" : "<missing>",
              Read("2E6D5.OK"));
    EXPECT_EQ(c.noted ? "Tomas Velkar,2E6D5.OK,03-05-2024\r\n" : "<missing>",
              Read("WAITREQF.DAT"));
  }
}

TEST_F(ProcessByUserTest, TheRequestLeavesByItsNameNotItsPosition) {
  root.Write(
      "HOME/USEROFRL.DAT",
      "A.OLR,Anna Berg,03-01-2024\r\n2E6D5.OLR,Tomas Velkar,03-02-2024\r\n"
      "C.OLR,Carl Dahl,03-03-2024\r\n");
  // A door takes Anna's line away while the sysop serves Tomas.
  ASSERT_GE(RemoveRequestRecords(home, "A.OLR"), 0);
  EXPECT_TRUE(RemoveServedRequest(p, "2E6D5.OLR"));
  EXPECT_EQ("C.OLR,Carl Dahl,03-03-2024\r\n", Read("USEROFRL.DAT"));
  EXPECT_FALSE(Exists("MUOL.LOK"));
}

TEST_F(ProcessByUserTest, DirectoryThatCannotBeMadeChangesNothing) {
  DiscFile("GAMES/PACMAN.ZIP", "pacman");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", Fingerprint(), "#:\\GAMES", "PACMAN.ZIP"}});
  // A plain file with the directory's name makes creating it fail. It is written before the
  // snapshot, so the comparison shows only what the serving changed.
  root.Write("HOME/2E6D5", "in the way");
  const auto before = Files();
  const CallerServed served = ServeCallerCd(p, kTomas, Lines().at(0));
  EXPECT_TRUE(served.directoryError);
  EXPECT_EQ("C:\\HOME\\2E6D5 ERROR: 5", served.alertText);
  // Covers the request list and the logs as well: no copy, no error line and no lock file may be
  // left.
  EXPECT_EQ(before, Files());
}

// ---- The dialogs -------------------------------------------------------

using ProcessByUserScreenTest = processing_test::ProcessingScreenFixture;

TEST_F(ProcessByUserScreenTest, ServingTheLastCdOfACaller) {
  DiscFile("GAMES/PACMAN.ZIP", "pacman");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", Fingerprint(), "#:\\GAMES", "PACMAN.ZIP"}});
  // The keys are queued before the run and a shot is taken for each one read, so shots[n] is the
  // screen that key n answers. A dialog added or dropped shifts every index after it.
  keys.Key(toolkit::kKeyEnter);                                   // 0: caller
  keys.Key(toolkit::kKeyEnter);                                   // 1: OK
  keys.Key('e').Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);  // 2-4: E:
  keys.Key(toolkit::kKeyEnter);                                   // 5: file
  keys.Key(toolkit::kKeyEnter);                                   // 6: YES
  keys.Key(toolkit::kKeyEnter);                                   // 7: done
  ProcessByUser(server);
  ASSERT_EQ(8u, shots.size());
  EXPECT_NE(0, RowWith(shots[0], " Process User: "));
  EXPECT_EQ("  1 Request(s) Found.", toolkit::RowText(shots[0], 23));
  // Width 60 is clamped to 57: the date loses its last digit.
  EXPECT_NE(0, RowWith(shots[0],
                       "Tomas Velkar          File: 2E6D5.OLR     "
                       "Date: 03-05-202"));
  EXPECT_EQ(10, RowWith(shots[1], "Process File Request for Tomas Velkar ?"));
  EXPECT_NE(0, RowWith(shots[5], " File Request: "));
  EXPECT_NE(0, RowWith(shots[5],
                       "CD: GAMES             File: E:\\GAMES\\PACMAN.ZIP"));
  EXPECT_EQ("  1 Record(s) Found.", toolkit::RowText(shots[5], 23));
  EXPECT_EQ(10, RowWith(shots[6], "Process 'GAMES-CD' for Tomas Velkar ?"));
  EXPECT_EQ(9, RowWith(shots[7], "All Requests Processed in:"));
  // The text starts at row 9 and each "|" moves one row down, so the directory after "||" stands
  // at row 11.
  EXPECT_EQ(11, RowWith(shots[7], "C:\\HOME\\2E6D5"));
  // The pass ended with 1; ProcessByUser sets it back to 0 once the request is removed.
  EXPECT_EQ(0, server.state.requestDone);
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_EQ("pacman", Read("2E6D5/PACMAN.ZIP"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
}

TEST_F(ProcessByUserScreenTest, CancellingTheDriveQuestionChangesNothing) {
  Request("2E6D5", "Tomas Velkar", {{"GAMES", "7", "#:\\GAMES", "PACMAN.ZIP"}});
  // The statistic record is there beforehand because UpdateUserStats runs before the drive is
  // asked for, and the files must compare equal afterwards.
  root.Write("HOME/USERBASE.DAT", "Tomas Velkar,2E6D5,0,0\r\n");
  const auto before = Files();
  keys.Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);   // the caller, OK
  // With no drive named, ProcessCallerRequest returns while requestDone is still 0, so the request
  // line stays.
  keys.Key(toolkit::kKeyEscape).Key(toolkit::kKeyEnter);  // "Cancel ?" YES
  ProcessByUser(server);
  EXPECT_EQ(4u, shots.size());
  EXPECT_EQ(before, Files());
}

TEST_F(ProcessByUserScreenTest, MissingRequestListTakesTheRequestAway) {
  // No DEAD.OLR is written, so the run ends with requestDone 2. The line is the only one, and the
  // emptied file goes with it.
  root.Write("HOME/USEROFRL.DAT", "DEAD.OLR,Nobody,03-01-2024\r\n");
  keys.Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);  // the caller, OK
  keys.Key(toolkit::kKeyEnter);                          // "Can't find"
  ProcessByUser(server);
  ASSERT_EQ(3u, shots.size());
  EXPECT_EQ(10, RowWith(shots[2], "Can't find DEAD.OLR"));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
}

TEST_F(ProcessByUserScreenTest, NoRequest) {
  // A file without records counts as no request, and it is gone after the run. The single key
  // answers the alert, so no list box may open.
  root.Write("HOME/USEROFRL.DAT", "");
  keys.Key(toolkit::kKeyEnter);
  ProcessByUser(server);
  ASSERT_EQ(1u, shots.size());
  EXPECT_EQ(10, RowWith(shots[0], "No Request Found."));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
}

}  // namespace
}  // namespace keld
