#include "common/zipcomment/zip_comment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text/text.h"

namespace keld {

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;   // PK 01 02
constexpr uint32_t kLocatorSignature = 0x07064b50;   // PK 06 07
constexpr uint32_t kZip64EndSignature = 0x06064b50;  // PK 06 06
constexpr uint64_t kLocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr std::string_view kEndSignatureBytes("PK\x05\x06", 4);  // 50 4B 05 06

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

bool SignatureAt(const ArchiveReader& read, uint64_t offset,
                 uint32_t signature) {
  std::string bytes;
  return read(offset, 4, bytes) && U32(bytes, 0) == signature;
}

// A ZIP64 archive keeps its real counts in the ZIP64 end record that the
// locator in front of the end record points to.
bool CheckZip64(uint64_t position, const ArchiveReader& read,
                EndRecord& record) {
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
  if (!read(end64, kZip64EndSize, end) || U32(end, 0) != kZip64EndSignature)
    return false;
  uint64_t entries = U64(end, 32), size = U64(end, 40), offset = U64(end, 48);
  if (U32(end, 16) != 0 || U32(end, 20) != 0 || U64(end, 24) != entries)
    return false;
  if (offset > end64 || size > end64 - offset) return false;
  if (entries == 0) {
    if (size != 0) return false;
  } else if (size / kCentralHeaderSize < entries ||
             !SignatureAt(read, offset, kCentralSignature)) {
    return false;
  }
  record.entries = entries;
  record.zip64 = true;
  return true;
}

// An end record is believed when the central directory it describes ends
// right in front of it and starts with a central header.  Bytes in front
// of the archive (a self-extractor) are allowed: the directory is then
// found at the end record minus its size, not at its recorded offset.
bool CheckEndRecord(uint64_t position, std::string_view bytes,
                    const ArchiveReader& read, EndRecord& record) {
  record.position = position;
  record.commentLength = U16(bytes, 20);
  record.bytes.assign(bytes.substr(0, kEndRecordSize));
  record.zip64 = false;
  if (CheckZip64(position, read, record)) return true;
  uint16_t entries = U16(bytes, 10);
  uint32_t size = U32(bytes, 12), offset = U32(bytes, 16);
  // Disk numbers other than 0 belong to spanned archives, whose central
  // directory is not in this file.
  if (U16(bytes, 4) != 0 || U16(bytes, 6) != 0 || U16(bytes, 8) != entries)
    return false;
  if (size > position) return false;
  uint64_t start = position - size;
  if (offset > start) return false;
  if (entries == 0) return size == 0;
  if (size / kCentralHeaderSize < entries) return false;
  if (!SignatureAt(read, start, kCentralSignature)) return false;
  record.entries = entries;
  return true;
}

bool WriteAllAt(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t n =
        ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadAllAt(int fd, uint64_t offset, size_t length, std::string& out) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds back hang-up and termination signals while the tail is rewritten,
// so that a caller hanging up (the BBS then ends the door's process group)
// cannot stop the rewrite between its steps.  SIGXFSZ is held too: a file
// size limit then fails the write instead of killing the program, and the
// pending signal is taken away before the mask is restored.
struct HeldSignals {
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ})
      sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
  }
  ~HeldSignals() {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1 &&
        sigismember(&saved, SIGXFSZ) == 0) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGXFSZ);
      timespec now{0, 0};
      sigtimedwait(&only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  sigset_t saved;
};

}  // namespace

bool FindEndRecord(uint64_t archiveSize, const ArchiveReader& read,
                   EndRecord& record) {
  if (archiveSize < kEndRecordSize) return false;
  // With no bytes after it, the end record starts within the last 22 bytes
  // plus the longest comment the format can hold.
  uint64_t window = std::min<uint64_t>(archiveSize, kEndRecordSize + 65535);
  uint64_t tailStart = archiveSize - window;
  std::string tail;
  if (!read(tailStart, static_cast<size_t>(window), tail)) return false;
  ArchiveReader cached = [&](uint64_t offset, size_t length, std::string& out) {
    if (offset >= tailStart && offset <= archiveSize &&
        length <= archiveSize - offset) {
      out.assign(tail, static_cast<size_t>(offset - tailStart), length);
      return true;
    }
    return read(offset, length, out);
  };
  bool found = false;
  EndRecord candidate;
  std::string_view view(tail);
  for (size_t at = view.find(kEndSignatureBytes);
       at != std::string_view::npos && at + kEndRecordSize <= view.size();
       at = view.find(kEndSignatureBytes, at + 1)) {
    uint64_t position = tailStart + at;
    // A record inside the comment of the one before is comment text.
    if (found &&
        position < record.position + kEndRecordSize + record.commentLength)
      continue;
    if (CheckEndRecord(position, view.substr(at, kEndRecordSize), cached,
                       candidate)) {
      record = candidate;
      found = true;
    }
  }
  return found;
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
  if (!FindEndRecord(archiveSize, read, plan.record))
    return CommentResult::kNotZip;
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
  int fd = ::open(archivePath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(CommentResult::kCannotOpen, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return CommentResult::kNotZip;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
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
    ::close(fd);
    return result;
  }
  HeldSignals held;
  // Comment bytes first, length second, cut last: at every point the
  // length in place never points past the end of the file.
  std::string_view tail(plan.tail);
  bool written = WriteAllAt(fd, tail.substr(2), plan.offset + 2) &&
                 WriteAllAt(fd, tail.substr(0, 2), plan.offset) &&
                 (plan.newSize >= size ||
                  ::ftruncate(fd, static_cast<off_t>(plan.newSize)) == 0);
  if (!written) {
    int number = errno;
    // Cutting back first frees what the longer comment took, so the old
    // bytes fit again.
    bool restored = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                    WriteAllAt(fd, old, plan.offset);
    ::close(fd);
    return fail(
        restored ? CommentResult::kWriteFailed : CommentResult::kDamaged,
        number);
  }
  if (::close(fd) != 0) return fail(CommentResult::kDamaged, errno);
  return CommentResult::kDone;
}

bool ReadCommentFile(const std::string& commentPath, std::string& comment) {
  return ReadWholeFile(commentPath, comment);
}

CommentResult AttachCommentFile(const std::string& archivePath,
                                const std::string& commentPath,
                                std::string* error) {
  std::string comment;
  if (!ReadCommentFile(commentPath, comment))
    return CommentResult::kNoCommentFile;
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
    case CommentResult::kSecondSignature:
      return commentPath + " holds the ZIP end record signature (PK 05 06); " +
             archivePath + " left unchanged";
    case CommentResult::kCannotOpen:
      return "Cannot open " + archivePath + " (" + error + ")";
    case CommentResult::kNotZip:
      return archivePath +
             " is not a ZIP archive (no valid end of central directory "
             "record); left unchanged";
    case CommentResult::kWriteFailed:
      return "Cannot write " + archivePath + " (" + error + "); left unchanged";
    case CommentResult::kDamaged:
      return "Cannot write " + archivePath + " (" + error +
             "); its members are intact, its comment may be incomplete";
  }
  return "";
}

}  // namespace keld
