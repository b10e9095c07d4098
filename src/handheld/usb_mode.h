// Which link an export's `mode` argument chooses: the USB transfer library
// when its low byte is RAVELINK_MODE_USB ('V'), the serial link (or, for the
// download, a refusal) otherwise.
#ifndef RAVELINK_HANDHELD_USB_MODE_H_
#define RAVELINK_HANDHELD_USB_MODE_H_

#include <cstdint>

#include "ravelink.h"

namespace ravelink {

inline bool IsUsbMode(int32_t mode) {
  return (static_cast<uint32_t>(mode) & 0xFF) == RAVELINK_MODE_USB;
}

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_USB_MODE_H_
