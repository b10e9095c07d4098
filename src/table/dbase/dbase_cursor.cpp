// The dBase backend of MeterReadingSet: binds the set's members to the
// fields of a DbfTable, converts each fetched record into them and writes
// changed members back as one record image.
#include "table/dbase/dbase_cursor.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "table/database_error.h"
#include "table/dbase/dbf_format.h"
#include "table/dbase/field_bytes.h"
#include "table/dbase/dbf_number.h"
#include "table/dbase/dbf_table.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace {

using dbf::DbfField;
using dbf::DbfTable;
using dbf::AssignText;
using dbf::CopyShort;
using dbf::IsPad;
using dbf::PaddedLength;
using dbf::SameShort;

enum class Kind : uint8_t {
  kPaddedText,   // C, D, L bound as text
  kNumericText,  // N, F bound as text
  kNumber,       // N, F bound as number
  kBinary,       // I, B, Y bound as number
};

// Numeric fields up to this width keep their last text and value.
constexpr size_t kMaxCachedWidth = 32;

struct Bound {
  Kind kind;
  char type;
  int decimals;
  size_t offset;
  size_t width;
  const char* name;
  std::string* text;
  double* number;
  // kNumber: the bytes and value of the last field parsed (columns often
  // repeat a value from row to row); cached is false until there is one.
  bool cached = false;
  double cached_value = 0;
  uint8_t cached_bytes[kMaxCachedWidth] = {};
  // kNumber of up to 16 bytes: the field as ParseFieldNumber reads it.
  dbf::FieldNumberShape shape = {};
};

[[noreturn]] void Fail(const std::string& text) {
  throw DatabaseError(kDriverError, text);
}

std::string Describe(const DbfField& f) {
  char buf[64];
  if (f.type == 'N' || f.type == 'F')
    std::snprintf(buf, sizeof buf, "%c(%u,%d)", f.type,
                  static_cast<unsigned>(f.width), f.decimals);
  else
    std::snprintf(buf, sizeof buf, "%c(%u)", f.type,
                  static_cast<unsigned>(f.width));
  return buf;
}

std::string RecordNo(uint32_t index) {
  return std::to_string(static_cast<unsigned long>(index) + 1);
}

void Today(int* year, int* month, int* day) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon + 1;
  *day = tm.tm_mday;
}

class DbaseCursor : public TableCursor {
 public:
  DbaseCursor(std::unique_ptr<DbfTable> table, std::vector<Bound> bound)
      : table_(std::move(table)),
        bound_(std::move(bound)),
        count_(table_->header().record_count) {
    Plan();
    scratch_.resize(table_->header().record_length);
    first_live_ = FindLive(0);
    current_ = count_;
  }
  ~DbaseCursor() override {
    if (table_) {
      std::string ignored;
      table_->Close(&ignored);
    }
  }

  bool IsEmpty() const override { return first_live_ == count_; }
  bool IsEOF() const override { return current_ >= count_; }
  bool CanUpdate() const override { return table_->writable(); }

  void MoveFirst() override { MoveTo(first_live_); }
  void MoveNext() override { MoveTo(FindLive(current_ + 1)); }

  void UpdateRow(ColumnMask columns) override;

  // Rebuilds the fetch's lists (Plan).
  void SetReadColumns(ColumnMask columns) override {
    read_columns_ = columns;
    Plan();
  }

  void Close() override {
    if (!table_) return;
    std::string error;
    bool ok = table_->Close(&error);
    table_.reset();
    if (!ok) Fail(error);
  }

 private:
  const uint8_t* Read(uint32_t index) {
    std::string error;
    const uint8_t* rec = table_->Record(index, &error);
    if (!rec) Fail(error);
    return rec;
  }

  // The first record at or after `from` that is not deleted, or count_.
  // Only the flag byte is looked at, so a deleted record is never converted.
  uint32_t FindLive(uint32_t from) {
    for (uint32_t i = from; i < count_; ++i) {
      uint8_t flag = Read(i)[0];
      if (flag == dbf::kLiveFlag) return i;
      if (flag != dbf::kDeletedFlag) {
        current_ = i;
        Fail("Record " + RecordNo(i) +
             " of the table file has an invalid deletion flag; the file is "
             "damaged.");
      }
    }
    return count_;
  }

  void MoveTo(uint32_t index) {
    current_ = index;
    if (index < count_) Fetch(Read(index));
  }

  void Fetch(const uint8_t* rec);
  void Plan();

  std::unique_ptr<DbfTable> table_;
  std::vector<Bound> bound_;
  // The fetch's view of bound_ (see Plan): the padded texts it
  // copies (most columns, converted alike) apart, and the positions of the
  // other columns it reads, in binding order.
  struct PaddedText {
    size_t offset;
    size_t width;
    std::string* text;
  };
  std::vector<PaddedText> padded_;
  std::vector<PaddedText> measured_;  // left out, but may be too long
  std::vector<uint32_t> others_;
  std::vector<uint32_t> checked_;  // number fields only checked
  ColumnMask read_columns_ = ~ColumnMask{0};
  uint32_t count_;
  uint32_t first_live_ = 0;
  uint32_t current_ = 0;
  std::vector<uint8_t> scratch_;  // record image being composed by UpdateRow
};

