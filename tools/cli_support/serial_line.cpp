// Opening the emulator's serial line: the serial library's own POSIX line,
// over a device opened here so that a failure can say why.
#include "cli_support/serial_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hhlink/raw_line_posix.h"

namespace ravelink {
namespace tools {

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, int speed,
                                           std::string* error) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::isatty(fd) && !hhlink::SetUpRawLine(fd, speed)) {
    *error = "cannot set up " + device + " at " + std::to_string(speed) + " bit/s: " +
             std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return hhlink::AdoptSerialLine(fd);
}

}  // namespace tools
}  // namespace ravelink
