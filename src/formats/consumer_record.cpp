// The consumer record's layout table and its three operations: the
// first-row conversion, the reading-slot update and reading results back.
#include "formats/consumer_record.h"

#include <cstring>

#include "common/gbk.h"
#include "formats/text_rules.h"

namespace ravelink {
namespace consumer_record {

namespace {

// The full-width hyphen "－" in GBK.
constexpr unsigned char kWideHyphenLead = 0xA3;
constexpr unsigned char kWideHyphenTrail = 0xAD;

// Position of the first "－" found as a double-byte character (walking the
// text character by character), or npos.
size_t FindWideHyphen(std::string_view text) {
  for (size_t i = 0; i < text.size(); i += GbkCharacterLength(text, i)) {
    if (GbkCharacterLength(text, i) == 2 &&
        static_cast<unsigned char>(text[i]) == kWideHyphenLead &&
        static_cast<unsigned char>(text[i + 1]) == kWideHyphenTrail) {
      return i;
    }
  }
  return std::string_view::npos;
}

void PutText(uint8_t* record, Span field, std::string_view text) {
  WriteTextField(record + field.offset, field.length, text);
}

void PutNumber(uint8_t* record, Span field, double value, int decimals) {
  WriteFixedField(record + field.offset, field.length, value, decimals);
}

// Low 8 bits of the integer part of a number (fraction dropped toward
// zero). A value outside the 32-bit range, the pseudo-null included, has no
// integer part the platform can hold and gives 0.
uint8_t IntegerPartByte(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int64_t>(value)));
}

uint8_t LeadingIntegerByte(std::string_view text) {
  return static_cast<uint8_t>(static_cast<uint32_t>(LeadingInteger(text)));
}

double ResultInteger(const uint8_t* record, Span field) {
  return LeadingInteger(record + field.offset, field.length);
}

double ResultDecimal(const uint8_t* record, Span field) {
  return LeadingDecimal(record + field.offset, field.length);
}

std::string ResultText(const uint8_t* record, Span field) {
  return std::string(FieldText(record, field));
}

}  // namespace

const ReadingType* FindReadingType(std::string_view read_type) {
  int32_t code = LeadingInteger(read_type);
  for (const ReadingType& type : kReadingTypes) {
    if (type.code == code) return &type;
  }
  return nullptr;
}

std::string MadeNoDigits(std::string_view made_no, bool* replace_made_no) {
  *replace_made_no = false;
  size_t hyphen = made_no.find('-');
  if (hyphen != std::string_view::npos) {
    return Digits(made_no.substr(hyphen + 1));
  }
  size_t wide = FindWideHyphen(made_no);
  if (wide != std::string_view::npos && wide != 0) {
    return Digits(made_no.substr(wide + 2));
  }
  *replace_made_no = true;
  return Digits(made_no);
}

MadeNoReplacement ApplyFirstRow(uint8_t* record, const FirstRow& row) {
  PutText(record, kSECT_NO, row.SECT_NO);
  PutText(record, kCONS_NO, row.CONS_NO);
  PutText(record, kCONS_NAME, row.CONS_NAME);
  PutText(record, kELEC_ADDR, row.ELEC_ADDR);
  PutText(record, kCONTACT, row.CONTACT);
  PutText(record, kTEL, row.TEL);
  PutText(record, kMOBILE, row.MOBILE);
  PutText(record, kMADE_NO, row.MADE_NO);
  PutText(record, kMEAS_BOX, row.MEAS_BOX);
  PutText(record, kASSET_NO, row.ASSET_NO);
  PutText(record, kELEC_TYPE, row.ELEC_TYPE);

  PutText(record, kMR_STATUS, "01");
  PutText(record, kEXCP_TYPE, "01");

  MadeNoReplacement replacement;
  replacement.made_no_digits = MadeNoDigits(row.MADE_NO, &replacement.replace_made_no);
  PutText(record, kMADE_NO_DIGITS, replacement.made_no_digits);

  for (const FormattedNumber& number : kFirstRowFormatted) {
    PutNumber(record, number.field, row.*number.member, number.decimals);
  }
  record[kINTERVAL.offset] = IntegerPartByte(row.INTERVAL);

  record[kAMR_FLAG.offset] = LeadingIntegerByte(row.AMR_FLAG);
  record[kPOWEROFF.offset] = LeadingIntegerByte(row.POWEROFF);

  record[kREAD_TYPE_FLAGS.offset] = 0;
  return replacement;
}

