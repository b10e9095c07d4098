// The call trace: while a call runs with a trace, each of its steps (a
// device-library call, a file operation, an SQL statement and its row
// counts, a phase with its time) becomes one line
//   "<ms since the call began> <thread> <kind> <details>"
// written at once to the trace's sink. The trace is found through the
// calling thread (every traced step runs on the thread that made the call),
// so the layers below need no extra argument; without a trace each step
// costs one test of a thread-local pointer and formats nothing.
//
// Details are printable ASCII: every other byte (control bytes, GBK and
// other non-ASCII bytes) is written as \xNN, and a backslash as \\.
#ifndef RAVELINK_COMMON_TRACE_H_
#define RAVELINK_COMMON_TRACE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ravelink {

// Where a trace's lines go. Write receives one whole line, its newline
// included; a failed write is dropped (the call goes on).
class TraceSink {
 public:
  TraceSink() = default;
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;
  virtual ~TraceSink() = default;
  virtual void Write(const std::string& line) = 0;
};

class Trace {
 public:
  // The clock starts now.
  explicit Trace(std::unique_ptr<TraceSink> sink);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

  // Writes one line of `kind` ("device", "file", "sql", ...) with
  // `details`, which the caller has escaped where they hold outside text.
  void Line(const char* kind, const std::string& details);
  // Milliseconds since the trace began.
  double ElapsedMs() const;

 private:
  std::unique_ptr<TraceSink> sink_;
  std::chrono::steady_clock::time_point start_;
};

namespace trace_internal {
extern thread_local Trace* current;
}  // namespace trace_internal

// The calling thread's trace, or nullptr when the call runs without one.
inline Trace* CurrentTrace() { return trace_internal::current; }

// Makes `trace` (may be nullptr) the calling thread's trace for its
// lifetime, and restores the one before it afterwards.
class ScopedTrace {
 public:
  explicit ScopedTrace(Trace* trace) : previous_(trace_internal::current) {
    trace_internal::current = trace;
  }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
  ~ScopedTrace() { trace_internal::current = previous_; }

 private:
  Trace* previous_;
};

// Writes a line when the thread has a trace; `details` (a callable giving
// a std::string) is called only then.
template <typename Details>
inline void TraceStep(const char* kind, Details&& details) {
  if (Trace* trace = CurrentTrace()) trace->Line(kind, details());
}

// A phase of a call: "phase begin NAME" when made, and "phase end NAME
// <ms> ms" when it ends (Next, End or the destructor). Next ends the
// current phase and begins another, so a function with early returns needs
// one object. `name` must outlive the phase (a literal).
class TracePhase {
 public:
  explicit TracePhase(const char* name) { Begin(name); }
  TracePhase(const TracePhase&) = delete;
  TracePhase& operator=(const TracePhase&) = delete;
  ~TracePhase() { End(); }

  void Next(const char* name) {
    End();
    Begin(name);
  }
  void End() {
    if (name_ != nullptr) Ended();
  }

 private:
  void Begin(const char* name) {
    if (CurrentTrace() != nullptr) Began(name);
  }
  void Began(const char* name);
  void Ended();

  const char* name_ = nullptr;  // set only while a traced phase runs
  double start_ms_ = 0;
};

// `n` bytes as trace text: printable ASCII as it is, a backslash as \\,
// every other byte as \xNN (so GBK text shows its bytes).
std::string TraceEscape(const void* bytes, size_t n);
inline std::string TraceEscape(const std::string& text) {
  return TraceEscape(text.data(), text.size());
}
// A NUL-terminated text, or "(null)".
std::string TraceEscapeText(const char* text);
// UTF-16 text (an SQL statement) as UTF-8, then escaped as above.
std::string TraceEscape(const std::u16string& text);

// The operating system's id of the calling thread.
uint64_t TraceThreadId();

}  // namespace ravelink

#endif  // RAVELINK_COMMON_TRACE_H_
