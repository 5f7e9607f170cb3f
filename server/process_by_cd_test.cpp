// Processing by CD below the screen on a temporary board, the outcome
// compared file by file; a door appending requests from another process
// meanwhile; and the function once through the menus on a test terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/host/dir_listing.h"
#include "common/host/disc_image.h"
#include "common/host/files.h"
#include "common/host/image_library.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/actions.h"
#include "server/processing.h"
#include "server/screens.h"
#include "server/server.h"
#include "server/test_processing.h"
#include "server/toolkit/test_screen.h"

namespace keld {
namespace {

using processing_test::kComment;
using processing_test::ProcessingFixture;
using processing_test::StoredZip;

// The same bytes go onto the disc and into the expected results, so a test can tell a plain copy
// (kPacman) from one that got its comment (Commented(kPacman)).
const std::string kPacman = StoredZip("PACMAN.EXE", "waka waka");

// The archive as it is after the comment went in.
std::string Commented(const std::string& zip) {
  // A zip ends with a two-byte comment length, then the comment. With no comment those two bytes
  // are the last ones, so they are cut off and replaced by the new length and the text. This holds
  // only for an archive that has no comment yet.
  return zip.substr(0, zip.size() - 2) +
         processing_test::Le16(std::string(kComment).size()) + kComment;
}

// The time is the fixed one the tests expect, and the path is the DOS name of the delivered copy,
// not the source. Expected logs of several files are made by joining these lines in the order of
// serving.
std::string LogLine(const std::string& destination) {
  return "03-05-2024 10:20:30 KELSERV v1.1: File " + destination +
         " --> OK\r\n";
}

// A fingerprint is decimal text reduced to 32 bits, and both the signed and the unsigned spelling
// are accepted. The range runs from -2147483648 to 4294967295; one step beyond either end is
// refused, not wrapped.
TEST(FingerprintTest, Patterns) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t bits;
  } cases[] = {
      {"123", true, 123},
      {" 42 ", true, 42},
      {"+7", true, 7},
      {"-1", true, 0xFFFFFFFFu},
      {"4294967295", true, 0xFFFFFFFFu},
      {"-2147483648", true, 0x80000000u},
      {"2147483648", true, 0x80000000u},
      {"4294967296", false, 0},
      {"-2147483649", false, 0},
      {"12345678901", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"..\\..\\X", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t bits = 0;
    EXPECT_EQ(c.ok, FingerprintPattern(c.text, bits));
    // The bits are compared only for accepted text; what the output holds after a refusal is left
    // open.
    if (c.ok) {
      EXPECT_EQ(c.bits, bits);
    }
  }
  // Both spellings give 0xFFFFFFFF, so a comparison has to go by the bits and not by the text.
  EXPECT_TRUE(SameFingerprint("-1", "4294967295"));
  EXPECT_FALSE(SameFingerprint("1", "2"));
  // Text that is no fingerprint equals nothing, not even itself, so two damaged values cannot pass
  // for the same disc.
  EXPECT_FALSE(SameFingerprint("x", "x"));
}

// A path has to start with "#:\", once outer blanks are ignored, and end in a file name. An empty
// part, a slash, a second colon or a ".." is refused, even where "#:\GAMES\.." would only lead
// back to the root; a single "." does no harm and passes.
TEST(RequestPathTest, OnlyPathsOnTheDisc) {
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"#:\\GAMES\\PACMAN.ZIP", true},
      {"#:\\PACMAN.ZIP", true},
      {"  #:\\GAMES\\ARCADE\\A.ZIP  ", true},
      {"#:\\GAMES\\.\\A.ZIP", true},
      {"#:\\..\\..\\etc\\passwd", false},
      {"#:\\GAMES\\..\\..\\X.ZIP", false},
      {"#:\\GAMES\\..", false},
      {"#:\\\\etc\\passwd", false},
      {"#:\\/etc/passwd", false},
      {"#:\\C:\\X.ZIP", false},
      {"#:\\GAMES/../../X.ZIP", false},
      {"#:\\GAMES\\", false},
      {"#:\\", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.allowed, RequestPathAllowed(c.path));
  }
  // The name is whatever follows the last backslash; it is not shortened to eight characters
  // before the dot.
  EXPECT_EQ("PACMAN.ZIP", BareFileName("E:\\GAMES\\PACMAN.ZIP"));
  EXPECT_EQ("VERYLONGNAME.ZIP", BareFileName("E:\\VERYLONGNAME.ZIP"));
  // The name shown in questions and alerts ends after 14 characters, while a list entry has room
  // for 16.
  EXPECT_EQ("A Very Long CD", ShownCdName("A Very Long CD Name"));
  EXPECT_EQ("GAMES", ShownCdName("GAMES"));
}

TEST(ProcessingTextTest, Alerts) {
  // The code is padded to two places, hence "( 2)". A code without a text of its own, such as 5
  // here, leaves the text empty and so two blanks before the bracket.
  EXPECT_EQ("E:\\GAMES\\GONE.ZIP||ERROR: File Not Exist ( 2)",
            CopyErrorText("E:\\GAMES\\GONE.ZIP", 2));
  EXPECT_EQ("E:\\GAMES\\A.ZIP||ERROR:  ( 5)",
            CopyErrorText("E:\\GAMES\\A.ZIP", 5));
  EXPECT_EQ("C:\\HOME\\2E6D5 ERROR: 5",
            DirectoryErrorText("C:\\HOME\\2E6D5", 5));
  // The name fills a column of 16, padded or cut, and the fingerprint follows directly: "A VERY
  // LONG CD NAME" is cut after the N, with -5 right behind it.
  EXPECT_EQ("GAMES           123", CdListEntry({"123", "GAMES"}));
  EXPECT_EQ("A VERY LONG CD N-5", CdListEntry({"-5", "A VERY LONG CD NAME"}));
}

struct ProcessByCdTest : ProcessingFixture {};

