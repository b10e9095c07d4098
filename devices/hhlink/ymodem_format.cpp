// Checks and block-0 parsing of the YMODEM line format.
#include "ymodem_format.h"

#include <cstdint>

namespace hhlink {

uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

uint8_t Sum8(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

HeaderInfo ParseHeaderBlock(const uint8_t* data, size_t size) {
  HeaderInfo info;
  if (size == 0 || data[0] == 0) {
    info.end_of_batch = true;
    return info;
  }
  size_t i = 0;
  while (i < size && data[i] != 0) ++i;  // the name
  ++i;                                   // its NUL
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i, ++digits) {
    const uint64_t digit = static_cast<uint64_t>(data[i] - '0');
    value = (value > (UINT64_MAX - digit) / 10) ? UINT64_MAX : value * 10 + digit;
  }
  // The size ends at a space (more fields follow), a NUL or the block's end.
  if (digits > 0 && (i == size || data[i] == ' ' || data[i] == 0)) {
    info.has_size = true;
    info.size = value;
  }
  return info;
}

}  // namespace hhlink
