// Serving a file as one step: every place a stopped run can leave a
// serving is finished by the next run, so the file is
// delivered, logged and counted once; and one path asked for from two
// CDs is two requests.
#include "server/serve_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/processing.h"
#include "server/test_processing.h"

namespace keld {
namespace {

using processing_test::ProcessingFixture;

const std::string kReadMe = "read me, once\r\n";
const std::string kDestination = "C:\\HOME\\2E6D5\\README.TXT";

struct ServeJournalTest : ProcessingFixture {
  // One pass of processing by CD over every CD gathered whose disc is in
  // the drive, and the waiting lists registered; `deferred` counts the
  // files deferred.
  void Pass() {
    const CdGathering g = GatherCdRequests(p);
    ASSERT_TRUE(g.locked);
    for (const CdRequestRecord& cd : ReadCdRequests(home))
      if (CheckDisc(p, cd.fingerprint, nullptr) == DiscCheck::kMatch)
        for (const ServedFile& f : ServeCd(p, cd).files)
          deferred += f.deferred ? 1 : 0;
    DiscardCdWork(home);
    RegisterWaitingLists(p);
  }
  int deferred = 0;
  size_t LogLines(const std::string& destination) {
    return CountWith(LinesOf("KELSERV.LOG"), "File " + destination + " --> OK");
  }
  std::vector<std::string> LinesOf(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(HomeFile(home, name), lines);
    return lines;
  }
  static size_t CountWith(const std::vector<std::string>& lines,
                          const std::string& part) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // The caller collects what waits for him.
  void Collect(const std::string& code) {
    std::vector<std::string> waiting;
    ReadWaitingList(HomeFile(home, WaitingListName(code)), waiting);
    for (const std::string& w : waiting)
      DeleteHostFile(HomeFile(home, code) + "/" + BareFileName(w));
    DeleteHostFile(HomeFile(home, WaitingListName(code)));
    DeleteHostFile(HomeFile(home, kWaitingFile));
  }
};

TEST_F(ServeJournalTest, EveryStopOfAServingIsFinishedOrUndoneNextRun) {
  DiscFile("GAMES/README.TXT", kReadMe);
  const std::string fp = Fingerprint();
  const std::string size = std::to_string(kReadMe.size());
  ServeEntry e{
      "2E6D5.OLR",    fp,           "GAMES\\README.TXT", kDestination, "2E6D5",
      "Tomas Velkar", "03-05-2024", "10:20:30",          "1",          size};
  // The steps of a serving after the copy is in place, in their order;
  // a run stopped after step n has done the first n.
  enum Step { kJournal, kListed, kCounted, kLogged, kUnrequested, kSteps };
  const char* names[] = {"journaled", "listed", "counted", "logged",
                         "unrequested"};
  for (int done = -1; done < kSteps; ++done) {
    SCOPED_TRACE(done < 0 ? std::string("copied only") : names[done]);
    std::filesystem::remove_all(home + "/2E6D5");
    for (const char* f :
         {"KELSERV.LOG", "KELSERV.JNL", "USERBASE.DAT", "2E6D5.OK",
          "WAITREQF.DAT", "2E6D5.OLR", "USEROFRL.DAT"})
      DeleteHostFile(HomeFile(home, f));
    Request("2E6D5", "Tomas Velkar",
            {{"GAMES", fp, "#:\\GAMES", "README.TXT"}});
    ASSERT_TRUE(UpdateUserStats(home, "Tomas Velkar", "2E6D5", 0));
    root.Write("HOME/2E6D5/README.TXT", kReadMe);
    bool made = true;
    if (done >= kJournal) made = made && NoteServe(home, e);
    if (done >= kListed)
      made = made && AppendWaitingPath(home, "2E6D5", kDestination);
    if (done >= kCounted)
      made = made && PutUserStats(home, {"Tomas Velkar", "2E6D5", "1", size});
    if (done >= kLogged)
      made = made &&
             WriteServerLog(
                 home, ServerLogLine("03-05-2024", "10:20:30", kDestination));
    ASSERT_TRUE(made);
    if (done >= kUnrequested) {
      DeleteHostFile(HomeFile(home, "2E6D5.OLR"));
      DeleteHostFile(HomeFile(home, "USEROFRL.DAT"));
    }
    // A run that was stopped while it wrote its next journal line, and a
    // copy it broke off, leave these too.
    ASSERT_TRUE(AppendToFile(HomeFile(home, "KELSERV.JNL"), "2E6D5.OLR,12"));
    root.Write("HOME/2E6D5/.kelserv-copy.GAME.ZIP", "half a copy");

    ASSERT_NO_FATAL_FAILURE(Pass());

    EXPECT_EQ(std::vector<std::string>{kDestination}, LinesOf("2E6D5.OK"));
    EXPECT_EQ(kReadMe, Read("2E6D5/README.TXT"));
    EXPECT_EQ(1u, LogLines(kDestination)) << Read("KELSERV.LOG");
    EXPECT_EQ("Tomas Velkar,2E6D5,1," + size + "\r\n", Read("USERBASE.DAT"));
    for (const char* gone : {"2E6D5.OLR", "USEROFRL.DAT", "KELSERV.JNL",
                             "2E6D5/.kelserv-copy.GAME.ZIP"})
      EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_EQ(1u, Files(home + "/2E6D5").size());

    // Once he has collected it, nothing is served again.
    Collect("2E6D5");
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_FALSE(Exists("2E6D5.OK"));
    EXPECT_EQ(1u, LogLines(kDestination));
  }
}

// One caller asks for the same path on two CDs: both are requests.  The
// first is served; the second is deferred (its name is taken in his
// delivery directory) and is served by the first pass after he has
// collected the first.
TEST_F(ServeJournalTest, OnePathFromTwoCdsIsServedTwiceOneAfterTheOther) {
  DiscFile("AREA/FILE.DOC", "of the first disc");
  DiscFile("AREA/FILE.DOC", "of the second disc", "CDROM2");
  root.Write("CDROM2/MORE.TXT", "the second disc differs");
  const std::string first = Fingerprint(), second = Fingerprint("CDROM2");
  ASSERT_NE(first, second);
  Request("2E6D5", "Tomas Velkar",
          {{"ONE", first, "#:\\AREA", "FILE.DOC"},
           {"TWO", second, "#:\\AREA", "FILE.DOC"}});
  const std::string file = "C:\\HOME\\2E6D5\\FILE.DOC";

  ASSERT_NO_FATAL_FAILURE(Pass());  // the first disc is in the drive
  EXPECT_EQ("of the first disc", Read("2E6D5/FILE.DOC"));
  ChangeDisc("CDROM1", "CDROM2");
  ASSERT_NO_FATAL_FAILURE(Pass());
  EXPECT_EQ("of the first disc", Read("2E6D5/FILE.DOC"));
  EXPECT_EQ(1u, CountWith(LinesOf("2E6D5.OLR"), "#:\\AREA\\FILE.DOC"));
  EXPECT_EQ(1, deferred);

  Collect("2E6D5");
  ASSERT_NO_FATAL_FAILURE(Pass());
  EXPECT_EQ("of the second disc", Read("2E6D5/FILE.DOC"));
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_EQ(2u, LogLines(file));
}

}  // namespace
}  // namespace keld
