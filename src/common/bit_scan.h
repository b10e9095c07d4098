// The lowest and the highest set bit of a 64-bit word. A 32-bit processor
// has no 64-bit bit scan, and the compiler's builtins then call the
// run-time library; there the word's two halves are scanned in registers.
#ifndef RAVELINK_COMMON_BIT_SCAN_H_
#define RAVELINK_COMMON_BIT_SCAN_H_

#include <cstdint>

namespace ravelink {

// The 32-bit processor's forms (compiled everywhere, so they are tested
// everywhere). w is not 0.
inline int LowestSetBitByHalves(uint64_t w) {
  const uint32_t low = static_cast<uint32_t>(w);
  return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(w >> 32));
}
inline int HighestSetBitByHalves(uint64_t w) {
  const uint32_t high = static_cast<uint32_t>(w >> 32);
  return high != 0 ? 63 - __builtin_clz(high) : 31 - __builtin_clz(static_cast<uint32_t>(w));
}

// The index of the lowest set bit of w, which is not 0.
inline int LowestSetBit(uint64_t w) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return __builtin_ctzll(w);
#else
  return LowestSetBitByHalves(w);
#endif
}

// The index of the highest set bit of w, which is not 0.
inline int HighestSetBit(uint64_t w) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return 63 - __builtin_clzll(w);
#else
  return HighestSetBitByHalves(w);
#endif
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_BIT_SCAN_H_
