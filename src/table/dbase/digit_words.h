// The number that a word of digit values spells (the number fields' vector
// reader gathers a field's digits into such words), and the double of a
// mantissa. Each in two forms: one in 64-bit arithmetic for x86-64, and one
// in 32-bit words for a 32-bit processor, which has no 64-bit multiply or
// int64 conversion of its own (the compiler would call the run-time or use
// the x87 unit). Both forms are compiled everywhere, so both are tested.
#ifndef RAVELINK_TABLE_DBASE_DIGIT_WORDS_H_
#define RAVELINK_TABLE_DBASE_DIGIT_WORDS_H_

#include <cstdint>

namespace ravelink {
namespace dbf {

// The number written by 8 bytes of digit values (0 to 9), the first byte
// (the lowest) the most significant digit.
inline uint64_t EightDigitsIn64(uint64_t v) {
  v = (v * 2561) >> 8;                                              // 10a + b
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;                // 100ab + cd
  return ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;  // 10^4 abcd + efgh
}

// The same for 4 bytes, in a 32-bit word.
inline uint32_t FourDigits(uint32_t v) {
  v = ((v * 10) + (v >> 8)) & 0x00FF00FFu;  // 10a + b, 10c + d
  return ((v * 100) + (v >> 16)) & 0xFFFFu;  // 100ab + cd
}

inline uint64_t EightDigitsIn32(uint64_t v) {
  return uint64_t{FourDigits(static_cast<uint32_t>(v))} * 10000u +
         FourDigits(static_cast<uint32_t>(v >> 32));
}

// The double of a mantissa below 10^16; on a 32-bit processor one that
// fits 31 bits converts without the x87 unit.
inline double MantissaIn64(uint64_t m) { return static_cast<double>(static_cast<int64_t>(m)); }
inline double MantissaIn32(uint64_t m) {
  return m <= 0x7FFFFFFFu ? static_cast<double>(static_cast<int32_t>(m))
                          : static_cast<double>(static_cast<int64_t>(m));
}

#if UINTPTR_MAX > 0xFFFFFFFFu
inline uint64_t EightDigits(uint64_t v) { return EightDigitsIn64(v); }
inline double MantissaValue(uint64_t m) { return MantissaIn64(m); }
#else
inline uint64_t EightDigits(uint64_t v) { return EightDigitsIn32(v); }
inline double MantissaValue(uint64_t m) { return MantissaIn32(m); }
#endif

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DIGIT_WORDS_H_
