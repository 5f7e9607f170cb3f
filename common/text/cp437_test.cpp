// The code page 437 table: the characters of its bytes as UTF-8 and as
// code points, and the upper half read back from UTF-8.
#include "common/text/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace keld {
namespace {

TEST(Cp437Test, TableSamples) {
  EXPECT_STREQ(" ", Cp437ToUtf8(0));
  EXPECT_STREQ("☺", Cp437ToUtf8(1));
  EXPECT_STREQ("A", Cp437ToUtf8('A'));
  EXPECT_STREQ("⌂", Cp437ToUtf8(127));
  EXPECT_STREQ("Ç", Cp437ToUtf8(0x80));
  EXPECT_STREQ("é", Cp437ToUtf8(0x82));
  EXPECT_STREQ("│", Cp437ToUtf8(0xB3));
  EXPECT_STREQ("╬", Cp437ToUtf8(0xCE));
  EXPECT_STREQ("█", Cp437ToUtf8(0xDB));
  EXPECT_STREQ("ß", Cp437ToUtf8(0xE1));
  EXPECT_STREQ("■", Cp437ToUtf8(0xFE));
  EXPECT_STREQ("\xC2\xA0", Cp437ToUtf8(0xFF));
}

TEST(Cp437Test, UpperHalfMapsBack) {
  for (int b = 128; b < 256; ++b) {
    uint8_t ch = 0;
    EXPECT_TRUE(Cp437FromUtf8(Cp437ToUtf8(static_cast<uint8_t>(b)), ch)) << b;
    EXPECT_EQ(b, ch);
  }
  uint8_t ch = 0;
  EXPECT_FALSE(Cp437FromUtf8("€", ch));
  EXPECT_FALSE(Cp437FromUtf8("☺", ch));  // control glyphs do not type controls
}

TEST(Cp437Test, CodePoints) {
  EXPECT_EQ(U'A', Cp437ToUnicode('A'));
  EXPECT_EQ(static_cast<char32_t>(0x2502), Cp437ToUnicode(179));
  EXPECT_EQ(static_cast<char32_t>(0x221A), Cp437ToUnicode(251));
  EXPECT_EQ(static_cast<char32_t>(0x00C7), Cp437ToUnicode(128));
  EXPECT_EQ(static_cast<char32_t>(0x263A), Cp437ToUnicode(1));
  EXPECT_EQ(static_cast<char32_t>(0x00A0), Cp437ToUnicode(255));
}

}  // namespace
}  // namespace keld
