// CallTrace: the trace of one export call (RAVELINK_TRACE, or the tool's
// --trace). It opens the trace file once, appending, through the call's
// platform ("-" is standard error), makes it the calling thread's trace
// (common/trace.h), hands the call a platform that traces its file
// operations and device calls, and closes the file when the call ends.
//
// Without a target it does nothing and the call keeps its own platform. A
// trace file that cannot be opened is named in one line on standard error
// (POSIX; a Windows host has none) and the call goes on without a trace.
#ifndef RAVELINK_FRAME_CALL_TRACE_H_
#define RAVELINK_FRAME_CALL_TRACE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/trace.h"
#include "platform/platform.h"

namespace ravelink {

class CallTrace {
 public:
  // `call` ("download", "upload") and its mode and table path go into the
  // first line. `errors` receives the line about a file that cannot be
  // opened (nullptr: standard error on POSIX, nowhere on Windows). Never
  // throws: without memory the call runs untraced.
  CallTrace(Platform* platform, const std::string& target, const char* call, int32_t mode,
            const char* table_path, std::FILE* errors = nullptr) noexcept;
  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;
  ~CallTrace();

  // The platform the call uses: the tracing one while traced, else the
  // call's own.
  Platform* platform() const { return traced_ ? traced_.get() : platform_; }
  // Writes the call's last line with its result and returns the result.
  int32_t End(int32_t result) noexcept;

 private:
  Platform* platform_;
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<ScopedTrace> scope_;
  std::unique_ptr<Platform> traced_;
  const char* call_ = "";
  bool ended_ = false;
};

}  // namespace ravelink

#endif  // RAVELINK_FRAME_CALL_TRACE_H_
