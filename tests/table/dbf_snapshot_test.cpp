// WriteDbfSnapshot: the table copy of a set's rows reads back as the same
// rows, through a spool that is gone afterwards on every path; a spool that
// cannot be made, written or read back fails cleanly, leaving no copy. Each
// number gets the N field that holds it exactly, or the most decimals that
// dBase's limits leave; one that no field holds fails the copy, named.
#include "table/dbase/dbf_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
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
using testing_support::FindField;
using testing_support::GeneratedTablesDir;
using testing_support::HeaderLength;
using testing_support::MemberText;
using testing_support::Op;
using testing_support::PatchField;
using testing_support::PutLe;
using testing_support::ReadFileBytes;
using testing_support::RecordLength;
using testing_support::RunPython;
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
  SnapshotError error;
  ASSERT_TRUE(WriteDbfSnapshot(&platform, &set, copy, &error)) << error.text;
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
    SnapshotError error;
    EXPECT_FALSE(WriteDbfSnapshot(&platform, &set, copy, &error)) << c.what;
    EXPECT_FALSE(error.text.empty()) << c.what;
    EXPECT_EQ(error.kind, SnapshotError::Kind::kFile) << c.what;
    EXPECT_EQ(error.path, copy + ".rows") << c.what;
    EXPECT_FALSE(set.IsOpen()) << c.what;
    EXPECT_FALSE(platform.FileExists(copy)) << c.what;
    EXPECT_FALSE(platform.FileExists(copy + ".rows")) << c.what;
  }
}

// kinds.dbf, whose LAST_READ is a FoxPro binary double (any double, NaN and
// the infinities too, as an ODBC driver may give them), with LAST_READ of its
// two records set to `first` and `second`.
std::string TableWithLastRead(const TempDir& dir, double first, double second) {
  const std::string path = CopyTable(dir, "kinds.dbf");
  std::string bytes = ReadFileBytes(path);
  for (uint32_t i = 0; i < 2; ++i) {
    const double v = i == 0 ? first : second;
    std::string raw(sizeof v, '\0');
    std::memcpy(&raw[0], &v, sizeof v);  // little-endian, as the field holds it
    PatchField(&bytes, i, "LAST_READ", raw);
  }
  WriteFileBytes(path, bytes);
  return path;
}

// LAST_READ of each row of the table at `path`, as the dBase backend reads it.
std::vector<double> LastReads(FakePlatform* platform, const std::string& path) {
  MeterReadingSet set(platform);
  set.SetTableName(path);
  std::vector<double> values;
  set.Open();
  for (; !set.IsEOF(); set.MoveNext()) values.push_back(set.LAST_READ);
  set.Close();
  return values;
}

// LAST_READ of each record of the table at `path`, as python3-dbfread reads
// it (Python's repr of the float).
std::vector<std::string> PeerLastReads(const std::string& path) {
  const std::string out = RunPython(
      ReadFileBytes(std::string(RAVELINK_SOURCE_DIR) + "/tests/table/dump_table.py"), path);
  std::vector<std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("LAST_READ=");
    if (at == std::string::npos) return {out};
    const size_t from = at + std::strlen("LAST_READ=");
    values.push_back(line.substr(from, line.find('\t', from) - from));
  }
  return values;
}

