#include "table/dbase/digit_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace ravelink {
namespace dbf {
namespace {

// A word of digit values, the first byte the most significant digit, and
// the number it spells.
uint64_t DigitWord(uint64_t number) {
  uint64_t word = 0;
  for (int byte = 7; byte >= 0; --byte, number /= 10) word |= (number % 10) << (8 * byte);
  return word;
}

// Both forms of the digit reader, on the edges (0, all nines, one digit
// in each place) and on random words, against the plain number.
TEST(DigitWordsTest, BothFormsReadEveryEightDigitNumber) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> numbers = {0, 99999999, 9999, 10000, 90000000, 9, 12345678, 87654321};
  for (uint64_t place = 1; place < 100000000; place *= 10) numbers.push_back(place);
  for (int i = 0; i < 20000; ++i) numbers.push_back(rng() % 100000000);
  for (uint64_t n : numbers) {
    ASSERT_EQ(EightDigitsIn64(DigitWord(n)), n) << n;
    ASSERT_EQ(EightDigitsIn32(DigitWord(n)), n) << n;
  }
}

// Mantissas on both sides of the 31-bit edge convert to the same double.
TEST(DigitWordsTest, BothFormsConvertMantissasAlike) {
  const uint64_t mantissas[] = {0,           1,           0x7FFFFFFEu,        0x7FFFFFFFu,
                                0x80000000u, 0xFFFFFFFFu, 0x100000000ull,     123456789012345ull,
                                9999999999999999ull};
  for (uint64_t m : mantissas) {
    EXPECT_EQ(MantissaIn64(m), static_cast<double>(m)) << m;
    EXPECT_EQ(MantissaIn32(m), static_cast<double>(m)) << m;
  }
}

}  // namespace
}  // namespace dbf
}  // namespace ravelink
