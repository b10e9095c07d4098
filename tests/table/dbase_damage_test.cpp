// Damaged tables: each fault of a header is refused at Open with a clear
// message and nothing written; junk in a numeric field, a bad deletion flag
// and read failures are errors of the move that meets them, and the walk
// can go on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::CopyTable;
using testing_support::FakePlatform;
using testing_support::FindField;
using testing_support::GetLe;
using testing_support::HeaderLength;
using testing_support::Op;
using testing_support::PatchField;
using testing_support::PutLe;
using testing_support::ReadFileBytes;
using testing_support::RecordLength;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

bool IsPrintableAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

struct DamageCase {
  const char* name;
  std::function<void(std::string*)> damage;
  std::vector<const char*> says;  // all in the error text
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, RefusedAtOpenAndFileUnchanged) {
  const DamageCase& c = GetParam();
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  c.damage(&bytes);
  WriteFileBytes(path, bytes);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  try {
    set.Open();
    FAIL() << "damaged table opened";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    for (const char* s : c.says)
      EXPECT_NE(e.errorText().find(s), std::string::npos) << e.errorText();
    EXPECT_TRUE(IsPrintableAscii(e.errorText())) << e.errorText();
  }
  EXPECT_FALSE(set.IsOpen());
  EXPECT_TRUE(set.IsEOF());
  EXPECT_EQ(platform.open_files(), 0);
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

void SetCount(std::string* b, uint32_t count) { PutLe(b, 4, 4, count); }
uint32_t Count(const std::string& b) { return GetLe(b, 4, 4); }
// Bytes the header promises: header + records (the 0x1A end mark is extra).
size_t Promised(const std::string& b) {
  return HeaderLength(b) + Count(b) * RecordLength(b);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamageTest,
    testing::Values(
        DamageCase{"RecordLengthTooLong",
                   [](std::string* b) { PutLe(b, 10, 2, RecordLength(*b) + 1); },
                   {"record length", "field widths"}},
        DamageCase{"RecordLengthTooShort",
                   [](std::string* b) { PutLe(b, 10, 2, RecordLength(*b) - 2); },
                   {"record length"}},
        DamageCase{"HeaderLengthTooLong",
                   [](std::string* b) { PutLe(b, 8, 2, HeaderLength(*b) + 32); },
                   {"header length", "descriptors"}},
        DamageCase{"HeaderLengthTooShort",
                   [](std::string* b) { PutLe(b, 8, 2, HeaderLength(*b) - 32); },
                   {"header length"}},
        DamageCase{"HeaderLengthOffByTwo",
                   [](std::string* b) { PutLe(b, 8, 2, HeaderLength(*b) + 2); },
                   {"header length"}},
        DamageCase{"TerminatorMissing",
                   [](std::string* b) { (*b)[HeaderLength(*b) - 1] = ' '; },
                   {"terminator"}},
        DamageCase{"LastRecordTruncated",
                   [](std::string* b) { b->resize(Promised(*b) - 5); },
                   {"truncated", "4 records", "3 complete"}},
        DamageCase{"CountsOneRecordTooMany",
                   [](std::string* b) {
                     b->resize(Promised(*b));  // without the end mark
                     SetCount(b, Count(*b) + 1);
                   },
                   {"truncated", "5 records"}},
        DamageCase{"CountsFarTooMany",
                   [](std::string* b) { SetCount(b, 0xFFFFFFFFu); },
                   {"truncated"}},
        DamageCase{"OnlyAHeaderStart",
                   [](std::string* b) { b->resize(20); },
                   {"too short"}},
        DamageCase{"EmptyFile", [](std::string* b) { b->clear(); }, {"too short"}},
        DamageCase{"UnknownVersion", [](std::string* b) { (*b)[0] = 0x02; },
                   {"not a dBase table", "0x02"}},
        DamageCase{"ZeroWidthField",
                   [](std::string* b) { (*b)[FindField(*b, "MR_SN").descriptor + 16] = 0; },
                   {"descriptor 4", "damaged"}},
        DamageCase{"BoundColumnMissing",
                   [](std::string* b) { (*b)[FindField(*b, "CONS_NO").descriptor + 6] = 'X'; },
                   {"CONS_NO", "not found"}},
        DamageCase{"NumberColumnStoredAsText",
                   [](std::string* b) { (*b)[FindField(*b, "DATA_ID").descriptor + 11] = 'C'; },
                   {"DATA_ID", "C(10)", "cannot be read as a number"}},
        DamageCase{"TextColumnStoredAsMemo",
                   [](std::string* b) { (*b)[FindField(*b, "CONS_NAME").descriptor + 11] = 'M'; },
                   {"CONS_NAME", "cannot be read as text"}}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// A numeric field's text and what it reads as.
struct NumberCase {
  const char* name;
  const char* text;   // T_OWE is N(12,2): padded to 12 on the left
  bool junk;
  double value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberFieldTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberFieldTest, ReadByTheMoveThatFetchesIt) {
  const NumberCase& c = GetParam();
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  std::string text = *c.text ? std::string(c.text) : std::string(12, '\0');
  if (text.size() < 12) text = std::string(12 - text.size(), ' ') + text;
  PatchField(&bytes, 1, "T_OWE", text);
  WriteFileBytes(path, bytes);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  if (c.junk) {
    try {
      set.MoveNext();
      FAIL() << "junk read as a number";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.returnCode(), kDriverError);
      EXPECT_NE(e.errorText().find("T_OWE"), std::string::npos) << e.errorText();
      EXPECT_NE(e.errorText().find("record 2"), std::string::npos) << e.errorText();
    }
    EXPECT_EQ(set.CONS_NO, "0100000002");  // the rest of the row is read
  } else {
    set.MoveNext();
    EXPECT_EQ(set.T_OWE, c.value);
  }
  set.MoveNext();  // the walk goes on
  EXPECT_EQ(set.CONS_NO, "0100000004");
}

const double kNull = kNullNumber;
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberFieldTest,
    testing::Values(
        NumberCase{"Blank", "            ", false, kNull},
        NumberCase{"Stars", "************", false, kNull},
        NumberCase{"StarsOverflowMark", "*****", false, kNull},
        NumberCase{"AllNul", "", false, kNull},  // 12 NULs
        NumberCase{"Negative", "-0.5", false, -0.5},
        NumberCase{"Plus", "+3", false, 3},
        NumberCase{"LeadingPoint", ".5", false, 0.5},
        NumberCase{"TrailingPoint", "5.", false, 5},
        NumberCase{"LeadingZeros", "007.10", false, 7.1},
        NumberCase{"Exponent", "1.5E+03", false, 1500},
        NumberCase{"LeftAligned", "12.25       ", false, 12.25},
        NumberCase{"BarePoint", ".", true, 0},
        NumberCase{"Comma", "1,234.50", true, 0},
        NumberCase{"Letters", "12ab", true, 0},
        NumberCase{"TwoSigns", "--12", true, 0},
        NumberCase{"TwoPoints", "1.2.3", true, 0},
        NumberCase{"InnerBlank", "1 2", true, 0},
        NumberCase{"SignOnly", "-", true, 0},
        NumberCase{"StarsInNumber", "12**", true, 0},
        NumberCase{"Hex", "0x1F", true, 0},
        NumberCase{"Infinity", "inf", true, 0},
        NumberCase{"OpenExponent", "1E", true, 0}),
    [](const testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });

// rows.dbf with record 1 copied until it has `count` records.
std::string ManyRecords(const std::string& rows, uint32_t count) {
  std::string b = rows.substr(0, HeaderLength(rows));
  std::string rec = rows.substr(HeaderLength(rows), RecordLength(rows));
  for (uint32_t i = 0; i < count; ++i) b += rec;
  SetCount(&b, count);
  return b + "\x1a";
}

uint32_t Walk(MeterReadingSet* set) {
  uint32_t rows = 0;
  for (set->MoveFirst(); !set->IsEOF(); set->MoveNext()) ++rows;
  return rows;
}

TEST(DamageWalkTest, ReadFailingMidWalkIsAnErrorAndTheWalkCanGoOn) {
  FakePlatform platform;
  TempDir dir;
  std::string path = dir.File("many.dbf");
  WriteFileBytes(path, ManyRecords(ReadFileBytes(CopyTable(dir, "rows.dbf")), 2000));
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  platform.FailAlways(Op::kRead);
  uint32_t rows = 1;
  try {
    for (;;) {
      set.MoveNext();
      ++rows;
    }
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("Cannot read record"), std::string::npos) << e.errorText();
  }
  EXPECT_LT(rows, 2000u);  // the buffer holds fewer records than the table
  platform.ClearFailures();
  EXPECT_EQ(Walk(&set), 2000u);
}

