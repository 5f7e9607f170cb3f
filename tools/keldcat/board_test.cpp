// The sample board as board/prepare makes it: its catalogue must be what
// the door reads, and the on-line CD's fingerprint must be the one the door
// computes for the drive it is mapped to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/host/child_process.h"
#include "common/host/dir_listing.h"
#include "common/host/files.h"
#include "common/host/host_settings.h"
#include "common/host/paths.h"
#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

// A file that cannot be read is reported without ending the test, because an ASSERT cannot be used
// in a function that returns a value. Callers therefore check the number of items before they
// index the list.
std::vector<std::string> Items(const std::string& path) {
  std::string data;
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  ItemReader reader(data);
  std::vector<std::string> items;
  std::string item;
  while (reader.NextItem(item)) items.push_back(item);
  return items;
}

// Keeps empty parts, so n separators give n + 1 parts: "a**b" split at '*' gives "a", "" and "b",
// and an empty text gives one empty part. For the last part the length is larger than what is
// left, and substr cuts it to the end.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test sees a board that was
    // not made.
    if (FindProgram("zip").empty()) GTEST_SKIP() << "zip is not installed";
    board = dir.At("board");
    // The board must exist before its settings are loaded, and Host() in turn needs those
    // settings.
    ASSERT_TRUE(Prepare());
    std::string error;
    ASSERT_TRUE(LoadHostSettings(board, settings, &error)) << error;
    EXPECT_TRUE(settings.warnings.empty());
  }

  // Runs the script with the board directory and the keldcat program as its arguments. The output
  // goes to a file beside the board, not in it, and is shown if the run fails. The result is
  // returned as well, so that callers can stop with an ASSERT. It may be called again on a board
  // that already exists.
  bool Prepare() {
    ProgramRun run;
    run.argv = {"sh", std::string(KELD_BOARD_DIR) + "/prepare", board,
                KELDCAT_BIN};
    run.outputFile = dir.At("prepare.out");
    run.errorToOutput = true;
    ProgramResult r = RunProgram(run);
    std::string out;
    ReadWholeFile(run.outputFile, out);
    EXPECT_TRUE(r.started && r.exited && r.exitCode == 0) << out;
    return r.started && r.exited && r.exitCode == 0;
  }

  // A DOS path of the board's files as the door opens it.
  std::string Host(const std::string& dosPath) {
    // A relative result is taken from the board directory, since the test does not run there; an
    // absolute or empty one is returned as it is.
    HostPath p = ResolveDosPath(settings, dosPath);
    EXPECT_TRUE(p.ok) << p.error;
    return p.path.empty() || p.path[0] == '/' ? p.path : board + "/" + p.path;
  }

  TestDir dir;
  std::string board;
  HostSettings settings;
};

