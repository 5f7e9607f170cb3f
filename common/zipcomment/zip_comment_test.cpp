#include "common/zipcomment/zip_comment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "common/zipcomment/test_zip.h"

namespace keld {
namespace {

using testing::ReadBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteBytes;

// Deterministic incompressible bytes, so that zip stores them and member
// sizes are known.
std::string NoiseBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string TextBytes(size_t lines) {
  std::string s;
  for (size_t i = 1; i <= lines; ++i)
    s += "line " + std::to_string(i) + " of the sample text\n";
  return s;
}

std::string Le16(size_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff)};
}

int16_t Signed16(std::string_view b, size_t at) {
  return static_cast<int16_t>(static_cast<unsigned char>(b[at]) |
                              static_cast<unsigned char>(b[at + 1]) << 8);
}

// The record walk that the tool was first written as: copy local headers
// with their data and central headers record by record up to the end
// record, then the new comment.  It is the reference the replacement in
// place must equal wherever the walk can follow the archive.
bool WalkComment(std::string_view in, std::string_view comment,
                 std::string& out) {
  out.clear();
  size_t at = 0;
  auto copy = [&](int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > in.size() - at) return false;
    out.append(in.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
    return true;
  };
  for (;;) {
    if (!copy(4)) return false;
    std::string_view sig = std::string_view(out).substr(out.size() - 4);
    if (sig == std::string_view("PK\x03\x04", 4)) {
      if (!copy(26)) return false;
      std::string_view h = std::string_view(out).substr(out.size() - 26);
      int32_t size = static_cast<int32_t>(
          static_cast<unsigned char>(h[14]) |
          static_cast<unsigned char>(h[15]) << 8 |
          static_cast<unsigned char>(h[16]) << 16 |
          static_cast<uint32_t>(static_cast<unsigned char>(h[17])) << 24);
      if (!copy(int64_t{size} + Signed16(h, 22) + Signed16(h, 24)))
        return false;
    } else if (sig == std::string_view("PK\x01\x02", 4)) {
      if (!copy(30)) return false;
      std::string_view h = std::string_view(out).substr(out.size() - 30);
      if (!copy(int64_t{Signed16(h, 24)} + Signed16(h, 26) + Signed16(h, 28) +
                12))
        return false;
    } else if (sig == std::string_view("PK\x05\x06", 4)) {
      if (!copy(16)) return false;
      out += Le16(comment.size());
      out += comment;
      return true;
    } else {
      return false;
    }
  }
}

