// Number text of dBase fields: the parser against strtod on many decimal
// texts (it must give the very same double), the record reader against the
// parser, and the N(w,d) writer.
#include "table/dbase/dbf_number.h"
#include "table/dbase/number_fields.h"
#include "table/table_cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// NumberFields must read every field exactly as ParseNumberText does,
// whichever of its readers takes the text. A field is read from a record
// in which `before` fills the bytes ahead of it (another field's bytes),
// once at offset 1 (the field ends within the first 16 bytes) and once at
// offset 20; in each record it is read for its value and only checked.
struct FieldResult {
  NumberText parsed;
  double value;
};

FieldResult General(const std::string& field) {
  FieldResult r{NumberText::kValue, 0};
  r.parsed = ParseNumberText(field.data(), field.size(), &r.value);
  if (r.parsed == NumberText::kNull) r.value = kNullNumber;
  if (r.parsed == NumberText::kJunk) r.value = kNullNumber;
  return r;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads `field` through NumberFields in every placement and checks it
// against ParseNumberText; returns a description of the first difference.
std::string Disagreement(const std::string& field, int decimals, char before) {
  const FieldResult want = General(field);
  for (size_t offset : {size_t{1}, size_t{20}}) {
    std::string rec(offset + field.size(), before);
    rec[0] = ' ';
    rec.replace(offset, field.size(), field);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rec.data());
    double value = 0;
    NumberFields read, checked;
    read.Add(offset, field.size(), decimals, &value);
    checked.Add(offset, field.size(), decimals, nullptr);
    const bool junk = want.parsed == NumberText::kJunk;
    // Twice: the second read of the same bytes comes from the cache.
    for (int pass = 0; pass < 2; ++pass) {
      if ((read.Read(bytes) == 0) != junk || !SameBits(value, want.value))
        return "read at " + std::to_string(offset) + " gives " + std::to_string(value);
      if ((checked.Read(bytes) == 0) != junk) return "check at " + std::to_string(offset);
    }
  }
  return "";
}

TEST(NumberFieldsTest, ReadsEveryTextAsParseNumberTextDoes) {
  struct Case {
    std::string field;
    int decimals;
  };
  const Case cases[] = {
      // The usual right-aligned texts.
      {"      12345.67", 2}, {"          0.00", 2}, {"         -0.00", 2},
      {"    -1234.5678", 4}, {"        0.5283", 4}, {"         1", 0},
      {"   9999999", 0},     {"123456789012345", 0}, {"1234567890123.45", 2},
      {"-12345678901.234", 3}, {"   .50", 2},        {"-.5", 1},
      {"6.0", 1},          {"  30", 0},            {std::string("\0\0 -7", 5), 0},
      {"  0000012.30", 2}, {"1", 0},               {"9", 0},
      {"  125", 2},  // no point: an integer
      {"12.345678901", 9}, {"-1.2345678", 7},   {"0.12345678901234", 14},
      // Everything else.
      {"     12.5", 2},  // the point is not at its place
      {"   1234.5", 0},  // a point in a field without decimals
      {"  1 2", 0},      {"   12  ", 0},   {"  +12", 0},  {"  --1", 0},
      {" -  1", 0},      {"   1e5", 0},    {" 1.5E+03", 0}, {"*****", 0},
      {"        ", 0},   {"     -", 0},    {"    -.", 1}, {"     .", 0},
      {"1234567890123456", 0},  // 16 digits
      {"12345678901234567", 0},  // wider than the vector reader's window
      {"   12,50", 2},   {"  ab", 0},      {"1-2", 0},
      {std::string(16, '\0'), 0}, {std::string(" \0 \0  ", 6), 2},
  };
  for (const Case& c : cases) {
    for (char before : {'7', ' ', '-', '.', '\0'}) {
      EXPECT_EQ(Disagreement(c.field, c.decimals, before), "") << "[" << c.field << "]";
    }
  }
}

