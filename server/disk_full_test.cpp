// The disk full while the server copies, and the state after it.  The
// home directory's disk fills in one of two ways: the home directory on a
// small file system of its own (a tmpfs of a set size, when this process
// may mount one; ballast in it leaves the room the test wants), or a
// delivered file's copy leading to /dev/full (always possible; every
// write there fails with ENOSPC).  Both go through the real copy.
//
// What must hold after a pass that met the full disk: the sysop is told
// (the copy-failed alert, a KELSERV.ERR line with DOS code 39), nothing is
// left half-copied or unlisted in a delivery directory, the waiting lists
// name only whole files, files copied before are recorded as usual, the
// request lines of the files kept out stay for the next pass (a missing
// file still loses its line), and the work files of the by-CD function
// agree with REQ_CDS.DAT.  Once space is freed the next pass serves the
// rest and the door finds every listed file whole.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/host/files.h"
#include "common/requests/requests.h"
#include "common/text/text.h"
#include "server/processing.h"
#include "server/serve_journal.h"
#include "server/test_processing.h"

namespace keld {
namespace {

using processing_test::ProcessingFixture;

const RequestRecord kTomas{"2E6D5.OLR", "Tomas Velkar", "03-05-2024"};
const std::string kStamp = "03-05-2024 10:20:30 KELSERV v1.1: File ";

std::string ErrLine(const std::string& realPath, int code) {
  return kStamp + realPath + " ERROR: " + std::to_string(code) + "\r\n";
}
std::string LogLine(const std::string& destination) {
  return kStamp + destination + " --> OK\r\n";
}

// Bytes that tell one file from another.
std::string Bytes(size_t size, char fill) { return std::string(size, fill); }

int64_t FreeBytes(const std::string& dir) {
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

struct DiskFullFixture : ProcessingFixture {
  bool mounted = false;

  void TearDown() override {
    if (mounted && umount(home.c_str()) != 0) umount2(home.c_str(), MNT_DETACH);
  }

  // The home directory moved onto a tmpfs of `bytes`, its files kept; the
  // errno of a failed mount (EPERM where this process may not mount).
  int MountSmallHome(size_t bytes) {
    const auto keep = Files();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0)
      return errno;
    mounted = true;
    for (const auto& [name, data] : keep) root.Write("HOME/" + name, data);
    return 0;
  }

  // Ballast that leaves `room` bytes free on the small file system.
  void LeaveRoom(int64_t room) {
    const int64_t ballast = FreeBytes(home) - room;
    ASSERT_GE(ballast, 0);
    root.Write("HOME/BALLAST.BIN", Bytes(static_cast<size_t>(ballast), 'b'));
    ASSERT_EQ(room, FreeBytes(home));
  }

  // The name a delivered file is copied under (its temporary, renamed
  // into place once whole) leading to /dev/full.
  void ToDevFull(const std::string& code, const std::string& name) {
    std::filesystem::create_directories(HomeFile(home, code));
    std::filesystem::create_symlink(
        "/dev/full", CopyTemporary(HomeFile(home, code) + "/" + name));
  }

  // Every entry of a delivery directory, of any type (a link as well).
  std::vector<std::string> Entries(const std::string& code) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e :
         std::filesystem::directory_iterator(HomeFile(home, code), ignored))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the door's collection works on: every file of the waiting list
  // is one the door may send, whole as on the disc, and every file of the
  // delivery directory is listed.
  void ExpectDelivered(const std::string& code,
                       const std::map<std::string, std::string>& wanted) {
    SCOPED_TRACE(code);
    std::vector<std::string> listed;
    ASSERT_TRUE(ReadWaitingList(HomeFile(home, WaitingListName(code)), listed));
    std::map<std::string, std::string> got;
    for (const std::string& path : listed) {
      std::string hostPath;
      ASSERT_TRUE(DeliveredFileAllowed(host, "C:\\HOME", code, path, &hostPath))
          << path;
      std::string data;
      ASSERT_TRUE(ReadWholeFile(hostPath, data)) << path;
      got[BareFileName(path)] = data;
    }
    EXPECT_EQ(listed.size(), got.size()) << "a file listed twice";
    EXPECT_EQ(wanted, got);
    std::vector<std::string> names;
    for (const auto& [name, data] : wanted) names.push_back(name);
    EXPECT_EQ(names, Entries(code));
  }
};

// ---- The copy itself ---------------------------------------------------

struct CopyOntoFullDiskTest : DiskFullFixture {
  std::string source = root.Write("BIG.EXE", Bytes(256 * 1024, 'x'));

