#include "common/zipcomment/zip_comment.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/host/file_in_place.h"

namespace keld {

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;   // PK 01 02
constexpr uint32_t kLocatorSignature = 0x07064b50;   // PK 06 07
constexpr uint32_t kZip64EndSignature = 0x06064b50;  // PK 06 06
constexpr uint32_t kDigitalSignature = 0x05054b50;   // PK 05 05
constexpr uint64_t kLocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr std::string_view kEndSignatureBytes("PK\x05\x06", 4);  // 50 4B 05 06
constexpr uint64_t kLongestComment = 65535;
constexpr size_t kDirectoryBlock = 65536;

// What one search may read of central directories, all candidates
// together.  A crafted tail holds thousands of signatures that may each
// point at the same large directory; unbounded, that is gigabytes.  A
// search that runs out takes nothing, so the result never depends on how
// far it got.
struct WalkBudget {
  uint64_t left = kDirectoryReadLimit;
  bool spent = false;
};

uint64_t Little(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(Little(b, at, 2));
}
uint32_t U32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(Little(b, at, 4));
}
uint64_t U64(std::string_view b, size_t at) { return Little(b, at, 8); }

// The entries of a central directory from `start` to `end`: `entries`
// central headers one after the other, filling it exactly (a digital
// signature record may close it).  It is read in blocks, so a directory
// of any size costs little memory.
bool DirectoryParses(uint64_t start, uint64_t end, uint64_t entries,
                     const ArchiveReader& read, WalkBudget& budget) {
  if (end < start || (end - start) / kCentralHeaderSize < entries) return false;
  std::string block;
  uint64_t blockStart = start;
  auto fetch = [&](uint64_t at, size_t length, std::string_view& out) {
    if (end - at < length) return false;
    if (at < blockStart || at - blockStart + length > block.size()) {
      const auto size =
          static_cast<size_t>(std::min<uint64_t>(end - at, kDirectoryBlock));
      if (size > budget.left) {
        budget.spent = true;
        return false;
      }
      budget.left -= size;
      if (!read(at, size, block)) return false;
      blockStart = at;
    }
    out = std::string_view(block).substr(static_cast<size_t>(at - blockStart),
                                         length);
    return true;
  };
  uint64_t at = start;
  for (uint64_t i = 0; i < entries; ++i) {
    std::string_view header;
    if (!fetch(at, kCentralHeaderSize, header) ||
        U32(header, 0) != kCentralSignature)
      return false;
    at += kCentralHeaderSize + U16(header, 28) + U16(header, 30) +
          U16(header, 32);
    if (at > end) return false;
  }
  if (at == end) return true;
  std::string_view signature;
  return fetch(at, 6, signature) && U32(signature, 0) == kDigitalSignature &&
         end - at == 6u + U16(signature, 4);
}

// A ZIP64 archive keeps its real counts in the ZIP64 end record that the
// locator in front of the end record points to; that record ends at the
// locator and the central directory ends at that record.
bool CheckZip64(uint64_t position, const ArchiveReader& read,
                WalkBudget& budget, EndRecord& record) {
  std::string locator;
  if (position < kLocatorSize ||
      !read(position - kLocatorSize, kLocatorSize, locator) ||
      U32(locator, 0) != kLocatorSignature)
    return false;
  uint64_t end64 = U64(locator, 8);
  if (U32(locator, 4) != 0 || U32(locator, 16) > 1) return false;
  uint64_t locatorAt = position - kLocatorSize;
  if (end64 > locatorAt || locatorAt - end64 < kZip64EndSize) return false;
  std::string end;
  if (!read(end64, kZip64EndSize, end) || U32(end, 0) != kZip64EndSignature ||
      U64(end, 4) != locatorAt - end64 - 12)
    return false;
  uint64_t entries = U64(end, 32), size = U64(end, 40), offset = U64(end, 48);
  if (U32(end, 16) != 0 || U32(end, 20) != 0 || U64(end, 24) != entries)
    return false;
  if (offset > end64 || size != end64 - offset ||
      !DirectoryParses(offset, end64, entries, read, budget))
    return false;
  record.entries = entries;
  record.zip64 = true;
  return true;
}

// Where a candidate's archive stands.
enum class Fit {
  kNone,     // its central directory does not check out
  kExact,    // the directory ends at the record and starts at its offset
  kInFront,  // the directory ends at the record, after bytes in front
};

