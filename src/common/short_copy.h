// Copies of a few bytes with fixed-size moves.
#ifndef RAVELINK_COMMON_SHORT_COPY_H_
#define RAVELINK_COMMON_SHORT_COPY_H_

#include <cstddef>
#include <cstring>

namespace ravelink {

// Copies n bytes with fixed-size moves (overlapping at the end) instead of a
// variable-length memcpy, which is slow to start for short texts.
inline void CopyShort(void* to, const void* from, size_t n) {
  char* d = static_cast<char*>(to);
  const char* s = static_cast<const char*>(from);
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(d + i, s + i, 16);
    if (i < n) std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_SHORT_COPY_H_
