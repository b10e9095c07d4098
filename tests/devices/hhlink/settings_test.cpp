// The library's two settings: HHLINK_DEVICE (the device for a port) and
// HHLINK_TIMEOUT_MS (the receiver's timeouts).
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial_port.h"
#include "timeouts.h"

namespace hhlink {
namespace {

// Drives the library's environment readers by setting or unsetting variables, calling them, and
// comparing the result with a table or with the built-in defaults. The variables belong to the
// whole process, so TearDown removes the device and timeout settings, and a later test starts
// without them. HHLINK_SLOW_LINE_FACTOR is not in that list; the one test that sets it unsets it
// itself after its loop.
class Setting : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("HHLINK_DEVICE");
    ::unsetenv("HHLINK_TIMEOUT_MS");
  }
};

TEST_F(Setting, DeviceNameForAPort) {
  // Unset and empty both select the built-in name, which counts from zero: port 2 gives ttyS1. A
  // setting takes the port number unshifted at each "%d", so port 0 is valid there and 12 gives
  // link12-12, while a lone "%" stays as it is.
  const struct {
    const char* setting;  // null: unset
    int32_t port;
    std::string name;
  } cases[] = {
      {nullptr, 1, "/dev/ttyS0"},  // COM1 is ttyS0
      {nullptr, 4, "/dev/ttyS3"},
      {nullptr, 0, ""},  // no such COM port: nothing to open
      {"", 2, "/dev/ttyS1"},
      {"/dev/ttyUSB%d", 0, "/dev/ttyUSB0"},
      {"/tmp/link%d-%d", 12, "/tmp/link12-12"},
      {"/dev/pts/7", 3, "/dev/pts/7"},
      {"/tmp/100%", 3, "/tmp/100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    if (c.setting) {
      ::setenv("HHLINK_DEVICE", c.setting, 1);
    } else {
      ::unsetenv("HHLINK_DEVICE");
    }
    EXPECT_EQ(SerialDeviceName(c.port), c.name);
  }
}

TEST_F(Setting, ValuesNotTakenAreHandedToTheTools) {
  const struct {
    const char* timeout;  // null: unset
    const char* factor;
    // Rejection is reported with the default that replaces the value. 536870911 is 2^29 - 1 and is
    // taken, while one more is not; a factor of 1000 is taken and 1001 is not. Text after the
    // digits rejects the whole value, so "300ms" does not become 300.
    std::vector<std::string> bad;  // "NAME=value (fallback)"
  } cases[] = {
      {nullptr, nullptr, {}},
      {"", "", {}},
      {"1", "1000", {}},
      {"536870911", "4", {}},
      {" 300", nullptr, {}},  // taken: strtol skips leading space
      {"0", nullptr, {"HHLINK_TIMEOUT_MS=0 (3000)"}},
      {"abc", "1001", {"HHLINK_TIMEOUT_MS=abc (3000)", "HHLINK_SLOW_LINE_FACTOR=1001 (4)"}},
      {"536870912", "-1", {"HHLINK_TIMEOUT_MS=536870912 (3000)", "HHLINK_SLOW_LINE_FACTOR=-1 (4)"}},
      {"300ms", "2.5", {"HHLINK_TIMEOUT_MS=300ms (3000)", "HHLINK_SLOW_LINE_FACTOR=2.5 (4)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.timeout ? c.timeout : "(unset)") + " / " +
                 (c.factor ? c.factor : "(unset)"));
    c.timeout ? ::setenv("HHLINK_TIMEOUT_MS", c.timeout, 1) : ::unsetenv("HHLINK_TIMEOUT_MS");
    c.factor ? ::setenv("HHLINK_SLOW_LINE_FACTOR", c.factor, 1)
             : ::unsetenv("HHLINK_SLOW_LINE_FACTOR");
    std::vector<std::string> bad;
    for (const BadSetting& b : BadTimeoutSettings()) {
      bad.push_back(b.name + "=" + b.value + " (" + b.fallback + ")");
      // Only the presence of this text is checked, so its wording can change freely.
      EXPECT_FALSE(b.accepted.empty());
    }
    EXPECT_EQ(bad, c.bad);
  }
  ::unsetenv("HHLINK_SLOW_LINE_FACTOR");
}

TEST_F(Setting, TimeoutsScaleWithTheBlockTimeout) {
  const Timeouts defaults;
  EXPECT_EQ(defaults.first_header_ms, 10000);
  EXPECT_EQ(defaults.block_ms, 3000);
  for (const char* ignored : {"", "0", "-5", "abc", "300ms", "99999999999999"}) {
    SCOPED_TRACE(ignored);
    ::setenv("HHLINK_TIMEOUT_MS", ignored, 1);
    const Timeouts t = TimeoutsFromEnvironment();
    EXPECT_EQ(t.block_ms, defaults.block_ms);
    EXPECT_EQ(t.first_header_ms, defaults.first_header_ms);
  }
  ::setenv("HHLINK_TIMEOUT_MS", "300", 1);
  // 300 is a tenth of the default 3000, so the 10000 ms header wait shrinks to 1000 in proportion.
  const Timeouts fast = TimeoutsFromEnvironment();
  EXPECT_EQ(fast.block_ms, 300);
  EXPECT_EQ(fast.first_header_ms, 1000);
  EXPECT_EQ(fast.invite_ms, 100);
  EXPECT_EQ(fast.byte_ms, 100);
  EXPECT_EQ(fast.quiet_ms, 20);
  EXPECT_EQ(fast.max_retries, defaults.max_retries);
  ::setenv("HHLINK_TIMEOUT_MS", "30000", 1);
  const Timeouts slow = TimeoutsFromEnvironment();
  EXPECT_EQ(slow.first_header_ms, 100000);
  EXPECT_EQ(slow.quiet_ms, defaults.quiet_ms);  // a purge never waits longer than the default
}

}  // namespace
}  // namespace hhlink
