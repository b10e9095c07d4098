// A serial line that plays back a fuzz input as what the sender wrote, in
// bursts with silence between them, and takes what the receiver writes:
//
//   byte 0       write budget: 0, every write goes out; n, the first n
//                writes go out and every later one fails
//   then bursts  2-byte little-endian length L, then L bytes (fewer when
//                the input ends first)
//
// A read returns bytes of the current burst (at most its capacity); the
// read after a burst's last byte times out, as the line falls silent while
// the sender waits for an answer (a burst of length 0 is one silence).
// After the last burst the line is closed. No read ever waits, so a run
// takes no time whatever the receiver's timeouts say. The seed maker writes
// inputs in this layout with AppendBurst.
#ifndef RAVELINK_FUZZ_BURST_LINE_H_
#define RAVELINK_FUZZ_BURST_LINE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "serial_port.h"

namespace ravelink_fuzz {

constexpr size_t kMaxBurst = 0xFFFF;

// Appends one burst of `bytes` (at most kMaxBurst) to an input.
inline void AppendBurst(std::vector<uint8_t>* input, const std::vector<uint8_t>& bytes) {
  input->push_back(static_cast<uint8_t>(bytes.size() & 0xFF));
  input->push_back(static_cast<uint8_t>(bytes.size() >> 8));
  input->insert(input->end(), bytes.begin(), bytes.end());
}

class BurstLine final : public hhlink::SerialPort {
 public:
  BurstLine(const uint8_t* data, size_t size) : data_(data), size_(size) {
    if (size_ > 0) {
      write_budget_ = data_[0];
      pos_ = 1;
    }
  }

  long Read(uint8_t* buffer, size_t capacity, int /*timeout_ms*/) override {
    if (closed_) return kClosed;
    if (silence_) {
      silence_ = false;
      return kTimedOut;
    }
    if (left_ == 0) {
      if (size_ - pos_ < 2) {
        closed_ = true;
        return kClosed;
      }
      left_ = static_cast<size_t>(data_[pos_]) | static_cast<size_t>(data_[pos_ + 1]) << 8;
      pos_ += 2;
      if (left_ > size_ - pos_) left_ = size_ - pos_;
      if (left_ == 0) return kTimedOut;
    }
    const size_t n = left_ < capacity ? left_ : capacity;
    if (n == 0) return kTimedOut;  // a capacity of 0: nothing can be read
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    left_ -= n;
    silence_ = left_ == 0;
    return static_cast<long>(n);
  }

  bool Write(const uint8_t* /*data*/, size_t /*size*/) override {
    ++writes_;
    return write_budget_ == 0 || writes_ <= write_budget_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t left_ = 0;  // bytes of the current burst not yet read
  bool silence_ = false;
  bool closed_ = false;
  unsigned write_budget_ = 0;
  unsigned writes_ = 0;
};

}  // namespace ravelink_fuzz

#endif  // RAVELINK_FUZZ_BURST_LINE_H_
