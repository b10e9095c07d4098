// The byte layout of a dBase (.dbf) table file: a 32-byte file header, one
// 32-byte descriptor per field, a 0x0D terminator (Visual FoxPro adds a
// 263-byte backlink area), then fixed-length records, each a deletion flag
// byte (' ' live, '*' deleted) followed by the fields in descriptor order.
// All integers are little-endian (common/little_endian.h).
#ifndef RAVELINK_TABLE_DBASE_DBF_FORMAT_H_
#define RAVELINK_TABLE_DBASE_DBF_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"

namespace ravelink {
namespace dbf {

// File header.
inline constexpr size_t kVersionOffset = 0;       // 1 byte
inline constexpr size_t kUpdateYearOffset = 1;    // 1 byte, year - 1900
inline constexpr size_t kUpdateMonthOffset = 2;   // 1 byte, 1..12
inline constexpr size_t kUpdateDayOffset = 3;     // 1 byte, 1..31
inline constexpr size_t kRecordCountOffset = 4;   // uint32
inline constexpr size_t kHeaderLengthOffset = 8;  // uint16
inline constexpr size_t kRecordLengthOffset = 10; // uint16
inline constexpr size_t kLanguageDriverOffset = 29;  // 1 byte, the code page mark
inline constexpr size_t kFileHeaderSize = 32;

// Field descriptor.
inline constexpr size_t kFieldNameOffset = 0;     // 11 bytes, NUL-padded
inline constexpr size_t kFieldNameSize = 11;
inline constexpr size_t kFieldTypeOffset = 11;    // 1 byte: 'C', 'N', ...
inline constexpr size_t kFieldLengthOffset = 16;  // 1 byte
inline constexpr size_t kFieldDecimalsOffset = 17;  // 1 byte
inline constexpr size_t kDescriptorSize = 32;

inline constexpr uint8_t kDescriptorTerminator = 0x0D;
// Visual FoxPro tables carry this many bytes after the terminator.
inline constexpr size_t kVfpBacklinkSize = 263;

inline constexpr uint8_t kLiveFlag = ' ';
inline constexpr uint8_t kDeletedFlag = '*';

static_assert(kFieldDecimalsOffset + 1 <= kDescriptorSize, "descriptor");
static_assert(kLanguageDriverOffset + 1 <= kFileHeaderSize, "file header");
static_assert(kRecordLengthOffset + 2 <= kFileHeaderSize, "file header");

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_FORMAT_H_
