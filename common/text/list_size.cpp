/*
 * Writes a byte count into a seven-character column, reads it back and turns it into megabytes for
 * display. Both readers try MarkedValue first and treat its -1 as "not a marked size", then fall
 * back to a plain number or to the unchanged text.
 */
#include "common/text/list_size.h"

#include <cmath>
#include <cstdio>

#include "common/text/text.h"

namespace keld {

namespace {

constexpr int64_t kPlainLimit = 10000000;  // 7 decimal digits
constexpr long kLargestCount = 2147483647L;
constexpr char kMarker = '#';

int Base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// The value of a "#" form, -1 when the text is none: "#", one to six
// base-36 digits, nothing else but the blanks around it.
int64_t MarkedValue(std::string_view text) {
  // Seven characters are the marker and six digits, at most 36^6 - 1, so the sum below cannot
  // overflow.
  const std::string trimmed = TrimText(text);
  if (trimmed.size() < 2 || trimmed.size() > 7 || trimmed[0] != kMarker)
    return -1;
  int64_t value = 0;
  for (size_t i = 1; i < trimmed.size(); ++i) {
    const int digit = Base36Digit(trimmed[i]);
    if (digit < 0) return -1;
    // For "#10" the value goes 0, 1, 36.
    value = value * 36 + digit;
  }
  return value;
}

}  // namespace

std::string ListSizeText(int64_t size) {
  if (size < 0) size = 0;
  if (size > kListSizeLargest) size = kListSizeLargest;
  std::string text;
  if (size < kPlainLimit) {
    text = std::to_string(size);
  } else {
    // The lowest digit comes out first, so each one goes in front. Size is at least 10,000,000
    // here, so the loop runs.
    for (; size > 0; size /= 36)
      text.insert(text.begin(),
                  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[size % 36]);
    text.insert(text.begin(), kMarker);
  }
  // Both forms have at most 7 characters thanks to the limits above; a longer one would wrap this
  // unsigned subtraction.
  return std::string(7 - text.size(), ' ') + text;
}

long ListSizeValue(std::string_view text) {
  const int64_t marked = MarkedValue(text);
  if (marked >= 0)
    return marked > kLargestCount ? kLargestCount : static_cast<long>(marked);
  const double value = NumericValue(text);
  if (std::isnan(value) || value <= 0) return 0;
  // Checked before the cast, since `long` may have only 32 bits.
  if (value >= 2147483647.0) return kLargestCount;
  return static_cast<long>(std::nearbyint(value));
}

std::string ShownListSize(std::string_view text) {
  const int64_t marked = MarkedValue(text);
  if (marked < 0) return std::string(text);
  // Tenths of a megabyte while they fit the column, whole ones above.
  const int64_t tenths = (marked + 50000) / 100000;
  char shown[48];
  // 99,949,999 gives 999 tenths, "99.9 MB"; 99,950,000 gives 1000 and moves to " 100 MB". Both
  // formats fill 7 characters.
  if (tenths < 1000) {
    std::snprintf(shown, sizeof shown, "%2lld.%lld MB",
                  static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
  } else {
    std::snprintf(shown, sizeof shown, "%4lld MB",
                  static_cast<long long>((marked + 500000) / 1000000));
  }
  return shown;
}

}  // namespace keld
