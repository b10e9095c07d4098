// Read-only listing of .dbf files with offsets for each fault.
#include "cli_support/dbf_lister.h"

#include <utility>

#include "table/dbase/dbf_format.h"
#include "table/dbase/dbf_header.h"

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
  // The header is checked as the library checks it when it opens a table.
  DbfHeader header;
  HeaderFault fault;
  if (!CheckDbfHeader(data, size, size, &header, &fault)) {
    return Fail(problem, static_cast<size_t>(fault.offset), fault.message);
  }
  l->version = header.version;
  l->record_count = header.record_count;
  l->header_length = header.header_length;
  l->record_length = header.record_length;
  l->language_driver = header.language_driver;
  l->columns = std::move(header.fields);
  // CheckDbfHeader has made sure that every counted record is there.
  const uint64_t end = uint64_t{l->header_length} + uint64_t{l->record_count} * l->record_length;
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
