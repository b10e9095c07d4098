// Whole-region memory on Windows: committed VirtualAlloc regions.
#include <windows.h>

#include "region_allocator.h"

namespace hhlink {
namespace {

// Serves regions from VirtualAlloc through one shared allocator; committed pages arrive zeroed and
// a failure is already null.
class VirtualAllocator final : public RegionAllocator {
 public:
  uint8_t* Allocate(size_t size) override {
    return static_cast<uint8_t*>(
        ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  void Free(uint8_t* region, size_t) override {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, so the caller's size is
    // not needed.
    if (region != nullptr) ::VirtualFree(region, 0, MEM_RELEASE);
  }
};

}  // namespace

RegionAllocator* SystemRegionAllocator() {
  static VirtualAllocator allocator;
  return &allocator;
}

}  // namespace hhlink
