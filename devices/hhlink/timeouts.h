// How long the receiver waits for the sender at each step, and how often it
// asks again. Every wait is bounded, so a silent or vanished sender always
// ends the call.
#ifndef RAVELINK_DEVICES_HHLINK_TIMEOUTS_H_
#define RAVELINK_DEVICES_HHLINK_TIMEOUTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace hhlink {

struct Timeouts {
  int first_header_ms = 10000;  // for the first block 0, all invitations together
  int invite_ms = 1000;         // between invitations for block 0
  int block_ms = 3000;          // for the start of each further block or EOT
  int byte_ms = 1000;           // between two bytes inside a block
  int quiet_ms = 150;           // of silence that ends a purge of the line
  int max_retries = 10;         // bad, missing or repeated blocks in a row before giving up
  // The whole file, once block 0 has announced its size, must arrive within
  // slow_line_factor times its time at line_speed (10 bits a byte, block
  // framing included) plus deadline_margin_ms; else the receiver gives up.
  int line_speed = 115200;          // bit/s, the speed TxGetData is called with
  int slow_line_factor = 4;         // HHLINK_SLOW_LINE_FACTOR
  int deadline_margin_ms = 30000;   // scales with block_ms (10 of them)
};

// The longest the file announced in block 0 (`size` bytes) may take.
int64_t FileDeadlineMs(const Timeouts& timeouts, uint64_t size);

// The defaults above, or, when HHLINK_TIMEOUT_MS holds a positive number of
// milliseconds, the same proportions with block_ms set to it (a tuning
// setting, for slow lines and for tests); HHLINK_SLOW_LINE_FACTOR, a whole
// number from 1 to 1000, sets slow_line_factor.
Timeouts TimeoutsFromEnvironment();

// A setting of the library that is set, not empty, and not taken by
// TimeoutsFromEnvironment, which uses the default instead. For the library's
// tools to name; the library itself never prints.
struct BadSetting {
  std::string name;      // "HHLINK_TIMEOUT_MS"
  std::string value;     // as the environment gives it
  std::string accepted;  // "a number of milliseconds from 1 to 536870911"
  std::string fallback;  // the default used: "3000"
};

// The largest HHLINK_TIMEOUT_MS and HHLINK_SLOW_LINE_FACTOR taken.
constexpr int kMaxTimeoutSetting = 0x7FFFFFFF / 4;
constexpr int kMaxSlowLineFactor = 1000;

// HHLINK_TIMEOUT_MS and HHLINK_SLOW_LINE_FACTOR, each when its value is not taken.
std::vector<BadSetting> BadTimeoutSettings();

// The defaults scaled to `block_ms`.
Timeouts ScaledTimeouts(int block_ms);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_TIMEOUTS_H_
