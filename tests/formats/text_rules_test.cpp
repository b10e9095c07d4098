// Tests of the shared text rules: trimming, leading numbers, digits and
// fixed-decimal formatting with halves away from zero.
#include "common/trim.h"
#include "formats/text_rules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ravelink {
namespace {

// A heap copy of exactly `text`'s bytes with no terminator, so reading one
// byte past it is caught by AddressSanitizer.
std::unique_ptr<uint8_t[]> ExactBytes(const std::string& text) {
  auto bytes = std::make_unique<uint8_t[]>(text.size());
  std::memcpy(bytes.get(), text.data(), text.size());
  return bytes;
}

struct IntegerCase {
  std::string text;
  int32_t value;
};

TEST(LeadingIntegerTest, ReadsTheIntegerATextBeginsWith) {
  const IntegerCase cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  42x", 42},
      {"\t\n\v\f\r 7", 7},
      {"+7", 7},
      {"-13", -13},
      {"-0012", -12},
      {"- 5", 0},
      {"+-5", 0},
      {"12.9", 12},
      {"-12.9", -12},
      {"0x1A", 0},
      {"1e3", 1},
      {"\xa3\xb1", 0},  // full-width digit one
      {"\xa1\xa1"
       "5",
       0},  // full-width space is not skipped
      {"2147483647", 2147483647},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"-99999999999999999999999", INT32_MIN},
      {"00000000000000000000012", 12},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(LeadingInteger(c.text), c.value) << "[" << c.text << "]";
  }
}

TEST(LeadingIntegerTest, FieldStopsAtNulAndAtItsLimit) {
  // The field holds "123" and the next field "456" with no NUL between.
  auto bytes = ExactBytes("123456");
  EXPECT_EQ(LeadingInteger(bytes.get(), 3), 123);
  EXPECT_EQ(LeadingInteger(bytes.get(), 6), 123456);
  const uint8_t with_nul[] = {'1', '2', 0, '3', '4'};
  EXPECT_EQ(LeadingInteger(with_nul, sizeof(with_nul)), 12);
  auto spaces = ExactBytes("    ");
  EXPECT_EQ(LeadingInteger(spaces.get(), 4), 0);
}

struct DecimalCase {
  std::string text;
  double value;
};

TEST(LeadingDecimalTest, ReadsTheNumberATextBeginsWith) {
  const DecimalCase cases[] = {
      {"", 0.0},
      {"abc", 0.0},
      {"12.34", 12.34},
      {"  -1.5e2x", -150.0},
      {"+3", 3.0},
      {"1E3", 1000.0},
      {"1.5e-3", 0.0015},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1e-x", 1.0},
      {".5", 0.5},
      {"5.", 5.0},
      {".", 0.0},
      {"-.e5", 0.0},
      {"+.5e3", 500.0},
      {"123.9", 123.9},
      {"inf", 0.0},
      {"nan", 0.0},
      {"0x10", 0.0},
      {"1,5", 1.0},
      {"00000000000000000000001.5", 1.5},
      {"0.1000000000000000055511151231257827", 0.1},
      {"1e-400", 0.0},
      {"0.000e999999999999", 0.0},
      {"-91230000000000000000.00", -9.123e19},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(LeadingDecimal(c.text), c.value) << "[" << c.text << "]";
  }
  // Subnormals and the edges of the range, as strtod reads them.
  for (const char* edge : {"1e-320", "2.4703282292062328e-324", "2e-324", "-4.9e-324",
                           "1.7976931348623157e308", "1.7976931348623159e308", "-1.8e308"}) {
    EXPECT_EQ(LeadingDecimal(edge), std::strtod(edge, nullptr)) << edge;
  }
  EXPECT_EQ(LeadingDecimal("1e400"), HUGE_VAL);
  EXPECT_EQ(LeadingDecimal("-1e400"), -HUGE_VAL);
  EXPECT_EQ(LeadingDecimal("12345678901234567890e99999"), HUGE_VAL);
  EXPECT_EQ(LeadingDecimal("0.0000001e-99999"), 0.0);
  EXPECT_TRUE(std::signbit(LeadingDecimal("-0")));
}

