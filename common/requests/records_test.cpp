/*
 * Checks that request records keep their meaning on the way from struct to line, to file and back,
 * and which names and paths are built around them. The central path is AppendRecord to raw file
 * bytes to ReadRecords, with RecordLine as the common form in which two records are compared.
 * Further tests feed the readers damaged lines, compare the counting functions with known item
 * counts and try listed paths against a caller's delivery directory. Tests that need files make a
 * TestDir of their own, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "common/host/host_settings.h"
#include "common/host/test_dir.h"
#include "common/requests/requests.h"
#include "common/text/text.h"

namespace keld {
namespace {

// Gives the raw bytes, line ends included, which the record readers would strip. The result of the
// read is not passed on; callers compare the text with what they expect.
std::string FileText(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

TEST(RecordsTest, EveryRecordWrittenAndReadBackByteForByte) {
  // Each record type gets a file of its own, because ReadRecords picks the parser by the type of
  // the vector and not by anything in the file.
  TestDir dir;
  RequestRecord request{"2E6D5.OLR", "Tomas Velkar", "03-14-2024"};
  RequestedFileRecord file{"123456", "GAMES", "#:\\GAMES\\ARCADE\\PACMAN.ZIP",
                           "03-14-2024"};
  WaitingFileRecord waiting{"Tomas Velkar", "2E6D5.OK", "03-15-2024"};
  CdRequestRecord cd{"123456", "GAMES"};
  CdWorkRecord work{"123456", "2E6D5.OLR", "E:\\GAMES\\ARCADE\\PACMAN.ZIP"};
  UserStatRecord stat{"Tomas Velkar", "2E6D5", "3", "4096"};

  ASSERT_TRUE(AppendRecord(dir.At("r"), request));
  ASSERT_TRUE(AppendRecord(dir.At("f"), file));
  ASSERT_TRUE(AppendRecord(dir.At("w"), waiting));
  ASSERT_TRUE(AppendRecord(dir.At("c"), cd));
  ASSERT_TRUE(AppendRecord(dir.At("k"), work));
  ASSERT_TRUE(AppendRecord(dir.At("u"), stat));

  // The expected bytes are spelled out, CR LF included, so that a mistake made alike by writer and
  // reader cannot cancel itself out.
  EXPECT_EQ("2E6D5.OLR,Tomas Velkar,03-14-2024\r\n", FileText(dir.At("r")));
  EXPECT_EQ("123456,GAMES,#:\\GAMES\\ARCADE\\PACMAN.ZIP,03-14-2024\r\n",
            FileText(dir.At("f")));
  EXPECT_EQ("Tomas Velkar,2E6D5.OK,03-15-2024\r\n", FileText(dir.At("w")));
  EXPECT_EQ("123456,GAMES\r\n", FileText(dir.At("c")));
  EXPECT_EQ("123456,2E6D5.OLR,E:\\GAMES\\ARCADE\\PACMAN.ZIP\r\n",
            FileText(dir.At("k")));
  EXPECT_EQ("Tomas Velkar,2E6D5,3,4096\r\n", FileText(dir.At("u")));

  std::vector<RequestRecord> r;
  std::vector<RequestedFileRecord> f;
  std::vector<WaitingFileRecord> w;
  std::vector<CdRequestRecord> c;
  std::vector<CdWorkRecord> k;
  std::vector<UserStatRecord> u;
  ASSERT_TRUE(ReadRecords(dir.At("r"), r));
  ASSERT_TRUE(ReadRecords(dir.At("f"), f));
  ASSERT_TRUE(ReadRecords(dir.At("w"), w));
  ASSERT_TRUE(ReadRecords(dir.At("c"), c));
  ASSERT_TRUE(ReadRecords(dir.At("k"), k));
  ASSERT_TRUE(ReadRecords(dir.At("u"), u));
  ASSERT_EQ(1u, r.size());
  ASSERT_EQ(1u, f.size());
  ASSERT_EQ(1u, w.size());
  ASSERT_EQ(1u, c.size());
  ASSERT_EQ(1u, k.size());
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ(RecordLine(request), RecordLine(r[0]));
  EXPECT_EQ(RecordLine(file), RecordLine(f[0]));
  EXPECT_EQ(RecordLine(waiting), RecordLine(w[0]));
  EXPECT_EQ(RecordLine(cd), RecordLine(c[0]));
  EXPECT_EQ(RecordLine(work), RecordLine(k[0]));
  EXPECT_EQ(RecordLine(stat), RecordLine(u[0]));
  // Comparing lines alone would not notice two fields swapped both in parsing and in writing, so a
  // few fields are also looked at by themselves.
  EXPECT_EQ("#:\\GAMES\\ARCADE\\PACMAN.ZIP", f[0].path);
  EXPECT_EQ("4096", u[0].byteTotal);
}

TEST(RecordsTest, FieldsThatWouldSplitARecordAreReplacedWhenWritten) {
  // The comma becomes a semicolon, the double quotes become apostrophes, and the line end turns to
  // blanks that are trimmed off. With the comma left in, the line would have four fields and
  // ParseRecord would refuse it.
  RequestRecord r{"2E6D5.OLR", "Velkar, \"Tom\"\r\n", "03-14-2024"};
  EXPECT_EQ("2E6D5.OLR,Velkar; 'Tom',03-14-2024", RecordLine(r));
  RequestRecord back;
  ASSERT_TRUE(ParseRecord(RecordLine(r), back));
  EXPECT_EQ("Velkar; 'Tom'", back.callerName);
  EXPECT_EQ("03-14-2024", back.date);
}

// A record read back from its line writes the same line again: the
// readers trim every field, so no field may be written with a blank at
// either end, also where a line end became one or where a long name was
// cut on a blank.
TEST(RecordsTest, WrittenLinesReadBackAsWritten) {
  // The blank is character number kNameFieldLength, so a name cut to that length ends in it.
  const std::string cutOnABlank =
      std::string(kNameFieldLength - 1, 'n') + " tail";
  // The hex escape in the last name stops before the T, which is no hex digit: the name is byte 1,
  // then Tom and a line feed.
  const char* names[] = {"\r Tom\rs", "Tom\r", " Tomas ", "\x01Tom\n"};
  std::vector<std::string> all(std::begin(names), std::end(names));
  all.push_back(cutOnABlank);
  for (const std::string& name : all) {
    // The list name and the date carry line ends too, because they do not go through NameField and
    // rely on RecordField alone for the trimming.
    const std::string written =
        RecordLine(WaitingFileRecord{name, "\rX.OK\n", "\n03-15-2024"});
    WaitingFileRecord again;
    ASSERT_TRUE(ParseRecord(written, again)) << written;
    EXPECT_EQ(written, RecordLine(again));
    EXPECT_EQ(TrimText(again.callerName), again.callerName);
    EXPECT_EQ("X.OK", again.waitingList);
  }
}

TEST(RecordsTest, FieldsOfALine) {
  // RecordFields puts CR LF behind the line before it splits it, so "a,b," has a third, empty
  // field and "," has two. A blank line is caught earlier and gives no fields at all, not one
  // empty field. A comma inside quotes does not split, even when the closing quote is absent.
  struct Case {
    const char* line;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a,b,c", {"a", "b", "c"}},
      {"  a , b ,c  ", {"a", "b", "c"}},
      {"a,b,", {"a", "b", ""}},
      {",", {"", ""}},
      {"a,,c", {"a", "", "c"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"open,quote", {"open,quote"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.fields, RecordFields(c.line)) << "line '" << c.line << "'";
}

TEST(RecordsTest, LinesWithAnotherFieldCountAreNoRecord) {
  RequestRecord r{"keep", "me", "untouched"};
  // These lines have zero, two, four and again four fields; in the last one the closing comma
  // makes the fourth. ParseRecord assigns the record only after the count fits, so the same r must
  // still hold "keep" after every round.
  const char* bad[] = {"", "2E6D5.OLR,Tomas Velkar",
                       "2E6D5.OLR,Velkar,Tomas,03-14-2024",
                       "2E6D5.OLR,Tomas Velkar,03-14-2024,"};
  for (const char* line : bad) {
    EXPECT_FALSE(ParseRecord(line, r)) << line;
    EXPECT_EQ("keep", r.requestList);
  }
  EXPECT_TRUE(ParseRecord(" 2E6D5.OLR , Tomas Velkar ,03-14-2024 ", r));
  EXPECT_EQ("2E6D5.OLR", r.requestList);
  EXPECT_EQ("Tomas Velkar", r.callerName);
}

TEST(RecordsTest, ReadersSkipBadLinesAndDoNotShiftTheRest) {
  TestDir dir;
  // Only A, D and E have three fields. The blank line, the four-field B and the two-field C are
  // dropped without moving fields into the next record. D ends in a bare LF and E has no line end,
  // and both still count as lines.
  std::string path = dir.Write("USEROFRL.DAT",
                               "A.OLR,Ann Ash,01-01-2024\r\n"
                               "\r\n"
                               "B.OLR,Velkar,Tomas,01-02-2024\r\n"
                               "C.OLR,Cid\r\n"
                               "D.OLR,Dan Dee,01-03-2024\n"
                               "E.OLR,Eve Elm,01-04-2024");
  std::vector<RequestRecord> r;
  ASSERT_TRUE(ReadRecords(path, r));
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ("A.OLR", r[0].requestList);
  EXPECT_EQ("Dan Dee", r[1].callerName);
  EXPECT_EQ("01-04-2024", r[2].date);
  // The vector still holds three records here; the reader clears it before it tries the file, so a
  // failed read leaves no old records behind.
  EXPECT_FALSE(ReadRecords(dir.At("MISSING.DAT"), r));
  EXPECT_TRUE(r.empty());
}

TEST(RecordsTest, CountsAreFieldsDividedAndRounded) {
  TestDir dir;
  // CountRecords computes (2 * fields + n) / (2 * n) in whole numbers, where n is the fields per
  // record. Seven fields at two each give (14 + 2) / 4 = 4, and four fields at three each give (8
  // + 3) / 6 = 1. Unlike ReadRecords, it counts the items of damaged lines as well.
  struct Case {
    const char* data;
    size_t perRecord;
    size_t fields;
    size_t records;
  } cases[] = {
      {"", 3, 0, 0},
      {"a,b,c\r\nd,e,f\r\n", 3, 6, 2},
      {"a,b,c\r\nd,e\r\n", 3, 5, 2},         // 1.67
      {"a,b,c\r\nd\r\n", 3, 4, 1},           // 1.33
      {"a,b\r\nc,d\r\ne,f,g\r\n", 2, 7, 4},  // 3.5, halves up
      {"a,b,c\r\n\r\n", 3, 4, 1},            // a blank line is one item
      {"a,b,c", 3, 3, 1},
      {"a,b,c,d\r\n", 4, 4, 1},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("F.DAT", c.data);
    EXPECT_EQ(c.fields, CountFields(path)) << c.data;
    EXPECT_EQ(c.records, CountRecords(path, c.perRecord)) << c.data;
  }
  // A file that cannot be read counts as zero fields, and (0 + 3) / 6 is zero records.
  EXPECT_EQ(0u, CountRecords(dir.At("NONE.DAT"), 3));
}

TEST(RecordsTest, WaitingListPathsTrimmedAndBlankLinesSkipped) {
  TestDir dir;
  std::string path = dir.Write(
      "2E6D5.OK", "C:\\KELD\\2E6D5\\A.ZIP  \r\n\r\n  C:\\KELD\\2E6D5\\B.ZIP");
  std::vector<std::string> paths;
  ASSERT_TRUE(ReadWaitingList(path, paths));
  EXPECT_EQ((std::vector<std::string>{"C:\\KELD\\2E6D5\\A.ZIP",
                                      "C:\\KELD\\2E6D5\\B.ZIP"}),
            paths);
}

TEST(RecordsTest, NamesOfThePerCallerFiles) {
  EXPECT_EQ("2E6D5.OLR", RequestListName("2E6D5"));
  EXPECT_EQ("2E6D5.OK", WaitingListName("2E6D5"));
  EXPECT_EQ("2E6D5.OKT", WorkCopyName("2E6D5"));
  EXPECT_EQ("123456.DAT", CdWorkFileName("123456"));
  EXPECT_EQ("2E6D5", CallerCodeOfFile("2E6D5.OK"));
  // Without a dot the whole name is taken as the code.
  EXPECT_EQ("2E6D5", CallerCodeOfFile("2E6D5"));
  EXPECT_EQ("/srv/board/USEROFRL.DAT",
            HomeFile("/srv/board", kUserRequestsFile));
  // The backslash that ends the home directory is not doubled.
  EXPECT_EQ("C:\\KELD\\2E6D5", DeliveryDirectoryText("C:\\KELD\\", "2E6D5"));
  EXPECT_EQ("C:\\KELD\\2E6D5\\A.ZIP",
            DeliveredFileText("C:\\KELD", "2E6D5", "A.ZIP"));
  // The first three characters, "#:\", are cut off and the drive root, which brings its own
  // backslash, takes their place; the blanks at the end go too.
  EXPECT_EQ("E:\\ARCADE\\PACMAN.ZIP",
            RealRequestPath("E:\\", "#:\\ARCADE\\PACMAN.ZIP  "));
}

// The delivery paths the waiting lists, the server's log and its screen
// show keep the home directory's one form of separator.
TEST(RecordsTest, DeliveredFileInTheHomesForm) {
  // The start of the home directory decides the separator, not its end: "/srv/keld\" still gives
  // slashes, and the root "/" gets no second one.
  struct {
    const char* home;
    const char* file;
  } const cases[] = {
      {"C:\\KELD", "C:\\KELD\\2E6D5\\A.ZIP"},
      {"C:\\KELD\\", "C:\\KELD\\2E6D5\\A.ZIP"},
      {"/srv/keld", "/srv/keld/2E6D5/A.ZIP"},
      {"/srv/keld/", "/srv/keld/2E6D5/A.ZIP"},
      {"/srv/keld\\", "/srv/keld/2E6D5/A.ZIP"},
      {"/", "/2E6D5/A.ZIP"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.file, DeliveredFileText(c.home, "2E6D5", "A.ZIP")) << c.home;
}

TEST(RecordsTest, RequestedFileOfADirectoryAndATypedName) {
  // Only the typed file name is trimmed; one backslash is put between it and the directory.
  RequestedFileRecord r = MakeRequestedFile("99", "GAMES", "#:\\GAMES\\ARCADE",
                                            "  PACMAN.ZIP ", "03-14-2024");
  EXPECT_EQ("99,GAMES,#:\\GAMES\\ARCADE\\PACMAN.ZIP,03-14-2024", RecordLine(r));
}

TEST(RecordsTest, DeliveredFilesMustLieInTheCallersDeliveryDirectory) {
  TestDir dir;
  dir.MakeDir("2E6D5");
  dir.MakeDir("OTHER");
  // The entry is in lower case while the listed paths are in upper case, so the match has to
  // ignore letter case.
  dir.Write("2E6D5/a.zip", "x");
  HostSettings settings;
  settings.homeDir = dir.path;
  // Drive K leads to the test directory; Q is given no value, for the case of an unknown drive.
  settings.values["K"] = dir.path;
  // The listed directory must resolve to exactly the delivery directory, so a subdirectory is
  // refused, and so is a path that climbs out with ".." and comes back. The file need not exist:
  // NEW.ZIP is allowed although it was never written.
  struct Case {
    std::string listed;
    bool allowed;
  } cases[] = {
      {"K:\\2E6D5\\A.ZIP", true},
      {"  K:\\2E6D5\\NEW.ZIP ", true},
      {dir.path + "\\2E6D5\\A.ZIP", true},
      {"K:\\OTHER\\A.ZIP", false},
      {"K:\\2E6D5\\..\\USERBASE.DAT", false},
      {"K:\\2E6D5\\..\\2E6D5\\A.ZIP", false},
      {"K:\\USERBASE.DAT", false},
      {"K:\\2E6D5\\SUB\\A.ZIP", false},
      {"A.ZIP", false},
      {"Q:\\2E6D5\\A.ZIP", false},
      {"#:\\2E6D5\\A.ZIP", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(c.allowed,
              DeliveredFileAllowed(settings, "K:\\", "2E6D5", c.listed, &host))
        << c.listed;
  }
  std::string host;
  ASSERT_TRUE(DeliveredFileAllowed(settings, "K:\\", "2E6D5",
                                   "K:\\2E6D5\\A.ZIP", &host));
  // The host path carries the letter case of the entry on disk, a.zip, not that of the listed
  // path.
  EXPECT_EQ(dir.path + "/2E6D5/a.zip", host);
}

}  // namespace
}  // namespace keld
