// The upload's serial path: one call of the serial link's TxGetData, which
// hands the handheld's records over in memory.
#ifndef RAVELINK_UPLOAD_SERIAL_FETCH_H_
#define RAVELINK_UPLOAD_SERIAL_FETCH_H_

#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include "upload/fetched_records.h"

namespace ravelink {

// The serial link's TxGetData, as the upload calls it: (port, speed,
// &block, &length, option). Nonzero means *block holds a whole region of
// *length bytes that now belongs to the caller.
using SerialReceive = std::function<int32_t(int32_t port, int32_t speed, unsigned char** block,
                                            uint32_t* length, int32_t option)>;

// The line speed and the option the upload passes.
inline constexpr int32_t kSerialSpeed = 115200;
inline constexpr int32_t kSerialOption = 2;

// Calls `receive` once with `port` (the export's whole mode argument),
// 115200, and option 2. On a nonzero result takes the block (released with
// platform->FreeRegion(block, length)) into out->block and returns true; the
// copy results keep their 1. On zero returns false without a message and
// takes nothing.
bool FetchOverSerial(Platform* platform, const SerialReceive& receive, int32_t port,
                     FetchedRecords* out);

}  // namespace ravelink

#endif  // RAVELINK_UPLOAD_SERIAL_FETCH_H_
