// Tests of the progress bar's line, which both OS sides of the device
// library write.
#include "progress_text.h"

#include <gtest/gtest.h>

#include <string>

namespace h7720 {
namespace {

TEST(ProgressTextTest, ShowsTheCaptionABarOfThirtyCellsAndThePercentage) {
  struct Case {
    int percent;
    const char* line;
  };
  const Case cases[] = {
      {0, "\rcopy [                              ]   0%"},
      {3, "\rcopy [                              ]   3%"},
      {4, "\rcopy [#                             ]   4%"},
      {50, "\rcopy [###############               ]  50%"},
      {99, "\rcopy [############################# ]  99%"},
      {100, "\rcopy [##############################] 100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText("copy", c.percent), c.line) << c.percent;
}

TEST(ProgressTextTest, PassesTheCaptionThroughAsItIs) {
  // GBK on Windows, the terminal's character set on POSIX; empty stays empty.
  EXPECT_EQ(ProgressText("\xd5\xfd\xd4\xda", 100),
            "\r\xd5\xfd\xd4\xda [##############################] 100%");
  EXPECT_EQ(ProgressText("", 0), "\r [                              ]   0%");
}

}  // namespace
}  // namespace h7720
