// Tests of KeyIndex: numbers in order of first occurrence, found again
// while the keys ascend, after the first key out of order and after the
// table has grown many times.
#include "download/key_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravelink {
namespace {

TEST(KeyIndexTest, NumbersKeysInOrderOfFirstOccurrence) {
  KeyIndex index;
  bool added = false;
  EXPECT_EQ(index.FindOrAdd("0102", &added), 0u);
  EXPECT_TRUE(added);
  EXPECT_EQ(index.FindOrAdd("", &added), 1u);
  EXPECT_TRUE(added);
  EXPECT_EQ(index.FindOrAdd("0102", &added), 0u);
  EXPECT_FALSE(added);
  // Whole values are compared: a prefix or a longer value is another key.
  EXPECT_EQ(index.FindOrAdd("010", &added), 2u);
  EXPECT_TRUE(added);
  EXPECT_EQ(index.FindOrAdd("01020", &added), 3u);
  EXPECT_TRUE(added);
  EXPECT_EQ(index.FindOrAdd("", &added), 1u);
  EXPECT_FALSE(added);
  EXPECT_EQ(index.size(), 4u);
}

// Far more keys than the room asked for: every growth keeps every number.
TEST(KeyIndexTest, KeepsEveryNumberAcrossGrowth) {
  KeyIndex index(1);
  const uint32_t kKeys = 20000;
  bool added = false;
  for (uint32_t k = 0; k < kKeys; ++k) {
    ASSERT_EQ(index.FindOrAdd("SD" + std::to_string(k), &added), k);
    ASSERT_TRUE(added);
  }
  for (uint32_t k = kKeys; k-- > 0;) {
    ASSERT_EQ(index.FindOrAdd("SD" + std::to_string(k), &added), k);
    ASSERT_FALSE(added);
  }
  EXPECT_EQ(index.size(), kKeys);
}

// Keys in ascending order, found again by their order; then keys before
// the last one, which build the table: every number stays.
TEST(KeyIndexTest, AscendingKeysKeepTheirNumbersWhenTheOrderBreaks) {
  KeyIndex index(2);
  bool added = false;
  const std::vector<std::string> ascending = {"", "A", "A1", "B", "SD00001", "SD00002", "\xb6\xab"};
  for (uint32_t k = 0; k < ascending.size(); ++k) {
    ASSERT_EQ(index.FindOrAdd(ascending[k], &added), k);
    ASSERT_TRUE(added);
  }
  for (uint32_t k = 0; k < ascending.size(); ++k) {
    ASSERT_EQ(index.FindOrAdd(ascending[k], &added), k) << ascending[k];
    ASSERT_FALSE(added);
  }
  // Not among the keys, between and before them.
  const uint32_t n = static_cast<uint32_t>(ascending.size());
  EXPECT_EQ(index.FindOrAdd("A0", &added), n);
  EXPECT_TRUE(added);
  EXPECT_EQ(index.FindOrAdd("SD", &added), n + 1);
  EXPECT_TRUE(added);
  for (uint32_t k = 0; k < ascending.size(); ++k) {
    ASSERT_EQ(index.FindOrAdd(ascending[k], &added), k) << ascending[k];
    ASSERT_FALSE(added);
  }
  EXPECT_EQ(index.FindOrAdd("A0", &added), n);
  EXPECT_FALSE(added);
  EXPECT_EQ(index.size(), ascending.size() + 2);
}

}  // namespace
}  // namespace ravelink
