// Edit/Update over the dBase backend: only changed members are written, in
// place, readable by python3-dbfread, with nothing else of the file
// changed but the header's date; values that do not fit, read-only files
// and failing writes leave the table as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::CopyTable;
using testing_support::FakePlatform;
using testing_support::FindField;
using testing_support::HeaderLength;
using testing_support::Op;
using testing_support::ReadFileBytes;
using testing_support::RecordLength;
using testing_support::RunPython;
using testing_support::TempDir;

std::string DiffWithDbfread(const std::string& before, const std::string& after) {
  return RunPython(ReadFileBytes(std::string(RAVELINK_SOURCE_DIR) +
                                 "/tests/table/diff_tables.py"),
                   before + " " + after);
}

// The byte positions where a and b differ (same length required).
std::vector<size_t> DifferingBytes(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  std::vector<size_t> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// The file positions of field `name` in physical record `index`.
std::pair<size_t, size_t> FieldRange(const std::string& bytes, uint32_t index,
                                     const char* name) {
  auto f = FindField(bytes, name);
  size_t at = HeaderLength(bytes) + index * RecordLength(bytes) + f.offset;
  return {at, at + f.width};
}

std::string FieldBytes(const std::string& bytes, uint32_t index, const char* name) {
  auto r = FieldRange(bytes, index, name);
  return bytes.substr(r.first, r.second - r.first);
}

class UpdateTest : public testing::Test {
 protected:
  void OpenCopy(const char* table) {
    path_ = CopyTable(dir_, table);
    original_ = ReadFileBytes(path_);
    before_ = dir_.File(std::string("before-") + table);
    testing_support::WriteFileBytes(before_, original_);
    set_.SetTableName(path_);
    set_.SetDataSource("tesmer");
    ASSERT_TRUE(set_.Open());
  }

  FakePlatform platform_;
  TempDir dir_;
  MeterReadingSet set_{&platform_};
  std::string path_, before_, original_;
};

TEST_F(UpdateTest, WritesOnlyChangedMembersInPlace) {
  OpenCopy("rows.dbf");
  set_.CONS_NO = "not written";  // changed before Edit: not an edit
  set_.Edit();
  set_.THIS_READ = 4321.5;
  set_.MR_STATUS = "02";
  set_.THIS_YMD = "20261218093000";
  set_.CONS_NAME = "\xc0\xee\xcb\xc4";  // 李四, GBK bytes written as they are
  EXPECT_TRUE(set_.Update());
  set_.MoveNext();
  set_.MoveNext();  // record 4 (record 3 is deleted)
  set_.Edit();
  set_.LAST_READ = kNullNumber;  // written as a blank field
  set_.INTERVAL = -12.6;         // rounded to N(3,0)
  EXPECT_TRUE(set_.Update());
  set_.Close();

  std::string after = ReadFileBytes(path_);
  std::set<size_t> allowed = {1, 2, 3};
  const std::vector<std::pair<uint32_t, const char*>> changed = {
      {0, "THIS_READ"}, {0, "MR_STATUS"}, {0, "THIS_YMD"}, {0, "CONS_NAME"},
      {3, "LAST_READ"}, {3, "INTERVAL"}};
  for (auto& c : changed) {
    auto r = FieldRange(after, c.first, c.second);
    for (size_t i = r.first; i < r.second; ++i) allowed.insert(i);
  }
  for (size_t i : DifferingBytes(original_, after))
    EXPECT_TRUE(allowed.count(i)) << "byte " << i << " changed";

  EXPECT_EQ(FieldBytes(after, 0, "THIS_READ"), "     4321.50");
  EXPECT_EQ(FieldBytes(after, 3, "LAST_READ"), std::string(12, ' '));
  EXPECT_EQ(FieldBytes(after, 3, "INTERVAL"), "-13");
  EXPECT_EQ(FieldBytes(after, 0, "CONS_NAME"),
            "\xc0\xee\xcb\xc4" + std::string(60, ' '));
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(static_cast<uint8_t>(after[1]), tm.tm_year);
  EXPECT_EQ(static_cast<uint8_t>(after[2]), tm.tm_mon + 1);
  EXPECT_EQ(static_cast<uint8_t>(after[3]), tm.tm_mday);

  EXPECT_EQ(DiffWithDbfread(before_, path_),
            "0:CONS_NAME='\xe6\x9d\x8e\xe5\x9b\x9b'\n"  // 李四 in UTF-8
            "0:THIS_READ=4321.5\n"
            "0:MR_STATUS='02'\n"
            "0:THIS_YMD='20261218093000'\n"
            "2:LAST_READ=None\n"
            "2:INTERVAL=-13\n");
}

TEST_F(UpdateTest, TrimmedTextNotAssignedIsNotWritten) {
  OpenCopy("rows.dbf");
  set_.Edit();
  std::string trimmed = set_.CONS_NO;  // already without its pad
  set_.CONS_NO = trimmed;
  EXPECT_FALSE(set_.Update());
  set_.Close();
  EXPECT_EQ(ReadFileBytes(path_), original_);
}

TEST_F(UpdateTest, FoxProBinaryFieldsWritten) {
  OpenCopy("kinds.dbf");
  set_.Edit();
  set_.DATA_ID = 42;
  set_.MR_SN = -2.5;
  set_.LAST_READ = 0.3;
  set_.THIS_READ = 2.3456;  // F(12,3)
  set_.READ_TYPE = "21";    // a text column stored as N(2,0)
  EXPECT_TRUE(set_.Update());
  set_.Close();
  EXPECT_EQ(DiffWithDbfread(before_, path_),
            "0:DATA_ID=42\n0:MR_SN=Decimal('-2.5')\n0:READ_TYPE=21\n"
            "0:LAST_READ=0.3\n0:THIS_READ=2.346\n");
}

struct MisfitCase {
  const char* name;
  const char* table;
  void (*assign)(MeterReadingSet*);
  const char* column;  // named in the error text
};

void PrintTo(const MisfitCase& c, std::ostream* os) { *os << c.name; }

class MisfitTest : public testing::TestWithParam<MisfitCase> {};

TEST_P(MisfitTest, RefusedAndNothingWritten) {
  const MisfitCase& c = GetParam();
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, c.table);
  std::string original = ReadFileBytes(path);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  set.Edit();
  set.MR_STATUS = "03";  // fits: must not be written either
  c.assign(&set);
  try {
    set.Update();
    FAIL() << "update succeeded";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find(c.column), std::string::npos) << e.errorText();
  }
  set.Close();
  EXPECT_EQ(ReadFileBytes(path), original);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisfitTest,
    testing::Values(
        MisfitCase{"NumberTooWide", "rows.dbf", [](MeterReadingSet* s) { s->THIS_READ = 1e10; }, "THIS_READ"},
        MisfitCase{"RoundsTooWide", "rows.dbf", [](MeterReadingSet* s) { s->INTERVAL = 999.5; }, "INTERVAL"},
        MisfitCase{"NegativeTooWide", "rows.dbf", [](MeterReadingSet* s) { s->INTERVAL = -100; }, "INTERVAL"},
        MisfitCase{"NotFinite", "rows.dbf", [](MeterReadingSet* s) { s->THIS_PQ = 1.0 / 0.0; }, "THIS_PQ"},
        MisfitCase{"TextTooLong", "rows.dbf", [](MeterReadingSet* s) { s->EXCP_TYPE = "123"; }, "EXCP_TYPE"},
        MisfitCase{"GbkTextTooLong", "rows.dbf", [](MeterReadingSet* s) { s->READ_TYPE = "\xd5\xc5\xc8\xfd"; }, "READ_TYPE"},
        MisfitCase{"NullIntoInteger", "kinds.dbf", [](MeterReadingSet* s) { s->DATA_ID = kNullNumber; }, "DATA_ID"},
        MisfitCase{"FractionIntoInteger", "kinds.dbf", [](MeterReadingSet* s) { s->DATA_ID = 1.5; }, "DATA_ID"},
        MisfitCase{"JunkIntoNumericText", "kinds.dbf", [](MeterReadingSet* s) { s->READ_TYPE = "x"; }, "READ_TYPE"}),
    [](const testing::TestParamInfo<MisfitCase>& i) { return std::string(i.param.name); });

