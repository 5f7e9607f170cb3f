#include "common/text/list_size.h"

#include <cmath>
#include <cstdio>

#include "common/text/text.h"

namespace keld {

namespace {

constexpr int64_t kPlainLimit = 10000000;  // 7 decimal digits
constexpr int64_t kUnitLimit = 999999;     // 6 digits and the unit letter
constexpr long kLargestCount = 2147483647L;
constexpr int64_t kMarkedLargest = 2176782335;  // "#ZZZZZZ"
constexpr char kMarker = '#';

int Base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// The value of a "#" form, -1 when the text is none: "#", one to six
// base-36 digits, nothing else but the blanks around it.
int64_t MarkedValue(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.size() > 7 || trimmed[0] != kMarker)
    return -1;
  int64_t value = 0;
  for (size_t i = 1; i < trimmed.size(); ++i) {
    const int digit = Base36Digit(trimmed[i]);
    if (digit < 0) return -1;
    value = value * 36 + digit;
  }
  return value;
}

// The value of a "K" or "M" form, -1 when the text is none: one to six
// decimal digits and the unit letter (either case), nothing else but the
// blanks around it.
int64_t UnitValue(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.size() > 7) return -1;
  const char unit = trimmed.back();
  int shift = 0;
  if (unit == 'K' || unit == 'k') {
    shift = 10;
  } else if (unit == 'M' || unit == 'm') {
    shift = 20;
  } else {
    return -1;
  }
  int64_t value = 0;
  for (size_t i = 0; i + 1 < trimmed.size(); ++i) {
    if (trimmed[i] < '0' || trimmed[i] > '9') return -1;
    value = value * 10 + (trimmed[i] - '0');
  }
  return value << shift;
}

std::string RightAligned7(const std::string& text) {
  return text.size() >= 7 ? text : std::string(7 - text.size(), ' ') + text;
}

}  // namespace

std::string ListSizeText(int64_t size) {
  if (size < 0) size = 0;
  if (size > kListSizeLargest) size = kListSizeLargest;
  if (size < kPlainLimit) return RightAligned7(std::to_string(size));
  const int64_t kibibytes = (size + 1023) >> 10;
  if (kibibytes <= kUnitLimit)
    return RightAligned7(std::to_string(kibibytes) + "K");
  return RightAligned7(std::to_string((size + (1 << 20) - 1) >> 20) + "M");
}

int64_t LargeListSizeValue(std::string_view text) {
  const std::string trimmed = TrimText(text);
  const int64_t unit = UnitValue(trimmed);
  return unit >= 0 ? unit : MarkedValue(trimmed);
}

bool ListSizeRounded(std::string_view text) {
  return UnitValue(TrimText(text)) >= 0;
}

long ListSizeValue(std::string_view text) {
  const int64_t large = LargeListSizeValue(text);
  if (large >= 0)
    return large > kLargestCount ? kLargestCount : static_cast<long>(large);
  const double value = NumericValue(text);
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 2147483647.0) return kLargestCount;
  return static_cast<long>(std::nearbyint(value));
}

std::string ExactListSizeText(int64_t size) {
  if (size < 0) size = 0;
  if (size > kMarkedLargest) size = kMarkedLargest;
  if (size < kPlainLimit) return RightAligned7(std::to_string(size));
  std::string text;
  for (; size > 0; size /= 36)
    text.insert(text.begin(),
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[size % 36]);
  return RightAligned7(kMarker + text);
}

std::string ShownListSize(std::string_view text) {
  const std::string trimmed = TrimText(text);
  int64_t bytes = UnitValue(trimmed);
  // A small size of a hand-made list ("12K") reads as it stands.
  if (bytes >= 0 && bytes < kPlainLimit) return std::string(text);
  if (bytes < 0) bytes = MarkedValue(trimmed);
  if (bytes < 0) return std::string(text);
  // Tenths of a megabyte while they fit the column, whole ones above, and
  // whole gigabytes above those; the column's first place stays blank, so
  // a size never runs into the tag letter before it.
  const int64_t tenths = (bytes + 50000) / 100000;
  const int64_t megabytes = (bytes + 500000) / 1000000;
  char shown[48];
  if (tenths < 1000) {
    std::snprintf(shown, sizeof shown, "%3lld.%lldMB",
                  static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
  } else if (megabytes < 10000) {
    std::snprintf(shown, sizeof shown, "%5lldMB",
                  static_cast<long long>(megabytes));
  } else {
    std::snprintf(shown, sizeof shown, "%5lldGB",
                  static_cast<long long>((bytes + 500000000) / 1000000000));
  }
  return shown;
}

}  // namespace keld
