// How long the receiver waits for the sender at each step, and how often it
// asks again. Every wait is bounded, so a silent or vanished sender always
// ends the call.
#ifndef RAVELINK_DEVICES_HHLINK_TIMEOUTS_H_
#define RAVELINK_DEVICES_HHLINK_TIMEOUTS_H_

namespace hhlink {

struct Timeouts {
  int first_header_ms = 10000;  // for the first block 0, all invitations together
  int invite_ms = 1000;         // between invitations for block 0
  int block_ms = 3000;          // for the start of each further block or EOT
  int byte_ms = 1000;           // between two bytes inside a block
  int quiet_ms = 150;           // of silence that ends a purge of the line
  int max_retries = 10;         // bad or missing blocks in a row before giving up
};

// The defaults above, or, when HHLINK_TIMEOUT_MS holds a positive number of
// milliseconds, the same proportions with block_ms set to it (a tuning
// setting, for slow lines and for tests).
Timeouts TimeoutsFromEnvironment();

// The defaults scaled to `block_ms`.
Timeouts ScaledTimeouts(int block_ms);

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_TIMEOUTS_H_
