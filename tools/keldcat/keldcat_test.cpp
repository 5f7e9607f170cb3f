/*
 * Drives the catalogue tool from end to end and checks what it prints and writes. A RunKeldcat
 * test builds a disc tree under a TestDir, adds a HOST.CFG where drive letters are needed, and
 * calls the tool through Keldcat(), which hands back the exit code and both streams. Catalogue
 * files are then read back with Items(), so the checks are made on what a reader sees, quoting
 * undone. Expected fingerprints and keys come from DirectoryMarks on the same tree, not from fixed
 * numbers. The other tests call the helpers for headers, items, descriptions and list comparison
 * directly.
 */
#include "tools/keldcat/keldcat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/host/dir_listing.h"
#include "common/host/image_library.h"
#include "common/host/test_dir.h"
#include "common/host/test_images.h"
#include "common/text/text.h"
#include "tools/lstfix/lstfix.h"

namespace keld {
namespace {

struct KeldcatRun {
  // Minus one is none of the exit codes the tests name (0, 1 and 2).
  int code = -1;
  std::string out, err;
};

// One run of the tool in this process. HOST.CFG is looked up in home, and a DAT file given without
// a path is written there too, which is why the tests find it again with home.At().
KeldcatRun Keldcat(const std::vector<std::string>& args,
                   const std::string& home) {
  std::ostringstream out, err;
  KeldcatRun r;
  r.code = RunKeldcat(args, home, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// All items of a file as the door's reader gives them.
std::vector<std::string> Items(const std::string& path) {
  std::string data;
  // A fatal assertion returns without a value, which a function with a result cannot do. A failed
  // read is therefore only recorded here, with the path.
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  ItemReader reader(data);
  std::vector<std::string> items;
  std::string item;
  while (reader.NextItem(item)) items.push_back(item);
  return items;
}

// One line of each kind the cleaner treats differently: an entry whose size has a comma, its
// continuation marked with a bar, and an entry of a type the written list leaves out. The cleaned
// list keeps the first two.
const char kFilesBbs[] =
    "=== Sample area ===\r\n"
    "GAME.ZIP   1,234  01-02-95  A game\r\n"
    "                  | with a second line\r\n"
    "NOTES.TXT  10     01-02-95  not listed\r\n";

TEST(DiscFingerprint, IsTheDoorsFingerprintOfTheListing) {
  TestDir dir;
  dir.Write("disc/README.DOC", "hello");
  dir.Write("disc/games/FILES.BBS", kFilesBbs);
  std::string disc = dir.At("disc");

  // The number is taken three ways: by keldcat's own call, from the directory, and from a listing
  // file written of it. All must agree, or a disc would not be known again by its catalogue.
  uint32_t fingerprint = 0;
  ASSERT_TRUE(DiscFingerprint(disc, fingerprint, nullptr));
  EXPECT_EQ(DirectoryFingerprint(disc), fingerprint);
  ASSERT_TRUE(WriteDirListing(disc, dir.At("D.DAT")));
  EXPECT_EQ(ListingFileFingerprint(dir.At("D.DAT")), fingerprint);
  // The equalities above would also hold if all three ways gave zero.
  EXPECT_NE(0u, fingerprint);

  // The error text has to name the path, so that the user can tell which disc was meant.
  std::string error;
  EXPECT_FALSE(DiscFingerprint(dir.At("missing"), fingerprint, &error));
  EXPECT_NE(std::string::npos, error.find("missing")) << error;
}

TEST(RunKeldcat, PrintsFingerprintOfDirectoryAndOfMappedDrive) {
  TestDir home;
  home.Write("discs/one/PROG.EXE", std::string(300, 'x'));
  home.MakeDir("discs/one/UTILS");
  home.Write("HOST.CFG", "# the sample disc\r\nD=discs/one\r\n");
  uint32_t fingerprint = 0, key = 0;
  ASSERT_TRUE(DirectoryMarks(home.At("discs/one"), fingerprint, key));
  const std::string number = std::to_string(fingerprint);
  // The first line is the bare number, and the second repeats it with the key in the form the
  // catalogue header uses, ready to be copied into a header kept by hand.
  std::string expected = number + "\nlisting key " + ListingKeyText(key) +
                         ", in the header: " + number + " " +
                         ListingKeyText(key) + "\n";

  // Three names of one directory: its host path, the drive without a root, and the drive in lower
  // case with one. The mapping in HOST.CFG is relative to home.
  for (const std::string& disc :
       {home.At("discs/one"), std::string("D:"), std::string("d:\\")}) {
    KeldcatRun r = Keldcat({disc}, home.path);
    EXPECT_EQ(0, r.code) << disc << ": " << r.err;
    EXPECT_EQ(expected, r.out) << disc;
    EXPECT_EQ("", r.err) << disc;
  }
}

TEST(RunKeldcat, WritesDirectoryFileThatTheItemReaderReadsBack) {
  TestDir home;
  // A disc as Linux mounts an ISO 9660 disc: lower-case names.
  home.Write("disc/files.bbs", kFilesBbs);
  // This directory's parent, games, has no list of its own, so the search has to go down through
  // directories without one.
  home.Write("disc/games/dos/FILES.BBS", kFilesBbs);
  // Without a list a directory is left out and uses up no number: DIR003.LST goes to the next one
  // that has a list.
  home.Write("disc/games/win/readme.doc", "no list here");
  // Tests a comma in a directory name, which must survive as one item, and a list name in mixed
  // case.
  home.Write("disc/Text, misc/Files.Bbs", kFilesBbs);
  // In upper case these two would both be TWIN. The expected items therefore keep their own case,
  // while the other directories are shown in upper case.
  home.Write("disc/Twin/FILES.BBS", kFilesBbs);
  home.Write("disc/twin/FILES.BBS", kFilesBbs);
  // Hidden directories are passed over without a warning; the check for "hidden" in the error
  // output below holds that.
  home.Write("disc/.hidden/FILES.BBS", kFilesBbs);
  // A list in which no entry is found still gets its directory a place in the catalogue
  // (DIR006.LST), but a warning is given.
  home.Write("disc/utils/FILES.BBS", "no entries at all\r\n");
  // With C mapped to home itself, C:\LISTS\CD01 is the host directory LISTS/CD01 under it.
  home.Write("HOST.CFG", "C=.\r\nD=disc\r\n");
  // The backslash alone describes the root, and games/dos has to match GAMES\DOS in spite of its
  // slash and case. The last line matches no directory, which must bring a warning and not a
  // failure.
  home.Write("dirs.txt",
             "# descriptions of the sample disc\r\n"
             "\\            Root, of the disc\r\n"
             "games/dos    DOS \"classic\" games\r\n"
             "NOSUCH\\DIR   never used\r\n");

  KeldcatRun r = Keldcat({"D:", "Sample, Disc", "CD01.DAT", "C:\\LISTS\\CD01\\",
                          "--descriptions", home.At("dirs.txt")},
                         home.path);
  ASSERT_EQ(0, r.code) << r.err;

  uint32_t fingerprint = 0, key = 0;
  ASSERT_TRUE(DirectoryMarks(home.At("disc"), fingerprint, key));
  // The header comes first, then three items for each directory: list file, path, description. The
  // root's path is empty, and a directory without a description repeats its path. The header has
  // lost the trailing backslash of the argument, and the double quotes around "classic" have
  // become single ones.
  std::vector<std::string> expected = {
      "Sample, Disc*CD*" + std::to_string(fingerprint) + " " +
          ListingKeyText(key) + "*C:\\LISTS\\CD01",
      "DIR001.LST",
      "",
      "Root, of the disc",
      "DIR002.LST",
      "GAMES\\DOS",
      "DOS 'classic' games",
      "DIR003.LST",
      "TEXT, MISC",
      "TEXT, MISC",
      "DIR004.LST",
      "Twin",
      "Twin",
      "DIR005.LST",
      "twin",
      "twin",
      "DIR006.LST",
      "UTILS",
      "UTILS",
  };
  EXPECT_EQ(expected, Items(home.At("CD01.DAT")));

  std::string data;
  ASSERT_TRUE(ReadWholeFile(home.At("disc/games/dos/FILES.BBS"), data));
  std::string list;
  ASSERT_TRUE(ReadWholeFile(home.At("LISTS/CD01/DIR002.LST"), list));
  // The first check ties the file to the shared cleaner, the second fixes the layout itself: the
  // name in 14 columns, the size set right in the next 7, so that 1,234 ends in column 21, and the
  // continuation under the description.
  EXPECT_EQ(CleanListData(data, "x").data, list);
  EXPECT_EQ(
      "GAME.ZIP         1234  01-02-95  A game\r\n"
      "                                 with a second line\r\n",
      list);

  EXPECT_NE(std::string::npos, r.err.find("NOSUCH\\DIR")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("no file entries")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("hidden")) << r.err;
  // The disc's name holds a comma, so the suggested line has to quote it.
  EXPECT_NE(std::string::npos,
            r.out.find("CDLIST.CFG line: D:\\,DL,\"Sample, Disc\",CD01.DAT,,"))
      << r.out;

  // A second run gives the same files.
  std::string before;
  ASSERT_TRUE(ReadWholeFile(home.At("CD01.DAT"), before));
  // The list directory is given without its trailing backslash this time, and the files of the
  // first run are in place. Neither may change a byte, and as the catalogue lies outside the disc
  // it cannot alter the fingerprint.
  ASSERT_EQ(0, Keldcat({"D:", "Sample, Disc", "CD01.DAT", "C:\\LISTS\\CD01",
                        "--descriptions", home.At("dirs.txt")},
                       home.path)
                   .code);
  std::string after;
  ASSERT_TRUE(ReadWholeFile(home.At("CD01.DAT"), after));
  EXPECT_EQ(before, after);
}

// A disc catalogued while mounted and the image made from it give the
// same catalogue, fingerprint included; the image's drive is a file.
TEST(RunKeldcat, AnImageCataloguesAsTheFolderItWasMadeFrom) {
  TestDir home;
  home.Write("disc/FILES.BBS", kFilesBbs);
  home.Write("disc/GAMES/DOS/FILES.BBS", kFilesBbs);
  home.Write("disc/GAMES/WIN/README.DOC", "no list here");
  home.Write("disc/UTILS/FILES.BBS", kFilesBbs);
  // The stamps are set once the tree is complete, since creating an entry changes the time of the
  // directory that holds it.
  for (const char* p :
       {"FILES.BBS", "GAMES/DOS/FILES.BBS", "GAMES/WIN/README.DOC",
        "UTILS/FILES.BBS", "GAMES/DOS", "GAMES/WIN", "GAMES", "UTILS"})
    ASSERT_TRUE(SetFileStamp(home.At(std::string("disc/") + p),
                             FileStamp{1709646432, 0}));
  for (ImageKind kind : {ImageKind::kPlain, ImageKind::kRockRidgeJoliet}) {
    ASSERT_TRUE(MakeImage(home.At("disc"), home.At("disc.iso"), kind));
    home.Write("HOST.CFG", "C=.\r\nD=disc\r\nE=disc.iso\r\n");
    KeldcatRun folder =
        Keldcat({"D:", "Sample", "CD01.DAT", "C:\\LISTS\\CD01"}, home.path);
    ASSERT_EQ(0, folder.code) << folder.err;
    KeldcatRun image =
        Keldcat({"E:", "Sample", "CD02.DAT", "C:\\LISTS\\CD02"}, home.path);
    ASSERT_EQ(0, image.code) << image.err;
    std::string a, b;
    ASSERT_TRUE(ReadWholeFile(home.At("CD01.DAT"), a));
    ASSERT_TRUE(ReadWholeFile(home.At("CD02.DAT"), b));
    // The headers differ in their list directories, CD01 and CD02, so the comparison stops before
    // the first "C:". That still takes in the name, the kind, the fingerprint and the key.
    EXPECT_EQ(a.substr(0, a.find("C:")), b.substr(0, b.find("C:")));
    // The header and three items each for the root, GAMES\DOS and UTILS make 10. GAMES\WIN has no
    // list and adds none.
    EXPECT_EQ(Items(home.At("CD02.DAT")).size(), 10u);
    for (const char* list : {"DIR001.LST", "DIR002.LST", "DIR003.LST"}) {
      ASSERT_TRUE(ReadWholeFile(home.At(std::string("LISTS/CD01/") + list), a));
      ASSERT_TRUE(ReadWholeFile(home.At(std::string("LISTS/CD02/") + list), b));
      EXPECT_EQ(a, b) << list;
    }
    // The image is also taken by its host path, with no drive mapped to it, and must give the
    // folder's number.
    KeldcatRun printed = Keldcat({home.At("disc.iso")}, home.path);
    ASSERT_EQ(0, printed.code) << printed.err;
    EXPECT_NE(
        printed.out.find(std::to_string(DirectoryFingerprint(home.At("disc")))),
        std::string::npos)
        << printed.out;
  }
  // An image that is none: no catalogue, an error.
  home.Write("bad.iso", "not an image");
  KeldcatRun bad = Keldcat({home.At("bad.iso")}, home.path);
  EXPECT_NE(0, bad.code);
  EXPECT_NE(bad.err.find("bad.iso"), std::string::npos) << bad.err;
}

TEST(RunKeldcat, OptionsKindListNameAndNoLists) {
  TestDir home;
  // The option below spells this name in lower case, so the match has to ignore case. The
  // FILES.BBS in the other directory no longer counts once another list name is given.
  home.Write("disc/area/00INDEX.TXT", kFilesBbs);
  home.Write("disc/other/FILES.BBS", kFilesBbs);
  KeldcatRun r = Keldcat(
      {home.At("disc"), "Hard Disk", home.At("HD.DAT"), home.At("lists"),
       "--kind", "HD", "--list-name", "00index.txt", "--no-lists"},
      home.path);
  ASSERT_EQ(0, r.code) << r.err;
  uint32_t fingerprint = 0, key = 0;
  ASSERT_TRUE(DirectoryMarks(home.At("disc"), fingerprint, key));
  // With --no-lists the header still names the list directory and the items still name DIR001.LST,
  // but the directory is not created. The kind given by --kind stands in the second part of the
  // header.
  std::vector<std::string> expected = {
      "Hard Disk*HD*" + std::to_string(fingerprint) + " " +
          ListingKeyText(key) + "*" + home.At("lists"),
      "DIR001.LST", "AREA", "AREA"};
  EXPECT_EQ(expected, Items(home.At("HD.DAT")));
  EXPECT_FALSE(HostDirectoryExists(home.At("lists")));
  EXPECT_NE(std::string::npos, r.out.find("CDLIST.CFG line: #:\\,RL,"))
      << r.out;
}

// A disc's lists count only inside the disc and as regular files: a
// FILES.BBS that links out of the disc or is a named pipe is no list
// (its directory is left out with a warning), one that links to a list
// on the disc is read, and the pipe is never waited on.
TEST(RunKeldcat, ListsThatLeaveTheDiscOrArePipesAreNotThere) {
  TestDir home;
  home.Write("SECRET.TXT", "GAME.ZIP  1  01-02-95  not on the disc\r\n");
  home.Write("disc/games/FILES.BBS", kFilesBbs);
  home.MakeDir("disc/docs");
  home.MakeDir("disc/link");
  home.MakeDir("disc/pipe");
  // The link's target is relative to disc/docs and so stays inside the disc; the next one leads to
  // a file beside the disc.
  ASSERT_EQ(
      0, symlink("../games/FILES.BBS", home.At("disc/docs/FILES.BBS").c_str()));
  ASSERT_EQ(0, symlink(home.At("SECRET.TXT").c_str(),
                       home.At("disc/link/FILES.BBS").c_str()));
  ASSERT_EQ(0, mkfifo(home.At("disc/pipe/FILES.BBS").c_str(), 0644));
  // Stands ready at the other end of the pipe, so that Finish() can tell whether the tool opened
  // it to read.
  FifoFeeder pipe(home.At("disc/pipe/FILES.BBS"));
  KeldcatRun r =
      Keldcat({home.At("disc"), "Disc", home.At("CD.DAT"), home.At("lists")},
              home.path);
  EXPECT_FALSE(pipe.Finish()) << "the pipe was read";
  ASSERT_EQ(0, r.code) << r.err;
  uint32_t fingerprint = 0, key = 0;
  ASSERT_TRUE(DirectoryMarks(home.At("disc"), fingerprint, key));
  // The linked list counts as one of docs' own and takes DIR001.LST. The directories link and pipe
  // get neither an entry nor a number.
  std::vector<std::string> expected = {
      "Disc*CD*" + std::to_string(fingerprint) + " " + ListingKeyText(key) +
          "*" + home.At("lists"),
      "DIR001.LST",
      "DOCS",
      "DOCS",
      "DIR002.LST",
      "GAMES",
      "GAMES"};
  EXPECT_EQ(expected, Items(home.At("CD.DAT")));
  EXPECT_NE(std::string::npos, r.err.find("link/FILES.BBS")) << r.err;
  std::string list;
  ASSERT_TRUE(ReadWholeFile(home.At("lists/DIR001.LST"), list));
  EXPECT_NE(std::string::npos, list.find("A game")) << list;
  EXPECT_EQ(std::string::npos, list.find("not on the disc")) << list;
}

// An empty directory (a mount point without its disc) lists no entries;
// all of them sum alike, so no catalogue may be made of one.
TEST(RunKeldcat, RefusesADirectoryThatListsNoEntries) {
  TestDir home;
  home.MakeDir("mnt/cdrom");
  // A hidden file does not make the directory count as filled.
  home.Write("mnt/cdrom/.hidden", "not listed");
  home.Write("HOST.CFG", "D=mnt/cdrom\r\n");
  // Both uses must refuse with code 1: printing the fingerprint and writing a catalogue. The
  // second one names CD.DAT, which must not exist afterwards.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"D:"},
        std::vector<std::string>{home.At("mnt/cdrom"), "Disc",
                                 home.At("CD.DAT"), home.At("lists")}}) {
    KeldcatRun r = Keldcat(args, home.path);
    EXPECT_EQ(1, r.code) << args[0];
    EXPECT_NE(std::string::npos, r.err.find("lists no entries")) << r.err;
    EXPECT_EQ("", r.out);
  }
  EXPECT_FALSE(HostFileExists(home.At("CD.DAT")));
}

// One refused command line. The code is 2 where the command line itself is malformed (number of
// arguments, unknown option, option without its value) and 1 where it can be read but the disc or
// a value is refused. The message is a part of the expected error text, not the whole.
struct RefusalCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> args;  // "@" stands for the disc directory
  int code;
  const char* message;
};

class KeldcatRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(KeldcatRefusalTest, RefusesAndWritesNothing) {
  TestDir home;
  home.Write("disc/FILES.BBS", kFilesBbs);
  std::vector<std::string> args;
  // The table is built before there is a TestDir, so its placeholders get their paths here. "DAT"
  // becomes X.DAT in home, the file whose absence is checked at the end.
  for (const auto& a : GetParam().args)
    args.push_back(a == "@"     ? home.At("disc")
                   : a == "DAT" ? home.At("X.DAT")
                                : a);
  KeldcatRun r = Keldcat(args, home.path);
  EXPECT_EQ(GetParam().code, r.code);
  EXPECT_NE(std::string::npos, r.err.find(GetParam().message)) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_FALSE(HostFileExists(home.At("X.DAT")));
}

// A star is refused in the name and in the kind because stars part the header: "A*B" would push
// the fingerprint out of the third part, where readers look for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeldcatRefusalTest,
    testing::Values(
        RefusalCase{"NoArguments", {}, 2, "Usage: keldcat DISC"},
        RefusalCase{"TwoArguments", {"@", "Name"}, 2, "give DISC alone"},
        RefusalCase{
            "UnknownOption", {"@", "--fast"}, 2, "unknown option --fast"},
        RefusalCase{"OptionWithoutValue",
                    {"@", "N", "DAT", "/l", "--kind"},
                    2,
                    "--kind needs a value"},
        RefusalCase{"MissingDisc", {"/no/such/disc"}, 1, "/no/such/disc"},
        RefusalCase{"OfflineDrive", {"#:\\"}, 1, "#:"},
        RefusalCase{"StarInName", {"@", "A*B", "DAT", "/l"}, 1, "CD name"},
        RefusalCase{"QuoteInName", {"@", "A\"B", "DAT", "/l"}, 1, "CD name"},
        RefusalCase{"RelativeListDir",
                    {"@", "Name", "DAT", "lists"},
                    1,
                    "LISTDIR must be a full path"},
        RefusalCase{"StarInKind",
                    {"@", "Name", "DAT", "/l", "--kind", "C*"},
                    1,
                    "kind"}),
    [](const auto& info) { return std::string(info.param.name); });

