// CallTrace: opening the trace file through the platform and bracketing the
// call with its first and last lines.
#include "frame/call_trace.h"

#include <utility>

#include "frame/trace_platform.h"

namespace ravelink {
namespace {

// Lines to an open file of the platform, each written as it comes, so a
// call that dies leaves every line before it.
class FileSink : public TraceSink {
 public:
  explicit FileSink(std::unique_ptr<File> file) : file_(std::move(file)) {}
  ~FileSink() override { file_->Close(); }
  void Write(const std::string& line) override { file_->Write(line.data(), line.size()); }

 private:
  std::unique_ptr<File> file_;
};

class StandardErrorSink : public TraceSink {
 public:
  void Write(const std::string& line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

// The trace file opened for appending (created when missing), or nullptr.
std::unique_ptr<File> OpenForAppend(Platform* platform, const std::string& path) {
  if (platform->FileExists(path)) {
    std::unique_ptr<File> file = platform->OpenFile(path, OpenMode::kReadWrite);
    uint64_t length = 0;
    if (file && file->Length(&length) && file->Seek(length)) return file;
    return nullptr;
  }
  return platform->OpenFile(path, OpenMode::kCreate);
}

}  // namespace

CallTrace::CallTrace(Platform* platform, const std::string& target, const char* call, int32_t mode,
                     const char* table_path, std::FILE* errors) noexcept
    : platform_(platform), call_(call) {
  if (target.empty()) return;
  try {
    std::unique_ptr<TraceSink> sink;
    if (target == "-") {
      sink = std::make_unique<StandardErrorSink>();
    } else {
      platform->TakeFailureCause();  // an earlier failure's cause is not this one's
      std::unique_ptr<File> file = OpenForAppend(platform, target);
      if (!file) {
        std::string cause = platform->TakeFailureCause();
#if !defined(_WIN32)
        if (errors == nullptr) errors = stderr;
#endif
        if (errors != nullptr) {
          std::fprintf(errors, "Ravelink: cannot open the trace file %s%s%s; tracing nothing\n",
                       TraceEscape(target).c_str(), cause.empty() ? "" : ": ",
                       TraceEscape(cause).c_str());
          std::fflush(errors);
        }
        return;
      }
      sink = std::make_unique<FileSink>(std::move(file));
    }
    auto trace = std::make_unique<Trace>(std::move(sink));
    auto traced = NewTracingPlatform(platform);
    auto scope = std::make_unique<ScopedTrace>(trace.get());
    trace_ = std::move(trace);
    traced_ = std::move(traced);
    scope_ = std::move(scope);
    trace_->Line("call", std::string(call) + " begin mode=" + std::to_string(mode) + " table=" +
                             (table_path ? "\"" + TraceEscapeText(table_path) + "\""
                                         : std::string("(null)")));
  } catch (...) {
    scope_.reset();
    traced_.reset();
    trace_.reset();
  }
}

CallTrace::~CallTrace() {
  End(-1);
  scope_.reset();
  traced_.reset();
  trace_.reset();
}

int32_t CallTrace::End(int32_t result) noexcept {
  if (!trace_ || ended_) return result;
  ended_ = true;
  try {
    char took[32];
    std::snprintf(took, sizeof took, " %.3f ms", trace_->ElapsedMs());
    trace_->Line("call", std::string(call_) + " end result=" + std::to_string(result) + took);
  } catch (...) {
  }
  return result;
}

}  // namespace ravelink