// The whole path of a CD in its order: gather the requests into work files, read the CD list,
// check the disc, serve the CD, then register the waiting lists. The tests below vary single steps
// of it.
TEST_F(ProcessByCdTest, TwoCallersOfOneCdAreBothServed) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  DiscFile("GAMES/README.TXT", "read me\r\n");
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar", {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  Request("A1B2", "Anna Berg", {{"GAMES", fp, "#:\\GAMES", "README.TXT"}});
  // Taken after the requests are filed and before the gathering, so the expected end state can be
  // written as changes to this map.
  const auto before = Files();

  const CdGathering g = GatherCdRequests(p);
  EXPECT_TRUE(g.found);
  EXPECT_EQ(2u, g.userRequests);
  EXPECT_TRUE(g.missingLists.empty());
  // Both callers ask for the same fingerprint, so the CD is listed once.
  EXPECT_EQ(fp + ",GAMES\r\n", Read("REQ_CDS.DAT"));
  // The CD's own work file has one line per requested file: the fingerprint, the caller's list to
  // strike it from, and the source with "#" replaced by the drive letter.
  EXPECT_EQ(fp + ",2E6D5.OLR,E:\\GAMES\\PACMAN.ZIP\r\n" + fp +
                ",A1B2.OLR,E:\\GAMES\\README.TXT\r\n",
            Read(fp + ".DAT"));
  // Gathering already enters each caller with zero files and zero bytes; serving raises the two
  // numbers.
  EXPECT_EQ("Tomas Velkar,2E6D5,0,0\r\nAnna Berg,A1B2,0,0\r\n",
            Read("USERBASE.DAT"));
  // The lock must not outlast the gathering.
  EXPECT_FALSE(Exists("MUOL.LOK"));

  const auto cds = ReadCdRequests(home);
  ASSERT_EQ(1u, cds.size());
  // The last argument takes an error text and may be null when nobody wants it.
  EXPECT_EQ(DiscCheck::kMatch, CheckDisc(p, cds[0].fingerprint, nullptr));
  EXPECT_FALSE(Exists("CD.DAT"));
  const CdServed served = ServeCd(p, cds[0]);
  EXPECT_EQ(CdServing::kAllDone, served.result);
  ASSERT_EQ(2u, served.files.size());
  EXPECT_TRUE(served.files[0].copied);
  EXPECT_TRUE(served.files[1].copied);
  // The result counts the waiting lists newly entered in WAITREQF.DAT, one for each caller here.
  EXPECT_EQ(2, RegisterWaitingLists(p));

  auto expected = before;
  expected.erase("USEROFRL.DAT");
  expected.erase("2E6D5.OLR");
  expected.erase("A1B2.OLR");
  // The archive gets a comment on its way, the text file arrives byte for byte.
  expected["2E6D5/PACMAN.ZIP"] = Commented(kPacman);
  expected["A1B2/README.TXT"] = "read me\r\n";
  expected["2E6D5.OK"] = "C:\\HOME\\2E6D5\\PACMAN.ZIP\r\n";
  expected["A1B2.OK"] = "C:\\HOME\\A1B2\\README.TXT\r\n";
  expected["KELSERV.LOG"] = LogLine("C:\\HOME\\2E6D5\\PACMAN.ZIP") +
                            LogLine("C:\\HOME\\A1B2\\README.TXT");
  // The bytes counted are those delivered, so the archive counts with its comment. "read me" with
  // its line end makes the 9 of the second caller.
  expected["USERBASE.DAT"] = "Tomas Velkar,2E6D5,1," +
                             std::to_string(Commented(kPacman).size()) +
                             "\r\nAnna Berg,A1B2,1,9\r\n";
  expected["WAITREQF.DAT"] =
      "Tomas Velkar,2E6D5.OK,03-05-2024\r\nAnna Berg,A1B2.OK,03-05-2024\r\n";
  // Comparing the whole directory also catches what should be gone: a work file such as
  // REQ_CDS.DAT left behind would be an extra entry in the map.
  EXPECT_EQ(expected, Files());
  // The order matters: a copy is commented before the next file begins, and the text file raises
  // no comment event.
  EXPECT_EQ((std::vector<std::string>{"processing C:\\HOME\\2E6D5\\PACMAN.ZIP",
                                      "commenting C:\\HOME\\2E6D5\\PACMAN.ZIP",
                                      "commented",
                                      "processing C:\\HOME\\A1B2\\README.TXT"}),
            events);
}

// The drive names an image of the disc: the same fingerprint finds it,
// the files come out of the image, and another disc's image is still the
// wrong disc.
TEST_F(ProcessByCdTest, ImageOfTheDiscIsServedAndCheckedByFingerprint) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  DiscFile("GAMES/README.TXT", "read me\r\n");
  // Taken from the directory while it still exists; the image made from it below has to give the
  // same value.
  const std::string fp = Fingerprint();
  ASSERT_TRUE(MakeImage(disc, root.At("GAMES.ISO"), ImageKind::kPlain));
  root.Write("OTHER/OTHER.TXT", "another disc\r\n");
  ASSERT_TRUE(
      MakeImage(root.At("OTHER"), root.At("OTHER.ISO"), ImageKind::kRockRidge));
  // With the directory gone, the files can come only from the image.
  std::filesystem::remove_all(disc);
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"},
           {"GAMES", fp, "#:\\GAMES", "GONE.ZIP"}});
  ASSERT_TRUE(GatherCdRequests(p).found);
  const auto cds = ReadCdRequests(home);
  ASSERT_EQ(1u, cds.size());

  for (const char* wrong : {"OTHER.ISO", "HOME/NOTE.TXT"}) {
    // The drive's root is held twice, in the host's table of letters and in p. Both are set
    // together, or the check and the copying could look at different discs.
    host.values["E"] = p.cdDriveRoot = root.At(wrong);
    // Only "no match" is asked for, since CheckDisc tells a wrong disc from an unreadable one and
    // this loop does not fix which answer each path gets.
    EXPECT_NE(DiscCheck::kMatch, CheckDisc(p, cds[0].fingerprint, nullptr))
        << wrong;
  }
  host.values["E"] = p.cdDriveRoot = root.At("GAMES.ISO");
  EXPECT_EQ(DiscCheck::kMatch, CheckDisc(p, cds[0].fingerprint, nullptr));
  const CdServed served = ServeCd(p, cds[0]);
  // A missing file does not keep the request open: its line is struck like a served one, so the CD
  // still counts as all done.
  EXPECT_EQ(CdServing::kAllDone, served.result);
  ASSERT_EQ(2u, served.files.size());
  EXPECT_TRUE(served.files[0].copied);
  EXPECT_FALSE(served.files[1].copied);
  EXPECT_EQ(2, served.files[1].dosError);
  EXPECT_EQ(Commented(kPacman), Read("2E6D5/PACMAN.ZIP"));
}

// An image that stores its files compressed (zisofs) has the folder's
// fingerprint and serves the files inflated; a file whose compressed
// blocks are damaged is not served (and no part of it is left), never
// sent as it is stored.
TEST_F(ProcessByCdTest, CompressedImageServesInflatedFilesAndNoDamagedOne) {
  std::string text, other;
  for (int i = 0; i < 4000; ++i) {
    text += "line " + std::to_string(i) + " of the disc's manual\r\n";
    other += "line " + std::to_string(i) + " of another manual\r\n";
  }
  DiscFile("DOCS/MANUAL.TXT", text);
  DiscFile("DOCS/OTHER.TXT", other);
  const std::string fp = Fingerprint();
  ASSERT_TRUE(MakeImage(disc, root.At("DOCS.ISO"), ImageKind::kZisofs));
  std::filesystem::remove_all(disc);
  // The first compressed block of OTHER.TXT, one byte changed.
  std::string image;
  ASSERT_TRUE(ReadWholeFile(root.At("DOCS.ISO"), image));
  HostResult r;
  auto opened = DiscImage::Open(root.At("DOCS.ISO"), r);
  ASSERT_TRUE(opened) << r.message;
  ImageEntry entry;
  ASSERT_TRUE(opened->Find("DOCS/OTHER.TXT", entry));
  ASSERT_TRUE(entry.compressed);
  const size_t at = static_cast<size_t>(entry.lsn) * 2048;
  const size_t block = at + static_cast<unsigned char>(image[at + 16]) +
                       (static_cast<unsigned char>(image[at + 17]) << 8);
  image[block + 30] ^= 0x5a;
  ASSERT_TRUE(ReplaceFile(root.At("DOCS.ISO"), image));
  Request("2E6D5", "Tomas Velkar",
          {{"DOCS", fp, "#:\\DOCS", "MANUAL.TXT"},
           {"DOCS", fp, "#:\\DOCS", "OTHER.TXT"}});
  ASSERT_TRUE(GatherCdRequests(p).found);
  const auto cds = ReadCdRequests(home);
  ASSERT_EQ(1u, cds.size());
  host.values["E"] = p.cdDriveRoot = root.At("DOCS.ISO");
  EXPECT_EQ(DiscCheck::kMatch, CheckDisc(p, cds[0].fingerprint, nullptr));
  const CdServed served = ServeCd(p, cds[0]);
  ASSERT_EQ(2u, served.files.size());
  EXPECT_TRUE(served.files[0].copied);
  EXPECT_FALSE(served.files[1].copied);
  EXPECT_TRUE(Read("2E6D5/MANUAL.TXT") == text);
  for (const auto& [name, data] : Files())
    EXPECT_EQ(name.find("OTHER"), std::string::npos) << name;
}

