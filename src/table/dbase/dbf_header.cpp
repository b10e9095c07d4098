// Reading and checking the header of a .dbf table.
#include "table/dbase/dbf_header.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "table/dbase/dbf_format.h"

namespace ravelink {
namespace dbf {
namespace {

// More descriptors than any dBase or FoxPro format allows (255): a header
// that runs on past this has lost its terminator.
constexpr size_t kMaxFields = 2048;

bool HasBacklinkVersion(uint8_t version) {
  return version == 0x30 || version == 0x31 || version == 0x32;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string Format(const char* fmt, unsigned long long a,
                   unsigned long long b = 0, unsigned long long c = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

const DbfField* DbfHeader::Find(const char* name) const {
  for (const DbfField& f : fields) {
    size_t i = 0;
    while (i < f.name.size() && name[i] != '\0' &&
           Upper(f.name[i]) == Upper(name[i]))
      ++i;
    if (i == f.name.size() && name[i] == '\0') return &f;
  }
  return nullptr;
}

bool IsKnownVersion(uint8_t version) {
  switch (version) {
    case 0x03: case 0x04: case 0x05:            // dBase III, IV, 5 (no memo)
    case 0x83: case 0x8B: case 0x8E: case 0x7B:  // dBase with memo
    case 0x43: case 0x63: case 0xCB:            // dBase IV SQL variants
    case 0x30: case 0x31: case 0x32:            // Visual FoxPro
    case 0xF5: case 0xFB:                       // FoxPro 2.x
      return true;
    default:
      return false;
  }
}

size_t HeaderScanBytes() {
  return kFileHeaderSize + (kMaxFields + 1) * kDescriptorSize;
}

bool CheckDbfHeader(const uint8_t* bytes, size_t size, uint64_t file_length,
                    DbfHeader* out, HeaderFault* fault) {
  auto fail = [fault](uint64_t offset, std::string message) {
    fault->offset = offset;
    fault->message = std::move(message);
    return false;
  };
  *out = DbfHeader();
  if (file_length < kFileHeaderSize || size < kFileHeaderSize) {
    return fail(file_length,
                Format("Table file is too short for a dBase header (%llu bytes).",
                       file_length));
  }
  const uint8_t* head = bytes;
  out->version = head[kVersionOffset];
  out->update_date[0] = head[kUpdateYearOffset];
  out->update_date[1] = head[kUpdateMonthOffset];
  out->update_date[2] = head[kUpdateDayOffset];
  out->language_driver = head[kLanguageDriverOffset];
  out->record_count = GetU32(head + kRecordCountOffset);
  out->header_length = GetU16(head + kHeaderLengthOffset);
  out->record_length = GetU16(head + kRecordLengthOffset);
  if (!IsKnownVersion(out->version)) {
    return fail(kVersionOffset,
                Format("Table file is not a dBase table (version byte 0x%02llX).",
                       out->version));
  }

  // Descriptors run until the terminator byte, independently of the stated
  // header length, so a wrong length and a lost terminator tell apart.
  uint64_t pos = kFileHeaderSize;
  size_t record_width = 1;
  bool terminated = false;
  while (out->fields.size() <= kMaxFields && pos < file_length && pos < size) {
    const uint8_t* d = bytes + pos;
    if (d[0] == kDescriptorTerminator) {
      terminated = true;
      break;
    }
    if (pos + kDescriptorSize > file_length || pos + kDescriptorSize > size) break;
    DbfField f;
    size_t len = 0;
    while (len < kFieldNameSize && d[kFieldNameOffset + len] != 0) ++len;
    f.name.assign(reinterpret_cast<const char*>(d + kFieldNameOffset), len);
    f.type = Upper(static_cast<char>(d[kFieldTypeOffset]));
    f.width = d[kFieldLengthOffset];
    f.decimals = d[kFieldDecimalsOffset];
    if (f.type == 'C') {
      f.width += static_cast<size_t>(f.decimals) << 8;
      f.decimals = 0;
    }
    if (f.width == 0 || len == 0) {
      // Past the stated header this is record data: the terminator is lost.
      if (pos + kDescriptorSize > out->header_length) break;
      return fail(pos + (len == 0 ? kFieldNameOffset : kFieldLengthOffset),
                  Format("Field descriptor %llu of the table file is damaged "
                         "(empty name or zero width).",
                         out->fields.size() + 1));
    }
    f.offset = record_width;
    record_width += f.width;
    out->fields.push_back(std::move(f));
    pos += kDescriptorSize;
  }
  if (!terminated) {
    // Named where the stated header says the terminator should stand.
    const uint64_t at = out->header_length > kFileHeaderSize &&
                                out->header_length <= file_length
                            ? out->header_length - 1
                            : pos;
    return fail(at, "Table file header is damaged: the field descriptor "
                     "terminator (0x0D) is missing.");
  }
  if (out->fields.empty()) return fail(pos, "Table file has no fields.");
  // The header ends just after the terminator; dBase III+ writers may leave
  // one NUL after it, and FoxPro writers a 263-byte backlink area (Visual
  // FoxPro always, some FoxPro 2 writers too).
  const uint64_t expected = pos + 1;
  const uint64_t length = out->header_length;
  bool ok = length == expected || length == expected + 1 ||
            length == expected + kVfpBacklinkSize;
  if (!ok) {
    return fail(kHeaderLengthOffset,
                Format("Table file header is damaged: header length %llu does not "
                       "match the %llu field descriptors (%llu expected).",
                       out->header_length, out->fields.size(),
                       HasBacklinkVersion(out->version) ? expected + kVfpBacklinkSize
                                                        : expected));
  }
  if (out->record_length != record_width) {
    return fail(kRecordLengthOffset,
                Format("Table file header is damaged: record length %llu is not 1 "
                       "+ the field widths (%llu).",
                       out->record_length, record_width));
  }
  uint64_t needed = static_cast<uint64_t>(out->header_length) +
                    static_cast<uint64_t>(out->record_count) * out->record_length;
  if (file_length < needed) {
    uint64_t whole = file_length > out->header_length
                         ? (file_length - out->header_length) / out->record_length
                         : 0;
    return fail(file_length,
                Format("Table file is truncated: the header counts %llu records but "
                       "the file holds %llu complete records (%llu bytes short).",
                       out->record_count, whole, needed - file_length));
  }
  return true;
}

bool ReadDbfHeader(File* file, uint64_t file_length, DbfHeader* out,
                   std::string* error) {
  std::vector<uint8_t> head(static_cast<size_t>(
      file_length < HeaderScanBytes() ? file_length : HeaderScanBytes()));
  if (!head.empty() && (!file->Seek(0) || !ReadExactly(file, head.data(), head.size()))) {
    *error = "Cannot read the header of the table file.";
    return false;
  }
  HeaderFault fault;
  if (!CheckDbfHeader(head.data(), head.size(), file_length, out, &fault)) {
    *error = fault.message;
    return false;
  }
  return true;
}

}  // namespace dbf
}  // namespace ravelink
