// NumberFields: the N and F fields of a record that a fetch reads or only
// checks, all read by one call per record. The usual right-aligned text of a
// field of up to 16 bytes is read with vector compares and bit masks; any
// other text keeps the value it had in the previous record when its bytes
// are the same, and goes to ParseNumberText when they are not; a field only
// checked is not checked again while its text keeps the shape of its last
// usual text (other digits only). The result is always exactly
// ParseNumberText's.
#ifndef RAVELINK_TABLE_DBASE_NUMBER_FIELDS_H_
#define RAVELINK_TABLE_DBASE_NUMBER_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravelink {
namespace dbf {

class NumberFields {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The masks of the vector reader, worked out once per field at Add
  // (number_fields.cpp says what they mean).
  struct Shape {
    bool usable = false;
    unsigned field = 0;
    unsigned point_bit = 0;
    int decimals = 0;
    uint64_t lo_keep = 0;
    uint64_t hi_keep = 0;
    uint64_t point_stay = 0;
    uint64_t point_move = 0;
    bool point_high = false;
  };

  // Adds the field of `width` bytes at `offset` of the record (offset >= 1:
  // the deletion flag comes first), with `decimals` places. `out` receives
  // its value at each Read (kNullNumber when blank or junk); nullptr: the
  // field is only checked.
  void Add(size_t offset, size_t width, int decimals, double* out);
  void Clear();
  // The record's length, when known (before Add): a field only checked
  // that ends within the record's first 16 bytes is then compared with its
  // last usual text in place.
  void SetRecordLength(size_t length) { record_length_ = length; }
  bool empty() const { return fields_.empty(); }

  // Reads every field of the record at `rec` and stores the values. Returns
  // the position (in the order of Add) of the first field whose text is not
  // a number, or kNone.
  size_t Read(const uint8_t* rec);

 private:
  static constexpr size_t kMaxCachedWidth = 32;
  struct Field {
    size_t offset;
    size_t width;
    double* out;
    Shape shape;
    // The bytes and value of the last text ParseNumberText read (never
    // junk); cached is false until there is one, and for fields wider than
    // kMaxCachedWidth.
    bool cached = false;
    double cached_value = 0;
    uint8_t cached_bytes[kMaxCachedWidth] = {};
    uint32_t check = kNoCheck;  // its entry in checks_, if any
  };
  // A field only checked, compared first with its last usual text: a text
  // that differs from it only where both have digits has the same blanks,
  // sign and point, so it is usual too. Columns often repeat their text's
  // shape from row to row, or all of it.
  struct Check {
    uint32_t at;        // the first of the 16 record bytes compared
    uint32_t field;     // the field's position in fields_
    uint32_t bits;      // the field's bytes among the 16
    uint32_t digits;    // those that were digits in the last usual text
    uint8_t window[16];  // the 16 bytes then (at first all NUL: a blank
                         // field, a usual text too)
  };
  static constexpr uint32_t kNoCheck = ~uint32_t{0};
  static constexpr size_t kMaxChecks = 64;  // one bit each in Read
  // Keeps the usual text of c's field in record `rec` as its last.
  static void KeepUsual(const uint8_t* rec, Check* c);
  // Reads field i, whose text is not the usual one; true when it is junk.
  bool ReadUnusual(const uint8_t* rec, size_t i);
  static Shape MakeShape(size_t width, int decimals);
  std::vector<Field> fields_;
  std::vector<Check> checks_;
  std::vector<uint32_t> others_;  // the fields without a Check
  size_t record_length_ = 0;
};

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_NUMBER_FIELDS_H_
