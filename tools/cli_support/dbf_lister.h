// A read-only lister of dBase tables for `ravelink inspect`: every field of
// every record of any .dbf file, whatever its columns, with the first
// inconsistency of a damaged file named with its byte offset. The header
// check and the record layout are the library's (table/dbase/dbf_header.h),
// so inspect refuses exactly the headers that the table reader refuses.
#ifndef RAVELINK_TOOLS_COMMON_DBF_LISTER_H_
#define RAVELINK_TOOLS_COMMON_DBF_LISTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli_support/work_files.h"
#include "table/dbase/dbf_header.h"

namespace ravelink {
namespace tools {

// A field as the library's table reader lays it out.
using DbfColumn = dbf::DbfField;

struct DbfListing {
  uint8_t version = 0;
  uint32_t record_count = 0;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  uint8_t language_driver = 0;  // the header's code page mark (0: none)
  std::vector<DbfColumn> columns;
  // Per record: deleted or not, and each field's value (the table's bytes; trailing pad
  // spaces dropped, numbers trimmed on both sides); nullopt for a blank
  // number or date.
  struct Record {
    bool deleted = false;
    std::vector<std::optional<std::string>> values;
  };
  std::vector<Record> records;
};

// Lists a whole table image. False with *problem (file left to the caller)
// on the first fault: a header that dbf::CheckDbfHeader refuses, bytes after
// the last record other than one 0x1A, a bad deletion flag.
bool ListDbf(const uint8_t* data, size_t size, DbfListing* listing, Problem* problem);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_DBF_LISTER_H_