// The batch form: the CD whose image is in the library is served as by
// the screen, with no drive at all; the other CD's requests stay pending,
// and a later pass with its disc in the drive still finds them.
TEST_F(ProcessByCdTest, ServeImagesServesWhatHasAnImageAndLeavesTheRest) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string games = Fingerprint();
  root.Write("CDS/README.TXT", "");  // no image by its name
  ASSERT_TRUE(MakeImage(disc, root.At("CDS/GAMES.ISO"), ImageKind::kPlain));
  // CDROM is emptied and then filled as the second CD, so the next Fingerprint() belongs to SOUNDS
  // while GAMES exists only as an image.
  std::filesystem::remove_all(disc);
  root.Write("CDROM/SOUNDS/BEEP.WAV", "beep");
  const std::string sounds = Fingerprint();
  // The drive points to nothing, so whatever is served must have come from the image library.
  host.values["E"] = root.At("NO-DISC");
  host.values["IMAGES"] = root.At("CDS");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "PACMAN.ZIP"},
           {"SOUNDS", sounds, "#:\\SOUNDS", "BEEP.WAV"}});
  EXPECT_TRUE(HostHasImages(host));

  const ImageServing served = ServeImages(p);
  EXPECT_TRUE(served.locked);
  // One CD and one file served, one CD pending. The pending CD is not a failure, so filesFailed
  // stays 0.
  EXPECT_EQ(1, served.cdsServed);
  EXPECT_EQ(1, served.cdsPending);
  EXPECT_EQ(1, served.filesCopied);
  EXPECT_EQ(0, served.filesFailed);
  EXPECT_EQ(Commented(kPacman), Read("2E6D5/PACMAN.ZIP"));
  EXPECT_EQ("C:\\HOME\\2E6D5\\PACMAN.ZIP\r\n", Read("2E6D5.OK"));
  EXPECT_EQ(LogLine("C:\\HOME\\2E6D5\\PACMAN.ZIP"), Read("KELSERV.LOG"));
  // The batch registers the waiting lists itself; no call of RegisterWaitingLists is needed after
  // it.
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  // The CD list is only a work file. What is still open is kept in the caller's own list, from
  // which the next gathering builds it anew.
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
  EXPECT_NE(Read("2E6D5.OLR").find("BEEP.WAV"), std::string::npos);
  EXPECT_EQ(Read("2E6D5.OLR").find("PACMAN.ZIP"), std::string::npos);
  EXPECT_TRUE(Exists("IMAGES.DAT"));

  // The disc of the other CD in the drive: processing by CD serves it.
  host.values["E"] = p.cdDriveRoot = disc;
  p.cdDrive = "E:\\";
  ASSERT_TRUE(GatherCdRequests(p).found);
  const auto cds = ReadCdRequests(home);
  // Only SOUNDS is gathered again, as the line of the served file has left the list.
  ASSERT_EQ(1u, cds.size());
  EXPECT_EQ(DiscCheck::kMatch, CheckDisc(p, cds[0].fingerprint, nullptr));
  EXPECT_EQ(CdServing::kAllDone, ServeCd(p, cds[0]).result);
  EXPECT_EQ("beep", Read("2E6D5/BEEP.WAV"));
}

// Two images of one fingerprint (AB.TXT and BA.TXT sum alike, their GAMES
// folders differ): without a key in the CD list neither serves the CD and
// KELSERV.ERR names both; with the key of the CD's header its own does.
TEST_F(ProcessByCdTest, ServeImagesTakesAnImageOfASharedFingerprintByItsKey) {
  root.MakeDir("CDS");
  for (const char* d : {"3", "6"}) {
    const std::string folder = std::string("DISC") + d;
    root.Write(folder + (d[0] == '3' ? "/AB.TXT" : "/BA.TXT"), "1");
    root.Write(folder + "/GAMES/PACMAN.ZIP", std::string("disc ") + d);
    for (const char* f : {"/AB.TXT", "/BA.TXT", "/GAMES"}) {
      if (!std::filesystem::exists(root.At(folder + f))) continue;
      ASSERT_TRUE(SetFileStamp(root.At(folder + f), FileStamp{800000000, 0}));
    }
    ASSERT_TRUE(MakeImage(root.At(folder), root.At("CDS/" + folder + ".ISO"),
                          ImageKind::kPlain));
  }
  const std::string fp = Fingerprint("DISC3");
  ASSERT_EQ(fp, Fingerprint("DISC6"));
  uint32_t bits = 0, key3 = 0, key6 = 0;
  ASSERT_TRUE(DirectoryMarks(root.At("DISC3"), bits, key3));
  ASSERT_TRUE(DirectoryMarks(root.At("DISC6"), bits, key6));
  host.values["IMAGES"] = root.At("CDS");
  const auto request = [&] {
    Request("2E6D5", "Tomas Velkar", {{"SIX", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  };
  request();
  ImageServing served = ServeImages(p);
  EXPECT_EQ(0, served.cdsServed);
  EXPECT_EQ(1, served.cdsPending);
  EXPECT_FALSE(Exists("2E6D5/PACMAN.ZIP"));
  EXPECT_NE(Read("2E6D5.OLR").find("PACMAN.ZIP"), std::string::npos);
  EXPECT_EQ("03-05-2024 10:20:30 KELSERV v1.1: Image library: fingerprint " +
                std::to_string(bits) +
                " served by no image: no key in the CD's header to choose "
                "among DISC3.ISO " +
                ListingKeyText(key3) + ", DISC6.ISO " + ListingKeyText(key6) +
                "\r\n",
            Read("KELSERV.ERR"));

  // The CD list gives the CD's key: its own image serves it.
  root.Write("HOME/CDLIST.CFG", "#:\\,RL,Six,CD06.DAT,,\r\n");
  root.Write("HOME/CD06.DAT", "SIX*CD*" + fp + " " + ListingKeyText(key6) +
                                  "*C:\\LISTS\r\nG.LST,GAMES,Games\r\n");
  served = ServeImages(p);
  EXPECT_EQ(1, served.cdsServed);
  EXPECT_EQ(0, served.cdsPending);
  EXPECT_EQ("disc 6", Read("2E6D5/PACMAN.ZIP"));
}

// The batch serves every CD of the library in one pass, copies first: a
// file of the same name from a second CD still waits for the first to be
// collected, and the request files end as serving CD by CD leaves them.
TEST_F(ProcessByCdTest, ServeImagesInOnePassDefersASecondFileOfOneName) {
  root.MakeDir("CDS");
  for (const char* d : {"GAMES", "ARCADE"}) {
    root.Write(std::string(d) + "/" + d + "/PACMAN.ZIP",
               std::string("from ") + d);
    root.Write(std::string(d) + "/" + d + "/" + d + ".TXT", d);
    ASSERT_TRUE(MakeImage(root.At(d), root.At(std::string("CDS/") + d + ".ISO"),
                          ImageKind::kRockRidge));
  }
  const std::string games = Fingerprint("GAMES"),
                    arcade = Fingerprint("ARCADE");
  host.values["IMAGES"] = root.At("CDS");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "PACMAN.ZIP"},
           {"ARCADE", arcade, "#:\\ARCADE", "PACMAN.ZIP"},
           {"ARCADE", arcade, "#:\\ARCADE", "ARCADE.TXT"},
           {"GAMES", games, "#:\\GAMES", "GAMES.TXT"}});
  ImageServing served = ServeImages(p);
  EXPECT_EQ(2, served.cdsServed);
  EXPECT_EQ(3, served.filesCopied);
  EXPECT_EQ(1, served.filesDeferred);
  EXPECT_EQ("from GAMES", Read("2E6D5/PACMAN.ZIP"));
  EXPECT_EQ(
      "C:\\HOME\\2E6D5\\PACMAN.ZIP\r\nC:\\HOME\\2E6D5\\GAMES.TXT\r\n"
      "C:\\HOME\\2E6D5\\ARCADE.TXT\r\n",
      Read("2E6D5.OK"));
  EXPECT_EQ(arcade + ",ARCADE,#:\\ARCADE\\PACMAN.ZIP,03-05-2024\r\n",
            Read("2E6D5.OLR"));
  EXPECT_EQ("Tomas Velkar,2E6D5,3,21\r\n",
            Read("USERBASE.DAT").substr(Read("USERBASE.DAT").find("Tomas")));
  for (const char* gone : {"KELSERV.JNL", "MUOL.LOK", "REQ_CDS.DAT"})
    EXPECT_FALSE(Exists(gone)) << gone;

  // Collected, the second one comes with the next run.
  for (const char* f : {"2E6D5.OK", "WAITREQF.DAT", "2E6D5/PACMAN.ZIP",
                        "2E6D5/GAMES.TXT", "2E6D5/ARCADE.TXT"})
    std::filesystem::remove(HomeFile(home, f));
  served = ServeImages(p);
  EXPECT_EQ(1, served.filesCopied);
  EXPECT_EQ("from ARCADE", Read("2E6D5/PACMAN.ZIP"));
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
}

