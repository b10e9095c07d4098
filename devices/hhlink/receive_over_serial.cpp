// Opens the serial device, receives one file and hands its block over.
#include "receive_over_serial.h"

#include <memory>

#include "serial_port.h"

namespace hhlink {

ReceiveStatus ReceiveOverSerial(const std::string& device, int32_t speed,
                                const Timeouts& timeouts, RegionAllocator* allocator,
                                unsigned char** block, uint32_t* length,
                                ReceiveObserver* observer) {
  OwnedRegion file(allocator);
  ReceiveStatus status;
  {
    std::string cause;
    std::unique_ptr<SerialPort> port = OpenSerialPort(device, speed, &cause);
    if (port == nullptr) {
      if (observer != nullptr) observer->OpenFailed(device, cause);
      return ReceiveStatus::kNoDevice;
    }
    Timeouts at_speed = timeouts;
    if (speed > 0) at_speed.line_speed = speed;
    if (observer != nullptr) observer->Waiting(device, at_speed.first_header_ms);
    status = ReceiveFile(port.get(), at_speed, &file, observer);
  }  // the device is closed before the block is handed over
  if (status != ReceiveStatus::kReceived) return status;
  *length = static_cast<uint32_t>(file.size());  // at most kMaxFileSize
  *block = file.Release();
  return status;
}

}  // namespace hhlink