// A comma would end the item, and blanks at its ends would be trimmed, so these cases need quotes.
// Blanks inside, backslashes and an empty text go out as they are.
TEST(DirFileItem, QuotesOnlyWhatTheReaderWouldSplitOrTrim) {
  struct Case {
    const char* text;
    const char* item;
  } cases[] = {
      {"GAMES\\DOS", "GAMES\\DOS"},     {"", ""},
      {"Games, old", "\"Games, old\""}, {" lead", "\" lead\""},
      {"trail ", "\"trail \""},         {"inner  blanks", "inner  blanks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.item, DirFileItem(c.text)) << c.text;
    // The item that follows shows that reading stops at the right comma: "Games, old" has to come
    // back whole and without "next".
    ItemReader reader(DirFileItem(c.text) + ",next\r\n");
    std::string item;
    ASSERT_TRUE(reader.NextItem(item));
    EXPECT_EQ(c.text, item) << c.text;
  }
}

// The catalogued lists come from the same cleaner as lstfix's: a
// continuation of a dropped entry stays out of the file above it, and the
// dropped lines are named among the warnings.
TEST(RunKeldcat, ListsKeepContinuationsWithTheirEntries) {
  TestDir home;
  home.Write("disc/FILES.BBS",
             "GAME.ZIP\t1,234\t01/02/1995\tA game\r\n"
             "\t\t\t| with a second line\r\n"
             "NOTES.TXT  10     01-02-95  not listed\r\n"
             "                  | about the notes\r\n"
             "\r\n"
             "                  Utilities\r\n");
  home.Write("HOST.CFG", "C=.\r\nD=disc\r\n");
  KeldcatRun r = Keldcat({"D:", "Disc", "CD01.DAT", "C:\\LISTS"}, home.path);
  ASSERT_EQ(0, r.code) << r.err;
  std::string list;
  ASSERT_TRUE(ReadWholeFile(home.At("LISTS/DIR001.LST"), list));
  EXPECT_EQ(
      "GAME.ZIP         1234  01/02/95  A game\r\n"
      "                                 with a second line\r\n",
      list);
  const std::string source = home.At("disc/FILES.BBS");
  // After the prefix, the text has the form DroppedLineWarnings builds: the list, the count, the
  // reason and the line numbers.
  EXPECT_NE(std::string::npos,
            r.err.find("keldcat: warning: " + source +
                       ": dropped 1: files of types outside the list (line 3)"))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("keldcat: warning: " + source +
                       ": dropped 2: continuation lines without their entry "
                       "above them (lines 4, 6)"))
      << r.err;
}

