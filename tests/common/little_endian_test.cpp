// Tests of the little-endian stores and loads.
#include "common/little_endian.h"

#include <gtest/gtest.h>

namespace ravelink {
namespace {

TEST(LittleEndianTest, StoresLowByteFirstAndLoadsBack) {
  uint8_t b[8] = {};
  PutU16(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(b[1], 0xA1);
  EXPECT_EQ(GetU16(b), 0xA1B2);

  PutU32(b, 0xFEDCBA98u);
  const uint8_t u32[] = {0x98, 0xBA, 0xDC, 0xFE};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], u32[i]) << i;
  EXPECT_EQ(GetU32(b), 0xFEDCBA98u);  // the high bit does not sign-extend

  PutU64(b, 0x0123456789ABCDEFull);
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(GetU64(b), 0x0123456789ABCDEFull);
}

}  // namespace
}  // namespace ravelink
