// Whether a number fits its formatted-number field of the consumer record:
// every character before the point must be kept, so the cut to the field
// may drop decimals only (the layout's fixed width) and never a digit of
// the integer part; the pseudo-null goes in as its text cut to the field.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formats/consumer_record.h"
#include "formats/text_rules.h"

namespace ravelink {
namespace consumer_record {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FitCase {
  double value;
  int decimals;
  size_t length;
  bool fits;
};

TEST(FixedIntegerFitsTest, KeepsEveryCharacterBeforeThePoint) {
  const FitCase cases[] = {
      {999999999999.0, 2, 12, true},  // "999999999999.00": the decimals go
      {1e12, 2, 12, false},           // thirteen digits
      {-99999999999.0, 2, 12, true},  // the sign is one of the twelve
      {-999999999999.0, 2, 12, false},
      {1e15, 2, 12, false},
      {123456789.0, 2, 9, true},
      {123456789012345678.0, 2, 9, false},
      {1234567.891, 2, 9, true},  // "1234567.8" in the slot: decimals only
      // Rounding can carry into a new digit before the point.
      {999999999999.994, 2, 12, true},
      {999999999999.996, 2, 12, false},
      {9999.49, 0, 4, true},
      {9999.5, 0, 4, false},   // halves away from zero: 10000
      {9999.95, 1, 4, false},  // 10000.0
      {-9999.5, 0, 5, false},  // -10000
      {-0.004, 2, 2, true},    // "-0.00": "-0"
      {-0.004, 2, 1, false},
      {0.0, 4, 1, true},
      {5e-324, 0, 1, true},
      // Beyond the fast comparisons: the text decides.
      {9e21, 0, 22, true},
      {1e22, 0, 22, false},
      {1e25, 0, 30, true},  // "10000000000000000905969664"
      {1e300, 4, 12, false},
      {1.7976931348623157e308, 0, 400, true},
      {kInf, 2, 12, false},
      {-kInf, 2, 400, false},
      {kNaN, 0, 400, false},
      {0.0, 0, 0, false},
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(FixedIntegerFits(c.value, c.decimals, c.length), c.fits)
        << c.value << " %." << c.decimals << "f in " << c.length;
  }
}

// The comparisons that spare most values their text (in FixedIntegerFits
// and in its inline FixedIntegerFitsQuickly) must agree with the text:
// values around every power of ten and one below it, both signs, at every
// field length and number of decimals the record uses.
TEST(FixedIntegerFitsTest, AgreesWithTheTextAroundEveryPowerOfTen) {
  for (int e = 0; e <= 22; ++e) {
    const double p = std::pow(10.0, e);
    for (double base : {p, p - 1}) {
      for (double delta : {-0.51, -0.5, -0.05, -0.005, -0.00005, 0.0, 0.00005, 0.5}) {
        for (double sign : {1.0, -1.0}) {
          const double value = sign * (base + delta);
          for (int decimals : {0, 1, 2, 4}) {
            const std::string text = FormatFixed(value, decimals);
            const size_t integer =
                text.find('.') == std::string::npos ? text.size() : text.find('.');
            for (size_t length = 1; length <= 24; ++length) {
              EXPECT_EQ(FixedIntegerFits(value, decimals, length), integer <= length)
                  << text << " in " << length;
              EXPECT_EQ(FixedIntegerFitsQuickly(value, decimals, length), integer <= length)
                  << text << " in " << length << ", quickly";
            }
          }
        }
      }
    }
  }
}

TEST(NumberFitsTest, ThePseudoNullFitsEveryField) {
  for (size_t length : {1u, 4u, 9u, 10u, 12u}) {
    EXPECT_TRUE(NumberFits(kPseudoNull, 2, length)) << length;
    EXPECT_FALSE(NumberFits(2 * kPseudoNull, 2, length)) << length;
  }
  EXPECT_TRUE(LastReadFits(kPseudoNull));
  EXPECT_TRUE(OweTotalFits(kPseudoNull, false));
}

struct SlotCase {
  double value;
  bool fits;
};

TEST(NumberFitsTest, LastReadFitsTheNineCharactersOfItsSlot) {
  const SlotCase cases[] = {
      {999999999.99, true}, {999999999.996, false},        {1e9, false},
      {-99999999.0, true},  {-99999999.996, false},        {-999999999.0, false},
      {1234567.891, true},  {123456789012345678.0, false},
  };
  for (const SlotCase& c : cases) EXPECT_EQ(LastReadFits(c.value), c.fits) << c.value;
}

TEST(NumberFitsTest, OweTotalFitsTwelveCharactersUnlessANullWentIntoIt) {
  EXPECT_TRUE(OweTotalFits(999999999999.0, false));
  EXPECT_FALSE(OweTotalFits(1e12, false));
  EXPECT_FALSE(OweTotalFits(-99999999999.996, false));  // "-100000000000.00"
  EXPECT_TRUE(OweTotalFits(2 * kPseudoNull, true));
  EXPECT_TRUE(OweTotalFits(kPseudoNull + 1e7, true));
  EXPECT_FALSE(OweTotalFits(kInf, false));
}

// For each formatted number of the first row: the value that just fits
// (its bytes in the field, NUL-padded, and nothing past it), and the
// smallest step beyond it, which FirstRowMisfit names.
struct FieldCase {
  double FirstRow::*member;
  const char* name;
  Span field;
  double fits;
  std::string stored;
  double wide;
};

TEST(FirstRowMisfitTest, NamesTheFieldThatWouldLoseDigits) {
  const FieldCase cases[] = {
      {&FirstRow::MR_DIGIT, "MR_DIGIT", kMR_DIGIT, 9999, "9999", 9999.95},
      {&FirstRow::MR_DIGIT, "MR_DIGIT", kMR_DIGIT, -999, "-999", -1000},
      {&FirstRow::T_FACTOR, "T_FACTOR", kT_FACTOR, 9999999999.0, "9999999999", 9999999999.5},
      {&FirstRow::AVG_PQ, "AVG_PQ", kAVG_PQ, 999999999999.0, "999999999999", 1e12},
      {&FirstRow::LAST_PQ, "LAST_PQ", kLAST_PQ, -99999999999.0, "-99999999999", -1e11},
      {&FirstRow::REMAIN_PQ, "REMAIN_PQ", kREMAIN_PQ, 999999999999.4, "999999999999",
       999999999999.5},
      {&FirstRow::ADJ_PQ, "ADJ_PQ", kADJ_PQ, 0.4, "0", 1e13},
      {&FirstRow::T_PRC, "T_PRC", kT_PRC, 9999999999.9999, "9999999999", 1e10},
      {&FirstRow::T_PRC, "T_PRC", kT_PRC, 12345.6789, "12345.6789", -1e9},
      {&FirstRow::ALARM_FLU, "ALARM_FLU", kALARM_FLU, 1234567890.125, "1234567890", 1e10},
      {&FirstRow::T_OWE, "T_OWE", kT_OWE, 123456789.125, "123456789.13", 1e15},
      {&FirstRow::T_OWE, "T_OWE", kT_OWE, 1234567890.5, "1234567890.5", kInf},
  };
  for (const FieldCase& c : cases) {
    FirstRow row;
    row.*c.member = c.fits;
    EXPECT_EQ(FirstRowMisfit(row), nullptr) << c.name << " " << c.fits;
    std::array<uint8_t, kRecordSize> record;
    record.fill(0xEE);
    ApplyFirstRow(record.data(), row);
    std::string stored = c.stored;
    stored.resize(c.field.length, '\0');
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(record.data() + c.field.offset), c.field.length),
        stored)
        << c.name << " " << c.fits;
    EXPECT_EQ(record[c.field.offset + c.field.length], 0xEE) << c.name;

    row.*c.member = c.wide;
    const FormattedNumber* misfit = FirstRowMisfit(row);
    ASSERT_NE(misfit, nullptr) << c.name << " " << c.wide;
    EXPECT_STREQ(misfit->name, c.name);
    EXPECT_EQ(misfit->field.offset, c.field.offset) << c.name;
  }
}

TEST(FirstRowMisfitTest, NullsFitAndTheFirstMisfitInConversionOrderIsNamed) {
  FirstRow row;
  for (const FormattedNumber& number : kFirstRowFormatted) row.*number.member = kPseudoNull;
  row.INTERVAL = 1e12;  // a byte: its low 8 bits, whatever the value
  EXPECT_EQ(FirstRowMisfit(row), nullptr);
  row.T_OWE = 1e15;
  row.T_FACTOR = 1e15;
  ASSERT_NE(FirstRowMisfit(row), nullptr);
  EXPECT_STREQ(FirstRowMisfit(row)->name, "T_FACTOR");
}

}  // namespace
}  // namespace consumer_record
}  // namespace ravelink
