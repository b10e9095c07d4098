// Tests of ScopeExit.
#include "common/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ravelink {
namespace {

// One counter is shared by three scopes: the normal exit takes it to 1, the exception to 2, and
// the dismissed guard must leave it at 2.
TEST(ScopeExitTest, RunsOnReturnAndOnExceptionButNotWhenDismissed) {
  int runs = 0;
  { ScopeExit guard([&] { ++runs; }); }
  EXPECT_EQ(runs, 1);
  try {
    ScopeExit guard([&] { ++runs; });
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
  {
    ScopeExit guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace ravelink