TEST_F(BoardTest, CatalogueMatchesTheDrivesAndTheLists) {
  std::vector<std::string> cfg;
  ASSERT_TRUE(ReadLineFile(board + "/KELD.CFG", cfg));
  // Checked first because the lines are indexed below, up to cfg[13], the last one.
  ASSERT_EQ(14u, cfg.size());
  int cdCount = static_cast<int>(NumericValue(Left(cfg[2], 2)));
  char firstDrive = cfg[1][0];
  int driveCount = static_cast<int>(NumericValue(Left(cfg[0], 1)));
  EXPECT_TRUE(
      std::filesystem::equivalent(board, Host(TrimText(Left(cfg[3], 25)))));
  EXPECT_NE(0, NumericValue(cfg[13])) << "the board checks its drives";

  // The fingerprints the door finds in the drives at log-in.
  std::vector<uint32_t> drives;
  for (int d = 0; d < driveCount; ++d) {
    // Drives have consecutive letters: if the first is D, d = 1 is E. The same offset is the index
    // into drives later on.
    HostPath root = DriveRoot(settings, static_cast<char>(firstDrive + d));
    ASSERT_TRUE(root.ok) << root.error;
    std::string rootPath =
        root.path[0] == '/' ? root.path : board + "/" + root.path;
    // The listing file is reused for every drive, so its fingerprint must be taken before the next
    // turn.
    ASSERT_TRUE(WriteDirListing(rootPath, dir.At("drive.dat")));
    drives.push_back(ListingFileFingerprint(dir.At("drive.dat")));
  }

  std::vector<std::string> list = Items(board + "/CDLIST.CFG");
  // Each CD takes six items in CDLIST.CFG. For c = 1 they start at item 6, with the state in item
  // 7 and the name of the directory file in item 9.
  ASSERT_EQ(static_cast<size_t>(cdCount) * 6, list.size());
  int online = 0, offline = 0, paged = 0;
  for (int c = 0; c < cdCount; ++c) {
    const std::string& drivePath = list[c * 6];
    const std::string& state = list[c * 6 + 1];
    const std::string& dirFile = list[c * 6 + 3];
    SCOPED_TRACE(dirFile);
    std::vector<std::string> items = Items(board + "/" + dirFile);
    ASSERT_FALSE(items.empty());
    std::vector<std::string> header = Split(items[0], '*');
    ASSERT_EQ(4u, header.size()) << items[0];
    EXPECT_EQ("CD", TrimText(header[1]));
    uint32_t fingerprint =
        static_cast<uint32_t>(NumericValue(TrimText(header[2])));
    // After the header item come three items per directory: 88 items make 29 directories, the
    // least that counts as paged here.
    ASSERT_EQ(1u, (items.size() - 1) % 3 == 0 ? 1u : 0u) << items.size();
    size_t dirCount = (items.size() - 1) / 3;
    if (dirCount >= 29) ++paged;

    int matches =
        static_cast<int>(std::count(drives.begin(), drives.end(), fingerprint));
    if (state == "DL") {
      ++online;
      int d = drivePath[0] - firstDrive;
      // The letter is checked against the range before it is used as an index into drives.
      ASSERT_TRUE(d >= 0 && d < driveCount) << drivePath;
      EXPECT_EQ(drives[d], fingerprint) << "the door must find it on-line";
      HostPath root = DriveRoot(settings, drivePath[0]);
      std::string rootPath =
          root.path[0] == '/' ? root.path : board + "/" + root.path;
      // The fingerprint taken straight from the directory must agree with the one taken through a
      // listing file.
      EXPECT_EQ(DirectoryFingerprint(rootPath), fingerprint);
    } else {
      ++offline;
      EXPECT_EQ("#:\\", drivePath);
      EXPECT_EQ(0, matches) << "an off-line CD must match no drive";
      EXPECT_NE(0u, fingerprint);
    }

    // Every directory's list is there, in fixed columns; on the on-line
    // disc the listed files are there with the sizes the list gives.
    std::string listDir = TrimText(header[3]);
    for (size_t i = 0; i < dirCount; ++i) {
      // Item 0 is the header, so directory i starts at item 1 + 3i: for i = 1 the list file is
      // item 4 and the path item 5.
      std::string listFile = items[1 + i * 3];
      std::string path = items[2 + i * 3];
      std::vector<std::string> lines;
      ASSERT_TRUE(ReadLineFile(Host(listDir + "\\" + listFile), lines))
          << listFile;
      EXPECT_FALSE(lines.empty()) << listFile;
      for (const auto& line : lines) {
        // Empty lines and lines that start with a blank are not file entries. In the others the
        // name has columns 1 to 12, the size 15 to 21 and an eight-character field 24 to 31, with
        // two blanks between fields.
        if (line.empty() || line[0] == ' ') continue;
        EXPECT_EQ("  ", Mid(line, 13, 2)) << line;
        EXPECT_EQ("  ", Mid(line, 22, 2)) << line;
        EXPECT_EQ(8u, TrimText(Mid(line, 24, 8)).size()) << line;
        // The files of an off-line CD are on no drive, so just the layout of its lists is checked.
        if (state != "DL") continue;
        std::string file =
            Host(drivePath + path + "\\" + TrimText(Left(line, 12)));
        ASSERT_TRUE(HostFileExists(file)) << file;
        EXPECT_EQ(HostFileSize(file), NumericValue(Mid(line, 15, 7))) << line;
        if (EqualsNoCase(Right(file, 4), ".ZIP")) {
          std::string data;
          ASSERT_TRUE(ReadWholeFile(file, data));
          EXPECT_EQ("PK\x03\x04", Left(data, 4)) << file;
        }
      }
    }
  }
  // Without these counts the test could pass on a catalogue that never reaches one of the branches
  // above.
  EXPECT_GE(online, 1);
  EXPECT_GE(offline, 1);
  EXPECT_GE(paged, 1) << "one CD needs a second page of directories";
}

