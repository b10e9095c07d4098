// The serial-link library's one operation (libhhlink.so / HhLink.dll), as
// the frame imports it.
//
// TxGetData receives the handheld's records file over the serial port
// `port` at `speed` bits per second. On success (nonzero result) *block holds
// a whole-region allocation (VirtualAlloc / mmap) of *length bytes that the
// caller owns and releases as a whole (VirtualFree / munmap with *length);
// a length of 0 comes with no block. On failure (0) nothing is handed back.
// `option` is 2 as the upload calls it.
#ifndef RAVELINK_HHLINK_API_H_
#define RAVELINK_HHLINK_API_H_

#include <stdint.h>

#include "calling_convention.h"

#if defined(_WIN32)
#if defined(HHLINK_BUILDING)
#define HHLINK_EXPORT __declspec(dllexport)
#else
#define HHLINK_EXPORT __declspec(dllimport)
#endif
#else
#define HHLINK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

HHLINK_EXPORT int32_t RAVELINK_CALL TxGetData(int32_t port, int32_t speed,
                                              unsigned char** block, uint32_t* length,
                                              int32_t option);

#ifdef __cplusplus
}
#endif

#endif  // RAVELINK_HHLINK_API_H_
