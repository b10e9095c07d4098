// The library's two settings: HHLINK_DEVICE (the device for a port) and
// HHLINK_TIMEOUT_MS (the receiver's timeouts).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "serial_port.h"
#include "timeouts.h"

namespace hhlink {
namespace {

class Setting : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("HHLINK_DEVICE");
    ::unsetenv("HHLINK_TIMEOUT_MS");
  }
};

TEST_F(Setting, DeviceNameForAPort) {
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

TEST_F(Setting, AnUnknownTimeoutValueIsHandedToTheTools) {
  const struct {
    const char* setting;  // null: unset
    bool valid;
  } cases[] = {{nullptr, true}, {"", true},     {"1", true},   {"536870911", true},
               {"0", false},    {"-5", false},  {"abc", false}, {"300ms", false},
               {"536870912", false}, {" 300", true}};  // strtol skips leading space
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    c.setting ? ::setenv("HHLINK_TIMEOUT_MS", c.setting, 1) : ::unsetenv("HHLINK_TIMEOUT_MS");
    std::string value = "untouched";
    EXPECT_EQ(TimeoutSettingValid(&value), c.valid);
    EXPECT_EQ(value, c.valid ? "untouched" : c.setting);
  }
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
