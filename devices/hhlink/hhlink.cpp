// The serial-link library's export: TxGetData receives the handheld's
// records file over the serial port with YMODEM. The device comes from
// HHLINK_DEVICE (or the platform's COM<port>), the timeouts from
// HHLINK_TIMEOUT_MS (or the defaults). The fifth argument is not used: the
// upload always passes 2, and there is only one kind of transfer.
#include "hhlink_api.h"

#include "receive_over_serial.h"
#include "region_allocator.h"
#include "serial_port.h"
#include "timeouts.h"
#include "ymodem_receiver.h"

extern "C" HHLINK_EXPORT int32_t RAVELINK_CALL TxGetData(int32_t port, int32_t speed,
                                                         unsigned char** block, uint32_t* length,
                                                         int32_t /*option*/) {
  if (block == nullptr || length == nullptr) return 0;
  try {
    const hhlink::ReceiveStatus status = hhlink::ReceiveOverSerial(
        hhlink::SerialDeviceName(port), speed, hhlink::TimeoutsFromEnvironment(),
        hhlink::SystemRegionAllocator(), block, length);
    return status == hhlink::ReceiveStatus::kReceived ? 1 : 0;
  } catch (...) {  // nothing escapes to the host (std::bad_alloc of a name)
    return 0;
  }
}
