// The checks, the block-0 fields and the blocks a sender writes in the
// YMODEM format.
#include "ymodem_format.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hhlink {
namespace {

// Feeds fixed bytes to the format helpers and compares the results with values worked out by hand,
// building frames and parsing block 0 back from them. The sum here is 255 + 2 + 16 = 273, and 273
// - 256 = 17, or 0x11.
TEST(Sum8, WrapsAt256) {
  const uint8_t bytes[] = {0xFF, 0x02, 0x10};
  EXPECT_EQ(Sum8(bytes, sizeof bytes), 0x11);
}

TEST(ParseHeaderBlock, ReadsTheSizeAfterTheName) {
  // The explicit lengths keep the NULs inside the strings. The literals are split after "\0"
  // because digits that follow directly would be read as part of the octal escape. A space may end
  // the size but not precede it, other characters void it, and a number too big for 64 bits
  // saturates.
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

TEST(CrcFrame, BlockZeroAndADataBlock) {
  const std::vector<uint8_t> h = HeaderBlockData("kdata.dat", 1238);
  ASSERT_EQ(h.size(), kShortBlockSize);
  // 15 bytes are the 9 of the name, its NUL, 4 digits and a closing NUL.
  EXPECT_EQ(std::string(h.begin(), h.begin() + 15), std::string("kdata.dat\0" "1238\0", 15));
  EXPECT_EQ(ParseHeaderBlock(h.data(), h.size()).size, 1238u);
  const std::vector<uint8_t> f = CrcFrame(0, h.data(), h.size(), kShortBlockSize, 0);
  // 3 bytes before the data, 128 of data and 2 of CRC.
  ASSERT_EQ(f.size(), 133u);
  EXPECT_EQ(f[0], kSoh);
  EXPECT_EQ(f[kNumberOffset], 0);
  EXPECT_EQ(f[kComplementOffset], 0xFF);

  std::vector<uint8_t> d(10);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> s = CrcFrame(1, d.data(), d.size(), kLongBlockSize, kPad);
  ASSERT_EQ(s.size(), kMaxFrameSize);
  EXPECT_EQ(s[0], kStx);
  EXPECT_EQ(s[kComplementOffset], 0xFE);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), s.begin() + kDataOffset));
  // Ten data bytes leave 1014 to fill, so the first and last padding positions are checked.
  EXPECT_EQ(s[kDataOffset + 10], kPad);
  EXPECT_EQ(s[kDataOffset + kLongBlockSize - 1], kPad);
  const uint16_t crc = Crc16(s.data() + kDataOffset, kLongBlockSize);
  // The CRC follows the data at 3 + 1024 = 1027, high byte first.
  EXPECT_EQ(s[1027], crc >> 8);
  EXPECT_EQ(s[1028], crc & 0xFF);
}

TEST(HeaderBlockData, ANameTooLongForTheBlockKeepsItsLastNul) {
  // The name is cut to 127 characters so that index 127 can hold the NUL, which leaves no room for
  // the size.
  const std::vector<uint8_t> h = HeaderBlockData(std::string(200, 'n'), 5);
  ASSERT_EQ(h.size(), kShortBlockSize);
  EXPECT_EQ(h[126], 'n');
  EXPECT_EQ(h[127], 0);
}

}  // namespace
}  // namespace hhlink
