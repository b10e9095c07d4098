// Whole-region memory on POSIX: anonymous private mappings.
#include <sys/mman.h>

#include "region_allocator.h"

namespace hhlink {
namespace {

// Serves regions straight from mmap through one shared allocator; anonymous pages arrive zeroed,
// as the interface promises.
class MmapAllocator final : public RegionAllocator {
 public:
  uint8_t* Allocate(size_t size) override {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test for null.
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  void Free(uint8_t* region, size_t size) override {
    if (region != nullptr) ::munmap(region, size);
  }
};

}  // namespace

RegionAllocator* SystemRegionAllocator() {
  static MmapAllocator allocator;
  return &allocator;
}

}  // namespace hhlink
