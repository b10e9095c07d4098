// DbfTable: an open .dbf file, its checked header, a read buffer of whole
// records, and in-place record writes. Records are read through a buffer of
// about kReadBufferBytes, so memory stays small whatever the table's size;
// the record count is the header's at Open (a snapshot).
#ifndef RAVELINK_TABLE_DBASE_DBF_TABLE_H_
#define RAVELINK_TABLE_DBASE_DBF_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/dbase/dbf_header.h"

namespace ravelink {
namespace dbf {

class DbfTable {
 public:
  static constexpr size_t kReadBufferBytes = 256 * 1024;

  // Opens `path` read-write, or read-only when that is refused, and checks
  // its header. On failure returns nullptr with a message in *error and
  // leaves no file open.
  static std::unique_ptr<DbfTable> Open(Platform* platform,
                                        const std::string& path,
                                        std::string* error);
  ~DbfTable();  // closes the file if Close was not called

  const DbfHeader& header() const { return header_; }
  bool writable() const { return writable_; }

  // The bytes of record `index` (< record_count), record_length of them,
  // valid until the next call of Record or WriteRecord. nullptr with a
  // message in *error when the file cannot be read.
  const uint8_t* Record(uint32_t index, std::string* error);

  // Writes a whole record image at its offset with one write. On failure
  // tries to put the previous image back and returns false with *error.
  bool WriteRecord(uint32_t index, const uint8_t* bytes, std::string* error);

  // Sets the header's last-update date (bytes 1-3) if it differs.
  bool SetUpdateDate(int year, int month, int day, std::string* error);

  // Makes written data durable and closes the file. False with *error when
  // the sync or the close fails. Further calls return true.
  bool Close(std::string* error);

 private:
  DbfTable() = default;
  bool Fill(uint32_t first, std::string* error);

  std::unique_ptr<File> file_;
  std::string path_;
  DbfHeader header_;
  bool writable_ = false;
  bool written_ = false;
  uint8_t date_[3] = {0, 0, 0};
  std::vector<uint8_t> buffer_;   // records [buffer_first_, +buffer_count_)
  uint32_t buffer_capacity_ = 0;  // in records
  uint32_t buffer_first_ = 0;
  uint32_t buffer_count_ = 0;
};

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_TABLE_H_
