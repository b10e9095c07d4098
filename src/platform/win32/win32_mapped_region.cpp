// Views of file mappings for Win32File (see the header).
#include "platform/win32/win32_mapped_region.h"

namespace ravelink {
namespace win32 {
namespace {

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
  MappedView(void* base, size_t skip) : base_(base), skip_(skip) {}
  ~MappedView() override { ::UnmapViewOfFile(base_); }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(base_) + skip_; }

 private:
  void* base_;
  size_t skip_;  // bytes mapped before the range asked for (alignment)
};

}  // namespace

std::unique_ptr<FileView> FileMapping::Map(HANDLE file, uint64_t offset, size_t length) {
  if (length == 0) return nullptr;
  if (where_ == Where::kUnknown) where_ = IsRemote(file) ? Where::kRemote : Where::kLocal;
  if (where_ == Where::kRemote) return nullptr;
  static const uint64_t granularity = AllocationGranularity();
  const uint64_t start = offset / granularity * granularity;
  const size_t skip = static_cast<size_t>(offset - start);
  if (length > SIZE_MAX - skip || offset > UINT64_MAX - length) return nullptr;
  if (mapping_ == nullptr || offset + length > size_) {
    Close();
    // The mapping covers the file as it is now (size 0), never growing it.
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size) || offset + length > static_cast<uint64_t>(size.QuadPart))
      return nullptr;
    mapping_ = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) return nullptr;
    size_ = static_cast<uint64_t>(size.QuadPart);
  }
  void* base = ::MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), length + skip);
  if (base == nullptr) return nullptr;
  return std::make_unique<MappedView>(base, skip);
}

void FileMapping::Close() {
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
  mapping_ = nullptr;
  size_ = 0;
}

}  // namespace win32
}  // namespace ravelink
