// Tests of the consumer record: its layout, the first-row conversion, the
// reading-slot update and reading the handheld's results back.
#include "formats/consumer_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>


namespace ravelink {
namespace consumer_record {
namespace {

using Record = std::array<uint8_t, kRecordSize>;

// The table's pseudo-null, the value a NULL number column reads as.
constexpr double kNullNumber = -9.123e19;

// A table row as the download holds it: the columns the conversion reads,
// named as in FirstRow, and the two that only the reading-slot update reads.
struct TestRow {
#define RAVELINK_FIRST_ROW_TEXT(name) std::string name;
#define RAVELINK_FIRST_ROW_NUMBER(name) double name = 0;
  RAVELINK_FIRST_ROW_TEXTS(RAVELINK_FIRST_ROW_TEXT)
  RAVELINK_FIRST_ROW_NUMBERS(RAVELINK_FIRST_ROW_NUMBER)
#undef RAVELINK_FIRST_ROW_TEXT
#undef RAVELINK_FIRST_ROW_NUMBER
  std::string READ_TYPE;
  double LAST_READ = 0;
};

// The first-row conversion of `row`, with the MADE_NO replacement applied
// back to it as the download applies it to its row.
void ConvertFirstRow(uint8_t* record, TestRow* row) {
  FirstRow values;
#define RAVELINK_FIRST_ROW_TEXT(name) values.name = row->name;
#define RAVELINK_FIRST_ROW_NUMBER(name) values.name = row->name;
  RAVELINK_FIRST_ROW_TEXTS(RAVELINK_FIRST_ROW_TEXT)
  RAVELINK_FIRST_ROW_NUMBERS(RAVELINK_FIRST_ROW_NUMBER)
#undef RAVELINK_FIRST_ROW_TEXT
#undef RAVELINK_FIRST_ROW_NUMBER
  MadeNoReplacement replacement = ApplyFirstRow(record, values);
  if (replacement.replace_made_no) row->MADE_NO = replacement.made_no_digits;
}

std::string Bytes(const uint8_t* record, Span span) {
  return std::string(reinterpret_cast<const char*>(record + span.offset), span.length);
}

// `text` NUL-padded to `length` bytes.
std::string Padded(const std::string& text, size_t length) {
  std::string out = text;
  out.resize(length, '\0');
  return out;
}

const Field* FieldAt(size_t offset) {
  for (const Field& f : kLayout) {
    if (offset >= f.offset && offset < f.offset + f.length) return &f;
  }
  return nullptr;
}

// Every PC text or number is followed by a zero span, so every PC text is
// NUL-terminated even when it fills its field.
TEST(LayoutTest, EveryPcTextIsFollowedByAZeroByte) {
  for (size_t i = 0; i < kLayoutCount; ++i) {
    const Field& f = kLayout[i];
    if (f.kind != FieldKind::kCopiedText && f.kind != FieldKind::kFormattedNumber) {
      continue;
    }
    ASSERT_LT(i + 1, kLayoutCount) << f.name;
    EXPECT_EQ(kLayout[i + 1].kind, FieldKind::kZero) << f.name;
  }
}

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() { record_.fill(0); }

  // The row of consumer_record_two_rows.bin (see make_fixtures.py),
  // already trimmed as the download leaves it.
  void SetTypicalRow() {
    row_.SECT_NO =
        "\xcc\xa8\xc7\xf8"
        "0101";
    row_.CONS_NO = "3701000000000001";
    row_.CONS_NAME = "\xd5\xc5\xc8\xfd & Co";
    row_.ELEC_ADDR =
        "\xbc\xc3\xc4\xcf\xca\xd0\xc0\xfa\xcf\xc2\xc7\xf8"
        "88";
    row_.CONTACT = "\xc0\xee\xcb\xc4";
    row_.TEL = "0531-8888888";
    row_.MOBILE = "13900000000";
    row_.MADE_NO = "DDS-0012345";
    row_.MEAS_BOX = "BOX-7";
    row_.ASSET_NO = "ZC9876543210";
    row_.ELEC_TYPE = "100";
    row_.MR_DIGIT = 10;
    row_.T_FACTOR = 40;
    row_.AVG_PQ = 120.5;
    row_.LAST_PQ = 2.5;
    row_.REMAIN_PQ = kNullNumber;
    row_.ADJ_PQ = -3.5;
    row_.INTERVAL = 300;
    row_.T_PRC = 0.52345;
    row_.ALARM_FLU = 0.125;
    row_.AMR_FLAG = " 1";
    row_.POWEROFF = "258";
    row_.T_OWE = 10.25;
    row_.READ_TYPE = "13";
    row_.LAST_READ = 1234.565;
  }

