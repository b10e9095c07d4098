// Entering results into a record: exactly the result fields, THIS_YMD and
// READ_FLAG change, byte for byte as the layout places them; a refused
// entry changes nothing.
#include "cli_support/result_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_support/file_bytes.h"
#include "formats/consumer_record.h"

namespace ravelink {
namespace tools {
namespace {

namespace cr = consumer_record;

// Record 0 of the fixture: consumer 3100001 with reading types 11 and 13.
std::vector<uint8_t> FixtureRecord(size_t ordinal) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(std::string(RAVELINK_FIXTURES_DIR) + "/tools/device/kdata.dat", &bytes,
                            &error));
  return std::vector<uint8_t>(bytes.begin() + ordinal * cr::kRecordSize,
                              bytes.begin() + (ordinal + 1) * cr::kRecordSize);
}

// Puts `text` NUL-padded into the field, as the expected image.
void Put(std::vector<uint8_t>* rec, cr::Span f, const std::string& text) {
  std::memset(rec->data() + f.offset, 0, f.length);
  std::memcpy(rec->data() + f.offset, text.data(), text.size());
}

TEST(ResultEntryTest, WritesExactlyTheResultFields) {
  std::vector<uint8_t> rec = FixtureRecord(0);
  // Stale bytes after the NUL of a result field must not survive.
  std::memset(rec.data() + cr::kTHIS_READ_11.offset, '9', cr::kTHIS_READ_11.length - 1);
  std::vector<uint8_t> expected = rec;

  ResultEntry e;
  e.readings = {{11, "1300.5"}, {13, "25"}};
  e.status = "02";
  e.exception = "03";
  e.pq = "66";
  e.settle = "65";
  e.amount = "34.87";
  e.card = "-1";
  e.mode = "\xca\xd6\xb9\xa4";  // 手工
  e.auto_read = "1";
  ASSERT_TRUE(ParseMoment("2009-05-03 14:30:07", &e.at));
  std::string error;
  ASSERT_TRUE(EnterResults(rec.data(), e, &error)) << error;

  Put(&expected, cr::kTHIS_READ_11, "1300.5");
  Put(&expected, cr::kTHIS_READ_13, "25");
  Put(&expected, cr::kMR_STATUS, "02");
  Put(&expected, cr::kEXCP_TYPE, "03");
  Put(&expected, cr::kTHIS_PQ, "66");
  Put(&expected, cr::kSETTLE_PQ, "65");
  Put(&expected, cr::kTHIS_AMT, "34.87");
  Put(&expected, cr::kCARD_PQ, "-1");
  Put(&expected, cr::kACT_MODE, "\xca\xd6\xb9\xa4");
  Put(&expected, cr::kAUTO_READ, "1");
  const uint8_t ymd[] = {20, 9, 5, 3, 14, 30, 7};
  std::memcpy(expected.data() + cr::kTHIS_YMD.offset, ymd, sizeof ymd);
  expected[cr::kREAD_FLAG.offset] = 1;
  for (size_t i = 0; i < cr::kRecordSize; ++i) {
    EXPECT_EQ(rec[i], expected[i]) << "byte " << i;
  }
  // And the upload reads them back as entered.
  cr::Results r = cr::ReadResults(rec.data());
  EXPECT_EQ(r.THIS_YMD, "2009-05-03 14:30:07");
  EXPECT_EQ(r.THIS_READ[0], 1300.5);
  EXPECT_EQ(r.THIS_PQ, 66);
  EXPECT_EQ(r.ACT_MODE, "\xca\xd6\xb9\xa4");
}

TEST(ResultEntryTest, FieldsNotGivenKeepTheirBytes) {
  std::vector<uint8_t> rec = FixtureRecord(0);
  std::vector<uint8_t> before = rec;
  ResultEntry e;
  e.readings = {{13, "21"}};
  ASSERT_TRUE(ParseMoment("2026-12-18 09:00:00", &e.at));
  std::string error;
  ASSERT_TRUE(EnterResults(rec.data(), e, &error)) << error;
  for (size_t i = 0; i < cr::kRecordSize; ++i) {
    bool may_change = (i >= cr::kTHIS_READ_13.offset &&
                       i < cr::kTHIS_READ_13.offset + cr::kTHIS_READ_13.length) ||
                      (i >= cr::kTHIS_YMD.offset && i < cr::kTHIS_YMD.offset + 7u) ||
                      i == cr::kREAD_FLAG.offset;
    if (!may_change) {
      EXPECT_EQ(rec[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(cr::FieldText(rec.data(), cr::kTHIS_READ_13), "21");
  EXPECT_EQ(cr::FieldText(rec.data(), cr::kMR_STATUS), "01");  // the PC's value stays
}

struct Refusal {
  const char* label;
  void (*set)(ResultEntry*);
  const char* words;
};

const Refusal kRefusals[] = {
    {"type the consumer lacks",
     [](ResultEntry* e) {
       e->readings = {{14, "1"}};
     },
     "no reading of type 14"},
    {"reading too long",
     [](ResultEntry* e) {
       e->readings = {{11, "1234567.89"}};
     },
     "does not fit"},
    {"reading of nine characters fits, second bad",
     [](ResultEntry* e) {
       e->readings = {{11, "123456.89"}, {13, "1e5"}};
     },
     "is not a reading"},
    {"negative reading",
     [](ResultEntry* e) {
       e->readings = {{11, "-5"}};
     },
     "is not a reading"},
    {"status of three", [](ResultEntry* e) { e->status = "011"; }, "does not fit"},
    {"status with a space", [](ResultEntry* e) { e->status = "0 "; }, "printable"},
    {"pq with a fraction", [](ResultEntry* e) { e->pq = "12.5"; }, "integer"},
    {"pq of 13 digits", [](ResultEntry* e) { e->pq = "1234567890123"; }, "does not fit"},
    {"amount not a number", [](ResultEntry* e) { e->amount = "12,50"; }, "decimal"},
    {"mode of 9 bytes", [](ResultEntry* e) { e->mode = "abcdefghi"; }, "does not fit"},
    {"auto of 42 digits", [](ResultEntry* e) { e->auto_read = std::string(42, '1'); },
     "does not fit"},
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, LeavesTheRecordUntouched) {
  std::vector<uint8_t> rec = FixtureRecord(0);
  std::vector<uint8_t> before = rec;
  ResultEntry e;
  e.readings = {{11, "1300"}};
  GetParam().set(&e);
  std::string error;
  EXPECT_FALSE(EnterResults(rec.data(), e, &error));
  EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
  EXPECT_EQ(rec, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           std::string s = info.param.label;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

TEST(ResultEntryTest, ReadingTypeOfARecordWithoutReadingTypesIsRefused) {
  std::vector<uint8_t> rec = FixtureRecord(3);  // 3100004: READ_TYPE 12 only
  ASSERT_EQ(cr::ReadTypeFlags(rec.data()), 0);
  // Its last-reading slot 11 may hold the previous consumer's text; the bit
  // decides.
  ResultEntry e;
  e.readings = {{11, "1"}};
  std::string error;
  EXPECT_FALSE(EnterResults(rec.data(), e, &error));
}

TEST(ResultEntryTest, Moments) {
  struct Case {
    const char* text;
    bool ok;
    Moment m;
  };
  const Case cases[] = {
      {"2009-05-03 14:30:00", true, {20, 9, 5, 3, 14, 30, 0}},
      {"1999-12-31 23:59:59", true, {19, 99, 12, 31, 23, 59, 59}},
      {"2024-02-29 00:00:00", true, {20, 24, 2, 29, 0, 0, 0}},
      {"2023-02-29 00:00:00", false, {}},
      {"2023-13-01 00:00:00", false, {}},
      {"2023-01-01 24:00:00", false, {}},
      {"2023-01-01T00:00:00", false, {}},
      {"2023-01-01 00:00", false, {}},
      {"2023-01-01 00:00:00x", false, {}},
  };
  for (const Case& c : cases) {
    Moment m{};
    EXPECT_EQ(ParseMoment(c.text, &m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.m) << c.text;
    }
  }
}

TEST(ResultEntryTest, ReadingArguments) {
  Reading r;
  EXPECT_TRUE(ParseReading("11=1234.5", &r));
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(r.value, "1234.5");
  EXPECT_TRUE(ParseReading("31=", &r));  // the empty value is refused later
  EXPECT_FALSE(ParseReading("12=5", &r));
  EXPECT_FALSE(ParseReading("=5", &r));
  EXPECT_FALSE(ParseReading("11", &r));
  EXPECT_FALSE(ParseReading("0011=5", &r));
}

}  // namespace
}  // namespace tools
}  // namespace ravelink
