#include "door/app/catalogue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/clock.h"
#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/host/image_library.h"
#include "common/host/paths.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/text/errors.h"
#include "common/text/text.h"
#include "door/app/door_state.h"
#include "door/app/toolbox.h"
#include "door/framework/test_door.h"

namespace keld {
namespace {

// Joins the lines with CR LF, the last one included.
std::string CfgText(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) data += l + "\r\n";
  return data;
}

// A home directory that is the current directory while the test runs.
struct Home {
  // KELD.CFG and the master CDLIST.CFG are opened by bare name, so the home directory must be
  // current as well as set in the door. The old directory is saved before the change. EXPECT is
  // used because ASSERT returns from the function and cannot stand in a constructor.
  Home() {
    MakeTestDoor(door, false);
    door.homeDir = door.host.homeDir = dir.path;
    App(door).settings.homeDir = dir.path;
    App(door).settings.activityLogName = "KELD.LOG";
    // Node 1's error lines go to ERROR01.LOG, the name the tests below read.
    App(door).settings.errorLogName = "ERROR.LOG";
    EXPECT_NE(nullptr, getcwd(saved, sizeof saved));
    EXPECT_EQ(0, chdir(dir.path.c_str()));
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // directory by the time dir goes.
  ~Home() { (void)chdir(saved); }
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    ReadLineFile(dir.At(name), lines);
    return lines;
  }

  TestDir dir{"/tmp"};
  Door door;
  char saved[4096] = {};
};

TEST(LoadSettings, FourteenLinesByTheirRules) {
  Home home;
  // Numbers are cut to their field before they are read: "2 drives" keeps one character and gives
  // 2, and "E:\CDROM" keeps three. The blanks after the home path are trimmed, as file names are
  // later joined to it.
  home.dir.Write("KELD.CFG",
                 CfgText({"2 drives", "E:\\CDROM", "12", home.dir.path + "   ",
                          "7", "unused", "COMMENT.TXT", "  500", "20",
                          "reserved", "KELD.LOG", "ERROR.LOG", "30", "1"}));
  home.door.caller.securityLevel = 20;  // floor(20 / 7) = 2
  LoadSettings(home.door);
  const CdSettings& s = App(home.door).settings;
  EXPECT_EQ(2, s.driveCount);
  EXPECT_EQ("E:\\", s.firstDrive);
  EXPECT_EQ(12, s.cdCount);
  EXPECT_EQ(home.dir.path, s.homeDir);
  EXPECT_EQ(7, s.line5);
  EXPECT_EQ("COMMENT.TXT", s.commentFile);
  // 500 per level, times 2 levels, times 1000.
  EXPECT_EQ(1000000, s.byteAllowance);
  EXPECT_EQ(20, s.globalLevel);
  EXPECT_EQ("KELD.LOG", s.activityLogName);
  EXPECT_EQ("ERROR.LOG", s.errorLogName);
  EXPECT_EQ(30, s.requestLevel);
  EXPECT_EQ(1, s.checkDrives);
}

TEST(LoadSettings, LettersWhereNumbersBelongReadAsZero) {
  Home home;
  home.dir.Write("KELD.CFG", CfgText({"x", "E:\\", "ab", home.dir.path, "q", "",
                                      "C.TXT", "lots", "high", "", "KELD.LOG",
                                      "ERROR.LOG", "none", "yes"}));
  // Gives 14 levels, so the allowance of 0 below comes from "lots" and not from the caller's
  // level.
  home.door.caller.securityLevel = 100;
  LoadSettings(home.door);
  const CdSettings& s = App(home.door).settings;
  EXPECT_EQ(0, s.driveCount);
  EXPECT_EQ(0, s.cdCount);
  EXPECT_EQ(0, s.byteAllowance);
  EXPECT_EQ(0, s.globalLevel);
  EXPECT_EQ(0, s.requestLevel);
  EXPECT_EQ(0, s.checkDrives);
}

TEST(LoadSettings, ShortOrMissingFileIsARuntimeError) {
  Home home;
  try {
    LoadSettings(home.door);
    // ADD_FAILURE does not leave the test, so the short file is tried even if this half fails.
    ADD_FAILURE() << "no error for a missing KELD.CFG";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(kFileNotFound, e.number);
  }
  // LoadSettings asks for fourteen lines whatever the file holds, so the fourth read runs past the
  // end.
  home.dir.Write("KELD.CFG", CfgText({"1", "D:\\", "3"}));
  try {
    LoadSettings(home.door);
    ADD_FAILURE() << "no error for a short KELD.CFG";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(kInputPastEnd, e.number);
  }
}

TEST(CheckNodeAndDropFile, NodeFromLineFourAndCleanNodeFiles) {
  Home home;
  home.door.config.bbsType = "DOORSYS";
  home.door.config.dropFilePath = home.dir.At("DOOR.SYS");
  home.dir.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n 1 \r\nN\r\n");
  home.dir.Write("NODE01/TAGED.LST", "A.ZIP\r\n");
  home.dir.Write("NODE01/TAGED.NUM", "1\r\n");
  home.dir.Write("NODE01/VZIP.DAT", "listing\r\n");
  home.dir.Write("NODE01/KEEP.DAT", "other\r\n");
  home.door.caller.nodeNumber = 0;
  CheckNodeAndDropFile(home.door);
  EXPECT_EQ(1, home.door.caller.nodeNumber);
  // The test's home is a host path: the node's paths are host paths.
  EXPECT_EQ("/NODE01", App(home.door).nodeDir);
  EXPECT_FALSE(HostFileExists(home.dir.At("NODE01/TAGED.LST")));
  EXPECT_FALSE(HostFileExists(home.dir.At("NODE01/TAGED.NUM")));
  EXPECT_FALSE(HostFileExists(home.dir.At("NODE01/VZIP.DAT")));
  EXPECT_TRUE(HostFileExists(home.dir.At("NODE01/KEEP.DAT")));

  // Node 12 on its first call: the directory is made.
  home.dir.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n12\r\n");
  CheckNodeAndDropFile(home.door);
  EXPECT_EQ("/NODE012", App(home.door).nodeDir);
  EXPECT_TRUE(HostDirectoryExists(home.dir.At("NODE012")));
}

// A process for a node lock's holder: `program` (a copy of sleep, named
// as the lock's door would be) in `dir`; `ignoreHangUp` starts it with
// SIGHUP ignored, as a door that does not hear it.
pid_t StartHolder(const std::string& program, const std::string& dir,
                  bool ignoreHangUp) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(3);
    if (ignoreHangUp) signal(SIGHUP, SIG_IGN);
    execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    _exit(4);
  }
  return pid;
}

