// ConsumerRecord: the fixed 619-byte record of kdata.dat, one per consumer.
// The PC fills the fields that describe the consumer, its meter and its last
// readings; the handheld fills the result fields and READ_FLAG. Every number
// is at most one byte, so byte order never matters here.
//
// Layout (offset, length; "-" is a zero byte that no field covers):
//     0 16 CONS_NO        16 1 -      17 40 CONS_NAME     57 1 -
//    58 40 ELEC_ADDR      98 1 -      99 16 ASSET_NO     115 1 -
//   116 10 THIS_READ_11 .. 166 10 THIS_READ_31 (six slots of 10)
//   176 13 THIS_PQ       189 13 SETTLE_PQ    202 3 MR_STATUS  205 3 EXCP_TYPE
//   208 16 SECT_NO       224 1 -     225 7 THIS_YMD    232 1 -
//   233 16 CONTACT       249 1 -     250 16 TEL        266 1 -
//   267 16 MOBILE        283 1 -     284 16 MADE_NO    300 1 -
//   301 3 ELEC_TYPE      304 1 -     305 13 THIS_AMT   318 12 T_OWE  330 1 -
//   331 10 T_PRC         341 1 -     342 12 LAST_PQ    354 1 -
//   355 1 POWEROFF       356 16 MEAS_BOX   372 1 -     373 12 ADJ_PQ  385 1 -
//   386 12 AVG_PQ        398 1 -     399 12 REMAIN_PQ  411 1 -
//   412 1 AMR_FLAG       413 13 CARD_PQ    426 1 INTERVAL  427 9 ACT_MODE
//   436 42 AUTO_READ     478 10 LAST_READ_11 .. 528 10 LAST_READ_31
//   538 10 T_FACTOR      548 1 -     549 12 MADE_NO_DIGITS   561 1 -
//   562 1 READ_FLAG      563 10 -    573 1 READ_TYPE_FLAGS
//   574 10 ALARM_FLU     584 1 -     585 4 MR_DIGIT    589 30 -
#ifndef RAVELINK_FORMATS_CONSUMER_RECORD_H_
#define RAVELINK_FORMATS_CONSUMER_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelink {

class MeterReadingSet;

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

inline constexpr Span kCONS_NO{0, 16};
inline constexpr Span kCONS_NAME{17, 40};
inline constexpr Span kELEC_ADDR{58, 40};
inline constexpr Span kASSET_NO{99, 16};
inline constexpr Span kTHIS_READ_11{116, 10};
inline constexpr Span kTHIS_READ_13{126, 10};
inline constexpr Span kTHIS_READ_14{136, 10};
inline constexpr Span kTHIS_READ_15{146, 10};
inline constexpr Span kTHIS_READ_21{156, 10};
inline constexpr Span kTHIS_READ_31{166, 10};
inline constexpr Span kTHIS_PQ{176, 13};
inline constexpr Span kSETTLE_PQ{189, 13};
inline constexpr Span kMR_STATUS{202, 3};
inline constexpr Span kEXCP_TYPE{205, 3};
inline constexpr Span kSECT_NO{208, 16};
inline constexpr Span kTHIS_YMD{225, 7};
inline constexpr Span kCONTACT{233, 16};
inline constexpr Span kTEL{250, 16};
inline constexpr Span kMOBILE{267, 16};
inline constexpr Span kMADE_NO{284, 16};
inline constexpr Span kELEC_TYPE{301, 3};
inline constexpr Span kTHIS_AMT{305, 13};
inline constexpr Span kT_OWE{318, 12};
inline constexpr Span kT_PRC{331, 10};
inline constexpr Span kLAST_PQ{342, 12};
inline constexpr Span kPOWEROFF{355, 1};
inline constexpr Span kMEAS_BOX{356, 16};
inline constexpr Span kADJ_PQ{373, 12};
inline constexpr Span kAVG_PQ{386, 12};
inline constexpr Span kREMAIN_PQ{399, 12};
inline constexpr Span kAMR_FLAG{412, 1};
inline constexpr Span kCARD_PQ{413, 13};
inline constexpr Span kINTERVAL{426, 1};
inline constexpr Span kACT_MODE{427, 9};
inline constexpr Span kAUTO_READ{436, 42};
inline constexpr Span kLAST_READ_11{478, 10};
inline constexpr Span kLAST_READ_13{488, 10};
inline constexpr Span kLAST_READ_14{498, 10};
inline constexpr Span kLAST_READ_15{508, 10};
inline constexpr Span kLAST_READ_21{518, 10};
inline constexpr Span kLAST_READ_31{528, 10};
inline constexpr Span kT_FACTOR{538, 10};
inline constexpr Span kMADE_NO_DIGITS{549, 12};
inline constexpr Span kREAD_FLAG{562, 1};
inline constexpr Span kREAD_TYPE_FLAGS{573, 1};
inline constexpr Span kALARM_FLU{574, 10};
inline constexpr Span kMR_DIGIT{585, 4};

