// The calling thread's id on Windows (GetCurrentThreadId).
#include <windows.h>

#include "common/trace.h"

namespace ravelink {

uint64_t TraceThreadId() { return ::GetCurrentThreadId(); }

}  // namespace ravelink
