// The sending side of YMODEM for one file, as the handheld sends its records
// file: waits for the receiver's 'C', sends block 0 with the file's name and
// exact size, the data in 1024-byte STX blocks with CRC-16 (the last one
// padded with 0x1A), resends a block on NAK or silence, ends with EOT (again
// until it is acknowledged) and the empty block 0 that closes the batch. The
// receiver's CAN CAN cancels. The protocol knows nothing of devices.
//
// Frame: 0 STX (or SOH for block 0), 1 number mod 256, 2 255 - number,
// 3 data, 3 + n CRC-16 of the data (XMODEM polynomial 0x1021, high byte
// first).
#ifndef RAVELINK_TOOLS_COMMON_YMODEM_SENDER_H_
#define RAVELINK_TOOLS_COMMON_YMODEM_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/serial_line.h"

namespace ravelink {
namespace tools {
namespace ymodem {

inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kCan = 0x18;
inline constexpr uint8_t kInvite = 'C';
inline constexpr uint8_t kPad = 0x1A;
inline constexpr size_t kHeaderDataSize = 128;
inline constexpr size_t kBlockDataSize = 1024;
inline constexpr size_t kFrameOverhead = 5;  // start, number, complement, CRC

// CRC-16 of XMODEM: polynomial 0x1021, initial value 0, no reflection.
uint16_t Crc16(const uint8_t* data, size_t size);

// The frame of block `number` carrying `data` (at most `block_size` bytes,
// padded with `pad`); block_size 128 gives SOH, 1024 STX.
std::vector<uint8_t> Frame(uint8_t number, const uint8_t* data, size_t size, size_t block_size,
                           uint8_t pad);

// Block 0's data: the name, a NUL, the size in decimal, NUL padding to 128.
std::vector<uint8_t> HeaderData(const std::string& name, uint64_t size);

struct Timeouts {
  int start_ms = 60000;  // for the receiver's first 'C'
  int reply_ms = 10000;  // for the answer to a block or EOT
  int max_retries = 10;  // resends of one block before giving up
  // For the batch's closing block, sent when the file is delivered: a
  // receiver that has already left (lrzsz's rz may) is not waited for long.
  int close_reply_ms = 1500;
  int close_retries = 2;
};

enum class SendStatus {
  kSent,
  kNoReceiver,  // no 'C' within start_ms
  kCancelled,   // the receiver sent CAN CAN
  kGaveUp,      // a block stayed unacknowledged after max_retries resends
  kClosed,      // the line hung up or failed
};

const char* SendStatusText(SendStatus status);

// Sends `size` bytes as file `name` over `line`. On any status but kSent
// after the first block was sent, the receiver is told with CAN CAN.
SendStatus SendFile(SerialLine* line, const std::string& name, const uint8_t* data, size_t size,
                    const Timeouts& timeouts);

}  // namespace ymodem
}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_YMODEM_SENDER_H_
