// Mapped reading for Win32File (win32_platform.cpp), as PosixFile does it
// with mmap: a range of a file read through a view of a file mapping.
#ifndef RAVELINK_PLATFORM_WIN32_WIN32_MAPPED_REGION_H_
#define RAVELINK_PLATFORM_WIN32_WIN32_MAPPED_REGION_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace ravelink {
namespace win32 {

// The read-only views of one open file. Its file mapping is made at the
// first Map and kept for the next ones (a mapping and the checks before it
// cost a round of system calls each, under Wine a server request each);
// it is made again when a range lies past the file's size it was made at.
// A view holds the mapping's section itself, so it may outlive this object
// and the file. Map gives nullptr for a zero length, for a file on a
// network drive (a page that cannot be had there would end the process,
// not fail a read) and on any failure (the address space of a 32-bit
// process included): the caller then reads.
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { Close(); }

  // A view of `length` bytes at `offset` of `file` (all inside the file).
  std::unique_ptr<FileView> Map(HANDLE file, uint64_t offset, size_t length);
  // Drops the mapping (the file is being closed); views stay valid.
  void Close();

 private:
  enum class Where { kUnknown, kLocal, kRemote };
  HANDLE mapping_ = nullptr;
  uint64_t size_ = 0;  // the file's size when the mapping was made
  Where where_ = Where::kUnknown;
};

}  // namespace win32
}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_WIN32_WIN32_MAPPED_REGION_H_
