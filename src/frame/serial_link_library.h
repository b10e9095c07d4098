// The serial-link library (HhLink.dll / libhhlink.so), loaded when a serial
// upload first needs it, so a site that uploads over USB only does not need
// the library at all.
#ifndef RAVELINK_FRAME_SERIAL_LINK_LIBRARY_H_
#define RAVELINK_FRAME_SERIAL_LINK_LIBRARY_H_

#include <cstdint>

#include "calling_convention.h"
#include "platform/platform.h"
#include "upload/serial_fetch.h"

namespace ravelink {

// The library as the platform names it (libhhlink.so on POSIX) and its one
// operation, stdcall on 32-bit Windows.
inline constexpr char kSerialLinkLibraryName[] = "HhLink.dll";
inline constexpr char kTxGetDataName[] = "TxGetData";
using TxGetDataFn = int32_t(RAVELINK_CALL*)(int32_t port, int32_t speed, unsigned char** block,
                                            uint32_t* length, int32_t option);

// A SerialReceive that, on its first call, loads the serial-link library
// through `platform` (beside this module first, then the system's search)
// and looks up TxGetData; later calls reuse them. A library that cannot be
// loaded, or that lacks TxGetData, is reported in a message and the call
// returns 0. The library is freed when the last copy of the SerialReceive
// is destroyed; `platform` must outlive it.
SerialReceive LoadedSerialReceive(Platform* platform);

}  // namespace ravelink

#endif  // RAVELINK_FRAME_SERIAL_LINK_LIBRARY_H_