TEST_F(UpdateTest, ValueThatFitsAfterAMisfitIsWritten) {
  OpenCopy("rows.dbf");
  set_.Edit();
  set_.EXCP_TYPE = "123";
  EXPECT_THROW(set_.Update(), DatabaseError);
  set_.EXCP_TYPE = "12";  // still in edit mode
  EXPECT_TRUE(set_.Update());
  set_.Close();
  EXPECT_EQ(DiffWithDbfread(before_, path_), "0:EXCP_TYPE='12'\n");
}

TEST(UpdateFailureTest, ReadOnlyTableGives1009) {
  FakePlatform platform;
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  platform.FailNth(Op::kOpen, 1);  // the read-write open is refused
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NO, "0100000001");
  try {
    set.Edit();
    FAIL() << "edit on a read-only table";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kNotUpdatable);
  }
}

// A copy of rows.dbf with a header date that today's update must change.
std::string OldDatedTable(const TempDir& dir) {
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  bytes.replace(1, 3, "\x63\x01\x01");  // 1999-01-01
  testing_support::WriteFileBytes(path, bytes);
  return path;
}

TEST(UpdateFailureTest, FailedDateWriteFailsTheUpdateAndWritesNothing) {
  FakePlatform platform;
  TempDir dir;
  std::string path = OldDatedTable(dir);
  std::string original = ReadFileBytes(path);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  set.MoveNext();
  set.Edit();
  set.THIS_READ = 5;
  platform.FailAlways(Op::kWrite);
  try {
    set.Update();
    FAIL() << "update succeeded";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_FALSE(e.errorText().empty());
  }
  platform.ClearFailures();
  set.MoveNext();  // the set goes on
  EXPECT_EQ(set.CONS_NO, "0100000004");
  set.Close();
  EXPECT_EQ(ReadFileBytes(path), original);
}

