// Number text of dBase fields: the parser against strtod on many decimal
// texts (it must give the very same double), and the N(w,d) writer.
#include "table/dbase/dbf_number.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace ravelink {
namespace dbf {
namespace {

TEST(DbfNumberTest, ParsesAsStrtodOnRandomDecimalTexts) {
  std::mt19937_64 rng(20261218);
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    // Integer part of 0-20 digits, fraction of 0-20 digits, some signs.
    int int_digits = static_cast<int>(rng() % 21);
    int frac_digits = static_cast<int>(rng() % 21);
    if (int_digits + frac_digits == 0) int_digits = 1;
    size_t n = 0;
    if (rng() % 4 == 0) text[n++] = '-';
    for (int d = 0; d < int_digits; ++d) text[n++] = static_cast<char>('0' + rng() % 10);
    if (frac_digits || rng() % 2) text[n++] = '.';
    for (int d = 0; d < frac_digits; ++d) text[n++] = static_cast<char>('0' + rng() % 10);
    if (rng() % 8 == 0) n += static_cast<size_t>(std::snprintf(text + n, 8, "E%d", static_cast<int>(rng() % 60) - 30));
    text[n] = '\0';
    double got = 0;
    ASSERT_EQ(ParseNumberText(text, n, &got), NumberText::kValue) << text;
    double want = std::strtod(text, nullptr);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " " << got << " " << want;
  }
}

TEST(DbfNumberTest, HardCases) {
  const char* cases[] = {
      "9007199254740993",        // 2^53 + 1: needs correct rounding
      "0.1", "0.30000000000000004", "123456789012345678901234567890",
      "1e22", "1e23", "4.9406564584124654e-324", "1.7976931348623157e308",
      "2.2250738585072011e-308", "00000000000000000000000001.5",
      "0.000000000000000000000000000001",
  };
  for (const char* t : cases) {
    double got = 0;
    ASSERT_EQ(ParseNumberText(t, strlen(t), &got), NumberText::kValue) << t;
    EXPECT_EQ(got, std::strtod(t, nullptr)) << t;
  }
  double v;
  EXPECT_EQ(ParseNumberText("1e400", 5, &v), NumberText::kJunk);
}

struct FormatCase {
  double value;
  size_t width;
  int decimals;
  const char* text;  // nullptr: does not fit
};

TEST(DbfNumberTest, FormatsRightAlignedWithDecimals) {
  const FormatCase cases[] = {
      {4321.5, 12, 2, "     4321.50"}, {-0.5, 6, 2, " -0.50"},
      {0.125, 6, 2, "  0.12"},  // the double just below 0.125 rounds down
      {0.375, 6, 2, "  0.38"},  // exact tie of a binary value: even
      {-0.001, 6, 2, "  0.00"}, // no negative zero
      {999.4, 3, 0, "999"},     {999.5, 3, 0, nullptr},
      {-99, 3, 0, "-99"},       {-100, 3, 0, nullptr},
      {1e10, 12, 2, nullptr},   {99999999.99, 11, 2, "99999999.99"},
      {12, 4, 0, "  12"},       {1e300, 20, 0, nullptr},
  };
  for (const FormatCase& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    bool ok = FormatNumberText(c.value, c.width, c.decimals, out);
    if (!c.text) {
      EXPECT_FALSE(ok) << c.value;
      EXPECT_EQ(out[0], '#');
      continue;
    }
    ASSERT_TRUE(ok) << c.value;
    EXPECT_EQ(std::string(out, c.width), c.text) << c.value;
    EXPECT_EQ(out[c.width], '#');  // nothing beyond the field
  }
}

TEST(DbfNumberTest, FormattedTextReadsBack) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v = static_cast<double>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) / 100.0;
    char out[14];
    ASSERT_TRUE(FormatNumberText(v, sizeof out, 2, out));
    double back = 0;
    ASSERT_EQ(ParseNumberText(out, sizeof out, &back), NumberText::kValue);
    EXPECT_EQ(back, v);
  }
}

}  // namespace
}  // namespace dbf
}  // namespace ravelink
