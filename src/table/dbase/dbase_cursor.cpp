// The dBase backend of MeterReadingSet: binds the set's members to the
// fields of a DbfTable, converts each fetched record into them and writes
// changed members back as one record image.
#include "table/dbase/dbase_cursor.h"

#include <cstdio>
#include <cstring>

#include "platform/text_converter.h"
#include "table/database_error.h"
#include "table/dbase/dbf_format.h"
#include "table/dbase/dbf_number.h"
#include "table/dbase/dbf_table.h"
#include "table/dbase/field_bytes.h"
#include "table/dbase/number_fields.h"
#include "table/dbase/table_code_page.h"

namespace ravelink {
namespace {

using dbf::DbfField;
using dbf::DbfTable;
using dbf::AssignText;
using dbf::IsPad;
using dbf::FirstNul;
using dbf::TextLength;

enum class Kind : uint8_t {
  kPaddedText,   // C, D, L bound as text
  kNumericText,  // N, F bound as text
  kNumber,       // N, F bound as number
  kBinary,       // I, B, Y bound as number
};

struct Bound {
  Kind kind;
  char type;
  int decimals;
  size_t offset;
  size_t width;
  const char* name;
  std::string* text;
  double* number;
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

class DbaseCursor : public TableCursor {
 public:
  // to_gbk / from_gbk: the conversions of a table whose code page is not
  // GBK, both set or both null.
  DbaseCursor(Platform* platform, std::unique_ptr<DbfTable> table,
              std::vector<Bound> bound, std::unique_ptr<TextConverter> to_gbk,
              std::unique_ptr<TextConverter> from_gbk)
      : platform_(platform),
        to_gbk_(std::move(to_gbk)),
        from_gbk_(std::move(from_gbk)),
        table_(std::move(table)),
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
  void MoveNext() override {
    const uint8_t* rec = nullptr;
    const uint32_t index = FindLive(current_ + 1, &rec);
    MoveTo(index, rec);
  }

  void UpdateRow(ColumnMask columns) override;

  // Rebuilds the fetch's lists (Plan).
  void SetReadColumns(ColumnMask columns) override {
    read_columns_ = columns;
    Plan();
  }

  // Padded texts that no conversion or cut can fail, and number fields
  // (every fetch checks them, read or not).
  ColumnMask LateColumns(ColumnMask columns) const override {
    ColumnMask late = 0;
    for (uint32_t i = 0; i < bound_.size(); ++i) {
      const Bound& b = bound_[i];
      if (!((columns >> i) & 1)) continue;
      if ((b.kind == Kind::kPaddedText && !to_gbk_ && b.width <= kMaxTextLength) ||
          b.kind == Kind::kNumber)
        late |= ColumnMask{1} << i;
    }
    return late;
  }

  void FetchLate(ColumnMask columns) override;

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
  // Only the flag byte is looked at, so a deleted record is never converted;
  // *found, when given, receives the live record's image.
  uint32_t FindLive(uint32_t from, const uint8_t** found = nullptr) {
    for (uint32_t i = from; i < count_; ++i) {
      const uint8_t* rec = Read(i);
      const uint8_t flag = rec[0];
      if (flag == dbf::kLiveFlag) {
        if (found) *found = rec;
        return i;
      }
      if (flag != dbf::kDeletedFlag) {
        current_ = i;
        Fail("Record " + RecordNo(i) +
             " of the table file has an invalid deletion flag; the file is "
             "damaged.");
      }
    }
    return count_;
  }

  // Moves to record `index` (count_: past the end) and fetches it; `rec`,
  // when given, is its image as FindLive just read it.
  void MoveTo(uint32_t index, const uint8_t* rec = nullptr) {
    current_ = index;
    if (index >= count_) return;
    if (!rec) rec = Read(index);
    Fetch(rec);
  }

  void Fetch(const uint8_t* rec);
  void Plan();
  // Stores the n bytes of a text value at p in *member, converted to GBK
  // when the table has another code page. True when the (converted) value
  // is longer than kMaxTextLength: the member keeps its first bytes then.
  bool StoreText(std::string* member, const uint8_t* p, size_t n);
  // The GBK member as the table's code page writes it.
  const std::string& TableText(const std::string& member);