std::string Unzip(const std::vector<std::string>& args, const TempDir& dir,
                  int* rc) {
  std::vector<std::string> argv = {"unzip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  *rc = RunProgram(argv, &out, dir.path);
  return out;
}

void Zip(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> argv = {"zip", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  ASSERT_EQ(0, RunProgram(argv, &out, dir.path)) << out;
}

// ---- Real archives made by Info-ZIP zip ---------------------------------

struct ArchiveCase {
  const char* name;
  // Builds "in.zip" in the directory (the members are already there).
  std::function<void(const TempDir&)> make;
  bool walkFollows;  // the record walk reaches the end record
  int testCode;      // exit code of unzip -t afterwards
  // What unzip extracts afterwards: each named as the file beside the
  // archive that it must equal.
  std::vector<std::string> members;
  bool zip64 = false;
};

void MakeMembers(const TempDir& dir) {
  WriteBytes(dir.File("noise.bin"), NoiseBytes(30000, 1));
  WriteBytes(dir.File("text.txt"), TextBytes(2000));
  WriteBytes(dir.File("n20000.bin"), NoiseBytes(20000, 2));
  WriteBytes(dir.File("n20001.bin"), NoiseBytes(20001, 3));
}

void SetOldComment(const TempDir& dir, const std::string& comment) {
  WriteBytes(dir.File("old.txt"), comment);
  std::string out;
  ASSERT_EQ(0, RunProgram({"zip", "-q", "-z", "in.zip"}, &out, dir.path,
                          dir.File("old.txt")))
      << out;
}

// The archive's bytes with its comment length field and comment replaced
// by raw bytes (for comments zip -z would not store as they are).
void SetRawComment(const TempDir& dir, const std::string& comment) {
  std::string a = ReadBytes(dir.File("in.zip"));
  EndRecord r;
  ASSERT_TRUE(FindEndRecordInBuffer(a, r));
  a.resize(r.position + kEndRecordFixed);
  WriteBytes(dir.File("in.zip"), a + Le16(comment.size()) + comment);
}

const std::vector<ArchiveCase>& ArchiveCases() {
  static const std::vector<ArchiveCase> cases = {
      {"TwoMembers",
       [](const TempDir& d) {
         Zip({"in.zip", "noise.bin", "text.txt"}, d);
       },
       true,
       0,
       {"noise.bin", "text.txt"}},
      {"OldComment",
       [](const TempDir& d) {
         Zip({"in.zip", "noise.bin", "text.txt"}, d);
         SetOldComment(d, TextBytes(100));
       },
       true,
       0,
       {"noise.bin", "text.txt"}},
      {"Stored20000",
       [](const TempDir& d) {
         Zip({"-0", "in.zip", "n20000.bin"}, d);
       },
       true,
       0,
       {"n20000.bin"}},
      {"Stored20001",
       [](const TempDir& d) {
         Zip({"-0", "in.zip", "n20000.bin", "n20001.bin"}, d);
       },
       true,
       0,
       {"n20000.bin", "n20001.bin"}},
      {"DataDescriptors",
       [](const TempDir& d) {
         // Written to a pipe, zip cannot seek back and puts the sizes in
         // data descriptors after the data.
         std::string out;
         ASSERT_EQ(0, RunProgram({"zip", "-q", "-", "text.txt", "noise.bin"},
                                 &out, d.path));
         WriteBytes(d.File("in.zip"), out);
       },
       false,
       0,
       {"text.txt", "noise.bin"}},
      {"FromStandardInput",
       [](const TempDir& d) {
         std::string out;
         ASSERT_EQ(0, RunProgram({"zip", "-q", "in.zip", "-"}, &out, d.path,
                                 d.File("text.txt")));
         WriteBytes(d.File("-"), ReadBytes(d.File("text.txt")));
       },
       // Not knowing the size, zip writes ZIP64 records.
       false,
       0,
       {"-"},
       true},
      {"ForcedZip64",
       [](const TempDir& d) {
         Zip({"-fz", "in.zip", "noise.bin", "text.txt"}, d);
       },
       false,
       0,
       {"noise.bin", "text.txt"},
       true},
      {"BytesInFront",
       [](const TempDir& d) {
         Zip({"a.zip", "noise.bin", "text.txt"}, d);
         WriteBytes(d.File("in.zip"),
                    std::string(1000, 'J') + ReadBytes(d.File("a.zip")));
       },
       // unzip warns about the bytes, before and after.
       false,
       1,
       {"noise.bin", "text.txt"}},
      {"AdjustedSelfExtractor",
       [](const TempDir& d) {
         Zip({"a.zip", "noise.bin", "text.txt"}, d);
         WriteBytes(d.File("in.zip"),
                    std::string(1000, 'J') + ReadBytes(d.File("a.zip")));
         Zip({"-A", "in.zip"}, d);
       },
       false,
       0,
       {"noise.bin", "text.txt"}},
      {"PaddedAfterEnd",
       [](const TempDir& d) {
         // A file received by a block protocol ends in filler bytes.
         Zip({"a.zip", "text.txt"}, d);
         WriteBytes(d.File("in.zip"),
                    ReadBytes(d.File("a.zip")) + std::string(100, '\x1a'));
       },
       true,
       0,
       {"text.txt"}},
      {"StoredInnerArchiveLast",
       [](const TempDir& d) {
         // The inner archive's end record lies in the tail of the outer.
         Zip({"inner.zip", "text.txt"}, d);
         Zip({"-0", "in.zip", "noise.bin", "inner.zip"}, d);
       },
       true,
       0,
       {"noise.bin", "inner.zip"}},
      {"OldCommentHoldsArchive",
       [](const TempDir& d) {
         Zip({"inner.zip", "n20000.bin"}, d);
         Zip({"in.zip", "text.txt"}, d);
         SetRawComment(d, ReadBytes(d.File("inner.zip")));
       },
       true,
       0,
       {"text.txt"}},
      {"ZipOfZipsInnerCommentCut",
       [](const TempDir& d) {
         ASSERT_EQ("", testing::MakeZipOfZips(d, "in.zip"));
       },
       true, 0, testing::kZipOfZipsMembers},
      {"StoredBlobHoldsEndSignature",
       [](const TempDir& d) {
         ASSERT_EQ("", testing::MakeStoredBlobZip(d, "in.zip"));
       },
       true, 0, testing::kStoredBlobMembers},
  };
  return cases;
}

struct CommentCase {
  const char* name;
  std::string comment;
  std::string shown;  // what unzip -z prints after "Archive:  in.zip\n"
};

const std::vector<CommentCase>& CommentCases() {
  static const std::vector<CommentCase> cases = {
      {"Text", "Downloaded from the board\nCall again!\n",
       "Downloaded from the board\nCall again!\n"},
      {"CrLf", "line 1\r\nline 2\r\n", "line 1\nline 2\n"},
      {"Empty", "", ""},
  };
  return cases;
}

struct RealArchive : ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(RealArchive, GetsTheCommentAndStaysValid) {
  const ArchiveCase& a = ArchiveCases()[std::get<0>(GetParam())];
  const CommentCase& c = CommentCases()[std::get<1>(GetParam())];
  TempDir dir;
  MakeMembers(dir);
  a.make(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string archive = dir.File("in.zip");
  const std::string before = ReadBytes(archive);
  EndRecord record;
  ASSERT_TRUE(FindEndRecordInBuffer(before, record));
  EXPECT_EQ(a.zip64, record.zip64);
  struct stat oldStat, newStat;
  ASSERT_EQ(0, ::stat(archive.c_str(), &oldStat));
  auto names = [&] {
    std::set<std::string> n;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
      n.insert(e.path().filename().string());
    return n;
  };
  std::set<std::string> namesBefore = names();

  std::string error;
  ASSERT_EQ(CommentResult::kDone, CommentArchive(archive, c.comment, &error))
      << error;

  const std::string after = ReadBytes(archive);
  EXPECT_EQ(before.substr(0, record.position + kEndRecordFixed) +
                Le16(c.comment.size()) + c.comment,
            after);
  std::string walked;
  EXPECT_EQ(a.walkFollows, WalkComment(before, c.comment, walked));
  if (a.walkFollows) {
    EXPECT_EQ(walked, after);
  }

  // Rewritten in place: same file, nothing left beside it.
  ASSERT_EQ(0, ::stat(archive.c_str(), &newStat));
  EXPECT_EQ(oldStat.st_ino, newStat.st_ino);
  EXPECT_EQ(namesBefore, names());

  int rc = -1;
  std::string tested = Unzip({"-t", "in.zip"}, dir, &rc);
  EXPECT_EQ(a.testCode, rc) << tested;
  EXPECT_NE(std::string::npos, tested.find("No errors detected")) << tested;
  EXPECT_EQ("Archive:  in.zip\n" + c.shown, Unzip({"-z", "in.zip"}, dir, &rc));
  EXPECT_EQ(0, rc);

  EndRecord again;
  ASSERT_TRUE(FindEndRecordInBuffer(after, again));
  EXPECT_EQ(record.position, again.position);
  EXPECT_EQ(c.comment.size(), again.commentLength);

  // Every member is still there, whole.
  Unzip({"-qq", "-d", "out", "in.zip"}, dir, &rc);
  std::set<std::string> extracted;
  std::error_code none;
  for (auto& e : std::filesystem::directory_iterator(dir.File("out"), none)) {
    const std::string name = e.path().filename().string();
    extracted.insert(name);
    EXPECT_EQ(ReadBytes(dir.File(name)), ReadBytes(e.path().string())) << name;
  }
  EXPECT_EQ(std::set<std::string>(a.members.begin(), a.members.end()),
            extracted);
}

INSTANTIATE_TEST_SUITE_P(
    Zip, RealArchive,
    ::testing::Combine(::testing::Range<size_t>(0, ArchiveCases().size()),
                       ::testing::Range<size_t>(0, CommentCases().size())),
    [](const auto& info) {
      return std::string(ArchiveCases()[std::get<0>(info.param)].name) +
             CommentCases()[std::get<1>(info.param)].name;
    });

// ---- Finding the end record in memory -----------------------------------

struct ZipComment : ::testing::Test {
  void SetUp() override {
    MakeMembers(dir);
    Zip({"in.zip", "noise.bin", "text.txt"}, dir);
    archive = dir.File("in.zip");
    plain = ReadBytes(archive);
    ASSERT_TRUE(FindEndRecordInBuffer(plain, record));
  }
  // The plain archive with `n` bytes of its end record replaced.
  std::string Patched(size_t at, std::string_view bytes) const {
    std::string a = plain;
    a.replace(record.position + at, bytes.size(), bytes);
    return a;
  }
  TempDir dir;
  std::string archive, plain;
  EndRecord record;
};

TEST_F(ZipComment, FindsOnlyValidEndRecords) {
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, 0);
  std::string oldFake = plain;
  // An old comment mentioning the signature, and one that is a copy of the
  // archive's own end record: neither may be taken for the real one.
  std::string fakeComment = "see PK\x05\x06 here " + record.bytes;
  oldFake.resize(record.position + kEndRecordFixed);
  oldFake += Le16(fakeComment.size()) + fakeComment;
  struct Row {
    const char* name;
    std::string data;
    bool found;
    uint64_t position;
  } rows[] = {
      {"nothing", "", false, 0},
      {"short", empty.substr(0, 21), false, 0},
      {"empty archive", empty, true, 0},
      {"text file", TextBytes(50), false, 0},
      {"cut short", plain.substr(0, plain.size() - 5), false, 0},
      {"cut in the directory", plain.substr(0, plain.size() - 40), false, 0},
      {"spanned", Patched(4, std::string("\x01\x00", 2)), false, 0},
      {"entry counts differ", Patched(8, std::string("\x07\x00", 2)), false, 0},
      {"directory size off", Patched(12, std::string("\x30\x00\x00\x00", 4)),
       false, 0},
      {"directory offset past it",
       Patched(16, std::string("\xff\xff\x00\x00", 4)), false, 0},
      {"signature in old comment", oldFake, true, record.position},
      {"comment length past the end", Patched(20, std::string("\x10\x00", 2)),
       true, record.position},
      // An empty archive's record with bytes in front is what any 22 bytes
      // of member data spelling the signature look like.
      {"empty record after other bytes", "blob " + empty, false, 0},
      {"record look-alike after the end", plain + empty, false, 0},
  };
  for (const auto& row : rows) {
    EndRecord r;
    EXPECT_EQ(row.found, FindEndRecordInBuffer(row.data, r)) << row.name;
    if (row.found) {
      EXPECT_EQ(row.position, r.position) << row.name;
    }
  }
}

// Archives whose data holds an end record look-alike, their own directory
// spoilt: no end record checks out, and the look-alike is not taken.
TEST(LookAlikeEndRecord, WithoutTheTrueDirectoryNothingIsWritten) {
  struct Row {
    const char* name;
    std::function<std::string(const TempDir&, const std::string&)> make;
  } rows[] = {
      {"zip of zips", testing::MakeZipOfZips},
      {"stored blob", testing::MakeStoredBlobZip},
  };
  for (const auto& row : rows) {
    TempDir dir;
    ASSERT_EQ("", row.make(dir, "in.zip")) << row.name;
    std::string spoilt = ReadBytes(dir.File("in.zip"));
    testing::SpoilLastDirectory(spoilt);
    WriteBytes(dir.File("in.zip"), spoilt);
    std::string error;
    EXPECT_EQ(CommentResult::kNoDirectory,
              CommentArchive(dir.File("in.zip"), "comment", &error))
        << row.name;
    EXPECT_EQ(spoilt, ReadBytes(dir.File("in.zip"))) << row.name;
    std::string copy = spoilt;
    EXPECT_EQ(CommentResult::kNoDirectory, CommentArchiveBuffer(copy, "x"))
        << row.name;
    EXPECT_EQ(spoilt, copy) << row.name;
  }
}

// A tail full of end records that each point at the same 3 MB directory
// and fail only at its end: the search gives up within its read limit
// instead of reading the directory once for each of them.
TEST(LookAlikeEndRecord, ManyOfThemCostABoundedRead) {
  std::string header("PK\x01\x02", 4);
  header.resize(46, '\0');
  std::string archive;
  for (int i = 0; i < 65535; ++i) archive += header;
  archive += std::string(22, '-');
  const uint64_t directory = archive.size();
  uint64_t candidates = 0;
  while (archive.size() < 3'100'000) {
    ++candidates;
    std::string record("PK\x05\x06", 4);
    record += std::string(4, '\0') + "\xff\xff\xff\xff";
    const uint32_t size = static_cast<uint32_t>(archive.size());
    for (int i = 0; i < 4; ++i) record += static_cast<char>(size >> (8 * i));
    record += std::string(6, '\0');
    archive += record;
  }
  uint64_t bytesRead = 0;
  ArchiveReader read = [&](uint64_t offset, size_t length, std::string& out) {
    if (offset > archive.size() || length > archive.size() - offset)
      return false;
    bytesRead += length;
    out.assign(archive, static_cast<size_t>(offset), length);
    return true;
  };
  EndRecord record;
  EXPECT_EQ(EndRecordSearch::kNoDirectory,
            SearchEndRecord(archive.size(), read, record));
  EXPECT_LE(bytesRead, kDirectoryReadLimit + 2 * (kEndRecordSize + 65535));
  EXPECT_LT(bytesRead, candidates * directory / 8);
}

// ---- Comments that are refused ------------------------------------------

TEST_F(ZipComment, RefusedCommentsLeaveTheArchiveAlone) {
  WriteBytes(dir.File("small.txt"), "small\n");
  Zip({"small.zip", "small.txt"}, dir);
  struct Row {
    const char* name;
    std::string comment;
    CommentResult result;
  } rows[] = {
      {"one byte too long", std::string(32768, 'x'),
       CommentResult::kCommentTooLong},
      {"longer than the format holds", std::string(70000, 'x'),
       CommentResult::kCommentTooLong},
      {"holds the signature", "before PK\x05\x06 after",
       CommentResult::kSecondSignature},
      {"is a small archive", ReadBytes(dir.File("small.zip")),
       CommentResult::kSecondSignature},
      // 19280 is 50 4B: the length and the comment's first bytes would
      // spell the signature right after the directory offset.
      {"length spells it", "\x05\x06" + std::string(19278, 'x'),
       CommentResult::kSecondSignature},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_EQ(row.result, CommentArchive(archive, row.comment, &error))
        << row.name;
    EXPECT_EQ(plain, ReadBytes(archive)) << row.name;
    std::string copy = plain;
    EXPECT_EQ(row.result, CommentArchiveBuffer(copy, row.comment)) << row.name;
    EXPECT_EQ(plain, copy) << row.name;
  }
}

TEST_F(ZipComment, LongestCommentIsWritten) {
  std::string comment(kMaxCommentLength, 'c');
  ASSERT_EQ(CommentResult::kDone, CommentArchive(archive, comment, nullptr));
  int rc = -1;
  Unzip({"-t", "in.zip"}, dir, &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ("Archive:  in.zip\n" + comment + "\n",
            Unzip({"-z", "in.zip"}, dir, &rc));
}

TEST_F(ZipComment, CommentingTwiceReplaces) {
  ASSERT_EQ(CommentResult::kDone,
            CommentArchive(archive, std::string(5000, 'a'), nullptr));
  ASSERT_EQ(CommentResult::kDone, CommentArchive(archive, "short", nullptr));
  EXPECT_EQ(plain.substr(0, plain.size() - 2) + Le16(5) + "short",
            ReadBytes(archive));
  ASSERT_EQ(CommentResult::kDone, CommentArchive(archive, "short", nullptr));
  EXPECT_EQ(plain.substr(0, plain.size() - 2) + Le16(5) + "short",
            ReadBytes(archive));
}

TEST_F(ZipComment, FilesThatAreNoArchive) {
  const std::string text = TextBytes(40);
  WriteBytes(dir.File("list.txt"), text);
  std::filesystem::create_directory(dir.File("sub"));
  struct Row {
    const char* name;
    std::string path;
    CommentResult result;
    std::string error;
  } rows[] = {
      {"text", dir.File("list.txt"), CommentResult::kNotZip, ""},
      {"missing", dir.File("none.zip"), CommentResult::kCannotOpen,
       "No such file or directory"},
      {"directory", dir.File("sub"), CommentResult::kCannotOpen,
       "Is a directory"},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_EQ(row.result, CommentArchive(row.path, "comment", &error))
        << row.name;
    EXPECT_EQ(row.error, error) << row.name;
  }
  EXPECT_EQ(text, ReadBytes(dir.File("list.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.zip")));
}

// Only a regular file within the length limit is read, and nothing of it
// before that is known: a pipe with no writer, an endless device or a
// large file are refused at once.
TEST_F(ZipComment, CommentFileThatIsNoTextFile) {
  ASSERT_EQ(0, ::mkfifo(dir.File("fifo").c_str(), 0600));
  std::filesystem::create_directory(dir.File("sub"));
  WriteBytes(dir.File("large.txt"), "");
  std::filesystem::resize_file(dir.File("large.txt"), 300u << 20);
  WriteBytes(dir.File("longest.txt"), std::string(kMaxCommentLength, 'l'));
  struct Row {
    const char* name;
    std::string path;
    CommentResult result;
  } rows[] = {
      {"named pipe", dir.File("fifo"), CommentResult::kCommentNotFile},
      {"endless device", "/dev/zero", CommentResult::kCommentNotFile},
      {"directory", dir.File("sub"), CommentResult::kCommentNotFile},
      {"300 MB", dir.File("large.txt"), CommentResult::kCommentTooLong},
      {"missing", dir.File("none.txt"), CommentResult::kNoCommentFile},
      {"longest", dir.File("longest.txt"), CommentResult::kDone},
  };
  for (const auto& row : rows) {
    std::string comment = "left over";
    EXPECT_EQ(row.result, ReadCommentFile(row.path, comment)) << row.name;
    if (row.result == CommentResult::kDone) {
      EXPECT_EQ(std::string(kMaxCommentLength, 'l'), comment);
      continue;
    }
    EXPECT_EQ("", comment) << row.name;
    std::string error;
    EXPECT_EQ(row.result, AttachCommentFile(archive, row.path, &error))
        << row.name;
    EXPECT_EQ(plain, ReadBytes(archive)) << row.name;
  }
}

TEST_F(ZipComment, MissingCommentFileTouchesNothing) {
  std::string error;
  EXPECT_EQ(CommentResult::kNoCommentFile,
            AttachCommentFile(archive, dir.File("none.txt"), &error));
  EXPECT_EQ(plain, ReadBytes(archive));
  WriteBytes(dir.File("ad.txt"), "ad\r\n");
  EXPECT_EQ(CommentResult::kDone,
            AttachCommentFile(archive, dir.File("ad.txt"), &error));
  EXPECT_EQ(plain.substr(0, plain.size() - 2) + Le16(4) + "ad\r\n",
            ReadBytes(archive));
}

// A write that fails half-way (here the file size limit, as a full disk
// would) puts the old tail back.
TEST_F(ZipComment, FailedWriteIsUndone) {
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit limit = saved;
  limit.rlim_cur = plain.size() + 100;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  std::string error;
  CommentResult result =
      CommentArchive(archive, std::string(1000, 'z'), &error);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
  EXPECT_EQ(CommentResult::kWriteFailed, result);
  EXPECT_EQ("File too large", error);
  EXPECT_EQ(plain, ReadBytes(archive));
}

// What a process killed between the steps of the rewrite leaves: the
// members and the directory are whole in every state.
TEST_F(ZipComment, EveryStepOfTheRewriteIsReadable) {
  SetOldComment(dir, std::string(3000, 'o') + "\n");
  const std::string old = ReadBytes(archive);
  EndRecord r;
  ASSERT_TRUE(FindEndRecordInBuffer(old, r));
  const size_t at = r.position + kEndRecordFixed;
  const std::string longer(6000, 'n'), shorter(100, 's');
  std::string states[] = {
      // Longer comment written, old length still in place.
      old.substr(0, at + 2) + longer,
      // Shorter comment written over the old one, old length.
      old.substr(0, at + 2) + shorter + old.substr(at + 2 + shorter.size()),
      // Shorter length in place, file not yet cut.
      old.substr(0, at) + Le16(shorter.size()) + shorter +
          old.substr(at + 2 + shorter.size()),
  };
  for (const auto& state : states) {
    WriteBytes(archive, state);
    int rc = -1;
    std::string out = Unzip({"-t", "in.zip"}, dir, &rc);
    EXPECT_EQ(0, rc) << out;
    // And running again finishes the job.
    ASSERT_EQ(CommentResult::kDone, CommentArchive(archive, shorter, nullptr));
    EXPECT_EQ(old.substr(0, at) + Le16(shorter.size()) + shorter,
              ReadBytes(archive));
  }
}

TEST(CommentResultText, SaysWhatHappened) {
  struct Row {
    CommentResult result;
    std::string text;
  } rows[] = {
      {CommentResult::kDone, ""},
      {CommentResult::kNoCommentFile, "Cannot read comment file AD.TXT"},
      {CommentResult::kCommentTooLong,
       "AD.TXT is longer than 32767 bytes; A.ZIP left unchanged"},
      {CommentResult::kSecondSignature,
       "AD.TXT holds the ZIP end record signature (PK 05 06); A.ZIP left "
       "unchanged"},
      {CommentResult::kCannotOpen, "Cannot open A.ZIP (why)"},
      {CommentResult::kCommentNotFile,
       "AD.TXT is not a regular file (a pipe, a device or a directory); "
       "A.ZIP left unchanged"},
      {CommentResult::kNotZip,
       "A.ZIP is not a ZIP archive (no valid end of central directory "
       "record); left unchanged"},
      {CommentResult::kNoDirectory,
       "A.ZIP has no end of central directory record that matches its "
       "central directory (damaged, cut off or spanned); left unchanged"},
      {CommentResult::kWriteFailed, "Cannot write A.ZIP (why); left unchanged"},
      {CommentResult::kDamaged,
       "Cannot write A.ZIP (why); its members are intact, its comment may be "
       "incomplete"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.text,
              CommentResultText(row.result, "A.ZIP", "AD.TXT", "why"));
}

}  // namespace
}  // namespace keld
