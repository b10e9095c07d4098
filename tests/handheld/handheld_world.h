// A fake platform, a fake handheld on it and the file services over both,
// for the tests of the handheld file services. Its destructor checks that
// whatever the services took has been given back.
#ifndef RAVELINK_TESTS_HANDHELD_HANDHELD_WORLD_H_
#define RAVELINK_TESTS_HANDHELD_HANDHELD_WORLD_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handheld/handheld_files.h"
#include "support/fake_handheld.h"
#include "support/fake_platform.h"

namespace ravelink {
namespace testing_support {

inline constexpr char kTestTelephone[] = "0571-87654321";

struct HandheldWorld {
  HandheldWorld() = default;
  HandheldWorld(const HandheldWorld&) = delete;
  HandheldWorld& operator=(const HandheldWorld&) = delete;
  ~HandheldWorld() {
    EXPECT_EQ(platform.library_loads(), platform.library_frees()) << "a library handle leaked";
    EXPECT_EQ(platform.open_files(), 0) << "a file was left open";
    EXPECT_EQ(handheld.CallsWithoutLibrary(), 0) << "an operation of a freed library was called";
  }

  std::vector<std::string> messages() const { return platform.message_texts(); }

  FakePlatform platform;
  FakeHandheld handheld{&platform};
  HandheldFiles files{&platform, kTestTelephone};
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_HANDHELD_HANDHELD_WORLD_H_
