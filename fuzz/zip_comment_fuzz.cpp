// The ZIP walker of common/zipcomment on an archive in memory.
//
// Invariants: an end record found lies inside the archive, starts with its
// signature and is given as the bytes that stand there, with the comment
// length of those bytes; the file reader and the buffer reader agree; and
// replacing the comment of an archive that has an end record succeeds,
// keeps every byte in front of the comment length, and the new archive
// has the same end record again, carrying the new comment (which record
// checks out never depends on a comment).  Only an end record whose own
// fields hold the signature is refused; an archive without one is refused
// as no ZIP (no signature at all) or as having no valid end record (some
// signature), and then nothing changes.
#include <algorithm>
#include <string>

#include "common/zipcomment/zip_comment.h"
#include "fuzz/fuzz_support.h"

namespace {

void CheckRecord(std::string_view archive, const keld::EndRecord& r) {
  FUZZ_CHECK(r.position + keld::kEndRecordSize <= archive.size());
  FUZZ_CHECK(archive.substr(r.position, 4) ==
             std::string_view("PK\x05\x06", 4));
  FUZZ_CHECK(r.bytes == archive.substr(r.position, keld::kEndRecordSize));
  FUZZ_CHECK(r.commentLength == (static_cast<unsigned char>(r.bytes[20]) |
                                 static_cast<unsigned char>(r.bytes[21]) << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view archive = keld::fuzz::Bytes(data, size);
  keld::EndRecord record;
  const bool found = keld::FindEndRecordInBuffer(archive, record);
  keld::EndRecord searched;
  const keld::EndRecordSearch search = keld::SearchEndRecord(
      archive.size(),
      [&](uint64_t offset, size_t length, std::string& out) {
        if (offset > archive.size() || length > archive.size() - offset)
          return false;
        out.assign(archive.substr(offset, length));
        return true;
      },
      searched);
  FUZZ_CHECK(found == (search == keld::EndRecordSearch::kFound));

  keld::EndRecord viaReader;
  const bool foundViaReader = keld::FindEndRecord(
      archive.size(),
      [&](uint64_t offset, size_t length, std::string& out) {
        if (offset > archive.size() || length > archive.size() - offset)
          return false;
        out.assign(archive.substr(offset, length));
        return true;
      },
      viaReader);
  FUZZ_CHECK(found == foundViaReader);
  if (!found) {
    // Only the tail that can hold an end record is searched.
    const size_t tail = std::min<size_t>(archive.size(), 22 + 65535);
    const bool signature =
        archive.substr(archive.size() - tail)
            .find(std::string_view("PK\x05\x06", 4)) != std::string::npos;
    FUZZ_CHECK(search == (signature ? keld::EndRecordSearch::kNoDirectory
                                    : keld::EndRecordSearch::kNoSignature));
    std::string copy(archive);
    FUZZ_CHECK(keld::CommentArchiveBuffer(copy, "x") ==
               (signature ? keld::CommentResult::kNoDirectory
                          : keld::CommentResult::kNotZip));
    FUZZ_CHECK(copy == archive);
    return 0;
  }
  CheckRecord(archive, record);
  FUZZ_CHECK(viaReader.position == record.position &&
             viaReader.bytes == record.bytes);

  const std::string comment = "Fuzzed on the test board\r\n";
  std::string changed(archive);
  const keld::CommentResult result =
      keld::CommentArchiveBuffer(changed, comment);
  // The record's own fixed fields may hold the signature: such an archive
  // is refused as it stands, since a backward search would stop there.
  std::string after = record.bytes.substr(1, keld::kEndRecordFixed - 1);
  after += std::string(1, static_cast<char>(comment.size())) + '\0' + comment;
  if (after.find(std::string_view("PK\x05\x06", 4)) != std::string::npos) {
    FUZZ_CHECK(result == keld::CommentResult::kSecondSignature);
    FUZZ_CHECK(changed == archive);
    return 0;
  }
  FUZZ_CHECK(result == keld::CommentResult::kDone);
  const size_t kept = record.position + keld::kEndRecordFixed;
  FUZZ_CHECK(changed.size() == kept + 2 + comment.size());
  FUZZ_CHECK(changed.compare(0, kept, archive, 0, kept) == 0);
  keld::EndRecord again;
  FUZZ_CHECK(keld::FindEndRecordInBuffer(changed, again));
  CheckRecord(changed, again);
  FUZZ_CHECK(again.position == record.position);
  FUZZ_CHECK(again.commentLength == comment.size());
  FUZZ_CHECK(changed.substr(kept + 2) == comment);
  return 0;
}