TEST(DbfSnapshotTest, EachNumberGetsTheFieldThatHoldsItOrTheMostDecimalsThatFit) {
  struct Case {
    const char* what;
    double first, second;
    int width, decimals;   // LAST_READ's field
    const char* texts[2];  // its text in the two records, unpadded
    bool exact;            // the first value reads back as itself
  };
  const Case cases[] = {
      // As many decimals as the shortest text that reads back needs.
      {"a decimal fraction", 12.5, -0.5, 4, 1, {"12.5", "-0.5"}, true},
      {"negative values", -1234.5, -0.25, 8, 2, {"-1234.50", "-0.25"}, true},
      {"17 significant digits that fit", 1234.5678901234567, 0, 18, 13,
       {"1234.5678901234567", "0.0000000000000"}, true},
      {"the largest value that fits", 9999999999999997952.0, 0, 19, 0,
       {"9999999999999997952", "0"}, true},
      {"the most negative value that fits", -999999999999999872.0, 1, 19, 0,
       {"-999999999999999872", "1"}, true},
      // No text within N(19,15) reads back: 15 decimals, rounded.
      {"1/3", 1.0 / 3, 0, 17, 15, {"0.333333333333333", "0.000000000000000"}, false},
      {"-1/3", -1.0 / 3, 2, 18, 15, {"-0.333333333333333", "2.000000000000000"}, false},
      {"0.1 + 0.2", 0.1 + 0.2, 0.5, 17, 15, {"0.300000000000000", "0.500000000000000"}, false},
      {"17 significant digits, 16 of them decimals", 1.2345678901234567, 0, 17, 15,
       {"1.234567890123457", "0.000000000000000"}, false},
      // Places before the point are never given up: the decimals that fit
      // beside them.
      {"1/3 beside 12 places", 1.0 / 3, 123456789012.5, 19, 6,
       {"0.333333", "123456789012.500000"}, false},
      {"an exact value beside 16 places", 0.125, 1234567890123456.0, 19, 2,
       {"0.12", "1234567890123456.00"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FakePlatform platform;
    MeterReadingSet set(&platform);
    set.SetTableName(TableWithLastRead(dir, c.first, c.second));
    const std::string copy = platform.WorkFilePath("C:\\DataBase.dbf");
    SnapshotError error;
    ASSERT_TRUE(WriteDbfSnapshot(&platform, &set, copy, &error)) << c.what << ": " << error.text;

    const std::string bytes = ReadFileBytes(copy);
    const testing_support::FieldPos field = FindField(bytes, "LAST_READ");
    EXPECT_EQ(bytes[field.descriptor + 11], 'N') << c.what;
    EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(bytes[field.descriptor + 16])), c.width)
        << c.what;
    EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(bytes[field.descriptor + 17])), c.decimals)
        << c.what;
    ASSERT_EQ(field.width, static_cast<size_t>(c.width)) << c.what;
    const std::vector<double> ours = LastReads(&platform, copy);
    const std::vector<std::string> peer = PeerLastReads(copy);
    ASSERT_EQ(ours.size(), 2u) << c.what;
    ASSERT_EQ(peer.size(), 2u) << c.what << ": " << (peer.empty() ? "" : peer[0]);
    for (uint32_t i = 0; i < 2; ++i) {
      const std::string text = c.texts[i];
      const size_t at = HeaderLength(bytes) + i * RecordLength(bytes) + field.offset;
      EXPECT_EQ(bytes.substr(at, field.width), std::string(c.width - text.size(), ' ') + text)
          << c.what << ", record " << i;
      const double written = std::strtod(text.c_str(), nullptr);
      EXPECT_EQ(ours[i], written) << c.what << ", record " << i;
      EXPECT_EQ(std::strtod(peer[i].c_str(), nullptr), written)
          << c.what << ", record " << i << ": " << peer[i];
      // Within half a unit of the field's last decimal of what was asked.
      const double asked = i == 0 ? c.first : c.second;
      EXPECT_LE(std::fabs(ours[i] - asked), 0.5 * std::pow(10.0, -c.decimals) * (1 + 1e-9))
          << c.what << ", record " << i;
    }
    if (c.exact) {
      EXPECT_EQ(ours[0], c.first) << c.what;
    }
  }
}

TEST(DbfSnapshotTest, ANumberNoFieldHoldsFailsNamingColumnRowConsumerAndValue) {
  struct Case {
    double first, second;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e25, 0,
       "Column LAST_READ of row 1 (CONS_NO CON1) holds 1e+25, which no dBase number field "
       "holds."},
      {1e19, 0,
       "Column LAST_READ of row 1 (CONS_NO CON1) holds 1e+19, which no dBase number field "
       "holds."},
      {-1e18, 0,
       "Column LAST_READ of row 1 (CONS_NO CON1) holds -1e+18, which no dBase number field "
       "holds."},
      {std::nan(""), 0,
       "Column LAST_READ of row 1 (CONS_NO CON1) holds NaN, which no dBase number field "
       "holds."},
      {0, inf,
       "Column LAST_READ of row 2 (CONS_NO CON2) holds Infinity, which no dBase number field "
       "holds."},
      {0, -inf,
       "Column LAST_READ of row 2 (CONS_NO CON2) holds -Infinity, which no dBase number "
       "field holds."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FakePlatform platform;
    MeterReadingSet set(&platform);
    set.SetTableName(TableWithLastRead(dir, c.first, c.second));
    const std::string copy = platform.WorkFilePath("C:\\DataBase.dbf");
    SnapshotError error;
    EXPECT_FALSE(WriteDbfSnapshot(&platform, &set, copy, &error)) << c.text;
    EXPECT_EQ(error.kind, SnapshotError::Kind::kTable) << c.text;
    EXPECT_EQ(error.code, kDriverError) << c.text;
    EXPECT_EQ(error.text, c.text);
    EXPECT_FALSE(set.IsOpen()) << c.text;
    EXPECT_FALSE(platform.FileExists(copy)) << c.text;
    EXPECT_FALSE(platform.FileExists(copy + ".rows")) << c.text;
  }
}

TEST(DbfSnapshotTest, ARowWithoutAConsumerNumberIsNamedByItsNumberAlone) {
  TempDir dir;
  FakePlatform platform;
  const std::string table = TableWithLastRead(dir, 0, std::nan(""));
  std::string bytes = ReadFileBytes(table);
  PatchField(&bytes, 1, "CONS_NO", std::string(FindField(bytes, "CONS_NO").width, ' '));
  WriteFileBytes(table, bytes);
  MeterReadingSet set(&platform);
  set.SetTableName(table);
  SnapshotError error;
  EXPECT_FALSE(WriteDbfSnapshot(&platform, &set, platform.WorkFilePath("C:\\DataBase.dbf"),
                                &error));
  EXPECT_EQ(error.text,
            "Column LAST_READ of row 2 holds NaN, which no dBase number field holds.");
}


}  // namespace
}  // namespace ravelink
