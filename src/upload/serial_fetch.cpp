// The upload's serial path: see serial_fetch.h.
#include "upload/serial_fetch.h"

namespace ravelink {

bool FetchOverSerial(Platform* platform, const SerialReceive& receive, int32_t port,
                     FetchedRecords* out) {
  unsigned char* block = nullptr;
  uint32_t length = 0;
  if (receive(port, kSerialSpeed, &block, &length, kSerialOption) == 0) return false;
  // From success on the block is ours. A length of 0 comes with no block.
  if (block != nullptr && length > 0) {
    out->block = Region(platform, block, length);
    out->length = length;
  } else {
    out->length = 0;
  }
  return true;
}

}  // namespace ravelink
