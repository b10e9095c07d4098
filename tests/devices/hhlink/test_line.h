// Test-side pieces around the receiver: a SerialPort over any file
// descriptor (one end of a socket pair, or a pseudo-terminal), a region
// allocator that counts what is still allocated, and the count of open file
// descriptors, so tests can show that nothing is leaked.
#ifndef RAVELINK_TESTS_DEVICES_HHLINK_TEST_LINE_H_
#define RAVELINK_TESTS_DEVICES_HHLINK_TEST_LINE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "region_allocator.h"
#include "serial_port.h"

namespace hhlink_test {

// Reads and writes `fd` (not owned) with poll-bounded waits; end of input
// or a hang-up closes the line.
class FdLine final : public hhlink::SerialPort {
 public:
  explicit FdLine(int fd) : fd_(fd) {}
  long Read(uint8_t* buffer, size_t capacity, int timeout_ms) override;
  bool Write(const uint8_t* data, size_t size) override;

 private:
  int fd_;
  bool closed_ = false;
};

class CountingAllocator final : public hhlink::RegionAllocator {
 public:
  uint8_t* Allocate(size_t size) override;
  void Free(uint8_t* region, size_t size) override;
  int allocations() const { return allocations_; }
  int live() const { return allocations_ - frees_; }

 private:
  std::atomic<int> allocations_{0};
  std::atomic<int> frees_{0};
};

// Number of open file descriptors of this process.
int OpenFdCount();

}  // namespace hhlink_test

#endif  // RAVELINK_TESTS_DEVICES_HHLINK_TEST_LINE_H_
