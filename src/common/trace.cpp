// The call trace's lines, phases and escaping.
#include "common/trace.h"

#include <cstdio>
#include <utility>

namespace ravelink {

namespace trace_internal {
thread_local Trace* current = nullptr;
}  // namespace trace_internal

Trace::Trace(std::unique_ptr<TraceSink> sink)
    : sink_(std::move(sink)), start_(std::chrono::steady_clock::now()) {}

Trace::~Trace() = default;

double Trace::ElapsedMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
      .count();
}

void Trace::Line(const char* kind, const std::string& details) {
  char head[64];
  std::snprintf(head, sizeof head, "%.3f %llu %s ", ElapsedMs(),
                static_cast<unsigned long long>(TraceThreadId()), kind);
  std::string line = head;
  line += details;
  line += '\n';
  sink_->Write(line);
}

void TracePhase::Began(const char* name) {
  Trace* trace = CurrentTrace();
  name_ = name;
  start_ms_ = trace->ElapsedMs();
  trace->Line("phase", std::string("begin ") + name);
}

void TracePhase::Ended() {
  const char* name = name_;
  name_ = nullptr;
  Trace* trace = CurrentTrace();
  if (trace == nullptr) return;
  char took[32];
  std::snprintf(took, sizeof took, " %.3f ms", trace->ElapsedMs() - start_ms_);
  trace->Line("phase", std::string("end ") + name + took);
}

std::string TraceEscape(const void* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string TraceEscapeText(const char* text) {
  if (text == nullptr) return "(null)";
  return TraceEscape(std::string(text));
}

std::string TraceEscape(const std::u16string& text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xc0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xe0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      utf8 += static_cast<char>(0xf0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return TraceEscape(utf8);
}

}  // namespace ravelink