// Random fields: well-formed right-aligned numbers and the same with random
// bytes changed, in records with random bytes before them.
TEST(NumberFieldsTest, AgreesWithParseNumberTextOnRandomFields) {
  std::mt19937_64 rng(7);
  const char alphabet[] = " \0-+.eE*,0123456789";
  for (int i = 0; i < 100000; ++i) {
    const size_t width = 1 + rng() % 18;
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
    if (rng() % 3 == 0) {
      for (int m = 1 + static_cast<int>(rng() % 2); m > 0; --m) {
        field[rng() % width] = alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    char before = alphabet[rng() % (sizeof alphabet - 1)];
    ASSERT_EQ(Disagreement(field, decimals, before), "") << "[" << field << "] with " << decimals;
  }
}

// Several fields of one record: each gets its own value, the first junk
// field in the order of Add is named, every other field is still stored,
// and a field that repeats its bytes from the record before keeps its value
// while its neighbours change.
TEST(NumberFieldsTest, ReadsAWholeRecordAndNamesTheFirstJunkField) {
  double a = 0, c = 0;
  NumberFields fields;
  fields.Add(1, 6, 2, &a);       // "  1.25"
  fields.Add(7, 4, 0, nullptr);  // only checked
  fields.Add(11, 5, 0, &c);
  auto rec = [](const char* text) { return reinterpret_cast<const uint8_t*>(text); };
  EXPECT_EQ(fields.Read(rec("   1.25  12  -30")), NumberFields::kNone);
  EXPECT_EQ(a, 1.25);
  EXPECT_EQ(c, -30);
  EXPECT_EQ(fields.Read(rec("   1.25  x2   ab")), 1u);
  EXPECT_EQ(a, 1.25);
  EXPECT_EQ(c, kNullNumber);
  EXPECT_EQ(fields.Read(rec("   1.25  12     ")), NumberFields::kNone);
  EXPECT_EQ(c, kNullNumber);  // blank
  EXPECT_EQ(fields.Read(rec("  -1.25 1 2    7")), 1u);
  EXPECT_EQ(a, -1.25);
  EXPECT_EQ(c, 7);
}

// A field only checked is not checked again while its text keeps its
// shape: a change of any one of its bytes (to junk, to another usual text,
// to a digit where the text had none) is read as a reader without that
// history reads it, and a change of the bytes before it changes nothing.
TEST(NumberFieldsTest, AFieldOnlyCheckedIsCheckedAgainWhenItsShapeChanges) {
  const std::string usual = "  -1.25";
  // At offset 1 the field ends within the record's first 16 bytes; the
  // record goes on after it.
  for (size_t offset : {size_t{1}, size_t{20}}) {
    auto record = [&](const std::string& field, char around) {
      std::string rec(offset, around);
      rec[0] = ' ';
      return rec + field + std::string(10, around);
    };
    for (size_t j = 0; j < usual.size(); ++j) {
      for (char c : {'x', '.', '-', ' ', '7', '\0'}) {
        std::string changed = usual;
        changed[j] = c;
        // b differs from the record read before it in the one byte only.
        const std::string a = record(usual, '1'), b = record(changed, '-');
        NumberFields fields, fresh;
        fields.SetRecordLength(a.size());
        fields.Add(offset, usual.size(), 2, nullptr);
        fresh.Add(offset, usual.size(), 2, nullptr);
        auto read = [](NumberFields* f, const std::string& rec) {
          return f->Read(reinterpret_cast<const uint8_t*>(rec.data()));
        };
        ASSERT_EQ(read(&fields, a), NumberFields::kNone);
        ASSERT_EQ(read(&fields, record(usual, '-')), NumberFields::kNone);
        EXPECT_EQ(read(&fields, b), read(&fresh, b)) << offset << " [" << changed << "]";
        EXPECT_EQ(read(&fields, a), NumberFields::kNone);
      }
    }
  }
}

// The N(w,d) writer rounds the exact binary value, ties to even, as printf
// does: random values, values on and next to halves, and all decimals.
TEST(DbfNumberTest, FormatsAsPrintfRounds) {
  std::mt19937_64 rng(11);
  std::vector<double> values = {0.125, 0.375, 2.5, 3.5, -2.5, 1.005, 1.015, 0.045,
                                1e15 - 0.5, 4503599627370495.5, 9007199254740993.0,
                                123456.785, -0.004, -0.005, 0.0049999999999999999};
  for (int i = 0; i < 200000; ++i) {
    const int d = static_cast<int>(rng() % 6);
    const double scale = std::pow(10.0, static_cast<double>(rng() % 14));
    double v = static_cast<double>(rng() % 2000000000000ull) / std::pow(10.0, d + 1) *
               (rng() % 2 ? 1 : -1);
    if (rng() % 3 == 0) v = (static_cast<double>(rng() % 100000) + 0.5) / std::pow(10.0, d);
    if (rng() % 5 == 0) v = std::nextafter(v, rng() % 2 ? 1e300 : -1e300);
    if (rng() % 7 == 0) v = static_cast<double>(rng()) / scale;
    values.push_back(v);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    for (int d = 0; d <= 6; ++d) {
      char want[400];
      int n = std::snprintf(want, sizeof want, "%.*f", d, v);
      std::string expected(want, static_cast<size_t>(n));
      if (expected.find_first_not_of("-0.") == std::string::npos && expected[0] == '-')
        expected.erase(0, 1);  // no "-0.00"
      char got[40];
      const size_t width = 30;
      if (expected.size() > width) continue;
      ASSERT_TRUE(FormatNumberText(v, width, d, got)) << v;
      std::string text(got, width);
      text.erase(0, text.find_first_not_of(' '));
      ASSERT_EQ(text, expected) << "%.*f of " << v << " with " << d;
    }
  }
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
