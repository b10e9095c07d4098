// The receiving side of YMODEM for one file: invites the sender in CRC mode,
// takes the name and exact size from block 0, collects 128- and 1024-byte
// blocks (CRC-16, or the 8-bit sum of a sender that fell back to it),
// answers bad blocks with NAK and repeated blocks with ACK, and ends the
// batch. The protocol knows nothing of devices: it runs over any SerialPort.
#ifndef RAVELINK_DEVICES_HHLINK_YMODEM_RECEIVER_H_
#define RAVELINK_DEVICES_HHLINK_YMODEM_RECEIVER_H_

#include <cstddef>
#include <cstdint>

#include "receive_observer.h"
#include "region_allocator.h"
#include "serial_port.h"
#include "timeouts.h"

namespace hhlink {

// The largest file accepted: 8 MiB, room for the 9999 records of 619 bytes
// (6,189,381 bytes) of a full handheld with a third to spare. A larger size
// in block 0 is refused before anything is allocated.
constexpr uint64_t kMaxFileSize = 8u * 1024u * 1024u;

enum class ReceiveStatus {
  kReceived,       // the file is complete
  kTimedOut,       // the sender stayed silent past the retries
  kClosed,         // the line hung up or failed
  kCancelled,      // the sender cancelled (CAN CAN)
  kProtocolError,  // too many bad blocks, blocks out of order, a short file
  kNoSize,         // block 0 gives no size
  kTooLarge,       // block 0 gives a size above kMaxFileSize
  kNoFile,         // the batch holds no file
  kNoMemory,       // the region for the file could not be allocated
  kNoDevice,       // the serial device could not be opened or set up
};

const char* ReceiveStatusName(ReceiveStatus status);

// Receives one file over `port`. On kReceived `file` holds exactly the
// file's bytes (no region for an empty file); on any other result `file`
// holds nothing. The receiver cancels the transfer (CAN CAN) whenever it
// gives up while the sender may still be sending. `observer`, when given,
// hears of block 0's announcement and of each acknowledged block.
ReceiveStatus ReceiveFile(SerialPort* port, const Timeouts& timeouts, OwnedRegion* file,
                          ReceiveObserver* observer = nullptr);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_YMODEM_RECEIVER_H_
