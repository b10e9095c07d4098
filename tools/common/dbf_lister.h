// A read-only lister of dBase tables for `ravelink inspect`: every field of
// every record of any .dbf file, whatever its columns, with the first
// inconsistency of a damaged file named with its byte offset. It uses the
// layout constants of table/dbase/dbf_format.h.
#ifndef RAVELINK_TOOLS_COMMON_DBF_LISTER_H_
#define RAVELINK_TOOLS_COMMON_DBF_LISTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/work_files.h"

namespace ravelink {
namespace tools {

struct DbfColumn {
  std::string name;
  char type = 'C';
  size_t offset = 0;  // in the record, the deletion flag at 0
  size_t width = 0;
  int decimals = 0;
};

struct DbfListing {
  uint8_t version = 0;
  uint32_t record_count = 0;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  std::vector<DbfColumn> columns;
  // Per record: deleted or not, and each field's value (GBK; trailing pad
  // spaces dropped, numbers trimmed on both sides); nullopt for a blank
  // number or date.
  struct Record {
    bool deleted = false;
    std::vector<std::optional<std::string>> values;
  };
  std::vector<Record> records;
};

// Lists a whole table image. False with *problem (file left to the caller)
// on the first fault: a header too short, a missing terminator, a header or
// record length that does not fit the descriptors, records past the end,
// bytes after the last record other than one 0x1A, a bad deletion flag.
bool ListDbf(const uint8_t* data, size_t size, DbfListing* listing, Problem* problem);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_DBF_LISTER_H_
