// DbfTable: an open .dbf file, its checked header, record reads and
// in-place record writes. Records are read through a mapped window of about
// kMapWindowBytes where the platform maps the file, else through a buffer of
// about kReadBufferBytes, so memory stays small whatever the table's size.
// Written records are gathered into runs of about kWriteBufferBytes and go
// out with one write per run. The record count is the header's at Open (a
// snapshot).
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
  static constexpr size_t kMapWindowBytes = 1024 * 1024;
  static constexpr size_t kWriteBufferBytes = 256 * 1024;
  // A run of written records takes in up to this many unchanged records
  // between two written ones (written back as they are) before it is sent.
  static constexpr uint32_t kMaxGapRecords = 32;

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
  // valid until the next call of Record or WriteRecord, as last written.
  // nullptr with a message in *error when the file cannot be read.
  const uint8_t* Record(uint32_t index, std::string* error);

  // Replaces record `index` with a whole record image. The image joins the
  // run of records waiting to be written; a run goes out in one write when
  // it is full, when a record far from it is written, and at Close. When a
  // run cannot be written, the previous images of its records are put back,
  // the call that sent it returns false with *error naming those records,
  // and the record it was given is not written either.
  bool WriteRecord(uint32_t index, const uint8_t* bytes, std::string* error);

  // Sets the header's last-update date (bytes 1-3) if it differs.
  bool SetUpdateDate(int year, int month, int day, std::string* error);

  // Writes the waiting run, makes written data durable and closes the file.
  // False with *error when the run, the sync or the close fails. Further
  // calls return true.
  bool Close(std::string* error);

 private:
  DbfTable() = default;
  // The record as the file holds it (without the waiting run).
  const uint8_t* Stored(uint32_t index, std::string* error);
  bool MapWindow(uint32_t first);
  bool Fill(uint32_t first, std::string* error);
  // Sends the waiting run; see WriteRecord.
  bool Flush(std::string* error);

  std::unique_ptr<File> file_;
  std::string path_;
  DbfHeader header_;
  bool writable_ = false;
  bool written_ = false;
  uint8_t date_[3] = {0, 0, 0};
  // The mapped window: records [view_first_, +view_count_); mapping_ is
  // false once the platform has refused a map, and reads take over.
  std::unique_ptr<FileView> view_;
  bool mapping_ = true;
  uint32_t view_capacity_ = 0;  // in records
  uint32_t view_first_ = 0;
  uint32_t view_count_ = 0;
  std::vector<uint8_t> buffer_;   // records [buffer_first_, +buffer_count_)
  uint32_t buffer_capacity_ = 0;  // in records
  uint32_t buffer_first_ = 0;
  uint32_t buffer_count_ = 0;
  // The waiting run: records [run_first_, +run_count_) as they are to be
  // written, and as the file held them before.
  std::vector<uint8_t> run_;
  std::vector<uint8_t> undo_;
  uint32_t run_capacity_ = 0;  // in records
  uint32_t run_first_ = 0;
  uint32_t run_count_ = 0;
};

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_TABLE_H_