struct Candidate {
  EndRecord record;
  Fit fit = Fit::kNone;
  uint64_t archiveStart = 0;  // offset 0 of the archive's own offsets
};

// An end record is believed when the central directory it describes ends
// right in front of it and its entries parse.  Bytes in front of the
// archive (a self-extractor) are allowed: the directory is then found at
// the end record minus its size, not at its recorded offset.  Only the
// bytes before the record's comment length are read, so writing a comment
// never changes which candidates check out.
Candidate CheckEndRecord(uint64_t position, std::string_view bytes,
                         const ArchiveReader& read, WalkBudget& budget) {
  Candidate c;
  c.record.position = position;
  c.record.commentLength = U16(bytes, 20);
  c.record.bytes.assign(bytes.substr(0, kEndRecordSize));
  if (CheckZip64(position, read, budget, c.record)) {
    c.fit = Fit::kExact;
    return c;
  }
  uint16_t entries = U16(bytes, 10);
  uint32_t size = U32(bytes, 12), offset = U32(bytes, 16);
  // Disk numbers other than 0 belong to spanned archives, whose central
  // directory is not in this file.
  if (U16(bytes, 4) != 0 || U16(bytes, 6) != 0 || U16(bytes, 8) != entries)
    return c;
  if (size > position) return c;
  uint64_t start = position - size;
  if (offset > start ||
      !DirectoryParses(start, position, entries, read, budget))
    return c;
  // An empty directory shows nothing of where its archive starts: with
  // bytes in front it is 22 bytes of data that spell the signature.
  if (entries == 0 && offset != start) return c;
  c.record.entries = entries;
  c.archiveStart = start - offset;
  c.fit = c.archiveStart == 0 ? Fit::kExact : Fit::kInFront;
  return c;
}

// The record whose comment holds the whole archive of `inner` (a record
// with bytes in front): the first record in front of it that checks out,
// when that one stands at its own offsets and its comment reaches over
// `inner`'s record.  Only where such a comment can start is searched.
bool FindCommentHolder(const Candidate& inner, const ArchiveReader& read,
                       WalkBudget& budget, Candidate& holder) {
  const uint64_t inside = inner.record.position;
  const uint64_t low = inside > kLongestComment ? inside - kLongestComment : 0;
  const uint64_t high = inner.archiveStart;  // where the holder's record ends
  if (high < low + kEndRecordSize) return false;
  std::string area;
  if (!read(low, static_cast<size_t>(high - low), area)) return false;
  std::string_view view(area);
  for (size_t at = view.rfind(kEndSignatureBytes); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos
                    : view.rfind(kEndSignatureBytes, at - 1)) {
    if (at + kEndRecordSize > view.size()) continue;
    Candidate c =
        CheckEndRecord(low + at, view.substr(at, kEndRecordSize), read, budget);
    if (c.fit == Fit::kNone) continue;
    if (c.fit != Fit::kExact ||
        c.record.position + c.record.commentLength < inside)
      return false;
    holder = c;
    return true;
  }
  return false;
}

}  // namespace

EndRecordSearch SearchEndRecord(uint64_t archiveSize, const ArchiveReader& read,
                                EndRecord& record) {
  // With no bytes after it, the end record starts within the last 22 bytes
  // plus the longest comment the format can hold.
  uint64_t window =
      std::min<uint64_t>(archiveSize, kEndRecordSize + kLongestComment);
  uint64_t tailStart = archiveSize - window;
  std::string tail;
  if (!read(tailStart, static_cast<size_t>(window), tail))
    return EndRecordSearch::kNoSignature;
  ArchiveReader cached = [&](uint64_t offset, size_t length, std::string& out) {
    if (offset >= tailStart && offset <= archiveSize &&
        length <= archiveSize - offset) {
      out.assign(tail, static_cast<size_t>(offset - tailStart), length);
      return true;
    }
    return read(offset, length, out);
  };
  WalkBudget budget;
  bool seen = false, failedAfter = false;
  uint64_t lastFailed = 0;
  Candidate found;
  std::string_view view(tail);
  for (size_t at = view.rfind(kEndSignatureBytes); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos
                    : view.rfind(kEndSignatureBytes, at - 1)) {
    seen = true;
    if (at + kEndRecordSize <= view.size()) {
      found = CheckEndRecord(tailStart + at, view.substr(at, kEndRecordSize),
                             cached, budget);
      if (found.fit != Fit::kNone) break;
    }
    if (!failedAfter) lastFailed = tailStart + at;
    failedAfter = true;
  }
  if (found.fit == Fit::kNone || budget.spent)
    return seen ? EndRecordSearch::kNoDirectory : EndRecordSearch::kNoSignature;
  const EndRecord& r = found.record;
  if (found.fit == Fit::kInFront) {
    // An inner archive in member data has exactly this shape; behind it,
    // a record that does not check out may be the damaged true end.
    if (failedAfter) return EndRecordSearch::kNoDirectory;
    Candidate holder;
    if (FindCommentHolder(found, cached, budget, holder)) found = holder;
    if (budget.spent) return EndRecordSearch::kNoDirectory;
  } else if (failedAfter &&
             lastFailed >= r.position + kEndRecordSize + r.commentLength) {
    // Something after the comment looks like an end record and is none: a
    // comment written here would cut it off.
    return EndRecordSearch::kNoDirectory;
  }
  record = found.record;
  return EndRecordSearch::kFound;
}