  // One row through the download's order of use.
  void ApplyRow(bool first_row) {
    if (first_row) {
      owe_total_ = 0;
      ConvertFirstRow(record_.data(), &row_);
    }
    ApplyReadingSlot(record_.data(), row_.READ_TYPE, row_.LAST_READ, row_.T_OWE, &owe_total_);
  }

  std::string Field(Span span) const { return Bytes(record_.data(), span); }

  TestRow row_;
  Record record_;
  double owe_total_ = 0;
};

TEST_F(RecordTest, TwoRowConsumerMatchesTheFixtureByteForByte) {
  SetTypicalRow();
  ApplyRow(true);
  row_.READ_TYPE = "31";
  row_.LAST_READ = 1234567.891;
  row_.T_OWE = 0.5;
  ApplyRow(false);

  std::ifstream in(RAVELINK_FIXTURES_DIR "/formats/consumer_record_two_rows.bin", std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected.size(), kRecordSize);
  for (size_t i = 0; i < kRecordSize; ++i) {
    ASSERT_EQ(record_[i], static_cast<uint8_t>(expected[i]))
        << "offset " << i << " in " << FieldAt(i)->name;
  }
}

// The conversion writes the PC's fields and nothing else: the handheld's
// fields, READ_FLAG, the zero spans and the last-reading slots keep
// whatever the image held.
TEST_F(RecordTest, FirstRowLeavesHandheldFieldsZeroSpansAndSlotsAlone) {
  SetTypicalRow();
  record_.fill(0xEE);
  ConvertFirstRow(record_.data(), &row_);
  for (const auto& f : kLayout) {
    bool pc_written = f.kind == FieldKind::kCopiedText || f.kind == FieldKind::kFormattedNumber ||
                      (f.kind == FieldKind::kByte && f.offset != kREAD_FLAG.offset) ||
                      f.offset == kMR_STATUS.offset || f.offset == kEXCP_TYPE.offset;
    if (pc_written) continue;
    EXPECT_EQ(Bytes(record_.data(), {f.offset, f.length}), std::string(f.length, '\xEE')) << f.name;
  }
  EXPECT_EQ(Field(kMR_STATUS), std::string("01\0", 3));
  EXPECT_EQ(Field(kEXCP_TYPE), std::string("01\0", 3));
  EXPECT_EQ(record_[kREAD_TYPE_FLAGS.offset], 0);
}

struct CopiedCase {
  std::string TestRow::*member;
  Span span;
  std::string value;
  std::string stored;  // the field's bytes before NUL padding
};

TEST_F(RecordTest, CopiedTextsAreCutAndNulPadded) {
  const std::string s39(39, 'n');
  const CopiedCase cases[] = {
      {&TestRow::CONS_NO, kCONS_NO, "1001", "1001"},
      {&TestRow::CONS_NO, kCONS_NO, "1234567890123456", "1234567890123456"},
      {&TestRow::CONS_NO, kCONS_NO, "12345678901234567", "1234567890123456"},
      {&TestRow::CONS_NO, kCONS_NO, "", ""},
      // 41 bytes ending in a double-byte character: the cut splits it.
      {&TestRow::CONS_NAME, kCONS_NAME, s39 + "\xd6\xd0", s39 + "\xd6"},
      {&TestRow::ELEC_ADDR, kELEC_ADDR, std::string(45, 'a'), std::string(40, 'a')},
      {&TestRow::SECT_NO, kSECT_NO, std::string(15, '0') + "\xd6\xd0",
       std::string(15, '0') + "\xd6"},
      {&TestRow::CONTACT, kCONTACT, std::string(17, 'c'), std::string(16, 'c')},
      {&TestRow::TEL, kTEL, std::string(17, 't'), std::string(16, 't')},
      {&TestRow::MOBILE, kMOBILE, std::string(17, 'm'), std::string(16, 'm')},
      {&TestRow::MEAS_BOX, kMEAS_BOX, std::string(17, 'b'), std::string(16, 'b')},
      {&TestRow::ASSET_NO, kASSET_NO, std::string(17, 's'), std::string(16, 's')},
      {&TestRow::ELEC_TYPE, kELEC_TYPE, "1000", "100"},
      {&TestRow::ELEC_TYPE, kELEC_TYPE, "\xd6\xd0\xd6\xd0", "\xd6\xd0\xd6"},
      // The record keeps the trimmed MADE_NO even when the member is
      // replaced by its digits.
      {&TestRow::MADE_NO, kMADE_NO, "A12B34", "A12B34"},
      {&TestRow::MADE_NO, kMADE_NO, "MADE-NO-LONGER-THAN-16", "MADE-NO-LONGER-T"},
  };
  for (const CopiedCase& c : cases) {
    record_.fill(0xEE);  // an earlier consumer's bytes
    row_.*c.member = c.value;
    ConvertFirstRow(record_.data(), &row_);
    EXPECT_EQ(Field(c.span), Padded(c.stored, c.span.length)) << c.value;
    EXPECT_EQ(record_[c.span.offset + c.span.length], 0xEE) << "wrote past " << c.value;
    row_.*c.member = "";
  }
}

struct MadeNoCase {
  std::string made_no;
  std::string digits;  // MADE_NO_DIGITS before padding
  std::string member;  // row->MADE_NO afterwards
};

TEST_F(RecordTest, MadeNoDigitsFollowTheThreeRules) {
  const MadeNoCase cases[] = {
      {"AB-12X3", "123", "AB-12X3"},  // rule 1
      {"1-2-3", "23", "1-2-3"},       // after the first '-'
      {"12\xa3\xad"
       "345",
       "345",
       "12\xa3\xad"
       "345"},  // rule 2, 12－345
      {"12\xa3\xad"
       "34-56",
       "56",
       "12\xa3\xad"
       "34-56"},  // '-' comes first
      {"\xa3\xad"
       "123",
       "123", "123"},  // －123: rule 3
      {"\xa3\xad"
       "12\xa3\xad"
       "34",
       "1234", "1234"},            // first － at start
      {"A12B34", "1234", "1234"},  // rule 3
      {"-", "", "-"},
      {"", "", ""},
      {"ABC", "", ""},
      {"1234567890123456", "123456789012", "1234567890123456"},
      {"X-12345678901234", "123456789012", "X-12345678901234"},
      // A3 AD as the trail of one character and the lead of the next is no
      // "－": 9, B0A3, ADA3, 5.
      {"9\xb0\xa3\xad\xa3"
       "5",
       "95", "95"},
      // A trailing A3 with no partner is a single byte.
      {"7\xa3", "7", "7"},
  };
  for (const MadeNoCase& c : cases) {
    row_.MADE_NO = c.made_no;
    ConvertFirstRow(record_.data(), &row_);
    EXPECT_EQ(Field(kMADE_NO_DIGITS), Padded(c.digits, 12)) << c.made_no;
    EXPECT_EQ(row_.MADE_NO, c.member) << c.made_no;
  }
}

struct NumberCase {
  double TestRow::*member;
  Span span;
  double value;
  std::string stored;
};

TEST_F(RecordTest, FormattedNumbersUseTheirDecimalsAndFieldLimit) {
  const double kNull = kNullNumber;
  const NumberCase cases[] = {
      {&TestRow::MR_DIGIT, kMR_DIGIT, 5, "5.0"},
      {&TestRow::MR_DIGIT, kMR_DIGIT, 10, "10.0"},  // fills the field
      {&TestRow::MR_DIGIT, kMR_DIGIT, 100, "100."},
      {&TestRow::MR_DIGIT, kMR_DIGIT, kNull, "-912"},
      // The conversion cuts what it is given; the download refuses a value
      // that would lose integer digits before it gets here (FirstRowMisfit).
      {&TestRow::T_FACTOR, kT_FACTOR, 1234567890123.0, "1234567890"},
      {&TestRow::T_FACTOR, kT_FACTOR, 0.5, "1"},
      {&TestRow::AVG_PQ, kAVG_PQ, -2.5, "-3"},
      {&TestRow::LAST_PQ, kLAST_PQ, 2.5, "3"},
      {&TestRow::LAST_PQ, kLAST_PQ, kNull, "-91230000000"},
      {&TestRow::REMAIN_PQ, kREMAIN_PQ, 123456789012.4, "123456789012"},
      {&TestRow::ADJ_PQ, kADJ_PQ, 0, "0"},
      {&TestRow::T_PRC, kT_PRC, 0.00005, "0.0001"},
      {&TestRow::T_PRC, kT_PRC, 1.23456, "1.2346"},
      {&TestRow::T_PRC, kT_PRC, kNull, "-912300000"},
      {&TestRow::ALARM_FLU, kALARM_FLU, 0.125, "0.13"},
      {&TestRow::ALARM_FLU, kALARM_FLU, 1.115, "1.12"},
      {&TestRow::T_OWE, kT_OWE, -0.125, "-0.13"},
      {&TestRow::T_OWE, kT_OWE, kNull, "-91230000000"},
  };
  row_.READ_TYPE = "";  // the first row's own T_OWE stays
  for (const NumberCase& c : cases) {
    record_.fill(0xEE);
    row_.*c.member = c.value;
    ApplyRow(true);
    EXPECT_EQ(Field(c.span), Padded(c.stored, c.span.length)) << c.value;
    EXPECT_EQ(record_[c.span.offset + c.span.length], 0xEE) << c.value;
    row_.*c.member = 0;
  }
}

struct ByteCase {
  double interval;
  uint8_t byte;
};

TEST_F(RecordTest, IntervalIsTheLowByteOfItsIntegerPart) {
  const ByteCase cases[] = {
      {300, 44}, {7.9, 7},    {0, 0},           {255.99, 255}, {256, 0},
      {-1, 255}, {-7.9, 249}, {kNullNumber, 0}, {1e10, 0},     {2147483647, 255},
  };
  for (const ByteCase& c : cases) {
    row_.INTERVAL = c.interval;
    ConvertFirstRow(record_.data(), &row_);
    EXPECT_EQ(record_[kINTERVAL.offset], c.byte) << c.interval;
  }
}

struct FlagCase {
  std::string text;
  uint8_t byte;
};

TEST_F(RecordTest, AmrFlagAndPoweroffAreTheLowByteOfTheLeadingInteger) {
  const FlagCase cases[] = {
      {"1", 1}, {" 2", 2}, {"\t3x", 3}, {"258", 2},           {"-1", 255}, {"abc", 0},
      {"", 0},  {"+9", 9}, {"1.9", 1},  {"99999999999", 255},  // saturates at INT32_MAX
  };
  for (const FlagCase& c : cases) {
    row_.AMR_FLAG = c.text;
    row_.POWEROFF = c.text;
    ConvertFirstRow(record_.data(), &row_);
    EXPECT_EQ(record_[kAMR_FLAG.offset], c.byte) << c.text;
    EXPECT_EQ(record_[kPOWEROFF.offset], c.byte) << c.text;
  }
}

struct ReadTypeCase {
  std::string read_type;
  uint8_t bit;  // 0: no reading type
  Span slot;
};

TEST_F(RecordTest, ReadTypeChoosesTheSlotOrNothing) {
  const Span none{0, 0};
  const ReadTypeCase cases[] = {
      {"11", 0x80, kLAST_READ_11},
      {"13", 0x40, kLAST_READ_13},
      {" 13 ", 0x40, kLAST_READ_13},
      {"14", 0x20, kLAST_READ_14},
      {"15", 0x10, kLAST_READ_15},
      {"21", 0x08, kLAST_READ_21},
      {"\t31\r", 0x04, kLAST_READ_31},
      {"+11", 0x80, kLAST_READ_11},
      {"011", 0x80, kLAST_READ_11},
      {"11abc", 0x80, kLAST_READ_11},
      {"12", 0, none},
      {"", 0, none},
      {"ab", 0, none},
      {"-11", 0, none},
      {"1 1", 0, none},
      {"0", 0, none},
      {"111", 0, none},
  };
  for (const ReadTypeCase& c : cases) {
    record_.fill(0);
    row_.T_OWE = 4.5;
    row_.READ_TYPE = c.read_type;
    ConvertFirstRow(record_.data(), &row_);
    Record before = record_;
    double total = 1.25;
    ApplyReadingSlot(record_.data(), c.read_type, 77.5, 2.0, &total);
    if (c.bit == 0) {
      EXPECT_EQ(record_, before) << "[" << c.read_type << "] changed the record";
      EXPECT_EQ(total, 1.25) << c.read_type;
      continue;
    }
    EXPECT_EQ(record_[kREAD_TYPE_FLAGS.offset], c.bit) << c.read_type;
    EXPECT_EQ(Field(c.slot), Padded("77.50", 10)) << c.read_type;
    EXPECT_EQ(total, 3.25) << c.read_type;
    EXPECT_EQ(Field(kT_OWE), Padded("3.25", 12)) << c.read_type;
    ASSERT_NE(FindReadingType(c.read_type), nullptr);
    EXPECT_EQ(FindReadingType(c.read_type)->bit, c.bit);
  }
}

struct LastReadCase {
  double value;
  std::string slot;  // before padding to 10
};

TEST_F(RecordTest, LastReadSlotKeepsNineCharactersAndAZero) {
  const LastReadCase cases[] = {
      {12.5, "12.50"},
      {999999.99, "999999.99"},  // exactly nine
      {1000000, "1000000.0"},    // ten characters: the first nine
      {1234567.891, "1234567.8"},
      {123456789012.0, "123456789"},  // the download refuses it first (LastReadFits)
      {0.005, "0.01"},
      {kNullNumber, "-91230000"},
  };
  for (const LastReadCase& c : cases) {
    record_.fill(0xEE);
    double total = 0;
    ApplyReadingSlot(record_.data(), "21", c.value, 0, &total);
    EXPECT_EQ(Field(kLAST_READ_21), Padded(c.slot, 10)) << c.value;
    EXPECT_EQ(record_[kLAST_READ_31.offset], 0xEE);
    EXPECT_EQ(LastReadText(record_.data(), kReadingTypes[4]), c.slot);
  }
}

TEST_F(RecordTest, OweTotalSumsTheRowsThatHaveAReadingType) {
  row_.T_OWE = 100.25;
  row_.READ_TYPE = "11";
  row_.LAST_READ = 1;
  ApplyRow(true);
  row_.T_OWE = 20.20;
  row_.READ_TYPE = "12";  // no reading type: does not add
  ApplyRow(false);
  row_.T_OWE = 3.5;
  row_.READ_TYPE = "13";
  row_.LAST_READ = 2;
  ApplyRow(false);
  row_.T_OWE = 0.375;
  row_.READ_TYPE = "14";
  row_.LAST_READ = 3;
  ApplyRow(false);
  EXPECT_EQ(record_[kREAD_TYPE_FLAGS.offset], 0xE0);
  EXPECT_EQ(owe_total_, 104.125);
  EXPECT_EQ(Field(kT_OWE), Padded("104.13", 12));  // printf: "104.12"
  EXPECT_EQ(Field(kLAST_READ_11), Padded("1.00", 10));
  EXPECT_EQ(Field(kLAST_READ_13), Padded("2.00", 10));
  EXPECT_EQ(Field(kLAST_READ_14), Padded("3.00", 10));
}

TEST_F(RecordTest, OnlyRowOfTypeTwelveKeepsItsOwnOwe) {
  row_.T_OWE = 56.625;
  row_.READ_TYPE = "12";
  ApplyRow(true);
  EXPECT_EQ(record_[kREAD_TYPE_FLAGS.offset], 0);
  EXPECT_EQ(Field(kT_OWE), Padded("56.63", 12));
}

TEST_F(RecordTest, SameTypeTwiceAddsBothAndKeepsTheLaterReading) {
  row_.READ_TYPE = "15";
  row_.T_OWE = 1;
  row_.LAST_READ = 10;
  ApplyRow(true);
  row_.T_OWE = 2;
  row_.LAST_READ = 20;
  ApplyRow(false);
  EXPECT_EQ(record_[kREAD_TYPE_FLAGS.offset], 0x10);
  EXPECT_EQ(Field(kLAST_READ_15), Padded("20.00", 10));
  EXPECT_EQ(Field(kT_OWE), Padded("3.00", 12));
}

// The download applies a consumer's slots with AddReadingSlot and writes
// T_OWE once at the end: the record must be the one ApplyReadingSlot leaves
// after every row, whether the last row has a reading type or not, and when
// no row has one (T_OWE then keeps the first row's value). Totals such as
// 0.1 + 0.2 that are not short decimals are included.
TEST_F(RecordTest, SlotsAddedThenTotalWrittenOnceMatchApplyingEachRow) {
  struct Row {
    const char* read_type;
    double last_read;
    double t_owe;
  };
  const std::vector<std::vector<Row>> consumers = {
      {{"11", 10.5, 0.1}, {"13", 20.25, 0.2}, {"14", 1e6, 1.115}},
      {{"11", 1.0, 3.5}, {"99", 2.0, 7.0}},  // the last row has no type
      {{"", 1.0, 3.5}, {"ab", 2.0, 7.0}},    // no row has one
      {{"21", 0.125, -2.5}},
      {{"31", 5.0, kNullNumber}, {"15", 6.0, 1.0}},
  };
  for (size_t i = 0; i < consumers.size(); ++i) {
    Record each{};
    Record once{};
    row_.T_OWE = 9.99;
    ConvertFirstRow(each.data(), &row_);
    ConvertFirstRow(once.data(), &row_);
    double each_total = 0;
    double once_total = 0;
    bool added = false;
    for (const Row& r : consumers[i]) {
      ApplyReadingSlot(each.data(), r.read_type, r.last_read, r.t_owe, &each_total);
      added |= AddReadingSlot(once.data(), r.read_type, r.last_read, r.t_owe, &once_total);
    }
    if (added) PutOweTotal(once.data(), once_total);
    EXPECT_EQ(once_total, each_total) << "consumer " << i;
    EXPECT_EQ(once, each) << "consumer " << i;
  }
}

TEST_F(RecordTest, OweTotalIsCutToTheField) {
  row_.READ_TYPE = "11";
  row_.T_OWE = 123456789012.0;
  ApplyRow(true);
  EXPECT_EQ(Field(kT_OWE), "123456789012");  // ".00" cut off
  EXPECT_EQ(record_[kT_OWE.offset + kT_OWE.length], 0);
}

// The image is not cleared between consumers: the next consumer's first row
// replaces every PC field and the flags, and an unused slot keeps the
// earlier consumer's text with its bit clear.
TEST_F(RecordTest, NextConsumerReplacesFieldsButNotUnusedSlots) {
  SetTypicalRow();
  row_.CONS_NAME = std::string(40, 'L');
  ApplyRow(true);  // type 13
  row_.CONS_NO = "2";
  row_.CONS_NAME = "S";
  row_.READ_TYPE = "11";
  row_.LAST_READ = 5;
  row_.T_OWE = 1;
  ApplyRow(true);
  EXPECT_EQ(Field(kCONS_NO), Padded("2", 16));
  EXPECT_EQ(Field(kCONS_NAME), Padded("S", 40));
  EXPECT_EQ(record_[kREAD_TYPE_FLAGS.offset], 0x80);
  EXPECT_EQ(Field(kT_OWE), Padded("1.00", 12));
  EXPECT_EQ(Field(kLAST_READ_13), Padded("1234.57", 10));  // stale, bit clear
  EXPECT_FALSE(HasReading(record_.data(), kReadingTypes[1]));
  EXPECT_TRUE(HasReading(record_.data(), kReadingTypes[0]));
}

struct YmdCase {
  std::array<int8_t, 7> bytes;
  std::string text;
};

TEST(ResultsTest, ThisYmdFormatsSevenSignedBytes) {
  const YmdCase cases[] = {
      {{20, 9, 5, 3, 14, 30, 0}, "2009-05-03 14:30:00"},
      {{20, 9, 5, 12, 8, 3, 0}, "2009-05-12 08:03:00"},
      {{0, 0, 0, 0, 0, 0, 0}, "0000-00-00 00:00:00"},
      {{20, 100, 12, 31, 23, 59, 59}, "20100-12-31 23:59:59"},
      {{20, -1, 1, 1, 0, 0, -128}, "20-1-01-01 00:00:-128"},
  };
  for (const YmdCase& c : cases) {
    Record record{};
    std::memcpy(record.data() + kTHIS_YMD.offset, c.bytes.data(), 7);
    EXPECT_EQ(ThisYmdText(record.data()), c.text);
    EXPECT_EQ(ReadResults(record.data()).THIS_YMD, c.text);
  }
}

void Put(uint8_t* record, Span span, const std::string& text) {
  ASSERT_LE(text.size(), span.length);
  std::memcpy(record + span.offset, text.data(), text.size());
}

TEST(ResultsTest, ReadsEachResultField) {
  Record record{};
  Put(record.data(), kMR_STATUS, "02");
  Put(record.data(), kEXCP_TYPE, "1");
  Put(record.data(), kCARD_PQ, "");
  Put(record.data(), kACT_MODE, "\xca\xd6\xb3\xad");  // 手抄
  Put(record.data(), kAUTO_READ,
      " 4567\0"
      "89");
  Put(record.data(), kSETTLE_PQ, "-7");
  Put(record.data(), kTHIS_PQ, "123.9");
  Put(record.data(), kTHIS_AMT, "12.34");
  const char* reads[] = {"1.5", "13", "14.25", "", "2.1e1", "x"};
  for (size_t i = 0; i < kReadingTypeCount; ++i) {
    Put(record.data(), kReadingTypes[i].this_read, reads[i]);
  }
  Results r = ReadResults(record.data());
  EXPECT_EQ(r.MR_STATUS, "02");
  EXPECT_EQ(r.EXCP_TYPE, "1");
  EXPECT_EQ(r.CARD_PQ, 0);
  EXPECT_EQ(r.ACT_MODE, "\xca\xd6\xb3\xad");
  EXPECT_EQ(r.AUTO_READ, 4567);
  EXPECT_EQ(r.SETTLE_PQ, -7);
  EXPECT_EQ(r.THIS_PQ, 123);
  EXPECT_EQ(r.THIS_AMT, 12.34);
  const double expected[] = {1.5, 13, 14.25, 0, 21, 0};
  for (size_t i = 0; i < kReadingTypeCount; ++i) {
    EXPECT_EQ(r.THIS_READ[i], expected[i]) << kReadingTypes[i].code;
  }
  double v = -1;
  EXPECT_TRUE(ThisReadFor(record.data(), " 14", &v));
  EXPECT_EQ(v, 14.25);
  v = -1;
  EXPECT_FALSE(ThisReadFor(record.data(), "12", &v));
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(ThisReadFor(record.data(), "31", &v));
  EXPECT_EQ(v, 0);
}

// A handheld that fills every result field to its end, with no NUL, must
// not make a value run into the next field or past the record. The record
// is an exact heap block so AddressSanitizer sees any read past it.
TEST(ResultsTest, TextsWithoutNulNeverRunPastTheirField) {
  auto record = std::make_unique<uint8_t[]>(kRecordSize);
  std::memset(record.get(), '9', kRecordSize);
  auto fill = [&](Span span, char c) { std::memset(record.get() + span.offset, c, span.length); };
  for (size_t i = 0; i < kReadingTypeCount; ++i) {
    fill(kReadingTypes[i].this_read, static_cast<char>('1' + i));
  }
  fill(kTHIS_PQ, '1');
  fill(kSETTLE_PQ, '2');
  fill(kMR_STATUS, 'A');
  fill(kEXCP_TYPE, 'B');
  fill(kTHIS_AMT, '3');
  fill(kCARD_PQ, '4');
  fill(kACT_MODE, 'C');
  fill(kAUTO_READ, '5');
  fill(kCONS_NO, 'K');
  Results r = ReadResults(record.get());
  EXPECT_EQ(r.THIS_READ[0], 1111111111.0);
  EXPECT_EQ(r.THIS_READ[5], 6666666666.0);
  EXPECT_EQ(r.MR_STATUS, "AAA");
  EXPECT_EQ(r.EXCP_TYPE, "BBB");
  EXPECT_EQ(r.ACT_MODE, std::string(9, 'C'));
  EXPECT_EQ(r.THIS_AMT, 3333333333333.0);
  EXPECT_EQ(r.THIS_PQ, INT32_MAX);  // 13 digits saturate the integer
  EXPECT_EQ(r.CARD_PQ, INT32_MAX);
  EXPECT_EQ(r.AUTO_READ, INT32_MAX);
  // The key is read within 17 bytes: the field and the zero after it.
  EXPECT_EQ(RecordKey(record.get()), std::string(16, 'K') + "9");
  EXPECT_EQ(FieldText(record.get(), kCONS_NO), std::string(16, 'K'));
}

TEST(ResultsTest, KeyEndsAtItsNul) {
  Record record{};
  Put(record.data(), kCONS_NO, "1001");
  EXPECT_EQ(RecordKey(record.data()), "1001");
  Put(record.data(), kCONS_NO, "1234567890123456");
  EXPECT_EQ(RecordKey(record.data()), "1234567890123456");
  record[kREAD_FLAG.offset] = 0;
  EXPECT_EQ(ReadFlag(record.data()), 0);
  record[kREAD_FLAG.offset] = 0x80;
  EXPECT_NE(ReadFlag(record.data()), 0);
}

// What the emulator writes reads back as the upload expects, and a text
// too long for its field still ends inside it.
TEST(ResultsTest, HandheldWritesReadBack) {
  Record record;
  record.fill(0xEE);
  PutResultText(record.data(), kTHIS_READ_13, "12345.6789012");
  PutResultText(record.data(), kMR_STATUS, "02");
  PutResultText(record.data(), kACT_MODE, "");
  PutThisYmd(record.data(), {20, 9, 5, 3, 14, 30, 0});
  EXPECT_EQ(Bytes(record.data(), kTHIS_READ_13), std::string("12345.678\0", 10));
  EXPECT_EQ(record[kTHIS_READ_14.offset], 0xEE);
  EXPECT_EQ(Bytes(record.data(), kMR_STATUS), std::string("02\0", 3));
  EXPECT_EQ(Bytes(record.data(), kACT_MODE), std::string(9, '\0'));
  Results r = ReadResults(record.data());
  EXPECT_EQ(r.THIS_READ[1], 12345.678);
  EXPECT_EQ(r.MR_STATUS, "02");
  EXPECT_EQ(r.ACT_MODE, "");
  EXPECT_EQ(r.THIS_YMD, "2009-05-03 14:30:00");
  EXPECT_EQ(RecordCount(1239), 2u);
  EXPECT_EQ(RecordCount(618), 0u);
}

}  // namespace
}  // namespace consumer_record
}  // namespace ravelink
