// Which link an export's `mode` argument chooses: the USB transfer library
// when its low byte is 'V', the serial link (or, for the download, a
// refusal) otherwise.
#ifndef RAVELINK_HANDHELD_USB_MODE_H_
#define RAVELINK_HANDHELD_USB_MODE_H_

#include <cstdint>

namespace ravelink {

// The USB link's transfer character.
inline constexpr uint8_t kUsbMode = 'V';

inline bool IsUsbMode(int32_t mode) {
  return (static_cast<uint32_t>(mode) & 0xFF) == kUsbMode;
}

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_USB_MODE_H_
