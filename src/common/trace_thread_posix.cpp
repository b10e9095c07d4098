// The calling thread's id on POSIX: the kernel's thread id on Linux (as ps
// and gdb show it), else pthread_self.
#include "common/trace.h"

#include <pthread.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ravelink {

uint64_t TraceThreadId() {
#if defined(__linux__)
  return static_cast<uint64_t>(::syscall(SYS_gettid));
#else
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pthread_self()));
#endif
}

}  // namespace ravelink
