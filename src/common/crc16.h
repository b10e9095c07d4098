// CRC-16 as XMODEM and YMODEM use it (polynomial 0x1021, initial value 0,
// no reflection, no final XOR): the check of every serial-link block, for
// the receiver and the sender alike.
#ifndef RAVELINK_COMMON_CRC16_H_
#define RAVELINK_COMMON_CRC16_H_

#include <cstddef>
#include <cstdint>

namespace ravelink {

uint16_t Crc16(const uint8_t* data, size_t size);

}  // namespace ravelink

#endif  // RAVELINK_COMMON_CRC16_H_
