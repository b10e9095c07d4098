// The POSIX serial line, shared by the serial library and the handheld
// emulator's sender: the set-up of a terminal device (raw, 8 data bits, no
// parity, 1 stop bit, no flow control, reads that return as soon as one
// byte is there) and the SerialPort over an open descriptor.
#ifndef RAVELINK_DEVICES_HHLINK_RAW_LINE_POSIX_H_
#define RAVELINK_DEVICES_HHLINK_RAW_LINE_POSIX_H_

#include <cstdint>
#include <memory>

#include "serial_port.h"

namespace hhlink {

// Sets the terminal `fd` up as above at `speed` bits per second and
// discards pending input. False when `speed` is not a line speed of the
// system or the terminal refuses the settings (`fd` stays open either way).
bool SetUpRawLine(int fd, int32_t speed);

// A SerialPort over `fd` (opened O_NONBLOCK), which it owns and closes.
std::unique_ptr<SerialPort> AdoptSerialLine(int fd);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_RAW_LINE_POSIX_H_