  Platform* platform_;
  std::unique_ptr<TextConverter> to_gbk_;
  std::unique_ptr<TextConverter> from_gbk_;
  std::string converted_;  // the last conversion's result
  std::unique_ptr<DbfTable> table_;
  std::vector<Bound> bound_;
  // What the fetch does for read_columns_, built by Plan: the padded texts
  // it copies (most columns, converted alike), those it only measures (left
  // out, but maybe too long), the other texts and binary numbers it reads
  // (binding positions), and the number fields it reads or only checks.
  struct PaddedText {
    size_t offset;
    size_t width;
    std::string* text;
    bool back = false;  // read by TextLengthBack
  };
  static PaddedText MakePaddedText(const Bound& b) {
    PaddedText t{b.offset, b.width, b.text};
#if RAVELINK_SSE2
    t.back = dbf::ReadableBack(b.offset, b.width);
#endif
    return t;
  }
  // The length of the text value of `t` in record `rec`.
  static size_t ValueLength(const PaddedText& t, const uint8_t* rec) {
#if RAVELINK_SSE2
    if (t.back) return dbf::TextLengthBack(rec + t.offset, t.width);
#endif
    return TextLength(rec + t.offset, t.width);
  }
  struct FetchPlan {
    std::vector<PaddedText> padded;
    std::vector<PaddedText> measured;
    std::vector<uint32_t> others;
    dbf::NumberFields numbers;
    std::vector<uint32_t> number_bindings;  // binding of numbers' field i
  };
  FetchPlan plan_;
  ColumnMask read_columns_ = ~ColumnMask{0};
  // What FetchLate stores for late_columns_: padded texts and numbers.
  ColumnMask late_columns_ = 0;
  std::vector<PaddedText> late_texts_;
  dbf::NumberFields late_numbers_;
  uint32_t count_;
  uint32_t first_live_ = 0;
  uint32_t current_ = 0;
  std::vector<uint8_t> scratch_;  // record image being composed by UpdateRow
  bool dated_ = false;  // the header's update date is today's (one per Open)
};

// The fetch's lists for read_columns_. A padded text left out but wider
// than kMaxTextLength is still measured, for the truncation error; number
// fields left out are still checked, for the junk error.
void DbaseCursor::Plan() {
  plan_.padded.clear();
  plan_.measured.clear();
  plan_.others.clear();
  plan_.numbers.Clear();
  plan_.numbers.SetRecordLength(table_->header().record_length);
  plan_.number_bindings.clear();
  for (uint32_t i = 0; i < bound_.size(); ++i) {
    const Bound& b = bound_[i];
    const bool read = (read_columns_ >> i) & 1;
    switch (b.kind) {
      case Kind::kPaddedText:
        if (read)
          plan_.padded.push_back(MakePaddedText(b));
        else if (b.width > kMaxTextLength)
          plan_.measured.push_back(MakePaddedText(b));
        break;
      case Kind::kNumber:
        plan_.numbers.Add(b.offset, b.width, b.decimals, read ? b.number : nullptr);
        plan_.number_bindings.push_back(i);
        break;
      case Kind::kNumericText:
      case Kind::kBinary:
        if (read) plan_.others.push_back(i);
        break;
    }
  }
}

bool DbaseCursor::StoreText(std::string* member, const uint8_t* p, size_t n) {
  if (to_gbk_) {
    to_gbk_->Convert(reinterpret_cast<const char*>(p), n, &converted_);
    p = reinterpret_cast<const uint8_t*>(converted_.data());
    n = converted_.size();
  }
  const bool too_long = n > kMaxTextLength;
  AssignText(member, p, too_long ? kMaxTextLength : n);
  return too_long;
}

const std::string& DbaseCursor::TableText(const std::string& member) {
  if (!from_gbk_) return member;
  from_gbk_->Convert(member.data(), member.size(), &converted_);
  return converted_;
}

void DbaseCursor::Fetch(const uint8_t* rec) {
  // Every member is filled before a data error is raised, so the row stays
  // current and the caller may go on with the next one. The junk field
  // named is the first in binding order. A text value ends at its first
  // NUL byte, as ODBC drivers hand texts over.
  bool truncated = false;
  for (const PaddedText& t : plan_.padded) {
    const uint8_t* p = rec + t.offset;
    const size_t n = ValueLength(t, rec);
    if (!to_gbk_ && n <= kMaxTextLength) {
      AssignText(t.text, p, n);
    } else if (StoreText(t.text, p, n)) {
      truncated = true;
    }
  }
  for (const PaddedText& t : plan_.measured) {
    const uint8_t* p = rec + t.offset;
    const size_t n = TextLength(p, t.width);
    if (n <= kMaxTextLength) continue;
    if (to_gbk_) {
      to_gbk_->Convert(reinterpret_cast<const char*>(p), n, &converted_);
      if (converted_.size() <= kMaxTextLength) continue;
    }
    truncated = true;
  }
  for (uint32_t index : plan_.others) {
    const Bound& b = bound_[index];
    const uint8_t* p = rec + b.offset;
    if (b.kind == Kind::kBinary) {
      *b.number = dbf::ReadBinaryNumber(b.type, p);
    } else {  // kNumericText: the text without blanks on either side
      const uint8_t* end = p + b.width;
      while (p < end && IsPad(*p)) ++p;
      end = p + FirstNul(p, static_cast<size_t>(end - p));
      while (end > p && IsPad(end[-1])) --end;
      StoreText(b.text, p, static_cast<size_t>(end - p));
    }
  }
  const size_t junk = plan_.numbers.Read(rec);
  if (junk != dbf::NumberFields::kNone) {
    const Bound& b = bound_[plan_.number_bindings[junk]];
    std::string value(reinterpret_cast<const char*>(rec + b.offset), b.width);
    Fail("Invalid numeric value '" + value + "' in column " + b.name +
         " of record " + RecordNo(current_) + ".");
  }
  if (truncated) throw DatabaseError(kDataTruncated, "");
}

void DbaseCursor::FetchLate(ColumnMask columns) {
  if (current_ >= count_) throw DatabaseError(kNoCurrentRow, "");
  if (columns != late_columns_) {
    late_columns_ = columns;
    late_texts_.clear();
    late_numbers_.Clear();
    const ColumnMask late = LateColumns(columns);
    for (uint32_t i = 0; i < bound_.size(); ++i) {
      const Bound& b = bound_[i];
      if (!((late >> i) & 1)) continue;
      if (b.kind == Kind::kPaddedText)
        late_texts_.push_back(MakePaddedText(b));
      else
        late_numbers_.Add(b.offset, b.width, b.decimals, b.number);
    }
  }
  // The texts as Fetch stores them (no conversion, never cut); a junk
  // number, which the row's fetch raised, is NULL as there.
  const uint8_t* rec = Read(current_);
  for (const PaddedText& t : late_texts_) AssignText(t.text, rec + t.offset, ValueLength(t, rec));
  if (!late_numbers_.empty()) late_numbers_.Read(rec);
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
      case Kind::kPaddedText: {
        const std::string& text = TableText(*b.text);
        fits = text.size() <= b.width;
        if (fits) {
          std::memcpy(out, text.data(), text.size());
          std::memset(out + text.size(), ' ', b.width - text.size());
        }
        break;
      }
      case Kind::kNumericText: {
        const std::string& text = TableText(*b.text);
        double ignored;
        dbf::NumberText t = dbf::ParseNumberText(text.data(), text.size(), &ignored);
        fits = t != dbf::NumberText::kJunk && text.size() <= b.width;
        if (fits) {
          size_t pad = b.width - text.size();
          std::memset(out, ' ', pad);
          std::memcpy(out + pad, text.data(), text.size());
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
  if (!dated_) {
    int year, month, day;
    platform_->LocalDate(&year, &month, &day);
    if (!table_->SetUpdateDate(year, month, day, &error)) Fail(error);
    dated_ = true;
  }
  if (!table_->WriteRecord(current_, scratch_.data(), &error)) Fail(error);
}

}  // namespace

std::unique_ptr<TableCursor> OpenDbaseCursor(
    Platform* platform, const std::string& path,
    const std::vector<ColumnBinding>& bindings, const std::string& code_page_table) {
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
  unsigned code_page = dbf::kSystemCodePage;
  if (!dbf::TableCodePage(platform, code_page_table.empty() ? path : code_page_table,
                          table->header().language_driver, &code_page, &error))
    Fail(error);
  std::unique_ptr<TextConverter> to_gbk, from_gbk;
  if (code_page != dbf::kSystemCodePage) {
    to_gbk = TextConverter::Open(code_page, dbf::kSystemCodePage, InvalidBytes::kQuestionMark);
    from_gbk = TextConverter::Open(dbf::kSystemCodePage, code_page, InvalidBytes::kQuestionMark);
    if (!to_gbk || !from_gbk)
      Fail("Table file '" + path + "' declares code page " + std::to_string(code_page) +
           ", which this system cannot convert to GBK.");
  }
  return std::unique_ptr<TableCursor>(new DbaseCursor(
      platform, std::move(table), std::move(bound), std::move(to_gbk), std::move(from_gbk)));
}

}  // namespace ravelink