// kelserv --serve-images from cron: no screen, one summary line.
TEST_F(ProcessByCdTest, ServeImagesCommandPrintsOneSummaryLine) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string fp = Fingerprint();
  ASSERT_TRUE(MakeImage(disc, root.At("GAMES.ISO"), ImageKind::kJoliet));
  std::filesystem::remove_all(disc);
  // The command takes its drives from this file, not from the fixture's host, so C and E have to
  // be given here as well.
  root.Write("HOME/HOST.CFG",
             "C=" + root.path + "\nE=" + root.At("GAMES.ISO") + "\n");
  root.Write("HOME/KELD.CFG",
             "1\r\nE:\\\r\n1\r\nC:\\HOME\r\n0\r\n\r\n"
             "C:\\HOME\\NOTE.TXT\r\n");
  root.Write("HOME/DOOR.CFG", "x\r\n");
  // The second request names a CD that has no image; it provides the one pending CD in the
  // summary.
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"},
           {"OTHER", "99", "#:\\X", "X.ZIP"}});
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  // The command gets the bare name DOOR.CFG, so it has to run in the home directory. The working
  // directory belongs to the whole process and is put back before any result is checked, so that a
  // failed check cannot leave later tests in the wrong place.
  ASSERT_EQ(0, chdir(home.c_str()));
  std::ostringstream out, err;
  const int code = KelservMain({"--serve-images", "DOOR.CFG"}, out, err);
  ASSERT_EQ(0, chdir(saved));
  // A CD left pending is no error for the exit code.
  EXPECT_EQ(0, code) << err.str();
  EXPECT_EQ(
      "kelserv: 1 file(s) served from 1 CD image(s), 0 failed; 1 CD(s) "
      "without an image left pending\n",
      out.str());
  EXPECT_EQ(Commented(kPacman), Read("2E6D5/PACMAN.ZIP"));
  std::ostringstream out2, err2;
  // Without the name of the configuration file the command ends with 2.
  EXPECT_EQ(2, KelservMain({"--serve-images"}, out2, err2));
}

// The summary counts a CD as served once a file of it was, also when a
// later caller's delivery directory could not be made (it said "served
// from 0 CD image(s)"), and names the files deferred.
TEST_F(ProcessByCdTest, ServeImagesSummaryCountsWhatWasServed) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  DiscFile("GAMES/README.TXT", "read me\r\n");
  const std::string fp = Fingerprint();
  ASSERT_TRUE(MakeImage(disc, root.At("GAMES.ISO"), ImageKind::kJoliet));
  std::filesystem::remove_all(disc);
  root.Write("HOME/HOST.CFG",
             "C=" + root.path + "\nE=" + root.At("GAMES.ISO") + "\n");
  root.Write("HOME/KELD.CFG",
             "1\r\nE:\\\r\n1\r\nC:\\HOME\r\n0\r\n\r\n"
             "C:\\HOME\\NOTE.TXT\r\n");
  root.Write("HOME/DOOR.CFG", "x\r\n");
  // Tomas has README.TXT waiting already; Anna's directory name is taken.
  root.Write("HOME/2E6D5.OK", "C:\\HOME\\2E6D5\\README.TXT\r\n");
  root.Write("HOME/2E6D5/README.TXT", "read me\r\n");
  root.Write("HOME/A1B2", "a file where a directory should be");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"},
           {"GAMES", fp, "#:\\GAMES", "README.TXT"}});
  Request("A1B2", "Anna Berg", {{"GAMES", fp, "#:\\GAMES", "README.TXT"}});
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(home.c_str()));
  std::ostringstream out, err;
  const int code = KelservMain({"--serve-images", "DOOR.CFG"}, out, err);
  ASSERT_EQ(0, chdir(saved));
  EXPECT_EQ(0, code) << err.str();
  EXPECT_EQ(
      "kelserv: 1 file(s) served from 1 CD image(s), 0 failed, 1 deferred (a "
      "file of that name waits for its caller); 0 CD(s) without an image "
      "left pending\n",
      out.str());
}

// A file missing from a library image is named to the sysop by the
// image's path and the path inside it, in KELSERV.ERR and in the alert
// alike; one of an image mapped to a drive letter keeps its DOS path.
// What the caller reads (his note) names it as before.
TEST_F(ProcessByCdTest, ServeImagesNamesAFileOfALibraryImageOneWay) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string games = Fingerprint();
  root.MakeDir("CDS");
  ASSERT_TRUE(MakeImage(disc, root.At("CDS/GAMES.ISO"), ImageKind::kPlain));
  std::filesystem::remove_all(disc);
  root.Write("SOUNDS/SOUNDS/BEEP.WAV", "beep");
  const std::string sounds = Fingerprint("SOUNDS");
  ASSERT_TRUE(MakeImage(root.At("SOUNDS"), root.At("SOUNDS.ISO"),
                        ImageKind::kRockRidge));
  host.values["E"] = root.At("SOUNDS.ISO");
  host.values["IMAGES"] = root.At("CDS");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "PACMAN.ZIP"},
           {"GAMES", games, "#:\\GAMES", "GONE.ZIP"},
           {"SOUNDS", sounds, "#:\\SOUNDS", "GONE.WAV"}});
  const ImageServing served = ServeImages(p);
  EXPECT_EQ(1, served.filesCopied);
  EXPECT_EQ(2, served.filesNotOnDisc);

  const std::string inLibrary = root.At("CDS/GAMES.ISO") + ":/GAMES/GONE.ZIP";
  EXPECT_EQ("03-05-2024 10:20:30 KELSERV v1.1: File " + inLibrary +
                " ERROR: 2\r\n"
                "03-05-2024 10:20:30 KELSERV v1.1: File E:\\SOUNDS\\GONE.WAV "
                "ERROR: 2\r\n",
            Read("KELSERV.ERR"));
  const std::vector<std::string> alerts = {
      "alert " + inLibrary + "||ERROR: File Not Exist ( 2)",
      "alert E:\\SOUNDS\\GONE.WAV||ERROR: File Not Exist ( 2)"};
  std::vector<std::string> shown;
  for (const std::string& e : events)
    if (e.rfind("alert ", 0) == 0) shown.push_back(e);
  EXPECT_EQ(alerts, shown);
  EXPECT_EQ(LogLine("C:\\HOME\\2E6D5\\PACMAN.ZIP"), Read("KELSERV.LOG"));
  EXPECT_EQ(
      "GAMES\\GONE.ZIP was not on the CD GAMES.\r\n"
      "SOUNDS\\GONE.WAV was not on the CD SOUNDS.\r\n",
      Read("2E6D5/NOT-ON-CD.TXT"));
}

