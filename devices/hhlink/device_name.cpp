// The serial device named for a port number, from HHLINK_DEVICE or the
// platform's default.
#include <cstdlib>
#include <string>

#include "common/environment.h"
#include "serial_port.h"

namespace hhlink {

// The platform's own name for COM<port> (serial_port_posix.cpp / _win32.cpp).
std::string DefaultSerialDeviceName(int32_t port);

std::string SerialDeviceName(int32_t port) {
  const std::string setting = ravelink::EnvironmentText("HHLINK_DEVICE");
  if (setting.empty()) return DefaultSerialDeviceName(port);
  const char* pattern = setting.c_str();
  std::string name;
  const std::string number = std::to_string(port);
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      name += number;
      ++p;
    } else {
      name += *p;
    }
  }
  return name;
}

}  // namespace hhlink