  void ExpectDiskFull(const std::string& target) {
    const HostResult r = CopyHostFile(source, target, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ENOSPC, r.error);
    EXPECT_EQ(39, r.dosError);
    EXPECT_NE(std::string::npos, r.message.find(target)) << r.message;
    struct stat st;
    EXPECT_NE(0, lstat(target.c_str(), &st)) << "partial copy left";
  }
};

TEST_F(CopyOntoFullDiskTest, ThroughALinkToDevFull) {
  // The copy writes through the link; what it removes is the name, never
  // the device.
  const std::string link = root.At("LINK.EXE");
  std::filesystem::create_symlink("/dev/full", link);
  ExpectDiskFull(link);
  struct stat device;
  ASSERT_EQ(0, stat("/dev/full", &device));
  EXPECT_TRUE(S_ISCHR(device.st_mode));
}

TEST_F(CopyOntoFullDiskTest, OntoASmallFileSystem) {
  const int error = MountSmallHome(64 * 1024);
  if (error == EPERM) GTEST_SKIP() << "no tmpfs: this process may not mount";
  ASSERT_EQ(0, error) << std::strerror(error);
  const int64_t room = FreeBytes(home);
  ExpectDiskFull(home + "/BIG.EXE");
  EXPECT_EQ(room, FreeBytes(home));  // what it wrote is given back
}

// ---- Serving on a full disk --------------------------------------------

struct FullDisk {
  const char* name;
  bool smallFileSystem;  // else /dev/full
};
void PrintTo(const FullDisk& disk, std::ostream* out) { *out << disk.name; }

struct ServingOnFullDiskTest : DiskFullFixture,
                               ::testing::WithParamInterface<FullDisk> {
  // The home directory on its small file system when the case wants one;
  // false (the test skipped) where this process may not mount.
  bool Prepare() {
    if (!GetParam().smallFileSystem) return true;
    const int error = MountSmallHome(1024 * 1024);
    if (error == EPERM) return false;
    EXPECT_EQ(0, error) << std::strerror(error);
    return error == 0;
  }
  // The disk fills before BIG.EXE fits for `codes`.
  void Fill(const std::vector<std::string>& codes) {
    if (GetParam().smallFileSystem) {
      LeaveRoom(128 * 1024);
      return;
    }
    for (const std::string& code : codes) ToDevFull(code, "BIG.EXE");
  }
  // The sysop frees space.  (A failed copy onto /dev/full has removed its
  // link already: that is the copy's removal of its destination.)
  void FreeSpace() {
    if (GetParam().smallFileSystem) {
      ASSERT_TRUE(DeleteHostFile(HomeFile(home, "BALLAST.BIN")));
    }
  }
  // The home directory's files but the ballast.
  std::map<std::string, std::string> HomeFiles() {
    auto files = Files();
    files.erase("BALLAST.BIN");
    return files;
  }
};

const std::string kSmall = Bytes(8 * 1024, 's');
const std::string kBig = Bytes(192 * 1024, 'B');
const std::string kTiny = "tiny\r\n";
// The caller's note of the file that was not on the disc.
const std::pair<const std::string, std::string> kGoneNote{
    "NOT-ON-CD.TXT", "GAMES\\GONE.TXT was not on the CD GAMES.\r\n"};

TEST_P(ServingOnFullDiskTest, ByCdKeepsTheLinesOfTheFilesKeptOut) {
  if (!Prepare()) GTEST_SKIP() << "no tmpfs: this process may not mount";
  DiscFile("GAMES/SMALL.TXT", kSmall);
  DiscFile("GAMES/BIG.EXE", kBig);
  DiscFile("GAMES/TINY.DOC", kTiny);
  DiscFile("LIST.COM", "list", "TOOLS");
  const std::string games = Fingerprint();
  const std::string tools = Fingerprint("TOOLS");
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "SMALL.TXT"},
           {"GAMES", games, "#:\\GAMES", "BIG.EXE"},
           {"GAMES", games, "#:\\GAMES", "GONE.TXT"}});
  Request("A1B2", "Anna Berg",
          {{"GAMES", games, "#:\\GAMES", "BIG.EXE"},
           {"GAMES", games, "#:\\GAMES", "TINY.DOC"},
           {"TOOLS", tools, "#:", "LIST.COM"}});
  const std::string users = Read("USEROFRL.DAT");
  const std::string bigLine =
      games + ",GAMES,#:\\GAMES\\BIG.EXE,03-05-2024\r\n";
  const std::string listLine = tools + ",TOOLS,#:\\LIST.COM,03-05-2024\r\n";
  Fill({"2E6D5", "A1B2"});

  ASSERT_TRUE(GatherCdRequests(p).found);
  const std::string toolsWork = Read(tools + ".DAT");
  auto cds = ReadCdRequests(home);
  ASSERT_EQ(2u, cds.size());
  const CdServed served = ServeCd(p, cds[0]);
  EXPECT_EQ(CdServing::kMoreRequests, served.result);
  ASSERT_EQ(5u, served.files.size());
  EXPECT_TRUE(served.files[0].copied);
  for (size_t big : {1u, 3u}) {
    EXPECT_FALSE(served.files[big].copied);
    EXPECT_TRUE(served.files[big].retry);
    EXPECT_EQ(39, served.files[big].dosError);
  }
  EXPECT_FALSE(served.files[2].retry);  // a missing file is not retried
  EXPECT_EQ(2, served.files[2].dosError);
  EXPECT_TRUE(served.files[4].copied);

  // The sysop is told of each file kept out.
  const std::string bigAlert = "alert E:\\GAMES\\BIG.EXE||ERROR:  ( 39)";
  EXPECT_EQ((std::vector<std::string>{
                "processing C:\\HOME\\2E6D5\\SMALL.TXT", bigAlert,
                "alert E:\\GAMES\\GONE.TXT||ERROR: File Not Exist ( 2)",
                bigAlert, "processing C:\\HOME\\A1B2\\TINY.DOC"}),
            events);
  const std::string errors = ErrLine("E:\\GAMES\\BIG.EXE", 39) +
                             ErrLine("E:\\GAMES\\GONE.TXT", 2) +
                             ErrLine("E:\\GAMES\\BIG.EXE", 39);
  EXPECT_EQ(errors, Read("KELSERV.ERR"));
  EXPECT_EQ(LogLine("C:\\HOME\\2E6D5\\SMALL.TXT") +
                LogLine("C:\\HOME\\A1B2\\TINY.DOC"),
            Read("KELSERV.LOG"));
  // No half copy, nothing unlisted, nothing listed that is not whole.
  ExpectDelivered("2E6D5", {{"SMALL.TXT", kSmall}, kGoneNote});
  ExpectDelivered("A1B2", {{"TINY.DOC", kTiny}});
  // The request lines of the files kept out stay, with the callers'
  // USEROFRL.DAT lines; the missing file's line is gone.
  EXPECT_EQ(bigLine, Read("2E6D5.OLR"));
  EXPECT_EQ(bigLine + listLine, Read("A1B2.OLR"));
  EXPECT_EQ(users, Read("USEROFRL.DAT"));
  EXPECT_EQ("Tomas Velkar,2E6D5,1,8192\r\nAnna Berg,A1B2,1,6\r\n",
            Read("USERBASE.DAT"));
  // The work files agree with REQ_CDS.DAT: the CD served is gone from
  // both, the other CD is as the gathering left it.
  EXPECT_EQ(tools + ",TOOLS\r\n", Read("REQ_CDS.DAT"));
  EXPECT_FALSE(Exists(games + ".DAT"));
  EXPECT_EQ(toolsWork, Read(tools + ".DAT"));
  EXPECT_FALSE(Exists("MUOL.LOK"));

  // The sysop ends the function (the other disc is not at hand).
  DiscardCdWork(home);
  EXPECT_EQ(2, RegisterWaitingLists(p));
  EXPECT_FALSE(Exists("REQ_CDS.DAT"));
  EXPECT_FALSE(Exists(tools + ".DAT"));

  // Space freed, the next pass gathers what is left and serves it.
  FreeSpace();
  events.clear();
  ASSERT_TRUE(GatherCdRequests(p).found);
  EXPECT_EQ(games + ",GAMES\r\n" + tools + ",TOOLS\r\n", Read("REQ_CDS.DAT"));
  EXPECT_EQ(games + ",2E6D5.OLR,E:\\GAMES\\BIG.EXE\r\n" + games +
                ",A1B2.OLR,E:\\GAMES\\BIG.EXE\r\n",
            Read(games + ".DAT"));
  cds = ReadCdRequests(home);
  ASSERT_EQ(2u, cds.size());
  EXPECT_EQ(CdServing::kMoreRequests, ServeCd(p, cds[0]).result);
  EXPECT_EQ(errors, Read("KELSERV.ERR"));
  ExpectDelivered("2E6D5",
                  {{"SMALL.TXT", kSmall}, {"BIG.EXE", kBig}, kGoneNote});
  ExpectDelivered("A1B2", {{"TINY.DOC", kTiny}, {"BIG.EXE", kBig}});
  EXPECT_FALSE(Exists("2E6D5.OLR"));
  EXPECT_EQ(listLine, Read("A1B2.OLR"));
  EXPECT_EQ("A1B2.OLR,Anna Berg,03-05-2024\r\n", Read("USEROFRL.DAT"));
  EXPECT_EQ("Tomas Velkar,2E6D5,2," + std::to_string(8192 + kBig.size()) +
                "\r\nAnna Berg,A1B2,2," + std::to_string(6 + kBig.size()) +
                "\r\n",
            Read("USERBASE.DAT"));
  DiscardCdWork(home);
  EXPECT_EQ(0, RegisterWaitingLists(p));
  EXPECT_EQ(
      "Tomas Velkar,2E6D5.OK,03-05-2024\r\nAnna Berg,A1B2.OK,03-05-2024\r\n",
      Read("WAITREQF.DAT"));
  for (const auto& [name, data] : HomeFiles()) {
    EXPECT_EQ(std::string::npos, name.find(".LOK")) << name;
    EXPECT_EQ(std::string::npos, name.find(".NEW")) << name;
  }
}

