// Tests of CRC-16 (XMODEM).
#include "common/crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelink {
namespace {

// Pins Crc16 to known results first, then to the residue property, which together fix both the
// computed values and the order in which a sender must append the two CRC bytes.
TEST(Crc16Test, MatchesTheXmodemCheckValues) {
  const struct {
    std::string data;
    uint16_t crc;
  } cases[] = {
      {"", 0x0000},
      {"123456789", 0x31C3},  // the catalogue's check value of CRC-16/XMODEM
      {"A", 0x58E5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.crc)
        << c.data;
  }
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

TEST(Crc16Test, ABlockFollowedByItsCrcChecksToZero) {
  std::string block(1024, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  const uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  // The high byte goes first: XMODEM has no bit reflection and no final XOR, so only that order
  // makes the running remainder cancel to zero.
  block.push_back(static_cast<char>(crc >> 8));
  block.push_back(static_cast<char>(crc & 0xFF));
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(block.data()), block.size()), 0);
}

}  // namespace
}  // namespace ravelink