bool FindEndRecord(uint64_t archiveSize, const ArchiveReader& read,
                   EndRecord& record) {
  return SearchEndRecord(archiveSize, read, record) == EndRecordSearch::kFound;
}

bool FindEndRecordInBuffer(std::string_view archive, EndRecord& record) {
  ArchiveReader read = [archive](uint64_t offset, size_t length,
                                 std::string& out) {
    if (offset > archive.size() || length > archive.size() - offset)
      return false;
    out.assign(archive.substr(static_cast<size_t>(offset), length));
    return true;
  };
  return FindEndRecord(archive.size(), read, record);
}

CommentResult PlanComment(uint64_t archiveSize, const ArchiveReader& read,
                          std::string_view comment, CommentPlan& plan) {
  if (comment.size() > kMaxCommentLength) return CommentResult::kCommentTooLong;
  switch (SearchEndRecord(archiveSize, read, plan.record)) {
    case EndRecordSearch::kFound:
      break;
    case EndRecordSearch::kNoSignature:
      return CommentResult::kNotZip;
    case EndRecordSearch::kNoDirectory:
      return CommentResult::kNoDirectory;
  }
  plan.offset = plan.record.position + kEndRecordFixed;
  plan.tail.clear();
  plan.tail += static_cast<char>(comment.size() & 0xff);
  plan.tail += static_cast<char>(comment.size() >> 8);
  plan.tail += comment;
  plan.newSize = plan.offset + plan.tail.size();
  // Everything after the record's own signature, as it will be written:
  // the fixed fields, the new length and the comment.
  std::string after = plan.record.bytes.substr(1, kEndRecordFixed - 1);
  after += plan.tail;
  if (after.find(kEndSignatureBytes) != std::string::npos)
    return CommentResult::kSecondSignature;
  return CommentResult::kDone;
}

CommentResult CommentArchiveBuffer(std::string& archive,
                                   std::string_view comment) {
  ArchiveReader read = [&archive](uint64_t offset, size_t length,
                                  std::string& out) {
    if (offset > archive.size() || length > archive.size() - offset)
      return false;
    out.assign(archive, static_cast<size_t>(offset), length);
    return true;
  };
  CommentPlan plan;
  CommentResult result = PlanComment(archive.size(), read, comment, plan);
  if (result != CommentResult::kDone) return result;
  archive.resize(static_cast<size_t>(plan.offset));
  archive += plan.tail;
  return result;
}

