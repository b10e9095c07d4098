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

// ParseFieldNumber sees 16 bytes ending with the field; `before` fills the
// bytes ahead of the field (another field's bytes in a record).
bool FieldFast(const std::string& field, int decimals, double* v, char before = '7') {
  if (field.size() > 16) return false;
  uint8_t window[16];
  std::memset(window, before, sizeof window);
  std::memcpy(window + 16 - field.size(), field.data(), field.size());
  return ParseFieldNumber(window, field.size(), decimals, v);
}

bool FieldChecked(const std::string& field, int decimals, char before) {
  if (field.size() > 16) return false;
  uint8_t window[16];
  std::memset(window, before, sizeof window);
  std::memcpy(window + 16 - field.size(), field.data(), field.size());
  return CheckFieldNumber(window, MakeFieldNumberShape(field.size(), decimals));
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ParseFieldNumberTest, ReadsTheUsualTextsAsParseNumberTextDoes) {
  struct Case {
    std::string field;
    int decimals;
  };
  const Case cases[] = {
      {"      12345.67", 2}, {"          0.00", 2}, {"         -0.00", 2},
      {"    -1234.5678", 4}, {"        0.5283", 4}, {"         1", 0},
      {"   9999999", 0},     {"123456789012345", 0}, {"1234567890123.45", 2},
      {"-12345678901.234", 3}, {"   .50", 2},        {"-.5", 1},
      {"6.0", 1},          {"  30", 0},            {std::string("\0\0 -7", 5), 0},
      {"  0000012.30", 2}, {"1", 0},               {"9", 0},
      {"  125", 2},  // no point: an integer
      {"12.345678901", 9}, {"-1.2345678", 7},   {"0.12345678901234", 14},
  };
  for (const Case& c : cases) {
    double fast = 0, general = 0;
    for (char before : {'7', ' ', '-', '.', '\0'}) {
      ASSERT_TRUE(FieldFast(c.field, c.decimals, &fast, before)) << "[" << c.field << "]";
      ASSERT_EQ(ParseNumberText(c.field.data(), c.field.size(), &general), NumberText::kValue);
      EXPECT_TRUE(SameBits(fast, general)) << "[" << c.field << "] " << fast << " " << general;
    }
  }
}

TEST(ParseFieldNumberTest, LeavesEveryOtherTextToTheGeneralParser) {
  struct Case {
    const char* field;
    int decimals;
  };
  const Case cases[] = {
      {"     12.5", 2},  // the point is not at its place
      {"   1234.5", 0},  // a point in a field without decimals
      {"  1 2", 0},      {"   12  ", 0},   {"  +12", 0},  {"  --1", 0},
      {" -  1", 0},      {"   1e5", 0},    {" 1.5E+03", 0}, {"*****", 0},
      {"        ", 0},   {"     -", 0},    {"    -.", 1}, {"     .", 0},
      {"1234567890123456", 0},  // 16 digits
      {"   12,50", 2},   {"  ab", 0},      {"1-2", 0},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_FALSE(FieldFast(c.field, c.decimals, &v)) << "[" << c.field << "]";
  }
  double v = 0;
  uint8_t window[16] = {};
  EXPECT_FALSE(ParseFieldNumber(window, 0, 0, &v));
  EXPECT_FALSE(ParseFieldNumber(window, 17, 0, &v));
}

// Random fields: well-formed right-aligned numbers, which must be taken, and
// the same with random bytes changed. Whatever the fast reader takes must
// read the same through ParseNumberText, and CheckFieldNumber must say
// exactly whether it takes a text.
TEST(ParseFieldNumberTest, AgreesWithParseNumberTextOnRandomFields) {
  std::mt19937_64 rng(7);
  const char alphabet[] = " \0-+.eE*,0123456789";
  size_t taken = 0;
  for (int i = 0; i < 200000; ++i) {
    const size_t width = 1 + rng() % 16;
    const int decimals = static_cast<int>(rng() % (rng() % 4 == 0 ? 15 : 5));
    std::string field(width, ' ');
    // Right-aligned: sign, integer digits, point and `decimals` digits.
    size_t pos = width;
    const bool with_point = decimals > 0 && width > static_cast<size_t>(decimals);
    if (with_point) {
      for (int d = 0; d < decimals; ++d) field[--pos] = static_cast<char>('0' + rng() % 10);
      field[--pos] = '.';
    }
    size_t int_digits = pos == 0 ? 0 : rng() % (pos + 1);
    for (size_t d = 0; d < int_digits; ++d) field[--pos] = static_cast<char>('0' + rng() % 10);
    if (pos > 0 && rng() % 4 == 0) field[--pos] = '-';
    const size_t digit_count = int_digits + (with_point ? decimals : 0);
    const bool well_formed = digit_count > 0 && digit_count <= 15 && (with_point || decimals == 0);
    const bool mutated = rng() % 3 == 0;
    if (mutated) {
      for (int m = 1 + static_cast<int>(rng() % 2); m > 0; --m) {
        field[rng() % width] = alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    char before = alphabet[rng() % (sizeof alphabet - 1)];
    double fast = 0, general = 0;
    const bool took = FieldFast(field, decimals, &fast, before);
    ASSERT_EQ(FieldChecked(field, decimals, before), took) << "[" << field << "]";
    if (well_formed && !mutated) {
      ASSERT_TRUE(took) << "[" << field << "] with " << decimals;
    }
    if (!took) continue;
    ++taken;
    ASSERT_EQ(ParseNumberText(field.data(), field.size(), &general), NumberText::kValue)
        << "[" << field << "] with " << decimals;
    ASSERT_TRUE(SameBits(fast, general)) << "[" << field << "] " << fast << " " << general;
  }
  EXPECT_GT(taken, 50000u);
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
