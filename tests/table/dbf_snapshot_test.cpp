// WriteDbfSnapshot: the table copy of a set's rows reads back as the same
// rows, through a spool that is gone afterwards on every path; a spool that
// cannot be made, written or read back fails cleanly, leaving no copy.
#include "table/odbc/dbf_snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::CopyTable;
using testing_support::FakePlatform;
using testing_support::GeneratedTablesDir;
using testing_support::HeaderLength;
using testing_support::MemberText;
using testing_support::Op;
using testing_support::PutLe;
using testing_support::ReadFileBytes;
using testing_support::RecordLength;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Every row of the table at `path`, read through the dBase backend.
std::vector<std::string> Rows(FakePlatform* platform, const std::string& path) {
  MeterReadingSet set(platform);
  set.SetTableName(path);
  std::vector<std::string> rows;
  set.Open();
  for (; !set.IsEOF(); set.MoveNext()) rows.push_back(MemberText(&set));
  set.Close();
  return rows;
}

// rows.dbf with its records repeated to `count`, so the spool holds more
// than one buffer of rows.
std::string RepeatedTable(const TempDir& dir, uint32_t count) {
  const std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  const size_t header = HeaderLength(bytes), record = RecordLength(bytes);
  const std::string records = bytes.substr(header, 3 * record);
  std::string out = bytes.substr(0, header);
  for (uint32_t i = 0; i < count; ++i) out += records.substr((i % 3) * record, record);
  out += '\x1a';
  PutLe(&out, 4, 4, count);
  WriteFileBytes(path, out);
  return path;
}

TEST(DbfSnapshotTest, TheCopyReadsBackAsTheRowsAndTheSpoolIsGone) {
  TempDir dir;
  FakePlatform platform;
  const std::string table = RepeatedTable(dir, 700);
  const std::string copy = platform.WorkFilePath("C:\\DataBase.dbf");
  MeterReadingSet set(&platform);
  set.SetTableName(table);
  std::string error;
  ASSERT_TRUE(WriteDbfSnapshot(&platform, &set, copy, &error)) << error;
  EXPECT_FALSE(set.IsOpen());
  EXPECT_EQ(ReadFileBytes(copy)[0], '\x03');
  const std::vector<std::string> rows = Rows(&platform, copy);
  ASSERT_EQ(rows.size(), 467u);  // one of rows.dbf's three records is deleted
  EXPECT_EQ(rows, Rows(&platform, table));
  EXPECT_FALSE(platform.FileExists(copy + ".rows"));
}

TEST(DbfSnapshotTest, ASpoolThatFailsLeavesNoCopyAndNoSpool) {
  struct Case {
    const char* what;
    Op op;
  };
  for (const Case& c : {Case{"cannot be made", Op::kCreate}, Case{"cannot be written", Op::kWrite},
                        Case{"cannot be read back", Op::kRead}}) {
    TempDir dir;
    FakePlatform platform;
    const std::string table = RepeatedTable(dir, 700);
    const std::string copy = platform.WorkFilePath("C:\\DataBase.dbf");
    platform.FailAlways(c.op, ".rows");
    MeterReadingSet set(&platform);
    set.SetTableName(table);
    std::string error;
    EXPECT_FALSE(WriteDbfSnapshot(&platform, &set, copy, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_FALSE(set.IsOpen()) << c.what;
    EXPECT_FALSE(platform.FileExists(copy)) << c.what;
    EXPECT_FALSE(platform.FileExists(copy + ".rows")) << c.what;
  }
}

}  // namespace
}  // namespace ravelink
