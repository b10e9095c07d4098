// The bodies of the two exports as callable functions: the exports bind them
// to the default platform, the settings and the serial-link library; the
// command-line tool and the tests call them with their own.
//
// Neither lets any error or exception escape; each returns 1 or 0.
#ifndef RAVELINK_FRAME_EXPORT_CALLS_H_
#define RAVELINK_FRAME_EXPORT_CALLS_H_

#include <cstdint>

#include "frame/settings.h"
#include "platform/platform.h"
#include "upload/serial_fetch.h"

namespace ravelink {

// TxSendDataFromDbf(mode, -, table_path, -).
int32_t SendDataFromDbf(Platform* platform, const Settings& settings, int32_t mode,
                        const char* table_path) noexcept;

// TxGetDataToDbf(mode, -, table_path, -); `serial` is used when mode is not
// the USB link.
int32_t GetDataToDbf(Platform* platform, const Settings& settings, int32_t mode,
                     const char* table_path, const SerialReceive& serial) noexcept;

}  // namespace ravelink

#endif  // RAVELINK_FRAME_EXPORT_CALLS_H_