// The node's lock against the door before it.  A lock is looked at
// without following a link, without waiting and no further than a few
// hundred bytes, and its text reaches the log printable only.  Taken over,
// with one error-log line: a lock whose process is gone, or is no door of
// this board (a number used again), one older than ten minutes, anything
// that is no door's lock (a named pipe, a link, a huge file).  A door of
// this board still running there lost its caller without hearing of it
// (the BBS starts a door only for a node it believes free): it gets the
// hang-up signal, and the node is taken once it has ended or 3 s later.
// Waited for up to 15 s of the door's clock, then "Node busy": a holder
// on another machine.  A lock that cannot be taken over (a directory)
// ends the call at once.  Either way the node's files stay as they were.
TEST(CheckNodeAndDropFile, NodeLocksAreLookedAtAndEveryWaitEnds) {
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  TestDir programs;
  const std::string keldoor = programs.At("keldoor");
  std::filesystem::copy_file("/bin/sleep", keldoor);
  chmod(keldoor.c_str(), 0755);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  enum Holder { kLine, kOtherHost, kDirectory, kFifo, kLink, kHuge, kOldOther };
  struct Case {
    const char* name;
    Holder holder;
    long pid;             // for kLine: the process the lock names
    const char* program;  // kLine: a process started for it ("" none)
    bool ignoreHangUp;
    bool takenOver;
    const char* logged;  // the error-log line's text, "" for none
  };
  const Case cases[] = {
      {"a process that is no door", kLine, 0, "/bin/sleep", false, true,
       "Stale node lock taken over (KELD v1.53 pid "},
      {"a process that is gone", kLine, gone, "", false, true,
       "): its process is gone"},
      {"this very process", kLine, getpid(), "", false, true, ""},
      {"a door that lost its caller", kLine, 0, "keldoor", false, true,
       "taken from a door that had lost its caller (KELD v1.53 pid "},
      {"a door deaf to the hang-up", kLine, 0, "keldoor", true, true,
       "did not end within 3 s of a hang-up signal"},
      {"another machine's door", kOtherHost, 0, "", false, false,
       "Node 1 still in use (KELD v1.53 pid 77 on elsewhere)"},
      {"another machine's, old", kOldOther, 0, "", false, true,
       "): older than 10 minutes"},
      {"a directory", kDirectory, 0, "", false, false,
       "Node 1 lock cannot be taken over (NODE.LOK, no door's lock: "},
      {"a named pipe", kFifo, 0, "", false, true,
       "no door's lock: " /* + path */},
      {"a link to /dev/zero", kLink, 0, "", false, true, "a symbolic link"},
      {"a megabyte of NULs", kHuge, 0, "", false, true,
       "larger than 512 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.door.config.bbsType = "DOORSYS";
    home.door.config.dropFilePath = home.dir.At("DOOR.SYS");
    home.dir.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\nN\r\n");
    home.dir.Write("NODE01/TAGED.LST", "A.ZIP\r\n");
    const std::string lock = home.dir.At("NODE01/NODE.LOK");
    pid_t started = -1;
    if (*c.program)
      started =
          StartHolder(std::string(c.program) == "keldoor" ? keldoor : c.program,
                      home.dir.path, c.ignoreHangUp);
    const long pid = started > 0 ? started : c.pid;
    std::string owner = "KELD v1.53 pid " + std::to_string(pid) + " on " +
                        std::string(host) + "\r\n";
    switch (c.holder) {
      case kLine:
        home.dir.Write("NODE01/NODE.LOK", owner);
        break;
      case kOtherHost:
      case kOldOther:
        owner = "KELD v1.53 pid 77 on elsewhere\r\n";
        home.dir.Write("NODE01/NODE.LOK", owner);
        if (c.holder == kOldOther) {
          const FileStamp old{WallClockSeconds() - 3600, 0};
          ASSERT_TRUE(SetFileStamp(lock, old).ok);
        }
        break;
      case kDirectory:
        ASSERT_TRUE(std::filesystem::create_directories(lock));
        break;
      case kFifo:
        ASSERT_EQ(0, mkfifo(lock.c_str(), 0644));
        break;
      case kLink:
        ASSERT_EQ(0, symlink("/dev/zero", lock.c_str()));
        break;
      case kHuge:
        home.dir.Write("NODE01/NODE.LOK", std::string(1 << 20, '\0'));
        break;
    }
    // The holder runs (with its handlers set) before the door looks.
    if (started > 0) usleep(100000);
    const int64_t before = ClockNowMs(home.door.clock);
    bool ended = false;
    try {
      CheckNodeAndDropFile(home.door);
    } catch (const ProgramEnd&) {
      ended = true;
    }
    if (started > 0) {
      kill(started, SIGKILL);
      waitpid(started, nullptr, 0);
    }
    const std::vector<std::string> log = home.Lines("ERROR01.LOG");
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    EXPECT_EQ(!c.takenOver, ended) << all;
    if (c.takenOver) {
      std::string mine;
      ASSERT_TRUE(ReadWholeFile(lock, mine));
      EXPECT_NE(std::string::npos,
                mine.find(" pid " + std::to_string(getpid()) + " on "));
      EXPECT_FALSE(HostFileExists(home.dir.At("NODE01/TAGED.LST")));
      ReleaseNodeLock(home.door);
      EXPECT_FALSE(HostFileExists(lock));
    } else {
      EXPECT_TRUE(HostFileExists(home.dir.At("NODE01/TAGED.LST")));
      // Only a holder worth waiting for is waited for.
      if (c.holder == kOtherHost) {
        EXPECT_GE(ClockNowMs(home.door.clock) - before,
                  kNodeLockWaitSeconds * 1000LL);
        std::string still;
        ASSERT_TRUE(ReadWholeFile(lock, still));
        EXPECT_EQ(owner, still);
      } else {
        EXPECT_LT(ClockNowMs(home.door.clock) - before,
                  kNodeLockWaitSeconds * 1000LL);
      }
    }
    EXPECT_EQ(*c.logged ? 1u : 0u, log.size()) << all;
    if (*c.logged && !log.empty()) {
      EXPECT_NE(std::string::npos, log[0].find(c.logged)) << all;
    }
    for (char ch : all)
      EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << all;
  }
}

TEST(CheckNodeAndDropFile, RefusalsAreLoggedAndCloseTheDoor) {
  struct {
    std::string bbsType;
    std::string dropName;
    std::string logText;
  } const cases[] = {
      {"WILDCAT", "DOOR.SYS", "Only DOOR.SYS Support."},
      {"DOORSYS", "MISSING/DOOR.SYS", "MISSING/DOOR.SYS Not Exist."},
  };
  for (const auto& c : cases) {
    Home home;
    home.dir.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\n");
    home.door.config.bbsType = c.bbsType;
    home.door.config.dropFilePath = home.dir.At(c.dropName);
    EXPECT_THROW(CheckNodeAndDropFile(home.door), ProgramEnd);
    std::vector<std::string> log = home.Lines("ERROR01.LOG");
    ASSERT_EQ(1u, log.size()) << c.bbsType;
    // The second message starts with the full path of the drop file, so the home directory is put
    // in front of it; the leading "O" picks out the message that has no path.
    EXPECT_EQ(
        "! 12-22-2026 10:00:00 KELD v1.53: " +
            (c.logText[0] == 'O' ? c.logText : home.dir.path + "/" + c.logText),
        log[0]);
  }
}

TEST(ParseDirHeader, FourPartsBetweenStars) {
  struct {
    std::string header;
    std::string name, kind;
    int32_t fingerprint;
    std::string listDir;
  } const cases[] = {
      {"Games Disc*CD*123456*C:\\KELD\\LISTS", "Games Disc", "CD", 123456,
       "C:\\KELD\\LISTS"},
      {" Spaced * HD * 42 * D:\\L ", " Spaced ", "HD", 42, "D:\\L"},
      // The catalogue tool writes the unsigned sum; a signed header is the
      // same 32 bits.
      {"Big*CD*4294967295*X", "Big", "CD", -1, "X"},
      {"Big*CD*-1*X", "Big", "CD", -1, "X"},
      {"Big*CD*3000000000*X", "Big", "CD", static_cast<int32_t>(3000000000u),
       "X"},
      // The listing key after the fingerprint (the image library's
      // choice) leaves the number as it is.
      {"Disc 3*CD*5012345 #1A2B3C4D*C:\\LISTS", "Disc 3", "CD", 5012345,
       "C:\\LISTS"},
      {"Disc 3*CD*5012345 #1A2B*C:\\LISTS", "Disc 3", "CD", 5012345,
       "C:\\LISTS"},
      // A broken header leaves the missing parts empty.
      {"Only a name", "Only a name", "", 0, ""},
      {"Name*CD", "Name", "CD", 0, ""},
  };
  for (const auto& c : cases) {
    Door door;
    MakeTestDoor(door, false);
    ParseDirHeader(door, c.header);
    const DoorState& app = App(door);
    EXPECT_EQ(c.name, app.cd.name) << c.header;
    EXPECT_EQ(c.kind, app.cdKind) << c.header;
    EXPECT_EQ(c.fingerprint, app.cdFingerprint) << c.header;
    EXPECT_EQ(c.listDir, app.cdListDir) << c.header;
  }
}

TEST(ReadCdEntry, SixItemsPerCdFromEitherList) {
  Home home;
  // Mode "C" builds its path from the home and node directories, so this has to be set even though
  // no drop file is read.
  App(home.door).nodeDir = "\\NODE01";
  // CD n starts after (n - 1) * 6 items, and line ends count for nothing but the end of an item.
  // The comma closing a line makes the empty sixth field, and quotes keep the comma inside the
  // second name.
  home.dir.Write("CDLIST.CFG",
                 "D:\\,DL,First,CD01.DAT,one,\r\n"
                 "#:\\,RL,\"Second, with comma\",CD02.DAT,two,spare\r\n"
                 "E:\\,DL,Third,CD03.DAT,three,");  // no line end
  home.dir.Write("NODE01/CDLIST.CFG", "F:\\,DL,Node copy,CD09.DAT,nine,\r\n");
  Door& door = home.door;
  ASSERT_TRUE(ReadCdEntry(door, 2, "O"));
  EXPECT_EQ("#:\\", App(door).cd.drivePath);
  EXPECT_EQ("RL", App(door).cd.state);
  EXPECT_EQ("Second, with comma", App(door).cd.name);
  EXPECT_EQ("CD02.DAT", App(door).cd.dirFile);
  EXPECT_EQ("two", App(door).cd.extra);
  EXPECT_EQ("spare", App(door).cd.spare);
  // The third entry has no line end and so no sixth field, yet it is accepted with the five it
  // has.
  ASSERT_TRUE(ReadCdEntry(door, 3, "O"));
  EXPECT_EQ("Third", App(door).cd.name);
  EXPECT_EQ("three", App(door).cd.extra);
  // Skipping 18 items reaches the end of the list, which gives false; number 0 is refused before
  // any file is opened.
  EXPECT_FALSE(ReadCdEntry(door, 4, "O"));
  EXPECT_FALSE(ReadCdEntry(door, 0, "O"));
  ASSERT_TRUE(ReadCdEntry(door, 1, "C"));
  EXPECT_EQ("Node copy", App(door).cd.name);
  EXPECT_FALSE(ReadCdEntry(door, 2, "C"));
}

// Three CDs: one whose fingerprint is drive F's, one matching no drive,
// one on hard disk; drives E and F are mapped to directories.
struct Catalogue : Home {
  Catalogue() {
    CdSettings& s = App(door).settings;
    s.driveCount = 2;
    // Drive letters count up from this one, so two drives are E and F.
    s.firstDrive = "E:\\";
    s.cdCount = 3;
    App(door).nodeDir = "\\NODE01";
    dir.MakeDir("NODE01");
    dir.Write("discE/README.TXT", "another disc\r\n");
    dir.Write("discF/GAMES/PLAY.ZIP", "zip");
    dir.Write("discF/INDEX.TXT", "index\r\n");
    door.host.values["E"] = dir.At("discE");
    door.host.values["F"] = dir.At("discF");
    // Taken once the disc's files are written, since it is computed from the directory as it
    // stands.
    const uint32_t f = DirectoryFingerprint(dir.At("discF"));
    // Names and states differ on purpose from what the headers and drives will give, so the tests
    // can tell a recomputed field from a copied one.
    dir.Write("CDLIST.CFG",
              "D:\\,RL,Master name,CD01.DAT,x1,\r\n"
              "D:\\,DL,Absent,CD02.DAT,x2,\r\n"
              "C:\\KELD\\HD\\,DL,Hard disk,CD03.DAT,x3,\r\n");
    dir.Write("CD01.DAT", "Games Disc*CD*" + std::to_string(f) +
                              "*C:\\L1\r\nG.LST,GAMES,Games\r\n");
    dir.Write("CD02.DAT", "Other Disc*CD*1234*C:\\L2\r\n");
    // Carries drive F's fingerprint too: an HD entry must keep its own path and state even when a
    // drive would match.
    dir.Write("CD03.DAT", "Hard Files*HD*" + std::to_string(f) + "*C:\\L3\r\n");
  }
};

TEST(BuildCdList, ChecksTheDrivesAndWritesTheNodesList) {
  Catalogue cat;
  App(cat.door).settings.checkDrives = 1;
  BuildCdList(cat.door);
  EXPECT_EQ(cat.dir.path + "\\NODE01\\CDLIST.CFG", App(cat.door).cdListFile);
  // CD 1 matches the second drive and turns from RL to DL. CD 2 matches none and gets the "#"
  // drive and RL. CD 3 keeps its drive and state. All three take their names from the headers.
  EXPECT_EQ((std::vector<std::string>{
                "F:\\,DL,Games Disc,CD01.DAT,x1,",
                "#:\\,RL,Other Disc,CD02.DAT,x2,",
                "C:\\KELD\\HD\\,DL,Hard Files,CD03.DAT,x3,",
            }),
            cat.Lines("NODE01/CDLIST.CFG"));
  // The listings stay in the node directory, and the door's rule for them
  // is the catalogue tool's.
  EXPECT_TRUE(HostFileExists(cat.dir.At("NODE01/E.DAT")));
  EXPECT_EQ(DirectoryFingerprint(cat.dir.At("discF")),
            ListingFileFingerprint(cat.dir.At("NODE01/F.DAT")));
}

// A CD in no drive whose image is in the library is on-line through a
// numbered drive: its place in the list, mapped to the image.
TEST(BuildCdList, CdsOfTheImageLibraryAreOnLine) {
  Catalogue cat;
  App(cat.door).settings.checkDrives = 1;
  cat.dir.Write("other/OTHER.TXT", "the other disc\r\n");
  cat.dir.MakeDir("cds");
  ASSERT_TRUE(MakeImage(cat.dir.At("other"), cat.dir.At("cds/OTHER.ISO"),
                        ImageKind::kPlain));
  // The first CD has an image as well, but the library is asked just for CDs found in no drive, so
  // F stays its drive.
  ASSERT_TRUE(MakeImage(cat.dir.At("discF"), cat.dir.At("cds/GAMES.ISO"),
                        ImageKind::kPlain));
  // Gives the second CD the fingerprint of the imaged directory, by which the image is looked up.
  cat.dir.Write("CD02.DAT",
                "Other Disc*CD*" +
                    std::to_string(DirectoryFingerprint(cat.dir.At("other"))) +
                    "*C:\\L2\r\n");
  cat.door.host.values["IMAGES"] = cat.dir.At("cds");
  BuildCdList(cat.door);
  EXPECT_EQ((std::vector<std::string>{
                "F:\\,DL,Games Disc,CD01.DAT,x1,",  // the drive wins
                "2:\\,DL,Other Disc,CD02.DAT,x2,",
                "C:\\KELD\\HD\\,DL,Hard Files,CD03.DAT,x3,",
            }),
            cat.Lines("NODE01/CDLIST.CFG"));
  // The drive is called "2" because the CD is second in the list; the mapping lets paths such as
  // 2:\other.txt be resolved inside the image.
  EXPECT_EQ(cat.door.host.values["2"], cat.dir.At("cds/OTHER.ISO"));
  EXPECT_TRUE(DosFileThere(cat.door.host, "2:\\other.txt"));
  EXPECT_TRUE(HostFileExists(cat.dir.At("IMAGES.DAT")));
  // Without its image the CD is off-line again.
  std::filesystem::remove(cat.dir.At("cds/OTHER.ISO"));
  // The node's list is written by appending, and BuildCdList deletes the old one first, so index 1
  // is again the second CD and not a leftover line.
  BuildCdList(cat.door);
  EXPECT_EQ("#:\\,RL,Other Disc,CD02.DAT,x2,",
            cat.Lines("NODE01/CDLIST.CFG")[1]);
}

// Two images of one fingerprint (AB.TXT and BA.TXT sum alike): the CD's
// listing key in its header takes its own; without one neither is taken,
// the CD is off-line and one error-log line names both.
TEST(BuildCdList, ImagesOfOneFingerprintAreTakenOnlyByTheKey) {
  Catalogue cat;
  App(cat.door).settings.checkDrives = 1;
  cat.dir.Write("x/AB.TXT", "1");
  cat.dir.Write("y/BA.TXT", "2");
  for (const char* f : {"x/AB.TXT", "y/BA.TXT"})
    ASSERT_TRUE(SetFileStamp(cat.dir.At(f), FileStamp{800000000, 0}));
  uint32_t fingerprint = 0, keyX = 0, fy = 0, keyY = 0;
  ASSERT_TRUE(DirectoryMarks(cat.dir.At("x"), fingerprint, keyX));
  ASSERT_TRUE(DirectoryMarks(cat.dir.At("y"), fy, keyY));
  ASSERT_EQ(fingerprint, fy);
  cat.dir.MakeDir("cds");
  ASSERT_TRUE(MakeImage(cat.dir.At("x"), cat.dir.At("cds/DISC3.ISO"),
                        ImageKind::kPlain));
  ASSERT_TRUE(MakeImage(cat.dir.At("y"), cat.dir.At("cds/DISC6.ISO"),
                        ImageKind::kPlain));
  cat.door.host.values["IMAGES"] = cat.dir.At("cds");
  const std::string number = std::to_string(fingerprint);
  struct Case {
    std::string fingerprintPart;
    std::string line;  // of CD 2 in the node's list
    std::string image;
    bool logged;
  } cases[] = {
      {number, "#:\\,RL,Other Disc,CD02.DAT,x2,", "", true},
      {number + " " + ListingKeyText(keyY), "2:\\,DL,Other Disc,CD02.DAT,x2,",
       "cds/DISC6.ISO", false},
      {number + " " + ListingKeyText(keyX), "2:\\,DL,Other Disc,CD02.DAT,x2,",
       "cds/DISC3.ISO", false},
      {number + " " + ListingKeyText(keyX ^ keyY),
       "#:\\,RL,Other Disc,CD02.DAT,x2,", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprintPart);
    cat.door.host.values.erase("2");
    std::filesystem::remove(cat.dir.At("ERROR01.LOG"));
    cat.dir.Write("CD02.DAT",
                  "Other Disc*CD*" + c.fingerprintPart + "*C:\\L2\r\n");
    BuildCdList(cat.door);
    EXPECT_EQ(c.line, cat.Lines("NODE01/CDLIST.CFG")[1]);
    EXPECT_EQ(c.image.empty() ? "" : cat.dir.At(c.image),
              cat.door.host.values["2"]);
    const std::vector<std::string> log = cat.Lines("ERROR01.LOG");
    ASSERT_EQ(c.logged ? 1u : 0u, log.size());
    if (c.logged) {
      EXPECT_NE(std::string::npos, log[0].find("CD Other Disc: Image library"))
          << log[0];
      EXPECT_NE(std::string::npos,
                log[0].find("DISC3.ISO " + ListingKeyText(keyX) +
                            ", DISC6.ISO " + ListingKeyText(keyY)))
          << log[0];
    }
  }
}

TEST(BuildCdList, WithoutDriveCheckingTheMasterListIsUsed) {
  Catalogue cat;
  App(cat.door).settings.checkDrives = 0;
  // A list from an earlier call must go even when drives are not checked, or mode "C" would still
  // read it.
  cat.dir.Write("NODE01/CDLIST.CFG", "left over\r\n");
  BuildCdList(cat.door);
  EXPECT_EQ(cat.dir.path + "\\CDLIST.CFG", App(cat.door).cdListFile);
  EXPECT_FALSE(HostFileExists(cat.dir.At("NODE01/CDLIST.CFG")));
  EXPECT_FALSE(HostFileExists(cat.dir.At("NODE01/E.DAT")));
  ASSERT_TRUE(ReadCdEntry(cat.door, 2, "O"));
  // No drive was compared, so CD 2 remains DL here, where the checked run above makes it RL.
  EXPECT_EQ("DL", App(cat.door).cd.state);  // as the sysop wrote it
}

TEST(BuildCdList, EmptyDriveAndShortListAndMissingDirectoryFile) {
  {
    // Drive F unmapped and E empty: no CD matches, not even one whose
    // broken header gives fingerprint 0.
    Catalogue cat;
    App(cat.door).settings.checkDrives = 1;
    cat.door.host.values["F"] = "";
    cat.door.host.values["E"] = cat.dir.MakeDir("emptyE");
    // Without stars the whole text is the name and the fingerprint is 0. The unmapped drive F has
    // 0 as well, and two zeros must not count as a match.
    cat.dir.Write("CD02.DAT", "Broken header\r\n");
    BuildCdList(cat.door);
    std::vector<std::string> lines = cat.Lines("NODE01/CDLIST.CFG");
    // Stops the test here if lines are missing, as the next checks index into the vector.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("#:\\,RL,Games Disc,CD01.DAT,x1,", lines[0]);
    EXPECT_EQ("#:\\,RL,Broken header,CD02.DAT,x2,", lines[1]);
  }
  {
    // Every empty directory lists the same two totals lines, summing to
    // 4439: a CD catalogued from an unmounted mount point is still no
    // disc in an empty drive.
    Catalogue cat;
    App(cat.door).settings.checkDrives = 1;
    cat.door.host.values["E"] = cat.dir.MakeDir("emptyE");
    cat.dir.Write("CD02.DAT", "Empty Mount*CD*4439*C:\\L2\r\n");
    BuildCdList(cat.door);
    std::vector<std::string> lines = cat.Lines("NODE01/CDLIST.CFG");
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("#:\\,RL,Empty Mount,CD02.DAT,x2,", lines[1]);
  }
  struct {
    const char* name;
    std::string cdList;
    int error;
  } const cases[] = {
      {"list shorter than its count", "D:\\,DL,One,CD01.DAT,,\r\n",
       kInputPastEnd},
      {"missing directory file", "D:\\,DL,One,NONE.DAT,,\r\n", kFileNotFound},
  };
  for (const auto& c : cases) {
    Catalogue cat;
    App(cat.door).settings.checkDrives = 1;
    // With a count of 3 the one-line list fails when CD 2 is read. With a count of 1 the list is
    // long enough, so the error can only come from opening NONE.DAT.
    App(cat.door).settings.cdCount = c.name[0] == 'l' ? 3 : 1;
    cat.dir.Write("CDLIST.CFG", c.cdList);
    try {
      BuildCdList(cat.door);
      ADD_FAILURE() << c.name;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(c.error, e.number) << c.name;
    }
  }
}

}  // namespace
}  // namespace keld