TEST_F(ProcessByCdTest, LastCdOfLastCallerLeavesTheRegister) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  // The third argument puts the file on another disc than the one in the drive.
  DiscFile("UTIL/PKZIP.EXE", "zip it", "TOOLS");
  DiscFile("LIST.COM", "list", "TOOLS");
  const std::string games = Fingerprint();
  const std::string tools = Fingerprint("TOOLS");
  // The rest of the test needs two different discs; equal fingerprints would merge them into one
  // CD.
  ASSERT_NE(games, tools);
  // A caller whose files wait from an earlier run, and a waiting list of
  // no known caller.
  root.Write("HOME/WAITREQF.DAT", "Old Caller,77.OK,03-01-2024\r\n");
  root.Write("HOME/77.OK", "C:\\HOME\\77\\OLD.ZIP\r\n");
  root.Write("HOME/88.OK", "C:\\HOME\\88\\LOST.ZIP\r\n");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "PACMAN.ZIP"},
           {"TOOLS", tools, "#:\\UTIL", "PKZIP.EXE"}});
  // "#:" alone stands for the root of the disc and becomes E:\LIST.COM. "#:\" would give a doubled
  // backslash, which is refused further below.
  Request("A1B2", "Anna Berg", {{"TOOLS", tools, "#:", "LIST.COM"}});

  ASSERT_TRUE(GatherCdRequests(p).found);
  EXPECT_EQ(games + ",GAMES\r\n" + tools + ",TOOLS\r\n", Read("REQ_CDS.DAT"));
  auto cds = ReadCdRequests(home);
  ASSERT_EQ(2u, cds.size());
  // Requests for TOOLS are still open, so the CD is finished but not the work as a whole.
  EXPECT_EQ(CdServing::kMoreRequests, ServeCd(p, cds[0]).result);
  // A served CD takes its line out of the CD list and its own work file with it; the other CD's
  // work stays usable.
  EXPECT_EQ(tools + ",TOOLS\r\n", Read("REQ_CDS.DAT"));
  EXPECT_FALSE(Exists(games + ".DAT"));
  // Only the line of the served file is struck from the caller's list.
  EXPECT_EQ(tools + ",TOOLS,#:\\UTIL\\PKZIP.EXE,03-05-2024\r\n",
            Read("2E6D5.OLR"));
  // A caller leaves the register only when his list has no lines left, so both are still there.
  EXPECT_EQ(
      "2E6D5.OLR,Tomas Velkar,03-05-2024\r\nA1B2.OLR,Anna Berg,03-05-2024\r\n",
      Read("USEROFRL.DAT"));

  ChangeDisc("GAMES", "TOOLS");
  // The list is read again without a new gathering: what ServeCd left behind is enough to go on
  // with the next disc.
  cds = ReadCdRequests(home);
  ASSERT_EQ(1u, cds.size());
  EXPECT_EQ(DiscCheck::kMatch, CheckDisc(p, cds[0].fingerprint, nullptr));
  EXPECT_EQ(CdServing::kAllDone, ServeCd(p, cds[0]).result);
  // Two and not three: 77.OK is registered already and 88.OK belongs to no caller the server
  // knows.
  EXPECT_EQ(2, RegisterWaitingLists(p));

  for (const char* gone : {"USEROFRL.DAT", "REQ_CDS.DAT", "2E6D5.OLR",
                           "A1B2.OLR", "MUOL.LOK", "WAITREQF.NEW"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_FALSE(Exists(tools + ".DAT"));
  // The old entry keeps its place and its date, new ones follow it, and 88.OK is not entered.
  EXPECT_EQ(
      "Old Caller,77.OK,03-01-2024\r\nTomas Velkar,2E6D5.OK,03-05-2024\r\n"
      "Anna Berg,A1B2.OK,03-05-2024\r\n",
      Read("WAITREQF.DAT"));
  // Files from both discs end up in one waiting list, in the order they were served.
  EXPECT_EQ("C:\\HOME\\2E6D5\\PACMAN.ZIP\r\nC:\\HOME\\2E6D5\\PKZIP.EXE\r\n",
            Read("2E6D5.OK"));
  EXPECT_EQ("C:\\HOME\\A1B2\\LIST.COM\r\n", Read("A1B2.OK"));
  // Registering again adds nothing.
  EXPECT_EQ(0, RegisterWaitingLists(p));
}

TEST_F(ProcessByCdTest, WrongDiscChangesNothing) {
  // The wanted file lies on a disc kept beside the drive; what is in the drive is the one holding
  // OTHER.TXT.
  DiscFile("GAMES/PACMAN.ZIP", kPacman, "GAMES");
  DiscFile("OTHER.TXT", "another disc");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", Fingerprint("GAMES"), "#:\\GAMES", "PACMAN.ZIP"}});
  const auto before = Files();

  ASSERT_TRUE(GatherCdRequests(p).found);
  const auto cds = ReadCdRequests(home);
  ASSERT_EQ(1u, cds.size());
  EXPECT_EQ(DiscCheck::kWrongDisc, CheckDisc(p, cds[0].fingerprint, nullptr));
  // The work files go, the requests stay, so the caller can be served once the right disc is in.
  DiscardCdWork(home);
  // Nothing was delivered, so there is no waiting list to enter.
  EXPECT_EQ(0, RegisterWaitingLists(p));

  auto after = Files();
  // The gathering starts the caller's statistic; nothing else differs.
  EXPECT_EQ("Tomas Velkar,2E6D5,0,0\r\n", after["USERBASE.DAT"]);
  after.erase("USERBASE.DAT");
  EXPECT_EQ(before, after);
  EXPECT_TRUE(events.empty());

  // A drive that cannot be listed is no disc at all.
  p.cdDriveRoot = root.At("NO-SUCH-DRIVE");
  std::string error;
  // Kept apart from the wrong disc, and with a text that names the path, so that the sysop can be
  // told which of the two it was.
  EXPECT_EQ(DiscCheck::kUnreadable, CheckDisc(p, cds[0].fingerprint, &error));
  EXPECT_NE(std::string::npos, error.find("NO-SUCH-DRIVE"));
  EXPECT_FALSE(Exists("CD.DAT"));
}

TEST_F(ProcessByCdTest, CopyErrorIsLoggedAndTheLineLeavesAllTheSame) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "GONE.ZIP"},
           {"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  ASSERT_TRUE(GatherCdRequests(p).found);
  const CdServed served = ServeCd(p, ReadCdRequests(home).at(0));
  EXPECT_EQ(CdServing::kAllDone, served.result);
  ASSERT_EQ(2u, served.files.size());
  EXPECT_FALSE(served.files[0].copied);
  EXPECT_EQ(2, served.files[0].dosError);
  EXPECT_EQ("alert E:\\GAMES\\GONE.ZIP||ERROR: File Not Exist ( 2)",
            events.at(0));
  EXPECT_EQ(
      "03-05-2024 10:20:30 KELSERV v1.1: File E:\\GAMES\\GONE.ZIP ERROR: 2\r\n",
      Read("KELSERV.ERR"));
  EXPECT_EQ(LogLine("C:\\HOME\\2E6D5\\PACMAN.ZIP"), Read("KELSERV.LOG"));
  // The caller learns of it from his note, listed as a delivered file.
  EXPECT_EQ("C:\\HOME\\2E6D5\\NOT-ON-CD.TXT\r\nC:\\HOME\\2E6D5\\PACMAN.ZIP\r\n",
            Read("2E6D5.OK"));
  EXPECT_EQ("GAMES\\GONE.ZIP was not on the CD GAMES.\r\n",
            Read("2E6D5/NOT-ON-CD.TXT"));
  EXPECT_FALSE(Exists("2E6D5/GONE.ZIP"));
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
}

TEST_F(ProcessByCdTest, PathsOffTheDiscAreRefused) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  root.Write("ESCAPE.TXT", "outside the disc");
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\..", "ESCAPE.TXT"},
           {"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"},
           {"GAMES", fp, "#:\\", "ROOT.TXT"}});
  // A fingerprint that would name a work file elsewhere.
  ASSERT_TRUE(
      AppendRecord(HomeFile(home, "2E6D5.OLR"),
                   RequestedFileRecord{"..\\..\\X", "GAMES", "#:\\GAMES\\X.ZIP",
                                       "03-05-2024"}));

  const CdGathering g = GatherCdRequests(p);
  // Refused paths are reported as they would have been opened. "#:\" joined to ROOT.TXT gives the
  // doubled backslash, thus an empty part in the path.
  EXPECT_EQ((std::vector<std::string>{"E:\\..\\ESCAPE.TXT", "E:\\\\ROOT.TXT",
                                      "E:\\GAMES\\X.ZIP"}),
            g.refused);
  const std::string stamp = "03-05-2024 10:20:30 KELSERV v1.1: File ";
  EXPECT_EQ(stamp + "E:\\..\\ESCAPE.TXT ERROR: 5\r\n" + stamp +
                "E:\\\\ROOT.TXT ERROR: 5\r\n" + stamp +
                "E:\\GAMES\\X.ZIP ERROR: 5\r\n",
            Read("KELSERV.ERR"));
  // Refused lines leave the list during the gathering, before any disc is touched, and only the
  // good one reaches the work file.
  EXPECT_EQ(fp + ",GAMES,#:\\GAMES\\PACMAN.ZIP,03-05-2024\r\n",
            Read("2E6D5.OLR"));
  EXPECT_EQ(fp + ",2E6D5.OLR,E:\\GAMES\\PACMAN.ZIP\r\n", Read(fp + ".DAT"));
  EXPECT_EQ(CdServing::kAllDone, ServeCd(p, ReadCdRequests(home).at(0)).result);
  EXPECT_EQ("C:\\HOME\\2E6D5\\PACMAN.ZIP\r\n", Read("2E6D5.OK"));

  // Nothing was written outside the home directory.
  std::vector<std::string> outside;
  // Names are relative to the root here, and rfind with position 0 tests for the prefix "HOME/"
  // only.
  for (const auto& [name, data] : Files(root.path))
    if (name.rfind("HOME/", 0) != 0) outside.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"CDROM/GAMES/PACMAN.ZIP", "ESCAPE.TXT"}),
            outside);
}

