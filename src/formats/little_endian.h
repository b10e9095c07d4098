// Explicit little-endian stores and loads of 16- and 32-bit unsigned values,
// used by every work-file layout (the handheld reads them byte by byte).
#ifndef RAVELINK_FORMATS_LITTLE_ENDIAN_H_
#define RAVELINK_FORMATS_LITTLE_ENDIAN_H_

#include <cstdint>

namespace ravelink {

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace ravelink

#endif  // RAVELINK_FORMATS_LITTLE_ENDIAN_H_
