// The serial line as the YMODEM receiver uses it: bounded reads and whole
// writes. serial_port_posix.cpp and serial_port_win32.cpp open real devices
// (raw 8N1 at the requested speed); tests supply their own lines.
#ifndef RAVELINK_DEVICES_HHLINK_SERIAL_PORT_H_
#define RAVELINK_DEVICES_HHLINK_SERIAL_PORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hhlink {

class SerialPort {
 public:
  // Read results besides a positive byte count.
  static constexpr long kTimedOut = 0;
  static constexpr long kClosed = -1;  // hang-up, end of input or a failed read

  virtual ~SerialPort() = default;

  // Reads between 1 and `capacity` bytes, waiting at most `timeout_ms` for
  // the first; returns the count, kTimedOut, or kClosed. After kClosed every
  // further read also returns kClosed.
  virtual long Read(uint8_t* buffer, size_t capacity, int timeout_ms) = 0;

  // Writes all `size` bytes; false when the line does not take them.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Opens `device` raw, 8 data bits, no parity, 1 stop bit, at `speed` bits per
// second, no flow control, with pending input discarded. Returns null when
// the device cannot be opened or configured (nothing is left open), with the
// system's reason in *cause when it is given.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& device, int32_t speed,
                                           std::string* cause = nullptr);

// The device for `port`: HHLINK_DEVICE with each "%d" replaced by the port
// number, else the platform's name for COM<port> ("/dev/ttyS<port-1>" on
// POSIX, "\\.\COM<port>" on Windows).
std::string SerialDeviceName(int32_t port);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_SERIAL_PORT_H_