// The usual text of a number field of up to 16 bytes, read by
// ParseFieldNumber from the 16 bytes that end with the field (inside the
// record when the field ends 16 bytes or more into it, else from a copy).
inline bool ParseFieldFast(const uint8_t* rec, const Bound& b, double* v) {
  const size_t end = b.offset + b.width;
  if (end >= 16) return dbf::ParseFieldNumber(rec + end - 16, b.shape, v);
  uint8_t window[16] = {};
  std::memcpy(window + 16 - b.width, rec + b.offset, b.width);
  return dbf::ParseFieldNumber(window, b.shape, v);
}

// The fetch's lists for read_columns_. A padded text left out but wider
// than kMaxTextLength is still measured, for the truncation error; number
// fields left out are still checked, for the junk error.
void DbaseCursor::Plan() {
  padded_.clear();
  measured_.clear();
  others_.clear();
  checked_.clear();
  for (uint32_t i = 0; i < bound_.size(); ++i) {
    const Bound& b = bound_[i];
    const bool read = (read_columns_ >> i) & 1;
    switch (b.kind) {
      case Kind::kPaddedText:
        if (read)
          padded_.push_back({b.offset, b.width, b.text});
        else if (b.width > kMaxTextLength)
          measured_.push_back({b.offset, b.width, b.text});
        break;
      case Kind::kNumber:
        (read ? others_ : checked_).push_back(i);
        break;
      case Kind::kNumericText:
      case Kind::kBinary:
        if (read) others_.push_back(i);
        break;
    }
  }
}

// Whether ParseFieldNumber takes the field's text (see ParseFieldFast).
inline bool CheckFieldFast(const uint8_t* rec, const Bound& b) {
  const size_t end = b.offset + b.width;
  if (end >= 16) return dbf::CheckFieldNumber(rec + end - 16, b.shape);
  uint8_t window[16] = {};
  std::memcpy(window + 16 - b.width, rec + b.offset, b.width);
  return dbf::CheckFieldNumber(window, b.shape);
}

void DbaseCursor::Fetch(const uint8_t* rec) {
  // Every member is filled before a data error is raised, so the row stays
  // current and the caller may go on with the next one.
  // The order of filling is not seen: errors are raised after all members
  // are filled, and the junk field named is the first in binding order (the
  // lowest in bound_).
  const Bound* junk = nullptr;
  bool truncated = false;
  for (const PaddedText& t : padded_) {
    const uint8_t* p = rec + t.offset;
    size_t n = PaddedLength(p, t.width);
    if (n > kMaxTextLength) {
      n = kMaxTextLength;
      truncated = true;
    }
    AssignText(t.text, p, n);
  }
  for (const PaddedText& t : measured_) {
    if (PaddedLength(rec + t.offset, t.width) > kMaxTextLength) truncated = true;
  }
  for (uint32_t index : others_) {
    Bound& b = bound_[index];
    const uint8_t* p = rec + b.offset;
    switch (b.kind) {
      case Kind::kPaddedText:
        break;  // not in others_
      case Kind::kNumericText: {
        const uint8_t* end = p + b.width;
        while (p < end && IsPad(*p)) ++p;
        while (end > p && IsPad(end[-1])) --end;
        AssignText(b.text, p, static_cast<size_t>(end - p));
        break;
      }
      case Kind::kNumber: {
        if (b.cached && SameShort(p, b.cached_bytes, b.width)) {
          *b.number = b.cached_value;
          break;
        }
        double v;
        const dbf::NumberText parsed =
            b.width <= 16 && ParseFieldFast(rec, b, &v)
                ? dbf::NumberText::kValue
                : dbf::ParseNumberText(reinterpret_cast<const char*>(p),
                                       b.width, &v);
        switch (parsed) {
          case dbf::NumberText::kValue:
            *b.number = v;
            break;
          case dbf::NumberText::kNull:
            *b.number = kNullNumber;
            break;
          case dbf::NumberText::kJunk:
            *b.number = kNullNumber;
            if (!junk || &b < junk) junk = &b;
            continue;  // never cached
        }
        if (b.width <= kMaxCachedWidth) {
          CopyShort(reinterpret_cast<char*>(b.cached_bytes), p, b.width);
          b.cached_value = *b.number;
          b.cached = true;
        }
        break;
      }
      case Kind::kBinary:
        *b.number = dbf::ReadBinaryNumber(b.type, p);
        break;
    }
  }
  // Number fields only checked: a text equal to the cached one was good.
  for (uint32_t index : checked_) {
    const Bound& b = bound_[index];
    const uint8_t* p = rec + b.offset;
    if (b.cached && SameShort(p, b.cached_bytes, b.width)) continue;
    if (b.width <= 16 && CheckFieldFast(rec, b)) continue;
    double ignored;
    if (dbf::ParseNumberText(reinterpret_cast<const char*>(p), b.width,
                             &ignored) == dbf::NumberText::kJunk &&
        (!junk || &b < junk))
      junk = &b;
  }
  if (junk) {
    std::string value(reinterpret_cast<const char*>(rec + junk->offset),
                      junk->width);
    Fail("Invalid numeric value '" + value + "' in column " + junk->name +
         " of record " + RecordNo(current_) + ".");
  }
  if (truncated) throw DatabaseError(kDataTruncated, "");
}

