// Every bound value of whole tables, as MeterReadingSet reads it, against
// python3-dbfread's reading of the same files: the benchmark generator's
// table (GBK names, many rows, more than one read buffer) and the fixtures.
#include <gtest/gtest.h>

#include <shapefil.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::FakePlatform;
using testing_support::ReadFileBytes;
using testing_support::RunCommand;
using testing_support::RunPython;
using testing_support::TempDir;

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// dbfread's records: one map NAME -> VALUE text per live record.
std::vector<std::map<std::string, std::string>> PeerRecords(const std::string& path) {
  std::string out = RunPython(
      ReadFileBytes(std::string(RAVELINK_SOURCE_DIR) + "/tests/table/dump_table.py"), path);
  EXPECT_NE(out, "<failed>");
  std::vector<std::map<std::string, std::string>> records;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> r;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      size_t eq = field.find('=');
      r[field.substr(0, eq)] = field.substr(eq + 1);
    }
    records.push_back(std::move(r));
  }
  return records;
}

void ExpectSameAsPeer(const std::string& path) {
  auto peer = PeerRecords(path);
  ASSERT_FALSE(peer.empty());
  FakePlatform platform;
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.Open();
  size_t row = 0;
  for (; !set.IsEOF(); set.MoveNext(), ++row) {
    ASSERT_LT(row, peer.size());
    const auto& r = peer[row];
#define RAVELINK_TEXT_COLUMN(name) \
    ASSERT_EQ(Hex(set.name), r.at(#name)) << "row " << row << " " #name;
#define RAVELINK_NUMBER_COLUMN(name)                                        \
    if (r.at(#name) == "None") {                                            \
      ASSERT_EQ(set.name, kNullNumber) << "row " << row << " " #name;       \
    } else {                                                                \
      ASSERT_EQ(set.name, std::strtod(r.at(#name).c_str(), nullptr))        \
          << "row " << row << " " #name << " " << r.at(#name);              \
    }
#include "table/columns.def"
#undef RAVELINK_TEXT_COLUMN
#undef RAVELINK_NUMBER_COLUMN
  }
  EXPECT_EQ(row, peer.size());
}

TEST(DbasePeerTest, GeneratedTableReadsAsDbfreadReadsIt) {
  TempDir dir;
  std::string path = dir.File("bench.dbf");
  std::string cmd = std::string(RAVELINK_PYTHON) + " " + RAVELINK_SOURCE_DIR +
                    "/bench/make_bench_table.py " + path +
                    " --rows 1500 --consumers 300 --section-size 100 --seed 5";
  ASSERT_EQ(RunCommand(cmd), 0);
  ExpectSameAsPeer(path);
}

// A table written by a second independent writer, shapelib's DBF library,
// in the variant it writes: a code-page tag, N fields right-aligned with its
// own formatting, and NULL numbers as '*' characters, which python3-dbf
// never writes.
void WriteShapelibTable(const std::string& path) {
  DBFHandle dbf = DBFCreateEx(path.c_str(), "LDID/77");
  ASSERT_NE(dbf, nullptr);
  int field = 0;
#define RAVELINK_TEXT_COLUMN(name) DBFAddField(dbf, #name, FTString, 24, 0), ++field;
#define RAVELINK_NUMBER_COLUMN(name) DBFAddField(dbf, #name, FTDouble, 14, 3), ++field;
#include "table/columns.def"
#undef RAVELINK_TEXT_COLUMN
#undef RAVELINK_NUMBER_COLUMN
  ASSERT_EQ(DBFGetFieldCount(dbf), 46);
  const char* gbk_name = "\xd5\xc5\xc8\xfd";  // a GBK name
  for (int row = 0; row < 5; ++row) {
    for (int f = 0; f < 46; ++f) {
      char name[12];
      int width = 0, decimals = 0;
      DBFFieldType type = DBFGetFieldInfo(dbf, f, name, &width, &decimals);
      if (type == FTDouble) {
        if ((row + f) % 4 == 0) {
          DBFWriteNULLAttribute(dbf, row, f);
        } else {
          DBFWriteDoubleAttribute(dbf, row, f, row * 1000.125 - f * 3.5);
        }
      } else if (std::string(name) == "CONS_NAME") {
        DBFWriteStringAttribute(dbf, row, f, (std::string(gbk_name) + std::to_string(row)).c_str());
      } else if ((row + f) % 5 == 0) {
        DBFWriteNULLAttribute(dbf, row, f);
      } else {
        DBFWriteStringAttribute(dbf, row, f, (std::string(name).substr(0, 4) + "-" +
                                              std::to_string(row)).c_str());
      }
    }
  }
  DBFClose(dbf);
}

TEST(DbasePeerTest, ShapelibTableReadsAsDbfreadReadsIt) {
  TempDir dir;
  std::string path = dir.File("shapelib.dbf");
  WriteShapelibTable(path);
  ASSERT_NE(ReadFileBytes(path).find('*'), std::string::npos) << "shapelib wrote no NULL number";
  ExpectSameAsPeer(path);
}

class FixturePeerTest : public testing::TestWithParam<const char*> {};

TEST_P(FixturePeerTest, ReadsAsDbfreadReadsIt) {
  TempDir dir;
  ExpectSameAsPeer(testing_support::CopyTable(dir, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Tables, FixturePeerTest,
                         testing::Values("rows.dbf", "v83.dbf", "vf5.dbf", "v30.dbf"));

}  // namespace
}  // namespace ravelink
