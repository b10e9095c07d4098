// The fetch loop's byte helpers against their plain definitions, over every
// width up to 80 and bytes chosen near the pad values (0x20, 0x00) and with
// the same low bits (0xA0, 0x60, 0xDF), where a bit trick would slip; the
// one-pass text reader also with any bytes before the field, at the
// nearest offset it may read a field at and after.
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

// A text value: the bytes up to the first NUL, less the trailing pad.
size_t PlainTextLength(const uint8_t* p, size_t n) {
  size_t nul = 0;
  while (nul < n && p[nul] != 0) ++nul;
  return PlainPaddedLength(p, nul);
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
    if (n && rng() % 4 == 0) buf[rng() % n] = 0;  // a NUL inside the value
    ASSERT_EQ(PaddedLength(buf, n), PlainPaddedLength(buf, n)) << n;
    ASSERT_EQ(TextLength(buf, n), PlainTextLength(buf, n)) << n;
#if RAVELINK_SSE2
    // The one-pass reader, with other bytes before the field in its blocks.
    if (n <= kMaxBackTextWidth) {
      uint8_t rec[160];
      for (uint8_t& b : rec) b = kBytes[rng() % sizeof kBytes];
      const size_t offset = 16 * ((n + 15) / 16) - n + rng() % 16;
      ASSERT_TRUE(ReadableBack(offset, n));
      std::memcpy(rec + offset, buf, n);
      ASSERT_EQ(TextLengthBack(rec + offset, n), PlainTextLength(buf, n)) << n;
    }
#endif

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
