// max2keld's line conversion over a whole list (ConvertMaxData), sizes
// taken from a small zip path of this process's scratch directory (one
// file large enough for the rounded size form).
//
// Invariants: the output is whole CR LF lines, one per entry or
// continuation and never more than went in; an entry line shows its size
// (one the tools write again as it stands) and today's date, or
// "offline" for a file the zip path lacks, and its
// description ends by column 78; a continuation line is 33 blanks and
// text, at most 79 columns; every input line is written or counted among
// the dropped ones.
#include <string>

#include "common/text/list_size.h"
#include "common/text/text.h"
#include "fuzz/fuzz_support.h"
#include "tools/max2keld/max2keld.h"

namespace {

const keld::ZipDirectory& Zips() {
  static const keld::ZipDirectory zip = [] {
    const std::string dir = keld::fuzz::ScratchDir() + "/ZIPS";
    std::filesystem::create_directories(dir);
    keld::fuzz::WriteInput(dir + "/GAME.ZIP", std::string(1234, 'z'));
    keld::fuzz::WriteInput(dir + "/lower.zip", "zip");
    keld::fuzz::WriteInput(dir + "/EMPTY.ZIP", "");
    // Sparse: a size for the rounded form without its bytes.
    keld::fuzz::WriteInput(dir + "/BIG.ZIP", "");
    std::filesystem::resize_file(dir + "/BIG.ZIP", 12345678);
    keld::ZipDirectory loaded;
    std::string error;
    FUZZ_CHECK(keld::LoadZipDirectory(dir, loaded, &error));
    return loaded;
  }();
  return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string today = "03-04-96";
  const keld::ConvertedList list = keld::ConvertMaxData(
      keld::fuzz::Bytes(data, size), Zips(), today, "LIST.TXT");
  FUZZ_CHECK(list.data.empty() ||
             list.data.compare(list.data.size() - 2, 2, "\r\n") == 0);
  size_t lines = 0, entries = 0;
  for (size_t at = 0; at < list.data.size();) {
    const size_t end = list.data.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string line = list.data.substr(at, end - at);
    at = end + 2;
    ++lines;
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(line.size() <= 79);
    if (line.compare(0, 33, std::string(33, ' ')) == 0) continue;
    ++entries;
    FUZZ_CHECK(line.size() >= 31 && line.size() <= 78);
    const bool offline = line.compare(14, 9, "offline  ") == 0;
    if (offline) {
      FUZZ_CHECK(line.compare(23, 8, std::string(8, ' ')) == 0);
    } else {
      FUZZ_CHECK(line.compare(23, 8, today) == 0);
      FUZZ_CHECK(keld::ListSizeText(keld::ListSizeValue(line.substr(14, 7))) ==
                 line.substr(14, 7));
    }
  }
  FUZZ_CHECK(lines <= list.lines);
  FUZZ_CHECK(entries == list.entries);
  FUZZ_CHECK(lines == list.written);
  FUZZ_CHECK(list.written + list.dropped.Total() == list.lines);
  return 0;
}
