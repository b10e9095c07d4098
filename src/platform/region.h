// An owned whole-region memory block (Platform::AllocateRegion), released on
// every path by its destructor.
#ifndef RAVELINK_PLATFORM_REGION_H_
#define RAVELINK_PLATFORM_REGION_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace ravelink {

class Region {
 public:
  Region() = default;
  // Takes ownership of a region of `size` bytes allocated on `platform`.
  Region(Platform* platform, void* data, size_t size)
      : platform_(platform), data_(static_cast<uint8_t*>(data)), size_(size) {}
  Region(Region&& other) noexcept { *this = std::move(other); }
  Region& operator=(Region&& other) noexcept {
    if (this != &other) {
      Reset();
      platform_ = std::exchange(other.platform_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region() { Reset(); }

  // Allocates `size` zeroed bytes; false (and an empty region) when the
  // platform cannot provide them. A size of 0 succeeds with no block.
  bool Allocate(Platform* platform, size_t size) {
    Reset();
    if (size == 0) return true;
    void* data = platform->AllocateRegion(size);
    if (data == nullptr) return false;
    *this = Region(platform, data, size);
    return true;
  }

  void Reset() {
    if (data_ != nullptr) platform_->FreeRegion(data_, size_);
    platform_ = nullptr;
    data_ = nullptr;
    size_ = 0;
  }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  Platform* platform_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_REGION_H_
