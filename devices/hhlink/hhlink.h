// The serial-link library's one operation, as the upload imports it.
//
// TxGetData receives the handheld's records file over the serial port
// `port` at `speed` bits per second. On success (nonzero result) *block holds
// a whole-region allocation (VirtualAlloc / mmap) of *length bytes that the
// caller owns and releases as a whole (VirtualFree / munmap with *length);
// a length of 0 comes with no block. On failure (0) nothing is handed back.
// `option` is 2 as the upload calls it.
#ifndef RAVELINK_DEVICES_HHLINK_HHLINK_H_
#define RAVELINK_DEVICES_HHLINK_HHLINK_H_

#include <stdint.h>

#if defined(_WIN32)
#define HHLINK_API __stdcall
#if defined(HHLINK_BUILDING)
#define HHLINK_EXPORT __declspec(dllexport)
#else
#define HHLINK_EXPORT __declspec(dllimport)
#endif
#else
#define HHLINK_API
#define HHLINK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

HHLINK_EXPORT int32_t HHLINK_API TxGetData(int32_t port, int32_t speed, unsigned char** block,
                                           uint32_t* length, int32_t option);

#ifdef __cplusplus
}
#endif

#endif  // RAVELINK_DEVICES_HHLINK_HHLINK_H_
