// The YMODEM line format: the control bytes, the layout of a block (start
// byte, number, its complement, data, check), the two checks a block may
// carry (CRC-16 big-endian or an 8-bit sum), and the blocks a sender writes.
// The receiver here and the handheld emulator's sender share it.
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
#include <string>
#include <vector>

#include "common/crc16.h"

namespace hhlink {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kCrcInvite = 'C';
constexpr uint8_t kPad = 0x1A;  // fills the last data block (CP/M end of file)

constexpr size_t kNumberOffset = 1;
constexpr size_t kComplementOffset = 2;
constexpr size_t kDataOffset = 3;
constexpr size_t kShortBlockSize = 128;
constexpr size_t kLongBlockSize = 1024;
constexpr size_t kCrcSize = 2;
constexpr size_t kSumSize = 1;
constexpr size_t kMaxFrameSize = kDataOffset + kLongBlockSize + kCrcSize;
static_assert(kMaxFrameSize == 1029, "an STX frame with CRC is 1029 bytes");

// The check of a CRC block: CRC-16 of XMODEM (common/crc16.h).
using ravelink::Crc16;

// The 8-bit sum of the data bytes (the original XMODEM check).
uint8_t Sum8(const uint8_t* data, size_t size);

// What block 0 says about the file.
struct HeaderInfo {
  bool end_of_batch = false;  // empty name: no further file
  bool has_size = false;      // a decimal size follows the name
  uint64_t size = 0;          // saturates at UINT64_MAX on overflow
  std::string name;           // the file's name as sent
};

// Reads the name and size fields of block 0's `size` data bytes.
HeaderInfo ParseHeaderBlock(const uint8_t* data, size_t size);

// The CRC frame of block `number` carrying `size` bytes of `data` (at most
// `block_size`; the rest is `pad`): SOH for a 128-byte block, STX for 1024.
std::vector<uint8_t> CrcFrame(uint8_t number, const uint8_t* data, size_t size,
                              size_t block_size, uint8_t pad);

// Block 0's data: `name`, a NUL, `size` in decimal, NUL padding to 128
// bytes (a text that does not fit is cut to 127 bytes, keeping a NUL).
std::vector<uint8_t> HeaderBlockData(const std::string& name, uint64_t size);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_YMODEM_FORMAT_H_