// What a disc holds is nobody's here: a link to a file outside the disc,
// a directory link out of it and a named pipe are files that are not
// there.  Nothing of them reaches the delivery directory or the waiting
// list, and nothing waits on the pipe.
TEST_F(ProcessByCdTest, LinksOutOfTheDiscAndPipesAreNotThere) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  root.Write("SECRET.TXT", "outside the disc");
  root.Write("ETC/HOSTNAME", "outside the disc");
  root.MakeDir("CDROM/AREA01");
  ASSERT_EQ(0, symlink(root.At("SECRET.TXT").c_str(),
                       root.At("CDROM/GAMES/LINK.ZIP").c_str()));
  ASSERT_EQ(0, symlink(root.At("ETC").c_str(),
                       root.At("CDROM/AREA01/ETCDIR").c_str()));
  ASSERT_EQ(0, mkfifo(root.At("CDROM/GAMES/PIPE.ZIP").c_str(), 0644));
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "LINK.ZIP"},
           {"GAMES", fp, "#:\\AREA01\\ETCDIR", "HOSTNAME"},
           {"GAMES", fp, "#:\\GAMES", "PIPE.ZIP"},
           {"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  ASSERT_TRUE(GatherCdRequests(p).found);
  FifoFeeder pipe(root.At("CDROM/GAMES/PIPE.ZIP"));
  const CdServed served = ServeCd(p, ReadCdRequests(home).at(0));
  EXPECT_FALSE(pipe.Finish()) << "the pipe was read";
  EXPECT_EQ(CdServing::kAllDone, served.result);
  ASSERT_EQ(4u, served.files.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(served.files[i].copied) << served.files[i].source;
    EXPECT_EQ(2, served.files[i].dosError) << served.files[i].source;
  }
  EXPECT_EQ("alert E:\\AREA01\\ETCDIR\\HOSTNAME||ERROR: File Not Exist ( 2)",
            events.at(1));
  // The caller's note names what he asked for; nothing of what the links
  // lead to is in it.
  EXPECT_EQ("C:\\HOME\\2E6D5\\NOT-ON-CD.TXT\r\nC:\\HOME\\2E6D5\\PACMAN.ZIP\r\n",
            Read("2E6D5.OK"));
  EXPECT_EQ((std::map<std::string, std::string>{
                {"PACMAN.ZIP", Commented(kPacman)},
                {"NOT-ON-CD.TXT",
                 "GAMES\\LINK.ZIP was not on the CD GAMES.\r\n"
                 "AREA01\\ETCDIR\\HOSTNAME was not on the CD GAMES.\r\n"
                 "GAMES\\PIPE.ZIP was not on the CD GAMES.\r\n"}}),
            Files(root.At("HOME/2E6D5")));
}

TEST_F(ProcessByCdTest, RefusingTheLastLinesEndsTheRequest) {
  // The path is refused whatever the disc is, so the fingerprint can be made up.
  Request("2E6D5", "Tomas Velkar", {{"GAMES", "1", "#:\\..", "ESCAPE.TXT"}});
  const CdGathering g = GatherCdRequests(p);
  // found tells that there were requests, not that something is left to serve. After this
  // gathering there is no CD list at all, and whoever calls it has to expect that.
  EXPECT_TRUE(g.found);
  EXPECT_EQ(1u, g.refused.size());
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
}

TEST_F(ProcessByCdTest, NoRequestsAndMissingLists) {
  EXPECT_FALSE(GatherCdRequests(p).found);
  root.Write("HOME/USEROFRL.DAT", "");
  EXPECT_FALSE(GatherCdRequests(p).found);
  EXPECT_FALSE(Exists("USEROFRL.DAT"));  // an empty file is deleted

  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", Fingerprint(), "#:\\GAMES", "PACMAN.ZIP"}});
  // Records in the register without a list to go with them; the second one also points out of the
  // home directory.
  ASSERT_TRUE(
      FileRequest(home, RequestRecord{"DEAD.OLR", "Nobody", "03-01-2024"}));
  ASSERT_TRUE(
      FileRequest(home, RequestRecord{"..\\ESC.OLR", "Evil", "03-01-2024"}));
  const CdGathering g = GatherCdRequests(p);
  EXPECT_TRUE(g.found);
  // All three records are counted, including those whose lists are missing.
  EXPECT_EQ(3u, g.userRequests);
  EXPECT_EQ((std::vector<std::string>{"DEAD.OLR", "..\\ESC.OLR"}),
            g.missingLists);
  // The only CD is finished, yet records remain in the register, so the answer is not "all done"
  // even though no CD is left to ask for.
  ASSERT_EQ(CdServing::kMoreRequests,
            ServeCd(p, ReadCdRequests(home).at(0)).result);
  // The records whose lists are missing stay.
  EXPECT_EQ("DEAD.OLR,Nobody,03-01-2024\r\n..\\ESC.OLR,Evil,03-01-2024\r\n",
            Read("USEROFRL.DAT"));
  EXPECT_TRUE(ReadCdRequests(home).empty());
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
}

TEST_F(ProcessByCdTest, DeliveryDirectoryThatCannotBeMadeStopsTheCd) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  DiscFile("GAMES/README.TXT", "read me\r\n");
  const std::string fp = Fingerprint();
  // Anna's request is filed first and is therefore served before the error stops the CD.
  Request("A1B2", "Anna Berg", {{"GAMES", fp, "#:\\GAMES", "README.TXT"}});
  Request("2E6D5", "Tomas Velkar", {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  // A plain file of that name keeps the directory from being made.
  root.Write("HOME/2E6D5", "a file where the directory should be");
  const std::string tomasList = Read("2E6D5.OLR");

  ASSERT_TRUE(GatherCdRequests(p).found);
  const CdServed served = ServeCd(p, ReadCdRequests(home).at(0));
  EXPECT_EQ(CdServing::kDirectoryError, served.result);
  EXPECT_EQ("C:\\HOME\\2E6D5 ERROR: 5", served.alertText);
  // Serving stops in the middle of the CD, so the work files are thrown away; the next gathering
  // rebuilds them from the lists.
  DiscardCdWork(home);
  // Anna was served before; what was not processed stays.
  EXPECT_EQ("C:\\HOME\\A1B2\\README.TXT\r\n", Read("A1B2.OK"));
  EXPECT_FALSE(Exists("A1B2.OLR"));
  EXPECT_EQ(tomasList, Read("2E6D5.OLR"));
  // Anna's record has left the register, Tomas's stays with his untouched list.
  EXPECT_EQ("2E6D5.OLR,Tomas Velkar,03-05-2024\r\n", Read("USEROFRL.DAT"));
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
  EXPECT_FALSE(Exists(fp + ".DAT"));
}

TEST_F(ProcessByCdTest, SameNameFromTwoDirectoriesWaitsForTheNextPass) {
  DiscFile("GAMES/README.TXT", "games\r\n");
  DiscFile("TOOLS/README.TXT", "tools\r\n");
  DiscFile("TOOLS/small.zip", kPacman);
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "README.TXT"},
           {"GAMES", fp, "#:\\TOOLS", "README.TXT"},
           {"GAMES", fp, "#:\\TOOLS", "small.zip"}});
  ASSERT_TRUE(GatherCdRequests(p).found);
  const CdServed served = ServeCd(p, ReadCdRequests(home).at(0));
  EXPECT_EQ(CdServing::kMoreRequests, served.result);
  ASSERT_EQ(3u, served.files.size());
  // Both files would become 2E6D5/README.TXT. The second is put off instead of overwriting the
  // first, and its line stays in the list, which is why the result is kMoreRequests.
  EXPECT_TRUE(served.files[1].deferred);
  // The first stays as it was copied, listed once; the other is still
  // asked for; a lower-case "zip" gets no comment.
  EXPECT_EQ("games\r\n", Read("2E6D5/README.TXT"));
  EXPECT_EQ(kPacman, Read("2E6D5/small.zip"));
  EXPECT_EQ("C:\\HOME\\2E6D5\\README.TXT\r\nC:\\HOME\\2E6D5\\small.zip\r\n",
            Read("2E6D5.OK"));
  EXPECT_EQ(fp + ",GAMES,#:\\TOOLS\\README.TXT,03-05-2024\r\n",
            Read("2E6D5.OLR"));
}

