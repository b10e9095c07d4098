// The two exports of Ravelink.dll / libravelink.so, as a host declares them.
// Four 32-bit arguments each (the second and fourth are never read), WINAPI
// on Windows, C linkage; the result is 1 for success and 0 for failure.
#ifndef RAVELINK_EXPORTS_H_
#define RAVELINK_EXPORTS_H_

#include <stdint.h>

#include "calling_convention.h"

#if defined(_WIN32)
#define RAVELINK_EXPORT __declspec(dllexport)
#else
#define RAVELINK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Upload: handheld to table (ordinal 1).
RAVELINK_EXPORT int32_t RAVELINK_WINAPI TxGetDataToDbf(int32_t mode, void* reserved2,
                                                       const char* tablePath, void* reserved4);
// Download: table to handheld (ordinal 2).
RAVELINK_EXPORT int32_t RAVELINK_WINAPI TxSendDataFromDbf(int32_t mode, void* reserved2,
                                                          const char* tablePath, void* reserved4);

#ifdef __cplusplus
}
#endif

#endif  // RAVELINK_EXPORTS_H_
