// Mapped or buffered record access and gathered in-place updates of a .dbf
// file.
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

uint32_t PerBytes(size_t bytes, size_t record_length) {
  const size_t n = bytes / record_length;
  return n == 0 ? 1 : static_cast<uint32_t>(n);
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
  t->view_capacity_ = PerBytes(kMapWindowBytes, t->header_.record_length);
  t->buffer_capacity_ = PerBytes(kReadBufferBytes, t->header_.record_length);
  t->run_capacity_ = PerBytes(kWriteBufferBytes, t->header_.record_length);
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

bool DbfTable::MapWindow(uint32_t first) {
  view_.reset();  // one window at a time: memory stays small
  view_count_ = 0;
  const size_t rec = header_.record_length;
  uint32_t count = header_.record_count - first;
  if (count > view_capacity_) count = view_capacity_;
  view_ = file_->Map(header_.header_length + uint64_t{first} * rec, size_t{count} * rec);
  if (!view_) {
    mapping_ = false;
    return false;
  }
  view_first_ = first;
  view_count_ = count;
  return true;
}

const uint8_t* DbfTable::Stored(uint32_t index, std::string* error) {
  const size_t rec = header_.record_length;
  if (view_ && index >= view_first_ && index - view_first_ < view_count_)
    return view_->data() + size_t{index - view_first_} * rec;
  if (index >= buffer_first_ && index - buffer_first_ < buffer_count_)
    return buffer_.data() + size_t{index - buffer_first_} * rec;
  if (mapping_ && MapWindow(index)) return view_->data();
  if (!Fill(index, error)) return nullptr;
  return buffer_.data();
}

const uint8_t* DbfTable::Record(uint32_t index, std::string* error) {
  if (index >= run_first_ && index - run_first_ < run_count_)
    return run_.data() + size_t{index - run_first_} * header_.record_length;
  return Stored(index, error);
}

bool DbfTable::WriteRecord(uint32_t index, const uint8_t* bytes,
                           std::string* error) {
  const size_t rec = header_.record_length;
  written_ = true;
  if (run_count_ > 0) {
    const uint32_t end = run_first_ + run_count_;
    const bool joins = index >= run_first_ &&
                       (index < end || (index - end <= kMaxGapRecords &&
                                        index - run_first_ < run_capacity_));
    if (!joins && !Flush(error)) {
      *error += " " + RecordMessage("Nor was the update written to", index);
      return false;
    }
  }
  if (run_.empty()) {
    run_.resize(size_t{run_capacity_} * rec);
    undo_.resize(size_t{run_capacity_} * rec);
  }
  if (run_count_ == 0) run_first_ = index;
  if (index - run_first_ < run_count_) {  // written before in this run
    std::memcpy(run_.data() + size_t{index - run_first_} * rec, bytes, rec);
  } else {
    // The unchanged records between the run and this one join it as they
    // are, then this one, each with its old image kept.
    for (;;) {
      const uint32_t i = run_first_ + run_count_;
      const uint8_t* old = Stored(i, error);
      if (!old) return false;
      std::memcpy(undo_.data() + size_t{run_count_} * rec, old, rec);
      std::memcpy(run_.data() + size_t{run_count_} * rec, i == index ? bytes : old, rec);
      ++run_count_;
      if (i == index) break;
    }
  }
  if (index >= buffer_first_ && index - buffer_first_ < buffer_count_)
    std::memcpy(buffer_.data() + size_t{index - buffer_first_} * rec, bytes, rec);
  return true;
}

bool DbfTable::Flush(std::string* error) {
  if (run_count_ == 0) return true;
  const size_t rec = header_.record_length;
  const uint64_t offset = header_.header_length + uint64_t{run_first_} * rec;
  const size_t n = size_t{run_count_} * rec;
  const unsigned long first = run_first_ + 1ul, last = run_first_ + run_count_ + 0ul;
  run_count_ = 0;
  if (file_->Seek(offset) && file_->Write(run_.data(), n)) return true;
  // A short write may have left part of the run: put the old images back.
  const bool restored = file_->Seek(offset) && file_->Write(undo_.data(), n);
  buffer_count_ = 0;  // it may hold images that did not reach the file
  char buf[240];
  std::snprintf(buf, sizeof buf, "Cannot write records %lu to %lu of the table file; %s.",
                first, last,
                restored ? "they keep their previous values"
                         : "putting their previous values back failed too");
  *error = buf;
  return false;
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
  bool ok = Flush(error);
  view_.reset();
  if (written_ && !file_->Sync() && ok) {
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
