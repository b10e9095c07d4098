// The YMODEM line format as the receiver sees it: the control bytes, the
// layout of a block (start byte, number, its complement, data, check) and the
// two checks a block may carry (CRC-16 big-endian or an 8-bit sum).
//
//   offset 0        SOH (128 data bytes) or STX (1024 data bytes)
//   offset 1        block number, modulo 256
//   offset 2        255 - block number
//   offset 3        data
//   offset 3 + n    CRC-16 (XMODEM, high byte first), or a 1-byte sum
//
// Block 0 of a batch carries the file name, a NUL, and the file's size in
// decimal (optionally followed by a space and further fields); an empty name
// ends the batch.
#ifndef RAVELINK_DEVICES_HHLINK_YMODEM_FORMAT_H_
#define RAVELINK_DEVICES_HHLINK_YMODEM_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace hhlink {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kCrcInvite = 'C';

constexpr size_t kNumberOffset = 1;
constexpr size_t kComplementOffset = 2;
constexpr size_t kDataOffset = 3;
constexpr size_t kShortBlockSize = 128;
constexpr size_t kLongBlockSize = 1024;
constexpr size_t kCrcSize = 2;
constexpr size_t kSumSize = 1;
constexpr size_t kMaxFrameSize = kDataOffset + kLongBlockSize + kCrcSize;
static_assert(kMaxFrameSize == 1029, "an STX frame with CRC is 1029 bytes");

// CRC-16 of XMODEM (polynomial 0x1021, initial value 0, no reflection).
uint16_t Crc16(const uint8_t* data, size_t size);

// The 8-bit sum of the data bytes (the original XMODEM check).
uint8_t Sum8(const uint8_t* data, size_t size);

// What block 0 says about the file.
struct HeaderInfo {
  bool end_of_batch = false;  // empty name: no further file
  bool has_size = false;      // a decimal size follows the name
  uint64_t size = 0;          // saturates at UINT64_MAX on overflow
};

// Reads the name and size fields of block 0's `size` data bytes.
HeaderInfo ParseHeaderBlock(const uint8_t* data, size_t size);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_YMODEM_FORMAT_H_
