// The serial line on POSIX: a terminal device in raw 8N1 mode, read with
// poll so every wait has a limit; a hang-up or end of input closes the line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>

#include "raw_line_posix.h"
#include "serial_port.h"

namespace hhlink {
namespace {

// Opens a terminal device, sets it up raw and moves bytes over it with time limits. OpenSerialPort
// checks the name and speed, opens the descriptor, gives it to a PosixSerialPort and then
// configures it through SetUpRawLine; AdoptSerialLine wraps a descriptor that is already open. The
// descriptor is non-blocking, so Read and Write do their waiting in poll. Once Read meets a
// hang-up or error, the port stays closed for reading.
bool SpeedConstant(int32_t speed, speed_t* out) {
  static const struct {
    int32_t speed;
    speed_t constant;
  } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},   {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& s : kSpeeds) {
    if (s.speed == speed) {
      *out = s.constant;
      return true;
    }
  }
  return false;
}

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override { ::close(fd_); }

  long Read(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    if (closed_) return kClosed;
    // A fixed deadline keeps the total wait within timeout_ms even when signals or empty wake-ups
    // restart the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Rounds up, so 0.4 ms left becomes a 1 ms wait; rounding down would make poll spin with 0
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Close();
      }
      if (ready == 0) return kTimedOut;
      // Tested before the hang-up flags, because both can be set at once and bytes that arrived
      // before the hang-up must still be delivered.
      if (p.revents & POLLIN) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return Close();  // 0: end of input; EIO: the other side hung up
      }
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Close();
    }
  }

  bool Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n > 0) {
        // write may take only part: if 100 of 133 bytes go out, the loop continues with the last
        // 33.
        data += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // Output is full: wait a bounded time for room.
        pollfd p{fd_, POLLOUT, 0};
        // The limit applies to each wait for room, not to the whole write, so a slow line that
        // keeps accepting bytes can take longer.
        if (::poll(&p, 1, kWriteTimeoutMs) <= 0 || !(p.revents & POLLOUT)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

 private:
  static constexpr int kWriteTimeoutMs = 5000;

  long Close() {
    closed_ = true;
    return kClosed;
  }

  int fd_;
  bool closed_ = false;
};

}  // namespace

std::string DefaultSerialDeviceName(int32_t port) {
  // Ports count from 1, so port 1 is /dev/ttyS0. The empty name for smaller numbers makes
  // OpenSerialPort refuse with its own cause.
  if (port < 1) return std::string();
  return "/dev/ttyS" + std::to_string(port - 1);
}

bool SetUpRawLine(int fd, int32_t speed) {
  speed_t constant;
  if (!SpeedConstant(speed, &constant)) return false;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  // CSIZE is a mask of several bits, so it must be cleared before CS8 is set.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD enables
  // the receiver.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, constant) != 0 || ::cfsetospeed(&tio, constant) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return false;
  }
  ::tcflush(fd, TCIFLUSH);
  return true;
}

std::unique_ptr<SerialPort> AdoptSerialLine(int fd) {
  return std::make_unique<PosixSerialPort>(fd);
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& device, int32_t speed,
                                           std::string* cause) {
  std::string ignored;
  if (cause == nullptr) cause = &ignored;
  speed_t constant;
  if (device.empty()) {
    *cause = "no device name";
    return nullptr;
  }
  // Checked before opening, so an unsupported speed is reported without touching the device.
  if (!SpeedConstant(speed, &constant)) {
    *cause = "unsupported speed " + std::to_string(speed);
    return nullptr;
  }
  // Non-blocking, so neither opening nor any read waits for a carrier.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *cause = std::strerror(errno);
    return nullptr;
  }
  auto port = std::make_unique<PosixSerialPort>(fd);  // closes fd on every path
  if (!SetUpRawLine(fd, speed)) {
    *cause = std::strerror(errno);  // of the terminal call that failed
    // Returning destroys port and closes the descriptor; the cause is taken first because close
    // may change errno.
    return nullptr;
  }
  return port;
}

}  // namespace hhlink
