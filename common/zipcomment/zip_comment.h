// The archive comment of a ZIP file: finding the end record and replacing
// the comment that follows it.
//
// Conventions: offsets are 0-based byte positions in the archive; all ZIP
// numbers are little-endian.  The end-of-central-directory record ("end
// record") is the signature 50 4B 05 06, 16 fixed bytes, the 2-byte comment
// length and the comment.  Only the bytes from the comment length on ever
// change: everything before it (members, central directory, the fixed
// fields of the end record) stays byte for byte, so a walk over the
// archive's records and a replacement in place give the same file.
//
// The end record is found from the tail, never by reading the members: a
// 500 MB archive costs one read of its last 64 KB and one of its central
// directory.  Member data can hold bytes that look like an end record (a
// stored inner archive, a blob with the signature in it), so the
// candidates (every signature in the last 65557 bytes) are tried from the
// last one backwards, as unzip reads an archive, and one is believed only
// when the central directory it describes ends right at it and its entries
// parse: central header after central header, as many as it counts,
// filling the directory's size exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keld {

// The comment length is written as a signed 16-bit value, so a longer
// comment is refused rather than written with a wrapped length.
inline constexpr size_t kMaxCommentLength = 32767;

// The most one search for the end record reads of central directories, all
// candidates together (about four million entries).  An archive that needs
// more is taken for damaged and left alone.
inline constexpr uint64_t kDirectoryReadLimit = uint64_t{256} << 20;

// Fixed part of the end record: signature and 16 bytes, then the length.
inline constexpr uint64_t kEndRecordFixed = 20;
inline constexpr uint64_t kEndRecordSize = 22;

struct EndRecord {
  uint64_t position = 0;       // offset of the 50 4B 05 06 signature
  uint16_t commentLength = 0;  // length field of the comment in place
  uint64_t entries = 0;        // members listed in the central directory
  bool zip64 = false;          // a ZIP64 locator precedes the end record
  std::string bytes;           // the 22 bytes of the record as found
};

// Reads exactly `length` bytes at `offset` into `out`; false when the
// archive is shorter or cannot be read.
using ArchiveReader =
    std::function<bool(uint64_t offset, size_t length, std::string& out)>;

// How the search for the end record ended.
enum class EndRecordSearch {
  kFound,
  kNoSignature,  // no end record signature at all: not a ZIP archive
  kNoDirectory,  // signatures, but the last one does not check out
};

// Finds the end record of an archive of `archiveSize` bytes: the last
// candidate whose central directory checks out.  Two exceptions keep a
// write there from cutting anything:
// - a later signature that does not check out (and lies beyond the
//   record's own comment) means the file ends in something damaged, and
//   nothing is taken;
// - a record with bytes in front of its archive (a self-extractor) that
//   lies, with its whole archive, inside the comment of the record just in
//   front of it (a comment may carry a whole small archive) is comment
//   text, and that record is the end record.
// An empty archive's record counts only at its own offset: with bytes in
// front it is any 22 bytes of data that spell the signature.  A search
// that would read more than kDirectoryReadLimit of directories ends in
// kNoDirectory.
EndRecordSearch SearchEndRecord(uint64_t archiveSize, const ArchiveReader& read,
                                EndRecord& record);

// The same, true when found.
bool FindEndRecord(uint64_t archiveSize, const ArchiveReader& read,
                   EndRecord& record);

// The same over an archive held in memory (tests and fuzzing).
bool FindEndRecordInBuffer(std::string_view archive, EndRecord& record);

enum class CommentResult {
  kDone,             // the archive carries the new comment
  kNoCommentFile,    // the comment file cannot be read; nothing changed
  kCommentTooLong,   // more than kMaxCommentLength bytes; nothing changed
  kCommentNotFile,   // the comment file is a pipe, device or directory
  kSecondSignature,  // the comment would add an end record signature
  kCannotOpen,       // archive missing or not writable; nothing changed
  kNotZip,           // no end record signature; nothing changed
  kNoDirectory,      // no end record that checks out; nothing changed
  kWriteFailed,      // write error; the old tail was put back
  kDamaged,          // write error and the old tail could not be put back
};

// What replacing the comment writes: `tail` (comment length and comment)
// at `offset`, the archive then ending at `newSize`.
struct CommentPlan {
  EndRecord record;
  uint64_t offset = 0;
  std::string tail;
  uint64_t newSize = 0;
};

// Checks the comment and finds the end record; kDone with `plan` filled
// when the comment can be written.  A comment is refused when the written
// tail would hold the end record signature anywhere after the real one:
// readers that search the file backwards (Python's zipfile among them)
// would take it for the end record and see no archive.
CommentResult PlanComment(uint64_t archiveSize, const ArchiveReader& read,
                          std::string_view comment, CommentPlan& plan);

// Replaces the comment of an archive held in memory.
CommentResult CommentArchiveBuffer(std::string& archive,
                                   std::string_view comment);

// Replaces the comment of the archive file in place.  The comment bytes are
// written first, then the length, then the file is cut to its new end, so
// a process killed in between leaves every member and the central
// directory intact (at worst the old length over new comment bytes, which
// readers accept).  Hang-up and termination signals wait until the three
// steps are done.  On a write error the old tail is written back.
// `error` gets the system's reason for kCannotOpen, kWriteFailed, kDamaged.
CommentResult CommentArchive(const std::string& archivePath,
                             std::string_view comment, std::string* error);

// Reads the comment file whole in byte mode: line ends and every other
// byte stay as they are.  Only a regular file of at most kMaxCommentLength
// bytes is read, and that is known before the first byte is: a named pipe
// (opened without waiting for a writer), a device such as /dev/zero or a
// larger file is refused with `comment` left empty.  kDone,
// kNoCommentFile (missing or unreadable), kCommentNotFile or
// kCommentTooLong.
CommentResult ReadCommentFile(const std::string& commentPath,
                              std::string& comment);

// Both steps, for callers that show no progress in between (the server).
CommentResult AttachCommentFile(const std::string& archivePath,
                                const std::string& commentPath,
                                std::string* error);

// The line that tells the sysop what happened ("" for kDone).
std::string CommentResultText(CommentResult result,
                              const std::string& archivePath,
                              const std::string& commentPath,
                              const std::string& error);

}  // namespace keld