TEST_P(ServingOnFullDiskTest, ByCallerKeepsTheLinesOfTheFilesKeptOut) {
  if (!Prepare()) GTEST_SKIP() << "no tmpfs: this process may not mount";
  DiscFile("GAMES/SMALL.TXT", kSmall);
  DiscFile("GAMES/BIG.EXE", kBig);
  const std::string games = Fingerprint();
  Request("2E6D5", "Tomas Velkar",
          {{"GAMES", games, "#:\\GAMES", "SMALL.TXT"},
           {"GAMES", games, "#:\\GAMES", "BIG.EXE"},
           {"GAMES", games, "#:\\GAMES", "GONE.TXT"},
           {"TOOLS", "77", "#:", "LIST.COM"}});
  const std::string users = Read("USEROFRL.DAT");
  const std::string bigLine =
      games + ",GAMES,#:\\GAMES\\BIG.EXE,03-05-2024\r\n";
  const std::string listLine = "77,TOOLS,#:\\LIST.COM,03-05-2024\r\n";
  Fill({"2E6D5"});
  std::vector<RequestedFileRecord> lines;
  ReadRecords(HomeFile(home, "2E6D5.OLR"), lines);

  CallerServed served = ServeCallerCd(p, kTomas, lines.at(0));
  EXPECT_EQ(0, served.requestDone);
  EXPECT_FALSE(served.noLock);
  ASSERT_EQ(3u, served.files.size());
  EXPECT_TRUE(served.files[0].copied);
  EXPECT_TRUE(served.files[1].retry);
  EXPECT_EQ(39, served.files[1].dosError);
  EXPECT_FALSE(served.files[2].retry);
  EXPECT_EQ((std::vector<std::string>{
                "processing C:\\HOME\\2E6D5\\SMALL.TXT",
                "alert E:\\GAMES\\BIG.EXE||ERROR:  ( 39)",
                "alert E:\\GAMES\\GONE.TXT||ERROR: File Not Exist ( 2)"}),
            events);
  const std::string errors =
      ErrLine("E:\\GAMES\\BIG.EXE", 39) + ErrLine("E:\\GAMES\\GONE.TXT", 2);
  EXPECT_EQ(errors, Read("KELSERV.ERR"));
  ExpectDelivered("2E6D5", {{"SMALL.TXT", kSmall}, kGoneNote});
  EXPECT_EQ(bigLine + listLine, Read("2E6D5.OLR"));
  EXPECT_EQ(users, Read("USEROFRL.DAT"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  EXPECT_FALSE(Exists("MUOL.LOK"));

  FreeSpace();
  ReadRecords(HomeFile(home, "2E6D5.OLR"), lines);
  served = ServeCallerCd(p, kTomas, lines.at(0));
  EXPECT_EQ(0, served.requestDone);  // the TOOLS line is left
  ASSERT_EQ(1u, served.files.size());
  EXPECT_TRUE(served.files[0].copied);
  EXPECT_EQ(errors, Read("KELSERV.ERR"));
  ExpectDelivered("2E6D5",
                  {{"SMALL.TXT", kSmall}, {"BIG.EXE", kBig}, kGoneNote});
  EXPECT_EQ(listLine, Read("2E6D5.OLR"));
  EXPECT_EQ(users, Read("USEROFRL.DAT"));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-05-2024\r\n", Read("WAITREQF.DAT"));
  EXPECT_EQ(
      "Tomas Velkar,2E6D5,2," + std::to_string(8192 + kBig.size()) + "\r\n",
      Read("USERBASE.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Disks, ServingOnFullDiskTest,
                         ::testing::Values(FullDisk{"DevFull", false},
                                           FullDisk{"SmallFileSystem", true}),
                         [](const ::testing::TestParamInfo<FullDisk>& info) {
                           return std::string(info.param.name);
                         });

// ---- A copy that fits, then no room for what records it ----------------

struct RoomForTheCopyOnlyTest : DiskFullFixture {};

TEST_F(RoomForTheCopyOnlyTest, TheCopyIsWithdrawnAndTheLineStays) {
  const int error = MountSmallHome(512 * 1024);
  if (error == EPERM) GTEST_SKIP() << "no tmpfs: this process may not mount";
  ASSERT_EQ(0, error) << std::strerror(error);
  const int64_t page = 4096;
  const std::string fit = Bytes(64 * 1024, 'f');
  DiscFile("GAMES/FIT.EXE", fit);
  const std::string games = Fingerprint();
  struct Case {
    const char* what;
    int64_t room;  // free once FIT.EXE is copied
    CdServing result;
  } cases[] = {
      // MUOL.LOK (a copy of the menu screen) cannot be made.
      {"no room for the lock", 0, CdServing::kNoLock},
      // The lock takes the last page; the new waiting list finds none.
      {"no room in the waiting list", page, CdServing::kMoreRequests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    Request("2E6D5", "Tomas Velkar",
            {{"GAMES", games, "#:\\GAMES", "FIT.EXE"}});
    const std::string list = Read("2E6D5.OLR");
    const std::string users = Read("USEROFRL.DAT");
    ASSERT_TRUE(GatherCdRequests(p).found);
    LeaveRoom(static_cast<int64_t>(fit.size()) + c.room);

    const CdServed served = ServeCd(p, ReadCdRequests(home).at(0));
    EXPECT_EQ(c.result, served.result);
    ASSERT_EQ(1u, served.files.size());
    EXPECT_FALSE(served.files[0].copied);
    EXPECT_EQ(list, Read("2E6D5.OLR"));
    EXPECT_EQ(users, Read("USEROFRL.DAT"));
    EXPECT_TRUE(Entries("2E6D5").empty());
    EXPECT_FALSE(Exists("2E6D5.OK"));
    EXPECT_FALSE(Exists("KELSERV.LOG"));
    EXPECT_FALSE(Exists("MUOL.LOK"));
    if (c.result == CdServing::kNoLock) {
      // The screen says it cannot lock MUOL.LOK and ends the function.
      EXPECT_EQ(
          (std::vector<std::string>{"processing C:\\HOME\\2E6D5\\FIT.EXE"}),
          events);
      EXPECT_FALSE(Exists("KELSERV.ERR"));
    } else {
      EXPECT_TRUE(served.files[0].retry);
      EXPECT_EQ(39, served.files[0].dosError);
      EXPECT_EQ(
          (std::vector<std::string>{"processing C:\\HOME\\2E6D5\\FIT.EXE",
                                    "alert E:\\GAMES\\FIT.EXE||ERROR:  ( 39)"}),
          events);
      EXPECT_EQ(ErrLine("E:\\GAMES\\FIT.EXE", 39), Read("KELSERV.ERR"));
    }
    DiscardCdWork(home);
    EXPECT_FALSE(Exists(games + ".DAT"));
    EXPECT_FALSE(Exists("REQ_CDS.DAT"));
    EXPECT_EQ(0, RegisterWaitingLists(p));

    // With the space back the next pass delivers it.
    ASSERT_TRUE(DeleteHostFile(HomeFile(home, "BALLAST.BIN")));
    ASSERT_TRUE(GatherCdRequests(p).found);
    EXPECT_EQ(CdServing::kAllDone,
              ServeCd(p, ReadCdRequests(home).at(0)).result);
    ExpectDelivered("2E6D5", {{"FIT.EXE", fit}});
    EXPECT_FALSE(Exists("2E6D5.OLR"));
    EXPECT_FALSE(Exists("USEROFRL.DAT"));
    EXPECT_EQ(LogLine("C:\\HOME\\2E6D5\\FIT.EXE"), Read("KELSERV.LOG"));
    // The caller collects it: the next case starts from a clean home.
    std::filesystem::remove_all(HomeFile(home, "2E6D5"));
    for (const char* name : {"2E6D5.OK", "KELSERV.LOG", "KELSERV.ERR"})
      if (Exists(name)) DeleteHostFile(HomeFile(home, name));
  }
}

}  // namespace
}  // namespace keld
