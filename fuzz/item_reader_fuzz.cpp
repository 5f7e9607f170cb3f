// The item reader and NumericValue of common/text.
//
// The first byte is a pattern of reads (bit i of it, taken in turn: 0 the
// next item, 1 the rest of the line); the rest is the data.  Invariants:
// every read succeeds exactly while the data has not ended and moves the
// position on; the throwing reads throw error 62 exactly at the end; an
// item or line holds no line end, an unquoted item no comma and no
// outer blank; the numeric value of every item is finite, and reading the
// system's own text of that value gives the value back.
#include <cmath>
#include <string>

#include "common/text/errors.h"
#include "common/text/text.h"
#include "fuzz/fuzz_support.h"

namespace {

void CheckNumber(const std::string& text) {
  const double v = keld::NumericValue(text);
  FUZZ_CHECK(std::isfinite(v));
  const double back = keld::NumericValue(keld::PlainNumberText(v, 16));
  FUZZ_CHECK(std::isfinite(back));
  FUZZ_CHECK(std::fabs(back - v) <= std::fabs(v) * 1e-14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pattern = data[0];
  keld::ItemReader reader{std::string(keld::fuzz::Bytes(data + 1, size - 1))};
  std::string text;
  for (unsigned step = 0;; ++step) {
    const bool wholeLine = (pattern >> (step % 8)) & 1;
    const bool atEnd = reader.AtEnd();
    const size_t before = reader.position;
    if (atEnd) {
      FUZZ_CHECK(!(wholeLine ? reader.NextLine(text) : reader.NextItem(text)));
      FUZZ_CHECK(text.empty());
      try {
        wholeLine ? reader.Line() : reader.Item();
        FUZZ_CHECK(!"a read past the end did not throw");
      } catch (const keld::RuntimeError& e) {
        FUZZ_CHECK(e.number == keld::kInputPastEnd);
      }
      break;
    }
    size_t first = before;
    while (first < reader.data.size() && reader.data[first] == ' ') ++first;
    const bool quoted = first < reader.data.size() && reader.data[first] == '"';
    text = wholeLine ? reader.Line() : reader.Item();
    FUZZ_CHECK(reader.position > before);
    FUZZ_CHECK(reader.position <= reader.data.size());
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos);
    if (!wholeLine && !quoted) {
      FUZZ_CHECK(text.find_first_of(",\r\n") == std::string::npos);
      FUZZ_CHECK(text.empty() || (text.front() != ' ' && text.back() != ' '));
    }
    CheckNumber(text);
  }
  return 0;
}
