// FdLine, CountingAllocator and the open-descriptor count.
#include "test_line.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hhlink_test {

// Gives the receiver a line over a descriptor and counts regions and descriptors for the leak
// checks. Read polls first and tests POLLIN before giving up, so bytes queued ahead of a hang-up
// are still delivered; once it has seen the end, closed_ makes later reads return at once. A
// signal restarts the wait with the full timeout.
long FdLine::Read(uint8_t* buffer, size_t capacity, int timeout_ms) {
  if (closed_) return kClosed;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return kTimedOut;
    if (ready > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n > 0) return static_cast<long>(n);
      if (n < 0 && errno == EINTR) continue;
    }
    closed_ = true;
    return kClosed;
  }
}

bool FdLine::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    // send() works only on sockets; a pseudo-terminal fails with ENOTSOCK and goes through write()
    // instead.
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd_, data, size);
      if (w <= 0) return false;
      data += w;
      size -= static_cast<size_t>(w);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint8_t* CountingAllocator::Allocate(size_t size) {
  uint8_t* p = hhlink::SystemRegionAllocator()->Allocate(size);
  // Failed allocations are not counted, otherwise live() would report a region nobody can free.
  if (p != nullptr) ++allocations_;
  return p;
}

void CountingAllocator::Free(uint8_t* region, size_t size) {
  if (region == nullptr) return;
  ++frees_;
  hhlink::SystemRegionAllocator()->Free(region, size);
}

int OpenFdCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace hhlink_test
