// One whole receive as TxGetData performs it: open the device, receive the
// file with YMODEM, hand the block over, close the device.
#ifndef RAVELINK_DEVICES_HHLINK_RECEIVE_OVER_SERIAL_H_
#define RAVELINK_DEVICES_HHLINK_RECEIVE_OVER_SERIAL_H_

#include <cstdint>
#include <string>

#include "receive_observer.h"
#include "region_allocator.h"
#include "timeouts.h"
#include "ymodem_receiver.h"

namespace hhlink {

// Receives one file over `device` at `speed`. On kReceived, *block holds a
// region of `allocator` with exactly *length bytes, owned by the caller from
// now on (null when the file is empty). On any other result *block and
// *length are left as they were and nothing stays allocated or open.
// `observer` (the library's tools pass one; TxGetData does not) hears of a
// device that cannot be opened, of the wait for the sender and of the
// transfer's progress.
ReceiveStatus ReceiveOverSerial(const std::string& device, int32_t speed,
                                const Timeouts& timeouts, RegionAllocator* allocator,
                                unsigned char** block, uint32_t* length,
                                ReceiveObserver* observer = nullptr);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_RECEIVE_OVER_SERIAL_H_
