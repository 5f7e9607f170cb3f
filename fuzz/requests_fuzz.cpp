// The shared request-file readers of common/requests: every line parsed
// as each of the six records, and the file readers over the same bytes.
//
// Invariants: a line that is a record gives a record whose written line
// (RecordLine) is a record again with the same written line, so a record
// survives being read and written any number of times; the file readers
// give exactly the records of the lines one by one; a waiting list gives
// trimmed, non-empty paths without line ends; the record count follows
// the field count.
#include <string>
#include <vector>

#include "common/requests/requests.h"
#include "common/text/text.h"
#include "fuzz/fuzz_support.h"

namespace {

template <typename Record>
bool Same(const Record& a, const Record& b) {
  return keld::RecordLine(a) == keld::RecordLine(b);
}

// Parses every line as a Record; checks the written form and that the
// file reader sees the same records.
template <typename Record>
void CheckKind(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<Record> parsed;
  for (const std::string& line : lines) {
    Record r;
    if (!keld::ParseRecord(line, r)) continue;
    parsed.push_back(r);
    const std::string written = keld::RecordLine(r);
    FUZZ_CHECK(written.find_first_of("\r\n\"") == std::string::npos);
    Record again;
    FUZZ_CHECK(keld::ParseRecord(written, again));
    FUZZ_CHECK(keld::RecordLine(again) == written);
  }
  std::vector<Record> read;
  FUZZ_CHECK(keld::ReadRecords(path, read));
  FUZZ_CHECK(read.size() == parsed.size());
  for (size_t i = 0; i < read.size(); ++i) FUZZ_CHECK(Same(read[i], parsed[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = keld::fuzz::Bytes(data, size);
  const std::string& path = keld::fuzz::ScratchFile();
  keld::fuzz::WriteInput(path, bytes);
  std::vector<std::string> lines;
  FUZZ_CHECK(keld::ReadLineFile(path, lines));

  CheckKind<keld::RequestRecord>(lines, path);
  CheckKind<keld::RequestedFileRecord>(lines, path);
  CheckKind<keld::WaitingFileRecord>(lines, path);
  CheckKind<keld::CdRequestRecord>(lines, path);
  CheckKind<keld::CdWorkRecord>(lines, path);
  CheckKind<keld::UserStatRecord>(lines, path);

  std::vector<std::string> paths;
  FUZZ_CHECK(keld::ReadWaitingList(path, paths));
  for (const std::string& p : paths) {
    FUZZ_CHECK(!p.empty() && p == keld::TrimText(p));
    FUZZ_CHECK(p.find_first_of("\r\n") == std::string::npos);
  }
  const size_t fields = keld::CountFields(path);
  FUZZ_CHECK(keld::CountRecords(path, 3) == (2 * fields + 3) / 6);
  return 0;
}
