// Views of file mappings and the write-behind of Win32File (see the header).
#include "platform/win32/win32_mapped_region.h"

#include <algorithm>

namespace ravelink {
namespace win32 {
namespace {

// Written bytes gathered before their write to the disk is started (as
// PosixFile's kWriteBehindBytes).
constexpr uint64_t kWriteBehindBytes = 1 << 20;

// The granularity of a view's starting offset.
uint64_t AllocationGranularity() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

// True when `file` is on a network drive (a remote protocol answers for it).
bool IsRemote(HANDLE file) {
  FILE_REMOTE_PROTOCOL_INFO info;
  return ::GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &info, sizeof info) !=
         FALSE;
}

class MappedView final : public FileView {
 public:
  MappedView(HANDLE mapping, void* base, size_t skip)
      : mapping_(mapping), base_(base), skip_(skip) {}
  ~MappedView() override {
    ::UnmapViewOfFile(base_);
    ::CloseHandle(mapping_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(base_) + skip_; }

 private:
  HANDLE mapping_;
  void* base_;
  size_t skip_;  // bytes mapped before the range asked for (alignment)
};

}  // namespace

std::unique_ptr<FileView> MapFileRange(HANDLE file, uint64_t offset, size_t length) {
  if (length == 0 || IsRemote(file)) return nullptr;
  static const uint64_t granularity = AllocationGranularity();
  const uint64_t start = offset / granularity * granularity;
  const size_t skip = static_cast<size_t>(offset - start);
  if (length > SIZE_MAX - skip) return nullptr;
  // The mapping covers the file as it is now (size 0), never growing it.
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* base = ::MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), length + skip);
  if (base == nullptr) {
    ::CloseHandle(mapping);
    return nullptr;
  }
  return std::make_unique<MappedView>(mapping, base, skip);
}

void WriteBehind::Noted(size_t n) {
  if (position_ == kUnknownPosition) {
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!::SetFilePointerEx(file_, zero, &at, FILE_CURRENT)) return;
    position_ = static_cast<uint64_t>(at.QuadPart);
  } else {
    position_ += n;
  }
  const uint64_t hi = position_, lo = hi - n;
  if (hi_ > lo_ && (lo > hi_ || hi < lo_)) {
    Start(lo_, hi_);
    lo_ = hi_ = 0;
  }
  if (hi_ == lo_) {
    lo_ = lo;
    hi_ = hi;
  } else {
    lo_ = std::min(lo_, lo);
    hi_ = std::max(hi_, hi);
  }
  if (hi_ - lo_ >= kWriteBehindBytes) {
    Start(lo_, hi_);
    lo_ = hi_ = 0;
  }
}

// The file's pages are one cache for WriteFile and for views, so a view of
// the range that was just written holds those pages; flushing it starts
// their write to the disk.
void WriteBehind::Start(uint64_t lo, uint64_t hi) {
  static const uint64_t granularity = AllocationGranularity();
  const uint64_t start = lo / granularity * granularity;
  HANDLE mapping = ::CreateFileMappingW(file_, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) return;
  const SIZE_T size = static_cast<SIZE_T>(hi - start);
  void* base = ::MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), size);
  if (base != nullptr) {
    ::FlushViewOfFile(static_cast<uint8_t*>(base) + (lo - start), static_cast<SIZE_T>(hi - lo));
    ::UnmapViewOfFile(base);
  }
  ::CloseHandle(mapping);
}

}  // namespace win32
}  // namespace ravelink