CommentResult CommentArchive(const std::string& archivePath,
                             std::string_view comment, std::string* error) {
  auto fail = [error](CommentResult result, int number) {
    if (error) *error = std::strerror(number);
    return result;
  };
  if (comment.size() > kMaxCommentLength) return CommentResult::kCommentTooLong;
  // A named pipe or a device is never waited on, and is refused.
  const RegularFile archive = OpenRegularFile(archivePath, true);
  if (!archive.opened) return fail(CommentResult::kCannotOpen, archive.error);
  if (!archive.regular) return CommentResult::kNotZip;
  const int fd = archive.fd;
  const uint64_t size = archive.size;
  ArchiveReader read = [fd](uint64_t offset, size_t length, std::string& out) {
    return ReadAllAt(fd, offset, length, out);
  };
  CommentPlan plan;
  CommentResult result = PlanComment(size, read, comment, plan);
  // The old tail is at most one comment and a few bytes after it, kept so
  // that a failed write can be undone.
  std::string old;
  if (result == CommentResult::kDone &&
      !ReadAllAt(fd, plan.offset, static_cast<size_t>(size - plan.offset), old))
    result = CommentResult::kNotZip;
  if (result != CommentResult::kDone || (old == plan.tail)) {
    CloseWrittenFile(fd);
    return result;
  }
  // A caller hanging up cannot stop the rewrite between its steps.
  EndSignalsHeld held;
  // Comment bytes first, length second, cut last: at every point the
  // length in place never points past the end of the file.
  std::string_view tail(plan.tail);
  bool written = WriteAllAt(fd, tail.substr(2), plan.offset + 2) &&
                 WriteAllAt(fd, tail.substr(0, 2), plan.offset) &&
                 (plan.newSize >= size || CutFile(fd, plan.newSize));
  if (!written) {
    int number = errno;
    // Cutting back first frees what the longer comment took, so the old
    // bytes fit again.
    bool restored = CutFile(fd, size) && WriteAllAt(fd, old, plan.offset);
    CloseWrittenFile(fd);
    return fail(
        restored ? CommentResult::kWriteFailed : CommentResult::kDamaged,
        number);
  }
  if (!CloseWrittenFile(fd)) return fail(CommentResult::kDamaged, errno);
  return CommentResult::kDone;
}

CommentResult ReadCommentFile(const std::string& commentPath,
                              std::string& comment) {
  comment.clear();
  // Opening a named pipe must not wait for a writer that may never come.
  const RegularFile file = OpenRegularFile(commentPath, false);
  if (!file.opened) return CommentResult::kNoCommentFile;
  if (!file.regular)
    return file.error != 0 ? CommentResult::kNoCommentFile
                           : CommentResult::kCommentNotFile;
  CommentResult result = CommentResult::kDone;
  std::string data;
  if (file.size > kMaxCommentLength) {
    result = CommentResult::kCommentTooLong;
  } else if (!ReadToEnd(file.fd, kMaxCommentLength + 1, data)) {
    // One byte more than a comment can hold is asked for, so a file that
    // grew since it was opened is refused all the same.
    result = CommentResult::kNoCommentFile;
  } else if (data.size() > kMaxCommentLength) {
    result = CommentResult::kCommentTooLong;
  } else {
    comment = std::move(data);
  }
  CloseWrittenFile(file.fd);
  return result;
}

CommentResult AttachCommentFile(const std::string& archivePath,
                                const std::string& commentPath,
                                std::string* error) {
  std::string comment;
  const CommentResult read = ReadCommentFile(commentPath, comment);
  if (read != CommentResult::kDone) return read;
  return CommentArchive(archivePath, comment, error);
}

std::string CommentResultText(CommentResult result,
                              const std::string& archivePath,
                              const std::string& commentPath,
                              const std::string& error) {
  switch (result) {
    case CommentResult::kDone:
      return "";
    case CommentResult::kNoCommentFile:
      return "Cannot read comment file " + commentPath;
    case CommentResult::kCommentTooLong:
      return commentPath + " is longer than 32767 bytes; " + archivePath +
             " left unchanged";
    case CommentResult::kCommentNotFile:
      return commentPath +
             " is not a regular file (a pipe, a device or a directory); " +
             archivePath + " left unchanged";
    case CommentResult::kSecondSignature:
      return commentPath + " holds the ZIP end record signature (PK 05 06); " +
             archivePath + " left unchanged";
    case CommentResult::kCannotOpen:
      return "Cannot open " + archivePath + " (" + error + ")";
    case CommentResult::kNotZip:
      return archivePath +
             " is not a ZIP archive (no valid end of central directory "
             "record); left unchanged";
    case CommentResult::kNoDirectory:
      return archivePath +
             " has no end of central directory record that matches its "
             "central directory (damaged, cut off or spanned); left unchanged";
    case CommentResult::kWriteFailed:
      return "Cannot write " + archivePath + " (" + error + "); left unchanged";
    case CommentResult::kDamaged:
      return "Cannot write " + archivePath + " (" + error +
             "); its members are intact, its comment may be incomplete";
  }
  return "";
}

}  // namespace keld