TEST_F(ProcessByCdTest, WorkLeftByAStoppedRunIsRebuilt) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string fp = Fingerprint();
  // The leftovers hold a line equal to the one about to be gathered and a CD nobody asks for.
  // Appending to them would double the first and keep the second.
  root.Write("HOME/REQ_CDS.DAT", fp + ",GAMES\r\n99,OLD\r\n");
  root.Write("HOME/" + fp + ".DAT",
             fp + ",2E6D5.OLR,E:\\GAMES\\PACMAN.ZIP\r\n");
  root.Write("HOME/99.DAT", "99,X.OLR,E:\\X\r\n");
  Request("2E6D5", "Tomas Velkar", {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  ASSERT_TRUE(GatherCdRequests(p).found);
  // The CD list is written anew, and the work file of the CD no longer listed is removed with it.
  EXPECT_EQ(fp + ",GAMES\r\n", Read("REQ_CDS.DAT"));
  EXPECT_EQ(fp + ",2E6D5.OLR,E:\\GAMES\\PACMAN.ZIP\r\n", Read(fp + ".DAT"));
  EXPECT_FALSE(Exists("99.DAT"));
}

TEST_F(ProcessByCdTest, LockedFilesAreWaitedFor) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", Fingerprint(), "#:\\GAMES", "PACMAN.ZIP"}});
  // A door downloading: its work copy holds the files; the sysop is told
  // and the lock goes when he closes the alert.
  root.Write("HOME/ABC.OKT", "C:\\HOME\\ABC\\X.ZIP\r\n");
  // The hook gets the name of the file that is in the way. Deleting it here plays the door
  // finishing its download.
  p.hooks.waiting = [this](const std::string& name) {
    events.push_back("waiting " + name);
    DeleteHostFile(HomeFile(home, "ABC.OKT"));
  };
  EXPECT_TRUE(GatherCdRequests(p).found);
  // One entry means the sysop is told once, and the gathering goes on as soon as the file is gone.
  EXPECT_EQ((std::vector<std::string>{"waiting ABC.OKT"}), events);
}

// ---- A door at the same time -------------------------------------------

TEST_F(ProcessByCdTest, DoorAppendingMeanwhileLosesAndDoublesNothing) {
  const int kFiles = 3, kCallers = 16;
  for (int f = 1; f <= kFiles; ++f)
    DiscFile("FILES/F" + std::to_string(f) + ".TXT",
             "file " + std::to_string(f) + "\r\n");
  const std::string fp = Fingerprint();
  auto code = [](int c) { return "C" + std::to_string(100 + c); };
  // One request pass of a caller, as the door makes it.
  auto pass = [&](int c) {
    // Two minutes for each lock, so that the door does not give up while the server holds the
    // files.
    LockWait wait;
    wait.waitMs = 120000;
    for (int f = 1; f <= kFiles; ++f) {
      if (!AppendRequestLine(
              home, RequestListName(code(c)),
              MakeRequestedFile(fp, "FILES", "#:\\FILES",
                                "F" + std::to_string(f) + ".TXT", "03-05-2024"),
              wait))
        return false;
    }
    // The lines are written before the record that makes the list known, so the server does not
    // find a caller whose list is not there yet.
    return FileRequest(
        home,
        RequestRecord{RequestListName(code(c)), "Caller " + std::to_string(c),
                      "03-05-2024"},
        wait);
  };
  // Caller 0 is filed before the fork, so the first round has files to copy and the hook below has
  // something to start the door with.
  ASSERT_TRUE(pass(0));

  // The door makes its next pass whenever the server has copied a file,
  // so that its appends meet the server's rewrites of the request files
  // that follow at once; the server does not wait for it.
  int go[2];
  ASSERT_EQ(0, pipe(go));
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    // The child's copy of the write end has to be closed, or the read below would never see the
    // end of the pipe.
    close(go[1]);
    for (int c = 1; c < kCallers; ++c) {
      char byte;
      // Each byte releases one pass. At the end of the pipe read gives 0, which is no error, so
      // the remaining passes then run without waiting.
      if (read(go[0], &byte, 1) < 0) _exit(2);
      if (!pass(c)) _exit(1);
    }
    // _exit leaves the child at once. A normal return would carry on with the test and its
    // clean-up a second time.
    _exit(0);
  }
  close(go[0]);

  // The server with a real clock: lock waits poll for real.
  Clock real;
  p.clock = &real;
  p.hooks = {};
  int sent = 0;
  p.hooks.processing = [&](const std::string&) {
    // After the last byte the pipe is closed, so nothing may be written to it any more.
    if (sent >= kCallers - 1) return;
    const char byte = 'x';
    if (write(go[1], &byte, 1) == 1) ++sent;
    if (sent == kCallers - 1) close(go[1]);
  };
  bool doorDone = false;
  int status = 0;
  // The limit only keeps a fault from looping for ever; the loop normally ends at the break.
  for (int round = 0; round < 100; ++round) {
    // Asked before the gathering on purpose: if the door had ended by then and nothing is found,
    // nothing more can come. Once the child has been waited for, doorDone keeps it from being
    // waited for again.
    if (!doorDone) doorDone = waitpid(door, &status, WNOHANG) == door;
    const bool found = GatherCdRequests(p).found;
    if (found) {
      for (const CdRequestRecord& cd : ReadCdRequests(home)) {
        ASSERT_EQ(DiscCheck::kMatch, CheckDisc(p, cd.fingerprint, nullptr));
        ServeCd(p, cd);
      }
    }
    // A negative result would mean the registering failed; zero is fine for a round without news.
    ASSERT_GE(RegisterWaitingLists(p), 0);
    if (!found && !doorDone) {
      // Nothing to do until the door has made the rest of its passes.
      if (sent < kCallers - 1) close(go[1]);
      // Marks the bytes as spent, so the hook does not write to the closed pipe. The loop then
      // runs again to serve what the door filed in the meantime.
      sent = kCallers - 1;
      doorDone = waitpid(door, &status, 0) == door;
    } else if (!found) {
      break;
    }
  }
  ASSERT_TRUE(doorDone);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  EXPECT_FALSE(Exists("USEROFRL.DAT"));
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
  EXPECT_FALSE(Exists("KELSERV.ERR"));
  std::vector<WaitingFileRecord> waiting;
  ReadRecords(HomeFile(home, "WAITREQF.DAT"), waiting);
  // One entry for each of the 16 callers; the loop below checks that each has exactly one.
  EXPECT_EQ(static_cast<size_t>(kCallers), waiting.size());
  for (int c = 0; c < kCallers; ++c) {
    SCOPED_TRACE(code(c));
    EXPECT_FALSE(Exists(RequestListName(code(c))));
    std::string list;
    for (int f = 1; f <= kFiles; ++f) {
      const std::string name = "F" + std::to_string(f) + ".TXT";
      EXPECT_EQ("file " + std::to_string(f) + "\r\n",
                Read(code(c) + "/" + name));
      // The expected list is in the order of the requests, so a lost, doubled or swapped line
      // shows.
      list += "C:\\HOME\\" + code(c) + "\\" + name + "\r\n";
    }
    EXPECT_EQ(list, Read(WaitingListName(code(c))));
    int lines = 0;
    for (const WaitingFileRecord& w : waiting)
      lines += w.waitingList == WaitingListName(code(c));
    EXPECT_EQ(1, lines);
  }
  std::vector<std::string> logLines;
  ReadLineFile(HomeFile(home, "KELSERV.LOG"), logLines);
  // 16 callers with 3 files each make 48 lines; more would mean a file was served twice.
  EXPECT_EQ(static_cast<size_t>(kCallers * kFiles), logLines.size());
}