// The lists and the disc compared: files listed but missing, files of
// the listed types on the disc that no list names (other files, such as
// the notes, and directories are no files a list would name), counted,
// the first five named by their path on the disc.
TEST(RunKeldcat, ReportsListedFilesMissingAndFilesUnlisted) {
  TestDir home;
  // 12,345,678 bytes do not fit the size column of 7 and are written as 12057K. The file on the
  // disc holds a single byte; A.ZIP is still not reported missing, since files are matched by
  // name.
  std::string games = "A.ZIP 12,345,678 01-02-95 a large one\r\n";
  for (const char* name : {"B", "C", "D", "E", "F", "G"})
    games += std::string(name) + ".ZIP 1 01-02-95 x\r\n";
  home.Write("disc/games/FILES.BBS", games);
  // Of the seven names listed, B, F and G are not here, and a.zip stands for A.ZIP. NEW.ZIP is in
  // no list.
  for (const char* name : {"a.zip", "C.ZIP", "D.ZIP", "E.ZIP", "NEW.ZIP"})
    home.Write(std::string("disc/games/") + name, "z");
  home.Write("disc/games/NOTES.TXT", "notes");
  home.Write("disc/games/OLD.ZIP/README", "a directory");
  home.Write("disc/utils/FILES.BBS", "TOOL.EXE 1 01-02-95 t\r\n");
  home.Write("disc/utils/TOOL.EXE", "t");
  home.Write("disc/utils/MORE.EXE", "m");
  // Not counted as unlisted: its directory has no list that could have named it.
  home.Write("disc/other/LOOSE.ZIP", "in no directory with a list");
  home.Write("HOST.CFG", "C=.\r\nD=disc\r\n");
  KeldcatRun r = Keldcat({"D:", "Disc", "CD01.DAT", "C:\\LISTS"}, home.path);
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("keldcat: 3 files named in the lists not on the disc: "
                       "GAMES\\B.ZIP, GAMES\\F.ZIP, GAMES\\G.ZIP\n"))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("keldcat: 2 files on the disc named in no list: "
                       "GAMES\\NEW.ZIP, UTILS\\MORE.EXE\n"))
      << r.err;
  // The large size's form is said once for its list.
  EXPECT_NE(std::string::npos,
            r.err.find(home.At("disc/games/FILES.BBS") +
                       ": 1 size of 10,000,000 bytes or more written in "
                       "kibibytes rounded up"))
      << r.err;

  ListAndDiscReport report;
  std::string many;
  std::vector<std::string> none;
  // Seven entries against an empty directory: five are named and the rest becomes "and 2 more".
  // The comparison takes in the whole result, so it also shows that no line is made for a count of
  // zero.
  for (int i = 0; i < 7; ++i)
    many += FixedWidth("F" + std::to_string(i) + ".ZIP", 14) + "1\r\n";
  CompareListWithDirectory("", many, none, report);
  EXPECT_EQ(std::vector<std::string>{"7 files named in the lists not on the "
                                     "disc: F0.ZIP, F1.ZIP, F2.ZIP, F3.ZIP, "
                                     "F4.ZIP and 2 more"},
            ListAndDiscLines(report));
}

