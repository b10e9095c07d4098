// WriteDbfSnapshot (see dbf_snapshot.h): one walk that works out each
// field's shape and keeps the rows in a spool file beside the table copy,
// then the records written from the spool.
#include "table/odbc/dbf_snapshot.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "table/dbase/dbf_format.h"
#include "table/dbase/dbf_number.h"

namespace ravelink {
namespace {

constexpr uint8_t kDbase3Version = 0x03;
constexpr uint8_t kGbkLanguageDriver = 0x7A;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr size_t kMaxTextWidth = 254;
constexpr int kMaxNumberWidth = 20;
constexpr int kMaxDecimals = 15;
constexpr size_t kWriteChunk = 64 * 1024;

// Each binding's member and the field it becomes.
struct Field {
  const char* name;
  std::string* text;
  double* number;
  int width = 1;
  int decimals = 0;
};

// The fewest decimals (0 to kMaxDecimals) whose text reads back as `v`, and
// that text's length; false when there are none within the widths.
bool ExactShape(double v, int* decimals, int* length) {
  char buf[64];
  for (int d = 0; d <= kMaxDecimals; ++d) {
    // Most values are whole or have few decimals: skip the decimals that
    // cannot be exact before formatting.
    if (d < kMaxDecimals) {
      const double scaled = v * std::pow(10.0, d);
      const double off = std::fabs(scaled - std::nearbyint(scaled));
      if (std::fabs(scaled) < 9e15 && off > 1e-6 * (1.0 + std::fabs(scaled)) * 1e-3) continue;
    }
    if (!dbf::FormatNumberText(v, sizeof buf, d, buf)) return false;
    size_t start = 0;
    while (start < sizeof buf && buf[start] == ' ') ++start;
    double back = 0;
    if (dbf::ParseNumberText(buf + start, sizeof buf - start, &back) ==
            dbf::NumberText::kValue &&
        back == v) {
      *decimals = d;
      *length = static_cast<int>(sizeof buf - start);
      return true;
    }
  }
  return false;
}

class Writer {
 public:
  Writer(Platform* platform, const std::string& path) : platform_(platform), path_(path) {}
  ~Writer() {
    if (!done_) {
      file_.reset();
      if (platform_->FileExists(path_)) platform_->DeleteFile(path_);
    }
  }
  bool Open() {
    file_ = platform_->OpenFile(path_, OpenMode::kCreate);
    return file_ != nullptr;
  }
  bool Put(const uint8_t* bytes, size_t n) {
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    return buffer_.size() < kWriteChunk || Flush();
  }
  bool Flush() {
    bool ok = buffer_.empty() || file_->Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  bool Finish() {
    if (!Flush() || !file_->Close()) return false;
    done_ = true;
    return true;
  }

 private:
  Platform* platform_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::vector<uint8_t> buffer_;
  bool done_ = false;
};

// The rows of the walk, kept in a file while the fields' shapes are not
// known: per field a text as its length byte and bytes, a number as its 8
// bytes. The file is removed when the spool goes, on every path.
class Spool {
 public:
  Spool(Platform* platform, std::string path) : platform_(platform), path_(std::move(path)) {}
  ~Spool() {
    if (!file_) return;
    file_.reset();
    platform_->DeleteFile(path_);
  }
  bool Open() {
    file_ = platform_->OpenFile(path_, OpenMode::kCreate);
    return file_ != nullptr;
  }
  bool Put(const void* bytes, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), b, b + n);
    return buffer_.size() < kWriteChunk || Flush();
  }
  // Ends the writing; reading starts at the first row.
  bool Rewind() {
    if (!Flush() || !file_->Seek(0)) return false;
    at_ = 0;
    return true;
  }
  bool Get(void* out, size_t n) {
    uint8_t* o = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (at_ == buffer_.size()) {
        buffer_.resize(kWriteChunk);
        size_t got = 0;
        if (!file_->Read(buffer_.data(), buffer_.size(), &got) || got == 0) return false;
        buffer_.resize(got);
        at_ = 0;
      }
      const size_t k = n < buffer_.size() - at_ ? n : buffer_.size() - at_;
      std::memcpy(o, &buffer_[at_], k);
      o += k;
      at_ += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Flush() {
    bool ok = buffer_.empty() || file_->Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  Platform* platform_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
};

// Walks the set from its current row to the end, working out each field's
// shape and putting the rows into `spool`.
bool Measure(MeterReadingSet* set, std::vector<Field>* fields, uint32_t* rows, Spool* spool,
             std::string* error) {
  const std::vector<ColumnShape> shapes = set->DescribeColumns();
  std::vector<int> int_width(fields->size(), 1);  // digits before the point, with sign
  for (size_t i = 0; i < fields->size(); ++i) {
    Field& f = (*fields)[i];
    if (i < shapes.size() && shapes[i].known) {
      f.width = shapes[i].width;
      f.decimals = f.text ? 0 : shapes[i].decimals;
      int_width[i] = f.text ? 0 : f.width - (f.decimals > 0 ? f.decimals + 1 : 0);
    }
  }
  *rows = 0;
  for (; !set->IsEOF(); set->MoveNext()) {
    ++*rows;
    for (size_t i = 0; i < fields->size(); ++i) {
      Field& f = (*fields)[i];
      if (f.text) {
        if (f.text->size() > kMaxTextWidth) {
          *error = "The text of column " + std::string(f.name) +
                   " is longer than a dBase field holds.";
          return false;
        }
        if (static_cast<int>(f.text->size()) > f.width) f.width = static_cast<int>(f.text->size());
        const uint8_t length = static_cast<uint8_t>(f.text->size());
        if (!spool->Put(&length, 1) || !spool->Put(f.text->data(), f.text->size())) {
          *error = "The rows could not be kept while the table was copied.";
          return false;
        }
        continue;
      }
      const double v = *f.number;
      if (!spool->Put(&v, sizeof v)) {
        *error = "The rows could not be kept while the table was copied.";
        return false;
      }
      if (v == kNullNumber) continue;
      int d = 0, length = 0;
      if (!ExactShape(v, &d, &length)) {
        *error = "A value of column " + std::string(f.name) +
                 " cannot be written to a dBase field exactly.";
        return false;
      }
      const int whole = length - (d > 0 ? d + 1 : 0);
      if (whole > int_width[i]) int_width[i] = whole;
      if (d > f.decimals) f.decimals = d;
    }
  }
  for (size_t i = 0; i < fields->size(); ++i) {
    Field& f = (*fields)[i];
    if (f.text) continue;
    f.width = int_width[i] + (f.decimals > 0 ? f.decimals + 1 : 0);
    if (f.width > kMaxNumberWidth) {
      *error = "A value of column " + std::string(f.name) +
               " needs a wider field than dBase allows.";
      return false;
    }
  }
  return true;
}

bool WriteHeader(Platform* platform, Writer* out, const std::vector<Field>& fields,
                 uint32_t rows) {
  uint8_t head[dbf::kFileHeaderSize] = {};
  int year = 1900, month = 1, day = 1;
  platform->LocalDate(&year, &month, &day);
  head[dbf::kVersionOffset] = kDbase3Version;
  head[dbf::kUpdateYearOffset] = static_cast<uint8_t>(year - 1900);
  head[dbf::kUpdateMonthOffset] = static_cast<uint8_t>(month);
  head[dbf::kUpdateDayOffset] = static_cast<uint8_t>(day);
  PutU32(head + dbf::kRecordCountOffset, rows);
  size_t record = 1;
  for (const Field& f : fields) record += static_cast<size_t>(f.width);
  PutU16(head + dbf::kHeaderLengthOffset,
         static_cast<uint16_t>(dbf::kFileHeaderSize + fields.size() * dbf::kDescriptorSize + 1));
  PutU16(head + dbf::kRecordLengthOffset, static_cast<uint16_t>(record));
  head[dbf::kLanguageDriverOffset] = kGbkLanguageDriver;
  if (!out->Put(head, sizeof head)) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t d[dbf::kDescriptorSize] = {};
    const size_t name_length = std::strlen(fields[i].name);
    std::memcpy(d + dbf::kFieldNameOffset, fields[i].name,
                name_length < dbf::kFieldNameSize ? name_length : dbf::kFieldNameSize);
    d[dbf::kFieldTypeOffset] = fields[i].text ? 'C' : 'N';
    d[dbf::kFieldLengthOffset] = static_cast<uint8_t>(fields[i].width);
    d[dbf::kFieldDecimalsOffset] = static_cast<uint8_t>(fields[i].decimals);
    if (!out->Put(d, sizeof d)) return false;
  }
  const uint8_t end = dbf::kDescriptorTerminator;
  return out->Put(&end, 1);
}

bool WriteRecords(Spool* spool, Writer* out, const std::vector<Field>& fields, uint32_t rows,
                  std::string* error) {
  if (!spool->Rewind()) return false;
  std::vector<uint8_t> record;
  for (uint32_t row = 0; row < rows; ++row) {
    record.assign(1, dbf::kLiveFlag);
    for (const Field& f : fields) {
      const size_t at = record.size();
      record.resize(at + static_cast<size_t>(f.width), ' ');
      if (f.text) {
        uint8_t length = 0;
        if (!spool->Get(&length, 1) || length > f.width ||
            (length > 0 && !spool->Get(&record[at], length)))
          return false;
        continue;
      }
      double v = 0;
      if (!spool->Get(&v, sizeof v)) return false;
      if (v != kNullNumber &&
          !dbf::FormatNumberText(v, static_cast<size_t>(f.width), f.decimals,
                                 reinterpret_cast<char*>(&record[at]))) {
        *error = "A value of column " + std::string(f.name) +
                 " cannot be written to a dBase field exactly.";
        return false;
      }
    }
    if (!out->Put(record.data(), record.size())) return false;
  }
  const uint8_t eof = kEndOfFile;
  return out->Put(&eof, 1);
}

}  // namespace

bool WriteDbfSnapshot(Platform* platform, MeterReadingSet* set, const std::string& path,
                      std::string* error) {
  std::vector<Field> fields;
  for (const ColumnBinding& b : set->Bindings()) fields.push_back({b.name, b.text, b.number});
  Writer out(platform, path);
  try {
    set->ReadAllColumns();
    if (!set->Open()) {
      *error = "The connection was cancelled.";
      return false;
    }
    uint32_t rows = 0;
    Spool spool(platform, path + ".rows");
    bool ok = spool.Open();
    if (!ok) *error = "The rows could not be kept while the table was copied.";
    ok = ok && Measure(set, &fields, &rows, &spool, error);
    set->Close();
    if (ok && !out.Open()) {
      *error = "The table copy " + path + " could not be created.";
      ok = false;
    }
    if (ok && !(WriteHeader(platform, &out, fields, rows) &&
                WriteRecords(&spool, &out, fields, rows, error) && out.Finish())) {
      if (error->empty()) *error = "The table copy " + path + " could not be written.";
      ok = false;
    }
    return ok;
  } catch (const DatabaseError& e) {
    *error = e.errorText().empty() ? "Database error " + std::to_string(e.returnCode())
                                   : e.errorText();
    try {
      set->Close();
    } catch (const DatabaseError&) {
    }
    return false;
  }
}

}  // namespace ravelink
