// Receiver timeouts: defaults and the HHLINK_TIMEOUT_MS tuning setting.
#include "timeouts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace hhlink {

Timeouts ScaledTimeouts(int block_ms) {
  const Timeouts base;
  if (block_ms <= 0) return base;
  const auto scale = [&](int value) {
    const long long scaled = static_cast<long long>(value) * block_ms / base.block_ms;
    return static_cast<int>(std::clamp<long long>(scaled, 1, INT_MAX / 4));
  };
  Timeouts t;
  t.first_header_ms = scale(base.first_header_ms);
  t.invite_ms = scale(base.invite_ms);
  t.block_ms = scale(base.block_ms);
  t.byte_ms = scale(base.byte_ms);
  // A purge needs a gap much longer than one byte time; never shorter than
  // 20 ms, never longer than the default.
  t.quiet_ms = std::clamp(scale(base.quiet_ms), std::min(20, t.block_ms), base.quiet_ms);
  t.max_retries = base.max_retries;
  return t;
}

Timeouts TimeoutsFromEnvironment() {
  const char* text = std::getenv("HHLINK_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return Timeouts();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX / 4) return Timeouts();
  return ScaledTimeouts(static_cast<int>(value));
}

}  // namespace hhlink
