// The POSIX serial line: a raw tty (set up as the serial library sets its
// lines up) driven with poll().
#include "common/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hhlink/raw_line_posix.h"

namespace ravelink {
namespace tools {
namespace {

class PosixSerialLine : public SerialLine {
 public:
  explicit PosixSerialLine(int fd) : fd_(fd) {}
  ~PosixSerialLine() override { ::close(fd_); }

  long Read(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    if (closed_) return kClosed;
    struct pollfd p = {fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r == 0) return kTimedOut;
    if (r < 0) return Close();
    if ((p.revents & POLLIN) == 0) return Close();  // hang-up with nothing left
    ssize_t got;
    do got = ::read(fd_, buffer, capacity);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kTimedOut;
    if (got <= 0) return Close();
    return static_cast<long>(got);
  }

  bool Write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t w = ::write(fd_, data + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p = {fd_, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        continue;
      }
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }

 private:
  long Close() {
    closed_ = true;
    return kClosed;
  }
  int fd_;
  bool closed_ = false;
};

}  // namespace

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
  return std::make_unique<PosixSerialLine>(fd);
}

}  // namespace tools
}  // namespace ravelink
