// lstfix's line conversion over a whole list (CleanListData).
//
// Invariants: the output is whole CR LF lines without other line ends;
// no more lines come out than went in; an entry line has its name
// without lower-case letters and blanks after the size and the date
// columns (22-23, 32-33), also when the entry was broken, and a size
// column that is blank or a size the tools write again as it stands
// (every tool reads what every tool writes); a continuation
// line is 33 blanks and text, at most 79 columns; every input line is
// written or counted among the dropped ones.
#include <string>

#include "common/text/list_size.h"
#include "common/text/text.h"
#include "fuzz/fuzz_support.h"
#include "tools/lstfix/lstfix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keld::CleanedList list =
      keld::CleanListData(keld::fuzz::Bytes(data, size), "FILES.BBS");
  FUZZ_CHECK(list.data.empty() ||
             list.data.compare(list.data.size() - 2, 2, "\r\n") == 0);
  size_t lines = 0;
  for (size_t at = 0; at < list.data.size();) {
    const size_t end = list.data.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string line = list.data.substr(at, end - at);
    at = end + 2;
    ++lines;
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    // An entry without a name (a broken line) starts with blanks too.
    if (line.compare(0, 33, std::string(33, ' ')) == 0) {
      FUZZ_CHECK(line.size() <= 79);
      continue;
    }
    FUZZ_CHECK(line.size() >= 33);
    FUZZ_CHECK(keld::UpperCase(line.substr(0, 12)) == line.substr(0, 12));
    for (size_t col : {22, 23, 32, 33}) FUZZ_CHECK(line[col - 1] == ' ');
    const std::string size = line.substr(14, 7);
    if (size != std::string(7, ' ')) {
      const int64_t large = keld::LargeListSizeValue(size);
      FUZZ_CHECK(keld::ListSizeText(
                     large >= 0 ? large : keld::ListSizeValue(size)) == size);
    }
  }
  FUZZ_CHECK(lines == list.entries);
  FUZZ_CHECK(list.entries <= list.lines);
  FUZZ_CHECK(list.entries + list.dropped.Total() == list.lines);
  FUZZ_CHECK(list.fileEntries <= list.entries);
  return 0;
}
