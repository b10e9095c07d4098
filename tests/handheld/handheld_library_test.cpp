// Loading the handheld library through the platform and finding its
// operations.
#include "handheld/handheld_library.h"

#include <gtest/gtest.h>

#include "messages/messages.h"
#include "support/fake_handheld.h"
#include "support/fake_platform.h"

namespace ravelink {
namespace {

using testing_support::FakeHandheld;
using testing_support::FakePlatform;
using testing_support::HandheldOp;
using testing_support::Op;

TEST(HandheldLibraryTest, FindsEveryOperationAndFreesTheLibrary) {
  FakePlatform platform;
  FakeHandheld handheld(&platform);
  {
    // Held in an inner block so that its destructor runs before the free count is read below.
    // While it lives, the count must stay at 0.
    auto library = HandheldLibrary::Load(&platform);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(platform.library_loads(), 1);
    EXPECT_EQ(platform.library_frees(), 0);
    // Compares addresses, so two operations bound to each other's names would be caught, which a
    // mere check for null would miss.
    EXPECT_EQ(library->GetFileNum(), &FakeHandheld::GetFileNum);
    EXPECT_EQ(library->GetFileInfo(), &FakeHandheld::GetFileInfo);
    EXPECT_EQ(library->DevFileCopyToPC(), &FakeHandheld::DevFileCopyToPC);
    EXPECT_EQ(library->PCFileCopyToDev(), &FakeHandheld::PCFileCopyToDev);
    EXPECT_EQ(library->DelDevFile(), &FakeHandheld::DelDevFile);
  }
  EXPECT_EQ(platform.library_frees(), 1);
  EXPECT_TRUE(platform.messages().empty());
}

TEST(HandheldLibraryTest, AMissingOperationIsNullWithoutAMessage) {
  FakePlatform platform;
  FakeHandheld handheld(&platform);
  // Only this one operation is taken away. The load itself still succeeds, and GetFileNum is still
  // found, so a caller has to test each pointer before using it.
  handheld.Miss(HandheldOp::kDelDevFile);
  auto library = HandheldLibrary::Load(&platform);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->DelDevFile(), nullptr);
  EXPECT_NE(library->GetFileNum(), nullptr);
  EXPECT_TRUE(platform.messages().empty());
}

TEST(HandheldLibraryTest, AFailedLoadIsReportedAndHoldsNothing) {
  FakePlatform platform;
  FakeHandheld handheld(&platform);
  platform.FailAlways(Op::kLoad);
  EXPECT_EQ(HandheldLibrary::Load(&platform), nullptr);
  EXPECT_EQ(platform.message_texts(), std::vector<std::string>{kMsgLoadH7720Failed});
  // Compares the two counts with each other rather than with 0, so the check holds whether or not
  // the fake counts a failed attempt as a load.
  EXPECT_EQ(platform.library_loads(), platform.library_frees());
}

}  // namespace
}  // namespace ravelink