TEST(LeadingDecimalTest, FieldStopsAtNulAndAtItsLimit) {
  // THIS_READ_11 "1111111111" directly followed by THIS_READ_13 "2222".
  auto bytes = ExactBytes("11111111112222");
  EXPECT_EQ(LeadingDecimal(bytes.get(), 10), 1111111111.0);
  // An exponent that would continue past the field is not read.
  auto cut_exponent = ExactBytes("1.5e3");
  EXPECT_EQ(LeadingDecimal(cut_exponent.get(), 4), 1.5);
  EXPECT_EQ(LeadingDecimal(cut_exponent.get(), 5), 1500.0);
  const uint8_t with_nul[] = {'1', '2', '.', '5', 0, '9', '9'};
  EXPECT_EQ(LeadingDecimal(with_nul, sizeof(with_nul)), 12.5);
}

// Agrees with strtod in the "C" locale on random decimal texts.
TEST(LeadingDecimalTest, AgreesWithStrtodOnRandomTexts) {
  std::mt19937 rng(619);
  // No x: strtod would read hexadecimal, which is not a number here.
  const char alphabet[] = "0123456789012345678901234567890123456789.eE+- z";
  for (int i = 0; i < 12000; ++i) {
    std::string text;
    int length = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < length; ++k) {
      text.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
    }
    double expected = std::strtod(text.c_str(), nullptr);
    double got = LeadingDecimal(text);
    if (std::isnan(expected)) continue;
    EXPECT_EQ(got, expected) << "[" << text << "]";
    EXPECT_EQ(std::signbit(got), std::signbit(expected)) << "[" << text << "]";
  }
}

