// The interface of the handheld's USB transfer library (H7720.dll, or our
// libh7720.so): the 64-byte file entry that GetFileInfo stores, and the five
// operations as function pointer types. Each operation takes 32-bit arguments
// (pointers are native), follows the WINAPI convention and returns 0 for
// success. Texts are NUL-terminated GBK.
//
// Header-only: the core (which loads the library) and the device library
// (which is built on its own and links nothing of the core) both include it.
#ifndef RAVELINK_H7720_API_H_
#define RAVELINK_H7720_API_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "calling_convention.h"

namespace ravelink {

// DevFileInfo, one entry of the handheld's file list:
//   [0, 40)   FileName    NUL-terminated 8-bit text, no directory
//   [40, 44)  FileLength  u32 little-endian, bytes (read and written with
//                         GetU32 / PutU32 of common/little_endian.h)
//   [44, 64)  not read (zero in our library)
inline constexpr size_t kDevFileInfoSize = 64;
inline constexpr size_t kDevFileNameOffset = 0;
inline constexpr size_t kDevFileNameSize = 40;  // the NUL included
inline constexpr size_t kDevFileLengthOffset = 40;
static_assert(kDevFileNameOffset + kDevFileNameSize <= kDevFileLengthOffset,
              "the name field ends where the length begins");
static_assert(kDevFileLengthOffset + 4 <= kDevFileInfoSize, "the length fits the entry");

// The longest handheld name a DevFileInfo can carry (its NUL takes the 40th).
inline constexpr size_t kDevFileNameMax = kDevFileNameSize - 1;
// GetFileInfo stores up to this many entries per call (2048 bytes).
inline constexpr uint32_t kDevFileInfoBlock = 32;
inline constexpr size_t kDevFileInfoBlockBytes = kDevFileInfoBlock * kDevFileInfoSize;
static_assert(kDevFileInfoBlockBytes == 2048, "one block of entries is 2048 bytes");

// The file name under which the library is asked for; the POSIX platform
// maps it to libh7720.so.
inline constexpr char kHandheldLibraryName[] = "H7720.dll";

// The exported operation names.
inline constexpr char kGetFileNumName[] = "GetFileNum";
inline constexpr char kGetFileInfoName[] = "GetFileInfo";
inline constexpr char kDevFileCopyToPCName[] = "DevFileCopyToPC";
inline constexpr char kPCFileCopyToDevName[] = "PCFileCopyToDev";
inline constexpr char kDelDevFileName[] = "DelDevFile";

// Stores the number of handheld files in *count.
using GetFileNumFn = int32_t(RAVELINK_CALL*)(uint32_t* count);
// Stores the entries from first_index on, up to 32, into `entries` (room for
// 32 x 64 bytes). *ignored is scratch.
using GetFileInfoFn = int32_t(RAVELINK_CALL*)(uint32_t first_index, void* entries,
                                              uint32_t* ignored);
// Copies handheld file dev_name to pc_path. `progress` is a text for a
// progress display.
using DevFileCopyToPCFn = int32_t(RAVELINK_CALL*)(const char* pc_path, const char* dev_name,
                                                  int32_t option, const char* progress);
// Copies pc_path to the handheld as dev_name.
using PCFileCopyToDevFn = int32_t(RAVELINK_CALL*)(const char* pc_path, const char* dev_name,
                                                  int32_t option, const char* progress);
// Deletes handheld file dev_name.
using DelDevFileFn = int32_t(RAVELINK_CALL*)(const char* dev_name);

// --- entry fields -----------------------------------------------------------

// The entry's FileName: the bytes before the first NUL within its 40 bytes
// (all 40 when there is none); never reads past the field.
inline std::string DevFileName(const uint8_t* entry) {
  size_t n = 0;
  while (n < kDevFileNameSize && entry[kDevFileNameOffset + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(entry + kDevFileNameOffset), n);
}

// Writes `name` (at most 39 bytes are kept) and its NUL, zero-padding the
// rest of the field.
inline void SetDevFileName(uint8_t* entry, const std::string& name) {
  for (size_t i = 0; i < kDevFileNameSize; ++i)
    entry[kDevFileNameOffset + i] =
        i < name.size() && i < kDevFileNameMax ? static_cast<uint8_t>(name[i]) : 0;
}

}  // namespace ravelink

#endif  // RAVELINK_H7720_API_H_
