// Decimal digits written backwards, from the lowest up.
#ifndef RAVELINK_COMMON_DECIMAL_DIGITS_H_
#define RAVELINK_COMMON_DECIMAL_DIGITS_H_

#include <cstdint>

namespace ravelink {

// Writes the `places` lowest decimal digits of *value so that they end at
// `end`, and drops them from *value. Returns where they start. `Unsigned`
// is uint32_t or uint64_t: callers whose value fits take the 32-bit form,
// whose divisions a 32-bit processor does in registers instead of calling
// the run-time's 64-bit division.
template <typename Unsigned>
inline char* PutLowDigitsBackward(char* end, Unsigned* value, int places) {
  for (; places > 0; --places) {
    *--end = static_cast<char>('0' + *value % 10);
    *value /= 10;
  }
  return end;
}

// Writes the decimal digits of `value` (one for 0) so that they end at
// `end`. Returns where they start. `Unsigned` as above.
template <typename Unsigned>
inline char* PutDigitsBackward(char* end, Unsigned value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_DECIMAL_DIGITS_H_
