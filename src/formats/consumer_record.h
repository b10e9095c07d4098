// ConsumerRecord: the fixed 619-byte record of kdata.dat, one per consumer.
// The PC fills the fields that describe the consumer, its meter and its last
// readings; the handheld fills the result fields and READ_FLAG. Every number
// is at most one byte, so byte order never matters here.
//
// The layout, offsets and lengths, is consumer_record.def; the named spans
// (kCONS_NO, ...) and the layout table kLayout both come from it.
#ifndef RAVELINK_FORMATS_CONSUMER_RECORD_H_
#define RAVELINK_FORMATS_CONSUMER_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/text_rules.h"

namespace ravelink {
namespace consumer_record {

inline constexpr size_t kRecordSize = 619;

// What a span of the record holds.
enum class FieldKind {
  kCopiedText,       // PC: first n bytes of a trimmed text, NUL-padded
  kFormattedNumber,  // PC: fixed-decimal text, NUL after it when shorter
  kByte,             // one 8-bit value
  kResultText,       // handheld: text ended by a NUL inside the field
  kResultDate,       // handheld: seven signed bytes (THIS_YMD)
  kLastReadSlot,     // PC: "%.2f" in at most 9 characters, tenth byte zero
  kZero,             // covered by no field; the PC writes 0, never reads it
};

// One span of the layout.
struct Field {
  const char* name;  // the column's name, or "-" for a zero span
  uint16_t offset;
  uint16_t length;
  FieldKind kind;
};

// Named spans. Each constant is {offset, length}.
struct Span {
  uint16_t offset;
  uint16_t length;
};

#define RAVELINK_RECORD_FIELD(name, offset, length, kind) \
  inline constexpr Span k##name{offset, length};
#define RAVELINK_RECORD_ZERO(offset, length)
#include "formats/consumer_record.def"
#undef RAVELINK_RECORD_FIELD
#undef RAVELINK_RECORD_ZERO

// How many characters a last-reading slot holds (its tenth byte is zero).
inline constexpr size_t kLastReadTextLength = 9;

// The key CONS_NO is read within 17 bytes: its field and the zero after it.
inline constexpr size_t kKeyExtent = 17;

// The whole layout in offset order, zero spans included; the spans cover
// bytes 0 to kRecordSize - 1 without gaps or overlaps.
inline constexpr Field kLayout[] = {
#define RAVELINK_RECORD_FIELD(name, offset, length, kind) {#name, offset, length, FieldKind::kind},
#define RAVELINK_RECORD_ZERO(offset, length) {"-", offset, length, FieldKind::kZero},
#include "formats/consumer_record.def"
#undef RAVELINK_RECORD_FIELD
#undef RAVELINK_RECORD_ZERO
};
inline constexpr size_t kLayoutCount = sizeof(kLayout) / sizeof(kLayout[0]);

constexpr bool LayoutCoversRecord() {
  size_t next = 0;
  for (const Field& f : kLayout) {
    if (f.offset != next || f.length == 0) return false;
    next = f.offset + f.length;
  }
  return next == kRecordSize;
}
static_assert(LayoutCoversRecord(), "the layout covers the 619 bytes without gaps or overlaps");

// A reading type: the READ_TYPE code, its bit in READ_TYPE_FLAGS and the two
// slots it uses.
struct ReadingType {
  int32_t code;
  uint8_t bit;
  Span last_read;  // written by the PC
  Span this_read;  // written by the handheld
};

inline constexpr size_t kReadingTypeCount = 6;
inline constexpr ReadingType kReadingTypes[kReadingTypeCount] = {
    {11, 0x80, kLAST_READ_11, kTHIS_READ_11}, {13, 0x40, kLAST_READ_13, kTHIS_READ_13},
    {14, 0x20, kLAST_READ_14, kTHIS_READ_14}, {15, 0x10, kLAST_READ_15, kTHIS_READ_15},
    {21, 0x08, kLAST_READ_21, kTHIS_READ_21}, {31, 0x04, kLAST_READ_31, kTHIS_READ_31},
};

// The reading type that a READ_TYPE text names: the integer the text begins
// with (leading white space skipped). nullptr for every other value, 12 and
// texts without digits included.
const ReadingType* FindReadingType(std::string_view read_type);

// The values of a consumer's first row that the first-row conversion reads,
// as X-lists of the column names: the texts trimmed (AMR_FLAG and POWEROFF
// as read: their integer reading skips leading white space anyway), and the
// numbers (a NULL as the table's pseudo-null).
#define RAVELINK_FIRST_ROW_TEXTS(X)                                                          \
  X(SECT_NO) X(CONS_NO) X(CONS_NAME) X(ELEC_ADDR) X(CONTACT) X(TEL) X(MOBILE) X(MADE_NO) \
  X(MEAS_BOX) X(ASSET_NO) X(ELEC_TYPE) X(AMR_FLAG) X(POWEROFF)
#define RAVELINK_FIRST_ROW_NUMBERS(X)                                                   \
  X(MR_DIGIT) X(T_FACTOR) X(AVG_PQ) X(LAST_PQ) X(REMAIN_PQ) X(ADJ_PQ) X(INTERVAL) X(T_PRC) \
  X(ALARM_FLU) X(T_OWE)

// Those values, named after their columns. The texts are views: the caller
// keeps the bytes alive during the call.
struct FirstRow {
#define RAVELINK_FIRST_ROW_TEXT(name) std::string_view name;
#define RAVELINK_FIRST_ROW_NUMBER(name) double name = 0;
  RAVELINK_FIRST_ROW_TEXTS(RAVELINK_FIRST_ROW_TEXT)
  RAVELINK_FIRST_ROW_NUMBERS(RAVELINK_FIRST_ROW_NUMBER)
#undef RAVELINK_FIRST_ROW_TEXT
#undef RAVELINK_FIRST_ROW_NUMBER
};

// Every member of FirstRow, for a caller that fills it from a list of its
// own and checks that list at compile time.
inline constexpr std::string_view FirstRow::*kFirstRowTexts[] = {
#define RAVELINK_FIRST_ROW_TEXT(name) &FirstRow::name,
    RAVELINK_FIRST_ROW_TEXTS(RAVELINK_FIRST_ROW_TEXT)
#undef RAVELINK_FIRST_ROW_TEXT
};
inline constexpr double FirstRow::*kFirstRowNumbers[] = {
#define RAVELINK_FIRST_ROW_NUMBER(name) &FirstRow::name,
    RAVELINK_FIRST_ROW_NUMBERS(RAVELINK_FIRST_ROW_NUMBER)
#undef RAVELINK_FIRST_ROW_NUMBER
};

// The value a NULL number column reads as: the table's pseudo-null.
inline constexpr double kPseudoNull = -9.123e19;

// A first-row number that the record holds as formatted text: its column,
// the member of FirstRow, its field and its decimals.
struct FormattedNumber {
  const char* name;
  double FirstRow::*member;
  Span field;
  int decimals;
};
inline constexpr FormattedNumber kFirstRowFormatted[] = {
    {"MR_DIGIT", &FirstRow::MR_DIGIT, kMR_DIGIT, 1},
    {"T_FACTOR", &FirstRow::T_FACTOR, kT_FACTOR, 0},
    {"AVG_PQ", &FirstRow::AVG_PQ, kAVG_PQ, 0},
    {"LAST_PQ", &FirstRow::LAST_PQ, kLAST_PQ, 0},
    {"REMAIN_PQ", &FirstRow::REMAIN_PQ, kREMAIN_PQ, 0},
    {"ADJ_PQ", &FirstRow::ADJ_PQ, kADJ_PQ, 0},
    {"T_PRC", &FirstRow::T_PRC, kT_PRC, 4},
    {"ALARM_FLU", &FirstRow::ALARM_FLU, kALARM_FLU, 2},
    {"T_OWE", &FirstRow::T_OWE, kT_OWE, 2},
};

// The decimals of a last-reading slot and of T_OWE.
inline constexpr int kLastReadDecimals = 2;
inline constexpr int kOweDecimals = 2;

// Whether `value` goes into a formatted-number field of `length`
// characters with `decimals` decimals keeping every character before the
// point, so that the cut to the field drops decimals only. The pseudo-null
// fits: the layout writes a NULL as its text cut to the field. Infinities
// and NaN do not fit.
inline bool NumberFits(double value, int decimals, size_t length) {
  return FixedIntegerFitsQuickly(value, decimals, length) || value == kPseudoNull;
}

// The first of `row`'s formatted numbers, in kFirstRowFormatted order,
// that does not fit its field (NumberFits); nullptr when all fit.
const FormattedNumber* FirstRowMisfit(const FirstRow& row);

// Whether a LAST_READ fits a last-reading slot's 9 characters (NumberFits).
inline bool LastReadFits(double last_read) {
  return NumberFits(last_read, kLastReadDecimals, kLastReadTextLength);
}

// Whether a running owed-amount total fits T_OWE (NumberFits). With
// `null_added` (a NULL T_OWE, the pseudo-null, went into the total) it
// always fits: such a total is no amount, and goes in as a NULL does, as
// its text cut to the field.
inline bool OweTotalFits(double owe_total, bool null_added) {
  return null_added || NumberFits(owe_total, kOweDecimals, kT_OWE.length);
}

// What the first-row conversion hands back to the caller's row: when
// replace_made_no is true (MADE_NO contains no '-' and either no "－" or
// only one at its start), the row's MADE_NO is to become made_no_digits, all
// its digits, and every later use of it (the index's "dbbh" cell) sees
// only them. Otherwise the row keeps its trimmed MADE_NO.
struct MadeNoReplacement {
  bool replace_made_no = false;
  std::string made_no_digits;
};

// First-row conversion. Needs a kRecordSize image and the consumer's first
// row. Overwrites every PC field except the last-reading slots, sets
// READ_TYPE_FLAGS to 0, and leaves the handheld's fields, READ_FLAG and the
// zero spans as they were. Texts and formatted numbers are NUL-padded to
// the end of their field, so nothing of an earlier consumer in the same
// image survives in them. A number longer than its field is cut to it; a
// caller that must not lose digits checks FirstRowMisfit first. INTERVAL
// outside the 32-bit range (the pseudo-null included) gives the byte 0.
// Never fails.
MadeNoReplacement ApplyFirstRow(uint8_t* record, const FirstRow& row);

// The MADE_NO_DIGITS rule on its own: the digits of the part after the
// first '-'; else of the part after the first "－" (A3 AD, found as a
// double-byte character and not at the start); else of the whole value, in
// which case *replace_made_no is set true. Not cut to 12 here.
std::string MadeNoDigits(std::string_view made_no, bool* replace_made_no);

// Reading-slot update, for every row of a consumer (the first included,
// after ApplyFirstRow). A READ_TYPE naming no reading type changes nothing.
// Otherwise sets the type's bit, writes "%.2f" of `last_read` (at most 9
// characters) to its last-reading slot, adds `t_owe` to *owe_total and
// writes "%.2f" of the new total into T_OWE. Texts longer than their field
// are cut to it (see LastReadFits and OweTotalFits).
void ApplyReadingSlot(uint8_t* record, std::string_view read_type, double last_read, double t_owe,
                      double* owe_total);

// ApplyReadingSlot in two steps, for a caller that applies many slots to
// one record and needs T_OWE only once they are all in: AddReadingSlot does
// everything but writing T_OWE and returns whether it changed anything (a
// known reading type); PutOweTotal writes "%.2f" of the total into T_OWE.
// Calling PutOweTotal after the last AddReadingSlot that returned true
// leaves the same record as ApplyReadingSlot for each slot.
bool AddReadingSlot(uint8_t* record, std::string_view read_type, double last_read, double t_owe,
                    double* owe_total);
// AddReadingSlot for a READ_TYPE already found to name `type`.
void AddReadingSlot(uint8_t* record, const ReadingType& type, double last_read, double t_owe,
                    double* owe_total);
void PutOweTotal(uint8_t* record, double owe_total);

// The result fields as the merge writes them into the table.
struct Results {
  std::string MR_STATUS;
  std::string EXCP_TYPE;
  std::string THIS_YMD;  // "%02d%02d-%02d-%02d %02d:%02d:%02d"
  double CARD_PQ = 0;    // integer the text begins with
  std::string ACT_MODE;
  double AUTO_READ = 0;  // integer the text begins with
  double SETTLE_PQ = 0;  // integer the text begins with
  double THIS_PQ = 0;    // integer the text begins with
  double THIS_AMT = 0;   // decimal number the text begins with
  // THIS_READ of each reading type, in kReadingTypes order.
  double THIS_READ[kReadingTypeCount] = {};
};

// Reads the result fields of a kRecordSize image. Texts end at their first
// NUL and never run past their field.
Results ReadResults(const uint8_t* record);

// THIS_READ for a row whose READ_TYPE text is `read_type`; false (and
// *value untouched) when it names no reading type.
bool ThisReadFor(const uint8_t* record, std::string_view read_type, double* value);

// The THIS_YMD text of the seven signed bytes at 225.
std::string ThisYmdText(const uint8_t* record);

// READ_FLAG: nonzero when the record carries results to write back.
inline uint8_t ReadFlag(const uint8_t* record) { return record[kREAD_FLAG.offset]; }

// The key: CONS_NO up to its first NUL, within kKeyExtent bytes.
std::string_view RecordKey(const uint8_t* record);

// A text field of the record up to its first NUL, never past the field.
std::string_view FieldText(const uint8_t* record, Span field);

// READ_TYPE_FLAGS, and whether a reading type's bit is set (a slot whose
// bit is clear may hold an earlier consumer's text).
inline uint8_t ReadTypeFlags(const uint8_t* record) { return record[kREAD_TYPE_FLAGS.offset]; }
inline bool HasReading(const uint8_t* record, const ReadingType& type) {
  return (ReadTypeFlags(record) & type.bit) != 0;
}

// The text of a last-reading slot (at most 9 characters).
std::string_view LastReadText(const uint8_t* record, const ReadingType& type);

// The number of whole records in a kdata.dat of `length` bytes; a partial
// last record is not counted.
inline size_t RecordCount(uint64_t length) { return static_cast<size_t>(length / kRecordSize); }

// ---- What the handheld writes (the emulator) ----

// Stores a result text so that it ends inside its field: cut to
// field.length - 1 bytes, NUL-padded to the field's end.
void PutResultText(uint8_t* record, Span field, std::string_view text);

// The moment of reading, as THIS_YMD's seven signed bytes.
struct ReadingMoment {
  int8_t century, year, month, day, hour, minute, second;
};
void PutThisYmd(uint8_t* record, const ReadingMoment& moment);

// Marks the record as carrying results (nonzero) or not (0).
inline void PutReadFlag(uint8_t* record, uint8_t flag) { record[kREAD_FLAG.offset] = flag; }

}  // namespace consumer_record
}  // namespace ravelink

#endif  // RAVELINK_FORMATS_CONSUMER_RECORD_H_
