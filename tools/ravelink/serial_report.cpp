// The serial upload's messages and progress line.
#include "ravelink/serial_report.h"

#include "formats/consumer_record.h"
#include "hhlink/receive_over_serial.h"
#include "hhlink/region_allocator.h"
#include "hhlink/serial_port.h"
#include "hhlink/timeouts.h"

namespace ravelink {
namespace tool {
namespace {

// The line is redrawn at most this often (and once more at the end).
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string Seconds(double s) {
  const long total = static_cast<long>(s + 0.5);
  char buf[32];
  if (total >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
  }
  return buf;
}

}  // namespace

std::string ProgressText(uint64_t received, uint64_t size, double seconds) {
  // Both record counts come from whole divisions, so a record that has only partly arrived isn't
  // counted yet.
  const uint64_t record = consumer_record::kRecordSize;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%llu of %llu bytes, %llu of %llu records",
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(received / record),
                static_cast<unsigned long long>(size / record));
  std::string text = buf;
  // Leaving here keeps both divisions below from having a zero divisor.
  if (seconds <= 0 || received == 0) return text + ", -- KB/s, --:-- left";
  const double rate = static_cast<double>(received) / seconds;
  std::snprintf(buf, sizeof buf, ", %.1f KB/s, ", rate / 1024.0);
  text += buf;
  // Needs received <= size, because the difference is unsigned. With 10240 of 30720 bytes after 2
  // s the rate is 5120 bytes/s (5.0 KB/s), and the other 20480 bytes give "0:04 left".
  text += Seconds(static_cast<double>(size - received) / rate) + " left";
  return text;
}

void SerialReport::OpenFailed(const std::string& device, const std::string& cause) {
  // Tells Finish() that the failure has been reported, so it adds no second message.
  open_failed_ = true;
  std::fprintf(out_, "ravelink: cannot open %s: %s\n", device.c_str(), cause.c_str());
}

void SerialReport::Waiting(const std::string& device, int timeout_ms) {
  // Kept before the quiet check because Finish() names the wait on a timeout even in quiet mode.
  wait_ms_ = timeout_ms;
  if (quiet_) return;
  std::fprintf(out_, "ravelink: waiting for the handheld on %s (start sending within %d s)\n",
               device.c_str(), (timeout_ms + 999) / 1000);
  std::fflush(out_);
}

void SerialReport::Announced(const std::string& /*name*/, uint64_t size) {
  announced_ = true;
  start_ = Clock::now();
  if (progress_ && !quiet_) {
    // Makes the call below draw at once instead of waiting out the redraw interval.
    line_shown_ = false;
    Progress(0, size);
  }
}

void SerialReport::Progress(uint64_t received, uint64_t size) {
  if (!progress_ || quiet_) return;
  const Clock::time_point now = Clock::now();
  // The first line and the one with received == size pass this check, so the final count is shown
  // even right after another redraw.
  if (line_shown_ && received < size && now - last_shown_ < kRedrawInterval) return;
  last_shown_ = now;
  line_shown_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = "ravelink: " + ProgressText(received, size, seconds);
  const size_t width = text.size();
  // A carriage return erases nothing: after a line of 70 characters, one of 66 gets four blanks.
  if (width < last_width_) text.append(last_width_ - width, ' ');  // cover the longer line
  last_width_ = width;
  std::fprintf(out_, "\r%s", text.c_str());
  std::fflush(out_);
}

void SerialReport::Finish(hhlink::ReceiveStatus status) {
  // The progress line has no newline of its own; without this one the next message would run on
  // behind it.
  if (line_shown_) std::fputc('\n', out_);
  line_shown_ = false;
  using hhlink::ReceiveStatus;
  if (status == ReceiveStatus::kReceived || open_failed_) return;
  // Only a timeout before the size was announced means that the handheld never answered; a later
  // one is reported as a failed transfer.
  if (status == ReceiveStatus::kTimedOut && !announced_) {
    std::fprintf(out_, "ravelink: no answer from the handheld within %d s\n",
                 (wait_ms_ + 999) / 1000);
  } else {
    std::fprintf(out_, "ravelink: the serial transfer failed: %s\n",
                 hhlink::ReceiveStatusName(status));
  }
}

// The returned function holds a pointer to this report, which must therefore outlive it. It passes
// the report on as the observer, lets Finish() close the output, and reduces the status to 1 for
// received and 0 for everything else.
SerialReceive SerialReport::Receive() {
  return [this](int32_t port, int32_t speed, unsigned char** block, uint32_t* length,
                int32_t /*option*/) -> int32_t {
    const hhlink::ReceiveStatus status = hhlink::ReceiveOverSerial(
        hhlink::SerialDeviceName(port), speed, hhlink::TimeoutsFromEnvironment(),
        hhlink::SystemRegionAllocator(), block, length, this);
    Finish(status);
    return status == hhlink::ReceiveStatus::kReceived ? 1 : 0;
  };
}

}  // namespace tool
}  // namespace ravelink
