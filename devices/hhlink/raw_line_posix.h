// The set-up of a POSIX terminal device as a serial line: raw, 8 data bits,
// no parity, 1 stop bit, no flow control, reads that return as soon as one
// byte is there. The serial library and the handheld emulator's sender
// both open their lines with it.
#ifndef RAVELINK_DEVICES_HHLINK_RAW_LINE_POSIX_H_
#define RAVELINK_DEVICES_HHLINK_RAW_LINE_POSIX_H_

#include <cstdint>

namespace hhlink {

// Sets the terminal `fd` up as above at `speed` bits per second and
// discards pending input. False when `speed` is not a line speed of the
// system or the terminal refuses the settings (`fd` stays open either way).
bool SetUpRawLine(int fd, int32_t speed);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_RAW_LINE_POSIX_H_