// The header as the door and the request server take it apart: the third
// part's number is the fingerprint, key or no key, and the key is read
// only when it is whole.
TEST(DirFileHeader, TheFingerprintAndTheKeyAsTheReadersTakeThem) {
  struct {
    std::string header;  // as written to the file
    uint32_t fingerprint;
    bool keyed;
    uint32_t key;
  } const cases[] = {
      {DirFileHeader("Disc 3", "CD", 5012345, 0x1A2B3C4D, "C:\\LISTS"), 5012345,
       true, 0x1A2B3C4D},
      {DirFileHeader("Big, Disc", "CD", 4294967295u, 0, "C:\\L"), 4294967295u,
       true, 0},
      // Headers of earlier catalogues and of sysops' hands.
      {"Disc 3*CD*5012345*C:\\LISTS", 5012345, false, 0},
      {"Disc 3*CD* 5012345  #1a2b3c4d *C:\\LISTS", 5012345, true, 0x1A2B3C4D},
      {"Disc 3*CD*5012345 #1A2B3C*C:\\LISTS", 5012345, false, 0},
      {"Disc 3*CD*5012345 #1A2B3C4G*C:\\LISTS", 5012345, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ItemReader reader(c.header + "\r\n");
    std::string item;
    ASSERT_TRUE(reader.NextItem(item));
    // In "Disc 3*CD*5012345*C:\LISTS" the stars are at 6, 9 and 17, so the third part is the 7
    // characters from 10 on.
    size_t second = item.find('*', item.find('*') + 1);
    size_t third = item.find('*', second + 1);
    ASSERT_NE(std::string::npos, third);
    const std::string marks = item.substr(second + 1, third - second - 1);
    EXPECT_EQ(c.fingerprint,
              static_cast<uint32_t>(NumericValue(TrimText(marks))));
    uint32_t key = 0;
    EXPECT_EQ(c.keyed, HeaderListingKey(marks, key));
    if (c.keyed) {
      EXPECT_EQ(c.key, key);
    }
  }
}

// Two discs whose root listings sum alike (AB.TXT and BA.TXT): keldcat
// gives each, mounted or as its image, a header whose key picks its own
// image from the library the door looks in at log-in.
TEST(RunKeldcat, KeysOfDiscsOfOneFingerprintPickEachItsImage) {
  TestDir home;
  home.Write("x/AB.TXT", "1");
  home.Write("y/BA.TXT", "2");
  // With equal stamps and one byte in each file, the names are what tells the two listings apart.
  for (const char* f : {"x/AB.TXT", "y/BA.TXT"})
    ASSERT_TRUE(SetFileStamp(home.At(f), FileStamp{800000000, 0}));
  home.MakeDir("cds");
  ASSERT_TRUE(
      MakeImage(home.At("x"), home.At("cds/DISC3.ISO"), ImageKind::kPlain));
  ASSERT_TRUE(
      MakeImage(home.At("y"), home.At("cds/DISC6.ISO"), ImageKind::kPlain));
  const std::vector<LibraryImage> library =
      LoadImageLibrary(home.At("cds"), home.At("IMAGES.DAT"));
  ASSERT_EQ(2u, library.size());
  // The test rests on this: with different fingerprints the number alone would pick the image, and
  // the key would prove nothing.
  ASSERT_EQ(library[0].fingerprint, library[1].fingerprint);
  const std::string number = std::to_string(library[0].fingerprint);
  struct {
    const char* disc;
    const char* image;  // the one the header picks
  } const cases[] = {{"x", "cds/DISC3.ISO"},
                     {"cds/DISC3.ISO", "cds/DISC3.ISO"},
                     {"y", "cds/DISC6.ISO"},
                     {"cds/DISC6.ISO", "cds/DISC6.ISO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    KeldcatRun r = Keldcat(
        {home.At(c.disc), "Disc", "CD.DAT", "C:\\L", "--no-lists"}, home.path);
    ASSERT_EQ(0, r.code) << r.err;
    const std::vector<std::string> items = Items(home.At("CD.DAT"));
    // Neither disc holds a list, so the catalogue is its header and nothing more.
    ASSERT_EQ(1u, items.size());
    const std::string& header = items[0];
    const std::string prefix = "Disc*CD*" + number + " #";
    ASSERT_EQ(prefix, header.substr(0, prefix.size()));
    // "Disc*" and "CD*" take 5 + 3 characters; from there to the last star is the part with the
    // number and the key.
    const std::string marks = header.substr(5 + 3, header.rfind('*') - (5 + 3));
    uint32_t key = 0;
    ASSERT_TRUE(HeaderListingKey(marks, key)) << header;
    EXPECT_EQ(home.At(c.image),
              PickLibraryImage(library, library[0].fingerprint, &key).image);
    // What keldcat prints says the same, for the sysop's eyes.
    EXPECT_NE(std::string::npos,
              r.out.find("fingerprint " + number + ", listing key " +
                         ListingKeyText(key)))
        << r.out;
    KeldcatRun printed = Keldcat({home.At(c.disc)}, home.path);
    EXPECT_EQ(number + "\nlisting key " + ListingKeyText(key) +
                  ", in the header: " + marks + "\n",
              printed.out);
  }
  // Without a key neither image is taken.
  EXPECT_EQ("",
            PickLibraryImage(library, library[0].fingerprint, nullptr).image);
}

// Double quotes turn into single ones, a tab into a blank, and blanks and the carriage return at
// the ends go. Bytes above 127 have to pass unchanged, as they are CP437 characters.
TEST(CleanDescription, QuotesAndControlCharacters) {
  EXPECT_EQ("A 'big' one", CleanDescription("  A \"big\"\tone\r "));
  EXPECT_EQ("\xc4\xb3 CP437 kept", CleanDescription("\xc4\xb3 CP437 kept"));
}

// Leading, trailing and doubled separators do not count. The root's key is empty, like its path in
// the catalogue.
TEST(DescriptionKey, SeparatorsCaseAndRoot) {
  EXPECT_EQ("GAMES\\DOS", DescriptionKey("games/dos/"));
  EXPECT_EQ("GAMES\\DOS", DescriptionKey("\\Games\\\\DOS"));
  EXPECT_EQ("", DescriptionKey("\\"));
  EXPECT_EQ("", DescriptionKey("."));
}

}  // namespace
}  // namespace keld
