// The checks of the handheld's work files against the fixture download and
// damaged copies of it (cut, padded, a flipped offset, an ordinal out of
// range), and the handheld's view of a device directory.
#include "cli_support/work_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support/file_bytes.h"
#include "formats/consumer_record.h"
#include "common/little_endian.h"
#include "formats/section_index.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace tools {
namespace {

namespace si = section_index;
namespace cr = consumer_record;
using testing_support::TempDir;

const std::string kDevice = std::string(RAVELINK_FIXTURES_DIR) + "/tools/device";

std::vector<uint8_t> Fixture(const char* name) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(kDevice + "/" + name, &bytes, &error)) << error;
  return bytes;
}

TEST(WorkFilesTest, FixtureDownloadPassesEveryCheck) {
  Problem p;
  std::vector<uint8_t> kdata = Fixture("kdata.dat"), index = Fixture("index.dat"),
                       tqdat = Fixture("tqdat.dat");
  EXPECT_TRUE(CheckKdata(kdata.data(), kdata.size(), &p)) << ProblemText(p);
  si::ParsedIndex parsed;
  EXPECT_TRUE(CheckIndex(index.data(), index.size(), &parsed, &p)) << ProblemText(p);
  std::vector<std::string> names;
  EXPECT_TRUE(CheckTqdat(tqdat.data(), tqdat.size(), &names, &p)) << ProblemText(p);
  EXPECT_EQ(parsed.consumer_count, 6u);
  EXPECT_EQ(names, (std::vector<std::string>{"0101", "0102", "A1", "\xc6\xe4\xcb\xfc"}));
}

// One damaged variant: what to do to which file, and where the fault is.
struct Damage {
  const char* label;
  const char* file;
  std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
  size_t expected_offset;
  const char* expected_words;  // part of the description
};

std::vector<uint8_t> CutKdata(std::vector<uint8_t> b) {
  b.resize(b.size() - 100);
  return b;
}
std::vector<uint8_t> PadKdata(std::vector<uint8_t> b) {
  b.push_back(0);
  return b;
}
std::vector<uint8_t> EmptyFile(std::vector<uint8_t>) { return {}; }
std::vector<uint8_t> UnusedTypeBit(std::vector<uint8_t> b) {
  b[cr::kRecordSize * 2 + cr::kREAD_TYPE_FLAGS.offset] |= 0x01;
  return b;
}
std::vector<uint8_t> UnendedResult(std::vector<uint8_t> b) {
  for (size_t i = 0; i < cr::kTHIS_PQ.length; ++i)
    b[cr::kRecordSize + cr::kTHIS_PQ.offset + i] = '7';
  return b;
}
std::vector<uint8_t> CutIndex(std::vector<uint8_t> b) {
  b.resize(b.size() - 1);
  return b;
}
std::vector<uint8_t> PadIndex(std::vector<uint8_t> b) {
  b.insert(b.end(), si::kSectionEntrySize, 0);
  return b;
}
std::vector<uint8_t> FlipTableOffset(std::vector<uint8_t> b) {
  b[si::kSectionTableOffsetOffset] ^= 0x10;
  return b;
}
// The second entry's list offset pointing past the end of the file.
std::vector<uint8_t> ListOffsetPastEnd(std::vector<uint8_t> b) {
  uint32_t table = GetU32(b.data() + si::kSectionTableOffsetOffset);
  PutU32(b.data() + table + si::kSectionEntrySize + si::kListOffsetOffset, 0x00FFFFFF);
  return b;
}
std::vector<uint8_t> OrdinalOutOfRange(std::vector<uint8_t> b) {
  uint32_t table = GetU32(b.data() + si::kSectionTableOffsetOffset);
  uint32_t list = GetU32(b.data() + table + si::kListOffsetOffset);
  PutU16(b.data() + list + 2, 6);  // n is 6
  return b;
}
std::vector<uint8_t> ListOutOfOrder(std::vector<uint8_t> b) {
  uint32_t table = GetU32(b.data() + si::kSectionTableOffsetOffset);
  uint32_t list = GetU32(b.data() + table + si::kListOffsetOffset);  // 0 3
  PutU16(b.data() + list, 3);
  PutU16(b.data() + list + 2, 0);
  return b;
}
std::vector<uint8_t> UnendedCell(std::vector<uint8_t> b) {
  const uint32_t n = 6;
  size_t cell = si::ColumnOffset(si::kYhmc, n) + 2 * si::kColumns[si::kYhmc].width;
  for (size_t i = 0; i < si::kColumns[si::kYhmc].width; ++i) b[cell + i] = 'x';
  return b;
}
std::vector<uint8_t> CutTqdat(std::vector<uint8_t> b) {
  b.resize(b.size() - 3);
  return b;
}
std::vector<uint8_t> SwapTqdat(std::vector<uint8_t> b) {
  std::swap_ranges(b.begin(), b.begin() + 31, b.begin() + 31);
  return b;
}

