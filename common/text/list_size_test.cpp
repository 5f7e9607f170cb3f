#include "common/text/list_size.h"

#include <gtest/gtest.h>

namespace keld {
namespace {

// Each size is written in its form and reads back as a size not below
// it; the door's byte counts stop at 2147483647.
TEST(ListSize, WrittenAndReadBack) {
  struct {
    int64_t size;
    const char* text;
    int64_t value;  // what the text stands for
  } const cases[] = {
      {0, "      0", 0},
      {42, "     42", 42},
      {9999999, "9999999", 9999999},
      {10000000, "  9766K", 9766 * 1024},
      {12345678, " 12057K", 12057 * 1024},
      {12345344, " 12056K", 12056 * 1024},  // a whole kibibyte stays
      {12345345, " 12057K", 12057 * 1024},  // one byte more rounds up
      {650000000, "634766K", 634766 * 1024},
      {int64_t{999999} * 1024, "999999K", int64_t{999999} * 1024},
      {int64_t{999999} * 1024 + 1, "   977M", int64_t{977} << 20},
      {2147483647, "  2048M", int64_t{2048} << 20},
      {5000000000, "  4769M", int64_t{4769} << 20},
      {kListSizeLargest, "999999M", kListSizeLargest},
      {kListSizeLargest + 1, "999999M", kListSizeLargest},
      {-5, "      0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string text = ListSizeText(c.size);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.size >= 10000000 ? c.value : -1, LargeListSizeValue(text));
    EXPECT_EQ(std::min<int64_t>(c.value, 2147483647), ListSizeValue(text));
    EXPECT_EQ(c.size >= 10000000, ListSizeRounded(text));
    // Written again from what it reads as, a text stays as it is: a list
    // converted twice is the list converted once.
    EXPECT_EQ(text, ListSizeText(c.value));
  }
}

// Every size from 1,000 bytes to the largest in steps of one part in a
// thousand,
// with a byte above and below each: the text is 7 characters, stands for
// at most one unit more than the size and never less, and is a fixed
// point.
TEST(ListSize, EveryMagnitudeRoundTrips) {
  for (double d = 1000; d + 2 < kListSizeLargest; d *= 1.001) {
    for (int64_t size : {static_cast<int64_t>(d) - 1, static_cast<int64_t>(d),
                         static_cast<int64_t>(d) + 1}) {
      const std::string text = ListSizeText(size);
      ASSERT_EQ(7u, text.size()) << size;
      const int64_t value =
          size < 10000000 ? ListSizeValue(text) : LargeListSizeValue(text);
      const int64_t unit = size < 10000000      ? 1
                           : text.back() == 'K' ? 1024
                                                : int64_t{1} << 20;
      ASSERT_GE(value, size) << text;
      ASSERT_LT(value - size, unit) << text;
      ASSERT_EQ(text, ListSizeText(value)) << size;
    }
  }
}

// Lists written before read as before: the "#" form to the byte, a
// number as the system reads it, no number 0.
TEST(ListSizeValue, OtherTexts) {
  struct {
    const char* text;
    long value;
  } const cases[] = {
      {"   1234", 1234},
      {" #5YC1S", 10000000},
      {" #7CLZI", 12345678},
      {"#7clzi", 12345678},
      {"#AQZR7K", 650000000},
      {"#ZIK0ZJ", 2147483647},
      {"#ZZZZZZ", 2147483647},
      {"offline", 0},
      {"       ", 0},
      {"ABCDEFG", 0},
      {"-500000", 0},
      {"1E12", 2147483647},
      {"#", 0},
      {"#7CL ZI", 0},
      {"#1234567", 0},
      {"#12.5", 0},
      {"   12k ", 12288},
      {"  3m", 3 << 20},
      {"9999999M", 9999999},  // too long for the form: the number alone
      {"12 K", 12},
      {"K", 0},
      {"-12K", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, ListSizeValue(c.text)) << c.text;
}

// The door's own records keep the byte: decimal below 10,000,000, "#"
// above, both read back exactly.
TEST(ExactListSizeText, KeepsTheByte) {
  struct {
    int64_t size;
    const char* text;
  } const cases[] = {
      {0, "      0"},        {9999999, "9999999"},    {10000000, " #5YC1S"},
      {12345678, " #7CLZI"}, {2147483647, "#ZIK0ZJ"}, {5000000000, "#ZZZZZZ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, ExactListSizeText(c.size)) << c.size;
    EXPECT_EQ(std::min<int64_t>(c.size, 2147483647),
              ListSizeValue(ExactListSizeText(c.size)));
    EXPECT_FALSE(ListSizeRounded(ExactListSizeText(c.size)));
  }
}

TEST(ShownListSize, MegabytesForTheLargeForms) {
  struct {
    std::string text;
    const char* shown;
  } const cases[] = {
      {ListSizeText(12345678), " 12.3MB"},
      {ListSizeText(10000000), " 10.0MB"},
      {ListSizeText(99948000), " 99.9MB"},
      {ListSizeText(99950000), "  100MB"},
      {ListSizeText(650000000), "  650MB"},
      {ListSizeText(2147483647), " 2147MB"},
      {ListSizeText(kListSizeLargest), " 1049GB"},
      {ExactListSizeText(12345678), " 12.3MB"},
      {" #7CLZI", " 12.3MB"},
      {"#ZZZZZZ", " 2177MB"},
      {"1234567", "1234567"},
      {"offline", "offline"},
      {"#XY Z  ", "#XY Z  "},
      {"    12K", "    12K"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, ShownListSize(c.text));
}

}  // namespace
}  // namespace keld
