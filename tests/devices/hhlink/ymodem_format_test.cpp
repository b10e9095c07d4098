// The checks and the block-0 fields of the YMODEM format.
#include "ymodem_format.h"

#include <string>

#include <gtest/gtest.h>

namespace hhlink {
namespace {

TEST(Crc16, MatchesTheXmodemCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

TEST(Sum8, WrapsAt256) {
  const uint8_t bytes[] = {0xFF, 0x02, 0x10};
  EXPECT_EQ(Sum8(bytes, sizeof bytes), 0x11);
}

TEST(ParseHeaderBlock, ReadsTheSizeAfterTheName) {
  const struct {
    std::string data;
    bool end_of_batch;
    bool has_size;
    uint64_t size;
  } cases[] = {
      {std::string("kdata.dat\0" "1239", 14), false, true, 1239},
      {std::string("kdata.dat\0" "1239 14370573136 100644", 33), false, true, 1239},
      {std::string("kdata.dat\0" "0\0\0", 13), false, true, 0},
      {std::string("kdata.dat\0\0", 11), false, false, 0},
      {std::string("kdata.dat\0" "12a", 13), false, false, 0},
      {std::string("kdata.dat\0" " 12", 13), false, false, 0},
      {std::string("kdata.dat", 9), false, false, 0},
      {std::string("k\0" "99999999999999999999999", 25), false, true, UINT64_MAX},
      {std::string("\0" "1239", 5), true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const HeaderInfo info =
        ParseHeaderBlock(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
    EXPECT_EQ(info.end_of_batch, c.end_of_batch);
    EXPECT_EQ(info.has_size, c.has_size);
    EXPECT_EQ(info.size, c.size);
  }
}

}  // namespace
}  // namespace hhlink
