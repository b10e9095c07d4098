// Whole-region memory for the received file: the block TxGetData hands back
// is one region the caller releases as a whole (munmap with its length on
// POSIX, VirtualFree with MEM_RELEASE on Windows).
#ifndef RAVELINK_DEVICES_HHLINK_REGION_ALLOCATOR_H_
#define RAVELINK_DEVICES_HHLINK_REGION_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <utility>

namespace hhlink {

class RegionAllocator {
 public:
  virtual ~RegionAllocator() = default;
  // `size` (> 0) zeroed read-write bytes, or null.
  virtual uint8_t* Allocate(size_t size) = 0;
  // Releases a region of Allocate, with the size it was allocated with.
  virtual void Free(uint8_t* region, size_t size) = 0;
};

// The platform's region allocator (region_allocator_posix.cpp / _win32.cpp).
RegionAllocator* SystemRegionAllocator();

// Owns one region until Release hands it on; frees it otherwise.
class OwnedRegion {
 public:
  explicit OwnedRegion(RegionAllocator* allocator) : allocator_(allocator) {}
  OwnedRegion(const OwnedRegion&) = delete;
  OwnedRegion& operator=(const OwnedRegion&) = delete;
  ~OwnedRegion() { Reset(); }

  // Replaces any held region by a new one of `size` bytes; false when the
  // allocation fails (nothing is then held). A size of 0 holds no region.
  bool Allocate(size_t size) {
    Reset();
    if (size == 0) return true;
    data_ = allocator_->Allocate(size);
    if (data_ == nullptr) return false;
    size_ = size;
    return true;
  }

  void Reset() {
    if (data_ != nullptr) allocator_->Free(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  // Gives up ownership: the caller now releases the region.
  uint8_t* Release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  RegionAllocator* allocator_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_REGION_ALLOCATOR_H_