// ---- Through the menus -------------------------------------------------

using ProcessByCdScreenTest = processing_test::ProcessingScreenFixture;
using processing_test::RowWith;

TEST_F(ProcessByCdScreenTest, ProcessingACdThroughTheMenus) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar", {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  keys.Key(toolkit::kKeyEnter);           // 0: colour
  keys.Key(toolkit::KeyF(2));             // 1: the menu bar
  keys.Key('e').Key(toolkit::kKeyEnter);  // 2, 3: drive E:
  keys.Key(toolkit::kKeyEnter);           // 4: "Your CD is in Drive"
  keys.Key(toolkit::kKeyEnter);           // 5: the CD list
  keys.Key(toolkit::kKeyEnter);           // 6: YES
  keys.Key(toolkit::kKeyEnter);           // 7: "All Requests Processed."
  keys.Key(toolkit::KeyAlt('x'));         // 8: the menu bar again
  RunServer(server);
  // A picture is taken for each key asked for, so nine pictures for nine keys show that no
  // question came unexpected or was left out. The numbers beside the keys are the indexes into
  // shots.
  ASSERT_EQ(9u, shots.size());
  EXPECT_EQ("  1  CD Title(s) Found.", toolkit::RowText(shots[5], 23));
  const int title = RowWith(shots[5], " CD Title(s): ");
  ASSERT_NE(0, title);
  EXPECT_EQ(title + 2, RowWith(shots[5], "GAMES "));
  EXPECT_EQ(10, RowWith(shots[6], "Process 'GAMES-CD' for All Users ?"));
  EXPECT_EQ(10, RowWith(shots[7], "All Requests Processed."));
  // The row of the alert is blank again once it is closed.
  EXPECT_EQ("", toolkit::RowText(shots[8], 10));

  EXPECT_EQ(Commented(kPacman), Read("2E6D5/PACMAN.ZIP"));
  EXPECT_EQ("C:\\HOME\\2E6D5\\PACMAN.ZIP\r\n", Read("2E6D5.OK"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  EXPECT_FALSE(Exists("USEROFRL.DAT"));
  EXPECT_FALSE(Exists("2E6D5.OLR"));
}

// A CD whose image a drive letter names: no drive question, no disc to
// put in.
TEST_F(ProcessByCdScreenTest, AnImageNeedsNoDriveQuestion) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string fp = Fingerprint();
  ASSERT_TRUE(MakeImage(disc, root.At("GAMES.ISO"), ImageKind::kRockRidge));
  std::filesystem::remove_all(disc);
  // The image is under another letter than the CD drive; it is found by the fingerprint.
  server.host.values["F"] = root.At("GAMES.ISO");
  Request("2E6D5", "Tomas Velkar", {{"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  keys.Key(toolkit::kKeyEnter);    // 0: colour
  keys.Key(toolkit::KeyF(2));      // 1: the menu bar
  keys.Key(toolkit::kKeyEnter);    // 2: the CD list
  keys.Key(toolkit::kKeyEnter);    // 3: YES
  keys.Key(toolkit::kKeyEnter);    // 4: "All Requests Processed."
  keys.Key(toolkit::KeyAlt('x'));  // 5: the menu bar again
  RunServer(server);
  // Three less than through the drive: the letter, its Enter and the drive message fall away.
  ASSERT_EQ(6u, shots.size());
  EXPECT_NE(0, RowWith(shots[2], " CD Title(s): "));
  EXPECT_EQ(10, RowWith(shots[3], "Process 'GAMES-CD' for All Users ?"));
  EXPECT_EQ(10, RowWith(shots[4], "All Requests Processed."));
  EXPECT_EQ(Commented(kPacman), Read("2E6D5/PACMAN.ZIP"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
}

// Files not on the disc: the first of the run is alerted, the rest only
// logged, and the run goes on by itself; the caller's note has them all.
TEST_F(ProcessByCdScreenTest, OnlyTheFirstFileNotOnTheDiscIsAlerted) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman);
  const std::string fp = Fingerprint();
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", fp, "#:\\GAMES", "GONE1.ZIP"},
           {"GAMES", fp, "#:\\GAMES", "GONE2.ZIP"},
           {"GAMES", fp, "#:\\GAMES", "PACMAN.ZIP"}});
  keys.Key('e').Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);  // drive E:
  keys.Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);           // the CD, YES
  keys.Key(toolkit::kKeyEnter);  // 5: the first file not on the disc
  keys.Key(toolkit::kKeyEnter);  // 6: "All Requests Processed."
  ProcessByCd(server);
  ASSERT_EQ(7u, shots.size());
  EXPECT_NE(0, RowWith(shots[5], "E:\\GAMES\\GONE1.ZIP"));
  EXPECT_NE(0, RowWith(shots[5], "File Not Exist ( 2)"));
  EXPECT_EQ(10, RowWith(shots[6], "All Requests Processed."));
  const std::string err = "03-05-2024 10:20:30 KELSERV v1.1: File ";
  EXPECT_EQ(err + "E:\\GAMES\\GONE1.ZIP ERROR: 2\r\n" + err +
                "E:\\GAMES\\GONE2.ZIP ERROR: 2\r\n",
            Read("KELSERV.ERR"));
  EXPECT_EQ(
      "GAMES\\GONE1.ZIP was not on the CD GAMES.\r\n"
      "GAMES\\GONE2.ZIP was not on the CD GAMES.\r\n",
      Read("2E6D5/NOT-ON-CD.TXT"));
  EXPECT_EQ(Commented(kPacman), Read("2E6D5/PACMAN.ZIP"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  EXPECT_FALSE(Exists("2E6D5.OLR"));
}

TEST_F(ProcessByCdScreenTest, WrongDiscThroughTheMenus) {
  DiscFile("GAMES/PACMAN.ZIP", kPacman, "GAMES");
  Request("2E6D5", "Tomas Velkar",
          {{"A VERY LONG CD NAME", Fingerprint("GAMES"), "#:\\GAMES",
            "PACMAN.ZIP"}});
  keys.Key('e').Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);  // drive E:
  keys.Key(toolkit::kKeyEnter).Key(toolkit::kKeyEnter);           // the CD, YES
  keys.Key(toolkit::kKeyEnter);  // "Smart Boy !"
  // Called directly, not through RunServer, so the keys for the colour question and the menu bar
  // are missing and the pictures start at the drive question.
  ProcessByCd(server);
  ASSERT_EQ(6u, shots.size());
  // The name is cut to 14 characters before "-CD" is added.
  EXPECT_EQ(10,
            RowWith(shots[4], "Process 'A VERY LONG CD-CD' for All Users ?"));
  EXPECT_EQ(10,
            RowWith(shots[5], "As you know, it isn't 'A VERY LONG CD-CD'."));
  EXPECT_EQ(12, RowWith(shots[5], "Smart Boy !"));
  // After the wrong disc only the work files are gone; list and register remain for another try.
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
  EXPECT_TRUE(Exists("2E6D5.OLR"));
  EXPECT_TRUE(Exists("USEROFRL.DAT"));
}

}  // namespace
}  // namespace keld
