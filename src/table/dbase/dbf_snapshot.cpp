// WriteDbfSnapshot (see dbf_snapshot.h): one walk that works out each
// field's shape and keeps the rows in a spool file beside the table copy,
// then the records written from the spool.
#include "table/dbase/dbf_snapshot.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "common/trim.h"
#include "table/database_error.h"
#include "table/dbase/dbf_format.h"
#include "table/dbase/dbf_number.h"

namespace ravelink {
namespace {

constexpr uint8_t kDbase3Version = 0x03;
constexpr uint8_t kGbkLanguageDriver = 0x7A;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr size_t kMaxTextWidth = 254;
constexpr int kMaxNumberWidth = 19;  // dBase III's widest N field
constexpr int kMaxDecimals = 15;     // and its most decimals
constexpr size_t kWriteChunk = 64 * 1024;

// Each binding's member and the field it becomes.
struct Field {
  const char* name;
  std::string* text;
  double* number;
  int width = 1;
  int decimals = 0;
  // A number field while the rows are walked: the most places before the
  // point (sign included) and the most decimals its values need.
  int whole = 1;
  int wanted = 0;
};

// The text of `v` with `decimals` decimals, without padding, in buf: its
// start and length (0 when it is longer than the buffer or v is not finite).
size_t TextOf(double v, int decimals, char (&buf)[64], const char** text) {
  if (!dbf::FormatNumberText(v, sizeof buf, decimals, buf)) return 0;
  size_t start = 0;
  while (start < sizeof buf && buf[start] == ' ') ++start;
  *text = buf + start;
  return sizeof buf - start;
}

// The fewest decimals (0 to kMaxDecimals) whose text, of at most
// kMaxNumberWidth bytes, reads back as `v`, and that text's length; false
// when there are none.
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
    const char* text = nullptr;
    const size_t n = TextOf(v, d, buf, &text);
    // More decimals only make the text longer.
    if (n == 0 || n > static_cast<size_t>(kMaxNumberWidth)) return false;
    double back = 0;
    if (dbf::ParseNumberText(text, n, &back) == dbf::NumberText::kValue && back == v) {
      *decimals = d;
      *length = static_cast<int>(n);
      return true;
    }
  }
  return false;
}

// What a number needs of an N field: places before the point (sign
// included) and after it.
struct Need {
  int whole = 1;
  int decimals = 0;
};

// The shape that holds `v` exactly; for a value that no field within
// N(kMaxNumberWidth, kMaxDecimals) holds exactly, its places before the point
// and kMaxDecimals, the most it can get. False when no field holds it: not
// finite, or more places before the point than the widest field has.
//
// A double needs at most 17 significant digits, so an exact text is never
// longer than kMaxNumberWidth; the values without one are those below 10
// that need more than kMaxDecimals decimals.
bool NeedOf(double v, Need* need) {
  int d = 0, length = 0;
  if (!ExactShape(v, &d, &length)) {
    char buf[64];
    const char* text = nullptr;
    if (!dbf::FormatNumberText(v, kMaxNumberWidth, 0, buf)) return false;
    d = kMaxDecimals;
    length = static_cast<int>(TextOf(v, d, buf, &text));
    if (length == 0) return false;
  }
  need->decimals = d;
  need->whole = length - (d > 0 ? d + 1 : 0);
  return true;
}

// The shortest text that reads back as `v`, for messages.
std::string ValueText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// "row 3 (CONS_NO 0100000003)", 1-based; "row 3" when the consumer number is
// blank.
std::string RowName(uint32_t row, const std::string* cons_no) {
  std::string name = "row " + std::to_string(row);
  if (cons_no != nullptr) {
    const std::string_view key = TrimView(*cons_no);
    if (!key.empty()) name += " (CONS_NO " + std::string(key) + ")";
  }
  return name;
}

