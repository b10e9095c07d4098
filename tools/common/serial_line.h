// A serial line as the YMODEM sender uses it: bounded reads and whole
// writes. OpenSerialLine opens a POSIX tty (or pseudo-terminal) raw, 8N1,
// no flow control; tests may supply their own lines.
#ifndef RAVELINK_TOOLS_COMMON_SERIAL_LINE_H_
#define RAVELINK_TOOLS_COMMON_SERIAL_LINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ravelink {
namespace tools {

class SerialLine {
 public:
  static constexpr long kTimedOut = 0;
  static constexpr long kClosed = -1;  // hang-up or a failed read

  virtual ~SerialLine() = default;
  // Reads 1 to `capacity` bytes, waiting at most `timeout_ms` for the first;
  // returns the count, kTimedOut or kClosed.
  virtual long Read(uint8_t* buffer, size_t capacity, int timeout_ms) = 0;
  // Writes all `size` bytes and waits until they have left; false when the
  // line does not take them.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Opens `device` raw at `speed` bits per second with pending input
// discarded. Null (with *error set) when it cannot be opened or set up.
std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, int speed,
                                           std::string* error);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_SERIAL_LINE_H_
