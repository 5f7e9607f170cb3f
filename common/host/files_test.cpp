/*
 * Exercises the host file functions against a real file system, with a TestDir in each test that
 * needs files. Outcomes come back as a HostResult that can be tested like a bool; its error holds
 * the errno value, dosError the DOS code for the same failure, and message the text that names the
 * path. Tests build their files with TestDir, call one or more functions, then read the result
 * back through Contents, ReadFileStamp or ReadEntryFacts. Many steps use the files left by the
 * step before, so their order within a test matters. The BeneathTest fixture adds a tree of links
 * for the functions that must stay inside a root directory.
 */
#include "common/host/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/host/test_dir.h"
#include "common/text/text.h"

namespace keld {
namespace {

// The result of the read is dropped, so a failed read shows up only as a content mismatch in the
// caller's comparison.
std::string Contents(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// Bytes of every value, so that no translation can go unnoticed.
std::string AllBytes(size_t n) {
  // Since 7 is odd, each full run of 256 bytes holds all 256 values once, and i / 256 shifts the
  // next run by one. Byte 0 is 0 and byte 256 is 1793 & 0xff = 1, so neighbouring blocks that are
  // swapped or repeated show too. The pattern starts over after 65536 bytes.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

TEST(FilesTest, ExistsAndSize) {
  TestDir dir;
  std::string file = dir.Write("A.DAT", "12345");
  std::string empty = dir.Write("EMPTY.DAT", "");
  std::string sub = dir.MakeDir("SUB");
  EXPECT_TRUE(HostFileExists(file));
  EXPECT_TRUE(HostFileExists(empty));
  EXPECT_FALSE(HostFileExists(sub));
  EXPECT_FALSE(HostFileExists(dir.At("MISSING")));
  EXPECT_TRUE(HostDirectoryExists(sub));
  EXPECT_FALSE(HostDirectoryExists(file));
  EXPECT_EQ(5, HostFileSize(file));
  EXPECT_EQ(0, HostFileSize(empty));
  // A directory and a missing name both give size 0, as an empty file does, so the size alone
  // can't tell them apart.
  EXPECT_EQ(0, HostFileSize(sub));
  EXPECT_EQ(0, HostFileSize(dir.At("MISSING")));
  // Existing means readable here: with mode 0 the file is still in the directory but is reported
  // as absent. Root would pass the permission check, so the step is left out for it.
  if (geteuid() != 0) {  // root reads everything
    chmod(file.c_str(), 0);
    EXPECT_FALSE(HostFileExists(file));
  }
}

// The second stamp, 1104537599, is 2004-12-31 23:59:59 UTC, one second before the new year. It
// must show as 12-31-04 and 23:59, so seconds are cut off and not rounded up.
TEST(FilesTest, StampsReadSetAndShown) {
  TestDir dir;
  std::string file = dir.Write("A.DAT", "x");
  // 1995-01-02 13:45:30 UTC.
  FileStamp set{789054330, 250000000};
  ASSERT_TRUE(SetFileStamp(file, set));
  FileStamp read;
  ASSERT_TRUE(ReadFileStamp(file, read));
  EXPECT_EQ(set.seconds, read.seconds);
  EXPECT_EQ(set.nanoseconds, read.nanoseconds);
  EXPECT_EQ("01-02-95", StampDateText(read));
  EXPECT_EQ("13:45", StampTimeText(read));
  EXPECT_EQ("12-31-04", StampDateText(FileStamp{1104537599, 0}));
  EXPECT_EQ("23:59", StampTimeText(FileStamp{1104537599, 0}));

  // A missing file is ENOENT on the host and 2 as a DOS code, and the message is the path followed
  // by the system's own error text.
  HostResult missing = ReadFileStamp(dir.At("NONE"), read);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(2, missing.dosError);
  EXPECT_EQ(dir.At("NONE") + ": No such file or directory", missing.message);
}

TEST(FilesTest, Delete) {
  TestDir dir;
  std::string file = dir.Write("A.DAT", "x");
  EXPECT_TRUE(DeleteHostFile(file));
  EXPECT_FALSE(HostFileExists(file));
  HostResult again = DeleteHostFile(file);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(ENOENT, again.error);
  EXPECT_EQ(2, again.dosError);
  // A directory is refused with code 5, which differs from the 2 for a name that isn't there.
  EXPECT_EQ(5, DeleteHostFile(dir.MakeDir("SUB")).dosError);
}

// Checks the three marks of a finished move: source gone, bytes equal, stamp carried over to the
// second. The ASSERT leaves only this helper, so a calling test goes on after it fails.
void ExpectMoved(const std::string& from, const std::string& to,
                 const std::string& data, const FileStamp& stamp) {
  EXPECT_FALSE(HostFileExists(from));
  EXPECT_EQ(data, Contents(to));
  FileStamp s;
  ASSERT_TRUE(ReadFileStamp(to, s));
  EXPECT_EQ(stamp.seconds, s.seconds);
}

// One file's data travels through the whole test: A.NEW to A.DAT, to SUB/B.DAT, perhaps to another
// file system and back, and at last along with its directory. Each step needs the place where the
// step before left the file.
TEST(FilesTest, MoveWithinAndAcrossFileSystems) {
  TestDir dir;
  std::string data = AllBytes(100000);
  FileStamp stamp{789054330, 0};

  // Within one file system, replacing an existing file.
  std::string a = dir.Write("A.NEW", data);
  std::string b = dir.Write("A.DAT", "old");
  ASSERT_TRUE(SetFileStamp(a, stamp));
  ASSERT_TRUE(MoveHostFile(a, b));
  ExpectMoved(a, b, data, stamp);

  // The copying way, on the same file system, into another directory.
  std::string c = dir.At("SUB/B.DAT");
  // The directory has to exist before the move, since a move into a missing directory fails.
  dir.MakeDir("SUB");
  ASSERT_TRUE(MoveHostFileByCopy(b, c));
  ExpectMoved(b, c, data, stamp);

  // A real second file system when the machine has one.
  struct stat here, shm;
  // Differing st_dev values prove that the two directories lie on different file systems, where a
  // plain rename can't work. If they are equal, or /dev/shm is missing or not writable, this part
  // is skipped.
  if (stat("/dev/shm", &shm) == 0 && stat(dir.path.c_str(), &here) == 0 &&
      shm.st_dev != here.st_dev && access("/dev/shm", W_OK) == 0) {
    TestDir other("/dev/shm");
    std::string d = other.At("C.DAT");
    ASSERT_TRUE(MoveHostFile(c, d));
    ExpectMoved(c, d, data, stamp);
    // Moving back tests the other direction and also puts the file at SUB/B.DAT again, which the
    // directory move below needs whether or not this block ran.
    ASSERT_TRUE(MoveHostFile(d, c));
    ExpectMoved(d, c, data, stamp);
  }

  // Directories move (within a file system).
  ASSERT_TRUE(MoveHostFile(dir.At("SUB"), dir.At("SUB2")));
  EXPECT_TRUE(HostFileExists(dir.At("SUB2/B.DAT")));
}

TEST(FilesTest, FailedMoveKeepsTheSource) {
  TestDir dir;
  std::string a = dir.Write("A.DAT", "keep");
  // The destination's directory doesn't exist, so the copy can't be created; the source may be
  // removed only after a complete copy.
  HostResult r = MoveHostFileByCopy(a, dir.At("NODIR/A.DAT"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("keep", Contents(a));
  r = MoveHostFile(a, dir.At("NODIR/A.DAT"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(2, r.dosError);  // ENOENT, as rename(2) reports it
  EXPECT_EQ("keep", Contents(a));
  EXPECT_FALSE(MoveHostFile(dir.At("NONE"), dir.At("B")).ok);
  // No temporary is left behind.
  std::vector<std::string> names;
  ASSERT_TRUE(FindMatchingFiles(dir.path, "*", names));
  EXPECT_EQ(std::vector<std::string>{"A.DAT"}, names);
}

TEST(FilesTest, MoveOntoItselfKeepsTheFile) {
  TestDir dir;
  std::string a = dir.Write("A.DAT", "only copy");
  // A hard link gives one file two names, so comparing paths isn't enough to notice that source
  // and destination are the same. Emptying the destination or deleting the source after a copy
  // would hit the same data.
  ASSERT_EQ(0, link(a.c_str(), dir.At("B.DAT").c_str()));
  EXPECT_TRUE(MoveHostFileByCopy(a, a));
  // Counts as a success, and both names remain afterwards. rename(2) likewise does nothing when
  // both names belong to one file.
  EXPECT_TRUE(MoveHostFileByCopy(a, dir.At("B.DAT")));
  EXPECT_TRUE(MoveHostFile(a, a));
  EXPECT_EQ("only copy", Contents(a));
  EXPECT_EQ("only copy", Contents(dir.At("B.DAT")));
}

// The second call must fail and leave "screen" in place; this is what lets a file serve as a lock,
// as only one creator can succeed. EEXIST is reported as DOS code 80.
TEST(FilesTest, CreateNewFileOnlyWhenAbsent) {
  TestDir dir;
  std::string lock = dir.At("MUOL.LOK");
  ASSERT_TRUE(CreateNewFile(lock, "screen"));
  EXPECT_EQ("screen", Contents(lock));
  HostResult again = CreateNewFile(lock, "other");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(EEXIST, again.error);
  EXPECT_EQ(80, again.dosError);
  EXPECT_EQ("screen", Contents(lock));
  EXPECT_FALSE(CreateNewFile(dir.At("NODIR/X.LOK"), "").ok);
}

TEST(FilesTest, CopyKeepsBytesAndStamp) {
  TestDir dir;
  // The sizes cover an empty file, a single byte, a power of two and an odd size beyond the 65536
  // bytes after which AllBytes repeats.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2048}, size_t{70001}}) {
    std::string data = AllBytes(size);
    std::string from = dir.Write("SRC.DAT", data);
    FileStamp stamp{789054330, 0};
    ASSERT_TRUE(SetFileStamp(from, stamp));
    std::string to = dir.At("DST.DAT");
    // The old destination is longer than any of the sources, so a copy that overwrote without
    // cutting the file would leave a tail of z bytes.
    ASSERT_TRUE(ReplaceFile(to, std::string(100000, 'z')));  // emptied first
    ASSERT_TRUE(CopyHostFile(from, to)) << size;
    EXPECT_EQ(data, Contents(to)) << size;
    EXPECT_EQ(data, Contents(from)) << size;
    FileStamp s;
    ASSERT_TRUE(ReadFileStamp(to, s));
    EXPECT_EQ(stamp.seconds, s.seconds);
  }
  // Without keeping the stamp, the copy is new.
  ASSERT_TRUE(CopyHostFile(dir.At("SRC.DAT"), dir.At("NEW.DAT"), false));
  FileStamp s;
  ASSERT_TRUE(ReadFileStamp(dir.At("NEW.DAT"), s));
  EXPECT_GT(s.seconds, 789054330);
}

TEST(FilesTest, CopyOfAFileWithNoAnnouncedSize) {
  TestDir dir;
  // Files under /proc report size 0 though they have content, so the copy has to read until end of
  // file and not trust the size.
  ASSERT_TRUE(CopyHostFile("/proc/self/status", dir.At("STATUS"), false));
  EXPECT_NE(std::string::npos, Contents(dir.At("STATUS")).find("Name:"));
}

TEST(FilesTest, CopyFailures) {
  TestDir dir;
  std::string a = dir.Write("A.DAT", "precious");
  // Onto itself, also through another name: refused, data kept.
  ASSERT_EQ(0, link(a.c_str(), dir.At("B.DAT").c_str()));
  // Unlike MoveHostFileByCopy, which accepts two names of one file, a copy onto itself is an
  // error. The message names both paths before the reason.
  HostResult r = CopyHostFile(a, dir.At("B.DAT"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(a + " -> " + dir.At("B.DAT") +
                ": source and destination are the same file",
            r.message);
  EXPECT_EQ("precious", Contents(a));

  r = CopyHostFile(dir.At("NONE"), dir.At("C.DAT"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(2, r.dosError);
  // A missing source must be noticed before the destination is created, or an empty C.DAT would be
  // left.
  EXPECT_FALSE(HostFileExists(dir.At("C.DAT")));
  EXPECT_FALSE(CopyHostFile(a, dir.At("NODIR/C.DAT")).ok);
  EXPECT_FALSE(CopyHostFile(dir.MakeDir("SUB"), dir.At("C.DAT")).ok);
}

// An entry's own facts: a link is the link, one file under two names is
// one identity, a missing name an error that says so.
TEST(FilesTest, EntryFactsAndSameFile) {
  TestDir dir;
  std::string a = dir.Write("A.DAT", "a");
  // 981173106 is 2001-02-03 04:05:06 UTC. The 5 nanoseconds show that the stamp is kept at full
  // resolution, not cut to microseconds.
  ASSERT_TRUE(SetFileStamp(a, FileStamp{981173106, 5}));
  ASSERT_TRUE(LinkHostFile(a, dir.At("B.DAT")));
  ASSERT_EQ(0, symlink(a.c_str(), dir.At("L.DAT").c_str()));
  EntryFacts fa, fb, fl;
  ASSERT_TRUE(ReadEntryFacts(a, fa));
  ASSERT_TRUE(ReadEntryFacts(dir.At("B.DAT"), fb));
  ASSERT_TRUE(ReadEntryFacts(dir.At("L.DAT"), fl));
  EXPECT_EQ(981173106, fa.stamp.seconds);
  EXPECT_EQ(5, fa.stamp.nanoseconds);
  // Inode numbers are unique only within one file system, so identity takes the device as well.
  EXPECT_TRUE(fa.inode == fb.inode && fa.device == fb.device);
  EXPECT_NE(fa.inode, fl.inode);  // the link itself, not where it leads
  EXPECT_TRUE(SameHostFile(a, dir.At("B.DAT")));
  // SameHostFile follows the link to the file, while ReadEntryFacts above described the link
  // itself.
  EXPECT_TRUE(SameHostFile(a, dir.At("L.DAT")));
  // Equal content doesn't make two files the same. The C.DAT written here is also the occupied
  // name that the LinkHostFile call below must leave alone.
  EXPECT_FALSE(SameHostFile(a, dir.Write("C.DAT", "a")));
  EXPECT_FALSE(SameHostFile(a, dir.At("NONE")));
  EntryFacts none;
  HostResult r = ReadEntryFacts(dir.At("NONE"), none);
  EXPECT_EQ(ENOENT, r.error);
  EXPECT_EQ(dir.At("NONE") + ": No such file or directory", r.message);

  // A second name only while the name is free; the file there stays.
  r = LinkHostFile(a, dir.At("C.DAT"));
  EXPECT_EQ(EEXIST, r.error);
  EXPECT_EQ(80, r.dosError);
  EXPECT_FALSE(SameHostFile(a, dir.At("C.DAT")));

  ASSERT_TRUE(TouchHostFile(a));
  ASSERT_TRUE(ReadEntryFacts(a, fa));
  EXPECT_GT(fa.stamp.seconds, 981173106);
  // Touching a missing name is an error; it doesn't create the file.
  EXPECT_EQ(ENOENT, TouchHostFile(dir.At("NONE")).error);
}

// Written in place: the same file afterwards (a lock stays a lock), its
// old content gone, the permissions of the model file taken.
TEST(FilesTest, WriteWholeFileInPlace) {
  TestDir dir;
  // Far longer than the 5 bytes written later, so any old content not cut off would show.
  std::string lock = dir.Write("LOCK.TMP", std::string(5000, 'x'));
  EntryFacts before, after;
  ASSERT_TRUE(ReadEntryFacts(lock, before));
  std::string model = dir.Write("MODEL.DAT", "");
  ASSERT_EQ(0, chmod(model.c_str(), 0600));
  ASSERT_TRUE(WriteWholeFile(lock, "new\r\n", model));
  ASSERT_TRUE(ReadEntryFacts(lock, after));
  // An unchanged inode proves that the file was rewritten in place and not replaced by a new one
  // through a rename.
  EXPECT_EQ(before.inode, after.inode);
  EXPECT_EQ("new\r\n", Contents(lock));
  struct stat st;
  ASSERT_EQ(0, stat(lock.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // Without a model (or a missing one) the permissions are left alone.
  ASSERT_TRUE(WriteWholeFile(dir.At("NEW.DAT"), "n", dir.At("NONE")));
  EXPECT_EQ("n", Contents(dir.At("NEW.DAT")));
  EXPECT_FALSE(WriteWholeFile(dir.At("NODIR/X.DAT"), "n").ok);
  // /dev/full opens normally but fails writes with ENOSPC, so the error arises after the open and
  // must still reach the result, here as DOS code 39.
  ASSERT_EQ(0, symlink("/dev/full", dir.At("FULL").c_str()));
  EXPECT_EQ(39, WriteWholeFile(dir.At("FULL"), "n").dosError);
}

// The update stream: created when missing, never emptied, read and
// written at any place; its size seen through the descriptor.
TEST(FilesTest, UpdateStreamAndOpenedSize) {
  TestDir dir;
  std::string path = dir.At("REC.DAT");
  std::FILE* stream = nullptr;
  ASSERT_TRUE(OpenUpdateStream(path, stream));
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(0, OpenedFileSize(fileno(stream)));
  std::fputs("abcdef", stream);
  // The six bytes may sit in the stream's buffer until flushed, and a size taken through the
  // descriptor sees only what has reached the file.
  std::fflush(stream);
  EXPECT_EQ(6, OpenedFileSize(fileno(stream)));
  std::fclose(stream);
  ASSERT_TRUE(OpenUpdateStream(path, stream));
  // Offset 2 is the c, which becomes X. An append mode would give abcdefX instead, and a mode that
  // empties the file would lose the other letters.
  std::fseek(stream, 2, SEEK_SET);
  std::fputc('X', stream);
  std::fclose(stream);
  EXPECT_EQ("abXdef", Contents(path));
  HostResult r = OpenUpdateStream(dir.At("NODIR/REC.DAT"), stream);
  // The variable still held the stream closed above; the failed open must set it to null so that
  // no caller uses it again.
  EXPECT_EQ(nullptr, stream);
  EXPECT_EQ(ENOENT, r.error);
  EXPECT_EQ(0, OpenedFileSize(-1));
}

// The reader of the small shared files: a regular file within its bound
// is read whole; a named pipe (no writer: an open that waited would never
// end), a device through a link, a directory, a file over the bound and,
// when links are not followed, any link are refused at once with a
// message that names the path; and a stream opened for records or for
// writing is refused the same way.
TEST(FilesTest, SmallFilesAreRegularBoundedAndNeverWaitedFor) {
  TestDir dir;
  dir.Write("LOCK", "KELD v1.53 pid 7 on host\r\n");
  dir.Write("BIG", std::string(600, 'x'));
  ASSERT_EQ(0, mkfifo(dir.At("PIPE").c_str(), 0644));
  ASSERT_EQ(0, symlink("/dev/zero", dir.At("ZERO").c_str()));
  ASSERT_EQ(0, symlink(dir.At("LOCK").c_str(), dir.At("LINK").c_str()));
  dir.MakeDir("DIR");
  const struct {
    const char* name;
    // The largest size accepted, in bytes and inclusive: the 600-byte BIG is read with 600 and
    // refused with 599.
    size_t max;
    bool follow;
    bool read;
    const char* why;  // part of the refusal's message
  } cases[] = {
      {"LOCK", 512, false, true, ""},
      {"BIG", 600, false, true, ""},
      {"BIG", 599, false, false, "larger than 599 bytes"},
      {"PIPE", 512, true, false, "not a regular file"},
      {"ZERO", 512, true, false, "not a regular file"},
      {"ZERO", 512, false, false, "symbolic link"},
      {"LINK", 512, true, true, ""},
      {"LINK", 512, false, false, "symbolic link"},
      {"DIR", 512, true, false, "not a regular file"},
      {"MISSING", 512, true, false, "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
    // Starts with old content so that a refusal is seen to clear the string and not merely leave
    // it untouched.
    std::string data = "stale";
    FileIdentity id;
    const HostResult r =
        ReadSmallFile(dir.At(c.name), c.max, data, c.follow, &id);
    EXPECT_EQ(c.read, r.ok) << r.message;
    EXPECT_EQ(c.read, id.known);
    if (c.read) {
      EXPECT_EQ(static_cast<int64_t>(data.size()), id.size);
    } else {
      EXPECT_EQ("", data);
      EXPECT_NE(std::string::npos, r.message.find(dir.At(c.name)));
      EXPECT_NE(std::string::npos, r.message.find(c.why)) << r.message;
    }
  }
  std::FILE* stream = nullptr;
  EXPECT_FALSE(OpenUpdateStream(dir.At("PIPE"), stream).ok);
  EXPECT_FALSE(OpenOutputStream(dir.At("PIPE"), false, stream).ok);
  EXPECT_FALSE(OpenOutputStream(dir.At("ZERO"), true, stream).ok);
  EXPECT_EQ(nullptr, stream);
  std::string record;
  EXPECT_FALSE(ReadRecord(dir.At("PIPE"), 6, 1, record));
  EXPECT_FALSE(WriteRecord(dir.At("PIPE"), 6, 1, "12"));
  std::string whole;
  EXPECT_FALSE(ReadWholeFile(dir.At("PIPE"), whole));
  EXPECT_EQ("KELD v1.53 pid 7 on host",
            PrintableText("KELD v1.53 pid 7 on host\r\nmore"));
  // The length 8 is given because the string would otherwise end at its zero byte. That byte and
  // the escape each become "?", so a terminal sequence in a file can't act when shown; the example
  // before it also stops at the line end.
  EXPECT_EQ("a?b?[2Jc", PrintableText(std::string("a\0b\x1b[2Jc", 8)));
  EXPECT_EQ("abc", PrintableText("abcdef", 3));
}

TEST(FilesTest, Executable) {
  TestDir dir;
  std::string script = dir.Write("RUN.SH", "#!/bin/sh\n");
  EXPECT_FALSE(HostFileExecutable(script));
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  EXPECT_TRUE(HostFileExecutable(script));
  EXPECT_FALSE(HostFileExecutable(dir.At("NONE")));
}

TEST(FilesTest, MakeAndChangeDirectory) {
  TestDir dir;
  std::string node = dir.At("NODE01");
  EXPECT_TRUE(MakeHostDirectory(node));
  EXPECT_TRUE(HostDirectoryExists(node));
  // An existing directory gives 5 and a missing parent 3. Directory calls use 3 for a missing path
  // where the file calls above use 2.
  EXPECT_EQ(5, MakeHostDirectory(node).dosError);
  EXPECT_EQ(3, MakeHostDirectory(dir.At("X/Y")).dosError);

  char old[4096];
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the last checks; otherwise later tests would run inside NODE01.
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  EXPECT_TRUE(ChangeHostDirectory(node));
  // A relative name, so finding the file under NODE01 afterwards proves that the change of
  // directory took effect.
  EXPECT_TRUE(ReplaceFile("HERE.DAT", "x"));
  HostResult missing = ChangeHostDirectory(dir.At("NONE"));
  ASSERT_EQ(0, chdir(old));
  EXPECT_TRUE(HostFileExists(node + "/HERE.DAT"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(3, missing.dosError);
}

// Case is ignored, "?" stands for exactly one character, and the pattern must cover the whole
// name, so "*.ZIP" doesn't match GAME.ZIP.BAK. As in DOS, "*.*" also matches a name without a dot,
// such as README, while the dot in "*.OK" is required.
TEST(FilesTest, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.OK", "2E6D5.OK", true},
      {"*.OK", "2e6d5.ok", true},
      {"*.OK", "2E6D5.OKT", false},
      {"*.OK", "2E6D5.OLR", false},
      {"*.OK", "OK", false},
      {"*.*", "README", true},
      {"*.*", "A.B", true},
      {"*", "A.B", true},
      {"?.DAT", "D.DAT", true},
      {"?.DAT", "DD.DAT", false},
      {"CD??.DAT", "cd01.dat", true},
      {"CD??.DAT", "CD1.DAT", false},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},
      {"*.ZIP", "GAME.ZIP.BAK", false},
      {"**.ZIP", "G.ZIP", true},
      {"GAME.ZIP", "game.zip", true},
      {"", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, MatchesWildcard(c.pattern, c.name))
        << c.pattern << " " << c.name;
}

TEST(FilesTest, FindMatchingFilesSortedWithoutRegardToCase) {
  TestDir dir;
  for (const char* name :
       {"b.ok", "A.OK", "C.OK", "a.okt", ".hidden.ok", "X.OLR"})
    dir.Write(name, "x");
  dir.MakeDir("DIR.OK");
  std::vector<std::string> names;
  ASSERT_TRUE(FindMatchingFiles(dir.path, "*.OK", names));
  // Plain byte order would put b.ok after C.OK. The name with a leading dot and the directory are
  // left out although the pattern fits both.
  EXPECT_EQ((std::vector<std::string>{"A.OK", "b.ok", "C.OK"}), names);
  // No match is a success with an empty list, and the three names from the call before must be
  // gone.
  ASSERT_TRUE(FindMatchingFiles(dir.path, "*.NONE", names));
  EXPECT_TRUE(names.empty());
  HostResult r = FindMatchingFiles(dir.At("NODIR"), "*.OK", names);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(3, r.dosError);
}

// A disc with links and a pipe, and files outside it that nothing opened
// through the disc may reach.
struct BeneathTest : ::testing::Test {
  void SetUp() override {
    disc = dir.MakeDir("DISC");
    // Nothing here makes GAMES or ETC beforehand, so the fixture relies on Write to create parent
    // directories.
    dir.Write("DISC/GAMES/GAME.ZIP", "game");
    dir.Write("OUTSIDE.TXT", "secret");
    dir.Write("ETC/hostname", "secret");
    Link(dir.At("OUTSIDE.TXT"), "DISC/GAMES/LINK.ZIP");
    Link("GAME.ZIP", "DISC/GAMES/REL.ZIP");
    // From DISC/GAMES the two steps up leave the disc, although the link's target isn't absolute.
    Link("../../OUTSIDE.TXT", "DISC/GAMES/UP.ZIP");
    // An absolute target that ends inside the disc; it must be accepted, so absolute links can't
    // be refused outright.
    Link(dir.At("DISC/GAMES/GAME.ZIP"), "DISC/GAMES/ABSIN.ZIP");
    Link(dir.At("ETC"), "DISC/ETCDIR");
    Link("GAMES", "DISC/INDIR");
    // INDIR leads to GAMES, ".." goes back to DISC, and ETCDIR then leads outside. Only following
    // the target piece by piece, links included, reveals this.
    Link("INDIR/../ETCDIR", "DISC/VIA");
    Link("LOOP", "DISC/LOOP");
    Link("NOWHERE", "DISC/DANGLING");
    ASSERT_EQ(0, mkfifo(dir.At("DISC/GAMES/PIPE.ZIP").c_str(), 0644));
    Link("PIPE.ZIP", "DISC/GAMES/TOPIPE.ZIP");
  }
  // The target is stored as given, so a relative one counts from the directory that holds the
  // link, while name is always taken under the test directory.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), dir.At(name).c_str())) << name;
  }
  TestDir dir;
  std::string disc;
};

// A leading "/" means the root of the disc, not of the host, and empty or "." parts are skipped.
// What decides is where the path ends: links and ".." are accepted as long as the walk stays
// inside and reaches a regular file.
TEST_F(BeneathTest, OpensOnlyRegularFilesInsideTheRoot) {
  struct Case {
    const char* path;
    const char* data;    // nullptr: not there
    const char* really;  // the link-free path under DISC
  } cases[] = {
      {"GAMES/GAME.ZIP", "game", "GAMES/GAME.ZIP"},
      {"/GAMES//./GAME.ZIP", "game", "GAMES/GAME.ZIP"},
      {"GAMES/REL.ZIP", "game", "GAMES/GAME.ZIP"},
      {"GAMES/ABSIN.ZIP", "game", "GAMES/GAME.ZIP"},
      {"INDIR/REL.ZIP", "game", "GAMES/GAME.ZIP"},
      {"INDIR/../GAMES/GAME.ZIP", "game", "GAMES/GAME.ZIP"},
      {"GAMES/LINK.ZIP", nullptr, ""},
      {"GAMES/UP.ZIP", nullptr, ""},
      {"ETCDIR/hostname", nullptr, ""},
      {"VIA/hostname", nullptr, ""},
      {"../OUTSIDE.TXT", nullptr, ""},
      {"GAMES/../../OUTSIDE.TXT", nullptr, ""},
      {"GAMES/PIPE.ZIP", nullptr, ""},
      {"GAMES/TOPIPE.ZIP", nullptr, ""},
      {"GAMES", nullptr, ""},
      {"", nullptr, ""},
      {"LOOP", nullptr, ""},
      {"DANGLING", nullptr, ""},
      {"GAMES/MISSING.ZIP", nullptr, ""},
      {"GAMES/GAME.ZIP/X", nullptr, ""},
  };
  for (const Case& c : cases) {
    int fd = -1;
    std::string really;
    HostResult r = OpenFileBeneath(disc, c.path, fd, &really);
    if (!c.data) {
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_EQ(-1, fd) << c.path;
      // This path uses a regular file as a directory, so only the refusal is checked and not its
      // code. The other refusals give 2, as if the file weren't there; the real reason is left to
      // the message.
      if (std::string_view(c.path) != "GAMES/GAME.ZIP/X") {
        EXPECT_EQ(2, r.dosError) << c.path << ": " << r.message;
      }
      continue;
    }
    ASSERT_TRUE(r.ok) << c.path << ": " << r.message;
    char buffer[16] = {};
    // Asks for more than the 4 bytes of "game"; the zero-filled buffer then ends the text for the
    // string comparison.
    EXPECT_EQ(4, read(fd, buffer, sizeof buffer)) << c.path;
    EXPECT_STREQ(c.data, buffer) << c.path;
    EXPECT_EQ(disc + "/" + c.really, really) << c.path;
    close(fd);
  }
  // The same answers through a root that is itself a link.
  ASSERT_EQ(0, symlink(disc.c_str(), dir.At("MOUNT").c_str()));
  // ABSIN.ZIP holds the disc's own path, which doesn't begin with MOUNT, so the root must be
  // resolved too before deciding what lies inside it.
  EXPECT_EQ(4, FileSizeBeneath(dir.At("MOUNT"), "GAMES/ABSIN.ZIP"));
  EXPECT_EQ(-1, FileSizeBeneath(dir.At("MOUNT"), "GAMES/LINK.ZIP"));
}

TEST_F(BeneathTest, RefusalsSayWhyAndNoLinksRuleFollowsNone) {
  int fd = -1;
  HostResult r = OpenFileBeneath(disc, "GAMES/LINK.ZIP", fd);
  EXPECT_NE(std::string::npos, r.message.find("leads outside")) << r.message;
  r = OpenFileBeneath(disc, "GAMES/PIPE.ZIP", fd);
  EXPECT_NE(std::string::npos, r.message.find("not a regular file"))
      << r.message;
  EXPECT_EQ(4, FileSizeBeneath(disc, "GAMES/GAME.ZIP", LinkRule::kNoLinks));
  EXPECT_EQ(-1, FileSizeBeneath(disc, "GAMES/REL.ZIP", LinkRule::kNoLinks));
  // The link here is a directory in the middle of the path, so the rule has to cover each part and
  // not just the last name.
  EXPECT_EQ(-1, FileSizeBeneath(disc, "INDIR/GAME.ZIP", LinkRule::kNoLinks));
  std::string data;
  // Two links in a row under the default rule: INDIR to GAMES, then REL.ZIP to GAME.ZIP.
  EXPECT_TRUE(ReadFileBeneath(disc, "INDIR/REL.ZIP", data).ok);
  EXPECT_EQ("game", data);
  EXPECT_FALSE(ReadFileBeneath(disc, "GAMES/TOPIPE.ZIP", data).ok);
  // The string held "game" from the read before, so a refused read is seen to clear it.
  EXPECT_EQ("", data);
}

TEST_F(BeneathTest, CopiesFromTheOpenedFile) {
  int fd = -1;
  ASSERT_TRUE(OpenFileBeneath(disc, "GAMES/REL.ZIP", fd).ok);
  std::string to = dir.At("COPY.ZIP");
  // The bytes come from the descriptor, since the bare name passed beside it isn't a path to the
  // file. Copying this way keeps to the file that was checked at opening, even if the name later
  // leads elsewhere.
  EXPECT_TRUE(CopyOpenedFile(fd, "REL.ZIP", to).ok);
  close(fd);
  EXPECT_EQ("game", Contents(to));
}

}  // namespace
}  // namespace keld
