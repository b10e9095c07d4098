// DbfHeader: the checked file header and field descriptors of a .dbf table.
// ReadDbfHeader refuses a damaged header with a driver-like English message
// instead of guessing, so a bad table is never walked.
#ifndef RAVELINK_TABLE_DBASE_DBF_HEADER_H_
#define RAVELINK_TABLE_DBASE_DBF_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ravelink {
namespace dbf {

struct DbfField {
  std::string name;   // upper case as stored, without NUL padding
  char type = 'C';    // 'C', 'N', 'F', 'D', 'L', 'I', 'B', 'Y', ...
  size_t offset = 0;  // from the start of the record (the flag byte is 0)
  size_t width = 0;
  int decimals = 0;
};

struct DbfHeader {
  uint8_t version = 0;
  uint8_t update_date[3] = {0, 0, 0};  // year - 1900, month, day
  uint8_t language_driver = 0;  // the code page mark (0: none)
  uint32_t record_count = 0;  // as the header states it: fixed at Open
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  std::vector<DbfField> fields;

  // The field named `name` (case-insensitive), or nullptr.
  const DbfField* Find(const char* name) const;
};

// True for the version bytes of dBase III/IV/5/7 and FoxPro/Visual FoxPro
// tables, the formats whose records this reader understands.
bool IsKnownVersion(uint8_t version);

// The first fault of a damaged header: the byte offset in the file where it
// shows, and an English sentence naming it.
struct HeaderFault {
  uint64_t offset = 0;
  std::string message;
};

// The most bytes of a file's start that CheckDbfHeader looks at.
size_t HeaderScanBytes();

// Checks the header at the start of a table file against itself and the
// file's length: a known version, a descriptor terminator, a header length
// that matches the descriptors (one NUL or a 263-byte backlink area may
// follow the terminator), a record length of 1 + the field widths, and a
// file long enough for every record the header counts. `bytes` holds the
// file's first `size` bytes: all of them, or at least HeaderScanBytes()
// when the file is longer. Returns false with *fault when the header is
// damaged; *out is then unusable. Character fields wider than 255 bytes use
// the decimals byte as the high byte of the width (the Clipper and shapelib
// convention).
bool CheckDbfHeader(const uint8_t* bytes, size_t size, uint64_t file_length,
                    DbfHeader* out, HeaderFault* fault);

// CheckDbfHeader on the start of `file` (positioned anywhere; `file_length`
// is its length). Returns false and a message in *error when the table is
// damaged or cannot be read.
bool ReadDbfHeader(File* file, uint64_t file_length, DbfHeader* out,
                   std::string* error);

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_HEADER_H_
