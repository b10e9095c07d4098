// Buffered record access and in-place updates of a .dbf file.
#include "table/dbase/dbf_table.h"

#include <cstdio>
#include <cstring>

#include "table/dbase/dbf_format.h"

namespace ravelink {
namespace dbf {
namespace {

std::string RecordMessage(const char* what, uint32_t index) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s record %lu of the table file.", what,
                static_cast<unsigned long>(index) + 1);
  return buf;
}

}  // namespace

std::unique_ptr<DbfTable> DbfTable::Open(Platform* platform,
                                         const std::string& path,
                                         std::string* error) {
  std::unique_ptr<DbfTable> t(new DbfTable());
  t->path_ = path;
  t->file_ = platform->OpenFile(path, OpenMode::kReadWrite);
  t->writable_ = t->file_ != nullptr;
  if (!t->file_) t->file_ = platform->OpenFile(path, OpenMode::kRead);
  if (!t->file_) {
    *error = "Cannot open table file '" + path + "'.";
    return nullptr;
  }
  uint64_t length = 0;
  if (!t->file_->Length(&length)) {
    *error = "Cannot get the length of table file '" + path + "'.";
    return nullptr;
  }
  if (!ReadDbfHeader(t->file_.get(), length, &t->header_, error)) {
    *error += " (" + path + ")";
    return nullptr;
  }
  std::memcpy(t->date_, t->header_.update_date, sizeof t->date_);
  uint32_t per_buffer = static_cast<uint32_t>(kReadBufferBytes /
                                              t->header_.record_length);
  t->buffer_capacity_ = per_buffer ? per_buffer : 1;
  return t;
}

DbfTable::~DbfTable() {
  std::string ignored;
  Close(&ignored);
}

bool DbfTable::Fill(uint32_t first, std::string* error) {
  const size_t rec = header_.record_length;
  uint32_t count = header_.record_count - first;
  if (count > buffer_capacity_) count = buffer_capacity_;
  if (buffer_.size() < size_t{buffer_capacity_} * rec)
    buffer_.resize(size_t{buffer_capacity_} * rec);
  buffer_count_ = 0;
  if (!file_->Seek(header_.header_length + uint64_t{first} * rec)) {
    *error = RecordMessage("Cannot seek to", first);
    return false;
  }
  const size_t want = size_t{count} * rec;
  size_t done = 0;
  if (!ReadUpTo(file_.get(), buffer_.data(), want, &done)) {
    *error = RecordMessage("Cannot read", first + uint32_t(done / rec));
    return false;
  }
  if (done < want) {
    *error = RecordMessage("Table file ended before", first + uint32_t(done / rec));
    return false;
  }
  buffer_first_ = first;
  buffer_count_ = count;
  return true;
}

const uint8_t* DbfTable::Record(uint32_t index, std::string* error) {
  if (index - buffer_first_ >= buffer_count_ || index < buffer_first_) {
    if (!Fill(index, error)) return nullptr;
  }
  return buffer_.data() + size_t{index - buffer_first_} * header_.record_length;
}

bool DbfTable::WriteRecord(uint32_t index, const uint8_t* bytes,
                           std::string* error) {
  const size_t rec = header_.record_length;
  const uint64_t offset = header_.header_length + uint64_t{index} * rec;
  const bool buffered = index >= buffer_first_ &&
                        index - buffer_first_ < buffer_count_;
  uint8_t* cached =
      buffered ? buffer_.data() + size_t{index - buffer_first_} * rec : nullptr;
  written_ = true;
  if (!file_->Seek(offset) || !file_->Write(bytes, rec)) {
    // A short write may have left part of the new image: put the old back.
    if (cached && file_->Seek(offset)) file_->Write(cached, rec);
    *error = RecordMessage("Cannot write", index);
    return false;
  }
  if (cached) std::memcpy(cached, bytes, rec);
  return true;
}

bool DbfTable::SetUpdateDate(int year, int month, int day, std::string* error) {
  uint8_t date[3] = {static_cast<uint8_t>(year - 1900),
                     static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  if (std::memcmp(date, date_, sizeof date) == 0) return true;
  written_ = true;
  if (!file_->Seek(kUpdateYearOffset) || !file_->Write(date, sizeof date)) {
    *error = "Cannot write the header of table file '" + path_ + "'.";
    return false;
  }
  std::memcpy(date_, date, sizeof date);
  return true;
}

bool DbfTable::Close(std::string* error) {
  if (!file_) return true;
  bool ok = true;
  if (written_ && !file_->Sync()) {
    *error = "Cannot flush table file '" + path_ + "' to disk.";
    ok = false;
  }
  if (!file_->Close() && ok) {
    *error = "Cannot close table file '" + path_ + "'.";
    ok = false;
  }
  file_.reset();
  return ok;
}

}  // namespace dbf
}  // namespace ravelink