TEST_F(BoardTest, ScreensFitTheDoorsWindow) {
  std::vector<std::string> names = {
      "KELDMAIN.ANS", "KELDMAIN.ANSG", "CDCHECK.ANS", "CDLIST.ANS",
      "CDDIRS.ANS",   "FILEDESC.ANS",  "FILEREQ.ANS", "TFILES.ANS",
      "LAST10C.ANS",  "KELDST.ANS",    "SELECT.HLP",  "CHOOSE.HLP",
      "OFFLIN.HLP",   "GLOBDL.HLP",    "TXTSRC.HLP",  "HELPON.HLP",
      "PAGSYS.HLP",   "LSTCLL.HLP",    "USRSTA.HLP",  "RETBBS.HLP"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadLineFile(board + "/" + name, lines));
    // The last line end must not scroll the door's 23-row window.
    EXPECT_LE(lines.size(), 22u);
    for (const auto& line : lines) {
      EXPECT_EQ(std::string::npos, line.find('@')) << "no coded text";
      size_t width = 0;
      for (size_t i = 0; i < line.size(); ++i) {
        // An escape sequence takes no room on the screen. The inner loop stops at its final
        // letter, which the outer loop then steps over, so ESC[0;40mHi counts as 2 columns. The
        // cast is needed because isalpha is undefined for negative values, which bytes above 127
        // can have as plain char.
        if (line[i] == '\x1b') {
          while (i < line.size() &&
                 !std::isalpha(static_cast<unsigned char>(line[i])))
            ++i;
          continue;
        }
        ++width;
      }
      EXPECT_LE(width, 79u) << line;
      // A reset of the colours sets black too: a caller whose terminal is
      // black on white would see the terminal's white wherever the screen
      // is blank after a plain reset.
      for (size_t at = line.find("\x1b["); at != std::string::npos;
           at = line.find("\x1b[", at + 2)) {
        const size_t end = line.find_first_not_of("0123456789;", at + 2);
        // Sequences that do not end in m, such as cursor movements, set no colours.
        if (end == std::string::npos || line[end] != 'm') continue;
        const std::string params = line.substr(at + 2, end - at - 2);
        // Empty parameters mean a reset, just as a leading 0 does; ESC[1;37m is passed over.
        if (!params.empty() && params.compare(0, 1, "0") != 0) continue;
        bool background = false;
        // The added semicolons make whole numbers match: "0;1;40" becomes ";0;1;40;", which
        // contains ";40;". Any background from 40 to 47 is accepted, and a bare "0" fails.
        for (int bg = 40; bg <= 47; ++bg)
          background =
              background ||
              (";" + params + ";").find(";" + std::to_string(bg) + ";") !=
                  std::string::npos;
        EXPECT_TRUE(background) << "ESC[" << params << "m in " << line;
      }
    }
  }
}

TEST_F(BoardTest, LocalCallerAndSecondRunGivesTheSameBoard) {
  std::vector<std::string> door;
  ASSERT_TRUE(ReadLineFile(board + "/DOOR.CFG", door));
  ASSERT_EQ(4u, door.size());
  EXPECT_EQ("DOOR.SYS", Right(door[0], 8));
  std::vector<std::string> drop;
  // DOOR.CFG gives the drop file as a DOS path, so it goes through the same drive mapping as the
  // listed files.
  ASSERT_TRUE(ReadLineFile(Host(door[0]), drop));
  EXPECT_EQ(31u, drop.size());
  EXPECT_EQ("COM0:", drop[0]);

  std::string before, after;
  // SetUp has already made the board once. These bytes must be read before Prepare() runs over the
  // same directory again, or there would be nothing to compare the second result with.
  ASSERT_TRUE(ReadWholeFile(board + "/CD01.DAT", before));
  ASSERT_TRUE(Prepare());
  ASSERT_TRUE(ReadWholeFile(board + "/CD01.DAT", after));
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace keld