void TableError(SnapshotError* error, int code, std::string text) {
  error->kind = SnapshotError::Kind::kTable;
  error->code = code;
  error->text = std::move(text);
}

void FileError(SnapshotError* error, const std::string& path, std::string text) {
  error->kind = SnapshotError::Kind::kFile;
  error->path = path;
  error->text = std::move(text);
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
  const std::string& path() const { return path_; }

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
  const std::string& path() const { return path_; }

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

// Starts each field from the driver's shape of its column, where the driver
// knows it; returns the member bound to CONS_NO (null when none), which names
// a row in the messages.
const std::string* StartShapes(const std::vector<ColumnShape>& shapes, std::vector<Field>* fields) {
  const std::string* cons_no = nullptr;
  for (size_t i = 0; i < fields->size(); ++i) {
    Field& f = (*fields)[i];
    if (f.text && std::strcmp(f.name, "CONS_NO") == 0) cons_no = f.text;
    if (i >= shapes.size() || !shapes[i].known) continue;
    if (f.text) {
      f.width = shapes[i].width;
      continue;
    }
    // The driver's shape, as far as dBase's limits go: its decimals first.
    const int whole = shapes[i].width - (shapes[i].decimals > 0 ? shapes[i].decimals + 1 : 0);
    f.wanted = shapes[i].decimals < kMaxDecimals ? shapes[i].decimals : kMaxDecimals;
    const int room = kMaxNumberWidth - (f.wanted > 0 ? f.wanted + 1 : 0);
    f.whole = whole < room ? whole : room;
  }
  return cons_no;
}

bool SpoolError(const Spool& spool, SnapshotError* error) {
  FileError(error, spool.path(), "The rows could not be kept while the table was copied.");
  return false;
}

// Widens the text field `f` to the value of row `row` and puts the value
// into `spool` (a length byte, then the bytes); false, with `error` set, when
// the value is too long for a dBase field or the spool cannot take it.
bool KeepText(Field& f, uint32_t row, const std::string* cons_no, Spool* spool,
              SnapshotError* error) {
  if (f.text->size() > kMaxTextWidth) {
    TableError(error, kDriverError,
               "The text of column " + std::string(f.name) + " of " + RowName(row, cons_no) +
                   " is " + std::to_string(f.text->size()) +
                   " bytes, longer than a dBase field holds (" + std::to_string(kMaxTextWidth) +
                   ").");
    return false;
  }
  if (static_cast<int>(f.text->size()) > f.width) f.width = static_cast<int>(f.text->size());
  const uint8_t length = static_cast<uint8_t>(f.text->size());
  if (!spool->Put(&length, 1) || !spool->Put(f.text->data(), f.text->size()))
    return SpoolError(*spool, error);
  return true;
}

// Puts the number of field `f` for row `row` into `spool` and widens what
// the field needs to hold it; false, with `error` set, when the spool cannot
// take it or no dBase number field holds it.
bool KeepNumber(Field& f, uint32_t row, const std::string* cons_no, Spool* spool,
                SnapshotError* error) {
  const double v = *f.number;
  if (!spool->Put(&v, sizeof v)) return SpoolError(*spool, error);
  if (v == kNullNumber) return true;
  Need need;
  if (!NeedOf(v, &need)) {
    TableError(error, kDriverError,
               "Column " + std::string(f.name) + " of " + RowName(row, cons_no) + " holds " +
                   ValueText(v) + ", which no dBase number field holds.");
    return false;
  }
  if (need.whole > f.whole) f.whole = need.whole;
  if (need.decimals > f.wanted) f.wanted = need.decimals;
  return true;
}

// Each number field keeps the places before the point that its values need
// and as many of the decimals wanted as fit beside them. Fewer decimals than
// wanted only come from a column that has both a value with many places
// before the point and one with many decimals: rounding the narrower one may
// gain it a place before the point (9.96 to "10.0"), still no more than the
// widest has.
void SettleNumberShapes(std::vector<Field>* fields) {
  for (Field& f : *fields) {
    if (f.text) continue;
    const int room = kMaxNumberWidth - f.whole - 1;  // for decimals after a point
    f.decimals = f.wanted <= room ? f.wanted : room > 0 ? room : 0;
    f.width = f.whole + (f.decimals > 0 ? f.decimals + 1 : 0);
  }
}

// Walks the set from its current row to the end, working out each field's
// shape and putting the rows into `spool`.
bool Measure(MeterReadingSet* set, std::vector<Field>* fields, uint32_t* rows, Spool* spool,
             SnapshotError* error) {
  const std::string* cons_no = StartShapes(set->DescribeColumns(), fields);
  *rows = 0;
  for (; !set->IsEOF(); set->MoveNext()) {
    ++*rows;
    for (Field& f : *fields) {
      const bool kept = f.text ? KeepText(f, *rows, cons_no, spool, error)
                               : KeepNumber(f, *rows, cons_no, spool, error);
      if (!kept) return false;
    }
  }
  SettleNumberShapes(fields);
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
                  SnapshotError* error) {
  const auto spool_failed = [&] {
    FileError(error, spool->path(),
              "The rows kept while the table was copied could not be read back.");
    return false;
  };
  const auto copy_failed = [&] {
    FileError(error, out->path(), "The table copy " + out->path() + " could not be written.");
    return false;
  };
  if (!spool->Rewind()) return spool_failed();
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
          return spool_failed();
        continue;
      }
      double v = 0;
      if (!spool->Get(&v, sizeof v)) return spool_failed();
      if (v != kNullNumber &&
          !dbf::FormatNumberText(v, static_cast<size_t>(f.width), f.decimals,
                                 reinterpret_cast<char*>(&record[at]))) {
        TableError(error, kDriverError,
                   "Column " + std::string(f.name) + " of row " + std::to_string(row + 1) +
                       " holds " + ValueText(v) + ", which its dBase field N(" +
                       std::to_string(f.width) + "," + std::to_string(f.decimals) +
                       ") does not hold.");
        return false;
      }
    }
    if (!out->Put(record.data(), record.size())) return copy_failed();
  }
  const uint8_t eof = kEndOfFile;
  return out->Put(&eof, 1) || copy_failed();
}

}  // namespace