// Updated records wait in a run that goes out at Close: when that write
// fails, their old images are put back and Close names them.
TEST(UpdateFailureTest, FailedRunWriteLeavesItsRecordsAsTheyWere) {
  FakePlatform platform;
  TempDir dir;
  std::string path = OldDatedTable(dir);
  std::string original = ReadFileBytes(path);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  for (int row = 0; row < 2; ++row) {
    set.Edit();
    set.THIS_READ = 5 + row;
    EXPECT_TRUE(set.Update());
    set.MoveNext();  // row 3 of the file is deleted: the run takes it in
  }
  platform.FailNth(Op::kWrite, 1);  // the run; putting it back succeeds
  try {
    set.Close();
    FAIL() << "close succeeded";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("records 1 to 2"), std::string::npos) << e.errorText();
    EXPECT_NE(e.errorText().find("keep their previous values"), std::string::npos)
        << e.errorText();
  }
  EXPECT_EQ(platform.open_files(), 0);
  std::string after = ReadFileBytes(path);
  for (size_t i : DifferingBytes(original, after)) EXPECT_LE(i, 3u);
}

// A table of many rows (rows.dbf's records repeated) updated in a pattern
// that makes runs end for every reason: full, a gap too wide to take in,
// and Close. Every updated row holds its value afterwards, read through the
// mapping and through reads alike, and no other byte changed but the date.
class ManyRowUpdateTest : public testing::TestWithParam<bool> {};

TEST_P(ManyRowUpdateTest, GatheredWritesChangeExactlyTheUpdatedRows) {
  FakePlatform platform;
  platform.set_map_files(GetParam());
  TempDir dir;
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  const size_t header = HeaderLength(bytes), rec = RecordLength(bytes);
  std::string records;
  const uint32_t kCopies = 700;
  for (uint32_t i = 0; i < kCopies; ++i)
    records += bytes.substr(header + 3 * rec, rec) + bytes.substr(header, rec);  // live ones
  bytes = bytes.substr(0, header) + records + "\x1A";
  testing_support::PutLe(&bytes, 4, 4, 2 * kCopies);
  testing_support::WriteFileBytes(path, bytes);
  std::string original = bytes;

  // Rows 0-399 all updated, then every 50th row: gaps of 49 rows.
  auto updated = [](uint32_t row) { return row < 400 || row % 50 == 0; };
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  for (uint32_t row = 0; !set.IsEOF(); ++row, set.MoveNext()) {
    if (!updated(row)) continue;
    set.Edit();
    set.THIS_READ = row + 0.25;
    ASSERT_TRUE(set.Update()) << row;
  }
  set.Close();
  std::string after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), original.size());
  std::vector<size_t> changed = DifferingBytes(original, after);
  for (size_t i : changed) {
    if (i < 4) continue;
    const uint32_t row = static_cast<uint32_t>((i - header) / rec);
    ASSERT_TRUE(updated(row)) << "byte " << i << " of row " << row;
    auto range = FieldRange(after, row, "THIS_READ");
    ASSERT_TRUE(i >= range.first && i < range.second) << "byte " << i;
  }
  set.Open();
  for (uint32_t row = 0; !set.IsEOF(); ++row, set.MoveNext()) {
    if (updated(row)) {
      ASSERT_EQ(set.THIS_READ, row + 0.25) << row;
    }
  }
  set.Close();
}

INSTANTIATE_TEST_SUITE_P(ReadOrMapped, ManyRowUpdateTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Mapped" : "Read");
                         });

struct CloseFailure {
  const char* name;
  Op op;
};

class CloseFailureTest : public testing::TestWithParam<CloseFailure> {};

TEST_P(CloseFailureTest, ReportedAndEverythingReleased) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(CopyTable(dir, "rows.dbf"));
  set.Open();
  set.Edit();
  set.THIS_READ = 7;
  set.Update();
  platform.FailAlways(GetParam().op);
  EXPECT_THROW(set.Close(), DatabaseError);
  EXPECT_FALSE(set.IsOpen());
  EXPECT_EQ(platform.open_files(), 0);
  set.Close();  // a second close does nothing
}

INSTANTIATE_TEST_SUITE_P(Ops, CloseFailureTest,
                         testing::Values(CloseFailure{"Sync", Op::kSync},
                                         CloseFailure{"Close", Op::kClose}),
                         [](const testing::TestParamInfo<CloseFailure>& i) {
                           return std::string(i.param.name);
                         });

TEST(UpdateFailureTest, DestructorSwallowsFailedSync) {
  FakePlatform platform;
  TempDir dir;
  {
    MeterReadingSet set(&platform);
    set.SetTableName(CopyTable(dir, "rows.dbf"));
    set.Open();
    set.Edit();
    set.THIS_READ = 7;
    set.Update();
    platform.FailAlways(Op::kSync);
  }
  EXPECT_EQ(platform.open_files(), 0);
}

}  // namespace
}  // namespace ravelink
