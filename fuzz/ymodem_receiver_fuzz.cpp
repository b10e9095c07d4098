// Fuzz target: the YMODEM receiver of the serial library over a line that
// plays back what a sender wrote (fuzz/burst_line.h gives the input's
// layout). Whatever arrives, the receiver must end, never read or write
// outside its buffers or the file's region, and keep its contract: on
// success the region is exactly the size block 0 announced, on any other
// result nothing stays allocated; progress never passes the announced size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "burst_line.h"
#include "region_allocator.h"
#include "timeouts.h"
#include "ymodem_receiver.h"

namespace {

// Regions from the heap rather than whole pages, so that the address
// sanitizer sees a write one byte past the file.
class HeapAllocator final : public hhlink::RegionAllocator {
 public:
  uint8_t* Allocate(size_t size) override {
    uint8_t* p = new (std::nothrow) uint8_t[size]();
    if (p != nullptr) ++live_;
    return p;
  }
  void Free(uint8_t* region, size_t /*size*/) override {
    if (region == nullptr) return;
    --live_;
    delete[] region;
  }
  int live() const { return live_; }

 private:
  int live_ = 0;
};

class CheckingObserver final : public hhlink::ReceiveObserver {
 public:
  void Announced(const std::string& /*name*/, uint64_t size) override {
    ++announcements_;
    size_ = size;
  }
  void Progress(uint64_t received, uint64_t size) override {
    Require(announcements_ == 1 && size == size_, "progress for a size never announced");
    Require(received > received_ && received <= size, "progress went back or past the size");
    received_ = received;
  }

  int announcements() const { return announcements_; }
  uint64_t size() const { return size_; }
  uint64_t received() const { return received_; }

  static void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "ymodem_receiver_fuzz: %s\n", what);
    std::abort();
  }

 private:
  int announcements_ = 0;
  uint64_t size_ = 0;
  uint64_t received_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hhlink::ReceiveStatus;
  using Require = void (*)(bool, const char*);
  const Require require = CheckingObserver::Require;

  ravelink_fuzz::BurstLine line(data, size);
  HeapAllocator allocator;
  CheckingObserver observer;
  {
    hhlink::OwnedRegion file(&allocator);
    // The defaults: no wait is ever spent (the line answers at once), and a
    // run never comes near the receiver's deadlines.
    const ReceiveStatus status = hhlink::ReceiveFile(&line, hhlink::Timeouts{}, &file, &observer);
    if (status == ReceiveStatus::kReceived) {
      require(observer.announcements() == 1, "a file received without block 0");
      require(file.size() == observer.size(), "the region is not the announced size");
      require(observer.received() == observer.size() || observer.size() == 0,
              "a file received before all its bytes were acknowledged");
      require((file.data() != nullptr) == (file.size() > 0), "a region for an empty file");
      require(allocator.live() == (file.size() > 0 ? 1 : 0), "a region leaked");
    } else {
      require(file.data() == nullptr && file.size() == 0, "a failed receive kept its region");
      require(allocator.live() == 0, "a failed receive left a region allocated");
    }
    require(observer.size() <= hhlink::kMaxFileSize || allocator.live() == 0,
            "a region allocated for a file above the largest size");
    (void)hhlink::ReceiveStatusName(status);
  }
  require(allocator.live() == 0, "the region outlived its owner");
  return 0;
}
