// Tests of the GBK byte rules: characters, cuts and the multibyte order.
#include "common/gbk.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelink {
namespace {

TEST(GbkCharacterTest, ALeadByteTakesTheNextByteUnlessItIsMissingOrNul) {
  const struct {
    std::string text;
    size_t at;
    size_t length;
    bool cut;
  } cases[] = {
      {"\xb0\xa1", 0, 2, false},
      {"\x81@", 0, 2, false},  // any non-NUL trail byte, ASCII included
      {"\xfe\xfe", 0, 2, false},
      {"\x80", 0, 1, false},  // 0x80 and 0xFF are single bytes
      {"\xff\x40", 0, 1, false},
      {"a\xb0", 1, 1, true},  // half a character at the end
      {std::string("\xb0\0", 2), 0, 1, true},
      {"ab", 0, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkCharacterLength(c.text, c.at), c.length) << c.text;
    EXPECT_EQ(IsCutGbkCharacter(c.text, c.at), c.cut) << c.text;
  }
}

struct OrderCase {
  std::string a, b;
  int sign;  // of CompareGbk(a, b)
};

TEST(CompareGbkTest, DoubleByteCharactersCompareAsOneValue) {
  const OrderCase cases[] = {
      {"0101", "0102", -1},
      {"0102", "A1", -1},
      {"A1", "\xc6\xe4\xcb\xfc", -1},
      {"Z", "\xb0\xa1", -1},  // a Chinese character after Latin
      {"A", "AB", -1},        // prefix first
      {"AB", "A", 1},
      {"", "A", -1},
      {"", "", 0},
      {"\xb0\xa1", "\xb0\xa2", -1},
      {"\xb0\xff", "\xb1\x40", -1},  // first byte decides before second
      {"\x80", "\x81\x40", -1},      // 0x80 is a single byte
      {"\xff", "\x81\x40", -1},      // 0xFF is a single byte: 255 < 0x8140
      {"\xfe\x40", "\xff", 1},
      {"A\x81", "A", 0},  // a lead byte at the end ends the name
      {"A\x81", "A\x81\x40", -1},
      {std::string("A\0B", 3), "A", 0},  // a NUL ends the name
      {std::string("\x81\0", 2), "", 0},
      // Lead byte + '@' (0x40) is one character, above any single byte.
      {"\x81@", "\x7f", 1},
  };
  for (const OrderCase& c : cases) {
    int order = CompareGbk(c.a, c.b);
    int sign = (order > 0) - (order < 0);
    EXPECT_EQ(sign, c.sign) << "[" << c.a << "] vs [" << c.b << "]";
    int reverse = CompareGbk(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
  }
}

}  // namespace
}  // namespace ravelink
