// Copies of a few bytes with fixed-size moves.
#ifndef RAVELINK_COMMON_SHORT_COPY_H_
#define RAVELINK_COMMON_SHORT_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Whether the n bytes at a and b are equal, compared with fixed-size loads
// like CopyShort (no call, which costs more than the compare for a short
// value).
inline bool SameShort(const void* a, const void* b, size_t n) {
  const char* p = static_cast<const char*>(a);
  const char* q = static_cast<const char*>(b);
  uint64_t x, y;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t u, v, s, t;
    std::memcpy(&u, p, 4);
    std::memcpy(&v, q, 4);
    std::memcpy(&s, p + n - 4, 4);
    std::memcpy(&t, q + n - 4, 4);
    return u == v && s == t;
  }
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// Whether two short texts are equal (SameShort on equal lengths).
inline bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameShort(a.data(), b.data(), a.size());
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_SHORT_COPY_H_
