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

}  // namespace ravelink

#endif  // RAVELINK_COMMON_DIGIT_PAIRS_H_