// How many characters a last-reading slot holds (its tenth byte is zero).
inline constexpr size_t kLastReadTextLength = 9;

// The key CONS_NO is read within 17 bytes: its field and the zero after it.
inline constexpr size_t kKeyExtent = 17;

// The whole layout in offset order, zero spans included; the spans cover
// bytes 0 to kRecordSize - 1 without gaps or overlaps.
inline constexpr Field kLayout[] = {
    {"CONS_NO", 0, 16, FieldKind::kCopiedText},
    {"-", 16, 1, FieldKind::kZero},
    {"CONS_NAME", 17, 40, FieldKind::kCopiedText},
    {"-", 57, 1, FieldKind::kZero},
    {"ELEC_ADDR", 58, 40, FieldKind::kCopiedText},
    {"-", 98, 1, FieldKind::kZero},
    {"ASSET_NO", 99, 16, FieldKind::kCopiedText},
    {"-", 115, 1, FieldKind::kZero},
    {"THIS_READ_11", 116, 10, FieldKind::kResultText},
    {"THIS_READ_13", 126, 10, FieldKind::kResultText},
    {"THIS_READ_14", 136, 10, FieldKind::kResultText},
    {"THIS_READ_15", 146, 10, FieldKind::kResultText},
    {"THIS_READ_21", 156, 10, FieldKind::kResultText},
    {"THIS_READ_31", 166, 10, FieldKind::kResultText},
    {"THIS_PQ", 176, 13, FieldKind::kResultText},
    {"SETTLE_PQ", 189, 13, FieldKind::kResultText},
    {"MR_STATUS", 202, 3, FieldKind::kResultText},
    {"EXCP_TYPE", 205, 3, FieldKind::kResultText},
    {"SECT_NO", 208, 16, FieldKind::kCopiedText},
    {"-", 224, 1, FieldKind::kZero},
    {"THIS_YMD", 225, 7, FieldKind::kResultDate},
    {"-", 232, 1, FieldKind::kZero},
    {"CONTACT", 233, 16, FieldKind::kCopiedText},
    {"-", 249, 1, FieldKind::kZero},
    {"TEL", 250, 16, FieldKind::kCopiedText},
    {"-", 266, 1, FieldKind::kZero},
    {"MOBILE", 267, 16, FieldKind::kCopiedText},
    {"-", 283, 1, FieldKind::kZero},
    {"MADE_NO", 284, 16, FieldKind::kCopiedText},
    {"-", 300, 1, FieldKind::kZero},
    {"ELEC_TYPE", 301, 3, FieldKind::kCopiedText},
    {"-", 304, 1, FieldKind::kZero},
    {"THIS_AMT", 305, 13, FieldKind::kResultText},
    {"T_OWE", 318, 12, FieldKind::kFormattedNumber},
    {"-", 330, 1, FieldKind::kZero},
    {"T_PRC", 331, 10, FieldKind::kFormattedNumber},
    {"-", 341, 1, FieldKind::kZero},
    {"LAST_PQ", 342, 12, FieldKind::kFormattedNumber},
    {"-", 354, 1, FieldKind::kZero},
    {"POWEROFF", 355, 1, FieldKind::kByte},
    {"MEAS_BOX", 356, 16, FieldKind::kCopiedText},
    {"-", 372, 1, FieldKind::kZero},
    {"ADJ_PQ", 373, 12, FieldKind::kFormattedNumber},
    {"-", 385, 1, FieldKind::kZero},
    {"AVG_PQ", 386, 12, FieldKind::kFormattedNumber},
    {"-", 398, 1, FieldKind::kZero},
    {"REMAIN_PQ", 399, 12, FieldKind::kFormattedNumber},
    {"-", 411, 1, FieldKind::kZero},
    {"AMR_FLAG", 412, 1, FieldKind::kByte},
    {"CARD_PQ", 413, 13, FieldKind::kResultText},
    {"INTERVAL", 426, 1, FieldKind::kByte},
    {"ACT_MODE", 427, 9, FieldKind::kResultText},
    {"AUTO_READ", 436, 42, FieldKind::kResultText},
    {"LAST_READ_11", 478, 10, FieldKind::kLastReadSlot},
    {"LAST_READ_13", 488, 10, FieldKind::kLastReadSlot},
    {"LAST_READ_14", 498, 10, FieldKind::kLastReadSlot},
    {"LAST_READ_15", 508, 10, FieldKind::kLastReadSlot},
    {"LAST_READ_21", 518, 10, FieldKind::kLastReadSlot},
    {"LAST_READ_31", 528, 10, FieldKind::kLastReadSlot},
    {"T_FACTOR", 538, 10, FieldKind::kFormattedNumber},
    {"-", 548, 1, FieldKind::kZero},
    {"MADE_NO_DIGITS", 549, 12, FieldKind::kCopiedText},
    {"-", 561, 1, FieldKind::kZero},
    {"READ_FLAG", 562, 1, FieldKind::kByte},
    {"-", 563, 10, FieldKind::kZero},
    {"READ_TYPE_FLAGS", 573, 1, FieldKind::kByte},
    {"ALARM_FLU", 574, 10, FieldKind::kFormattedNumber},
    {"-", 584, 1, FieldKind::kZero},
    {"MR_DIGIT", 585, 4, FieldKind::kFormattedNumber},
    {"-", 589, 30, FieldKind::kZero},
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

// First-row conversion. Needs a kRecordSize image and the consumer's first
// row with its text columns already trimmed. Overwrites every PC field
// except the last-reading slots, sets READ_TYPE_FLAGS to 0, and leaves the
// handheld's fields, READ_FLAG and the zero spans as they were. Texts and
// formatted numbers are NUL-padded to the end of their field, so nothing of
// an earlier consumer in the same image survives in them. When MADE_NO
// contains no '-' and either no "－" or only one at its start, row->MADE_NO
// is replaced by its digits (later users, the index's "dbbh" cell, see only
// them). INTERVAL outside the 32-bit range (the pseudo-null included) gives
// the byte 0. Never fails.
void ApplyFirstRow(uint8_t* record, MeterReadingSet* row);

// The MADE_NO_DIGITS rule on its own: the digits of the part after the
// first '-'; else of the part after the first "－" (A3 AD, found as a
// double-byte character and not at the start); else of the whole value, in
// which case *replace_made_no is set true. Not cut to 12 here.
std::string MadeNoDigits(std::string_view made_no, bool* replace_made_no);

// Reading-slot update, for every row of a consumer (the first included,
// after ApplyFirstRow). A READ_TYPE naming no reading type changes nothing.
// Otherwise sets the type's bit, writes "%.2f" of `last_read` (at most 9
// characters) to its last-reading slot, adds `t_owe` to *owe_total and
// writes "%.2f" of the new total into T_OWE.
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

}  // namespace consumer_record
}  // namespace ravelink

#endif  // RAVELINK_FORMATS_CONSUMER_RECORD_H_
