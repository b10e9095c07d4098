// The sending side of YMODEM for one file, as the handheld sends its records
// file: waits for the receiver's 'C', sends block 0 with the file's name and
// exact size, the data in 1024-byte STX blocks with CRC-16 (the last one
// padded with 0x1A), resends a block on NAK or silence, ends with EOT (again
// until it is acknowledged) and the empty block 0 that closes the batch. The
// receiver's CAN CAN cancels. The protocol knows nothing of devices.
//
// The blocks, their CRC-16 and the control bytes are the serial library's
// own (devices/hhlink/ymodem_format.h), so sender and receiver share one
// line format.
#ifndef RAVELINK_TOOLS_COMMON_YMODEM_SENDER_H_
#define RAVELINK_TOOLS_COMMON_YMODEM_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_support/serial_line.h"

namespace ravelink {
namespace tools {
namespace ymodem {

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