// Under a locale whose decimal point is a comma, strtod and printf change;
// these rules must not. Uses an installed German locale, or compiles one
// into a temporary directory with localedef.
TEST(TextRulesTest, DoNotDependOnTheCLocale) {
  testing_support::TempDir dir;
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (set == nullptr && testing_support::RunCommand("localedef -i de_DE -f UTF-8 " + dir.path() +
                                                    "/de_DE.UTF-8 >/dev/null 2>&1") == 0) {
    setenv("LOCPATH", dir.path().c_str(), 1);
    set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  if (set == nullptr) GTEST_SKIP() << "no locale with a decimal comma";
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale has no comma";
  EXPECT_EQ(LeadingDecimal("12.5"), 12.5);
  EXPECT_EQ(LeadingDecimal("12,5"), 12.0);
  EXPECT_EQ(FormatFixed(2.5, 1), "2.5");
  EXPECT_EQ(FormatFixed(1234.5, 2), "1234.50");
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
}

TEST(DigitsTest, KeepsOnlyAsciiDigitsInOrder) {
  EXPECT_EQ(Digits("AB-12X3"), "123");
  EXPECT_EQ(Digits(""), "");
  EXPECT_EQ(Digits("abc"), "");
  EXPECT_EQ(Digits("\xa3\xb1\xa3\xb2"
                   "7"),
            "7");  // full-width digits dropped
  EXPECT_EQ(Digits(" 0 0 1 "), "001");
}

struct FixedCase {
  double value;
  int decimals;
  std::string text;
};

TEST(FormatFixedTest, RoundsHalvesAwayFromZeroOn17Digits) {
  const FixedCase cases[] = {
      {2.5, 0, "3"},       // printf: "2"
      {0.125, 2, "0.13"},  // printf: "0.12"
      {1.115, 2, "1.12"},  // printf: "1.11"
      {-2.5, 0, "-3"},
      {-0.125, 2, "-0.13"},
      {0.5, 0, "1"},
      {1.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.5, 0, "-1"},
      {9.995, 2, "9.99"},   // expansion 9.9949999999999992
      {1.005, 2, "1.00"},   // expansion 1.0049999999999999
      {99.95, 1, "100.0"},  // rounding carries into a new digit
      {999999.5, 0, "1000000"},
      {0.00005, 4, "0.0001"},
      {0.05, 1, "0.1"},  // the first kept place is below the expansion
      {0.004, 2, "0.00"},
      {-0.004, 2, "-0.00"},  // the sign stays, as printf writes it
      {-0.0, 2, "-0.00"},
      {0.0, 0, "0"},
      {0.0, 4, "0.0000"},
      {10.0, 1, "10.0"},
      {1234567.891, 2, "1234567.89"},
      {0.52345, 4, "0.5234"},  // expansion 0.52344999999999997
      {-9.123e19, 2, "-91230000000000000000.00"},
      {-9.123e19, 0, "-91230000000000000000"},
      {1e22, 0, "10000000000000000000000"},
      {5e-324, 4, "0.0000"},
      {-5e-324, 4, "-0.0000"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
  }
}

TEST(FormatFixedTest, LargestValuesFitTheBuffer) {
  std::string text = FormatFixed(-1.7976931348623157e308, 4);
  EXPECT_EQ(text.size(), 1 + 309 + 5u);
  EXPECT_LE(text.size(), kMaxFixedTextLength);
  EXPECT_EQ(text.substr(0, 18), "-17976931348623157");
  EXPECT_EQ(text.substr(text.size() - 5), ".0000");
  EXPECT_EQ(FormatFixed(HUGE_VAL, 2), "inf");
  EXPECT_EQ(FormatFixed(-HUGE_VAL, 2), "-inf");
  EXPECT_EQ(FormatFixed(std::nan(""), 2), "nan");
}

// Cases made by tests/fixtures/formats/make_fixtures.py with Python's
// decimal module: the 17-digit expansion rounded half up.
TEST(FormatFixedTest, AgreesWithTheDecimalOracle) {
  std::ifstream in(RAVELINK_FIXTURES_DIR "/formats/fixed_decimal_cases.txt");
  ASSERT_TRUE(in) << "missing fixture";
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string hex;
    int decimals = 0;
    std::string expected;
    fields >> hex >> decimals >> expected;
    double value = std::strtod(hex.c_str(), nullptr);
    ASSERT_EQ(FormatFixed(value, decimals), expected) << line;
    ++count;
  }
  EXPECT_GT(count, 1000);
}

std::string Exact(double value, int decimals) {
  char text[kMaxFixedTextLength + 1];
  size_t length = FormatFixedExact(value, decimals, text);
  EXPECT_EQ(text[length], '\0');
  return std::string(text, length);
}

TEST(FormatFixedTest, ExactPathAgreesWithTheDecimalOracle) {
  std::ifstream in(RAVELINK_FIXTURES_DIR "/formats/fixed_decimal_cases.txt");
  ASSERT_TRUE(in) << "missing fixture";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string hex;
    int decimals = 0;
    std::string expected;
    fields >> hex >> decimals >> expected;
    ASSERT_EQ(Exact(std::strtod(hex.c_str(), nullptr), decimals), expected) << line;
  }
}

