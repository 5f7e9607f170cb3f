/*
 * Checks the size column at its edges: where decimal digits give way to the marked form, where the
 * byte count is capped, and where megabytes lose their decimal. The expected texts are written out
 * in full, so a change in padding or digit order shows up as well.
 */
#include "common/text/list_size.h"

#include <gtest/gtest.h>

namespace keld {
namespace {

// Every size a list can hold reads back as itself; the door's byte
// counts stop at 2147483647.
TEST(ListSize, WrittenAndReadBack) {
  // 9999999 and 10000000 lie on either side of the change of form. 2147483648 still gets its own
  // text but reads back one lower, because only the reading is capped at 2147483647.
  struct {
    int64_t size;
    const char* text;
    long value;
  } const cases[] = {
      {0, "      0", 0},
      {42, "     42", 42},
      {9999999, "9999999", 9999999},
      {10000000, " #5YC1S", 10000000},
      {12345678, " #7CLZI", 12345678},
      {650000000, "#AQZR7K", 650000000},
      {2147483647, "#ZIK0ZJ", 2147483647},
      {2147483648, "#ZIK0ZK", 2147483647},
      {kListSizeLargest, "#ZZZZZZ", 2147483647},
      {5000000000, "#ZZZZZZ", 2147483647},
      {-5, "      0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(c.text, ListSizeText(c.size));
    EXPECT_EQ(c.value, ListSizeValue(c.text));
  }
}

// Old lists read as before: a number as the system reads it, no number 0.
TEST(ListSizeValue, OtherTexts) {
  // The broken "#" texts fail for different reasons: no digit, an inner blank, seven digits, a
  // point. Each then goes to NumericValue, which stops at the "#" and gives 0.
  struct {
    const char* text;
    long value;
  } const cases[] = {
      {"   1234", 1234},    {"offline", 0}, {"       ", 0},
      {"ABCDEFG", 0},       {"-500000", 0}, {"1E12", 2147483647},
      {"#7clzi", 12345678}, {"#", 0},       {"#7CL ZI", 0},
      {"#1234567", 0},      {"#12.5", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, ListSizeValue(c.text)) << c.text;
}

// The "#XY Z  " case shows that a malformed marked text passes through with its blanks intact.
TEST(ShownListSize, MegabytesForTheMarkedForm) {
  EXPECT_EQ("12.3 MB", ShownListSize(ListSizeText(12345678)));
  EXPECT_EQ("10.0 MB", ShownListSize(ListSizeText(10000000)));
  EXPECT_EQ("99.9 MB", ShownListSize(ListSizeText(99949999)));
  EXPECT_EQ(" 100 MB", ShownListSize(ListSizeText(99950000)));
  EXPECT_EQ(" 650 MB", ShownListSize(ListSizeText(650000000)));
  EXPECT_EQ("2177 MB", ShownListSize(ListSizeText(kListSizeLargest)));
  EXPECT_EQ("1234567", ShownListSize("1234567"));
  EXPECT_EQ("offline", ShownListSize("offline"));
  EXPECT_EQ("#XY Z  ", ShownListSize("#XY Z  "));
}

}  // namespace
}  // namespace keld
