// The fetch loop's byte helpers against their plain definitions, over every
// width up to 80 and bytes chosen near the pad values (0x20, 0x00) and with
// the same low bits (0xA0, 0x60, 0xDF), where a bit trick would slip.
#include "table/dbase/field_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ravelink {
namespace dbf {
namespace {

size_t PlainPaddedLength(const uint8_t* p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}

TEST(FieldBytesTest, HelpersAgreeWithPlainDefinitions) {
  const uint8_t kBytes[] = {' ', 0, 'a', 0xA0, 0x60, 0xDF, 0xFF, 0x21, 0x01};
  std::mt19937 rng(3);
  uint8_t buf[96], other[96];
  for (int round = 0; round < 4000; ++round) {
    size_t n = static_cast<size_t>(round % 81);
    // A value of random bytes, then a pad run of random length.
    size_t value = n ? rng() % (n + 1) : 0;
    for (size_t i = 0; i < n; ++i)
      buf[i] = i < value ? kBytes[rng() % sizeof kBytes] : (rng() % 2 ? ' ' : 0);
    ASSERT_EQ(PaddedLength(buf, n), PlainPaddedLength(buf, n)) << n;

    std::string s(rng() % 70, 'x');
    AssignText(&s, buf, n);
    ASSERT_EQ(s, std::string(reinterpret_cast<char*>(buf), n));

    if (n <= 32) {
      CopyShort(reinterpret_cast<char*>(other), buf, n);
      ASSERT_TRUE(SameShort(buf, other, n));
      ASSERT_EQ(std::memcmp(buf, other, n), 0);
      if (n) {
        other[rng() % n] ^= 0x01;
        ASSERT_FALSE(SameShort(buf, other, n)) << n;
      }
    }
  }
}

}  // namespace
}  // namespace dbf
}  // namespace ravelink
