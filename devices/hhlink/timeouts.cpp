// Receiver timeouts: defaults and the HHLINK_TIMEOUT_MS tuning setting.
#include "timeouts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/environment.h"

namespace hhlink {

// Each wait is multiplied by block_ms and divided by the default 3000, so block_ms = 600 gives
// first_header_ms 2000, byte_ms 200, quiet_ms 30 and deadline_margin_ms 6000. line_speed and
// slow_line_factor keep their defaults.
Timeouts ScaledTimeouts(int block_ms) {
  const Timeouts base;
  if (block_ms <= 0) return base;
  const auto scale = [&](int value) {
    const long long scaled = static_cast<long long>(value) * block_ms / base.block_ms;
    // The lower bound keeps a wait from rounding down to zero: with block_ms = 1, byte_ms would be
    // 1000 / 3000 = 0 and becomes 1.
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
  t.deadline_margin_ms = scale(base.deadline_margin_ms);
  return t;
}

int64_t FileDeadlineMs(const Timeouts& timeouts, uint64_t size) {
  // Every started 1024-byte block travels as 1029 bytes of 10 bits each.
  const uint64_t blocks = size / 1024 + 1;
  // A size of 2048 counts as 3 blocks, so 30870 bits; at 115200 bit/s and factor 4 that is 1071 ms
  // plus the margin.
  const uint64_t bits = blocks * 1029u * 10u;
  // A speed of zero or less counts as 1, which keeps the division below from dividing by zero.
  const uint64_t speed = timeouts.line_speed > 0 ? static_cast<uint64_t>(timeouts.line_speed) : 1;
  const uint64_t factor =
      timeouts.slow_line_factor > 0 ? static_cast<uint64_t>(timeouts.slow_line_factor) : 1;
  return static_cast<int64_t>(bits * 1000u * factor / speed) + timeouts.deadline_margin_ms;
}

namespace {

// The positive whole number in the variable `name` up to `max`, or 0.
long PositiveSetting(const char* name, long max) {
  const std::string setting = ravelink::EnvironmentText(name);
  if (setting.empty()) return 0;
  const char* text = setting.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale error would reject
  // a good value.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Text after the digits, as in "500ms", rejects the whole setting.
  if (errno != 0 || *end != '\0' || value <= 0 || value > max) return 0;
  return value;
}

}  // namespace

Timeouts TimeoutsFromEnvironment() {
  const long block_ms = PositiveSetting("HHLINK_TIMEOUT_MS", kMaxTimeoutSetting);
  Timeouts t = block_ms > 0 ? ScaledTimeouts(static_cast<int>(block_ms)) : Timeouts();
  const long factor = PositiveSetting("HHLINK_SLOW_LINE_FACTOR", kMaxSlowLineFactor);
  // This must follow the scaling, which returns a fresh Timeouts with the default factor.
  if (factor > 0) t.slow_line_factor = static_cast<int>(factor);
  return t;
}

std::vector<BadSetting> BadTimeoutSettings() {
  const Timeouts defaults;
  const struct {
    const char* name;
    long max;
    const char* what;
    int fallback;
  } settings[] = {{"HHLINK_TIMEOUT_MS", kMaxTimeoutSetting, "a number of milliseconds",
                   defaults.block_ms},
                  {"HHLINK_SLOW_LINE_FACTOR", kMaxSlowLineFactor, "a whole number",
                   defaults.slow_line_factor}};
  std::vector<BadSetting> bad;
  for (const auto& s : settings) {
    const char* text = std::getenv(s.name);
    // Using the same parser as TimeoutsFromEnvironment keeps the report in step with what is
    // taken: a factor of 2000 is listed, with fallback "4".
    if (text == nullptr || *text == '\0' || PositiveSetting(s.name, s.max) > 0) continue;
    bad.push_back({s.name, text, std::string(s.what) + " from 1 to " + std::to_string(s.max),
                   std::to_string(s.fallback)});
  }
  return bad;
}

}  // namespace hhlink
