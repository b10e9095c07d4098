// A serial line as the YMODEM sender uses it: bounded reads and whole
// writes, the serial library's own line (devices/hhlink/serial_port.h).
// OpenSerialLine opens a POSIX tty (or pseudo-terminal) raw, 8N1, no flow
// control; tests may supply their own lines.
#ifndef RAVELINK_TOOLS_COMMON_SERIAL_LINE_H_
#define RAVELINK_TOOLS_COMMON_SERIAL_LINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hhlink/serial_port.h"

namespace ravelink {
namespace tools {

// The line is the serial library's SerialPort: Read(buffer, capacity,
// timeout_ms) returns a count, kTimedOut or kClosed; Write sends all bytes.
using SerialLine = hhlink::SerialPort;

// Opens `device` raw at `speed` bits per second with pending input
// discarded. Null (with *error set) when it cannot be opened or set up.
std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, int speed,
                                           std::string* error);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_SERIAL_LINE_H_
