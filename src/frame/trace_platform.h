// TracingPlatform: a platform that forwards every operation to another and
// writes the operations that matter to a call's trace (common/trace.h):
// opening and creating files, copies, replacements and their commits,
// deletions, and library loads. The handheld's USB library, loaded through
// it, hands out its five operations wrapped so that each call, its
// arguments and its result are traced as the library is called.
//
// Used only for a call that runs with a trace; a call without one never
// sees it.
#ifndef RAVELINK_FRAME_TRACE_PLATFORM_H_
#define RAVELINK_FRAME_TRACE_PLATFORM_H_

#include <memory>

#include "platform/platform.h"

namespace ravelink {

// Wraps `inner`, which must outlive the result. Steps are written to the
// calling thread's trace when it has one.
std::unique_ptr<Platform> NewTracingPlatform(Platform* inner);

}  // namespace ravelink

#endif  // RAVELINK_FRAME_TRACE_PLATFORM_H_