const Damage kDamages[] = {
    {"kdata cut", "kdata.dat", CutKdata, 5 * 619, "not a multiple of 619"},
    {"kdata padded", "kdata.dat", PadKdata, 6 * 619, "not a multiple of 619"},
    {"kdata empty", "kdata.dat", EmptyFile, 0, "empty"},
    {"kdata unused type bit", "kdata.dat", UnusedTypeBit, 2 * 619 + 573, "unused bit"},
    {"kdata result without NUL", "kdata.dat", UnendedResult, 619 + 176, "THIS_PQ"},
    {"index cut", "index.dat", CutIndex, 4301, "size"},
    {"index padded by an entry", "index.dat", PadIndex, 1130 + 35, "section entry"},
    {"index flipped table offset", "index.dat", FlipTableOffset, 6, "section table offset"},
    {"index list offset past the end", "index.dat", ListOffsetPastEnd, 1130 + 40 + 35,
     "section entry"},
    {"index ordinal out of range", "index.dat", OrdinalOutOfRange, 1292, "out of range"},
    {"index list not ascending", "index.dat", ListOutOfOrder, 1292, "ascending"},
    {"index cell without NUL", "index.dat", UnendedCell, 200 + 72 * 6 + 2 * 31 + 30, "yhmc"},
    {"tqdat cut", "tqdat.dat", CutTqdat, 93, "multiple of 31"},
    {"tqdat out of order", "tqdat.dat", SwapTqdat, 31, "order"},
};

class DamagedFileTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFileTest, NamesTheFirstFaultAndItsOffset) {
  const Damage& d = GetParam();
  std::vector<uint8_t> bytes = d.damage(Fixture(d.file));
  Problem p;
  bool ok;
  if (std::string(d.file) == "kdata.dat") {
    ok = CheckKdata(bytes.data(), bytes.size(), &p);
  } else if (std::string(d.file) == "index.dat") {
    si::ParsedIndex parsed;
    ok = CheckIndex(bytes.data(), bytes.size(), &parsed, &p);
  } else {
    std::vector<std::string> names;
    ok = CheckTqdat(bytes.data(), bytes.size(), &names, &p);
  }
  ASSERT_FALSE(ok);
  EXPECT_EQ(p.offset, d.expected_offset) << p.what;
  EXPECT_NE(p.what.find(d.expected_words), std::string::npos) << p.what;
}

INSTANTIATE_TEST_SUITE_P(Variants, DamagedFileTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           std::string s = info.param.label;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

TEST(HandheldWorkTest, SectionsFollowTqdatWithOrdinalsFromTheIndex) {
  HandheldWork work;
  std::string error;
  ASSERT_TRUE(LoadHandheldWork(kDevice, &work, &error)) << error;
  ASSERT_EQ(work.sections.size(), 4u);
  struct Expected {
    const char* name;
    std::vector<uint16_t> ordinals;
  };
  const Expected expected[] = {
      {"0101", {1, 5}}, {"0102", {0, 3}}, {"A1", {4}}, {"\xc6\xe4\xcb\xfc", {2}}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(work.sections[k].name, expected[k].name);
    EXPECT_EQ(work.sections[k].ordinals, expected[k].ordinals);
  }
  EXPECT_EQ(work.Cell(si::kHhhh, 4), "3100005");
  EXPECT_EQ(work.Cell(si::kYhmc, 0), "\xd5\xc5\xce\xb0");  // 张伟
}

// Copies the fixture device into a temporary one, with kdata.dat replaced.
void MakeDevice(const TempDir& dir, const std::vector<uint8_t>& kdata) {
  for (const char* name : {"index.dat", "tqdat.dat", "banben.dat"}) {
    std::vector<uint8_t> b = Fixture(name);
    testing_support::WriteFileBytes(dir.File(name), std::string(b.begin(), b.end()));
  }
  testing_support::WriteFileBytes(dir.File("KDATA.DAT"), std::string(kdata.begin(), kdata.end()));
}

TEST(HandheldWorkTest, FindsFilesWhateverTheirCaseAndRefusesTooFewRecords) {
  TempDir dir;
  std::vector<uint8_t> kdata = Fixture("kdata.dat");
  MakeDevice(dir, kdata);
  HandheldWork work;
  std::string error;
  ASSERT_TRUE(LoadHandheldWork(dir.path(), &work, &error)) << error;
  EXPECT_EQ(BaseName(work.kdata_path), "KDATA.DAT");

  kdata.resize(5 * cr::kRecordSize);  // a whole number of records, one too few
  MakeDevice(dir, kdata);
  EXPECT_FALSE(LoadHandheldWork(dir.path(), &work, &error));
  EXPECT_NE(error.find("5 records, but index.dat names 6"), std::string::npos) << error;
}

TEST(HandheldWorkTest, MissingFileIsNamed) {
  TempDir dir;
  HandheldWork work;
  std::string error;
  EXPECT_FALSE(LoadHandheldWork(dir.path(), &work, &error));
  EXPECT_NE(error.find("no kdata.dat"), std::string::npos) << error;
}

}  // namespace
}  // namespace tools
}  // namespace ravelink