void DbaseCursor::UpdateRow(ColumnMask columns) {
  if (current_ >= count_) throw DatabaseError(kNoCurrentRow, "");
  const size_t rec_len = table_->header().record_length;
  std::memcpy(scratch_.data(), Read(current_), rec_len);
  for (size_t i = 0; i < bound_.size(); ++i) {
    if (!(columns & (ColumnMask{1} << i))) continue;
    const Bound& b = bound_[i];
    char* out = reinterpret_cast<char*>(scratch_.data() + b.offset);
    bool fits = true;
    switch (b.kind) {
      case Kind::kPaddedText:
        fits = b.text->size() <= b.width;
        if (fits) {
          std::memcpy(out, b.text->data(), b.text->size());
          std::memset(out + b.text->size(), ' ', b.width - b.text->size());
        }
        break;
      case Kind::kNumericText: {
        double ignored;
        dbf::NumberText t =
            dbf::ParseNumberText(b.text->data(), b.text->size(), &ignored);
        fits = t != dbf::NumberText::kJunk && b.text->size() <= b.width;
        if (fits) {
          size_t pad = b.width - b.text->size();
          std::memset(out, ' ', pad);
          std::memcpy(out + pad, b.text->data(), b.text->size());
        }
        break;
      }
      case Kind::kNumber:
        if (*b.number == kNullNumber)
          std::memset(out, ' ', b.width);
        else
          fits = dbf::FormatNumberText(*b.number, b.width, b.decimals, out);
        break;
      case Kind::kBinary:
        fits = *b.number != kNullNumber &&
               dbf::WriteBinaryNumber(b.type, *b.number,
                                      reinterpret_cast<uint8_t*>(out));
        break;
    }
    if (!fits) {
      std::string value;
      if (b.text) {
        value = *b.text;
      } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *b.number);
        value = buf;
      }
      const DbfField* f = table_->header().Find(b.name);
      Fail("Value '" + value + "' does not fit column " + b.name + " " +
           Describe(*f) + " of record " + RecordNo(current_) +
           "; the record was not written.");
    }
  }
  std::string error;
  int year, month, day;
  Today(&year, &month, &day);
  if (!table_->SetUpdateDate(year, month, day, &error)) Fail(error);
  if (!table_->WriteRecord(current_, scratch_.data(), &error)) Fail(error);
}

}  // namespace

std::unique_ptr<TableCursor> OpenDbaseCursor(
    Platform* platform, const std::string& path,
    const std::vector<ColumnBinding>& bindings) {
  std::string error;
  std::unique_ptr<DbfTable> table = DbfTable::Open(platform, path, &error);
  if (!table) Fail(error);
  std::vector<Bound> bound;
  bound.reserve(bindings.size());
  for (const ColumnBinding& c : bindings) {
    const DbfField* f = table->header().Find(c.name);
    if (!f)
      Fail(std::string("Column ") + c.name + " not found in table file '" +
           path + "': the table has no field of that name.");
    Bound b{Kind::kPaddedText, f->type, f->decimals, f->offset, f->width,
            c.name, c.text, c.number};
    bool ok = false;
    if (c.text) {
      if (f->type == 'C' || f->type == 'D' || f->type == 'L') {
        b.kind = Kind::kPaddedText;
        ok = true;
      } else if (f->type == 'N' || f->type == 'F') {
        b.kind = Kind::kNumericText;
        ok = true;
      }
    } else {
      if (f->type == 'N' || f->type == 'F') {
        b.kind = Kind::kNumber;
        b.shape = dbf::MakeFieldNumberShape(f->width, f->decimals);
        ok = true;
      } else if ((f->type == 'I' && f->width == 4) ||
                 ((f->type == 'B' || f->type == 'Y') && f->width == 8)) {
        b.kind = Kind::kBinary;
        ok = true;
      }
    }
    if (!ok)
      Fail(std::string("Column ") + c.name + " of table file '" + path +
           "' has type " + Describe(*f) + ", which cannot be read as " +
           (c.text ? "text." : "a number (N, F, I, B or Y expected)."));
    bound.push_back(b);
  }
  return std::unique_ptr<TableCursor>(
      new DbaseCursor(std::move(table), std::move(bound)));
}

}  // namespace ravelink