bool WriteDbfSnapshot(Platform* platform, MeterReadingSet* set, const std::string& path,
                      SnapshotError* error) {
  *error = SnapshotError();
  std::vector<Field> fields;
  for (const ColumnBinding& b : set->Bindings()) fields.push_back({b.name, b.text, b.number});
  Writer out(platform, path);
  try {
    set->ReadAllColumns();
    if (!set->Open()) {
      TableError(error, 0, "The connection was cancelled.");
      return false;
    }
    uint32_t rows = 0;
    Spool spool(platform, path + ".rows");
    bool ok = spool.Open();
    if (!ok)
      FileError(error, spool.path(), "The rows could not be kept while the table was copied.");
    ok = ok && Measure(set, &fields, &rows, &spool, error);
    set->Close();
    if (ok && !out.Open()) {
      FileError(error, path, "The table copy " + path + " could not be created.");
      ok = false;
    }
    if (ok && !WriteHeader(platform, &out, fields, rows)) {
      FileError(error, path, "The table copy " + path + " could not be written.");
      ok = false;
    }
    ok = ok && WriteRecords(&spool, &out, fields, rows, error);
    if (ok && !out.Finish()) {
      FileError(error, path, "The table copy " + path + " could not be written.");
      ok = false;
    }
    return ok;
  } catch (const DatabaseError& e) {
    TableError(error, e.returnCode(),
               e.errorText().empty() ? "Database error " + std::to_string(e.returnCode())
                                     : e.errorText());
    try {
      set->Close();
    } catch (const DatabaseError&) {
    }
    return false;
  }
}

}  // namespace ravelink
