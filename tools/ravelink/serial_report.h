// What `ravelink upload --serial` tells the user while the serial library
// receives: the wait for the handheld, a device that cannot be opened, and,
// on a terminal, a progress line in the manner of lrzsz (bytes, records,
// rate and time left from the size block 0 announces). Nothing of it goes to
// a standard error that is not a terminal except the wait and the failures.
#ifndef RAVELINK_TOOLS_RAVELINK_SERIAL_REPORT_H_
#define RAVELINK_TOOLS_RAVELINK_SERIAL_REPORT_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hhlink/receive_observer.h"
#include "hhlink/ymodem_receiver.h"
#include "upload/serial_fetch.h"

namespace ravelink {
namespace tool {

// "12288 of 61893 bytes, 19 of 99 records, 10.2 KB/s, 0:04 left": the
// progress line for `received` of `size` bytes after `seconds`.
std::string ProgressText(uint64_t received, uint64_t size, double seconds);

class SerialReport final : public hhlink::ReceiveObserver {
 public:
  // Writes to `out`; the progress line only when `progress` (a terminal),
  // the wait only when not `quiet`.
  SerialReport(std::FILE* out, bool progress, bool quiet)
      : out_(out), progress_(progress), quiet_(quiet) {}

  void OpenFailed(const std::string& device, const std::string& cause) override;
  void Waiting(const std::string& device, int timeout_ms) override;
  void Announced(const std::string& name, uint64_t size) override;
  void Progress(uint64_t received, uint64_t size) override;

  // After the receive: ends the progress line, and names the failure when
  // the receive did not succeed.
  void Finish(hhlink::ReceiveStatus status);

  // The serial library's receive as the upload calls TxGetData, with this
  // report listening.
  SerialReceive Receive();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  bool progress_;
  bool quiet_;
  bool announced_ = false;
  bool line_shown_ = false;
  bool open_failed_ = false;
  int wait_ms_ = 0;
  Clock::time_point start_;
  Clock::time_point last_shown_;
  size_t last_width_ = 0;
};

}  // namespace tool
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_RAVELINK_SERIAL_REPORT_H_
