// Checks, block-0 parsing and block writing of the YMODEM line format.
#include "ymodem_format.h"

#include <cstdint>
#include <cstring>

namespace hhlink {

uint8_t Sum8(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  // The sum wraps modulo 256: 0xFF and 0x02 give 0x01.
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
  info.name.assign(reinterpret_cast<const char*>(data), i);
  // Without a NUL in the block, i ends at size + 1, so no digit is read and has_size stays false.
  ++i;                                   // its NUL
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i, ++digits) {
    const uint64_t digit = static_cast<uint64_t>(data[i] - '0');
    // The test runs before multiplying, so the product cannot wrap; once saturated, the value
    // stays there while further digits are consumed.
    value = (value > (UINT64_MAX - digit) / 10) ? UINT64_MAX : value * 10 + digit;
  }
  // The size ends at a space (more fields follow), a NUL or the block's end.
  if (digits > 0 && (i == size || data[i] == ' ' || data[i] == 0)) {
    info.has_size = true;
    info.size = value;
  }
  return info;
}

std::vector<uint8_t> CrcFrame(uint8_t number, const uint8_t* data, size_t size,
                              size_t block_size, uint8_t pad) {
  // Filling the frame with pad first means the tail after short data needs no further step, and
  // the CRC below covers it.
  std::vector<uint8_t> frame(kDataOffset + block_size + kCrcSize, pad);
  frame[0] = block_size == kShortBlockSize ? kSoh : kStx;
  frame[kNumberOffset] = number;
  frame[kComplementOffset] = static_cast<uint8_t>(255 - number);
  // size must not exceed block_size, or the copy overruns the check bytes. With size 0, data is
  // not touched.
  if (size > 0) std::memcpy(frame.data() + kDataOffset, data, size);
  const uint16_t crc = Crc16(frame.data() + kDataOffset, block_size);
  frame[kDataOffset + block_size] = static_cast<uint8_t>(crc >> 8);
  frame[kDataOffset + block_size + 1] = static_cast<uint8_t>(crc);
  return frame;
}

std::vector<uint8_t> HeaderBlockData(const std::string& name, uint64_t size) {
  std::vector<uint8_t> data(kShortBlockSize, 0);
  std::string text = name;
  text.push_back('\0');
  text += std::to_string(size);
  // "A.TXT" and 300 take 9 bytes, and the zeroed rest ends the number. A name of 127 bytes or more
  // leaves no room for the size, so ParseHeaderBlock reports none.
  std::memcpy(data.data(), text.data(),
              text.size() < kShortBlockSize ? text.size() : kShortBlockSize - 1);
  return data;
}

}  // namespace hhlink
