// Starting the write of part of a file to the disk without waiting for it:
// a head start for a flush that follows, so the flush waits only for the
// last part. Never a guarantee; the flush is what makes the data durable.
#ifndef RAVELINK_COMMON_WRITE_BACK_H_
#define RAVELINK_COMMON_WRITE_BACK_H_

#include <cstdint>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace ravelink {

// Starts writing `length` bytes of the file `fd` from `offset` to the disk
// (Linux; elsewhere nothing).
inline void StartWriteBack(int fd, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  if (length > 0)
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
#endif
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_WRITE_BACK_H_
