// Mapped reading and write-behind for Win32File (win32_platform.cpp), as
// PosixFile does them with mmap and sync_file_range: a range of a file read
// through a view of a file mapping, and the written parts of a file that is
// flushed soon after started on their way to the disk while it is written.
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

// A read-only view of `length` bytes at `offset` of the open file `file`
// (all inside the file), through CreateFileMappingW and MapViewOfFile; the
// view keeps its own mapping handle, so the file may be closed after it.
// nullptr for a zero length, for a file on a network drive (a page that
// cannot be had there would end the process, not fail a read) and on any
// failure (the address space of a 32-bit process included): the caller
// then reads.
std::unique_ptr<FileView> MapFileRange(HANDLE file, uint64_t offset, size_t length);

// The write-behind of one file opened for writing: Noted(n) after each
// write of n bytes gathers the written range and, once it holds a
// megabyte (or a write lands elsewhere), has the system start writing
// that range to the disk (FlushViewOfFile on a view of just that range)
// without flushing the file's metadata or the disk's cache, so that the
// flush that follows (FlushFileBuffers) waits only for the last part.
// Never a guarantee of anything; a failure is ignored.
class WriteBehind {
 public:
  explicit WriteBehind(HANDLE file) : file_(file) {}
  // After a write of `n` bytes that ended at the current file position.
  void Noted(size_t n);
  // After a seek, a read or a failed write: the position is asked anew.
  void Moved() { position_ = kUnknownPosition; }
  // Before a flush that makes everything durable anyway.
  void Forget() { lo_ = hi_ = 0; }

 private:
  void Start(uint64_t lo, uint64_t hi);

  static constexpr uint64_t kUnknownPosition = ~uint64_t{0};
  HANDLE file_;
  uint64_t position_ = 0;  // a file opens at 0
  uint64_t lo_ = 0;        // written bytes whose write is not started
  uint64_t hi_ = 0;
};

}  // namespace win32
}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_WIN32_WIN32_MAPPED_REGION_H_
