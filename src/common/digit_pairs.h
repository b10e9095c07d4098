// The two-digit texts "00" to "99", for writing numbers two digits at a
// time.
#ifndef RAVELINK_COMMON_DIGIT_PAIRS_H_
#define RAVELINK_COMMON_DIGIT_PAIRS_H_

#include <cstdint>
#include <cstring>

namespace ravelink {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the two digits of `pair` (0 to 99) at `out`.
inline void PutDigitPair(char* out, uint32_t pair) { std::memcpy(out, kDigitPairs + 2 * pair, 2); }

// Writes the `places` lowest decimal digits of *value so that they end at
// `end`, and drops them from *value. Returns where they start.
inline char* PutLowDigitsBackward(char* end, uint64_t* value, int places) {
  for (; places >= 2; places -= 2) {
    end -= 2;
    PutDigitPair(end, static_cast<uint32_t>(*value % 100));
    *value /= 100;
  }
  if (places == 1) {
    *--end = static_cast<char>('0' + *value % 10);
    *value /= 10;
  }
  return end;
}

// Writes the decimal digits of `value` (one for 0) so that they end at
// `end`. Returns where they start.
inline char* PutDigitsBackward(char* end, uint64_t value) {
  while (value >= 100) {
    end -= 2;
    PutDigitPair(end, static_cast<uint32_t>(value % 100));
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    PutDigitPair(end, static_cast<uint32_t>(value));
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_DIGIT_PAIRS_H_