// FormatFixed rounds the shortest round-trip text where that is known to
// give the same result as the 17-digit expansion. Compare the two on values
// of every kind, each with every number of decimals: random bit patterns
// (all magnitudes), decimal-like values of up to 17 digits, exact halves
// at each rounding place and their neighbours a few ulps away, values close
// to powers of ten, and the special values.
TEST(FormatFixedTest, FastPathMatchesTheExactPath) {
  std::mt19937_64 rng(20261218);
  std::vector<double> values = {0.0,       -0.0,     -9.123e19, 9.123e19, 5e-324,  -5e-324,
                                2.2250738585072014e-308,      1.7976931348623157e308,
                                0.5,       2.5,      0.125,     1.115,    1.005,   9.995,
                                0.05,      0.00005,  0.00015,   999999.5, 99.95,   0.52345,
                                1e15,      1e16,     1e17,      123456789012.3456,
                                9007199254740993.0,  4503599627370495.5};
  auto pow10 = [](int k) { return std::pow(10.0, k); };
  std::uniform_int_distribution<int> places(0, 17);
  for (int i = 0; i < 12000; ++i) {
    // Any finite double (fewer: most are huge and all take the exact path).
    if (i % 4 == 0) {
      uint64_t bits = rng();
      double any;
      std::memcpy(&any, &bits, sizeof any);
      if (std::isfinite(any)) values.push_back(any);
    }
    // A decimal-like value: up to 17 digits with 0 to 8 decimals.
    int digits = 1 + places(rng) % 17;
    uint64_t mantissa = rng() % static_cast<uint64_t>(pow10(digits));
    values.push_back(static_cast<double>(mantissa) / pow10(places(rng) % 9));
    // A half at the rounding place of 0 to 4 decimals, at magnitudes up to
    // 10^13, and its neighbours.
    int decimals = static_cast<int>(rng() % 5);
    uint64_t units = rng() % static_cast<uint64_t>(pow10(1 + places(rng) % 14));
    double half = (static_cast<double>(units) * 10 + 5) / pow10(decimals + 1);
    values.push_back(half);
    double up = half, down = half;
    for (int step = 0; step < 3; ++step) {
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, 0.0);
      values.push_back(up);
      values.push_back(down);
    }
    // Near a power of ten, from either side.
    double power = pow10(static_cast<int>(rng() % 40) - 12);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, HUGE_VAL));
    // Log-uniform magnitudes with full 17-digit mantissas.
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90));
  }
  size_t mismatches = 0;
  for (double magnitude : values) {
    for (double value : {magnitude, -magnitude}) {
      for (int decimals = 0; decimals <= 4; ++decimals) {
        char fast[kMaxFixedTextLength + 1];
        char exact[kMaxFixedTextLength + 1];
        size_t fast_length = FormatFixed(value, decimals, fast);
        size_t exact_length = FormatFixedExact(value, decimals, exact);
        bool same = fast_length == exact_length && std::memcmp(fast, exact, fast_length + 1) == 0;
        if (!same && ++mismatches <= 10) {
          ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " (" << value
                        << ") with " << decimals << ": " << fast << " vs " << exact;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(WriteFixedFieldTest, PadsShortTextAndCutsLongTextToTheField) {
  uint8_t buf[14];
  std::memset(buf, 0xEE, sizeof(buf));
  WriteFixedField(buf + 1, 12, 2.5, 2);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 12),
            std::string("2.50\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(buf[13], 0xEE);

  std::memset(buf, 0xEE, sizeof(buf));
  WriteFixedField(buf + 1, 12, -9.123e19, 2);  // the pseudo-null
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 12), "-91230000000");
  EXPECT_EQ(buf[13], 0xEE);  // the byte after the field is the layout's

  std::memset(buf, 0xEE, sizeof(buf));
  WriteFixedField(buf + 1, 4, 10.0, 1);  // exactly fills
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 4), "10.0");
  EXPECT_EQ(buf[5], 0xEE);
}

TEST(WriteTextFieldTest, CutsAtTheFieldEvenInsideADoubleByteCharacter) {
  uint8_t buf[5];
  std::memset(buf, 0xEE, sizeof(buf));
  WriteTextField(buf, 4, "ab\xd5\xc5\xc8\xfd");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ab\xd5\xc5");
  EXPECT_EQ(buf[4], 0xEE);
  WriteTextField(buf, 4, "a\xd5\xc5\xc8\xfd");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "a\xd5\xc5\xc8");
  WriteTextField(buf, 4, "");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace ravelink