TEST(DamageWalkTest, RecordCountIsFixedAtOpen) {
  FakePlatform platform;
  TempDir dir;
  std::string path = dir.File("many.dbf");
  std::string rows = ReadFileBytes(CopyTable(dir, "rows.dbf"));
  WriteFileBytes(path, ManyRecords(rows, 10));
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  WriteFileBytes(path, ManyRecords(rows, 20));  // grows under the open set
  EXPECT_EQ(Walk(&set), 10u);
}

TEST(DamageWalkTest, TableShrinkingUnderTheSetIsAnError) {
  FakePlatform platform;
  TempDir dir;
  std::string path = dir.File("many.dbf");
  std::string rows = ReadFileBytes(CopyTable(dir, "rows.dbf"));
  WriteFileBytes(path, ManyRecords(rows, 2000));
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  WriteFileBytes(path, ManyRecords(rows, 1000));
  try {
    Walk(&set);
    FAIL() << "walked a shrunk table";
  } catch (const DatabaseError& e) {
    EXPECT_NE(e.errorText().find("ended before record"), std::string::npos) << e.errorText();
  }
}

TEST(DamageWalkTest, BadDeletionFlagIsAnErrorOfThatRecord) {
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  bytes[HeaderLength(bytes) + RecordLength(bytes)] = 'X';  // record 2
  WriteFileBytes(path, bytes);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  try {
    set.MoveNext();
    FAIL() << "bad flag accepted";
  } catch (const DatabaseError& e) {
    EXPECT_NE(e.errorText().find("Record 2"), std::string::npos) << e.errorText();
  }
  set.MoveNext();
  EXPECT_EQ(set.CONS_NO, "0100000004");
}

}  // namespace
}  // namespace ravelink

namespace ravelink {
namespace {

TEST(DamageWalkTest, JunkInFirstRowFailsOpenAndReleasesTheFile) {
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  PatchField(&bytes, 0, "LAST_PQ", "        1,00");
  WriteFileBytes(path, bytes);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  try {
    set.Open();
    FAIL() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_NE(e.errorText().find("LAST_PQ"), std::string::npos) << e.errorText();
    EXPECT_NE(e.errorText().find("record 1"), std::string::npos) << e.errorText();
  }
  EXPECT_FALSE(set.IsOpen());
  EXPECT_EQ(platform.open_files(), 0);
}

TEST(DamageWalkTest, LanguageDriverByteIsPassedOver) {
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  bytes[29] = '\x57';  // an ANSI code page driver: the text stays GBK bytes
  WriteFileBytes(path, bytes);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  EXPECT_EQ(set.CONS_NAME, "\xd5\xc5\xc8\xfd\xb9\xa9\xb5\xe7\xcb\xf9");
}

}  // namespace
}  // namespace ravelink
