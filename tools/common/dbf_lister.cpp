// Read-only listing of .dbf files with offsets for each fault.
#include "common/dbf_lister.h"

#include "table/dbase/dbf_format.h"

namespace ravelink {
namespace tools {
namespace {

bool Fail(Problem* problem, size_t offset, std::string what) {
  problem->offset = offset;
  problem->what = std::move(what);
  return false;
}

bool IsBlank(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  return true;
}

}  // namespace

bool ListDbf(const uint8_t* data, size_t size, DbfListing* l, Problem* problem) {
  using namespace dbf;
  if (size < kFileHeaderSize + 1) {
    return Fail(problem, size, "shorter than a dBase header (" + std::to_string(size) + " bytes)");
  }
  l->version = data[kVersionOffset];
  l->record_count = GetU32(data + kRecordCountOffset);
  l->header_length = GetU16(data + kHeaderLengthOffset);
  l->record_length = GetU16(data + kRecordLengthOffset);
  if (l->header_length > size) {
    return Fail(problem, kHeaderLengthOffset,
                "header length " + std::to_string(l->header_length) + " is past the end (" +
                    std::to_string(size) + " bytes)");
  }
  size_t at = kFileHeaderSize;
  size_t record_offset = 1;
  l->columns.clear();
  for (;;) {
    if (at >= l->header_length) {
      return Fail(problem, at, "no 0x0D terminator after the field descriptors");
    }
    if (data[at] == kDescriptorTerminator) break;
    if (at + kDescriptorSize > l->header_length) {
      return Fail(problem, at, "field descriptor runs past the header");
    }
    DbfColumn c;
    const uint8_t* d = data + at;
    size_t n = 0;
    while (n < kFieldNameSize && d[kFieldNameOffset + n] != 0) ++n;
    c.name.assign(reinterpret_cast<const char*>(d + kFieldNameOffset), n);
    c.type = static_cast<char>(d[kFieldTypeOffset]);
    c.width = d[kFieldLengthOffset];
    c.decimals = d[kFieldDecimalsOffset];
    if (c.type == 'C' && c.decimals != 0) {  // wide character field
      c.width += static_cast<size_t>(c.decimals) << 8;
      c.decimals = 0;
    }
    if (c.width == 0)
      return Fail(problem, at + kFieldLengthOffset, "field " + c.name + " has width 0");
    c.offset = record_offset;
    record_offset += c.width;
    l->columns.push_back(std::move(c));
    at += kDescriptorSize;
  }
  if (l->columns.empty()) return Fail(problem, at, "the table has no fields");
  if (at + 1 != l->header_length && at + 1 + kVfpBacklinkSize != l->header_length) {
    return Fail(problem, kHeaderLengthOffset,
                "header length " + std::to_string(l->header_length) + " does not fit " +
                    std::to_string(l->columns.size()) + " field descriptors (terminator at " +
                    std::to_string(at) + ")");
  }
  if (record_offset != l->record_length) {
    return Fail(problem, kRecordLengthOffset,
                "record length " + std::to_string(l->record_length) +
                    " is not 1 + the field widths (" + std::to_string(record_offset) + ")");
  }
  const uint64_t end = uint64_t{l->header_length} + uint64_t{l->record_count} * l->record_length;
  if (end > size) {
    return Fail(problem, size,
                "the header counts " + std::to_string(l->record_count) +
                    " records, but the file ends inside record " +
                    std::to_string((size - l->header_length) / l->record_length));
  }
  if (size - end > 1 || (size - end == 1 && data[end] != 0x1A)) {
    return Fail(problem, end, std::to_string(size - end) + " bytes after the last counted record");
  }
  l->records.clear();
  l->records.reserve(l->record_count);
  for (uint32_t r = 0; r < l->record_count; ++r) {
    const size_t base = l->header_length + size_t{r} * l->record_length;
    const uint8_t* rec = data + base;
    if (rec[0] != kLiveFlag && rec[0] != kDeletedFlag) {
      return Fail(problem, base,
                  "record " + std::to_string(r) + " has deletion flag " + std::to_string(rec[0]));
    }
    DbfListing::Record out;
    out.deleted = rec[0] == kDeletedFlag;
    for (const DbfColumn& c : l->columns) {
      const uint8_t* f = rec + c.offset;
      std::string v(reinterpret_cast<const char*>(f), c.width);
      bool numeric = c.type == 'N' || c.type == 'F' || c.type == 'D';
      if (numeric && IsBlank(f, c.width)) {
        out.values.emplace_back(std::nullopt);
        continue;
      }
      while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
      if (numeric) {
        size_t s = v.find_first_not_of(' ');
        v = s == std::string::npos ? "" : v.substr(s);
      }
      out.values.emplace_back(std::move(v));
    }
    l->records.push_back(std::move(out));
  }
  return true;
}

}  // namespace tools
}  // namespace ravelink