const FormattedNumber* FirstRowMisfit(const FirstRow& row) {
  for (const FormattedNumber& number : kFirstRowFormatted) {
    if (!NumberFits(row.*number.member, number.decimals, number.field.length)) return &number;
  }
  return nullptr;
}

bool AddReadingSlot(uint8_t* record, std::string_view read_type, double last_read, double t_owe,
                    double* owe_total) {
  const ReadingType* type = FindReadingType(read_type);
  if (type == nullptr) return false;
  AddReadingSlot(record, *type, last_read, t_owe, owe_total);
  return true;
}

void AddReadingSlot(uint8_t* record, const ReadingType& type, double last_read, double t_owe,
                    double* owe_total) {
  record[kREAD_TYPE_FLAGS.offset] |= type.bit;
  uint8_t* slot = record + type.last_read.offset;
  WriteFixedField(slot, kLastReadTextLength, last_read, kLastReadDecimals);
  slot[kLastReadTextLength] = 0;
  *owe_total += t_owe;
}

void PutOweTotal(uint8_t* record, double owe_total) {
  PutNumber(record, kT_OWE, owe_total, kOweDecimals);
}

void ApplyReadingSlot(uint8_t* record, std::string_view read_type, double last_read, double t_owe,
                      double* owe_total) {
  if (AddReadingSlot(record, read_type, last_read, t_owe, owe_total)) {
    PutOweTotal(record, *owe_total);
  }
}

std::string ThisYmdText(const uint8_t* record) {
  const uint8_t* d = record + kTHIS_YMD.offset;
  // "%02d%02d-%02d-%02d %02d:%02d:%02d" of the seven values: each at
  // least two characters, a '-' first when negative (then no zero is added).
  static constexpr char kAfter[7] = {0, '-', '-', ' ', ':', ':', 0};
  char text[40];
  size_t length = 0;
  for (int i = 0; i < 7; ++i) {
    const int v = static_cast<int8_t>(d[i]);
    if (v < 0) text[length++] = '-';
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    if (magnitude >= 100) text[length++] = static_cast<char>('0' + magnitude / 100);
    if (v >= 0 || magnitude >= 10) {
      text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
      text[length++] = static_cast<char>('0' + magnitude % 10);
    } else {
      text[length++] = static_cast<char>('0' + magnitude);
    }
    if (kAfter[i] != 0) text[length++] = kAfter[i];
  }
  return std::string(text, length);
}

Results ReadResults(const uint8_t* record) {
  Results r;
  r.MR_STATUS = ResultText(record, kMR_STATUS);
  r.EXCP_TYPE = ResultText(record, kEXCP_TYPE);
  r.THIS_YMD = ThisYmdText(record);
  r.CARD_PQ = ResultInteger(record, kCARD_PQ);
  r.ACT_MODE = ResultText(record, kACT_MODE);
  r.AUTO_READ = ResultInteger(record, kAUTO_READ);
  r.SETTLE_PQ = ResultInteger(record, kSETTLE_PQ);
  r.THIS_PQ = ResultInteger(record, kTHIS_PQ);
  r.THIS_AMT = ResultDecimal(record, kTHIS_AMT);
  for (size_t i = 0; i < kReadingTypeCount; ++i) {
    r.THIS_READ[i] = ResultDecimal(record, kReadingTypes[i].this_read);
  }
  return r;
}

bool ThisReadFor(const uint8_t* record, std::string_view read_type, double* value) {
  const ReadingType* type = FindReadingType(read_type);
  if (type == nullptr) return false;
  *value = ResultDecimal(record, type->this_read);
  return true;
}

std::string_view RecordKey(const uint8_t* record) {
  return BoundedText(record + kCONS_NO.offset, kKeyExtent);
}

std::string_view FieldText(const uint8_t* record, Span field) {
  return BoundedText(record + field.offset, field.length);
}

std::string_view LastReadText(const uint8_t* record, const ReadingType& type) {
  return BoundedText(record + type.last_read.offset, kLastReadTextLength);
}

void PutResultText(uint8_t* record, Span field, std::string_view text) {
  WriteTextField(record + field.offset, field.length - 1u, text);
  record[field.offset + field.length - 1] = 0;
}

void PutThisYmd(uint8_t* record, const ReadingMoment& moment) {
  const int8_t values[7] = {moment.century, moment.year,   moment.month, moment.day,
                            moment.hour,    moment.minute, moment.second};
  for (size_t i = 0; i < 7; ++i) {
    record[kTHIS_YMD.offset + i] = static_cast<uint8_t>(values[i]);
  }
}

}  // namespace consumer_record
}  // namespace ravelink
