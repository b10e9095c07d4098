#include "common/bit_scan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ravelink {
namespace {

// Words whose set bits sit at the edges of the halves and of the word, where
// a scan by halves can go wrong.
TEST(BitScanTest, BothFormsFindTheLowestAndHighestBit) {
  struct Case {
    uint64_t word;
    int lowest;
    int highest;
  };
  const Case cases[] = {
      {1, 0, 0},
      {uint64_t{1} << 31, 31, 31},
      {uint64_t{1} << 32, 32, 32},
      {uint64_t{1} << 63, 63, 63},
      {0x80000001u, 0, 31},
      {(uint64_t{1} << 32) | 0x80000000u, 31, 32},
      {~uint64_t{0}, 0, 63},
      {0x8000000000000100ull, 8, 63},
      {0x0000000100000000ull | (uint64_t{1} << 40), 32, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(LowestSetBit(c.word), c.lowest);
    EXPECT_EQ(LowestSetBitByHalves(c.word), c.lowest);
    EXPECT_EQ(HighestSetBit(c.word), c.highest);
    EXPECT_EQ(HighestSetBitByHalves(c.word), c.highest);
  }
}

}  // namespace
}  // namespace ravelink
